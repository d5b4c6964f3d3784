// Display formats of register values, both ways: the bytes an instrument sends shown as text,
// and text typed by a user turned into the bytes to send. Multi-byte numbers are little-endian,
// as the instruments send them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek::tools {

enum class RegisterFormat { Hex, U8, U16, U32, I8, I16, I32, F32, Text, Bits };

// "hex", "u8", "u16", "u32", "i8", "i16", "i32", "f32", "text", "bits"; nothing for another word.
std::optional<RegisterFormat> parseRegisterFormat(std::string_view name);

// The word that parseRegisterFormat reads back.
std::string_view registerFormatName(RegisterFormat format);

// Every word parseRegisterFormat reads, in the order above, joined by `separator`: the one list
// that help texts and refusals name ("hex u8 u16 u32 i8 i16 i32 f32 text bits").
std::string registerFormatWords(std::string_view separator);

// The bytes a value of the format takes: 1, 2 or 4 for the numbers, 0 for hex, text and bits,
// which take any length.
std::size_t naturalSize(RegisterFormat format);

// Hex: "01 02 0a" (empty text for no bytes). Numbers: decimal ("f32" as the shortest text that
// reads back to the same float). Text: the bytes up to the first zero byte, with every byte
// outside printable ASCII as "\xNN". Bits: each byte as eight binary digits, most significant
// first, in the order received. A value shorter than the format needs is shown as hex: no
// guessing of the missing bytes. Bytes beyond a number's size are not shown.
std::string formatRegisterValue(std::span<const uint8_t> value, RegisterFormat format);

// Reads `text` as a value of the format. `size` is the number of bytes to produce: for the
// numbers 0 means the natural size, a larger size pads with zero bytes (sign bytes for the
// signed formats), a smaller one is refused. Numbers are decimal or 0x-hexadecimal, checked
// against the range of their format; "f32" takes a decimal or an exponent form. Hex takes
// pairs of digits, spaced or not, with or without 0x ("01 02", "0x0102"). Text gives its bytes
// as they stand. Bits takes groups of eight binary digits, spaced or not. For hex, text and
// bits a non-zero `size` pads with zero bytes and refuses a longer value. Nothing for text
// that does not read.
std::optional<std::vector<uint8_t>> parseRegisterValue(std::string_view text, RegisterFormat format,
                                                       std::size_t size = 0);

}  // namespace tarvek::tools
