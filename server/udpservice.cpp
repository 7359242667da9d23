/*
 * Four UDP sockets on two addresses and three consecutive ports answer NAT probes, endpoint
 * registrations and punch requests. Each readable socket is drained in bounded batches, and each
 * datagram is split into lines and dispatched on its first line. Probe verbs echo the sender's
 * observed endpoint back from the same socket, from the one with the other port, or from the one
 * with the other address and port. Registrations and punch requests use the shared ServerState
 * maps: endpoints keyed by computer ID, and endpointOwners keyed by endpoint text.
 */
#include "server/udpservice.h"

#include "common/verbs.h"
#include "server/controlserver.h"
#include "server/serverlog.h"

#include <QNetworkDatagram>

namespace zv::server {

namespace {
// receiveDatagram cuts longer datagrams to this many bytes.
constexpr qint64 kMaxDatagram = 2048;
// Caps the datagrams handled in one call of onReadable; any left over are requeued.
constexpr int kMaxDatagramsPerEvent = 256;

// Turns CRLF and lone CR into LF, splits, and drops only trailing empty lines, so an inner empty
// line keeps its position. CRLF must be replaced first, since replacing CR alone would turn "\r\n"
// into two breaks. Example: "A\r\nB\r\n" becomes "A\nB\n", splits into A, B and an empty line, and
// returns A and B.
QList<QByteArray> splitDatagramLines(const QByteArray &data)
{
    QByteArray t = data;
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    QList<QByteArray> lines = t.split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
} // namespace

UdpService::UdpService(ServerState &state, QObject *parent) : QObject(parent), state_(state)
{
    // The loop index is used as the Socket value, so the order of sockets_, of the addresses in
    // bind() and of the enumerators must agree.
    for (int i = 0; i < 4; ++i) {
        connect(&sockets_[i], &QUdpSocket::readyRead, this, [this, i] { onReadable(Socket(i)); });
    }
}

// Picks the socket that differs in both address and port: A:U answers from B:U+1, A:U+1 answers
// from B:U+2, and either B socket answers from A:U.
UdpService::Socket UdpService::changedAddressAndPort(Socket on)
{
    switch (on) {
    case MainA:
        return AltAddrB;   // B:U+1
    case AltPortA:
        return SecondB;    // B:U+2
    case AltAddrB:
    case SecondB:
        return MainA;
    }
    return MainA;
}

// Picks the socket on the same address with the other port: A:U and A:U+1 swap, and so do B:U+1
// and B:U+2.
UdpService::Socket UdpService::changedPort(Socket on)
{
    switch (on) {
    case MainA:
        return AltPortA;
    case AltPortA:
        return MainA;
    case AltAddrB:
        return SecondB;
    case SecondB:
        return AltAddrB;
    }
    return MainA;
}

bool UdpService::bind()
{
    const ServerConfig &c = state_.config;
    const struct {
        QHostAddress address;
        quint16 port;
    } where[4] = {{c.address, c.udpPort},
                  {c.address, quint16(c.udpPort + 1)},
                  {c.altAddress, quint16(c.udpPort + 1)},
                  {c.altAddress, quint16(c.udpPort + 2)}};
    // Stops at the first port that cannot be bound and returns false; sockets bound before it stay
    // bound.
    for (int i = 0; i < 4; ++i) {
        if (!sockets_[i].bind(where[i].address, where[i].port)) {
            logLine("udp", QStringLiteral("cannot bind %1: %2")
                               .arg(endpointText(where[i].address.toString(), where[i].port), sockets_[i].errorString()));
            return false;
        }
        logLine("udp", QStringLiteral("listening on udp %1").arg(endpointText(where[i].address.toString(), where[i].port)));
    }
    return true;
}

void UdpService::onReadable(Socket which)
{
    QUdpSocket &s = sockets_[which];
    for (int n = 0; n < kMaxDatagramsPerEvent && s.hasPendingDatagrams(); ++n) {
        const QNetworkDatagram d = s.receiveDatagram(kMaxDatagram);
        if (!d.isValid())
            break;
        handle(which, d.data(), peerAddressOf(d.senderAddress()), quint16(d.senderPort()));
    }
    if (s.hasPendingDatagrams()) {
        // Leaves the rest to the next turn of the event loop, so one busy
        // sender cannot hold the server.
        QMetaObject::invokeMethod(this, [this, which] { onReadable(which); }, Qt::QueuedConnection);
    }
}

void UdpService::reply(Socket via, const QByteArray &data, const QHostAddress &to, quint16 port)
{
    sockets_[via].writeDatagram(data, to, port);
}

void UdpService::handle(Socket which, const QByteArray &data, const QHostAddress &from, quint16 port)
{
    const QString sender = endpointText(from.toString(), port);
    if (data.isEmpty()) {
        // Keep-alive of a registered node.
        const qint64 id = state_.endpointOwners.value(sender, 0);
        // An ID of 0 means the endpoint is unknown; only a known computer with a stored endpoint
        // gets its seen timer restarted.
        auto it = state_.endpoints.find(id);
        if (id && it != state_.endpoints.end())
            it->seen.restart();
        logDetail("udp", sender + QStringLiteral(" keep-alive") + (id ? QStringLiteral(" of computer %1").arg(id) : QString()));
        return;
    }
    const QList<QByteArray> lines = splitDatagramLines(data);
    const QString verb = lines.isEmpty() ? QString() : QString::fromLatin1(lines.first());
    // Every probe answer is the reply verb, a line break and the sender's endpoint as this server
    // saw it.
    const QByteArray mapped = "\r\n" + sender.toLatin1();
    if (verb == verb::kChangeRequest || verb == verb::kNodeChangeRequest) {
        logDetail("udp", sender + QStringLiteral(" -> ") + verb);
        reply(which, verb::kReChangeRequest.toLatin1() + mapped, from, port);
    } else if (verb == verb::kChangeIpPort || verb == verb::kNodeChangeIpPort) {
        logDetail("udp", sender + QStringLiteral(" -> ") + verb);
        reply(changedAddressAndPort(which), verb::kReChangeIpPort.toLatin1() + mapped, from, port);
    } else if (verb == verb::kChangePort || verb == verb::kNodeChangePort) {
        logDetail("udp", sender + QStringLiteral(" -> ") + verb);
        reply(changedPort(which), verb::kReChangePort.toLatin1() + mapped, from, port);
    } else if (verb == verb::kUdpLogin) {
        registerEndpoint(which, lines, from, port);
    } else if (verb.startsWith(verb::kP2PAskFor)) {
        forwardPunch(verb.mid(verb::kP2PAskFor.size()), from, port);
    } else {
        if (verbose())
            logLimited(state_.noise, "udp", from.toString(), sender + QStringLiteral(" unknown datagram of %1 bytes").arg(data.size()));
    }
}

void UdpService::registerEndpoint(Socket which, const QList<QByteArray> &lines, const QHostAddress &from, quint16 port)
{
    const QString sender = endpointText(from.toString(), port);
    bool idOk = false, portOk = false, natOk = false;
    const qint64 id = lines.value(1).toLongLong(&idOk);
    const QString localAddress = QString::fromLatin1(lines.value(2));
    const int localPort = lines.value(3).toInt(&portOk);
    const int nat = lines.value(4).toInt(&natOk);
    QHostAddress local;
    // Needs exactly five lines: verb, computer ID, local address, local port and a NAT type from 0
    // to 6. Anything else drops the datagram without a reply.
    if (lines.size() != 5 || !idOk || !portOk || !natOk || localPort < 0 || localPort > 65535 || nat < 0 || nat > 6
        || !local.setAddress(localAddress)) {
        logLimited(state_.noise, "udp", from.toString(), sender + QStringLiteral(" malformed endpoint registration"));
        return;
    }
    // Only the address must match the session's address, not the port.
    ControlSession *node = state_.node(id);
    // Only a computer logged in from the same address may place its endpoint.
    if (!node || node->peerAddress() != from) {
        logLimited(state_.noise, "udp", from.toString(), sender + QStringLiteral(" endpoint registration for computer %1 refused: not logged in from there").arg(id));
        return;
    }
    // The local address is stored as QHostAddress prints it; the public side is the datagram's own
    // source. It is kept in memory and in the store before the acknowledgement goes out on the
    // receiving socket.
    ComputerEndpoint e{local.toString(), localPort, nat, from.toString(), port};
    state_.setEndpoint(id, e);
    state_.store.saveEndpoint(id, e);
    logLine("udp", QStringLiteral("computer %1 endpoint %2 (local %3, NAT type %4)")
                       .arg(id).arg(sender, endpointText(e.localAddress, localPort)).arg(nat));
    reply(which, verb::kPortUpdateOk.toLatin1(), from, port);
}

void UdpService::forwardPunch(const QString &target, const QHostAddress &from, quint16 port)
{
    const QString sender = endpointText(from.toString(), port);
    qint64 id = state_.endpointOwners.value(target, 0);
    if (!id) {
        // The client may know the node by its binding (same NAT).
        for (auto it = state_.endpoints.cbegin(); it != state_.endpoints.cend(); ++it) {
            if (endpointText(it->endpoint.localAddress, it->endpoint.localPort) == target) {
                id = it.key();
                break;
            }
        }
    }
    const auto it = state_.endpoints.constFind(id);
    // The node needs a stored endpoint and a live control session; otherwise the request is only
    // logged, with the target cut to 60 characters.
    if (!id || it == state_.endpoints.cend() || !state_.node(id)) {
        logLimited(state_.noise, "udp", from.toString(), sender + QStringLiteral(" punch request for unknown node %1").arg(target.left(60)));
        return;
    }
    const QHostAddress nodeAddress(it->endpoint.publicAddress);
    logLine("udp", sender + QStringLiteral(" punch request passed to computer %1 at %2").arg(id).arg(target));
    // Always sent from MainA to the node's public endpoint, naming the requester's endpoint.
    reply(MainA, (verb::kP2PAskForNode + sender).toLatin1(), nodeAddress, quint16(it->endpoint.publicPort));
}

} // namespace zv::server
