// The kernel's usbfs interface of one emulated device, answered by a simulated instrument.
#include "tests/libusb/usbfs_emulator.h"

// <sys/ioctl.h> must come before the usbfs header, which uses its macros.
#include <sys/ioctl.h>
//
#include <linux/usbdevice_fs.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tarvek::transport::libusb::testing {

namespace {

// A control URB's buffer starts with the 8-byte setup packet and its data follows. `submit`
// refuses a shorter control buffer with EINVAL, and `reap` copies IN bytes in after this offset.
constexpr std::size_t kSetupSize = 8;
// Bit 7 marks IN both in a setup packet's requestType and in an endpoint address; for example,
// endpoint 0x81 is IN endpoint 1 and 0x02 is OUT endpoint 2.
constexpr uint8_t kDirectionIn = 0x80;
// Answered to USBDEVFS_GET_CAPABILITIES. Reaping after disconnect matches `handleIoctl`, which
// still serves reaps once `removed_` is set.
constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Drops a resolved umockdev data object when it leaves scope, so the early returns below cannot
// leak it. URB data that must outlive the ioctl is kept in `urbs_` instead.
struct DataRef {
    UMockdevIoctlData* data = nullptr;
    ~DataRef() {
        if (data != nullptr) {
            g_object_unref(data);
        }
    }
};

// Little-endian 16-bit read; for example, bytes {0x10, 0x00} give 0x0010.
uint16_t le16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Views a resolved data block as the client's URB struct. It is only meaningful for data resolved
// with at least sizeof(usbdevfs_urb) bytes.
usbdevfs_urb* urbOf(UMockdevIoctlData* data) {
    return reinterpret_cast<usbdevfs_urb*>(data->data);
}

}  // namespace

// The handler reference created here is owned by this object and dropped in the destructor. Both
// signals carry `this` as user data for the static trampolines.
UsbfsEmulator::UsbfsEmulator(std::shared_ptr<simulated::Instrument> instrument,
                             std::string claimsFolder, int address)
    : instrument_(std::move(instrument)),
      handler_(umockdev_ioctl_base_new()),
      claimsFolder_(std::move(claimsFolder)),
      address_(address) {
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsEmulator::onIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&UsbfsEmulator::onClientConnected),
                     this);
}

// Signals are disconnected first, so that no ioctl reaches a half-destroyed object. Closing each
// claim's lock file drops its flock, which lets another process's emulation claim the interface.
UsbfsEmulator::~UsbfsEmulator() {
    g_signal_handlers_disconnect_by_data(handler_, this);
    for (Urb& urb : urbs_) {
        g_object_unref(urb.data);
    }
    for (auto& [interface, claim] : claims_) {
        ::close(claim.lockFile);
        g_object_unref(claim.holder);
    }
    g_object_unref(handler_);
}

void UsbfsEmulator::markRemoved() {
    // Taken because `removed_` is read by `handleIoctl` on umockdev's thread.
    std::lock_guard lock(mutex_);
    removed_ = true;
}

NodeActivity UsbfsEmulator::activity() const {
    std::lock_guard lock(mutex_);
    NodeActivity now = activity_;
    // `pendingUrbs` is counted from the list at the moment of the call, so it includes discarded
    // URBs that have not been reaped yet.
    now.pendingUrbs = static_cast<int>(urbs_.size());
    return now;
}

gboolean UsbfsEmulator::onIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client,
                                gpointer self) {
    // Returning TRUE tells umockdev the request was answered. `handleIoctl` returns true on every
    // path, so unknown requests are completed with ENOTTY rather than passed on.
    return static_cast<UsbfsEmulator*>(self)->handleIoctl(client) ? TRUE : FALSE;
}

void UsbfsEmulator::onClientConnected(UMockdevIoctlBase* /*handler*/,
                                      UMockdevIoctlClient* /*client*/, gpointer self) {
    auto* emulator = static_cast<UsbfsEmulator*>(self);
    std::lock_guard lock(emulator->mutex_);
    // Counts every file opened on the node; the public API test uses this to prove a foreign
    // device was never opened.
    ++emulator->activity_.opens;
}

bool UsbfsEmulator::handleIoctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    std::lock_guard lock(mutex_);
    ++activity_.ioctls;
    // After removal, reaps still go through so that URBs in flight end with -ESHUTDOWN from
    // `settle`. Every other request fails with ENODEV.
    const bool reaping = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
    if (removed_ && !reaping) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            DataRef caps{umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                     sizeof(uint32_t), nullptr)};
            // This writes into umockdev's local copy of the argument, which goes back to the
            // client when the ioctl completes.
            std::memcpy(caps.data->data, &kCapabilities, sizeof kCapabilities);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_SUBMITURB:
            submit(client);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            reap(client);
            return true;
        case USBDEVFS_DISCARDURB:
            discard(client);
            return true;
        case USBDEVFS_CLAIMINTERFACE:
            claim(client, sizeof(unsigned), false);
            return true;
        case USBDEVFS_DISCONNECT_CLAIM:  // how libusb claims with kernel-driver auto-detach
            // The disconnect-claim struct begins with the interface number, so `claim` reads the
            // same leading unsigned from the larger argument.
            claim(client, sizeof(usbdevfs_disconnect_claim), false);
            return true;
        case USBDEVFS_RELEASEINTERFACE:
            claim(client, sizeof(unsigned), true);
            return true;
        case USBDEVFS_CLEAR_HALT: {
            DataRef endpoint{umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                         sizeof(unsigned), nullptr)};
            unsigned value = 0;
            std::memcpy(&value, endpoint.data->data, sizeof value);
            activity_.clearedHalts.push_back(static_cast<uint8_t>(value));
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_SETCONFIGURATION:
            ++activity_.setConfigurations;
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_RESET:
            ++activity_.resets;
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_GETDRIVER:  // no kernel driver holds the interface
            ++activity_.driverRequests;
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        case USBDEVFS_IOCTL:  // a driver detach or re-attach; there is none
            ++activity_.driverRequests;
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return true;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

void UsbfsEmulator::claim(UMockdevIoctlClient* client, std::size_t argumentSize, bool release) {
    DataRef argument{umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                 argumentSize, nullptr)};
    unsigned interface = 0;
    std::memcpy(&interface, argument.data->data, sizeof interface);
    // Claims are keyed by interface number only, per emulated device.
    auto holder = claims_.find(interface);
    if (release) {
        ++activity_.releases;
        // Only the file that holds the claim may release it. Releasing an unclaimed interface, or
        // one held by another file, fails with EINVAL.
        if (holder == claims_.end() || holder->second.holder != client) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        ::close(holder->second.lockFile);
        g_object_unref(holder->second.holder);
        claims_.erase(holder);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    ++activity_.claims;
    // A different holder may be a file that has since closed without releasing. Purging closed
    // clients and looking again lets a new file claim the interface in that case.
    if (holder != claims_.end() && holder->second.holder != client) {
        forgetClosedClients();
        holder = claims_.find(interface);
    }
    if (holder != claims_.end()) {
        // Claiming again what one holds succeeds; another file of this process is refused.
        const bool own = holder->second.holder == client;
        // Only refusals count as busy; a repeat claim by the holder succeeds silently.
        activity_.busyClaims += own ? 0 : 1;
        umockdev_ioctl_client_complete(client, own ? 0 : -1, own ? 0 : EBUSY);
        return;
    }
    // For example, folder "/tmp/t", address 3 and interface 0 give "/tmp/t/claim-3-0"; an
    // emulation of the same device in another process computes the same path.
    const std::string path =
        claimsFolder_ + "/claim-" + std::to_string(address_) + "-" + std::to_string(interface);
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started by exec.
    const int lockFile = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // LOCK_NB makes a held lock fail at once instead of blocking umockdev's thread, and the
    // refusal surfaces as EBUSY.
    if (lockFile < 0 || flock(lockFile, LOCK_EX | LOCK_NB) != 0) {
        // Another process's emulation of this device holds it.
        if (lockFile >= 0) {
            ::close(lockFile);
        }
        ++activity_.busyClaims;
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return;
    }
    // The extra client reference keeps the pointer valid after the file closes, so
    // `forgetClosedClients` can still ask whether it is connected and match its URBs.
    claims_[interface] = Claim{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), lockFile};
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsEmulator::forgetClosedClients() {
    std::vector<UMockdevIoctlClient*> closed;
    // Claims of disconnected holders are erased and their lock files closed, which releases the
    // flocks. The holders are collected so their references are dropped only after their URBs are
    // matched.
    std::erase_if(claims_, [&](const auto& entry) {
        UMockdevIoctlClient* holder = entry.second.holder;
        if (umockdev_ioctl_client_get_connected(holder)) {
            return false;
        }
        closed.push_back(holder);
        ::close(entry.second.lockFile);
        return true;
    });
    for (UMockdevIoctlClient* client : closed) {
        // Its URBs can be told by the client only while the client is alive.
        std::erase_if(urbs_, [&](const Urb& urb) {
            if (urb.client != client) {
                return false;
            }
            g_object_unref(urb.data);
            return true;
        });
        // This drops the reference taken when the claim was granted.
        g_object_unref(client);
    }
}

void UsbfsEmulator::submit(UMockdevIoctlClient* client) {
    // This reference is kept in the pending URB until it is reaped. Every error path below drops
    // it before completing the ioctl.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                          sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* urb = urbOf(data);
    // A negative buffer length counts as zero; then no buffer is resolved and `bytes` stays null.
    const auto length = static_cast<std::size_t>(std::max(urb->buffer_length, 0));
    DataRef buffer;
    if (length > 0) {
        buffer.data =
            umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), length, nullptr);
    }
    const auto* bytes = buffer.data != nullptr ? buffer.data->data : nullptr;

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        ++activity_.controlUrbs;
    } else {
        ++activity_.pipeUrbs;
    }
    Urb pending;
    pending.client = client;
    pending.data = data;
    pending.type = urb->type;
    pending.endpoint = urb->endpoint;
    // The instrument answers a control transfer now, but the outcome is only stored and is written
    // to the client at reap time.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        if (length < kSetupSize) {
            g_object_unref(data);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        const simulated::SetupPacket setup{.requestType = bytes[0],
                                           .request = bytes[1],
                                           .value = le16(bytes + 2),
                                           .index = le16(bytes + 4),
                                           .length = le16(bytes + 6)};
        const bool in = (setup.requestType & kDirectionIn) != 0;
        // The transfer is limited by both wLength and the buffer space after the setup packet; for
        // example, wLength 64 with a 20-byte buffer gives room 12.
        const std::size_t room = std::min<std::size_t>(setup.length, length - kSetupSize);
        std::span<const uint8_t> dataOut;
        if (!in) {
            dataOut = std::span<const uint8_t>(bytes + kSetupSize, room);
        }
        const simulated::ControlReply reply = instrument_->control(setup, dataOut);
        if (reply.stalled) {
            pending.status = -EPIPE;
        } else if (in) {
            // A longer reply is cut to `room`; for example, a 3-byte reply with room 12 stores 3
            // bytes.
            pending.inData.assign(
                reply.data.begin(),
                reply.data.begin() + static_cast<long>(std::min(room, reply.data.size())));
            pending.actualLength = static_cast<int>(pending.inData.size());
            pending.status = 0;
        } else {
            pending.actualLength = static_cast<int>(room);
            pending.status = 0;
        }
    } else if ((urb->endpoint & kDirectionIn) == 0) {
        // Bulk and interrupt OUT data reaches the instrument at submission. A refused write fails
        // the submit ioctl with ENOENT instead of queuing a URB.
        if (!instrument_->writeOut(urb->endpoint, std::span<const uint8_t>(bytes, length))) {
            g_object_unref(data);
            umockdev_ioctl_client_complete(client, -1, ENOENT);
            return;
        }
        pending.actualLength = static_cast<int>(length);
        pending.status = 0;
    } else if (!instrument_->hasEndpoint(urb->endpoint)) {
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, -1, ENOENT);
        return;
    }
    urbs_.push_back(std::move(pending));
    umockdev_ioctl_client_complete(client, 0, 0);
}

bool UsbfsEmulator::settle(Urb& urb) {
    // The checks run in this order: discard, then removal, then a stored outcome. So a discarded
    // or removed URB reports -ENOENT or -ESHUTDOWN even when its outcome was already known.
    if (urb.discarded) {
        urb.status = -ENOENT;
        urb.actualLength = 0;
        return true;
    }
    if (removed_) {
        urb.status = -ESHUTDOWN;
        urb.actualLength = 0;
        return true;
    }
    if (urb.status) {
        return true;
    }
    usbdevfs_urb* raw = urbOf(urb.data);
    // The URB's full buffer length caps what the instrument may return.
    const auto room = static_cast<uint32_t>(std::max(raw->buffer_length, 0));
    simulated::InTransfer in = instrument_->readIn(urb.endpoint, room);
    switch (in.kind) {
        case simulated::InTransfer::Kind::Nothing:
            return false;  // stays pending until data arrives or it is discarded
        case simulated::InTransfer::Kind::NoEndpoint:
            urb.status = -EPIPE;
            return true;
        case simulated::InTransfer::Kind::Data:
            urb.inData = std::move(in.data);
            urb.actualLength = static_cast<int>(urb.inData.size());
            urb.status = 0;
            return true;
    }
    return false;
}

void UsbfsEmulator::reap(UMockdevIoctlClient* client) {
    // The first URB of this client that can settle is chosen, in submission order. An IN URB still
    // waiting for data does not hold back a later one that is ready.
    const auto ready = std::find_if(urbs_.begin(), urbs_.end(),
                                    [&](Urb& urb) { return urb.client == client && settle(urb); });
    if (ready == urbs_.end()) {
        const bool anyLeft = std::any_of(urbs_.begin(), urbs_.end(),
                                         [&](const Urb& urb) { return urb.client == client; });
        // Both blocking and non-blocking reaps get EAGAIN when nothing is ready. ENODEV comes only
        // after removal, and only once none of this client's URBs remain.
        umockdev_ioctl_client_complete(client, -1, removed_ && !anyLeft ? ENODEV : EAGAIN);
        return;
    }
    usbdevfs_urb* raw = urbOf(ready->data);
    // `settle` returned true, and it sets `status` on each path that does so.
    raw->status = *ready->status;
    raw->actual_length = ready->actualLength;
    if (!ready->inData.empty()) {
        // After resolution the URB's buffer pointer refers to umockdev's local copy, which
        // is written back to the client when the ioctl completes.
        auto* buffer = static_cast<uint8_t*>(raw->buffer);
        // Control IN data goes after the setup packet, and pipe IN data goes at the buffer's
        // start.
        const std::size_t offset = ready->type == USBDEVFS_URB_TYPE_CONTROL ? kSetupSize : 0;
        std::copy(ready->inData.begin(), ready->inData.end(), buffer + offset);
    }
    DataRef pointer{umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                sizeof(void*), nullptr)};
    // The argument is where the client expects a URB pointer. Setting it to the URB's data makes
    // umockdev store the URB's address in the client, which tells libusb which transfer ended.
    umockdev_ioctl_data_set_ptr(pointer.data, 0, ready->data);
    g_object_unref(ready->data);
    urbs_.erase(ready);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsEmulator::discard(UMockdevIoctlClient* client) {
    // The argument is the URB's address in the client itself.
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    std::memcpy(&address, argument->data, sizeof address);
    const auto urb = std::find_if(urbs_.begin(), urbs_.end(), [&](const Urb& candidate) {
        // Already-discarded URBs do not match, so discarding the same URB a second time fails with
        // EINVAL.
        return candidate.client == client && candidate.data->client_addr == address &&
               !candidate.discarded;
    });
    if (urb == urbs_.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    urb->discarded = true;
    ++activity_.discards;
    umockdev_ioctl_client_complete(client, 0, 0);
}

}  // namespace tarvek::transport::libusb::testing
