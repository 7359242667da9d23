// Downloads over the relay link against a scripted relay: the link kept for
// every mark, copies of a source, bad answers and links that drop inside a
// piece. The whole path through the real server is relay_e2e_test.cpp.
#include "tests/transfer/relayfake.h"
#include "tests/transfer/transferfixture.h"

#include "client/download/taskfiles.h"
#include "common/intake.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;
using zv::test::FakeRelay;
using zv::test::TransferClient;

namespace {

DownloadTimings relayTimings()
{
    DownloadTimings t = test::loopbackTimings(43000);
    // Sanitized builds are slow: the relay waits are not what is tested.
    t.replyWaitSeconds = 5;
    t.relayWaitSeconds = 5;
    return t;
}

// The marks a task file records as completed.
QList<qint64> marksInTaskFile(const QString &addPath)
{
    const auto file = readTaskFile(addPath);
    return file ? file->completedMarks : QList<qint64>{};
}

// One client downloading one file from relay-only sources through a fake
// central server that names the fake relay.
struct RelayDownload {
    TransferClient client;
    FakeRelay relay;
    QByteArray bytes;
    QString code;
    TaskPtr task;

    explicit RelayDownload(qint64 size, DownloadTimings timings = relayTimings(), quint32 seed = 5) : client(timings)
    {
        bytes = test::randomBytes(size, seed);
        const QString path = client.box.writeFile(QStringLiteral("node/r.bin"), bytes);
        code = featureCode(path);
        relay.setFile(code, bytes);
        client.onControl = [this](const QStringList &f) {
            if (f.value(0) == verb::kAskRelay)
                client.state.relayAddress.store({QStringLiteral("127.0.0.1"), relay.port()});
        };
    }
    // One relay-only source and copies of it, as a search reply with too
    // few sources yields them.
    void start(int copies = 0)
    {
        QList<std::pair<QString, int>> list;
        for (int i = 0; i <= copies; ++i)
            list.append({QStringLiteral("127.0.0.2"), kNatRelayOnly});
        task = client.makeTask(QStringLiteral("r.bin"), bytes.size(), code, list);
        for (int i = 1; i <= copies; ++i) {
            task->sources[i].id = task->sources[0].id;
            task->sources[i].copyFlag = 1;
        }
        client.manager.addTask(task);
    }
    bool completed() const { return client.completed.contains(code); }
};

TEST(RelayLink, TheLinkIsReusedForEveryMarkAndAsksEachPieceOnce)
{
    // 70,000 bytes: mark 0 has eight pieces, mark 1 (4,720 bytes) one.
    RelayDownload d(70000);
    ASSERT_TRUE(d.relay.listening());
    d.start();
    ASSERT_TRUE(d.client.runToEnd(d.task));
    ASSERT_TRUE(d.completed()) << d.client.messages.join(u'\n').toStdString();
    EXPECT_EQ(test::sha256(test::fileBytes(d.task->finalPath())), test::sha256(d.bytes));
    EXPECT_EQ(d.relay.links(), 1);
    QList<std::pair<qint64, int>> asked;
    for (const auto &a : d.relay.asks) {
        asked.append({a.mark, a.piece});
        EXPECT_EQ(a.fields, (QStringList{verb::kLink, QStringLiteral("1"), d.code, QString::number(a.mark),
                                         QString::number(a.piece)}));
    }
    const QList<std::pair<qint64, int>> expected{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {1, 0}};
    EXPECT_EQ(asked, expected);
    int asks = 0;
    for (const QStringList &m : d.client.controlSent())
        asks += m.value(0) == verb::kAskRelay;
    EXPECT_EQ(asks, 1);
    const auto row = d.client.libraryRow(QStringLiteral("r.bin"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->code, d.code);
    EXPECT_EQ(row->size, 70000);
}

TEST(RelayLink, CopiesOfARelayOnlySourceEachHoldTheirOwnLink)
{
    // Two full marks and a short third: 8 + 8 + 1 pieces.
    RelayDownload d(2 * kMarkBytes + 100);
    d.start(2);
    ASSERT_TRUE(d.client.runToEnd(d.task));
    ASSERT_TRUE(d.completed());
    EXPECT_EQ(test::sha256(test::fileBytes(d.task->finalPath())), test::sha256(d.bytes));
    EXPECT_EQ(d.relay.asks.size(), 17);
    EXPECT_GE(d.relay.links(), 2);
    EXPECT_LE(d.relay.links(), 3);
}

// A fault on one piece's answers, and what must come of it.
struct FaultCase {
    const char *name;
    qint64 size;
    qint64 mark;            // the piece whose answers are spoilt
    int piece;
    int spoilt;             // how many of its answers (the rest are sound)
    // The bytes sent instead of the sound answer, and whether the link drops.
    std::function<FakeRelay::Reply(const FakeRelay &, qint64 mark, int piece)> spoil;
    bool completes;
    const char *dump;       // the diagnostic file left in the folder, or ""
    int links;              // relay links opened
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

QByteArray answerWithCount(const FakeRelay &r, qint64 mark, int piece, qint64 count, qsizetype bytes)
{
    QByteArray a = r.normalAnswer(mark, piece);
    const qsizetype hash = a.indexOf("#\r\n") + 3;
    QByteArray head = a.left(hash);
    const qsizetype eol = head.indexOf("\r\n", 5);
    head = head.left(5) + QByteArray::number(count) + head.mid(eol);
    return head + QByteArray(bytes, 'Z');
}

class RelayFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RelayFaults, TheSpoiltPieceIsAskedAgainAndNothingHalfWrittenCounts)
{
    const FaultCase &c = GetParam();
    RelayDownload d(c.size);
    d.relay.script = [&](const FakeRelay::Ask &a, int nth) -> std::optional<FakeRelay::Reply> {
        if (a.mark == c.mark && a.piece == c.piece && nth < c.spoilt)
            return c.spoil(d.relay, a.mark, a.piece);
        return std::nullopt;
    };
    d.start();
    ASSERT_TRUE(d.client.runToEnd(d.task));
    EXPECT_EQ(d.completed(), c.completes);
    EXPECT_EQ(d.relay.links(), c.links);
    if (*c.dump) {
        EXPECT_TRUE(QFileInfo::exists(d.task->folder + QString::fromLatin1(c.dump))) << c.dump;
    }
    if (c.completes) {
        EXPECT_EQ(test::sha256(test::fileBytes(d.task->finalPath())), test::sha256(d.bytes));
        EXPECT_EQ(d.relay.asked(c.mark, c.piece), c.spoilt + 1);
        return;
    }
    // Given up after the bounded retries: the spoilt mark is not recorded,
    // and only the whole pieces before it count as received.
    EXPECT_EQ(d.relay.asked(c.mark, c.piece), 1 + kMaxRelayRetries);
    EXPECT_EQ(d.task->state, kTaskStopped);
    EXPECT_FALSE(marksInTaskFile(d.task->addPath()).contains(c.mark));
    EXPECT_EQ(d.task->received, qint64(c.piece) * kPieceBytes);
    EXPECT_TRUE(d.task->retryList.contains(c.mark));
    const QByteArray data = test::fileBytes(d.task->tmpPath());
    EXPECT_EQ(data.left(c.piece * kPieceBytes), d.bytes.left(c.piece * kPieceBytes));
    EXPECT_FALSE(data.mid(c.piece * kPieceBytes, kPieceBytes).contains('Z'));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RelayFaults,
    ::testing::Values(
        FaultCase{"CountAboveOnePiece", 70000, 0, 2, 1,
                  [](const FakeRelay &r, qint64 m, int p) { return FakeRelay::Reply{answerWithCount(r, m, p, 9000, 9000)}; },
                  true, "error0-2.txt", 1},
        FaultCase{"HugeCountKeepsMemoryBounded", 70000, 0, 3, 2,
                  [](const FakeRelay &r, qint64 m, int p) {
                      return FakeRelay::Reply{answerWithCount(r, m, p, 2000000000, 20000)};
                  },
                  true, "error0-3.txt", 1},
        FaultCase{"FirstLineNeitherKeyNorAnswer", 70000, 0, 1, 1,
                  [](const FakeRelay &r, qint64 m, int p) {
                      return FakeRelay::Reply{QByteArray("X_T") + r.normalAnswer(m, p).mid(3)};
                  },
                  true, "error0-1.txt", 1},
        FaultCase{"CountOfAWholePieceForTheShortLastOne", 70000, 1, 0, 1,
                  [](const FakeRelay &r, qint64 m, int p) { return FakeRelay::Reply{answerWithCount(r, m, p, 8160, 8160)}; },
                  true, "error1-0.txt", 1},
        FaultCase{"CountShortOfThePiece", 70000, 0, 4, 1,
                  [](const FakeRelay &r, qint64 m, int p) { return FakeRelay::Reply{answerWithCount(r, m, p, 100, 100)}; },
                  true, "error0-4.txt", 1},
        FaultCase{"MoreBytesThanAnnounced", 70000, 0, 5, 1,
                  [](const FakeRelay &r, qint64 m, int p) { return FakeRelay::Reply{r.normalAnswer(m, p) + "ZZZZ"}; },
                  true, "error05.txt", 1},
        FaultCase{"LinkDropsInsideAPiece", 2 * kMarkBytes, 1, 3, 1,
                  [](const FakeRelay &r, qint64 m, int p) {
                      const QByteArray a = r.normalAnswer(m, p);
                      return FakeRelay::Reply{a.left(a.size() - 3000), true};
                  },
                  true, "", 2},
        FaultCase{"AlwaysSpoiltIsGivenUp", 70000, 0, 1, 100,
                  [](const FakeRelay &r, qint64 m, int p) { return FakeRelay::Reply{answerWithCount(r, m, p, 100, 100)}; },
                  false, "error0-1.txt", 1}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST(RelayLink, ALinkThatDropsInsideAPieceHandsItsMarkBackWithoutCountingIt)
{
    RelayDownload d(2 * kMarkBytes);
    bool dropped = false;
    qint64 receivedAtDrop = -1;
    d.relay.script = [&](const FakeRelay::Ask &a, int nth) -> std::optional<FakeRelay::Reply> {
        if (a.mark == 1 && a.piece == 3 && nth == 0) {
            dropped = true;
            const QByteArray answer = d.relay.normalAnswer(a.mark, a.piece);
            return FakeRelay::Reply{answer.left(answer.size() / 2), true};
        }
        return std::nullopt;
    };
    d.start();
    // The link drops; the next request for mark 1 starts again at piece 0.
    ASSERT_TRUE(d.client.runUntil(
        [&] {
            if (!dropped)
                return false;
            for (const auto &a : d.relay.asks)
                if (a.link == 1 && a.mark == 1 && a.piece == 0) {
                    std::lock_guard guard(d.client.manager.lock());
                    receivedAtDrop = d.task->received;
                    return true;
                }
            return false;
        },
        30000));
    // Mark 0 and the three whole pieces of mark 1 before the drop, nothing of the cut one.
    EXPECT_EQ(receivedAtDrop, kMarkBytes + 3 * kPieceBytes);
    EXPECT_EQ(marksInTaskFile(d.task->addPath()), QList<qint64>{0});
    ASSERT_TRUE(d.client.runToEnd(d.task));
    EXPECT_TRUE(d.completed());
    EXPECT_EQ(test::sha256(test::fileBytes(d.task->finalPath())), test::sha256(d.bytes));
}

TEST(RelayLink, NoRelayNamedStopsTheSourceAndHandsItsMarkBack)
{
    DownloadTimings t = relayTimings();
    t.replyWaitSeconds = 0.3;
    RelayDownload d(70000, t);
    d.client.onControl = {};
    d.start();
    ASSERT_TRUE(d.client.runToEnd(d.task));
    EXPECT_FALSE(d.completed());
    EXPECT_EQ(d.task->state, kTaskStopped);
    EXPECT_EQ(d.task->sources[0].state, kSourceStopped);
    EXPECT_EQ(d.task->retryList, QList<qint64>{0});
    EXPECT_EQ(d.relay.links(), 0);
}

TEST(RelayLink, AnUnreachableRelayIsReportedOnceAndTheSourceGivenUpAfterThreeTries)
{
    RelayDownload d(70000);
    // A port with nothing listening.
    quint16 dead = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        dead = probe.serverPort();
    }
    d.client.onControl = [&](const QStringList &f) {
        if (f.value(0) == verb::kAskRelay)
            d.client.state.relayAddress.store({QStringLiteral("127.0.0.1"), dead});
    };
    d.start();
    ASSERT_TRUE(d.client.runToEnd(d.task));
    EXPECT_EQ(d.task->state, kTaskStopped);
    EXPECT_TRUE(d.client.runUntil([&] { return !d.client.messages.isEmpty(); }, 5000));
    EXPECT_EQ(d.client.messages, QStringList{QStringLiteral("无法连接到转发服务器!")});
    EXPECT_EQ(d.task->retryList, QList<qint64>{0});
    int asks = 0;
    for (const QStringList &m : d.client.controlSent())
        asks += m.value(0) == verb::kAskRelay;
    EXPECT_EQ(asks, kMaxRelayFailures);
}

} // namespace
