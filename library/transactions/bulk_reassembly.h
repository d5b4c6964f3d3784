// The packet handling of one ZtReadData attempt sequence: where each bulk IN transfer lands in
// the 65535-byte reassembly buffer, what it adds to the reply, and what the caller gets.
// Pure over byte spans (no pipe, no clock): the read and the fuzz targets drive the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "library/transport/wire_constants.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

inline constexpr std::size_t kReassemblySize = 65535;
inline constexpr std::size_t kBulkReadSize = 4096;
inline constexpr int32_t kRawClass = 0xFFFF;

class BulkReassembly {
  public:
    // Null when the buffer cannot be had.
    static std::unique_ptr<BulkReassembly> create(int32_t classId);
    ~BulkReassembly();
    BulkReassembly(const BulkReassembly&) = delete;
    BulkReassembly& operator=(const BulkReassembly&) = delete;

    // Whether the next attempt gathers several packets: `readMode` 1, unless the last attempt
    // left a raw-class packet at the start of the buffer.
    bool gathersNextAttempt(uint16_t readMode) const;

    // Single-packet mode: the next transfer goes to the start of the buffer.
    std::span<uint8_t> singleTarget();
    void acceptSingle(std::size_t received);

    // Accumulating mode. beginGather() starts an attempt; each transfer goes to
    // gatherTarget(), asked for once before each read, which never reaches past the buffer (at
    // the end it asks only for the room left, and is empty once no packet with data would
    // fit); acceptGathered() then takes the transfer in.
    enum class GatherStep {
        Continue,  // read the next transfer
        Empty,     // a 0-byte transfer: read again after a pause while time is left
        Failed,    // a transfer too short for the header: the read fails
        Done,      // the last packet came, or the buffer is full
    };
    void beginGather();
    std::span<uint8_t> gatherTarget();
    GatherStep acceptGathered(std::size_t received);

    // After the attempt's reads: whether a reply is complete, or another attempt is needed.
    bool replyComplete() const;

    // Copies a complete reply to the caller. The byte count; ZT_ERROR_USER_BUFFER when the
    // reply is longer than `size` (the first `size` bytes are copied);
    // ZT_ERROR_RAW_READ_PROTOCOL when its declared length exceeds what arrived or falls below
    // the header (nothing copied).
    [[nodiscard]] ZtStatus deliver(uint8_t* buffer, int32_t size) const;

  private:
    BulkReassembly(int32_t classId, std::unique_ptr<uint8_t[]> buffer);
    uint16_t wordAt(std::size_t offset) const;
    std::size_t gatherOffset() const;
    void restoreOverlapped();
    bool requestedClass(uint16_t classWord) const;

    int32_t classId_;
    std::unique_ptr<uint8_t[]> buffer_;
    // The reply as the last attempt saw it: bytes received (n), declared length, where its data
    // begins, and how many bytes of the buffer it wrote (the data never reaches past those).
    std::size_t received_ = 0;
    int64_t declared_ = 0;
    std::size_t dataOffset_ = kSingleHeaderSize;
    std::size_t held_ = 0;
    bool gathered_ = false;  // accumulating: at least one packet gathered
    std::array<uint8_t, kGatherHeaderSize> overlapped_{};  // held bytes under a packet read early
};

}  // namespace tarvek
