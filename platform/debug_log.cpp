// The debug log's settings, its parser and its sink.
#include "platform/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tarvek::platform {

namespace detail {
std::atomic<uint32_t> debugLogMask{0};
}  // namespace detail

namespace {

// Standard error unless TARVEK_DEBUG_FILE named a file that opened. Set while no thread
// logs (at load, or by a test before it logs), read by every line.
std::atomic<int> sinkFd{STDERR_FILENO};

uint32_t maskOf(const LogLevels& levels) {
    uint32_t mask = 0;
    for (std::size_t c = 0; c < levels.size(); ++c) {
        for (auto l = static_cast<unsigned>(LogLevel::Error); l <= static_cast<unsigned>(levels[c]);
             ++l) {
            mask |= detail::debugLogBit(static_cast<LogCategory>(c), static_cast<LogLevel>(l));
        }
    }
    return mask;
}

void say(const std::string& text) {
    const std::string line = text + "\n";
    // Nothing to do when standard error is closed.
    static_cast<void>(::write(STDERR_FILENO, line.data(), line.size()));
}

// The environment's values, once at load: the library and every program over platform/ read
// them before main or before their first call.
// Priority 101: before the library's own start at load, whose device-list update may log.
[[gnu::constructor(101)]] void configureFromEnvironment() {
    static_cast<void>(
        configureDebugLog(std::getenv("TARVEK_DEBUG"), std::getenv("TARVEK_DEBUG_FILE")));
}

}  // namespace

std::string configureDebugLog(const char* setting, const char* file) {
    detail::debugLogMask.store(0, std::memory_order_relaxed);
    const int previous = sinkFd.exchange(STDERR_FILENO);
    if (previous != STDERR_FILENO) {
        ::close(previous);
    }
    if (setting == nullptr) {
        return {};
    }
    const DebugSetting parsed = parseDebugSetting(setting);
    if (!parsed.levels) {
        std::string said = "tarvek: TARVEK_DEBUG=\"" + std::string(setting) +
                           "\" is not used, the debug log stays off: " + parsed.error;
        say(said);
        return said;
    }
    std::string said;
    const uint32_t mask = maskOf(*parsed.levels);
    if (mask != 0 && file != nullptr && file[0] != '\0') {
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            said = "tarvek: TARVEK_DEBUG_FILE=\"" + std::string(file) +
                   "\": " + std::strerror(errno) + "; the debug log goes to standard error";
            say(said);
        } else {
            sinkFd.store(fd);
        }
    }
    detail::debugLogMask.store(mask, std::memory_order_relaxed);
    return said;
}

void writeDebugLog(LogCategory category, LogLevel level, const char* format, ...) {
    // One line in one write: lines of threads and of processes that share the file (opened
    // to append) never mix.
    constexpr std::size_t kLineLimit = 1024;
    char line[kLineLimit];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    int used = std::snprintf(line, sizeof line, "%s.%03ldZ tarvek[%d] %s %s: ", stamp,
                             now.tv_nsec / 1000000, static_cast<int>(::getpid()),
                             logCategoryName(category), logLevelName(level));
    if (used < 0) {
        return;
    }
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(used), kLineLimit - 2);
    va_list arguments;
    va_start(arguments, format);
    used = std::vsnprintf(line + length, kLineLimit - 1 - length, format, arguments);
    va_end(arguments);
    if (used > 0) {
        length = std::min<std::size_t>(length + static_cast<std::size_t>(used), kLineLimit - 2);
    }
    line[length++] = '\n';
    static_cast<void>(::write(sinkFd.load(), line, length));
}

}  // namespace tarvek::platform
