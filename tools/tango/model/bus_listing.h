// What the TarvekBus device shows and registers: the instruments the library lists now, each
// with its model, and the Tango device name each gets when it is added to the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/library_api.h"
#include "tools/common/resource_string.h"

namespace tarvek::tango {

struct ListedInstrument {
    tools::ResourceId id;
    std::string resource;  // "USB::0x%X::0x%X::%d", as a session names its instrument
    std::string model;     // empty when a short session could not read it
    bool operator==(const ListedInstrument&) const = default;
};

// The library's device list in its order; reads each model through a short session.
std::vector<ListedInstrument> listInstruments(tools::LibraryApi& library);

// The same list without opening anything: enough to see that it changed.
std::vector<tools::ResourceId> listedIds(tools::LibraryApi& library);

// listedIds() of the loaded library as taken at most `maxAge` ago, shared by every caller of
// the process: the devices of a server look at one list per watch turn instead of each its own.
std::shared_ptr<const std::vector<tools::ResourceId>> recentListedIds(
    tools::LibraryApi& library, std::chrono::milliseconds maxAge);

// "lab/tarvek/5C1B-0021-004711": the device of one instrument beside the bus device
// `busDevice` ("lab/tarvek/bus"), its member the store's resource string without "USB::0x"
// and "::0x"/"::".
std::string instrumentDeviceName(const std::string& busDevice, const tools::ResourceId& id);

// The library's text of a session's text attribute (ZT_ATTR_RESOURCE_NAME, ZT_ATTR_MODEL_NAME),
// or its failed status.
struct TextAttribute {
    std::string text;
    int32_t status = 0;
};
TextAttribute readTextAttribute(tools::LibraryApi& library, int32_t handle, int32_t attribute);

}  // namespace tarvek::tango
