// Resolution of the monitor's -r argument through both name stores.
#include "tools/monitor/model/instrument_target.h"

#include "tools/common/name_store.h"
#include "tools/monitor/model/watch_store.h"

namespace tarvek::monitor {

using registry::Root;

InstrumentTarget resolveTarget(const registry::Registry& registry, const std::string& typed) {
    // A resource string goes through as typed, without looking at either store.
    if (canonicalResource(typed)) {
        return {typed, {}, {}};
    }
    tools::NameStore store(registry);
    if (const auto user = store.findLogicalName(Root::CurrentUser, typed);
        user && !user->moduleResource.empty()) {
        return {user->moduleResource, user->name, {}};
    }
    if (store.findLogicalName(Root::LocalMachine, typed)) {
        return {typed, {}, {}};  // the library opens it; the title shows it as typed
    }
    InstrumentTarget target{typed, {}, {}};
    // Reached only when the name is in neither store. Each unreadable store adds one sentence,
    // machine store first, joined by a space; readable stores add nothing and leave the problem
    // empty.
    for (const auto& [root, label] :
         {std::pair{Root::LocalMachine, "machine"}, std::pair{Root::CurrentUser, "user"}}) {
        if (const std::string fault = tools::hiveFault(registry, root); !fault.empty()) {
            target.storeProblem += std::string(target.storeProblem.empty() ? "" : " ") + "The " +
                                   label + " store " + registry.hivePath(root).string() + " " +
                                   fault + ".";
        }
    }
    return target;
}

}  // namespace tarvek::monitor
