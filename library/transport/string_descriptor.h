// Reading texts out of raw USB string descriptors (two header bytes, then UTF-16LE), bounded
// by what the device actually sent, whatever its length byte claims.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarvek::transport {

// The serial number that a serial-number descriptor spells: the characters of its bLength - 2
// bytes after the header (never beyond `received`), read like a signed 32-bit decimal
// conversion: white space skipped, an optional sign, digits up to the first other character;
// no digits give 0, a value beyond the range gives the nearest limit.
int32_t serialNumberFromDescriptor(std::span<const uint8_t> received);

// The low byte of every UTF-16LE unit after the two header bytes of `received`; a trailing odd
// byte counts as one unit. The descriptor's own length byte is not consulted.
std::string lowBytesOfDescriptor(std::span<const uint8_t> received);

}  // namespace tarvek::transport
