/*
 * Turns the server's command line into a ServerConfig, or into a message and an exit code.
 * parseCommandLine registers every option with its default, then stops at the first problem: a
 * parse error, an unexpected positional argument or a value out of range sets exitCode 2 and the
 * text. Help returns the help text alone. out.config is filled only when every check passes.
 */
#include "server/config.h"

#include <QCommandLineParser>
#include <QDir>

namespace zv::server {

// Accepts 0 to 65535. A negative, non-numeric or larger text yields nothing.
static std::optional<quint16> parsePort(const QString &text)
{
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (!ok || v > 65535)
        return std::nullopt;
    return static_cast<quint16>(v);
}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Zorvan central server, relay server and search portal.\n"
        "Control channel on A:tcp-port, NAT detection on A:udp-port, A:udp-port+1, B:udp-port+1 and "
        "B:udp-port+2, relay on A:relay-port, portal on A:http-port."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    // There is no default here: an unset data folder becomes server-data under the working
    // directory below.
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Folder of the server database (created when missing)."), QStringLiteral("DIR"));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("First address A (default 127.0.0.1)."), QStringLiteral("A"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption alt(QStringLiteral("alt-address"), QStringLiteral("Second address B, the second detection server (default 127.0.0.2)."), QStringLiteral("B"), QStringLiteral("127.0.0.2"));
    const QCommandLineOption tcp(QStringLiteral("tcp-port"), QStringLiteral("Control channel port on A (default 80)."), QStringLiteral("P"), QStringLiteral("80"));
    const QCommandLineOption udp(QStringLiteral("udp-port"), QStringLiteral("UDP port U on A (default 80); U+1 on A and B, U+2 on B are used too."), QStringLiteral("U"), QStringLiteral("80"));
    const QCommandLineOption relay(QStringLiteral("relay-port"), QStringLiteral("Relay server port on A (default 8000)."), QStringLiteral("R"), QStringLiteral("8000"));
    const QCommandLineOption relayAddr(QStringLiteral("relay-address"), QStringLiteral("Relay address named to clients and nodes (default A)."), QStringLiteral("ADDR"));
    const QCommandLineOption noRelay(QStringLiteral("no-relay"), QStringLiteral("Runs no relay server; relay requests are answered with port 0."));
    const QCommandLineOption http(QStringLiteral("http-port"), QStringLiteral("Search portal port on A (default 8080)."), QStringLiteral("H"), QStringLiteral("8080"));
    const QCommandLineOption noPortal(QStringLiteral("no-portal"), QStringLiteral("Runs no search portal."));
    const QCommandLineOption policy(QStringLiteral("update-policy"), QStringLiteral("none, optional or mandatory (default none)."), QStringLiteral("POLICY"), QStringLiteral("none"));
    const QCommandLineOption target(QStringLiteral("update-target"), QStringLiteral("Update target named in update replies (path or address)."), QStringLiteral("TARGET"));
    const QCommandLineOption admin(QStringLiteral("admin-token"), QStringLiteral("Enables the portal's admin actions for requests from loopback carrying this token."), QStringLiteral("TOKEN"));
    const QCommandLineOption points(QStringLiteral("initial-points"), QStringLiteral("Points of a new account (default 10)."), QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption maxConn(QStringLiteral("max-connections"), QStringLiteral("Simultaneous control connections (default 1000)."), QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption maxFrame(QStringLiteral("max-frame-kib"), QStringLiteral("Largest accepted message in KiB (default 2048)."), QStringLiteral("KIB"), QStringLiteral("2048"));
    const QCommandLineOption idle(QStringLiteral("idle-timeout"), QStringLiteral("Seconds after which a silent control connection is closed (default 600)."), QStringLiteral("S"), QStringLiteral("600"));
    const QCommandLineOption perAddress(QStringLiteral("max-connections-per-address"), QStringLiteral("Simultaneous control (and relay) connections from one address (default 64)."), QStringLiteral("N"), QStringLiteral("64"));
    const QCommandLineOption anonIdle(QStringLiteral("anonymous-idle-timeout"), QStringLiteral("Seconds a connection that has not logged in may stay silent (default 90)."), QStringLiteral("S"), QStringLiteral("90"));
    const QCommandLineOption budget(QStringLiteral("partial-frame-budget-kib"), QStringLiteral("Unfinished messages of all connections together, in KiB (default 262144)."), QStringLiteral("KIB"), QStringLiteral("262144"));
    // Both password defaults come from PasswordCost::interactive(), with the memory shown in KiB,
    // so the parsed default follows it.
    const QCommandLineOption pwOps(QStringLiteral("password-ops"), QStringLiteral("Argon2id passes per password hash (default 2)."), QStringLiteral("N"), QString::number(PasswordCost::interactive().opsLimit));
    const QCommandLineOption pwMem(QStringLiteral("password-mem-kib"), QStringLiteral("Argon2id memory per password hash in KiB (default 65536)."), QStringLiteral("KIB"), QString::number(PasswordCost::interactive().memLimitBytes / 1024));
    const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")}, QStringLiteral("Logs every message, not only connection events and requests."));
    // Every option must be in this list to be recognised; using one that is left out is a parse
    // error.
    for (const auto *o : {&help, &dataDir, &address, &alt, &tcp, &udp, &relay, &relayAddr, &noRelay, &http, &noPortal,
                          &policy, &target, &admin, &points, &maxConn, &maxFrame, &idle, &perAddress, &anonIdle, &budget, &pwOps, &pwMem, &verbose})
        p.addOption(*o);

    ParsedCommandLine out;
    // parse, unlike process, neither prints nor exits, so the caller decides what to do with the
    // message.
    if (!p.parse(arguments)) {
        out.exitCode = 2;
        out.message = p.errorText() + u'\n';
        return out;
    }
    if (p.isSet(help)) {
        out.message = p.helpText();
        return out;
    }
    // The server takes no positional arguments; the first one found is named in the message.
    if (!p.positionalArguments().isEmpty()) {
        out.exitCode = 2;
        out.message = QStringLiteral("unexpected argument: %1\n").arg(p.positionalArguments().first());
        return out;
    }
    // Returns a copy of out with exitCode 2 and the text ending in a newline, so each check can
    // return fail(...) directly.
    auto fail = [&out](const QString &text) {
        out.exitCode = 2;
        out.message = text + u'\n';
        return out;
    };

    ServerConfig c;
    c.dataDir = p.isSet(dataDir) ? p.value(dataDir) : QDir::currentPath() + QStringLiteral("/server-data");
    // Both addresses must be IPv4 and different, since NAT detection listens on each of them.
    if (!c.address.setAddress(p.value(address)) || c.address.protocol() != QAbstractSocket::IPv4Protocol)
        return fail(QStringLiteral("--address needs an IPv4 address"));
    if (!c.altAddress.setAddress(p.value(alt)) || c.altAddress.protocol() != QAbstractSocket::IPv4Protocol)
        return fail(QStringLiteral("--alt-address needs an IPv4 address"));
    if (c.address == c.altAddress)
        return fail(QStringLiteral("--address and --alt-address must differ"));
    // A table of the four port options and the fields they fill lets one loop parse them all. The
    // error names the option by its first name, as in --tcp-port.
    const struct {
        const QCommandLineOption *option;
        quint16 *port;
    } ports[] = {{&tcp, &c.tcpPort}, {&udp, &c.udpPort}, {&relay, &c.relayPort}, {&http, &c.httpPort}};
    for (const auto &entry : ports) {
        const auto v = parsePort(p.value(*entry.option));
        if (!v)
            return fail(QStringLiteral("--%1 needs a port number").arg(entry.option->names().constFirst()));
        *entry.port = *v;
    }
    // U+1 and U+2 must fit as well: 65533 is the highest allowed value, giving 65535, while 65534
    // would need 65536.
    if (c.udpPort > 65533)
        return fail(QStringLiteral("--udp-port must leave room for U+2"));
    c.relayEnabled = !p.isSet(noRelay);
    c.portalEnabled = !p.isSet(noPortal);
    // Without --relay-address the relay is named by the text form of A.
    c.relayPublicAddress = p.isSet(relayAddr) ? p.value(relayAddr) : c.address.toString();
    const QString pol = p.value(policy);
    if (pol == u"none")
        c.updatePolicy = UpdatePolicy::None;
    else if (pol == u"optional")
        c.updatePolicy = UpdatePolicy::Optional;
    else if (pol == u"mandatory")
        c.updatePolicy = UpdatePolicy::Mandatory;
    else
        return fail(QStringLiteral("--update-policy is none, optional or mandatory"));
    c.updateTarget = p.value(target);
    // A policy other than none needs a target to name in update replies.
    if (c.updatePolicy != UpdatePolicy::None && c.updateTarget.isEmpty())
        return fail(QStringLiteral("--update-policy optional or mandatory needs --update-target"));
    c.adminToken = p.value(admin);
    bool ok = false;
    c.initialPoints = p.value(points).toInt(&ok);
    // Zero initial points are allowed; only negative or non-numeric values fail.
    if (!ok || c.initialPoints < 0)
        return fail(QStringLiteral("--initial-points needs a number"));
    c.maxConnections = p.value(maxConn).toInt(&ok);
    if (!ok || c.maxConnections < 1 || c.maxConnections > 100000)
        return fail(QStringLiteral("--max-connections needs a number from 1 to 100000"));
    const int kib = p.value(maxFrame).toInt(&ok);
    if (!ok || kib < 4 || kib > 65536)
        return fail(QStringLiteral("--max-frame-kib needs a number from 4 to 65536"));
    // Converts KiB to bytes in qsizetype: the default 2048 gives 2097152, and the maximum 65536
    // gives 64 MiB.
    c.maxFrameBytes = qsizetype(kib) * 1024;
    c.idleTimeoutSec = p.value(idle).toInt(&ok);
    if (!ok || c.idleTimeoutSec < 1)
        return fail(QStringLiteral("--idle-timeout needs a number of seconds"));
    c.maxConnectionsPerAddress = p.value(perAddress).toInt(&ok);
    if (!ok || c.maxConnectionsPerAddress < 1 || c.maxConnectionsPerAddress > 100000)
        return fail(QStringLiteral("--max-connections-per-address needs a number from 1 to 100000"));
    c.anonymousIdleSec = p.value(anonIdle).toInt(&ok);
    if (!ok || c.anonymousIdleSec < 1)
        return fail(QStringLiteral("--anonymous-idle-timeout needs a number of seconds"));
    const qint64 budgetKib = p.value(budget).toLongLong(&ok);
    // The upper bound is 67108864 KiB (64 GiB) and the default 262144 KiB is 256 MiB. budgetKib is
    // qint64, so the product with 1024 below cannot overflow.
    if (!ok || budgetKib < 4 || budgetKib > 64LL * 1024 * 1024)
        return fail(QStringLiteral("--partial-frame-budget-kib needs a number from 4 to 67108864"));
    c.partialFrameBudget = budgetKib * 1024;
    const qulonglong ops = p.value(pwOps).toULongLong(&ok);
    if (!ok || ops < 1 || ops > 64)
        return fail(QStringLiteral("--password-ops needs a number from 1 to 64"));
    const qulonglong memKib = p.value(pwMem).toULongLong(&ok);
    // Beyond the range check, PasswordCost::valid has the final say on the ops and memory pair,
    // with memory in bytes. A rejected pair reports the memory message.
    if (!ok || memKib < 8 || memKib > 4ULL * 1024 * 1024 || !PasswordCost::valid(ops, std::size_t(memKib) * 1024))
        return fail(QStringLiteral("--password-mem-kib needs a number from 8 to 4194304"));
    // ops and bytes are stored together; the default 65536 KiB becomes 67108864 bytes.
    c.passwordCost = {ops, std::size_t(memKib) * 1024};
    c.verbose = p.isSet(verbose);
    out.config = c;
    return out;
}

} // namespace zv::server
