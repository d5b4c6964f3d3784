// The registers a monitor window watches, and what it last learned of each: one row per
// register and channel, with its size, display format, and whether it is polled and plotted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvek/Tarvek.h"
#include "tools/common/register_format.h"

namespace tarvek::monitor {

using Clock = std::chrono::system_clock;

// The most bytes a row reads: a poll allocates this much for each row, every round.
inline constexpr std::size_t kLargestRowSize = 4096;

struct WatchEntry {
    int32_t regId = 0;
    int32_t channel = 0;
    std::size_t size = 4;  // bytes asked for by a read
    tools::RegisterFormat format = tools::RegisterFormat::Hex;
    bool polled = true;
    bool plotted = false;

    bool operator==(const WatchEntry&) const = default;
};

// The outcome of the last read or write of a row.
struct Reading {
    std::vector<uint8_t> value;               // the bytes of the last good read
    std::optional<Clock::time_point> readAt;  // when they arrived
    ZtStatus status = ZT_SUCCESS;             // of the last transaction
    std::string statusText;                   // empty after a success
    bool hasValue() const { return readAt.has_value(); }
};

// "0x0010" for a register id, as the instruments' documentation writes them.
std::string registerIdText(int32_t regId);

// The rows a new window starts with when no list was saved for its resource: the firmware
// version and the status word, which every instrument answers.
std::vector<WatchEntry> defaultWatchList();

// The value shown in the table: the last good bytes in the row's format, or empty.
std::string displayValue(const WatchEntry& entry, const Reading& reading);

// The value as a number for the plot: the numeric formats as they read, hex and bits as an
// unsigned little-endian number of up to four bytes; nothing for text or a short value.
std::optional<double> numericValue(const WatchEntry& entry, const std::vector<uint8_t>& value);

// The entries of any list of rows that carry one as `entry`.
template <typename Row>
std::vector<WatchEntry> entriesOf(const std::vector<Row>& rows) {
    std::vector<WatchEntry> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        out.push_back(row.entry);
    }
    return out;
}

// "ZT_ERROR_TIMEOUT: Timeout expired ..." for a failed transaction; empty for a success or a
// byte count.
std::string statusLine(ZtStatus status, const std::string& libraryText);

}  // namespace tarvek::monitor
