// The Registers property of a TarvekInstrument device: every accepted shape of a line, and a
// refusal that names the word at fault for each kind of mistake (a device with a line that
// does not parse goes to FAULT with that text in its Status).
#include "tools/tango/model/register_lines.h"

#include "tests/test_names.h"

#include <gtest/gtest.h>

#include <sstream>

#include <string>
#include <variant>
#include <vector>

namespace tarvek::tango {
namespace {

using tarvek::testing::PrintTo;
using tools::RegisterFormat;

// A line with the words every line has; the optional ones stay empty.
RegisterLine basic(const char* name, int32_t id, int32_t channel, RegisterFormat format,
                   std::size_t size, bool writable, const char* unit) {
    // Only the words every line carries are set; description, display format, limits, steps, poll
    // time and memorized keep their defaults.
    RegisterLine line;
    line.name = name;
    line.id = id;
    line.channel = channel;
    line.format = format;
    line.size = size;
    line.writable = writable;
    line.unit = unit;
    return line;
}

// Takes the line by value and returns the changed copy, so a table row can state an expected line
// with extra fields in one expression.
template <typename Change>
RegisterLine with(RegisterLine line, Change change) {
    change(line);
    return line;
}

struct GoodLine {
    const char* label;
    const char* text;
    RegisterLine expected;
};

class AcceptedLine : public ::testing::TestWithParam<GoodLine> {};

// A parse yields either a line or an error; on failure the error's reason is printed to show why.
TEST_P(AcceptedLine, ReadsEveryField) {
    const auto parsed = parseRegisterLine(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<RegisterLine>(parsed))
        << std::get<RegisterLineError>(parsed).reason;
    EXPECT_EQ(std::get<RegisterLine>(parsed), GetParam().expected);
}

// Ids and channels may be hex or decimal and the channel defaults to 0; the size comes from the
// format (u16 2, u32 4, i16 2, f32 4) or from the count after a slash; rw sets writable and the
// next plain word is the unit; keys follow, and # starts the description.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedLine,
    ::testing::Values(
        GoodLine{"hex_id_u16", "Firmware 0x10 u16",
                 basic("Firmware", 0x10, 0, RegisterFormat::U16, 2, false, "")},
        GoodLine{"channel_rw_unit", "VoltsPerDiv 0x100:1 u32 rw mV",
                 basic("VoltsPerDiv", 0x100, 1, RegisterFormat::U32, 4, true, "mV")},
        GoodLine{"unit_without_rw", "Frequency 0x300 u32 Hz",
                 basic("Frequency", 0x300, 0, RegisterFormat::U32, 4, false, "Hz")},
        GoodLine{"decimal_id_and_channel", "Gain 256:12 i16 rw",
                 basic("Gain", 256, 12, RegisterFormat::I16, 2, true, "")},
        GoodLine{"text_with_count", "Revision 0x11 text/16",
                 basic("Revision", 0x11, 0, RegisterFormat::Text, 16, false, "")},
        GoodLine{"hex_with_count", "Raw 0x20 hex/4 rw",
                 basic("Raw", 0x20, 0, RegisterFormat::Hex, 4, true, "")},
        GoodLine{"bits_with_count", "Flags 0x21 bits/2",
                 basic("Flags", 0x21, 0, RegisterFormat::Bits, 2, false, "")},
        GoodLine{"float_spaces_around", "  Level\t0x40  f32   rw V ",
                 basic("Level", 0x40, 0, RegisterFormat::F32, 4, true, "V")},
        GoodLine{"largest_id_and_count", "Last 0xFFFF:0xFFFF hex/65535",
                 basic("Last", 0xFFFF, 0xFFFF, RegisterFormat::Hex, 65535, false, "")},
        GoodLine{"every_key_and_a_description",
                 "Temp 0x400 f32 rw C min=-50 max=150.5 format=%6.2f change=0.5 "
                 "archive=2 poll=1000 #  Heater   temperature ",
                 with(basic("Temp", 0x400, 0, RegisterFormat::F32, 4, true, "C"),
                      [](RegisterLine& line) {
                          // The description loses its outer spaces and each inner run of spaces
                          // becomes one: "  Heater   temperature " gives "Heater temperature".
                          line.description = "Heater temperature";
                          line.displayFormat = "%6.2f";
                          // Limits and steps keep the text as written, for example "-50" and
                          // "150.5", while poll=1000 is stored as a number.
                          line.minimum = "-50";
                          line.maximum = "150.5";
                          line.changeStep = "0.5";
                          line.archiveStep = "2";
                          line.pollMs = 1000;
                      })},
        GoodLine{"memorized_with_unit", "Gain 0x20 f32 rw dB memorized change=0.1",
                 with(basic("Gain", 0x20, 0, RegisterFormat::F32, 4, true, "dB"),
                      [](RegisterLine& line) {
                          // memorized is a bare word, accepted after the unit on a writable line.
                          line.memorized = true;
                          line.changeStep = "0.1";
                      })},
        GoodLine{"keys_without_unit", "Count 0x10 u32 change=10",
                 with(basic("Count", 0x10, 0, RegisterFormat::U32, 4, false, ""),
                      [](RegisterLine& line) { line.changeStep = "10"; })},
        GoodLine{"description_only", "Label 0x11 text/8 rw # the bench's name",
                 with(basic("Label", 0x11, 0, RegisterFormat::Text, 8, true, ""),
                      [](RegisterLine& line) { line.description = "the bench's name"; })}),
    tarvek::testing::RowName{});

struct BadLine {
    const char* label;
    const char* text;
    const char* reasonHas;  // the word at fault, as the reason quotes it
};

class RefusedLine : public ::testing::TestWithParam<BadLine> {};

// A refusal keeps the whole line as given and a reason quoting the word at fault.
TEST_P(RefusedLine, NamesTheWordAtFault) {
    const auto parsed = parseRegisterLine(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<RegisterLineError>(parsed));
    const auto& error = std::get<RegisterLineError>(parsed);
    EXPECT_EQ(error.line, GetParam().text);
    EXPECT_NE(error.reason.find(GetParam().reasonHas), std::string::npos) << error.reason;
}

// Ids stop at 0xFFFF and counts run from 1 to 65535; fixed-size formats take no count; min and max
// need writable numbers; change must be a number above 0; format needs a printf pattern; poll
// needs 20 ms or more.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLine,
    ::testing::Values(
        BadLine{"too_few_words", "Firmware 0x10", "NAME ID[:CHANNEL] FORMAT"},
        BadLine{"unknown_format", "Firmware 0x10 u17", "\"u17\" is not a format"},
        BadLine{"name_with_dash", "Volts-Div 0x10 u16", "\"Volts-Div\""},
        BadLine{"name_starts_with_digit", "1st 0x10 u16", "\"1st\""},
        BadLine{"id_not_a_number", "Firmware 0xZZ u16", "\"0xZZ\""},
        BadLine{"negative_id", "Firmware -1 u16", "\"-1\""},
        BadLine{"id_too_large", "Firmware 0x10000 u16", "\"0x10000\""},
        BadLine{"bad_channel", "Firmware 0x10:x u16", "\"x\" is not a channel"},
        BadLine{"text_without_count", "Name 0x11 text", "needs its byte count"},
        BadLine{"count_zero", "Name 0x11 hex/0", "needs its byte count"},
        BadLine{"count_too_large", "Name 0x11 hex/65536", "needs its byte count"},
        BadLine{"count_on_a_number", "Firmware 0x10 u16/2", "takes 2 byte(s)"},
        BadLine{"word_after_unit", "Level 0x40 f32 V extra", "\"extra\""},
        BadLine{"six_words", "Level 0x40 f32 rw V extra", "one word too many"},
        BadLine{"two_units", "Level 0x40 f32 V mV", "\"mV\""},
        BadLine{"key_twice", "Level 0x40 u8 rw min=1 min=2", "\"min\" is given twice"},
        BadLine{"memorized_read_only", "Level 0x40 f32 memorized", "writable lines"},
        BadLine{"unknown_key", "Level 0x40 f32 rw step=2", "\"step\" is not a key"},
        BadLine{"min_on_read_only", "Level 0x40 f32 min=0", "writable numbers"},
        BadLine{"max_on_text", "Name 0x11 text/8 rw max=3", "writable numbers"},
        BadLine{"min_not_a_number", "Level 0x40 f32 rw min=low", "takes a number"},
        BadLine{"min_above_max", "Level 0x40 u8 rw min=9 max=3", "not below"},
        BadLine{"change_on_text", "Name 0x11 text/8 change=1", "for numbers"},
        BadLine{"change_zero", "Level 0x40 u8 change=0", "above 0"},
        BadLine{"format_without_percent", "Level 0x40 f32 format=6.2f", "printf format"},
        BadLine{"poll_too_short", "Level 0x40 f32 poll=5", "20 ms or more"}),
    tarvek::testing::RowName{});

// The property's description names the formats from the one list: every word it names reads
// as a line's FORMAT, and no format is left out.
TEST(RegisterLinesProperty, DescriptionNamesEveryFormatALineTakes) {
    // The description lists the formats in this order, with /N where a byte count is required.
    const std::string formats = registerLineFormats();
    EXPECT_EQ(formats, "hex/N u8 u16 u32 i8 i16 i32 f32 text/N bits/N");
    std::istringstream words(formats);
    for (std::string word; words >> word;) {
        const std::size_t count = word.find("/N");
        // A counted format gets a count of 4 so it parses: "text/N" becomes "text/4", while "u8"
        // stays as it is.
        const std::string format = count == std::string::npos ? word : word.substr(0, count) + "/4";
        const auto parsed = parseRegisterLine("Value 0x10 " + format);
        EXPECT_TRUE(std::holds_alternative<RegisterLine>(parsed)) << format;
    }
}

TEST(RegisterLinesProperty, SkipsBlankLinesAndKeepsTheGoodOnes) {
    // The second list holds names already taken; blank and whitespace-only lines are skipped,
    // yielding neither a line nor an error.
    const auto result = parseRegisterLines({"Firmware 0x10 u16", "", "   ", "Gain 0x20 i8 rw"},
                                           {"State", "Status"});
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[0].name, "Firmware");
    EXPECT_EQ(result.lines[1].name, "Gain");
}

TEST(RegisterLinesProperty, RefusesNamesTakenWithoutRegardToCase) {
    // Tango finds attributes without regard to letter case: "firmware" would hide "Firmware".
    const auto result = parseRegisterLines(
        {"Firmware 0x10 u16", "firmware 0x11 u16", "STATUS 0x12 u8", "Fine 0x13 u8"},
        {"State", "Status"});
    // Errors come in input order; the first line with a name keeps it, and "STATUS" clashes with
    // the taken "Status".
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_EQ(result.errors[0].line, "firmware 0x11 u16");
    EXPECT_EQ(result.errors[1].line, "STATUS 0x12 u8");
    EXPECT_NE(result.errors[1].reason.find("taken"), std::string::npos);
    ASSERT_EQ(result.lines.size(), 2u);
    // The good lines keep their order, so Firmware is first and Fine second.
    EXPECT_EQ(result.lines[1].name, "Fine");
}

}  // namespace
}  // namespace tarvek::tango
