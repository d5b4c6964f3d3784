// Opening a session, and telling why an open failed when the stores know more.
#include "tools/cli/session.h"

#include "tools/cli/output.h"
#include "tools/cli/stores.h"
#include "tools/common/resource_string.h"

namespace tarvek::cli {

// Both stores are read fresh on each call. The checks run in a fixed order, and the first match
// ends the call. The second case does not look at the ModuleResource text itself. It relies on the
// caller's open having already failed with "invalid resource" for a name that the machine store
// has.
void explainUnknownName(const std::string& name) {
    Stores stores;
    // This case needs the name to be missing from the machine store as well. A name kept in both
    // stores is opened from the machine store, so it falls through to the second case.
    if (stores.names().findLogicalName(registry::Root::CurrentUser, name) &&
        !stores.names().findLogicalName(registry::Root::LocalMachine, name)) {
        note("\"" + name + "\" is a name of your user store only (" + stores.hivePath(Store::User) +
             "); programs open the names of the machine store: tarvek names add --machine");
        return;
    }
    if (const auto entry = stores.names().findLogicalName(registry::Root::LocalMachine, name)) {
        note("\"" + entry->name + "\" holds ModuleResource \"" + entry->moduleResource +
             "\", which is not a resource string");
        return;
    }
    // Reached when neither store knows the name. The note points at the machine hive, because that
    // is the store programs open.
    note("no logical name \"" + name + "\" in the machine store (" +
         stores.hivePath(Store::Machine) + "); tarvek names list shows the names");
}

// The handle starts at 0, which the destructor treats as nothing to close. Only a ZT_SUCCESS hands
// the handle to a Session. Every other status is reported first and then, at most, one hint is
// added.
std::optional<Session> Session::open(const std::string& target) {
    int32_t handle = 0;
    const ZtStatus status = ZtOpenDevice(target.c_str(), &handle);
    if (status == ZT_SUCCESS) {
        return Session(target, handle);
    }
    reportStatus(callText("ZtOpenDevice", target), status);
    // An "invalid resource" status is explained in two ways. If the target does not parse as a
    // resource string, it was a logical-name lookup, so "BenchScope" goes to explainUnknownName.
    // If it does parse, it gets the format example. Any other failing status, apart from "resource
    // not found", gets no hint.
    if (status == ZT_ERROR_INVALID_RESOURCE && !tools::looksLikeResourceString(target)) {
        explainUnknownName(target);
    } else if (status == ZT_ERROR_INVALID_RESOURCE) {
        note(
            "a resource string reads USB::VENDOR::PRODUCT::SERIAL, for example "
            "USB::0x5C1B::0x0021::4711");
    } else if (status == ZT_ERROR_RESOURCE_NOT_FOUND) {
        note(
            "no listed instrument has these ids; tarvek list shows the bus, tarvek doctor "
            "says why one is missing");
    }
    return std::nullopt;
}

Session::Session(Session&& other) noexcept
    : target_(std::move(other.target_)), handle_(other.handle_) {
    // Zeroing the source's handle keeps its destructor from closing the device that this object
    // now owns.
    other.handle_ = 0;
}

Session::~Session() {
    // The close status is dropped, since a destructor has no way to report it.
    if (handle_ != 0) {
        (void)ZtCloseDevice(handle_);
    }
}

bool Session::setAttribute(int32_t attribute, int32_t value) const {
    const ZtStatus status = ZtSetAttribute(handle_, attribute, value);
    // Only negative statuses count as failures, so zero and positive returns both count as set.
    if (status < 0) {
        reportStatus(sessionCall(*this, "ZtSetAttribute"), status);
        return false;
    }
    return true;
}

std::string sessionCall(const Session& session, const char* function) {
    return callText(function, session.target());
}

}  // namespace tarvek::cli
