/*
 * Runs NAT detection at login over one UDP socket and copies the result into ClientState. The
 * constructor attaches the socket to a client-variant NatDetector and relays its trace, message
 * and hint signals. obtain feeds the detector the stored NAT type and detection servers, binds and
 * classifies, then writes back the type, the bound local address and, when there is one, the
 * public address.
 */
#include "client/core/loginnat.h"

#include "common/nat/natlog.h"
#include "common/nat/natreply.h"
#include "platform/netaddr.h"

namespace zv::client {

LoginNat::LoginNat(ClientState &state, QObject *parent)
    : QObject(parent), state_(state), socket_(new QUdpSocket(this)),
      detector_(nat::Variant::Client, state.stopwatches, this)
{
    socket_->setObjectName(QStringLiteral("IdUDPServer1"));
    detector_.setObjectName(QStringLiteral("NatDetector"));
    detector_.attach(socket_);
    connect(&detector_, &nat::NatDetector::trace, this, &LoginNat::trace);
    connect(&detector_, &nat::NatDetector::message, this, &LoginNat::message);
    connect(&detector_, &nat::NatDetector::hint, this, &LoginNat::hint);
}

nat::NatBindResult LoginNat::obtain()
{
    detector_.setNatType(state_.natType);
    detector_.setServers(
        nat::NatServers::make(state_.firstDetectionServer, state_.secondDetectionServer, state_.serverUdpPort));
    const QStringList addresses = platform::localIPv4Addresses(state_.deploy.localAddresses);
    // The result is also kept in last_; the detection log file lies in the computer folder.
    last_ = detector_.bindAndClassify(*socket_, addresses, state_.computerFile(nat::natLogFileName()));
    state_.natType = detector_.natType();
    // The local address changes only after a successful bind; otherwise the previous one stays.
    if (last_.bound)
        state_.localAddress = last_.localAddress;
    // The first server's mapping, when this login ran the detection and the
    // server answered; a type adopted from nat_type.log brings no address.
    if (!last_.adopted && !detector_.replySlots().a.isEmpty())
        state_.publicAddress = nat::mappedIp(detector_.replySlots().a);
    emit trace(QStringLiteral("nat_type=%1").arg(state_.natType));
    return last_;
}

} // namespace zv::client
