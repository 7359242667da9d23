#pragma once
// The "computers" of the end-to-end tests: a program directory laid out as the
// installation lays it out, a home and a runtime folder of its own, and its
// programs started as the first process of a PID namespace of their own, so
// that ending "every node process of the machine" stays on one computer.
#include "common/deploy.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zv::e2e {

// Why this machine cannot start programs in PID namespaces of their own;
// empty when it can (root, and unshare works).
QString pidNamespaceProblem();

// A program run as process 1 of a new PID namespace (with /proc of its own).
// The namespace ends with the test: unshare dies with the test process and
// takes its child, and with it every process of the namespace.
class NamespacedProgram {
public:
    NamespacedProgram() = default;
    ~NamespacedProgram();
    NamespacedProgram(const NamespacedProgram &) = delete;
    NamespacedProgram &operator=(const NamespacedProgram &) = delete;

    // Starts program; its standard output and error go to logPath.
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
               const QString &workingDirectory, const QString &logPath);
    // The program's process id as the test sees it (1 inside), -1 before it runs.
    qint64 hostPid() const;
    bool running() const;
    // Ends the namespace: every process in it is killed.
    void stop();
    QString log() const;

private:
    std::unique_ptr<QProcess> unshare_;
    QString logPath_;
};

// A PID namespace whose process 1 only waits (and takes the ends of orphaned
// processes), so that a program started in it can end, even by SIGKILL, and be
// started again while the other programs of the computer run on.
class PidNamespace {
public:
    bool start(const QProcessEnvironment &env, const QString &workingDirectory, const QString &logPath);
    // Process 1 of the namespace as the test sees it, -1 before it runs.
    qint64 initPid() const { return init_.hostPid(); }
    void stop() { init_.stop(); }

private:
    NamespacedProgram init_;
};

// A program started inside a PID namespace (through nsenter), as a user of
// that computer starts it; its output is appended to logPath.
class ProgramInNamespace {
public:
    ProgramInNamespace() = default;
    ~ProgramInNamespace();
    ProgramInNamespace(const ProgramInNamespace &) = delete;
    ProgramInNamespace &operator=(const ProgramInNamespace &) = delete;

    bool start(const PidNamespace &space, const QString &program, const QStringList &arguments,
               const QProcessEnvironment &env, const QString &workingDirectory, const QString &logPath);
    // The program's process id as the test sees it, -1 when it does not run.
    qint64 hostPid() const;
    bool running() const;
    // SIGKILL to the program alone (not to what it started) and waits until
    // it is gone.
    bool kill(int timeoutMs);
    QString log() const;

private:
    std::unique_ptr<QProcess> nsenter_;
    QString logPath_;
};

// Runs program in the PID and mount namespaces of the process hostPid (as a
// user of that computer would start it there) and waits for it to end.
struct ToolResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray output; // standard output and error
};
ToolResult runInNamespaceOf(qint64 hostPid, const QString &program, const QStringList &arguments,
                            const QProcessEnvironment &env, int timeoutMs);
ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// One computer: root/prog is the program directory, root/home the user's
// home, root/run the runtime folder.
class Computer {
public:
    explicit Computer(QString root);

    QString programDirectory() const { return root_ + QStringLiteral("/prog/"); }
    QString computerFile(const QString &name) const { return programDirectory() + QStringLiteral("computer/") + name; }
    QString home() const { return root_ + QStringLiteral("/home"); }
    QString runtime() const { return root_ + QStringLiteral("/run"); }
    QString logPath(const QString &name) const { return root_ + u'/' + name + QStringLiteral(".log"); }

    // Zorvan (when the harness was given it), computer/Zorvan_C,
    // computer/deploy.ini, computer/pc.dll (a new
    // computer: id 0, no key), computer/chubanshe.res, computer/filetype.ls,
    // quyu.obj and help/, as the installation lays them out.
    bool layOut(const DeployConfig &deploy, QString *why);

    // HOME and XDG_RUNTIME_DIR of this computer over the test's environment.
    QProcessEnvironment environment() const;

private:
    QString root_;
};

// A file of the library: written to disk with deterministic bytes and entered
// into computer/local.res through the library store with the values a new
// record has.
struct SharedFile {
    QString folder; // trailing "/"
    QString name;
    qint64 size = 0;
    int score = 0;
    QString code;   // feature code, filled by addSharedFile
    QByteArray sha256;
};
bool writeFileBytes(const QString &path, qint64 size, quint32 seed);
bool addSharedFile(const QString &libraryPath, SharedFile &file, qint64 userId, QString *why);

QByteArray sha256Of(const QString &path);

// /proc figures of a process: bytes it read through read(2) and friends, the
// local UDP ports of its sockets, its first child.
std::optional<qint64> bytesRead(qint64 pid);
QSet<quint16> udpPortsOf(qint64 pid);
qint64 firstChildOf(qint64 pid);
// The running processes started from the program file at path (by
// /proc/<pid>/exe), zombies left out.
QList<qint64> processesOf(const QString &path);

// A loopback TCP port that nobody listens on at this moment.
quint16 freeTcpPort();

} // namespace zv::e2e
