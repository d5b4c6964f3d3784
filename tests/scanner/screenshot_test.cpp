// Makes the README's picture of the main window on the demo bus, from the real widget over the
// real library, and catches a window that comes up without the demo's rows. The picture goes to
// $PRAVIS_SCREENSHOT, else to screenshots/pravis.png in the build folder.
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QTest>

#include "tools/scanner/ui/detached_process_starter.h"
#include "tools/scanner/ui/my_list_ctrl.h"
#include "tools/scanner/ui/pravis_dlg.h"

using namespace tarvek::scanner;

class ScreenshotTest : public QObject {
    Q_OBJECT

  private slots:
    void mainWindowOnTheDemoBus() {
        struct : Notices {
            void libraryFailure(std::string_view text) override {
                QFAIL(std::string(text).c_str());
            }
        } notices;
        tarvek::tools::TarvekLibrary library;
        DetachedProcessStarter starter;
        const auto registry = tarvek::registry::Registry::fromEnvironment();
        Scanner scanner(library, *registry, notices);
        QVERIFY(scanner.start());
        CPravisDlg window(scanner, starter);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.table()->rowCount() >= 3);

        QString path = QString::fromLocal8Bit(qgetenv("PRAVIS_SCREENSHOT"));
        if (path.isEmpty()) {
            path = QStringLiteral(TARVEK_BUILD_DIR "/screenshots/pravis.png");
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QPixmap picture = window.grab();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(path, "PNG"));
        qInfo("screenshot: %s", qPrintable(path));
        scanner.finish();
    }
};

QTEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"
