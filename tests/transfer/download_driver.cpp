// A downloading client without windows, for tests that kill it: the client
// state of a program directory and a download manager, ticking supervise()
// every 100 ms as Timer1 does.
//
//   download_driver <program dir> add <name> <folder> <file code> <address> <port>
//   download_driver <program dir> restore
//
// "add" starts one new task with one UDP source; "restore" takes the tasks of
// Efile.ls and starts them all. Messages the manager puts on the control
// channel are printed on standard output, one per line, fields joined by "|";
// messages for the user go to standard error.
// Exit codes: 0 a task completed, 2 bad arguments, 3 every task stopped,
// 4 nothing happened within ZV_DRIVER_TIMEOUT_MS (default 300,000).
#include "client/core/clientstate.h"
#include "client/download/downloads.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

using namespace zv;
using namespace zv::client;
using namespace zv::client::download;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(2);
    if (args.size() < 3 || (mode == QStringLiteral("add") && args.size() < 8)
        || (mode != QStringLiteral("add") && mode != QStringLiteral("restore"))) {
        std::fprintf(stderr, "usage: download_driver <program dir> add <name> <folder> <code> <address> <port>\n"
                             "       download_driver <program dir> restore\n");
        return 2;
    }
    QString dir = args.value(1);
    if (!dir.endsWith(u'/'))
        dir += u'/';
    ClientState state(dir, DeployConfig{});
    QDir().mkpath(state.computerFolder());
    state.natType = 1;
    state.userId = QStringLiteral("1001");
    state.localAddress = QStringLiteral("127.0.0.1");
    state.firstDetectionServer = QStringLiteral("127.0.0.1");

    DownloadTimings timings;
    timings.punchWaitSeconds = 0.5;
    timings.udpSilenceSeconds = 1.0;
    timings.firstTaskPort = 44000;
    DownloadManager manager(
        state,
        [](const QStringList &fields) {
            std::printf("%s\n", fields.join(u'|').toUtf8().constData());
            std::fflush(stdout);
        },
        timings);
    QObject::connect(&manager, &DownloadManager::userMessage, &manager, [](const QString &text) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    });
    QObject::connect(&manager, &DownloadManager::taskCompleted, &app, [&app](const QString &, const QString &path) {
        std::fprintf(stderr, "completed: %s\n", path.toUtf8().constData());
        app.exit(0);
    });

    if (mode == QStringLiteral("add")) {
        auto t = std::make_shared<FILENEEDDOWNLOAD>();
        t->name = args.value(3);
        t->folder = args.value(4);
        if (!t->folder.endsWith(u'/'))
            t->folder += u'/';
        t->fileCode = args.value(5);
        t->setGeometry(featureCodeSize(t->fileCode).value_or(0));
        FILESOURCE s;
        s.address = args.value(6);
        s.port = args.value(7).toInt();
        s.id = 1;
        s.natType = 1;
        t->sources.append(s);
        manager.addTask(t);
    } else {
        manager.restoreTasks();
        if (manager.tasks().isEmpty()) {
            std::fprintf(stderr, "no task to restore\n");
            return 3;
        }
        manager.startAll();
    }

    QTimer Timer1;
    Timer1.setInterval(100);
    QObject::connect(&Timer1, &QTimer::timeout, &manager, [&] {
        manager.supervise();
        bool allStopped = true;
        for (const TaskPtr &t : manager.tasks())
            if (t->running || t->state != kTaskStopped)
                allStopped = false;
        if (allStopped)
            app.exit(3);
    });
    Timer1.start();
    bool ok = false;
    const int timeoutMs = qEnvironmentVariableIntValue("ZV_DRIVER_TIMEOUT_MS", &ok);
    QTimer::singleShot(ok && timeoutMs > 0 ? timeoutMs : 300000, &app, [&app] { app.exit(4); });
    const int code = app.exec();
    manager.shutdown();
    return code;
}
