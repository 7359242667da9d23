/*
 * Runs the TCP control channel. ControlServer accepts connections, caps them overall and per
 * address, and wraps each in a ControlSession that writes its key frame, splits incoming bytes
 * into messages with that key and passes each one to ControlServer::handle, which dispatches by
 * verb to handlers for accounts, look-ups, points, relay and endpoint requests, computer logins
 * and index batches. Password hashing goes through offload: the session is paused so none of its
 * further messages is taken, and finishJob later runs the completion, resumes reading and retries
 * parked logins. Bytes of unfinished messages are summed over all sessions against one budget, and
 * a periodic sweep closes silent connections. The store, the map of online computers to their
 * sessions, UDP endpoints and login throttling are shared through ServerState.
 */
#include "server/controlserver.h"

#include "common/verbs.h"
#include "server/password.h"
#include "server/serverlog.h"

#include <QRandomGenerator>
#include <QThread>
#include <algorithm>

namespace zv::server {

namespace {
// Unsent reply bytes a socket may hold (8 MiB); send closes the session once more than this is
// pending, instead of letting the write buffer of a peer that never reads keep growing.
constexpr qint64 kMaxPendingWrite = 8 * 1024 * 1024;
// A connection is closed after 5 wrong computer keys, or after 5 * 4 = 20 failed user logins.
constexpr int kMaxFailedLogins = 5;

// Returns 16 bytes from the system generator as 32 hex characters; this is the secret key handed
// to a newly registered computer.
QString randomKeyText()
{
    QByteArray bytes(16, Qt::Uninitialized);
    // generate fills whole quint32 words between the two pointers, so the 16 bytes are exactly
    // four words; the buffer length must stay a multiple of four.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

// Log label for a session kind; None, and any value the switch does not name, give "anonymous".
QString kindName(ControlSession::Kind k)
{
    switch (k) {
    case ControlSession::Kind::User:
        return QStringLiteral("user");
    case ControlSession::Kind::Guest:
        return QStringLiteral("guest");
    case ControlSession::Kind::Computer:
        return QStringLiteral("computer");
    case ControlSession::Kind::None:
        break;
    }
    return QStringLiteral("anonymous");
}
} // namespace

// Takes the socket over by reparenting it, so it is deleted with the session, and the session
// itself is a child of the server. The random key is given to the splitter for decoding and to
// encodeFrame for every reply, and the key frame is the first thing written on the connection.
ControlSession::ControlSession(QTcpSocket *socket, qsizetype frameLimit, ControlServer *server)
    : QObject(server), socket_(socket), server_(server), splitter_(frameLimit)
{
    socket_->setParent(this);
    // This form of the address is what sessionsFrom, userSeen and computerSeen compare, so they
    // must all go through the same peerAddressOf conversion.
    peerAddress_ = peerAddressOf(socket_->peerAddress());
    peer_ = endpointText(peerAddress_.toString(), socket_->peerPort());
    key_ = static_cast<std::int32_t>(QRandomGenerator::system()->generate());
    splitter_.setKey(key_);
    // idleMs counts from here until the first message, so a connection that never sends anything
    // is still closed by sweep.
    lastMessage_.start();
    // While a request of this connection is worked on its bytes stay with
    // the system, so the buffer must not grow without bound meanwhile.
    socket_->setReadBufferSize(256 * 1024);
    connect(socket_, &QTcpSocket::readyRead, this, &ControlSession::onReadyRead);
    // The disconnected signal is the only path that unregisters a session; removeSession ignores a
    // session it no longer holds.
    connect(socket_, &QTcpSocket::disconnected, this, [this] { server_->removeSession(this); });
    socket_->write(encodeKeyFrame(key_));
}

ControlSession::~ControlSession() = default;

// Drops the message without notice once the session is closing or the socket is not connected. An
// empty field list is the answer to a heartbeat; the log shows only the first field.
void ControlSession::send(const QStringList &fields)
{
    if (closing_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    if (socket_->bytesToWrite() > kMaxPendingWrite) {
        close(QStringLiteral("peer does not read its replies"));
        return;
    }
    logDetail("control", peer_ + QStringLiteral(" <- ") + (fields.isEmpty() ? QStringLiteral("(empty)") : fields.first()));
    socket_->write(encodeFrame(fields, key_));
}

// Runs once per session because of closing_. disconnectFromHost lets queued replies be written
// first; if the socket is not unconnected right away, a 2000 ms timer aborts it. The timer uses
// the socket as its context, so it does not fire once the socket is gone.
void ControlSession::close(const QString &why)
{
    if (closing_)
        return;
    closing_ = true;
    logLine("control", peer_ + QStringLiteral(" closed: ") + why);
    socket_->disconnectFromHost();
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        // Gives a pending reply a moment, then drops the connection.
        QTimer::singleShot(2000, socket_, [s = socket_] { s->abort(); });
    }
}

// Alternates between taking complete messages from the splitter and, when none is left, counting
// the buffered remainder against the shared budget and reading at most 64 KiB more. It stops when
// the session closes, when a handler pauses it (offloaded hash, delayed or parked login), or when
// the socket has nothing more. While paused, unread bytes stay in the socket's 256 KiB read
// buffer, and finishRequest calls this method again.
void ControlSession::onReadyRead()
{
    while (!closing_ && !paused_) {
        auto m = splitter_.next();
        // The splitter flags a message that passed the frame limit without its closing line;
        // checked after every next so no oversized message is kept.
        if (splitter_.takeOverflow()) {
            close(QStringLiteral("message longer than %1 bytes without a closing line").arg(server_->state_.config.maxFrameBytes));
            return;
        }
        if (m) {
            lastMessage_.restart();
            // The handler may pause or close this session; the loop condition is tested again
            // before the next message.
            server_->handle(this, *m);
            continue;
        }
        // What is left is an unfinished message.
        if (!server_->account(this)) {
            close(QStringLiteral("unfinished messages of all connections over the budget of %1 KiB")
                      .arg(server_->state_.config.partialFrameBudget / 1024));
            return;
        }
        // Nothing left on the socket: the unfinished message waits for the next readyRead.
        if (socket_->bytesAvailable() <= 0)
            break;
        const QByteArray bytes = socket_->read(64 * 1024);
        if (bytes.isEmpty())
            break;
        splitter_.append(bytes);
    }
    // Messages that wait for the request under way count as unfinished ones.
    if (!closing_ && paused_ && !server_->account(this))
        close(QStringLiteral("unfinished messages of all connections over the budget of %1 KiB")
                  .arg(server_->state_.config.partialFrameBudget / 1024));
}

// partialBytes_ is kept as the sum, over all sessions, of the last buffered count each one
// reported in accounted_; only the change is added. Example: a session that reported 1000 bytes
// and now holds 300 lowers the sum by 700. A closing session reports 0, which takes its whole
// share out. Only the session that reports is closed by its caller when the sum is over the
// budget, even when others hold most of it.
bool ControlServer::account(ControlSession *s)
{
    const qsizetype now = s->closing_ ? 0 : s->splitter_.buffered();
    partialBytes_ += now - s->accounted_;
    s->accounted_ = now;
    return partialBytes_ <= state_.config.partialFrameBudget;
}

// Scans every session on each new connection; sessions that are closing but not yet removed still
// count.
int ControlServer::sessionsFrom(const QHostAddress &address) const
{
    int n = 0;
    for (const ControlSession *s : sessions_)
        n += s->peerAddress_ == address ? 1 : 0;
    return n;
}

// One to eight hash workers, following the machine's thread count.
ControlServer::ControlServer(ServerState &state, QObject *parent)
    : QObject(parent), state_(state), workers_(std::clamp(QThread::idealThreadCount(), 1, 8))
{
    // QTcpServer keeps at most 64 accepted connections waiting for nextPendingConnection.
    server_.setMaxPendingConnections(64);
    connect(&server_, &QTcpServer::newConnection, this, &ControlServer::onNewConnection);
    // Often enough for the shorter time-out of connections that have not logged in.
    sweepTimer_.setInterval(std::clamp(state_.config.anonymousIdleSec * 250, 100, 10'000));
    // The interval set above is a quarter of anonymousIdleSec in milliseconds, clamped to
    // 100..10000: the default 90 s gives 22500, clamped to 10000, so a silent connection that has
    // not logged in is closed between 90 and about 100 s after its last message.
    connect(&sweepTimer_, &QTimer::timeout, this, &ControlServer::sweep);
    // Monotonic base for the sighting times stored in seen_.
    clock_.start();
}

// Hashes under way end before the workers go; their answers are dropped.
ControlServer::~ControlServer() = default;

// The sweep starts only after the port is bound. The log uses serverPort, so a configured port of
// 0 shows the port the system chose.
bool ControlServer::listen()
{
    if (!server_.listen(state_.config.address, state_.config.tcpPort)) {
        logLine("control", QStringLiteral("cannot listen on %1: %2")
                               .arg(endpointText(state_.config.address.toString(), state_.config.tcpPort), server_.errorString()));
        return false;
    }
    sweepTimer_.start();
    logLine("control", QStringLiteral("listening on tcp %1").arg(endpointText(state_.config.address.toString(), server_.serverPort())));
    return true;
}

void ControlServer::onNewConnection()
{
    // Takes every waiting connection; a refused socket is aborted and released with deleteLater.
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        // The cap counts sessions still registered, including those closing but not yet
        // disconnected.
        if (sessions_.size() >= state_.config.maxConnections) {
            logLine("control", QStringLiteral("refused %1:%2: %3 connections open")
                                   .arg(socket->peerAddress().toString()).arg(socket->peerPort()).arg(sessions_.size()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QHostAddress from = peerAddressOf(socket->peerAddress());
        if (sessionsFrom(from) >= state_.config.maxConnectionsPerAddress) {
            logLine("control", QStringLiteral("refused %1:%2: %3 connections from that address")
                                   .arg(from.toString()).arg(socket->peerPort()).arg(state_.config.maxConnectionsPerAddress));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The new session is parented to this server; sessions_ is the registry every look-up,
        // sweep and limit goes through.
        auto *s = new ControlSession(socket, state_.config.maxFrameBytes, this);
        sessions_.insert(s);
        logLine("control", s->peer() + QStringLiteral(" connected (%1 open)").arg(sessions_.size()));
    }
}

// A computer's node entry and endpoint are dropped only if this session is still the one
// registered for that computer; after a second login elsewhere the newer session owns the entry. A
// user leaving is recorded as seen at the address, so a computer connecting from there within
// kSeenForMs can still be bound to that user.
void ControlServer::removeSession(ControlSession *s)
{
    if (!sessions_.remove(s))
        return;
    if (s->kind_ == ControlSession::Kind::Computer && state_.node(s->computerId_) == s) {
        state_.nodes.remove(s->computerId_);
        state_.dropEndpoint(s->computerId_);
    }
    if (s->kind_ == ControlSession::Kind::User)
        userSeen(s->userId_, s->peerAddress_);
    logLine("control", s->peer() + QStringLiteral(" disconnected (%1, %2 open)").arg(kindName(s->kind_)).arg(sessions_.size()));
    // closing_ is set before account so the session reports 0 bytes and its share leaves the sum;
    // finishJob also treats a closing session as gone. deleteLater because this runs inside the
    // socket's signal.
    s->closing_ = true;
    account(s);
    s->deleteLater();
}

// Works on a copy of the sessions: close calls disconnectFromHost, which can emit disconnected at
// once and remove the session from sessions_ during the loop.
void ControlServer::sweep()
{
    const qint64 limit = qint64(state_.config.idleTimeoutSec) * 1000;
    // A connection that has not logged in holds a slot for nothing.
    const qint64 anonymousLimit = std::min(limit, qint64(state_.config.anonymousIdleSec) * 1000);
    const auto all = sessions_.values();
    for (ControlSession *s : all) {
        // A paused session reads nothing, so its timer is not restarted; a login delay or hash
        // longer than the limit would otherwise close it.
        if (s->paused_)
            continue; // its request is being worked on
        const bool anonymous = s->kind_ == ControlSession::Kind::None;
        if (s->idleMs() > (anonymous ? anonymousLimit : limit))
            s->close(QStringLiteral("%1silent for %2 s").arg(anonymous ? QStringLiteral("not logged in and ") : QString()).arg(s->idleMs() / 1000));
    }
}

// Returns false when the computer has no online session. The exit frame is queued before close,
// whose disconnectFromHost lets it be written.
bool ControlServer::exitNode(qint64 computerId)
{
    ControlSession *s = state_.node(computerId);
    if (!s)
        return false;
    logLine("control", QStringLiteral("computer %1: s_c_exit0.5").arg(computerId));
    s->send({verb::kNodeExit});
    s->close(QStringLiteral("exit ordered"));
    return true;
}

// Every logged-in connection of that user gets the new total; one user may hold several
// connections.
void ControlServer::pushPoints(qint64 userId, qint64 points)
{
    for (ControlSession *s : std::as_const(sessions_)) {
        if (s->kind_ == ControlSession::Kind::User && s->userId_ == userId)
            s->send({verb::kPointsUpdate, QString::number(points)});
    }
}

// Empty messages are only logged; heartbeats are answered with an empty frame and logged at detail
// level only. Other verbs are logged with at most 40 characters, non-printable ones shown as '?'.
// Each handler checks its own preconditions such as the session's kind and the field count;
// unknown verbs go through logLimited keyed by the peer's address.
void ControlServer::handle(ControlSession *s, const Message &m)
{
    const QString verb = m.verb();
    if (m.isEmpty()) {
        logDetail("control", s->peer() + QStringLiteral(" -> (empty)"));
        return;
    }
    if (verb == verb::kHeartbeat || verb == verb::kNodeHeartbeat) {
        logDetail("control", s->peer() + QStringLiteral(" -> ") + verb);
        s->send({});
        return;
    }
    QString shown = verb.left(40);
    for (QChar &c : shown) {
        if (!c.isPrint())
            c = u'?';
    }
    logLine("control", s->peer() + QStringLiteral(" -> ") + shown + QStringLiteral(" (%1 lines)").arg(m.fields.size()));
    // Both computer login verbs share onComputerLogin; the new-port and binding requests share
    // onAskForEndpoint, told apart by its flag.
    if (verb == verb::kRegister)
        onRegister(s, m);
    else if (verb == verb::kLogin)
        onLogin(s, m);
    else if (verb == verb::kNewPassword)
        onNewPassword(s, m);
    else if (verb == verb::kUpdateUserData)
        onProfileUpdate(s, m);
    else if (verb == verb::kFeedback)
        onFeedback(s, m);
    else if (verb == verb::kSearch)
        onSearch(s, m);
    else if (verb == verb::kDownloaded)
        onDownloaded(s, m);
    else if (verb == verb::kAskRelay)
        onAskForRelay(s, m);
    else if (verb == verb::kAskNewPort)
        onAskForEndpoint(s, m, false);
    else if (verb == verb::kAskBinding)
        onAskForEndpoint(s, m, true);
    else if (verb == verb::kNodeFirstLogin || verb == verb::kNodeLogin)
        onComputerLogin(s, m);
    else if (verb == verb::kIndexUpdate)
        onUpdateBatch(s, m);
    else
        logLimited(state_.noise, "control", s->peerAddress().toString(), s->peer() + QStringLiteral(" unknown verb ignored"));
}

// Only writes the log line; the peer gets no reply. Handlers leave with "return refuse(...)".
static void refuse(ControlSession *s, const QString &why)
{
    logLine("control", s->peer() + QStringLiteral(" refused: ") + why);
}

// Pauses the session, so onReadyRead takes no more of its messages until finishRequest. Each job
// gets the next number as its key in jobs_, beside the session and the completion; the result is
// delivered back by calling finishJob with that number.
void ControlServer::offload(ControlSession *s, HashWork work, HashDone done)
{
    s->paused_ = true;
    const quint64 id = ++nextJob_;
    jobs_.insert(id, Job{s, std::move(done)});
    // The worker sees only the work and the job number, never the session.
    workers_.run([this, id, work = std::move(work)]() -> HashWorkers::Completion {
        HashResult result = work();
        return [this, id, result = std::move(result)] { finishJob(id, result); };
    });
}

// An unknown number gives a default Job with no session and no completion. The completion receives
// a null session when the session is gone, closing or no longer registered, and must handle that.
// Parked logins are retried last, since a finished check may have ended a pending one they waited
// for.
void ControlServer::finishJob(quint64 id, const HashResult &result)
{
    const Job job = jobs_.take(id);
    ControlSession *s = job.session.data();
    if (s && (s->closing_ || !sessions_.contains(s)))
        s = nullptr;
    if (job.done)
        job.done(s, result);
    finishRequest(s);
    runParked();
}

// Does nothing for a null or unpaused session. Reading resumes through a queued call, so the bytes
// left in the splitter and socket are taken after the current handler returns instead of inside
// it.
void ControlServer::finishRequest(ControlSession *s)
{
    if (!s || !s->paused_)
        return;
    s->paused_ = false;
    if (!s->closing_)
        QMetaObject::invokeMethod(s, [s] { s->onReadyRead(); }, Qt::QueuedConnection);
}

// The list is taken out first, so a login that has to wait again parks into a fresh list and is
// not retried in this same pass. Each retry goes through all of onLogin's checks again.
void ControlServer::runParked()
{
    const QList<Parked> waiting = std::exchange(parked_, {});
    for (const Parked &p : waiting) {
        if (p.session && !p.session->closing_)
            onLogin(p.session, p.message, p.waited);
    }
}

// Remembers that a user was online at an address, for kSeenForMs, at most kSeenPerAddress users
// per address and kSeenAddresses addresses; user ids of 0 or below, as guests have, are ignored.
// Every computer online from the same address is then bound to the user.
void ControlServer::userSeen(qint64 userId, const QHostAddress &from)
{
    if (userId <= 0)
        return;
    const qint64 t = clock_.elapsed();
    if (!seen_.contains(from) && seen_.size() >= kSeenAddresses) {
        // An address is dropped when its newest sighting, the last in its list, has expired. If
        // the table is still full the new address is not recorded, while the computers at it are
        // also not bound.
        seen_.removeIf([&](const auto &e) { return t - e.value().constLast().atMs >= kSeenForMs; });
        if (seen_.size() >= kSeenAddresses)
            return; // the users online at that address still count
    }
    QList<Seen> &list = seen_[from];
    // The user's own older entry and expired ones go first, then the new one is appended, so each
    // list stays ordered oldest first and removeFirst drops the oldest when over the cap.
    list.removeIf([&](const Seen &e) { return e.userId == userId || t - e.atMs >= kSeenForMs; });
    list.append({userId, t});
    if (list.size() > kSeenPerAddress)
        list.removeFirst();
    for (auto it = state_.nodes.cbegin(); it != state_.nodes.cend(); ++it) {
        const ControlSession *node = it.value();
        // The log line appears only when bindComputerUser returns true.
        if (node && node->peerAddress_ == from && state_.store.bindComputerUser(it.key(), userId))
            logLine("points", QStringLiteral("computer %1 may announce records of user %2").arg(it.key()).arg(userId));
    }
}

// The reverse of userSeen: users logged in now from the computer's address and users seen there
// within kSeenForMs are collected, the set removing duplicates, and each one with an id above 0 is
// bound to the computer.
void ControlServer::computerSeen(qint64 computerId, const QHostAddress &from)
{
    QSet<qint64> users;
    for (const ControlSession *s : std::as_const(sessions_)) {
        if (s->kind_ == ControlSession::Kind::User && !s->closing_ && s->peerAddress_ == from)
            users.insert(s->userId_);
    }
    const qint64 t = clock_.elapsed();
    for (const Seen &e : seen_.value(from)) {
        if (t - e.atMs < kSeenForMs)
            users.insert(e.userId);
    }
    for (qint64 user : std::as_const(users)) {
        if (user > 0 && state_.store.bindComputerUser(computerId, user))
            logLine("points", QStringLiteral("computer %1 may announce records of user %2").arg(computerId).arg(user));
    }
}

void ControlServer::onRegister(ControlSession *s, const Message &m)
{
    QString why;
    const auto r = parseRegister(m, &why);
    if (!r)
        return refuse(s, why);
    // A known e-mail is refused before the costly hash. The completion checks again through
    // addUser's result, since another registration may take the address while hashing runs.
    if (state_.store.userByEmail(r->profile.email)) {
        logLine("accounts", QStringLiteral("registration refused: e-mail %1 exists").arg(r->profile.email));
        s->send({verb::kRegisterReply, QStringLiteral("e_mail already exist")});
        return;
    }
    const QString password = r->password;
    const PasswordCost cost = state_.config.passwordCost;
    offload(s, [password, cost] { return HashResult{{}, hashPassword(password, cost)}; },
            [this, reg = *r](ControlSession *s, const HashResult &h) {
                // The connection closed during hashing: no account is created.
                if (!s) {
                    logLine("accounts", QStringLiteral("registration of %1 dropped: the connection closed").arg(reg.profile.email));
                    return;
                }
                if (h.hash.isEmpty())
                    return refuse(s, QStringLiteral("registration not stored: the password could not be hashed"));
                const qint64 id = state_.store.addUser(reg, h.hash, state_.config.initialPoints);
                // addUser's 0 is handled as an e-mail already taken, a negative id as a store
                // failure.
                if (id == 0) {
                    logLine("accounts", QStringLiteral("registration refused: e-mail %1 exists").arg(reg.profile.email));
                    s->send({verb::kRegisterReply, QStringLiteral("e_mail already exist")});
                    return;
                }
                if (id < 0)
                    return refuse(s, QStringLiteral("registration not stored: ") + state_.store.lastError());
                logLine("accounts", QStringLiteral("registered user %1 (%2)").arg(id).arg(reg.profile.email));
                userSeen(id, s->peerAddress_);
                s->send({verb::kRegisterReply, QStringLiteral("u_register_ok"), QString::number(id), state_.secondServer()});
            });
}

// The failure is recorded for throttling even when the connection has closed. On a live connection
// it also counts toward the 20 failures that close it.
void ControlServer::loginFailed(ControlSession *s, const QString &address, const QString &who, const QString &outcome)
{
    state_.logins.failed(address, who);
    if (!s) {
        logLine("accounts", QStringLiteral("login %1 from %2: %3 (the connection closed)").arg(who, address, outcome));
        return;
    }
    ++s->failedLogins_;
    logLine("accounts", s->peer() + QStringLiteral(" login %1: %2").arg(who, outcome));
    s->send(loginErrorReply(outcome));
    if (s->failedLogins_ >= kMaxFailedLogins * 4)
        s->close(QStringLiteral("too many failed logins"));
}

// The order of checks is: parse, mandatory update (which turns away guests too), guest login,
// throttling delay, pending checks, account look-up, and finally the offloaded password check.
// waited is true on a retry after a delay or park, so the same attempt is not delayed again.
void ControlServer::onLogin(ControlSession *s, const Message &m, bool waited)
{
    // Every way out that answers at once lets the connection's waiting
    // messages go on (when this attempt had to wait).
    struct Finish {
        ControlServer *server;
        ControlSession *session;
        // Paths that keep the session paused (delay, park, offload) disarm this guard, because
        // whoever ends the wait resumes the session. For a message read normally the session is
        // not paused, and finishRequest does nothing.
        bool armed = true;
        ~Finish()
        {
            if (armed)
                server->finishRequest(session);
        }
    } finish{this, s};

    QString why;
    const auto req = parseLogin(m, &why);
    if (!req)
        return refuse(s, why);
    const ServerConfig &c = state_.config;
    if (c.updatePolicy == UpdatePolicy::Mandatory) {
        logLine("accounts", s->peer() + QStringLiteral(" login: update required"));
        s->send(mustUpdateReply(c.updateTarget));
        return;
    }
    const QString updateTarget = c.updatePolicy == UpdatePolicy::Optional ? c.updateTarget : QString();
    // A guest is refused on a computer connection and runs with user id 0.
    if (req->isGuest()) {
        if (s->kind_ == ControlSession::Kind::Computer)
            return refuse(s, QStringLiteral("login on a computer connection"));
        s->kind_ = ControlSession::Kind::Guest;
        s->userId_ = 0;
        Profile guest;
        guest.nickname = QStringLiteral("访客");
        logLine("accounts", s->peer() + QStringLiteral(" guest login"));
        s->send(loginOkReply(guest, state_.secondServer(), updateTarget));
        return;
    }
    const QString address = s->peerAddress().toString();
    const QString who = req->who;
    // Guessing passwords gets slower with every failure of this address or
    // account; the login is looked at once the wait is over.
    const qint64 wait = waited ? 0 : state_.logins.delayMs(address, who);
    // The session stays paused while the timer runs, so its later messages wait behind this login.
    if (wait > 0) {
        finish.armed = false;
        s->paused_ = true;
        logLine("accounts", s->peer() + QStringLiteral(" login %1 held back %2 ms after failed logins").arg(who.left(64)).arg(wait));
        // The session is the timer's context, so the retry is dropped if the session is destroyed
        // first.
        QTimer::singleShot(wait, s, [this, s, m] {
            if (!s->closing_)
                onLogin(s, m, true);
        });
        return;
    }
    // Checks of this address or account under way count as failures until
    // they end: the attempt waits for them when they would use up the free
    // failures.
    if (state_.logins.mustAwaitPending(address, who)) {
        finish.armed = false;
        s->paused_ = true;
        // runParked retries this entry after the next hash job finishes, keeping waited as it was.
        parked_.append(Parked{s, m, waited});
        return;
    }
    std::optional<UserRecord> user;
    if (req->byEmail) {
        user = state_.store.userByEmail(who);
        if (!user)
            return loginFailed(s, address, who, QStringLiteral("e_mail error"));
    } else {
        bool ok = false;
        const qint64 id = who.toLongLong(&ok);
        // Accepts a positive number of at most 18 characters. Example: "123" is looked up; "0",
        // "-5" or text that does not parse fail with "id error".
        if (ok && id > 0 && who.size() <= 18)
            user = state_.store.userById(id);
        if (!user)
            return loginFailed(s, address, who, QStringLiteral("id error"));
    }
    finish.armed = false;
    // Marks a check of this address and account as under way; the completion's ended call closes
    // it, and mustAwaitPending counts it meanwhile.
    state_.logins.began(address, who);
    const QString password = req->password;
    const QString stored = user->passwordHash;
    const PasswordCost cost = c.passwordCost;
    offload(s,
            [password, stored, cost] {
                HashResult r;
                r.check = checkPassword(password, stored, cost);
                // An older kind of hash, or other limits: the password is at
                // hand now, so the account gets a hash of today's kind and cost.
                if (r.check.matches && r.check.needsRehash)
                    r.hash = hashPassword(password, cost);
                return r;
            },
            [this, address, who, user = *user, updateTarget](ControlSession *s, const HashResult &h) {
                // Runs before any other step, whether or not the connection still exists, so the
                // pending count is always cleared. A failure is counted and the hash renewed even
                // after the connection closed.
                state_.logins.ended(address, who);
                if (!h.check.matches)
                    return loginFailed(s, address, who, QStringLiteral("pass_word error"));
                state_.logins.succeeded(who);
                const qint64 id = user.profile.userId;
                if (!h.hash.isEmpty() && state_.store.replacePasswordHash(id, user.passwordHash, h.hash))
                    logLine("accounts", QStringLiteral("user %1: password hash renewed").arg(id));
                if (!s)
                    return;
                if (s->kind_ == ControlSession::Kind::Computer)
                    return refuse(s, QStringLiteral("login on a computer connection"));
                s->kind_ = ControlSession::Kind::User;
                s->userId_ = id;
                logLine("accounts", s->peer() + QStringLiteral(" user %1 logged in").arg(id));
                userSeen(id, s->peerAddress_);
                // The profile and points as they are now, not as they were
                // when the check began.
                const auto now = state_.store.userById(id);
                // Falls back to the record read before the check when the fresh look-up finds
                // nothing.
                const UserRecord &u = now ? *now : user;
                s->send(loginOkReply(u.profile, state_.secondServer(), updateTarget));
                s->send({verb::kPointsUpdate, QString::number(u.points)});
            });
}

void ControlServer::onNewPassword(ControlSession *s, const Message &m)
{
    QString why;
    const auto req = parseNewPassword(m, &why);
    if (!req)
        return refuse(s, why);
    // first is the user id and second the new password; only the logged-in user's own password may
    // change.
    if (s->kind_ != ControlSession::Kind::User || s->userId_ != req->first)
        return refuse(s, QStringLiteral("password change for user %1 on a connection of %2").arg(req->first).arg(s->userId_));
    // The change was asked for by the logged-in user: it is stored even when
    // the connection closes while the new password is hashed.
    const qint64 id = req->first;
    const QString password = req->second;
    const PasswordCost cost = state_.config.passwordCost;
    offload(s, [password, cost] { return HashResult{{}, hashPassword(password, cost)}; },
            [this, id](ControlSession *, const HashResult &h) {
                if (h.hash.isEmpty()) {
                    logLine("accounts", QStringLiteral("new password of user %1 not stored: it could not be hashed").arg(id));
                    return;
                }
                if (state_.store.setPasswordHash(id, h.hash))
                    logLine("accounts", QStringLiteral("user %1 changed the password").arg(id));
            });
}

void ControlServer::onProfileUpdate(ControlSession *s, const Message &m)
{
    QString why;
    const auto req = parseProfileUpdate(m, &why);
    if (!req)
        return refuse(s, why);
    // Runs at once and sends no reply, whether or not the store takes the change.
    if (s->kind_ != ControlSession::Kind::User || s->userId_ != req->userId)
        return refuse(s, QStringLiteral("profile change for user %1 on a connection of %2").arg(req->userId).arg(s->userId_));
    if (state_.store.updateProfile(*req))
        logLine("accounts", QStringLiteral("user %1 changed the profile").arg(req->userId));
}

void ControlServer::onFeedback(ControlSession *s, const Message &m)
{
    QString why;
    const auto req = parseFeedback(m, &why);
    if (!req)
        return refuse(s, why);
    // Guests may send feedback; it is stored under their user id 0.
    if (s->kind_ != ControlSession::Kind::User && s->kind_ != ControlSession::Kind::Guest)
        return refuse(s, QStringLiteral("feedback before a login"));
    if (state_.store.addFeedback(s->userId_, *req))
        logLine("accounts", QStringLiteral("feedback from user %1 (%2, %3 lines)").arg(s->userId_).arg(req->category).arg(req->lines.size()));
}

void ControlServer::onSearch(ControlSession *s, const Message &m)
{
    // Fields are verb, resource code and name. An empty code or one over 256 characters skips the
    // look-up, and the reply carries no info and no sources.
    if (m.fields.size() != 3)
        return refuse(s, QStringLiteral("look-up with %1 lines").arg(m.fields.size()));
    const QString code = m.field(1);
    const QString name = m.field(2);
    std::optional<ResourceInfo> info;
    QList<SourceGroup> sources;
    if (!code.isEmpty() && code.size() <= 256) {
        info = state_.store.resource(code, name);
        if (info) {
            // Up to 1000 holders are asked for; only those online are named, at most
            // kMaxSourcesPerReply of them.
            const auto ids = state_.store.holders(code, 1000);
            for (qint64 id : ids) {
                ControlSession *node = state_.node(id);
                if (!node)
                    continue;
                SourceGroup g;
                g.id = id;
                const auto ep = state_.endpoints.constFind(id);
                if (ep != state_.endpoints.cend()) {
                    g.address = ep->endpoint.publicAddress;
                    g.port = ep->endpoint.publicPort;
                    g.natType = ep->endpoint.natType;
                } else {
                    // No UDP endpoint: reachable through the relay only.
                    g.address = node->peerAddress().toString();
                }
                sources.append(g);
                if (sources.size() >= kMaxSourcesPerReply)
                    break;
            }
        }
    }
    // Naming sources to a registered user brokers a transfer: only then can
    // its download report move points.
    if (s->kind_ == ControlSession::Kind::User && !sources.isEmpty() && !state_.store.recordBrokered(s->userId_, code))
        logLine("points", QStringLiteral("look-up of user %1 not recorded: ").arg(s->userId_) + state_.store.lastError());
    // The code is cut to 80 characters in the log.
    logLine("index", s->peer() + QStringLiteral(" look-up %1: %2 sources").arg(code.left(80)).arg(sources.size()));
    s->send(searchReply(info, sources));
}

void ControlServer::onDownloaded(ControlSession *s, const Message &m)
{
    QString why;
    const auto r = parseDownloaded(m, &why);
    if (!r)
        return refuse(s, why);
    // The reported user must be the session's own; a guest can match only user id 0.
    if ((s->kind_ != ControlSession::Kind::User && s->kind_ != ControlSession::Kind::Guest) || r->userId != s->userId_)
        return refuse(s, QStringLiteral("download report for user %1 on a connection of %2").arg(r->userId).arg(s->userId_));
    const auto info = state_.store.resource(r->fileCode, QString());
    if (!info)
        return refuse(s, QStringLiteral("download report for an unknown resource"));
    // Only a registered user's report moves points: a guest has no account
    // to pay from, and its reports would earn the sharer points for
    // downloads nobody can account for.
    if (s->kind_ == ControlSession::Kind::Guest) {
        logLine("points", s->peer() + QStringLiteral(" guest reported %1; no points move").arg(r->fileCode.left(80)));
        return;
    }
    // Only a transfer the server brokered counts: a look-up that named
    // sources of this code to this user.
    if (!state_.store.wasBrokered(r->userId, r->fileCode)) {
        logLine("points", QStringLiteral("user %1 reported %2, but no look-up of that user named a source of it; no points move")
                              .arg(r->userId).arg(r->fileCode.left(80)));
        return;
    }
    // recordDownload fails for a report already recorded for this user and code, so repeats move
    // no points.
    if (!state_.store.recordDownload(r->userId, r->fileCode, r->nameSum)) {
        logLine("points", QStringLiteral("user %1 reported %2 again; no change").arg(r->userId).arg(r->fileCode));
        return;
    }
    // Points rule: a download of a resource rated above three stars costs an
    // ordinary account one point; each first download of a resource by someone
    // else earns its first sharer one point.
    if (s->kind_ == ControlSession::Kind::User && info->score > 3) {
        const auto user = state_.store.userById(r->userId);
        if (user && user->profile.accountClass == u"0") {
            const qint64 p = state_.store.addPoints(r->userId, -1);
            if (p >= 0) {
                logLine("points", QStringLiteral("user %1 -1 for %2: %3").arg(r->userId).arg(r->fileCode).arg(p));
                pushPoints(r->userId, p);
            }
        }
    }
    const qint64 owner = state_.store.firstOwner(r->fileCode);
    if (owner > 0 && owner != r->userId) {
        const qint64 p = state_.store.addPoints(owner, 1);
        if (p >= 0) {
            logLine("points", QStringLiteral("user %1 +1 for a download of %2: %3").arg(owner).arg(r->fileCode).arg(p));
            pushPoints(owner, p);
        }
    }
}

// Fields are verb and computer id. Both the asking client and the computer's own connection
// receive the same relay address and port, so both can reach the relay; port "0" tells the client
// no relay is available, and then the computer is told nothing.
void ControlServer::onAskForRelay(ControlSession *s, const Message &m)
{
    bool ok = false;
    const qint64 id = m.field(1).toLongLong(&ok);
    if (m.fields.size() != 2 || !ok)
        return refuse(s, QStringLiteral("relay request with %1 lines").arg(m.fields.size()));
    if (s->kind_ != ControlSession::Kind::User && s->kind_ != ControlSession::Kind::Guest)
        return refuse(s, QStringLiteral("relay request before a login"));
    const ServerConfig &c = state_.config;
    ControlSession *node = state_.node(id);
    const QString address = c.relayPublicAddress;
    if (!c.relayEnabled || !node) {
        logLine("relay", s->peer() + QStringLiteral(" relay for computer %1: none (%2)")
                                        .arg(id).arg(c.relayEnabled ? QStringLiteral("offline") : QStringLiteral("no relay")));
        s->send({verb::kReplyRelay, address, QStringLiteral("0")});
        return;
    }
    const QString port = QString::number(c.relayPort);
    logLine("relay", s->peer() + QStringLiteral(" relay for computer %1: %2").arg(id).arg(endpointText(address, c.relayPort)));
    node->send({verb::kReplyRelay, address, port});
    s->send({verb::kReplyRelay, address, port});
}

// Needs both a stored endpoint and an online computer. The binding request answers with the
// endpoint's local address and port, the new-port request with its public ones.
void ControlServer::onAskForEndpoint(ControlSession *s, const Message &m, bool binding)
{
    bool ok = false;
    const qint64 id = m.field(1).toLongLong(&ok);
    if (m.fields.size() != 2 || !ok)
        return refuse(s, QStringLiteral("port request with %1 lines").arg(m.fields.size()));
    if (s->kind_ != ControlSession::Kind::User && s->kind_ != ControlSession::Kind::Guest)
        return refuse(s, QStringLiteral("port request before a login"));
    const auto ep = state_.endpoints.constFind(id);
    if (ep == state_.endpoints.cend() || !state_.node(id)) {
        // No reply: the client keeps the address it has.
        logLine("udp", s->peer() + QStringLiteral(" endpoint of computer %1: unknown").arg(id));
        return;
    }
    const ComputerEndpoint &e = ep->endpoint;
    if (binding)
        s->send({verb::kReplyBinding, e.localAddress, QString::number(e.localPort)});
    else
        s->send({verb::kReplyNewPort, e.publicAddress, QString::number(e.publicPort)});
}

void ControlServer::onComputerLogin(ControlSession *s, const Message &m)
{
    QString why;
    const auto req = parseComputerLogin(m, &why);
    if (!req)
        return refuse(s, why);
    if (s->kind_ == ControlSession::Kind::User || s->kind_ == ControlSession::Kind::Guest)
        return refuse(s, QStringLiteral("computer login on a user connection"));
    qint64 id = 0;
    QStringList reply;
    // A first registration is allowed once per connection; the reply carries the new id, its key,
    // the address the server sees and the second server.
    if (req->first) {
        if (s->computerCreated_)
            return refuse(s, QStringLiteral("second first registration on one connection"));
        const QString key = randomKeyText();
        id = state_.store.addComputer(key, req->token);
        if (id <= 0)
            return refuse(s, QStringLiteral("computer not stored: ") + state_.store.lastError());
        s->computerCreated_ = true;
        logLine("computers", s->peer() + QStringLiteral(" registered computer %1").arg(id));
        reply = {verb::kNodeFirstLoginReply, QString::number(id), key, s->peerAddress().toString(),
                 state_.secondServer()};
    } else {
        const auto key = state_.store.computerKey(req->computerId);
        // Unknown id or wrong key: the connection is closed after 5 such failures.
        if (!key || *key != req->key) {
            ++s->failedLogins_;
            logLine("computers", s->peer() + QStringLiteral(" computer %1: wrong id or key, no login").arg(req->computerId));
            if (s->failedLogins_ >= kMaxFailedLogins)
                s->close(QStringLiteral("too many failed computer logins"));
            return;
        }
        id = req->computerId;
        const bool rebuild = !state_.store.computerSynced(id);
        logLine("computers", s->peer() + QStringLiteral(" computer %1 logged in%2").arg(id).arg(rebuild ? QStringLiteral(", rebuild asked") : QString()));
        // The last field is "1" when the store reports the computer's index as not synced, asking
        // the node to rebuild it.
        reply = {verb::kNodeLoginReply, state_.secondServer(), rebuild ? QStringLiteral("1") : QStringLiteral("0")};
    }
    if (ControlSession *old = state_.node(id); old && old != s) {
        // The older session is set to None before it closes, so its removeSession leaves the
        // computer's new entry and endpoint alone.
        old->kind_ = ControlSession::Kind::None;
        old->close(QStringLiteral("computer %1 logged in again elsewhere").arg(id));
    }
    // This connection was logged in as another computer: that computer's entry and endpoint are
    // removed before the new id is taken.
    if (s->kind_ == ControlSession::Kind::Computer && s->computerId_ != id && state_.node(s->computerId_) == s) {
        // The endpoint registered for the computer this connection was goes
        // with it.
        state_.nodes.remove(s->computerId_);
        state_.dropEndpoint(s->computerId_);
    }
    s->kind_ = ControlSession::Kind::Computer;
    s->computerId_ = id;
    state_.nodes.insert(id, s);
    // Users online or recently seen at this address are bound to the computer before the reply
    // goes out.
    computerSeen(id, s->peerAddress_);
    s->send(reply);
}

void ControlServer::onUpdateBatch(ControlSession *s, const Message &m)
{
    // Every batch of a logged-in computer is answered, whatever was taken of
    // it (the refusals go to the log): a node waits for the answer before it
    // sends the next one.
    if (s->kind_ != ControlSession::Kind::Computer)
        return refuse(s, QStringLiteral("batch on a connection that is no computer's"));
    // Parse failures and batches for another computer are still confirmed, since the node waits
    // for this answer before the next batch. A connection that is not a computer's gets no answer.
    const auto confirm = [s] { s->send({verb::kIndexUpdateReply}); };
    QString why;
    const auto b = parseUpdateBatch(m, &why);
    if (!b) {
        refuse(s, QStringLiteral("batch not stored: ") + why);
        return confirm();
    }
    if (s->computerId_ != b->computerId) {
        refuse(s, QStringLiteral("batch for computer %1 on a connection of %2").arg(b->computerId).arg(s->computerId_));
        return confirm();
    }
    for (const QString &reason : b->refused)
        logLine("index", QStringLiteral("computer %1: refused ").arg(b->computerId) + reason);
    // A store that fails is not confirmed: the node sends the records again.
    if (!state_.store.applyBatch(*b))
        return refuse(s, QStringLiteral("batch not stored: ") + state_.store.lastError());
    // indexSize is read after the batch is applied, so the log shows the index as it now stands.
    logLine("index", QStringLiteral("computer %1: batch mode %2 with %3 records stored, %4 refused (%5 indexed)")
                         .arg(b->computerId).arg(b->mode).arg(b->records.size()).arg(b->refused.size())
                         .arg(state_.store.indexSize(b->computerId)));
    confirm();
}

} // namespace zv::server
