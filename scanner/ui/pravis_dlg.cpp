// The main window.
//
// Linux window managers own the title bar's menu, so the About entry is a button in the
// window's lower right corner instead of an item of that menu.
#include "scanner/ui/pravis_dlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "scanner/ui/about_dlg.h"
#include "scanner/ui/my_list_ctrl.h"

namespace tarvek::scanner {

namespace {

// The table's size in pixels: the four columns side by side with room for the frame and a
// scroll bar, and about fifteen rows.
constexpr int kTableWidth = 480;
constexpr int kTableHeight = 300;

}  // namespace

CPravisDlg::CPravisDlg(Scanner& scanner, ProcessStarter& starter, QWidget* parent,
                       const QString& aboutText)
    : QDialog(parent), scanner_(scanner) {
    setObjectName("pravisDlg");
    setWindowTitle(QStringLiteral("Pravis"));
    setWindowIcon(QIcon(":/pravis/pravis.png"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    table_ = new CMyListCtrl(scanner_, starter, this);
    table_->setFixedSize(kTableWidth, kTableHeight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    if (!aboutText.isEmpty()) {
        about_ = new QPushButton(aboutText, this);
        about_->setObjectName("aboutButton");
        about_->setAutoDefault(false);  // Enter ends the program, whatever has the focus
        connect(about_, &QPushButton::clicked, this, &CPravisDlg::showAbout);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(about_);
        layout->addLayout(buttons);
    }
    layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed, non-resizable frame

    deviceTimer_.setSingleShot(true);
    deviceTimer_.setInterval(kDeviceChangeDelayMs);
    connect(&deviceTimer_, &QTimer::timeout, this, &CPravisDlg::onDeviceTimer);
}

void CPravisDlg::showEvent(QShowEvent* event) {
    // The table is built once, from the cache filled at start, when the window first shows.
    if (!initialised_) {
        initialised_ = true;
        scanner_.refreshTable();
        table_->showTable();
        table_->setFocus();
    }
    QDialog::showEvent(event);
}

void CPravisDlg::onDeviceChange() {
    deviceTimer_.start();
}

void CPravisDlg::onDeviceTimer() {
    deviceTimer_.stop();
    scanner_.reread();
    table_->showTable();
}

void CPravisDlg::showAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CPravisDlg::reject() {
    scanner_.reread();
    table_->showTable();
}

void CPravisDlg::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void CPravisDlg::closeEvent(QCloseEvent* event) {
    // The close box ends the program as Enter does; a dialog would otherwise take it as
    // Escape, which here only re-reads.
    event->accept();
    accept();
}

}  // namespace tarvek::scanner
