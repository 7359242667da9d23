/*
 * Stops and restarts the node program through four replaceable hooks, so tests can swap
 * termination, waiting, launching and the clock. start ends every node, waits one second, records
 * the path and launches the node detached, working in the computer folder of the data directory.
 */
#include "client/core/nodestarter.h"

#include "platform/paths.h"
#include "platform/processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

namespace zv::client {

NodeStarter::NodeStarter(const QString &installDirectory, const QString &dataDirectory)
    : installDirectory_(platform::withTrailingSlash(installDirectory)),
      dataDirectory_(dataDirectory.isEmpty() ? installDirectory_ : platform::withTrailingSlash(dataDirectory)),
      terminator_([] { return platform::terminateProcesses(kNodeProgram); }),
      launcher_([](const QString &program, const QString &workingDirectory) {
          return QProcess::startDetached(program, {}, workingDirectory);
      }),
      clock_([] { return QDeadlineTimer::current().deadline(); })
{
}

// The wait runs in 10 ms steps and processes events between them, so the caller's event loop keeps
// running. It ends once clock_ has advanced by ms.
void NodeStarter::waitProcessingEvents(int ms) const
{
    const qint64 begin = clock_();
    while (clock_() - begin < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

QString NodeStarter::nodePath() const
{
    return installDirectory_ + QStringLiteral("computer/") + kNodeProgram;
}

bool NodeStarter::stop()
{
    return terminator_();
}

bool NodeStarter::start()
{
    if (!stop())
        return false;
    if (waiter_)
        waiter_(1000);
    else
        waitProcessingEvents(1000);
    const QString path = nodePath();
    // started_ is set before the launch, so it names the last node tried even when launching
    // fails.
    started_ = path;
    // A node that cannot be started is not reported: the client works without it.
    return launcher_(path, dataDirectory_ + QStringLiteral("computer/"));
}

} // namespace zv::client
