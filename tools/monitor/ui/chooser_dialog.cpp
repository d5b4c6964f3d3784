// The resource chooser.
#include "tools/monitor/ui/chooser_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tools/common/resource_string.h"

namespace tarvek::monitor {

// Returns an empty list when refreshing the device list fails. Indexes whose info cannot be read
// are skipped; each remaining module is opened once and closed at once, the close result being
// ignored, and only those that opened are returned, in device order.
QStringList connectedResources(tools::LibraryApi& api) {
    QStringList resources;
    if (api.updateDeviceList() < 0) {
        return resources;
    }
    for (int index = 0; index < api.deviceCount(); ++index) {
        int32_t vendor = 0, product = 0, serial = 0, modelSerial = 0;
        if (api.deviceInfo(index, &vendor, &product, &serial, &modelSerial) < 0) {
            continue;
        }
        // Only what opens is offered: a module carrier's box lists like an instrument but
        // has no session to open.
        const std::string resource = tools::formatResourceString(vendor, product, serial);
        int32_t handle = 0;
        if (api.openDevice(resource.c_str(), &handle) < 0) {
            continue;
        }
        (void)api.closeDevice(handle);
        resources << QString::fromStdString(resource);
    }
    return resources;
}

ChooserDialog::ChooserDialog(const QStringList& resources, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Gultan: choose an instrument"));
    choice_ = new QComboBox(this);
    choice_->setObjectName("resourceChoice");
    // Editable so a resource string or logical name that is not listed can be typed.
    choice_->setEditable(true);
    choice_->addItems(resources);
    // Wide enough for 32 characters however short the listed entries are.
    choice_->setMinimumContentsLength(32);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    // The prompt depends on whether any module was listed.
    layout->addWidget(new QLabel(resources.isEmpty()
                                     ? tr("No instrument is connected. Type a resource string "
                                          "or a logical name to wait for it:")
                                     : tr("Instrument (resource string or logical name):"),
                                 this));
    layout->addWidget(choice_);
    layout->addWidget(buttons);
}

QString ChooserDialog::resource() const {
    // Trimmed so stray spaces around a typed name do not become part of the resource.
    return choice_->currentText().trimmed();
}

}  // namespace tarvek::monitor
