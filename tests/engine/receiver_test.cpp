// The task's receiver (data datagrams, markers, lost lists, refusals) and the
// worker's hole punching, against a recording transport on a moved clock.
#include "tests/engine/enginefixture.h"

#include "client/download/taskfiles.h"
#include "common/verbs.h"
#include "platform/textfile.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;
using zv::test::EngineHarness;
using zv::test::RecordingTransport;

namespace {

const QString kPeer = QStringLiteral("127.0.0.2");
constexpr quint16 kPeerPort = 7001;

// Fills a chunk with a pattern that depends on its number, so a chunk written at the wrong offset
// or taken from another chunk shows up when read back. Byte i of chunk n is (n*7 + i) & 0xFF, so
// chunk 5 begins 35, 36, 37.
QByteArray chunkBytes(std::uint32_t n, qsizetype length)
{
    QByteArray b(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        b[i] = char((n * 7 + i) & 0xFF);
    return b;
}

// Wraps chunk n's pattern into a data datagram carrying n.
QByteArray data(std::uint32_t n, qsizetype length)
{
    return dataDatagram(chunkBytes(n, length), n);
}

// A file code whose first "!"-separated field is the size, with zeros after it; 1000 gives
// "1000!0!0!0!".
QString codeOf(qint64 size)
{
    return QString::number(size) + QStringLiteral("!0!0!0!");
}

// A task in state 2 whose first source delivers mark `mark`, with its task files.
struct Receiving {
    EngineHarness h;
    RecordingTransport net;
    TaskPtr task;
    std::unique_ptr<TaskRunner> runner;

    explicit Receiving(qint64 size, qint64 mark = 0, int sources = 1)
    {
        QList<std::pair<QString, int>> list;
        for (int i = 0; i < sources; ++i)
            list.append({QStringLiteral("127.0.0.%1").arg(2 + i), 1});
        task = h.makeTask(QStringLiteral("课件.ppt"), size, codeOf(size), list);
        task->state = kTaskDownloading;
        task->taskNumber = 1;
        task->lastMark = mark;
        runner = std::make_unique<TaskRunner>(h.manager, task, h.manager.workerContext(), net);
        EXPECT_TRUE(runner->ensureTaskFiles());
        // Every source is set to delivering over UDP, so a datagram from any of them is accepted.
        // Only the first is given a mark and a stopwatch here; a test that uses another source
        // sets its currentMark itself.
        for (FILESOURCE &s : task->sources) {
            s.state = kSourceDelivering;
            s.transport = kTransportUdp;
        }
        FILESOURCE &s = task->sources.first();
        s.currentMark = mark;
        runner->giveStopwatch(s);
        // The stopwatch runs on the harness clock, so advancing that clock moves the timings the
        // runner sees.
        h.state.stopwatches.start(s.stopwatch);
    }
    FILESOURCE &source() { return task->sources.first(); }
    void receive(const QByteArray &bytes, const QString &from = kPeer) { runner->onDatagram(from, kPeerPort, bytes); }
    // Sends every chunk of `mark` except those in `skip`. The length is min(kChunkBytes, size −
    // c*kChunkBytes), so only the file's last chunk comes out short.
    void receiveMark(qint64 mark, const QSet<std::uint32_t> &skip = {})
    {
        const auto [first, end] = task->chunksOfMark(mark);
        for (qint64 c = first; c < end; ++c)
            if (!skip.contains(std::uint32_t(c)))
                receive(data(std::uint32_t(c), std::min<qint64>(kChunkBytes, task->size - c * kChunkBytes)));
    }
    // Builds "<kMarker>-<tail>" as Latin-1. The tail is a mark number, optionally followed by
    // "error".
    void marker(const QString &tail) { receive((verb::kMarker + u'-' + tail).toLatin1()); }
    // Reads back what the runner wrote into the task's temporary data file; past its end fewer
    // bytes come back.
    QByteArray fileBytes(qint64 offset, qint64 length)
    {
        QFile f(task->tmpPath());
        f.open(QIODevice::ReadOnly);
        f.seek(offset);
        return f.read(length);
    }
};

// `written`: the bytes must appear at chunk*kChunkBytes and be counted in `received`. `recorded`:
// the chunk number must land in the source's receivedChunks.
struct DataCase {
    const char *name;
    qint64 size;
    std::uint32_t chunk;
    qsizetype length;
    bool written;
    bool recorded;
};

void PrintTo(const DataCase &c, std::ostream *os) { *os << c.name; }

class DataDatagrams : public ::testing::TestWithParam<DataCase> {};

// A dropped chunk must add nothing to `received` and must not grow the file up to its offset. In
// every case the file never grows past the task size.
TEST_P(DataDatagrams, AreWrittenAtTheirOffsetOrDropped)
{
    const DataCase c = GetParam();
    Receiving r(c.size);
    r.receive(data(c.chunk, c.length));
    EXPECT_EQ(r.source().receivedChunks.contains(c.chunk), c.recorded);
    const qint64 offset = qint64(c.chunk) * kChunkBytes;
    if (c.written) {
        EXPECT_EQ(r.fileBytes(offset, c.length), chunkBytes(c.chunk, c.length));
        EXPECT_EQ(r.task->received, c.length);
    } else {
        EXPECT_EQ(r.task->received, 0);
        EXPECT_LE(QFileInfo(r.task->tmpPath()).size(), offset);
    }
    EXPECT_LE(QFileInfo(r.task->tmpPath()).size(), c.size);
}

// With a file of 2*kMarkBytes, chunk 128 is the first one dropped, so such a file has 128 chunks,
// 64 per mark. Chunk 70 lies in mark 1 while the source holds mark 0, yet it is still written. A
// 500-byte chunk inside the file is dropped, because only the file's last chunk may be shorter. A
// 1000-byte file takes chunk 0 at exactly 1000 bytes and refuses a full-length one.
INSTANTIATE_TEST_SUITE_P(
    Table, DataDatagrams,
    ::testing::Values(DataCase{"WholeChunkOfCurrentMark", 2 * kMarkBytes, 5, kChunkBytes, true, true},
                      DataCase{"EmptyChunkIsRecordedNotWritten", 2 * kMarkBytes, 6, 0, false, true},
                      DataCase{"ChunkBeyondCurrentMarkStillWritten", 2 * kMarkBytes, 70, kChunkBytes, true, true},
                      DataCase{"ChunkAtChunkCountDropped", 2 * kMarkBytes, 128, kChunkBytes, false, false},
                      DataCase{"HugeChunkNumberDropped", 2 * kMarkBytes, 0xFFFFFFFFu, kChunkBytes, false, false},
                      DataCase{"ShortChunkInsideFileDropped", 2 * kMarkBytes, 7, 500, false, false},
                      DataCase{"LastChunkOfItsOwnLength", 1000, 0, 1000, true, true},
                      DataCase{"LastChunkLongerThanFileDropped", 1000, 0, kChunkBytes, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The same chunk 3 arrives twice from the first source and once from the second, which is also
// delivering mark 0. `received` grows only once.
TEST(Receiver, ChunkArrivingTwiceOrFromTwoSourcesIsCountedOnce)
{
    Receiving r(2 * kMarkBytes, 0, 2);
    r.task->sources[1].currentMark = 0;
    r.receive(data(3, kChunkBytes));
    r.receive(data(3, kChunkBytes));
    r.receive(data(3, kChunkBytes), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(r.task->received, kChunkBytes);
}

// An address that is not a source, a datagram one byte over kDatagramLimit, and an empty datagram
// are each ignored without any reply.
TEST(Receiver, DatagramsFromAnUnknownAddressOrTooLongAreIgnored)
{
    Receiving r(2 * kMarkBytes);
    r.receive(data(1, kChunkBytes), QStringLiteral("127.0.0.77"));
    r.receive(QByteArray(kDatagramLimit + 1, 'C'));
    r.receive(QByteArray());
    EXPECT_EQ(r.task->received, 0);
    EXPECT_TRUE(r.net.sent.isEmpty());
}

// Mark 3 of a five-mark file covers chunks 192 to 255. Chunks 200 and 193 are skipped in that
// order, and the lost list still names them ascending as "<193><200>". The marker is first
// acknowledged with kReplyTransMark; the lost list follows as its own datagram with the file code
// and the mark.
TEST(Receiver, LostListNamesExactlyTheMissingChunksInOrder)
{
    Receiving r(5 * kMarkBytes, 3);
    r.receiveMark(3, {200, 193});
    r.marker(QStringLiteral("3"));
    ASSERT_EQ(r.net.sent.size(), 2);
    EXPECT_EQ(r.net.sent[0].lines(), QStringList{verb::kReplyTransMark});
    EXPECT_EQ(r.net.sent[1].lines(),
              (QStringList{verb::kLostNum, r.task->fileCode, QStringLiteral("3"), QStringLiteral("<193><200>")}));
    EXPECT_EQ(r.task->completedMarks, 0);
}

// The second marker comes 1.5 s after the first. It is acknowledged but raises no second lost
// list. The third comes at 4.0 s, past the two-second window, and it does.
TEST(Receiver, RepeatedMarkerWithinTwoSecondsIsAcknowledgedAndDropped)
{
    Receiving r(5 * kMarkBytes, 3);
    r.receiveMark(3, {193});
    r.marker(QStringLiteral("3"));
    r.h.clock.advanceSeconds(1.5);
    r.marker(QStringLiteral("3"));
    EXPECT_EQ(r.net.withVerb(verb::kReplyTransMark).size(), 2);
    EXPECT_EQ(r.net.withVerb(verb::kLostNum).size(), 1);
    r.h.clock.advanceSeconds(2.5);
    r.marker(QStringLiteral("3"));
    EXPECT_EQ(r.net.withVerb(verb::kLostNum).size(), 2);
}

// Completing mark 0 of three raises completedMarks to 1, moves lastMark to 1, and gives the source
// mark 1, asked for by kTransMarkEnd with the file code. The mark is also appended to the ".add"
// file.
TEST(Receiver, CompleteMarkIsRecordedAndTheNextMarkAsked)
{
    Receiving r(3 * kMarkBytes, 0);
    r.receiveMark(0);
    r.marker(QStringLiteral("0"));
    EXPECT_EQ(r.task->completedMarks, 1);
    EXPECT_EQ(r.task->lastMark, 1);
    EXPECT_EQ(r.source().currentMark, 1);
    EXPECT_EQ(r.net.sent.last().lines(), (QStringList{verb::kTransMarkEnd, r.task->fileCode, QStringLiteral("1")}));
    const auto file = readTaskFile(r.task->addPath());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->completedMarks, QList<qint64>{0});
    // The same marker again later completes nothing twice.
    r.h.clock.advanceSeconds(3);
    // The source is put back on mark 0, so the repeated marker names the mark it holds; the
    // completion must still not count twice.
    r.source().currentMark = 0;
    r.marker(QStringLiteral("0"));
    EXPECT_EQ(r.task->completedMarks, 1);
}

// Mark 0 sits on the retry list, so finishing mark 1 gives the source mark 0 rather than mark 2.
// lastMark stays at 1 because no new mark was opened.
TEST(Receiver, HandedBackMarkIsTakenBeforeANewOne)
{
    Receiving r(4 * kMarkBytes, 1);
    r.task->retryList = {0};
    r.receiveMark(1);
    r.marker(QStringLiteral("1"));
    EXPECT_EQ(r.source().currentMark, 0);
    EXPECT_TRUE(r.task->retryList.isEmpty());
    EXPECT_EQ(r.task->lastMark, 1);
}

// A 1000-byte file is one chunk in one mark. After its marker the runner sends kTransEnd, finishes
// the task and the source, and returns the stopwatch (-1).
TEST(Receiver, SmallFileFinishesAfterItsOnlyMarker)
{
    Receiving r(1000, 0);
    ASSERT_TRUE(platform::readLines(r.h.manager.efilePath())->contains(r.task->addPath()));
    r.receive(data(0, 1000));
    r.marker(QStringLiteral("0"));
    EXPECT_EQ(r.net.sent.last().lines(), (QStringList{verb::kTransEnd, r.task->fileCode}));
    EXPECT_EQ(r.task->state, kTaskFinished);
    EXPECT_EQ(r.task->received, 1000);
    EXPECT_EQ(r.source().state, kSourceFinished);
    EXPECT_EQ(r.source().stopwatch, -1);
    // The task files stay until the completion has checked and renamed the data.
    EXPECT_TRUE(QFileInfo::exists(r.task->addPath()));
    EXPECT_TRUE(platform::readLines(r.h.manager.efilePath())->contains(r.task->addPath()));
}

// A marker whose tail is "1error" counts mark 1 as complete with no chunk received and sends no
// lost list.
TEST(Receiver, MarkerWithErrorCompletesTheMarkWithoutData)
{
    Receiving r(2 * kMarkBytes, 1);
    r.marker(QStringLiteral("1error"));
    EXPECT_EQ(r.task->completedMarks, 1);
    EXPECT_EQ(r.net.withVerb(verb::kLostNum).size(), 0);
}

// One refusal datagram and the state the source must reach after it.
struct RefusalCase {
    const char *name;
    const char *datagram;
    int sourceState;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The source holds mark 4 of ten. Each refusal puts mark 4 on the retry list, releases the
// source's stopwatch and lowers stopwatchUsers by one.
TEST_P(Refusals, HandBackTheSourcesOwnMark)
{
    Receiving r(10 * kMarkBytes, 4);
    const int users = r.task->stopwatchUsers;
    r.receive(QByteArray(GetParam().datagram));
    EXPECT_EQ(r.task->retryList, QList<qint64>{4});
    EXPECT_EQ(r.source().state, GetParam().sourceState);
    EXPECT_EQ(r.source().stopwatch, -1);
    EXPECT_EQ(r.task->stopwatchUsers, users - 1);
}

// After the verb prefix comes another mark (5999), unparseable text, the source's own mark (4), or
// a number larger than 32 bits. Each time, the source's own mark 4 is handed back. NOFILE stops
// the source; LIMIT leaves it waiting.
INSTANTIATE_TEST_SUITE_P(Table, Refusals,
                         ::testing::Values(RefusalCase{"NoFileWithOtherMark", "C_P2PNOFILE0.5999", kSourceStopped},
                                           RefusalCase{"NoFileWithGarbage", "C_P2PNOFILE0.5<x>", kSourceStopped},
                                           RefusalCase{"LimitWithItsMark", "C_P2PLIMIT0.54", kSourceWaiting},
                                           RefusalCase{"LimitWithHugeText", "C_P2PLIMIT0.5123456789012", kSourceWaiting}),
                         [](const auto &info) { return std::string(info.param.name); });

// Hole punching: the clock moves a second at every poll, so each wait ends at once.
struct Punching {
    EngineHarness h;
    RecordingTransport net;
    TaskPtr task;
    std::unique_ptr<TaskRunner> runner;

    // The own NAT type is set before the runner is built; tests that change harness state later
    // build a new runner. `pump` moves the clock one second per poll and `sleep` does nothing, so
    // no wait really blocks.
    Punching(int mine, int theirs, const QString &address = kPeer)
    {
        h.state.natType = mine;
        task = h.makeTask(QStringLiteral("a.doc"), 5000, codeOf(5000), {{address, theirs}});
        task->taskNumber = 1;
        runner = std::make_unique<TaskRunner>(h.manager, task, h.manager.workerContext(), net);
        runner->pump = [this] { h.clock.advanceSeconds(1); };
        runner->sleep = [](int) {};
    }
};

struct PunchCase {
    const char *name;
    int mine;
    int theirs;
    int holes;        // "U_P2PHOLE0.5" datagrams sent
    int natAfter;     // the source's NAT type afterwards
};

void PrintTo(const PunchCase &c, std::ostream *os) { *os << c.name; }

class PunchRules : public ::testing::TestWithParam<PunchCase> {};

// Nothing ever answers here, so every punch fails. The table fixes how many hole datagrams go out
// first and what NAT type the source ends with.
TEST_P(PunchRules, FailWithoutAnswerAndSendWhatThePairAllows)
{
    const PunchCase c = GetParam();
    Punching p(c.mine, c.theirs);
    EXPECT_FALSE(p.runner->punch(p.task->sources[0]));
    EXPECT_EQ(p.net.withVerb(verb::kP2PHole).size(), c.holes);
    EXPECT_EQ(p.task->sources[0].natType, c.natAfter);
}

// The three pairs named symmetric/port-restricted send no hole and set the source's type to 0. An
// own type of -1 or 0 sends nothing and leaves the source's type at 1. Types 1 and 2 send two
// holes and keep the source at 2.
INSTANTIATE_TEST_SUITE_P(Table, PunchRules,
                         ::testing::Values(PunchCase{"SymmetricToPortRestrictedNeverPunched", 5, 4, 0, 0},
                                           PunchCase{"PortRestrictedToSymmetricNeverPunched", 4, 5, 0, 0},
                                           PunchCase{"BothSymmetricNeverPunched", 5, 5, 0, 0},
                                           PunchCase{"OwnTypeUndeterminedSendsNothing", -1, 1, 0, 1},
                                           PunchCase{"OwnRelayOnlySendsNothing", 0, 1, 0, 1},
                                           PunchCase{"PublicToFullConeTriesTwoCycles", 1, 2, 2, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// The peer answers the first hole with kP2PSuccess from port 7999. The punch succeeds after that
// single datagram and the source takes port 7999.
TEST(Punch, DirectAnswerSucceedsAndAdoptsTheAnsweringPort)
{
    Punching p(1, 1);
    p.net.onSend = [&](const zv::test::SentDatagram &d) {
        if (d.verb() == verb::kP2PHole)
            p.runner->onDatagram(kPeer, 7999, verb::kP2PSuccess.toLatin1());
    };
    EXPECT_TRUE(p.runner->punch(p.task->sources[0]));
    EXPECT_EQ(p.task->sources[0].port, 7999);
    EXPECT_EQ(p.net.sent.size(), 1);
}

TEST(Punch, ServerBrokeredPunchSendsTheSecondHoleToTheAnsweringAddress)
{
    Punching p(4, 4);
    p.net.onSend = [&](const zv::test::SentDatagram &d) {
        if (d.verb().startsWith(verb::kP2PAskFor))
            p.runner->onDatagram(kPeer, 7555, verb::kP2PHoling.toLatin1());
        else if (d.verb() == verb::kP2PHole && d.port == 7555)
            p.runner->onDatagram(kPeer, 7555, verb::kP2PSuccess.toLatin1());
    };
    EXPECT_TRUE(p.runner->punch(p.task->sources[0]));
    const auto asks = p.net.withVerb(verb::kP2PAskFor);
    ASSERT_EQ(asks.size(), 1);
    EXPECT_EQ(asks[0].address, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(asks[0].verb(), verb::kP2PAskFor + kPeer + QStringLiteral(":7001"));
    EXPECT_EQ(p.task->sources[0].port, 7555);
}

// Our public address equals the peer's address. The runner asks for a binding over the control
// channel with task number 1, switches the source to the bound address, and punches it; three
// holes go out in all.
TEST(Punch, SameNatAsksForTheBindingAndPunchesItOnce)
{
    Punching p(4, 4, QStringLiteral("127.0.0.50"));
    p.h.state.publicAddress = QStringLiteral("127.0.0.50");
    p.runner = std::make_unique<TaskRunner>(p.h.manager, p.task, p.h.manager.workerContext(), p.net);
    p.runner->pump = [&] {
        p.h.clock.advanceSeconds(1);
        if (!p.h.control.isEmpty() && p.h.control.last().value(0) == verb::kAskBinding && p.h.state.binding.isEmpty()
            && p.task->sources[0].address != QStringLiteral("127.0.0.3"))
            p.h.state.binding.store({QStringLiteral("127.0.0.3"), 7100});
    };
    p.runner->sleep = [](int) {};
    p.net.onSend = [&](const zv::test::SentDatagram &d) {
        if (d.verb() == verb::kP2PHole && d.address == QStringLiteral("127.0.0.3"))
            p.runner->onDatagram(QStringLiteral("127.0.0.3"), 7100, verb::kP2PSuccess.toLatin1());
    };
    EXPECT_TRUE(p.runner->punch(p.task->sources[0]));
    ASSERT_FALSE(p.h.control.isEmpty());
    EXPECT_EQ(p.h.control.last(), (QStringList{verb::kAskBinding, QStringLiteral("1")}));
    EXPECT_EQ(p.task->sources[0].address, QStringLiteral("127.0.0.3"));
    EXPECT_EQ(p.net.withVerb(verb::kP2PHole).size(), 3);
}

// With every send failing, the punch fails and the source is stopped.
TEST(Punch, SendErrorStopsTheSource)
{
    Punching p(1, 1);
    p.net.failSends = true;
    EXPECT_FALSE(p.runner->punch(p.task->sources[0]));
    EXPECT_EQ(p.task->sources[0].state, kSourceStopped);
}

} // namespace
