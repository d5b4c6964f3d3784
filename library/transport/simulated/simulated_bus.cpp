// The simulated bus: the bus file's present instruments, kept in step with the file.
#include "library/transport/simulated/simulated_bus.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>

#include "library/transport/simulated/simulated_device.h"
#include "platform/named_mutex.h"
#include "simulation/bus_file.h"
#include "simulation/bus_file_identity.h"
#include "simulation/shared_state.h"

namespace tarvek::transport::simulated {
namespace {

void complain(const std::string& error) {
    std::cerr << "tarvek: simulated bus: " << error << std::endl;
}

// The file's time of change in nanoseconds, read before its content: which reading is newer.
uint64_t versionOf(const std::filesystem::path& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000U +
           static_cast<uint64_t>(status.st_mtim.tv_nsec);
}

}  // namespace

SimulatedBus::SimulatedBus(std::filesystem::path file, std::shared_ptr<platform::Clock> clock,
                           BusSharing sharing)
    : file_(std::move(file)),
      clock_(std::move(clock)),
      sharedFile_(sharing == BusSharing::Machine ? resolvedBusFile(file_)
                                                 : std::filesystem::path()) {
    if (sharing == BusSharing::Machine) {
        // The first user that notices removes what bus files that are gone left behind.
        (void)removeStaleSharedObjects();
        // Programs of another version of Tarvek on this bus file keep instruments and locks
        // of their own: the user hears of it, not a silent split.
        platform::reportOtherVersions(statesOfOtherVersions(sharedFile_),
                                      sharedStateLayoutVersion(),
                                      "programs of that version do not share this bus file's "
                                      "instruments with this one");
        platform::reportOtherVersions(mutexesOfOtherVersions(sharedFile_),
                                      platform::kMutexLayoutVersion,
                                      "programs of that version do not wait for this one on "
                                      "this bus file's instruments");
    }
    const ReloadOutcome outcome = reload();
    (void)outcome;  // reload has already said what was wrong; the bus stays empty then
}

SimulatedBus::~SimulatedBus() {
    stopChangeReports();
}

std::shared_ptr<const DeviceInterfaceList> SimulatedBus::buildDeviceInterfaceList() {
    std::lock_guard guard(mutex_);
    return std::make_shared<SimulatedDeviceList>(present_);
}

std::unique_ptr<UsbDevice> SimulatedBus::createDevice() {
    return std::make_unique<SimulatedDevice>(clock_);
}

void SimulatedBus::startChangeReports(BusChangeListener listener) {
    std::lock_guard reports(reportsMutex_);
    watcher_.stop();
    {
        std::lock_guard guard(listenerMutex_);
        listener_ = std::move(listener);
    }
    std::string error;
    if (!watcher_.start(
            file_, [this] { (void)reload(); }, error)) {
        complain(error + "; changes of the file go unnoticed");
    }
}

void SimulatedBus::stopChangeReports() {
    std::lock_guard reports(reportsMutex_);
    watcher_.stop();
    // Waits for a report that a reload() on another thread is giving right now.
    std::lock_guard guard(listenerMutex_);
    listener_ = nullptr;
}

ReloadOutcome SimulatedBus::reload() {
    std::lock_guard reloading(reloadMutex_);
    const uint64_t version = versionOf(file_);
    const BusFile content = readBusFile(file_);
    if (!content.ok()) {
        complain(content.error);
        return ReloadOutcome{.error = content.error};
    }
    const ReloadOutcome outcome = apply(content.instruments, version);
    report(outcome);
    return outcome;
}

ReloadOutcome SimulatedBus::apply(const std::vector<InstrumentConfig>& instruments,
                                  uint64_t version) {
    ReloadOutcome outcome;
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<AttachedInstrument>> previous = std::move(present_);
    present_.clear();
    for (const InstrumentConfig& config : instruments) {
        if (!config.present) {
            continue;
        }
        // Entries with the same identity pair up in file order.
        auto stays = std::find_if(previous.begin(), previous.end(), [&](const auto& old) {
            return old && old->sameIdentity(config);
        });
        if (stays != previous.end()) {
            (*stays)->replace(std::make_unique<Instrument>(config), version);
            present_.push_back(std::move(*stays));
        } else {
            present_.push_back(std::make_shared<AttachedInstrument>(config, sharedFile_, version));
            ++outcome.arrivals;
        }
    }
    for (const auto& gone : previous) {
        if (gone) {
            gone->remove();
            ++outcome.removals;
        }
    }
    return outcome;
}

void SimulatedBus::report(const ReloadOutcome& outcome) {
    std::lock_guard guard(listenerMutex_);
    if (!listener_) {
        return;
    }
    for (unsigned i = 0; i < outcome.removals; ++i) {
        listener_(BusChange::Removal);
    }
    for (unsigned i = 0; i < outcome.arrivals; ++i) {
        listener_(BusChange::Arrival);
    }
}

std::shared_ptr<Bus> createSimulatedBus(const std::filesystem::path& file,
                                        std::shared_ptr<platform::Clock> clock) {
    return std::make_shared<SimulatedBus>(file, std::move(clock), BusSharing::Machine);
}

platform::ObjectAccess SimulatedBus::objectAccess() const {
    return platform::accessLikeFile(file_).value_or(platform::ObjectAccess{});
}

}  // namespace tarvek::transport::simulated
