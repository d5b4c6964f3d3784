// The bus as the TarvekBus device shows it, read through the programs' library interface.
#include "tools/tango/model/bus_listing.h"

#include <cstdio>
#include <mutex>

namespace tarvek::tango {

TextAttribute readTextAttribute(tools::LibraryApi& library, int32_t handle, int32_t attribute) {
    // Text attributes fit 256 bytes with their zero; the last byte stays zero.
    char text[257] = {};
    const ZtStatus status = library.getAttribute(handle, attribute, text);
    // A failed read gives an empty text together with the failing status, so an empty text and a
    // failure differ only by the status.
    return {status == ZT_SUCCESS ? std::string(text) : std::string(), status};
}

std::vector<tools::ResourceId> listedIds(tools::LibraryApi& library) {
    std::vector<tools::ResourceId> ids;
    const int count = library.deviceCount();
    for (int index = 0; index < count; ++index) {
        tools::ResourceId id;
        int32_t modelSerialNumber = 0;
        // Entries whose info call fails are skipped, so the result can be shorter than
        // deviceCount() and its positions need not match the library's indices; the model serial
        // number is read and dropped.
        if (library.deviceInfo(index, &id.vendorId, &id.productId, &id.serialNumber,
                               &modelSerialNumber) == ZT_SUCCESS) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::shared_ptr<const std::vector<tools::ResourceId>> recentListedIds(
    tools::LibraryApi& library, std::chrono::milliseconds maxAge) {
    // The statics are shared by every caller in the process, and the lock is held while a re-read
    // runs, so callers arriving meanwhile wait and then take that same list instead of each
    // reading their own.
    static std::mutex mutex;  // guards what follows
    static std::shared_ptr<const std::vector<tools::ResourceId>> listing;
    static std::chrono::steady_clock::time_point takenAt;
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // The vector is const and replaced rather than changed, so a caller still holding an older
    // pointer keeps a stable list; `library` is used only on a re-read.
    if (!listing || now - takenAt > maxAge) {
        listing = std::make_shared<const std::vector<tools::ResourceId>>(listedIds(library));
        takenAt = now;
    }
    return listing;
}

std::vector<ListedInstrument> listInstruments(tools::LibraryApi& library) {
    std::vector<ListedInstrument> instruments;
    for (const auto& id : listedIds(library)) {
        char resource[64];
        // The ids are unpadded hex and the serial decimal: vendor 0x5C1B, product 0x21 and serial
        // 4711 give "USB::0x5C1B::0x21::4711".
        std::snprintf(resource, sizeof resource, "USB::0x%X::0x%X::%d",
                      static_cast<unsigned>(id.vendorId), static_cast<unsigned>(id.productId),
                      id.serialNumber);
        ListedInstrument instrument{id, resource, {}};
        int32_t handle = 0;
        // A short session only to read the model: a failed open still lists the instrument with an
        // empty model, and the close's status is ignored.
        if (library.openDevice(resource, &handle) == ZT_SUCCESS) {
            instrument.model = readTextAttribute(library, handle, ZT_ATTR_MODEL_NAME).text;
            (void)library.closeDevice(handle);
        }
        instruments.push_back(std::move(instrument));
    }
    return instruments;
}

std::string instrumentDeviceName(const std::string& busDevice, const tools::ResourceId& id) {
    char member[48];
    // %.4X pads to four hex digits and %.6d to six decimal digits: vendor 0x5C1B, product 0x21 and
    // serial 4711 give "5C1B-0021-004711".
    std::snprintf(member, sizeof member, "%.4X-%.4X-%.6d", static_cast<unsigned>(id.vendorId),
                  static_cast<unsigned>(id.productId), id.serialNumber);
    // Keeps `busDevice` up to and including its last slash; with no slash, rfind gives npos, npos
    // + 1 wraps to 0, and the name is the member alone.
    return busDevice.substr(0, busDevice.rfind('/') + 1) + member;
}

}  // namespace tarvek::tango
