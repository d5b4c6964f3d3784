// Resource search over the device list.
#include "library/inventory/resource_search.h"

#include <cstdio>
#include <cstring>

namespace tarvek {
namespace {

constexpr std::string_view kCarrierMode = "VXIPNP";

// Cuts at the first carriage return or line feed; a text with neither is returned whole.
std::string_view untilLineEnd(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

// The filter text of the rest "{...}" of an expression, or false when the rest is malformed.
bool filterOfRest(std::string_view rest, std::string_view& filter) {
    // The rest begins at the first brace, so it starts with '{' or '}'; both braces must appear in
    // it, or the expression is malformed.
    filter = {};
    if (rest.empty()) {
        return true;
    }
    if (rest.find('{') == std::string_view::npos || rest.find('}') == std::string_view::npos) {
        return false;
    }
    // The filter is the text between the leading '{' and the next '}', so "{ABC,VXIPNP}" gives
    // "ABC,VXIPNP"; a rest that starts with '}' leaves the filter empty.
    if (rest.front() == '{') {
        const std::size_t close = rest.find('}', 1);
        filter = rest.substr(1, close == std::string_view::npos ? 0 : close - 1);
    }
    return true;
}

// An empty word matches, as do "VXI" and "VXIPNP"; "VXIPNPX" and "PNP" do not.
bool isLeadingPartOfCarrierMode(std::string_view word) {
    return word.size() <= kCarrierMode.size() && kCarrierMode.substr(0, word.size()) == word;
}

void storeIfGiven(int32_t* target, int32_t value) {
    if (target != nullptr) {
        *target = value;
    }
}

}  // namespace

ExpressionError parseSearchExpression(const char* expr, SearchExpression& out) {
    out = SearchExpression{};
    if (expr == nullptr || *expr == '\0') {
        out.matchesEverything = true;
        return ExpressionError::None;
    }
    const std::string_view text(expr);
    const std::size_t patternEnd = std::min(text.find_first_of("{}"), text.size());
    const std::string_view pattern = text.substr(0, patternEnd);
    const std::string_view rest = untilLineEnd(text.substr(patternEnd));
    std::string_view filter;
    // The pattern before the first brace and the rest after it are each limited to
    // kMaxExpressionPart characters; an expression that starts with a brace has no pattern and is
    // malformed.
    if (pattern.empty() || pattern.size() > kMaxExpressionPart ||
        rest.size() > kMaxExpressionPart || !filterOfRest(rest, filter)) {
        return ExpressionError::Malformed;
    }
    // A leading '*' lists everything only with an empty filter: "*{ABC}" goes on with an empty
    // prefix and the model prefix "ABC".
    if (pattern.front() == '*' && filter.empty()) {
        out.matchesEverything = true;
        return ExpressionError::None;
    }
    out.prefix = std::string(pattern.substr(0, pattern.find('*')));
    // The model is the filter text before the first comma, and the mode is the text between the
    // first and second commas: "USB*{ABC,VXIPNP}" gives prefix "USB", model "ABC" and mode
    // "VXIPNP".
    const std::size_t comma = filter.find(',');
    std::string_view model = filter.substr(0, comma);
    std::string_view mode;
    if (comma != std::string_view::npos) {
        mode = filter.substr(comma + 1);
        mode = mode.substr(0, mode.find(','));
    }
    // A model that contains VXIPNP swaps places with the mode, so "{VXIPNP}" and "{VXIPNP,ABC}"
    // both select carrier numbering.
    if (model.find(kCarrierMode) != std::string_view::npos) {
        std::swap(model, mode);
    }
    if (!isLeadingPartOfCarrierMode(mode)) {
        return ExpressionError::UnknownMode;
    }
    out.modelPrefix = std::string(model);
    // A shortened mode such as "VXI" passes the check, but only the full word turns on carrier
    // numbering.
    out.carrierNumbering = mode == kCarrierMode;
    return ExpressionError::None;
}

std::string findListEntry(int32_t vendorId, int32_t productId, int32_t serialNumber) {
    char entry[64];
    // Vendor 0x1234, product 0xAB and serial 42 give "USB::0x1234::0xAB::42"; a negative serial
    // prints as its unsigned value.
    std::snprintf(entry, sizeof entry, "USB::0x%X::0x%X::%u", static_cast<unsigned>(vendorId),
                  static_cast<unsigned>(productId), static_cast<unsigned>(serialNumber));
    return entry;
}

bool entryMatchesPrefix(std::string_view entry, std::string_view prefix) {
    // A prefix no longer than the entry must start it; a prefix one character longer matches only
    // as the whole entry plus a comma, so "USB::0x1234::0xAB::42," matches serial 42 but not 421.
    if (prefix.size() <= entry.size()) {
        return entry.substr(0, prefix.size()) == prefix;
    }
    return prefix.size() == entry.size() + 1 && prefix.substr(0, entry.size()) == entry &&
           prefix.back() == ',';
}

ZtStatus copyListEntry(const char* text, char separator, int32_t index, char* out,
                       std::size_t size) {
    if (text == nullptr || out == nullptr) {
        return ZT_ERROR_NULL_POINTER;
    }
    // A zero separator separates nothing: the whole text is entry 0 (and the walk must never
    // step over the terminator).
    if (index < 0 || (separator == '\0' && index > 0)) {
        return ZT_ERROR_INDEX_RANGE;
    }
    const char* begin = text;
    // Each step moves past the next separator: for "A,B,C", index 1 starts at "B,C", and index 3
    // fails on the third step with ZT_ERROR_INDEX_RANGE.
    for (int32_t i = 0; i < index; ++i) {
        begin = std::strchr(begin, separator);
        if (begin == nullptr) {
            return ZT_ERROR_INDEX_RANGE;
        }
        ++begin;
    }
    const char* end = std::strchr(begin, separator);
    std::size_t length =
        end == nullptr ? std::strlen(begin) : static_cast<std::size_t>(end - begin);
    // A zero size reports success without writing; otherwise the entry is cut to size - 1
    // characters and always terminated.
    if (size == 0) {
        return ZT_SUCCESS;
    }
    length = std::min(length, size - 1);
    std::memcpy(out, begin, length);
    out[length] = '\0';
    return ZT_SUCCESS;
}

// Every entry is followed by a comma, and the callers remove the final one.
static void appendEntry(std::string& text, const std::string& entry) {
    text += entry;
    text += ',';
}

ZtStatus findResources(FindList& list, const std::vector<FoundInstrument>& instruments,
                       const char* expr, int32_t* findList, int32_t* retcnt, char* instrDesc,
                       const std::function<std::string(const FoundInstrument&)>& modelNameOf) {
    // With no instruments, the list and the output parameters are left untouched.
    if (instruments.empty()) {
        return ZT_ERROR_RESOURCE_NOT_FOUND;
    }
    // The full list is written first: a malformed expression leaves it in place without its
    // trailing comma, while an unknown mode clears it.
    for (const FoundInstrument& instrument : instruments) {
        appendEntry(list.text, findListEntry(instrument.vendorId, instrument.productId,
                                             instrument.serialNumber));
    }
    int32_t count = static_cast<int32_t>(instruments.size());
    SearchExpression expression;
    const ExpressionError error = parseSearchExpression(expr, expression);
    if (error == ExpressionError::Malformed) {
        list.text.pop_back();
        return ZT_ERROR_INVALID_EXPRESSION;
    }
    if (error == ExpressionError::UnknownMode) {
        list.text.clear();
        return ZT_ERROR_INVALID_EXPRESSION;
    }
    if (!expression.matchesEverything) {
        list.text.clear();
        count = 0;
        for (const FoundInstrument& instrument : instruments) {
            // The model name is fetched only when the filter names a model; with carrier
            // numbering, each entry carries the carrier's serial in place of the module's.
            const std::string model =
                expression.modelPrefix.empty() ? std::string() : modelNameOf(instrument);
            const std::string entry =
                findListEntry(instrument.vendorId, instrument.productId,
                              expression.carrierNumbering ? instrument.modelSerialNumber
                                                          : instrument.serialNumber);
            if (entryMatchesPrefix(entry, expression.prefix) &&
                model.starts_with(expression.modelPrefix)) {
                appendEntry(list.text, entry);
                ++count;
            }
        }
    }
    if (!list.text.empty()) {
        list.text.pop_back();
    }
    // Entry 0 goes to instrDesc at once; a null instrDesc makes the copy fail, and the search then
    // reports ZT_ERROR_RESOURCE_NOT_FOUND.
    if (copyListEntry(list.text.c_str(), ',', 0, instrDesc, kInstrDescSize) != ZT_SUCCESS) {
        return ZT_ERROR_RESOURCE_NOT_FOUND;
    }
    // Position 1 makes the next findNextResource return the second entry; with zero matches the
    // handle and count are still stored, and instrDesc holds an empty text.
    list.position = 1;
    storeIfGiven(retcnt, count);
    storeIfGiven(findList, kFindListHandle);
    return count != 0 ? ZT_SUCCESS : ZT_ERROR_RESOURCE_NOT_FOUND;
}

ZtStatus findNextResource(FindList& list, int32_t findList, char* instrDesc) {
    if (findList != kFindListHandle || list.magic != kFindListMagic ||
        copyListEntry(list.text.c_str(), ',', list.position, instrDesc, kInstrDescSize) !=
            ZT_SUCCESS) {
        if (instrDesc != nullptr) {
            instrDesc[0] = '\0';
        }
        // A wrong handle or magic reports ZT_ERROR_INVALID_OBJECT, and running past the last entry
        // reports ZT_ERROR_RESOURCE_NOT_FOUND; the position stays put on failure, so further calls
        // keep failing the same way.
        return findList != kFindListHandle || list.magic != kFindListMagic
                   ? ZT_ERROR_INVALID_OBJECT
                   : ZT_ERROR_RESOURCE_NOT_FOUND;
    }
    ++list.position;
    return ZT_SUCCESS;
}

}  // namespace tarvek
