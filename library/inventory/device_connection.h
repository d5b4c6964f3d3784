// Connecting a listed device while sessions use it (ConnectDevice, ReleaseDevice): its
// connection object, its event queue and its named access mutex, shared by its sessions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "library/inventory/device_list.h"
#include "library/transport/transport.h"
#include "tarvek/Tarvek.h"

namespace tarvek {

// The access mutex name "%x%010d" of a device: product id in hexadecimal, serial number
// zero-padded to ten characters (a minus sign counts as one).
std::string accessMutexName(int32_t productId, int32_t serialNumber);

class DeviceConnector {
  public:
    // `mutexPrefix` goes in front of every access-mutex name (empty in the loaded library;
    // tests keep their instruments apart with it).
    DeviceConnector(transport::Bus& bus, std::string mutexPrefix)
        : bus_(bus), mutexPrefix_(std::move(mutexPrefix)) {}

    // The device-interface list that opens by number go through.
    void setInterfaceList(std::shared_ptr<const transport::DeviceInterfaceList> list) {
        interfaceList_ = std::move(list);
    }

    // ZT_SUCCESS, or ZT_ERROR_RESOURCE_NOT_FOUND for a negative index or a device that the
    // transport no longer finds.
    [[nodiscard]] ZtStatus connectDevice(DeviceList& list, int32_t index);
    [[nodiscard]] ZtStatus releaseDevice(DeviceList& list, int32_t index);

  private:
    transport::Bus& bus_;
    std::string mutexPrefix_;
    std::shared_ptr<const transport::DeviceInterfaceList> interfaceList_;
};

}  // namespace tarvek
