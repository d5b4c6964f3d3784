// The icon is compiled into the widgets' static library, whose resources reach a program only
// when something calls their initialiser: otherwise the linker drops them and every window
// shows no icon. Every use of the icon goes through here, so whatever shows it also links it.
#include "tools/monitor/ui/monitor_icon.h"

// Outside any namespace: the macro declares the initialiser that the resource compiler made.
static void initMonitorResources() {
    Q_INIT_RESOURCE(gultan);
}

namespace tarvek::monitor {

QIcon monitorIcon() {
    static const bool initialised = (initMonitorResources(), true);
    (void)initialised;
    return QIcon(QStringLiteral(":/gultan/gultan.png"));
}

}  // namespace tarvek::monitor
