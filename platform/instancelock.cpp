/*
 * Keeps one running instance per program title and lets later starts pass it a text. InstanceLock
 * holds an exclusive flock on title.lock in the runtime folder for as long as its descriptor stays
 * open. The lock holder's InstanceMailbox listens on title.socket beside the lock file, answers
 * "ok" and emits textReceived for the one line it accepts from each connection.
 * handToRunningInstance is the sending side, for a start that did not get the lock.
 */
#include "platform/instancelock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zv::platform {

// Keeps the first character as it is, cuts at the first dot and lowers the rest:
// "/opt/demo/NODE.bin" gives "Node". Names of zero or one character are returned unchanged.
QString instanceTitle(const QString &programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const auto dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString runtimeFolder()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it is set and names an existing directory.
    if (!xdg.isEmpty() && QFileInfo(QFile::decodeName(xdg)).isDir())
        return QFile::decodeName(xdg);
    return QStringLiteral("/tmp");
}

InstanceLock::~InstanceLock()
{
    release();
}

bool InstanceLock::tryLock(const QString &title, const QString &folder)
{
    // Any lock this object already holds is dropped first, so one object holds at most one lock.
    release();
    const QString path = QDir(folder).filePath(title + QStringLiteral(".lock"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB makes the call fail at once instead of waiting while another open of the file holds
    // the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::release()
{
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

QString instanceSocketPath(const QString &title, const QString &folder)
{
    return QDir(folder).filePath(title + QStringLiteral(".socket"));
}

InstanceMailbox::InstanceMailbox(QObject *parent) : QObject(parent) {}

InstanceMailbox::~InstanceMailbox()
{
    close();
}

bool InstanceMailbox::listen(const QString &title, const QString &folder)
{
    close();
    const QString path = instanceSocketPath(title, folder);
    // A leftover socket file would make listen fail; removing it first is why listen must be
    // called only by the lock holder.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    // Only the user who owns the process may connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceMailbox::onConnection);
    return true;
}

void InstanceMailbox::close()
{
    if (!server_)
        return;
    // The name is saved before the server is deleted so that its socket file can be removed
    // afterwards.
    const QString path = server_->fullServerName();
    server_->close();
    delete server_;
    server_ = nullptr;
    QLocalServer::removeServer(path);
}

QString InstanceMailbox::socketPath() const
{
    return server_ ? server_->fullServerName() : QString();
}

void InstanceMailbox::onConnection()
{
    // Takes every pending connection. Each socket deletes itself once disconnected and is aborted
    // if still open after readTimeoutMs_.
    while (QLocalSocket *socket = server_ ? server_->nextPendingConnection() : nullptr) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(readTimeoutMs_, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // After the first line has been taken, anything more the peer sends is read and
            // discarded.
            if (socket->property("taken").toBool()) {
                socket->readAll();
                return;
            }
            if (!socket->canReadLine()) {
                // While no complete line has arrived, more than kMaxHandoverBytes buffered without
                // an LF aborts the connection.
                if (socket->bytesAvailable() > kMaxHandoverBytes)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxHandoverBytes + 1);
            // A line that does not fit within the read bound comes back without its LF and is
            // refused.
            if (!line.endsWith('\n')) {
                socket->abort();
                return;
            }
            // Marked as taken before answering, so later readyRead signals only drain the socket;
            // the text is emitted after "ok" is queued.
            socket->setProperty("taken", true);
            socket->write("ok\n");
            socket->disconnectFromServer();
            emit textReceived(QString::fromUtf8(line.chopped(1)));
        });
    }
}

bool handToRunningInstance(const QString &title, const QString &text, int timeoutMs, const QString &folder)
{
    QByteArray bytes = text.toUtf8();
    // Line breaks become spaces so the text travels as one line: "a\nb" arrives as "a b".
    bytes.replace('\n', ' ');
    bytes.replace('\r', ' ');
    // The comparison is >= because the LF appended next must still fit within kMaxHandoverBytes.
    if (bytes.size() >= kMaxHandoverBytes)
        return false;
    bytes.append('\n');
    const QString path = instanceSocketPath(title, folder);
    QDeadlineTimer deadline(timeoutMs);
    // Each connection attempt waits only for the time remaining, with 50 ms between failed
    // attempts, since the instance may still be starting.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            QThread::msleep(50);
            continue;
        }
        socket.write(bytes);
        // Once connected, a failed write ends the call with no further attempt.
        if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        QByteArray answer;
        while (!answer.contains('\n') && !deadline.hasExpired()) {
            if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
                break;
            answer += socket.read(16);
        }
        // Only an answer that begins with "ok" and LF counts; a closed connection or a timeout
        // gives false.
        return answer.startsWith("ok\n");
    }
    return false;
}

} // namespace zv::platform
