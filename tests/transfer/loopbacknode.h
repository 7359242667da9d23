#pragma once
// A serving node inside the test process: the real ServingEngine behind a
// real UDP socket on a loopback address, with a fault seam between the two.
// Datagrams in both directions can be lost, duplicated or held back and
// released later in reverse order; datagrams the node sends can be changed
// on their way out. Every fault is drawn from one seeded generator.
//
// Unless the plan says otherwise the seam leaves the hole punch alone
// ("U_P2PHOLE0.5" and its answers): the worker's punch cycles have tests of
// their own, and a punch that fails for good turns the source to the relay
// link, which is not what these tests look at.
#include "common/transfer.h"
#include "common/verbs.h"
#include "node/serving.h"
#include "node/udptransport.h"
#include "tests/node/fakes.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

#include <functional>
#include <memory>
#include <random>
#include <utility>

namespace zv::test {

struct FaultPlan {
    double loss = 0;       // each datagram is dropped with this chance
    double duplicate = 0;  // ... sent twice
    double hold = 0;       // ... held back and released later, out of order
    double lateCopy = 0;   // ... sent, and a copy of it released later
    bool punches = false;  // the faults reach the hole punch too
    bool onlyPunches = false; // ... and nothing else
    int holdMs = 3;        // how long a held datagram or late copy waits
    bool toClient = true;  // faults on what the node sends
    bool toNode = true;    // faults on what the node receives
    quint32 seed = 1;
    // Called for each datagram the node sends, after the other faults; may
    // change the bytes.
    std::function<void(QByteArray &)> rewrite;
    // While set and false, what the node receives other than punches waits
    // and is handed to the engine, in order, once it turns true.
    std::function<bool()> gate;
};

struct FaultCounts {
    int dropped = 0;
    int duplicated = 0;
    int held = 0;
    int lateCopies = 0;
};

inline bool isPunch(QByteArrayView d)
{
    return d.startsWith(verb::kP2PHole.toLatin1()) || d.startsWith(verb::kP2PSuccess.toLatin1())
           || d.startsWith(verb::kP2PHoling.toLatin1());
}

class LoopbackNode : public QObject {
public:
    LoopbackNode(const QString &address, node::ServingEngine::Timings timings = fastNodeTimings())
        : tick_(new QTimer(this)), release_(new QTimer(this))
    {
        bound_ = socket_.bind(QHostAddress(address), 0);
        socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
        socket_.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);
        tick_->setInterval(1);
        tick_->setTimerType(Qt::PreciseTimer);
        real_ = std::make_unique<node::UdpServingTransport>(&socket_, tick_);
        seam_ = std::make_unique<Seam>(*this);
        engine_ = std::make_unique<node::ServingEngine>(*seam_, library, files_, timings);
        connect(tick_, &QTimer::timeout, this, [this] { engine_->tick(); });
        connect(&socket_, &QUdpSocket::readyRead, this, [this] { readPending(); });
        // Held datagrams go out when due, the newest of those due first.
        release_->setInterval(3);
        connect(release_, &QTimer::timeout, this, [this] { releaseHeld(); });
        release_->start();
    }

    static node::ServingEngine::Timings fastNodeTimings()
    {
        node::ServingEngine::Timings t;
        t.markerResend = std::chrono::milliseconds(300);
        return t;
    }

    bool bound() const { return bound_; }
    QString address() const { return socket_.localAddress().toString(); }
    quint16 port() const { return socket_.localPort(); }
    void setPlan(FaultPlan plan)
    {
        plan_ = std::move(plan);
        rng_.seed(plan_.seed);
    }

    // Offers the file at folder + name under its code.
    void serve(const QString &code, const QString &folder, const QString &name)
    {
        library.records.append({code, folder, name});
    }

    // The marks the engine was asked for (file requests, next marks and
    // repairs), as it saw them after the seam.
    QMap<qint64, int> requestedMarks;
    int fileRequests = 0;
    int punchesSent = 0; // punches and punch answers that left the socket
    FaultCounts counts;
    node::test::FakeLibrary library;
    node::ServingEngine &engine() { return *engine_; }

private:
    class Seam : public node::ServingTransport {
    public:
        explicit Seam(LoopbackNode &n) : n_(n) {}
        void sendDatagram(const QString &address, quint16 port, const QByteArray &bytes) override
        {
            n_.outgoing(address, port, bytes);
        }
        std::chrono::nanoseconds now() const override { return n_.real_->now(); }
        void pause() override { n_.real_->pause(); }
        void setSendingTick(bool on) override { n_.real_->setSendingTick(on); }

    private:
        LoopbackNode &n_;
    };

    struct Held {
        bool toNode;
        QString address;
        quint16 port;
        QByteArray bytes;
        std::chrono::nanoseconds due{};
    };
    std::chrono::nanoseconds dueTime() const { return real_->now() + std::chrono::milliseconds(plan_.holdMs); }

    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    // What the fault plan does with one datagram: 0 drop, 1 pass, 2 twice,
    // -1 held, -2 pass and hold a copy.
    int verdict(bool applies, QByteArrayView bytes)
    {
        const bool punch = isPunch(bytes);
        if (!applies || (punch && !plan_.punches) || (!punch && plan_.onlyPunches))
            return 1;
        if (chance(plan_.loss)) {
            ++counts.dropped;
            return 0;
        }
        if (chance(plan_.hold)) {
            ++counts.held;
            return -1;
        }
        if (chance(plan_.duplicate)) {
            ++counts.duplicated;
            return 2;
        }
        if (chance(plan_.lateCopy)) {
            ++counts.lateCopies;
            return -2;
        }
        return 1;
    }

    void outgoing(const QString &address, quint16 port, QByteArray bytes)
    {
        const int v = verdict(plan_.toClient, bytes);
        if (plan_.rewrite)
            plan_.rewrite(bytes);
        if (v < 0)
            held_.append({false, address, port, bytes, dueTime()});
        if (v == -2)
            send(address, port, bytes);
        for (int i = 0; i < v; ++i)
            send(address, port, bytes);
    }

    void send(const QString &address, quint16 port, const QByteArray &bytes)
    {
        if (isPunch(bytes))
            ++punchesSent;
        real_->sendDatagram(address, port, bytes);
    }

    bool gateClosed() const { return plan_.gate && !plan_.gate(); }

    void deliver(const QString &address, quint16 port, const QByteArray &bytes)
    {
        const QStringList lines = datagramLines(bytes);
        const QString verb = lines.value(0);
        if (verb == verb::kFileRequest || verb == verb::kTransMarkEnd || verb == verb::kLostNum) {
            if (const auto mark = parseMark(lines.value(2))) {
                if (verb != verb::kLostNum)
                    ++requestedMarks[*mark];
            }
            if (verb == verb::kFileRequest)
                ++fileRequests;
        }
        engine_->handleDatagram(address, port, bytes);
    }

    void readPending()
    {
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_.receiveDatagram(kDatagramLimit);
            if (!d.isValid())
                break;
            bool v4 = false;
            const quint32 ip = d.senderAddress().toIPv4Address(&v4);
            const QString from = v4 ? QHostAddress(ip).toString() : d.senderAddress().toString();
            const quint16 port = quint16(d.senderPort());
            const QByteArray bytes = d.data();
            if (!isPunch(bytes) && (gateClosed() || !gated_.isEmpty())) {
                gated_.append({true, from, port, bytes, {}});
                continue;
            }
            const int v = verdict(plan_.toNode, bytes);
            if (v < 0)
                held_.append({true, from, port, bytes, dueTime()});
            if (v == -2)
                deliver(from, port, bytes);
            for (int i = 0; i < v; ++i)
                deliver(from, port, bytes);
        }
    }

    void releaseHeld()
    {
        if (!gated_.isEmpty() && !gateClosed()) {
            for (const Held &g : std::exchange(gated_, {}))
                deliver(g.address, g.port, g.bytes);
        }
        QList<Held> out;
        const auto now = real_->now();
        for (qsizetype i = 0; i < held_.size();) {
            if (held_[i].due <= now)
                out.append(held_.takeAt(i));
            else
                ++i;
        }
        for (auto it = out.crbegin(); it != out.crend(); ++it) {
            if (it->toNode)
                deliver(it->address, it->port, it->bytes);
            else
                send(it->address, it->port, it->bytes);
        }
    }

    QUdpSocket socket_;
    QTimer *tick_;
    QTimer *release_;
    bool bound_ = false;
    node::DiskFileAccess files_;
    std::unique_ptr<node::UdpServingTransport> real_;
    std::unique_ptr<Seam> seam_;
    std::unique_ptr<node::ServingEngine> engine_;
    FaultPlan plan_;
    std::mt19937 rng_{1};
    QList<Held> held_;
    QList<Held> gated_;
};

// Flips the first byte of every data datagram for one of the chunks, the
// first `times` times it is sent (every time when times < 0).
inline std::function<void(QByteArray &)> corruptChunk(std::uint32_t chunk, int times)
{
    auto left = std::make_shared<int>(times);
    return [chunk, left](QByteArray &d) {
        const auto data = parseDataDatagram(d);
        if (!data || data->chunk != chunk || data->bytes.isEmpty() || *left == 0)
            return;
        if (*left > 0)
            --*left;
        d[kDataHeaderBytes] = char(~d[kDataHeaderBytes]);
    };
}

} // namespace zv::test
