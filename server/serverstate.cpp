/*
 * Keeps ServerState's map from computer id to live UDP endpoint consistent with the reverse map
 * from "address:port" text to owner id, as endpoints move or are dropped.
 */
#include "server/serverstate.h"

#include "server/controlserver.h"

namespace zv::server {

QString endpointText(const QString &address, int port)
{
    return address + u':' + QString::number(port);
}

void ServerState::setEndpoint(qint64 computerId, const ComputerEndpoint &e)
{
    auto it = endpoints.find(computerId);
    if (it != endpoints.end()) {
        const QString old = endpointText(it->endpoint.publicAddress, it->endpoint.publicPort);
        // The old address is released only while it still names this computer, because another
        // computer may since have registered from the same address and port.
        if (endpointOwners.value(old) == computerId)
            endpointOwners.remove(old);
    }
    LiveEndpoint &live = endpoints[computerId];
    live.endpoint = e;
    live.seen.start();
    endpointOwners.insert(endpointText(e.publicAddress, e.publicPort), computerId);
}

void ServerState::dropEndpoint(qint64 computerId)
{
    const auto it = endpoints.find(computerId);
    if (it == endpoints.end())
        return;
    const QString at = endpointText(it->endpoint.publicAddress, it->endpoint.publicPort);
    if (endpointOwners.value(at) == computerId)
        endpointOwners.remove(at);
    endpoints.erase(it);
}

} // namespace zv::server

namespace zv::server {

ControlSession *ServerState::node(qint64 computerId) const
{
    // Returns nullptr both for unknown ids and for sessions already destroyed, since the QPointer
    // then holds null.
    return nodes.value(computerId).data();
}

} // namespace zv::server
