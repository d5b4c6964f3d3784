// Starts the register monitor as a detached process, without a shell.
#pragma once

#include "tools/scanner/model/monitor_launcher.h"

namespace tarvek::scanner {

class DetachedProcessStarter final : public ProcessStarter {
  public:
    bool startDetached(const MonitorCommand& command) override;
};

}  // namespace tarvek::scanner
