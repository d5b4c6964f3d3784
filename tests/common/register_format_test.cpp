// Register values both ways: little-endian numbers, the hex fallback for short values, and the
// range and shape checks of typed input.
#include "tools/common/register_format.h"

#include "tests/test_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvek::tools {
namespace {

using Bytes = std::vector<uint8_t>;
using tarvek::testing::PrintTo;

// Names are case-sensitive: "U16" is refused along with unknown widths and the empty word.
TEST(RegisterFormatNames, EveryNameReadsBackAndOthersAreRefused) {
    for (const char* name :
         {"hex", "u8", "u16", "u32", "i8", "i16", "i32", "f32", "text", "bits"}) {
        const auto format = parseRegisterFormat(name);
        ASSERT_TRUE(format.has_value()) << name;
        EXPECT_EQ(registerFormatName(*format), name);
    }
    // The list that help texts and refusals name holds every word, once, in this order.
    EXPECT_EQ(registerFormatWords(" "), "hex u8 u16 u32 i8 i16 i32 f32 text bits");
    EXPECT_EQ(registerFormatWords(", "), "hex, u8, u16, u32, i8, i16, i32, f32, text, bits");
    EXPECT_FALSE(parseRegisterFormat("U16").has_value());
    EXPECT_FALSE(parseRegisterFormat("u64").has_value());
    EXPECT_FALSE(parseRegisterFormat("").has_value());
}

// The name field names each generated test through RowName.
struct FormatCase {
    const char* name;
    Bytes value;
    RegisterFormat format;
    std::string text;
};

class FormatValue : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatValue, ShowsTheBytesAsText) {
    EXPECT_EQ(formatRegisterValue(GetParam().value, GetParam().format), GetParam().text);
}

// Example: u16 {0x34, 0x12} reads little-endian as 0x1234 = 4660. Bytes beyond the width are
// ignored, while a value shorter than its width is shown as hex. Text stops at the first zero and
// escapes control bytes and backslashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatValue,
    ::testing::Values(
        FormatCase{"hex", {0x01, 0xAB, 0x00}, RegisterFormat::Hex, "01 ab 00"},
        FormatCase{"hex_empty", {}, RegisterFormat::Hex, ""},
        FormatCase{"u16_little_endian", {0x34, 0x12}, RegisterFormat::U16, "4660"},
        FormatCase{"u16_ignores_extra_bytes", {0x01, 0x00, 0xFF}, RegisterFormat::U16, "1"},
        FormatCase{"u32_max", {0xFF, 0xFF, 0xFF, 0xFF}, RegisterFormat::U32, "4294967295"},
        FormatCase{"i8_negative", {0xF4}, RegisterFormat::I8, "-12"},
        FormatCase{"i16_negative", {0xFE, 0xFF}, RegisterFormat::I16, "-2"},
        FormatCase{"i32_min", {0x00, 0x00, 0x00, 0x80}, RegisterFormat::I32, "-2147483648"},
        FormatCase{"f32_one_and_a_half", {0x00, 0x00, 0xC0, 0x3F}, RegisterFormat::F32, "1.5"},
        FormatCase{"short_value_as_hex", {0x01}, RegisterFormat::U16, "01"},
        FormatCase{"short_float_as_hex", {0x01, 0x02, 0x03}, RegisterFormat::F32, "01 02 03"},
        FormatCase{"text_up_to_zero", {'a', 'b', 0, 'c'}, RegisterFormat::Text, "ab"},
        FormatCase{"text_escapes", {'a', 0x07, '\\'}, RegisterFormat::Text, "a\\x07\\\\"},
        FormatCase{"bits", {0x05, 0x80}, RegisterFormat::Bits, "00000101 10000000"}),
    tarvek::testing::RowName{});

// size 0 keeps the format's natural width. A larger size pads the bytes, and a size below the
// width is refused.
struct ParseCase {
    const char* name;
    std::string text;
    RegisterFormat format;
    std::size_t size;
    std::optional<Bytes> bytes;
};

class ParseValue : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseValue, ReadsTheTextOrRefusesIt) {
    EXPECT_EQ(parseRegisterValue(GetParam().text, GetParam().format, GetParam().size),
              GetParam().bytes);
}

// Example: i16 "-2" at size 4 is sign-extended to FE FF FF FF. Hex "010203" at size 2 is refused
// as longer than the size. Bits must come in whole 8-digit bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseValue,
    ::testing::Values(
        ParseCase{"u16_decimal", "4660", RegisterFormat::U16, 0, Bytes{0x34, 0x12}},
        ParseCase{"u16_hex", "0x1234", RegisterFormat::U16, 0, Bytes{0x34, 0x12}},
        ParseCase{"u16_padded", "1", RegisterFormat::U16, 4, Bytes{1, 0, 0, 0}},
        ParseCase{"u16_too_large", "65536", RegisterFormat::U16, 0, std::nullopt},
        ParseCase{"u16_negative", "-1", RegisterFormat::U16, 0, std::nullopt},
        ParseCase{"u16_size_too_small", "1", RegisterFormat::U16, 1, std::nullopt},
        ParseCase{"u8_max", "255", RegisterFormat::U8, 0, Bytes{0xFF}},
        ParseCase{"u8_too_large", "256", RegisterFormat::U8, 0, std::nullopt},
        ParseCase{"u32_max", "0xFFFFFFFF", RegisterFormat::U32, 0, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        ParseCase{"u32_too_large", "4294967296", RegisterFormat::U32, 0, std::nullopt},
        ParseCase{"i8_min", "-128", RegisterFormat::I8, 0, Bytes{0x80}},
        ParseCase{"i8_too_small", "-129", RegisterFormat::I8, 0, std::nullopt},
        ParseCase{"i16_sign_padded", "-2", RegisterFormat::I16, 4, Bytes{0xFE, 0xFF, 0xFF, 0xFF}},
        ParseCase{"i32_min", "-2147483648", RegisterFormat::I32, 0, Bytes{0, 0, 0, 0x80}},
        ParseCase{"i32_too_large", "2147483648", RegisterFormat::I32, 0, std::nullopt},
        ParseCase{"number_with_junk", "12abc", RegisterFormat::U32, 0, std::nullopt},
        ParseCase{"number_empty", "", RegisterFormat::U32, 0, std::nullopt},
        ParseCase{"number_bare_prefix", "0x", RegisterFormat::U32, 0, std::nullopt},
        ParseCase{"f32", "1.5", RegisterFormat::F32, 0, Bytes{0x00, 0x00, 0xC0, 0x3F}},
        ParseCase{"f32_exponent", "-2e0", RegisterFormat::F32, 0, Bytes{0x00, 0x00, 0x00, 0xC0}},
        ParseCase{"f32_junk", "1.5V", RegisterFormat::F32, 0, std::nullopt},
        ParseCase{"hex_spaced", "01 02 ff", RegisterFormat::Hex, 0, Bytes{0x01, 0x02, 0xFF}},
        ParseCase{"hex_prefixed_run", "0x0102", RegisterFormat::Hex, 0, Bytes{0x01, 0x02}},
        ParseCase{"hex_padded", "01", RegisterFormat::Hex, 3, Bytes{0x01, 0, 0}},
        ParseCase{"hex_longer_than_size", "010203", RegisterFormat::Hex, 2, std::nullopt},
        ParseCase{"hex_odd_digits", "123", RegisterFormat::Hex, 0, std::nullopt},
        ParseCase{"hex_bad_digit", "0g", RegisterFormat::Hex, 0, std::nullopt},
        ParseCase{"text", "volts", RegisterFormat::Text, 0, Bytes{'v', 'o', 'l', 't', 's'}},
        ParseCase{"bits_partial_byte", "00000101 1", RegisterFormat::Bits, 0, std::nullopt},
        ParseCase{"bits_two_bytes", "0000010110000000", RegisterFormat::Bits, 0, Bytes{0x05, 0x80}},
        ParseCase{"bits_bad_digit", "00000102", RegisterFormat::Bits, 0, std::nullopt}),
    tarvek::testing::RowName{});

// The shown text must parse back to itself. For f32, "0.1" has to be printed as "0.1" and not as
// the float's longer exact digits.
TEST(RegisterFormatRoundTrip, EveryNumberFormatReadsBackWhatItShows) {
    for (const auto& [format, text] :
         std::vector<std::pair<RegisterFormat, std::string>>{{RegisterFormat::U32, "3000000000"},
                                                             {RegisterFormat::I16, "-300"},
                                                             {RegisterFormat::F32, "0.1"}}) {
        // Called without a size, so each format uses its natural width.
        const auto bytes = parseRegisterValue(text, format);
        ASSERT_TRUE(bytes.has_value()) << text;
        EXPECT_EQ(formatRegisterValue(*bytes, format), text);
    }
}

}  // namespace
}  // namespace tarvek::tools
