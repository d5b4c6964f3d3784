// The main window: the instrument table, the About entry, the keys that re-read or end, and
// the debounce of device changes.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include "tools/scanner/model/monitor_launcher.h"
#include "tools/scanner/model/scanner.h"

class QLabel;
class QPushButton;

namespace tarvek::scanner {

class CMyListCtrl;

// The About entry's text; an empty text leaves the entry out.
inline constexpr const char* kAboutEntryText = "&About Pravis...";

// A burst of device messages gives one update, this long after the last of them.
inline constexpr int kDeviceChangeDelayMs = 500;

class CPravisDlg : public QDialog {
    Q_OBJECT
  public:
    CPravisDlg(Scanner& scanner, ProcessStarter& starter, QWidget* parent = nullptr,
               const QString& aboutText = QString::fromLatin1(kAboutEntryText));

    CMyListCtrl* table() const { return table_; }
    // Null when the About entry was left out.
    QPushButton* aboutButton() const { return about_; }
    // The line under the table that names a broken simulation file or store; hidden when
    // there is nothing to tell.
    QLabel* statusLine() const { return status_; }

  public slots:
    // Arms (or re-arms) the debounce timer.
    void onDeviceChange();
    void showAbout();

    // Escape: re-reads the device list and rebuilds the table; the window stays.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void onDeviceTimer();
    // Re-reads the device list, rebuilds the table and re-checks the setup.
    void showAnew();
    void showSetupProblems();

    Scanner& scanner_;
    CMyListCtrl* table_;
    QPushButton* about_ = nullptr;
    QLabel* status_;
    QTimer deviceTimer_;
    bool initialised_ = false;
};

}  // namespace tarvek::scanner
