// Reading the device list through the header: the count, the four ids of each entry, and
// the model text through a short session.
#include "tools/cli/devices.h"

#include <algorithm>

#include <tarvek/Tarvek.h>

namespace tarvek::cli {

namespace {

// The product ids that isCarrier treats as carriers, so carrierOf only matches devices with these.
constexpr int32_t kCarrierProducts[] = {0x0009, 0x0010};
constexpr int32_t kTextAttributeSize = 256;

}  // namespace

std::string Device::resource() const {
    return tools::formatResourceString(id.vendorId, id.productId, id.serialNumber);
}

std::optional<std::string> readModel(const tools::ResourceId& id) {
    const std::string resource =
        tools::formatResourceString(id.vendorId, id.productId, id.serialNumber);
    int32_t handle = 0;
    if (ZtOpenDevice(resource.c_str(), &handle) != ZT_SUCCESS) {
        return std::nullopt;
    }
    // One byte more than the attribute size, zeroed, so the text ends in a zero as long as the
    // library writes at most 256 bytes.
    char text[kTextAttributeSize + 1] = {};
    const ZtStatus status = ZtGetAttribute(handle, ZT_ATTR_MODEL_NAME, text);
    (void)ZtCloseDevice(handle);
    if (status != ZT_SUCCESS) {
        return std::nullopt;
    }
    return std::string(text);
}

std::vector<Device> listDevices(bool readModels) {
    std::vector<Device> devices;
    // The count is read once; entries added after this call are not listed.
    const int count = ZtGetDeviceCount();
    for (int32_t index = 0; index < count; ++index) {
        Device device;
        device.index = index;
        // An entry can go between the count and the read when the watcher updates the list.
        if (ZtGetDeviceInfo(index, &device.id.vendorId, &device.id.productId,
                            &device.id.serialNumber, &device.carrier) != ZT_SUCCESS) {
            // Stops at the first entry that cannot be read and returns the ones before it.
            break;
        }
        if (readModels) {
            device.model = readModel(device.id);
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

bool isListed(const std::vector<Device>& devices, const tools::ResourceId& id) {
    return std::any_of(devices.begin(), devices.end(),
                       [&id](const Device& device) { return device.id == id; });
}

bool isCarrier(const tools::ResourceId& id) {
    for (const int32_t product : kCarrierProducts) {
        if (id.productId == product) {
            return true;
        }
    }
    return false;
}

std::optional<Device> carrierOf(const Device& module, const std::vector<Device>& devices) {
    // A carrier number of 0 means the module has no carrier, so the search is skipped.
    if (module.carrier == 0) {
        return std::nullopt;
    }
    // The first listed carrier with the same carrier number is returned.
    for (const auto& device : devices) {
        if (isCarrier(device.id) && device.carrier == module.carrier) {
            return device;
        }
    }
    return std::nullopt;
}

nlohmann::json deviceJson(const Device& device) {
    // A model that could not be read shows as JSON null rather than as an empty string.
    return {
        {"index", device.index},
        {"resource", device.resource()},
        {"vendor_id", device.id.vendorId},
        {"product_id", device.id.productId},
        {"serial", device.id.serialNumber},
        {"carrier", device.carrier},
        {"model", device.model ? nlohmann::json(*device.model) : nlohmann::json(nullptr)},
    };
}

nlohmann::json namesJson(const std::vector<const NameEntry*>& names) {
    auto list = nlohmann::json::array();
    for (const auto* entry : names) {
        // Each entry becomes its name plus its store, written as a word by storeWord.
        list.push_back({{"name", entry->stored.name}, {"store", storeWord(entry->store)}});
    }
    return list;
}

}  // namespace tarvek::cli
