// Starting and stopping the serving node.
#include "client/core/nodestarter.h"
#include "platform/processes.h"
#include "tests/support/sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace zv::client;
using zv::test::Sandbox;
using zv::test::waitFor;

namespace {

struct Recorder {
    QStringList steps;
    void attach(NodeStarter &starter, bool terminates)
    {
        starter.setTerminator([this, terminates] {
            steps << QStringLiteral("terminate");
            return terminates;
        });
        starter.setWaiter([this](int ms) { steps << QStringLiteral("wait %1").arg(ms); });
        starter.setLauncher([this](const QString &program, const QString &dir) {
            steps << QStringLiteral("launch ") + program + QStringLiteral(" in ") + dir;
            return true;
        });
    }
};

const char *kInNamespace = "ZORVAN_NODESTARTER_IN_PIDNS";

} // namespace

TEST(NodeStarterTest, EndsTheOldNodeWaitsASecondAndStartsTheNewOne)
{
    NodeStarter starter(QStringLiteral("/opt/zorvan"));
    Recorder r;
    r.attach(starter, true);
    EXPECT_TRUE(starter.start());
    EXPECT_EQ(r.steps, (QStringList{QStringLiteral("terminate"), QStringLiteral("wait 1000"),
                                    QStringLiteral("launch /opt/zorvan/computer/Zorvan_C in /opt/zorvan/computer/")}));
    EXPECT_EQ(starter.startedPath(), QStringLiteral("/opt/zorvan/computer/Zorvan_C"));
}

TEST(NodeStarterTest, AnInstalledNodeStartsInTheUsersDataDirectory)
{
    // A read-only installation: the program is the installed one, its working
    // folder the computer/ folder of the user's data.
    NodeStarter starter(QStringLiteral("/usr/lib/zorvan/"), QStringLiteral("/home/li/.local/share/zorvan"));
    Recorder r;
    r.attach(starter, true);
    EXPECT_TRUE(starter.start());
    EXPECT_EQ(r.steps.value(2), QStringLiteral("launch /usr/lib/zorvan/computer/Zorvan_C in "
                                               "/home/li/.local/share/zorvan/computer/"));
    EXPECT_EQ(starter.nodePath(), QStringLiteral("/usr/lib/zorvan/computer/Zorvan_C"));
}

TEST(NodeStarterTest, ANodeThatCannotBeEndedIsLeftAloneAndNothingStarts)
{
    NodeStarter starter(QStringLiteral("/opt/zorvan/"));
    Recorder r;
    r.attach(starter, false);
    EXPECT_FALSE(starter.start());
    EXPECT_EQ(r.steps, QStringList{QStringLiteral("terminate")});
    EXPECT_TRUE(starter.startedPath().isEmpty());
}

TEST(NodeStarterTest, StopOnlyTerminates)
{
    NodeStarter starter(QStringLiteral("/opt/zorvan/"));
    Recorder r;
    r.attach(starter, true);
    EXPECT_TRUE(starter.stop());
    EXPECT_EQ(r.steps, QStringList{QStringLiteral("terminate")});
}

// With real processes. Ending "every node process of the machine" must not
// touch other tests' nodes, so the case runs again in a PID namespace of its own.
TEST(NodeStarterRealTest, KillsTheRunningNodeAndStartsANewOneASecondLater)
{
    if (qEnvironmentVariableIsEmpty(kInNamespace)) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a PID namespace";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kInNamespace), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=NodeStarterRealTest.*")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (output.contains(QStringLiteral("unshare failed")))
            GTEST_SKIP() << "no PID namespace here: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }

    Sandbox box;
    // The running node: a copy of sleep under the node's name.
    const QString oldNode = box.path(QStringLiteral("old/Zorvan_C"));
    box.mkdir(QStringLiteral("old"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZORVAN_SLEEP_PROGRAM), oldNode));
    QProcess running;
    running.start(oldNode, {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());

    // The node to be started: a script that leaves a mark in its working folder.
    const QString program = box.path(QStringLiteral("prog/"));
    const QString script = box.writeFile(QStringLiteral("prog/computer/Zorvan_C"),
                                         "#!/bin/sh\necho started > started.mark\nexec sleep 30\n");
    QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    NodeStarter starter(program);
    // The starter's clock stands still until the old node's end has been seen
    // and then moves 50 ms each time it is read, so the wait is measured from
    // that end on this clock alone. Should the end never be seen, the clock
    // moves on after 30 s so that the test ends.
    const QString mark = program + QStringLiteral("computer/started.mark");
    QElapsedTimer realTime;
    realTime.start();
    qint64 now = 0, lastRead = -1, killedAt = -1;
    bool startedDuringWait = false;
    QObject::connect(&running, &QProcess::finished, &running, [&] { killedAt = now; });
    starter.setClock([&] {
        lastRead = now;
        if (killedAt >= 0 || realTime.elapsed() > 30000)
            now += 50;
        startedDuringWait = startedDuringWait || QFile::exists(mark);
        return lastRead;
    });
    ASSERT_TRUE(starter.start());
    ASSERT_GE(killedAt, 0) << "the old node had not ended when the new one was started";
    EXPECT_EQ(running.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(lastRead - killedAt, 1000) << "the new node starts one second after the old one ended";
    EXPECT_FALSE(startedDuringWait);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(mark); }));
}

// On a computer shared by two teachers, ending the node must end only this
// user's: the other user's node is none of ours (and for a user who is not
// root its EPERM stopped ours from starting). Runs in a PID namespace of its
// own, so no other test's node is touched.
TEST(NodeStarterSharedComputerTest, EndsOnlyThisUsersNode)
{
    if (qEnvironmentVariableIsEmpty(kInNamespace)) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a PID namespace and a second user";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kInNamespace), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=NodeStarterSharedComputerTest.*")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (output.contains(QStringLiteral("unshare failed")))
            GTEST_SKIP() << "no PID namespace here: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }

    Sandbox box;
    QFile::setPermissions(box.path(QString()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    box.mkdir(QStringLiteral("node"));
    const QString node = box.path(QStringLiteral("node/Zorvan_C"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZORVAN_SLEEP_PROGRAM), node));
    QFile::setPermissions(node, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(box.path(QStringLiteral("node")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                | QFile::ReadOther | QFile::ExeOther);

    // The other teacher's node, running as another user, and ours.
    QProcess theirs;
    theirs.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                             QStringLiteral("--clear-groups"), node, QStringLiteral("60")});
    ASSERT_TRUE(theirs.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return zv::platform::findProcessesOf(QStringLiteral("Zorvan_C"), 65534).size() == 1; }));
    QProcess ours;
    ours.start(node, {QStringLiteral("60")});
    ASSERT_TRUE(ours.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return zv::platform::findProcesses(QStringLiteral("Zorvan_C")).size() == 2; }));

    NodeStarter starter(box.path(QStringLiteral("program/")));
    QStringList launched;
    starter.setWaiter([](int) {});
    starter.setLauncher([&](const QString &program, const QString &) {
        launched << program;
        return true;
    });
    ASSERT_TRUE(starter.start());
    EXPECT_EQ(launched.size(), 1);
    ASSERT_TRUE(waitFor([&] { return ours.state() == QProcess::NotRunning; }));
    EXPECT_EQ(ours.exitStatus(), QProcess::CrashExit);
    // Theirs was never signalled: it does not end while we look.
    EXPECT_FALSE(waitFor([&] { return theirs.state() == QProcess::NotRunning; }, 300));
    EXPECT_EQ(zv::platform::findProcessesOf(QStringLiteral("Zorvan_C"), 65534), QList<qint64>{theirs.processId()});
    theirs.kill();
    theirs.waitForFinished();
}
