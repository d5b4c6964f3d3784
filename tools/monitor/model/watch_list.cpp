// Watch rows: texts and numbers of their values.
#include "tools/monitor/model/watch_list.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "tools/common/status_names.h"

namespace tarvek::monitor {

using tools::RegisterFormat;

namespace {

constexpr int32_t kFirmwareRegister = 0x0010;
constexpr int32_t kStatusWordRegister = 0x0200;
// A Hex or Bits value longer than this gives no number, because it would not fit the uint32_t that
// littleEndian builds.
constexpr std::size_t kLargestNumber = 4;

uint32_t littleEndian(const std::vector<uint8_t>& value, std::size_t size) {
    uint32_t number = 0;
    // Walking from the last byte to the first makes the first byte least significant: {0x34, 0x12}
    // gives 0x1234. The size must not exceed value.size(), and any bytes beyond four push the
    // earlier ones out.
    for (std::size_t index = size; index-- > 0;) {
        number = (number << 8) | value[index];
    }
    return number;
}

}  // namespace

std::string registerIdText(int32_t regId) {
    char text[16];
    // The cast prints a negative id as its 32-bit pattern. Four digits is a minimum, so 0x12345
    // keeps all five.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(regId));
    return text;
}

std::vector<WatchEntry> defaultWatchList() {
    // Both rows are two bytes wide and polled; only the status word is plotted.
    return {
        WatchEntry{kFirmwareRegister, 0, 2, RegisterFormat::Hex, true, false},
        WatchEntry{kStatusWordRegister, 0, 2, RegisterFormat::Bits, true, true},
    };
}

std::string displayValue(const WatchEntry& entry, const Reading& reading) {
    // A row with no good read shows empty, whatever its last status.
    if (!reading.hasValue()) {
        return {};
    }
    return tools::formatRegisterValue(reading.value, entry.format);
}

std::optional<double> numericValue(const WatchEntry& entry, const std::vector<uint8_t>& value) {
    const std::size_t natural = tools::naturalSize(entry.format);
    switch (entry.format) {
        case RegisterFormat::U8:
        case RegisterFormat::U16:
        case RegisterFormat::U32:
            // A short value gives nothing; a longer one uses only its first natural-size bytes.
            if (value.size() < natural)
                return std::nullopt;
            return static_cast<double>(littleEndian(value, natural));
        case RegisterFormat::I8:
            if (value.size() < natural)
                return std::nullopt;
            return static_cast<double>(static_cast<int8_t>(value[0]));
        case RegisterFormat::I16:
            if (value.size() < natural)
                return std::nullopt;
            return static_cast<double>(static_cast<int16_t>(littleEndian(value, natural)));
        case RegisterFormat::I32:
            if (value.size() < natural)
                return std::nullopt;
            return static_cast<double>(static_cast<int32_t>(littleEndian(value, natural)));
        case RegisterFormat::F32:
            if (value.size() < natural)
                return std::nullopt;
            // The four bytes are reinterpreted as a float, so 0x3F800000 gives 1.0.
            return static_cast<double>(std::bit_cast<float>(littleEndian(value, natural)));
        case RegisterFormat::Hex:
        case RegisterFormat::Bits:
            if (value.empty() || value.size() > kLargestNumber)
                return std::nullopt;
            return static_cast<double>(littleEndian(value, value.size()));
        case RegisterFormat::Text:
            return std::nullopt;
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
}

std::string statusLine(ZtStatus status, const std::string& libraryText) {
    if (status >= 0) {
        return {};
    }
    const std::string_view name = tools::statusName(status);
    char code[16];
    // The code is the 32-bit two's-complement pattern, so -1 gives 0xFFFFFFFF; it is shown only
    // when the status has no name.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(status));
    const std::string_view hint = tools::statusHint(status);
    // The hint follows a dash only when statusHint has one.
    return (name.empty() ? std::string(code) : std::string(name)) + ": " + libraryText +
           (hint.empty() ? std::string() : " — " + std::string(hint));
}

}  // namespace tarvek::monitor
