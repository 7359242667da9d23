// Downloads across real NAT routers. One network for the whole suite: the
// reference server on the public network, and ten teachers' computers on nine
// sites: four downloaders (d1 no NAT, d2 full cone, d3 port-restricted, d4
// symmetric), five sources (s5 to s8 of the same four kinds, s9 behind a
// router that drops all UDP) and d3b, a second computer behind d3's router.
// Each computer runs its client (the client's logic without windows) and the
// node that client starts, in a PID namespace of its own.
#include "client/download/taskfiles.h"
#include "common/deploy.h"
#include "tests/netpaths/network.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <unistd.h>

#ifndef ZV_DELAYLINE
#define ZV_DELAYLINE ""
#endif

using namespace zv::netpaths;
using zv::e2e::sha256Of;
using zv::e2e::writeFileBytes;
using zv::test::waitFor;

namespace {

struct Site {
    const char *name;
    int number;
    const char *mode; // empty: the second host behind an earlier site
};

const Site kSites[] = {
    {"d1", 1, "none"}, {"d2", 2, "fullcone"}, {"d3", 3, "masquerade"}, {"d4", 4, "random"},
    {"s5", 5, "none"}, {"s6", 6, "fullcone"}, {"s7", 7, "masquerade"}, {"s8", 8, "random"},
    {"s9", 9, "block"}, {"d3b", 3, ""},
};

const char *const kDownloaders[] = {"d1", "d2", "d3", "d4"};
const char *const kSources[] = {"s5", "s6", "s7", "s8", "s9"};

// The path names the client's trace gives.
const QString kDirect = QStringLiteral("直接连通");
const QString kPunched = QStringLiteral("打洞连通");
const QString kBinding = QStringLiteral("内网连通");
const QString kRelay = QStringLiteral("经转发服务器");

QString englishPath(const QString &path)
{
    if (path == kDirect)
        return QStringLiteral("direct");
    if (path == kPunched)
        return QStringLiteral("punched");
    if (path == kBinding)
        return QStringLiteral("same-NAT binding");
    if (path == kRelay)
        return QStringLiteral("relay");
    return path.isEmpty() ? QStringLiteral("(none)") : path;
}

// The path the client's rules and the routers give for a downloader of NAT
// type mine and a source of type theirs (as the server names it):
// - no UDP on either side, or the pairs the client never punches (symmetric
//   with symmetric, symmetric with port-restricted either way): the relay;
// - two computers behind one NAT: the hole to the shared public address goes
//   nowhere, so the source's address inside that NAT;
// - a source without NAT or behind a full cone takes the first hole at once;
// - otherwise the server has the source answer first, and the hole opens;
//   except where one side is symmetric and the other filters by port: the
//   answer comes from a port the other never wrote to, and the relay follows;
//   and where both filter by port: the downloader's first hole leaves an
//   entry on the source's Linux router that holds the source's public port,
//   so the router sends the source's answer from another port, which the
//   downloader's router filters, and the relay follows.
QString expectedPath(int mine, int theirs, bool sameNat)
{
    const auto symmetric = [](int t) { return t == 5 || t == 6; };
    const auto filtering = [](int t) { return t == 3 || t == 4; };
    if (mine <= 0 || theirs <= 0)
        return kRelay;
    if ((mine == 5 && (theirs == 5 || theirs == 4)) || (mine == 4 && theirs == 5))
        return kRelay;
    if (sameNat)
        return kBinding;
    if ((symmetric(mine) && (symmetric(theirs) || filtering(theirs))) || (filtering(mine) && symmetric(theirs))
        || (filtering(mine) && filtering(theirs)))
        return kRelay;
    if (theirs == 1 || theirs == 2)
        return kDirect;
    return kPunched;
}

struct Outcome {
    QString done;          // the "done" or "failed" line
    QStringList lines;     // everything the client said about it
    QStringList paths;     // the "path" lines, in order
    int sourceNat = -1;    // as the server named the (first) source
    qint64 ms = 0;
};

class Network : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        reason_ = unavailableReason();
        if (!reason_.isEmpty())
            return;
        box_ = std::make_unique<QTemporaryDir>();
        // ZV_NETPATHS_KEEP=1 keeps the computers' folders and logs.
        box_->setAutoRemove(qEnvironmentVariableIsEmpty("ZV_NETPATHS_KEEP"));
        if (!box_->autoRemove())
            std::fprintf(stderr, "computers in %s\n", box_->path().toLocal8Bit().constData());
        net_ = std::make_unique<Internet>(QStringLiteral("zvn%1-p").arg(getpid()), box_->path());
        setUpError_ = build();
    }

    static void TearDownTestSuite()
    {
        if (net_ && box_ && !box_->autoRemove()) {
            QFile log(box_->filePath(QStringLiteral("server.log")));
            if (log.open(QIODevice::WriteOnly))
                log.write(net_->server().log().toUtf8());
        }
        net_.reset();
        box_.reset();
    }

    void SetUp() override
    {
        if (!reason_.isEmpty())
            GTEST_SKIP() << "network test skipped: " << reason_.toStdString();
        ASSERT_TRUE(setUpError_.isEmpty()) << setUpError_.toStdString();
    }

    void TearDown() override
    {
        clearLinkFaults();
        if (HasFailure()) {
            std::fprintf(stderr, "----- server (last 6000 characters)\n%s\n",
                         net_->server().log().right(6000).toLocal8Bit().constData());
            for (const auto &[name, peer] : net_->peers())
                std::fprintf(stderr, "----- %s client (last 3000 characters)\n%s\n", name.toLocal8Bit().constData(),
                             peer->log().right(3000).toLocal8Bit().constData());
        }
    }

    // The sites, the server and every computer with the files it shares,
    // its client started and ready.
    static QString build()
    {
        QString why = net_->addPublic();
        for (const Site &site : kSites)
            if (why.isEmpty())
                why = net_->addSite(QString::fromLatin1(site.name), site.number, QString::fromLatin1(site.mode));
        if (why.isEmpty())
            why = net_->startServer();
        quint32 seed = 1;
        for (const Site &site : kSites) {
            const QString name = QString::fromLatin1(site.name);
            if (why.isEmpty())
                why = net_->addComputer(name);
            if (!why.isEmpty())
                return why;
            Peer &peer = net_->peer(name);
            const QString folder = peer.computer().home() + QStringLiteral("/shared/");
            QStringList files;
            auto share = [&](const QString &file, qint64 size, quint32 fileSeed) {
                writeFileBytes(folder + file, size, fileSeed);
                files << folder + file;
                sha_.insert(file, sha256Of(folder + file));
            };
            // Its own file for the NAT-pair matrix: a few marks.
            share(name + QStringLiteral(".bin"), 200'000 + 977 * seed, seed);
            ++seed;
            if (name == QStringLiteral("s5") || name == QStringLiteral("s9"))
                for (const QString &fault : faultNames())
                    share(fault + u'-' + name + QStringLiteral(".bin"), 1'000'000 + 13 * seed, seed), ++seed;
            // One file on two sources, the same bytes: for a source that dies.
            if (name == QStringLiteral("s5") || name == QStringLiteral("s6"))
                share(QStringLiteral("both.bin"), 6'000'000, 4242);
            if (name == QStringLiteral("s5"))
                share(QStringLiteral("long.bin"), 9'000'000, 777);
            // One computer after the other, as teachers' computers start: ten
            // logins, NAT detections and node starts at once on a small
            // test machine are not what the network is tested for.
            if (!peer.start(files))
                return name + QStringLiteral(": the client did not start");
            if (!peer.waitReady(180000))
                return name + QStringLiteral(": no ready line; ") + peer.log().right(3000);
        }
        return {};
    }

    static QStringList faultNames()
    {
        return {QStringLiteral("loss1"), QStringLiteral("loss5"), QStringLiteral("loss10"), QStringLiteral("reorder25"),
                QStringLiteral("duplicate5")};
    }

    static Peer &peer(const char *name) { return net_->peer(QString::fromLatin1(name)); }
    static QString routerOf(const char *name) { return net_->value(QString::fromLatin1(name), "ROUTER_NS"); }
    static QString addressOf(const char *name) { return net_->value(QString::fromLatin1(name), "HOST_ADDR"); }

    // Asks downloader to fetch file (shared by source) and returns at once.
    // anySource: do not wait for a source with a UDP port (one reached only
    // over the relay has none).
    static void ask(Peer &downloader, const char *source, const QString &file, bool anySource = false)
    {
        const QString code = peer(source).shared.value(file);
        downloader.send(QStringLiteral("get ") + file + u' ' + code + (anySource ? QStringLiteral(" relay") : QString()));
    }

    static Outcome await(Peer &downloader, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        Outcome o;
        o.done = downloader.take(QStringLiteral("done "), timeoutMs);
        QStringList lines = downloader.taken();
        if (o.done.isEmpty()) {
            o.done = downloader.take(QStringLiteral("failed"), 10);
            lines += downloader.taken();
        }
        o.lines = lines;
        for (const QString &line : lines) {
            if (line.startsWith(QStringLiteral("path ")))
                o.paths << line.mid(5);
            if (line.startsWith(QStringLiteral("source ")) && o.sourceNat < 0)
                o.sourceNat = line.section(QStringLiteral("nat="), 1).toInt();
            if (line.startsWith(QStringLiteral("failed")))
                o.done = line;
        }
        // The client's own time from the command to the end, else the wait's.
        const qint64 own = o.done.section(u' ', 4, 4).toLongLong();
        o.ms = own > 0 ? own : clock.elapsed();
        return o;
    }

    static QString doneSha(const Outcome &o) { return o.done.section(u' ', 2, 2); }

    // A rule on the router of the downloader's site, on what it forwards;
    // empty, or why iptables refused it.
    static QString routerRule(const char *site, const QStringList &rule)
    {
        const ProcessRun r = runIn(routerOf(site), QStringLiteral("iptables"), rule);
        return r.exitCode == 0 ? QString() : rule.join(u' ') + QStringLiteral(": ") + r.err.trimmed();
    }

    // The packets the first rule of a table's FORWARD chain on that router
    // has matched.
    static qint64 firstRulePackets(const char *site, const QString &table)
    {
        const ProcessRun r = runIn(routerOf(site), QStringLiteral("iptables"),
                                   {QStringLiteral("-t"), table, QStringLiteral("-L"), QStringLiteral("FORWARD"),
                                    QStringLiteral("-v"), QStringLiteral("-x"), QStringLiteral("-n")});
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        return lines.size() >= 3 ? lines[2].simplified().section(u' ', 0, 0).toLongLong() : -1;
    }

    void clearLinkFaults()
    {
        if (!reason_.isEmpty() || !net_)
            return;
        for (const char *site : kDownloaders) {
            runIn(routerOf(site), QStringLiteral("iptables"), {QStringLiteral("-F"), QStringLiteral("FORWARD")});
            runIn(routerOf(site), QStringLiteral("iptables"),
                  {QStringLiteral("-t"), QStringLiteral("mangle"), QStringLiteral("-F"), QStringLiteral("FORWARD")});
            runIn(routerOf(site), QStringLiteral("tc"),
                  {QStringLiteral("qdisc"), QStringLiteral("del"), QStringLiteral("dev"), QStringLiteral("lan0"), QStringLiteral("root")});
        }
        if (delayLine_) {
            delayLine_->terminate();
            delayLine_->waitForFinished(5000);
            // Its summary: "... reordered=N ...".
            const QString summary = QString::fromLocal8Bit(delayLine_->readAllStandardError());
            lastReordered_ = summary.section(QStringLiteral("reordered="), 1).section(u' ', 0, 0).toLongLong();
            delayLine_.reset();
        }
    }

    // A rate limit on what the downloader's router sends it.
    bool limitRate(const char *site, const QString &rate)
    {
        const ProcessRun r = runIn(routerOf(site), QStringLiteral("tc"),
                                   {QStringLiteral("qdisc"), QStringLiteral("add"), QStringLiteral("dev"), QStringLiteral("lan0"),
                                    QStringLiteral("root"), QStringLiteral("tbf"), QStringLiteral("rate"), rate,
                                    QStringLiteral("burst"), QStringLiteral("32kbit"), QStringLiteral("latency"), QStringLiteral("400ms")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.exitCode == 0;
    }

    // The delay line on what the downloader's router sends it.
    bool startDelayLine(const char *site, const QStringList &options)
    {
        if (QString::fromUtf8(ZV_DELAYLINE).isEmpty())
            return false;
        delayLine_ = std::make_unique<QProcess>();
        delayLine_->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), routerOf(site),
                                                             QStringLiteral(ZV_DELAYLINE), QStringLiteral("--queue"),
                                                             QStringLiteral("7")} + options);
        if (!delayLine_->waitForStarted(10000))
            return false;
        QByteArray said;
        const bool ready = waitFor(
            [&] {
                said += delayLine_->readAllStandardOutput();
                return said.contains("ready") || delayLine_->state() == QProcess::NotRunning;
            },
            10000);
        if (!ready || !said.contains("ready"))
            return false;
        return routerRule(site, {QStringLiteral("-A"), QStringLiteral("FORWARD"), QStringLiteral("-o"), QStringLiteral("lan0"),
                                 QStringLiteral("-j"), QStringLiteral("NFQUEUE"), QStringLiteral("--queue-num"),
                                 QStringLiteral("7"), QStringLiteral("--queue-bypass")})
            .isEmpty();
    }

    static inline QString reason_;
    static inline QString setUpError_;
    static inline std::unique_ptr<QTemporaryDir> box_;
    static inline std::unique_ptr<Internet> net_;
    static inline QHash<QString, QByteArray> sha_;
    std::unique_ptr<QProcess> delayLine_;
    qint64 lastReordered_ = 0;
};

TEST_F(Network, EveryNatPairDeliversByteIdenticalOverTheExpectedPath)
{
    struct Row {
        QString downloader, source;
        int mine = -1, theirs = -1;
        QString expected;
        Outcome outcome;
    };
    QList<Row> rows;
    // Five rounds; in each, every downloader fetches from a different source.
    for (int round = 0; round < 5; ++round) {
        QList<qsizetype> started;
        for (int d = 0; d < 4; ++d) {
            const char *source = kSources[(round + d) % 5];
            Row row;
            row.downloader = QString::fromLatin1(kDownloaders[d]);
            row.source = QString::fromLatin1(source);
            ask(peer(kDownloaders[d]), source, row.source + QStringLiteral(".bin"), QByteArrayView(source) == "s9");
            rows.append(row);
            started << rows.size() - 1;
        }
        for (qsizetype i : started)
            rows[i].outcome = await(net_->peer(rows[i].downloader), 180000);
    }
    // Two computers behind one NAT.
    {
        Row row;
        row.downloader = QStringLiteral("d3");
        row.source = QStringLiteral("d3b");
        ask(peer("d3"), "d3b", QStringLiteral("d3b.bin"));
        row.outcome = await(peer("d3"), 180000);
        rows.append(row);
    }

    std::printf("\n%-4s %-5s %-4s %-6s %-18s %-18s %s\n", "from", "to", "mine", "theirs", "expected", "observed", "seconds");
    for (Row &row : rows) {
        const bool sameNat = row.source == QStringLiteral("d3b");
        row.mine = net_->peer(row.downloader).natType().toInt();
        row.theirs = row.outcome.sourceNat;
        row.expected = expectedPath(row.mine, row.theirs, sameNat);
        const QString observed = row.outcome.paths.value(0);
        std::printf("%-4s %-5s %-4d %-6d %-18s %-18s %.1f\n", row.source.toUtf8().constData(),
                    row.downloader.toUtf8().constData(), row.mine, row.theirs, englishPath(row.expected).toUtf8().constData(),
                    englishPath(observed).toUtf8().constData(), double(row.outcome.ms) / 1000.0);
        const std::string what = (row.downloader + QStringLiteral(" from ") + row.source).toStdString();
        EXPECT_TRUE(row.outcome.done.startsWith(QStringLiteral("done "))) << what << ": " << row.outcome.done.toStdString();
        EXPECT_EQ(doneSha(row.outcome), QString::fromLatin1(sha_.value(row.source + QStringLiteral(".bin")))) << what;
        EXPECT_EQ(englishPath(observed), englishPath(row.expected))
            << what << " (types " << row.mine << " and " << row.theirs << "), the client said:\n"
            << row.outcome.lines.join(u'\n').toStdString();
    }
    std::fflush(stdout);
}

QStringList lossRule(const char *p)
{
    return {QStringLiteral("-A"), QStringLiteral("FORWARD"), QStringLiteral("-m"), QStringLiteral("statistic"),
            QStringLiteral("--mode"), QStringLiteral("random"), QStringLiteral("--probability"), QString::fromLatin1(p),
            QStringLiteral("-j"), QStringLiteral("DROP")};
}

TEST_F(Network, LossReorderingAndDuplicationOnTheDownloadersLinkStillDeliverByteIdentical)
{
    const struct {
        const char *name;
        const char *loss;        // probability, nullptr: none
        const char *duplicate;   // probability, nullptr: none
        int reorderPercent;      // 0: no delay line
    } faults[] = {
        {"loss1", "0.01", nullptr, 0},       {"loss5", "0.05", nullptr, 0}, {"loss10", "0.10", nullptr, 0},
        {"reorder25", nullptr, nullptr, 25}, {"duplicate5", nullptr, "0.05", 0},
    };
    const bool haveDelayLine = !QString::fromUtf8(ZV_DELAYLINE).isEmpty();
    std::printf("\n%-11s %-6s %-10s %7s %s\n", "fault", "source", "path", "faults", "seconds");
    for (const auto &f : faults) {
        for (const char *source : {"s5", "s9"}) {
            const std::string what = std::string(f.name) + " from " + source;
            if (f.reorderPercent && !haveDelayLine) {
                std::printf("%-11s %-6s skipped: the delay line was not built (libnetfilter-queue-dev missing)\n", f.name, source);
                continue;
            }
            if (f.loss) {
                const QString refused = routerRule("d1", lossRule(f.loss));
                ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
            }
            if (f.duplicate) {
                // TEE sends a copy of the datagram to the downloader itself.
                const QString refused = routerRule(
                    "d1", {QStringLiteral("-t"), QStringLiteral("mangle"), QStringLiteral("-A"), QStringLiteral("FORWARD"),
                           QStringLiteral("-o"), QStringLiteral("lan0"), QStringLiteral("-m"), QStringLiteral("statistic"),
                           QStringLiteral("--mode"), QStringLiteral("random"), QStringLiteral("--probability"),
                           QString::fromLatin1(f.duplicate), QStringLiteral("-j"), QStringLiteral("TEE"),
                           QStringLiteral("--gateway"), addressOf("d1")});
                if (!refused.isEmpty()) {
                    std::printf("%-11s %-6s skipped: this kernel has no TEE target (%s)\n", f.name, source,
                                refused.toUtf8().constData());
                    continue;
                }
            }
            if (f.reorderPercent
                && !startDelayLine("d1", {QStringLiteral("--delay-ms"), QStringLiteral("1"), QStringLiteral("--reorder-percent"),
                                          QString::number(f.reorderPercent)})) {
                std::printf("%-11s %-6s skipped: the delay line could not take the router's queue\n", f.name, source);
                clearLinkFaults();
                continue;
            }
            const QString file = QString::fromLatin1(f.name) + u'-' + QString::fromLatin1(source) + QStringLiteral(".bin");
            ask(peer("d1"), source, file, QByteArrayView(source) == "s9");
            const Outcome o = await(peer("d1"), 300000);
            // The fault was there: the rule matched, or the line reordered.
            qint64 faults = 0;
            if (f.loss)
                faults = firstRulePackets("d1", QStringLiteral("filter"));
            if (f.duplicate)
                faults = firstRulePackets("d1", QStringLiteral("mangle"));
            clearLinkFaults();
            if (f.reorderPercent)
                faults = lastReordered_;
            EXPECT_GT(faults, 0) << what << ": no datagram met the fault";
            std::printf("%-11s %-6s %-10s %7lld %.1f\n", f.name, source, englishPath(o.paths.value(0)).toUtf8().constData(),
                        static_cast<long long>(faults), double(o.ms) / 1000.0);
            EXPECT_TRUE(o.done.startsWith(QStringLiteral("done "))) << what << ": " << o.done.toStdString();
            EXPECT_EQ(doneSha(o), QString::fromLatin1(sha_.value(file))) << what;
            // A lost first hole makes the direct path a punched one: UDP either way.
            if (QByteArrayView(source) == "s9")
                EXPECT_EQ(englishPath(o.paths.value(0)), englishPath(kRelay)) << what;
            else
                EXPECT_TRUE(o.paths.value(0) == kDirect || o.paths.value(0) == kPunched)
                    << what << ": " << englishPath(o.paths.value(0)).toStdString();
        }
    }
    std::fflush(stdout);
}

TEST_F(Network, SourceNodeKilledMidTransferTheOtherSourceCompletesTheFile)
{
    // 6 MB at 16 Mbit/s: about three seconds on the downloader's link.
    ASSERT_TRUE(limitRate("d1", QStringLiteral("16mbit")));
    Peer &d1 = peer("d1");
    // The path is the matrix's business: any source the server names will do.
    ask(d1, "s5", QStringLiteral("both.bin"), true);
    const QString add = d1.computer().programDirectory() + QStringLiteral("downloads/both.bin.add");
    ASSERT_TRUE(waitFor(
        [&] {
            const auto task = zv::client::download::readTaskFile(add);
            return task && task->completedMarks.size() >= 10;
        },
        120000))
        << "no progress on the download";
    const qint64 node = peer("s5").nodePid();
    ASSERT_GT(node, 0);
    ASSERT_EQ(::kill(pid_t(node), SIGKILL), 0);
    const Outcome o = await(d1, 300000);
    EXPECT_TRUE(o.done.startsWith(QStringLiteral("done "))) << o.done.toStdString();
    EXPECT_EQ(doneSha(o), QString::fromLatin1(sha_.value(QStringLiteral("both.bin"))));
    // s5 back as it was, for whatever runs next: its client starts a new node.
    peer("s5").killAll();
    ASSERT_TRUE(peer("s5").start());
    ASSERT_TRUE(peer("s5").waitReady(180000));
}

TEST_F(Network, DownloaderKilledAtTenRandomPointsResumesAndTheFileArrivesByteIdentical)
{
    // 9 MB at 8 Mbit/s: about nine seconds of transfer on the downloader's link.
    ASSERT_TRUE(limitRate("d1", QStringLiteral("8mbit")));
    Peer &d1 = peer("d1");
    const QString file = QStringLiteral("long.bin");
    // The path is the matrix's business: any source the server names will do.
    ask(d1, "s5", file, true);
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> pause(200, 1200);
    QStringList points;
    Outcome o;
    for (int kill = 0; kill < 10; ++kill) {
        const int ms = pause(random);
        // The download may end within the pause: then it is done.
        o.done = d1.take(QStringLiteral("done "), ms);
        if (!o.done.isEmpty())
            break;
        const auto task = zv::client::download::readTaskFile(d1.computer().programDirectory() + QStringLiteral("downloads/long.bin.add"));
        points << QStringLiteral("%1 ms/%2 marks").arg(ms).arg(task ? task->completedMarks.size() : -1);
        d1.killAll();
        ASSERT_TRUE(d1.start()) << "restart " << kill + 1;
        ASSERT_TRUE(d1.waitReady(180000)) << "restart " << kill + 1;
        if (!d1.taken().join(u'\n').contains(QStringLiteral("restored ")))
            ask(d1, "s5", file, true); // killed before the task had its files
    }
    std::printf("\nkilled after: %s\n", points.join(QStringLiteral(", ")).toUtf8().constData());
    if (o.done.isEmpty())
        o = await(d1, 300000);
    EXPECT_EQ(points.size(), 10) << "the download ended before ten kills";
    EXPECT_TRUE(o.done.startsWith(QStringLiteral("done "))) << o.done.toStdString();
    EXPECT_EQ(doneSha(o), QString::fromLatin1(sha_.value(file)));
}

} // namespace
