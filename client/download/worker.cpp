/*
 * Downloads one task on a worker thread. download::run binds the task's UDP socket, builds a
 * TaskRunner and calls run(), which repeats pass() over the task's sources until the task is
 * finished or stopped or the thread is interrupted. Each source is served over HTTP, over a TCP
 * relay, or over UDP after hole punching, and incoming datagrams and relay bytes come back in
 * through onDatagram and onRelayBytes. Task and source fields are shared under manager_.lock(), a
 * recursive mutex, so helpers relock freely and long waits release it. allocateMark hands marks
 * out, handBack returns them and markComplete records them.
 */
#include "client/download/worker.h"

#include "common/verbs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUdpSocket>

namespace zv::client::download {

namespace {

// Source stopwatches stop below the control channel's watches (501, 502).
constexpr int kLastSourceWatch = 500;

// Turns an IPv4-mapped IPv6 sender into the dotted IPv4 form, so that it compares equal to the
// address strings kept in sources and in punchAddress_.
QString senderAddress(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

// Sends through the task's UDP socket. Without a socket, or when fewer bytes than the datagram
// were written, sendTo reports failure, and punch() turns that into a stopped source.
class SocketTransport : public PeerTransport {
public:
    explicit SocketTransport(QUdpSocket *socket) : socket_(socket) {}
    bool sendTo(const QString &address, quint16 port, const QByteArray &bytes) override
    {
        if (!socket_)
            return false;
        return socket_->writeDatagram(bytes, QHostAddress(address), port) == bytes.size();
    }
    void setSocket(QUdpSocket *socket) { socket_ = socket; }

private:
    QUdpSocket *socket_;
};

// The trace line that says how a source was reached: directly, through a
// punched hole, at its address inside this client's own NAT, or over a relay.
QString pathLine(const FILESOURCE &source, const QString &how)
{
    return QStringLiteral("来源") + QString::number(source.id) + u' ' + source.address + u':'
           + QString::number(source.port) + QStringLiteral(" ") + how;
}

} // namespace

// pump, terminated and sleep are replaceable function members. The defaults run this thread's
// pending events, which is how socket and reply signals reach the runner, read the thread's
// interruption flag, and block for the given milliseconds.
TaskRunner::TaskRunner(DownloadManager &manager, TaskPtr task, WorkerContext context, PeerTransport &transport)
    : manager_(manager), task_(std::move(task)), context_(std::move(context)), transport_(transport)
{
    pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    terminated = [] { return QThread::currentThread()->isInterruptionRequested(); };
    sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
}

// Relay fields are shared, so the sockets are detached under the lock; they are deleted only
// afterwards, outside any of their events.
TaskRunner::~TaskRunner()
{
    {
        QMutexLocker lock(&manager_.lock());
        for (FILESOURCE &s : task_->sources)
            closeRelay(s);
    }
    deleteClosedRelays();
    delete reply_;
    delete http_;
}

double TaskRunner::now() const
{
    // Seconds on the stopwatch clock, as a double, so that all waits and resend intervals use the
    // same time base as the stopwatches.
    return std::chrono::duration<double>(manager_.state().stopwatches.now()).count();
}

void TaskRunner::trace(const QString &line)
{
    emit manager_.traceLine(line);
}

// Checks done before anything else, so a condition already met returns at once. On timeout done
// gets one last check, and interruption returns false. Between checks it pumps events and sleeps
// pollMs, and the pumped events are what set the flags being waited for.
bool TaskRunner::waitFor(double seconds, const std::function<bool()> &done, int pollMs)
{
    const double start = now();
    for (;;) {
        if (done())
            return true;
        if (terminated())
            return false;
        if (now() - start > seconds)
            return done();
        pump();
        sleep(pollMs);
    }
}

void TaskRunner::run()
{
    // Each round sleeps passSleepMs, pumps events and runs one pass. However the loop ends,
    // endOfWorker then hands back the marks and closes the links.
    for (;;) {
        {
            QMutexLocker lock(&manager_.lock());
            if (task_->state == kTaskFinished || task_->state == kTaskStopped)
                break;
        }
        if (terminated())
            break;
        sleep(context_.timings.passSleepMs);
        pump();
        if (!pass())
            break;
    }
    endOfWorker();
}

bool TaskRunner::pass()
{
    FILENEEDDOWNLOAD &t = *task_;
    // The loop rereads sources.size() on every round because the lock is dropped between rounds
    // and around waits. It returns true when every source has had its turn, and false when the
    // task has ended or the thread was interrupted.
    for (qsizetype i = 0;; ++i) {
        // Sockets closed during the previous round are freed here, outside their own signal
        // handlers.
        deleteClosedRelays();
        pump();
        if (terminated())
            return false;
        QMutexLocker lock(&manager_.lock());
        if (t.state == kTaskFinished || t.state == kTaskStopped)
            return false;
        if (i >= t.sources.size())
            return true;
        FILESOURCE &s = t.sources[i];
        // A source that is already delivering only gets a resend; its data arrives through
        // onDatagram or the relay handlers.
        if (s.state == kSourceDelivering) {
            resendIfSilent(s);
            continue;
        }
        if (s.state == kSourceStopped) {
            // A source given up (here, by the supervision tick or by the
            // task's re-evaluation) no longer holds its relay link.
            closeRelay(s);
            manager_.reevaluate(t);
            continue;
        }
        // A finished source is used again only while marks wait in retryList.
        if (s.state == kSourceFinished && t.retryList.isEmpty())
            continue;
        // With every stopwatch slot taken, the pass ends early and leaves the remaining sources to
        // a later pass.
        if (t.stopwatchUsers >= kMaxSourceStopwatches)
            return true;
        if (s.natType == kNatHttpSource) {
            httpPath(s);
            continue;
        }
        // A client with NAT type 0 has no UDP socket, so every peer source goes over the relay, as
        // does any source marked relay-only.
        if (context_.natType == 0 || s.natType == kNatRelayOnly) {
            relayPath(s, lock);
            // relayPath may release the lock while it waits, so the task state is checked again
            // afterwards.
            if (t.state == kTaskFinished || t.state == kTaskStopped)
                return false;
            continue;
        }
        lock.unlock();
        // The punch waits without the lock, so the receiver can answer meanwhile.
        if (s.copyFlag == 0 && (s.natType == 5 || s.natType == 6))
            askForAddress(s, verb::kAskNewPort, manager_.state().newPort);
        const bool punched = punch(s);
        lock.relock();
        if (t.state == kTaskFinished || t.state == kTaskStopped)
            return false;
        if (punched) {
            udpPath(s);
        } else if (s.state != kSourceStopped) {
            s.state = kSourceConnecting;
            ++s.failedPunches;
            manager_.reevaluate(t);
            s.natType = kNatRelayOnly;
            s.transport = kTransportRelay;
        }
    }
}

// The slot is cleared before asking, so only a reply to this request can fill it. With no reply
// within replyWaitSeconds the source keeps its old address. Callers hold no lock while this waits.
void TaskRunner::askForAddress(FILESOURCE &source, const QString &verb, ReplySlot<AddressReply> &slot)
{
    slot.clear();
    manager_.send_({verb, QString::number(source.id)});
    waitFor(context_.timings.replyWaitSeconds, [&] { return !slot.isEmpty(); });
    if (auto reply = slot.take()) {
        QMutexLocker lock(&manager_.lock());
        source.address = reply->address;
        source.port = reply->port;
    }
}

// Tries to open a UDP path to the source. NAT type 0 on either side, or -1 on this side, gives up
// at once, and the 4/5 pairs listed are marked relay-only. Otherwise up to two cycles run: a hole
// datagram straight to the peer, then, if nothing answers, a request through the detection server,
// and another hole datagram once the flag is set. onDatagram sets hole_ when the peer being
// punched answers.
bool TaskRunner::punch(FILESOURCE &source)
{
    QString address;
    int port = 0;
    int theirs = 0;
    {
        QMutexLocker lock(&manager_.lock());
        // onDatagram may move punchAddress_ and punchPort_ to wherever the peer's answer came
        // from, so every send rereads them through target().
        punchAddress_ = source.address;
        punchPort_ = source.port;
        address = source.address;
        port = source.port;
        theirs = source.natType;
    }
    const int mine = context_.natType;
    if (mine == 0 || theirs == 0)
        return false;
    if ((mine == 5 && theirs == 5) || (mine == 5 && theirs == 4) || (mine == 4 && theirs == 5)) {
        QMutexLocker lock(&manager_.lock());
        source.natType = kNatRelayOnly;
        return false;
    }
    if (mine == -1)
        return false;

    // A failed send stops the source and ends the punch with false.
    auto sendOrStop = [&](const QString &to, int toPort, const QByteArray &bytes) {
        if (transport_.sendTo(to, quint16(toPort), bytes))
            return true;
        QMutexLocker lock(&manager_.lock());
        source.state = kSourceStopped;
        manager_.reevaluate(*task_);
        return false;
    };
    auto target = [&] {
        QMutexLocker lock(&manager_.lock());
        return std::pair<QString, int>(punchAddress_, punchPort_);
    };
    const double wait = context_.timings.punchWaitSeconds;
    auto flagSet = [this] { return hole_.load() != 0; };
    bool ok = false;
    bool direct = false;
    hole_ = 0;
    for (int cycle = 0; cycle < 2 && !ok; ++cycle) {
        if (terminated())
            return false;
        auto [to, toPort] = target();
        if (!sendOrStop(to, toPort, verb::kP2PHole.toLatin1()))
            return false;
        if (waitFor(wait, flagSet)) {
            ok = true;
            direct = true;
            break;
        }
        const QByteArray ask = (verb::kP2PAskFor + to + u':' + QString::number(toPort)).toLatin1();
        if (!sendOrStop(context_.detectionServer, context_.serverUdpPort, ask))
            return false;
        if (!waitFor(wait, flagSet))
            continue;
        // The flag is reset so that only an answer to the hole datagram sent next counts.
        hole_ = 0;
        std::tie(to, toPort) = target();
        if (!sendOrStop(to, toPort, verb::kP2PHole.toLatin1()))
            return false;
        ok = waitFor(wait, flagSet);
    }
    if (terminated())
        return false;
    if (ok) {
        QMutexLocker lock(&manager_.lock());
        // The source takes the address and port that the answer came from, which may differ from
        // the ones it was sent to.
        if (source.address != punchAddress_ || source.port != punchPort_) {
            source.address = punchAddress_;
            source.port = punchPort_;
        }
        trace(pathLine(source, direct ? QStringLiteral("直接连通") : QStringLiteral("打洞连通")));
        return true;
    }
    // Behind the same NAT as this client: ask for the peer's address inside it.
    if (!context_.publicAddress.isEmpty() && address == context_.publicAddress) {
        // The binding reply replaces the source's address with its address inside the shared NAT,
        // and a single hole datagram tests that address.
        askForAddress(source, verb::kAskBinding, manager_.state().binding);
        QString to;
        int toPort = 0;
        {
            QMutexLocker lock(&manager_.lock());
            to = source.address;
            toPort = source.port;
            punchAddress_ = to;
            punchPort_ = toPort;
        }
        hole_ = 0;
        if (!sendOrStop(to, toPort, verb::kP2PHole.toLatin1()))
            return false;
        if (!waitFor(wait, flagSet))
            return false;
        QMutexLocker lock(&manager_.lock());
        trace(pathLine(source, QStringLiteral("内网连通")));
        return true;
    }
    Q_UNUSED(port);
    return false;
}

// Writes the task file's header and registers the file in the efile list only when the file does
// not exist yet, then opens the data file once per runner. It returns false on any failure, and
// callers turn that into a stopped task.
bool TaskRunner::ensureTaskFiles()
{
    FILENEEDDOWNLOAD &t = *task_;
    QMutexLocker lock(&manager_.lock());
    const QString add = t.addPath();
    if (!QFileInfo::exists(add)) {
        if (!writeTaskFileHeader(add, t)) {
            trace(QStringLiteral("任务文件写入失败：") + add);
            return false;
        }
        addToEfile(manager_.efilePath(), add);
    }
    if (!data_.isOpen()) {
        QString why;
        if (!data_.open(t.tmpPath(), &why)) {
            trace(QStringLiteral("数据文件打开失败：") + why);
            return false;
        }
    }
    return true;
}

// Takes the first mark waiting in retryList, or else the next mark after lastMark. Past the last
// mark lastMark is clamped back: with markCount 10 and lastMark 9 the increment gives 10, lastMark
// returns to 9 and the source waits. The task finishes here only when completedMarks has reached
// markCount.
bool TaskRunner::allocateMark(FILESOURCE &source)
{
    FILENEEDDOWNLOAD &t = *task_;
    QMutexLocker lock(&manager_.lock());
    if (t.retryList.isEmpty()) {
        ++t.lastMark;
        if (t.lastMark >= t.markCount) {
            t.lastMark = t.markCount - 1;
            if (t.completedMarks >= t.markCount)
                finishTaskFiles();
            source.state = kSourceWaiting;
            manager_.reevaluate(t);
            return false;
        }
        source.currentMark = t.lastMark;
    } else {
        source.currentMark = t.retryList.takeFirst();
    }
    // The chunk set belongs to one mark, so it starts empty for each new mark.
    source.receivedChunks.clear();
    return true;
}

// Gives the source one of the task's slots, numbered taskNumber*kMaxSourceStopwatches+1 through
// +kMaxSourceStopwatches. It skips a slot held by another connecting or delivering source and
// stops at numbers above kLastSourceWatch. A source that already has a slot, a task with every
// slot in use, or a taskNumber below 1 gets none.
void TaskRunner::giveStopwatch(FILESOURCE &source)
{
    FILENEEDDOWNLOAD &t = *task_;
    QMutexLocker lock(&manager_.lock());
    if (source.stopwatch >= 0 || t.stopwatchUsers >= kMaxSourceStopwatches || t.taskNumber < 1)
        return;
    for (int k = 1; k <= kMaxSourceStopwatches; ++k) {
        const int index = t.taskNumber * kMaxSourceStopwatches + k;
        if (index > kLastSourceWatch)
            return;
        bool held = false;
        for (const FILESOURCE &other : t.sources)
            if (&other != &source && other.stopwatch == index
                && (other.state == kSourceConnecting || other.state == kSourceDelivering))
                held = true;
        if (!held) {
            source.stopwatch = index;
            ++t.stopwatchUsers;
            return;
        }
    }
}

void TaskRunner::releaseStopwatch(FILESOURCE &source)
{
    // Clearing the slot before the decrement keeps stopwatchUsers equal to the number of sources
    // that hold one, even when this is called twice.
    if (source.stopwatch < 0)
        return;
    source.stopwatch = -1;
    --task_->stopwatchUsers;
}

void TaskRunner::sendLines(const QString &address, quint16 port, const QStringList &lines)
{
    transport_.sendTo(address, port, lineList(lines));
}

void TaskRunner::sendFileRequest(FILESOURCE &source)
{
    // A mark out of range, such as -1 after a hand-back, sends nothing.
    if (source.currentMark < 0 || source.currentMark >= task_->markCount)
        return;
    sendRequest(source, source.address, quint16(source.port),
                {verb::kFileRequest, task_->fileCode, QString::number(source.currentMark)});
}

void TaskRunner::sendRequest(FILESOURCE &source, const QString &address, quint16 port, const QStringList &lines)
{
    // The request is remembered with its destination so that resendIfSilent can repeat it exactly;
    // the resend count and the silence timer start over.
    source.lastRequest = lines;
    source.requestAddress = address;
    source.requestPort = port;
    source.requestResends = 0;
    source.heardAt = now();
    sendLines(address, port, lines);
}

void TaskRunner::resendIfSilent(FILESOURCE &source)
{
    // A request lost on the way leaves both ends waiting: the peer answered
    // markers are quiet until asked. Asking again after a second of silence
    // costs a duplicate at worst, which the receiver drops by chunk number.
    const double resend = context_.timings.requestResendSeconds;
    // Only UDP requests are repeated, at most kMaxRequestResends times per request. Any datagram
    // from the source also refreshes heardAt, so a peer that is still sending is not asked again.
    if (source.transport != kTransportUdp || source.lastRequest.isEmpty() || resend <= 0
        || source.requestResends >= kMaxRequestResends || now() - source.heardAt <= resend)
        return;
    ++source.requestResends;
    source.heardAt = now();
    sendLines(source.requestAddress, source.requestPort, source.lastRequest);
}

void TaskRunner::udpPath(FILESOURCE &source)
{
    FILENEEDDOWNLOAD &t = *task_;
    // When the task's files cannot be written, the whole task stops, not just this source.
    if (!ensureTaskFiles()) {
        QMutexLocker lock(&manager_.lock());
        t.stopMessage = QStringLiteral("无法写入文件") + t.tmpPath();
        t.state = kTaskStopped;
        return;
    }
    QMutexLocker lock(&manager_.lock());
    if (!allocateMark(source))
        return;
    source.state = kSourceDelivering;
    source.transport = kTransportUdp;
    // The first source to deliver switches the task to downloading and starts the task's own
    // stopwatch, numbered by taskNumber.
    if (t.state != kTaskDownloading) {
        t.state = kTaskDownloading;
        manager_.state().stopwatches.start(t.taskNumber);
    }
    giveStopwatch(source);
    if (source.stopwatch >= 0)
        manager_.state().stopwatches.start(source.stopwatch);
    // A new request starts a new exchange: its first marker is never a repeat
    // of one from before, even when it names the same mark (a refetch).
    source.lastMarker.clear();
    sendFileRequest(source);
}

// Runs with the caller's lock held; relayRequest releases it during its waits and holds it again
// when it returns.
void TaskRunner::relayPath(FILESOURCE &source, QMutexLocker<std::recursive_mutex> &lock)
{
    FILENEEDDOWNLOAD &t = *task_;
    if (!ensureTaskFiles()) {
        t.stopMessage = QStringLiteral("无法写入文件") + t.tmpPath();
        t.state = kTaskStopped;
        return;
    }
    if (!allocateMark(source))
        return;
    giveStopwatch(source);
    if (source.stopwatch >= 0)
        manager_.state().stopwatches.start(source.stopwatch);
    relayRequest(source, lock);
}

void TaskRunner::relayRequest(FILESOURCE &source, QMutexLocker<std::recursive_mutex> &lock)
{
    FILENEEDDOWNLOAD &t = *task_;
    if (source.currentMark < 0 || source.currentMark >= t.markCount)
        return;
    // Used on every failure after a mark was taken, so that the mark goes back to the task and the
    // source's slot is freed.
    const auto handBackMark = [&] {
        t.handBack(source.currentMark);
        source.currentMark = -1;
        releaseStopwatch(source);
    };
    // The waits below let the lock go: the supervision tick and the list
    // keep running meanwhile, and no one else touches a source that is not
    // delivering yet.
    if (!source.relaySocket) {
        // The relay reply slot is shared; clearing it before asking keeps an earlier reply from
        // being taken for this source.
        auto &slot = manager_.state().relayAddress;
        slot.clear();
        manager_.send_({verb::kAskRelay, QString::number(source.id)});
        lock.unlock();
        waitFor(context_.timings.replyWaitSeconds, [&] { return !slot.isEmpty(); });
        lock.relock();
        if (terminated())
            return;
        const auto reply = slot.take();
        // When no relay server answers within replyWaitSeconds, the source stops for good.
        if (!reply) {
            trace(QStringLiteral("来源") + QString::number(source.id) + QStringLiteral("没有可用的转发服务器"));
            source.state = kSourceStopped;
            manager_.reevaluate(t);
            handBackMark();
            return;
        }
        trace(QStringLiteral("2:") + QString::number(reply->port));
        trace(QStringLiteral("3:") + QString::number(reply->port));
        source.relayAddress = reply->address;
        source.relayPort = reply->port;
        // The socket has no parent: the source owns it through relaySocket until closeRelay queues
        // it for deletion. Its handlers use the socket as their context, so they end with it.
        auto *socket = new QTcpSocket;
        // Qt keeps no more of the link than one answer can be.
        socket->setReadBufferSize(kRelayLinkBufferLimit);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRelayReadyRead(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] { onRelayDisconnected(socket); });
        source.relaySocket = socket;
        source.relayBuffer.clear();
        trace(QStringLiteral("4:") + QString::number(source.relayPort));
        trace(QStringLiteral("5:") + QString::number(source.relayPort));
        trace(pathLine(source, QStringLiteral("经转发服务器")));
    }
    QTcpSocket *socket = source.relaySocket;
    // A link that is not connected is aborted and dialled again. The key belongs to a connection,
    // so it is dropped and has to arrive again.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        source.relayKey = -1;
        source.hasRelayKey = false;
        source.relayBuffer.clear();
        socket->abort();
        trace(socket->localAddress().toString() + u':' + QString::number(socket->localPort()) + QStringLiteral(" -> ")
              + source.relayAddress + u':' + QString::number(source.relayPort));
        socket->connectToHost(source.relayAddress, quint16(source.relayPort));
        const double wait = context_.timings.relayWaitSeconds;
        lock.unlock();
        // First waits for the connection to succeed or fail. Then, while connected, it waits for
        // the key that onRelayBytes stores, polling every 10 ms and taking the lock only for each
        // check.
        waitFor(wait, [socket] {
            const auto state = socket->state();
            return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
        });
        if (socket->state() == QAbstractSocket::ConnectedState) {
            waitFor(wait, [&] {
                QMutexLocker inner(&manager_.lock());
                return source.hasRelayKey || socket->state() != QAbstractSocket::ConnectedState;
            }, 10);
        }
        lock.relock();
        if (terminated())
            return;
        // A link without a key counts as a failure too. After kMaxRelayFailures failures with no
        // successful piece in between, the source stops; otherwise it waits for the next pass.
        if (socket->state() != QAbstractSocket::ConnectedState || !source.hasRelayKey) {
            trace(QStringLiteral("无法连接到转发服务器") + source.relayAddress + u':' + QString::number(source.relayPort));
            // Told once per run: copies of a source share their relay, and
            // the worker never waits for the message to be read.
            if (!relayFailureReported_) {
                relayFailureReported_ = true;
                emit manager_.userMessage(QStringLiteral("无法连接到转发服务器!"));
            }
            closeRelay(source);
            handBackMark();
            if (++source.relayFailures >= kMaxRelayFailures) {
                source.state = kSourceStopped;
                manager_.reevaluate(t);
            } else {
                source.state = kSourceWaiting;
            }
            return;
        }
    }
    // Each mark starts at piece 0 with a fresh retry count.
    source.relayPiece = 0;
    source.relayRetries = 0;
    source.state = kSourceDelivering;
    source.transport = kTransportRelay;
    if (t.state != kTaskDownloading) {
        t.state = kTaskDownloading;
        manager_.state().stopwatches.start(t.taskNumber);
    }
    sendPieceRequest(source);
}

// Asks the relay for one piece of the current mark, framed with the connection's key. It returns
// false without writing when the link, the key or the mark is missing.
bool TaskRunner::sendPieceRequest(FILESOURCE &source)
{
    QTcpSocket *socket = source.relaySocket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || !source.hasRelayKey || source.currentMark < 0)
        return false;
    const QStringList fields{verb::kLink, QString::number(source.id), task_->fileCode,
                             QString::number(source.currentMark), QString::number(source.relayPiece)};
    return socket->write(encodeFrame(fields, source.relayKey)) > 0;
}

// Null when the socket no longer belongs to any source, as after closeRelay has swapped it out.
FILESOURCE *TaskRunner::sourceOfRelay(const QTcpSocket *socket)
{
    for (FILESOURCE &s : task_->sources)
        if (s.relaySocket == socket)
            return &s;
    return nullptr;
}

void TaskRunner::onRelayReadyRead(QTcpSocket *socket)
{
    QMutexLocker lock(&manager_.lock());
    FILESOURCE *source = sourceOfRelay(socket);
    if (!source) {
        socket->readAll();
        return;
    }
    while (source->relaySocket == socket && socket->bytesAvailable() > 0) {
        // Reads no more than the buffer's free room, and at least one byte: with a limit L and
        // L-100 bytes buffered, it reads up to 100. The loop stops when the handler has closed or
        // replaced this link.
        const QByteArray bytes = socket->read(std::max<qsizetype>(kRelayLinkBufferLimit - source->relayBuffer.size(), 1));
        if (bytes.isEmpty())
            break;
        drainRelay_ = false;
        onRelayBytes(*source, bytes);
        // After a refused answer, whatever is already waiting on the link is discarded in one go,
        // and resync then looks for the start of the next answer.
        if (drainRelay_ && source->relaySocket == socket)
            socket->readAll();
        drainRelay_ = false;
    }
}

void TaskRunner::onRelayDisconnected(QTcpSocket *socket)
{
    QMutexLocker lock(&manager_.lock());
    FILESOURCE *source = sourceOfRelay(socket);
    if (!source)
        return;
    // The key and the buffer belong to the dropped connection, so a reconnect starts clean.
    source->relayBuffer.clear();
    source->relayResync = false;
    source->relayKey = -1;
    source->hasRelayKey = false;
    // A link that drops inside a mark hands the mark back; the pieces it
    // wrote are whole, and the mark is fetched again from its first piece.
    if (source->state == kSourceDelivering && source->transport == kTransportRelay && source->currentMark >= 0) {
        trace(QStringLiteral("转发连接中断，第") + QString::number(source->currentMark) + QStringLiteral("块交回"));
        task_->handBack(source->currentMark);
        source->currentMark = -1;
        releaseStopwatch(*source);
        source->state = kSourceWaiting;
    }
}

void TaskRunner::onRelayBytes(FILESOURCE &source, QByteArrayView bytes)
{
    QMutexLocker lock(&manager_.lock());
    FILENEEDDOWNLOAD &t = *task_;
    const auto inFlight = [&] {
        return source.state == kSourceDelivering && source.transport == kTransportRelay && source.currentMark >= 0
               && source.currentMark < t.markCount;
    };
    qsizetype at = 0;
    while (at < bytes.size()) {
        // The buffer never holds more than one answer can be.
        const qsizetype take = std::min(bytes.size() - at, kRelayLinkBufferLimit - source.relayBuffer.size());
        source.relayBuffer.append(bytes.sliced(at, take).data(), take);
        at += take;
        if (source.relayResync) {
            // What is left of a refused answer still arrives: the answer asked
            // for again starts at its first "C_T" line.
            static const QByteArray kStart = verb::kRelayAnswer.toLatin1() + "\r\n";
            static const QByteArray kStartLf = verb::kRelayAnswer.toLatin1() + '\n';
            const qsizetype crlf = source.relayBuffer.indexOf(kStart);
            const qsizetype lf = source.relayBuffer.indexOf(kStartLf);
            const qsizetype start = crlf < 0 ? lf : lf < 0 ? crlf : std::min(crlf, lf);
            if (start < 0) {
                // Without a start line, everything but the last kStart.size()-1 bytes is dropped,
                // so a start line split across two reads is still found next time.
                source.relayBuffer.remove(0, std::max<qsizetype>(0, source.relayBuffer.size() - (kStart.size() - 1)));
                continue;
            }
            source.relayBuffer.remove(0, start);
            source.relayResync = false;
        }
        for (;;) {
            if (source.relayBuffer.isEmpty())
                break;
            const RelayLinkInput in = readRelayLink(source.relayBuffer);
            // An incomplete answer waits for more bytes, unless the buffer is already full and the
            // answer therefore can never fit.
            if (in.status == RelayLinkInput::Incomplete) {
                if (source.relayBuffer.size() < kRelayLinkBufferLimit)
                    break;
                relayAnswerRefused(source, QString(), QStringLiteral("answer too long"));
                return;
            }
            // A key frame can come before an answer; it is consumed, and parsing continues with
            // what follows it.
            if (in.status == RelayLinkInput::Key) {
                source.relayKey = in.key;
                source.hasRelayKey = true;
                source.relayBuffer.remove(0, in.consumed);
                continue;
            }
            const QString mark = QString::number(source.currentMark);
            const QString piece = QString::number(source.relayPiece);
            const QString oddName = QStringLiteral("error") + mark + u'-' + piece + QStringLiteral(".txt");
            if (in.status == RelayLinkInput::Bad) {
                relayAnswerRefused(source, oddName, in.error);
                return;
            }
            // An answer is accepted only while a relay mark is in flight.
            if (!inFlight()) {
                relayAnswerRefused(source, QString(), QStringLiteral("an answer nobody asked for"));
                return;
            }
            const qint64 m = source.currentMark;
            const int k = source.relayPiece;
            // The expected length is a full piece except at the end of a mark. For a mark 2.5
            // pieces long, piece 2 expects half a piece, and a piece 3 would expect a length below
            // zero and be refused.
            const qint64 expected = std::min<qint64>(kPieceBytes, qint64(markLength(t.size, m)) - qint64(k) * kPieceBytes);
            // One answer per request: bytes left over behind it are refused.
            if (in.consumed < source.relayBuffer.size()) {
                relayAnswerRefused(source, QStringLiteral("error") + mark + piece + QStringLiteral(".txt"),
                                   QStringLiteral("more bytes than announced"));
                return;
            }
            if (expected <= 0 || in.piece.byteCount != expected) {
                relayAnswerRefused(source, oddName,
                                   QStringLiteral("%1 bytes for a piece of %2").arg(in.piece.byteCount).arg(expected));
                return;
            }
            // Mark m starts at m*kMarkBytes in the data file, and piece k lies k*kPieceBytes
            // further on.
            const qint64 offset = m * kMarkBytes + qint64(k) * kPieceBytes;
            if (!data_.writeAt(offset, in.piece.bytes.constData(), in.piece.bytes.size())) {
                trace(QStringLiteral("数据文件写入失败"));
                t.stopMessage = QStringLiteral("无法写入文件") + t.tmpPath();
                t.state = kTaskStopped;
                source.relayBuffer.clear();
                return;
            }
            // The chunks of the piece are counted once, as the UDP receiver counts them.
            const auto [firstChunk, endChunk] = t.chunksOfMark(m);
            const qint64 from = firstChunk + qint64(k) * kChunksPerPiece;
            const qint64 to = std::min(from + kChunksPerPiece, endChunk);
            for (qint64 c = from; c < to; ++c) {
                if (t.chunksHave.size() != int(t.chunkCount) || t.chunksHave.testBit(int(c)))
                    continue;
                t.chunksHave.setBit(int(c));
                t.received = std::min(t.size, t.received + std::min<qint64>(kChunkBytes, t.size - c * kChunkBytes));
            }
            source.relayBuffer.clear();
            source.relayRetries = 0;
            source.relayFailures = 0;
            if (source.stopwatch >= 0)
                manager_.state().stopwatches.start(source.stopwatch);
            // While the mark has more pieces, the next one is asked for at once. After the last
            // piece, the mark is recorded as complete and the source waits for a new mark on the
            // next pass.
            if (k + 1 < pieceCount(t.size, m)) {
                ++source.relayPiece;
                sendPieceRequest(source);
            } else {
                markComplete(m);
                source.currentMark = -1;
                source.state = kSourceWaiting;
            }
            // The buffer is now empty, and parsing resumes on the next outer round with whatever
            // bytes are left in the view.
            break;
        }
    }
}

// Only for a mark in flight is the buffer dumped to dumpName in the task folder; then it is
// dropped, and resync and drain discard the rest of the refused answer. The same piece is asked
// for again until relayRetries exceeds kMaxRelayRetries, and then the relay is given up.
void TaskRunner::relayAnswerRefused(FILESOURCE &source, const QString &dumpName, const QString &why)
{
    FILENEEDDOWNLOAD &t = *task_;
    const bool inFlight = source.state == kSourceDelivering && source.transport == kTransportRelay
                          && source.currentMark >= 0 && source.currentMark < t.markCount;
    trace(QStringLiteral("转发应答无效，已丢弃：") + why);
    if (inFlight && !dumpName.isEmpty()) {
        QFile dump(t.folder + dumpName);
        if (dump.open(QIODevice::WriteOnly | QIODevice::Truncate))
            dump.write(source.relayBuffer);
    }
    source.relayBuffer.clear();
    source.relayResync = true;
    drainRelay_ = true;
    if (!inFlight)
        return;
    if (++source.relayRetries > kMaxRelayRetries) {
        giveUpRelay(source, why);
        return;
    }
    sendPieceRequest(source);
}

// Stops the source for good and returns its mark to the task.
void TaskRunner::giveUpRelay(FILESOURCE &source, const QString &why)
{
    FILENEEDDOWNLOAD &t = *task_;
    trace(QStringLiteral("来源") + QString::number(source.id) + QStringLiteral("的转发应答一再无效，已放弃：") + why);
    t.handBack(source.currentMark);
    source.currentMark = -1;
    releaseStopwatch(source);
    source.state = kSourceStopped;
    closeRelay(source);
    manager_.reevaluate(t);
}

void TaskRunner::closeRelay(FILESOURCE &source)
{
    // The pointer is swapped out first, so sourceOfRelay no longer finds this socket, and
    // disconnect() removes its handlers before abort() could trigger them.
    QTcpSocket *socket = std::exchange(source.relaySocket, nullptr);
    source.relayBuffer.clear();
    source.relayResync = false;
    source.relayKey = -1;
    source.hasRelayKey = false;
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    // Deleted outside its own events (this may run inside one).
    closedRelays_.append(socket);
}

void TaskRunner::deleteClosedRelays()
{
    // Called from the pass loop, the destructor and endOfWorker, never from a socket's own
    // handler.
    qDeleteAll(std::exchange(closedRelays_, {}));
}

void TaskRunner::httpPath(FILESOURCE &source)
{
    FILENEEDDOWNLOAD &t = *task_;
    // Only one HTTP request runs at a time.
    if (reply_)
        return;
    if (!http_)
        http_ = new QNetworkAccessManager;
    httpFile_ = std::make_unique<QFile>(t.finalPath());
    // A body file left by an earlier run is continued where the server allows.
    const qint64 have = QFileInfo(t.finalPath()).size();
    // ReadWrite keeps the file's bytes; WriteOnly alone would truncate the file.
    if (!httpFile_->open(QIODevice::ReadWrite)) {
        t.stopMessage = QStringLiteral("无法写入文件") + t.finalPath();
        t.state = kTaskStopped;
        return;
    }
    QNetworkRequest request{QUrl(t.fileCode)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (have > 0 && (t.size == 0 || have < t.size))
        request.setRawHeader("Range", "bytes=" + QByteArray::number(have) + '-');
    t.state = kTaskDownloading;
    source.state = kSourceDelivering;
    manager_.state().stopwatches.start(t.taskNumber);
    httpWritten_ = 0;
    reply_ = http_->get(request);
    // Stops the task with the given text and aborts the reply; the finished handler then sees the
    // stopped task and leaves the message as it is.
    auto fail = [this](const QString &text) {
        QMutexLocker lock(&manager_.lock());
        task_->stopMessage = text;
        task_->state = kTaskStopped;
        if (reply_)
            reply_->abort();
    };
    // Only a 200 or 206 answer carries the file: an error page is neither
    // written into it nor taken for its size, so a later start resumes from
    // the file's own bytes.
    auto isBody = std::make_shared<bool>(false);
    // The handlers use the reply as their context, so they are disconnected when it is deleted.
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, [this, have, isBody] {
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        *isBody = status == 200 || status == 206;
        if (!*isBody)
            return;
        QMutexLocker lock(&manager_.lock());
        FILENEEDDOWNLOAD &t = *task_;
        const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // A 206 continues after the bytes already on disk, and the size is those bytes plus the
        // remaining length. A 200 carries the whole file, so the file is emptied first.
        if (status == 206) {
            httpFile_->seek(have);
            httpWritten_ = have;
            if (length > 0)
                t.size = have + length;
        } else {
            httpFile_->resize(0);
            httpFile_->seek(0);
            if (length > 0)
                t.size = length;
        }
        t.received = httpWritten_;
    });
    // A known size caps the body: with a size of 10000, 9000 bytes written and 2000 more arriving,
    // the task stops instead of writing past the end.
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this, fail, isBody] {
        const QByteArray bytes = reply_->readAll();
        if (!*isBody)
            return;
        qint64 size = 0;
        {
            QMutexLocker lock(&manager_.lock());
            size = task_->size;
        }
        if (size > 0 && httpWritten_ + bytes.size() > size) {
            fail(QStringLiteral("文件") + task_->name + QStringLiteral("的下载数据超过了文件大小，任务已停止。"));
            return;
        }
        if (httpFile_->write(bytes) != bytes.size()) {
            fail(QStringLiteral("无法写入文件") + task_->finalPath());
            return;
        }
        httpWritten_ += bytes.size();
        QMutexLocker lock(&manager_.lock());
        task_->received = httpWritten_;
    });
    QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] {
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool error = reply_->error() != QNetworkReply::NoError;
        httpFile_->flush();
        QMutexLocker lock(&manager_.lock());
        FILENEEDDOWNLOAD &t = *task_;
        if (t.state == kTaskStopped)
            return;
        // A successful answer whose body ended early is reported as short,
        // not as a failure with its success status for a reason.
        const bool success = status >= 200 && status < 300;
        if (success && t.size > 0 && httpWritten_ != t.size) {
            t.stopMessage = QStringLiteral("文件") + t.name + QStringLiteral("下载不完整（")
                            + QString::number(httpWritten_) + u'/' + QString::number(t.size)
                            + QStringLiteral(" 字节），任务已停止。");
            t.state = kTaskStopped;
            return;
        }
        // A stop message that is already set is kept. Otherwise the HTTP status is reported, or
        // the network error text when there is no status.
        if (error || !success) {
            t.stopMessage = t.stopMessage.isEmpty()
                                ? QStringLiteral("文件") + t.name + QStringLiteral("下载失败：")
                                      + (status > 0 ? QString::number(status) : reply_->errorString())
                                : t.stopMessage;
            t.state = kTaskStopped;
            return;
        }
        // When the server gave no length, the size stays 0 until here, and the bytes written
        // become the size.
        if (t.size == 0)
            t.size = httpWritten_;
        t.received = t.size;
        t.state = kTaskFinished;
    });
}

void TaskRunner::finishTaskFiles()
{
    // The task files stay until the completion has checked and renamed the
    // data file: a crash before then restores the task, never loses it.
    FILENEEDDOWNLOAD &t = *task_;
    t.state = kTaskFinished;
    t.received = t.size;
}

void TaskRunner::endOfWorker()
{
    // Disconnecting first keeps the finished handler from running during abort; the reply is then
    // deleted directly.
    if (reply_) {
        reply_->disconnect();
        reply_->abort();
        delete reply_;
        reply_ = nullptr;
    }
    if (httpFile_)
        httpFile_->close();
    data_.close();
    QMutexLocker lock(&manager_.lock());
    FILENEEDDOWNLOAD &t = *task_;
    // Every source stops, its mark goes back to the task, and its slot and request state are
    // cleared.
    for (FILESOURCE &s : t.sources) {
        closeRelay(s);
        s.state = kSourceStopped;
        if (s.currentMark >= 0)
            t.handBack(s.currentMark);
        s.currentMark = -1;
        releaseStopwatch(s);
        s.receivedChunks.clear();
        s.lastRequest.clear();
    }
    if (t.state != kTaskFinished)
        t.state = kTaskStopped;
    // The lock is released before the closed sockets are deleted.
    lock.unlock();
    deleteClosedRelays();
}

void TaskRunner::onDatagram(const QString &address, quint16 port, QByteArrayView datagram)
{
    // Empty or oversized datagrams are dropped. run() reads one byte past kDatagramLimit, so an
    // oversized datagram shows up here.
    if (datagram.isEmpty() || datagram.size() > kDatagramLimit)
        return;
    QMutexLocker lock(&manager_.lock());
    FILENEEDDOWNLOAD &t = *task_;
    FILESOURCE *source = nullptr;
    // The sender is matched by address only, to the first source with that address; the port is
    // not compared.
    for (FILESOURCE &s : t.sources)
        if (s.address == address) {
            source = &s;
            break;
        }
    if (!source)
        return;
    // Any datagram from the source counts as hearing from it, which holds off resendIfSilent.
    source->heardAt = now();
    if (datagram.startsWith(kDataHeader)) {
        onData(*source, datagram);
        return;
    }
    const QStringList lines = datagramLines(datagram);
    if (lines.isEmpty())
        return;
    const QString &first = lines.first();
    if (first == verb::kP2PSuccess || first == verb::kP2PHoling) {
        // Only the peer being punched answers this punch: a late answer from
        // another source would give this one that source's address.
        if (address != punchAddress_)
            return;
        punchAddress_ = address;
        punchPort_ = port;
        // Records where the answer came from, for punch() to reuse, and ends the wait in punch().
        hole_ = 1;
    } else if (first.startsWith(verb::kNoFile) || first.startsWith(verb::kLimit)) {
        // The mark handed back is the source's own, whatever the peer wrote.
        if (source->currentMark >= 0)
            t.handBack(source->currentMark);
        source->currentMark = -1;
        source->receivedChunks.clear();
        source->lastRequest.clear();
        // kNoFile stops the source; kLimit only makes it wait for a later pass.
        source->state = first.startsWith(verb::kNoFile) ? kSourceStopped : kSourceWaiting;
        releaseStopwatch(*source);
    } else if (first.startsWith(verb::kMarker)) {
        onMarker(*source, address, port, first);
    }
}

void TaskRunner::onData(FILESOURCE &source, QByteArrayView datagram)
{
    FILENEEDDOWNLOAD &t = *task_;
    const auto data = parseDataDatagram(datagram);
    // Malformed datagrams and chunk numbers past the file's end are dropped, and a chunk this
    // source has already delivered for the current mark is ignored.
    if (!data || qint64(data->chunk) >= t.chunkCount)
        return;
    const std::uint32_t n = data->chunk;
    if (source.receivedChunks.contains(n))
        return;
    const qint64 offset = qint64(n) * kChunkBytes;
    // The last chunk is shorter: with a chunk size C and a file of 2.5C, chunk 2 must carry 0.5C
    // bytes. A zero-length chunk is accepted and marked as received without any write.
    const qint64 expected = std::min<qint64>(kChunkBytes, t.size - offset);
    const qint64 length = data->bytes.size();
    if (length != 0 && length != expected)
        return;
    if (length > 0) {
        if (!data_.writeAt(offset, data->bytes.data(), length)) {
            trace(QStringLiteral("数据文件写入失败"));
            // A chunk that fails to write is not recorded, so the next marker lists it as lost.
            return;
        }
        // chunksHave makes a chunk count once toward received, even when several sources deliver
        // it.
        if (t.chunksHave.size() == int(t.chunkCount) && !t.chunksHave.testBit(int(n))) {
            t.chunksHave.setBit(int(n));
            t.received = std::min(t.size, t.received + length);
        }
    }
    source.receivedChunks.insert(n);
}

void TaskRunner::onMarker(FILESOURCE &source, const QString &address, quint16 port, const QString &line)
{
    FILENEEDDOWNLOAD &t = *task_;
    auto &watches = manager_.state().stopwatches;
    // Every marker is acknowledged before anything else, repeats included.
    sendLines(address, port, {verb::kReplyTransMark});
    const QString tail = line.mid(line.indexOf(u'-') + 1);
    // A marker equal to the last one that arrives within markerRepeatSeconds on the source's
    // stopwatch is a repeat and is ignored; a new marker, or a repeat that comes later, is
    // handled.
    if (tail != source.lastMarker) {
        source.lastMarker = tail;
    } else if (source.stopwatch >= 0 && watches.read(source.stopwatch) < context_.timings.markerRepeatSeconds) {
        return;
    }
    if (source.stopwatch >= 0)
        watches.start(source.stopwatch);
    const qint64 w = source.currentMark;
    if (w < 0 || w >= t.markCount)
        return;
    QList<std::uint32_t> lost;
    if (!tail.contains(QStringLiteral("error"))) {
        const auto [first, end] = t.chunksOfMark(w);
        for (qint64 c = first; c < end; ++c)
            if (!source.receivedChunks.contains(std::uint32_t(c)))
                lost.append(std::uint32_t(c));
    }
    // The mark's missing chunks are asked for again by number, and the mark stays current until a
    // marker finds none missing.
    if (!lost.isEmpty()) {
        sendRequest(source, address, port, {verb::kLostNum, t.fileCode, QString::number(w), lostListText(lost)});
        if (source.stopwatch >= 0)
            watches.start(source.stopwatch);
        return;
    }
    markComplete(w);
    source.receivedChunks.clear();
    // The next mark follows allocateMark's preference, retryList first, and is requested at once
    // from the same address.
    if (t.retryList.isEmpty()) {
        if (t.lastMark + 1 < t.markCount) {
            ++t.lastMark;
            source.currentMark = t.lastMark;
            sendRequest(source, address, port, {verb::kTransMarkEnd, t.fileCode, QString::number(source.currentMark)});
            if (source.stopwatch >= 0)
                watches.start(source.stopwatch);
        } else {
            // With no marks left, the source is finished and told so with kTransEnd. The task
            // finishes once every mark is complete, and a taskNumber of -1 keeps giveStopwatch
            // from handing out slots.
            source.currentMark = -1;
            source.state = kSourceFinished;
            source.lastRequest.clear();
            sendLines(address, port, {verb::kTransEnd, t.fileCode});
            releaseStopwatch(source);
            if (t.completedMarks >= t.markCount) {
                finishTaskFiles();
                t.taskNumber = -1;
            }
        }
    } else {
        source.currentMark = t.retryList.takeFirst();
        sendRequest(source, address, port, {verb::kTransMarkEnd, t.fileCode, QString::number(source.currentMark)});
        if (source.stopwatch >= 0)
            watches.start(source.stopwatch);
    }
}

// doneMarks makes completion count once: a mark finished twice, for example by a retry and by its
// first source, is counted once, and any copy still waiting in retryList is removed.
void TaskRunner::markComplete(qint64 mark)
{
    FILENEEDDOWNLOAD &t = *task_;
    if (t.doneMarks.contains(mark))
        return;
    // The bytes reach the disk before the task file says the mark is done.
    if (context_.timings.syncDataFile)
        data_.sync();
    // The completed mark is appended only when the task file exists.
    if (QFileInfo::exists(t.addPath()) && !appendCompletedMark(t.addPath(), mark))
        trace(QStringLiteral("任务文件写入失败：") + t.addPath());
    t.doneMarks.insert(mark);
    t.retryList.removeAll(mark);
    ++t.completedMarks;
}

download::download(DownloadManager &manager, TaskPtr task, WorkerContext context)
    : manager_(manager), task_(std::move(task)), context_(std::move(context))
{
    setObjectName(QStringLiteral("download"));
}

download::~download() = default;

// Everything that uses the socket lives in this inner scope, so all of it is gone before
// workerEnded.
void download::run()
{
    {
        SocketTransport transport(nullptr);
        std::unique_ptr<QUdpSocket> socket;
        // With NAT type 0 no socket is bound and every send reports failure. A failed bind leads
        // to the same state, after a trace line.
        if (context_.natType != 0) {
            socket.reset(bindTaskSocket(context_.localAddress, manager_.portCounter_));
            if (!socket)
                emit manager_.traceLine(QStringLiteral("任务端口绑定失败"));
            transport.setSocket(socket.get());
        }
        TaskRunner runner(manager_, task_, context_, transport);
        if (socket) {
            QUdpSocket *s = socket.get();
            // The handler runs on this thread when runner pumps events, and it hands each valid
            // datagram to runner.
            QObject::connect(s, &QUdpSocket::readyRead, s, [s, &runner] {
                while (s->hasPendingDatagrams()) {
                    // Reading one byte more than kDatagramLimit lets onDatagram recognise an
                    // oversized datagram and drop it.
                    const QNetworkDatagram d = s->receiveDatagram(kDatagramLimit + 1);
                    if (d.isValid())
                        runner.onDatagram(senderAddress(d.senderAddress()), quint16(d.senderPort()), d.data());
                }
            });
        }
        runner.run();
        // The socket is declared before runner and would otherwise outlive it; releasing it here
        // ends the handler that refers to runner first.
        socket.reset();
        // Objects on this thread that were queued with deleteLater are deleted before the thread
        // ends.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Last of all: the user-interface thread may reuse the task and delete
    // this object from here on.
    manager_.workerEnded(this, task_);
}

// Takes ports from the shared counter, so concurrent tasks never try the same port, and moves on
// past any port that fails to bind. It returns null once the counter has passed 65535. An empty
// address binds on every IPv4 interface.
QUdpSocket *bindTaskSocket(const QString &address, std::atomic<int> &counter, QObject *parent)
{
    const QHostAddress host(address.isEmpty() ? QStringLiteral("0.0.0.0") : address);
    for (;;) {
        const int port = counter.fetch_add(1);
        if (port > 65535)
            return nullptr;
        auto *socket = new QUdpSocket(parent);
        if (socket->bind(host, quint16(port), QAbstractSocket::DontShareAddress)) {
            // Room for whole marks arriving while the worker is between passes.
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
            return socket;
        }
        delete socket;
    }
}

} // namespace zv::client::download
