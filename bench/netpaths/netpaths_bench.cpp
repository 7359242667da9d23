// Download speed across a network in namespaces, as ratios:
//   - one source over UDP against the stop-and-wait bound of one mark per
//     round trip, 65,280 B / (RTT + 1 ms), at 0, 10 and 40 ms of added delay;
//   - a school's link (20 Mbit/s, 40 ms) with 1, 2 and 5 sources, against
//     curl fetching the same bytes over HTTP on the same link;
//   - the relay path at 0 and 40 ms, against the same bound.
// The downloader (b1) sits on a site without NAT; the delay line and the rate
// limit act on what its router sends it. The sources x2 to x6 have no NAT;
// r7 sits behind a router that drops UDP, so it is reached over the relay.
//
//   bench_netpaths            (as root; needs the delay line, curl, python3)
//
// The time of a download runs from the first source reached to the end, as
// the client measures it; curl's is its whole transfer.
#include "tests/e2e/computers.h"
#include "tests/netpaths/network.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

#ifndef ZV_DELAYLINE
// When the build defines no delay line the value is empty; main then exits with status 2, so the
// program still compiles.
#define ZV_DELAYLINE ""
#endif

using namespace zv::netpaths;

namespace {

// With rtt in ms, the bound is kMarkBytes / ((rtt + 1) / 1000): 0 ms gives 65.28 MB/s, 10 ms gives
// 65,280 / 0.011 ≈ 5.93 MB/s, and 40 ms gives ≈ 1.59 MB/s.
constexpr double kMarkBytes = 65280;

// Bench holds the network and at most one delay-line process; link() and clear() set and remove
// the shaping on b1's router, and fetch() and curl() take the measurements.
struct Bench {
    Internet &net;
    std::unique_ptr<QProcess> delayLine;

    // Every rule goes into the namespace of b1's router, whose name is read from the network's
    // "ROUTER_NS" value.
    QString router() const { return net.value(QStringLiteral("b1"), "ROUTER_NS"); }

    // clear() runs first so that settings never stack between cases; any step that fails returns
    // false, and main then exits with 1.
    bool link(int delayMs, const QString &rate)
    {
        clear();
        if (delayMs > 0) {
            // The delay line runs inside the router's namespace on queue 3, the same number the
            // iptables rule below sends packets to.
            delayLine = std::make_unique<QProcess>();
            delayLine->start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), router(),
                                                    QStringLiteral(ZV_DELAYLINE), QStringLiteral("--queue"), QStringLiteral("3"),
                                                    QStringLiteral("--delay-ms"), QString::number(delayMs)});
            QByteArray said;
            if (!delayLine->waitForStarted(5000))
                return false;
            // Packets are not diverted until the delay line prints "ready", waiting up to 10 s for
            // each read; this way the delay applies from the first packet.
            while (!said.contains("ready") && delayLine->waitForReadyRead(10000))
                said += delayLine->readAllStandardOutput();
            if (!said.contains("ready"))
                return false;
            // Packets forwarded out of lan0 are passed to NFQUEUE 3; --queue-bypass lets them
            // through when no program is reading the queue.
            if (runIn(router(), QStringLiteral("iptables"),
                      {QStringLiteral("-A"), QStringLiteral("FORWARD"), QStringLiteral("-o"), QStringLiteral("lan0"),
                       QStringLiteral("-j"), QStringLiteral("NFQUEUE"), QStringLiteral("--queue-num"), QStringLiteral("3"),
                       QStringLiteral("--queue-bypass")})
                    .exitCode
                != 0)
                return false;
        }
        // The rate is a token bucket on lan0 with a 64 kbit burst and 400 ms latency; packets that
        // would wait longer than that are dropped.
        if (!rate.isEmpty()
            && runIn(router(), QStringLiteral("tc"),
                     {QStringLiteral("qdisc"), QStringLiteral("add"), QStringLiteral("dev"), QStringLiteral("lan0"),
                      QStringLiteral("root"), QStringLiteral("tbf"), QStringLiteral("rate"), rate, QStringLiteral("burst"),
                      QStringLiteral("64kbit"), QStringLiteral("latency"), QStringLiteral("400ms")})
                       .exitCode
                   != 0)
            return false;
        return true;
    }

    void clear()
    {
        // Flushing FORWARD and deleting the root qdisc both ignore their results, so clearing
        // works even when nothing was set.
        runIn(router(), QStringLiteral("iptables"), {QStringLiteral("-F"), QStringLiteral("FORWARD")});
        runIn(router(), QStringLiteral("tc"),
              {QStringLiteral("qdisc"), QStringLiteral("del"), QStringLiteral("dev"), QStringLiteral("lan0"), QStringLiteral("root")});
        // The delay line is terminated only after its iptables rule is gone, so no packet is left
        // queued to a reader that has stopped.
        if (delayLine) {
            delayLine->terminate();
            delayLine->waitForFinished(5000);
            delayLine.reset();
        }
    }

    // Downloads file (shared by source) on b1; bytes per second, or -1.
    double fetch(const QString &source, const QString &file, qint64 size, bool relay = false)
    {
        Peer &b1 = net.peer(QStringLiteral("b1"));
        // The request is "get", the file name, and the value recorded for that file when the
        // source shared it, with " relay" added to force the relay path.
        b1.send(QStringLiteral("get ") + file + u' ' + net.peer(source).shared.value(file)
                + (relay ? QStringLiteral(" relay") : QString()));
        // This waits up to 600 s for b1 to report a line starting with "done "; field 3 is the
        // time in ms, so 8,000,000 bytes in 5,000 ms gives 1.6 MB/s.
        const QString done = b1.take(QStringLiteral("done "), 600000);
        const QStringList f = done.split(u' ');
        if (f.size() < 4 || f[3].toLongLong() <= 0) {
            // On failure, all of b1's collected output is printed to stderr and -1 is returned,
            // which row() shows as a ratio of 0.
            std::fprintf(stderr, "%s: %s\n", file.toUtf8().constData(), b1.taken().join(u'\n').toUtf8().constData());
            return -1;
        }
        return double(size) * 1000.0 / f[3].toDouble();
    }

    // curl on b1 fetching file from the web server on x2; bytes per second.
    double curl(const QString &file)
    {
        // curl runs in b1's host namespace, throws away the body and prints only speed_download in
        // bytes per second, fetched from the web server main starts on x2 at port 8081.
        const ProcessRun r = runIn(net.value(QStringLiteral("b1"), "HOST_NS"), QStringLiteral("curl"),
                                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                                    QStringLiteral("%{speed_download}"),
                                    QStringLiteral("http://%1:8081/%2").arg(net.value(QStringLiteral("x2"), "HOST_ADDR"), file)},
                                   600000);
        return r.exitCode == 0 ? r.out.toDouble() : -1;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exit status 2 means the machine cannot run the benchmark; 1 means setting up the network or
    // a link failed.
    if (const QString why = unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "bench_netpaths: %s\n", why.toUtf8().constData());
        return 2;
    }
    for (const char *tool : {"curl", "python3"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "bench_netpaths: %s is missing\n", tool);
            return 2;
        }
    if (QString::fromUtf8(ZV_DELAYLINE).isEmpty()) {
        std::fprintf(stderr, "bench_netpaths: the delay line was not built (libnetfilter-queue-dev)\n");
        return 2;
    }
    QTemporaryDir box;
    // The network name includes the process id, so two runs at once do not reuse the same
    // namespace names.
    Internet net(QStringLiteral("zvn%1-b").arg(getpid()), box.path());
    // why holds the first error; each later step runs only while it is empty, so the first failure
    // is the one reported.
    QString why = net.addPublic();
    const struct {
        const char *name;
        int number;
        const char *mode;
    } sites[] = {{"b1", 1, "none"}, {"x2", 2, "none"}, {"x3", 3, "none"}, {"x4", 4, "none"},
                 {"x5", 5, "none"}, {"x6", 6, "none"}, {"r7", 7, "block"}};
    for (const auto &s : sites)
        if (why.isEmpty())
            why = net.addSite(QString::fromLatin1(s.name), s.number, QString::fromLatin1(s.mode));
    if (why.isEmpty())
        why = net.startServer();
    // Which computer shares which file; a file on several computers has the
    // same bytes on each.
    const struct {
        const char *file;
        qint64 size;
        QStringList on;
    } files[] = {
        {"rtt0.bin", 48'000'000, {QStringLiteral("x2")}},
        {"rtt10.bin", 16'000'000, {QStringLiteral("x2")}},
        {"rtt40.bin", 8'000'000, {QStringLiteral("x2")}},
        {"school1.bin", 10'000'000, {QStringLiteral("x2")}},
        {"school2.bin", 10'000'000, {QStringLiteral("x2"), QStringLiteral("x3")}},
        {"school5.bin", 10'000'000, {QStringLiteral("x2"), QStringLiteral("x3"), QStringLiteral("x4"), QStringLiteral("x5"), QStringLiteral("x6")}},
        {"relay0.bin", 16'000'000, {QStringLiteral("r7")}},
        {"relay40.bin", 4'000'000, {QStringLiteral("r7")}},
    };
    std::unique_ptr<QProcess> web;
    for (const auto &s : sites) {
        const QString name = QString::fromLatin1(s.name);
        if (why.isEmpty())
            why = net.addComputer(name);
        if (!why.isEmpty())
            break;
        Peer &peer = net.peer(name);
        const QString folder = peer.computer().home() + QStringLiteral("/shared/");
        QStringList shares;
        // The seed goes up for every file entry, whether or not this computer holds it, so a file
        // gets the same seed everywhere; school2.bin is the fifth entry, which gives seed 6 on
        // both x2 and x3.
        quint32 seed = 1;
        for (const auto &f : files) {
            ++seed;
            if (f.on.contains(name)) {
                zv::e2e::writeFileBytes(folder + QString::fromLatin1(f.file), f.size, seed);
                shares << folder + QString::fromLatin1(f.file);
            }
        }
        // Only x2 serves HTTP: python3's http.server runs in x2's host namespace and serves its
        // shared folder on port 8081.
        if (name == QStringLiteral("x2")) {
            web = std::make_unique<QProcess>();
            web->setWorkingDirectory(folder);
            web->start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), net.value(name, "HOST_NS"),
                                              QStringLiteral("python3"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                              QStringLiteral("8081")});
        }
        if (!peer.start(shares))
            why = name + QStringLiteral(": the client did not start");
    }
    // Each peer gets up to 180 s to become ready, and the wait stops at the first error.
    for (auto &[name, peer] : net.peers())
        if (why.isEmpty() && !peer->waitReady(180000))
            why = name + QStringLiteral(": not ready");
    if (!why.isEmpty()) {
        std::fprintf(stderr, "bench_netpaths: %s\n", why.toUtf8().constData());
        return 1;
    }

    // The delay line starts out null, so the first clear() has no process to stop.
    Bench bench{net, nullptr};
    std::printf("%-34s %12s %12s %8s\n", "case", "MB/s", "against", "ratio");
    // Rates are printed in MB/s; the ratio falls back to 0 whenever either rate is not positive,
    // which covers a failed fetch or curl.
    const auto row = [](const QString &what, double rate, const QString &against, double reference) {
        std::printf("%-34s %12.2f %12s %8.2f\n", what.toUtf8().constData(), rate / 1e6,
                    (against + QStringLiteral(" ") + QString::number(reference / 1e6, 'f', 2)).toUtf8().constData(),
                    reference > 0 && rate > 0 ? rate / reference : 0.0);
        std::fflush(stdout);
    };
    // The size for each delay matches the size written for rtt0, rtt10 and rtt40 in the files
    // table.
    for (int rtt : {0, 10, 40}) {
        if (!bench.link(rtt, {}))
            return 1;
        const QString file = QStringLiteral("rtt%1.bin").arg(rtt);
        const qint64 size = rtt == 0 ? 48'000'000 : rtt == 10 ? 16'000'000 : 8'000'000;
        row(QStringLiteral("one source, +%1 ms").arg(rtt), bench.fetch(QStringLiteral("x2"), file, size),
            QStringLiteral("bound"), kMarkBytes / ((rtt + 1) / 1000.0));
    }
    // For the school case the router adds 40 ms and limits the rate to 20 Mbit/s; curl is measured
    // against the link's 20e6 / 8 = 2.5 MB/s.
    if (!bench.link(40, QStringLiteral("20mbit")))
        return 1;
    const double curl = bench.curl(QStringLiteral("school1.bin"));
    row(QStringLiteral("curl, 20 Mbit/s +40 ms"), curl, QStringLiteral("link"), 20e6 / 8);
    // Each download asks x2 for its file, and its speed is compared with curl's on the same link.
    for (int sources : {1, 2, 5})
        row(QStringLiteral("%1 source(s), 20 Mbit/s +40 ms").arg(sources),
            bench.fetch(QStringLiteral("x2"), QStringLiteral("school%1.bin").arg(sources), 10'000'000), QStringLiteral("curl"), curl);
    // The relay cases run without a rate limit, reach r7 over the relay, and use the same
    // stop-and-wait bound as one source.
    for (int rtt : {0, 40}) {
        if (!bench.link(rtt, {}))
            return 1;
        const qint64 size = rtt == 0 ? 16'000'000 : 4'000'000;
        row(QStringLiteral("relay, +%1 ms").arg(rtt),
            bench.fetch(QStringLiteral("r7"), QStringLiteral("relay%1.bin").arg(rtt), size, true), QStringLiteral("bound"),
            kMarkBytes / ((rtt + 1) / 1000.0));
    }
    // This removes the router settings, stops the delay line, and then kills the web server,
    // waiting up to 5 s.
    bench.clear();
    if (web) {
        web->kill();
        web->waitForFinished(5000);
    }
    return 0;
}
