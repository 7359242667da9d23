#pragma once
// Process snapshot and termination over /proc.
#include <QList>
#include <QString>

namespace zv::platform {

// Ids of every process whose executable's base name, lower-cased, equals
// name (itself compared lower-cased). The calling process is never listed.
// procRoot lets tests point the scan at a folder of their own.
QList<qint64> findProcesses(const QString &name, const QString &procRoot = QStringLiteral("/proc"));

// The same, only the processes whose real user is uid (the Uid line of their
// status file, else the owner of their folder).
QList<qint64> findProcessesOf(const QString &name, uint uid, const QString &procRoot = QStringLiteral("/proc"));

// Sends SIGKILL to every such process of the calling user (its real user id):
// on a computer shared by several users, another user's process of the same
// name is none of ours, and its EPERM would stop ours from starting. False
// when a signal could not be delivered to one of them (the process is then
// left alone).
bool terminateProcesses(const QString &name, const QString &procRoot = QStringLiteral("/proc"));

} // namespace zv::platform
