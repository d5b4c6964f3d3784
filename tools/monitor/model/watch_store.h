// The watch list of each resource, kept in the user's configuration folder between runs:
// $XDG_CONFIG_HOME/kestrane/gultan/<canonical resource made file-safe>.json (~/.config when unset).
// A file that cannot be read is reported and left alone; it is replaced only by a successful save.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/monitor/model/watch_list.h"

namespace tarvek::monitor {

inline constexpr int kDefaultIntervalMs = 500;

struct SavedWatch {
    std::vector<WatchEntry> rows;
    int intervalMs = kDefaultIntervalMs;
    std::string model;  // the instrument's model text when it was last seen
};

// The key of an instrument's list: its canonical resource string "USB::0x%X::0x%X::%d", as a
// session names it, so that every spelling of one instrument finds one list. Known at once
// for a resource string; nothing for a logical name, which only a session resolves.
std::optional<std::string> canonicalResource(std::string_view typed);

// The folder of the saved lists, from XDG_CONFIG_HOME or HOME.
std::filesystem::path watchStoreFolder();

// "USB::0x5C1B::0x0021::004711" -> "USB__0x5C1B__0x0021__004711.json": letters, digits, dot,
// minus and underscore stand; every other byte becomes an underscore.
std::string watchFileName(std::string_view resource);

class WatchStore {
  public:
    explicit WatchStore(std::filesystem::path folder = watchStoreFolder());

    std::filesystem::path fileFor(std::string_view resource) const;

    // Nothing when no list was saved; an error text in `problem` when the file is there but
    // cannot be read as a watch list.
    std::optional<SavedWatch> load(std::string_view resource, std::string& problem) const;

    // Writes a temporary file beside the target, flushes it to the disk and renames it over, so
    // that a reader (or a crash) never leaves half a list and a failed write keeps the old one.
    // False (with `problem`) on failure.
    bool save(std::string_view resource, const SavedWatch& watch, std::string& problem) const;

  private:
    std::filesystem::path folder_;
};

}  // namespace tarvek::monitor
