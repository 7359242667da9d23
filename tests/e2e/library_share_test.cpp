// Sharing a folder end to end, on one machine with one computer and the
// reference server. The teacher on computer A adds a folder of lesson files
// under a category of the library, through the client's own intake code; A's
// real serving node announces the new records to the central server, marks
// them announced once the server confirms, and the portal's search page lists
// every file that was taken into the library, and not the one whose type is
// not on the file type list.
//
// The first test adds the folder before the node starts (the node's first
// login sends the whole index); the second adds it while the node runs, so the
// records reach the server through the node's periodic batch.
#include "client/core/settingsfiles.h"
#include "client/library/categories.h"
#include "client/library/intake.h"
#include "client/library/library.h"
#include "client/library/newrecord.h"
#include "common/deploy.h"
#include "common/intake.h"
#include "common/store/store.h"
#include "common/verbs.h"
#include "platform/textfile.h"
#include "tests/e2e/computers.h"
#include "tests/support/sandbox.h"
#include "tests/support/serverfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>

using namespace zv::e2e;
using zv::test::FrameClient;
using zv::test::ServerFixture;
using zv::test::waitFor;
namespace lib = zv::client::library;

namespace {

// The record states of the library: a new record waits for its announcement
// (1), a sent one for the server's confirmation (11), a confirmed one is
// announced (0).
constexpr qint64 kStateNew = 1;
constexpr qint64 kStateAnnounced = 0;

const QString kCategoryName = QStringLiteral("小学数学");
const QString kPhase = QStringLiteral("小学");
const QString kSubject = QStringLiteral("数学");
const QString kPublisher = QStringLiteral("人民教育出版社");

// Pauses a polling loop between two looks, events running meanwhile.
void pollPause(int ms)
{
    waitFor([] { return false; }, ms);
}

QString registerTeacher(const ServerFixture &server)
{
    FrameClient client;
    EXPECT_TRUE(client.connectTo(server.address(), server.tcpPort()));
    const auto reply = client.request(
        {zv::verb::kRegister, QStringLiteral("zhang@school.cn"), QStringLiteral("张老师"), QStringLiteral("pw123"),
         QStringLiteral("张敏"), QStringLiteral("110101198203040022"), QStringLiteral("1982"), QStringLiteral("3"),
         QStringLiteral("4"), QStringLiteral("女"), QStringLiteral("北京"), QStringLiteral("朝阳区"), QString(),
         QStringLiteral("朝阳实验小学"), QStringLiteral("教师"), QStringLiteral("数学"), QStringLiteral("010-5678"),
         QString(), QStringLiteral("1"), QStringLiteral("喜欢分享")},
        zv::verb::kRegisterReply);
    if (reply && reply->field(1) == QStringLiteral("u_register_ok"))
        return reply->field(2);
    return {};
}

// A file of the folder the teacher shares.
struct LessonFile {
    QString relative; // below the added folder
    qint64 size = 0;
    bool accepted = true; // its type is on the file type list
    QString name() const { return QFileInfo(relative).fileName(); }
};

// A row of A's local.res.
struct LibraryRecord {
    QString name;
    QString path;
    QString code;
    qint64 size = -1;
    qint64 state = -1;
    qint64 userId = -1;
    qint64 share = -1;
    QString type;
    QString phase;
    QString subject;
    QString publisher;
};

// Every row of table_file, or nullopt while the library cannot be read (the
// node may be writing it).
std::optional<QList<LibraryRecord>> libraryRecords(const QString &libraryPath)
{
    if (!QFileInfo::exists(libraryPath))
        return std::nullopt;
    zv::store::Database db;
    zv::store::ResultSet rs;
    if (!db.open(libraryPath) || !rs.open(db, QStringLiteral("select * from table_file")))
        return std::nullopt;
    QList<LibraryRecord> rows;
    const auto text = [&](const char *column) { return rs.field(QString::fromLatin1(column)).toString(); };
    const auto number = [&](const char *column) {
        const QVariant v = rs.field(QString::fromLatin1(column));
        return v.isNull() ? qint64(-1) : v.toLongLong();
    };
    for (rs.first(); !rs.eof(); rs.next()) {
        rows.append({text("file_name"), text("path"), text("file_code"), number("file_size"), number("update_state"),
                     number("user_id"), number("share"), text("type"), text("phase"), text("subject"),
                     text("chubanshe")});
    }
    return rows;
}

// The records as "name=state", for failure messages.
QString statesText(const QList<LibraryRecord> &rows)
{
    QStringList out;
    for (const LibraryRecord &r : rows)
        out.append(r.name + u'=' + QString::number(r.state));
    return out.join(QStringLiteral(", "));
}

// Answers every question with No and keeps what it was asked and told.
class RecordingPrompter : public lib::Prompter {
public:
    bool askYesNo(const QString &caption, const QString &text, bool) override
    {
        asked.append(caption + QStringLiteral(": ") + text);
        return false;
    }
    void tell(const QString &caption, const QString &text, bool) override
    {
        told.append(caption + QStringLiteral(": ") + text);
    }
    QStringList asked;
    QStringList told;
};

// The portal's search page for a query, fetched over HTTP.
struct PortalAnswer {
    int status = 0;
    QString body;
    QString error;
};
PortalAnswer fetchPortal(QNetworkAccessManager &http, const ServerFixture &server, const QString &query)
{
    QUrl url(QStringLiteral("http://%1:%2/").arg(server.address()).arg(server.httpPort()));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("q"), query);
    url.setQuery(q);
    QNetworkRequest request(url);
    request.setTransferTimeout(20000);
    std::unique_ptr<QNetworkReply> reply(http.get(request));
    PortalAnswer answer;
    if (!waitFor([&] { return reply->isFinished(); }, 30000)) {
        reply->abort();
        answer.error = QStringLiteral("no answer within 30 s");
        return answer;
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = QString::fromUtf8(reply->readAll());
    if (reply->error() != QNetworkReply::NoError)
        answer.error = reply->errorString();
    return answer;
}

// The resource link the portal gives a file, as it stands in the page's HTML.
QString portalLinkOf(const QString &name, const QString &code)
{
    return (QStringLiteral("Zorvan://1|") + name + u'|' + code + QStringLiteral("|/")).toHtmlEscaped();
}

QString excerpt(const QString &text, int chars = 3000)
{
    return text.size() <= chars ? text : QStringLiteral("...") + text.right(chars);
}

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

class LibraryShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString problem = pidNamespaceProblem();
        if (!problem.isEmpty())
            GTEST_SKIP() << problem.toStdString();
        files = {
            {QStringLiteral("分数的初步认识 教学设计.docx"), 18 * 1024 + 7, true},
            {QStringLiteral("分数的初步认识 课件.pptx"), 96 * 1024 + 311, true},
            {QStringLiteral("分数的初步认识 课堂练习.pdf"), 9 * 1024 + 45, true},
            {QStringLiteral("分数的初步认识 备课草稿.xyz"), 3 * 1024 + 1, false},
            {QStringLiteral("课后作业/分数的初步认识 课后作业.docx"), 6 * 1024 + 99, true},
        };
    }

    void TearDown() override
    {
        if (HasFailure() || !qEnvironmentVariableIsEmpty("ZV_E2E_LOGS")) {
            const auto dump = [](const char *what, const QString &text) {
                std::fprintf(stderr, "----- %s (last 6000 characters)\n%s\n", what, text.right(6000).toLocal8Bit().constData());
            };
            dump("server", server.output());
            dump("computer A, Zorvan_C", nodeA.log());
        }
        nodeA.stop();
        library.reset();
    }

    // The server with the teacher's account, and computer A laid out with
    // its category table and the folder to share on its disk.
    void prepare()
    {
        ASSERT_TRUE(server.start()) << server.output().toStdString();
        userId = registerTeacher(server);
        ASSERT_FALSE(userId.isEmpty()) << "registration failed";

        a.emplace(box.path(QStringLiteral("a")));
        zv::DeployConfig deploy;
        deploy.serverAddress = server.address();
        deploy.serverHost = server.address();
        deploy.tcpPort = server.tcpPort();
        deploy.udpPort = server.udpPort();
        deploy.portalUrl = QStringLiteral("http://%1:%2/").arg(server.address()).arg(server.httpPort());
        deploy.localAddresses = {QStringLiteral("127.0.0.1")};
        QString why;
        ASSERT_TRUE(a->layOut(deploy, &why)) << why.toStdString();
        // The teacher logged in on A before and set up one category.
        ASSERT_TRUE(zv::platform::writeLines(a->programDirectory() + QStringLiteral("inforuserd.ls"), {userId}));
        ASSERT_TRUE(zv::platform::writeLines(a->computerFile(QStringLiteral("useridinfo.ls")), {userId}));
        categoryFolder = a->home() + QStringLiteral("/zorvan/") + kCategoryName;
        ASSERT_TRUE(zv::platform::writeLines(a->computerFile(QStringLiteral("dir_info.obj")),
                                             {kCategoryName, categoryFolder, kPublisher, kSubject, kPhase,
                                              QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")}));
        ASSERT_TRUE(QDir().mkpath(categoryFolder));

        // The lesson folder lies elsewhere on A's disk, apart from the category's folder.
        sharedFolder = a->home() + QStringLiteral("/备课资料/分数的初步认识");
        quint32 seed = 7;
        for (const LessonFile &f : files)
            ASSERT_TRUE(writeFileBytes(sharedFolder + u'/' + f.relative, f.size, seed++)) << f.relative.toStdString();
    }

    void startNode()
    {
        QProcessEnvironment env = a->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        ASSERT_TRUE(nodeA.start(a->computerFile(QStringLiteral("Zorvan_C")), {}, env, a->home(), a->logPath(QStringLiteral("node"))))
            << nodeA.log().toStdString();
    }

    // The folder added under the category node with the client's intake, as
    // "添加文件夹" does it; checks what the library holds afterwards.
    void addFolderWithTheClientsIntake()
    {
        // The library stays open afterwards, as in the running client, while
        // the node writes the same file.
        library = std::make_unique<lib::LocalLibrary>(a->programDirectory() + QStringLiteral("computer/"));
        QString why;
        ASSERT_TRUE(library->open(&why)) << why.toStdString();
        lib::CategoryTable categories(a->computerFile(QStringLiteral("dir_info.obj")));
        ASSERT_EQ(categories.load().toStdString(), "");
        ASSERT_EQ(categories.entries().size(), 1);
        QList<lib::FolderLink> links = lib::readFolderLinks(a->computerFile(QStringLiteral("dir.obj"))).links;
        const QStringList fileTypes = zv::client::loadOrCreateFileTypes(a->computerFile(QStringLiteral("filetype.ls")));
        ASSERT_TRUE(fileTypes.contains(QStringLiteral("docx")));
        ASSERT_FALSE(fileTypes.contains(QStringLiteral("xyz")));
        RecordingPrompter prompter;
        lib::SilentProgress progress;
        lib::LibraryIntake intake(*library, categories, links, fileTypes, userId.toLongLong(), prompter, progress);

        ASSERT_TRUE(intake.addFolder(0, -1, sharedFolder)) << progress.skippedFiles().join(u'\n').toStdString();
        EXPECT_TRUE(prompter.asked.isEmpty()) << prompter.asked.join(u'\n').toStdString();
        EXPECT_TRUE(prompter.told.isEmpty()) << prompter.told.join(u'\n').toStdString();
        EXPECT_TRUE(progress.skippedFiles().isEmpty()) << progress.skippedFiles().join(u'\n').toStdString();
        EXPECT_EQ(intake.recordsAdded(), 4);
        EXPECT_EQ(intake.createdFolders().join(u'\n').toStdString(),
                  (categoryFolder + QStringLiteral("/分数的初步认识/\n") + categoryFolder
                   + QStringLiteral("/分数的初步认识/课后作业/"))
                      .toStdString());

        // The category gained a sub-category per folder, in dir_info.obj too.
        lib::CategoryTable reread(a->computerFile(QStringLiteral("dir_info.obj")));
        EXPECT_EQ(reread.load().toStdString(), "");
        ASSERT_EQ(reread.entries().size(), 1);
        EXPECT_EQ(reread.entries().first().lines.size(), 2) << reread.entries().first().lines.join(u'|').toStdString();

        // One record per accepted file, at the folder it lies in, with the
        // category's values, waiting to be announced.
        const auto rows = libraryRecords(library->libraryPath());
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->size(), 4) << statesText(*rows).toStdString();
        for (const LessonFile &f : files) {
            SCOPED_TRACE(f.relative.toStdString());
            const QString full = sharedFolder + u'/' + f.relative;
            const LibraryRecord *row = nullptr;
            for (const LibraryRecord &r : *rows)
                if (r.name == f.name())
                    row = &r;
            if (!f.accepted) {
                EXPECT_EQ(row, nullptr) << "a file whose type is not on the list was recorded";
                continue;
            }
            ASSERT_NE(row, nullptr) << "no record";
            EXPECT_EQ(row->path.toStdString(), (QFileInfo(full).absolutePath() + u'/').toStdString());
            EXPECT_EQ(row->size, f.size);
            EXPECT_EQ(row->code.toStdString(), zv::featureCode(full, qint32(f.size)).toStdString());
            EXPECT_NE(row->code.toStdString(), "0");
            EXPECT_EQ(row->state, kStateNew);
            EXPECT_EQ(row->share, 1);
            EXPECT_EQ(QString::number(row->userId).toStdString(), userId.toStdString());
            EXPECT_EQ(row->type.toStdString(), QFileInfo(full).suffix().toLower().toStdString());
            EXPECT_EQ(row->phase.toStdString(), kPhase.toStdString());
            EXPECT_EQ(row->subject.toStdString(), kSubject.toStdString());
            EXPECT_EQ(row->publisher.toStdString(), kPublisher.toStdString());
            codes.insert(f.name(), row->code);
        }
    }

    // Waits until every record is announced and the portal's page for
    // "分数" lists every accepted file and not the other one.
    void waitForTheRecordsOnThePortal(int timeoutMs)
    {
        const QString libraryPath = a->computerFile(QStringLiteral("local.res"));
        QNetworkAccessManager http;
        QString lastStates;
        PortalAnswer lastPage;
        QStringList missing;
        bool announced = false;
        bool listed = false;
        const bool done = waitFor(
            [&] {
                if (!announced) {
                    if (const auto rows = libraryRecords(libraryPath)) {
                        lastStates = statesText(*rows);
                        announced = rows->size() == 4;
                        for (const LibraryRecord &r : *rows)
                            announced = announced && r.state == kStateAnnounced;
                    }
                }
                if (!listed) {
                    lastPage = fetchPortal(http, server, QStringLiteral("分数"));
                    missing.clear();
                    for (const LessonFile &f : files) {
                        if (f.accepted && !lastPage.body.contains(portalLinkOf(f.name(), codes.value(f.name()))))
                            missing.append(f.name());
                    }
                    listed = lastPage.status == 200 && missing.isEmpty();
                }
                if (!(announced && listed))
                    pollPause(1000);
                return announced && listed;
            },
            timeoutMs);
        ASSERT_TRUE(done) << "after " << timeoutMs / 1000 << " s: records announced " << announced
                          << ", library states: " << lastStates.toStdString() << "\nportal lists every file " << listed
                          << ", missing: " << missing.join(QStringLiteral(", ")).toStdString() << ", HTTP "
                          << lastPage.status << " " << lastPage.error.toStdString() << "\nlast page: "
                          << excerpt(lastPage.body).toStdString() << "\nnode log: " << excerpt(nodeA.log()).toStdString();

        // The page names the files and holds a link to each, not to the
        // file whose type is not on the list.
        for (const LessonFile &f : files) {
            SCOPED_TRACE(f.relative.toStdString());
            if (f.accepted) {
                EXPECT_TRUE(lastPage.body.contains(f.name().toHtmlEscaped()));
            } else {
                EXPECT_FALSE(lastPage.body.contains(f.name().toHtmlEscaped())) << excerpt(lastPage.body).toStdString();
                EXPECT_FALSE(lastPage.body.contains(QStringLiteral("Zorvan://1|") + f.name().toHtmlEscaped()));
            }
        }
        EXPECT_TRUE(lastPage.body.contains(QStringLiteral("找到 <b>4</b> 个资源"))) << excerpt(lastPage.body).toStdString();
    }

    // The other searches of the portal: by the category's phase and subject,
    // and by the name of the file that was not shared.
    void checkOtherSearches()
    {
        QNetworkAccessManager http;
        const PortalAnswer bySubject = fetchPortal(http, server, kPhase + u' ' + kSubject);
        ASSERT_EQ(bySubject.status, 200) << bySubject.error.toStdString();
        for (const LessonFile &f : files) {
            if (f.accepted) {
                EXPECT_TRUE(bySubject.body.contains(portalLinkOf(f.name(), codes.value(f.name()))))
                    << f.name().toStdString() << " is not found by phase and subject: " << excerpt(bySubject.body).toStdString();
            }
        }
        EXPECT_TRUE(bySubject.body.contains(QStringLiteral("<b>学段</b>") + kPhase));
        EXPECT_TRUE(bySubject.body.contains(QStringLiteral("<b>学科</b>") + kSubject));
        EXPECT_TRUE(bySubject.body.contains(QStringLiteral("<b>出版社</b>") + kPublisher));

        for (const LessonFile &f : files) {
            if (f.accepted)
                continue;
            const PortalAnswer byName = fetchPortal(http, server, f.name());
            ASSERT_EQ(byName.status, 200) << byName.error.toStdString();
            EXPECT_FALSE(byName.body.contains(QStringLiteral("Zorvan://1|") + f.name().toHtmlEscaped()))
                << excerpt(byName.body).toStdString();
            EXPECT_TRUE(byName.body.contains(QStringLiteral("没有找到"))) << excerpt(byName.body).toStdString();
        }
    }

    void checkNoSanitizerComplaint()
    {
        const QString log = nodeA.log();
        EXPECT_FALSE(log.contains(QStringLiteral("AddressSanitizer"))) << excerpt(log, 4000).toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("runtime error:"))) << excerpt(log, 4000).toStdString();
    }

    zv::test::Sandbox box;
    ServerFixture server;
    QString userId;
    std::optional<Computer> a;
    NamespacedProgram nodeA;
    std::unique_ptr<lib::LocalLibrary> library; // A's client's library
    QList<LessonFile> files;
    QString categoryFolder;
    QString sharedFolder; // without a trailing "/", as the folder dialog gives it
    QHash<QString, QString> codes; // file name -> feature code of its record
};

} // namespace

TEST_F(LibraryShareTest, FolderAddedBeforeTheNodeStartsIsAnnouncedAtItsFirstLoginAndListedOnThePortal)
{
    Steps steps;
    prepare();
    if (HasFatalFailure())
        return;
    addFolderWithTheClientsIntake();
    if (HasFatalFailure())
        return;
    steps.mark("computer A: folder added to the library");
    startNode();
    if (HasFatalFailure())
        return;
    steps.mark("computer A: node started");
    waitForTheRecordsOnThePortal(120000);
    if (HasFatalFailure())
        return;
    steps.mark("records announced, portal lists them");
    checkOtherSearches();
    checkNoSanitizerComplaint();
    steps.mark("checks done");
}

TEST_F(LibraryShareTest, FolderAddedWhileTheNodeRunsIsAnnouncedByItsPeriodicBatchAndListedOnThePortal)
{
    Steps steps;
    prepare();
    if (HasFatalFailure())
        return;
    startNode();
    if (HasFatalFailure())
        return;
    // The node registered computer A and sent its (empty) index.
    ASSERT_TRUE(waitFor([&] {
        return zv::platform::readLines(a->computerFile(QStringLiteral("pc.dll"))).value_or(QStringList()).value(3).toInt() > 0;
    }, 90000)) << "A's node never registered: " << excerpt(nodeA.log()).toStdString();
    const QString computerId = zv::platform::readLines(a->computerFile(QStringLiteral("pc.dll"))).value_or(QStringList()).value(3);
    ASSERT_TRUE(waitFor([&] {
        if (server.output().contains(QStringLiteral("computer %1: batch mode").arg(computerId)))
            return true;
        pollPause(300);
        return false;
    }, 90000)) << "A's node sent no index: " << excerpt(server.output()).toStdString();
    steps.mark("computer A: node logged in, index sent");

    addFolderWithTheClientsIntake();
    if (HasFatalFailure())
        return;
    steps.mark("computer A: folder added to the library while the node runs");
    // The periodic batch goes out once a minute.
    waitForTheRecordsOnThePortal(180000);
    if (HasFatalFailure())
        return;
    steps.mark("records announced, portal lists them");
    checkOtherSearches();
    checkNoSanitizerComplaint();
    steps.mark("checks done");
}
