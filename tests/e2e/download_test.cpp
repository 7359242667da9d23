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
#include "client/core/settingsfiles.h"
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

using namespace zv::e2e;
using zv::test::FrameClient;
using zv::test::ServerFixture;
using zv::test::waitFor;

namespace {

const QString kNewTaskCaption = QStringLiteral("添加新的下载任务");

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
            dump("computer B, Zorvan", clientB.log());
        }
        clientB.stop();
        nodeA.stop();
        display.stop();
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
    NamespacedProgram nodeA;
    NamespacedProgram clientB;
    VirtualDisplay display;
    QString downloads;
};

} // namespace

TEST_F(TwoComputersTest, ResourceLinksFromThePortalAndFromOutsideArriveByteIdenticalFromTheOtherComputersNode)
{
    Steps steps;
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    const Account userA = registerAccount(server, QStringLiteral("a@school.cn"), QStringLiteral("李老师"));
    const Account userB = registerAccount(server, QStringLiteral("b@school.cn"), QStringLiteral("王老师"));
    ASSERT_FALSE(userA.id.isEmpty());
    ASSERT_FALSE(userB.id.isEmpty());
    ServerDatabase serverDb(server.dataDir() + QStringLiteral("/data/zorvan-server.db"));
    const qint64 pointsA = serverDb.points(userA.id);
    const qint64 pointsB = serverDb.points(userB.id);
    ASSERT_GE(pointsA, 0);
    ASSERT_GE(pointsB, 1);

    // Computer A: two shared files, rated 3 and 4 stars, and its node.
    Computer a(box.path(QStringLiteral("a")));
    QString why;
    ASSERT_TRUE(a.layOut(deployFor(QStringLiteral("about:blank")), &why)) << why.toStdString();
    const QString sharedFolder = a.home() + QStringLiteral("/共享资源/");
    SharedFile first{sharedFolder, QStringLiteral("宽容 序言 同步练习.doc"), 24 * 1024 * 1024 + 4321, 3, {}, {}};
    SharedFile second{sharedFolder, QStringLiteral("七年级 期中 试卷.pdf"), 300 * 1024 + 17, 4, {}, {}};
    for (SharedFile *f : {&first, &second}) {
        ASSERT_TRUE(writeFileBytes(f->folder + f->name, f->size, quint32(f->size)));
        ASSERT_TRUE(addSharedFile(a.computerFile(QStringLiteral("local.res")), *f, userA.id.toLongLong(), &why))
            << why.toStdString();
    }
    QProcessEnvironment envA = a.environment();
    envA.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    envA.remove(QStringLiteral("DISPLAY"));
    ASSERT_TRUE(nodeA.start(a.computerFile(QStringLiteral("Zorvan_C")), {}, envA, a.home(), a.logPath(QStringLiteral("node"))));
    steps.mark("computer A: node started");

    // The server knows both files, with A's node at its UDP endpoint.
    QList<Source> sources;
    ASSERT_TRUE(waitFor(
        [&] {
            sources = sourcesOf(server, first);
            const bool ready = !sources.isEmpty() && sources.first().port > 0 && sources.first().natType > 0
                               && !sourcesOf(server, second).isEmpty();
            if (!ready)
                waitFor([] { return false; }, 300);
            return ready;
        },
        90000))
        << "the server never named A's node as a source";
    const QString computerA = zv::platform::readLines(a.computerFile(QStringLiteral("pc.dll"))).value_or(QStringList()).value(3);
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(QString::number(sources.first().id), computerA);
    EXPECT_TRUE(udpPortsOf(nodeA.hostPid()).contains(quint16(sources.first().port)))
        << "the source's port " << sources.first().port << " is not a socket of A's Zorvan_C";
    const qint64 readBefore = bytesRead(nodeA.hostPid()).value_or(-1);
    ASSERT_GE(readBefore, 0);
    steps.mark("server: A's files have a source");

    // Computer B: logs in on its own at start as the registered user and
    // shows the portal's answer for the first file's title.
    Computer b(box.path(QStringLiteral("b")));
    QUrl portal(QStringLiteral("http://%1:%2/").arg(server.address()).arg(server.httpPort()));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), QStringLiteral("宽容 序言"));
    portal.setQuery(query);
    ASSERT_TRUE(b.layOut(deployFor(portal.toString(QUrl::FullyEncoded)), &why)) << why.toStdString();
    downloads = b.home() + QStringLiteral("/下载资源/");
    zv::client::SettingsFile settings = zv::client::SettingsFile::defaults(downloads);
    settings.lines[zv::client::kSetAutoLogin] = QStringLiteral("true");
    settings.lines[zv::client::kSetLoginKind] = QStringLiteral("ID");
    settings.lines[zv::client::kSetAccount] = userB.id;
    settings.lines[zv::client::kSetPassword] = userB.password;
    ASSERT_TRUE(settings.save(b.computerFile(QStringLiteral("syslofile.ls"))));
    ASSERT_TRUE(zv::platform::writeLines(b.programDirectory() + QStringLiteral("inforuserd.ls"), {userB.id}));

    ASSERT_TRUE(display.start(1280, 800, &why)) << why.toStdString();
    const quint16 debugPort = freeTcpPort();
    ASSERT_NE(debugPort, 0);
    QProcessEnvironment envB = b.environment();
    envB.insert(QStringLiteral("DISPLAY"), display.name());
    envB.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    envB.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    envB.remove(QStringLiteral("XAUTHORITY"));
    envB.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcessEnvironment envBrowser = envB;
    envBrowser.insert(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("127.0.0.1:%1").arg(debugPort));
    ASSERT_TRUE(clientB.start(b.programDirectory() + QStringLiteral("Zorvan"), {}, envBrowser, b.home(),
                              b.logPath(QStringLiteral("client"))));
    steps.mark("computer B: client started");

    // Its login started B's own node, which registered computer B.
    ASSERT_TRUE(waitFor([&] {
        return zv::platform::readLines(b.computerFile(QStringLiteral("pc.dll"))).value_or(QStringList()).value(3).toInt() > 0;
    }, 120000)) << "B's node never registered: the login at start did not happen";
    steps.mark("computer B: logged in, its node registered");

    // The portal in B's embedded browser, with the resource link on it.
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
    EXPECT_EQ(anchor.value(QStringLiteral("href")).toString(), linkOf(first));
    steps.mark("computer B: portal shown");
    screenshot("e2e-portal.png");
    ASSERT_TRUE(page.click(anchor.value(QStringLiteral("x")).toDouble(), anchor.value(QStringLiteral("y")).toDouble()))
        << page.lastError().toStdString();

    // The new-task dialog, confirmed; the file comes from A's node.
    confirmNewTaskDialog("e2e-newtask.png");
    steps.mark("computer B: first task confirmed");
    waitForDownload(first, "e2e-download.png");
    steps.mark("computer B: first file complete");

    // From outside: a second start of the program with a link hands it to
    // the running client and ends.
    QProcessEnvironment envOutside = envB;
    const ToolResult outside = runInNamespaceOf(clientB.hostPid(), b.programDirectory() + QStringLiteral("Zorvan"),
                                                {linkOf(second)}, envOutside, 60000);
    ASSERT_TRUE(outside.finished) << "the second start did not end";
    EXPECT_EQ(outside.exitCode, 0) << outside.output.toStdString();
    EXPECT_TRUE(clientB.running());
    confirmNewTaskDialog("e2e-outside-newtask.png");
    steps.mark("computer B: second task confirmed");
    waitForDownload(second, nullptr);
    steps.mark("computer B: second file complete");

    // B's library holds both records.
    const QString libraryB = b.computerFile(QStringLiteral("local.res"));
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
    EXPECT_TRUE(zv::platform::readLines(b.programDirectory() + QStringLiteral("Efile.ls")).value_or(QStringList()).isEmpty());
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
