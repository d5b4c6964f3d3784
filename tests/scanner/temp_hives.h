// Two hive files in a fresh temporary folder and a registry over them, with helpers that write
// stored names the way an installer or an older scanner would have.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "tools/common/name_store.h"

namespace tarvek::scanner::testing {

class TempHives {
  public:
    TempHives();
    ~TempHives();
    TempHives(const TempHives&) = delete;
    TempHives& operator=(const TempHives&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path machinePath() const { return folder_ / "machine.reg"; }
    std::filesystem::path userPath() const { return folder_ / "user.reg"; }
    registry::Registry& registry() { return *registry_; }

    // Creates "SOFTWARE\Kestrane\Tarvek\<name>" under `root` with the values that are given.
    void putName(registry::Root root, const std::string& name,
                 const std::optional<std::string>& modelName,
                 const std::optional<std::string>& moduleResource,
                 const std::optional<std::string>& boxResource);
    void putText(registry::Root root, const std::string& path, const std::string& value,
                 const std::string& text);
    void putDword(registry::Root root, const std::string& path, const std::string& value,
                  uint32_t number);
    // The raw bytes of a value (a terminating zero included when the writer stored one).
    std::optional<std::string> readText(registry::Root root, const std::string& path,
                                        const std::string& value);
    bool keyExists(registry::Root root, const std::string& path);

  private:
    std::filesystem::path folder_;
    std::unique_ptr<registry::Registry> registry_;
};

}  // namespace tarvek::scanner::testing
