/*
 * Scans a /proc-style folder for processes by executable name, and can kill the calling user's
 * matches. findProcesses walks the numeric entries and compares base names. findProcessesOf
 * narrows that list by the real user id that realUser reads. terminateProcesses sends SIGKILL to
 * the result and stops at the first signal that fails for any reason other than the process having
 * already gone.
 */
#include "platform/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace zv::platform {

namespace {

QString executableBaseName(const QString &procDir)
{
    // The link to the executable names it best; when it cannot be read (another
    // user's process) the command name of the status file stands in.
    const QString target = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
    if (!target.isEmpty()) {
        QString base = QFileInfo(target).fileName();
        // A running program whose file was replaced or removed shows as "name (deleted)". chop(10)
        // strips exactly those ten characters, so "node (deleted)" compares as "node".
        if (base.endsWith(QStringLiteral(" (deleted)")))
            base.chop(10);
        return base;
    }
    QFile comm(procDir + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll()).trimmed();
    return {};
}

std::optional<uint> realUser(const QString &procDir)
{
    QFile status(procDir + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // "Uid:" real, effective, saved, filesystem; the file is small.
        const QList<QByteArray> lines = status.read(64 * 1024).split('\n');
        for (const QByteArray &line : lines) {
            if (!line.startsWith("Uid:"))
                continue;
            // The ids after "Uid:" are tab-separated; simplified turns the gaps into single
            // spaces, so the first part is the real user id.
            const QList<QByteArray> parts = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint uid = parts.value(0).toUInt(&ok);
            if (ok)
                return uid;
            break;
        }
    }
    // When the status file is unreadable or has no usable Uid line, the owner of the process
    // folder is taken instead. A process that ended meanwhile fails stat and yields no user, which
    // matches no uid.
    struct stat st {};
    if (::stat(QFile::encodeName(procDir).constData(), &st) == 0)
        return static_cast<uint>(st.st_uid);
    return std::nullopt;
}

} // namespace

QList<qint64> findProcessesOf(const QString &name, uint uid, const QString &procRoot)
{
    QList<qint64> ids;
    const QDir root(procRoot);
    for (const qint64 pid : findProcesses(name, procRoot)) {
        if (realUser(root.filePath(QString::number(pid))) == uid)
            ids.append(pid);
    }
    return ids;
}

QList<qint64> findProcesses(const QString &name, const QString &procRoot)
{
    QList<qint64> ids;
    const QString wanted = name.trimmed().toLower();
    const qint64 self = ::getpid();
    const QDir root(procRoot);
    const auto entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Non-numeric entries are not processes. The own pid is skipped so a program never finds
        // itself.
        if (!ok || pid <= 0 || pid == self)
            continue;
        if (executableBaseName(root.filePath(entry)).trimmed().toLower() == wanted)
            ids.append(pid);
    }
    return ids;
}

bool terminateProcesses(const QString &name, const QString &procRoot)
{
    const auto ids = findProcessesOf(name, static_cast<uint>(::getuid()), procRoot);
    for (const qint64 pid : ids) {
        // ESRCH means the process ended between the scan and the signal, which counts as done.
        if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
            return false;
    }
    return true;
}

} // namespace zv::platform
