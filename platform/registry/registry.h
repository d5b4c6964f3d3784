// The registry of the library and the scanner: two hives (the machine root and the user
// root) kept as REGEDIT4 text files, with the key operations both programs need. Every
// operation reads the hive as it is on disk at that moment; every change is written under a
// lock into a temporary file that replaces the hive atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek::registry {

// Result codes, numbered as the registry's own error codes.
using RegResult = long;
inline constexpr RegResult REG_OK = 0;
inline constexpr RegResult REG_NOT_FOUND = 2;       // key or value does not exist
inline constexpr RegResult REG_ACCESS_DENIED = 5;   // the hive cannot be written, or a key
                                                    // with subkeys cannot be deleted
inline constexpr RegResult REG_INVALID_HANDLE = 6;  // a closed or empty key
inline constexpr RegResult REG_NOT_ENOUGH_MEMORY = 8;
inline constexpr RegResult REG_INVALID_PARAMETER = 87;
inline constexpr RegResult REG_ALREADY_EXISTS = 183;  // the new name of a key is taken
inline constexpr RegResult REG_MORE_DATA = 234;       // a buffer is too small
inline constexpr RegResult REG_NO_MORE_ITEMS = 259;   // an index past the last subkey or value
inline constexpr RegResult REG_BADDB = 1009;          // the hive file cannot be parsed
inline constexpr RegResult REG_KEY_DELETED = 1018;    // the key was deleted meanwhile

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

// A key name may hold at most this many characters; longer ones are refused.
inline constexpr std::size_t MAX_KEY_NAME_LENGTH = 255;
// Limits of value names and of key nesting, as the registry has them. The nesting limit also
// bounds the recursion of every walk over a hive, whatever a hive file holds.
inline constexpr std::size_t MAX_VALUE_NAME_LENGTH = 16383;
inline constexpr std::size_t MAX_KEY_DEPTH = 512;

enum class Root { LocalMachine, CurrentUser };

// Counts and longest lengths of a key, without terminators.
struct KeyInfo {
    uint32_t subKeyCount = 0;
    uint32_t maxSubKeyNameLength = 0;
    uint32_t valueCount = 0;
    uint32_t maxValueNameLength = 0;
    uint32_t maxValueDataLength = 0;
};

class Hive;

// An open key: a hive and the path of the key in it. Copyable; nothing to release, but a key
// whose hive entry has been deleted answers REG_KEY_DELETED.
class Key {
  public:
    Key() = default;
    bool isOpen() const { return hive_ != nullptr; }

  private:
    friend class Registry;
    Key(std::shared_ptr<Hive> hive, std::vector<std::string> path)
        : hive_(std::move(hive)), path_(std::move(path)) {}

    std::shared_ptr<Hive> hive_;
    std::vector<std::string> path_;  // key names from the root, in their stored letter case
};

// Every operation on a key answers REG_INVALID_HANDLE for a key that is not open,
// REG_KEY_DELETED when the key is gone from its hive, REG_BADDB when the hive file cannot be
// parsed or is no regular file (reported once per process on standard error and never
// overwritten), and REG_NOT_ENOUGH_MEMORY when memory runs out. Safe to call from several threads
// and processes.
class Registry {
  public:
    // Whether a write may create the missing folders above the user hive: only the default
    // place under the user's configuration folder is the registry's to make; the folder of a
    // path someone chose must exist, so that a mistyped path is an error, not a new tree.
    enum class UserFolder { MustExist, CreateMissing };

    // Hive files; a missing file is an empty hive, and anything but a regular file (a folder,
    // a FIFO, a device) is refused as REG_BADDB and never written. The user hive is created
    // with mode 0600 by the first write (its missing folders with 0700, when allowed), the
    // machine hive with 0644 in a folder that must exist.
    Registry(std::filesystem::path machineHive, std::filesystem::path userHive,
             UserFolder userFolder = UserFolder::MustExist);
    ~Registry();

    // Paths from TARVEK_MACHINE_REGISTRY and TARVEK_USER_REGISTRY, else the defaults
    // /etc/kestrane/machine.reg and $XDG_CONFIG_HOME/kestrane/user.reg (~/.config when unset);
    // only the default user hive gets its missing folders created.
    static std::unique_ptr<Registry> fromEnvironment();

    // The root key of a hive.
    Key root(Root root) const;

    // The file that holds a hive.
    const std::filesystem::path& hivePath(Root root) const;

    // By default a hive that cannot be used (REG_BADDB) is told on standard error, once per
    // process. A program that tells its users itself turns that off and asks problem(); the
    // library, which writes no log, turns it off too.
    void reportProblemsOnStandardError(bool report);

    // Why the hive last answered REG_BADDB ("<file>:<line>: <fault>", or "<file>: a folder, not
    // a store file: ..."); empty when its last read succeeded.
    std::string problem(Root root) const;

    // Opens `path` below `parent` ("A\\B\\C"; letter case ignored; an empty path opens
    // `parent` itself). REG_NOT_FOUND when a level is missing, REG_BADDB for a broken hive.
    [[nodiscard]] RegResult openKey(const Key& parent, std::string_view path, Key& out) const;

    // Opens `path`, creating the missing levels. Each name must be 1 to 255 characters without
    // control characters (a hive file is line-based text), and the key at most MAX_KEY_DEPTH
    // levels deep; else REG_INVALID_PARAMETER and nothing is created. REG_ACCESS_DENIED when
    // the hive cannot be written.
    [[nodiscard]] RegResult createKey(const Key& parent, std::string_view path, Key& out) const;

    [[nodiscard]] RegResult queryInfo(const Key& key, KeyInfo& info) const;

    // The subkey at `index` in case-insensitive name order; REG_NO_MORE_ITEMS past the last.
    [[nodiscard]] RegResult enumKey(const Key& key, uint32_t index, std::string& name) const;

    // The value at `index` in the order the values were first written.
    [[nodiscard]] RegResult enumValue(const Key& key, uint32_t index, std::string& name,
                                      uint32_t& type, std::vector<uint8_t>& data) const;

    // Copies the data of value `name` ("" is the default value) into `buffer`, whose size is
    // `size`; `size` receives the data length. REG_MORE_DATA (nothing copied) when it does not
    // fit; REG_NOT_FOUND (buffer, `size` and `type` untouched) when the value is missing. A
    // null `buffer` asks for the length alone (REG_OK). `type` may be null; it is set
    // whenever the value exists, REG_MORE_DATA included.
    [[nodiscard]] RegResult queryValue(const Key& key, std::string_view name, uint8_t* buffer,
                                       uint32_t& size, uint32_t* type = nullptr) const;

    // Creates or replaces value `name` (matched without regard to letter case; a replaced value
    // keeps the name's first letter case). REG_INVALID_PARAMETER for a name longer than
    // MAX_VALUE_NAME_LENGTH or holding control characters, or null data with a non-zero size.
    [[nodiscard]] RegResult setValue(const Key& key, std::string_view name, uint32_t type,
                                     const uint8_t* data, uint32_t size) const;

    // Removes subkey `name` of `key` (a relative path) when it has no subkeys
    // (REG_ACCESS_DENIED otherwise); REG_NOT_FOUND when it does not exist.
    [[nodiscard]] RegResult deleteKey(const Key& key, std::string_view name) const;

    // Gives subkey `from` of `key` the name `to` in one write, with all its values and subkeys:
    // whole or not at all. A change of letter case alone is a rename too. REG_NOT_FOUND when
    // `from` is missing, REG_ALREADY_EXISTS when `to` names another subkey,
    // REG_INVALID_PARAMETER when either is not one valid key name.
    [[nodiscard]] RegResult renameKey(const Key& key, std::string_view from,
                                      std::string_view to) const;

  private:
    std::shared_ptr<Hive> machine_;
    std::shared_ptr<Hive> user_;
};

}  // namespace tarvek::registry
