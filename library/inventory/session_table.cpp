// Slot and generation handles.
#include "library/inventory/session_table.h"

namespace tarvek {
namespace {

// The low 8 bits of a handle hold the slot, matching the 256 slots masked with kSlots - 1; the
// generation sits above them.
constexpr int kSlotBits = 8;
// Generations stay below 2^23 so that every handle is a positive, non-zero 32-bit value.
constexpr uint32_t kGenerationLimit = 1u << 23;

}  // namespace

// Example: slot 3 with generation 2 gives (2 << 8) | 3 = 515; the largest generation, 2^23 - 1,
// gives at most 2^31 - 1.
int32_t SessionTable::handleOf(int slot, uint32_t generation) {
    return static_cast<int32_t>((generation << kSlotBits) | static_cast<uint32_t>(slot));
}

TSSessionData* SessionTable::find(int32_t handle) {
    if (handle <= 0) {
        return nullptr;
    }
    const int slot = handle & (kSlots - 1);
    TSSessionData* session = slots_[slot].get();
    // A slot reused since the handle was issued has a higher generation, so the recomputed handle
    // differs and the old one is refused.
    if (session == nullptr || handleOf(slot, generations_[slot]) != handle ||
        session->magic != kSessionMagic) {
        return nullptr;
    }
    return session;
}

std::optional<int32_t> SessionTable::insert(std::unique_ptr<TSSessionData> session) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slots_[slot]) {
            continue;
        }
        uint32_t& generation = generations_[slot];
        // Generations run from 1 up to 2^23 - 1 and then wrap to 1, never 0, so slot 0 never
        // yields handle 0.
        generation = generation + 1 >= kGenerationLimit ? 1 : generation + 1;
        slots_[slot] = std::move(session);
        return handleOf(slot, generation);
    }
    return std::nullopt;
}

std::unique_ptr<TSSessionData> SessionTable::remove(int32_t handle) {
    if (find(handle) == nullptr) {
        return nullptr;
    }
    // The generation is left as it is; the next insert into this slot raises it.
    return std::move(slots_[handle & (kSlots - 1)]);
}

void SessionTable::forEach(const std::function<void(int32_t, TSSessionData&)>& visit) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slots_[slot]) {
            visit(handleOf(slot, generations_[slot]), *slots_[slot]);
        }
    }
}

}  // namespace tarvek
