// The Registers property of a TarvekInstrument device: every accepted shape of a line, and a
// refusal that names the word at fault for each kind of mistake (a device with a line that
// does not parse goes to FAULT with that text in its Status).
#include "tools/tango/model/register_lines.h"

#include "tests/test_names.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tarvek::tango {
namespace {

using tarvek::testing::PrintTo;
using tools::RegisterFormat;

struct GoodLine {
    const char* label;
    const char* text;
    RegisterLine expected;
};

class AcceptedLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(AcceptedLine, ReadsEveryField) {
    const auto parsed = parseRegisterLine(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<RegisterLine>(parsed))
        << std::get<RegisterLineError>(parsed).reason;
    EXPECT_EQ(std::get<RegisterLine>(parsed), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedLine,
    ::testing::Values(GoodLine{"hex_id_u16",
                               "Firmware 0x10 u16",
                               {"Firmware", 0x10, 0, RegisterFormat::U16, 2, false, ""}},
                      GoodLine{"channel_rw_unit",
                               "VoltsPerDiv 0x100:1 u32 rw mV",
                               {"VoltsPerDiv", 0x100, 1, RegisterFormat::U32, 4, true, "mV"}},
                      GoodLine{"unit_without_rw",
                               "Frequency 0x300 u32 Hz",
                               {"Frequency", 0x300, 0, RegisterFormat::U32, 4, false, "Hz"}},
                      GoodLine{"decimal_id_and_channel",
                               "Gain 256:12 i16 rw",
                               {"Gain", 256, 12, RegisterFormat::I16, 2, true, ""}},
                      GoodLine{"text_with_count",
                               "Revision 0x11 text/16",
                               {"Revision", 0x11, 0, RegisterFormat::Text, 16, false, ""}},
                      GoodLine{"hex_with_count",
                               "Raw 0x20 hex/4 rw",
                               {"Raw", 0x20, 0, RegisterFormat::Hex, 4, true, ""}},
                      GoodLine{"bits_with_count",
                               "Flags 0x21 bits/2",
                               {"Flags", 0x21, 0, RegisterFormat::Bits, 2, false, ""}},
                      GoodLine{"float_spaces_around",
                               "  Level\t0x40  f32   rw V ",
                               {"Level", 0x40, 0, RegisterFormat::F32, 4, true, "V"}},
                      GoodLine{"largest_id_and_count",
                               "Last 0xFFFF:0xFFFF hex/65535",
                               {"Last", 0xFFFF, 0xFFFF, RegisterFormat::Hex, 65535, false, ""}}),
    tarvek::testing::RowName{});

struct BadLine {
    const char* label;
    const char* text;
    const char* reasonHas;  // the word at fault, as the reason quotes it
};

class RefusedLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(RefusedLine, NamesTheWordAtFault) {
    const auto parsed = parseRegisterLine(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<RegisterLineError>(parsed));
    const auto& error = std::get<RegisterLineError>(parsed);
    EXPECT_EQ(error.line, GetParam().text);
    EXPECT_NE(error.reason.find(GetParam().reasonHas), std::string::npos) << error.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLine,
    ::testing::Values(BadLine{"too_few_words", "Firmware 0x10", "NAME ID[:CHANNEL] FORMAT"},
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
                      BadLine{"two_units", "Level 0x40 f32 V mV", "\"mV\""}),
    tarvek::testing::RowName{});

TEST(RegisterLinesProperty, SkipsBlankLinesAndKeepsTheGoodOnes) {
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
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_EQ(result.errors[0].line, "firmware 0x11 u16");
    EXPECT_EQ(result.errors[1].line, "STATUS 0x12 u8");
    EXPECT_NE(result.errors[1].reason.find("taken"), std::string::npos);
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[1].name, "Fine");
}

}  // namespace
}  // namespace tarvek::tango
