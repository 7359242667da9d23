#pragma once
// A small internet in network namespaces for the download tests: the
// reference server on a public network (tests/netns/nat_topology.sh), sites
// behind Linux NAT routers of each kind, and on each site a teacher's computer
// whose client (zv_peer_client: the client's logic without windows) and node
// run in a PID namespace of their own inside the site's network namespace.
#include "tests/e2e/computers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace zv::netpaths {

struct ProcessRun {
    int exitCode = -1;
    QString out;
    QString err;
};
ProcessRun run(const QString &program, const QStringList &args, int timeoutMs = 60000);
// ip netns exec ns program args...
ProcessRun runIn(const QString &ns, const QString &program, const QStringList &args, int timeoutMs = 60000);

// Why this machine cannot build the network (not root, no namespaces, no
// NAT, no PID namespaces), or empty when it can.
QString unavailableReason();

// The KEY=value lines a topology command printed.
QHash<QString, QString> parseValues(const QString &out);

// A computer of the network: a program directory, and its client (with the
// node it starts) in a PID namespace of its own inside a network namespace.
// The client's output lines are read as they come.
class Peer {
public:
    Peer(QString name, QString ns, QString root);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    const QString &name() const { return name_; }
    const QString &ns() const { return ns_; }
    e2e::Computer &computer() { return computer_; }

    // Starts the client; the account is <name>@school.cn.
    bool start(const QStringList &shares = {});
    // Waits for its "ready" line and the "shared" lines of the files it was
    // started with.
    bool waitReady(int timeoutMs);
    // Waits for a line that starts with prefix, among the lines not taken yet;
    // takes it and every line before it. Empty when none came in time (or
    // the client ended).
    QString take(const QString &prefix, int timeoutMs);
    // The lines taken by the last take(), the matching one included.
    const QStringList &taken() const { return taken_; }
    void send(const QString &command);
    bool running() const;
    // SIGKILL to the namespace's first process: the client, its node and
    // everything else of this computer end at once.
    void killAll();
    // The node's process id as the test sees it, -1 when it does not run.
    qint64 nodePid() const;
    QString log() const;

    // From the "ready" line.
    QString natType() const { return ready_.value(QStringLiteral("nat")); }
    QString userId() const { return ready_.value(QStringLiteral("id")); }
    QString publicAddress() const { return ready_.value(QStringLiteral("public")); }
    // File name to feature code, from the "shared" lines.
    QHash<QString, QString> shared;

private:
    void read();

    QString name_;
    QString ns_;
    e2e::Computer computer_;
    std::unique_ptr<QProcess> process_;
    QStringList lines_;
    QStringList taken_;
    QByteArray partial_;
    QHash<QString, QString> ready_;
    qsizetype shares_ = 0;
};

// The reference server (control channel, detection ports and relay) in a
// namespace.
class ServerProcess {
public:
    ~ServerProcess();
    bool start(const QString &ns, const QString &a, const QString &b, const QString &dataDir, QString *why);
    QString log() const { return log_; }
    void stop();

private:
    std::unique_ptr<QProcess> process_;
    QString log_;
};

// The network of one run: namespaces whose names start with prefix (removed
// again when the object goes), the reference server on the public network,
// and the computers, whose folders and the server's data live under root.
class Internet {
public:
    Internet(QString prefix, QString root);
    ~Internet();
    Internet(const Internet &) = delete;
    Internet &operator=(const Internet &) = delete;

    // Each returns an error text, empty on success.
    QString addPublic();
    // A site behind its own router (tests/netns/nat_topology.sh modes); an
    // empty mode puts a second host behind the router of site number.
    QString addSite(const QString &name, int number, const QString &mode);
    QString startServer();
    // Lays out a computer on the site of that name, pointed at the server.
    QString addComputer(const QString &name);

    // A KEY=value the topology printed for a site ("pub" for the public
    // network): HOST_NS, HOST_ADDR, ROUTER_NS, SERVER_A...
    QString value(const QString &name, const char *key) const;
    ServerProcess &server() { return server_; }
    Peer &peer(const QString &name) { return *peers_.at(name); }
    std::map<QString, std::unique_ptr<Peer>> &peers() { return peers_; }
    const QString &root() const { return root_; }

    // Runs the topology script.
    static ProcessRun script(const QStringList &args);

private:
    QString prefix_;
    QString root_;
    ServerProcess server_;
    std::map<QString, std::unique_ptr<Peer>> peers_;
    QHash<QString, QHash<QString, QString>> values_;
};

} // namespace zv::netpaths
