// Load and unload, the device-list update and the session exports of the library.
#include "library/frame/library.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "library/inventory/logical_names.h"
#include "library/transactions/attributes.h"
#include "platform/debug_log.h"
#include "platform/resource_string.h"

namespace tarvek {
namespace {

// How long updateDeviceList waits for the shared scan mutex before it gives up with
// ZT_ERROR_TIMEOUT and does no scan.
constexpr uint32_t kLibraryMutexWaitMs = 1000;
// Appended to config_.mutexPrefix, so only processes with the same prefix share this mutex.
constexpr const char* kLibraryMutexName = "TarvekDll";

// Sorted so that logListChange can compare two lists with std::set_difference, which needs sorted
// input.
std::vector<std::string> listedResources(const DeviceList& list) {
    std::vector<std::string> resources;
    for (int32_t i = 0; i < list.count(); ++i) {
        const TZuroruduriData& device = list.at(i);
        resources.push_back(
            canonicalResourceString(device.vendorId, device.productId, device.serialNumber));
    }
    std::sort(resources.begin(), resources.end());
    return resources;
}

// Logs each instrument that came or went between two sorted lists.
void logListChange(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> changed;
    // Entries of after that are missing in before are arrivals. For example, before {A,B} and
    // after {B,C} log C as came and A as went.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(changed));
    for (const std::string& resource : changed) {
        TARVEK_LOG(Bus, Info, "device list: %s came", resource.c_str());
    }
    changed.clear();
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(changed));
    for (const std::string& resource : changed) {
        TARVEK_LOG(Bus, Info, "device list: %s went", resource.c_str());
    }
    TARVEK_LOG(Bus, Debug, "device list updated: %zu instrument(s)", after.size());
}

}  // namespace

// The order matters. The mutex is opened before the first update, which needs it, and that
// update's status is ignored. The snooze timer stays 1 without a registry. The watcher starts
// last, because its thread calls updateDeviceList on this object.
Library::Library(LibraryConfig config)
    : config_(std::move(config)), connector_(*config_.bus, config_.mutexPrefix) {
    const std::string libraryMutexName = config_.mutexPrefix + kLibraryMutexName;
    // If this leaves libraryMutex_ empty, every later update returns ZT_ERROR_SYSTEM_ERROR without
    // scanning.
    libraryMutex_ =
        platform::NamedMutex::openOrCreate(libraryMutexName, config_.bus->objectAccess());
    // A program of another version of Tarvek on this bus now locks it with mutexes of its own.
    platform::reportOtherVersions(
        platform::namedMutexesOfOtherVersions(
            [&libraryMutexName](std::string_view name) { return name == libraryMutexName; }),
        platform::kMutexLayoutVersion,
        "programs of that version do not wait for this one on this bus");
    (void)updateDeviceList();
    if (config_.registry) {
        snoozeTimer_ = readSnoozeTimer(*config_.registry);
    }
    if (config_.watchBus) {
        watcher_ =
            std::make_unique<HotplugWatcher>(*config_.bus, [this] { (void)updateDeviceList(); });
    }
}

Library::~Library() {
    // The watcher goes first: no update may run while the state is taken apart.
    watcher_.reset();
    std::lock_guard state(stateMutex_);
    // Handles are gathered first and removed afterwards, so the table is not changed while forEach
    // walks it. Only sessions still bound to a device release that device; unbound ones go away
    // with the table.
    std::vector<int32_t> handles;
    sessionTable_.forEach([&](int32_t handle, TSSessionData& session) {
        if (session.deviceIndex >= 0) {
            handles.push_back(handle);
        }
    });
    for (int32_t handle : handles) {
        const std::unique_ptr<TSSessionData> session = sessionTable_.remove(handle);
        (void)connector_.releaseDevice(deviceList_, session->deviceIndex);
    }
    connector_.setInterfaceList(nullptr);
    deviceList_.clear();
}

// ---- Device list ------------------------------------------------------------------------

ZtStatus Library::updateDeviceList() {
    // An event poll of another thread holds listLock_ for its transfer; told that an update
    // waits, it gives way within a slice of its wait instead of after its whole time-out.
    listWanted_.fetch_add(1);
    // Held for the whole update, scan included. The waiting count drops once the lock is held, so
    // listWanted reports only updates still blocked.
    std::unique_lock list(listLock_);
    listWanted_.fetch_sub(1);
    if (!libraryMutex_) {
        return ZT_ERROR_SYSTEM_ERROR;
    }
    bool abandoned = false;
    // Every case that gained the mutex (Gained, Abandoned) reaches the release below. The other
    // cases return without holding it.
    switch (libraryMutex_->wait(kLibraryMutexWaitMs)) {
        case platform::WaitOutcome::Gained:
            break;
        case platform::WaitOutcome::TimedOut:
            TARVEK_LOG(Sharing, Info, "device list: %s not had within %u ms; no update",
                       libraryMutex_->name().c_str(), kLibraryMutexWaitMs);
            return ZT_ERROR_TIMEOUT;
        case platform::WaitOutcome::Abandoned:
            // A scan of another process ended without releasing it (killed). The mutex is
            // ours and consistent again: the scan still runs, so that the list is complete,
            // and the caller hears of the abandoned mutex once.
            TARVEK_LOG(Sharing, Warn, "device list: %s abandoned by a scan that ended; taken over",
                       libraryMutex_->name().c_str());
            abandoned = true;
            break;
        case platform::WaitOutcome::Failed:
            TARVEK_LOG(Sharing, Error, "device list: the wait for %s failed",
                       libraryMutex_->name().c_str());
            return ZT_ERROR_SYSTEM_ERROR;
    }
    const ZtStatus status = scanAndRebind();
    libraryMutex_->release();
    return abandoned ? ZT_ERROR_SYSTEM_ERROR : status;
}

// Read without any lock by the thread that holds listLock_; nonzero means at least one update is
// waiting for it.
bool Library::listWanted() {
    return listWanted_.load() != 0;
}

ZtStatus Library::scanAndRebind() {
    // The scan talks to the bus without the state lock, so that sessions stay usable
    // meanwhile; the list changes in one step afterwards.
    std::shared_ptr<const transport::DeviceInterfaceList> interfaces =
        config_.bus->buildDeviceInterfaceList();
    // The scan runs before stateMutex_ is taken, so openDevice, closeDevice and resolve are not
    // blocked by bus traffic.
    BusScan scan = scanBus(*config_.bus, interfaces.get());

    std::lock_guard state(stateMutex_);
    // Only read while the log wants the changes.
    const bool logged =
        platform::debugLogEnabled(platform::LogCategory::Bus, platform::LogLevel::Info);
    // The before list is taken under the same lock as the change, so no other change can fall
    // between the two listings.
    const std::vector<std::string> before =
        logged ? listedResources(deviceList_) : std::vector<std::string>();
    deviceList_.markAllUnseen();
    for (TZuroruduriData& record : scan.devices) {
        deviceList_.addScannedDevice(std::move(record));
    }
    deviceList_.dropUnseen();
    if (logged) {
        logListChange(before, listedResources(deviceList_));
    }
    deviceList_.applyCarrierScans(scan.carrierScans);
    // Connections are closed and the new interface list is handed over before rebinding, so every
    // connectDevice in rebindSessions works on the new list.
    deviceList_.closeAllConnections();
    connector_.setInterfaceList(std::move(interfaces));
    rebindSessions();
    return ZT_SUCCESS;
}

// Indices can shift with every scan, so each session looks its device up again by vendor, product
// and serial number. A session whose device is gone keeps its handle, gets index -1 (validate then
// reports ZT_ERROR_DEVICE_DISCONNECTED) and binds again when a later scan finds the device.
void Library::rebindSessions() {
    sessionTable_.forEach([this](int32_t, TSSessionData& session) {
        session.deviceIndex =
            deviceList_.findDeviceIndex(session.vendorId, session.productId, session.serialNumber);
        if (session.deviceIndex < 0) {
            session.usbDevice.reset();
            return;
        }
        TZuroruduriData& device = deviceList_.at(session.deviceIndex);
        // A device that comes back takes the queue its sessions kept, so that every session
        // of one device shares one queue again and no queued event is lost.
        if (!device.eventQueue && session.eventQueue) {
            device.eventQueue = session.eventQueue;
        }
        (void)connector_.connectDevice(deviceList_, session.deviceIndex);
        session.usbDevice = device.usbDevice;
        if (device.eventQueue) {
            session.eventQueue = device.eventQueue;
        }
    });
}

int32_t Library::deviceCount() {
    std::lock_guard state(stateMutex_);
    return deviceList_.count();
}

ZtStatus Library::getDeviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                                int32_t* serialNumber, int32_t* modelSerialNumber) {
    std::lock_guard state(stateMutex_);
    // The unsigned cast turns a negative index into a huge one; -1 becomes 4294967295. So one
    // compare rejects both negatives and any index at or beyond the count.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(deviceList_.count())) {
        return ZT_ERROR_PARAMETER1;
    }
    const TZuroruduriData& device = deviceList_.at(index);
    for (auto [target, value] :
         std::array{std::pair{vendorId, device.vendorId}, std::pair{productId, device.productId},
                    std::pair{serialNumber, device.serialNumber},
                    std::pair{modelSerialNumber, device.modelSerialNumber}}) {
        // Null outputs are skipped, so a caller may ask for any subset of the four values.
        if (target != nullptr) {
            *target = value;
        }
    }
    return ZT_SUCCESS;
}

// ---- Sessions ---------------------------------------------------------------------------

std::optional<std::string> Library::resourceStringOf(const char* resourceName) {
    // Text that already is a resource string is used as it is. Anything else is looked up as a
    // logical name in the registry, and without a registry there is no answer.
    if (isResourceString(resourceName)) {
        return std::string(resourceName);
    }
    if (!config_.registry) {
        TARVEK_LOG(Names, Info, "\"%s\" is no resource string, and there is no store of names",
                   resourceName);
        return std::nullopt;
    }
    std::optional<std::string> resource = lookupModuleResource(*config_.registry, resourceName);
    if (!resource) {
        TARVEK_LOG(Names, Info, "no logical name \"%s\" in the machine store", resourceName);
    } else {
        TARVEK_LOG(Names, Debug, "logical name \"%s\" is \"%s\"", resourceName, resource->c_str());
    }
    return resource;
}

ZtStatus Library::openDevice(const char* resourceName, int32_t* deviceHandle) {
    // The handle pointer is checked before the name, so a call with both null reports
    // ZT_ERROR_PARAMETER2.
    if (deviceHandle == nullptr) {
        return ZT_ERROR_PARAMETER2;
    }
    if (resourceName == nullptr) {
        return ZT_ERROR_INVALID_RESOURCE;
    }
    const std::optional<std::string> text = resourceStringOf(resourceName);
    const std::optional<ResourceIds> ids = text ? parseResourceString(text->c_str()) : std::nullopt;
    if (!ids) {
        if (text) {
            TARVEK_LOG(Names, Info, "\"%s\" (for \"%s\") is no resource string", text->c_str(),
                       resourceName);
        }
        return ZT_ERROR_INVALID_RESOURCE;
    }
    return openResolved(*ids, deviceHandle);
}

ZtStatus Library::openResolved(const ResourceIds& ids, int32_t* deviceHandle) {
    const auto vendorId = static_cast<int32_t>(ids.vendorId);
    const auto productId = static_cast<int32_t>(ids.productId);
    const auto serialNumber = static_cast<int32_t>(ids.serialNumber);
    std::lock_guard state(stateMutex_);
    const int32_t index = deviceList_.findDeviceIndex(vendorId, productId, serialNumber);
    if (index < 0) {
        TARVEK_LOG(Bus, Info, "%s is not in the device list",
                   canonicalResourceString(vendorId, productId, serialNumber).c_str());
        return ZT_ERROR_RESOURCE_NOT_FOUND;
    }
    // The device is connected before any session exists; a negative status from the connector goes
    // back to the caller unchanged.
    if (const ZtStatus connected = connector_.connectDevice(deviceList_, index); connected < 0) {
        return connected;
    }
    const TZuroruduriData& device = deviceList_.at(index);
    auto session = std::make_unique<TSSessionData>();
    session->usbDevice = device.usbDevice;
    session->deviceIndex = index;
    session->resourceName = canonicalResourceString(vendorId, productId, serialNumber);
    session->vendorId = device.vendorId;
    session->productId = device.productId;
    session->serialNumber = device.serialNumber;
    session->modelSerialNumber = device.modelSerialNumber;
    session->eventQueue = device.eventQueue;
    const std::optional<int32_t> handle = sessionTable_.insert(std::move(session));
    // If the table cannot take the session, the connection just made is released again, and
    // *deviceHandle is left untouched.
    if (!handle) {
        (void)connector_.releaseDevice(deviceList_, index);
        return ZT_ERROR_ALLOCATION;
    }
    *deviceHandle = *handle;
    return ZT_SUCCESS;
}

// The caller must hold stateMutex_. An unknown handle gives ZT_ERROR_INVALID_OBJECT. A known but
// unbound one still sets session and gives ZT_ERROR_DEVICE_DISCONNECTED.
ZtStatus Library::validate(int32_t deviceHandle, TSSessionData*& session) {
    session = sessionTable_.find(deviceHandle);
    if (session == nullptr) {
        return ZT_ERROR_INVALID_OBJECT;
    }
    return session->deviceIndex < 0 ? ZT_ERROR_DEVICE_DISCONNECTED : ZT_SUCCESS;
}

ZtStatus Library::closeDevice(int32_t deviceHandle) {
    std::lock_guard state(stateMutex_);
    TSSessionData* session = nullptr;
    if (const ZtStatus valid = validate(deviceHandle, session); valid != ZT_SUCCESS) {
        return valid;
    }
    // The index is read first, because remove takes the session out of the table and the discarded
    // result destroys it.
    const int32_t index = session->deviceIndex;
    sessionTable_.remove(deviceHandle);
    (void)connector_.releaseDevice(deviceList_, index);
    return ZT_SUCCESS;
}

// Copies what a transaction needs while the lock is held, so the transfer itself runs without
// stateMutex_. Mutex and replies come from the device, the rest from the session. The device index
// is valid because validate succeeded.
ZtStatus Library::resolve(int32_t deviceHandle, SessionLink& link) {
    std::lock_guard state(stateMutex_);
    TSSessionData* session = nullptr;
    if (const ZtStatus valid = validate(deviceHandle, session); valid != ZT_SUCCESS) {
        return valid;
    }
    link.usbDevice = session->usbDevice;
    link.eventQueue = session->eventQueue;
    link.accessMutex = deviceList_.at(session->deviceIndex).accessMutex;
    link.replies = deviceList_.at(session->deviceIndex).replies;
    link.attributes = session->attributes;
    link.resourceName = session->resourceName;
    link.vendorId = session->vendorId;
    link.productId = session->productId;
    return ZT_SUCCESS;
}

ZtStatus Library::changeAttributes(int32_t deviceHandle,
                                   const std::function<void(SessionAttributes&)>& change) {
    std::lock_guard state(stateMutex_);
    TSSessionData* session = nullptr;
    if (const ZtStatus valid = validate(deviceHandle, session); valid != ZT_SUCCESS) {
        return valid;
    }
    // The change runs under stateMutex_, which is not recursive. It must not call anything here
    // that takes that lock again, or the thread waits on itself.
    change(session->attributes);
    return ZT_SUCCESS;
}

bool Library::isBound(int32_t deviceHandle) {
    std::lock_guard state(stateMutex_);
    TSSessionData* session = nullptr;
    return validate(deviceHandle, session) == ZT_SUCCESS;
}

// ---- Resource search --------------------------------------------------------------------

ZtStatus Library::findRsrc(const char* expr, int32_t* findList, int32_t* retcnt, char* instrDesc) {
    // findMutex_ comes first in the lock order. The outputs are cleared before anything can fail,
    // so an error leaves zeros and an empty string. The old find list is dropped, and the search
    // runs on the fresh list, or on the old one if the update failed.
    std::lock_guard find(findMutex_);
    for (int32_t* output : {findList, retcnt}) {
        if (output != nullptr) {
            *output = 0;
        }
    }
    if (instrDesc != nullptr) {
        instrDesc[0] = '\0';
    }
    findList_.reset();
    (void)updateDeviceList();
    return findResources(
        findList_, instrumentsForSearch(), expr, findList, retcnt, instrDesc,
        [this](const FoundInstrument& instrument) { return modelNameOf(instrument); });
}

ZtStatus Library::findNext(int32_t findList, char* instrDesc) {
    std::lock_guard find(findMutex_);
    return findNextResource(findList_, findList, instrDesc);
}

// Takes a copy and lets stateMutex_ go, because modelNameOf opens and closes devices, and those
// take stateMutex_ themselves.
std::vector<FoundInstrument> Library::instrumentsForSearch() {
    std::lock_guard state(stateMutex_);
    std::vector<FoundInstrument> instruments;
    for (int32_t i = 0; i < deviceList_.count(); ++i) {
        const TZuroruduriData& device = deviceList_.at(i);
        instruments.push_back(
            {device.vendorId, device.productId, device.serialNumber, device.modelSerialNumber});
    }
    return instruments;
}

// Opens a short session on the instrument to read its model name, then closes it. An instrument
// that cannot be opened gets an empty name.
std::string Library::modelNameOf(const FoundInstrument& instrument) {
    const std::string resource =
        findListEntry(instrument.vendorId, instrument.productId, instrument.serialNumber);
    int32_t handle = 0;
    if (openDevice(resource.c_str(), &handle) != ZT_SUCCESS) {
        return {};
    }
    // Zero-filled, so a failed getAttribute leaves an empty name.
    std::array<char, kInstrDescSize> model{};
    (void)getAttribute(*this, handle, ZT_ATTR_MODEL_NAME, model.data());
    (void)closeDevice(handle);
    // Ends the text in the buffer even if the attribute filled all of it.
    model.back() = '\0';
    return model.data();
}

}  // namespace tarvek
