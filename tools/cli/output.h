// How the command line speaks: results to standard output (aligned tables or JSON), warnings
// and errors to standard error, and the exit statuses that scripts test.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <tarvek/Tarvek.h>
#include <nlohmann/json.hpp>

namespace tarvek::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the library answered an error, or a store refused
inline constexpr int kExitUsage = 2;    // the command line itself was wrong

// "tarvek: <call>: <STATUS_NAME>: <text>" on standard error; returns kExitFailure.
int reportStatus(std::string_view call, ZtStatus status);

// "tarvek: warning: <call>: <STATUS_NAME>: <text>" on standard error, for a warning status.
void warnStatus(std::string_view call, ZtStatus status);

// "tarvek: <message>" on standard error; returns kExitFailure.
int fail(std::string_view message);

// "tarvek: <message>" on standard error; returns kExitUsage.
int usageError(std::string_view message);

// "tarvek: warning: <message>" / "tarvek: note: <message>" on standard error.
void warn(std::string_view message);
void note(std::string_view message);

// A call as it is reported: ZtOpenDevice("Scope").
std::string callText(std::string_view function, std::string_view argument);

// Columns padded to their widest cell, two spaces apart; the last column is not padded.
void printTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// One JSON document (pretty, for arrays and objects) or one JSON line (compact), flushed.
void printJson(const nlohmann::json& value);
void printJsonLine(const nlohmann::json& value);

// The local time of now as "2024-05-01T12:00:00.123+0200".
std::string timestampNow();

// "0x0010": ids shown as the instruments' documentation writes them.
std::string hex4(uint32_t value);

}  // namespace tarvek::cli
