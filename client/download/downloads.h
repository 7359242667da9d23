#pragma once
// The download engine's centre: the process-wide task list under the download
// lock, the scheduler, start, stop and re-evaluation of tasks, the supervision
// tick (Timer1), the task files kept across runs (Efile.ls, ".add", ".tmp"),
// the list rows the window shows, and the completion of a finished task into
// the library. Runs on the user-interface thread; the workers
// (client/download/worker.h) meet it through the task records and the lock.
#include "client/core/clientstate.h"
#include "client/download/task.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

namespace zv::client::download {

// Intervals and limits of the engine; tests shorten them.
struct DownloadTimings {
    double punchWaitSeconds = 5;    // each wait for a punch answer
    double replyWaitSeconds = 10;   // each wait for a server reply
    double udpSilenceSeconds = 4;   // a UDP source this long silent waits again
    double relaySilenceSeconds = 30;
    double relayWaitSeconds = 10;   // each wait for a relay link and for its key
    double markerRepeatSeconds = 2; // a repeated marker within this is dropped
    double requestResendSeconds = 1; // a request unanswered this long is sent again (0: never)
    int passSleepMs = 1;            // the worker's sleep between passes
    int firstTaskPort = 30000;      // task sockets bind from here upwards
    int verifyRetries = 3;          // fetches of a file that fails its check
    bool syncDataFile = true;       // flush data to disk before a mark is recorded
};

// What a worker needs of the client, copied when it starts so that it never
// reads fields the user-interface thread writes.
struct WorkerContext {
    int natType = -1;
    QString localAddress;           // task sockets bind here
    QString publicAddress;          // own address as the first detection server saw it
    QString detectionServer;        // the first detection server
    quint16 serverUdpPort = 80;
    QString userId;
    DownloadTimings timings;
};

// One row of the download list, as the window shows it.
struct DownloadRow {
    QString name;       // 文件名
    int state = 0;      // status image is state - 1
    QString stateText;  // 状态
    QString speed;      // 速度
    int progress = 0;   // 进度, 0..100
    QString time;       // 已用时间
    QString source;     // 来源
    QString counts;     // 当前完成/总共
    QString fileCode;   // identifies the row's task
};

class DownloadManager : public QObject {
    Q_OBJECT
public:
    // send puts a message on the control channel (safe from any thread).
    DownloadManager(ClientState &state, std::function<void(const QStringList &)> send,
                    DownloadTimings timings = {}, QObject *parent = nullptr);
    // Stops every task and waits for the workers.
    ~DownloadManager() override;

    // The download lock (recursive). A pthread mutex rather than Qt's own, so
    // that the thread sanitizer build sees every hand-over it guards.
    std::recursive_mutex &lock() { return lock_; }
    const DownloadTimings &timings() const { return timings_; }
    ClientState &state() { return state_; }

    // The task list, in order (a copy of the pointers).
    QList<TaskPtr> tasks() const;
    // The task a row stands for (its file code), or null.
    TaskPtr findByCode(const QString &fileCode) const;
    // The first task with this name, whatever its state, or null.
    TaskPtr findByName(const QString &name) const;

    QString efilePath() const;

    // Start-up: the unfinished tasks listed in Efile.ls, each stopped.
    void restoreTasks();
    // Appends a new task (state 4), rebuilds the list and runs the scheduler.
    void addTask(const TaskPtr &task);

    // The scheduler pass: waiting tasks get a place while places are free.
    void startWaitingTasks();
    void startTask(const TaskPtr &task);
    void stopTask(const TaskPtr &task);
    // Derives the task state from its sources; call with the lock held.
    void reevaluate(FILENEEDDOWNLOAD &task);
    // Stops the task, waits for its worker, deletes its task files and
    // removes it (a finished file stays).
    void deleteTask(const TaskPtr &task);
    void deleteAll();
    void startAll();
    void stopAll();
    // Stops every task and waits for the workers (program exit).
    void shutdown();

    // One supervision tick (Timer1).
    void supervise();
    // Updates speeds and times; the rows after it are what the list shows.
    void refresh();
    QList<DownloadRow> rows() const;

    // The context a new worker gets (public for tests).
    WorkerContext workerContext() const;

    // Hooks for tests: a custom socket binding address, a clock-free way to
    // know a worker ended.
    void setLocalAddressOverride(const QString &address) { localAddressOverride_ = address; }

    // The last step of a worker thread: the task is no longer running, and
    // the worker is handed to the user-interface thread, which waits for the
    // thread to end, deletes it and completes the task. Nothing of the worker
    // object may be touched after this call.
    void workerEnded(download *worker, const TaskPtr &task);

signals:
    // Rows were added or removed: rebuild the list.
    void listChanged();
    // States, speeds and progress changed: refresh the rows.
    void rowsRefreshed();
    // A task completed and entered the library.
    void taskCompleted(const QString &fileCode, const QString &path);
    // A message for the user (shown in a box by the window; never blocks a worker).
    void userMessage(const QString &text);
    void traceLine(const QString &line);

private slots:
    // Waits for and deletes the workers that ended, then completes their tasks.
    void reapWorkers();

private:
    friend class download;
    friend class TaskRunner;
    void onWorkerEnded(const TaskPtr &task);
    void complete(const TaskPtr &task);
    void launch(const TaskPtr &task);
    void waitForWorker(const TaskPtr &task);
    QSet<int> numbersInUse() const;

    ClientState &state_;
    std::function<void(const QStringList &)> send_;
    DownloadTimings timings_;
    mutable std::recursive_mutex lock_;
    QList<TaskPtr> tasks_;
    // Workers that ended and wait for reapWorkers (under the download lock).
    QList<std::pair<download *, TaskPtr>> endedWorkers_;
    QString localAddressOverride_;
    std::atomic<int> portCounter_{30000};
};

} // namespace zv::client::download
