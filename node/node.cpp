/*
 * Runs the node's connection to the central server. The constructor wires the serving library, UDP
 * endpoint, relay links and index sync to this object, and four timers drive reading and the
 * silence watch, the heartbeat, UDP keep-alive and periodic index batches. connectAndLogin tries
 * two addresses, waits for the key and the login reply (handled by dispatch and loginReply), then
 * binds UDP and classifies the NAT. Every wait runs a nested event loop, so readControl, dispatch
 * and the timer slots can run inside connectAndLogin or the local index check; inProcedure_ and
 * indexCheckDepth_ keep either of those from starting again while suspended.
 */
#include "node/node.h"

#include "common/nat/natlog.h"
#include "common/store/store.h"
#include "common/verbs.h"
#include "node/indexsync.h"
#include "node/library.h"
#include "node/wait.h"
#include "platform/netaddr.h"

#include <QCoreApplication>
#include <QDate>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QScopeGuard>

namespace zv::node {

namespace {
// An IPv4-mapped IPv6 address becomes its dotted IPv4 text, so it compares equal to server
// addresses kept as text; any other address keeps its own text.
QString ipv4Text(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

// The object name is the key Node::timer looks the timer up by; the timer is not started here.
QTimer *makeTimer(QObject *parent, const char *name, int intervalMs)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(intervalMs);
    return timer;
}
} // namespace

Node::Node(NodeSettings settings, ComputerIdentity identity, store::Database &db, NatProbe &nat, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), identity_(std::move(identity)), db_(db), nat_(nat),
      stopwatches_(settings_.clock), splitter_(FrameSplitter::kDefaultLimit)
{
    const auto traceFn = [this](const QString &line) { trace(line); };
    library_ = std::make_unique<StoreServingLibrary>(db_, traceFn);
    udp_ = std::make_unique<UdpEndpoint>(*library_, files_, this, settings_.timings.serving);
    udp_->setObserver([this](const QString &a, quint16 p, const QByteArray &d) { observeDatagram(a, p, d); });
    // Only the three server addresses may ask for a punch; the empty check stops an unset
    // centralServer_ or secondServer_ from matching an empty address.
    udp_->engine().setPunchRequestSenders([this](const QString &address) {
        return !address.isEmpty()
               && (address == centralServer_ || address == secondServer_ || address == settings_.deploy.serverAddress);
    });
    // The id is read through a lambda at each use, so links and batches after a first
    // registration, which replaces identity_, carry the new id.
    relays_ = std::make_unique<RelayLinks>(*library_, files_, [this] { return identity_.computerId; }, this);
    relays_->setTimings(settings_.timings.relay);
    relays_->setLog(traceFn);
    sync_ = std::make_unique<IndexSync>(
        db_, [this](const QStringList &fields) { send(fields); }, [this] { return identity_.computerId; },
        [this] { return nat::readLibraryBusyFlag(natLogPath()); }, traceFn);
    sync_->setConfirmationWait(settings_.timings.confirmWaitMs, {});

    ClientSocket1 = new QTcpSocket(this);
    ClientSocket1->setObjectName(QStringLiteral("ClientSocket1"));
    connect(ClientSocket1, &QTcpSocket::readyRead, this, &Node::readControl);
    connect(ClientSocket1, &QTcpSocket::disconnected, this, &Node::onDisconnected);
    // Socket errors show only as failed attempts or a disconnection.
    connect(ClientSocket1, &QTcpSocket::errorOccurred, this, [](QAbstractSocket::SocketError) {});

    const NodeTimings &t = settings_.timings;
    Timer_read = makeTimer(this, "Timer_read", t.readTickMs);
    Timer_check_socket = makeTimer(this, "Timer_check_socket", t.checkSocketMs);
    Timer1 = makeTimer(this, "Timer1", t.keepAliveMs);
    Timer_update1 = makeTimer(this, "Timer_update1", t.updateMs);
    connect(Timer_read, &QTimer::timeout, this, &Node::readTick);
    connect(Timer_check_socket, &QTimer::timeout, this, &Node::checkSocketTick);
    connect(Timer1, &QTimer::timeout, this, &Node::keepAliveTick);
    connect(Timer_update1, &QTimer::timeout, this, &Node::updateTick);

    // Starts as the configured host; loginReply replaces it with the peer address actually
    // reached.
    centralServer_ = settings_.deploy.serverHost;
}

Node::~Node()
{
    // Cutting the socket's signals first keeps onDisconnected from running while the QObject base
    // destroys the socket with this node.
    ClientSocket1->disconnect(this);
}

QTimer *Node::timer(const QString &name) const
{
    // Also searches the UDP endpoint's sending tick; an unknown name gives nullptr.
    for (QTimer *t : {Timer_read, Timer_check_socket, Timer1, Timer_update1, udp_->sendingTick()}) {
        if (t->objectName() == name)
            return t;
    }
    return nullptr;
}

bool Node::connected() const
{
    return ClientSocket1->state() == QAbstractSocket::ConnectedState;
}

bool Node::uploadGateOpen() const
{
    return sync_->gateOpen();
}

void Node::start()
{
    stopwatches_.start(kGeneral);
    stopwatches_.start(kSilence);
    Timer_read->start();
    connectAndLogin();
}

void Node::letEventsThrough()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Clears the key state and resets the splitter to key -1 before connecting, so nothing from an
// earlier connection is decoded with its key. Succeeds only when the socket connects and dispatch
// sees the send-key message within attemptMs; on failure the socket is aborted so the next attempt
// starts unconnected.
bool Node::attempt(const QString &host)
{
    stopwatches_.start(kAttempt);
    keyReceived_ = false;
    splitter_.clear();
    splitter_.setKey(-1);
    ClientSocket1->abort();
    trace(QStringLiteral("connecting to ") + host);
    ClientSocket1->connectToHost(host, settings_.deploy.tcpPort);
    const bool ok = nestedWait([this] { return connected() && keyReceived_; }, settings_.timings.attemptMs);
    if (!ok) {
        ClientSocket1->abort();
        return false;
    }
    return true;
}

void Node::connectAndLogin()
{
    // The silence watch may fire inside the waits below; one procedure at a time.
    if (inProcedure_)
        return;
    // The guard clears the flag on every return path, including the early ones below.
    inProcedure_ = true;
    const auto done = qScopeGuard([this] { inProcedure_ = false; });

    // Reset so observeDatagram's re-registration rule stays off until bindUdp classifies again.
    natType_ = 0;
    // The configured server address is tried first, then centralServer_ (the configured host, or
    // the peer of the last login).
    if (!attempt(settings_.deploy.serverAddress) && !attempt(centralServer_)) {
        trace(QStringLiteral("central server unreachable"));
        return;
    }
    dropped_ = false;
    loggedIn_ = false;
    sendLogin();
    stopwatches_.start(kSilence);
    stopwatches_.start(kAttempt);
    // On no reply the socket stays open; readTick retries once the silence watch passes
    // silenceRetryMs.
    if (!nestedWait([this] { return loggedIn_; }, settings_.timings.loginMs)) {
        trace(QStringLiteral("no login reply"));
        return;
    }
    // The heartbeat timer runs only after a login.
    Timer_check_socket->start();
    stopwatches_.start(kHeartbeat);
    bindUdp();
}

void Node::bindUdp()
{
    const QStringList addresses = platform::localIPv4Addresses(settings_.deploy.localAddresses);
    const NatOutcome outcome = nat_.bindAndClassify(*udp_->socket(), addresses, centralServer_,
                                                    settings_.deploy.udpPort, secondServer_, natLogPath());
    // An unbound socket leaves natType_ 0, which skips the registration and Timer1 below.
    natType_ = outcome.bound ? outcome.natType : 0;
    trace(QStringLiteral("UDP %1:%2, NAT type %3").arg(outcome.localAddress).arg(outcome.localPort).arg(natType_));
    if (!outcome.bound)
        Q_EMIT udpEndpointUnavailable();
    if (!outcome.bound || natType_ == 0)
        return;
    // The registration is one datagram: until the server confirms it, each
    // keep-alive tick sends it again, so that a lost one does not leave the
    // computer unreachable over UDP until its next login.
    reRegister_ = true;
    sendUdpRegistration();
    Timer1->start();
}

void Node::sendUdpRegistration()
{
    const QByteArray datagram = lineList({verb::kUdpLogin, QString::number(identity_.computerId),
                                          udp_->localAddress(), QString::number(udp_->localPort()),
                                          QString::number(natType_)});
    udp_->send(centralServer_, settings_.deploy.udpPort, datagram);
}

void Node::sendLogin()
{
    const QString address = ipv4Text(ClientSocket1->localAddress());
    const QString port = QString::number(ClientSocket1->localPort());
    // A known id logs in with id and key; otherwise a first login sends a token of four numbers,
    // each closed by "!": the day count from the reference date in the code, a random number below
    // 2000000000, the process id modulo 1000000 and a random number below 1000000.
    if (identity_.computerId != 0) {
        send({verb::kNodeLogin, QString::number(identity_.computerId), identity_.computerKey, address,
              port});
        return;
    }
    const qint64 day = QDate(1899, 12, 30).daysTo(QDate::currentDate());
    auto *random = QRandomGenerator::global();
    const QString token = QString::number(day) + u'!' + QString::number(random->bounded(2000000000)) + u'!'
        + QString::number(QCoreApplication::applicationPid() % 1000000) + u'!'
        + QString::number(random->bounded(1000000)) + u'!';
    send({verb::kNodeFirstLogin, token, address, port});
}

void Node::send(const QStringList &fields)
{
    // Dropped without trace when not connected; the frame is scrambled with the splitter's current
    // key.
    if (!connected())
        return;
    ClientSocket1->write(encodeFrame(fields, splitter_.key()));
}

void Node::readControl()
{
    splitter_.append(ClientSocket1->readAll());
    if (splitter_.takeOverflow())
        trace(QStringLiteral("control channel: oversized message dropped"));
    // Each message is taken from the splitter before it is handled, so a
    // handler that lets events through (and so reads again) keeps the order.
    while (auto message = splitter_.next())
        dispatch(*message);
}

void Node::dispatch(const Message &message)
{
    // An empty message restarts the silence watch and does nothing else.
    if (message.isEmpty()) {
        stopwatches_.start(kSilence);
        return;
    }
    const QString verb = message.verb();
    if (verb == kSendKeyVerb) {
        // Only a field that parses as int32 counts as the key; attempt waits for this flag.
        if (parseInt32(message.field(1))) {
            keyReceived_ = true;
        }
        return;
    }
    if (verb == verb::kNodeFirstLoginReply) {
        loginReply(message, true);
    } else if (verb == verb::kNodeLoginReply) {
        loginReply(message, false);
    } else if (verb == verb::kIndexUpdateReply) {
        sync_->confirm();
        // Restarting the timer puts the next periodic batch a full updateMs after the
        // confirmation.
        Timer_update1->start();
    } else if (verb == verb::kNodeExit) {
        trace(QStringLiteral("the server closed the connection"));
        // abort can itself emit disconnected; onDisconnected's dropped_ check turns the second
        // call into nothing.
        ClientSocket1->abort();
        onDisconnected();
    } else if (verb == verb::kReplyRelay) {
        relays_->open(message.field(1), message.field(2));
    }
}

void Node::loginReply(const Message &message, bool first)
{
    if (first) {
        const auto id = parseInt32(message.field(1));
        // A missing, unparseable or non-positive id leaves the node not logged in, so the login
        // wait times out.
        if (!id || *id <= 0) {
            trace(QStringLiteral("registration reply without a computer id"));
            return;
        }
        identity_ = ComputerIdentity{*id, message.field(2)};
        // A failed write is only traced; the new id is still used for this run.
        if (!saveIdentity(pcDllPath(), identity_))
            trace(QStringLiteral("pc.dll could not be written"));
    }
    centralServer_ = ipv4Text(ClientSocket1->peerAddress());
    // The second detection server is field 4 in a first-login reply and field 1 otherwise.
    secondServer_ = message.field(first ? 4 : 1);
    loggedIn_ = true;
    trace(QStringLiteral("logged in as computer %1").arg(identity_.computerId));
    Q_EMIT loginSucceeded();
    // When field 2 is "1", the gate stays closed through the local index check so no batch goes
    // out during its event processing, then opens for a full rebuild; otherwise a login batch goes
    // out at once.
    if (message.field(2) == QStringLiteral("1")) {
        sync_->closeGate();
        localIndexCheckCommand();
        sync_->openGate();
        fullRebuildCommand();
    } else {
        sync_->openGate();
        sync_->announce(IndexSync::Kind::Login);
    }
}

void Node::onDisconnected()
{
    // Already reported and not logged in since: nothing more to do, so a repeated disconnection
    // signals once.
    if (!loggedIn_ && dropped_)
        return;
    dropped_ = true;
    loggedIn_ = false;
    sync_->closeGate();
    Timer_update1->stop();
    Q_EMIT disconnectedFromServer();
}

// With default timings: not logged in and silent for 61 s, the watch is restarted and a new
// procedure runs; logged in and silent for 200 s, it returns, as only past 300 s is the connection
// dropped and then retried.
void Node::readTick()
{
    if (ClientSocket1->bytesAvailable() > 0)
        readControl();
    const NodeTimings &t = settings_.timings;
    if (watch(kSilence) <= t.silenceRetryMs)
        return;
    if (loggedIn_) {
        if (watch(kSilence) <= t.silenceDropMs)
            return;
        trace(QStringLiteral("the server has been silent too long"));
        ClientSocket1->abort();
        onDisconnected();
    }
    // Restarted before the procedure so the next retry comes a full interval later;
    // connectAndLogin returns at once if one is already suspended further up.
    stopwatches_.start(kSilence);
    connectAndLogin();
}

void Node::checkSocketTick()
{
    // Relay entries whose link dropped are freed here rather than in the socket's own signal
    // handlers.
    relays_->releaseDropped();
    if (watch(kHeartbeat) > settings_.timings.heartbeatMs) {
        send({verb::kNodeHeartbeat});
        stopwatches_.start(kHeartbeat);
    }
}

void Node::keepAliveTick()
{
    // While a registration is unconfirmed, the tick resends it instead of the empty keep-alive
    // datagram.
    if (reRegister_) {
        sendUdpRegistration();
        return;
    }
    if (!udp_->send(centralServer_, settings_.deploy.udpPort, QByteArray())) {
        trace(QStringLiteral("UDP keep-alive failed"));
        // After a failed send no keep-alive goes out until the next bindUdp starts Timer1.
        Timer1->stop();
    }
}

void Node::updateTick()
{
    sync_->announce(IndexSync::Kind::Periodic);
    if (log_.count() > 1000)
        log_.clear();
}

void Node::observeDatagram(const QString &address, quint16 port, const QByteArray &datagram)
{
    // For NAT types 5 and 6 a datagram from a peer that is no server and differs from the last one
    // seen asks for a new registration; remembering only the last address and port keeps repeats
    // from that peer from asking again.
    if ((natType_ == 5 || natType_ == 6) && address != centralServer_ && address != secondServer_
        && (address != lastPeerAddress_ || port != lastPeerPort_)) {
        lastPeerAddress_ = address;
        lastPeerPort_ = port;
        reRegister_ = true;
    }
    const QStringList lines = datagramLines(datagram);
    // The server's port-update confirmation ends the resending.
    if (!lines.isEmpty() && lines.first() == verb::kPortUpdateOk)
        reRegister_ = false;
    nat_.offer(datagram, QHostAddress(address));
}

void Node::periodicBatchCommand()
{
    sync_->announce(IndexSync::Kind::Periodic);
}

void Node::fullRebuildCommand()
{
    Timer_update1->stop();
    sync_->announce(IndexSync::Kind::Full);
    Timer_update1->start();
}

void Node::localIndexCheckCommand()
{
    // The check lets events through, so a command arriving meanwhile would enter it again; such a
    // call is traced and refused.
    if (indexCheckDepth_ > 0) {
        trace(QStringLiteral("the local index check is already running"));
        return;
    }
    ++indexCheckDepth_;
    // Stopped so no periodic batch goes out from the check's event processing; starting it again
    // restarts the full interval.
    Timer_update1->stop();
    sync_->checkLocalIndex([this] { letEventsThrough(); });
    Timer_update1->start();
    --indexCheckDepth_;
}

bool Node::deleteAllIndexCommand()
{
    return sync_->deleteAll();
}

} // namespace zv::node
