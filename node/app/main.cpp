// Zorvan_C, the serving node: a background program without a visible window.
#include "common/deploy.h"
#include "common/store/store.h"
#include "node/identity.h"
#include "node/natdetection.h"
#include "node/node.h"
#include "node/ui/mainwindow.h"
#include "node/ui/startup.h"
#include "platform/instancelock.h"
#include "platform/paths.h"
#include "platform/stopwatch.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    // A background program: with no display it runs on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    zv::platform::InstanceLock lock;
    if (!lock.tryLock(zv::platform::instanceTitle(QCoreApplication::applicationFilePath())))
        return 0;

    // The node runs from the installation's computer/ folder. Its files lie in
    // the computer/ folder of the data directory the client uses: the
    // installation itself, or the user's data directory when the installation
    // is not the user's to write.
    const QString installation = zv::platform::parentFolder(zv::platform::programDirectory());
    const QString data = zv::platform::dataDirectory(installation);
    const QString dir = data + QStringLiteral("computer/");
    // A problem that stops the node is told on standard error and, where a
    // person can see it, in a message box.
    const bool showBoxes = zv::node::platformHasVisibleScreen();
    zv::store::Database db;
    const auto identity = zv::node::openNodeFiles(dir, db, showBoxes);
    if (!identity)
        return 1;

    zv::node::NodeSettings settings;
    settings.directory = dir;
    settings.deploy = zv::DeployConfig::load(
        zv::platform::installedOrUserFile(installation, data, QStringLiteral("computer/deploy.ini")));

    zv::platform::StopwatchTable stopwatches;
    zv::node::SharedNatProbe nat(stopwatches);
    zv::node::Node node(settings, *identity, db, nat);
    nat.setLog([&node](const QString &line) { node.log().add(line); });
    zv::node::TForm1 window(node);
    window.setShowsProblems(showBoxes);

    QTimer::singleShot(0, &node, [&node] { node.start(); });
    return app.exec();
}
