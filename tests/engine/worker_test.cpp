// The worker's pass over the sources: mark allocation between sources, the
// stopwatch bound, and the turn to the relay link.
#include "tests/engine/enginefixture.h"

#include "common/verbs.h"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;
using zv::test::EngineHarness;
using zv::test::RecordingTransport;

namespace {

// A file code with the size as its first field and zeros after it.
QString codeOf(qint64 size)
{
    return QString::number(size) + QStringLiteral("!0!0!0!");
}

// Every punch is answered at once by the address it went to.
struct Walking {
    EngineHarness h;
    RecordingTransport net;
    TaskPtr task;
    std::unique_ptr<TaskRunner> runner;

    // The task starts in the connecting state with number 2. Each hole is answered with
    // kP2PSuccess from the address and port it went to, so every punch succeeds at once.
    Walking(qint64 size, const QList<std::pair<QString, int>> &sources)
    {
        task = h.makeTask(QStringLiteral("a.doc"), size, codeOf(size), sources);
        task->state = kTaskConnecting;
        task->taskNumber = 2;
        runner = std::make_unique<TaskRunner>(h.manager, task, h.manager.workerContext(), net);
        runner->pump = [this] { h.clock.advanceSeconds(1); };
        runner->sleep = [](int) {};
        net.onSend = [this](const zv::test::SentDatagram &d) {
            if (d.verb() == verb::kP2PHole)
                runner->onDatagram(d.address, d.port, verb::kP2PSuccess.toLatin1());
        };
    }
    // Sends the chunks of the source's current mark, filled with 'x', then its marker. Both come
    // from the source's own address and port, so the runner accepts them as that source's.
    void completeMark(int sourceIndex)
    {
        FILESOURCE &s = task->sources[sourceIndex];
        const auto [first, end] = task->chunksOfMark(s.currentMark);
        for (qint64 c = first; c < end; ++c) {
            const qint64 length = std::min<qint64>(kChunkBytes, task->size - c * kChunkBytes);
            runner->onDatagram(s.address, quint16(s.port), dataDatagram(QByteArray(length, 'x'), std::uint32_t(c)));
        }
        runner->onDatagram(s.address, quint16(s.port),
                           (verb::kMarker + u'-' + QString::number(s.currentMark)).toLatin1());
    }
};

// One pass starts both sources and hands out marks 0 and 1 in source order, each asked for by
// kFileRequest with the file code and the mark. The stopwatch numbers are the ones the harness
// hands out.
TEST(WorkerPass, TwoSourcesShareThreeMarksAndTheTaskFinishesWithTheLast)
{
    Walking w(3 * kMarkBytes, {{QStringLiteral("127.0.0.2"), 1}, {QStringLiteral("127.0.0.3"), 1}});
    ASSERT_TRUE(w.runner->pass());
    EXPECT_EQ(w.task->state, kTaskDownloading);
    EXPECT_EQ(w.task->sources[0].currentMark, 0);
    EXPECT_EQ(w.task->sources[1].currentMark, 1);
    const auto requests = w.net.withVerb(verb::kFileRequest);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].lines(), (QStringList{verb::kFileRequest, w.task->fileCode, QStringLiteral("1")}));
    EXPECT_EQ(w.task->sources[0].stopwatch, 41);
    EXPECT_EQ(w.task->sources[1].stopwatch, 42);

    w.completeMark(0); // the first to finish gets the third mark
    EXPECT_EQ(w.task->sources[0].currentMark, 2);
    // The second source finds no mark left and finishes, while the task keeps downloading because
    // mark 2 is still with the first source. The last completion finishes the task, and a further
    // pass returns false.
    w.completeMark(1); // nothing is left for the second
    EXPECT_EQ(w.task->sources[1].state, kSourceFinished);
    EXPECT_EQ(w.task->state, kTaskDownloading);
    w.completeMark(0);
    EXPECT_EQ(w.task->state, kTaskFinished);
    EXPECT_EQ(w.task->completedMarks, 3);
    EXPECT_EQ(w.task->received, 3 * kMarkBytes);
    EXPECT_FALSE(w.runner->pass());
}

// With kMaxSourceStopwatches already handed out, the pass still returns true, but it sends nothing
// and the source keeps no mark (-1).
TEST(WorkerPass, NoSourceStartsWhileTwentyStopwatchesAreHandedOut)
{
    Walking w(3 * kMarkBytes, {{QStringLiteral("127.0.0.2"), 1}});
    w.task->stopwatchUsers = kMaxSourceStopwatches;
    EXPECT_TRUE(w.runner->pass());
    EXPECT_TRUE(w.net.sent.isEmpty());
    EXPECT_EQ(w.task->sources[0].currentMark, -1);
}

// Our type 5 against the source's 4 skips the punch. The source becomes relay-only on relay
// transport, and the runner is rebuilt so it reads the new own type.
TEST(WorkerPass, SymmetricToPortRestrictedGoesStraightToTheRelayWithoutAPunch)
{
    Walking w(3 * kMarkBytes, {{QStringLiteral("127.0.0.2"), 4}});
    w.h.state.natType = 5;
    w.runner = std::make_unique<TaskRunner>(w.h.manager, w.task, w.h.manager.workerContext(), w.net);
    w.runner->pump = [&w] { w.h.clock.advanceSeconds(1); };
    w.runner->sleep = [](int) {};
    w.runner->pass(); // the failed punch: relay from now on
    EXPECT_TRUE(w.net.withVerb(verb::kP2PHole).isEmpty());
    EXPECT_EQ(w.task->sources[0].natType, kNatRelayOnly);
    EXPECT_EQ(w.task->sources[0].transport, kTransportRelay);
    // No relay is named, so the source stops and its mark 0 goes to the retry list. With no source
    // left, the task stops too.
    w.runner->pass(); // a relay is asked for; none is named within the wait: the source is given up
    EXPECT_EQ(w.h.control, (QList<QStringList>{{verb::kAskRelay, QStringLiteral("1")}}));
    EXPECT_EQ(w.task->sources[0].state, kSourceStopped);
    EXPECT_EQ(w.task->sources[0].currentMark, -1);
    EXPECT_EQ(w.task->retryList, QList<qint64>{0});
    EXPECT_EQ(w.task->state, kTaskStopped);
}

// endOfWorker puts marks 0 and 1 back on the retry list in source order, stops every source, and
// returns every stopwatch.
TEST(WorkerPass, EndOfWorkerHandsBackMarksAndStopsSources)
{
    Walking w(5 * kMarkBytes, {{QStringLiteral("127.0.0.2"), 1}, {QStringLiteral("127.0.0.3"), 1}});
    ASSERT_TRUE(w.runner->pass());
    w.runner->endOfWorker();
    EXPECT_EQ(w.task->state, kTaskStopped);
    EXPECT_EQ(w.task->retryList, (QList<qint64>{0, 1}));
    for (const FILESOURCE &s : w.task->sources) {
        EXPECT_EQ(s.state, kSourceStopped);
        EXPECT_EQ(s.stopwatch, -1);
    }
    EXPECT_EQ(w.task->stopwatchUsers, 0);
}

} // namespace

namespace {

// `pump` does nothing here, so the clock moves only by the test's own steps. At 0.5 s of silence
// there is no resend. The chunk at 0.5 s counts as an answer, so at 1.3 s there is none either.
TEST(WorkerPass, ALostRequestIsAskedAgainAfterASecondOfSilenceAtMostThreeTimes)
{
    Walking w(3 * kMarkBytes, {{QStringLiteral("127.0.0.2"), 1}});
    w.runner->pump = [] {};
    ASSERT_TRUE(w.runner->pass());
    const auto first = w.net.withVerb(verb::kFileRequest);
    ASSERT_EQ(first.size(), 1);
    w.h.clock.advanceSeconds(0.5);
    w.runner->pass();
    EXPECT_EQ(w.net.withVerb(verb::kFileRequest).size(), 1);
    // A chunk from the source counts as an answer.
    w.runner->onDatagram(QStringLiteral("127.0.0.2"), 7001, dataDatagram(QByteArray(kChunkBytes, 'x'), 0));
    w.h.clock.advanceSeconds(0.8);
    w.runner->pass();
    EXPECT_EQ(w.net.withVerb(verb::kFileRequest).size(), 1);
    // Five steps of 1.2 s each exceed a second of silence every time, yet the resends stop at
    // kMaxRequestResends. Each resend repeats the first request's bytes and port.
    for (int i = 0; i < 5; ++i) {
        w.h.clock.advanceSeconds(1.2);
        w.runner->pass();
    }
    const auto all = w.net.withVerb(verb::kFileRequest);
    ASSERT_EQ(all.size(), 1 + kMaxRequestResends);
    EXPECT_EQ(all.last().bytes, first.first().bytes);
    EXPECT_EQ(all.last().port, first.first().port);
}

} // namespace
