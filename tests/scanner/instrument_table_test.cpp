// Catches faults in the table's row placement: sorting rows that were relabelled (a sorted
// widget would), comparing letter case, placing equal labels after instead of before, and
// returning the wrong index for the row just inserted.
#include <gtest/gtest.h>

#include "tools/scanner/model/instrument_table.h"

namespace tarvek::scanner {
namespace {

struct PlacementCase {
    const char* name;
    std::vector<std::string> inserted;    // labels in insertion order
    std::vector<std::string> relabelled;  // after each insertion: new label ("" keeps; "-": empty)
    std::vector<std::string> expected;    // final labels top to bottom
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, RowsStandWhereTheRulePutsThem) {
    const PlacementCase& c = GetParam();
    InstrumentTable table;
    for (std::size_t i = 0; i < c.inserted.size(); ++i) {
        const std::size_t index = table.insertRow(c.inserted[i]);
        ASSERT_EQ(table.row(index).label(), c.inserted[i]) << "index of the new row";
        table.row(index).texts[Instrument] = "#" + std::to_string(i);
        if (i < c.relabelled.size() && !c.relabelled[i].empty()) {
            table.row(index).texts[LogicalName] = c.relabelled[i] == "-" ? "" : c.relabelled[i];
        }
    }
    std::vector<std::string> labels;
    for (const TableRow& row : table.rows()) {
        labels.push_back(row.label());
    }
    EXPECT_EQ(labels, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    InstrumentTable, Placement,
    ::testing::Values(
        PlacementCase{"InOrder", {"a", "b", "c"}, {}, {"a", "b", "c"}},
        PlacementCase{"Reversed", {"c", "b", "a"}, {}, {"a", "b", "c"}},
        PlacementCase{
            "LetterCaseIgnored", {"beta", "Alpha", "GAMMA"}, {}, {"Alpha", "beta", "GAMMA"}},
        // Equal labels: the new row goes before the first one that is not less.
        PlacementCase{
            "EqualGoesBefore", {"Scope", "Meter", "scope"}, {"", "", "X"}, {"Meter", "X", "Scope"}},
        // An unnamed module placed by its resource string, then emptied: it keeps the place
        // between a name before "USB" and one after it.
        PlacementCase{"UnnamedKeepsPlace",
                      {"Alpha", "Voltmeter", "USB::0x5C1B::0x0021::004711"},
                      {"", "", "-"},
                      {"Alpha", "", "Voltmeter"}},
        // An emptied label is less than everything, so later rows go after it.
        PlacementCase{"LaterRowsPassEmptyLabel", {"M", "A", "Z"}, {"-"}, {"", "A", "Z"}},
        PlacementCase{"NonAsciiBytesAfterAscii",
                      {"\xc3\xa9t\xc3\xa9", "zeta"},
                      {},
                      {"zeta", "\xc3\xa9t\xc3\xa9"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(LessIgnoringCase, ComparesAsciiLettersWithoutCase) {
    EXPECT_FALSE(lessIgnoringCase("SCOPE", "scope"));
    EXPECT_FALSE(lessIgnoringCase("scope", "SCOPE"));
    EXPECT_TRUE(lessIgnoringCase("abc", "ABD"));
    EXPECT_TRUE(lessIgnoringCase("", "a"));
    // Letters fold to lower case: 'z' (0x7A) sorts after '_' (0x5F).
    EXPECT_FALSE(lessIgnoringCase("Z", "_"));
    EXPECT_TRUE(lessIgnoringCase("_", "a"));
}

}  // namespace
}  // namespace tarvek::scanner
