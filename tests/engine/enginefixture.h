#pragma once
// A client state in a sandbox with a clock the test moves, a download manager
// whose control-channel messages are captured, and a transport that records
// every datagram a task sends.
#include "client/core/clientstate.h"
#include "client/download/downloads.h"
#include "client/download/worker.h"
#include "tests/client/testclock.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QList>
#include <QStringList>

#include <functional>
#include <mutex>

namespace zv::test {

struct SentDatagram {
    QString address;
    quint16 port = 0;
    QByteArray bytes;
    QStringList lines() const { return datagramLines(bytes); }
    QString verb() const { return lines().value(0); }
};

class RecordingTransport : public client::download::PeerTransport {
public:
    bool sendTo(const QString &address, quint16 port, const QByteArray &bytes) override
    {
        sent.append({address, port, bytes});
        if (onSend)
            onSend(sent.last());
        return !failSends;
    }
    QList<SentDatagram> withVerb(const QString &verb) const
    {
        QList<SentDatagram> out;
        for (const auto &d : sent)
            if (d.verb().startsWith(verb))
                out.append(d);
        return out;
    }
    QList<SentDatagram> sent;
    std::function<void(const SentDatagram &)> onSend;
    bool failSends = false;
};

inline client::download::DownloadTimings fastTimings()
{
    client::download::DownloadTimings t;
    t.syncDataFile = false;
    return t;
}

struct EngineHarness {
    Sandbox box;
    TestClock clock;
    client::ClientState state;
    // The messages put on the control channel; workers send from their own
    // threads, so a test reads them through controlSent() while workers run.
    QList<QStringList> control;
    std::mutex controlMutex;
    // Called after each message is recorded, on the sending thread; set it
    // before any task starts.
    std::function<void(const QStringList &)> onControl;
    client::download::DownloadManager manager;

    explicit EngineHarness(client::download::DownloadTimings timings = fastTimings())
        : state(box.path() + u'/', DeployConfig{}, clock.function()),
          manager(state, [this](const QStringList &f) {
              {
                  std::lock_guard guard(controlMutex);
                  control.append(f);
              }
              if (onControl)
                  onControl(f);
          }, timings)
    {
        QDir().mkpath(state.computerFolder());
        QDir().mkpath(folder());
        state.natType = 1;
        state.userId = QStringLiteral("1001");
        state.firstDetectionServer = QStringLiteral("127.0.0.9");
    }
    QString folder() const { return box.path(QStringLiteral("downloads")) + u'/'; }
    QList<QStringList> controlSent()
    {
        std::lock_guard guard(controlMutex);
        return control;
    }

    // A task of size bytes with the given sources (address, NAT type), waiting.
    client::download::TaskPtr makeTask(const QString &name, qint64 size, const QString &code,
                                       const QList<std::pair<QString, int>> &sources = {{QStringLiteral("127.0.0.2"), 1}})
    {
        auto t = std::make_shared<client::download::FILENEEDDOWNLOAD>();
        t->name = name;
        t->folder = folder();
        t->fileCode = code;
        t->setGeometry(size);
        int id = 1;
        for (const auto &[address, nat] : sources) {
            client::download::FILESOURCE s;
            s.address = address;
            s.port = 7000 + id;
            s.id = id++;
            s.natType = nat;
            t->sources.append(s);
        }
        return t;
    }
};

} // namespace zv::test
