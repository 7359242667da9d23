// A teacher's computer for network tests, without windows: the client's own
// logic (control channel, login, NAT type, node start, resource links and the
// download engine) driven from standard input instead of the main window.
//
//   zv_peer_client <program dir> <e-mail> <password> [--share <file>]...
//
// It registers the account (an account that exists already is fine), logs in
// by its ID, obtains the NAT type as the client does after a login, enters the
// shared files into computer/local.res under the account, starts the node
// (computer/Zorvan_C of the program directory, as the client does) and prints
//
//   ready id=<user id> nat=<type> local=<address> public=<address>
//   shared <file name> <feature code>        (one line per shared file)
//
// Then it reads commands, one per line:
//
//   get <file name> <feature code> [relay]
//       waits until the server names a source for the file that has a UDP port
//       and a NAT type (the source's node has logged in, detected its NAT type
//       and announced the file; with "relay", any source will do, as a node
//       without UDP has no port),
//       starts the download as a click on the resource link does, and prints
//       "done <feature code> <sha256 of the received file> <milliseconds from
//       the first source reached to the end> <milliseconds from the command
//       to the end>" when it completes
//       or "failed <reason>" when it cannot start or every source stopped;
//       before that, "source <id> <address>:<port> nat=<type>" for each source
//       the server named, and one "path <how>" line for each way a source was
//       reached (直接连通, 打洞连通, 内网连通, 经转发服务器).
//   quit
//
// Tasks left by an earlier run that was killed are restored at the start and
// go on ("restored <feature code>" before "ready"); their completion prints
// "done" as well.
// Every trace line of the client goes to standard error. The downloads go
// to <program dir>/downloads/.
#include "client/core/clientstate.h"
#include "client/core/controlchannel.h"
#include "client/core/loginlogic.h"
#include "client/core/loginnat.h"
#include "client/core/nodestarter.h"
#include "client/download/downloads.h"
#include "client/download/linkstart.h"
#include "common/deploy.h"
#include "common/verbs.h"
#include "tests/e2e/computers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <mutex>
#include <optional>
#include <unistd.h>

using namespace zv;
using namespace zv::client;
using namespace zv::client::download;

namespace {

void out(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void err(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Processes events until done() or the deadline; true when done.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(10);
    QEventLoop loop;
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The register request of a teacher account with a plain profile.
QStringList registerRequest(const QString &email, const QString &password)
{
    return {verb::kRegister, email, email.section(u'@', 0, 0), password, QStringLiteral("王伟"),
            QStringLiteral("110101198001010011"), QStringLiteral("1980"), QStringLiteral("1"), QStringLiteral("1"),
            QStringLiteral("男"), QStringLiteral("北京"), QStringLiteral("海淀区"), QString(), QStringLiteral("实验中学"),
            QStringLiteral("教师"), QStringLiteral("语文"), QStringLiteral("010-1234"), QString(), QStringLiteral("1"),
            QStringLiteral("喜欢分享")};
}

class PeerClient : public QObject {
public:
    PeerClient(const QString &programDirectory, const DeployConfig &deploy)
        : state_(programDirectory, deploy), channel_(state_)
    {
        state_.installDirectory = programDirectory;
        state_.downloadFolder = programDirectory + QStringLiteral("downloads/");
        QDir().mkpath(state_.downloadFolder);
        connect(&channel_, &ControlChannel::traceLine, this, [](const QString &l) { err(QStringLiteral("[channel] ") + l); });
        connect(&channel_, &ControlChannel::registerReply, this, [this](const Message &m) { registerReply_ = m; });
        connect(&channel_, &ControlChannel::loginReply, this, [this](const Message &m) { loginReply_ = m; });
    }

    // Registers (or finds) the account and logs in by its ID. Empty on
    // success, else why not.
    QString logIn(const QString &email, const QString &password)
    {
        if (!channel_.connectAndWaitForKey())
            return QStringLiteral("no connection to the server");
        channel_.send(registerRequest(email, password));
        if (!waitUntil([this] { return registerReply_.has_value(); }, 30000))
            return QStringLiteral("no register reply");
        QString id;
        if (registerReply_->field(1) == QStringLiteral("u_register_ok")) {
            id = registerReply_->field(2);
        } else {
            // Registered before (a restart of this computer): the ID file keeps it.
            const QStringList kept = loadRemembered(state_.programFile(QStringLiteral("inforuserd.ls")));
            if (kept.isEmpty())
                return QStringLiteral("register refused: ") + registerReply_->fields.join(u'|');
            id = kept.last();
        }
        remember(state_.programFile(QStringLiteral("inforuserd.ls")), id, false);
        state_.loginState = kLoginUser;
        channel_.send(loginRequest(true, id, password));
        if (!waitUntil([this] { return loginReply_.has_value(); }, 60000))
            return QStringLiteral("no login reply");
        if (parseLoginReply(*loginReply_).outcome != LoginReply::Outcome::Ok)
            return QStringLiteral("login refused: ") + loginReply_->fields.join(u'|');
        const QHostAddress peer = channel_.socket()->peerAddress();
        bool v4 = false;
        const quint32 ip = peer.toIPv4Address(&v4);
        if (!applyLoginOk(state_, *loginReply_, 0, v4 ? QHostAddress(ip).toString() : peer.toString()))
            return QStringLiteral("login reply incomplete");
        state_.loginKind = QStringLiteral("ID");
        state_.loginPassword = password;
        // As after the login dialog: the NAT type, then the heartbeat.
        nat_ = std::make_unique<LoginNat>(state_);
        connect(nat_.get(), &LoginNat::trace, this, [](const QString &l) { err(QStringLiteral("[nat] ") + l); });
        nat_->obtain();
        channel_.startHeartbeat();
        return {};
    }

    bool share(const QString &path, QString *code, QString *why)
    {
        const QFileInfo info(path);
        e2e::SharedFile file{info.absolutePath() + u'/', info.fileName(), info.size(), 0, {}, {}};
        if (!e2e::addSharedFile(state_.computerFile(QStringLiteral("local.res")), file, state_.userId.toLongLong(), why))
            return false;
        *code = file.code;
        return true;
    }

    bool startNode()
    {
        NodeStarter starter(state_.installDirectory, state_.programDirectory);
        return starter.start();
    }

    void startDownloads()
    {
        downloads_ = std::make_unique<DownloadManager>(state_, [this](const QStringList &f) { channel_.send(f); });
        LinkStarter::Seams seams;
        seams.newTaskDialog = [this](const NewTaskRequest &r) {
            NewTaskAnswer a;
            a.confirmed = true;
            a.folder = state_.downloadFolder;
            a.name = r.name;
            a.size = r.size;
            a.subject = r.subject;
            a.phase = r.phase;
            a.grade = r.grade;
            a.ken = r.ken;
            a.sort = r.sort;
            a.description = r.description;
            a.ratingItem = r.ratingItem;
            return a;
        };
        seams.warn = [this](const QString &text, const QString &) { finish(QStringLiteral("failed ") + text); };
        starter_ = std::make_unique<LinkStarter>(*downloads_, [this](const QStringList &f) { channel_.send(f); },
                                                 std::move(seams));
        static const QRegularExpression path(QStringLiteral("^来源\\d+ \\S+ (\\S+)$"));
        connect(downloads_.get(), &DownloadManager::traceLine, this, [this](const QString &l) {
            err(QStringLiteral("[download] ") + l);
            const auto m = path.match(l);
            if (m.hasMatch()) {
                if (!sinceFirstPath_.isValid())
                    sinceFirstPath_.start();
                out(QStringLiteral("path ") + m.captured(1));
            }
        });
        connect(starter_.get(), &LinkStarter::traceLine, this, [](const QString &l) { err(QStringLiteral("[link] ") + l); });
        connect(downloads_.get(), &DownloadManager::userMessage, this, [](const QString &t) {
            err(QStringLiteral("[message] ") + t);
        });
        connect(downloads_.get(), &DownloadManager::taskCompleted, this, [this](const QString &code, const QString &p) {
            const qint64 ms = sinceFirstPath_.isValid() ? sinceFirstPath_.elapsed() : -1;
            finish(QStringLiteral("done ") + code + u' ' + QString::fromLatin1(e2e::sha256Of(p)) + u' '
                   + QString::number(ms) + u' ' + QString::number(sinceGet_.isValid() ? sinceGet_.elapsed() : -1));
        });
        connect(downloads_.get(), &DownloadManager::rowsRefreshed, this, [this] { checkStopped(); });
        // The tasks a killed run left behind go on, as after a login.
        downloads_->restoreTasks();
        for (const auto &t : downloads_->tasks()) {
            std::lock_guard lock(downloads_->lock());
            pendingCode_ = t->fileCode;
            out(QStringLiteral("restored ") + t->fileCode);
        }
        downloads_->startAll();
        supervise_.setInterval(1000);
        connect(&supervise_, &QTimer::timeout, downloads_.get(), &DownloadManager::supervise);
        supervise_.start();
    }

    // Waits until the server names a source of the file that its node
    // announced with a port and a NAT type, then starts the download.
    void get(const QString &name, const QString &code, bool needUdp)
    {
        pendingCode_ = code;
        sinceFirstPath_.invalidate();
        sinceGet_.start();
        for (int attempt = 0;; ++attempt) {
            if (state_.searchReply.take())
                err(QStringLiteral("[test] an old search reply dropped"));
            channel_.send({verb::kSearch, code, name});
            waitUntil([this] { return !state_.searchReply.isEmpty(); }, 10000);
            const auto lines = state_.searchReply.take();
            const auto reply = lines ? parseSearchReply(*lines) : std::nullopt;
            bool ready = false;
            if (reply)
                for (const SearchSource &s : reply->sources)
                    ready = ready || !needUdp || (s.port > 0 && s.natType > 0);
            if (ready) {
                for (const SearchSource &s : reply->sources)
                    out(QStringLiteral("source %1 %2:%3 nat=%4").arg(s.id).arg(s.address).arg(s.port).arg(s.natType));
                break;
            }
            if (attempt >= 240) {
                finish(QStringLiteral("failed the server names no source for ") + name);
                return;
            }
            waitUntil([] { return false; }, 500);
        }
        const QString link = QStringLiteral("Zorvan://1|") + name + u'|' + code + QStringLiteral("|/");
        if (starter_->startByFeatureCode(link) != 1 && !pendingCode_.isEmpty())
            finish(QStringLiteral("failed the download did not start"));
    }

    ClientState &state() { return state_; }
    ControlChannel &channel() { return channel_; }

private:
    void finish(const QString &line)
    {
        if (pendingCode_.isEmpty())
            return;
        pendingCode_.clear();
        out(line);
    }

    void checkStopped()
    {
        if (pendingCode_.isEmpty())
            return;
        bool stopped = false;
        for (const auto &t : downloads_->tasks()) {
            std::lock_guard lock(downloads_->lock());
            stopped = stopped || (t->fileCode == pendingCode_ && t->state == kTaskStopped);
        }
        if (stopped)
            finish(QStringLiteral("failed the task stopped"));
    }

    ClientState state_;
    ControlChannel channel_;
    std::unique_ptr<LoginNat> nat_;
    std::unique_ptr<DownloadManager> downloads_;
    std::unique_ptr<LinkStarter> starter_;
    QTimer supervise_;
    std::optional<Message> registerReply_;
    std::optional<Message> loginReply_;
    QString pendingCode_;
    QElapsedTimer sinceFirstPath_; // from the first source reached
    QElapsedTimer sinceGet_;       // from the command
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: zv_peer_client <program dir> <e-mail> <password> [--share <file>]...\n");
        return 2;
    }
    QString dir = QFileInfo(args[1]).absoluteFilePath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    QStringList shares;
    for (qsizetype i = 4; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--share") && i + 1 < args.size()) {
            shares << args[++i];
        } else {
            std::fprintf(stderr, "zv_peer_client: unknown argument %s\n", args[i].toLocal8Bit().constData());
            return 2;
        }
    }
    const DeployConfig deploy = DeployConfig::load(dir + QStringLiteral("computer/deploy.ini"));
    PeerClient peer(dir, deploy);
    if (const QString why = peer.logIn(args[2], args[3]); !why.isEmpty()) {
        out(QStringLiteral("failed ") + why);
        return 3;
    }
    QStringList sharedLines;
    for (const QString &path : shares) {
        QString code, why;
        if (!peer.share(path, &code, &why)) {
            out(QStringLiteral("failed sharing ") + path + QStringLiteral(": ") + why);
            return 3;
        }
        sharedLines << QStringLiteral("shared ") + QFileInfo(path).fileName() + u' ' + code;
    }
    if (!peer.startNode()) {
        out(QStringLiteral("failed the node did not start"));
        return 3;
    }
    peer.startDownloads();
    const ClientState &s = peer.state();
    out(QStringLiteral("ready id=%1 nat=%2 local=%3 public=%4")
            .arg(s.userId, QString::number(s.natType), s.localAddress, s.publicAddress));
    for (const QString &line : sharedLines)
        out(line);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QStringList words = QString::fromUtf8(pending.left(end)).trimmed().split(u' ', Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            if (words.value(0) == QStringLiteral("get") && (words.size() == 3 || words.size() == 4)) {
                peer.get(words[1], words[2], words.value(3) != QStringLiteral("relay"));
            } else if (words.value(0) == QStringLiteral("quit")) {
                app.quit();
                return;
            } else if (!words.isEmpty()) {
                out(QStringLiteral("failed unknown command"));
            }
        }
    });
    return app.exec();
}
