// The serving node killed (SIGKILL) while it announces a large library to the
// reference server, and started again, several times: once the last start has
// settled, the server's index of the computer holds every shared record of
// the library exactly once and nothing else, and every record of local.res is
// marked announced.
//
// The library holds 2,500 records, so that announcing it takes three batches
// of at most 1,000 records ("C_UPDATE0.5"), the later ones a minute apart.
// The node is killed
//   1. as soon as the server has stored its first batch (mode 1, the first
//      login of a new computer): the node is confirming it, or has just done so;
//   2. on the next start, after the full rebuild the server asks for, while
//      the node marks the records of its next periodic batch as sent in
//      local.res (before the batch reaches the server);
//   3. on the third start, as soon as the server has stored the batch the
//      node sent at its login, before the node has recorded the confirmation.
// The fourth start runs until the node has nothing left to announce.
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
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <optional>

using namespace zv::e2e;
using zv::test::FrameClient;
using zv::test::ServerFixture;
using zv::test::waitFor;

namespace {

constexpr int kRecords = 2500;
constexpr int kBatchRows = 1000; // the node's batch size

// The record states of the library: 0 announced, 1 to 9 waiting for an
// announcement, 11 to 14 sent and waiting for the server's confirmation.
constexpr qint64 kStateNew = 1;
constexpr qint64 kStateSent = 11;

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
        {zv::verb::kRegister, QStringLiteral("liu@school.cn"), QStringLiteral("刘老师"), QStringLiteral("pw123"),
         QStringLiteral("刘洋"), QStringLiteral("110101197905060033"), QStringLiteral("1979"), QStringLiteral("5"),
         QStringLiteral("6"), QStringLiteral("男"), QStringLiteral("北京"), QStringLiteral("西城区"), QString(),
         QStringLiteral("西城第二中学"), QStringLiteral("教师"), QStringLiteral("语文"), QStringLiteral("010-6655"),
         QString(), QStringLiteral("1"), QStringLiteral("喜欢分享")},
        zv::verb::kRegisterReply);
    if (reply && reply->field(1) == QStringLiteral("u_register_ok"))
        return reply->field(2);
    return {};
}

// A connection to an SQLite file for reading while a program writes it; every
// query ends its read transaction before it returns.
class Reader {
public:
    // readOnly: the server's database, which its server keeps open. The
    // library is opened for writing but only read: a read-only connection
    // cannot open a WAL database whose shared-memory file is gone, as it is
    // after the last writer closed it.
    Reader(QString path, bool readOnly) : path_(std::move(path)), readOnly_(readOnly) {}
    ~Reader() { sqlite3_close(db_); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The rows of a select as texts; nullopt when the file cannot be read now.
    std::optional<QList<QStringList>> rows(const QString &sql, const QStringList &texts = {})
    {
        if (!db_) {
            const int flags = readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
            if (sqlite3_open_v2(QFile::encodeName(path_).constData(), &db_, flags, nullptr) != SQLITE_OK) {
                error_ = QString::fromUtf8(sqlite3_errmsg(db_));
                sqlite3_close(db_);
                db_ = nullptr;
                return std::nullopt;
            }
            sqlite3_busy_timeout(db_, 5000);
        }
        sqlite3_stmt *s = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &s, nullptr) != SQLITE_OK) {
            error_ = QString::fromUtf8(sqlite3_errmsg(db_));
            return std::nullopt;
        }
        QList<QByteArray> keep;
        for (int i = 0; i < texts.size(); ++i) {
            keep.append(texts[i].toUtf8());
            sqlite3_bind_text(s, i + 1, keep.last().constData(), int(keep.last().size()), SQLITE_TRANSIENT);
        }
        QList<QStringList> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, c))));
            out.append(row);
        }
        if (rc != SQLITE_DONE)
            error_ = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            return std::nullopt;
        return out;
    }
    // The first column of the first row; nullopt when there is none or the
    // file cannot be read now.
    std::optional<qint64> number(const QString &sql, const QStringList &texts = {})
    {
        const auto r = rows(sql, texts);
        if (!r || r->isEmpty() || r->first().isEmpty())
            return std::nullopt;
        bool ok = false;
        const qint64 v = r->first().first().toLongLong(&ok);
        return ok ? std::optional<qint64>(v) : std::nullopt;
    }
    QString lastError() const { return error_; }

private:
    QString path_;
    bool readOnly_;
    sqlite3 *db_ = nullptr;
    QString error_;
};

// How many records of the library stand at each update_state.
using StateCounts = QMap<qint64, qint64>;

QString countsText(const StateCounts &counts)
{
    QStringList out;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        out.append(QStringLiteral("%1 at state %2").arg(it.value()).arg(it.key()));
    return out.isEmpty() ? QStringLiteral("no records") : out.join(QStringLiteral(", "));
}

qint64 sentCount(const StateCounts &counts)
{
    qint64 n = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        n += it.key() >= kStateSent ? it.value() : 0;
    return n;
}

// A record of the library as the test wrote it.
struct Record {
    QString name;
    qint64 size = 0;
    QString code;
};

// Writes count small files into folder, each of its own size (so each has a
// feature code of its own), and enters a record for each into the library in
// one transaction, with the values a new shared record has (as addSharedFile
// enters one).
bool writeLibrary(const QString &libraryPath, const QString &folder, int count, qint64 userId, QList<Record> *records,
                  QString *why)
{
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("cannot make ") + folder;
        return false;
    }
    for (int i = 0; i < count; ++i) {
        Record r;
        r.name = QStringLiteral("第%1课 随堂练习.docx").arg(i + 1, 4, 10, QChar(u'0'));
        r.size = 200 + i;
        QByteArray bytes = QStringLiteral("%1 第%2课 ").arg(folder).arg(i + 1).toUtf8();
        while (bytes.size() < r.size)
            bytes += bytes;
        bytes.truncate(r.size);
        QFile f(folder + r.name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != r.size) {
            *why = QStringLiteral("cannot write ") + f.fileName();
            return false;
        }
        records->append(r);
    }
    if (!zv::store::createLibrary(libraryPath, why))
        return false;
    zv::store::Database db;
    if (!db.open(libraryPath, why) || !db.exec(QStringLiteral("BEGIN"), why))
        return false;
    zv::store::ResultSet rows;
    if (!rows.open(db, QStringLiteral("select * from table_file where id < 0"), why))
        return false;
    for (Record &r : *records) {
        const QString full = folder + r.name;
        r.code = zv::featureCode(full, qint32(r.size));
        const struct {
            const char *column;
            QVariant value;
        } values[] = {
            {"file_name", r.name},
            {"file_size", r.size},
            {"file_code", r.code},
            {"path", folder},
            {"update_state", kStateNew},
            {"type", QStringLiteral("docx")},
            {"sort", QStringLiteral("练习")},
            {"phase", QStringLiteral("初中")},
            {"grade", QStringLiteral("八年级")},
            {"subject", QStringLiteral("语文")},
            {"ken", QStringLiteral("古诗词")},
            {"resume", QStringLiteral("随堂练习\r\n附答案")},
            {"search_times", 0},
            {"download_times", 0},
            {"modify_datetime", zv::dosLastWriteTime(full)},
            {"score", 1},
            {"share", 1},
            {"user_id", userId},
            {"deal_state", 0},
        };
        if (!rows.append(why))
            return false;
        for (const auto &v : values) {
            if (!rows.setField(QString::fromLatin1(v.column), v.value, why))
                return false;
        }
        if (!rows.post(why))
            return false;
    }
    return db.exec(QStringLiteral("COMMIT"), why);
}

QString excerpt(const QString &text, int chars = 3000)
{
    return text.size() <= chars ? text : QStringLiteral("...") + text.right(chars);
}

class Steps {
public:
    Steps() { clock_.start(); }
    void mark(const QString &what)
    {
        std::fprintf(stderr, "[e2e %6.1f s] %s\n", double(clock_.elapsed()) / 1000.0, what.toLocal8Bit().constData());
        std::fflush(stderr);
    }

private:
    QElapsedTimer clock_;
};

class NodeKillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString problem = pidNamespaceProblem();
        if (!problem.isEmpty())
            GTEST_SKIP() << problem.toStdString();
    }

    void TearDown() override
    {
        if (HasFailure() || !qEnvironmentVariableIsEmpty("ZV_E2E_LOGS")) {
            const auto dump = [](const QString &what, const QString &text) {
                std::fprintf(stderr, "----- %s (last 6000 characters)\n%s\n", what.toLocal8Bit().constData(),
                             text.right(6000).toLocal8Bit().constData());
            };
            dump(QStringLiteral("server"), server.output());
            for (int run = 1; run <= runs; ++run)
                dump(QStringLiteral("Zorvan_C, start %1").arg(run), nodeLog(run));
        }
        node.stop();
    }

    QString nodeLog(int run) const
    {
        QFile f(a->logPath(QStringLiteral("node-%1").arg(run)));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

    void startNode()
    {
        ++runs;
        QProcessEnvironment env = a->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        ASSERT_TRUE(node.start(a->computerFile(QStringLiteral("Zorvan_C")), {}, env, a->home(),
                               a->logPath(QStringLiteral("node-%1").arg(runs))))
            << nodeLog(runs).toStdString();
    }

    // SIGKILL to the node (process 1 of its namespace); returns once no
    // process of the program is left.
    void killNode()
    {
        node.stop();
        ASSERT_TRUE(waitFor([&] { return processesOf(a->computerFile(QStringLiteral("Zorvan_C"))).isEmpty(); }, 10000))
            << "the node outlived its SIGKILL";
    }

    QString computerId() const
    {
        const QString id =
            zv::platform::readLines(a->computerFile(QStringLiteral("pc.dll"))).value_or(QStringList()).value(3);
        return id.toLongLong() > 0 ? id : QString();
    }

    std::optional<StateCounts> libraryStates()
    {
        const auto r = library->rows(QStringLiteral("SELECT update_state, COUNT(*) FROM table_file GROUP BY update_state"));
        if (!r)
            return std::nullopt;
        StateCounts counts;
        for (const QStringList &row : *r)
            counts.insert(row.value(0).toLongLong(), row.value(1).toLongLong());
        return counts;
    }
    // The library's states, waiting while the file cannot be read.
    StateCounts libraryStatesNow()
    {
        std::optional<StateCounts> counts;
        waitFor([&] { return (counts = libraryStates()).has_value(); }, 10000);
        return counts.value_or(StateCounts{{-1, -1}});
    }

    qint64 indexed(const QString &id)
    {
        return serverDb->number(QStringLiteral("SELECT COUNT(*) FROM index_entries WHERE computer_id = ?"), {id}).value_or(-1);
    }
    // The sequence number of the newest entry of the computer: it grows with
    // every batch the server stores, even one that changes no count.
    qint64 newestSeq(const QString &id)
    {
        return serverDb->number(QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM index_entries WHERE computer_id = ?"), {id})
            .value_or(-1);
    }
    bool synced(const QString &id)
    {
        return serverDb->number(QStringLiteral("SELECT synced FROM computers WHERE id = ?"), {id}).value_or(0) == 1;
    }

    // The batches the server stored for the computer, as "mode/records".
    QStringList storedBatches(const QString &id)
    {
        static const QRegularExpression line(QStringLiteral("computer (\\d+): batch mode (\\d+) with (\\d+) records stored"));
        QStringList out;
        for (auto it = line.globalMatch(server.output()); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(1) == id)
                out.append(m.captured(2) + u'/' + m.captured(3));
        }
        return out;
    }

    QString killReport(int point, const QString &id)
    {
        const StateCounts states = libraryStatesNow();
        return QStringLiteral("kill %1: the server indexes %2 of %3 records; the library holds %4")
            .arg(point)
            .arg(indexed(id))
            .arg(kRecords)
            .arg(countsText(states));
    }

    zv::test::Sandbox box;
    ServerFixture server;
    std::optional<Computer> a;
    NamespacedProgram node;
    std::unique_ptr<Reader> serverDb;
    std::unique_ptr<Reader> library;
    int runs = 0;
};

} // namespace

TEST_F(NodeKillTest, NodeKilledThreeTimesWhileAnnouncingLeavesEverySharedRecordIndexedExactlyOnce)
{
    Steps steps;
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    const QString userId = registerTeacher(server);
    ASSERT_FALSE(userId.isEmpty()) << "registration failed";
    serverDb = std::make_unique<Reader>(server.dataDir() + QStringLiteral("/data/zorvan-server.db"), true);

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

    const QString libraryPath = a->computerFile(QStringLiteral("local.res"));
    QList<Record> records;
    QElapsedTimer writing;
    writing.start();
    ASSERT_TRUE(writeLibrary(libraryPath, a->home() + QStringLiteral("/共享资源/八年级语文/"), kRecords,
                             userId.toLongLong(), &records, &why))
        << why.toStdString();
    steps.mark(QStringLiteral("library written: %1 files and records in %2 ms").arg(kRecords).arg(writing.elapsed()));
    QSet<QString> codes;
    for (const Record &r : records) {
        ASSERT_NE(r.code.toStdString(), "0") << r.name.toStdString();
        codes.insert(r.code);
    }
    ASSERT_EQ(codes.size(), kRecords) << "two records of the library share a feature code";
    library = std::make_unique<Reader>(libraryPath, false);
    ASSERT_TRUE(libraryStatesNow() == (StateCounts{{kStateNew, kRecords}})) << countsText(libraryStatesNow()).toStdString();

    // 1. The first start registers the computer and sends the first batch at
    //    its login; the node dies as soon as the server has stored it.
    startNode();
    if (HasFatalFailure())
        return;
    QString id;
    ASSERT_TRUE(waitFor(
        [&] {
            if (id.isEmpty())
                id = computerId();
            if (!id.isEmpty() && indexed(id) > 0)
                return true;
            if (!node.running())
                return true;
            pollPause(2);
            return false;
        },
        180000))
        << "the server stored no batch of the node within 180 s: " << excerpt(server.output()).toStdString();
    ASSERT_TRUE(node.running()) << "the node ended on its own: " << nodeLog(runs).toStdString();
    killNode();
    if (HasFatalFailure())
        return;
    steps.mark(killReport(1, id));
    {
        const qint64 n = indexed(id);
        ASSERT_EQ(n, kBatchRows) << "the first batch is not the node's batch of " << kBatchRows << " records";
    }

    // 2. The second start logs in; the server asks for a full rebuild (the
    //    computer never sent one). Once the node has recorded the rebuild's
    //    confirmation, it waits for its periodic batch; the node dies while it
    //    marks that batch's records as sent.
    startNode();
    if (HasFatalFailure())
        return;
    StateCounts states;
    ASSERT_TRUE(waitFor(
        [&] {
            if (!node.running())
                return true;
            const auto s = libraryStates();
            if (s && synced(id) && sentCount(*s) == 0 && s->value(0) > 0)
                return true;
            if (s)
                states = *s;
            pollPause(20);
            return false;
        },
        240000))
        << "no confirmed full rebuild within 240 s; the library holds " << countsText(states).toStdString()
        << ", the server indexes " << indexed(id) << ", synced " << synced(id) << "\n"
        << excerpt(server.output()).toStdString();
    ASSERT_TRUE(node.running()) << "the node ended on its own: " << nodeLog(runs).toStdString();
    const qint64 afterRebuild = indexed(id);
    steps.mark(QStringLiteral("second start: full rebuild stored and confirmed; the server indexes %1; the library holds %2")
                   .arg(afterRebuild)
                   .arg(countsText(libraryStatesNow())));
    ASSERT_TRUE(waitFor(
        [&] {
            if (!node.running())
                return true;
            const auto s = libraryStates();
            return s && sentCount(*s) > 0;
        },
        150000))
        << "no periodic batch within 150 s: " << excerpt(server.output()).toStdString();
    ASSERT_TRUE(node.running()) << "the node ended on its own: " << nodeLog(runs).toStdString();
    killNode();
    if (HasFatalFailure())
        return;
    steps.mark(killReport(2, id)
               + (indexed(id) > afterRebuild ? QStringLiteral(" (the batch reached the server before the kill)")
                                             : QStringLiteral(" (the batch had not reached the server)")));
    ASSERT_LT(indexed(id), kRecords);

    // 3. The third start logs in (the server holds a full rebuild now) and
    //    sends a batch at once; the node dies as soon as the server has
    //    stored it, before it has recorded the confirmation.
    const qint64 seqBefore = newestSeq(id);
    startNode();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor(
        [&] {
            if (!node.running())
                return true;
            return newestSeq(id) > seqBefore;
        },
        180000))
        << "the server stored no batch of the third start within 180 s: " << excerpt(server.output()).toStdString();
    ASSERT_TRUE(node.running()) << "the node ended on its own: " << nodeLog(runs).toStdString();
    killNode();
    if (HasFatalFailure())
        return;
    steps.mark(killReport(3, id));

    // 4. The fourth start runs until the node has nothing left to announce:
    //    every record of the library is marked announced.
    startNode();
    if (HasFatalFailure())
        return;
    StateCounts last;
    const bool settled = waitFor(
        [&] {
            if (const auto s = libraryStates())
                last = *s;
            if (last == StateCounts{{0, kRecords}})
                return true;
            pollPause(200);
            return false;
        },
        480000);
    steps.mark(QStringLiteral("fourth start: the library holds %1; the server indexes %2")
                   .arg(countsText(last))
                   .arg(indexed(id)));
    steps.mark(QStringLiteral("batches the server stored for computer %1 (mode/records): %2")
                   .arg(id, storedBatches(id).join(QStringLiteral(", "))));
    EXPECT_TRUE(settled) << "after 480 s the library still holds " << countsText(last).toStdString()
                         << " (every record should be announced, state 0)";
    EXPECT_TRUE(node.running()) << "the node ended on its own: " << nodeLog(runs).toStdString();

    // The server's index is the library: one entry per shared record, with
    // its name, code, size and owner, and nothing else.
    const auto entries = serverDb->rows(
        QStringLiteral("SELECT computer_id, file_code, file_name, file_size, user_id FROM index_entries"));
    ASSERT_TRUE(entries.has_value()) << serverDb->lastError().toStdString();
    QHash<QString, int> seen; // code -> entries
    QStringList foreign;
    for (const QStringList &e : *entries) {
        if (e.value(0) != id) {
            foreign.append(QStringLiteral("computer %1: %2").arg(e.value(0), e.value(2)));
            continue;
        }
        ++seen[e.value(1)];
    }
    EXPECT_TRUE(foreign.isEmpty()) << "entries of other computers: " << foreign.mid(0, 20).join(u'\n').toStdString();
    EXPECT_EQ(indexed(id), kRecords);
    QStringList missing, doubled;
    QHash<QString, const Record *> byCode;
    for (const Record &r : records) {
        byCode.insert(r.code, &r);
        const int n = seen.value(r.code);
        if (n == 0)
            missing.append(r.name);
        else if (n > 1)
            doubled.append(QStringLiteral("%1 (%2 entries)").arg(r.name).arg(n));
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " records of the library are not indexed, among them: "
                                   << missing.mid(0, 10).join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(doubled.isEmpty()) << doubled.size() << " records are indexed more than once, among them: "
                                   << doubled.mid(0, 10).join(QStringLiteral(", ")).toStdString();
    QStringList wrong;
    for (const QStringList &e : *entries) {
        if (e.value(0) != id)
            continue;
        const Record *r = byCode.value(e.value(1));
        if (!r)
            wrong.append(QStringLiteral("unknown code %1 (%2)").arg(e.value(1), e.value(2)));
        else if (e.value(2) != r->name || e.value(3).toLongLong() != r->size || e.value(4) != userId)
            wrong.append(QStringLiteral("%1: %2, %3 bytes, user %4").arg(r->name, e.value(2), e.value(3), e.value(4)));
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.mid(0, 10).join(u'\n').toStdString();

    // No run of the node met a sanitizer complaint before its end.
    for (int run = 1; run <= runs; ++run) {
        const QString log = nodeLog(run);
        EXPECT_FALSE(log.contains(QStringLiteral("AddressSanitizer"))) << "start " << run << ": " << excerpt(log, 4000).toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("runtime error:"))) << "start " << run << ": " << excerpt(log, 4000).toStdString();
    }
    steps.mark(QStringLiteral("checks done"));
}
