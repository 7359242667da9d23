// Arbitrary input fed to the client's parsers of remote and stored input: the
// task file, the datagrams a download task receives, the bytes of a relay
// link, resource links, the search reply and the save-name rules. The first byte picks the target;
// every target checks the invariants its callers rely on.
#include "client/core/clientstate.h"
#include "client/download/downloads.h"
#include "client/download/linkstart.h"
#include "client/download/taskfiles.h"
#include "client/download/worker.h"
#include "platform/textfile.h"

#include "fuzz/fuzzkit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace zv;
using namespace zv::client;
using namespace zv::client::download;

namespace {

using fuzz::check;

class QuietTransport final : public PeerTransport {
public:
    bool sendTo(const QString &, quint16, const QByteArray &bytes) override
    {
        check(bytes.size() <= 1024, "a datagram the client sends fits its 1024-byte buffer");
        return true;
    }
};

struct World {
    QTemporaryDir dir;
    std::unique_ptr<ClientState> state;
    std::unique_ptr<DownloadManager> manager;
    World()
    {
        state = std::make_unique<ClientState>(dir.path() + u'/', DeployConfig{});
        QDir().mkpath(state->computerFolder());
        DownloadTimings t;
        t.syncDataFile = false;
        manager = std::make_unique<DownloadManager>(*state, [](const QStringList &) {}, t);
    }
};

World &world()
{
    static World w;
    return w;
}

void taskFile(QByteArrayView bytes)
{
    const auto f = parseTaskFile(bytes);
    if (!f)
        return;
    check(f->sources.size() <= kMaxSources, "sources bounded");
    QSet<qint64> seen;
    for (qint64 m : f->completedMarks) {
        check(m >= 0 && m < f->markCount, "completed marks lie inside the file");
        check(!seen.contains(m), "a completed mark is listed once");
        seen.insert(m);
    }
}

// A downloading task of the given size with no task files left from an
// earlier input, in its own folder below the run's scratch folder.
TaskPtr freshTask(World &w, const QString &name, const QString &subfolder, qint64 size)
{
    auto task = std::make_shared<FILENEEDDOWNLOAD>();
    task->name = name;
    task->folder = w.dir.path() + subfolder;
    QDir().mkpath(task->folder);
    QFile::remove(task->tmpPath());
    QFile::remove(task->addPath());
    task->fileCode = QString::number(size) + QStringLiteral("!0!0!0!");
    task->setGeometry(size);
    task->state = kTaskDownloading;
    task->taskNumber = 1;
    return task;
}

// Datagrams separated by the two bytes 0xFF 0x00; the first three bytes give
// the file size (at most 16 MiB) and the source's current mark.
void datagrams(QByteArrayView bytes)
{
    if (bytes.size() < 3)
        return;
    World &w = world();
    const qint64 size = 1 + ((quint8(bytes[0]) << 8 | quint8(bytes[1])) * 257);
    const TaskPtr task = freshTask(w, QStringLiteral("f.bin"), QStringLiteral("/d/"), size);
    FILESOURCE s;
    s.address = QStringLiteral("127.0.0.2");
    s.state = kSourceDelivering;
    s.transport = kTransportUdp;
    s.currentMark = quint8(bytes[2]) % (task->markCount + 1);
    task->sources.append(s);
    QuietTransport net;
    TaskRunner runner(*w.manager, task, w.manager->workerContext(), net);
    check(runner.ensureTaskFiles(), "task files");
    runner.giveStopwatch(task->sources[0]);
    QByteArrayView rest = bytes.sliced(3);
    while (!rest.isEmpty()) {
        qsizetype cut = -1;
        for (qsizetype i = 0; i + 1 < rest.size(); ++i)
            if (quint8(rest[i]) == 0xFF && rest[i + 1] == 0) {
                cut = i;
                break;
            }
        const QByteArrayView one = cut < 0 ? rest : rest.first(cut);
        runner.onDatagram(QStringLiteral("127.0.0.2"), 7000, one);
        rest = cut < 0 ? QByteArrayView() : rest.sliced(cut + 2);
    }
    check(task->received >= 0 && task->received <= task->size, "received bytes stay within the size");
    check(QFileInfo(task->tmpPath()).size() <= task->size, "nothing is written past the end of the file");
    check(task->completedMarks <= task->markCount, "completed marks bounded");
    check(task->stopwatchUsers >= 0, "stopwatch users never negative");
    for (qint64 m : task->retryList)
        check(m >= 0 && m < task->markCount, "the retry list holds marks of the file");
}

// The bytes of one source's relay link: the first four bytes give the file
// size (at most 16 MiB), the source's current mark and piece, and the size of
// each read (1 to 256 bytes); the rest is what the relay sends.
void relayLink(QByteArrayView bytes)
{
    if (bytes.size() < 4)
        return;
    World &w = world();
    const qint64 size = 1 + ((quint8(bytes[0]) << 8 | quint8(bytes[1])) * 257);
    const TaskPtr task = freshTask(w, QStringLiteral("r.bin"), QStringLiteral("/r/"), size);
    FILESOURCE s;
    s.address = QStringLiteral("127.0.0.2");
    s.state = kSourceDelivering;
    s.transport = kTransportRelay;
    s.currentMark = quint8(bytes[2]) % task->markCount;
    s.relayPiece = quint8(bytes[2] >> 4) % pieceCount(size, s.currentMark);
    task->sources.append(s);
    const qint64 mark = s.currentMark;
    QuietTransport net;
    TaskRunner runner(*w.manager, task, w.manager->workerContext(), net);
    check(runner.ensureTaskFiles(), "task files");
    runner.giveStopwatch(task->sources[0]);
    const qsizetype step = 1 + quint8(bytes[3]);
    QByteArrayView rest = bytes.sliced(4);
    const FILESOURCE &src = task->sources[0];
    while (!rest.isEmpty()) {
        const qsizetype n = std::min(step, rest.size());
        runner.onRelayBytes(task->sources[0], rest.first(n));
        rest = rest.sliced(n);
        check(src.relayBuffer.size() <= kRelayLinkBufferLimit, "the relay buffer stays within one answer");
        check(src.relayRetries <= kMaxRelayRetries + 1, "relay retries bounded");
    }
    check(task->received >= 0 && task->received <= task->size, "received bytes stay within the size");
    check(QFileInfo(task->tmpPath()).size() <= mark * kMarkBytes + markLength(size, mark),
          "nothing is written past the mark asked for");
    check(task->completedMarks <= 1, "only the mark asked for can complete");
    check(task->completedMarks == 0 || src.currentMark == -1, "a completed mark leaves the source");
    if (src.state == kSourceStopped)
        check(src.currentMark == -1 && task->retryList.contains(mark), "a given-up source hands its mark back");
    check(task->stopwatchUsers >= 0, "stopwatch users never negative");
}

void links(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    (void)linkKind(text);
    (void)parseLink(text);
    (void)normaliseIncomingLink(text);
    const auto reply = parseSearchReply(platform::splitLines(bytes));
    if (reply)
        check(reply->sources.size() <= kMaxSources, "search reply sources bounded");
}

void names(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    for (const QString &name : {text, httpSaveName(text, text), cleanHttpName(text)}) {
        if (!isValidSaveName(name))
            continue;
        check(!name.contains(u'/') && !name.contains(u'\\'), "a valid name holds no separator");
        check(name != QStringLiteral("..") && name != QStringLiteral("."), "a valid name is no folder reference");
        check(!name.contains(QChar(0)), "a valid name holds no NUL");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0: taskFile(rest); break;
    case 1: datagrams(rest); break;
    case 2: links(rest); break;
    case 3: names(rest); break;
    default: relayLink(rest); break;
    }
    return 0;
}
