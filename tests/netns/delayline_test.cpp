// zv_delayline in a real router namespace: datagrams from the public network
// to an inside host pass the router's NFQUEUE rule, and the tool must delay,
// jitter and reorder them without losing any, and let traffic pass again when
// it stops. The test process opens its sockets inside the namespaces (the
// thread enters a namespace just for the socket call), so it measures the
// one-way delay on a single clock. Needs root; skipped otherwise.
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <vector>

namespace {

// Path of the namespace script, fixed at build time. The tests call it with reap, check, down,
// public and site.
const QString kScript = QStringLiteral(ZV_NETNS_SCRIPT);
const QString kDelayLine = QStringLiteral(ZV_DELAYLINE);
// The router's iptables rule and the tool's --queue option both use this number. If they differ,
// the tool never sees the datagrams, and the bypass lets them through undelayed.
constexpr int kQueue = 7;
// The inside host listens on this fixed port. The sender binds port 0, so the kernel picks its
// port.
constexpr quint16 kHostPort = 4711;
// Marks this test's datagrams in the first four payload bytes. receive skips any datagram that
// lacks it, so stray traffic on the port is never counted.
constexpr quint32 kMagic = 0x5a56444c;

using Clock = std::chrono::steady_clock;

// Result of one child process. exitCode stays -1 when the process did not start, crashed or was
// killed after a timeout, so callers compare it with 0 and nothing else.
struct ProcessRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits up to 10 s for the start and timeoutMs for the end. If the start fails, only err is set.
// After a timeout the process is killed, err begins with "timed out", and whatever output was
// buffered is still collected.
ProcessRun run(const QString &program, const QStringList &args, int timeoutMs = 30000)
{
    QProcess p;
    p.start(program, args);
    ProcessRun r;
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = QStringLiteral("timed out");
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err += QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// ip netns exec finds the namespace by its name, so ns must be a name the script created.
ProcessRun inNs(const QString &ns, QStringList command)
{
    return run(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns} + command);
}

// Runs fn with the calling thread inside the named network namespace, then
// takes the thread back to its own. Sockets made meanwhile stay in the
// namespace they were made in. Empty, or why it failed.
template <typename Fn>
std::string insideNamespace(const QString &ns, Fn fn)
{
    // setns moves only the calling thread, so this thread's own namespace is opened before leaving
    // it. That handle is what brings the thread back afterwards.
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return std::string("cannot open our own network namespace: ") + std::strerror(errno);
    const std::string path = "/run/netns/" + ns.toStdString();
    const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) {
        ::close(own);
        return "cannot open " + path + ": " + std::strerror(errno);
    }
    std::string error;
    // If entering fails, fn never runs and the thread never left its namespace, so only the two
    // descriptors are closed.
    if (setns(target, CLONE_NEWNET) < 0) {
        error = "cannot enter " + path + ": " + std::strerror(errno);
    } else {
        fn();
        if (setns(own, CLONE_NEWNET) < 0)
            std::abort(); // the rest of the suite would run in the wrong namespace
    }
    ::close(target);
    ::close(own);
    return error;
}

sockaddr_in ipv4(const QString &address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port goes into network byte order. The address is parsed from its dotted text form.
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    return a;
}

// A bound UDP socket made inside the namespace; -1 and *error when not.
int udpSocketIn(const QString &ns, const QString &address, quint16 port, std::string *error)
{
    // The lambda sets fd and why. If the namespace could not be entered, that error is reported
    // instead, because the lambda never ran.
    int fd = -1;
    std::string why;
    const std::string entered = insideNamespace(ns, [&] {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::string("socket: ") + std::strerror(errno);
            return;
        }
        // 4 << 20 is 4,194,304 bytes. SO_RCVBUFFORCE lets a root process go past the normal
        // receive-buffer limit, so the 200-datagram burst in the reordering test can wait in the
        // socket. The result is ignored; on failure the default size stays.
        const int buffer = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        const sockaddr_in a = ipv4(address, port);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) < 0) {
            why = "bind " + address.toStdString() + ": " + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    });
    *error = entered.empty() ? why : entered;
    return fd;
}

// NFQUEUE queue `queue` in the namespace: how many packets wait for their
// verdict, or nullopt when nothing is bound to it.
std::optional<int> queuedPackets(const QString &ns, int queue)
{
    // Stays nullopt when the proc file cannot be opened or no line names the queue.
    std::optional<int> total;
    insideNamespace(ns, [&] {
        // Read while the thread is inside the namespace, so the file lists that namespace's
        // queues.
        FILE *f = std::fopen("/proc/thread-self/net/netfilter/nfnetlink_queue", "r");
        if (!f)
            return;
        unsigned number = 0, portid = 0, count = 0;
        char rest[256];
        // Each line starts with the queue number, the bound port id and the number of waiting
        // packets. These three are parsed, and fgets skips the rest of the line.
        while (std::fscanf(f, "%u %u %u", &number, &portid, &count) == 3) {
            // A queue that nothing is bound to has no line, so total stays nullopt for it.
            if (int(number) == queue)
                total = int(count);
            if (!std::fgets(rest, sizeof rest, f))
                break;
        }
        std::fclose(f);
    });
    return total;
}

// One of our datagrams as received: its sequence number and its one-way delay, taken from the send
// time in its payload.
struct Arrival {
    quint32 seq = 0;
    double delayMs = 0; // from just before the send to the receive
};

// Takes the element at index size/2 after sorting. For 10 values that is the sixth smallest. An
// empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The script's check exits 0 when namespaces, veth pairs and NAT work.
QString unavailableReason()
{
    if (geteuid() != 0)
        return QStringLiteral("needs root to create network namespaces (run the suite as root to include it)");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("the ip command (iproute2) is missing");
    // reap runs first and its result is ignored. Only check's exit code decides whether the suite
    // skips.
    run(kScript, {QStringLiteral("reap")});
    const ProcessRun check = run(kScript, {QStringLiteral("check")});
    if (check.exitCode != 0)
        return QStringLiteral("network namespaces cannot be used here: ") + (check.err + check.out).trimmed();
    return {};
}

class DelayLineTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. Every test's SetUp reads the stored reason instead of
    // repeating the check.
    static void SetUpTestSuite() { reason_ = unavailableReason(); }

    void SetUp() override
    {
        if (!reason_.isEmpty())
            GTEST_SKIP() << "delay line test skipped: " << reason_.toStdString();
        // The pid keeps concurrent runs apart. For example, pid 1234 gives the prefix
        // "zvn1234-dl".
        prefix_ = QStringLiteral("zvn%1-dl").arg(getpid());
        // down clears anything left under this prefix. built_ is set before the builds, so
        // TearDown takes the network down even when a build step fails partway.
        run(kScript, {QStringLiteral("down"), prefix_});
        built_ = true;
        // public, then site 1 without NAT. Each step prints KEY=VALUE lines that parse merges into
        // values_, giving ROUTER_NS, PUBLIC_NS, HOST_NS, SERVER_A and HOST_ADDR.
        for (const QStringList &args : {QStringList{QStringLiteral("public"), prefix_},
                                        QStringList{QStringLiteral("site"), prefix_, QStringLiteral("1"), QStringLiteral("none")}}) {
            const ProcessRun r = run(kScript, args);
            ASSERT_EQ(r.exitCode, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
            parse(r.out);
        }
        // Every datagram the router forwards out of lan0, towards the inside host, goes to queue
        // kQueue. --queue-bypass accepts them while no program is bound. The first and last tests
        // rely on that.
        const ProcessRun rule = inNs(value("ROUTER_NS"), {QStringLiteral("iptables"), QStringLiteral("-A"), QStringLiteral("FORWARD"),
                                                          QStringLiteral("-o"), QStringLiteral("lan0"), QStringLiteral("-j"),
                                                          QStringLiteral("NFQUEUE"), QStringLiteral("--queue-num"),
                                                          QString::number(kQueue), QStringLiteral("--queue-bypass")});
        if (rule.exitCode != 0)
            GTEST_SKIP() << "the router refuses the NFQUEUE rule: " << rule.err.toStdString();

        std::string error;
        // This process makes both sockets in their namespaces. So the send stamp and the receive
        // stamp come from one steady clock.
        sender_ = udpSocketIn(value("PUBLIC_NS"), value("SERVER_A"), 0, &error);
        ASSERT_GE(sender_, 0) << error;
        receiver_ = udpSocketIn(value("HOST_NS"), value("HOST_ADDR"), kHostPort, &error);
        ASSERT_GE(receiver_, 0) << error;
    }

    void TearDown() override
    {
        // kill sends SIGKILL, unlike terminateDelayLine. It stops a tool that a failed test left
        // running before the network is taken down.
        if (tool_ && tool_->state() != QProcess::NotRunning) {
            tool_->kill();
            tool_->waitForFinished(5000);
        }
        if (sender_ >= 0)
            ::close(sender_);
        if (receiver_ >= 0)
            ::close(receiver_);
        if (built_)
            run(kScript, {QStringLiteral("down"), prefix_});
    }

    // Returns an empty string for a key the script did not print.
    QString value(const char *key) const { return values_.value(QString::fromLatin1(key)); }

    // Starts zv_delayline in the router namespace on our queue and waits
    // until it says it is bound; empty, or why not.
    std::string startDelayLine(const QStringList &options)
    {
        // Assigning tool_ destroys any QProcess it held before.
        tool_ = std::make_unique<QProcess>();
        tool_->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), value("ROUTER_NS"), kDelayLine,
                                                       QStringLiteral("--queue"), QString::number(kQueue)}
                                               + options);
        if (!tool_->waitForStarted(10000))
            return "zv_delayline did not start: " + tool_->errorString().toStdString();
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        // Output is accumulated because one read may return only part of the line. Each wait gets
        // what remains of a single 20 s deadline.
        while (!out.contains("zv_delayline: ready\n")) {
            // Fails on a timeout or on the tool exiting. The reason includes everything said so
            // far and its stderr.
            if (!tool_->waitForReadyRead(int(deadline.remainingTime())))
                return "zv_delayline not ready: " + out.toStdString() + tool_->readAllStandardError().toStdString();
            out += tool_->readAllStandardOutput();
        }
        return {};
    }

    // Stops the tool with SIGTERM; its summary line, or empty when it did
    // not exit 0.
    QString terminateDelayLine()
    {
        tool_->terminate();
        // If the tool has not finished within 10 s, this returns empty without a failure of its
        // own. Callers then see an empty summary, and summaryValue gives -1.
        if (!tool_->waitForFinished(10000))
            return {};
        const QString err = QString::fromLocal8Bit(tool_->readAllStandardError());
        if (tool_->exitStatus() != QProcess::NormalExit || tool_->exitCode() != 0) {
            ADD_FAILURE() << "zv_delayline exit code " << tool_->exitCode() << ": " << err.toStdString();
            return {};
        }
        return err.trimmed();
    }

    void send(quint32 seq)
    {
        // The stamp is taken before the payload is built. The payload is 16 bytes: marker,
        // sequence number, then send time in nanoseconds. All three are in host byte order, since
        // this same process reads them back.
        const qint64 sentNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        char payload[16];
        std::memcpy(payload, &kMagic, 4);
        std::memcpy(payload + 4, &seq, 4);
        std::memcpy(payload + 8, &sentNs, 8);
        const sockaddr_in to = ipv4(value("HOST_ADDR"), kHostPort);
        // ASSERT inside a void helper only leaves send; the calling test carries on.
        ASSERT_EQ(::sendto(sender_, payload, sizeof payload, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
                  ssize_t(sizeof payload))
            << std::strerror(errno);
    }

    // The next datagram of ours to reach the host, waiting up to timeoutMs.
    std::optional<Arrival> receive(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (true) {
            // Every skipped foreign datagram uses up part of the one deadline, so the whole call
            // never waits longer than timeoutMs. With timeoutMs 0, poll does not block.
            pollfd p{receiver_, POLLIN, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                return std::nullopt;
            char payload[64];
            const ssize_t n = ::recv(receiver_, payload, sizeof payload, 0);
            const qint64 nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            quint32 magic = 0;
            // The comma expression copies the marker only when exactly 16 bytes arrived, then
            // compares it.
            if (n != 16 || (std::memcpy(&magic, payload, 4), magic != kMagic))
                continue;
            Arrival a;
            qint64 sentNs = 0;
            std::memcpy(&a.seq, payload + 4, 4);
            std::memcpy(&sentNs, payload + 8, 8);
            // Example: sent at 1,000,000,000 ns and received at 1,041,500,000 ns gives 41.5 ms.
            a.delayMs = double(nowNs - sentNs) / 1e6;
            return a;
        }
    }

    // Sends `count` datagrams one at a time, each after the previous one has
    // arrived, and returns their one-way delays (fewer when one got lost).
    std::vector<double> measureDelays(quint32 firstSeq, int count)
    {
        std::vector<double> delays;
        // Covers firstSeq up to firstSeq+count-1. For example, (100, 25) sends sequence numbers
        // 100 to 124.
        for (quint32 seq = firstSeq; seq < firstSeq + quint32(count); ++seq) {
            send(seq);
            std::optional<Arrival> a;
            // Each receive waits up to 3 s. A wait with no arrival ends the measurement, so the
            // vector comes back shorter.
            do
                a = receive(3000);
            while (a && a->seq != seq); // a late one from before
            if (!a)
                break;
            delays.push_back(a->delayMs);
        }
        return delays;
    }

    // One static instance, shared by all tests of the suite.
    static inline QString reason_;
    QString prefix_;
    bool built_ = false;
    QHash<QString, QString> values_;
    int sender_ = -1;
    int receiver_ = -1;
    std::unique_ptr<QProcess> tool_;

private:
    // Keeps only lines with an '=' after at least one character. A repeated key keeps the later
    // value.
    void parse(const QString &out)
    {
        for (const auto &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0)
                values_.insert(line.left(eq), line.mid(eq + 1).trimmed());
        }
    }
};

// A number from the summary line, e.g. "packets=200"; -1 when absent.
long long summaryValue(const QString &summary, const QString &key)
{
    // The digits right after "key=" are taken. For "packets=200 held_back=47", the key held_back
    // gives 47. No digits means an empty string, which fails toLongLong and gives -1.
    const QString needle = key + u'=';
    const qsizetype at = summary.indexOf(needle);
    if (at < 0)
        return -1;
    qsizetype end = at + needle.size();
    while (end < summary.size() && summary.at(end).isDigit())
        ++end;
    bool ok = false;
    const long long v = summary.mid(at + needle.size(), end - at - needle.size()).toLongLong(&ok);
    return ok ? v : -1;
}

TEST_F(DelayLineTest, HoldsEveryDatagramForTheConfiguredDelay)
{
    // Without the tool the rule's bypass lets datagrams straight through.
    const std::vector<double> before = measureDelays(0, 10);
    ASSERT_EQ(before.size(), 10u) << "datagrams do not cross the router without the delay line";
    // A fast baseline shows that the 40 ms minimum below comes from the tool, not from the path.
    EXPECT_LT(median(before), 20.0);

    const std::string started = startDelayLine({QStringLiteral("--delay-ms"), QStringLiteral("40"), QStringLiteral("--seed"), QStringLiteral("1")});
    ASSERT_TRUE(started.empty()) << started;
    const std::vector<double> delays = measureDelays(100, 25);
    ASSERT_EQ(delays.size(), 25u) << "datagrams lost in the delay line";
    const double low = *std::min_element(delays.begin(), delays.end());
    const double high = *std::max_element(delays.begin(), delays.end());
    std::cout << "[ measured ] without the delay line median " << median(before) << " ms; with --delay-ms 40 min " << low
              << " ms, median " << median(delays) << " ms, max " << high << " ms\n";
    EXPECT_GE(low, 40.0);
    // The median may exceed the configured 40 ms by up to 30 ms of scheduling and path overhead.
    EXPECT_LT(median(delays), 70.0);
    const QString summary = terminateDelayLine();
    // The tool must have counted exactly the 25 datagrams measured, once each.
    EXPECT_EQ(summaryValue(summary, QStringLiteral("packets")), 25) << summary.toStdString();
}

TEST_F(DelayLineTest, SpreadsDelaysOverTheJitterRange)
{
    const std::string started = startDelayLine({QStringLiteral("--delay-ms"), QStringLiteral("20"), QStringLiteral("--jitter-ms"),
                                                QStringLiteral("30"), QStringLiteral("--seed"), QStringLiteral("2")});
    ASSERT_TRUE(started.empty()) << started;
    const std::vector<double> delays = measureDelays(0, 30);
    ASSERT_EQ(delays.size(), 30u) << "datagrams lost in the delay line";
    const double low = *std::min_element(delays.begin(), delays.end());
    const double high = *std::max_element(delays.begin(), delays.end());
    std::cout << "[ measured ] --delay-ms 20 --jitter-ms 30: min " << low << " ms, median " << median(delays) << " ms, max "
              << high << " ms\n";
    EXPECT_GE(low, 20.0);
    // Upper bound: delay plus jitter plus 30 ms of slack, 80 ms in all.
    EXPECT_LT(high, 20.0 + 30.0 + 30.0);
    // At least 10 ms of the 30 ms jitter range must show up between the fastest and the slowest
    // datagram.
    EXPECT_GE(high - low, 10.0) << "the delays do not spread over the jitter range";
}

TEST_F(DelayLineTest, ReordersSomeDatagramsAndLosesNone)
{
    const std::string started = startDelayLine({QStringLiteral("--delay-ms"), QStringLiteral("10"), QStringLiteral("--reorder-percent"),
                                                QStringLiteral("25"), QStringLiteral("--seed"), QStringLiteral("3")});
    ASSERT_TRUE(started.empty()) << started;
    constexpr int kCount = 200;
    // Sent back to back without waiting, so many datagrams sit in the tool together and a
    // held-back one can be overtaken.
    for (int seq = 0; seq < kCount; ++seq)
        send(quint32(seq));

    std::set<quint32> seen;
    int duplicates = 0;
    int outOfOrder = 0; // arrived after a datagram sent later
    std::optional<quint32> highest;
    // Stops once all 200 have been seen, or after 5 s with no arrival.
    while (int(seen.size()) < kCount) {
        const std::optional<Arrival> a = receive(5000);
        if (!a)
            break;
        if (!seen.insert(a->seq).second)
            ++duplicates;
        // Counts arrivals below the highest number seen so far. For the order 0, 1, 3, 2, the 2
        // counts once.
        if (highest && a->seq < *highest)
            ++outOfOrder;
        // value_or(0) covers the first arrival, when nothing has been seen yet.
        highest = std::max(highest.value_or(0), a->seq);
    }
    const QString summary = terminateDelayLine();
    std::cout << "[ measured ] 200 datagrams at --reorder-percent 25: " << seen.size() << " arrived, " << outOfOrder
              << " out of order; " << summary.toStdString() << "\n";
    EXPECT_EQ(int(seen.size()), kCount) << "datagrams lost";
    EXPECT_EQ(duplicates, 0);
    // About a quarter are held back, and each of them is overtaken by the
    // rest of the burst.
    EXPECT_GE(outOfOrder, 20);
    // A quarter of 200 is 50. The range 20 to 90 allows for the seeded randomness.
    EXPECT_LE(outOfOrder, 90);
    EXPECT_EQ(summaryValue(summary, QStringLiteral("packets")), kCount) << summary.toStdString();
    const long long heldBack = summaryValue(summary, QStringLiteral("held_back"));
    EXPECT_GE(heldBack, 20) << summary.toStdString();
    EXPECT_LE(heldBack, 90) << summary.toStdString();
    EXPECT_GT(summaryValue(summary, QStringLiteral("reordered")), 0) << summary.toStdString();
}

TEST_F(DelayLineTest, TerminationReleasesHeldDatagramsAndTrafficKeepsPassing)
{
    const QString router = value("ROUTER_NS");
    // A 20 s delay is far longer than any wait below, so nothing should arrive while the tool
    // holds the datagrams.
    const std::string started = startDelayLine({QStringLiteral("--delay-ms"), QStringLiteral("20000")});
    ASSERT_TRUE(started.empty()) << started;
    constexpr int kHeld = 5;
    for (int seq = 0; seq < kHeld; ++seq)
        send(quint32(seq));
    // Wait until the kernel queue holds all of them for the tool.
    const QDeadlineTimer deadline(5000);
    std::optional<int> queued;
    // Polls the proc file until the kernel reports all five as queued, or until 5 s pass.
    while ((queued = queuedPackets(router, kQueue)).value_or(0) < kHeld && !deadline.hasExpired())
        receive(10); // nothing may arrive yet; this only paces the loop
    ASSERT_EQ(queued.value_or(-1), kHeld) << "the datagrams did not reach the delay line's queue";
    // receive(0) checks without blocking.
    ASSERT_FALSE(receive(0).has_value()) << "a datagram passed the 20 s delay";

    // Stamped before SIGTERM, so afterStopMs covers the tool's exit plus the arrival of all held
    // datagrams.
    const auto stop = Clock::now();
    const QString summary = terminateDelayLine();
    ASSERT_FALSE(summary.isEmpty()) << "zv_delayline did not exit 0 on SIGTERM";
    EXPECT_EQ(summaryValue(summary, QStringLiteral("packets")), kHeld) << summary.toStdString();
    std::set<quint32> released;
    while (int(released.size()) < kHeld) {
        const std::optional<Arrival> a = receive(5000);
        if (!a)
            break;
        released.insert(a->seq);
    }
    const double afterStopMs = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
    EXPECT_EQ(int(released.size()), kHeld) << "held datagrams were dropped on termination";
    EXPECT_LT(afterStopMs, 5000.0);
    // Once the tool has exited, the queue has no line in the proc file, so this gives nullopt.
    EXPECT_FALSE(queuedPackets(router, kQueue).has_value()) << "the queue is still bound";

    // Nothing is bound to the queue now; the rule's bypass lets traffic through.
    const std::vector<double> after = measureDelays(100, 10);
    std::cout << "[ measured ] held datagrams released " << afterStopMs << " ms after SIGTERM; afterwards median "
              << median(after) << " ms\n";
    ASSERT_EQ(after.size(), 10u) << "traffic does not pass after the delay line stopped";
    EXPECT_LT(median(after), 20.0);
}

} // namespace
