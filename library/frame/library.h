// The process-wide state of the library and the work behind its exports. The loaded library
// holds one instance; tests build their own over a simulated bus, temporary hives and a
// virtual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/frame/hotplug_watcher.h"
#include "library/inventory/bus_scan.h"
#include "library/inventory/device_connection.h"
#include "library/inventory/device_list.h"
#include "library/inventory/resource_search.h"
#include "library/inventory/session_table.h"
#include "library/transactions/session_port.h"
#include "library/transport/transport.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/registry/registry.h"
#include "platform/resource_string.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

struct LibraryConfig {
    std::shared_ptr<transport::Bus> bus;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<const registry::Registry> registry;  // the machine root is read
    // Goes in front of every named mutex ("TarvekDll", the devices'). In the loaded library:
    // empty on the real bus, so that every process meets the same mutexes; on a simulated
    // bus the bus file's own, so that every process of that file meets the same mutexes and
    // no other process does.
    std::string mutexPrefix;
    bool watchBus = true;  // run the hot-plug watcher
};

// Locks, in the order they are taken:
//   a device's accessMutex (named, all processes)
//   listLock_      a device-list update for its whole run; an interrupt poll for its transfer
//   libraryMutex_  ("TarvekDll", all processes) bus scans of all processes never overlap
//   stateMutex_    the session table and the device list, for short moments only
// findMutex_ guards the find list and is taken before all of them.
class Library final : public SessionPort {
  public:
    explicit Library(LibraryConfig config);
    ~Library() override;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Stops the hot-plug watcher (waiting for an update it runs); no update starts on its own
    // afterwards.
    void stopWatcher() { watcher_.reset(); }

    // Resource management.
    ZtStatus updateDeviceList() override;
    int32_t deviceCount();
    ZtStatus getDeviceInfo(int32_t index, int32_t* vendorId, int32_t* productId,
                           int32_t* serialNumber, int32_t* modelSerialNumber);
    ZtStatus openDevice(const char* resourceName, int32_t* deviceHandle);
    ZtStatus closeDevice(int32_t deviceHandle);
    ZtStatus findRsrc(const char* expr, int32_t* findList, int32_t* retcnt, char* instrDesc);
    ZtStatus findNext(int32_t findList, char* instrDesc);

    // SessionPort, for the transactions.
    ZtStatus resolve(int32_t deviceHandle, SessionLink& link) override;
    ZtStatus changeAttributes(int32_t deviceHandle,
                              const std::function<void(SessionAttributes&)>& change) override;
    bool isBound(int32_t deviceHandle) override;
    std::mutex& listLock() override { return listLock_; }
    bool listWanted() override;
    platform::Clock& clock() override { return *config_.clock; }
    int32_t snoozeTimer() override { return snoozeTimer_; }

  private:
    ZtStatus scanAndRebind();
    void rebindSessions();
    std::optional<std::string> resourceStringOf(const char* resourceName);
    ZtStatus openResolved(const ResourceIds& ids, int32_t* deviceHandle);
    ZtStatus validate(int32_t deviceHandle, TSSessionData*& session);
    std::vector<FoundInstrument> instrumentsForSearch();
    std::string modelNameOf(const FoundInstrument& instrument);

    LibraryConfig config_;
    std::mutex findMutex_;
    std::mutex listLock_;
    std::atomic<int> listWanted_{0};  // updates waiting for listLock_
    std::unique_ptr<platform::NamedMutex> libraryMutex_;
    std::mutex stateMutex_;
    DeviceList deviceList_;      // guarded by stateMutex_
    SessionTable sessionTable_;  // guarded by stateMutex_
    DeviceConnector connector_;  // guarded by stateMutex_
    int32_t snoozeTimer_ = 1;
    FindList findList_;  // guarded by findMutex_
    std::unique_ptr<HotplugWatcher> watcher_;
};

}  // namespace tarvek
