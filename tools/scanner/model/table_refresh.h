// Rebuilds the instrument table from the store and the device cache: one row per stored name,
// marked connected while a module with its exact module resource string is in the cache, and
// one unnamed row per connected module that no name refers to.
#pragma once

#include <string>

#include "tools/common/library_api.h"
#include "tools/common/name_store.h"
#include "tools/scanner/model/device_cache.h"
#include "tools/scanner/model/instrument_table.h"

namespace tarvek::scanner {

// Module carriers of this product id hold modules but are not instruments: no row, no match.
inline constexpr int32_t kSkippedProductId = 0x0010;

// The model text of the module `moduleResource` names, read through a short session, or
// "Unknown" when it cannot be opened.
std::string readModelText(tools::LibraryApi& library, const std::string& moduleResource);

void refreshInstrumentTable(InstrumentTable& table, tools::NameStore& store,
                            const DeviceCache& cache, tools::LibraryApi& library);

}  // namespace tarvek::scanner
