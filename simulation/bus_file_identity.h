// Which bus file a simulated bus is: every process that names the same file, by whatever path,
// symbolic link or bind mount, gets the same key, and different files different keys. A file
// is a name in a folder: a hard link is a second name, which the next save by renaming turns
// into a second file, so it is a bus file of its own. Machine-wide objects of a
// simulated bus carry the key, so that they never meet those of another bus file or of the
// real bus.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvek::transport::simulated {

// The file's absolute path after resolving links (as far as they exist).
std::filesystem::path resolvedBusFile(const std::filesystem::path& file);

// 16 hex digits: a hash of the device and inode of the file's folder (after resolving links)
// and the file's name. The file itself need not exist yet (the bus waits for it), and saving
// it by renaming a new file over it keeps the key.
std::string busFileKey(const std::filesystem::path& file);

// Goes in front of every named mutex of the library while it serves the bus file `file`
// ("sim-KEY-"; then "TarvekDll", the instruments' access mutexes).
std::string namedMutexPrefix(const std::filesystem::path& file);

// FNV-1a over `bytes`, and the same as 16 hex digits: short, stable names for longer texts.
uint64_t hashOf(std::string_view bytes);
std::string hashKey(std::string_view bytes);

}  // namespace tarvek::transport::simulated
