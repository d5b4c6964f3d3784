// Standard output for results, standard error for everything else.
#include "tools/cli/output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "tools/common/status_names.h"
#include "tools/common/status_text.h"

namespace tarvek::cli {

namespace {

std::string statusDescription(ZtStatus status) {
    const std::string_view name = tools::statusName(status);
    // A status without a known name is shown by number, as "status 7: " followed by its text.
    std::string text = name.empty() ? "status " + std::to_string(status) : std::string(name);
    return text + ": " + tools::statusText(status);
}

}  // namespace

int reportStatus(std::string_view call, ZtStatus status) {
    std::cerr << "tarvek: " << call << ": " << statusDescription(status) << '\n';
    // Some statuses carry a hint of what to do; it follows the error as a note line.
    if (const std::string_view hint = tools::statusHint(status); !hint.empty()) {
        note(hint);
    }
    return kExitFailure;
}

void warnStatus(std::string_view call, ZtStatus status) {
    std::cerr << "tarvek: warning: " << call << ": " << statusDescription(status) << '\n';
}

int fail(std::string_view message) {
    std::cerr << "tarvek: " << message << '\n';
    return kExitFailure;
}

int usageError(std::string_view message) {
    std::cerr << "tarvek: " << message << '\n';
    return kExitUsage;
}

void warn(std::string_view message) {
    std::cerr << "tarvek: warning: " << message << '\n';
}

void note(std::string_view message) {
    std::cerr << "tarvek: note: " << message << '\n';
}

std::string callText(std::string_view function, std::string_view argument) {
    return std::string(function) + "(\"" + std::string(argument) + "\")";
}

void printTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    // Widths are sized by the header, so only as many columns as the header has are measured.
    std::vector<std::size_t> widths(header.size(), 0);
    const auto measure = [&widths](const std::vector<std::string>& row) {
        for (std::size_t column = 0; column < row.size() && column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    };
    measure(header);
    std::for_each(rows.begin(), rows.end(), measure);
    const auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                // Pads to the column's width plus two blanks: with a width of 4, a cell "ab" gets
                // 4 - 2 + 2 = 4 blanks.
                line.append(widths[column] - row[column].size() + 2, ' ');
            }
        }
        // A trailing empty cell leaves no trailing blanks.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    };
    print(header);
    std::for_each(rows.begin(), rows.end(), print);
    // Flushed so that the table appears before any later message on standard error.
    out.flush();
}

void printJson(const nlohmann::json& value) {
    // Texts from instruments and stores may hold any byte: replace what is not UTF-8 rather
    // than fail in the middle of a result.
    std::cout << value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

void printJsonLine(const nlohmann::json& value) {
    // Indent -1 makes dump write the whole value on one line, which suits a stream of one record
    // per line.
    std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

std::string timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Only the milliseconds within the current second are kept, because to_time_t already gives
    // the whole seconds.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    // localtime_r fills the caller's std::tm rather than a shared static one.
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // %z writes the offset from UTC as +hhmm or -hhmm, appended after the milliseconds.
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d%s", date, static_cast<int>(millis), zone);
    return text;
}

std::string hex4(uint32_t value) {
    char text[16];
    // %04X gives at least four upper-case hex digits: 16 becomes "0x0010", while 0x12345 keeps all
    // five digits.
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace tarvek::cli
