// Register lines read word by word; every refusal names the word at fault.
#include "tools/tango/model/register_lines.h"

#include "tools/common/library_figures.h"
#include "tools/common/number_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace tarvek::tango {

namespace {

// Splits on whitespace with stream extraction, so runs of spaces and tabs count as one gap; a
// blank line gives no words, which parseRegisterLines uses to skip it.
std::vector<std::string> words(std::string_view line) {
    std::istringstream stream{std::string(line)};
    std::vector<std::string> result;
    for (std::string word; stream >> word;) {
        result.push_back(word);
    }
    return result;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    // Each char goes through unsigned char before std::tolower, which keeps bytes above 127
    // defined; the lowered names let the name check ignore case.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Tango attribute names: a letter, then letters, digits and underscores.
bool isAttributeName(std::string_view name) {
    // Rejects the empty name before front() is read; the all_of below then checks the first letter
    // again along with the rest.
    if (name.empty() || std::isalpha(static_cast<unsigned char>(name.front())) == 0) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

bool takesByteCount(tools::RegisterFormat format) {
    // Formats with no natural size (naturalSize 0) are the variable-length ones, which need a "/N"
    // count.
    return tools::naturalSize(format) == 0;
}

bool isNumber(const std::string& text) {
    // The empty text needs its own test, since strtod would leave end at the start, which is also
    // the end, and pass it.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    (void)std::strtod(text.c_str(), &end);
    // The whole word must be read, so "1.5" passes and "1.5V" fails.
    return end == text.c_str() + text.size();
}

// Only lists the KEY=VALUE keys for refusals; "memorized" is a bare word and is not among them.
constexpr const char* kKeys = "min, max, format, change, archive, poll";

}  // namespace

std::string registerLineFormats() {
    std::string formats;
    // Splits the format list back into words so that "/N" can be added to each one that takes a
    // byte count, joined again with single spaces.
    for (const std::string& word : words(tools::registerFormatWords(" "))) {
        const auto format = tools::parseRegisterFormat(word);
        formats +=
            (formats.empty() ? "" : " ") + word + (format && takesByteCount(*format) ? "/N" : "");
    }
    return formats;
}

std::string defaultChangeStep(tools::RegisterFormat format) {
    if (takesByteCount(format)) {
        // An empty step means none is set for the text forms.
        return {};
    }
    return format == tools::RegisterFormat::F32 ? "1e-6" : "1";
}

std::variant<RegisterLine, RegisterLineError> parseRegisterLine(std::string_view line) {
    // Every refusal carries the whole line as written, not just the word at fault.
    const auto fail = [&](std::string reason) {
        return RegisterLineError{std::string(line), std::move(reason)};
    };
    RegisterLine result;
    // Everything after the first '#' is the description, re-joined with single spaces; with no
    // '#', hash is npos and substr(0, npos) below keeps the whole line.
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) {
        const auto text = words(line.substr(hash + 1));
        for (const auto& word : text) {
            result.description += (result.description.empty() ? "" : " ") + word;
        }
    }
    const std::vector<std::string> parts = words(line.substr(0, hash));
    // NAME, address and FORMAT are required; everything after them is optional.
    if (parts.size() < 3) {
        return fail(
            "a register line reads NAME ID[:CHANNEL] FORMAT [rw] [UNIT] [KEY=VALUE...] "
            "[# DESCRIPTION]");
    }
    result.name = parts[0];
    if (!isAttributeName(result.name)) {
        return fail("\"" + result.name +
                    "\" is not an attribute name (a letter, then letters, digits or _)");
    }

    const std::string& address = parts[1];
    // With no colon, substr(0, npos) takes the whole address and channel stays 0: "0x300" gives id
    // 0x300 on channel 0, and "0x300:2" gives channel 2.
    const std::size_t colon = address.find(':');
    const auto id =
        tools::parseNumber(std::string_view(address).substr(0, colon), tools::kLargestId);
    if (!id) {
        return fail("\"" + address.substr(0, colon) + "\" is not a register id (0 to 0xFFFF)");
    }
    result.id = static_cast<int32_t>(*id);
    if (colon != std::string::npos) {
        const auto channel =
            tools::parseNumber(std::string_view(address).substr(colon + 1), tools::kLargestId);
        if (!channel) {
            return fail("\"" + address.substr(colon + 1) + "\" is not a channel (0 to 0xFFFF)");
        }
        result.channel = static_cast<int32_t>(*channel);
    }

    const std::string& formatWord = parts[2];
    const std::size_t slash = formatWord.find('/');
    const auto format = tools::parseRegisterFormat(std::string_view(formatWord).substr(0, slash));
    if (!format) {
        return fail("\"" + formatWord.substr(0, slash) + "\" is not a format (" +
                    tools::registerFormatWords(", ") + ")");
    }
    result.format = *format;
    // A variable-length format needs a count from 1 to kLargestRegisterValue: "text/16" gives size
    // 16, while "text" and "text/0" both fail.
    if (takesByteCount(*format)) {
        const auto size = slash == std::string::npos
                              ? std::nullopt
                              : tools::parseNumber(std::string_view(formatWord).substr(slash + 1),
                                                   tools::kLargestRegisterValue);
        if (!size || *size == 0) {
            return fail("\"" + formatWord + "\" needs its byte count, 1 to " +
                        std::to_string(tools::kLargestRegisterValue) + ": " +
                        formatWord.substr(0, slash) + "/16");
        }
        result.size = *size;
    } else if (slash != std::string::npos) {
        return fail("\"" + formatWord + "\": " + formatWord.substr(0, slash) + " takes " +
                    std::to_string(tools::naturalSize(*format)) + " byte(s), no count");
    } else {
        result.size = tools::naturalSize(*format);
    }

    // The optional words are read in a fixed order: "rw", then one unit, then keys, so "rw" placed
    // after the unit reaches the key loop and fails there.
    std::size_t next = 3;
    if (next < parts.size() && parts[next] == "rw") {
        result.writable = true;
        ++next;
    }
    // The unit is the next word that has no '=' and is not "memorized". In "Gain 0x10 u16 rw dB
    // min=0", "dB" is the unit; a second bare word later is refused as one word too many.
    if (next < parts.size() && parts[next].find('=') == std::string::npos &&
        parts[next] != "memorized") {
        result.unit = parts[next];
        ++next;
    }
    // Only the fixed-size formats are numbers; min, max, change and archive are refused for the
    // others.
    const bool number = !takesByteCount(result.format);
    std::vector<std::string> given;
    for (; next < parts.size(); ++next) {
        const std::string& word = parts[next];
        // The key is the text before '=', or the whole word. Repeats are checked before meaning,
        // so "min=1 min=2" fails as given twice.
        const std::string key = word.substr(0, word.find('='));
        if (std::find(given.begin(), given.end(), key) != given.end()) {
            return fail("\"" + key + "\" is given twice");
        }
        given.push_back(key);
        if (word == "memorized") {
            // "memorized" needs "rw", which must come earlier in the line.
            if (!result.writable) {
                return fail("\"memorized\" is for writable lines (rw)");
            }
            result.memorized = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            return fail("\"" + word +
                        "\" is one word too many: after the unit come KEY=VALUE "
                        "words (" +
                        kKeys + ") and # DESCRIPTION");
        }
        const std::string value = word.substr(equals + 1);
        if (key == "min" || key == "max") {
            if (!number || !result.writable) {
                return fail("\"" + word + "\": " + key + " is for writable numbers (rw)");
            }
            if (!isNumber(value)) {
                return fail("\"" + word + "\": " + key + " takes a number");
            }
            (key == "min" ? result.minimum : result.maximum) = value;
        } else if (key == "change" || key == "archive") {
            // A step must parse whole and be above 0: "change=0" and "change=-1" fail.
            if (!number || !isNumber(value) || std::strtod(value.c_str(), nullptr) <= 0) {
                return fail("\"" + word + "\": " + key +
                            " takes a number above 0, for numbers (text changes always count)");
            }
            (key == "change" ? result.changeStep : result.archiveStep) = value;
        } else if (key == "format") {
            if (value.empty() || value.front() != '%') {
                return fail("\"" + word + "\": format takes a printf format, %6.2f");
            }
            result.displayFormat = value;
        } else if (key == "poll") {
            // Poll periods run from 20 ms up to 86400000 ms; values past the upper bound fail in
            // parseNumber.
            const auto period = tools::parseNumber(value, 86400000);
            if (!period || *period < 20) {
                return fail("\"" + word + "\": poll takes a period of 20 ms or more");
            }
            result.pollMs = static_cast<int32_t>(*period);
        } else {
            return fail("\"" + key + "\" is not a key (" + kKeys + ")");
        }
    }
    // Limits compare as doubles and min must be strictly below max, so min=5 max=5 fails; this is
    // checked only when both are given.
    if (!result.minimum.empty() && !result.maximum.empty() &&
        std::strtod(result.minimum.c_str(), nullptr) >=
            std::strtod(result.maximum.c_str(), nullptr)) {
        return fail("min=" + result.minimum + " is not below max=" + result.maximum);
    }
    return result;
}

RegisterLines parseRegisterLines(const std::vector<std::string>& property,
                                 const std::vector<std::string_view>& reserved) {
    RegisterLines result;
    std::vector<std::string> taken;
    // Reserved names are lowered first, so a line cannot take one in another letter case.
    for (const std::string_view name : reserved) {
        taken.push_back(lowered(name));
    }
    for (const std::string& text : property) {
        if (words(text).empty()) {
            continue;
        }
        auto parsed = parseRegisterLine(text);
        if (auto* error = std::get_if<RegisterLineError>(&parsed)) {
            result.errors.push_back(std::move(*error));
            continue;
        }
        auto& line = std::get<RegisterLine>(parsed);
        const std::string key = lowered(line.name);
        // Names are compared lowered: after "Gain", a later "GAIN" goes to errors and the first
        // line stays.
        if (std::find(taken.begin(), taken.end(), key) != taken.end()) {
            result.errors.push_back(
                {text, "the name \"" + line.name + "\" is taken by another attribute"});
            continue;
        }
        // Only lines that are accepted take their names, so a line that fails does not block a
        // later line with the same name.
        taken.push_back(key);
        result.lines.push_back(std::move(line));
    }
    return result;
}

}  // namespace tarvek::tango
