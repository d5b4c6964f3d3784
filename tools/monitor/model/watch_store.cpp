// Saved watch lists as JSON.
#include "tools/monitor/model/watch_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tarvek::monitor {

namespace {

using nlohmann::json;

constexpr int kFormatVersion = 1;
constexpr int kShortestIntervalMs = 100;
constexpr int kLongestIntervalMs = 10000;

json rowJson(const WatchEntry& entry) {
    return json{{"register", registerIdText(entry.regId)},
                {"channel", entry.channel},
                {"size", entry.size},
                {"format", std::string(tools::registerFormatName(entry.format))},
                {"polled", entry.polled},
                {"plotted", entry.plotted}};
}

int32_t registerFromJson(const json& value) {
    if (value.is_number_integer()) {
        return value.get<int32_t>();
    }
    return static_cast<int32_t>(std::stol(value.get<std::string>(), nullptr, 0));
}

WatchEntry rowFromJson(const json& row) {
    WatchEntry entry;
    entry.regId = registerFromJson(row.at("register"));
    entry.channel = row.value("channel", 0);
    entry.size = row.value("size", std::size_t{4});
    const auto format = tools::parseRegisterFormat(row.value("format", std::string("hex")));
    if (!format) {
        throw std::invalid_argument("unknown format " + row.value("format", std::string()));
    }
    entry.format = *format;
    entry.polled = row.value("polled", true);
    entry.plotted = row.value("plotted", false);
    return entry;
}

}  // namespace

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

std::string watchFileName(std::string_view resource) {
    std::string name;
    for (const char c : resource) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += keep ? c : '_';
    }
    // A name of dots alone would be a folder reference.
    if (name.find_first_not_of('.') == std::string::npos) {
        name = "_" + name;
    }
    return name + ".json";
}

WatchStore::WatchStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path WatchStore::fileFor(std::string_view resource) const {
    return folder_ / watchFileName(resource);
}

std::optional<SavedWatch> WatchStore::load(std::string_view resource, std::string& problem) const {
    problem.clear();
    const std::filesystem::path file = fileFor(resource);
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    try {
        const json document = json::parse(in);
        SavedWatch watch;
        watch.intervalMs = std::clamp(document.value("intervalMs", kDefaultIntervalMs),
                                      kShortestIntervalMs, kLongestIntervalMs);
        watch.model = document.value("model", std::string());
        for (const json& row : document.at("rows")) {
            watch.rows.push_back(rowFromJson(row));
        }
        return watch;
    } catch (const std::exception& e) {
        problem = "The saved watch list " + file.string() + " cannot be read (" + e.what() +
                  "); it is kept and replaced only when this window saves.";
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
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    const std::filesystem::path target = fileFor(resource);
    const std::filesystem::path temporary =
        target.string() + ".tmp" + std::to_string(static_cast<long>(::getpid()));
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << document.dump(2) << '\n';
        out.flush();
        if (!out) {
            problem = "Cannot write " + temporary.string();
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, target, error);
    if (error) {
        problem = "Cannot replace " + target.string() + ": " + error.message();
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace tarvek::monitor
