// The editing flows' dialogs on Qt: "Instrument settings" and the name-conflict message, both
// modal to the table.
#pragma once

#include <QWidget>

#include "tools/scanner/model/name_editing.h"

namespace tarvek::scanner {

class QtEditingDialogs final : public EditingDialogs {
  public:
    explicit QtEditingDialogs(QWidget* owner) : owner_(owner) {}
    std::optional<std::string> askSettings(const DeviceSettings& settings) override;
    void showNameConflict(const std::string& text) override;

  private:
    QWidget* owner_;
};

}  // namespace tarvek::scanner
