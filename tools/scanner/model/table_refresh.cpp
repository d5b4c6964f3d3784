// The table refresh.
#include "tools/scanner/model/table_refresh.h"

#include <array>
#include <cstring>

#include "tools/common/resource_string.h"

namespace tarvek::scanner {

namespace {

// Room for the product string the library hands out: at most 255 characters and a zero.
constexpr std::size_t kModelTextBuffer = 256;

void addStoredRows(InstrumentTable& table, tools::NameStore& store) {
    for (tools::StoredName& entry : store.listShownNames()) {
        TableRow& row = table.row(table.insertRow(entry.name));
        row.texts[Instrument] = std::move(entry.modelName);
        row.texts[ResourceDescriptor] = std::move(entry.boxResource);
        row.moduleResource = std::move(entry.moduleResource);
        row.texts[Connected] = kConnectedNo;
    }
}

void addConnectedModule(InstrumentTable& table, const DeviceCache& cache, std::size_t position,
                        tools::LibraryApi& library) {
    const std::string module = tools::formatResourceString(
        cache.vendorId[position], cache.productId[position], cache.serialNumber[position]);
    const std::string box = tools::formatResourceString(
        cache.vendorId[position], cache.productId[position], cache.modelSerialNumber[position]);

    // Every name of the module is marked; rows added for earlier modules take part too.
    bool matched = false;
    const std::size_t rowCount = table.size();
    for (std::size_t j = 0; j < rowCount; ++j) {
        TableRow& row = table.row(j);
        if (row.moduleResource == module) {
            matched = true;
            row.texts[Connected] = kConnectedYes;
            row.texts[Instrument] = readModelText(library, module);
        }
    }
    if (matched) {
        return;
    }
    // Placed by its module resource string, then shown without a label: it keeps that place.
    TableRow& row = table.row(table.insertRow(module));
    row.moduleResource = module;
    row.texts[LogicalName].clear();
    row.texts[Instrument] = readModelText(library, module);
    row.texts[ResourceDescriptor] = box;
    row.texts[Connected] = kConnectedYes;
}

}  // namespace

std::string readModelText(tools::LibraryApi& library, const std::string& moduleResource) {
    int32_t handle = 0;
    if (library.openDevice(moduleResource.c_str(), &handle) < 0) {
        return std::string(kUnknownModel);
    }
    std::array<char, kModelTextBuffer> buffer{};
    (void)library.getAttribute(handle, ZT_ATTR_MODEL_NAME, buffer.data());
    (void)library.closeDevice(handle);
    // Bounded: a library that filled the whole buffer without a zero must not make us read on.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

void refreshInstrumentTable(InstrumentTable& table, tools::NameStore& store,
                            const DeviceCache& cache, tools::LibraryApi& library) {
    table.clear();
    addStoredRows(table, store);
    for (std::size_t position = 0; position < cache.size(); ++position) {
        if (cache.productId[position] == kSkippedProductId) {
            continue;
        }
        addConnectedModule(table, cache, position, library);
    }
}

}  // namespace tarvek::scanner
