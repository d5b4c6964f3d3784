// The event log.
#include "tools/monitor/model/event_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tarvek::monitor {

void EventLog::add(const LoggedEvent& event) {
    // Appending before trimming keeps the newest event: once the log holds kMaximumEvents, each
    // add drops the oldest, so after 10001 adds the log holds events 2 to 10001.
    events_.push_back(event);
    while (events_.size() > kMaximumEvents) {
        events_.pop_front();
    }
}

std::vector<LoggedEvent> EventLog::shown() const {
    // Copies the matching events, so the result stays valid after later adds.
    std::vector<LoggedEvent> out;
    for (const LoggedEvent& event : events_) {
        if (!filter_ || event.id == *filter_) {
            out.push_back(event);
        }
    }
    return out;
}

std::size_t EventLog::shownCount() const {
    // Counts with the same test as shown, without copying the events.
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(),
                      [&](const auto& e) { return !filter_ || e.id == *filter_; }));
}

std::string EventLog::toText() const {
    std::string text = "time\tid\tvalue\tqualifier\n";
    for (const LoggedEvent& event : shown()) {
        text += clockText(event.at) + "\t" + hex16(event.id) + "\t" + std::to_string(event.value) +
                "\t" + hex16(event.qualifier) + "\n";
    }
    return text;
}

std::string clockText(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    // The remainder of the milliseconds since the epoch gives the fraction of the current second,
    // as 1234 ms gives 234.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()) % 1000;
    std::tm local{};
    // localtime_r fills the caller's struct instead of a shared one.
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis.count()));
    return text;
}

std::string hex16(uint16_t value) {
    // "0xFFFF" and its terminating zero need seven bytes.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

bool parseEventFilter(const std::string& text, std::optional<uint16_t>& filter) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        filter.reset();
        return true;
    }
    const std::string trimmed = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // A sign is refused outright, since stoul would otherwise accept one.
    if (trimmed[0] == '-' || trimmed[0] == '+') {
        return false;
    }
    try {
        std::size_t used = 0;
        // Base 0 takes the base from the prefix, so "0x1F" reads 31. Text with no digits, or out
        // of range, throws, and the catch turns that into false with filter untouched.
        const unsigned long id = std::stoul(trimmed, &used, 0);
        // used short of the length means trailing text, as in "12ab".
        if (used != trimmed.size() || id > 0xFFFF) {
            return false;
        }
        filter = static_cast<uint16_t>(id);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tarvek::monitor
