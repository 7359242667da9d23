#pragma once
// The control channel: clients and serving nodes on TCP, each connection
// keyed with "s_send_key" and then spoken to in scrambled frames.
#include "common/framing.h"
#include "server/serverstate.h"

#include "server/hashworkers.h"
#include "server/password.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

namespace zv::server {

class ControlServer;

class ControlSession : public QObject {
    Q_OBJECT
public:
    enum class Kind { None, User, Guest, Computer };

    ControlSession(QTcpSocket *socket, qsizetype frameLimit, ControlServer *server);
    ~ControlSession() override;

    void send(const QStringList &fields);
    void close(const QString &why);
    QString peer() const { return peer_; }
    QHostAddress peerAddress() const { return peerAddress_; }
    Kind kind() const { return kind_; }
    qint64 userId() const { return userId_; }
    qint64 computerId() const { return computerId_; }
    qint64 idleMs() const { return lastMessage_.elapsed(); }

private:
    friend class ControlServer;
    void onReadyRead();

    QTcpSocket *socket_;
    ControlServer *server_;
    FrameSplitter splitter_;
    std::int32_t key_;
    QString peer_;
    QHostAddress peerAddress_;
    Kind kind_ = Kind::None;
    qint64 userId_ = 0;
    qint64 computerId_ = 0;
    int failedLogins_ = 0;
    bool computerCreated_ = false;
    // A request of this connection is being worked on (a password hashed or
    // checked, a login held back): its later messages wait, so that replies
    // keep the order of the requests.
    bool paused_ = false;
    bool closing_ = false;
    QElapsedTimer lastMessage_;
    qsizetype accounted_ = 0;  // this session's share of the partial-frame budget
};

class ControlServer : public QObject {
    Q_OBJECT
public:
    ControlServer(ServerState &state, QObject *parent = nullptr);
    ~ControlServer() override;
    bool listen();
    quint16 port() const { return server_.serverPort(); }
    int sessionCount() const { return int(sessions_.size()); }

    // Closes a node's connection with "s_c_exit0.5"; false when it is not online.
    bool exitNode(qint64 computerId);
    // Sends the user's points to each of the user's connections.
    void pushPoints(qint64 userId, qint64 points);

private:
    friend class ControlSession;
    void onNewConnection();
    void sweep();
    void handle(ControlSession *s, const Message &m);
    void removeSession(ControlSession *s);
    // Books a session's buffered bytes; false when all sessions together are over the budget.
    bool account(ControlSession *s);
    int sessionsFrom(const QHostAddress &address) const;

    // What a password job hands back to the event thread.
    struct HashResult {
        PasswordCheck check;
        QString hash; // a new hash (registration, password change, renewal)
    };
    using HashWork = std::function<HashResult()>;
    // Runs with the session, or with nullptr when it closed meanwhile.
    using HashDone = std::function<void(ControlSession *, const HashResult &)>;
    // Hashes on a worker thread while the event loop goes on; the session
    // waits (paused) until done has run on the event thread.
    void offload(ControlSession *s, HashWork work, HashDone done);
    void finishJob(quint64 id, const HashResult &result);
    // The session's request is answered: its waiting messages go on.
    void finishRequest(ControlSession *s);
    void runParked();

    // Who may be credited for a computer's records: users seen at the
    // computer's address while it is online, or shortly before it logs in.
    void userSeen(qint64 userId, const QHostAddress &from);
    void computerSeen(qint64 computerId, const QHostAddress &from);

    void onRegister(ControlSession *s, const Message &m);
    // waited: the attempt already sat out its failed-login delay.
    void onLogin(ControlSession *s, const Message &m, bool waited = false);
    void loginFailed(ControlSession *s, const QString &address, const QString &who, const QString &outcome);
    void onNewPassword(ControlSession *s, const Message &m);
    void onProfileUpdate(ControlSession *s, const Message &m);
    void onFeedback(ControlSession *s, const Message &m);
    void onSearch(ControlSession *s, const Message &m);
    void onDownloaded(ControlSession *s, const Message &m);
    void onAskForRelay(ControlSession *s, const Message &m);
    void onAskForEndpoint(ControlSession *s, const Message &m, bool binding);
    void onComputerLogin(ControlSession *s, const Message &m);
    void onUpdateBatch(ControlSession *s, const Message &m);

    ServerState &state_;
    QTcpServer server_;
    QSet<ControlSession *> sessions_;
    QTimer sweepTimer_;
    qint64 partialBytes_ = 0;
    struct Job {
        QPointer<ControlSession> session;
        HashDone done;
    };
    QHash<quint64, Job> jobs_;
    quint64 nextJob_ = 0;
    // Logins waiting for the checks under way of their address or account.
    struct Parked {
        QPointer<ControlSession> session;
        Message message;
        bool waited = false;
    };
    QList<Parked> parked_;
    // Registered users seen lately, by address: the most recent few of each.
    struct Seen {
        qint64 userId = 0;
        qint64 atMs = 0;
    };
    static constexpr qint64 kSeenForMs = 10 * 60'000;
    static constexpr int kSeenPerAddress = 32;
    static constexpr int kSeenAddresses = 4096;
    QHash<QHostAddress, QList<Seen>> seen_;
    QElapsedTimer clock_;
    HashWorkers workers_; // password hashing, beside the event loop
};

} // namespace zv::server
