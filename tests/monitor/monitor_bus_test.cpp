// Catches faults between Gultan and the real libTarvek64 on a simulated bus: a window that
// never reads the instrument or its events, one that stays "connected" when the instrument is
// unplugged (the bus file rewritten) or does not resume by itself when it is plugged back, a
// scanner whose "Registers Monitoring" does not start the real program on the row's
// instrument, and a window that never sees what another program wrote. CTest names a copy of
// the bus file in TARVEK_SIMULATION; the tests rewrite it.
#include <signal.h>

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSaveFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "tests/common/usage_errors.h"

#include "tools/common/name_store.h"
#include "tools/monitor/ui/event_log_view.h"
#include "tools/monitor/ui/monitor_window.h"
#include "tools/scanner/model/scanner.h"
#include "tools/scanner/ui/detached_process_starter.h"

using namespace tarvek;

namespace {

const QString kScope = "USB::0x5C1B::0x0021::004711";

bool rewriteBus(const QByteArray& from, const QByteArray& to) {
    const QString path = QString::fromLocal8Bit(qgetenv("TARVEK_SIMULATION"));
    QFile current(path);
    if (!current.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray content = current.readAll();
    current.close();
    if (!content.contains(from)) {
        return false;
    }
    content.replace(from, to);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.commit();
}

// A monitor window on the scope over the real library, with a watch list of its own, shown.
struct ScopeWindow {
    ScopeWindow() : window(api, kScope, "", monitor::WatchStore(config.path().toStdString())) {
        window.show();
    }
    QTemporaryDir config;
    tools::TarvekLibrary api;
    monitor::MonitorWindow window;
};

struct NoNotices : scanner::Notices {
    void libraryFailure(std::string_view text) override { failures.emplace_back(text); }
    std::vector<std::string> failures;
};

}  // namespace

class MonitorBusTest : public QObject {
    Q_OBJECT

  private slots:
    void unplugGreysAndPluggingBackResumes() {
        ScopeWindow scope;
        monitor::MonitorWindow& window = scope.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableWidget* table = window.watchTable();
        QTRY_COMPARE_WITH_TIMEOUT(table->item(0, monitor::ColumnValue)->text(), QString("01 00"),
                                  10000);
        QTRY_VERIFY_WITH_TIMEOUT(window.eventLog()->table()->rowCount() >= 1, 10000);
        QCOMPARE(window.eventLog()->table()->item(0, 1)->text(), QString("0x0201"));
        QVERIFY(window.windowTitle().contains("Test Scope TS-1"));

        QVERIFY(rewriteBus("present: true", "present: false"));
        QTRY_VERIFY_WITH_TIMEOUT(window.connectionLabel()->text().startsWith("Disconnected"),
                                 10000);
        QVERIFY(window.connectionLabel()->text().contains("ZT_ERROR_DEVICE_DISCONNECTED"));
        QCOMPARE(table->item(0, monitor::ColumnValue)->foreground().color(),
                 window.palette().color(QPalette::Disabled, QPalette::Text));

        QVERIFY(rewriteBus("present: false", "present: true"));
        QTRY_VERIFY_WITH_TIMEOUT(window.connectionLabel()->text().startsWith("Connected"), 10000);
        const QString before = table->item(0, monitor::ColumnTime)->text();
        QTRY_VERIFY_WITH_TIMEOUT(table->item(0, monitor::ColumnTime)->text() != before, 10000);
        QCOMPARE(table->item(0, monitor::ColumnStatus)->text(), QString());
    }

    // The scanner starts the program it finds in "FenwaryDir"; a small script there records the
    // monitor's process id and becomes the real Gultan, which saves the instrument's model in its
    // watch list once it has opened the instrument.
    void scannerStartsGultanOnTheRowsInstrument() {
        QTemporaryDir tools;
        QTemporaryDir config;
        QVERIFY(tools.isValid() && config.isValid());
        {
            QFile script(tools.filePath("Gultan"));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho $$ > pid.tmp && mv pid.tmp pid\nexec '" GULTAN_PATH
                         "' \"$@\"\n");
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const auto registry = registry::Registry::fromEnvironment();
        registry::Key key;
        QCOMPARE(registry->createKey(registry->root(registry::Root::CurrentUser),
                                     "SOFTWARE\\Kestrane\\Fenwary", key),
                 registry::REG_OK);
        const std::string folder = tools.path().toStdString() + "/";
        QCOMPARE(registry->setValue(key, "FenwaryDir", registry::REG_SZ,
                                    reinterpret_cast<const uint8_t*>(folder.c_str()),
                                    static_cast<uint32_t>(folder.size() + 1)),
                 registry::REG_OK);
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

        tools::TarvekLibrary library;
        NoNotices notices;
        scanner::Scanner pravis(library, *registry, notices);
        QVERIFY(pravis.start());
        pravis.refreshTable();
        std::optional<std::size_t> row;
        for (std::size_t r = 0; r < pravis.table().size(); ++r) {
            if (pravis.table().row(r).moduleResource == kScope.toStdString()) {
                row = r;
            }
        }
        QVERIFY(row.has_value());
        scanner::DetachedProcessStarter starter;
        QCOMPARE(pravis.launchMonitor(*row, starter), std::optional<std::string>());
        pravis.finish();

        QFile pidFile(tools.filePath("pid"));
        QTRY_VERIFY_WITH_TIMEOUT(pidFile.exists(), 10000);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = static_cast<pid_t>(pidFile.readAll().trimmed().toLong());
        QVERIFY(pid > 0);
        // The monitor is ended whatever the checks below find, or it would outlive the test.
        struct EndProcess {
            pid_t pid;
            ~EndProcess() { ::kill(pid, SIGTERM); }
        } const endMonitor{pid};
        // Kept under the session's canonical resource string, whatever the scanner passed.
        QFile watch(config.filePath("kestrane/gultan/USB__0x5C1B__0x21__4711.json"));
        const auto modelSaved = [&watch] {
            if (!watch.open(QIODevice::ReadOnly)) {
                return false;
            }
            const bool saved = watch.readAll().contains("\"model\": \"Test Scope TS-1\"");
            watch.close();
            return saved;
        };
        QTRY_VERIFY_WITH_TIMEOUT(modelSaved(), 15000);
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The simulated instrument is one for every process: a value that another program writes
    // shows in the window's row at its next poll, as on a real bus.
    void aValueAnotherProgramWritesShowsInItsRow() {
        ScopeWindow scope;
        monitor::MonitorWindow& window = scope.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableWidget* table = window.watchTable();
        QCOMPARE(table->item(0, monitor::ColumnRegister)->text(), QString("0x0010"));
        QTRY_COMPARE_WITH_TIMEOUT(table->item(0, monitor::ColumnValue)->text(), QString("01 00"),
                                  10000);

        QProcess writer;
        writer.start(TARVEK_PATH, {"reg", "set", kScope, "0x10", "0x0705", "--as", "u16"});
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(table->item(0, monitor::ColumnValue)->text(), QString("05 07"),
                                  10000);
    }

    // A mistyped option is a usage error, also without a display. -r with a value stays ours
    // throughout.
    void unknownArgumentsAreUsageErrors() {
        tarvek::testing::checkUnknownArgumentsRefused(GULTAN_PATH, "Gultan",
                                                      {{{"--bogus"}, "--bogus", true},
                                                       {{"-r", kScope, "--bogus"}, "--bogus", true},
                                                       {{"-bogus"}, "-bogus", false},
                                                       {{"-r", kScope, "stray"}, "stray", false}});
    }
};

QTEST_MAIN(MonitorBusTest)
#include "monitor_bus_test.moc"
