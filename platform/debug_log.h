// The debug log: what the library, the simulated instruments and the programs are doing, for a
// user whose instrument is missing or slow. TARVEK_DEBUG chooses a level per category
// ("debug", "sharing:debug,bus:info"), TARVEK_DEBUG_FILE a file to append to instead of
// standard error; both are read once when the program or the library is loaded. Off by
// default; a call site whose category is below its level costs one relaxed load and a branch,
// and its arguments are neither evaluated nor formatted.
//
// The settings are process state by nature (one environment, one sink), hence kept here and
// not in the library object.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvek::platform {

enum class LogLevel : uint8_t { Off, Error, Warn, Info, Debug };

// One category per layer: the bus and its instruments, the transactions on them, sharing an
// instrument between threads and programs, logical names and the device list.
enum class LogCategory : uint8_t { Bus, Transactions, Sharing, Names };
inline constexpr std::size_t kLogCategoryCount = 4;

using LogLevels = std::array<LogLevel, kLogCategoryCount>;

// A TARVEK_DEBUG value read: the level of each category, or why the value is refused.
struct DebugSetting {
    std::optional<LogLevels> levels;  // empty when refused
    std::string error;                // why, when refused
};

// Parses a comma-separated list of LEVEL (every category) and CATEGORY:LEVEL (that one; later
// entries win). Levels: off, error, warn, info, debug; categories: bus, transactions,
// sharing, names. An empty value leaves every category off.
[[nodiscard]] DebugSetting parseDebugSetting(std::string_view text);

// Sets the log up from a TARVEK_DEBUG and a TARVEK_DEBUG_FILE value (either may be null). A
// refused value or a file that cannot be opened is said once on standard error; a refused
// value leaves the log off, a file that cannot be opened leaves it on standard error. Runs
// once at load with the environment's values; tests call it with their own, before any
// thread logs. Returns what was said, or an empty text.
std::string configureDebugLog(const char* setting, const char* file);

// The category and level names of log lines.
[[nodiscard]] const char* logCategoryName(LogCategory category);
[[nodiscard]] const char* logLevelName(LogLevel level);

namespace detail {

// Bit (category * 8 + level) is set while `category` logs at `level`.
extern std::atomic<uint32_t> debugLogMask;

constexpr uint32_t debugLogBit(LogCategory category, LogLevel level) {
    return 1u << (static_cast<unsigned>(category) * 8 + static_cast<unsigned>(level));
}

}  // namespace detail

[[nodiscard]] inline bool debugLogEnabled(LogCategory category, LogLevel level) {
    return (detail::debugLogMask.load(std::memory_order_relaxed) &
            detail::debugLogBit(category, level)) != 0;
}

// Writes one line (printf format) with time, process id, category and level. Call it through
// TARVEK_LOG, which checks the level first.
[[gnu::format(printf, 3, 4)]] void writeDebugLog(LogCategory category, LogLevel level,
                                                 const char* format, ...);

}  // namespace tarvek::platform

// TARVEK_LOG(Sharing, Debug, "access to %s taken after %u ms", name, waited): the line is
// built only when the category logs at that level. A macro so that the arguments are not
// evaluated while the log is off.
#define TARVEK_LOG(category, level, ...)                                                         \
    do {                                                                                         \
        if (::tarvek::platform::debugLogEnabled(::tarvek::platform::LogCategory::category,       \
                                                ::tarvek::platform::LogLevel::level)) {          \
            ::tarvek::platform::writeDebugLog(::tarvek::platform::LogCategory::category,         \
                                              ::tarvek::platform::LogLevel::level, __VA_ARGS__); \
        }                                                                                        \
    } while (false)
