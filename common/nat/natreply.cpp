/*
 * Builds the NAT detection request datagrams and reads the replies. requestDatagram picks the
 * client's or the node's verb for a request. parseNatReply accepts only the three reply verbs on
 * the first line. mappedIp keeps the address part of the mapped text that a change-request reply
 * carries.
 */
#include "common/nat/natreply.h"

#include "common/nat/nattype.h"
#include "common/verbs.h"
#include "platform/textfile.h"

namespace zv::nat {

QByteArray requestDatagram(Variant variant, Request request)
{
    const bool client = variant == Variant::Client;
    switch (request) {
    case Request::ChangeIpPort:
        return (client ? verb::kChangeIpPort : verb::kNodeChangeIpPort).toLatin1();
    case Request::ChangePort:
        return (client ? verb::kChangePort : verb::kNodeChangePort).toLatin1();
    case Request::ChangeRequest:
        break;
    }
    // ChangeRequest ends up here, and so does any value outside the enum.
    return (client ? verb::kChangeRequest : verb::kNodeChangeRequest).toLatin1();
}

std::optional<NatReply> parseNatReply(QByteArrayView datagram)
{
    if (datagram.isEmpty() || datagram.size() > kMaxReplyBytes)
        return std::nullopt;
    const QList<QByteArray> lines = platform::splitByteLines(datagram);
    if (lines.isEmpty())
        return std::nullopt;
    const QString verb = QString::fromLatin1(lines.front());
    NatReply reply;
    if (verb == verb::kReChangeRequest) {
        reply.kind = NatReply::Kind::ChangeRequest;
        // Only this reply carries a second line; without one, mapped keeps its default.
        if (lines.size() > 1)
            reply.mapped = QString::fromLatin1(lines[1]);
    } else if (verb == verb::kReChangeIpPort) {
        reply.kind = NatReply::Kind::ChangeIpPort;
    } else if (verb == verb::kReChangePort) {
        reply.kind = NatReply::Kind::ChangePort;
    } else {
        return std::nullopt;
    }
    return reply;
}

QString mappedIp(const QString &mapped)
{
    const qsizetype colon = mapped.indexOf(u':');
    return colon < 0 ? mapped : mapped.left(colon);
}

} // namespace zv::nat
