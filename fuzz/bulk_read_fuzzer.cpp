// Bulk replies are device input: length words, class words, continuation and flag words may
// claim anything, in either read mode. Whatever arrives, a read must store no more than the
// caller's size, report no more than it stored, leave the buffer alone when it fails (but for
// a reply too long for it), and in single-packet mode hand out exactly the bytes the last
// transfer carried.
// Input: a setup (flags, class selector, 16-bit class, size selector, 16-bit size, time-out,
// snooze), then the script of pipe reads described in fake_port.h.
#include <cstring>

#include "fuzz/fake_port.h"
#include "fuzz/guarded_buffer.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/bulk_reassembly.h"

namespace tarvek::fuzz {
namespace {

struct Setup {
    bool once = false;  // readDataOnce instead of readData
    bool nullBuffer = false;
    int32_t classId = 0;
    int32_t size = 0;
};

int32_t classOf(uint8_t selector, uint16_t word) {
    switch (selector % 4) {
        case 0:
            return kRawClass;
        case 1:
            return 0x10000 | word;  // beyond the class word: matches no packet
        case 2:
            return -1 - word;
        default:
            return word;
    }
}

int32_t sizeOf(uint8_t selector, uint16_t word) {
    switch (selector % 4) {
        case 0:
            return -1 - word;
        case 1:
            return word % 16;  // 0 and the sizes below a header
        case 2:
            return static_cast<int32_t>(kReassemblySize) - 64 + word % 128;
        default:
            return word;
    }
}

uint16_t readModeOf(uint8_t selector) {
    constexpr uint16_t kModes[] = {0, 1, 2, 0xFFFF};
    return kModes[selector % 4];
}

Setup configure(FuzzInput& input, ScriptedPort& port) {
    Setup setup;
    const uint8_t flags = input.u8();
    setup.once = (flags & 0x01) != 0;
    SessionAttributes& a = port.attributes();
    a.readMode = readModeOf(static_cast<uint8_t>(flags >> 1));
    a.bulkInEndpointSelect = (flags & 0x08) != 0 ? 1 : 0;
    setup.nullBuffer = (flags & 0x30) == 0x30;
    if ((flags & 0xC0) == 0xC0) {
        port.device().bindStatus = transport::TRANSPORT_NO_PIPE;
    }
    const uint8_t classSelector = input.u8();
    setup.classId = classOf(classSelector, input.u16());
    const uint8_t sizeSelector = input.u8();
    setup.size = sizeOf(sizeSelector, input.u16());
    const uint8_t timeout = input.u8();
    a.timeoutMs = timeout == 0 ? transport::NO_TIMEOUT : timeout * 100U;
    port.snooze = input.u8();
    return setup;
}

void checkRead(FuzzInput& input) {
    ScriptedPort port(input);
    const Setup setup = configure(input, port);
    GuardedBuffer out(static_cast<std::size_t>(std::max(setup.size, 0)));
    uint8_t* buffer = setup.nullBuffer ? nullptr : out.data();
    const ZtStatus status =
        setup.once ? readDataOnce(port, ScriptedPort::kHandle, setup.classId, buffer, setup.size)
                   : readData(port, ScriptedPort::kHandle, setup.classId, buffer, setup.size);
    FUZZ_CHECK(out.guardIntact());
    if (buffer == nullptr && setup.size != 0) {
        FUZZ_CHECK(status == ZT_ERROR_NULL_POINTER && port.device().reads() == 0);
        return;
    }
    if (setup.size < 0 && !setup.once) {
        FUZZ_CHECK(status == ZT_ERROR_USER_BUFFER && port.device().reads() == 0);
        return;
    }
    if (status >= 0 && setup.size >= 0) {
        FUZZ_CHECK(status <= setup.size && static_cast<std::size_t>(status) <= kReassemblySize);
    }
    // readData's second attempt may follow a first that filled the buffer before it failed;
    // only a single attempt promises an untouched buffer.
    if (!setup.once) {
        return;
    }
    if (status < 0 && status != ZT_ERROR_USER_BUFFER) {
        FUZZ_CHECK(out.untouchedFrom(0));
        return;
    }
    const std::size_t stored = status >= 0 ? static_cast<std::size_t>(status) : out.size();
    FUZZ_CHECK(out.untouchedFrom(stored));
    const SessionAttributes& a = port.attributes();
    if (a.readMode != 1 && stored > 0) {
        const std::size_t offset = setup.classId == kRawClass ? 0 : kSingleHeaderSize;
        const std::vector<uint8_t>& last = port.device().lastTransfer();
        FUZZ_CHECK(offset + stored <= last.size());
        FUZZ_CHECK(std::memcmp(out.data(), last.data() + offset, stored) == 0);
    }
}

}  // namespace
}  // namespace tarvek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarvek::fuzz::FuzzInput input(data, size);
    tarvek::fuzz::checkRead(input);
    return 0;
}
