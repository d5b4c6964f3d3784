// The library's device list as the command line shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cli/stores.h"
#include "tools/common/resource_string.h"

namespace tarvek::cli {

struct Device {
    int32_t index = 0;
    tools::ResourceId id;
    int32_t carrier = 0;  // modelSerialNumber: the number of the carrier holding it, 0 for none
    std::optional<std::string> model;  // the product string; nothing when it cannot be read

    // "USB::0x5C1B::0x0021::004711": the form the stores hold.
    std::string resource() const;
};

// Every listed instrument in list order; with `readModels` each is opened for its model text.
std::vector<Device> listDevices(bool readModels);

// The model text of an instrument (attribute ZT_ATTR_MODEL_NAME of a short session).
std::optional<std::string> readModel(const tools::ResourceId& id);

// The carrier that holds the module: a listed carrier (product 0x0009 or 0x0010) with the
// same model serial number.
std::optional<Device> carrierOf(const Device& module, const std::vector<Device>& devices);

bool isListed(const std::vector<Device>& devices, const tools::ResourceId& id);

bool isCarrier(const tools::ResourceId& id);

// {"index", "resource", "vendor_id", "product_id", "serial", "carrier", "model"}.
nlohmann::json deviceJson(const Device& device);

// [{"name", "store"}] for the names that point at the device.
nlohmann::json namesJson(const std::vector<const NameEntry*>& names);

}  // namespace tarvek::cli
