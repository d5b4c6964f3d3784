// The scanner's operations on the logical-name store "SOFTWARE\Kestrane\Tarvek": it reads and
// writes only the current-user hive, and before every listing copies the machine-wide tree
// into it, so that names provisioned for the machine come back after a user removed them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace tarvek::scanner {

inline constexpr std::string_view kStorePath = "SOFTWARE\\Kestrane\\Tarvek";

struct StoredName {
    std::string name;
    std::string modelName;
    std::string boxResource;
    std::string moduleResource;
};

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

  private:
    // Reads a value as zero-terminated text from a buffer of `capacity` bytes.
    std::string readText(const registry::Key& key, std::string_view value, uint32_t capacity);

    const registry::Registry& registry_;
};

}  // namespace tarvek::scanner
