// The monitor runs on its own: the scanner neither waits for it nor reports a failure to start
// it, as a launcher of a separate tool should not block or nag.
#include "scanner/ui/detached_process_starter.h"

#include <QProcess>
#include <QStringList>

namespace tarvek::scanner {

void DetachedProcessStarter::startDetached(const MonitorCommand& command) {
    QStringList arguments;
    for (const std::string& argument : command.arguments) {
        arguments << QString::fromStdString(argument);
    }
    (void)QProcess::startDetached(QString::fromStdString(command.program), arguments,
                                  QString::fromStdString(command.workingDirectory));
}

}  // namespace tarvek::scanner
