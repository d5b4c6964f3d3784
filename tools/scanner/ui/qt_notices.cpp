// The library-failure message box.
#include "tools/scanner/ui/qt_notices.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace tarvek::scanner {

void QtNotices::libraryFailure(std::string_view text) {
    // A destroyed owner reads as null through the QPointer, so the box then opens without a
    // parent; the view's length is passed, so the text needs no terminating zero.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, owner_.data());
    box.exec();
}

}  // namespace tarvek::scanner
