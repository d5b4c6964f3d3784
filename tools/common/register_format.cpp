// Register values as text and back: one formatter and one parser per family of formats.
#include "tools/common/register_format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace tarvek::tools {

namespace {

// Pairs a format with the word that names it in text.
struct FormatName {
    RegisterFormat format;
    std::string_view name;
};

// The table order is the order registerFormatWords lists, and both lookups stop at the first
// match.
constexpr std::array kFormatNames{
    FormatName{RegisterFormat::Hex, "hex"},   FormatName{RegisterFormat::U8, "u8"},
    FormatName{RegisterFormat::U16, "u16"},   FormatName{RegisterFormat::U32, "u32"},
    FormatName{RegisterFormat::I8, "i8"},     FormatName{RegisterFormat::I16, "i16"},
    FormatName{RegisterFormat::I32, "i32"},   FormatName{RegisterFormat::F32, "f32"},
    FormatName{RegisterFormat::Text, "text"}, FormatName{RegisterFormat::Bits, "bits"},
};

bool isSigned(RegisterFormat format) {
    return format == RegisterFormat::I8 || format == RegisterFormat::I16 ||
           format == RegisterFormat::I32;
}

bool isInteger(RegisterFormat format) {
    return isSigned(format) || format == RegisterFormat::U8 || format == RegisterFormat::U16 ||
           format == RegisterFormat::U32;
}

// Builds the number from the last byte down, so byte 0 is the least significant: {0x34, 0x12}
// gives 0x1234. With more than four bytes, the high ones shift out.
uint32_t littleEndian(std::span<const uint8_t> bytes) {
    uint32_t value = 0;
    for (std::size_t index = bytes.size(); index-- > 0;) {
        value = (value << 8) | bytes[index];
    }
    return value;
}

// Two lowercase digits per byte, separated by spaces: {0xAB, 0x01} gives "ab 01", and an empty
// span gives "".
std::string hexText(std::span<const uint8_t> value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : value) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::string integerText(std::span<const uint8_t> value, RegisterFormat format) {
    const std::size_t size = naturalSize(format);
    // Only the format's natural width is read from the front; bytes beyond it are not shown.
    const uint32_t raw = littleEndian(value.first(size));
    if (!isSigned(format)) {
        return std::to_string(raw);
    }
    // Sign-extend from the format's width.
    const unsigned shift = static_cast<unsigned>(32 - 8 * size);
    // The value is shifted up to bit 31 and shifted back arithmetically. For I8 byte 0xFE, shift
    // is 24 and 0xFE000000 as int32, shifted right by 24, gives -2.
    const auto signedValue = static_cast<int32_t>(raw << shift) >> shift;
    return std::to_string(signedValue);
}

std::string floatText(std::span<const uint8_t> value) {
    // The four bytes are taken as the float's bits. to_chars without a precision writes the
    // shortest text that reads back to the same float.
    const float number = std::bit_cast<float>(littleEndian(value.first(4)));
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, number);
    return std::string(text, result.ptr);
}

// Stops at the first zero byte. Printable ASCII passes, a backslash is doubled and any other byte
// becomes \xNN, so bytes 'a', 0x0A, '\\' give a\x0a\\.
std::string printableText(std::span<const uint8_t> value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : value) {
        if (byte == 0) {
            break;
        }
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text.push_back(static_cast<char>(byte));
        } else if (byte == '\\') {
            text += "\\\\";
        } else {
            text += "\\x";
            text.push_back(kDigits[byte >> 4]);
            text.push_back(kDigits[byte & 0x0F]);
        }
    }
    return text;
}

// Eight digits per byte, most significant first, with bytes separated by spaces: 0x05 gives
// "00000101".
std::string bitsText(std::span<const uint8_t> value) {
    std::string text;
    for (const uint8_t byte : value) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        for (int bit = 7; bit >= 0; --bit) {
            text.push_back(((byte >> bit) & 1) != 0 ? '1' : '0');
        }
    }
    return text;
}

bool startsWithHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// A whole text as a number in decimal or 0x-hexadecimal, with an optional minus sign.
std::optional<int64_t> readInteger(std::string_view text) {
    bool negative = false;
    // The sign is taken before the 0x prefix, so "-0x80" reads as -128 and "+12" as 12.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (startsWithHexPrefix(text)) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // Magnitudes up to 2^32 pass here, which keeps the negation inside int64; integerRange then
    // refuses whatever the format cannot hold.
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size() ||
        magnitude > (uint64_t{1} << 32)) {
        return std::nullopt;
    }
    const auto value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

// Inclusive bounds per integer format. The default case is I32's range, and parseRegisterValue
// sends only the six integer formats here.
std::pair<int64_t, int64_t> integerRange(RegisterFormat format) {
    switch (format) {
        case RegisterFormat::U8:
            return {0, std::numeric_limits<uint8_t>::max()};
        case RegisterFormat::U16:
            return {0, std::numeric_limits<uint16_t>::max()};
        case RegisterFormat::U32:
            return {0, std::numeric_limits<uint32_t>::max()};
        case RegisterFormat::I8:
            return {std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max()};
        case RegisterFormat::I16:
            return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
        default:
            return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    }
}

// Writes the low `size` bytes of `value`, least significant first.
std::vector<uint8_t> littleEndianBytes(uint32_t value, std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> parseInteger(std::string_view text, RegisterFormat format,
                                                 std::size_t size) {
    const auto number = readInteger(text);
    const auto [low, high] = integerRange(format);
    if (!number || *number < low || *number > high) {
        return std::nullopt;
    }
    // A negative number's two's-complement bits supply its low bytes. "-1" as I8 with size 4 gives
    // FF, padded to FF FF FF FF; "0x1234" as U16 with size 4 gives 34 12 00 00.
    auto bytes = littleEndianBytes(static_cast<uint32_t>(*number), naturalSize(format));
    // Padding widens the number: sign bytes for a negative signed value, zeros otherwise.
    bytes.resize(size, *number < 0 ? uint8_t{0xFF} : uint8_t{0});
    return bytes;
}

std::optional<std::vector<uint8_t>> parseFloat(std::string_view text, std::size_t size) {
    float number = 0;
    // std::from_chars does not accept a leading plus, so it is dropped here; a minus stays and is
    // parsed.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    // The float's four bytes come first, and any wider size is padded with zeros.
    auto bytes = littleEndianBytes(std::bit_cast<uint32_t>(number), 4);
    bytes.resize(size, 0);
    return bytes;
}

int hexDigit(char character) {
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

bool isSpace(char character) {
    // Besides blanks, commas and colons also separate hex groups, so "12:34" and "12,34" both give
    // 12 34.
    return character == ' ' || character == '\t' || character == ',' || character == ':';
}

std::optional<std::vector<uint8_t>> parseHex(std::string_view text) {
    std::vector<uint8_t> bytes;
    std::size_t index = 0;
    while (index < text.size()) {
        if (isSpace(text[index])) {
            ++index;
            continue;
        }
        // Each group may carry its own 0x prefix; a bare "0x" leaves an empty group and is
        // refused.
        if (startsWithHexPrefix(text.substr(index))) {
            index += 2;
        }
        // A group of digits: pairs of digits, so an odd group is refused rather than guessed.
        std::size_t end = index;
        while (end < text.size() && hexDigit(text[end]) >= 0) {
            ++end;
        }
        // "0x1234 ab" gives 12 34 ab. "abc" (an odd group) and "12g" (digits not followed by a
        // separator) are refused, while an empty or separator-only text gives an empty byte list.
        if (end == index || (end - index) % 2 != 0 || (end < text.size() && !isSpace(text[end]))) {
            return std::nullopt;
        }
        for (; index < end; index += 2) {
            bytes.push_back(
                static_cast<uint8_t>(hexDigit(text[index]) * 16 + hexDigit(text[index + 1])));
        }
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> parseBits(std::string_view text) {
    std::vector<uint8_t> bytes;
    unsigned bits = 0;
    unsigned count = 0;
    for (const char character : text) {
        if (character == ' ' || character == '_') {
            // A separator is allowed only between whole bytes: "00000101 11111111" gives 05 ff,
            // but "0000_0101" is refused at the underscore.
            if (count % 8 != 0) {
                return std::nullopt;
            }
            continue;
        }
        if (character != '0' && character != '1') {
            return std::nullopt;
        }
        bits = (bits << 1) | static_cast<unsigned>(character - '0');
        // `bits` is reset after each full byte, so it never holds more than eight digits.
        if (++count % 8 == 0) {
            bytes.push_back(static_cast<uint8_t>(bits));
            bits = 0;
        }
    }
    // Refuses an empty text and a trailing partial byte, such as seven digits.
    if (count == 0 || count % 8 != 0) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<RegisterFormat> parseRegisterFormat(std::string_view name) {
    for (const auto& entry : kFormatNames) {
        if (entry.name == name) {
            return entry.format;
        }
    }
    return std::nullopt;
}

std::string_view registerFormatName(RegisterFormat format) {
    for (const auto& entry : kFormatNames) {
        if (entry.format == format) {
            return entry.name;
        }
    }
    // A format value with no table entry gives an empty name.
    return {};
}

std::string registerFormatWords(std::string_view separator) {
    std::string words;
    for (const auto& entry : kFormatNames) {
        if (!words.empty()) {
            words += separator;
        }
        words += entry.name;
    }
    return words;
}

// Zero marks the variable-length formats: hex, text and bits.
std::size_t naturalSize(RegisterFormat format) {
    switch (format) {
        case RegisterFormat::U8:
        case RegisterFormat::I8:
            return 1;
        case RegisterFormat::U16:
        case RegisterFormat::I16:
            return 2;
        case RegisterFormat::U32:
        case RegisterFormat::I32:
        case RegisterFormat::F32:
            return 4;
        default:
            return 0;
    }
}

std::string formatRegisterValue(std::span<const uint8_t> value, RegisterFormat format) {
    // A value shorter than its format's width is shown as hex instead of being read past its end.
    // Variable formats have width 0 and never take this path.
    if (value.size() < naturalSize(format)) {
        return hexText(value);
    }
    if (isInteger(format)) {
        return integerText(value, format);
    }
    switch (format) {
        case RegisterFormat::F32:
            return floatText(value);
        case RegisterFormat::Text:
            return printableText(value);
        case RegisterFormat::Bits:
            return bitsText(value);
        default:
            return hexText(value);
    }
}

std::optional<std::vector<uint8_t>> parseRegisterValue(std::string_view text, RegisterFormat format,
                                                       std::size_t size) {
    const std::size_t natural = naturalSize(format);
    // For fixed-width formats, size 0 means the natural width; a smaller nonzero size is refused,
    // and a larger one is padded by the parser.
    if (natural != 0) {
        if (size != 0 && size < natural) {
            return std::nullopt;
        }
        const std::size_t width = size == 0 ? natural : size;
        return format == RegisterFormat::F32 ? parseFloat(text, width)
                                             : parseInteger(text, format, width);
    }
    std::optional<std::vector<uint8_t>> bytes;
    switch (format) {
        case RegisterFormat::Text:
            // Text is kept byte for byte as typed; no terminating zero is added and no \x escapes
            // are decoded.
            bytes = std::vector<uint8_t>(text.begin(), text.end());
            break;
        case RegisterFormat::Bits:
            bytes = parseBits(text);
            break;
        default:
            bytes = parseHex(text);
            break;
    }
    // For variable formats, a result longer than `size` is refused and a shorter one is padded
    // with zeros; "ab" as hex with size 4 gives ab 00 00 00. Size 0 keeps the parsed length.
    if (bytes && size != 0) {
        if (bytes->size() > size) {
            return std::nullopt;
        }
        bytes->resize(size, 0);
    }
    return bytes;
}

}  // namespace tarvek::tools
