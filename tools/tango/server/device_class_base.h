// What the two Tango classes of this server share: how their devices are made and exported,
// and the lock a thread of a device takes before it changes what clients read.
#pragma once

#include <string>

#include <tango.h>

namespace tarvek::tango {

class DeviceClassBase : public Tango::DeviceClass {
  protected:
    explicit DeviceClassBase(std::string className) : Tango::DeviceClass(className) {}

    // Creates and exports one device per name.
    template <typename Device>
    void exportDevices(const Tango::DevVarStringArray* names) {
        for (CORBA::ULong index = 0; index < names->length(); ++index) {
            exportDevice(new Device(this, std::string((*names)[index])));
        }
    }

    // Adds a device made for this class to its list and exports it.
    void exportDevice(Tango::DeviceImpl* device) {
        device_list.push_back(device);
        // A real database knows the device under its name; the file database and -nodb
        // need the name passed as the CORBA object's name.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
            export_device(device);
        } else {
            export_device(device, device->get_name().c_str());
        }
    }
};

// The device's own monitor, which Tango holds while it serves a request of that device: a
// watcher thread takes it before it sets values and pushes events. Throws DevFailed when the
// monitor stays taken longer than Tango's time-out (an Init running).
class DeviceMonitorLock {
  public:
    explicit DeviceMonitorLock(Tango::DeviceImpl& device) : monitor_(device.get_dev_monitor()) {
        monitor_.get_monitor();
    }
    ~DeviceMonitorLock() { monitor_.rel_monitor(); }
    DeviceMonitorLock(const DeviceMonitorLock&) = delete;
    DeviceMonitorLock& operator=(const DeviceMonitorLock&) = delete;

  private:
    Tango::TangoMonitor& monitor_;
};

}  // namespace tarvek::tango
