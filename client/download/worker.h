#pragma once
// The download worker: one `download` thread per running task. It walks the
// task's sources again and again, reaches each one over UDP after hole
// punching, over a relay link (or over HTTP for a web source), hands out
// marks and ends when the task is finished or stopped. The datagrams of the
// task's UDP socket and the bytes of the sources' relay links are handled by
// the receivers on the same thread, inside the worker's waits: the worker
// creates those sockets itself.
//
// TaskRunner holds all of it apart from the socket and the thread, so tests
// drive it with their own transport, clock and event pump.
#include "client/download/downloads.h"
#include "client/download/task.h"
#include "client/download/taskfiles.h"

#include <QFile>
#include <QMutexLocker>
#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class QNetworkReply;
class QUdpSocket;

namespace zv::client::download {

// Where the worker's datagrams go.
class PeerTransport {
public:
    virtual ~PeerTransport() = default;
    // false when the datagram could not be sent.
    virtual bool sendTo(const QString &address, quint16 port, const QByteArray &bytes) = 0;
};

class TaskRunner {
public:
    TaskRunner(DownloadManager &manager, TaskPtr task, WorkerContext context, PeerTransport &transport);
    ~TaskRunner();

    // Processes pending events during waits (the real worker: its thread's
    // events, so that the receiver runs); tests deliver their datagrams here.
    std::function<void()> pump;
    // True once the worker was asked to end.
    std::function<bool()> terminated;
    // Sleeps between passes and polls.
    std::function<void(int ms)> sleep;

    // The worker loop, then the end-of-worker steps.
    void run();
    // One pass over the sources; false when the loop should end.
    bool pass();
    void endOfWorker();

    // The receiver: one datagram from address:port on the task's socket.
    void onDatagram(const QString &address, quint16 port, QByteArrayView datagram);

    // Pieces of the pass, public for tests.
    bool punch(FILESOURCE &source);
    void askForAddress(FILESOURCE &source, const QString &verb, ReplySlot<AddressReply> &slot);
    bool ensureTaskFiles();
    // Gives the source a mark (download lock held); false when none was handed out.
    bool allocateMark(FILESOURCE &source);
    void giveStopwatch(FILESOURCE &source);
    void releaseStopwatch(FILESOURCE &source);
    void sendFileRequest(FILESOURCE &source);
    // Asks again, when the source has been silent since the last request.
    void resendIfSilent(FILESOURCE &source);

    // The relay link of a source: the request (download lock held, a mark
    // allocated; the lock is let go during its waits) and the receiver of
    // the link's bytes. Public for tests.
    void relayRequest(FILESOURCE &source, QMutexLocker<std::recursive_mutex> &lock);
    void onRelayBytes(FILESOURCE &source, QByteArrayView bytes);

    int holeFlag() const { return hole_.load(); }
    const FILENEEDDOWNLOAD &task() const { return *task_; }

private:
    bool waitFor(double seconds, const std::function<bool()> &done, int pollMs = 1);
    void udpPath(FILESOURCE &source);
    void httpPath(FILESOURCE &source);
    void relayPath(FILESOURCE &source, QMutexLocker<std::recursive_mutex> &lock);
    FILESOURCE *sourceOfRelay(const QTcpSocket *socket);
    void onRelayReadyRead(QTcpSocket *socket);
    void onRelayDisconnected(QTcpSocket *socket);
    bool sendPieceRequest(FILESOURCE &source);
    void relayAnswerRefused(FILESOURCE &source, const QString &dumpName, const QString &why);
    void giveUpRelay(FILESOURCE &source, const QString &why);
    void closeRelay(FILESOURCE &source);
    void deleteClosedRelays();
    void onMarker(FILESOURCE &source, const QString &address, quint16 port, const QString &line);
    void onData(FILESOURCE &source, QByteArrayView datagram);
    void markComplete(qint64 mark);
    void finishTaskFiles();
    void sendLines(const QString &address, quint16 port, const QStringList &lines);
    // A request the source must answer, kept so that it can be asked again.
    void sendRequest(FILESOURCE &source, const QString &address, quint16 port, const QStringList &lines);
    void trace(const QString &line);
    double now() const;

    DownloadManager &manager_;
    TaskPtr task_;
    WorkerContext context_;
    PeerTransport &transport_;
    DataFile data_;
    std::atomic<int> hole_{0};
    QString punchAddress_;
    int punchPort_ = 0;
    QNetworkAccessManager *http_ = nullptr;
    QNetworkReply *reply_ = nullptr;
    qint64 httpWritten_ = 0;
    std::unique_ptr<QFile> httpFile_;
    // Relay sockets closed and waiting to be deleted outside their own events.
    QList<QTcpSocket *> closedRelays_;
    // Set while a relay answer is refused: the rest of what its link holds
    // now is dropped with it.
    bool drainRelay_ = false;
    bool relayFailureReported_ = false;
};

// The worker thread of one task.
class download : public QThread {
    Q_OBJECT
public:
    download(DownloadManager &manager, TaskPtr task, WorkerContext context);
    ~download() override;

protected:
    void run() override;

private:
    DownloadManager &manager_;
    TaskPtr task_;
    WorkerContext context_;
};

// Binds a task socket on address at the first free port from *counter
// upwards; the counter moves past each port tried. nullptr when no port from
// there to 65535 could be bound.
QUdpSocket *bindTaskSocket(const QString &address, std::atomic<int> &counter, QObject *parent = nullptr);

} // namespace zv::client::download
