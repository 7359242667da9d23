// The client's download engine against real serving engines on loopback: a
// DownloadManager (worker thread, task socket, receiver, task files, the
// completion check and the library row) fetches a 64 MiB file from one source
// and from five, each source a node (UdpEndpoint and ServingEngine over a real
// local.res) on a thread and a loopback address of its own.
//
// Next to the speed it reports the measured round trip to a node (a punch and
// its answer, the median of 200) and the stop-and-wait bound of the protocol:
// one mark of 65,280 bytes per round trip plus the node's 1 ms pause after
// each mark, times the number of sources.
//
//   bench_download [--benchmark_filter=...]
// Arguments of each run: sources, and whether the data file is flushed to the
// disk before each mark is recorded (the program's setting is 1).
#include "client/core/clientstate.h"
#include "client/download/downloads.h"
#include "common/intake.h"
#include "common/store/store.h"
#include "common/transfer.h"
#include "common/verbs.h"
#include "node/library.h"
#include "node/udpendpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

using namespace zv;

namespace {

constexpr qint64 kFileBytes = 64ll * 1024 * 1024;

void bigBuffers(QUdpSocket &s)
{
    const int size = 4 * 1024 * 1024;
    ::setsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    ::setsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
}

// One serving node: the store, the library and the endpoint live on its thread.
class NodeThread : public QThread {
public:
    NodeThread(QString dir, QString address) : dir_(std::move(dir)), address_(std::move(address)) {}
    std::promise<quint16> port;

protected:
    void run() override
    {
        store::Database db;
        db.open(dir_ + QStringLiteral("local.res"));
        node::StoreServingLibrary library(db);
        node::DiskFileAccess files;
        node::UdpEndpoint endpoint(library, files);
        const bool bound = endpoint.bind(address_, 0);
        if (bound)
            bigBuffers(*endpoint.socket());
        port.set_value(bound ? endpoint.localPort() : 0);
        exec();
    }

private:
    QString dir_;
    QString address_;
};

struct Served {
    QTemporaryDir dir;
    QString folder;
    QString code;

    Served()
    {
        folder = dir.path() + u'/';
        QFile f(folder + QStringLiteral("big.bin"));
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (int i = 0; i < 64; ++i) {
            for (qsizetype k = 0; k < block.size(); ++k) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                block[k] = char(x & 0xFF);
            }
            f.write(block);
        }
        f.close();
        code = featureCode(folder + QStringLiteral("big.bin"));
        store::createLibrary(folder + QStringLiteral("local.res"));
        store::Database db;
        db.open(folder + QStringLiteral("local.res"));
        db.exec(QStringLiteral("insert into table_file (file_name,path,file_size,file_code,update_state,share) values "
                               "('big.bin','%1',%2,'%3',0,1)")
                    .arg(folder)
                    .arg(kFileBytes)
                    .arg(code));
    }
};

Served &served()
{
    static Served s;
    return s;
}

// Median time of a punch and its answer, in seconds.
double roundTrip(const QString &address, quint16 port)
{
    QUdpSocket s;
    s.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    std::vector<double> samples;
    const QByteArray punch = verb::kP2PHole.toLatin1();
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        s.writeDatagram(punch, QHostAddress(address), port);
        bool answered = false;
        while (!answered && s.waitForReadyRead(1000)) {
            while (s.hasPendingDatagrams())
                answered = s.receiveDatagram(2048).data() == verb::kP2PSuccess.toLatin1() || answered;
        }
        if (answered)
            samples.push_back(double(t.nsecsElapsed()) / 1e9);
    }
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + qsizetype(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

void BM_Download(benchmark::State &state)
{
    const int sources = int(state.range(0));
    const bool sync = state.range(1) != 0;
    Served &file = served();

    std::vector<std::unique_ptr<NodeThread>> nodes;
    QList<std::pair<QString, quint16>> endpoints;
    for (int i = 0; i < sources; ++i) {
        const QString address = QStringLiteral("127.0.0.%1").arg(2 + i);
        auto n = std::make_unique<NodeThread>(file.folder, address);
        auto port = n->port.get_future();
        n->start();
        const quint16 p = port.get();
        if (p == 0) {
            state.SkipWithError("a node could not bind");
            return;
        }
        endpoints.append({address, p});
        nodes.push_back(std::move(n));
    }
    const double rtt = roundTrip(endpoints.first().first, endpoints.first().second);

    for (auto _ : state) {
        QTemporaryDir program;
        const QString dir = program.path() + u'/';
        client::ClientState cs(dir, DeployConfig{});
        QDir().mkpath(cs.computerFolder());
        QDir().mkpath(dir + QStringLiteral("downloads"));
        cs.natType = 1;
        cs.userId = QStringLiteral("1001");
        cs.localAddress = QStringLiteral("127.0.0.1");
        cs.firstDetectionServer = QStringLiteral("127.0.0.1");
        client::download::DownloadTimings timings;
        timings.firstTaskPort = 45000;
        timings.syncDataFile = sync;
        client::download::DownloadManager manager(cs, [](const QStringList &) {}, timings);
        bool done = false;
        QString message;
        QObject::connect(&manager, &client::download::DownloadManager::taskCompleted, &manager,
                         [&](const QString &, const QString &) { done = true; });
        QObject::connect(&manager, &client::download::DownloadManager::userMessage, &manager,
                         [&](const QString &m) { message = m; });
        QTimer Timer1;
        Timer1.setInterval(1000);
        QObject::connect(&Timer1, &QTimer::timeout, &manager, [&] { manager.supervise(); });
        Timer1.start();

        auto t = std::make_shared<client::download::FILENEEDDOWNLOAD>();
        t->name = QStringLiteral("big.bin");
        t->folder = dir + QStringLiteral("downloads/");
        t->fileCode = file.code;
        t->setGeometry(kFileBytes);
        int id = 1;
        for (const auto &[address, port] : endpoints) {
            client::download::FILESOURCE s;
            s.address = address;
            s.port = port;
            s.id = id++;
            s.natType = 1;
            t->sources.append(s);
        }
        QElapsedTimer wall;
        wall.start();
        manager.addTask(t);
        while (!done && message.isEmpty() && wall.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        if (!done) {
            state.SkipWithError(message.isEmpty() ? "the download did not complete" : message.toStdString().c_str());
            break;
        }
        const double mbps = double(kFileBytes) / seconds / 1e6;
        const double bound = double(sources) * double(kMarkBytes) / (rtt + 0.001) / 1e6;
        state.counters["MB/s"] = mbps;
        state.counters["rtt_us"] = rtt * 1e6;
        state.counters["bound_MB/s"] = bound;
        state.counters["ratio"] = mbps / bound;
        state.SetBytesProcessed(kFileBytes);
    }
    for (auto &n : nodes) {
        n->quit();
        n->wait();
    }
}

BENCHMARK(BM_Download)
    ->ArgNames({"sources", "sync"})
    ->Args({1, 1})
    ->Args({5, 1})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
