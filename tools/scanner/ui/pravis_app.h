// The application: binds the library, keeps the scanner's state and runs the main window
// until the user ends it.
#pragma once

#include <QApplication>
#include <memory>

#include "platform/registry/registry.h"
#include "tools/common/library_api.h"
#include "tools/scanner/model/scanner.h"
#include "tools/scanner/ui/detached_process_starter.h"
#include "tools/scanner/ui/qt_notices.h"

namespace tarvek::scanner {

class CPravisApp : public QApplication {
    Q_OBJECT
  public:
    CPravisApp(int& argc, char** argv);
    ~CPravisApp() override;

    // Start, the modal run of the main window, and the end; the program's exit status.
    int initInstance();

  private:
    tools::TarvekLibrary library_;
    std::unique_ptr<registry::Registry> registry_;
    QtNotices notices_;
    DetachedProcessStarter starter_;
    std::unique_ptr<Scanner> scanner_;  // owns the device cache
};

}  // namespace tarvek::scanner
