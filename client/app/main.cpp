// The client program Zorvan: one instance per user, the main window, the
// message loop.
#include "client/core/clientstate.h"
#include "client/download/linkstart.h"
#include "client/ui/feedbackform.h"
#include "client/ui/loginform.h"
#include "client/ui/mainwindow.h"
#include "common/deploy.h"
#include "platform/instancelock.h"
#include "platform/paths.h"

#include <QApplication>
#include <QFont>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // The embedded browser's sandbox refuses to run for root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QApplication app(argc, argv);

    // A resource link on the command line ("Zorvan 'Zorvan://1|...|/'", as
    // the desktop's handler of the link scheme starts the program).
    QString startLink;
    for (const QString &argument : QCoreApplication::arguments().mid(1)) {
        startLink = zv::client::download::normaliseIncomingLink(argument);
        if (!startLink.isEmpty())
            break;
    }

    // One instance: the lock is named after the program file, before the
    // product title is set. A second start hands its link to the running
    // instance and ends; without a link it ends at once, silently.
    const QString title = zv::platform::instanceTitle(QCoreApplication::applicationFilePath());
    zv::platform::InstanceLock lock;
    if (!lock.tryLock(title)) {
        if (!startLink.isEmpty() && !zv::platform::handToRunningInstance(title, startLink))
            qWarning("Zorvan: the running instance did not take the link");
        return 0;
    }

    QCoreApplication::setApplicationName(QStringLiteral("Zorvan"));
    QApplication::setQuitOnLastWindowClosed(false);
    QFont font(QStringLiteral("Noto Sans CJK SC"), 9);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);

    // The programs stay in the program directory; the data lives there too, or
    // in the user's data directory when the installation is not the user's to
    // write (the node finds the same one).
    const QString programDirectory = zv::platform::programDirectory();
    const QString dataDirectory = zv::platform::dataDirectory(programDirectory);
    const zv::DeployConfig deploy = zv::DeployConfig::load(
        zv::platform::installedOrUserFile(programDirectory, dataDirectory, QStringLiteral("computer/deploy.ini")));
    zv::client::ClientState state(dataDirectory, deploy);
    state.installDirectory = programDirectory;

    zv::client::ui::TForm1 form(state);
    // The login dialog flow (automatic at the show step, "登录", "注册新用户")
    // and the feedback dialog behind "问题反馈".
    new zv::client::ui::LoginFlow(form);
    auto *feedback = new zv::client::ui::TForm_feedback(form.channel(), &form);
    QObject::connect(&form, &zv::client::ui::TForm1::feedbackRequested, feedback, [feedback] { feedback->exec(); });
    QObject::connect(&form, &zv::client::ui::TForm1::exitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Links that later starts of the program hand over.
    zv::platform::InstanceMailbox mailbox;
    if (!mailbox.listen(title))
        qWarning("Zorvan: links from other programs cannot be received");
    QObject::connect(&mailbox, &zv::platform::InstanceMailbox::textReceived, &form, [&form](const QString &text) {
        form.receiveLink(zv::client::download::normaliseIncomingLink(text));
    });
    form.setStartLink(startLink);
    form.show();
    const int rc = app.exec();
    mailbox.close();
    lock.release();
    return rc;
}
