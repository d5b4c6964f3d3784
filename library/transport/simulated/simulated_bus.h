// The bus of simulated instruments described by a YAML file (TARVEK_SIMULATION).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/transport/simulated/attached_instrument.h"
#include "library/transport/transport.h"
#include "platform/clock.h"
#include "simulation/file_watcher.h"

namespace tarvek::transport::simulated {

// What one reading of the bus file changed.
struct ReloadOutcome {
    std::string error;  // "FILE:LINE: what" when the file could not be used; the bus is unchanged
    unsigned arrivals = 0;
    unsigned removals = 0;
    bool ok() const { return error.empty(); }
};

// Whose instruments these are: this object's alone, or those of every process of the bus file
// (their state in shared memory, see shared_state.h).
enum class BusSharing { Private, Machine };

class SimulatedBus final : public Bus {
  public:
    // Reads `file` now; a file that cannot be used leaves an empty bus and one message on
    // standard error. Pipe time-outs and control latency run on `clock`.
    SimulatedBus(std::filesystem::path file, std::shared_ptr<platform::Clock> clock,
                 BusSharing sharing = BusSharing::Private);
    ~SimulatedBus() override;

    std::shared_ptr<const DeviceInterfaceList> buildDeviceInterfaceList() override;
    std::unique_ptr<UsbDevice> createDevice() override;
    // Reports one Arrival or Removal per instrument that came or went. The listener must not
    // start or stop change reports itself.
    void startChangeReports(BusChangeListener listener) override;
    void stopChangeReports() override;
    // The users who may read the bus file (see platform::accessLike); only the owner when it
    // cannot be looked at.
    platform::ObjectAccess objectAccess() const override;

    // Reads the file again, as a change seen by the watch does: instruments that stay (same
    // vendor, product and serial) keep their state, the others arrive or are removed, and the
    // listener hears of it while change reports run. A file that cannot be used is reported
    // on standard error and changes nothing.
    ReloadOutcome reload();

  private:
    ReloadOutcome apply(const std::vector<InstrumentConfig>& instruments, uint64_t version);
    void report(const ReloadOutcome& outcome);

    const std::filesystem::path file_;
    const std::shared_ptr<platform::Clock> clock_;
    const std::filesystem::path sharedFile_;  // the resolved file when shared; else empty

    std::mutex reloadMutex_;  // one reload at a time; taken before mutex_
    std::mutex mutex_;        // guards present_
    std::vector<std::shared_ptr<AttachedInstrument>> present_;  // in file order

    std::mutex reportsMutex_;  // serialises start and stop; taken before listenerMutex_
    FileWatcher watcher_;
    std::mutex listenerMutex_;  // guards listener_; held while it is called
    BusChangeListener listener_;
};

// The bus as the factory hands it out: shared by every process of the file.
std::shared_ptr<Bus> createSimulatedBus(const std::filesystem::path& file,
                                        std::shared_ptr<platform::Clock> clock);

}  // namespace tarvek::transport::simulated
