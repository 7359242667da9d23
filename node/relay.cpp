/*
 * Serves file marks to relay servers over TCP. open claims a free entry of a fixed array,
 * connects, waits for the relay's key and announces the computer id; read decodes that link's
 * messages with the key and answers each request with relayAnswer. The socket's signals clear an
 * entry's address and connected mark, and releaseDropped, run from the node's socket-check timer,
 * frees entries so marked that still hold a socket.
 */
#include "node/relay.h"

#include "common/transfer.h"
#include "common/verbs.h"
#include "node/limits.h"
#include "node/udptransport.h"
#include "node/wait.h"
#include "platform/textcodec.h"

#include <QThread>

namespace zv::node {

// The bytes start at mark times kMarkBytes; markLength gives the count. With a code size of 150000
// and 65,280 bytes a mark, mark 2 starts at 130560 and carries 19440 bytes; mark 3 gives a count
// of 0 or less and no answer.
std::optional<QByteArray> relayAnswer(ServingLibrary &library, FileAccess &files, const RetryPolicy &retry,
                                      const QString &fileCode, const QString &markText, const QString &tag)
{
    const auto mark = parseMark(markText);
    const auto size = featureCodeSize(fileCode);
    if (!mark || !size)
        return std::nullopt;
    const qint64 count = markLength(*size, *mark);
    if (count <= 0)
        return std::nullopt;

    // A record whose file is gone is withdrawn and the next holder tried; the
    // bound keeps a withdrawal that fails from turning this into a loop.
    for (int attempt = 0; attempt < kTransferSlots; ++attempt) {
        const auto record = library.findServed(fileCode);
        if (!record)
            return std::nullopt;
        const RetriedRead read = readWithRetry(files, retry, record->fullPath(), *mark * kMarkBytes, count);
        if (read.outcome == ReadOutcome::Missing) {
            library.withdrawMissing(fileCode, record->fileName);
            continue;
        }
        // An unopenable file or a short read gives no answer and withdraws nothing.
        if (read.outcome == ReadOutcome::Unopenable || read.slice.bytes.size() != count)
            return std::nullopt;
        QByteArray out;
        for (const QString &line : {verb::kRelayAnswer, QString::number(count), fileCode, markText, tag,
                                    QStringLiteral("#")}) {
            // Each header line is converted with toAnsi and closed by CR LF before the raw bytes
            // follow.
            out += platform::toAnsi(line);
            out += "\r\n";
        }
        out += read.slice.bytes;
        return out;
    }
    return std::nullopt;
}

RelayLinks::RelayLinks(ServingLibrary &library, FileAccess &files, std::function<qint32()> computerId,
                       QObject *parent)
    : QObject(parent), library_(library), files_(files), computerId_(std::move(computerId))
{
    // The default pause sleeps 1 ms on this thread, blocking event processing; setRetryPolicy
    // replaces it.
    retry_.now = steadyNow;
    retry_.pause = [] { QThread::msleep(1); };
}

RelayLinks::~RelayLinks()
{
    // Signals are cut before the direct delete so the handlers, which hold Entry pointers, never
    // run during destruction.
    for (auto &entry : entries_) {
        if (entry.socket) {
            entry.socket->disconnect(this);
            delete entry.socket;
        }
    }
}

void RelayLinks::log(const QString &line) const
{
    if (log_)
        log_(line);
}

// Counts every entry with an address, including one still waiting in open for its connection or
// key.
int RelayLinks::activeLinks() const
{
    int n = 0;
    for (const auto &entry : entries_)
        n += entry.address.isEmpty() ? 0 : 1;
    return n;
}

bool RelayLinks::hasLink(const QString &address, quint16 port) const
{
    for (const auto &entry : entries_) {
        if (entry.address == address && entry.port == port)
            return true;
    }
    return false;
}

// Signals are cut before abort so the handlers, holding a pointer to this entry, don't clear the
// fresh state; deletion waits for the event loop.
void RelayLinks::free(Entry &entry)
{
    entry.address.clear();
    entry.port = -1;
    entry.connected = false;
    entry.key = -1;
    entry.hasKey = false;
    entry.splitter.clear();
    entry.splitter.setKey(-1);
    if (entry.socket) {
        QTcpSocket *socket = entry.socket;
        entry.socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void RelayLinks::open(const QString &address, const QString &portText)
{
    const auto port = parseInt32(portText);
    if (address.isEmpty() || !port || *port <= 0 || *port > 65535) {
        log(QStringLiteral("relay: no usable relay server in the request"));
        return;
    }
    // At most one link to each address and port.
    if (hasLink(address, quint16(*port)))
        return;
    Entry *entry = nullptr;
    for (auto &e : entries_) {
        // An entry whose link dropped keeps its socket until releaseDropped frees it, so it is not
        // reused before then.
        if (e.address.isEmpty() && !e.socket) {
            entry = &e;
            break;
        }
    }
    if (!entry) {
        log(QStringLiteral("relay: every link entry is taken"));
        return;
    }
    entry->address = address;
    entry->port = *port;
    // Marked connected before the connection exists so releaseDropped, which can run during the
    // waits below, does not free the entry.
    entry->connected = true;
    entry->key = -1;
    entry->hasKey = false;
    entry->splitter.clear();
    entry->splitter.setKey(-1);
    auto *socket = new QTcpSocket(this);
    entry->socket = socket;
    // The lambdas capture the entry's address in the fixed array, valid while this object lives.
    connect(socket, &QTcpSocket::readyRead, this, [this, entry] { read(*entry); });
    connect(socket, &QTcpSocket::disconnected, this, [entry] {
        entry->address.clear();
        entry->port = -1;
        entry->connected = false;
    });
    // Errors show as a link that never connects or drops; nothing else to do.
    connect(socket, &QTcpSocket::errorOccurred, this, [entry](QAbstractSocket::SocketError) {
        if (entry->socket && entry->socket->state() == QAbstractSocket::UnconnectedState) {
            entry->address.clear();
            entry->port = -1;
            entry->connected = false;
        }
    });
    socket->connectToHost(address, quint16(*port));

    // The guard goes null if the socket is deleted during the waits, which ends them early.
    const QPointer<QTcpSocket> guard(socket);
    const bool linked = nestedWait([&] { return !guard || guard->state() == QAbstractSocket::ConnectedState; },
                                   timings_.connectWaitMs)
        && guard && guard->state() == QAbstractSocket::ConnectedState
        && nestedWait([&] { return !guard || entry->hasKey; }, timings_.keyWaitMs) && guard
        && entry->hasKey;
    if (!linked) {
        log(QStringLiteral("relay: ") + address + u':' + portText + QStringLiteral(" did not link"));
        // Freed only while the entry still holds this socket; one freed and reused during the wait
        // belongs to another link.
        if (entry->socket == guard)
            free(*entry);
        return;
    }
    socket->write(encodeFrame({verb::kNodeLink, QString::number(computerId_())}, entry->key));
    log(QStringLiteral("relay: linked to ") + address + u':' + portText);
}

void RelayLinks::read(Entry &entry)
{
    // The entry may have been freed after the readyRead was queued.
    if (!entry.socket)
        return;
    entry.splitter.append(entry.socket->readAll());
    if (entry.splitter.takeOverflow())
        log(QStringLiteral("relay: oversized message dropped"));
    while (auto message = entry.splitter.next()) {
        if (message->verb() == kSendKeyVerb) {
            if (const auto key = parseInt32(message->field(1))) {
                entry.key = *key;
                entry.hasKey = true;
                // The splitter decodes the following messages with the new key; an unparseable key
                // is ignored.
                entry.splitter.setKey(*key);
            }
        } else if (message->verb() == verb::kRelayRequest) {
            const auto answer = relayAnswer(library_, files_, retry_, message->field(1), message->field(2),
                                            message->field(3));
            // A request without an answer gets no reply at all.
            if (answer && entry.socket)
                entry.socket->write(*answer);
        }
        // Stops the loop once the entry's socket is gone.
        if (!entry.socket)
            return;
    }
}

void RelayLinks::releaseDropped()
{
    for (auto &entry : entries_) {
        // Only entries marked not connected that still hold a socket; entries waiting in open are
        // marked connected and skipped.
        if (!entry.connected && entry.socket)
            free(entry);
    }
}

} // namespace zv::node
