// The serving node's throughput: one node (its UDP endpoint and serving
// engine on a thread of its own, over a real local.res) sends a 64 MiB file
// mark by mark to scripted downloaders on loopback. Each downloader
// acknowledges every marker, reports lost chunks and asks for the next mark,
// as the client's receiver does. Prints MB/s and the node thread's CPU seconds.
//
//   node_bench [N:MARKS ...]   default: 1:all 20:all 100:206
#include "common/store/store.h"
#include "common/transfer.h"
#include "node/library.h"
#include "node/udpendpoint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

using namespace zv;
using namespace zv::node;

namespace {

// The mark count rounds up, so a short last mark still counts as a mark; main caps every requested
// mark count at this value.
constexpr qint64 kFileBytes = 64ll * 1024 * 1024;
constexpr int kMarks = int((kFileBytes + kMarkBytes - 1) / kMarkBytes);

// Sets the kernel receive and send buffers to 4 MiB with the forcing options, which can exceed the
// system's usual maximum. The results are not checked, so a socket whose call fails keeps its
// default sizes.
void bigBuffers(QUdpSocket &s)
{
    const int size = 4 * 1024 * 1024;
    ::setsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    ::setsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
}

// Reads the CPU time the given thread has used, in seconds, from its per-thread clock; returns -1
// when the clock id or its time cannot be obtained.
double threadCpuSeconds(pthread_t thread)
{
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The node: the store, the library and the UDP endpoint live on this thread.
class NodeThread : public QThread {
public:
    NodeThread(QString dir, QString fileCode) : dir_(std::move(dir)), code_(std::move(fileCode)) {}
    // Fulfilled in run() only after the endpoint is bound, so runOnce blocks on it and no
    // downloader sends before the node listens.
    std::promise<quint16> port;
    // Written at the start of run(), before the port is set, so the thread that waited on the
    // port's future reads a valid handle.
    std::atomic<pthread_t> handle{};
    std::atomic<long long> resends{0};

protected:
    // The database, library and endpoint are created inside run(), so they belong to this thread
    // and its event loop. When quit() ends exec(), they are destroyed in reverse order.
    void run() override
    {
        handle = pthread_self();
        store::Database db;
        db.open(dir_ + QStringLiteral("local.res"));
        StoreServingLibrary library(db);
        DiskFileAccess files;
        UdpEndpoint endpoint(library, files);
        // Port 0 lets the system choose a free port; localPort() then reports it through the
        // promise.
        endpoint.bind(QStringLiteral("127.0.0.1"), 0);
        bigBuffers(*endpoint.socket());
        port.set_value(endpoint.localPort());
        exec();
    }

private:
    QString dir_;
    QString code_;
};

struct Downloader {
    std::unique_ptr<QUdpSocket> socket;
    int mark = 0;
    int lastMark = 0;            // exclusive
    // One 64-bit word, so at most 64 chunks of a mark are tracked; the index check in the read
    // handler enforces that.
    quint64 received[1] = {0};   // chunks of the current mark, as bits
    qint64 bytes = 0;
    // The number of lost-chunk lists this downloader sent, summed into the last column of the
    // table.
    int lostRequests = 0;
    bool done = false;
};

struct Result {
    int downloaders;
    int marksEach;
    double seconds;
    double megabytes;
    double nodeCpu;
    int lostRequests;
};

// Starts a fresh node thread for each run, scripts n downloaders over loopback, and drives the
// main thread's events until all have finished or 600 s have passed. Then it stops the node and
// totals the payload bytes.
Result runOnce(const QString &dir, const QString &code, int n, int marksEach)
{
    NodeThread node(dir, code);
    auto portFuture = node.port.get_future();
    node.start();
    const quint16 nodePort = portFuture.get();
    const QHostAddress nodeAddress(QStringLiteral("127.0.0.1"));
    const double cpuBefore = threadCpuSeconds(node.handle);

    // Sized once and never resized, because each read handler keeps a pointer to its own element.
    std::vector<Downloader> peers(static_cast<size_t>(n));
    int finished = 0;
    QElapsedTimer wall;
    // Packs the fields into one datagram with lineList and sends it to the node's port.
    auto sendLines = [&](Downloader &d, const QStringList &lines) {
        d.socket->writeDatagram(lineList(lines), nodeAddress, nodePort);
    };
    for (auto &d : peers) {
        d.socket = std::make_unique<QUdpSocket>();
        d.socket->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        bigBuffers(*d.socket);
        d.lastMark = marksEach;
        Downloader *self = &d;
        QObject::connect(d.socket.get(), &QUdpSocket::readyRead, d.socket.get(), [&, self] {
            Downloader &dl = *self;
            while (dl.socket->hasPendingDatagrams()) {
                const QNetworkDatagram g = dl.socket->receiveDatagram(2048);
                const QByteArray data = g.data();
                // A data datagram ends in a big-endian chunk number; 14 header and trailer bytes
                // are not payload. Bytes 00 00 01 02 give chunk 258, and its index is 258 minus
                // mark × kChunksPerMark. Chunks outside 0..63 and chunks already seen are not
                // counted, so resent and late chunks add nothing.
                if (data.startsWith(kDataHeader) && data.size() >= 14) {
                    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + data.size() - 4);
                    const quint32 chunk = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
                    const qint64 index = qint64(chunk) - qint64(dl.mark) * kChunksPerMark;
                    if (index >= 0 && index < 64 && !(dl.received[0] & (1ull << index))) {
                        dl.received[0] |= 1ull << index;
                        dl.bytes += data.size() - 14;
                    }
                    continue;
                }
                // Any other datagram except a marker is ignored, and so is a marker that arrives
                // after the downloader is done.
                if (!data.startsWith("C_P2PFILETRANSMARK0.5-") || dl.done)
                    continue;
                // Every marker is acknowledged before the chunks are checked.
                sendLines(dl, {QStringLiteral("U_REPLYTRANSMARK0.5")});
                const qint64 firstChunk = qint64(dl.mark) * kChunksPerMark;
                // The last mark of the file can hold fewer than 64 chunks: the total chunk count
                // (rounded up) minus this mark's first chunk.
                const qint64 chunks = std::min<qint64>(64, (kFileBytes + kChunkBytes - 1) / kChunkBytes - firstChunk);
                QString lost;
                // The lost list uses absolute chunk numbers: if chunks 3 and 5 are missing from a
                // mark that starts at 128, the list is "<131><133>".
                for (qint64 i = 0; i < chunks; ++i) {
                    if (!(dl.received[0] & (1ull << i)))
                        lost += u'<' + QString::number(firstChunk + i) + u'>';
                }
                // With chunks missing, the downloader stays on this mark and checks again at the
                // next marker.
                if (!lost.isEmpty()) {
                    ++dl.lostRequests;
                    sendLines(dl, {QStringLiteral("U_P2PLOSTNUM0.5"), code, QString::number(dl.mark), lost});
                    continue;
                }
                // The bits are cleared before moving on, because the indices of the next mark
                // start at 0 again.
                dl.received[0] = 0;
                // lastMark is exclusive. With lastMark 206, mark 205 is the last one asked for,
                // and completing it sends the end message.
                if (++dl.mark < dl.lastMark) {
                    sendLines(dl, {QStringLiteral("U_P2PTRANSMARKEND0.5"), code, QString::number(dl.mark)});
                } else {
                    sendLines(dl, {QStringLiteral("U_P2PTRANSEND0.5"), code});
                    dl.done = true;
                    ++finished;
                }
            }
        });
    }
    wall.start();
    // Each downloader asks for the file starting at mark 0.
    for (auto &d : peers)
        sendLines(d, {QStringLiteral("U_P2PFILEREQUEST0.5"), code, QStringLiteral("0")});
    // Each call waits at most 50 ms for events. The loop stops when all downloaders are done or
    // after 600000 ms.
    while (finished < n && wall.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    // The node's CPU time is read before quit(), while its thread still exists.
    const double cpu = threadCpuSeconds(node.handle) - cpuBefore;
    node.quit();
    node.wait();

    // Megabytes are decimal (1e6 bytes) and count each chunk's payload only once per downloader.
    Result r{n, marksEach, seconds, 0, cpu, 0};
    for (const auto &d : peers) {
        r.megabytes += double(d.bytes) / 1e6;
        r.lostRequests += d.lostRequests;
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    {
        QFile f(folder + QStringLiteral("big.bin"));
        f.open(QIODevice::WriteOnly);
        // A 1 MiB patterned block written 64 times makes a file of exactly kFileBytes.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 131 + i / 4093) & 0xFF);
        for (int i = 0; i < 64; ++i)
            f.write(block);
    }
    // The node looks up this code in the library, and every downloader request carries it.
    const QString code = QString::number(kFileBytes) + QStringLiteral("!1!2!0!");
    {
        // The library row shares big.bin from the temporary folder. The database is closed at the
        // end of this block, before any node opens it.
        store::createLibrary(folder + QStringLiteral("local.res"));
        store::Database db;
        db.open(folder + QStringLiteral("local.res"));
        db.exec(QStringLiteral("insert into table_file (file_name,path,file_size,file_code,update_state,share) values "
                               "('big.bin','%1',%2,'%3',0,1)").arg(folder).arg(kFileBytes).arg(code));
    }

    QList<std::pair<int, int>> runs;
    // Each argument is "N:MARKS". "all" or a missing part gives kMarks: "20:all" and "5" both use
    // every mark. Counts above kMarks are capped, and entries whose counts are zero or unparsable
    // are skipped.
    for (int i = 1; i < argc; ++i) {
        const QStringList parts = QString::fromLocal8Bit(argv[i]).split(u':');
        const int n = parts.value(0).toInt();
        const int marks = parts.value(1) == QStringLiteral("all") || parts.size() < 2 ? kMarks : parts.value(1).toInt();
        if (n > 0 && marks > 0)
            runs.append({n, std::min(marks, kMarks)});
    }
    if (runs.isEmpty())
        runs = {{1, kMarks}, {20, kMarks}, {100, 206}};

    std::printf("%-12s %-12s %10s %10s %10s %14s %12s\n", "downloaders", "marks each", "MB", "seconds", "MB/s",
                "node CPU s", "lost lists");
    // The runs are executed in order, each with its own node thread. Flushing makes every row
    // appear as soon as its run ends.
    for (const auto &[n, marks] : runs) {
        const Result r = runOnce(folder, code, n, marks);
        std::printf("%-12d %-12d %10.1f %10.2f %10.1f %14.2f %12d\n", r.downloaders, r.marksEach, r.megabytes,
                    r.seconds, r.megabytes / r.seconds, r.nodeCpu, r.lostRequests);
        std::fflush(stdout);
    }
    return 0;
}
