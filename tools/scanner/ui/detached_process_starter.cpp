// The monitor runs on its own: the scanner never waits for it. QProcess::startDetached reports
// only whether the program could be executed (its child tells the parent through a pipe that
// closes on exec), so a missing program is known at once and the monitor's life is not watched.
#include "tools/scanner/ui/detached_process_starter.h"

#include <QProcess>
#include <QStringList>

namespace tarvek::scanner {

bool DetachedProcessStarter::startDetached(const MonitorCommand& command) {
    QStringList arguments;
    for (const std::string& argument : command.arguments) {
        arguments << QString::fromStdString(argument);
    }
    return QProcess::startDetached(QString::fromStdString(command.program), arguments,
                                   QString::fromStdString(command.workingDirectory));
}

}  // namespace tarvek::scanner
