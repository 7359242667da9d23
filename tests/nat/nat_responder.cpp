/*
 * Plays two scripted NAT detection servers on loopback for the detector tests. start binds four
 * UDP sockets, a primary and an alternate port on each of two addresses, and routes each socket's
 * readyRead to readFrom with its role. readFrom logs every datagram in received_ and passes those
 * arriving at the two primary ports to answer, which picks a reply and the socket it leaves from
 * by verb and by script_. findFreeBase picks the base port before start, and count queries the log
 * afterwards.
 */
#include "tests/nat/nat_responder.h"

#include "common/nat/nattype.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

namespace zv::test {

namespace {

// Roles in bind order, with U the base port: A at U, A at U+1, B at U+1, B at U+2; only kFirst and
// kSecond answer.
enum Role { kFirst, kFirstAlt, kSecondAlt, kSecond };

// Matches the request datagram of either variant, so one responder serves Client and Node
// detectors.
bool isVerb(const QByteArray &payload, nat::Request request)
{
    return payload == nat::requestDatagram(nat::Variant::Client, request)
        || payload == nat::requestDatagram(nat::Variant::Node, request);
}

QString ipText(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

NatResponder::NatResponder() = default;
NatResponder::~NatResponder() = default;

bool NatResponder::start(const QHostAddress &a, const QHostAddress &b, quint16 udpPort, QString *error)
{
    struct Binding {
        std::unique_ptr<QUdpSocket> *socket;
        QHostAddress address;
        int port;
        Role role;
    };
    // Ports are int so that U+1 or U+2 past 65535 fails the check below instead of wrapping.
    const Binding bindings[] = {{&a0_, a, udpPort, kFirst},
                          {&a1_, a, udpPort + 1, kFirstAlt},
                          {&b1_, b, udpPort + 1, kSecondAlt},
                          {&b2_, b, udpPort + 2, kSecond}};
    for (const auto &binding : bindings) {
        auto socket = std::make_unique<QUdpSocket>();
        // DontShareAddress makes the bind fail while any other socket holds the port.
        if (binding.port > 65535 || !socket->bind(binding.address, static_cast<quint16>(binding.port), QAbstractSocket::DontShareAddress)) {
            if (error)
                *error = QStringLiteral("cannot bind %1:%2: %3").arg(binding.address.toString()).arg(binding.port).arg(socket->errorString());
            return false;
        }
        QUdpSocket *raw = socket.get();
        const Role role = binding.role;
        connect(raw, &QUdpSocket::readyRead, this, [this, raw, role] { readFrom(raw, role); });
        *binding.socket = std::move(socket);
    }
    return true;
}

void NatResponder::readFrom(QUdpSocket *socket, int role)
{
    // Each datagram, of at most 2048 bytes, is logged and signalled before any reply, so datagrams
    // at the alternates or from ignored senders still count.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram d = socket->receiveDatagram(2048);
        if (!d.isValid())
            break;
        received_.append({d.data(), socket->localPort(), ipText(d.senderAddress())});
        Q_EMIT requestSeen(d.data());
        if (role == kFirst || role == kSecond)
            answer(socket, role, d.data(), d.senderAddress(), static_cast<quint16>(d.senderPort()));
    }
}

void NatResponder::answer(QUdpSocket *socket, int role, const QByteArray &payload, const QHostAddress &from, quint16 fromPort)
{
    if (script_.ignoreFrom.contains(ipText(from)))
        return;
    const bool first = role == kFirst;
    if (isVerb(payload, nat::Request::ChangeRequest)) {
        if (first ? !script_.answerRequestFirst : !script_.answerRequestSecond)
            return;
        QString mapped = first ? script_.mappedFirst : script_.mappedSecond;
        if (mapped.isEmpty())
            mapped = ipText(from) + u':' + QString::number(fromPort);
        const QByteArray reply = QByteArray("s_re_change_request0.5") + "\r\n" + mapped.toLatin1();
        // The reply then leaves from a third socket, bound once on first use to that address and a
        // system-chosen port.
        if (!script_.requestRepliesFrom.isNull()) {
            if (!third_) {
                third_ = std::make_unique<QUdpSocket>();
                third_->bind(script_.requestRepliesFrom, 0);
            }
            third_->writeDatagram(reply, from, fromPort);
            return;
        }
        socket->writeDatagram(reply, from, fromPort);
    } else if (isVerb(payload, nat::Request::ChangeIpPort)) {
        // A request at A:U is answered from B:U+1, one at B:U+2 from A:U+1.
        if (script_.answerIpPort)
            (first ? b1_ : a1_)->writeDatagram(QByteArray("s_re_change_ip_port0.5"), from, fromPort);
    } else if (isVerb(payload, nat::Request::ChangePort)) {
        if (!script_.answerPort)
            return;
        // Same address, alternate port: A:U+1 for kFirst, B:U+1 for kSecond.
        QUdpSocket *out = first ? a1_.get() : b1_.get();
        if (script_.portReplyDelayMs > 0) {
            // With out as context, the delayed reply is dropped if that socket is destroyed first.
            QTimer::singleShot(script_.portReplyDelayMs, out, [out, from, fromPort] {
                out->writeDatagram(QByteArray("s_re_change_port0.5"), from, fromPort);
            });
        } else {
            out->writeDatagram(QByteArray("s_re_change_port0.5"), from, fromPort);
        }
    }
}

// Port U+1 is shared by both alternates, so a count there sums both addresses.
int NatResponder::count(const QByteArray &payload, quint16 toPort) const
{
    int n = 0;
    for (const auto &r : received_) {
        if (r.payload == payload && r.toPort == toPort)
            ++n;
    }
    return n;
}

// Tries up to 200 random bases in [20000, 60000); returns the first where base to base+2 bind on
// both addresses, else 0. The probes close at the end of each attempt, which frees the ports for
// start.
quint16 NatResponder::findFreeBase(const QHostAddress &a, const QHostAddress &b)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint16 base = static_cast<quint16>(QRandomGenerator::global()->bounded(20000, 60000));
        bool ok = true;
        std::vector<std::unique_ptr<QUdpSocket>> probes;
        for (const QHostAddress &addr : {a, b}) {
            for (int k = 0; k < 3 && ok; ++k) {
                auto s = std::make_unique<QUdpSocket>();
                ok = s->bind(addr, static_cast<quint16>(base + k), QAbstractSocket::DontShareAddress);
                probes.push_back(std::move(s));
            }
        }
        if (ok)
            return base;
    }
    return 0;
}

} // namespace zv::test
