// The key of a bus file: FNV-1a over its resolved path.
#include "library/transport/simulated/bus_file_identity.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace tarvek::transport::simulated {
// Falls back step by step: the lexically normalised input when no absolute path can be formed, the
// normalised absolute path when canonicalising fails; otherwise symlinks in the existing part are
// resolved, so different spellings of one file give one key.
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
        // The cast keeps bytes above 0x7F from sign-extending into the high bits before the xor.
        hash = (hash ^ static_cast<unsigned char>(c)) * FNV_PRIME;
    }
    return hash;
}

std::string hashKey(std::string_view bytes) {
    // Sixteen zero-padded hex digits plus the terminator, so every key has the same length.
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hashOf(bytes)));
    return key;
}

std::string busFileKey(const std::filesystem::path& file) {
    return hashKey(resolvedBusFile(file).string());
}

std::string namedMutexPrefix(const std::filesystem::path& file) {
    return "sim-" + busFileKey(file) + "-";
}

}  // namespace tarvek::transport::simulated
