// Resource search: the search expression, the one find list of the process and its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvek/Tarvek.h"

namespace tarvek {

inline constexpr uint32_t kFindListMagic = 0xDEADBEEF;
// The find-list handle that every search hands out.
inline constexpr int32_t kFindListHandle = 0x46494E44;
inline constexpr std::size_t kInstrDescSize = 256;
// The longest pattern part, rest or filter text an expression may have.
inline constexpr std::size_t kMaxExpressionPart = 255;

struct FoundInstrument {
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t serialNumber = 0;
    int32_t modelSerialNumber = 0;
};

// A parsed search expression "pattern{model,mode}".
struct SearchExpression {
    bool matchesEverything = false;  // null, empty, or "*..." without a filter
    std::string prefix;              // the pattern part up to its first "*"
    std::string modelPrefix;
    bool carrierNumbering = false;  // mode word "VXIPNP"
};

enum class ExpressionError {
    None,
    Malformed,    // the pattern or filter cannot be read: the find list keeps every instrument
    UnknownMode,  // the mode word is not a leading part of "VXIPNP": the find list is empty
};

ExpressionError parseSearchExpression(const char* expr, SearchExpression& out);

// The find-list entry "USB::0x%X::0x%X::%u" of an instrument.
std::string findListEntry(int32_t vendorId, int32_t productId, int32_t serialNumber);

// Whether `entry` followed by a comma begins with `prefix`.
bool entryMatchesPrefix(std::string_view entry, std::string_view prefix);

// CopyListEntry: entry `index` of the `separator`-separated `text`, at most size - 1
// characters and a zero byte. ZT_ERROR_NULL_POINTER, ZT_ERROR_INDEX_RANGE or ZT_SUCCESS.
ZtStatus copyListEntry(const char* text, char separator, int32_t index, char* out,
                       std::size_t size);

struct FindList {
    uint32_t magic = kFindListMagic;
    std::string text;  // entries separated by single commas
    int32_t position = 0;

    void reset() {
        magic = kFindListMagic;
        text.clear();
        position = 0;
    }
};

// ZtFindRsrc over `instruments` (already updated); `modelNameOf` reads an instrument's model
// name (empty when it cannot be read) and is only called when the expression has a model
// prefix.
ZtStatus findResources(FindList& list, const std::vector<FoundInstrument>& instruments,
                       const char* expr, int32_t* findList, int32_t* retcnt, char* instrDesc,
                       const std::function<std::string(const FoundInstrument&)>& modelNameOf);

// ZtFindNext.
ZtStatus findNextResource(FindList& list, int32_t findList, char* instrDesc);

}  // namespace tarvek
