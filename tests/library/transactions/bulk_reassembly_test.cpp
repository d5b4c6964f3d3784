// Accumulating reads put a reply together from packets read into one buffer, where
// continuation packets are read early over the end of what is held and the covered bytes put
// back. This compares that against a plain model of the rules (every packet read at the write
// position, a continuation's header moved out) on many random packet sequences: first packets
// in the middle of a reply, other classes, short and empty packets, tiny and full packets.
#include "library/transactions/bulk_reassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace tarvek {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes packet(uint16_t classId, uint16_t continuation, bool more, std::size_t dataSize,
             std::mt19937& random) {
    Bytes bytes(kGatherHeaderSize + dataSize);
    const auto length = static_cast<uint16_t>(bytes.size());
    const uint16_t words[] = {length, classId, continuation, static_cast<uint16_t>(more ? 1 : 0)};
    std::memcpy(bytes.data(), words, sizeof words);
    for (std::size_t i = kGatherHeaderSize; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(random());
    }
    return bytes;
}

// The rules, written plainly: each transfer lands at the write position.
struct Model {
    Bytes buffer = Bytes(kReassemblySize, 0);
    std::size_t held = 0;
    int64_t received = 0, declared = 0;
    bool gathered = false;

    // Returns false when gathering ends.
    bool accept(const Bytes& transfer, uint16_t classId) {
        const std::size_t room = kReassemblySize - held;
        const std::size_t count = std::min({transfer.size(), kBulkReadSize, room});
        std::copy_n(transfer.begin(), count, buffer.begin() + static_cast<std::ptrdiff_t>(held));
        if (count < kGatherHeaderSize) {
            return false;
        }
        const auto word = [&](std::size_t at) {
            return static_cast<uint16_t>(buffer[held + at] | (buffer[held + at + 1] << 8));
        };
        if (word(2) != classId) {
            return true;
        }
        const uint16_t flags = word(6);
        if (count > kGatherHeaderSize) {
            if (!gathered) {
                received = static_cast<int64_t>(count) - 4;
                declared = word(0) - 4;
            } else {
                received += static_cast<int64_t>(count - kGatherHeaderSize);
                declared += word(0) - 8;
            }
            gathered = true;
            if (word(4) == 0) {
                held += count;
            } else {
                std::memmove(&buffer[held], &buffer[held + kGatherHeaderSize],
                             count - kGatherHeaderSize);
                held += count - kGatherHeaderSize;
            }
        }
        return (flags & 1) != 0 && received < static_cast<int64_t>(kReassemblySize) &&
               kReassemblySize - held >= kGatherHeaderSize + 1;
    }
};

TEST(BulkReassembly, GathersExactlyAsPacketsReadAtTheWritePositionWould) {
    constexpr uint16_t kClass = 3;
    std::mt19937 random(12345);
    for (int round = 0; round < 400; ++round) {
        std::unique_ptr<BulkReassembly> reply = BulkReassembly::create(kClass);
        ASSERT_TRUE(reply);
        reply->beginGather();
        Model model;
        bool going = true;
        for (int step = 0; going && step < 40; ++step) {
            const auto kind = static_cast<unsigned>(random() % 10);
            const std::size_t dataSize =
                random() % 4 == 0 ? random() % 12 : random() % (kBulkReadSize - 7);
            Bytes transfer;
            if (kind == 0) {
                transfer = packet(kClass + 1, 0, true, dataSize, random);  // another class
            } else if (kind == 1) {
                transfer = packet(kClass, 0, true, dataSize, random);  // a first packet again
            } else if (kind == 2 && random() % 4 == 0) {
                transfer.assign(random() % kGatherHeaderSize, 0x55);  // too short
            } else {
                transfer = packet(kClass, static_cast<uint16_t>(1 + random() % 3),
                                  random() % 12 != 0, dataSize, random);
            }
            const std::span<uint8_t> target = reply->gatherTarget();
            const std::size_t count = std::min(transfer.size(), target.size());
            std::copy_n(transfer.begin(), count, target.begin());
            const BulkReassembly::GatherStep outcome = reply->acceptGathered(count);
            going = model.accept(transfer, kClass);
            const bool replyGoesOn = outcome == BulkReassembly::GatherStep::Continue;
            ASSERT_EQ(replyGoesOn, going) << "round " << round << " step " << step;
        }
        std::vector<uint8_t> ours(kReassemblySize + 8, 0xEE);
        std::vector<uint8_t> expected(kReassemblySize + 8, 0xEE);
        const ZtStatus result = reply->deliver(ours.data(), static_cast<int32_t>(kReassemblySize));
        const int64_t payload = model.declared - 4;
        if (model.declared > model.received || model.declared < 4 ||
            8 + static_cast<std::size_t>(static_cast<uint16_t>(payload)) > model.held) {
            EXPECT_LT(result, 0) << "round " << round;
            continue;
        }
        const auto size = static_cast<std::size_t>(static_cast<uint16_t>(payload));
        std::copy_n(model.buffer.begin() + 8, size, expected.begin());
        ASSERT_EQ(result, static_cast<ZtStatus>(size)) << "round " << round;
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), expected.begin())) << "round " << round;
    }
}

}  // namespace
}  // namespace tarvek
