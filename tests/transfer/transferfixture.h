#pragma once
// The client's download manager in a sandbox, run against real sockets: a
// supervision tick as Timer1 gives it, the messages it puts on the control
// channel, what it tells the user, and checks of the finished file and of the
// library row it entered.
#include "common/intake.h"
#include "common/store/store.h"
#include "common/sqlquote.h"
#include "platform/textcodec.h"
#include "tests/engine/enginefixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QVariant>

#include <random>

namespace zv::test {

inline QByteArray randomBytes(qint64 n, quint32 seed)
{
    std::mt19937 rng(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(rng() & 0xFF);
    return b;
}

inline QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Timings for real loopback: short waits, so that a lost request or a
// silent source costs a second rather than four.
inline client::download::DownloadTimings loopbackTimings(int firstPort)
{
    client::download::DownloadTimings t;
    t.punchWaitSeconds = 0.5;
    t.replyWaitSeconds = 0.5;
    t.udpSilenceSeconds = 1.0;
    t.markerRepeatSeconds = 0.2;
    t.firstTaskPort = firstPort;
    t.syncDataFile = false;
    return t;
}

struct LibraryRow {
    QString path;
    qint64 size = -1;
    QString code;
    qint64 userId = -1;
    int updateState = -1;
};

struct TransferClient : EngineHarness {
    QStringList messages;
    QStringList completed;

    explicit TransferClient(client::download::DownloadTimings timings) : EngineHarness(timings)
    {
        state.localAddress = QStringLiteral("127.0.0.1");
        QObject::connect(&manager, &client::download::DownloadManager::userMessage, &manager,
                         [this](const QString &m) { messages << m; });
        QObject::connect(&manager, &client::download::DownloadManager::taskCompleted, &manager,
                         [this](const QString &code, const QString &) { completed << code; });
    }

    // Runs the event loop with a supervision tick every 50 ms until pred
    // holds or timeoutMs passes.
    template <typename Pred>
    bool runUntil(Pred pred, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        while (!pred()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (clock.elapsed() - lastTick >= 50) {
                lastTick = clock.elapsed();
                manager.supervise();
            }
            QThread::msleep(1);
        }
        return true;
    }

    // Until the task completed or stopped with its worker gone.
    bool runToEnd(const client::download::TaskPtr &t, int timeoutMs = 60000)
    {
        return runUntil(
            [&] {
                return completed.contains(t->fileCode)
                       || (!t->running && t->state == client::download::kTaskStopped);
            },
            timeoutMs);
    }

    std::optional<LibraryRow> libraryRow(const QString &name)
    {
        store::Database db;
        store::ResultSet rs;
        if (!db.open(state.computerFile(QStringLiteral("local.res")))
            || !rs.open(db, QStringLiteral("select * from table_file where file_name = '") + sqlQuote(name)
                                + u'\'')
            || rs.isEmpty())
            return std::nullopt;
        LibraryRow r;
        r.path = rs.field(QStringLiteral("path")).toString();
        r.size = rs.field(QStringLiteral("file_size")).toLongLong();
        r.code = rs.field(QStringLiteral("file_code")).toString();
        r.userId = rs.field(QStringLiteral("user_id")).toLongLong();
        r.updateState = rs.field(QStringLiteral("update_state")).toInt();
        return r;
    }

    QList<QStringList> sentWithVerb(const QString &verb) const
    {
        QList<QStringList> out;
        for (const QStringList &m : control)
            if (m.value(0) == verb)
                out << m;
        return out;
    }
};

// "U_DOWNLOADED0.5"'s first field: the code, "_" and the name's byte sum.
inline QString downloadedField(const QString &code, const QString &name)
{
    const QByteArray bytes = platform::toAnsi(name);
    return code + u'_' + QString::number(signedByteSum(bytes.constData(), bytes.size()));
}

} // namespace zv::test
