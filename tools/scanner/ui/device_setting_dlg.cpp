// The "Instrument settings" dialog.
#include "tools/scanner/ui/device_setting_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvek::scanner {

namespace {

// Room for the frame and the text margins of a line edit around its text.
constexpr int kEditPadding = 16;

// Wide enough for the whole text at the widget's font: a cut resource string hides its serial.
void fitText(QLineEdit* edit) {
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(edit->text()) + kEditPadding);
}

QLineEdit* readOnlyEdit(const std::string& text, const char* objectName, QWidget* parent) {
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setObjectName(objectName);
    edit->setReadOnly(true);
    fitText(edit);
    return edit;
}

}  // namespace

CDeviceSettingDlg::CDeviceSettingDlg(const DeviceSettings& settings, QWidget* parent)
    : QDialog(parent), originalName_(settings.logicalName) {
    setWindowTitle(tr("Instrument settings"));
    setModal(true);

    name_ = new QLineEdit(QString::fromStdString(settings.logicalName), this);
    name_->setObjectName("logicalName");
    name_->setMaxLength(32767);  // the widget's own limit; the store decides what it accepts
    fitText(name_);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(tr("Logical Name"), this), 0, 0);
    fields->addWidget(new QLabel(tr("Type"), this), 0, 1);
    fields->addWidget(new QLabel(tr("Resource String"), this), 0, 2);
    fields->addWidget(name_, 1, 0);
    fields->addWidget(readOnlyEdit(settings.type, "type", this), 1, 1);
    fields->addWidget(readOnlyEdit(settings.resourceString, "resourceString", this), 1, 2);
    fields->setColumnStretch(2, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    setMinimumWidth(420);
    name_->setFocus();
}

std::string CDeviceSettingDlg::logicalName() const {
    if (name_->text() == QString::fromStdString(originalName_)) {
        return originalName_;
    }
    return name_->text().toStdString();
}

}  // namespace tarvek::scanner
