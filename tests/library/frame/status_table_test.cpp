// Status texts and ZtGetErrorString's fixed-width copy: wrong texts, a missing code, a copy
// that runs past bufferSize or forgets the padding are what host programs would show users.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "library/frame/status_table.h"
#include "tests/test_names.h"

namespace tarvek {
namespace {

using tarvek::testing::PrintTo;
using tarvek::testing::RowName;

// Codes go through a set, so a duplicate entry would bring the count below 33; the two
// raw-read-protocol statuses must give equal text, and the disconnected text is checked with its
// spelling exactly as it stands.
TEST(StatusTable, HoldsThirtyThreeDistinctCodesAndTheTwoSharedTexts) {
    std::set<ZtStatus> codes;
    for (const StatusEntry& entry : statusTable()) {
        codes.insert(entry.code);
    }
    EXPECT_EQ(codes.size(), 33u);
    EXPECT_STREQ(statusText(ZT_WARN_RAW_READ_PROTOCOL), statusText(ZT_ERROR_RAW_READ_PROTOCOL));
    EXPECT_STREQ(statusText(ZT_ERROR_DEVICE_DISCONNECTED),
                 "A specified device was disconected or switched to local mode.");
}

struct CopyCase {
    const char* name;
    int32_t code;
    int32_t bufferSize;
    ZtStatus result;
    // Holds all bufferSize characters, padding zeros included, so a missing pad or an extra
    // terminator makes the comparison fail.
    std::string expected;  // the bufferSize characters written, zeros included
};

class ErrorStringCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ErrorStringCopy, WritesExactlyBufferSizeCharacters) {
    const CopyCase& c = GetParam();
    // Eight '#' guard bytes follow the bufferSize bytes; any write past bufferSize changes them
    // and fails the last check.
    std::vector<char> buffer(static_cast<std::size_t>(c.bufferSize) + 8, '#');
    EXPECT_EQ(getErrorString(c.code, buffer.data(), c.bufferSize), c.result);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(c.bufferSize)), c.expected);
    EXPECT_EQ(std::string(buffer.data() + c.bufferSize, 8), std::string(8, '#'))
        << "wrote past bufferSize";
}

// Appends zeros up to size; size must be at least text.size() or the subtraction wraps, e.g.
// padded("Unknown Error 0x7", 20) is 17 characters then 3 zeros.
std::string padded(const std::string& text, std::size_t size) {
    return text + std::string(size - text.size(), '\0');
}

// The cases fix the copy rule: text then zeros up to bufferSize, or, when the text is as long or
// longer, exactly bufferSize characters with no terminator, e.g. size 10 gives "Operation " and
// size 33 the whole 33-character text; unknown codes give "Unknown Error 0x" plus hex with
// ZT_WARN_UNKNOWN_STATUS.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorStringCopy,
    ::testing::Values(
        CopyCase{"success", 0, 40, ZT_SUCCESS, padded("Operation completed successfully.", 40)},
        CopyCase{"cut_without_terminator", 0, 10, ZT_SUCCESS, "Operation "},
        CopyCase{"exact_length_unterminated", 0, 33, ZT_SUCCESS,
                 "Operation completed successfully."},
        CopyCase{"nothing_written", 0, 0, ZT_SUCCESS, ""},
        CopyCase{"warning_shares_text", 0x3FFF0035, 60, ZT_SUCCESS,
                 padded("Violation of raw read protocol occurred during transfer.", 60)},
        CopyCase{"unknown_small", 7, 20, ZT_WARN_UNKNOWN_STATUS, padded("Unknown Error 0x7", 20)},
        CopyCase{"unknown_negative", static_cast<int32_t>(0xBFFF0099u), 30, ZT_WARN_UNKNOWN_STATUS,
                 padded("Unknown Error 0xBFFF0099", 30)},
        CopyCase{"unknown_cut", 7, 5, ZT_WARN_UNKNOWN_STATUS, "Unkno"}),
    RowName());

// A null buffer with size 10 and a negative size both give ZT_ERROR_NULL_POINTER and write
// nothing; a null buffer with size 0 succeeds because nothing would be written.
TEST(ErrorString, RefusesNullBufferAndNegativeSizeWithoutWriting) {
    EXPECT_EQ(getErrorString(0, nullptr, 10), ZT_ERROR_NULL_POINTER);
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(getErrorString(0, buffer, -1), ZT_ERROR_NULL_POINTER);
    EXPECT_EQ(std::string(buffer, 4), "####");
    EXPECT_EQ(getErrorString(0, nullptr, 0), ZT_SUCCESS);
}

// The longest text has 89 characters, 90 bytes with its terminator, well inside a 256-byte buffer.
TEST(ErrorString, LongestTextFitsA256ByteBufferWithItsTerminator) {
    std::size_t longest = 0;
    for (const StatusEntry& entry : statusTable()) {
        longest = std::max(longest, std::strlen(entry.text));
    }
    EXPECT_EQ(longest, 89u);
}

}  // namespace
}  // namespace tarvek
