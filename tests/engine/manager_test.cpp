// The scheduler, the supervision tick, stop and delete, and restoring tasks
// from Efile.ls at start-up.
#include "tests/engine/enginefixture.h"

#include "client/download/taskfiles.h"
#include "platform/textfile.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;
using zv::test::EngineHarness;

namespace {

QString codeOf(qint64 size)
{
    return QString::number(size) + QStringLiteral("!0!0!0!");
}

QStringList states(const DownloadManager &m)
{
    QStringList out;
    for (const DownloadRow &r : m.rows())
        out << r.stateText;
    return out;
}

// Tasks whose only source never answers: their workers punch for as long as
// the test lets them (real time, long waits).
struct Scheduling : EngineHarness {
    Scheduling() : EngineHarness(slowPunches()) {}
    static DownloadTimings slowPunches()
    {
        DownloadTimings t = test::fastTimings();
        t.punchWaitSeconds = 600;
        t.firstTaskPort = 36000;
        return t;
    }
    TaskPtr add(const QString &name)
    {
        auto t = makeTask(name, 3 * kMarkBytes, codeOf(3 * kMarkBytes + name.size()));
        manager.addTask(t);
        return t;
    }
    bool waitUntilIdle(const TaskPtr &t)
    {
        return test::waitFor([&] { return !t->running; }, 10000);
    }
};

TEST(Scheduler, MaximumOfOneRunsTheFirstAndKeepsTheOthersWaiting)
{
    Scheduling s;
    s.state.maxDownloads = 1;
    s.state.localAddress = QStringLiteral("127.0.0.1");
    const auto a = s.add(QStringLiteral("a.doc"));
    s.add(QStringLiteral("b.doc"));
    s.add(QStringLiteral("c.doc"));
    EXPECT_EQ(states(s.manager), (QStringList{QStringLiteral("连接"), QStringLiteral("等待"), QStringLiteral("等待")}));
    EXPECT_EQ(s.state.runningDownloads.load(), 1);
    EXPECT_EQ(a->taskNumber, 1);

    s.manager.stopTask(a);
    ASSERT_TRUE(s.waitUntilIdle(a));
    s.manager.supervise();
    EXPECT_EQ(states(s.manager), (QStringList{QStringLiteral("停止"), QStringLiteral("连接"), QStringLiteral("等待")}));
    // The freed number is given again.
    EXPECT_EQ(s.manager.tasks()[1]->taskNumber, 1);
    s.manager.shutdown();
}

TEST(Scheduler, LoweringTheMaximumPutsTheFirstTasksBackToWaiting)
{
    Scheduling s;
    s.state.maxDownloads = 3;
    s.add(QStringLiteral("a.doc"));
    s.add(QStringLiteral("b.doc"));
    s.add(QStringLiteral("c.doc"));
    EXPECT_EQ(s.state.runningDownloads.load(), 3);
    s.state.maxDownloads = 1;
    s.manager.supervise();
    EXPECT_EQ(states(s.manager), (QStringList{QStringLiteral("等待"), QStringLiteral("等待"), QStringLiteral("连接")}));
    EXPECT_EQ(s.state.runningDownloads.load(), 1);
    s.manager.shutdown();
}

struct SilenceCase {
    const char *name;
    int transport;
    double seconds;
    int stateAfter;
};

void PrintTo(const SilenceCase &c, std::ostream *os) { *os << c.name; }

class Supervision : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(Supervision, SilentSourcesHandTheirMarkBack)
{
    const SilenceCase c = GetParam();
    EngineHarness h;
    h.state.maxDownloads = 0; // the tick starts nothing of its own
    auto t = h.makeTask(QStringLiteral("a.doc"), 10 * kMarkBytes, codeOf(10 * kMarkBytes),
                        {{QStringLiteral("127.0.0.2"), 1}, {QStringLiteral("127.0.0.3"), 1}});
    t->state = kTaskDownloading;
    t->taskNumber = 1;
    for (FILESOURCE &s : t->sources) {
        s.state = kSourceDelivering;
        s.transport = c.transport;
    }
    t->sources[0].currentMark = 6;
    t->sources[0].stopwatch = 21;
    t->sources[1].currentMark = 7;
    t->sources[1].stopwatch = 22;
    t->stopwatchUsers = 2;
    h.manager.addTask(t);
    h.state.stopwatches.start(21);
    h.clock.advanceSeconds(c.seconds);
    h.state.stopwatches.start(22);
    h.manager.supervise();
    EXPECT_EQ(t->sources[0].state, c.stateAfter);
    const bool expired = c.stateAfter != kSourceDelivering;
    EXPECT_EQ(t->retryList, expired ? QList<qint64>{6} : QList<qint64>{});
    EXPECT_EQ(t->sources[0].stopwatch, expired ? -1 : 21);
    EXPECT_EQ(t->stopwatchUsers, expired ? 1 : 2);
    EXPECT_EQ(t->sources[1].state, kSourceDelivering);
}

INSTANTIATE_TEST_SUITE_P(Table, Supervision,
                         ::testing::Values(SilenceCase{"UdpQuietThreeSecondsKeeps", kTransportUdp, 3, kSourceDelivering},
                                           SilenceCase{"UdpSilentFiveSecondsWaits", kTransportUdp, 5, kSourceWaiting},
                                           SilenceCase{"RelaySilentFiveSecondsKeeps", kTransportRelay, 5, kSourceDelivering},
                                           SilenceCase{"RelaySilentThirtyOneSecondsStops", kTransportRelay, 31, kSourceStopped}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Restore, TaskWithMarksZeroOneThreeResumesWithMarkTwoToFetch)
{
    EngineHarness h;
    auto t = h.makeTask(QStringLiteral("数学.doc"), 5 * kMarkBytes + 10, codeOf(5 * kMarkBytes + 10));
    ASSERT_TRUE(writeTaskFileHeader(t->addPath(), *t));
    for (qint64 m : {0, 1, 3})
        ASSERT_TRUE(appendCompletedMark(t->addPath(), m));
    ASSERT_TRUE(addToEfile(h.manager.efilePath(), t->addPath()));
    ASSERT_TRUE(platform::touchFile(t->tmpPath()));
    // A line that names a task file that is gone is skipped.
    ASSERT_TRUE(addToEfile(h.manager.efilePath(), h.folder() + QStringLiteral("gone.add")));

    h.manager.restoreTasks();
    ASSERT_EQ(h.manager.tasks().size(), 1);
    const TaskPtr r = h.manager.tasks().first();
    EXPECT_EQ(r->name, t->name);
    EXPECT_EQ(r->state, kTaskStopped);
    EXPECT_EQ(r->lastMark, 3);
    EXPECT_EQ(r->retryList, QList<qint64>{2});
    EXPECT_EQ(r->received, 3 * kMarkBytes);
    EXPECT_EQ(r->completedMarks, 3);
    EXPECT_EQ(r->markCount, 6);
    EXPECT_EQ(r->folder, h.folder());
    ASSERT_EQ(r->sources.size(), 1);
    EXPECT_EQ(r->sources[0].state, kSourceStopped);
    EXPECT_EQ(h.manager.rows().first().stateText, QStringLiteral("停止"));
}

TEST(Restore, MissingDataFileRestartsFromTheFirstMark)
{
    EngineHarness h;
    auto t = h.makeTask(QStringLiteral("a.doc"), 3 * kMarkBytes, codeOf(3 * kMarkBytes));
    ASSERT_TRUE(writeTaskFileHeader(t->addPath(), *t));
    ASSERT_TRUE(appendCompletedMark(t->addPath(), 1));
    ASSERT_TRUE(addToEfile(h.manager.efilePath(), t->addPath()));
    h.manager.restoreTasks();
    ASSERT_EQ(h.manager.tasks().size(), 1);
    const TaskPtr r = h.manager.tasks().first();
    EXPECT_EQ(r->completedMarks, 0);
    EXPECT_EQ(r->lastMark, -1);
    EXPECT_TRUE(r->retryList.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(t->tmpPath()));
    EXPECT_TRUE(readTaskFile(t->addPath())->completedMarks.isEmpty());
}

TEST(Delete, FinishedTaskLeavesItsFileAndUnfinishedTaskLosesItsTaskFiles)
{
    EngineHarness h;
    auto done = h.makeTask(QStringLiteral("done.doc"), 100, codeOf(100));
    done->state = kTaskFinished;
    const QString finished = test::Sandbox().path(); // unused path holder
    Q_UNUSED(finished);
    QFile f(done->finalPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    auto half = h.makeTask(QStringLiteral("half.doc"), 100, codeOf(101));
    half->state = kTaskStopped;
    ASSERT_TRUE(writeTaskFileHeader(half->addPath(), *half));
    ASSERT_TRUE(platform::touchFile(half->tmpPath()));
    ASSERT_TRUE(addToEfile(h.manager.efilePath(), half->addPath()));
    h.state.maxDownloads = 0;
    h.manager.addTask(done);
    h.manager.addTask(half);

    h.manager.deleteTask(done);
    EXPECT_TRUE(QFileInfo::exists(done->finalPath()));
    h.manager.deleteTask(half);
    EXPECT_FALSE(QFileInfo::exists(half->addPath()));
    EXPECT_FALSE(QFileInfo::exists(half->tmpPath()));
    EXPECT_TRUE(readEfile(h.manager.efilePath()).isEmpty());
    EXPECT_TRUE(h.manager.tasks().isEmpty());
}

TEST(Rows, ShowSourceMaskSizesAndProgress)
{
    EngineHarness h;
    h.state.maxDownloads = 0;
    auto t = h.makeTask(QStringLiteral("a.doc"), 2048, codeOf(2048), {{QStringLiteral("192.168.1.20"), 1}});
    t->received = 1024;
    t->state = kTaskStopped;
    h.manager.addTask(t);
    const DownloadRow r = h.manager.rows().first();
    EXPECT_EQ(r.source, QStringLiteral("192.168.*.*"));
    EXPECT_EQ(r.counts, QStringLiteral("1.0 KB/2.0 KB"));
    EXPECT_EQ(r.progress, 50);
    EXPECT_EQ(r.fileCode, t->fileCode);
}

TEST(Refresh, SpeedFromTheTenSamples)
{
    EngineHarness h;
    h.state.maxDownloads = 0;
    auto t = h.makeTask(QStringLiteral("a.doc"), 100 * kMarkBytes, codeOf(100 * kMarkBytes));
    t->state = kTaskDownloading;
    t->taskNumber = 3;
    h.manager.addTask(t);
    h.state.stopwatches.start(3);
    for (int i = 1; i <= 12; ++i) {
        t->received = i * 10240;
        h.clock.advanceSeconds(1);
        h.manager.refresh();
    }
    // Once the ten samples are full the speed is their spread over ten seconds.
    EXPECT_EQ(t->speedText, QStringLiteral("9.00K"));
    EXPECT_NEAR(t->downloadingTime, 12, 0.5);
}

} // namespace
