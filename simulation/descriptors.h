// The byte layouts that a simulated instrument answers with: USB descriptors and a carrier's
// capability block, built from its bus-file entry.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "simulation/instrument.h"

namespace tarvek::transport::simulated {

inline constexpr uint8_t DESCRIPTOR_TYPE_DEVICE = 1;
inline constexpr uint8_t DESCRIPTOR_TYPE_CONFIGURATION = 2;
inline constexpr uint8_t DESCRIPTOR_TYPE_STRING = 3;
inline constexpr uint16_t LANGUAGE_ENGLISH_US = 0x0409;

std::array<uint8_t, 18> buildDeviceDescriptor(const InstrumentConfig& config);
std::vector<uint8_t> buildConfigurationDescriptor(const InstrumentConfig& config);

// bLength, bDescriptorType 3, then `text` (UTF-8) as UTF-16LE. bLength is one byte, so the
// text is cut after 126 code units, never inside a surrogate pair; bytes that are not valid
// UTF-8 become U+FFFD.
std::vector<uint8_t> buildStringDescriptor(std::string_view text);
std::vector<uint8_t> buildLanguageTable();

// The 758-byte block of capability 0x2200 from `slots` and `model_serial`.
std::vector<uint8_t> buildCarrierScan(const InstrumentConfig& config);

}  // namespace tarvek::transport::simulated
