// The key of a bus file: FNV-1a over its folder's identity and its name.
#include "simulation/bus_file_identity.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace tarvek::transport::simulated {
std::filesystem::path resolvedBusFile(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) {
        return file.lexically_normal();
    }
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

uint64_t hashOf(std::string_view bytes) {
    constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325;
    constexpr uint64_t FNV_PRIME = 0x100000001b3;
    uint64_t hash = FNV_OFFSET;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * FNV_PRIME;
    }
    return hash;
}

std::string hashKey(std::string_view bytes) {
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hashOf(bytes)));
    return key;
}

std::string busFileKey(const std::filesystem::path& file) {
    // The folder by device and inode, so that every path to it counts (links, bind mounts),
    // and the name in it, so that saving by renaming a new file over the old one keeps the key
    // (the file's own inode changes with every such save).
    const std::filesystem::path resolved = resolvedBusFile(file);
    struct stat folder {};
    if (stat(resolved.parent_path().c_str(), &folder) != 0) {
        return hashKey(resolved.string());  // no folder yet: its path is all there is
    }
    char identity[64];
    std::snprintf(identity, sizeof identity, "%llx:%llx/",
                  static_cast<unsigned long long>(folder.st_dev),
                  static_cast<unsigned long long>(folder.st_ino));
    return hashKey(identity + resolved.filename().string());
}

std::string namedMutexPrefix(const std::filesystem::path& file) {
    return "sim-" + busFileKey(file) + "-";
}

}  // namespace tarvek::transport::simulated
