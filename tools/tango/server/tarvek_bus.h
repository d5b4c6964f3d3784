// The Tango device of the machine's bus: the instruments listed now and their models, with a
// change event on every hot-plug, and the command that adds a TarvekInstrument device to the
// database for every connected instrument.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tango.h>

#include "tools/common/library_api.h"
#include "tools/tango/model/bus_listing.h"
#include "tools/tango/server/device_class_base.h"
#include "tools/tango/server/device_watcher.h"

namespace tarvek::tango {

class TarvekBus : public TANGO_BASE_CLASS {
  public:
    TarvekBus(Tango::DeviceClass* deviceClass, const std::string& deviceName);
    ~TarvekBus() override;

    void init_device() override;
    void delete_device() override;

    // The listing as the attributes show it; each call refreshes it when the bus changed.
    std::vector<std::string> resources();
    std::vector<std::string> models();

    // Adds (or updates) a TarvekInstrument device of this server for every listed instrument,
    // with its Instrument property; returns their names.
    std::vector<std::string> registerInstruments();

    // Values between read and reply (the device's monitor serialises requests).
    std::vector<std::string> texts;
    std::vector<Tango::DevString> textPointers;

  private:
    // Lists the bus again when its instruments changed (pushing change events if asked).
    void refresh(bool pushEvents);
    void pushTexts(const char* attributeName, std::vector<std::string> values);
    std::vector<std::string> column(std::string ListedInstrument::*field);

    tools::TarvekLibrary library_;
    std::mutex listingMutex_;  // guards listing_; taken inside the device's monitor
    std::optional<std::vector<ListedInstrument>> listing_;  // empty until the first listing

    DeviceWatcher watcher_;
};

class TarvekBusClass : public DeviceClassBase {
  public:
    static TarvekBusClass* init(const char* className);

  protected:
    explicit TarvekBusClass(std::string className);
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void device_factory(const Tango::DevVarStringArray* names) override;
    // Without a database: one bus device, "tarvek/bus/INSTANCE".
    void device_name_factory(std::vector<std::string>& names) override;
};

}  // namespace tarvek::tango
