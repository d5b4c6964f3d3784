// Saved watch lists as JSON.
#include "tools/monitor/model/watch_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/resource_string.h"
#include "tools/common/resource_string.h"

namespace tarvek::monitor {

namespace {

using nlohmann::json;

// The number written as "version" by save; load never reads it back.
constexpr int kFormatVersion = 1;
// Bounds that load clamps a saved interval into: a file holding 50 gives 100, one holding 20000
// gives 10000.
constexpr int kShortestIntervalMs = 100;
constexpr int kLongestIntervalMs = 10000;

// One row as an object of named fields, the shape rowFromJson reads back; the format is stored by
// its name, not its numeric value.
json rowJson(const WatchEntry& entry) {
    return json{{"register", registerIdText(entry.regId)},
                {"channel", entry.channel},
                {"size", entry.size},
                {"format", std::string(tools::registerFormatName(entry.format))},
                {"polled", entry.polled},
                {"plotted", entry.plotted}};
}

// Each field is checked as it is read, so that a list the monitor cannot poll is refused here
// with the field named, never allocated or sent to the library.
[[noreturn]] void refuse(const std::string& field, const json& value, const std::string& wanted) {
    throw std::invalid_argument("\"" + field + "\": " + value.dump() + " is not " + wanted);
}

// Accepts a JSON integer only within the signed 32-bit range, or a string that std::stoll reads
// completely with base 0, so "26", "0x1A" and "032" all give 26. A string may reach up to
// UINT32_MAX and then wraps through uint32_t, so "0xFFFFFFFF" gives -1; trailing text such as
// "0x1Az" leaves used short of the size and is refused.
int32_t registerFromJson(const json& value) {
    if (value.is_number_integer()) {
        const auto number = value.get<int64_t>();
        if (number >= INT32_MIN && number <= INT32_MAX) {
            return static_cast<int32_t>(number);
        }
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        std::size_t used = 0;
        try {
            // stoll throws when there are no digits or the value exceeds long long; the catch
            // turns both into the refusal below.
            const long long number = std::stoll(text, &used, 0);
            if (used == text.size() && number >= INT32_MIN && number <= UINT32_MAX) {
                return static_cast<int32_t>(static_cast<uint32_t>(number));
            }
        } catch (const std::exception&) {
            // refused below
        }
    }
    refuse("register", value, "a register id of 32 bits");
}

// Returns fallback only when the field is absent; a present field must be an integer within
// [lowest, highest], so a float, string or null is refused as well as an out-of-range number.
// Unsigned values above INT64_MAX are clamped first so they fail the range test instead of
// wrapping negative.
template <typename Number>
Number integerField(const json& row, const char* field, Number fallback, int64_t lowest,
                    int64_t highest) {
    if (!row.contains(field)) {
        return fallback;
    }
    const json& value = row.at(field);
    if (value.is_number_integer()) {
        // Read wide and signed: a -1 must not become the largest unsigned size.
        const auto number = value.is_number_unsigned()
                                ? static_cast<int64_t>(std::min<uint64_t>(
                                      value.get<uint64_t>(), static_cast<uint64_t>(INT64_MAX)))
                                : value.get<int64_t>();
        if (number >= lowest && number <= highest) {
            return static_cast<Number>(number);
        }
    }
    refuse(field, value,
           "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest));
}

// Only a JSON boolean passes; 1 or "true" is refused rather than converted.
bool flagField(const json& row, const char* field, bool fallback) {
    if (!row.contains(field)) {
        return fallback;
    }
    if (!row.at(field).is_boolean()) {
        refuse(field, row.at(field), "true or false");
    }
    return row.at(field).get<bool>();
}

// A missing "register" makes at() throw, which load reports like a refusal. Absent fields take
// channel 0, size 4, format "hex", polled true and plotted false; a present size must lie from 1
// to kLargestRowSize.
WatchEntry rowFromJson(const json& row) {
    if (!row.is_object()) {
        refuse("rows", row, "a row");
    }
    WatchEntry entry;
    entry.regId = registerFromJson(row.at("register"));
    entry.channel = integerField<int32_t>(row, "channel", 0, INT32_MIN, INT32_MAX);
    entry.size = integerField<std::size_t>(row, "size", 4, 1, kLargestRowSize);
    // A non-string format skips parsing and is refused with its value shown.
    const json format = row.value("format", json("hex"));
    const auto parsed =
        format.is_string() ? tools::parseRegisterFormat(format.get<std::string>()) : std::nullopt;
    if (!parsed) {
        refuse("format", format, "a format of the monitor");
    }
    entry.format = *parsed;
    entry.polled = flagField(row, "polled", true);
    entry.plotted = flagField(row, "plotted", false);
    return entry;
}

// The whole text reaches the disk before the file is renamed over the old list, so that a
// crash or power loss leaves the old list or the new one, never an empty file.
bool writeDurably(const std::filesystem::path& file, const std::string& text) {
    // O_TRUNC empties a temporary left by an earlier attempt under the same name.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried; a partial write continues from the bytes
        // already written.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A zero count also counts as failure, so the loop cannot spin when nothing is accepted.
        if (count <= 0) {
            // close may change errno; restoring it lets save report the write's own error through
            // strerror.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    // fsync before close puts the text on the disk before save renames it; a failing close also
    // fails the whole write.
    const bool synced = ::fsync(fd) == 0;
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    errno = synced ? errno : saved;
    return synced && closed;
}

}  // namespace

// Text that does not look like a resource string, such as a logical name, is refused before
// parsing, and a failed parse also gives nothing. The key is rebuilt from the parsed ids, so
// different spellings of one instrument collapse to one string.
std::optional<std::string> canonicalResource(std::string_view typed) {
    if (!tools::looksLikeResourceString(typed)) {
        return std::nullopt;
    }
    const auto ids = tools::parseResourceString(typed);
    if (!ids) {
        return std::nullopt;
    }
    return canonicalResourceString(ids->vendorId, ids->productId, ids->serialNumber);
}

// An empty XDG_CONFIG_HOME counts as unset; without HOME the base becomes ./.config, relative to
// the working directory.
std::filesystem::path watchStoreFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config != nullptr && *config != '\0') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : ".") / ".config";
    }
    return base / "kestrane" / "gultan";
}

// Each byte is mapped on its own, so a multi-byte UTF-8 character becomes several underscores.
std::string watchFileName(std::string_view resource) {
    std::string name;
    for (const char c : resource) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += keep ? c : '_';
    }
    // A name of dots alone would be a folder reference.
    if (name.find_first_not_of('.') == std::string::npos) {
        // For example "." gives "_..json" and ".." gives "_...json", neither of which names a
        // folder.
        name = "_" + name;
    }
    return name + ".json";
}

WatchStore::WatchStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path WatchStore::fileFor(std::string_view resource) const {
    return folder_ / watchFileName(resource);
}

std::optional<SavedWatch> WatchStore::load(std::string_view resource, std::string& problem) const {
    // Cleared first so a message from an earlier call never survives a clean load or a missing
    // file.
    problem.clear();
    const std::filesystem::path file = fileFor(resource);
    std::ifstream in(file);
    // A file that cannot be opened is treated as no saved list, with problem left empty.
    if (!in) {
        return std::nullopt;
    }
    // Parse errors, type errors from value() or at(), and refusals from rowFromJson all land in
    // the one catch, so one bad row rejects the whole list rather than loading part of it.
    try {
        const json document = json::parse(in);
        SavedWatch watch;
        watch.intervalMs = std::clamp(document.value("intervalMs", kDefaultIntervalMs),
                                      kShortestIntervalMs, kLongestIntervalMs);
        watch.model = document.value("model", std::string());
        // A missing "rows" key throws here and is reported like any other fault.
        for (const json& row : document.at("rows")) {
            watch.rows.push_back(rowFromJson(row));
        }
        return watch;
    } catch (const std::exception& e) {
        problem = "The saved watch list " + file.string() + " cannot be read (" + e.what() +
                  "); it is kept as it is until you change this window's list.";
        return std::nullopt;
    }
}

bool WatchStore::save(std::string_view resource, const SavedWatch& watch,
                      std::string& problem) const {
    problem.clear();
    json rows = json::array();
    for (const WatchEntry& entry : watch.rows) {
        rows.push_back(rowJson(entry));
    }
    const json document{{"version", kFormatVersion},
                        {"resource", std::string(resource)},
                        {"intervalMs", watch.intervalMs},
                        {"model", watch.model},
                        {"rows", rows}};
    // One error_code serves every filesystem call below. A create_directories failure is not
    // reported by itself; the open of the temporary then fails and is reported with its errno.
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    const std::filesystem::path target = fileFor(resource);
    // The process id keeps two running monitors from sharing one temporary: a target x.json saved
    // by process 4711 is first written as x.json.tmp4711.
    const std::filesystem::path temporary =
        target.string() + ".tmp" + std::to_string(static_cast<long>(::getpid()));
    const std::string text = document.dump(2) + '\n';
    if (!writeDurably(temporary, text)) {
        problem = "Cannot write " + temporary.string() + ": " + std::strerror(errno);
        // The removal's own error is ignored, since problem already names the write failure.
        std::filesystem::remove(temporary, error);
        return false;
    }
    // rename replaces an existing target in one step, so a reader sees either the old list or the
    // whole new one.
    std::filesystem::rename(temporary, target, error);
    if (error) {
        problem = "Cannot replace " + target.string() + ": " + error.message();
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace tarvek::monitor
