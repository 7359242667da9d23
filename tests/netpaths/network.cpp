/*
 * Drives end-to-end network tests by running programs inside Linux network namespaces through `ip
 * netns exec`. Free helpers run commands with timeouts and parse the KEY=VALUE output of the
 * namespace script. Internet owns the topology: it asks the script to build a public network and
 * sites, records their values by name, starts one ServerProcess in the public namespace and lays
 * out one Peer per computer. Its destructor drops peers, then stops the server, then takes the
 * namespaces down. Peer runs a client in its own PID namespace, splits its stdout into lines and
 * lets tests consume them by prefix.
 */
#include "tests/netpaths/network.h"

#include "common/deploy.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef ZV_PEER_CLIENT
// Each path falls back to an empty string when the build does not define it.
#define ZV_PEER_CLIENT ""
#endif
#ifndef ZV_SERVER
#define ZV_SERVER ""
#endif
#ifndef ZV_NETNS_SCRIPT
#define ZV_NETNS_SCRIPT ""
#endif

namespace zv::netpaths {

// A start failure returns only the error text. On a timeout the process is killed and "timed out"
// is kept ahead of any stderr it produced.
ProcessRun run(const QString &program, const QStringList &args, int timeoutMs)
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
    // A killed or crashed process reports -1 instead of its exit code, so a timed-out run never
    // reads as exit code 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err += QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

ProcessRun runIn(const QString &ns, const QString &program, const QStringList &args, int timeoutMs)
{
    return run(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + args,
               timeoutMs);
}

// Checks run in order and the first failure is returned; an empty string means the namespace tests
// can run.
QString unavailableReason()
{
    if (geteuid() != 0)
        return QStringLiteral("needs root to create network namespaces (run the suite as root to include it)");
    for (const char *tool : {"ip", "iptables", "unshare", "nsenter"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("the %1 command is missing").arg(QString::fromLatin1(tool));
    const ProcessRun check = run(QStringLiteral(ZV_NETNS_SCRIPT), {QStringLiteral("check")});
    if (check.exitCode != 0)
        return QStringLiteral("network namespaces with NAT cannot be used here: ") + (check.err + check.out).trimmed();
    const QString pid = e2e::pidNamespaceProblem();
    if (!pid.isEmpty())
        return pid;
    return {};
}

// Example: "A = 1\nfoo\n=x" yields {"A": "1"}, because lines with no '=' or a leading '=' are
// skipped. A repeated key keeps its last value.
QHash<QString, QString> parseValues(const QString &out)
{
    QHash<QString, QString> values;
    for (const auto &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

// --- Peer ----------------------------------------------------------------------

Peer::Peer(QString name, QString ns, QString root) : name_(std::move(name)), ns_(std::move(ns)), computer_(std::move(root)) {}

Peer::~Peer()
{
    killAll();
}

// Any earlier client and its buffered lines are discarded. Stderr is appended to the client log,
// so the log spans restarts.
bool Peer::start(const QStringList &shares)
{
    killAll();
    lines_.clear();
    partial_.clear();
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = computer_.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(computer_.home());
    process_->setStandardErrorFile(computer_.logPath(QStringLiteral("client")), QIODevice::Append);
    // The child is SIGKILLed if the test process dies, so clients never outlive the runner.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, process_.get(), [this] { read(); });
    QStringList args{QStringLiteral("netns"),   QStringLiteral("exec"),         ns_,
                     QStringLiteral("unshare"), QStringLiteral("--pid"),        QStringLiteral("--fork"),
                     QStringLiteral("--mount-proc"), QStringLiteral("--kill-child"), QStringLiteral("--"),
                     QStringLiteral(ZV_PEER_CLIENT), computer_.programDirectory(),
                     name_ + QStringLiteral("@school.cn"), QStringLiteral("pw123")};
    for (const QString &s : shares)
        args << QStringLiteral("--share") << s;
    process_->start(QStringLiteral("ip"), args);
    // waitReady expects exactly this many "shared" lines after "ready".
    shares_ = shares.size();
    return process_->waitForStarted(10000);
}

// Example: "ready id=7 port=5" fills ready_ with id→7 and port→5. Each share then needs a line of
// exactly three words, such as "shared a b", which maps a to b. A missing line comes back empty,
// splits into one word and fails.
bool Peer::waitReady(int timeoutMs)
{
    const QString ready = take(QStringLiteral("ready "), timeoutMs);
    if (ready.isEmpty())
        return false;
    ready_.clear();
    for (const QString &word : ready.mid(6).split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = word.indexOf(u'=');
        if (eq > 0)
            ready_.insert(word.left(eq), word.mid(eq + 1));
    }
    for (qsizetype i = 0; i < shares_; ++i) {
        const QString line = take(QStringLiteral("shared "), 10000);
        const QStringList w = line.split(u' ');
        if (w.size() != 3)
            return false;
        shared.insert(w[1], w[2]);
    }
    return true;
}

// Bytes after the last newline stay in partial_ until the rest of their line arrives.
void Peer::read()
{
    partial_ += process_->readAllStandardOutput();
    qsizetype end;
    while ((end = partial_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(partial_.left(end));
        partial_.remove(0, end + 1);
    }
}

// Returns the first line with the prefix and removes it and every line before it. Those lines are
// kept in taken_. The wait also ends if the process exits. An empty result means no match before
// the timeout or the exit.
QString Peer::take(const QString &prefix, int timeoutMs)
{
    QString found;
    auto scan = [&] {
        for (qsizetype i = 0; i < lines_.size(); ++i)
            if (lines_[i].startsWith(prefix)) {
                taken_ = lines_.mid(0, i + 1);
                found = lines_[i];
                lines_.remove(0, i + 1);
                return true;
            }
        return false;
    };
    test::waitFor([&] { return scan() || (process_ && process_->state() == QProcess::NotRunning); }, timeoutMs);
    if (found.isEmpty())
        scan();
    return found;
}

void Peer::send(const QString &command)
{
    // Commands to a stopped client are dropped silently.
    if (process_ && process_->state() == QProcess::Running)
        process_->write((command + u'\n').toUtf8());
}

bool Peer::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

// Killing the namespace's first process makes the kernel kill everything else in that PID
// namespace. After that, ip and unshare are waited for and killed only if they linger.
void Peer::killAll()
{
    if (!process_)
        return;
    // ip netns exec becomes unshare, which forks the namespace's first process.
    const qint64 init = e2e::firstChildOf(process_->processId());
    if (init > 0)
        ::kill(pid_t(init), SIGKILL);
    if (process_->state() != QProcess::NotRunning) {
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}

qint64 Peer::nodePid() const
{
    // Returns the first pid that e2e::processesOf lists for this computer's Zorvan_C file, or -1
    // if it lists none.
    const QList<qint64> nodes = e2e::processesOf(computer_.computerFile(QStringLiteral("Zorvan_C")));
    return nodes.isEmpty() ? -1 : nodes.first();
}

QString Peer::log() const
{
    QFile f(computer_.logPath(QStringLiteral("client")));
    // Returns the whole client log, or an empty string if the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// --- ServerProcess ---------------------------------------------------------------

ServerProcess::~ServerProcess()
{
    stop();
}

// why is written on both failure paths, so it must not be null. The server's combined output is
// collected in log_, and start waits up to 30 seconds for "[server] ready" to appear in it.
bool ServerProcess::start(const QString &ns, const QString &a, const QString &b, const QString &dataDir, QString *why)
{
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_->start(QStringLiteral("ip"),
                    {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral(ZV_SERVER),
                     QStringLiteral("--data-dir"), dataDir, QStringLiteral("--address"), a,
                     QStringLiteral("--alt-address"), b, QStringLiteral("--udp-port"), QStringLiteral("80"),
                     QStringLiteral("--tcp-port"), QStringLiteral("80"), QStringLiteral("--relay-port"),
                     QStringLiteral("8000"), QStringLiteral("--no-portal"), QStringLiteral("--initial-points"),
                     QStringLiteral("1000"), QStringLiteral("--verbose")});
    if (!process_->waitForStarted(10000)) {
        *why = QStringLiteral("zorvan-server did not start: ") + process_->errorString();
        return false;
    }
    QObject::connect(process_.get(), &QProcess::readyRead, process_.get(),
                     [this] { log_ += QString::fromLocal8Bit(process_->readAll()); });
    if (!test::waitFor([this] { return log_.contains(QStringLiteral("[server] ready")); }, 30000)) {
        *why = QStringLiteral("zorvan-server not ready: ") + log_;
        return false;
    }
    return true;
}

void ServerProcess::stop()
{
    if (!process_)
        return;
    // The server gets no graceful shutdown; it is killed at once.
    process_->kill();
    process_->waitForFinished(5000);
    process_.reset();
}

// --- Internet --------------------------------------------------------------------

Internet::Internet(QString prefix, QString root) : prefix_(std::move(prefix)), root_(std::move(root))
{
    // The script's reap step runs before any network is built.
    script({QStringLiteral("reap")});
}

Internet::~Internet()
{
    // Clients are killed first, then the server, and only then are the namespaces removed.
    peers_.clear();
    server_.stop();
    script({QStringLiteral("down"), prefix_});
}

ProcessRun Internet::script(const QStringList &args)
{
    return run(QStringLiteral(ZV_NETNS_SCRIPT), args);
}

QString Internet::addPublic()
{
    // Values are stored under "pub"; startServer and addComputer read SERVER_A, SERVER_B and
    // PUBLIC_NS from there, so this must run first.
    const ProcessRun r = script({QStringLiteral("public"), prefix_});
    if (r.exitCode != 0)
        return QStringLiteral("public: ") + r.err;
    values_.insert(QStringLiteral("pub"), parseValues(r.out));
    return {};
}

QString Internet::addSite(const QString &name, int number, const QString &mode)
{
    // An empty mode uses the script's "second" step, and a non-empty mode is passed to its "site"
    // step.
    const ProcessRun r = mode.isEmpty()
                             ? script({QStringLiteral("second"), prefix_, QString::number(number)})
                             : script({QStringLiteral("site"), prefix_, QString::number(number), mode});
    if (r.exitCode != 0)
        return name + QStringLiteral(": ") + r.err;
    QHash<QString, QString> v = parseValues(r.out);
    if (mode.isEmpty())
        v.insert(QStringLiteral("ROUTER_NS"), prefix_ + QStringLiteral("r%1").arg(number));
    values_.insert(name, v);
    return {};
}

QString Internet::startServer()
{
    QString why;
    if (!server_.start(value(QStringLiteral("pub"), "PUBLIC_NS"), value(QStringLiteral("pub"), "SERVER_A"),
                       value(QStringLiteral("pub"), "SERVER_B"), root_ + QStringLiteral("/server"), &why))
        return why;
    return {};
}

QString Internet::addComputer(const QString &name)
{
    DeployConfig deploy;
    deploy.serverAddress = value(QStringLiteral("pub"), "SERVER_A");
    deploy.serverHost = deploy.serverAddress;
    deploy.tcpPort = 80;
    deploy.udpPort = 80;
    // HOST_NS is read from the values that addSite stored under the same name; it is empty if no
    // such site was added.
    auto peer = std::make_unique<Peer>(name, value(name, "HOST_NS"), root_ + u'/' + name);
    QString why;
    if (!peer->computer().layOut(deploy, &why))
        return name + QStringLiteral(": ") + why;
    // Reusing a name destroys the old Peer, which kills its client. If layOut fails, no peer is
    // stored.
    peers_[name] = std::move(peer);
    return {};
}

QString Internet::value(const QString &name, const char *key) const
{
    // An unknown name or key yields an empty string.
    return values_.value(name).value(QString::fromLatin1(key));
}

} // namespace zv::netpaths
