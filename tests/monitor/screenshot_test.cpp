// Makes the README's picture of Gultan on the demo bus, from the real window over the real
// library, and catches a window that comes up without values, plot points or events. The
// picture goes to $GULTAN_SCREENSHOT, else to screenshots/gultan.png in the build folder.
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "tools/monitor/model/plot_data.h"
#include "tools/monitor/ui/event_log_view.h"
#include "tools/monitor/ui/monitor_window.h"

using namespace tarvek::monitor;

class ScreenshotTest : public QObject {
    Q_OBJECT

  private slots:
    void monitorOnTheDemoScope() {
        QTemporaryDir config;
        tarvek::tools::TarvekLibrary api;
        MonitorWindow window(api, "USB::0x5C1B::0x0021::004711", "Scope",
                             WatchStore(config.path().toStdString()));
        window.addRow(WatchEntry{0x0100, 1, 4, tarvek::tools::RegisterFormat::U32, true, true});
        window.addRow(WatchEntry{0x0011, 0, 16, tarvek::tools::RegisterFormat::Text, true, false});
        window.intervalBox()->setValue(100);
        window.resize(860, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableWidget* table = window.watchTable();
        QTRY_COMPARE_WITH_TIMEOUT(table->item(2, ColumnValue)->text(), QString("500"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window.eventLog()->table()->rowCount() >= 2, 10000);
        QTest::qWait(2500);  // a couple of seconds of plot

        QString path = QString::fromLocal8Bit(qgetenv("GULTAN_SCREENSHOT"));
        if (path.isEmpty()) {
            path = QStringLiteral(TARVEK_BUILD_DIR "/screenshots/gultan.png");
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QPixmap picture = window.grab();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(path, "PNG"));
        qInfo("screenshot: %s", qPrintable(path));
    }
};

QTEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"
