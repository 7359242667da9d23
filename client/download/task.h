#pragma once
// The download task FILENEEDDOWNLOAD and its sources FILESOURCE: plain
// records owned by the task list of the DownloadManager. Every field that a
// worker, a receiver and the user-interface thread share is read and written
// under the download lock (DownloadManager::lock()).
#include "common/transfer.h"

#include <QBitArray>
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class QTcpSocket;

namespace zv::client::download {

enum TaskState : int {
    kTaskConnecting = 1,  // "连接"
    kTaskDownloading = 2, // "下载"
    kTaskStopped = 3,     // "停止"
    kTaskWaiting = 4,     // "等待"
    kTaskFinished = 5,    // "完成"
};
// The text of a task state; empty outside 1..5.
QString taskStateText(int state);

enum SourceState : int {
    kSourceConnecting = 1,
    kSourceDelivering = 2,
    kSourceStopped = 3,
    kSourceWaiting = 4,
    kSourceFinished = 5,
};

enum Transport : int { kTransportNone = 0, kTransportUdp = 1, kTransportRelay = 2 };

// Peer NAT types with a meaning of their own for a source.
inline constexpr int kNatRelayOnly = 0;
inline constexpr int kNatHttpSource = 99;

// A task hands out at most this many source stopwatches at a time.
inline constexpr int kMaxSourceStopwatches = 20;
inline constexpr int kSpeedSamples = 10;
// Sources read from a task file or a search reply are bounded.
inline constexpr int kMaxSources = 64;
// A silent source is asked again at most this often per request.
inline constexpr int kMaxRequestResends = 3;
// A relay piece whose answers keep coming back unreadable is asked again at
// most this often; then the source is given up.
inline constexpr int kMaxRelayRetries = 3;
// A source whose relay link cannot be opened this many times in a row is
// given up.
inline constexpr int kMaxRelayFailures = 3;

class download;

struct FILESOURCE {
    QString address;                  // peer IPv4 address, dotted
    int port = 0;                     // peer UDP port
    qint64 id = 0;                    // identifier given by the central server
    int state = kSourceWaiting;
    int natType = 0;                  // 0 relay only, 99 HTTP source
    QSet<std::uint32_t> receivedChunks; // chunks of the current mark already written (UDP)
    qint64 currentMark = -1;
    QByteArray relayBuffer;
    QTcpSocket *relaySocket = nullptr;
    int relayPiece = 0;
    int stopwatch = -1;               // source stopwatch index, -1 none
    int copyFlag = 0;                 // 1 for copies made to reach five sources
    QString lastMarker;               // tail of the last mark marker accepted
    int transport = kTransportNone;
    int failedPunches = 0;
    int relayKey = -1;
    bool hasRelayKey = false;         // relayKey holds the key the link sent
    int relayRetries = 0;             // unreadable answers to the current piece
    int relayFailures = 0;            // relay links that could not be opened, in a row
    bool relayResync = false;         // after a refused answer: bytes up to the next "C_T" line are dropped
    QString relayAddress;
    int relayPort = 0;
    // The last request sent to the source and when it was last heard from,
    // so that a request lost on the way is asked again.
    QStringList lastRequest;
    QString requestAddress;
    quint16 requestPort = 0;
    int requestResends = 0;
    double heardAt = 0;
};

struct FILENEEDDOWNLOAD {
    QString name;                     // file name in the folder
    qint64 size = 0;                  // file size in bytes (0 .. 2^31-1)
    qint64 received = 0;              // bytes received so far
    int state = kTaskWaiting;
    QString fileCode;                 // feature code; for an HTTP task the URL
    qint64 lastMark = -1;             // highest mark handed out so far
    qint64 markCount = 0;             // 0 for HTTP tasks
    qint64 chunkCount = 0;            // 0 for HTTP tasks
    qint64 completedMarks = 0;
    QString folder;                   // save folder, trailing "/"
    QList<qint64> retryList;          // marks handed back, in hand-back order
    int taskNumber = -1;
    int stopwatchUsers = 0;
    double downloadingTime = 0;       // seconds spent downloading
    download *worker = nullptr;
    std::atomic<bool> running{false}; // set while the worker runs
    QList<FILESOURCE> sources;
    // Metadata written into the library row at completion.
    QString subject, phase, grade, ken, sort, score, chubanshe, zhang, jie, zhuanti;
    QStringList noteLines;
    QStringList descriptionLines;
    bool pointsFlag = false;
    std::array<qint64, kSpeedSamples> speedSamples{};

    // Marks whose bytes are all written, so that a mark is counted once
    // however often its last chunk or its marker arrives.
    QSet<qint64> doneMarks;
    // Chunks whose bytes were written, so that received counts each once.
    QBitArray chunksHave;
    // How often the finished file failed its feature-code check.
    int verifyFailures = 0;
    // Texts shown in the list, kept by the periodic refresh.
    QString speedText;
    // Set when the task stopped on a fault the user must hear about.
    QString stopMessage;

    FILENEEDDOWNLOAD() { clearSpeedSamples(); }
    FILENEEDDOWNLOAD(const FILENEEDDOWNLOAD &) = delete;
    FILENEEDDOWNLOAD &operator=(const FILENEEDDOWNLOAD &) = delete;

    bool isHttp() const { return !sources.isEmpty() && sources.first().natType == kNatHttpSource; }
    QString finalPath() const { return folder + name; }
    QString addPath() const { return folder + name + QStringLiteral(".add"); }
    QString tmpPath() const { return folder + name + QStringLiteral(".tmp"); }
    void clearSpeedSamples() { speedSamples.fill(-1); }
    // Sets size and the mark and chunk counts that follow from it.
    void setGeometry(qint64 bytes)
    {
        size = bytes;
        markCount = markCountOf(bytes);
        chunkCount = chunkCountOf(bytes);
        chunksHave = QBitArray(int(chunkCount));
    }
    // Chunks of mark m: first and one past the last.
    std::pair<qint64, qint64> chunksOfMark(qint64 mark) const
    {
        const qint64 first = mark * kChunksPerMark;
        qint64 end = first + kChunksPerMark;
        if (end > chunkCount)
            end = chunkCount;
        return {first, end};
    }
    // Appends mark to the retry list unless it is listed already or out of range.
    void handBack(qint64 mark)
    {
        if (mark < 0 || mark >= markCount || retryList.contains(mark) || doneMarks.contains(mark))
            return;
        retryList.append(mark);
    }
};

using TaskPtr = std::shared_ptr<FILENEEDDOWNLOAD>;

} // namespace zv::client::download
