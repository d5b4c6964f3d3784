// Descriptors and the carrier block of a simulated instrument.
#include "simulation/descriptors.h"

namespace tarvek::transport::simulated {
namespace {

// bcdUSB is in BCD, so 0x0200 reads as USB 2.00; DEVICE_RELEASE is bcdDevice in the same form.
constexpr uint16_t USB_VERSION = 0x0200;
constexpr uint16_t DEVICE_RELEASE = 0x0100;
constexpr uint8_t VENDOR_SPECIFIC_CLASS = 0xFF;
constexpr uint8_t CONTROL_PACKET_SIZE = 64;
constexpr uint8_t CONFIGURATION_VALUE = 1;
// bmAttributes: bit 7 must be set in every configuration, and neither the self-powered nor the
// remote-wakeup bit is set.
constexpr uint8_t BUS_POWERED = 0x80;
// bMaxPower counts in 2 mA steps, so 50 asks for 100 mA.
constexpr uint8_t MAX_POWER_2MA = 50;
constexpr uint8_t DESCRIPTOR_TYPE_INTERFACE = 4;
constexpr uint8_t DESCRIPTOR_TYPE_ENDPOINT = 5;
constexpr uint8_t CONFIGURATION_SIZE = 9;
constexpr uint8_t INTERFACE_SIZE = 9;
constexpr uint8_t ENDPOINT_SIZE = 7;
constexpr uint8_t TRANSFER_BULK = 2;
constexpr uint8_t TRANSFER_INTERRUPT = 3;
constexpr uint16_t HIGH_SPEED_BULK_PACKET = 512;
constexpr uint16_t INTERRUPT_PACKET = 64;
constexpr uint8_t INTERRUPT_INTERVAL = 4;      // 2^(4-1) microframes: 1 ms at high speed
constexpr std::size_t STRING_UNITS_MAX = 126;  // (255 - 2) / 2, rounded down to whole units
constexpr char32_t REPLACEMENT = 0xFFFD;

// USB multi-byte fields are little-endian: 0x0409 goes out as 09 04.
void putLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Appends one 7-byte endpoint descriptor: length, type, address, bmAttributes, wMaxPacketSize,
// bInterval.
void putEndpoint(std::vector<uint8_t>& out, uint8_t address, uint8_t type, uint16_t packet,
                 uint8_t interval) {
    out.insert(out.end(), {ENDPOINT_SIZE, DESCRIPTOR_TYPE_ENDPOINT, address, type});
    putLe16(out, packet);
    out.push_back(interval);
}

// Decodes one code point at `pos`, moving past it; malformed input gives U+FFFD for one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    // The caller keeps pos below text.size(). The lead byte gives the length: 0xxxxxxx is one
    // byte, 110xxxxx two, 1110xxxx three, 11110xxx four; any other lead (a stray continuation
    // byte, or 0xF8 and up) is U+FFFD.
    const auto lead = static_cast<uint8_t>(text[pos]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        code = lead & 0x07;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    if (pos + extra >= text.size()) {  // cut short at the end
        ++pos;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<uint8_t>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded again
            // as the next lead rather than swallowed.
            ++pos;
            return REPLACEMENT;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, values beyond Unicode and encoded surrogates are refused: C0 80 decodes to
    // 0, below the two-byte minimum 0x80, so it yields U+FFFD.
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += extra + 1;
    return code;
}

}  // namespace

std::array<uint8_t, 18> buildDeviceDescriptor(const InstrumentConfig& config) {
    // Index 0 means no string in USB, so an instrument without a model has no product string,
    // while the serial string is always offered.
    const uint8_t productIndex = config.model ? PRODUCT_STRING_INDEX : 0;
    // Fields in USB order; the final 1 is bNumConfigurations, matching the single configuration
    // that buildConfigurationDescriptor describes.
    return {static_cast<uint8_t>(DEVICE_DESCRIPTOR_SIZE),
            DESCRIPTOR_TYPE_DEVICE,
            USB_VERSION & 0xFF,
            USB_VERSION >> 8,
            VENDOR_SPECIFIC_CLASS,
            0,
            0,
            CONTROL_PACKET_SIZE,
            static_cast<uint8_t>(config.vendor & 0xFF),
            static_cast<uint8_t>(config.vendor >> 8),
            static_cast<uint8_t>(config.product & 0xFF),
            static_cast<uint8_t>(config.product >> 8),
            DEVICE_RELEASE & 0xFF,
            DEVICE_RELEASE >> 8,
            0,  // no manufacturer string
            productIndex,
            SERIAL_STRING_INDEX,
            1};
}

std::vector<uint8_t> buildConfigurationDescriptor(const InstrumentConfig& config) {
    // Only loopback mode exposes the two bulk endpoints; every mode has the interrupt-in endpoint.
    const bool bulk = config.bulk == BulkMode::Loopback;
    const uint8_t endpoints = bulk ? 3 : 1;
    // wTotalLength covers the whole returned set: 9 + 9 + 3 × 7 = 39 bytes with bulk, 9 + 9 + 7 =
    // 25 without.
    const auto total =
        static_cast<uint16_t>(CONFIGURATION_SIZE + INTERFACE_SIZE + endpoints * ENDPOINT_SIZE);
    std::vector<uint8_t> out{CONFIGURATION_SIZE, DESCRIPTOR_TYPE_CONFIGURATION};
    putLe16(out, total);
    // bNumInterfaces 1, bConfigurationValue, no configuration string, attributes, power.
    out.insert(out.end(), {1, CONFIGURATION_VALUE, 0, BUS_POWERED, MAX_POWER_2MA});
    // Interface 0, alternate setting 0, its endpoint count (which must equal the endpoints
    // appended below), vendor class with subclass and protocol 0, no string.
    out.insert(out.end(), {INTERFACE_SIZE, DESCRIPTOR_TYPE_INTERFACE, 0, 0, endpoints,
                           VENDOR_SPECIFIC_CLASS, 0, 0, 0});
    if (bulk) {
        // Bulk endpoints take 512-byte packets, the high-speed size; bInterval 0, which bulk
        // endpoints ignore.
        putEndpoint(out, BULK_OUT_ENDPOINT, TRANSFER_BULK, HIGH_SPEED_BULK_PACKET, 0);
        putEndpoint(out, BULK_IN_ENDPOINT, TRANSFER_BULK, HIGH_SPEED_BULK_PACKET, 0);
    }
    putEndpoint(out, INTERRUPT_IN_ENDPOINT, TRANSFER_INTERRUPT, INTERRUPT_PACKET,
                INTERRUPT_INTERVAL);
    return out;
}

std::vector<uint8_t> buildStringDescriptor(std::string_view text) {
    std::vector<uint16_t> units;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t code = decodeUtf8(text, pos);
        // Code points below 0x10000 take one UTF-16 unit, others a surrogate pair; the check
        // before each push ends the text whole rather than leaving half a pair.
        if (code < 0x10000) {
            if (units.size() + 1 > STRING_UNITS_MAX) {
                break;
            }
            units.push_back(static_cast<uint16_t>(code));
        } else {
            if (units.size() + 2 > STRING_UNITS_MAX) {
                break;
            }
            // Example: U+1F600 gives offset 0xF600, high unit 0xD800 + 0x3D = 0xD83D and low unit
            // 0xDC00 + 0x200 = 0xDE00.
            const char32_t offset = code - 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (offset >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (offset & 0x3FF)));
        }
    }
    // With at most 126 units, bLength is at most 254 and fits its byte; "é" (C3 A9) gives 04 03 E9
    // 00.
    std::vector<uint8_t> out{static_cast<uint8_t>(2 + 2 * units.size()), DESCRIPTOR_TYPE_STRING};
    for (const uint16_t unit : units) {
        putLe16(out, unit);
    }
    return out;
}

std::vector<uint8_t> buildLanguageTable() {
    // String index 0 is the language list: bLength 4 and one LANGID.
    std::vector<uint8_t> out{4, DESCRIPTOR_TYPE_STRING};
    putLe16(out, LANGUAGE_ENGLISH_US);
    return out;
}

std::vector<uint8_t> buildCarrierScan(const InstrumentConfig& config) {
    // Zero-filled, so slots not listed keep flag 0 and serial 0.
    std::vector<uint8_t> block(CARRIER_SCAN_SIZE, 0);
    const auto putLe32 = [&block](std::size_t offset, int32_t value) {
        // Two's-complement bits, written little-endian: -1 becomes FF FF FF FF, 1 becomes 01 00 00
        // 00.
        const auto bits = static_cast<uint32_t>(value);
        for (std::size_t i = 0; i < 4; ++i) {
            block[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
        }
    };
    for (const auto& [slot, serial] : config.slots) {
        if (slot >= CARRIER_SLOT_COUNT) {
            continue;  // the bus file refuses these; a hand-made config must not overrun
        }
        // Slot 2, say, sets the flag byte at CARRIER_SLOT_FLAGS_OFFSET + 2 and puts its serial at
        // CARRIER_SLOT_SERIALS_OFFSET + 8.
        block[CARRIER_SLOT_FLAGS_OFFSET + slot] = 1;
        putLe32(CARRIER_SLOT_SERIALS_OFFSET + 4 * slot, serial);
    }
    putLe32(CARRIER_MODEL_SERIAL_OFFSET, config.modelSerial);
    return block;
}

}  // namespace tarvek::transport::simulated
