// Qt dialogs of the editing flows.
#include "tools/scanner/ui/qt_editing_dialogs.h"

#include <QMessageBox>

#include "tools/scanner/ui/device_setting_dlg.h"

namespace tarvek::scanner {

// Runs the settings dialog modally over the owner: a cancelled or closed dialog gives nothing, and
// an accepted one gives the logical name it holds when it closes.
std::optional<std::string> QtEditingDialogs::askSettings(const DeviceSettings& settings) {
    CDeviceSettingDlg dialog(settings, owner_);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.logicalName();
}

void QtEditingDialogs::showNameConflict(const std::string& text) {
    // A message box with no icon, a translated "Error" caption and a single Ok button, modal over
    // the owner.
    QMessageBox box(QMessageBox::NoIcon, QObject::tr("Error"), QString::fromStdString(text),
                    QMessageBox::Ok, owner_);
    box.exec();
}

}  // namespace tarvek::scanner
