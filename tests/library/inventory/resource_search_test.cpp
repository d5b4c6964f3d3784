// Resource search: expression rules (pattern, filter, model prefix, mode word, carrier
// numbering, trailing comma), the find list's hand-out and its errors.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "library/inventory/resource_search.h"
#include "tests/library/library_fixture.h"
#include "tests/test_names.h"

namespace tarvek::testing {
namespace {

using tarvek::testing::PrintTo;

// Carriers 12 and 123 have model serials 500 and 600 and carrier 12 names module 7 in slot 0;
// models start with ABC or DEF for the model-prefix filter.
constexpr const char* kBus = R"(instruments:
  - {product: 0x9, serial: "12", model: "ABC carrier", slots: {0: 7}, model_serial: 500}
  - {product: 0x9, serial: "123", model: "DEF carrier", slots: {}, model_serial: 600}
  - {product: 0x21, serial: "7", model: "ABC module"}
)";

class Search : public LibraryFixture {
  protected:
    void SetUp() override { start(kBus); }

    struct Result {
        ZtStatus status;
        int32_t count;
        int32_t handle;
        std::vector<std::string> entries;
    };

    // Records the entry findRsrc hands out and then every findNext entry until one fails; a null
    // expr is passed on as null so that case is tested too.
    Result search(const char* expr) {
        Result result{};
        std::array<char, kInstrDescSize> desc{};
        std::string text = expr == nullptr ? "" : expr;
        result.status = library_->findRsrc(expr == nullptr ? nullptr : text.c_str(), &result.handle,
                                           &result.count, desc.data());
        // An empty first description means nothing was handed out, so it is not recorded as an
        // entry.
        if (desc[0] != '\0') {
            result.entries.push_back(desc.data());
        }
        while (library_->findNext(result.handle, desc.data()) == ZT_SUCCESS) {
            result.entries.push_back(desc.data());
        }
        // After the last entry, findNext must leave empty text behind.
        EXPECT_EQ(desc[0], '\0') << "hand-out past the end leaves empty text";
        return result;
    }
};

const std::vector<std::string> kAll = {"USB::0x5C1B::0x9::12", "USB::0x5C1B::0x9::123",
                                       "USB::0x5C1B::0x21::7"};

struct SearchCase {
    const char* name;
    const char* expr;
    ZtStatus status;
    std::vector<std::string> entries;
};

class SearchExpressions : public Search, public ::testing::WithParamInterface<SearchCase> {};

// On success the count equals the entries and the handle is kFindListHandle; on failure the count
// is 0.
TEST_P(SearchExpressions, FindTheExpectedEntriesInOrder) {
    const SearchCase& c = GetParam();
    const Result result = search(c.expr);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.entries, c.entries);
    if (c.status == ZT_SUCCESS) {
        EXPECT_EQ(result.count, static_cast<int32_t>(c.entries.size()));
        EXPECT_EQ(result.handle, kFindListHandle);
    } else {
        EXPECT_EQ(result.count, 0);
    }
}

// Patterns match canonical strings as a prefix, exactly as spelled, so "::12" also finds "::123"
// unless a comma ends it; {ABC} keeps models starting so; VXIPNP puts the carrier's model serial
// in place of serials, so module 7 in carrier 500 becomes 0x21::500; "VX" is no mode, "DEF" is an
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchExpressions,
    ::testing::Values(
        SearchCase{"null", nullptr, ZT_SUCCESS, kAll}, SearchCase{"empty", "", ZT_SUCCESS, kAll},
        SearchCase{"star", "*", ZT_SUCCESS, kAll},
        SearchCase{"vendor_star", "USB::0x5C1B::*", ZT_SUCCESS, kAll},
        SearchCase{"leading_zero_matches_none", "USB::0x05C1B::*", ZT_ERROR_RESOURCE_NOT_FOUND, {}},
        SearchCase{"lower_case_matches_none", "USB::0x5c1b::*", ZT_ERROR_RESOURCE_NOT_FOUND, {}},
        SearchCase{"prefix_without_star",
                   "USB::0x5C1B::0x9::12",
                   ZT_SUCCESS,
                   {"USB::0x5C1B::0x9::12", "USB::0x5C1B::0x9::123"}},
        SearchCase{
            "trailing_comma_exact", "USB::0x5C1B::0x9::12,", ZT_SUCCESS, {"USB::0x5C1B::0x9::12"}},
        SearchCase{"empty_filter", "USB::*{}", ZT_SUCCESS, kAll},
        SearchCase{
            "model_prefix", "*{ABC}", ZT_SUCCESS, {"USB::0x5C1B::0x9::12", "USB::0x5C1B::0x21::7"}},
        SearchCase{"carrier_numbering",
                   "*{VXIPNP}",
                   ZT_SUCCESS,
                   {"USB::0x5C1B::0x9::500", "USB::0x5C1B::0x9::600", "USB::0x5C1B::0x21::500"}},
        SearchCase{"model_then_mode",
                   "*{ABC,VXIPNP}",
                   ZT_SUCCESS,
                   {"USB::0x5C1B::0x9::500", "USB::0x5C1B::0x21::500"}},
        SearchCase{"mode_then_model_swapped",
                   "*{VXIPNP,ABC}",
                   ZT_SUCCESS,
                   {"USB::0x5C1B::0x9::500", "USB::0x5C1B::0x21::500"}},
        SearchCase{"leading_part_of_mode",
                   "*{ABC,VX}",
                   ZT_SUCCESS,
                   {"USB::0x5C1B::0x9::12", "USB::0x5C1B::0x21::7"}},
        SearchCase{"unknown_mode", "*{ABC,DEF}", ZT_ERROR_INVALID_EXPRESSION, {}},
        SearchCase{"no_pattern", "{abc}", ZT_ERROR_INVALID_EXPRESSION, {}},
        SearchCase{"unclosed_filter", "USB::*{abc", ZT_ERROR_INVALID_EXPRESSION, {}},
        SearchCase{"closing_only", "USB::*}", ZT_ERROR_INVALID_EXPRESSION, {}},
        SearchCase{"rest_ends_at_line_end",
                   "*{ABC}\n{",
                   ZT_SUCCESS,
                   {"USB::0x5C1B::0x9::12", "USB::0x5C1B::0x21::7"}}),
    RowName());

// A 256-character pattern and a 300-character filter are refused; 255 characters are still
// accepted and merely find nothing.
TEST_F(Search, OverlongExpressionPartsAreRefused) {
    const std::string pattern(256, 'U');
    EXPECT_EQ(search(pattern.c_str()).status, ZT_ERROR_INVALID_EXPRESSION);
    const std::string filter = "*{" + std::string(300, 'A') + "}";
    EXPECT_EQ(search(filter.c_str()).status, ZT_ERROR_INVALID_EXPRESSION);
    const std::string fits(255, 'U');
    EXPECT_EQ(search(fits.c_str()).status, ZT_ERROR_RESOURCE_NOT_FOUND);
}

// Even with a null description, given handle and count are set to 0.
TEST_F(Search, NullOutputsAreSkippedAndNullDescriptionFindsNothing) {
    EXPECT_EQ(library_->findRsrc(nullptr, nullptr, nullptr, nullptr), ZT_ERROR_RESOURCE_NOT_FOUND);
    int32_t handle = 5, count = 5;
    EXPECT_EQ(library_->findRsrc(nullptr, &handle, &count, nullptr), ZT_ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(count, 0);
}

// Handle 0 gives ZT_ERROR_INVALID_OBJECT and still clears the text; past the end the list keeps
// answering not found, with or without a buffer.
TEST_F(Search, FindNextChecksTheHandleAndStaysAtTheEnd) {
    std::array<char, kInstrDescSize> desc{};
    desc[0] = 'x';
    EXPECT_EQ(library_->findNext(0, desc.data()), ZT_ERROR_INVALID_OBJECT);
    EXPECT_EQ(desc[0], '\0');
    const Result all = search("*");
    ASSERT_EQ(all.entries, kAll);
    EXPECT_EQ(library_->findNext(kFindListHandle, desc.data()), ZT_ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(library_->findNext(kFindListHandle, nullptr), ZT_ERROR_RESOURCE_NOT_FOUND);
}

// With no instrument the handle is 0, not kFindListHandle.
TEST_F(Search, NoInstrumentGivesNotFoundWithZeroCountAndHandle) {
    changeBus("instruments: []\n");
    const Result result = search("*");
    EXPECT_EQ(result.status, ZT_ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(result.handle, 0);
}

// After a malformed pattern findNext still hands out the first instrument; after an unknown mode
// it succeeds with empty text.
TEST_F(Search, MalformedPatternLeavesEveryInstrumentUnknownModeNone) {
    std::array<char, kInstrDescSize> desc{};
    ASSERT_EQ(search("{abc}").status, ZT_ERROR_INVALID_EXPRESSION);
    EXPECT_EQ(library_->findNext(kFindListHandle, desc.data()), ZT_SUCCESS);
    EXPECT_STREQ(desc.data(), kAll[0].c_str());
    ASSERT_EQ(search("*{ABC,DEF}").status, ZT_ERROR_INVALID_EXPRESSION);
    EXPECT_EQ(library_->findNext(kFindListHandle, desc.data()), ZT_SUCCESS);
    EXPECT_STREQ(desc.data(), "");
}

// Entry 1 of "ab,cdefg,h" is "cdefg", cut to 3 characters plus terminator in 4 bytes; a '\0'
// separator makes the whole text entry 0, and empty text has one empty entry.
TEST(CopyListEntry, CopiesOneEntryCutToTheBuffer) {
    char out[4] = {};
    EXPECT_EQ(copyListEntry("ab,cdefg,h", ',', 1, out, sizeof out), ZT_SUCCESS);
    EXPECT_STREQ(out, "cde");
    EXPECT_EQ(copyListEntry("ab,cd", ',', 2, out, sizeof out), ZT_ERROR_INDEX_RANGE);
    EXPECT_EQ(copyListEntry(nullptr, ',', 0, out, sizeof out), ZT_ERROR_NULL_POINTER);
    EXPECT_EQ(copyListEntry("ab", ',', 0, nullptr, 4), ZT_ERROR_NULL_POINTER);
    EXPECT_EQ(copyListEntry("ab", '\0', 1, out, sizeof out), ZT_ERROR_INDEX_RANGE);
    EXPECT_EQ(copyListEntry("ab", '\0', 0, out, sizeof out), ZT_SUCCESS);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(copyListEntry("", ',', 0, out, sizeof out), ZT_SUCCESS);
    EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace tarvek::testing
