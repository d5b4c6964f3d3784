// The About box: the scanner's icon, name and version.
#include "tools/scanner/ui/about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "tools/scanner/ui/scanner_icon.h"

#ifndef TARVEK_VERSION
// QStringLiteral needs a literal, so a build without a version still compiles and shows "Pravis
// Version " with nothing after it.
#define TARVEK_VERSION ""
#endif

namespace tarvek::scanner {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About Pravis"));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(scannerIcon().pixmap(32, 32));
    auto* text = new QLabel(tr("Pravis Version %1\nThe instrument scanner of Tarvek")
                                .arg(QStringLiteral(TARVEK_VERSION)),
                            this);
    auto* row = new QHBoxLayout;
    // The icon keeps its 32x32 size at the top of the row, and the text takes any extra width.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // The dialog takes its layout's size hint as a fixed size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace tarvek::scanner
