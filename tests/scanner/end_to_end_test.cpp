// Catches faults between the scanner and the real libTarvek64 on a simulated bus: model texts
// not read through a session, carriers of product 0x0010 listed, the text mode building a
// table other than the window's, names added in the window not reaching the hive, and an
// instrument plugged in (the simulation file rewritten) that never shows in the window.
// CTest sets TARVEK_SIMULATION, TARVEK_MACHINE_REGISTRY and TARVEK_USER_REGISTRY to copies made
// by the setup step, since the library reads them when it is loaded.
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSaveFile>
#include <QTest>

#include "tests/common/usage_errors.h"

#include "tests/scanner/modal_answers.h"
#include "tools/scanner/ui/detached_process_starter.h"
#include "tools/scanner/ui/device_notifier.h"
#include "tools/scanner/ui/device_setting_dlg.h"
#include "tools/scanner/ui/my_list_ctrl.h"
#include "tools/scanner/ui/pravis_dlg.h"

using namespace tarvek::scanner;

namespace {

// cleanup requires this list to be empty, so any library failure during a test fails that test.
struct NoNotices : Notices {
    void libraryFailure(std::string_view text) override { failures.emplace_back(text); }
    std::vector<std::string> failures;
};

}  // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it. The
// registry, scanner and dialog are rebuilt each time over the hive copies named by the
// environment.
class EndToEndTest : public QObject {
    Q_OBJECT

    tarvek::tools::TarvekLibrary library_;
    NoNotices notices_;
    DetachedProcessStarter starter_;
    std::unique_ptr<tarvek::registry::Registry> registry_;
    std::unique_ptr<Scanner> scanner_;
    std::unique_ptr<CPravisDlg> dlg_;

    // Joins each row's cells with tabs, the same shape as the lines --list prints, so the two
    // compare directly.
    QStringList windowRows() {
        QStringList out;
        CMyListCtrl* table = dlg_->table();
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c) {
                cells << table->item(r, c)->text();
            }
            out << cells.join('\t');
        }
        return out;
    }

  private slots:
    void init() {
        registry_ = tarvek::registry::Registry::fromEnvironment();
        scanner_ = std::make_unique<Scanner>(library_, *registry_, notices_);
        QVERIFY(scanner_->start());
        dlg_ = std::make_unique<CPravisDlg>(*scanner_, starter_);
        dlg_->show();
        // Waits until the window is shown, because later clicks use its geometry.
        QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
    }

    void cleanup() {
        // The dialog is built on *scanner_, so it goes before the scanner is finished and
        // destroyed.
        dlg_.reset();
        scanner_->finish();
        scanner_.reset();
        QVERIFY(notices_.failures.empty());
    }

    void windowShowsTheBusAndTheStore() {
        QCOMPARE(windowRows(),
                 (QStringList{"Bench\tTest Scope TS-1\tUSB::0x5C1B::0x0021::000000\tYES",
                              "\tTest Meter TM-2\tUSB::0x5C1B::0x0022::000000\tYES",
                              "Wall\tTest Source TQ-3\tUSB::0x5C1B::0x0023::000000\tNO"}));
    }

    void textModeListsWhatTheWindowShows() {
        QProcess pravis;
        // A separate process with the same environment, so it reads the same simulation and hive
        // copies.
        pravis.start(QStringLiteral(PRAVIS64_PATH), {"--list"});
        QVERIFY(pravis.waitForFinished(60000));
        QCOMPARE(pravis.exitStatus(), QProcess::NormalExit);
        QCOMPARE(pravis.exitCode(), 0);
        QCOMPARE(pravis.readAllStandardError(), QByteArray());
        const QStringList lines =
            QString::fromUtf8(pravis.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, windowRows());
    }

    // --help and --version used to start the toolkit first and fail without a display.
    void helpAndVersionNeedNoDisplay() {
        for (const char* option : {"--help", "--version"}) {
            QProcess pravis;
            // Display variables are removed so that starting the toolkit would fail; each option
            // must still exit with 0 and print its text.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
            environment.remove("QT_QPA_PLATFORM");
            pravis.setProcessEnvironment(environment);
            pravis.start(QStringLiteral(PRAVIS64_PATH), {option});
            QVERIFY(pravis.waitForFinished(60000));
            QCOMPARE(pravis.exitCode(), 0);
            const QByteArray out = pravis.readAllStandardOutput();
            QVERIFY2(out.startsWith(option == QString("--help") ? "Usage: Pravis64" : "Pravis64 "),
                     out.constData());
        }
    }

    // A mistyped option is a usage error, also without a display.
    void unknownArgumentsAreUsageErrors() {
        tarvek::testing::checkUnknownArgumentsRefused(QStringLiteral(PRAVIS64_PATH), "Pravis64",
                                                      {{{"--bogus"}, "--bogus", true},
                                                       {{"--list", "--help"}, "--list", true},
                                                       {{"-bogus"}, "-bogus", false},
                                                       {{"stray"}, "stray", false}});
    }

    void addedNameReachesTheHive() {
        CMyListCtrl* table = dlg_->table();
        int row = -1;
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 1)->text() == "Test Meter TM-2") {
                row = r;
            }
        }
        QVERIFY(row >= 0);
        // The answer is registered before the double-click, because the modal dialog opens during
        // the click.
        testing::answerModal<CDeviceSettingDlg>([](CDeviceSettingDlg* dialog) {
            dialog->findChild<QLineEdit*>("logicalName")->setText("Meter");
            dialog->accept();
        });
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {},
                           table->visualRect(table->model()->index(row, 0)).center());
        QVERIFY(windowRows().contains("Meter\tTest Meter TM-2\tUSB::0x5C1B::0x0022::000000\tYES"));
        QFile hive(QString::fromLocal8Bit(qgetenv("TARVEK_USER_REGISTRY")));
        QVERIFY(hive.open(QIODevice::ReadOnly));
        // The hive must hold the resource with serial 004712, not the 000000 shown in the table.
        QVERIFY(hive.readAll().contains("\"ModuleResource\"=\"USB::0x5C1B::0x0022::004712\""));
    }

    void pluggedInstrumentShowsAfterTheFileChanges() {
        std::unique_ptr<DeviceNotifier> notifier = makeDeviceNotifier();
        connect(notifier.get(), &DeviceNotifier::deviceChanged, dlg_.get(),
                &CPravisDlg::onDeviceChange);
        const QString path = QString::fromLocal8Bit(qgetenv("TARVEK_SIMULATION"));
        QFile current(path);
        QVERIFY(current.open(QIODevice::ReadOnly));
        QByteArray content = current.readAll();
        current.close();
        // The setup copy must list a device as absent, or the replace below would change nothing.
        QVERIFY(content.contains("present: false"));
        content.replace("present: false", "present: true");
        // QSaveFile writes to a temporary file and renames it on commit, so the watched file
        // changes in one step.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        QVERIFY(file.commit());
        // Polls for up to 10 s, because the change reaches the window only after the notifier
        // reports it.
        QTRY_VERIFY_WITH_TIMEOUT(
            windowRows().contains("Wall\tTest Source TQ-3\tUSB::0x5C1B::0x0023::000000\tYES"),
            10000);
    }
};

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
