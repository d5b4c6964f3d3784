// The main window.
//
// Linux window managers own the title bar's menu, so the About entry is a button in the
// window's lower right corner instead of an item of that menu.
#include "tools/scanner/ui/pravis_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>

#include "tools/scanner/ui/about_dlg.h"
#include "tools/scanner/ui/my_list_ctrl.h"
#include "tools/scanner/ui/scanner_icon.h"

namespace tarvek::scanner {

namespace {

// The table's least size in pixels: the four designed column widths side by side with room for
// the frame and a scroll bar, and about a dozen rows. It grows with the window, and the window
// opens wide enough for every column's text.
constexpr int kTableMinimumWidth = 480;
constexpr int kTableMinimumHeight = 240;
constexpr int kTableOpeningHeight = 300;

}  // namespace

CPravisDlg::CPravisDlg(Scanner& scanner, ProcessStarter& starter, QWidget* parent,
                       const QString& aboutText)
    : QDialog(parent), scanner_(scanner) {
    setObjectName("pravisDlg");
    setWindowTitle(QStringLiteral("Pravis"));
    setWindowIcon(scannerIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    table_ = new CMyListCtrl(scanner_, starter, this);
    table_->setMinimumSize(kTableMinimumWidth, kTableMinimumHeight);

    status_ = new QLabel(this);
    status_->setObjectName("statusLine");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setStyleSheet(QStringLiteral("color: #a02000;"));
    status_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addWidget(status_);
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

    // Ctrl+Q ends the program as Enter and the close box do (and as it quits the monitor);
    // spelled out, since the standard Quit key is empty where the platform theme names none.
    auto* quit = new QAction(tr("Quit"), this);
    quit->setObjectName("quit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &QDialog::accept);
    addAction(quit);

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
        showSetupProblems();
        const QMargins margins = layout()->contentsMargins();
        resize(std::max(width(), table_->contentWidth() + margins.left() + margins.right()),
               std::max(height(),
                        kTableOpeningHeight + sizeHint().height() - table_->sizeHint().height()));
    }
    QDialog::showEvent(event);
}

void CPravisDlg::onDeviceChange() {
    deviceTimer_.start();
}

void CPravisDlg::onDeviceTimer() {
    deviceTimer_.stop();
    showAnew();
}

void CPravisDlg::showAnew() {
    scanner_.reread();
    table_->showTable();
    showSetupProblems();
}

void CPravisDlg::showSetupProblems() {
    QStringList lines;
    for (const std::string& problem : scanner_.setupProblems()) {
        lines << QString::fromStdString(problem);
    }
    status_->setText(lines.join('\n'));
    status_->setVisible(!lines.isEmpty());
}

void CPravisDlg::showAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CPravisDlg::reject() {
    showAnew();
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
