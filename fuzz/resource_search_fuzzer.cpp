// Search expressions come from callers of ZtFindRsrc and model names from the instruments: any
// of them must give a find list whose entries are exactly the instruments the expression
// selects, and no copy may pass the 256-byte description buffer or the caller's size.
// Input: expression (16-bit length, then text), model names (8-bit length, "|"-separated),
// then a copyListEntry case: separator, index (signed byte), size (16-bit), text.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/guarded_buffer.h"
#include "library/inventory/resource_search.h"
#include "platform/resource_string.h"

namespace tarvek::fuzz {
namespace {

// Longer than any part an expression may have, so that the fuzzer reaches the limits.
constexpr std::size_t kLongestExpression = 1024;
constexpr std::size_t kLargestCopy = 300;

const std::vector<FoundInstrument> kInstruments = {
    {0x5C1B, 0x0001, 1234, 0},
    {0x5C1B, 0x0009, 77, 4321},  // a carrier: numbered by its model serial in VXIPNP mode
    {0x5C1B, 0x0011, -5, 0},
    {0x0001, 0x10000, 0, 12},
};

std::vector<std::string> splitAll(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t end = text.find(separator);
        parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(end + 1);
    }
}

void checkExpression(const char* expr, const SearchExpression& parsed, ExpressionError error) {
    if (error != ExpressionError::None) {
        return;
    }
    FUZZ_CHECK(parsed.prefix.find_first_of("*{}") == std::string::npos);
    FUZZ_CHECK(parsed.prefix.size() <= kMaxExpressionPart);
    FUZZ_CHECK(parsed.modelPrefix.size() <= kMaxExpressionPart);
    FUZZ_CHECK(std::string_view(expr == nullptr ? "" : expr).starts_with(parsed.prefix));
    if (parsed.matchesEverything) {
        FUZZ_CHECK(parsed.prefix.empty() && parsed.modelPrefix.empty());
    }
}

// Reads the whole list through ZtFindNext and checks it against what the expression selects.
void checkFindList(const std::vector<std::string>& models, const char* expr) {
    SearchExpression parsed;
    const ExpressionError error = parseSearchExpression(expr, parsed);
    checkExpression(expr, parsed, error);

    std::size_t modelCalls = 0;
    const auto modelNameOf = [&](const FoundInstrument& instrument) {
        ++modelCalls;
        const auto index = static_cast<std::size_t>(&instrument - kInstruments.data());
        return models[index % models.size()];
    };
    FindList list;
    int32_t handle = 0;
    int32_t count = -1;
    GuardedBuffer desc(kInstrDescSize);
    const ZtStatus status = findResources(list, kInstruments, expr, &handle, &count,
                                          reinterpret_cast<char*>(desc.data()), modelNameOf);
    FUZZ_CHECK(desc.guardIntact());
    FUZZ_CHECK(list.text.size() < kInstrDescSize * kInstruments.size());
    if (error == ExpressionError::Malformed) {
        FUZZ_CHECK(status == ZT_ERROR_INVALID_EXPRESSION);
        FUZZ_CHECK(splitAll(list.text, ',').size() == kInstruments.size());
        return;
    }
    if (error == ExpressionError::UnknownMode) {
        FUZZ_CHECK(status == ZT_ERROR_INVALID_EXPRESSION && list.text.empty());
        return;
    }
    FUZZ_CHECK(parsed.modelPrefix.empty() ? modelCalls == 0 : modelCalls == kInstruments.size());

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kInstruments.size(); ++i) {
        const FoundInstrument& in = kInstruments[i];
        const std::string entry =
            findListEntry(in.vendorId, in.productId,
                          parsed.carrierNumbering ? in.modelSerialNumber : in.serialNumber);
        if (parsed.matchesEverything ||
            (entryMatchesPrefix(entry, parsed.prefix) &&
             models[i % models.size()].starts_with(parsed.modelPrefix))) {
            expected.push_back(entry);
        }
    }
    if (expected.empty()) {
        FUZZ_CHECK(status == ZT_ERROR_RESOURCE_NOT_FOUND);
        return;
    }
    FUZZ_CHECK(status == ZT_SUCCESS);
    FUZZ_CHECK(handle == kFindListHandle && count == static_cast<int32_t>(expected.size()));
    std::vector<std::string> listed = {reinterpret_cast<const char*>(desc.data())};
    GuardedBuffer next(kInstrDescSize);
    while (findNextResource(list, handle, reinterpret_cast<char*>(next.data())) == ZT_SUCCESS) {
        FUZZ_CHECK(next.guardIntact());
        listed.emplace_back(reinterpret_cast<const char*>(next.data()));
        FUZZ_CHECK(listed.size() <= expected.size());
    }
    FUZZ_CHECK(next.guardIntact() && next.data()[0] == 0);
    FUZZ_CHECK(listed == expected);
    for (const std::string& entry : listed) {
        FUZZ_CHECK(parseResourceString(entry.c_str()).has_value());
    }
}

// copyListEntry against a plain split of the text.
void checkCopy(FuzzInput& input) {
    // A zero separator is left out: strchr finds the terminator, and the walk for the next
    // entry would step past it. Every caller passes a comma.
    char separator = static_cast<char>(input.u8());
    if (separator == '\0') {
        separator = ',';
    }
    const auto index = static_cast<int32_t>(static_cast<int8_t>(input.u8()));
    const std::size_t size = input.u16() % (kLargestCopy + 1);
    const std::string text = input.restText();
    const char* c = text.c_str();  // a C string: it ends at the first zero byte
    const std::vector<std::string> parts = splitAll(c, separator);

    GuardedBuffer out(size);
    const ZtStatus status =
        copyListEntry(c, separator, index, reinterpret_cast<char*>(out.data()), size);
    FUZZ_CHECK(out.guardIntact());
    if (index < 0 || static_cast<std::size_t>(index) >= parts.size()) {
        FUZZ_CHECK(status == ZT_ERROR_INDEX_RANGE);
        FUZZ_CHECK(out.untouchedFrom(0));
        return;
    }
    FUZZ_CHECK(status == ZT_SUCCESS);
    if (size == 0) {
        FUZZ_CHECK(out.untouchedFrom(0));
        return;
    }
    const std::string& part = parts[static_cast<std::size_t>(index)];
    const std::size_t copied = std::min(part.size(), size - 1);
    FUZZ_CHECK(std::memcmp(out.data(), part.data(), copied) == 0 && out.data()[copied] == 0);
    FUZZ_CHECK(out.untouchedFrom(copied + 1));
}

}  // namespace
}  // namespace tarvek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvek::fuzz::FuzzInput input(data, size);
    const std::size_t exprLength = input.u16() % (tarvek::fuzz::kLongestExpression + 1);
    const std::span<const uint8_t> exprBytes = input.bytes(exprLength);
    const std::string expr(exprBytes.begin(), exprBytes.end());
    const std::vector<std::string> models = tarvek::fuzz::splitAll(input.shortText(), '|');
    // Null and empty expressions are part of the contract; a leading zero byte picks null.
    const char* exprText = expr.size() == 1 && expr[0] == '\0' ? nullptr : expr.c_str();
    tarvek::fuzz::checkFindList(models, exprText);
    tarvek::fuzz::checkCopy(input);
    return 0;
}
