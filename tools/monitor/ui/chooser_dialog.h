// The resource chooser of a monitor started without -r: the connected modules by their module
// resource strings, or any resource string or logical name typed in.
#pragma once

#include <QDialog>
#include <QStringList>

#include "tools/common/library_api.h"

class QComboBox;

namespace tarvek::monitor {

// The module resource strings of the listed modules that open a session (each is opened and
// closed once): a carrier's box resource, which does not open, is not offered.
QStringList connectedResources(tools::LibraryApi& api);

class ChooserDialog : public QDialog {
    Q_OBJECT
  public:
    ChooserDialog(const QStringList& resources, QWidget* parent = nullptr);
    QString resource() const;

  private:
    QComboBox* choice_;
};

}  // namespace tarvek::monitor
