// The registry operations over the two hive files. A key is a hive and a path of names, so it
// needs no release and survives changes by other processes; each call finds its key again in
// the hive as it is now.
#include "platform/registry/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/registry/hive_file.h"
#include "platform/registry/hive_parser.h"

namespace tarvek::registry {

namespace {

// The machine hive is readable by all users, while the user hive and its folder are private to
// their owner.
constexpr mode_t MACHINE_HIVE_MODE = 0644;
constexpr mode_t USER_HIVE_MODE = 0600;
constexpr mode_t USER_FOLDER_MODE = 0700;
constexpr const char* DEFAULT_MACHINE_HIVE = "/etc/kestrane/machine.reg";
constexpr const char* USER_HIVE_IN_CONFIG = "kestrane/user.reg";

// Nothing may escape to the library's exports or the scanner; memory exhaustion is the one
// failure with its own code, anything else can only come from the system (a mutex failing).
template <typename Operation>
RegResult guarded(Operation&& operation) noexcept {
    // A std::length_error comes from a string or vector asked to grow past its limit, so it counts
    // as exhausted memory too.
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return REG_NOT_ENOUGH_MEMORY;
    } catch (const std::length_error&) {
        return REG_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return REG_ACCESS_DENIED;
    }
}

// Splits "A\\B\\C" into its names; "" has none. False when a level is empty.
bool splitPath(std::string_view path, std::vector<std::string_view>& names) {
    // For "A\\B\\C" the names are "A", "B" and "C", as views into `path`; a leading, trailing or
    // doubled backslash yields an empty level and so false.
    names.clear();
    if (path.empty())
        return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        names.push_back(
            path.substr(start, end == std::string_view::npos ? path.npos : end - start));
        if (names.back().empty())
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// Walks the path level by level with the case-insensitive lookup of each key; null as soon as one
// level is missing.
template <typename Node>
Node* locate(Node& root, const std::vector<std::string>& path) {
    Node* node = &root;
    for (const std::string& name : path) {
        node = node->findSubKey(name);
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

// Sizes that do not fit in 32 bits are reported as UINT32_MAX rather than wrapping.
uint32_t clampLength(std::size_t length) {
    return static_cast<uint32_t>(std::min<std::size_t>(length, UINT32_MAX));
}

const char* nonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// HOME wins when set and non-empty; otherwise the password entry's folder, and "/" when that
// lookup fails, including when the entry does not fit the fixed buffer.
std::filesystem::path homeFolder() {
    if (const char* home = nonEmptyEnvironment("HOME"))
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

// With XDG_CONFIG_HOME=/x the hive is /x/kestrane/user.reg; otherwise it is
// ~/.config/kestrane/user.reg.
std::filesystem::path defaultUserHive() {
    // A relative XDG_CONFIG_HOME is to be ignored, as the XDG rules say.
    const char* config = nonEmptyEnvironment("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::filesystem::path(config) / USER_HIVE_IN_CONFIG;
    return homeFolder() / ".config" / USER_HIVE_IN_CONFIG;
}

// Runs `work` on the key at `path` of `hive` as the hive is on disk now: REG_INVALID_HANDLE for
// a key that is not open, REG_KEY_DELETED for one that no longer exists.
template <typename Work>
RegResult onStoredKey(const std::shared_ptr<Hive>& hive, const std::vector<std::string>& path,
                      Work&& work) {
    // A null hive is the mark of a key that was never opened; errors reading the hive are passed
    // on unchanged, and `work` sees a node of the tree held by `tree` for the duration of the
    // call.
    if (hive == nullptr)
        return REG_INVALID_HANDLE;
    return guarded([&] {
        std::shared_ptr<const HiveKey> tree;
        if (const RegResult result = hive->read(tree); result != REG_OK)
            return result;
        const HiveKey* node = locate(*tree, path);
        return node == nullptr ? REG_KEY_DELETED : work(node);
    });
}

}  // namespace

// The machine hive's folders must already exist, so its folder mode is passed as 0; only the user
// hive may create its folders, and only when asked.
Registry::Registry(std::filesystem::path machineHive, std::filesystem::path userHive,
                   UserFolder userFolder)
    : machine_(std::make_shared<Hive>(std::move(machineHive), std::string(MACHINE_ROOT_NAME),
                                      MACHINE_HIVE_MODE, HiveFolders::MustExist, 0)),
      user_(std::make_shared<Hive>(std::move(userHive), std::string(USER_ROOT_NAME), USER_HIVE_MODE,
                                   userFolder == UserFolder::CreateMissing
                                       ? HiveFolders::CreateMissing
                                       : HiveFolders::MustExist,
                                   USER_FOLDER_MODE)) {}

Registry::~Registry() = default;

// Only the default user hive path, found through XDG_CONFIG_HOME or the home folder, gets its
// folders created; a path given in TARVEK_USER_REGISTRY takes the constructor's default.
std::unique_ptr<Registry> Registry::fromEnvironment() {
    const char* machine = nonEmptyEnvironment("TARVEK_MACHINE_REGISTRY");
    const char* user = nonEmptyEnvironment("TARVEK_USER_REGISTRY");
    if (user != nullptr) {
        return std::make_unique<Registry>(machine != nullptr ? machine : DEFAULT_MACHINE_HIVE,
                                          user);
    }
    return std::make_unique<Registry>(machine != nullptr ? machine : DEFAULT_MACHINE_HIVE,
                                      defaultUserHive(), UserFolder::CreateMissing);
}

// A root key is its hive with an empty path.
Key Registry::root(Root root) const {
    return Key(root == Root::LocalMachine ? machine_ : user_, {});
}

const std::filesystem::path& Registry::hivePath(Root root) const {
    return (root == Root::LocalMachine ? machine_ : user_)->file();
}

void Registry::reportProblemsOnStandardError(bool report) {
    machine_->reportProblems(report);
    user_->reportProblems(report);
}

std::string Registry::problem(Root root) const {
    return (root == Root::LocalMachine ? machine_ : user_)->problem();
}

// The opened key records each level as stored, not as the caller spelled it; an empty `path` opens
// the parent key again, and an empty level gives REG_NOT_FOUND.
RegResult Registry::openKey(const Key& parent, std::string_view path, Key& out) const {
    return onStoredKey(parent.hive_, parent.path_, [&](const HiveKey* node) -> RegResult {
        std::vector<std::string_view> names;
        if (!splitPath(path, names))
            return REG_NOT_FOUND;
        std::vector<std::string> opened = parent.path_;
        for (std::string_view name : names) {
            node = node->findSubKey(name);
            if (node == nullptr)
                return REG_NOT_FOUND;
            opened.push_back(node->name());
        }
        out = Key(parent.hive_, std::move(opened));
        return REG_OK;
    });
}

// All checks come before the hive is touched: the depth limit counts the parent's levels plus the
// new ones, and every name must be valid, so a bad path never creates its first levels.
RegResult Registry::createKey(const Key& parent, std::string_view path, Key& out) const {
    if (!parent.isOpen())
        return REG_INVALID_HANDLE;
    return guarded([&] {
        std::vector<std::string_view> names;
        if (!splitPath(path, names) || parent.path_.size() + names.size() > MAX_KEY_DEPTH ||
            !std::all_of(names.begin(), names.end(), isValidKeyName)) {
            return REG_INVALID_PARAMETER;
        }
        std::vector<std::string> created;
        const RegResult result = parent.hive_->update([&](HiveKey& root, bool& changed) {
            // `created` starts from the parent's path each time the update runs, so it holds only
            // that run's names.
            created = parent.path_;
            HiveKey* node = locate(root, parent.path_);
            if (node == nullptr)
                return REG_KEY_DELETED;
            for (std::string_view name : names) {
                bool added = false;
                node = &node->addSubKey(name, added);
                // Existing levels are no change; the hive counts as changed once any level is
                // added.
                changed = changed || added;
                created.push_back(node->name());  // the letter case already stored wins
            }
            return REG_OK;
        });
        if (result == REG_OK)
            out = Key(parent.hive_, std::move(created));
        return result;
    });
}

// Counts are gathered in a local KeyInfo and copied out only when complete, so an exception leaves
// `info` untouched; name and data lengths are in bytes.
RegResult Registry::queryInfo(const Key& key, KeyInfo& info) const {
    return onStoredKey(key.hive_, key.path_, [&](const HiveKey* node) -> RegResult {
        KeyInfo counted;
        counted.subKeyCount = clampLength(node->subKeys().size());
        for (const HiveKey& subKey : node->subKeys()) {
            counted.maxSubKeyNameLength =
                std::max(counted.maxSubKeyNameLength, clampLength(subKey.name().size()));
        }
        counted.valueCount = clampLength(node->values().size());
        for (const HiveValue& value : node->values()) {
            counted.maxValueNameLength =
                std::max(counted.maxValueNameLength, clampLength(value.name.size()));
            counted.maxValueDataLength =
                std::max(counted.maxValueDataLength, clampLength(value.data.size()));
        }
        info = counted;
        return REG_OK;
    });
}

// Index i is the i-th subkey in compareNames order; an index equal to the count or larger ends the
// enumeration with REG_NO_MORE_ITEMS.
RegResult Registry::enumKey(const Key& key, uint32_t index, std::string& name) const {
    return onStoredKey(key.hive_, key.path_, [&](const HiveKey* node) -> RegResult {
        if (index >= node->subKeys().size())
            return REG_NO_MORE_ITEMS;
        name = node->subKeys()[index].name();
        return REG_OK;
    });
}

// Values are enumerated in the order of their first write.
RegResult Registry::enumValue(const Key& key, uint32_t index, std::string& name, uint32_t& type,
                              std::vector<uint8_t>& data) const {
    return onStoredKey(key.hive_, key.path_, [&](const HiveKey* node) -> RegResult {
        if (index >= node->values().size())
            return REG_NO_MORE_ITEMS;
        const HiveValue& value = node->values()[index];
        name = value.name;
        type = value.type;
        data = value.data;
        return REG_OK;
    });
}

// `size` goes in as the room in `buffer` and comes out as the data length: with room 4 and 10
// bytes of data, `size` becomes 10, the result is REG_MORE_DATA and nothing is copied.
RegResult Registry::queryValue(const Key& key, std::string_view name, uint8_t* buffer,
                               uint32_t& size, uint32_t* type) const {
    return onStoredKey(key.hive_, key.path_, [&](const HiveKey* node) -> RegResult {
        const HiveValue* value = node->findValue(name);
        if (value == nullptr)
            return REG_NOT_FOUND;
        if (type != nullptr)
            *type = value->type;
        const uint32_t length = clampLength(value->data.size());
        const uint32_t room = size;
        size = length;
        if (buffer == nullptr)
            return REG_OK;  // a query of the length alone
        if (room < length)
            return REG_MORE_DATA;
        if (length != 0)
            std::memcpy(buffer, value->data.data(), length);
        return REG_OK;
    });
}

// A null `data` with size 0 stores empty data; the name and arguments are checked before the hive
// is read.
RegResult Registry::setValue(const Key& key, std::string_view name, uint32_t type,
                             const uint8_t* data, uint32_t size) const {
    if (!key.isOpen())
        return REG_INVALID_HANDLE;
    if (!isValidValueName(name) || (data == nullptr && size != 0))
        return REG_INVALID_PARAMETER;
    return guarded([&] {
        const std::vector<uint8_t> bytes(data, data + size);
        return key.hive_->update([&](HiveKey& root, bool& changed) {
            HiveKey* node = locate(root, key.path_);
            if (node == nullptr)
                return REG_KEY_DELETED;
            // false here tells the update that the value already held this type and data.
            changed = node->setValue(name, type, bytes);
            return REG_OK;
        });
    });
}

// `name` may be a path of several levels below `key`; an empty one is refused, so a key cannot
// delete itself this way.
RegResult Registry::deleteKey(const Key& key, std::string_view name) const {
    if (!key.isOpen())
        return REG_INVALID_HANDLE;
    return guarded([&] {
        std::vector<std::string_view> names;
        if (name.empty() || !splitPath(name, names))
            return REG_INVALID_PARAMETER;
        return key.hive_->update([&](HiveKey& root, bool& changed) {
            HiveKey* parent = locate(root, key.path_);
            if (parent == nullptr)
                return REG_KEY_DELETED;
            for (std::size_t i = 0; i + 1 < names.size() && parent != nullptr; ++i) {
                parent = parent->findSubKey(names[i]);
            }
            const HiveKey* target = parent ? parent->findSubKey(names.back()) : nullptr;
            if (target == nullptr)
                return REG_NOT_FOUND;
            // A key that still has subkeys is refused; only a key without subkeys can be deleted.
            if (!target->subKeys().empty())
                return REG_ACCESS_DENIED;
            changed = parent->removeSubKey(names.back());
            return REG_OK;
        });
    });
}

// `from` and `to` are single levels under `key`; an exact match of the stored name with `to`
// succeeds without a change.
RegResult Registry::renameKey(const Key& key, std::string_view from, std::string_view to) const {
    if (!key.isOpen())
        return REG_INVALID_HANDLE;
    if (!isValidKeyName(from) || !isValidKeyName(to))
        return REG_INVALID_PARAMETER;
    return guarded([&] {
        return key.hive_->update([&](HiveKey& root, bool& changed) {
            HiveKey* parent = locate(root, key.path_);
            if (parent == nullptr)
                return REG_KEY_DELETED;
            const HiveKey* source = parent->findSubKey(from);
            if (source == nullptr)
                return REG_NOT_FOUND;
            if (source->name() == to)
                return REG_OK;
            // A change of letter case only, such as "scope" to "Scope", is let through because the
            // lookup of `to` would find the source key itself.
            if (!sameName(from, to) && parent->findSubKey(to) != nullptr)
                return REG_ALREADY_EXISTS;
            changed = parent->renameSubKey(from, to);
            return REG_OK;
        });
    });
}

}  // namespace tarvek::registry
