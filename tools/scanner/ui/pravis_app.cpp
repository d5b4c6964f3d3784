// The application object.
#include "tools/scanner/ui/pravis_app.h"

#include "tools/scanner/ui/device_notifier.h"
#include "tools/scanner/ui/pravis_dlg.h"
#include "tools/scanner/ui/scanner_icon.h"

namespace tarvek::scanner {

CPravisApp::CPravisApp(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(scannerIcon());
}

CPravisApp::~CPravisApp() = default;

int CPravisApp::initInstance() {
    registry_ = registry::Registry::fromEnvironment();
    // The scanner holds references to the library, registry and notices, so they must exist first.
    // A failed start returns 1 before any window is made.
    scanner_ = std::make_unique<Scanner>(library_, *registry_, notices_);
    if (!scanner_->start()) {
        return 1;
    }
    CPravisDlg window(*scanner_, starter_);
    // The notices have the window as owner only while it lives.
    notices_.setOwner(&window);
    std::unique_ptr<DeviceNotifier> notifier = makeDeviceNotifier();
    connect(notifier.get(), &DeviceNotifier::deviceChanged, &window, &CPravisDlg::onDeviceChange);
    window.exec();
    // The notifier and owner are released before the window leaves scope and before finish.
    notifier.reset();
    notices_.setOwner(nullptr);
    scanner_->finish();
    return 0;
}

}  // namespace tarvek::scanner
