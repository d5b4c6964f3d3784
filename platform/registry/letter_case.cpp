// Simple case folding from a table of runs generated from the Unicode data (see
// letter_case_table.pl). Self-contained on purpose: towlower and friends depend on the locale
// the program runs in, and the stores must match names alike in every program, whatever its
// locale; ICU would be a large dependency of the library for one table.
#include "platform/registry/letter_case.h"

#include <algorithm>
#include <cstdint>

namespace tarvek::registry {

namespace {

struct FoldRun {
    char32_t first;
    uint16_t count;
    uint8_t step;
    int32_t delta;
};

constexpr FoldRun FOLD_RUNS[] = {
#include "platform/registry/letter_case_table.inc"
};

// Past the last code point: where a byte outside any well-formed sequence is placed.
constexpr char32_t UNDECODED_BASE = 0x110000;

char32_t undecoded(unsigned char byte) {
    return UNDECODED_BASE + byte;
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The code point at `pos`, which moves past it. Overlong forms, surrogates and values past
// U+10FFFF are not well-formed: their first byte stands alone.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return undecoded(lead);
    }
    if (text.size() - pos < length) {
        ++pos;
        return undecoded(lead);
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!isContinuation(byte)) {
            ++pos;
            return undecoded(lead);
        }
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return undecoded(lead);
    }
    pos += length;
    return value;
}

char32_t orderKey(char32_t c, FoldedOrder order) {
    const char32_t folded = foldCase(c);
    if (order == FoldedOrder::Capitals && folded >= U'a' && folded <= U'z')
        return folded - (U'a' - U'A');
    return folded;
}

}  // namespace

char32_t foldCase(char32_t c) {
    // The last run that starts at or before c.
    const auto* after =
        std::upper_bound(std::begin(FOLD_RUNS), std::end(FOLD_RUNS), c,
                         [](char32_t wanted, const FoldRun& run) { return wanted < run.first; });
    if (after == std::begin(FOLD_RUNS))
        return c;
    const FoldRun& run = *(after - 1);
    const char32_t offset = c - run.first;
    if (offset % run.step != 0 || offset / run.step >= run.count)
        return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

int compareIgnoringCase(std::string_view a, std::string_view b, FoldedOrder order) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t left = orderKey(nextCodePoint(a, i), order);
        const char32_t right = orderKey(nextCodePoint(b, j), order);
        if (left != right)
            return left < right ? -1 : 1;
    }
    if (i == a.size() && j == b.size())
        return 0;
    return i == a.size() ? -1 : 1;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return compareIgnoringCase(a, b, FoldedOrder::Capitals) == 0;
}

}  // namespace tarvek::registry
