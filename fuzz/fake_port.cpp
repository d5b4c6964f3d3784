// The scripted session and device of the transaction targets.
#include "fuzz/fake_port.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tarvek::fuzz {
namespace {

using transport::TransportStatus;

// Each unit of an operation's high five bits is 100 ms of virtual time: op 0x2A gives 0x2A >> 3 =
// 5, so 500 ms, and 0x2A & 7 = 2, so data.
constexpr uint32_t kTenthOfSecondMs = 100;
constexpr uint8_t kStatusBits = 7;

// One mutex for the whole run, unlinked at once: the mapping outlives the name, so no
// other process can meet it and a crash leaves nothing behind in /dev/shm.
std::shared_ptr<platform::NamedMutex> privateMutex() {
    // Built once per process, so every ScriptedPort of the run shares this mutex; the process id
    // keeps parallel fuzzing processes apart.
    static const std::shared_ptr<platform::NamedMutex> mutex = [] {
        const std::string name = "tarvek-fuzz-" + std::to_string(getpid());
        std::shared_ptr<platform::NamedMutex> made = platform::NamedMutex::openOrCreate(name);
        shm_unlink(platform::sharedMemoryName(name).c_str());
        return made;
    }();
    return mutex;
}

// Reset and write succeed without touching the input, so only reads draw operations from the
// script; the time-out argument is ignored because time moves only by the operation bytes.
class ScriptedBinding final : public transport::PipeBinding {
  public:
    explicit ScriptedBinding(ScriptedDevice& device) : device_(device) {}
    TransportStatus resetPipe() override { return transport::TRANSPORT_SUCCESS; }
    TransportStatus pipeRead(uint8_t* buffer, uint32_t& length, uint32_t) override {
        return device_.pipeRead(buffer, length);
    }
    // The access mutex is this run's alone, so nobody ever waits; were someone to, the read
    // would give way before it took its operation from the input.
    TransportStatus pipeReadGivingWay(uint8_t* buffer, uint32_t& length, uint32_t,
                                      const transport::OthersWaiting& othersWaiting) override {
        if (othersWaiting()) {
            length = 0;
            return transport::TRANSPORT_GAVE_WAY;
        }
        return device_.pipeRead(buffer, length);
    }
    TransportStatus pipeWrite(const uint8_t*, uint32_t&, uint32_t) override {
        return transport::TRANSPORT_SUCCESS;
    }

  private:
    ScriptedDevice& device_;
};

// A descriptor read's status byte: 0 succeeds, the rest spread over the failures that
// callers tell apart.
TransportStatus statusOf(uint8_t code) {
    // Codes 0 to 3 modulo 8 all succeed: 9 gives 1 and succeeds, while 12 gives 4 and reports a
    // removed device.
    switch (code % 8) {
        case 0:
        case 1:
        case 2:
        case 3:
            return transport::TRANSPORT_SUCCESS;
        case 4:
            return transport::TRANSPORT_NOT_PRESENT;
        case 5:
            return transport::TRANSPORT_NO_RESPONSE;
        case 6:
            return transport::TRANSPORT_STALL;
        default:
            return transport::TRANSPORT_FAILURE;
    }
}

}  // namespace

TransportStatus ScriptedDevice::pipeRead(uint8_t* buffer, uint32_t& length) {
    // Counted before the input check, so reads() includes time-outs from an exhausted input; a
    // target compares it with zero to show a rejected call never reached the pipe.
    ++reads_;
    if (input_.empty()) {
        length = 0;
        return transport::TRANSPORT_TIMEOUT;
    }
    const uint8_t op = input_.u8();
    // The clock moves before the status is chosen, so failing operations also spend time.
    clock_.advance(static_cast<uint64_t>(op >> 3) * kTenthOfSecondMs);
    switch (op & kStatusBits) {
        // Only an empty transfer clears lastTransfer_; a time-out, stall or removed device leaves
        // the previous transfer in place.
        case 4:
            length = 0;
            lastTransfer_.clear();
            return transport::TRANSPORT_SUCCESS;
        case 5:
            length = 0;
            return transport::TRANSPORT_TIMEOUT;
        case 6:
            length = 0;
            return transport::TRANSPORT_STALL;
        case 7:
            length = 0;
            return transport::TRANSPORT_NOT_PRESENT;
        default:
            break;
    }
    // The 16-bit count is capped at the caller's length: a count of 300 against a length of 64
    // stores 64 bytes.
    const uint32_t count = std::min<uint32_t>(input_.u16(), length);
    const std::span<const uint8_t> given = input_.bytes(count);
    std::copy(given.begin(), given.end(), buffer);
    std::fill(buffer + given.size(), buffer + count, uint8_t{0});
    // Copied from the buffer after the zero fill, so the padding is part of the recorded transfer.
    lastTransfer_.assign(buffer, buffer + count);
    length = count;
    return transport::TRANSPORT_SUCCESS;
}

TransportStatus ScriptedDevice::open(int, const transport::DeviceInterfaceList*) {
    return transport::TRANSPORT_SUCCESS;
}

TransportStatus ScriptedDevice::readDeviceDescriptor(
    std::span<uint8_t, transport::DEVICE_DESCRIPTOR_SIZE> descriptor) {
    // On failure no further byte is taken and the descriptor is left as it was.
    const TransportStatus status = statusOf(input_.u8());
    if (status != transport::TRANSPORT_SUCCESS) {
        return status;
    }
    constexpr std::size_t kProductIndex = 15;
    // Only byte 15 comes from the input; the length byte and type 1 are fixed.
    std::fill(descriptor.begin(), descriptor.end(), uint8_t{0});
    descriptor[0] = static_cast<uint8_t>(descriptor.size());
    descriptor[1] = 1;
    descriptor[kProductIndex] = input_.u8();
    return transport::TRANSPORT_SUCCESS;
}

TransportStatus ScriptedDevice::readStringDescriptor(uint8_t, uint16_t, uint8_t* buffer,
                                                     uint32_t& size) {
    const TransportStatus status = statusOf(input_.u8());
    if (status != transport::TRANSPORT_SUCCESS) {
        size = 0;
        return status;
    }
    // Unlike a pipe read, a short input is not padded: size reports only the bytes that were
    // actually given.
    const std::span<const uint8_t> given = input_.bytes(std::min<uint32_t>(input_.u16(), size));
    std::copy(given.begin(), given.end(), buffer);
    lastTransfer_.assign(given.begin(), given.end());
    size = static_cast<uint32_t>(given.size());
    return transport::TRANSPORT_SUCCESS;
}

TransportStatus ScriptedDevice::vendorInRequest(const transport::VendorRequest&, uint8_t*,
                                                uint32_t& length) {
    // Vendor requests always fail with nothing transferred, and they take no input.
    length = 0;
    return transport::TRANSPORT_FAILURE;
}

TransportStatus ScriptedDevice::vendorOutRequest(const transport::VendorRequest&, const uint8_t*,
                                                 uint32_t& length) {
    length = 0;
    return transport::TRANSPORT_FAILURE;
}

TransportStatus ScriptedDevice::selectConfiguration() {
    return transport::TRANSPORT_SUCCESS;
}

TransportStatus ScriptedDevice::bindPipe(uint8_t,
                                         std::unique_ptr<transport::PipeBinding>& binding) {
    // A target can force a failure here, as the bulk fuzzer does with TRANSPORT_NO_PIPE.
    if (bindStatus != transport::TRANSPORT_SUCCESS) {
        return bindStatus;
    }
    binding = std::make_unique<ScriptedBinding>(*this);
    return transport::TRANSPORT_SUCCESS;
}

// clock_ is declared before device_, so it is already constructed when the device takes a
// reference to it.
ScriptedPort::ScriptedPort(FuzzInput& input)
    : device_(std::make_shared<ScriptedDevice>(input, clock_)) {
    link_.usbDevice = device_;
    link_.eventQueue = std::make_shared<EventQueue>();
    link_.accessMutex = privateMutex();
    link_.resourceName = "USB::0x5C1B::0x1::1";
    link_.vendorId = 0x5C1B;
    link_.productId = 1;
}

ZtStatus ScriptedPort::resolve(int32_t deviceHandle, SessionLink& link) {
    if (deviceHandle != kHandle) {
        return ZT_ERROR_INVALID_OBJECT;
    }
    link = link_;
    return ZT_SUCCESS;
}

ZtStatus ScriptedPort::changeAttributes(int32_t deviceHandle,
                                        const std::function<void(SessionAttributes&)>& change) {
    if (deviceHandle != kHandle) {
        return ZT_ERROR_INVALID_OBJECT;
    }
    // The change goes straight into the stored attributes, so the next resolve hands it out.
    change(link_.attributes);
    return ZT_SUCCESS;
}

}  // namespace tarvek::fuzz
