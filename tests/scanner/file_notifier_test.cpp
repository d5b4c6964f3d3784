// Catches faults in the simulated bus's change notifier: a watch lost after the file was
// replaced by a rename (an editor's save), a change written in place not reported, and other
// files of the folder taken for a device change.
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "tools/scanner/ui/file_notifier.h"

using tarvek::scanner::DeviceNotifier;
using tarvek::scanner::FileNotifier;

class FileNotifierTest : public QObject {
    Q_OBJECT

    static void replace(const QString& path, const QByteArray& content) {
        QSaveFile file(path);  // writes a new file and renames it over the old one
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        QVERIFY(file.commit());
    }

  private slots:
    void reportsEveryReplacementAndWrite() {
        QTemporaryDir folder;
        const QString bus = folder.filePath("bus.yaml");
        replace(bus, "instruments: []\n");
        FileNotifier notifier(bus);
        QSignalSpy spy(&notifier, &DeviceNotifier::deviceChanged);

        replace(bus, "instruments: [{product: 0x21, serial: \"1\"}]\n");
        QTRY_VERIFY(spy.count() >= 1);
        // The second replacement shows that the watch survived the first.
        spy.clear();
        replace(bus, "instruments: []\n");
        QTRY_VERIFY(spy.count() >= 1);

        spy.clear();
        QFile inPlace(bus);
        QVERIFY(inPlace.open(QIODevice::Append));
        inPlace.write("# edited\n");
        inPlace.close();
        QTRY_VERIFY(spy.count() >= 1);
    }

    void ignoresOtherFilesOfTheFolder() {
        QTemporaryDir folder;
        const QString bus = folder.filePath("bus.yaml");
        replace(bus, "instruments: []\n");
        FileNotifier notifier(bus);
        QSignalSpy spy(&notifier, &DeviceNotifier::deviceChanged);
        replace(folder.filePath("user.reg"), "REGEDIT4\n");
        QTest::qWait(500);
        QCOMPARE(spy.count(), 0);
    }

    void reportsTheFileAppearingLater() {
        QTemporaryDir folder;
        const QString bus = folder.filePath("bus.yaml");
        FileNotifier notifier(bus);
        QSignalSpy spy(&notifier, &DeviceNotifier::deviceChanged);
        replace(bus, "instruments: []\n");
        QTRY_VERIFY(spy.count() >= 1);
        spy.clear();
        replace(bus, "instruments: [{product: 0x21, serial: \"1\"}]\n");
        QTRY_VERIFY(spy.count() >= 1);
    }
};

QTEST_MAIN(FileNotifierTest)
#include "file_notifier_test.moc"
