// The node's start-up problems: what stops it, the log line, the exit and the
// message box a person sees.
#include "node/ui/mainwindow.h"
#include "node/ui/startup.h"
#include "platform/ui/dialogs.h"
#include "tests/node/nodefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::node;
using namespace zv::node::test;

namespace {

// Records every message box instead of showing it.
class ShownMessages {
public:
    // Installs a handler that appends each request to the list and answers Ok, so code waiting on
    // the reply carries on as if a person pressed Ok; the handler it replaces is kept for the
    // destructor.
    ShownMessages()
    {
        previous_ = ui::setMessageHandler([this](const ui::MessageRequest &r) {
            list.append(r);
            return QMessageBox::Ok;
        });
    }
    // Puts back the handler saved at construction; overlapping instances must therefore end in
    // reverse order of creation, or a later one would restore a handler that is already gone.
    ~ShownMessages() { ui::setMessageHandler(previous_); }
    // Requests in the order they were raised; tests compare its size with 1 or 0 to show a box
    // came once or never.
    QList<ui::MessageRequest> list;

private:
    ui::MessageHandler previous_;
};

// Ending shared by both identity texts; the library and UDP texts below end differently and do not
// use it.
const QString kReinstall = QStringLiteral("\n\n请重新安装 Zorvan。");

TEST(StartupNotice, CaptionAndTextOfEachProblem)
{
    // The path is given apart from the text, so each expected text shows where startupNotice puts
    // it: on its own line after the reason.
    struct Case {
        StartupProblem problem;
        QString path;
        QString text;
    };
    // NoUdpPort takes an empty path, and its expected text names no file but the port range
    // instead.
    const Case cases[] = {
        {StartupProblem::IdentityMissing, QStringLiteral("/p/computer/pc.dll"),
         QStringLiteral("资源服务程序无法启动：找不到计算机标识文件\n/p/computer/pc.dll") + kReinstall},
        {StartupProblem::IdentityDamaged, QStringLiteral("/p/computer/pc.dll"),
         QStringLiteral("资源服务程序无法启动：计算机标识文件已损坏或无法读取\n/p/computer/pc.dll") + kReinstall},
        {StartupProblem::LibraryUnavailable, QStringLiteral("/p/computer/local.res"),
         QStringLiteral("资源服务程序无法启动：无法打开本地资源库\n/p/computer/local.res\n\n请检查该文件是否已损坏、能否读写。")},
        {StartupProblem::NoUdpPort, QString(),
         QStringLiteral("资源服务程序找不到可用的 UDP 端口（3300 至 3999 均已被占用），其他老师暂时无法从本机下载资源。\n\n"
                        "请关闭占用这些端口的程序，然后重新登录 Zorvan。")},
    };
    for (const Case &c : cases) {
        // The enum's integer goes into the trace so a failing expectation says which problem it
        // came from.
        SCOPED_TRACE(static_cast<int>(c.problem));
        const StartupNotice notice = startupNotice(c.problem, c.path);
        // Every problem, whatever its text, shares the one caption.
        EXPECT_EQ(notice.caption, QStringLiteral("Zorvan_C"));
        EXPECT_EQ(notice.text, c.text);
    }
}

TEST(StartupNotice, TheOffscreenPlatformHasNoScreenAPersonSees)
{
    // ASSERT rather than EXPECT: off the offscreen platform, the check below would say nothing
    // about this case, so the test stops there.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_FALSE(platformHasVisibleScreen());
}

class OpenNodeFilesTest : public ::testing::Test {
protected:
    QString dir() const { return box.path(); }
    // A pc.dll that the tests treat as good: five CRLF-ended lines, the fourth a number and the
    // fifth the key, which GoodFilesOpenWithoutAWord reads back as 7 and "key".
    void writeGoodPcDll() const
    {
        box.writeFile(QStringLiteral("pc.dll"), "Zorvan_C\r\n1\r\nx\r\n7\r\nkey\r\n");
    }
    zv::test::Sandbox box;
    store::Database db;
};

TEST_F(OpenNodeFilesTest, EachProblemStopsTheStartWithItsLogLineAndMessage)
{
    struct Case {
        const char *what;
        std::function<void(const zv::test::Sandbox &)> prepare;
        StartupProblem problem;
        const char *file;     // the file the message names
        const char *logLine;  // part of the line on standard error
    };
    // Builds a prepare step that writes only the given bytes as pc.dll, for cases that fail on the
    // identity file.
    const auto pcDll = [](const QByteArray &bytes) {
        return [bytes](const zv::test::Sandbox &b) { b.writeFile(QStringLiteral("pc.dll"), bytes); };
    };
    // Writes a good pc.dll before the extra step, so the start gets past the identity file and
    // fails on local.res instead.
    const auto goodPcDllAnd = [](std::function<void(const zv::test::Sandbox &)> more) {
        return [more](const zv::test::Sandbox &b) {
            b.writeFile(QStringLiteral("pc.dll"), "Zorvan_C\r\n1\r\nx\r\n7\r\nkey\r\n");
            more(b);
        };
    };
    // Identity cases cover a missing file, too few lines, a non-numeric fourth line and a folder
    // in its place; library cases cover 4096 bytes of 'x' and a folder named local.res.
    const Case cases[] = {
        {"no pc.dll", [](const zv::test::Sandbox &) {}, StartupProblem::IdentityMissing, "pc.dll", "missing"},
        {"pc.dll of three lines", pcDll("a\r\nb\r\nc\r\n"), StartupProblem::IdentityDamaged, "pc.dll", "at least 5"},
        {"pc.dll without a computer id", pcDll("a\r\nb\r\nc\r\nabc\r\nk\r\n"), StartupProblem::IdentityDamaged,
         "pc.dll", "line 4"},
        {"pc.dll a folder", [](const zv::test::Sandbox &b) { b.mkdir(QStringLiteral("pc.dll")); },
         StartupProblem::IdentityDamaged, "pc.dll", "pc.dll"},
        {"local.res not a database",
         goodPcDllAnd([](const zv::test::Sandbox &b) { b.writeFile(QStringLiteral("local.res"), QByteArray(4096, 'x')); }),
         StartupProblem::LibraryUnavailable, "local.res", "local.res"},
        {"local.res a folder",
         goodPcDllAnd([](const zv::test::Sandbox &b) { b.mkdir(QStringLiteral("local.res")); }),
         StartupProblem::LibraryUnavailable, "local.res", "local.res"},
    };
    for (const Case &c : cases) {
        // Each case runs with and without a screen: the log line is expected both times, the box
        // only when showBox is true.
        for (bool showBox : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (showBox ? ", with a screen" : ", without a screen"));
            // A fresh sandbox and database each round, so files written for one case cannot change
            // the outcome of the next.
            zv::test::Sandbox sandbox;
            c.prepare(sandbox);
            store::Database database;
            ShownMessages shown;
            ::testing::internal::CaptureStderr();
            const auto identity = openNodeFiles(sandbox.path(), database, showBox);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_FALSE(identity);
            EXPECT_NE(err.find("Zorvan_C: "), std::string::npos) << err;
            EXPECT_NE(err.find(c.logLine), std::string::npos) << err;
            // The message must name the full path inside the sandbox, not just the bare file name.
            const QString file = sandbox.path(QString::fromLatin1(c.file));
            ASSERT_EQ(shown.list.size(), showBox ? 1 : 0);
            if (showBox) {
                // The expected text comes from startupNotice itself, which checks that
                // openNodeFiles shows exactly that wording for the path it failed on.
                const StartupNotice notice = startupNotice(c.problem, file);
                EXPECT_EQ(shown.list[0].caption, QStringLiteral("Zorvan_C"));
                EXPECT_EQ(shown.list[0].text, notice.text);
                EXPECT_TRUE(shown.list[0].text.contains(file));
                EXPECT_EQ(shown.list[0].icon, QMessageBox::Critical);
                EXPECT_EQ(shown.list[0].buttons, QMessageBox::Ok);
            }
            // After an identity problem, local.res must not exist, showing the start stopped
            // before the library was opened; library cases are skipped because their prepare step
            // made that file.
            if (c.problem != StartupProblem::LibraryUnavailable) {
                EXPECT_FALSE(QFileInfo::exists(sandbox.path(QStringLiteral("local.res")))) << "nothing more was done";
            }
        }
    }
}

// With a good pc.dll and no local.res, nothing is written to standard error, no box appears,
// filetype.ls is created beside the files and the database is left open.
TEST_F(OpenNodeFilesTest, GoodFilesOpenWithoutAWord)
{
    writeGoodPcDll();
    ShownMessages shown;
    ::testing::internal::CaptureStderr();
    const auto identity = openNodeFiles(dir(), db, true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->computerId, 7);
    EXPECT_EQ(identity->computerKey, QStringLiteral("key"));
    EXPECT_TRUE(shown.list.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(box.path(QStringLiteral("filetype.ls"))));
    EXPECT_TRUE(db.isOpen());
}

// Binds nothing, as when every port from 3300 to 3999 is taken.
class NoPortProbe : public FakeNatProbe {
public:
    // Returns a default NatOutcome, which the node treats as no port bound; each call is counted
    // so the test can tell how many logins tried to bind.
    NatOutcome bindAndClassify(QUdpSocket &, const QStringList &, const QString &, quint16, const QString &,
                               const QString &) override
    {
        ++runs;
        return {};
    }
};

class UdpProblemTest : public NodeFixture {
protected:
    ScriptedServer server;
    NoPortProbe noPort;
};

TEST_F(UdpProblemTest, NoUdpPortIsShownOncePerRunWhereAPersonSeesTheScreen)
{
    for (bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "with a screen" : "without a screen");
        // noPort belongs to the fixture and outlives both rounds, so its count is reset before
        // each one.
        noPort.runs = 0;
        ShownMessages shown;
        Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, noPort);
        TForm1 window(node);
        // setShowsProblems decides whether this window raises the box; the log line is written
        // either way.
        window.setShowsProblems(screen);
        ::testing::internal::CaptureStderr();
        node.start();
        ASSERT_TRUE(node.loggedIn()) << "the node stays logged in without a UDP endpoint";
        EXPECT_EQ(noPort.runs, 1);
        EXPECT_EQ(node.natType(), 0);
        EXPECT_FALSE(node.timer(QStringLiteral("Timer1"))->isActive()) << "no UDP registration";
        if (screen) {
            // Polled rather than checked at once, since the box may be raised after start has
            // returned.
            ASSERT_TRUE(zv::test::waitFor([&] { return shown.list.size() == 1; }));
            EXPECT_EQ(shown.list[0].caption, QStringLiteral("Zorvan_C"));
            EXPECT_EQ(shown.list[0].text, startupNotice(StartupProblem::NoUdpPort).text);
            EXPECT_EQ(shown.list[0].icon, QMessageBox::Critical);
        }

        // The server ends the connection; the node logs in again and finds no
        // port again, which is logged but not shown a second time.
        server.sendMessage({QStringLiteral("s_c_exit0.5")});
        // The second login waits on the server's exit message and a reconnect, hence the longer
        // 10000 ms limit.
        ASSERT_TRUE(zv::test::waitFor([&] { return noPort.runs == 2; }, 10000));
        bool drained = false;
        // A zero-delay call queued on the event loop runs only after the events queued before it,
        // so once drained is true any second box would already have been recorded.
        QTimer::singleShot(0, &window, [&drained] { drained = true; });
        ASSERT_TRUE(zv::test::waitFor([&] { return drained; }));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown.list.size(), screen ? 1 : 0);
        // Counts each occurrence of the log line; two means one per login, even though at most one
        // box was shown.
        size_t lines = 0;
        for (size_t at = err.find("Zorvan_C: no free UDP port"); at != std::string::npos;
             at = err.find("Zorvan_C: no free UDP port", at + 1))
            ++lines;
        EXPECT_EQ(lines, 2u) << err;
    }
}

} // namespace
