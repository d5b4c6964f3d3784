// The TARVEK_DEBUG value's syntax, apart from the log itself: a program that only checks a
// value (tarvek doctor) links this part alone, and so never sets up a log of its own.
#include <array>

#include "platform/debug_log.h"

namespace tarvek::platform {
namespace {

// Index i names `LogCategory` i. `logCategoryName` indexes by the enum's value, and
// `parseDebugSetting` stores a level at the index it finds here.
constexpr std::array<std::string_view, kLogCategoryCount> kCategoryNames = {"bus", "transactions",
                                                                            "sharing", "names"};
// Index i names `LogLevel` i ("off" is `Off`, 0), so `levelNamed` turns the index straight into a
// level.
constexpr std::array<std::string_view, 5> kLevelNames = {"off", "error", "warn", "info", "debug"};

// Exact, case-sensitive match: "Debug" or "DEBUG" is not a level.
std::optional<LogLevel> levelNamed(std::string_view name) {
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        if (kLevelNames[i] == name) {
            return static_cast<LogLevel>(i);
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> categoryNamed(std::string_view name) {
    for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
        if (kCategoryNames[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

// Only spaces and tabs are stripped, from both ends; other whitespace stays part of the name.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

DebugSetting parseDebugSetting(std::string_view text) {
    const std::string_view help =
        "levels: off, error, warn, info, debug; categories: bus, transactions, sharing, names; "
        "e.g. TARVEK_DEBUG=debug or TARVEK_DEBUG=sharing:debug,bus:info";
    // Value-initialised, so every category starts at `Off` (0) unless an entry names it.
    LogLevels levels{};
    text = trimmed(text);
    // Every entry up to the last, which is empty after a trailing comma.
    bool more = !text.empty();
    // For "debug,sharing:off" every category becomes Debug, then sharing goes Off. "debug," is
    // refused: after the trailing comma the last entry is empty.
    while (more) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = trimmed(text.substr(0, comma));
        more = comma != std::string_view::npos;
        text = more ? text.substr(comma + 1) : std::string_view();
        if (entry.empty()) {
            return {std::nullopt, "an empty entry (" + std::string(help) + ")"};
        }
        const std::size_t colon = entry.find(':');
        // The level is the text after the first colon, so "bus:info:x" asks for level "info:x" and
        // is refused.
        const std::string_view levelText =
            colon == std::string_view::npos ? entry : trimmed(entry.substr(colon + 1));
        const std::optional<LogLevel> level = levelNamed(levelText);
        if (!level) {
            return {std::nullopt,
                    "no level \"" + std::string(levelText) + "\" (" + std::string(help) + ")"};
        }
        if (colon == std::string_view::npos) {
            // A bare level overwrites every category, including earlier entries: "bus:info,warn"
            // leaves all at Warn.
            levels.fill(*level);
            continue;
        }
        const std::string_view categoryText = trimmed(entry.substr(0, colon));
        const std::optional<std::size_t> category = categoryNamed(categoryText);
        if (!category) {
            return {std::nullopt, "no category \"" + std::string(categoryText) + "\" (" +
                                      std::string(help) + ")"};
        }
        levels[*category] = *level;
    }
    return {levels, {}};
}

const char* logCategoryName(LogCategory category) {
    // Each view spans a whole string literal, so `data()` points at a NUL-terminated name.
    return kCategoryNames[static_cast<std::size_t>(category)].data();
}

const char* logLevelName(LogLevel level) {
    return kLevelNames[static_cast<std::size_t>(level)].data();
}

}  // namespace tarvek::platform
