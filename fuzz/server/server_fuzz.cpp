// The reference server driven the way its sockets drive it: a fresh server
// per input (control channel, relay and UDP services over a new database in a
// temporary folder, two users and two computers already stored), and the
// input a script of what its peers send on loopback: frames and raw bytes on
// up to four control connections, frames, raw bytes and mark answers on three
// relay links, datagrams from two UDP senders. After every step the harness
// waits until the server has read everything and its answers have arrived,
// and checks them:
// - every control reply decodes under the connection's key, its verb is one
//   the server sends, and the client's own readers accept it (login,
//   registration and search replies);
// - every piece the relay hands out is the slice of the mark a node sent;
// - every detection request is answered once, from the socket the protocol
//   names, with the sender's own address;
// - the server's tables of online nodes and UDP endpoints agree with its
//   sessions, and when every peer has gone nothing of them is left.
//
// Input: byte 0 picks the update policy (bits 0-1) and turns the relay off
// (bit 2). Then records separated by 0x1E; the first byte of a record is the
// step (bits 0-2) and its target (bits 3-7), the rest its body:
//   0 control frame (fields separated by 0x1F) on connection t % 4
//   1 control bytes, scrambled with the key, on connection t % 4
//   2 control bytes as they are on connection t % 4
//   3 close connection t % 4 and wait until the server has let it go
//   4 relay frame on link t % 3
//   5 relay bytes as they are on link t % 3
//   6 the node on link t % 3 answers the oldest "t_request0.5" it got; body
//     byte 0 changes the length (signed), byte 1 where the answer is cut
//     into two writes
//   7 a datagram from sender t & 1 to server socket (t >> 1) % 4
// In bodies, 0x1D followed by '0' or '1' stands for UDP sender 0's or 1's
// address:port.
#include "client/core/clientstate.h"
#include "client/core/loginlogic.h"
#include "client/download/linkstart.h"
#include "common/framing.h"
#include "common/nat/natreply.h"
#include "common/transfer.h"
#include "common/verbs.h"
#include "platform/textfile.h"
#include "server/controlserver.h"
#include "server/password.h"
#include "server/protocol.h"
#include "server/relayframe.h"
#include "server/relayserver.h"
#include "server/serverstate.h"
#include "server/udpservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <sys/ioctl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace zv;
using namespace zv::server;

namespace {

// Prints the broken invariant to standard error and aborts, so the fuzzing engine records the
// input as a crash, not as a failed run it keeps going after.
[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.toLocal8Bit().constData());
    std::abort();
}

// The message is converted only when the check fails, so passing checks cost no string work.
void check(bool ok, const char *what)
{
    if (!ok)
        fail(QString::fromUtf8(what));
}

// kA is the server's main address, the address the TCP services are reached on, and the source of
// control connections and relay links 0, 1 and 3 and of UDP sender 0; kB is the server's second
// address.
const QHostAddress kA(QStringLiteral("127.0.0.1"));
const QHostAddress kB(QStringLiteral("127.0.0.2"));
// Control connection 2, relay link 2 and UDP sender 1 come from this address, so the server sees
// peers on two addresses; with maxConnectionsPerAddress set to 2, connections 0, 1 and 3 share kA.
const QHostAddress kOther(QStringLiteral("127.0.0.3"));
// The text the server is expected to name as the second detection server in login, registration
// and computer login replies; it equals kB.
const QString kSecondServer = QStringLiteral("127.0.0.2");

// Computers stored before each input, and the keys they log in with.
const QString kComputerKeys[] = {QStringLiteral("k1"), QStringLiteral("k2")};
// The file code that seed() indexes under both stored computers, with a file size of 70000.
const QString kSharedCode = QStringLiteral("70000!1!2!0!");

// Bytes the kernel has received on the socket that Qt has not yet read. quiet() uses it so that
// data still in flight counts as unfinished work. A socket without a descriptor, or a failing
// ioctl, counts as 0.
qint64 kernelPending(const QAbstractSocket *s)
{
    const auto fd = s->socketDescriptor();
    if (fd < 0)
        return 0;
    int n = 0;
    return ::ioctl(int(fd), FIONREAD, &n) == 0 ? n : 0;
}

// The bytes a node answers for a mark: the same for the same code, mark and
// length, whoever sends them.
QByteArray markBytes(const QString &code, qint64 mark, qsizetype length)
{
    // FNV-1a over the code's UTF-16 units, then the mark mixed in by multiplication. The bytes
    // come from a linear congruential step that does not depend on length, so a shorter answer is
    // a prefix of a longer one for the same code and mark. checkPiece() relies on this when it
    // rebuilds the expected mark at its exact length.
    quint32 h = 2166136261u;
    for (QChar c : code)
        h = (h ^ c.unicode()) * 16777619u;
    h ^= quint32(mark) * 2654435761u;
    QByteArray out(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        h = h * 1103515245u + 12345u;
        out[i] = char(h >> 24);
    }
    return out;
}

// One harness-side control connection. The socket is owned here and deleted in ~Harness. key and
// keyed come from the server's first, unscrambled message. messages counts the replies read so
// far, so checkControlReply can tell the first one apart.
struct Control {
    QTcpSocket *socket = nullptr;
    // Joins reply bytes that arrive split over several reads into whole messages.
    FrameSplitter splitter;
    std::int32_t key = 0;
    bool keyed = false;
    bool gone = false;     // refused, closed by the server, or closed here
    int messages = 0;
};

// One harness-side relay link. Its replies are parsed by hand from buffer. requests queues the
// mark requests that answerMark() answers later, oldest first.
struct Link {
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    std::int32_t key = 0;
    bool keyed = false;
    bool gone = false;
    QList<QStringList> requests; // "t_request0.5" received, oldest first
};

// One detection answer still owed. expect() adds it, and readDatagrams() erases it when a matching
// reply arrives. quiet() stays false while any remain, so settle() waits for every owed answer.
struct ExpectedReply {
    int sender;          // harness UDP socket
    int socket;          // server socket that must answer
    QString verb;
};

// Server UDP sockets as serverSocketAddress and serverSocketPort place them: MainA at kA:u,
// AltPortA at kA:u+1, AltAddrB at kB:u+1, SecondB at kB:u+2, where u is config.udpPort.
enum UdpSocketIndex { MainA = 0, AltPortA = 1, AltAddrB = 2, SecondB = 3 };

// The protocol's table: which server socket answers which request.
int answeringSocket(const QString &verb, int on)
{
    // A plain change request is answered by the socket it reached. An IP-and-port change is
    // answered by a socket that differs in both address and port, e.g. MainA (kA:u) to AltAddrB
    // (kB:u+1). A port change stays on the same address with the other port. Any other verb gives
    // -1, meaning no answer is expected.
    if (verb == verb::kChangeRequest || verb == verb::kNodeChangeRequest)
        return on;
    if (verb == verb::kChangeIpPort || verb == verb::kNodeChangeIpPort) {
        switch (on) {
        case MainA: return AltAddrB;
        case AltPortA: return SecondB;
        default: return MainA;
        }
    }
    if (verb == verb::kChangePort || verb == verb::kNodeChangePort) {
        switch (on) {
        case MainA: return AltPortA;
        case AltPortA: return MainA;
        case AltAddrB: return SecondB;
        default: return AltAddrB;
        }
    }
    return -1;
}

// Only called after answeringSocket returned a socket, so anything reaching the last line is one
// of the two port-change verbs.
QString replyVerbFor(const QString &request)
{
    if (request == verb::kChangeRequest || request == verb::kNodeChangeRequest)
        return verb::kReChangeRequest;
    if (request == verb::kChangeIpPort || request == verb::kNodeChangeIpPort)
        return verb::kReChangeIpPort;
    return verb::kReChangePort;
}

class Harness {
public:
    Harness(QByteArrayView script, quint16 udpPort, const QString &dataDir)
    {
        // An empty script reads as flags 0: update policy None, relay on.
        const quint8 flags = script.isEmpty() ? 0 : quint8(script[0]);
        ServerConfig &c = state_.config;
        c.dataDir = dataDir;
        c.address = kA;
        c.altAddress = kB;
        // Port 0 lets the system pick the TCP ports; control() and link() read them back. The UDP
        // port is fixed instead, so serverSocketPort can address every server socket.
        c.tcpPort = 0;
        c.relayPort = 0;
        c.udpPort = udpPort;
        c.relayPublicAddress = kA.toString();
        c.relayEnabled = !(flags & 4);
        c.portalEnabled = false;
        // Bits 0-1 of the flags: 0 and 1 both give None, 2 gives Optional, 3 gives Mandatory.
        c.updatePolicy = (flags & 3) == 2 ? UpdatePolicy::Optional : (flags & 3) == 3 ? UpdatePolicy::Mandatory : UpdatePolicy::None;
        c.updateTarget = QStringLiteral("http://127.0.0.1/update/");
        c.passwordCost = PasswordCost::minimum();
        // Small bounds, so that inputs of a few KiB reach them.
        c.maxFrameBytes = 2048;
        c.partialFrameBudget = 3000;
        c.maxConnectionsPerAddress = 2;
        // Kept apart from the config so checkControlReply can judge login replies by the policy in
        // force.
        policy_ = c.updatePolicy;
        // Failed logins are forgotten at once: a login held back for seconds
        // would only slow the fuzzing down (the delays have tests of their own).
        state_.logins = LoginThrottle([t = qint64(0)]() mutable { return t += LoginThrottle::kForgetAfterMs + 1; });
        // The store must be open before seed() writes users, computers and the index into it, and
        // before any service is started over it.
        check(state_.store.open(dataDir), "the database could not be opened");
        seed();
        control_ = std::make_unique<ControlServer>(state_);
        check(control_->listen(), "the control channel could not listen");
        if (c.relayEnabled) {
            relay_ = std::make_unique<RelayServer>(state_);
            check(relay_->listen(), "the relay could not listen");
        }
        udp_ = std::make_unique<UdpService>(state_);
        check(udp_->bind(), "the UDP service could not bind");
        // Sender 0 binds to kA and sender 1 to kOther, each on a system-chosen port; their address
        // text is what substitute() writes into bodies.
        const QHostAddress udpFrom[2] = {kA, kOther};
        for (int i = 0; i < 2; ++i) {
            check(senders_[i].bind(udpFrom[i], 0), "a UDP sender could not bind");
            QObject::connect(&senders_[i], &QUdpSocket::readyRead, &senders_[i], [this, i] { readDatagrams(i); });
        }
        // A client-side state that exists only so the client's own reader, applyLoginOk, can be
        // run on the server's login replies.
        viewer_ = std::make_unique<client::ClientState>(dataDir + u'/', DeployConfig{});
        // Byte 0 holds the flags; the records start after it. script_ is a view of the caller's
        // bytes, so the Harness must not live past the fuzz call.
        script_ = script.isEmpty() ? QByteArrayView() : script.sliced(1);
    }

    ~Harness()
    {
        // Peer sockets go first, then the services, which were built over state_. state_ is
        // declared first among the members and so is destroyed last.
        for (auto &c : controls_)
            delete c.socket;
        for (auto &l : links_)
            delete l.socket;
        udp_.reset();
        relay_.reset();
        control_.reset();
        // Runs the deleteLater deletions still queued, so objects from this input are gone before
        // the next input's services start.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void run()
    {
        qsizetype start = 0;
        // The loop runs to i == size, so a last record without a trailing 0x1E is still handled.
        // For example, "A\x1e\x1eB" gives the records "A", "" and "B". The empty one runs no step
        // but still settles and checks the tables.
        for (qsizetype i = 0; i <= script_.size(); ++i) {
            if (i < script_.size() && script_[i] != '\x1e')
                continue;
            const QByteArrayView record = script_.sliced(start, i - start);
            start = i + 1;
            if (!record.isEmpty())
                step(quint8(record[0]), substitute(record.sliced(1)));
            settle();
            checkTables();
        }
        finish();
    }

private:
    void seed()
    {
        // Two users (ids 10000 and 10001), two computers (ids 1 and 2) and one indexed file. Each
        // addition is checked against the id the store returns, so the replies the checks expect,
        // such as registrations getting ids from 10000 up and first computer logins getting an id
        // above 2, rest on this starting content.
        Registration r;
        r.profile.email = QStringLiteral("t@x.cn");
        r.profile.nickname = QStringLiteral("小王");
        r.profile.description = {QStringLiteral("描述"), QString()};
        const PasswordCost cost = PasswordCost::minimum();
        check(state_.store.addUser(r, hashPassword(QStringLiteral("pw"), cost), 10) == 10000, "user 10000 not stored");
        r.profile.email = QStringLiteral("u@x.cn");
        // An account from an older server, whose hash is renewed at login.
        check(state_.store.addUser(r, hashPasswordPbkdf2(QStringLiteral("pw2"), 2), 0) == 10001, "user 10001 not stored");
        check(state_.store.addComputer(kComputerKeys[0], QStringLiteral("t")) == 1, "computer 1 not stored");
        check(state_.store.addComputer(kComputerKeys[1], QStringLiteral("t")) == 2, "computer 2 not stored");
        UpdateBatch b;
        IndexRecord rec;
        rec.fileName = QStringLiteral("方程.doc");
        rec.fileSize = 70000;
        rec.fileCode = kSharedCode;
        rec.userId = 10001;
        rec.state = 1;
        rec.score = 4;
        rec.resume = {QStringLiteral("第一行"), QStringLiteral("|")};
        b.records = {rec};
        // The same batch is applied once per computer, so both computers index the same file code.
        for (qint64 id : {1, 2}) {
            b.computerId = id;
            check(state_.store.applyBatch(b), "index not stored");
        }
    }

    // Replaces 0x1D followed by '0' or '1' with that UDP sender's address:port text and skips both
    // bytes. A 0x1D before any other byte, or at the end, is copied as it stands. For example
    // "\x1d1" becomes sender 1's text, with kOther's address and its bound port.
    QByteArray substitute(QByteArrayView body) const
    {
        QByteArray out;
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (body[i] == '\x1d' && i + 1 < body.size() && (body[i + 1] == '0' || body[i + 1] == '1')) {
                out += senderText(body[i + 1] - '0').toLatin1();
                ++i;
            } else {
                out += body[i];
            }
        }
        return out;
    }

    QString senderText(int i) const
    {
        return endpointText(senders_[i].localAddress().toString(), senders_[i].localPort());
    }

    // An empty body yields no fields. Splitting an empty QByteArray would yield one empty field,
    // and so a frame with one empty line.
    static QStringList fieldsOf(QByteArrayView body)
    {
        QStringList fields;
        if (body.isEmpty())
            return fields;
        for (const QByteArray &f : body.toByteArray().split('\x1f'))
            fields.append(QString::fromUtf8(f));
        return fields;
    }

    void step(quint8 op, const QByteArray &body)
    {
        // Bits 0-2 pick the step and bits 3-7 its target. For example op 0x4F (79) is step 7 with
        // t = 9: a datagram from sender 9 & 1 = 1 to server socket (9 >> 1) % 4 = 0, MainA.
        const int t = op >> 3;
        switch (op & 7) {
        case 0:
            if (Control *c = control(t % 4))
                c->socket->write(encodeFrame(fieldsOf(body), c->key));
            break;
        case 1:
            if (Control *c = control(t % 4)) {
                QByteArray bytes = body;
                // Step 1 sends the body scrambled under the connection's key but not framed, so
                // the server's splitter sees keyed bytes with no frame boundaries of the harness's
                // making.
                scrambleInPlace(bytes, c->key);
                c->socket->write(bytes);
            }
            break;
        case 2:
            if (Control *c = control(t % 4))
                c->socket->write(body);
            break;
        case 3:
            closeControl(t % 4);
            break;
        case 4:
            if (Link *l = link(t % 3))
                l->socket->write(encodeFrame(fieldsOf(body), l->key));
            break;
        case 5:
            if (Link *l = link(t % 3))
                l->socket->write(body);
            break;
        case 6:
            answerMark(t % 3, body);
            break;
        default:
            datagram(t & 1, (t >> 1) % 4, body);
            break;
        }
    }

    // --- control connections ------------------------------------------------

    Control *control(int i)
    {
        // Connections open lazily on their first use, connection 2 from kOther. The call blocks
        // until the server's key message has been read or the socket has disconnected. A
        // connection that has gone stays gone for the rest of the input, so later steps on its
        // index send nothing.
        Control &c = controls_[i];
        if (c.gone)
            return nullptr;
        if (c.socket)
            return &c;
        c.socket = new QTcpSocket;
        c.socket->bind(i == 2 ? kOther : kA, 0);
        QObject::connect(c.socket, &QTcpSocket::readyRead, c.socket, [this, i] { readControl(i); });
        QObject::connect(c.socket, &QTcpSocket::disconnected, c.socket, [this, i] { controls_[i].gone = true; });
        c.socket->connectToHost(kA, control_->port());
        // readyRead drives readControl during the wait; checkControlReply sets keyed on the first
        // message, and the disconnected handler sets gone when the server refuses.
        waitFor([&c] { return c.keyed || c.gone; }, "a control connection was neither keyed nor refused");
        return c.gone ? nullptr : &c;
    }

    void readControl(int i)
    {
        Control &c = controls_[i];
        // Takes every byte Qt holds and drains all whole messages at once, since one readyRead can
        // carry several replies or part of one.
        c.splitter.append(c.socket->readAll());
        while (auto m = c.splitter.next())
            checkControlReply(c, *m);
        check(!c.splitter.takeOverflow(), "a reply longer than the splitter's limit");
    }

    void checkControlReply(Control &c, const Message &m)
    {
        const QString verb = m.verb();
        const auto n = m.fields.size();
        // The first message must be the unscrambled key frame with exactly two fields and a
        // number; every later message must be scrambled and must not be another key.
        if (c.messages++ == 0) {
            const auto key = parseInt32(m.field(1));
            check(m.plain && verb == kSendKeyVerb && n == 2 && key, "a connection does not start with its key");
            c.key = *key;
            c.keyed = true;
            return;
        }
        check(!m.plain && verb != kSendKeyVerb, "a second key, or an unscrambled reply");
        if (m.isEmpty())
            return;
        if (verb == verb::kLoginReply) {
            const client::LoginReply r = client::parseLoginReply(m);
            using O = client::LoginReply::Outcome;
            const bool error = r.outcome == O::PasswordError || r.outcome == O::EmailError || r.outcome == O::IdError;
            // Under None a login must be Ok or an error, under Optional UpdateOk or an error.
            // Under Mandatory every login reply, errors included, must be MustUpdate with three
            // fields.
            switch (policy_) {
            case UpdatePolicy::None: check(r.outcome == O::Ok || error, "a login reply the client cannot read"); break;
            case UpdatePolicy::Optional: check(r.outcome == O::UpdateOk || error, "a login reply the client cannot read"); break;
            case UpdatePolicy::Mandatory: check(r.outcome == O::MustUpdate && n == 3, "a login despite a mandatory update"); break;
            }
            if (r.outcome == O::Ok || r.outcome == O::UpdateOk) {
                viewer_->loginState = client::kLoginUser;
                // UpdateOk replies are read with a shift of 1, Ok replies with 0; the viewer is
                // put in the user state before the reply is applied to it.
                check(client::applyLoginOk(*viewer_, m, r.outcome == O::UpdateOk ? 1 : 0, kA.toString()),
                      "the client cannot take the profile of a login reply");
                check(viewer_->secondDetectionServer == kSecondServer, "the login reply names another second server");
            }
            if (error)
                check(n == 2, "a login error with more lines");
        } else if (verb == verb::kRegisterReply) {
            if (m.field(1) == u"u_register_ok") {
                bool ok = false;
                // toLongLong sets ok before ok is read, since && evaluates left to right. New
                // users get ids of 10000 or more, which covers the two seeded ones and any
                // registered after them.
                check(n == 4 && m.field(2).toLongLong(&ok) >= 10000 && ok && m.field(3) == kSecondServer,
                      "a malformed registration reply");
            } else {
                check(n == 2 && m.field(1) == u"e_mail already exist", "an unknown registration outcome");
            }
        } else if (verb == verb::kSearchReply) {
            // A count of "0" is a search with no sources; there is nothing for the client's parser
            // to check.
            if (n == 2 && m.field(1) == u"0")
                return;
            QStringList lines = m.fields.mid(1);
            // The client's parser expects the lines to end with a closing "|", which the frame's
            // fields do not carry.
            lines << QStringLiteral("|");
            const auto r = client::download::parseSearchReply(lines);
            check(r.has_value(), "a search reply the client cannot read");
            check(r->announcedSources > 0 && r->sources.size() == r->announcedSources,
                  "the client reads another count of sources than the server announced");
            for (const auto &s : r->sources)
                check(s.natType >= 0 && s.natType <= 6, "a source with an unknown NAT type");
        } else if (verb == verb::kReplyRelay) {
            // The relay reply must name kA and either port "0" or the port of the relay that is
            // running.
            check(n == 3 && m.field(1) == kA.toString()
                      && (m.field(2) == u"0" || (relay_ && m.field(2) == QString::number(relay_->port()))),
                  "a relay reply names another relay");
        } else if (verb == verb::kReplyNewPort || verb == verb::kReplyBinding) {
            const auto port = parseInt32(m.field(2));
            check(n == 3 && port && *port >= 0 && *port <= 65535, "an address reply with a bad port");
        } else if (verb == verb::kPointsUpdate) {
            bool ok = false;
            check(n == 2 && m.field(1).toLongLong(&ok) >= 0 && ok, "points that are not a count");
        } else if (verb == verb::kNodeFirstLoginReply) {
            bool ok = false;
            // Computers 1 and 2 are seeded, so a first login must create an id above 2; field 2
            // must be 32 characters long and field 4 the second server.
            check(n == 5 && m.field(1).toLongLong(&ok) > 2 && ok && m.field(2).size() == 32 && m.field(4) == kSecondServer,
                  "a malformed first computer login reply");
        } else if (verb == verb::kNodeLoginReply) {
            check(n == 3 && m.field(1) == kSecondServer && (m.field(2) == u"0" || m.field(2) == u"1"),
                  "a malformed computer login reply");
        } else if (verb == verb::kIndexUpdateReply) {
            check(n == 1, "a batch confirmation with more lines");
        } else {
            fail(QStringLiteral("a reply the server never sends: ") + verb.left(40));
        }
    }

    void closeControl(int i)
    {
        // Only an open connection is closed. The wait ends when the server has one session fewer
        // or the socket reports it has gone. gone is then set, so the index is never reopened
        // within this input.
        Control &c = controls_[i];
        if (!c.socket || c.gone)
            return;
        const int before = control_->sessionCount();
        c.socket->disconnectFromHost();
        waitFor([&] { return control_->sessionCount() < before || c.gone; }, "the server kept a closed connection");
        c.gone = true;
    }

    // --- relay links ---------------------------------------------------------

    Link *link(int i)
    {
        // Without a relay, every relay step does nothing. Otherwise links behave like control
        // connections: opened lazily, waited on until keyed or refused, dead for the rest of the
        // input once gone.
        Link &l = links_[i];
        if (!relay_ || l.gone)
            return nullptr;
        if (l.socket)
            return &l;
        l.socket = new QTcpSocket;
        l.socket->bind(i == 2 ? kOther : kA, 0);
        QObject::connect(l.socket, &QTcpSocket::readyRead, l.socket, [this, i] { readLink(i); });
        QObject::connect(l.socket, &QTcpSocket::disconnected, l.socket, [this, i] { links_[i].gone = true; });
        l.socket->connectToHost(kA, relay_->port());
        waitFor([&l] { return l.keyed || l.gone; }, "a relay link was neither keyed nor refused");
        return l.gone ? nullptr : &l;
    }

    void readLink(int i)
    {
        Link &l = links_[i];
        l.buffer += l.socket->readAll();
        static const QByteArray head = verb::kRelayAnswer.toLatin1() + "\r\n";
        for (;;) {
            // Until keyed, the buffer must hold an unscrambled key block ending in "\r\n|\r\n". 64
            // bytes with no terminator fail the check. The removal skips the block and its 5-byte
            // terminator, e.g. a terminator found at 12 removes 17 bytes.
            if (!l.keyed) {
                const qsizetype end = l.buffer.indexOf("\r\n|\r\n");
                if (end < 0) {
                    check(l.buffer.size() < 64, "a relay link does not start with its key");
                    return;
                }
                const QStringList lines = platform::splitLines(QByteArrayView(l.buffer).first(end));
                const auto key = parseInt32(lines.value(1));
                check(lines.size() == 2 && lines[0] == kSendKeyVerb && key, "a relay link does not start with its key");
                l.key = *key;
                l.keyed = true;
                l.buffer.remove(0, end + 5);
                continue;
            }
            if (l.buffer.isEmpty())
                return;
            // True when the buffer starts with the piece answer's head, or is shorter than the
            // head and matches its start. A few bytes of a head are then sent to parsePieceAnswer,
            // which must report Incomplete rather than Bad.
            if (head.startsWith(l.buffer.left(head.size()))) {
                const PieceAnswer a = parsePieceAnswer(l.buffer);
                check(a.status != PieceAnswer::Bad, "the relay sent a piece answer the client cannot read");
                if (a.status == PieceAnswer::Incomplete)
                    return;
                checkPiece(a);
                l.buffer.remove(0, a.consumed);
                continue;
            }
            // Anything that is not a piece answer must be a scrambled frame under the link's key;
            // mark data flowing toward a node fails the check.
            const RelayInput in = parseRelayInput(l.buffer, l.key);
            check(in.status != RelayInput::Bad && in.status != RelayInput::MarkData, "the relay sent bytes that are no frame");
            if (in.status == RelayInput::Incomplete)
                return;
            const auto mark = parseInt32(in.fields.value(2));
            // A request needs four fields: the request verb, a feature code, a mark of 0 or more,
            // and a non-empty last field. The last field is echoed back in the answer by
            // answerMark.
            check(in.fields.size() == 4 && in.fields[0] == verb::kRelayRequest && isFeatureCode(in.fields[1]) && mark
                      && *mark >= 0 && !in.fields[3].isEmpty(),
                  "the relay sent a node something other than a mark request");
            l.requests.append(in.fields);
            l.buffer.remove(0, in.consumed);
        }
    }

    void checkPiece(const PieceAnswer &a)
    {
        // Rebuilds the mark the node was expected to send, at its exact length. Because markBytes
        // gives prefix-consistent bytes, each piece must equal the matching kPieceBytes slice. A
        // piece index must start inside the mark, and piece 0 is allowed even when the length is
        // 0.
        const QString code = a.header.value(2);
        const auto mark = parseInt32(a.header.value(3));
        const auto piece = parseInt32(a.header.value(4));
        check(a.header.size() == 6 && isFeatureCode(code) && mark && piece && *piece >= 0, "a piece answer's header is malformed");
        const qsizetype length = markLength(featureCodeSize(code).value_or(0), *mark);
        const QByteArray whole = markBytes(code, *mark, length);
        check(qsizetype(*piece) * kPieceBytes < std::max<qsizetype>(length, 1), "a piece past the end of its mark");
        check(a.bytes == whole.mid(qsizetype(*piece) * kPieceBytes, kPieceBytes), "a piece is not the slice of the mark the node sent");
    }

    void answerMark(int i, QByteArrayView body)
    {
        // Nothing is answered when the link is missing or has no pending request; the answer is
        // for the oldest request.
        Link *l = link(i);
        if (!l || l->requests.isEmpty())
            return;
        const QStringList r = l->requests.takeFirst();
        const qint64 mark = r[2].toLongLong();
        const qsizetype exact = markLength(featureCodeSize(r[1]).value_or(0), mark);
        // Body byte 0 is signed: 0xFF gives change -1, an answer one byte short of the exact
        // length. The result is held between 0 and kMarkBytes + 16.
        const int change = body.isEmpty() ? 0 : int(qint8(body[0]));
        const qsizetype length = std::clamp<qsizetype>(exact + change, 0, kMarkBytes + 16);
        const QByteArray answer = renderMarkAnswer(r[1], mark, r[3], markBytes(r[1], mark, length));
        // Body byte 1 sets the cut as a share of the answer out of 256, e.g. 128 on a 1000-byte
        // answer writes 500 bytes, settles, then writes the other 500. A cut of 0 writes nothing
        // first. With no byte 1 the answer is written whole.
        const qsizetype cut = body.size() > 1 ? answer.size() * quint8(body[1]) / 256 : answer.size();
        l->socket->write(answer.first(cut));
        if (cut < answer.size()) {
            settle();
            if (!l->gone)
                l->socket->write(answer.sliced(cut));
        }
    }

    // --- UDP -------------------------------------------------------------------

    QHostAddress serverSocketAddress(int s) const { return s >= AltAddrB ? kB : kA; }
    // Sockets from AltAddrB on are on kB. MainA uses the configured port, SecondB that port plus
    // 2, and the two others plus 1, matching the ports World checked free.
    quint16 serverSocketPort(int s) const
    {
        const quint16 u = state_.config.udpPort;
        return quint16(s == MainA ? u : s == SecondB ? u + 2 : u + 1);
    }

    void datagram(int sender, int to, const QByteArray &bytes)
    {
        // Each expectation is recorded before its datagram is written, so readDatagrams can always
        // match the answer.
        expect(sender, to, bytes);
        senders_[sender].writeDatagram(bytes, serverSocketAddress(to), serverSocketPort(to));
        // A request that is always answered: once its answer is in, the
        // datagram before it has been read as well.
        const QByteArray probe = verb::kChangeRequest.toLatin1();
        expect(sender, to, probe);
        senders_[sender].writeDatagram(probe, serverSocketAddress(to), serverSocketPort(to));
    }

    void expect(int sender, int to, QByteArrayView bytes)
    {
        // What the server reads of it: at most 2048 bytes, lines at CR LF, CR or LF.
        QByteArray read = bytes.first(std::min<qsizetype>(bytes.size(), 2048)).toByteArray();
        if (read.isEmpty())
            return;
        read.replace("\r\n", "\n");
        read.replace('\r', '\n');
        const qsizetype end = read.indexOf('\n');
        const QString verb = QString::fromLatin1(end < 0 ? read : read.first(end));
        // A first line that is no detection request expects no answer.
        const int socket = answeringSocket(verb, to);
        if (socket >= 0)
            expected_.append({sender, socket, replyVerbFor(verb)});
    }

    // Returns -1 for any address and port pair that is none of the four server sockets.
    int serverSocketOf(const QHostAddress &address, quint16 port) const
    {
        for (int s = 0; s < 4; ++s) {
            if (address == serverSocketAddress(s) && port == serverSocketPort(s))
                return s;
        }
        return -1;
    }

    void readDatagrams(int i)
    {
        while (senders_[i].hasPendingDatagrams()) {
            const QNetworkDatagram d = senders_[i].receiveDatagram();
            // The sender address is rebuilt from its IPv4 value so that it compares equal to kA or
            // kB when the socket reports it in another form.
            const int from = serverSocketOf(QHostAddress(d.senderAddress().toIPv4Address()), quint16(d.senderPort()));
            check(from >= 0, "a datagram from outside the server's sockets");
            const QByteArray data = d.data();
            const QList<QByteArray> lines = platform::splitByteLines(data);
            const QString verb = QString::fromLatin1(lines.value(0));
            if (verb == verb::kReChangeRequest || verb == verb::kReChangeIpPort || verb == verb::kReChangePort) {
                // A detection reply must be exactly two lines, the second being the requesting
                // sender's own address:port, and the client's NAT parser must accept it. For a
                // change request the parsed mapped address must also be that text.
                check(lines.size() == 2 && QString::fromLatin1(lines[1]) == senderText(i),
                      "a detection reply does not carry the sender's own address");
                const auto parsed = nat::parseNatReply(data);
                check(parsed.has_value(), "the client cannot read a detection reply");
                if (verb == verb::kReChangeRequest)
                    check(parsed->mapped == senderText(i), "the client reads another mapped address");
                // Matches by sender, answering socket and verb, and erases only the first match.
                // Two equal requests therefore need two answers, and any extra or misplaced answer
                // fails.
                const auto it = std::find_if(expected_.begin(), expected_.end(), [&](const ExpectedReply &e) {
                    return e.sender == i && e.socket == from && e.verb == verb;
                });
                if (it == expected_.end()) {
                    QString asked;
                    for (const ExpectedReply &e : std::as_const(expected_))
                        asked += QStringLiteral(" %1 to sender %2 from socket %3;").arg(e.verb).arg(e.sender).arg(e.socket);
                    fail(QStringLiteral("a detection reply nobody asked for, or from the wrong socket: %1 to sender %2 from socket %3; expected:%4")
                             .arg(verb).arg(i).arg(from).arg(asked));
                }
                expected_.erase(it);
            } else if (data == verb::kPortUpdateOk.toLatin1()) {
                bool known = false;
                // A port update confirmation must concern an endpoint the server keeps under that
                // sender's address.
                for (const LiveEndpoint &e : std::as_const(state_.endpoints))
                    known = known || endpointText(e.endpoint.publicAddress, e.endpoint.publicPort) == senderText(i);
                check(known, "an endpoint confirmed that the server does not keep");
            } else if (data.startsWith(verb::kP2PAskForNode.toLatin1())) {
                const QString who = QString::fromLatin1(data.mid(verb::kP2PAskForNode.size()));
                // Punch requests may come only from MainA and must name one of the two senders.
                check(from == MainA && (who == senderText(0) || who == senderText(1)), "a punch request names no requester");
            } else {
                fail(QStringLiteral("an unknown datagram from the server: ") + QString::fromLatin1(data.left(40).toHex()));
            }
        }
    }

    // --- waiting and the tables --------------------------------------------------

    template <typename F>
    void waitFor(F done, const char *what)
    {
        // Runs events and queued deletions until done() holds, and fails after 20 seconds, so a
        // hung server is reported as a broken invariant.
        QElapsedTimer t;
        t.start();
        while (!done()) {
            loop_.processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (t.elapsed() > 20000)
                fail(QString::fromUtf8(what));
        }
    }

    bool quiet() const
    {
        // Quiet means: no detection answer owed, no connected TCP socket on either side with bytes
        // to write, to read or still in the kernel, and no datagram waiting at a sender.
        if (!expected_.isEmpty())
            return false;
        for (const Control &c : controls_) {
            if (c.socket && c.socket->state() == QAbstractSocket::ConnectedState
                && (c.socket->bytesToWrite() > 0 || c.socket->bytesAvailable() > 0 || kernelPending(c.socket) > 0))
                return false;
        }
        for (const Link &l : links_) {
            if (l.socket && l.socket->state() == QAbstractSocket::ConnectedState
                && (l.socket->bytesToWrite() > 0 || l.socket->bytesAvailable() > 0 || kernelPending(l.socket) > 0))
                return false;
        }
        // Server-side sockets are found as children of the control server and the relay, so their
        // own buffers count too.
        QList<QTcpSocket *> serverSide = control_->findChildren<QTcpSocket *>();
        if (relay_)
            serverSide += relay_->findChildren<QTcpSocket *>();
        for (const QTcpSocket *s : std::as_const(serverSide)) {
            if (s->state() == QAbstractSocket::ConnectedState
                && (s->bytesToWrite() > 0 || s->bytesAvailable() > 0 || kernelPending(s) > 0))
                return false;
        }
        for (const QUdpSocket &u : senders_) {
            if (u.hasPendingDatagrams())
                return false;
        }
        return true;
    }

    // Until the server has read all that was sent, answered, and the answers
    // have been read; the event loop has nothing left to do.
    void settle()
    {
        // calm counts rounds in a row where the loop processed nothing and quiet() held. Two such
        // rounds are required, so one idle-looking round just before a reply arrives does not end
        // the wait. After 20 seconds the owed answers are listed in the failure.
        QElapsedTimer t;
        t.start();
        int calm = 0;
        while (calm < 2) {
            const bool busy = loop_.processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            calm = !busy && quiet() ? calm + 1 : 0;
            if (t.elapsed() > 20000) {
                QString missing;
                for (const ExpectedReply &e : std::as_const(expected_))
                    missing += QStringLiteral(" %1 to sender %2 from socket %3;").arg(e.verb).arg(e.sender).arg(e.socket);
                fail(QStringLiteral("the server did not settle;") + missing);
            }
        }
    }

    // Online nodes are computer sessions under their own id; every endpoint
    // owner entry points at an endpoint with that address; an online node's
    // endpoint can be found by its address.
    void checkTables() const
    {
        // An entry whose session pointer is null is skipped; only a live session must be a
        // computer with that id.
        for (auto it = state_.nodes.cbegin(); it != state_.nodes.cend(); ++it) {
            if (const ControlSession *s = it.value().data())
                check(s->kind() == ControlSession::Kind::Computer && s->computerId() == it.key(),
                      "an online node entry points at a session of another kind or computer");
        }
        for (auto it = state_.endpointOwners.cbegin(); it != state_.endpointOwners.cend(); ++it) {
            const auto e = state_.endpoints.constFind(it.value());
            check(e != state_.endpoints.cend() && endpointText(e->endpoint.publicAddress, e->endpoint.publicPort) == it.key(),
                  "an endpoint owner entry without that endpoint");
        }
        // Endpoints of computers that are not online are skipped.
        for (auto it = state_.endpoints.cbegin(); it != state_.endpoints.cend(); ++it) {
            if (!state_.node(it.key()))
                continue;
            const QString at = endpointText(it->endpoint.publicAddress, it->endpoint.publicPort);
            check(state_.endpointOwners.contains(at), "an online node's endpoint cannot be found by its address");
        }
    }

    void finish()
    {
        // Every open peer disconnects. The sessions and relay links must then drop to none, and
        // after a settle the node and endpoint tables must be empty too.
        for (int i = 0; i < 4; ++i) {
            if (controls_[i].socket && !controls_[i].gone)
                controls_[i].socket->disconnectFromHost();
        }
        for (Link &l : links_) {
            if (l.socket && !l.gone)
                l.socket->disconnectFromHost();
        }
        waitFor([this] { return control_->sessionCount() == 0; }, "sessions left after every peer has gone");
        if (relay_)
            waitFor([this] { return relay_->findChildren<RelayLink *>().isEmpty(); }, "relay links left after every peer has gone");
        settle();
        check(state_.nodes.isEmpty(), "online nodes left after every peer has gone");
        check(state_.endpoints.isEmpty() && state_.endpointOwners.isEmpty(), "UDP endpoints left after every node has gone");
    }

    // Declared first so it outlives every service built over it.
    ServerState state_;
    UpdatePolicy policy_ = UpdatePolicy::None;
    std::unique_ptr<ControlServer> control_;
    std::unique_ptr<RelayServer> relay_;
    std::unique_ptr<UdpService> udp_;
    // The array sizes match the targets in step(): 4 control connections, 3 relay links and 2 UDP
    // senders.
    std::array<Control, 4> controls_;
    std::array<Link, 3> links_;
    std::array<QUdpSocket, 2> senders_;
    QList<ExpectedReply> expected_;
    std::unique_ptr<client::ClientState> viewer_;
    QEventLoop loop_;
    QByteArrayView script_;
};

struct World {
    // Uses /dev/shm when it exists, keeping the per-input database on memory-backed storage, and
    // otherwise the system's temporary folder.
    QTemporaryDir dir{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/zorvan-server-fuzz-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/zorvan-server-fuzz-XXXXXX")};
    // Chosen once per process and reused for every Harness, so the server's UDP sockets sit at the
    // same ports for every input.
    quint16 udpPort = 0;
    int run = 0;

    World()
    {
        check(dir.isValid(), "no temporary folder");
        // Loopback only: no proxy to look up for every connection.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // The server's log goes to standard output; the fuzzer's to standard error.
        if (!qEnvironmentVariableIsSet("ZORVAN_FUZZ_LOG"))
            check(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output not redirected");
        // Three UDP ports in a row that are free on both addresses.
        for (int attempt = 0; attempt < 200 && udpPort == 0; ++attempt) {
            // u lies in 20000 to 59999, so u + 2 never overflows a quint16. The four probe sockets
            // test kA:u, kA:u+1, kB:u+1 and kB:u+2, the ports serverSocketPort uses. They close at
            // the end of the iteration, leaving those ports for the UDP service to bind.
            const quint16 u = quint16(20000 + QRandomGenerator::global()->bounded(40000));
            QUdpSocket a, b, c, d;
            if (a.bind(kA, u) && b.bind(kA, u + 1) && c.bind(kB, u + 1) && d.bind(kB, u + 2))
                udpPort = u;
        }
        check(udpPort != 0, "no free UDP ports");
    }
};

World &world()
{
    // Function-local statics are built once, on the first input. The QCoreApplication must exist
    // before any socket or event loop is used.
    static int argc = 1;
    static char name[] = "server_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static World w;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World &w = world();
    // Each input starts with an empty data folder, so seed()'s expected ids hold every time.
    const QString dataDir = w.dir.path() + QStringLiteral("/run");
    QDir(dataDir).removeRecursively();
    {
        // The inner scope destroys the Harness, closing its sockets and services, before the next
        // input removes and reuses the folder.
        Harness h(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), w.udpPort, dataDir);
        h.run();
    }
    ++w.run;
    return 0;
}
