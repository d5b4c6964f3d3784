// "Instrument settings": the logical name to enter, with the row's instrument and resource
// descriptor shown read-only beside it.
#pragma once

#include <QDialog>
#include <string>

#include "tools/scanner/model/name_editing.h"

class QLineEdit;

namespace tarvek::scanner {

class CDeviceSettingDlg : public QDialog {
    Q_OBJECT
  public:
    CDeviceSettingDlg(const DeviceSettings& settings, QWidget* parent = nullptr);

    // The entered name as bytes for the store. A name left as it was shown keeps its original
    // bytes, even when they are not valid UTF-8 and could not round-trip through the editor.
    std::string logicalName() const;

  private:
    std::string originalName_;
    QLineEdit* name_;
};

}  // namespace tarvek::scanner
