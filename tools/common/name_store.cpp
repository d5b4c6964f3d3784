// Store operations of the scanner on the registry hives.
#include "tools/common/name_store.h"

#include <algorithm>
#include <filesystem>

#include "platform/registry/letter_case.h"

namespace tarvek::tools {

using registry::Key;
using registry::RegResult;
using registry::Root;

namespace {

// The registry's text interface ends a name at its first zero byte; a name from the user
// could hold one, and passing it whole would store a key name the hive file cannot spell.
std::string_view untilZero(std::string_view text) {
    // Returns the part before the first zero byte. A text with no zero byte comes back whole,
    // because find gives npos and substr stops at the end.
    return text.substr(0, text.find('\0'));
}

RegResult setText(const registry::Registry& reg, const Key& key, std::string_view name,
                  std::string_view text) {
    // The copy exists so a zero byte can be appended, since a string_view need not be followed by
    // one; "abc" is stored as four bytes.
    std::string data(text);
    data.push_back('\0');  // stored with its terminating zero byte
    return reg.setValue(key, name, registry::REG_SZ, reinterpret_cast<const uint8_t*>(data.data()),
                        static_cast<uint32_t>(data.size()));
}

// Maps registry codes onto StoreOutcome. Any code not listed becomes Failed, so an unexpected code
// never reads as Done.
StoreOutcome outcomeOf(RegResult result) {
    switch (result) {
        case registry::REG_OK:
            return StoreOutcome::Done;
        case registry::REG_NOT_FOUND:
            return StoreOutcome::NotFound;
        case registry::REG_ACCESS_DENIED:
            return StoreOutcome::Refused;
        case registry::REG_BADDB:
            return StoreOutcome::Broken;
        case registry::REG_INVALID_PARAMETER:
            return StoreOutcome::Invalid;
        case registry::REG_ALREADY_EXISTS:
            return StoreOutcome::Taken;
        default:
            return StoreOutcome::Failed;
    }
}

}  // namespace

bool hiveUnusable(const registry::Registry& registry, Root root) {
    Key key;
    // Opening the empty path below a root opens the root's own key. Only REG_BADDB counts as
    // unusable; any other result, access denied included, leaves the hive usable.
    return registry.openKey(registry.root(root), "", key) == registry::REG_BADDB;
}

std::string hiveFault(const registry::Registry& registry, Root root) {
    if (!hiveUnusable(registry, root)) {
        return {};
    }
    const std::filesystem::path& file = registry.hivePath(root);
    std::error_code error;
    // The type of whatever stands at the hive's path picks the sentence. With the error_code
    // overload, a path that cannot be examined gives a non-regular type instead of throwing, so it
    // falls to the default wording.
    switch (std::filesystem::status(file, error).type()) {
        case std::filesystem::file_type::regular: {
            // Only a regular file gets the parser's message, cut down by lineAndReason. An empty
            // reason leaves just "cannot be parsed".
            const std::string reason = lineAndReason(registry.problem(root), file.string());
            return "cannot be parsed" + (reason.empty() ? std::string() : ": " + reason);
        }
        case std::filesystem::file_type::directory:
            return "is a folder, not a regular file";
        case std::filesystem::file_type::fifo:
            return "is a FIFO, not a regular file";
        default:
            return "is not a regular file";
    }
}

std::string lineAndReason(std::string_view message, const std::string& file) {
    std::string_view reason = message;
    // The file is cut off only when the message starts with exactly that path; otherwise the whole
    // message is parsed from its start.
    if (reason.substr(0, file.size()) == file) {
        reason.remove_prefix(file.size());
    }
    std::string where;
    if (!reason.empty() && reason.front() == ':') {
        reason.remove_prefix(1);
        const std::size_t digits = reason.find_first_not_of("0123456789");
        if (digits != 0 && digits != std::string_view::npos && reason[digits] == ':') {
            where = "line " + std::string(reason.substr(0, digits)) + ": ";
            reason.remove_prefix(digits + 1);
        }
    }
    // Leading spaces left after the colon are dropped, so "FILE: what" gives "what" and not "
    // what".
    while (!reason.empty() && reason.front() == ' ') {
        reason.remove_prefix(1);
    }
    return where + std::string(reason);
}

NameStore::NameStore(const registry::Registry& registry) : registry_(registry) {}

void NameStore::mergeMachineStore() {
    // Nothing happens when the machine store is absent or the user store cannot be opened or
    // created. The copy's result is discarded, so a merge that fails part way keeps what it
    // copied.
    Key machine;
    if (registry_.openKey(registry_.root(Root::LocalMachine), kStorePath, machine) !=
        registry::REG_OK) {
        return;
    }
    // openUserStore creates the user store key when it is missing, so a user without a store still
    // receives the machine names.
    const auto user = openUserStore();
    if (!user) {
        return;
    }
    (void)copyKeyTree(machine, *user);
}

// Copies the values first, then each subkey by opening the source child, creating the destination
// child and recursing. Nothing in the destination is deleted, so entries only the user has
// survive.
RegResult NameStore::copyKeyTree(const Key& source, const Key& destination) {
    registry::KeyInfo info;
    // The value and subkey counts are taken once, before copying; the enumeration indexes run up
    // to these counts.
    if (const RegResult result = registry_.queryInfo(source, info); result != registry::REG_OK) {
        return result;
    }
    for (uint32_t index = 0; index < info.valueCount; ++index) {
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // A value that fails to enumerate or to write stops the whole copy with its code; values
        // written before it stay.
        RegResult result = registry_.enumValue(source, index, name, type, data);
        if (result == registry::REG_OK) {
            result = registry_.setValue(destination, name, type, data.data(),
                                        static_cast<uint32_t>(data.size()));
        }
        if (result != registry::REG_OK) {
            return result;
        }
    }
    for (uint32_t index = 0; index < info.subKeyCount; ++index) {
        std::string name;
        Key sourceChild;
        Key destinationChild;
        RegResult result = registry_.enumKey(source, index, name);
        if (result == registry::REG_OK) {
            result = registry_.openKey(source, name, sourceChild);
        }
        if (result == registry::REG_OK) {
            result = registry_.createKey(destination, name, destinationChild);
        }
        // A subkey that cannot be enumerated, opened or created stops the copy with that code.
        if (result != registry::REG_OK) {
            return result;
        }
        (void)copyKeyTree(sourceChild, destinationChild);
    }
    return registry::REG_OK;
}

std::string NameStore::readText(const Key& key, std::string_view value, uint32_t capacity) {
    // The buffer is zero-filled so that data stored without a terminator still ends in a zero
    // inside the buffer.
    std::vector<uint8_t> buffer(capacity, 0);
    uint32_t size = capacity;
    // A value that grew since the key was asked for its longest data (another program wrote
    // meanwhile) does not fit and reads as empty text, as a missing one does.
    if (registry_.queryValue(key, value, buffer.data(), size) != registry::REG_OK) {
        return {};
    }
    // The text ends at the first zero byte, or at the end of the buffer when there is none.
    const auto end = std::find(buffer.begin(), buffer.end(), uint8_t{0});
    return std::string(buffer.begin(), end);
}

std::vector<StoredName> NameStore::listLogicalNames() {
    return listLogicalNames(Root::CurrentUser);
}

std::vector<StoredName> NameStore::listShownNames() {
    // The unusable check comes first so that nothing is merged into, or created in, a user hive
    // that cannot be parsed; the machine store is then only read.
    if (hiveUnusable(registry_, Root::CurrentUser)) {
        return listLogicalNames(Root::LocalMachine);
    }
    mergeMachineStore();
    return listLogicalNames(Root::CurrentUser);
}

std::vector<StoredName> NameStore::listLogicalNames(Root root) {
    std::vector<StoredName> names;
    Key store;
    // A store that cannot be opened or queried gives an empty list.
    if (registry_.openKey(registry_.root(root), kStorePath, store) != registry::REG_OK) {
        return names;
    }
    registry::KeyInfo info;
    if (registry_.queryInfo(store, info) != registry::REG_OK) {
        return names;
    }
    // A subkey that fails to enumerate or to read is skipped, so the list can be shorter than the
    // subkey count.
    for (uint32_t index = 0; index < info.subKeyCount; ++index) {
        std::string name;
        if (registry_.enumKey(store, index, name) != registry::REG_OK) {
            continue;
        }
        if (auto entry = readName(store, name)) {
            names.push_back(std::move(*entry));
        }
    }
    return names;
}

std::optional<StoredName> NameStore::readName(const Key& store, std::string_view name) {
    StoredName entry;
    Key subkey;
    // queryInfo on the name's own key gives the length of its longest value data, so one buffer
    // size fits all three values.
    registry::KeyInfo subInfo;
    if (registry_.openKey(store, name, subkey) != registry::REG_OK ||
        registry_.queryInfo(subkey, subInfo) != registry::REG_OK) {
        return std::nullopt;
    }
    entry.name = std::string(name);
    // The extra byte leaves room for a zero after data that lacks one. Longest data "abcd" (4
    // bytes) gives capacity 5, and readText returns "abcd".
    const uint32_t capacity = subInfo.maxValueDataLength + 1;
    entry.modelName = readText(subkey, "ModelName", capacity);
    entry.boxResource = readText(subkey, "BoxResource", capacity);
    entry.moduleResource = readText(subkey, "ModuleResource", capacity);
    return entry;
}

std::optional<StoredName> NameStore::findLogicalName(Root root, std::string_view name) {
    Key store;
    // A name that is empty before its first zero byte, or that holds a backslash, is refused
    // before any open. The empty path would open the store key itself, and a backslash would make
    // a path into a deeper key.
    if (untilZero(name).empty() || name.find('\\') != std::string_view::npos ||
        registry_.openKey(registry_.root(root), kStorePath, store) != registry::REG_OK) {
        return std::nullopt;
    }
    // The stored spelling comes from the enumeration: the open itself ignores letter case.
    registry::KeyInfo info;
    if (registry_.queryInfo(store, info) != registry::REG_OK) {
        return std::nullopt;
    }
    // A linear scan over stored spellings, ignoring case; the first match is read under its stored
    // spelling. "Foo" therefore finds a key stored as "FOO" and returns the name "FOO".
    for (uint32_t index = 0; index < info.subKeyCount; ++index) {
        std::string stored;
        if (registry_.enumKey(store, index, stored) == registry::REG_OK &&
            registry::equalIgnoringCase(stored, name)) {
            return readName(store, stored);
        }
    }
    return std::nullopt;
}

StoreOutcome NameStore::addLogicalName(Root root, const StoredName& entry) {
    Key store;
    // The store key is created when missing, so the first name added to a root also creates its
    // store.
    if (const RegResult result = registry_.createKey(registry_.root(root), kStorePath, store);
        result != registry::REG_OK) {
        return outcomeOf(result);
    }
    // An empty name opens the store key itself and so returns Taken here, before writeName could
    // answer Invalid.
    if (logicalNameExists(store, entry.name)) {
        return StoreOutcome::Taken;
    }
    return writeName(
        store, entry.name,
        {textValue("ModelName", entry.modelName), textValue("ModuleResource", entry.moduleResource),
         textValue("BoxResource", entry.boxResource)});
}

StoreOutcome NameStore::renameLogicalName(Root root, std::string_view from, std::string_view to) {
    Key store;
    if (const RegResult result = registry_.openKey(registry_.root(root), kStorePath, store);
        result != registry::REG_OK) {
        return result == registry::REG_NOT_FOUND ? StoreOutcome::NotFound : outcomeOf(result);
    }
    // The old name is matched ignoring case, and the rename uses its stored spelling. Apart from
    // the zero-byte check, `to` is judged by the registry, and its answer is mapped through
    // outcomeOf.
    const auto old = findLogicalName(root, from);
    if (!old) {
        return StoreOutcome::NotFound;
    }
    if (untilZero(to).size() != to.size()) {
        return StoreOutcome::Invalid;
    }
    // One write moves the name with everything below it, so that a failure leaves the old
    // name as it was and a success leaves no trace of it.
    return outcomeOf(registry_.renameKey(store, old->name, to));
}

StoreOutcome NameStore::removeLogicalName(Root root, std::string_view name) {
    Key store;
    if (const RegResult result = registry_.openKey(registry_.root(root), kStorePath, store);
        result != registry::REG_OK) {
        return result == registry::REG_NOT_FOUND ? StoreOutcome::NotFound : outcomeOf(result);
    }
    // The name is matched ignoring case, and the delete uses its stored spelling; refusals such as
    // a name with subkeys come back from deleteKey through outcomeOf.
    const auto entry = findLogicalName(root, name);
    if (!entry) {
        return StoreOutcome::NotFound;
    }
    return outcomeOf(registry_.deleteKey(store, entry->name));
}

NameStore::StoredValue NameStore::textValue(std::string_view name, std::string_view text) {
    // The text's bytes become the data; the terminating zero is added just below.
    StoredValue value{std::string(name), registry::REG_SZ, {text.begin(), text.end()}};
    value.data.push_back(0);  // stored with its terminating zero byte, as the scanner writes
    return value;
}

StoreOutcome NameStore::writeName(const Key& store, std::string_view name,
                                  const std::vector<StoredValue>& values) {
    // An empty name, or one with a zero byte inside, is Invalid before anything is created.
    if (untilZero(name).size() != name.size() || name.empty()) {
        return StoreOutcome::Invalid;
    }
    Key subkey;
    if (const RegResult result = registry_.createKey(store, name, subkey);
        result != registry::REG_OK) {
        return outcomeOf(result);
    }
    // Values are written in the given order. The first failure returns its outcome and leaves the
    // new subkey holding the values written before it.
    for (const auto& value : values) {
        if (const RegResult result =
                registry_.setValue(subkey, value.name, value.type, value.data.data(),
                                   static_cast<uint32_t>(value.data.size()));
            result != registry::REG_OK) {
            return outcomeOf(result);
        }
    }
    return StoreOutcome::Done;
}

std::optional<Key> NameStore::openUserStore() {
    Key store;
    // createKey opens the store key if it exists and creates it otherwise; any failure gives an
    // empty result.
    if (registry_.createKey(registry_.root(Root::CurrentUser), kStorePath, store) !=
        registry::REG_OK) {
        return std::nullopt;
    }
    return store;
}

bool NameStore::logicalNameExists(const Key& store, std::string_view name) {
    Key subkey;
    // The name is cut at its first zero byte, so "ab\0c" is tested as "ab".
    return registry_.openKey(store, untilZero(name), subkey) == registry::REG_OK;
}

bool NameStore::addLogicalName(const Key& store, std::string_view name, std::string_view modelName,
                               std::string_view moduleResource, std::string_view boxResource) {
    Key subkey;
    // Only this create decides the result. The three setText results below are ignored, so true
    // means the subkey exists, not that every value was written.
    if (registry_.createKey(store, untilZero(name), subkey) != registry::REG_OK) {
        return false;
    }
    (void)setText(registry_, subkey, "ModelName", modelName);
    (void)setText(registry_, subkey, "ModuleResource", moduleResource);
    (void)setText(registry_, subkey, "BoxResource", boxResource);
    return true;
}

void NameStore::deleteLogicalName(std::string_view name) {
    // The empty path names the store key itself, which a row without a name must not remove.
    if (untilZero(name).empty()) {
        return;
    }
    // Only the current-user store is touched; when it cannot be opened, there is nothing to
    // delete.
    Key store;
    if (registry_.openKey(registry_.root(Root::CurrentUser), kStorePath, store) !=
        registry::REG_OK) {
        return;
    }
    (void)registry_.deleteKey(store, untilZero(name));
}

}  // namespace tarvek::tools
