#pragma once
// One instance per program and user: an exclusive lock on a file named after the
// program title in the user's runtime folder. The kernel releases the lock when
// the process ends, so a crashed instance never blocks the next start.
#include <QObject>
#include <QString>

class QLocalServer;

namespace zv::platform {

// The title the lock is named after: the program file's name without its folder,
// cut at its first ".", every character after the first in lower case.
QString instanceTitle(const QString &programPath);

// Folder of the lock files: $XDG_RUNTIME_DIR, else /tmp.
QString runtimeFolder();

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this process now holds the lock for title; false when another
    // process holds it or the lock file cannot be made.
    bool tryLock(const QString &title, const QString &folder = runtimeFolder());
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// --- Handing texts to the running instance -------------------------------------

// The local socket beside the lock file: folder + title + ".socket".
QString instanceSocketPath(const QString &title, const QString &folder = runtimeFolder());

// The holder of the lock listens on the socket beside it; every other start of
// the program may hand it one text (a link from the command line). A text is
// one line of UTF-8 ended by LF, at most kMaxHandoverBytes; the instance
// answers "ok" LF once it has taken it.
inline constexpr qsizetype kMaxHandoverBytes = 64 * 1024;

class InstanceMailbox : public QObject {
    Q_OBJECT
public:
    explicit InstanceMailbox(QObject *parent = nullptr);
    ~InstanceMailbox() override;

    // Call only while holding the instance lock: a socket file left by an
    // instance that crashed is removed first.
    bool listen(const QString &title, const QString &folder = runtimeFolder());
    void close();
    QString socketPath() const;

    // A connection that has not sent its line after this is dropped.
    void setReadTimeoutMs(int ms) { readTimeoutMs_ = ms; }

signals:
    void textReceived(const QString &text);

private:
    void onConnection();

    QLocalServer *server_ = nullptr;
    int readTimeoutMs_ = 5000;
};

// Hands text to the instance that holds the lock; true once it answered.
// The connection is retried until timeoutMs passes, since the instance may
// still be starting. Blocks the calling thread (used before any window exists).
bool handToRunningInstance(const QString &title, const QString &text, int timeoutMs = 5000,
                           const QString &folder = runtimeFolder());

} // namespace zv::platform
