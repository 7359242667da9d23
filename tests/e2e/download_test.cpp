// A download end to end, on one machine with two computers and the reference
// server. Computer A shares two files: its library holds their records and
// its serving node announces them. Computer B runs the real client on a
// virtual display. B clicks a resource link on the portal in the embedded
// browser, confirms the new-task dialog and receives the file over UDP from
// A's node; then a second link arrives from outside, through a second start of
// the program, and is downloaded the same way.
//
// Everything is driven from outside the programs: the portal click through
// the browser's remote debugging port, the dialog's default button with a key
// typed on the display, the outside link with a second start of the program
// in B's namespace.
//
// A second test kills B's client (SIGKILL) three times during a download and
// starts it again in the same namespace, its node left running; the teacher
// starts the restored task from the download list with the mouse.
#include "client/core/settingsfiles.h"
#include "client/download/taskfiles.h"
#include "common/deploy.h"
#include "common/store/store.h"
#include "common/sqlquote.h"
#include "common/verbs.h"
#include "platform/textfile.h"
#include "tests/e2e/computers.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/devtools.h"
#include "tests/support/sandbox.h"
#include "tests/support/serverfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <unistd.h>

using namespace zv::e2e;
using zv::test::FrameClient;
using zv::test::ServerFixture;
using zv::test::waitFor;

namespace {

const QString kNewTaskCaption = QStringLiteral("添加新的下载任务");
const QString kMainCaption = QStringLiteral("Zorvan 2009-2-16");
constexpr qint64 kMark = 65280; // bytes of one mark

// Points of the main window's layout (its own size, 833 x 544): the
// "资源管理" button of the left-hand panel and the first row of the download
// list, in its 文件名 column and at the picture of its 状态 column.
const QPoint kManageButton(92, 237);
const QPoint kFirstDownloadRow(240, 114);
const QPoint kFirstRowStateIcon(361, 114);

struct Account {
    QString id;
    QString email;
    QString password;
};

Account registerAccount(const ServerFixture &server, const QString &email, const QString &nickname)
{
    FrameClient client;
    EXPECT_TRUE(client.connectTo(server.address(), server.tcpPort()));
    Account a{QString(), email, QStringLiteral("pw123")};
    const auto reply = client.request(
        {zv::verb::kRegister, email, nickname, a.password, QStringLiteral("王伟"), QStringLiteral("110101198001010011"),
         QStringLiteral("1980"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("男"), QStringLiteral("北京"),
         QStringLiteral("海淀区"), QString(), QStringLiteral("实验中学"), QStringLiteral("教师"), QStringLiteral("语文"),
         QStringLiteral("010-1234"), QString(), QStringLiteral("1"), QStringLiteral("喜欢分享")},
        zv::verb::kRegisterReply);
    if (reply && reply->field(1) == QStringLiteral("u_register_ok"))
        a.id = reply->field(2);
    return a;
}

struct Source {
    qint64 id = 0;
    QString address;
    int port = 0;
    int natType = 0;
};

// The sources the server names for a file ("U_SEARCH0.5").
QList<Source> sourcesOf(const ServerFixture &server, const SharedFile &file)
{
    FrameClient client;
    if (!client.connectTo(server.address(), server.tcpPort()))
        return {};
    const auto reply = client.request({zv::verb::kSearch, file.code, file.name}, zv::verb::kSearchReply);
    if (!reply)
        return {};
    const QStringList &f = reply->fields;
    const int count = reply->field(1).toInt();
    if (count <= 0 || f.size() < 14)
        return {};
    qsizetype i = 14 + reply->field(13).toInt(); // description lines
    i += 1 + reply->field(i).toInt();            // note lines
    QList<Source> sources;
    for (int k = 0; k < count && i + 3 < f.size(); ++k, i += 4)
        sources.append({f[i].toLongLong(), f[i + 1], f[i + 2].toInt(), f[i + 3].toInt()});
    return sources;
}

// Read-only look at the server's database.
class ServerDatabase {
public:
    explicit ServerDatabase(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        } else {
            sqlite3_busy_timeout(db_, 5000);
        }
    }
    ~ServerDatabase() { sqlite3_close(db_); }
    // The first column of the first row, -1 when there is none.
    qint64 number(const QString &sql, const QStringList &texts)
    {
        if (!db_)
            return -1;
        sqlite3_stmt *s = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &s, nullptr) != SQLITE_OK)
            return -1;
        QList<QByteArray> keep;
        for (int i = 0; i < texts.size(); ++i) {
            keep.append(texts[i].toUtf8());
            sqlite3_bind_text(s, i + 1, keep.last().constData(), int(keep.last().size()), SQLITE_TRANSIENT);
        }
        const qint64 value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return value;
    }
    qint64 points(const QString &userId) { return number(QStringLiteral("SELECT points FROM users WHERE id = ?"), {userId}); }
    bool downloadRecorded(const QString &userId, const QString &code)
    {
        return number(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE user_id = ? AND file_code = ?"), {userId, code}) == 1;
    }

private:
    sqlite3 *db_ = nullptr;
};

// The library row of a file on computer B.
struct LibraryRow {
    QString code;
    QString path;
    qint64 size = -1;
    qint64 state = -1;
    qint64 userId = -1;
};
std::optional<LibraryRow> libraryRow(const QString &libraryPath, const QString &name)
{
    if (!QFileInfo::exists(libraryPath))
        return std::nullopt;
    zv::store::Database db;
    zv::store::ResultSet rs;
    if (!db.open(libraryPath)
        || !rs.open(db, QStringLiteral("select * from table_file where file_name = '") + zv::sqlQuote(name)
                            + QStringLiteral("' and update_state <> 2 and update_state <> 12"))
        || rs.isEmpty())
        return std::nullopt;
    return LibraryRow{rs.field(QStringLiteral("file_code")).toString(), rs.field(QStringLiteral("path")).toString(),
                      rs.field(QStringLiteral("file_size")).toLongLong(),
                      rs.field(QStringLiteral("update_state")).toLongLong(),
                      rs.field(QStringLiteral("user_id")).toLongLong()};
}

// Rows of table_file for a file name, -1 when the library cannot be read.
qsizetype libraryRowCount(const QString &libraryPath, const QString &name)
{
    zv::store::Database db;
    zv::store::ResultSet rs;
    if (!QFileInfo::exists(libraryPath) || !db.open(libraryPath)
        || !rs.open(db, QStringLiteral("select * from table_file where file_name = '") + zv::sqlQuote(name) + u'\''))
        return -1;
    return rs.recordCount();
}

// The completed marks of a task file; empty while it is missing or its
// header does not read.
QList<qint64> completedMarksOf(const QString &addPath)
{
    const auto file = zv::client::download::readTaskFile(addPath);
    return file ? file->completedMarks : QList<qint64>();
}

QString linkOf(const SharedFile &file)
{
    return QStringLiteral("Zorvan://1|") + file.name + u'|' + file.code + QStringLiteral("|/");
}

// Seconds since the test began, for the report of how long each step took.
class Steps {
public:
    Steps() { clock_.start(); }
    void mark(const char *what)
    {
        std::fprintf(stderr, "[e2e %6.1f s] %s\n", double(clock_.elapsed()) / 1000.0, what);
        std::fflush(stderr);
    }

private:
    QElapsedTimer clock_;
};

class TwoComputersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString problem = pidNamespaceProblem();
        if (!problem.isEmpty())
            GTEST_SKIP() << problem.toStdString();
        const QStringList missing = missingDesktopTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "missing on this machine: " << missing.join(u' ').toStdString();
        shots = qEnvironmentVariable("ZV_E2E_SCREENSHOTS");
    }

    void TearDown() override
    {
        // ZV_E2E_LOGS=1 shows the programs' output after a passing run too.
        if (HasFailure() || !qEnvironmentVariableIsEmpty("ZV_E2E_LOGS")) {
            const auto dump = [](const char *what, const QString &text) {
                std::fprintf(stderr, "----- %s (last 6000 characters)\n%s\n", what, text.right(6000).toLocal8Bit().constData());
            };
            dump("server", server.output());
            dump("computer A, Zorvan_C", nodeA.log());
            if (clientB.running() || !clientB.log().isEmpty())
                dump("computer B, Zorvan", clientB.log());
            if (!restartableB.log().isEmpty())
                dump("computer B, Zorvan (every start)", restartableB.log());
        }
        restartableB.kill(10000);
        spaceB.stop();
        clientB.stop();
        nodeA.stop();
        display.stop();
    }

    // The reference server with the two teachers' accounts.
    void startServerWithAccounts()
    {
        ASSERT_TRUE(server.start()) << server.output().toStdString();
        userA = registerAccount(server, QStringLiteral("a@school.cn"), QStringLiteral("李老师"));
        userB = registerAccount(server, QStringLiteral("b@school.cn"), QStringLiteral("王老师"));
        ASSERT_FALSE(userA.id.isEmpty());
        ASSERT_FALSE(userB.id.isEmpty());
        serverDb = std::make_unique<ServerDatabase>(server.dataDir() + QStringLiteral("/data/zorvan-server.db"));
    }

    // Computer A with files in its library and its node, started; returns
    // once the server names A's node as the source of every file.
    void startComputerA(const QList<SharedFile *> &files)
    {
        a.emplace(box.path(QStringLiteral("a")));
        QString why;
        ASSERT_TRUE(a->layOut(deployFor(QStringLiteral("about:blank")), &why)) << why.toStdString();
        for (SharedFile *f : files) {
            ASSERT_TRUE(writeFileBytes(f->folder + f->name, f->size, quint32(f->size)));
            ASSERT_TRUE(addSharedFile(a->computerFile(QStringLiteral("local.res")), *f, userA.id.toLongLong(), &why))
                << why.toStdString();
        }
        QProcessEnvironment envA = a->environment();
        envA.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        envA.remove(QStringLiteral("DISPLAY"));
        ASSERT_TRUE(nodeA.start(a->computerFile(QStringLiteral("Zorvan_C")), {}, envA, a->home(), a->logPath(QStringLiteral("node"))));
        ASSERT_TRUE(waitFor(
            [&] {
                bool ready = true;
                for (const SharedFile *f : files) {
                    const QList<Source> found = sourcesOf(server, *f);
                    ready = ready && !found.isEmpty() && found.first().port > 0 && found.first().natType > 0;
                }
                if (!ready)
                    waitFor([] { return false; }, 300);
                return ready;
            },
            90000))
            << "the server never named A's node as a source";
    }

    // Computer B laid out for user B, logging in on its own at start, with
    // the portal's answer for query as its search page; and the display.
    void layOutComputerB(const QString &portalQuery)
    {
        b.emplace(box.path(QStringLiteral("b")));
        QUrl portal(QStringLiteral("http://%1:%2/").arg(server.address()).arg(server.httpPort()));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("q"), portalQuery);
        portal.setQuery(query);
        QString why;
        ASSERT_TRUE(b->layOut(deployFor(portal.toString(QUrl::FullyEncoded)), &why)) << why.toStdString();
        downloads = b->home() + QStringLiteral("/下载资源/");
        zv::client::SettingsFile settings = zv::client::SettingsFile::defaults(downloads);
        settings.lines[zv::client::kSetAutoLogin] = QStringLiteral("true");
        settings.lines[zv::client::kSetLoginKind] = QStringLiteral("ID");
        settings.lines[zv::client::kSetAccount] = userB.id;
        settings.lines[zv::client::kSetPassword] = userB.password;
        ASSERT_TRUE(settings.save(b->computerFile(QStringLiteral("syslofile.ls"))));
        ASSERT_TRUE(zv::platform::writeLines(b->programDirectory() + QStringLiteral("inforuserd.ls"), {userB.id}));
        // The teacher set up a category before: opening "资源管理" offers no
        // first-use wizard.
        ASSERT_TRUE(zv::platform::writeLines(b->computerFile(QStringLiteral("useridinfo.ls")), {userB.id}));
        ASSERT_TRUE(zv::platform::writeLines(b->computerFile(QStringLiteral("dir_info.obj")),
                                             {QStringLiteral("我的分类资源"), b->home() + QStringLiteral("/zorvan/我的分类资源"),
                                              QString(), QString(), QString(), QStringLiteral("1"), QStringLiteral("0"),
                                              QStringLiteral("0")}));

        ASSERT_TRUE(display.start(1280, 800, &why)) << why.toStdString();
        debugPort = freeTcpPort();
        ASSERT_NE(debugPort, 0);
        envB = b->environment();
        envB.insert(QStringLiteral("DISPLAY"), display.name());
        envB.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        envB.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        envB.remove(QStringLiteral("XAUTHORITY"));
        envB.remove(QStringLiteral("WAYLAND_DISPLAY"));
        envBrowser = envB;
        envBrowser.insert(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("127.0.0.1:%1").arg(debugPort));
    }

    // Clicks the first resource link of the portal in B's embedded browser,
    // checking that it is the link of file.
    void clickPortalLink(const SharedFile &file, const char *picture)
    {
        QString why;
        DevTools page;
        ASSERT_TRUE(page.connectToPage(debugPort, QStringLiteral("http://%1:%2/").arg(server.address()).arg(server.httpPort()), 120000, &why)) << why.toStdString();
        ASSERT_TRUE(waitFor([&] {
            const auto v = page.evaluate(QStringLiteral("document.readyState === 'complete' && !!document.querySelector('a[href^=\"Zorvan://\"]')"));
            return v && v->toBool();
        }, 60000)) << "no resource link on the portal page: " << page.lastError().toStdString();
        const auto where = page.evaluate(QStringLiteral(
            "(function () { var a = document.querySelector('a[href^=\"Zorvan://\"]'); a.scrollIntoView({block: 'center'});"
            " var r = a.getBoundingClientRect();"
            " return {x: r.left + r.width / 2, y: r.top + r.height / 2, href: a.getAttribute('href')}; })()"));
        ASSERT_TRUE(where.has_value()) << page.lastError().toStdString();
        const QJsonObject anchor = where->toObject();
        EXPECT_EQ(anchor.value(QStringLiteral("href")).toString(), linkOf(file));
        if (picture)
            screenshot(picture);
        ASSERT_TRUE(page.click(anchor.value(QStringLiteral("x")).toDouble(), anchor.value(QStringLiteral("y")).toDouble()))
            << page.lastError().toStdString();
    }

    zv::DeployConfig deployFor(const QString &portal) const
    {
        zv::DeployConfig d;
        d.serverAddress = server.address();
        d.serverHost = server.address();
        d.tcpPort = server.tcpPort();
        d.udpPort = server.udpPort();
        d.portalUrl = portal;
        d.localAddresses = {QStringLiteral("127.0.0.1")};
        return d;
    }

    void screenshot(const char *name)
    {
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        EXPECT_TRUE(display.screenshot(shots + u'/' + QString::fromLatin1(name))) << name;
    }

    // Waits for the new-task dialog on B's display, takes its picture and
    // presses Enter in it: its "确定" is the default button.
    void confirmNewTaskDialog(const char *picture)
    {
        QStringList windows;
        ASSERT_TRUE(waitFor([&] { return !(windows = display.windowsTitled(kNewTaskCaption)).isEmpty(); }, 60000))
            << "no new-task dialog on the display";
        ASSERT_TRUE(display.focus(windows.first(), 20000)) << "the dialog does not take the keyboard";
        screenshot(picture);
        ASSERT_TRUE(display.pressKey(QStringLiteral("Return")));
        ASSERT_TRUE(waitFor([&] { return display.windowsTitled(kNewTaskCaption).isEmpty(); }, 30000))
            << "the dialog stayed open after Enter";
    }

    // Waits until the file is complete in B's download folder (the data file
    // renamed to its name); on the way, takes a picture once two thirds of the
    // data file is written, while it downloads.
    void waitForDownload(const SharedFile &file, const char *picture)
    {
        const QString target = downloads + file.name;
        bool pictured = picture == nullptr;
        ASSERT_TRUE(waitFor(
            [&] {
                if (!pictured && QFileInfo(target + QStringLiteral(".tmp")).size() >= file.size * 2 / 3) {
                    screenshot(picture);
                    pictured = true;
                }
                return QFileInfo(target).size() == file.size && !QFileInfo::exists(target + QStringLiteral(".tmp"));
            },
            150000))
            << "no complete " << target.toStdString();
        EXPECT_EQ(sha256Of(target), file.sha256) << file.name.toStdString();
    }

    QString shots;
    zv::test::Sandbox box;
    ServerFixture server;
    Account userA;
    Account userB;
    std::unique_ptr<ServerDatabase> serverDb;
    std::optional<Computer> a;
    std::optional<Computer> b;
    NamespacedProgram nodeA;
    // B's client as process 1 of its namespace, or in a namespace of its own
    // where it can be ended and started again.
    NamespacedProgram clientB;
    PidNamespace spaceB;
    ProgramInNamespace restartableB;
    VirtualDisplay display;
    quint16 debugPort = 0;
    QProcessEnvironment envB;
    QProcessEnvironment envBrowser; // envB with the browser's debugging port
    QString downloads;
};

} // namespace

TEST_F(TwoComputersTest, ResourceLinksFromThePortalAndFromOutsideArriveByteIdenticalFromTheOtherComputersNode)
{
    Steps steps;
    startServerWithAccounts();
    if (HasFatalFailure())
        return;
    ServerDatabase &serverDb = *this->serverDb;
    const qint64 pointsA = serverDb.points(userA.id);
    const qint64 pointsB = serverDb.points(userB.id);
    ASSERT_GE(pointsA, 0);
    ASSERT_GE(pointsB, 1);

    // Computer A: two shared files, rated 3 and 4 stars, and its node; the
    // server knows both files, with A's node at its UDP endpoint.
    const QString sharedFolder = box.path(QStringLiteral("a")) + QStringLiteral("/home/共享资源/");
    SharedFile first{sharedFolder, QStringLiteral("宽容 序言 同步练习.doc"), 24 * 1024 * 1024 + 4321, 3, {}, {}};
    SharedFile second{sharedFolder, QStringLiteral("七年级 期中 试卷.pdf"), 300 * 1024 + 17, 4, {}, {}};
    startComputerA({&first, &second});
    if (HasFatalFailure())
        return;
    steps.mark("computer A: node started");
    const QList<Source> sources = sourcesOf(server, first);
    const QString computerA = zv::platform::readLines(a->computerFile(QStringLiteral("pc.dll"))).value_or(QStringList()).value(3);
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(QString::number(sources.first().id), computerA);
    EXPECT_TRUE(udpPortsOf(nodeA.hostPid()).contains(quint16(sources.first().port)))
        << "the source's port " << sources.first().port << " is not a socket of A's Zorvan_C";
    const qint64 readBefore = bytesRead(nodeA.hostPid()).value_or(-1);
    ASSERT_GE(readBefore, 0);
    steps.mark("server: A's files have a source");

    // Computer B: logs in on its own at start as the registered user and
    // shows the portal's answer for the first file's title.
    layOutComputerB(QStringLiteral("宽容 序言"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(clientB.start(b->programDirectory() + QStringLiteral("Zorvan"), {}, envBrowser, b->home(),
                              b->logPath(QStringLiteral("client"))));
    steps.mark("computer B: client started");

    // Its login started B's own node, which registered computer B.
    ASSERT_TRUE(waitFor([&] {
        return zv::platform::readLines(b->computerFile(QStringLiteral("pc.dll"))).value_or(QStringList()).value(3).toInt() > 0;
    }, 120000)) << "B's node never registered: the login at start did not happen";
    steps.mark("computer B: logged in, its node registered");

    // The portal in B's embedded browser, with the resource link on it.
    clickPortalLink(first, "e2e-portal.png");
    if (HasFatalFailure())
        return;
    steps.mark("computer B: portal link clicked");

    // The new-task dialog, confirmed; the file comes from A's node.
    confirmNewTaskDialog("e2e-newtask.png");
    steps.mark("computer B: first task confirmed");
    waitForDownload(first, "e2e-download.png");
    steps.mark("computer B: first file complete");

    // From outside: a second start of the program with a link hands it to
    // the running client and ends.
    QProcessEnvironment envOutside = envB;
    const ToolResult outside = runInNamespaceOf(clientB.hostPid(), b->programDirectory() + QStringLiteral("Zorvan"),
                                                {linkOf(second)}, envOutside, 60000);
    ASSERT_TRUE(outside.finished) << "the second start did not end";
    EXPECT_EQ(outside.exitCode, 0) << outside.output.toStdString();
    EXPECT_TRUE(clientB.running());
    confirmNewTaskDialog("e2e-outside-newtask.png");
    steps.mark("computer B: second task confirmed");
    waitForDownload(second, nullptr);
    steps.mark("computer B: second file complete");

    // B's library holds both records.
    const QString libraryB = b->computerFile(QStringLiteral("local.res"));
    for (const SharedFile *f : {&first, &second}) {
        std::optional<LibraryRow> row;
        EXPECT_TRUE(waitFor([&] { return (row = libraryRow(libraryB, f->name)).has_value(); }, 30000)) << f->name.toStdString();
        if (row) {
            EXPECT_EQ(row->code, f->code);
            EXPECT_EQ(row->path, downloads);
            EXPECT_EQ(row->size, f->size);
            EXPECT_EQ(QString::number(row->userId), userB.id);
        }
    }
    EXPECT_TRUE(zv::platform::readLines(b->programDirectory() + QStringLiteral("Efile.ls")).value_or(QStringList()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(downloads + first.name + QStringLiteral(".add")));
    EXPECT_FALSE(QFileInfo::exists(downloads + second.name + QStringLiteral(".add")));

    // A's node read both files to serve them.
    const qint64 readAfter = bytesRead(nodeA.hostPid()).value_or(-1);
    EXPECT_GE(readAfter - readBefore, first.size + second.size) << "A's Zorvan_C read " << readAfter - readBefore;

    // The server recorded both downloads: the sharer earned a point for each,
    // and the four-star file cost B one.
    EXPECT_TRUE(waitFor([&] {
        return serverDb.downloadRecorded(userB.id, first.code) && serverDb.downloadRecorded(userB.id, second.code)
               && serverDb.points(userA.id) == pointsA + 2;
    }, 30000)) << "A has " << serverDb.points(userA.id) << " points, had " << pointsA;
    EXPECT_EQ(serverDb.points(userB.id), pointsB - 1);
    for (const SharedFile *f : {&first, &second}) {
        const QString credit = QStringLiteral("user %1 +1 for a download of %2").arg(userA.id, f->code);
        EXPECT_TRUE(waitFor([&] { return server.output().contains(credit); }, 10000)) << credit.toStdString();
    }
    steps.mark("checks done");
    screenshot("e2e-finished.png");

    // Neither program met a sanitizer's complaint on the way.
    for (const QString &log : {nodeA.log(), clientB.log()}) {
        EXPECT_FALSE(log.contains(QStringLiteral("AddressSanitizer"))) << log.right(4000).toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("runtime error:"))) << log.right(4000).toStdString();
    }
}

// B's client is killed (SIGKILL, its node left running) at about 20 %, 50 % and
// 80 % of a download; each time the task files hold only what was written, the
// client starts again, the task comes back stopped from Efile.ls and its
// ".add", and the teacher starts it again from the download list: by a double
// click on its row, by the pop-up menu's "开始下载(&S)", by "全部开始(&A)".
TEST_F(TwoComputersTest, ClientKilledThreeTimesMidDownloadResumesFromItsTaskFilesAndTheFileArrivesByteIdentical)
{
    Steps steps;
    startServerWithAccounts();
    if (HasFatalFailure())
        return;
    const QString sharedFolder = box.path(QStringLiteral("a")) + QStringLiteral("/home/共享资源/");
    SharedFile file{sharedFolder, QStringLiteral("宽容 序言 朗读课件.doc"), 20 * 1024 * 1024 + 4321, 3, {}, {}};
    startComputerA({&file});
    if (HasFatalFailure())
        return;
    steps.mark("computer A: node serves the file");
    layOutComputerB(QStringLiteral("宽容 序言"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(spaceB.start(envB, b->home(), b->logPath(QStringLiteral("namespace"))));

    const QString clientExe = b->programDirectory() + QStringLiteral("Zorvan");
    const QString nodeExe = b->computerFile(QStringLiteral("Zorvan_C"));
    const QString addPath = downloads + file.name + QStringLiteral(".add");
    const QString tmpPath = downloads + file.name + QStringLiteral(".tmp");
    const QString efilePath = b->programDirectory() + QStringLiteral("Efile.ls");
    const qint64 markCount = (file.size + kMark - 1) / kMark;
    ASSERT_EQ(markCount, 322);

    // Starts B's client and waits until it has logged in: the login ends
    // every node of the computer and starts a fresh one.
    const auto startClient = [&](const QList<qint64> &oldNodes) {
        ASSERT_TRUE(restartableB.start(spaceB, clientExe, {}, envBrowser, b->home(), b->logPath(QStringLiteral("client"))));
        ASSERT_TRUE(waitFor([&] {
            const QList<qint64> nodes = processesOf(nodeExe);
            return nodes.size() == 1 && !oldNodes.contains(nodes.first());
        }, 120000)) << "B's client never logged in: no new node of B";
    };
    startClient({});
    if (HasFatalFailure())
        return;
    steps.mark("computer B: client started and logged in");
    clickPortalLink(file, nullptr);
    if (HasFatalFailure())
        return;
    confirmNewTaskDialog("e2e-kill-newtask.png");
    if (HasFatalFailure())
        return;
    steps.mark("computer B: task confirmed");

    // The ways a teacher starts the stopped task again, one per restart.
    enum class Start { DoubleClick, MenuStart, MenuStartAll };
    const struct {
        int percent;
        Start start;
        const char *how;
    } kills[] = {
        {20, Start::DoubleClick, "double click on the row"},
        {50, Start::MenuStart, "pop-up menu, 开始下载(&S)"},
        {80, Start::MenuStartAll, "pop-up menu, 全部开始(&A)"},
    };
    for (const auto &k : kills) {
        SCOPED_TRACE(k.percent);
        const qint64 target = (markCount * k.percent + 99) / 100;
        const qint64 client = restartableB.hostPid();
        ASSERT_GT(client, 0);
        ASSERT_EQ(processesOf(clientExe), QList<qint64>{client});
        const QList<qint64> nodes = processesOf(nodeExe);
        ASSERT_EQ(nodes.size(), 1);

        // Watch the task file closely and kill the client as soon as it
        // lists the target's number of marks.
        QElapsedTimer watch;
        watch.start();
        qsizetype seen = 0;
        while ((seen = completedMarksOf(addPath).size()) < target) {
            ASSERT_LT(watch.elapsed(), 180000) << "the task stalled at " << seen << " marks";
            ASSERT_FALSE(QFileInfo::exists(downloads + file.name)) << "the download finished before the kill";
            ::usleep(5000);
        }
        ASSERT_TRUE(restartableB.kill(20000)) << "B's client did not end on SIGKILL";
        const QList<qint64> atKill = completedMarksOf(addPath);
        std::fprintf(stderr, "[e2e] killed at %lld of %lld marks (%lld seen by the watch, %lld %%)\n",
                     qlonglong(atKill.size()), qlonglong(markCount), qlonglong(seen),
                     qlonglong(atKill.size() * 100 / markCount));
        steps.mark("computer B: client killed");
        EXPECT_LT(atKill.size(), markCount) << "the kill came too late";
        EXPECT_TRUE(processesOf(clientExe).isEmpty());
        EXPECT_EQ(processesOf(nodeExe), nodes) << "the kill reached B's node";

        // The task files: every mark listed has its bytes in the data file,
        // Efile.ls still names the task.
        const auto task = zv::client::download::readTaskFile(addPath);
        ASSERT_TRUE(task.has_value()) << addPath.toStdString();
        EXPECT_EQ(task->name, file.name);
        EXPECT_EQ(task->fileCode, file.code);
        EXPECT_EQ(task->markCount, markCount);
        {
            QFile source(file.folder + file.name);
            QFile data(tmpPath);
            ASSERT_TRUE(source.open(QIODevice::ReadOnly));
            ASSERT_TRUE(data.open(QIODevice::ReadOnly)) << tmpPath.toStdString();
            QList<qint64> wrong;
            for (qint64 m : task->completedMarks) {
                const qint64 offset = m * kMark;
                const qint64 length = std::min(kMark, file.size - offset);
                QByteArray expected, got;
                if (source.seek(offset))
                    expected = source.read(length);
                if (data.seek(offset))
                    got = data.read(length);
                if (expected.size() != length || got != expected)
                    wrong.append(m);
            }
            EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " marks listed without their bytes, the first " << wrong.value(0);
        }
        EXPECT_TRUE(zv::platform::readLines(efilePath).value_or(QStringList()).contains(addPath))
            << "Efile.ls lost the task";

        // Started again, the client logs in on its own and shows the task
        // stopped; the teacher shows the download list and starts it.
        startClient(nodes);
        if (HasFatalFailure())
            return;
        steps.mark("computer B: client started again and logged in");
        QStringList windows;
        ASSERT_TRUE(waitFor([&] { return !(windows = display.windowsTitled(kMainCaption)).isEmpty(); }, 60000))
            << "no main window";
        const auto frame = display.geometry(windows.first());
        ASSERT_TRUE(frame.has_value());
        const QPoint row = frame->topLeft() + kFirstDownloadRow;
        const QSet<qint64> before(atKill.begin(), atKill.end());
        const auto resumed = [&] {
            const QList<qint64> now = completedMarksOf(addPath);
            return QSet<qint64>(now.begin(), now.end()).size() > before.size() || QFileInfo::exists(downloads + file.name);
        };
        int attempts = 0;
        bool started = false;
        while (!started && attempts < 4) {
            ++attempts;
            ASSERT_TRUE(display.click(frame->topLeft() + kManageButton, 1));
            if (attempts == 1) {
                // Restored, the task waits for the teacher: its row shows the
                // stopped picture (a red disc) in the 状态 column.
                EXPECT_EQ(completedMarksOf(addPath).size(), atKill.size()) << "the restored task started by itself";
                const QRect icon(frame->topLeft() + kFirstRowStateIcon - QPoint(4, 3), QSize(9, 7));
                EXPECT_TRUE(waitFor([&] {
                    for (const auto &c : display.pixels(icon))
                        if (c[0] > c[1] + 80 && c[0] > c[2] + 80)
                            return true;
                    return false;
                }, 20000)) << "the download list does not show the task stopped";
                if (k.percent == 20)
                    screenshot("e2e-kill-restored.png");
            }
            switch (k.start) {
            case Start::DoubleClick:
                ASSERT_TRUE(display.click(row, 1, 2));
                break;
            case Start::MenuStart:
            case Start::MenuStartAll:
                ASSERT_TRUE(display.click(row, 3));
                ASSERT_TRUE(display.pressKey(k.start == Start::MenuStart ? QStringLiteral("s") : QStringLiteral("a")));
                break;
            }
            started = waitFor(resumed, 20000);
            if (!started) {
                screenshot(("e2e-kill-not-started-" + std::to_string(k.percent) + ".png").c_str());
                display.pressKey(QStringLiteral("Escape"));
            }
        }
        ASSERT_TRUE(started) << "the restored task did not start by " << k.how;
        std::fprintf(stderr, "[e2e] restarted by %s (%d attempt(s))\n", k.how, attempts);
        steps.mark("computer B: task running again");
        const QList<qint64> after = completedMarksOf(addPath);
        const QSet<qint64> afterSet(after.begin(), after.end());
        if (!QFileInfo::exists(downloads + file.name)) {
            EXPECT_TRUE(afterSet.contains(before)) << "marks received before the kill were given up";
        }
        if (k.percent == 50)
            screenshot("e2e-kill-resumed.png");
    }

    // The file completes byte-identical, the task files are gone and the
    // library holds one record of it.
    const QString target = downloads + file.name;
    ASSERT_TRUE(waitFor([&] { return QFileInfo(target).size() == file.size && !QFileInfo::exists(tmpPath); }, 180000))
        << "no complete " << target.toStdString();
    EXPECT_EQ(sha256Of(target), file.sha256);
    EXPECT_TRUE(waitFor([&] { return libraryRowCount(b->computerFile(QStringLiteral("local.res")), file.name) == 1; }, 30000))
        << libraryRowCount(b->computerFile(QStringLiteral("local.res")), file.name) << " library rows";
    EXPECT_TRUE(zv::platform::readLines(efilePath).value_or(QStringList()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(addPath));
    EXPECT_FALSE(QFileInfo::exists(tmpPath));
    steps.mark("computer B: file complete, checks done");
    screenshot("e2e-kill-finished.png");
    const QString log = restartableB.log();
    EXPECT_FALSE(log.contains(QStringLiteral("AddressSanitizer"))) << log.right(4000).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("runtime error:"))) << log.right(4000).toStdString();
}
