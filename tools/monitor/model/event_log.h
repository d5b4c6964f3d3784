// The session's events as the monitor received them through ZtHandleEvent: time, event id,
// value and qualifier, with an optional id filter for what is shown, a count, and a text form
// to save. The log is bounded so that a chatty instrument cannot exhaust memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarvek::monitor {

struct LoggedEvent {
    std::chrono::system_clock::time_point at;
    uint16_t id = 0;
    int32_t value = 0;
    uint16_t qualifier = 0;
};

class EventLog {
  public:
    static constexpr std::size_t kMaximumEvents = 10000;

    void add(const LoggedEvent& event);
    void clear() { events_.clear(); }

    void setFilter(std::optional<uint16_t> id) { filter_ = id; }
    std::optional<uint16_t> filter() const { return filter_; }

    // The events that pass the filter, oldest first.
    std::vector<LoggedEvent> shown() const;
    std::size_t shownCount() const;
    std::size_t total() const { return events_.size(); }

    // "time\tid\tvalue\tqualifier" lines of the shown events, with a header line.
    std::string toText() const;

  private:
    std::deque<LoggedEvent> events_;
    std::optional<uint16_t> filter_;
};

// "12:34:56.789" in local time.
std::string clockText(std::chrono::system_clock::time_point at);
// "0x67FF" for an event id or a qualifier.
std::string hex16(uint16_t value);

// Reads a filter text into `filter`: empty text for none, else a decimal or 0x-hexadecimal id
// up to 0xFFFF. False (and `filter` untouched) for text that does not read.
bool parseEventFilter(const std::string& text, std::optional<uint16_t>& filter);

}  // namespace tarvek::monitor
