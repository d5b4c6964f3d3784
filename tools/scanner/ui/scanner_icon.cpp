// The icon is compiled into the widgets' static library, whose resources reach a program only
// when something calls their initialiser: otherwise the linker drops them and every window
// shows no icon. Every use of the icon goes through here, so whatever shows it also links it.
#include "tools/scanner/ui/scanner_icon.h"

// Outside any namespace: the macro declares the initialiser that the resource compiler made.
static void initScannerResources() {
    Q_INIT_RESOURCE(pravis);
}

namespace tarvek::scanner {

QIcon scannerIcon() {
    static const bool initialised = (initScannerResources(), true);
    (void)initialised;
    return QIcon(QStringLiteral(":/pravis/pravis.png"));
}

}  // namespace tarvek::scanner
