// The window programs (Pravis64, Gultan) refuse arguments they do not know with exit status 2
// and their usage: two-dash ones before the toolkit starts, so also without a display, where
// the toolkit would end the program first; what the toolkit leaves over once it started.
#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

namespace tarvek::testing {

struct UnknownArgumentCase {
    QStringList arguments;
    QString named;           // the argument that the error names
    bool withoutDisplayToo;  // also refused when there is no display
};

// Runs `program` for each case, with a display (offscreen) and, where the case says so,
// without one, and checks the refusal. `programName` starts the error line and the usage.
inline void checkUnknownArgumentsRefused(const QString& program, const QString& programName,
                                         const QList<UnknownArgumentCase>& cases) {
    for (const UnknownArgumentCase& c : cases) {
        for (const bool withDisplay : {true, false}) {
            if (!withDisplay && !c.withoutDisplayToo) {
                continue;
            }
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
            environment.remove("QT_QPA_PLATFORM");
            if (withDisplay) {
                environment.insert("QT_QPA_PLATFORM", "offscreen");
            }
            process.setProcessEnvironment(environment);
            process.start(program, c.arguments);
            QVERIFY(process.waitForFinished(30000));
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 2);
            const QByteArray err = process.readAllStandardError();
            QVERIFY2(err.contains((programName + ": unknown argument '" + c.named + "'").toUtf8()),
                     err.constData());
            QVERIFY2(err.contains(("Usage: " + programName).toUtf8()), err.constData());
        }
    }
}

}  // namespace tarvek::testing
