// The About box.
#pragma once

#include <QDialog>

namespace tarvek::scanner {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tarvek::scanner
