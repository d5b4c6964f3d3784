// Temporary hives for the scanner's tests.
#include "tests/scanner/temp_hives.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tarvek::scanner::testing {

using registry::Key;

// mkdtemp replaces XXXXXX in place and creates the folder, so afterwards pattern holds the new
// folder's name. The registry is then built over the two hive paths inside it.
TempHives::TempHives() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pravis-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    registry_ = std::make_unique<registry::Registry>(machinePath(), userPath());
}

// The error_code overload keeps the destructor from throwing. A failed removal is ignored.
TempHives::~TempHives() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void TempHives::putText(registry::Root root, const std::string& path, const std::string& value,
                        const std::string& text) {
    Key key;
    if (registry_->createKey(registry_->root(root), path, key) != registry::REG_OK) {
        throw std::runtime_error("cannot create " + path);
    }
    // The terminating zero is stored as part of the value: "DS" is written as 3 bytes. readText
    // later returns those bytes, the zero included.
    const std::string data = text + '\0';
    if (registry_->setValue(key, value, registry::REG_SZ,
                            reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<uint32_t>(data.size())) != registry::REG_OK) {
        throw std::runtime_error("cannot write " + value);
    }
}

void TempHives::putDword(registry::Root root, const std::string& path, const std::string& value,
                         uint32_t number) {
    Key key;
    // Short-circuit evaluation calls setValue only when createKey succeeded. The number goes in as
    // its four bytes in host order.
    if (registry_->createKey(registry_->root(root), path, key) != registry::REG_OK ||
        registry_->setValue(key, value, registry::REG_DWORD,
                            reinterpret_cast<const uint8_t*>(&number),
                            sizeof number) != registry::REG_OK) {
        throw std::runtime_error("cannot write " + value);
    }
}

void TempHives::putName(registry::Root root, const std::string& name,
                        const std::optional<std::string>& modelName,
                        const std::optional<std::string>& moduleResource,
                        const std::optional<std::string>& boxResource) {
    // Each name is a subkey of the store path, joined with a backslash.
    const std::string path = std::string(tools::kStorePath) + "\\" + name;
    Key key;
    // The key is created even when all three values are nullopt, so an entry without values still
    // exists as a name.
    if (registry_->createKey(registry_->root(root), path, key) != registry::REG_OK) {
        throw std::runtime_error("cannot create " + path);
    }
    // putText opens the key again by path for each value it writes.
    if (modelName) {
        putText(root, path, "ModelName", *modelName);
    }
    if (moduleResource) {
        putText(root, path, "ModuleResource", *moduleResource);
    }
    if (boxResource) {
        putText(root, path, "BoxResource", *boxResource);
    }
}

std::optional<std::string> TempHives::readText(registry::Root root, const std::string& path,
                                               const std::string& value) {
    Key key;
    if (registry_->openKey(registry_->root(root), path, key) != registry::REG_OK) {
        return std::nullopt;
    }
    // size goes in as the buffer's capacity. The code takes it after the call as the value's
    // length and copies only that many bytes.
    std::vector<uint8_t> buffer(4096, 0);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    if (registry_->queryValue(key, value, buffer.data(), size) != registry::REG_OK) {
        return std::nullopt;
    }
    return std::string(buffer.begin(), buffer.begin() + size);
}

// The opened key is only used to test for the key's existence.
bool TempHives::keyExists(registry::Root root, const std::string& path) {
    Key key;
    return registry_->openKey(registry_->root(root), path, key) == registry::REG_OK;
}

}  // namespace tarvek::scanner::testing
