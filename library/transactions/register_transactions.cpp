// Register transactions: one control transfer, then the completion wait. Writes retry through
// device-list updates, so that an instrument unplugged and replugged mid-call still gets it.
#include "library/transactions/register_transactions.h"

#include <algorithm>
#include <array>
#include <memory>

#include "library/transactions/access_barrier.h"
#include "library/transactions/completion_wait.h"
#include "library/transactions/event_queue.h"
#include "library/transactions/transaction_timing.h"
#include "library/transactions/transfer_status.h"

namespace tarvek {
namespace {

// Pause between retry steps: 100 ms per SnoozeTimer unit, 100 ms when the setting is 0.
constexpr uint32_t kRetryPauseFactor = 100;

transport::VendorRequest registerRequest(int32_t id, int32_t channelId) {
    // Both were checked to fit their 16-bit fields (fitsWireField).
    return transport::VendorRequest{kRegisterRequest, static_cast<uint16_t>(id),
                                    static_cast<uint16_t>(channelId)};
}

// wValue and wIndex are 16 bits wide. A larger id or channel cut to 16 bits would address
// another register, and the completion would then be sought under the whole id in vain.
bool fitsWireField(int32_t value) {
    return value >= 0 && value <= kMaxControlLength;
}

// What a transaction holds from its entry checks to its end: the session as resolved, the
// access mutex and the reservation of its completion record.
struct Transaction {
    SessionLink link;
    std::unique_ptr<AccessHold> hold;
    std::unique_ptr<CompletionReservation> reservation;
};

// The checks every register transaction makes before its transfer, in this order: session,
// buffer, size, id and channel, access mutex, connection. A transaction that takes the access
// mutex keeps it until its completion record is taken: no other thread or process polls the
// pipe meanwhile, so nobody else can receive the record and lose it. Capability reads wait
// for it too: one that went ahead without it lost its completion to another program's poll
// and then took the completion of the next transaction on its id.
ZtStatus enterTransaction(SessionPort& port, int32_t deviceHandle, int32_t id, int32_t channelId,
                          const void* value, int32_t size, Transaction& transaction) {
    SessionLink& link = transaction.link;
    const ZtStatus resolved = port.resolve(deviceHandle, link);
    if (resolved != ZT_SUCCESS) {
        return resolved;
    }
    if (value == nullptr && size != 0) {
        return ZT_ERROR_NULL_POINTER;
    }
    if (size < 0) {
        return ZT_ERROR_USER_BUFFER;
    }
    if (!fitsWireField(id)) {
        return ZT_ERROR_PARAMETER2;
    }
    if (!fitsWireField(channelId)) {
        return ZT_ERROR_PARAMETER3;
    }
    transaction.hold = std::make_unique<AccessHold>(link.accessMutex);
    if (const ZtStatus held = transaction.hold->status(); held != ZT_SUCCESS) {
        return held;
    }
    if (link.usbDevice == nullptr) {
        return ZT_ERROR_DEVICE_DISCONNECTED;
    }
    transaction.reservation = reserveCompletion(link, id);
    return ZT_SUCCESS;
}

ZtStatus completeTransaction(SessionPort& port, int32_t deviceHandle, Transaction& transaction,
                             int32_t id) {
    return awaitCompletion(port, deviceHandle, transaction.link, id, transaction.reservation.get());
}

transport::TransportStatus sendWrite(const SessionLink& link,
                                     const transport::VendorRequest& request, const void* value,
                                     int32_t size) {
    auto length = static_cast<uint32_t>(size);
    return link.usbDevice->vendorOutRequest(request, static_cast<const uint8_t*>(value), length);
}

// Retries a failed write until it goes through or the window closes; `link` follows the
// session to the connection an update gives it. Returns the last transfer status.
transport::TransportStatus retryWrite(SessionPort& port, int32_t deviceHandle, SessionLink& link,
                                      const transport::VendorRequest& request, const void* value,
                                      int32_t size, transport::TransportStatus status) {
    // Unsigned 32-bit on purpose: a time-out of 0xFFFFFFFF gives a window of 9999 ms, not an
    // endless one.
    const uint32_t window = link.attributes.timeoutMs + kWriteRetryExtraMs;
    const uint32_t snooze = snoozeBase(port);
    const uint32_t pause = snooze == 0 ? kRetryPauseFactor : scaledPause(snooze, kRetryPauseFactor);
    platform::Clock& clock = port.clock();
    const uint64_t start = clock.nowMs();
    do {
        clock.sleepMs(pause);
        // Its own result does not matter: whether the session came back is what resolve says.
        static_cast<void>(port.updateDeviceList());
        clock.sleepMs(pause);
        SessionLink current;
        if (port.resolve(deviceHandle, current) == ZT_SUCCESS && current.usbDevice != nullptr) {
            link = current;
            status = sendWrite(link, request, value, size);
        }
        if (status == transport::TRANSPORT_SUCCESS) {
            break;
        }
    } while (elapsedSince(clock, start) < window);
    return status;
}

ZtStatus readRegisterRequest(SessionPort& port, int32_t deviceHandle, int32_t id, int32_t channelId,
                             void* value, int32_t size, int32_t& count) {
    Transaction transaction;
    const ZtStatus entered =
        enterTransaction(port, deviceHandle, id, channelId, value, size, transaction);
    if (entered != ZT_SUCCESS) {
        return entered;
    }
    // A larger buffer is fine, but wLength cannot ask for more than 65535 bytes; cut to 16
    // bits it would ask for a few bytes, or none.
    auto length = static_cast<uint32_t>(std::min(size, kMaxControlLength));
    const transport::TransportStatus status = transaction.link.usbDevice->vendorInRequest(
        registerRequest(id, channelId), static_cast<uint8_t*>(value), length);
    if (const ZtStatus mapped = libraryStatusOf(TransferStep::RegisterRead, status);
        mapped != ZT_SUCCESS) {
        return mapped;
    }
    count = static_cast<int32_t>(std::min(length, static_cast<uint32_t>(size)));
    const ZtStatus completed = completeTransaction(port, deviceHandle, transaction, id);
    return completed < 0 ? completed : ZT_SUCCESS;
}

}  // namespace

ZtStatus setRegister(SessionPort& port, int32_t deviceHandle, int32_t regId, int32_t channelId,
                     const void* value, int32_t size) {
    Transaction transaction;
    const ZtStatus entered =
        enterTransaction(port, deviceHandle, regId, channelId, value, size, transaction);
    if (entered != ZT_SUCCESS) {
        return entered;
    }
    // Cut to 16 bits, wLength would send the instrument only part of the value and the
    // write would still be reported as done.
    if (size > kMaxControlLength) {
        return ZT_ERROR_USER_BUFFER;
    }
    SessionLink& link = transaction.link;
    const transport::VendorRequest request = registerRequest(regId, channelId);
    transport::TransportStatus status = sendWrite(link, request, value, size);
    // A control transfer that timed out may still have reached the instrument; its completion
    // event decides, and a retry could apply the write twice.
    if (status != transport::TRANSPORT_SUCCESS && status != transport::TRANSPORT_TIMEOUT) {
        status = retryWrite(port, deviceHandle, link, request, value, size, status);
        // The retry may have moved the session to a new connection and queue: the record is
        // awaited there.
        transaction.reservation = reserveCompletion(link, regId);
    }
    if (const ZtStatus mapped = libraryStatusOf(TransferStep::RegisterWrite, status);
        mapped != ZT_SUCCESS) {
        return mapped;
    }
    return completeTransaction(port, deviceHandle, transaction, regId);
}

ZtStatus sendCommand(SessionPort& port, int32_t deviceHandle, int32_t commandId) {
    return setRegister(port, deviceHandle, commandId, 0, nullptr, 0);
}

ZtStatus getRegister(SessionPort& port, int32_t deviceHandle, int32_t regId, int32_t channelId,
                     void* value, int32_t size) {
    int32_t count = 0;
    const ZtStatus status =
        readRegisterRequest(port, deviceHandle, regId, channelId, value, size, count);
    return status == ZT_SUCCESS ? count : status;
}

ZtStatus getDeviceCaps(SessionPort& port, int32_t deviceHandle, int32_t capsId, int32_t channelId,
                       void* value, int32_t size) {
    // On the wire a capability read is a register read of the capability's id.
    return getRegister(port, deviceHandle, capsId, channelId, value, size);
}

ZtStatus getStatus(SessionPort& port, int32_t deviceHandle) {
    std::array<uint8_t, 2> word{};
    int32_t count = 0;
    const ZtStatus status = readRegisterRequest(port, deviceHandle, kStatusRegister, 0, word.data(),
                                                static_cast<int32_t>(word.size()), count);
    if (status != ZT_SUCCESS) {
        return status;
    }
    return static_cast<ZtStatus>(word[0] | (word[1] << 8));
}

}  // namespace tarvek
