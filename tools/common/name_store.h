// The operations on the logical-name store "SOFTWARE\Kestrane\Tarvek" that the programs share.
// The scanner reads and writes only the current-user hive, and before every listing copies the
// machine-wide tree into it, so that names provisioned for the machine come back after a user
// removed them. While the user hive cannot be used, the scanner shows the machine's names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace tarvek::tools {

inline constexpr std::string_view kStorePath = "SOFTWARE\\Kestrane\\Tarvek";

struct StoredName {
    std::string name;
    std::string modelName;
    std::string boxResource;
    std::string moduleResource;
};

// How a change of one store ended, for programs that tell the user why.
enum class StoreOutcome {
    Done,
    NotFound,  // no such name
    Taken,     // the new name is already in the store
    Refused,   // the hive file or its folder cannot be written (not this user's to change)
    Broken,    // the hive file cannot be parsed; it is left as it is
    Invalid,   // the registry does not take the name (empty, too long, control characters)
    Failed,    // any other registry failure
};

// Whether a hive cannot be used at all: its file cannot be parsed or is no regular file. Such a
// hive reads as missing and is never written.
bool hiveUnusable(const registry::Registry& registry, registry::Root root);

// What is wrong with a hive that cannot be used, as the rest of a sentence about its file:
// "cannot be parsed: line 4: ..." with the parser's line and reason, or what stands in the
// file's place ("is a folder, not a regular file", "is a FIFO, ..."); empty when it can be
// used. A hive in whose place there is no file at all is named as what it is: "cannot be
// parsed" would send the user looking for a fault inside a file that is not there.
std::string hiveFault(const registry::Registry& registry, registry::Root root);

// A reader's message "FILE:LINE: what" or "FILE: what" about `file` as "line LINE: what" or
// "what": the file is named already where it is shown.
std::string lineAndReason(std::string_view message, const std::string& file);

class NameStore {
  public:
    // A hive that cannot be parsed reads as missing and refuses writes; the registry itself
    // tells the user so on standard error.
    explicit NameStore(const registry::Registry& registry);

    // Copies the machine tree into the user tree; values and subkeys only the user has stay.
    void mergeMachineStore();

    // The user's names in the registry's enumeration order, each with its three values
    // (a missing value reads as empty text).
    std::vector<StoredName> listLogicalNames();

    // The names the scanner lists: the user's after the machine store is merged in; while the
    // user hive cannot be used, the machine store's, read without writing anything.
    std::vector<StoredName> listShownNames();

    // Opens or creates the user's store key; empty when the hive refuses.
    std::optional<registry::Key> openUserStore();

    // A name is taken when a subkey of that name opens; the empty name opens the store key
    // itself and so is always taken.
    bool logicalNameExists(const registry::Key& store, std::string_view name);

    // Creates the subkey and writes "ModelName", "ModuleResource", "BoxResource" as text.
    // Returns whether the subkey was created (nothing is written when it was not).
    bool addLogicalName(const registry::Key& store, std::string_view name,
                        std::string_view modelName, std::string_view moduleResource,
                        std::string_view boxResource);

    // Removes the name's subkey; a failure is ignored.
    void deleteLogicalName(std::string_view name);

    // Copies the values and, recursively, the subkeys of `source` into `destination`.
    [[nodiscard]] registry::RegResult copyKeyTree(const registry::Key& source,
                                                  const registry::Key& destination);

    // The command line works on either store, named by its root.

    // The names of one store in the registry's enumeration order.
    std::vector<StoredName> listLogicalNames(registry::Root root);

    // One name of a store with its values, the name spelled as stored; nothing when missing.
    std::optional<StoredName> findLogicalName(registry::Root root, std::string_view name);

    // Adds `entry` (creating the store key when needed); Taken when the name exists.
    StoreOutcome addLogicalName(registry::Root root, const StoredName& entry);

    // Gives `from` the new name `to` with its values and subkeys, in one write: whole or not at
    // all. A change of letter case alone is a rename too.
    StoreOutcome renameLogicalName(registry::Root root, std::string_view from, std::string_view to);

    // Removes a name (and nothing else: a name with subkeys of its own is refused).
    StoreOutcome removeLogicalName(registry::Root root, std::string_view name);

  private:
    struct StoredValue {
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };
    static StoredValue textValue(std::string_view name, std::string_view text);
    StoreOutcome writeName(const registry::Key& store, std::string_view name,
                           const std::vector<StoredValue>& values);
    std::optional<StoredName> readName(const registry::Key& store, std::string_view name);

    // Reads a value as zero-terminated text from a buffer of `capacity` bytes.
    std::string readText(const registry::Key& key, std::string_view value, uint32_t capacity);

    const registry::Registry& registry_;
};

}  // namespace tarvek::tools
