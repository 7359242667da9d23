// The client's download engine against the real serving engine over real
// loopback UDP: files of every geometry arrive byte-identical and enter the
// library; loss, reordering and duplication on the path are recovered; a
// peer that sends wrong bytes is caught by the completion check; several
// sources share the marks.
#include "tests/transfer/loopbacknode.h"
#include "tests/transfer/transferfixture.h"

#include "client/download/taskfiles.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;
using zv::test::FaultPlan;
using zv::test::LoopbackNode;
using zv::test::TransferClient;

namespace {

// A seed from ZV_FAULT_SEED when set (to replay a failure), else the case's own.
quint32 seedOr(quint32 fallback)
{
    // toUInt fails when the variable is unset, empty or not a number, and then the case's own seed
    // is used.
    bool ok = false;
    const quint32 s = qEnvironmentVariable("ZV_FAULT_SEED").toUInt(&ok);
    return ok ? s : fallback;
}

// One node serving one file, one client downloading it.
struct Transfer {
    TransferClient client;
    QList<std::shared_ptr<LoopbackNode>> nodes;
    QByteArray bytes;
    QString code;
    TaskPtr task;

    // Most tests use the default timings; CorruptingPeer builds its own to lower verifyRetries.
    explicit Transfer(DownloadTimings timings = test::loopbackTimings(42000)) : client(timings) {}

    // Writes the file into a node folder and offers it from count nodes on
    // 127.0.0.1 (one node) or 127.0.0.2 upwards (several: the client tells
    // its sources apart by address).
    void offer(const QString &name, qint64 size, int count = 1, quint32 seed = 11)
    {
        bytes = test::randomBytes(size, seed);
        const QString path = client.box.writeFile(QStringLiteral("node/") + name, bytes);
        code = featureCode(path);
        for (int i = 0; i < count; ++i) {
            const QString address = count == 1 ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.%1").arg(2 + i);
            auto node = std::make_shared<LoopbackNode>(address);
            // An ASSERT here only leaves offer(), so callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE to stop the test.
            ASSERT_TRUE(node->bound()) << address.toStdString();
            node->serve(code, client.box.path(QStringLiteral("node")) + u'/', name);
            nodes << node;
        }
    }
    void start(const QString &name)
    {
        QList<std::pair<QString, int>> sources;
        for (const auto &n : nodes)
            sources.append({n->address(), 1});
        task = client.makeTask(name, bytes.size(), code, sources);
        // Ports are filled in after makeTask, which takes only addresses. Source i and nodes[i]
        // share an index, which later checks rely on.
        for (qsizetype i = 0; i < nodes.size(); ++i)
            task->sources[i].port = nodes[i]->port();
        client.manager.addTask(task);
    }
    bool completed() const { return client.completed.contains(code); }
    QString finalPath() const { return task->finalPath(); }
    // Sums the counts from each node's requestedMarks, so with several sources a mark asked of two
    // nodes counts twice.
    int requestsFor(qint64 mark) const
    {
        int n = 0;
        for (const auto &node : nodes)
            n += node->requestedMarks.value(mark);
        return n;
    }
};

struct SizeCase {
    const char *name;
    const char *fileName;
    qint64 size;
    bool pointsFlag;
    const char *accountClass;
    const char *points;
};

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, ArriveByteIdenticalEnterTheLibraryAndAreReported)
{
    const SizeCase c = GetParam();
    const QString name = QString::fromUtf8(c.fileName);
    Transfer t;
    t.client.state.profile[client::kProfileAccountClass] = QString::fromLatin1(c.accountClass);
    ASSERT_NO_FATAL_FAILURE(t.offer(name, c.size));
    t.start(name);
    t.task->pointsFlag = c.pointsFlag;
    ASSERT_TRUE(t.client.runToEnd(t.task)) << "state " << t.task->state;
    ASSERT_TRUE(t.completed()) << t.client.messages.join(u'\n').toStdString();

    EXPECT_EQ(test::sha256(test::fileBytes(t.finalPath())), test::sha256(t.bytes));
    EXPECT_EQ(QFileInfo(t.finalPath()).size(), c.size);
    EXPECT_FALSE(QFileInfo::exists(t.task->tmpPath()));
    EXPECT_FALSE(QFileInfo::exists(t.task->addPath()));
    EXPECT_TRUE(readEfile(t.client.manager.efilePath()).isEmpty());
    EXPECT_TRUE(t.client.messages.isEmpty()) << t.client.messages.join(u'\n').toStdString();

    const auto row = t.client.libraryRow(name);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->path, t.client.folder());
    EXPECT_EQ(row->size, c.size);
    EXPECT_EQ(row->code, t.code);
    EXPECT_EQ(row->userId, 1001);
    EXPECT_EQ(row->updateState, 1);

    const auto reports = t.client.sentWithVerb(verb::kDownloaded);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first(), (QStringList{verb::kDownloaded, test::downloadedField(t.code, name),
                                            QStringLiteral("1001"), QString::fromLatin1(c.points)}));

    // Each mark was asked for once; a file without bytes has no mark to ask for.
    const qint64 marks = markCountOf(c.size);
    // The one node saw exactly as many distinct marks as the file has; for an empty file the map
    // stays empty.
    EXPECT_EQ(t.nodes.first()->requestedMarks.size(), marks);
    for (qint64 m = 0; m < marks; ++m)
        EXPECT_EQ(t.requestsFor(m), 1) << "mark " << m;
    // An empty file must not even produce a file request.
    if (marks == 0) {
        EXPECT_EQ(t.nodes.first()->fileRequests, 0);
    }
}

// The sizes probe the mark boundaries: none, part of one, exactly one, one byte into a second, and
// several with an odd tail; the names include non-ASCII and a space. In these cases the reported
// points are "1" only where pointsFlag is set and the account class is "0".
INSTANTIATE_TEST_SUITE_P(Loopback, Sizes, ::testing::Values(
    SizeCase{"Empty", "空文件.txt", 0, false, "0", "0"},
    SizeCase{"OneChunk", "a.doc", 1000, true, "0", "1"},
    SizeCase{"ExactlyOneMark", "课件.ppt", kMarkBytes, true, "1", "0"},
    SizeCase{"OneByteIntoTheSecondMark", "b.pdf", kMarkBytes + 1, false, "0", "0"},
    SizeCase{"OneMebibytePlus17", "教案 第一章.doc", 1024 * 1024 + 17, true, "0", "1"}),
    [](const auto &info) { return std::string(info.param.name); });

struct FaultCase {
    const char *name;
    double loss;
    double duplicate;
    double hold;
    quint32 seed;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, OnBothDirectionsStillGiveTheSameBytes)
{
    const FaultCase c = GetParam();
    // One seed drives both the file contents and the fault generator, so setting ZV_FAULT_SEED
    // replays both.
    const quint32 seed = seedOr(c.seed);
    SCOPED_TRACE("ZV_FAULT_SEED=" + std::to_string(seed));
    Transfer t;
    const QString name = QStringLiteral("lossy.ppt");
    ASSERT_NO_FATAL_FAILURE(t.offer(name, 1024 * 1024 + 17, 1, seed));
    FaultPlan plan;
    plan.loss = c.loss;
    plan.duplicate = c.duplicate;
    plan.hold = c.hold;
    plan.seed = seed;
    t.nodes.first()->setPlan(plan);
    t.start(name);
    // A longer limit than the default, since lost and held datagrams cost extra round trips.
    ASSERT_TRUE(t.client.runToEnd(t.task, 90000)) << "state " << t.task->state << ", received " << t.task->received;
    ASSERT_TRUE(t.completed()) << t.client.messages.join(u'\n').toStdString();
    EXPECT_EQ(test::sha256(test::fileBytes(t.finalPath())), test::sha256(t.bytes));
    // Loss, reordering and duplication must be repaired below the completion check, never reaching
    // it as wrong bytes.
    EXPECT_EQ(t.task->verifyFailures, 0);
    ASSERT_TRUE(t.client.libraryRow(name));
    EXPECT_EQ(t.client.sentWithVerb(verb::kDownloaded).size(), 1);

    // The faults did happen.
    const auto &n = t.nodes.first()->counts;
    std::cout << "dropped " << n.dropped << ", held " << n.held << ", duplicated " << n.duplicated
              << ", file requests " << t.nodes.first()->fileRequests << '\n';
    // More than 10 of each configured fault shows the plan really fired; a fault whose rate is 0
    // is not checked.
    if (c.loss > 0) {
        EXPECT_GT(n.dropped, 10);
    }
    if (c.duplicate > 0) {
        EXPECT_GT(n.duplicated, 10);
    }
    if (c.hold > 0) {
        EXPECT_GT(n.held, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, Faults, ::testing::Values(
    FaultCase{"TenPercentLoss", 0.10, 0, 0, 101},
    FaultCase{"Reordering", 0, 0, 0.10, 202},
    FaultCase{"FivePercentDuplication", 0, 0.05, 0, 303},
    FaultCase{"AllAtOnce", 0.10, 0.05, 0.10, 404}),
    [](const auto &info) { return std::string(info.param.name); });

struct CorruptCase {
    const char *name;
    qint64 size;
    bool tail;   // the file's last chunk, else its first
    int times;   // < 0: every time it is sent
};

void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.name; }

class CorruptingPeer : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptingPeer, IsCaughtByTheCompletionCheck)
{
    const CorruptCase c = GetParam();
    DownloadTimings timings = test::loopbackTimings(42000);
    // With 2 retries, a chunk that is always corrupt fails the check 3 times and its mark is
    // requested 3 times.
    timings.verifyRetries = 2;
    Transfer t(timings);
    const QString name = QStringLiteral("坏数据.doc");
    ASSERT_NO_FATAL_FAILURE(t.offer(name, c.size));
    // The tail case picks the last chunk and the head case chunk 0; the mark holding the chunk is
    // the chunk index divided by kChunksPerMark.
    const std::uint32_t chunk = c.tail ? std::uint32_t(chunkCountOf(c.size) - 1) : 0;
    const qint64 mark = chunk / kChunksPerMark;
    FaultPlan plan;
    plan.rewrite = test::corruptChunk(chunk, c.times);
    t.nodes.first()->setPlan(plan);
    t.start(name);

    // A chunk corrupted only once fails the check once; the single refetch of its mark then brings
    // the right bytes.
    if (c.times > 0) {
        // The refetch brings the right bytes.
        ASSERT_TRUE(t.client.runUntil([&] { return t.completed(); }, 60000))
            << "state " << t.task->state << ": " << t.client.messages.join(u'\n').toStdString();
        EXPECT_EQ(test::sha256(test::fileBytes(t.finalPath())), test::sha256(t.bytes));
        EXPECT_EQ(t.task->verifyFailures, 1);
        EXPECT_EQ(t.requestsFor(mark), 2) << "the covered mark is fetched again, once";
        EXPECT_TRUE(t.client.libraryRow(name));
        EXPECT_EQ(t.client.sentWithVerb(verb::kDownloaded).size(), 1);
        EXPECT_TRUE(readEfile(t.client.manager.efilePath()).isEmpty());
        return;
    }
    // A chunk corrupted on every send exhausts the retries: the task stops, and the wait ends once
    // a message has been produced.
    ASSERT_TRUE(t.client.runUntil([&] { return !t.task->running && t.task->state == kTaskStopped && !t.client.messages.isEmpty(); },
                                  60000))
        << "state " << t.task->state;
    EXPECT_EQ(t.task->verifyFailures, timings.verifyRetries + 1);
    EXPECT_EQ(t.requestsFor(mark), timings.verifyRetries + 1) << "bounded refetches";
    ASSERT_EQ(t.client.messages.size(), 1);
    EXPECT_TRUE(t.client.messages.first().contains(name)) << t.client.messages.first().toStdString();
    // The corrupt data stays only in the .tmp, which is kept along with the Efile.ls line so the
    // task can be resumed.
    EXPECT_FALSE(QFileInfo::exists(t.finalPath())) << "no corrupt file under the final name";
    EXPECT_FALSE(t.client.libraryRow(name)) << "no library row for a corrupt file";
    EXPECT_TRUE(t.client.sentWithVerb(verb::kDownloaded).isEmpty());
    EXPECT_TRUE(t.client.completed.isEmpty());
    // The task stays resumable: its files and its Efile.ls line are kept.
    EXPECT_TRUE(QFileInfo::exists(t.task->tmpPath()));
    EXPECT_TRUE(readEfile(t.client.manager.efilePath()).contains(t.task->addPath()));
}

// With 5 marks plus 100 bytes the head and tail chunks lie in different marks; the 1000-byte file
// puts both in the same mark.
INSTANTIATE_TEST_SUITE_P(Loopback, CorruptingPeer, ::testing::Values(
    CorruptCase{"HeadAlways", 5 * kMarkBytes + 100, false, -1},
    CorruptCase{"TailAlways", 5 * kMarkBytes + 100, true, -1},
    CorruptCase{"HeadOnce", 5 * kMarkBytes + 100, false, 1},
    CorruptCase{"TailOnce", 5 * kMarkBytes + 100, true, 1},
    CorruptCase{"OneMarkFileOnce", 1000, false, 1}),
    [](const auto &info) { return std::string(info.param.name); });

class Sources : public ::testing::TestWithParam<int> {};

TEST_P(Sources, ShareTheMarksAndTheFileArrivesWhole)
{
    const int count = GetParam();
    Transfer t;
    const QString name = QStringLiteral("shared.mp4");
    ASSERT_NO_FATAL_FAILURE(t.offer(name, 2 * 1024 * 1024 + 5, count));
    t.start(name);
    ASSERT_TRUE(t.client.runToEnd(t.task)) << "state " << t.task->state;
    ASSERT_TRUE(t.completed()) << t.client.messages.join(u'\n').toStdString();
    EXPECT_EQ(test::sha256(test::fileBytes(t.finalPath())), test::sha256(t.bytes));
    const qint64 marks = markCountOf(t.bytes.size());
    // Every mark arrived from at least one source; a mark fetched from two sources is allowed.
    for (qint64 m = 0; m < marks; ++m)
        EXPECT_GE(t.requestsFor(m), 1) << "mark " << m;
    QStringList spread;
    for (const auto &n : t.nodes) {
        spread << QString::number(n->requestedMarks.size());
        // Each source must have served at least one mark, so the work was really shared.
        EXPECT_GE(n->requestedMarks.size(), 1) << n->address().toStdString() << " served no mark";
    }
    std::cout << "marks per source: " << spread.join(u' ').toStdString() << '\n';
    EXPECT_TRUE(t.client.libraryRow(name));
}

// A source's answer to a punch that arrives again later, while the worker
// punches the next source, is no answer from that next source. The first
// source serves nothing until the second has answered its punch, so the
// second always has marks left to serve.
TEST(LatePunchAnswers, LeaveEachSourceItsOwnAddress)
{
    Transfer t;
    const QString name = QStringLiteral("echo.mp4");
    ASSERT_NO_FATAL_FAILURE(t.offer(name, 2 * 1024 * 1024 + 5, 5));
    // The first source answers each punch at once and again 30 ms later; the
    // others answer after 100 ms, so the first one's echo comes while the
    // worker waits for the second.
    for (qsizetype i = 0; i < t.nodes.size(); ++i) {
        FaultPlan plan;
        // Faults touch only punch traffic and only what each node sends, leaving the data exchange
        // unfaulted.
        plan.punches = plan.onlyPunches = true;
        plan.toNode = false;
        if (i == 0) {
            // With lateCopy 1, each punch answer from the first source is sent and sent again 30
            // ms later. The gate holds back that source's other incoming traffic until the second
            // source has sent a punch datagram.
            plan.lateCopy = 1;
            plan.holdMs = 30;
            plan.gate = [&t] { return t.nodes[1]->punchesSent > 0; };
        } else {
            // With hold 1, every punch datagram these sources send goes out only after 100 ms.
            plan.hold = 1;
            plan.holdMs = 100;
        }
        t.nodes[i]->setPlan(plan);
    }
    t.start(name);
    ASSERT_TRUE(t.client.runToEnd(t.task)) << "state " << t.task->state;
    ASSERT_TRUE(t.completed()) << t.client.messages.join(u'\n').toStdString();
    EXPECT_EQ(test::sha256(test::fileBytes(t.finalPath())), test::sha256(t.bytes));
    for (qsizetype i = 0; i < t.nodes.size(); ++i) {
        // Each source keeps its own address and port, so the late echo from the first source was
        // never taken for another source's answer.
        EXPECT_EQ(t.task->sources[i].address, t.nodes[i]->address()) << "source " << i;
        EXPECT_EQ(t.task->sources[i].port, t.nodes[i]->port()) << "source " << i;
    }
    EXPECT_GE(t.nodes[1]->requestedMarks.size(), 1) << "the second source delivered marks of its own";
}

INSTANTIATE_TEST_SUITE_P(Loopback, Sources, ::testing::Values(2, 5),
                         [](const auto &info) { return std::to_string(info.param) + "Sources"; });

} // namespace
