/*
 * Sets up and drives simulated computers for end-to-end tests: it lays out a program folder with
 * the client, the node program and their data, gives each computer its own home and runtime
 * folders, and starts programs inside Linux PID namespaces. NamespacedProgram runs a program under
 * `unshare --fork`, which makes it PID 1 of a new namespace. PidNamespace uses that to run a
 * reaping shell as init, and ProgramInNamespace then joins that namespace through `nsenter`. Both
 * find the real program as the first child of the launcher through /proc and end it by SIGKILL.
 * The free functions fill test files and libraries and read process facts from /proc.
 */
#include "tests/e2e/computers.h"

#include "client/core/settingsfiles.h"
#include "common/intake.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "platform/textfile.h"
#include "tests/support/sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef ZV_CLIENT_EXE
// An empty default when the build defines no path; an empty client or node path makes layOut skip
// placing that program.
#define ZV_CLIENT_EXE ""
#endif
#ifndef ZV_NODE_EXE
#define ZV_NODE_EXE ""
#endif
#ifndef ZV_DATA_SOURCE_DIR
#define ZV_DATA_SOURCE_DIR ""
#endif
#ifndef ZV_DATA_BINARY_DIR
#define ZV_DATA_BINARY_DIR ""
#endif

namespace zv::e2e {

namespace {

// The child dies with the test process, whatever ends it.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// A hard link where the file system allows one (the programs take their
// folder from the path they were started by), else a copy.
bool placeProgram(const QString &from, const QString &to)
{
    // The old target goes first: link() fails on an existing name and QFile::copy never
    // overwrites.
    QFile::remove(to);
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0
        && !QFile::copy(from, to))
        return false;
    // Owner read and execute are added whether the file was linked or copied, so the placed
    // program can be started.
    return QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
}

// Returns an empty string when the file can't be opened, so callers parsing /proc just find no
// lines. The limit caps the read, 1 MiB by default.
QString readText(const QString &path, qint64 limit = 1 << 20)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.read(limit));
}

} // namespace

// An empty result means PID namespaces are usable. Otherwise it gives the reason: not running as
// root, or a trial `unshare` of `true` failing or running past 20 s, with that tool's output
// appended.
QString pidNamespaceProblem()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root to start programs in PID namespaces of their own");
    const ToolResult r = runTool(QStringLiteral("unshare"),
                                 {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                                  QStringLiteral("--kill-child"), QStringLiteral("true")},
                                 20000);
    if (!r.finished || r.exitCode != 0)
        return QStringLiteral("unshare --pid --fork --mount-proc does not work here: ") + QString::fromLocal8Bit(r.output);
    return {};
}

NamespacedProgram::~NamespacedProgram()
{
    stop();
}

// Any earlier program is stopped first, so one object runs at most one namespace. Standard output
// truncates the log and standard error appends to it, so both streams land in one file, newest run
// only. `--fork` makes unshare's child PID 1 of the namespace, `--kill-child` ends that child when
// unshare dies, and dieWithParent ends unshare when the test dies. Returns true only once that
// child shows up within 20 s; false if unshare exits first.
bool NamespacedProgram::start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                              const QString &workingDirectory, const QString &logPath)
{
    stop();
    logPath_ = logPath;
    unshare_ = std::make_unique<QProcess>();
    unshare_->setProcessEnvironment(env);
    unshare_->setWorkingDirectory(workingDirectory);
    unshare_->setStandardOutputFile(logPath);
    unshare_->setStandardErrorFile(logPath, QIODevice::Append);
    unshare_->setChildProcessModifier(dieWithParent);
    unshare_->start(QStringLiteral("unshare"), QStringList{QStringLiteral("--pid"), QStringLiteral("--fork"),
                                                           QStringLiteral("--mount-proc"), QStringLiteral("--kill-child"),
                                                           QStringLiteral("--"), program}
                                                   + arguments);
    if (!unshare_->waitForStarted(10000))
        return false;
    return test::waitFor([this] { return hostPid() > 0 || !running(); }, 20000) && hostPid() > 0;
}

// The host PID of the namespace's init, not of unshare. It is -1 while unshare isn't running or
// hasn't forked yet.
qint64 NamespacedProgram::hostPid() const
{
    if (!unshare_ || unshare_->state() != QProcess::Running)
        return -1;
    const qint64 child = firstChildOf(unshare_->processId());
    return child > 0 ? child : -1;
}

bool NamespacedProgram::running() const
{
    return unshare_ && unshare_->state() == QProcess::Running;
}

// Killing the namespace's PID 1 makes the kernel kill every other process in that namespace, and
// then unshare exits by itself. unshare is force-killed only if it is still there after 10 s.
void NamespacedProgram::stop()
{
    if (!unshare_)
        return;
    const qint64 init = hostPid();
    if (init > 0)
        ::kill(pid_t(init), SIGKILL);
    if (unshare_->state() != QProcess::NotRunning) {
        if (!unshare_->waitForFinished(10000)) {
            unshare_->kill();
            unshare_->waitForFinished(5000);
        }
    }
    unshare_.reset();
}

QString NamespacedProgram::log() const
{
    return readText(logPath_);
}

// The trap ignores TERM, INT and HUP, so this init ends only by the SIGKILL that
// NamespacedProgram::stop sends.
bool PidNamespace::start(const QProcessEnvironment &env, const QString &workingDirectory, const QString &logPath)
{
    // The shell's wait takes the end of any child, its own or an orphan.
    return init_.start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("trap '' TERM INT HUP; while :; do sleep 3600 & wait; done")},
                       env, workingDirectory, logPath);
}

ProgramInNamespace::~ProgramInNamespace()
{
    kill(10000);
}

// A running program is killed first. Fails at once when the namespace has no init yet. Unlike
// NamespacedProgram, both streams append, so runs add to the same log. nsenter forks to enter the
// PID namespace, so the program is nsenter's child; `--wd` sets its working folder inside the
// entered mount namespace.
bool ProgramInNamespace::start(const PidNamespace &space, const QString &program, const QStringList &arguments,
                               const QProcessEnvironment &env, const QString &workingDirectory, const QString &logPath)
{
    kill(10000);
    const qint64 init = space.initPid();
    if (init <= 0)
        return false;
    logPath_ = logPath;
    nsenter_ = std::make_unique<QProcess>();
    nsenter_->setProcessEnvironment(env);
    nsenter_->setWorkingDirectory(workingDirectory);
    nsenter_->setStandardOutputFile(logPath, QIODevice::Append);
    nsenter_->setStandardErrorFile(logPath, QIODevice::Append);
    nsenter_->setChildProcessModifier(dieWithParent);
    nsenter_->start(QStringLiteral("nsenter"),
                    QStringList{QStringLiteral("--target"), QString::number(init), QStringLiteral("--pid"),
                                QStringLiteral("--mount"), QStringLiteral("--wd=") + workingDirectory,
                                QStringLiteral("--"), program}
                        + arguments);
    if (!nsenter_->waitForStarted(10000))
        return false;
    return test::waitFor([this] { return hostPid() > 0 || !running(); }, 20000) && hostPid() > 0;
}

qint64 ProgramInNamespace::hostPid() const
{
    if (!running())
        return -1;
    // Same lookup as NamespacedProgram::hostPid: the first child of the launcher is the program.
    const qint64 child = firstChildOf(nsenter_->processId());
    return child > 0 ? child : -1;
}

bool ProgramInNamespace::running() const
{
    return nsenter_ && nsenter_->state() == QProcess::Running;
}

// Returns true when nothing was started, or when nsenter ended within timeoutMs after its child
// was killed. On a timeout nsenter is force-killed, false is returned, and the object is reset
// either way.
bool ProgramInNamespace::kill(int timeoutMs)
{
    if (!nsenter_)
        return true;
    const qint64 pid = hostPid();
    if (pid > 0)
        ::kill(pid_t(pid), SIGKILL);
    // nsenter ends once its child has.
    const bool gone = nsenter_->state() == QProcess::NotRunning || nsenter_->waitForFinished(timeoutMs);
    if (!gone) {
        nsenter_->kill();
        nsenter_->waitForFinished(5000);
    }
    nsenter_.reset();
    return gone;
}

QString ProgramInNamespace::log() const
{
    return readText(logPath_);
}

// Both output channels are merged, so output holds stdout and stderr interleaved. If the program
// can't start, output holds Qt's error text and exitCode is left untouched. A crash or a kill
// after the timeout gives exitCode -1.
ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs, const QProcessEnvironment &env)
{
    ToolResult r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier(dieWithParent);
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) {
        r.output = p.errorString().toLocal8Bit();
        return r;
    }
    // Events keep running meanwhile: the test's own sockets stay served.
    r.finished = test::waitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.output = p.readAll();
    // exitCode() is only meaningful after a normal exit, so any other end is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Runs the program in the PID and mount namespaces of hostPid, so /proc inside it shows that
// namespace's view, for example PID 1 as its init.
ToolResult runInNamespaceOf(qint64 hostPid, const QString &program, const QStringList &arguments,
                            const QProcessEnvironment &env, int timeoutMs)
{
    return runTool(QStringLiteral("nsenter"),
                   QStringList{QStringLiteral("--target"), QString::number(hostPid), QStringLiteral("--pid"),
                               QStringLiteral("--mount"), QStringLiteral("--"), program}
                       + arguments,
                   timeoutMs, env);
}

Computer::Computer(QString root) : root_(std::move(root)) {}

// why must be non-null; it gets a reason on each failure. The folders are made first, then the
// files are placed, then deploy.ini and filetype.ls are written into the computer folder.
bool Computer::layOut(const DeployConfig &deploy, QString *why)
{
    const QString prog = programDirectory();
    for (const QString &folder : {prog + QStringLiteral("computer"), prog + QStringLiteral("help"), home(), runtime()}) {
        if (!QDir().mkpath(folder)) {
            *why = QStringLiteral("cannot make ") + folder;
            return false;
        }
    }
    // Owner-only access (0700), as an XDG runtime folder requires.
    QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString data = QString::fromUtf8(ZV_DATA_SOURCE_DIR);
    const QString built = QString::fromUtf8(ZV_DATA_BINARY_DIR);
    const struct {
        QString from, to;
    } files[] = {
        {QString::fromUtf8(ZV_CLIENT_EXE), prog + QStringLiteral("Zorvan")},
        {QString::fromUtf8(ZV_NODE_EXE), prog + QStringLiteral("computer/Zorvan_C")},
        {data + QStringLiteral("/pc.dll"), prog + QStringLiteral("computer/pc.dll")},
        {built + QStringLiteral("/chubanshe.res"), prog + QStringLiteral("computer/chubanshe.res")},
        {built + QStringLiteral("/quyu.obj"), prog + QStringLiteral("quyu.obj")},
        {built + QStringLiteral("/help/help.mht"), prog + QStringLiteral("help/help.mht")},
        {data + QStringLiteral("/help/help.html"), prog + QStringLiteral("help/help.html")},
    };
    for (const auto &f : files) {
        const bool program = f.to.endsWith(QStringLiteral("/Zorvan")) || f.to.endsWith(QStringLiteral("/Zorvan_C"));
        // A harness that runs the client's logic without windows has no
        // client program to place.
        if (program && f.from.isEmpty())
            continue;
        // Programs are hard-linked, or copied when linking fails. Data files are removed and then
        // copied, since QFile::copy won't overwrite.
        const bool ok = program ? placeProgram(f.from, f.to) : (QFile::remove(f.to), QFile::copy(f.from, f.to));
        if (!ok) {
            *why = QStringLiteral("cannot place ") + f.from + QStringLiteral(" at ") + f.to;
            return false;
        }
        // Owner write is added, so the placed copy stays writable even when its source was
        // read-only.
        QFile::setPermissions(f.to, QFile::permissions(f.to) | QFileDevice::WriteOwner);
    }
    if (!deploy.save(computerFile(QStringLiteral("deploy.ini")))) {
        *why = QStringLiteral("cannot write deploy.ini");
        return false;
    }
    if (!platform::writeLines(computerFile(QStringLiteral("filetype.ls")), client::defaultFileTypes())) {
        *why = QStringLiteral("cannot write filetype.ls");
        return false;
    }
    return true;
}

// Starts from the test's environment and moves HOME and the XDG config, data, cache and runtime
// folders into this computer, so programs on different computers keep their settings apart.
QProcessEnvironment Computer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    return env;
}

// Output is the same for the same seed and size, because a seeded QRandomGenerator repeats its
// sequence. Each pass refills a 64 KiB block and writes at most what is left. For example, 100000
// bytes are written as 65536 + 34464; a size of 0 gives an empty file. The parent folder is made
// first.
bool writeFileBytes(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator random(seed);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return f.flush();
}

// The file must exist at folder + name with exactly file.size bytes; a negative lookup means
// missing. On success file.code and file.sha256 are filled and one row is appended to table_file,
// with the fixed teaching metadata below, share 1 and update_state 1.
bool addSharedFile(const QString &libraryPath, SharedFile &file, qint64 userId, QString *why)
{
    const QString full = file.folder + file.name;
    const qint32 size = fileSizeLookup(full);
    if (size < 0 || size != file.size) {
        *why = QStringLiteral("size of ") + full;
        return false;
    }
    file.code = featureCode(full, size);
    file.sha256 = sha256Of(full);
    if (!store::createLibrary(libraryPath, why))
        return false;
    store::Database db;
    if (!db.open(libraryPath, why))
        return false;
    store::ResultSet rows;
    // The result set is opened on rows with this name; append adds the new row through it.
    if (!rows.open(db, QStringLiteral("select * from table_file where file_name = '") + sqlQuote(file.name) + u'\'', why))
        return false;
    // The type is the text after the last dot, lowercased: "Test.DOC" gives "doc", and a name
    // without a dot gives an empty type.
    const int dot = int(file.name.lastIndexOf(u'.'));
    const struct {
        const char *column;
        QVariant value;
    } values[] = {
        {"file_name", file.name},
        {"file_size", size},
        {"file_code", file.code},
        {"path", file.folder},
        {"update_state", 1},
        {"type", dot >= 0 ? file.name.mid(dot + 1).toLower() : QString()},
        {"sort", QStringLiteral("课件")},
        {"phase", QStringLiteral("初中")},
        {"grade", QStringLiteral("七年级")},
        {"subject", QStringLiteral("语文")},
        {"ken", QStringLiteral("宽容")},
        {"resume", QStringLiteral("第一单元的同步练习\r\n附答案")},
        {"search_times", 0},
        {"download_times", 0},
        {"modify_datetime", dosLastWriteTime(full)},
        {"score", file.score},
        {"share", 1},
        {"user_id", userId},
        {"deal_state", 0},
    };
    if (!rows.append(why))
        return false;
    for (const auto &v : values) {
        if (!rows.setField(QString::fromLatin1(v.column), v.value, why))
            return false;
    }
    return rows.post(why);
}

// Lowercase hex of the whole file's SHA-256; empty when the file can't be opened or read.
QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex();
}

// Reads the rchar line of /proc/<pid>/io, which counts all bytes the process has read through read
// calls, sockets included. For example, "rchar: 52311" gives 52311. Returns nullopt when the file
// or the line is missing.
std::optional<qint64> bytesRead(qint64 pid)
{
    const QString io = readText(QStringLiteral("/proc/%1/io").arg(pid));
    for (const QString &line : io.split(u'\n')) {
        if (line.startsWith(QStringLiteral("rchar:"))) {
            bool ok = false;
            const qint64 n = line.mid(6).trimmed().toLongLong(&ok);
            if (ok)
                return n;
        }
    }
    return std::nullopt;
}

// First the socket inodes this process holds are gathered from its fd links: "socket:[81234]"
// gives "81234". Then /proc/<pid>/net/udp, as seen from that process's network namespace, is
// scanned past its header. Field 9 is the inode, and field 1 is the local address with a hex port:
// "0100007F:1F90" gives 8080. Only sockets owned by the process count.
QSet<quint16> udpPortsOf(qint64 pid)
{
    QSet<QString> inodes;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fdFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(fdFolder + u'/' + fd);
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith(QStringLiteral("socket:[")))
            inodes.insert(name.mid(8).chopped(1));
    }
    QSet<quint16> ports;
    const QStringList lines = readText(QStringLiteral("/proc/%1/net/udp").arg(pid)).split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(u' ', Qt::SkipEmptyParts);
        if (f.size() < 10 || !inodes.contains(f[9]))
            continue;
        bool ok = false;
        const uint port = f[1].section(u':', 1).toUInt(&ok, 16);
        if (ok && port <= 65535)
            ports.insert(quint16(port));
    }
    return ports;
}

// Reads the children file of the process's main thread; its first entry is the oldest child.
qint64 firstChildOf(qint64 pid)
{
    const QStringList children = readText(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).split(u' ', Qt::SkipEmptyParts);
    if (!children.isEmpty())
        return children.first().toLongLong();
    // Without the children file: the process whose parent is pid.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 candidate = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString stat = readText(QStringLiteral("/proc/%1/stat").arg(candidate), 4096);
        const qsizetype close = stat.lastIndexOf(u')');
        // The process name in stat may hold spaces or parentheses, so fields are counted from the
        // last ')'. In "812 (sh) S 800 ...", rest is ["S", "800", ...] and rest[1] is the parent
        // PID.
        const QStringList rest = stat.mid(close + 2).split(u' ');
        if (close > 0 && rest.size() > 1 && rest[1].toLongLong() == pid)
            return candidate;
    }
    return -1;
}

// Matches processes whose /proc exe link resolves to the absolute path. Zombies, whose state field
// after the last ')' is Z, are left out; a process whose stat can't be read is left out too.
QList<qint64> processesOf(const QString &path)
{
    const QString wanted = QFileInfo(path).absoluteFilePath();
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != wanted)
            continue;
        const QString stat = readText(QStringLiteral("/proc/%1/stat").arg(pid), 4096);
        const qsizetype close = stat.lastIndexOf(u')');
        if (close > 0 && stat.mid(close + 2, 1) != QStringLiteral("Z"))
            found.append(pid);
    }
    return found;
}

// The kernel picks the port for a listen on port 0. The port is free again once probe is destroyed
// on return, so the caller binds it later. Returns 0 if listening fails.
quint16 freeTcpPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace zv::e2e
