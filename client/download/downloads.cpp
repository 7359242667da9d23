/*
 * Runs the client's download tasks from the user-interface thread. A shared task list, guarded by
 * the recursive download lock, is read and written both here and by the worker threads. startTask
 * and startWaitingTasks give tasks places up to state_.maxDownloads and launch a worker for each.
 * A worker that ends goes through workerEnded, then a queued reapWorkers call, then onWorkerEnded,
 * and finally complete, which checks the file, renames it, records it in local.res and reports it
 * on the control channel. supervise, called on a timer, times out silent sources, rebalances
 * places and refreshes speeds. restoreTasks rebuilds unfinished tasks from Efile.ls and their
 * ".add" and ".tmp" files.
 */
#include "client/download/downloads.h"

#include "client/download/taskfiles.h"
#include "client/download/worker.h"
#include "client/library/newrecord.h"
#include "common/display.h"
#include "common/intake.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "common/verbs.h"
#include "platform/textcodec.h"
#include "platform/textfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <cmath>
#include <cstdio>

namespace zv::client::download {

// Maps a task state to its list label; any other value gives an empty string.
QString taskStateText(int state)
{
    switch (state) {
    case kTaskConnecting: return QStringLiteral("连接");
    case kTaskDownloading: return QStringLiteral("下载");
    case kTaskStopped: return QStringLiteral("停止");
    case kTaskWaiting: return QStringLiteral("等待");
    case kTaskFinished: return QStringLiteral("完成");
    default: return {};
    }
}

namespace {

// Bytes of the chunks of mark m that lie inside the file.
qint64 markBytes(const FILENEEDDOWNLOAD &t, qint64 mark)
{
    // The count is clamped to zero, so a mark past the end counts 0 bytes. For example, with size
    // = 2*kMarkBytes + 100, mark 2 gives 100 and mark 3 gives 0.
    const qint64 start = mark * kMarkBytes;
    return std::max<qint64>(0, std::min<qint64>(kMarkBytes, t.size - start));
}

void setMarkChunks(FILENEEDDOWNLOAD &t, qint64 mark, bool value)
{
    const auto [first, end] = t.chunksOfMark(mark);
    // Stops at the end of chunksHave, so a mark reaching past the bit array sets only the bits it
    // has.
    for (qint64 c = first; c < end && c < t.chunksHave.size(); ++c)
        t.chunksHave.setBit(int(c), value);
}

// "192.168.*.*" from the first source's address.
QString sourceText(const FILENEEDDOWNLOAD &t)
{
    if (t.sources.isEmpty())
        return {};
    const QStringList parts = t.sources.first().address.split(u'.');
    if (parts.size() < 2)
        return t.sources.first().address;
    return parts.at(0) + u'.' + parts.at(1) + QStringLiteral(".*.*");
}

} // namespace

DownloadManager::DownloadManager(ClientState &state, std::function<void(const QStringList &)> send,
                                 DownloadTimings timings, QObject *parent)
    : QObject(parent), state_(state), send_(std::move(send)), timings_(timings)
{
    // The port counter starts at the first task port, and startTask and startWaitingTasks reset it
    // there.
    portCounter_ = timings_.firstTaskPort;
}

DownloadManager::~DownloadManager()
{
    shutdown();
}

QList<TaskPtr> DownloadManager::tasks() const
{
    // Returns a copy of the pointer list, so callers can walk it without holding the lock while
    // tasks are added or removed.
    QMutexLocker lock(&lock_);
    return tasks_;
}

TaskPtr DownloadManager::findByCode(const QString &fileCode) const
{
    QMutexLocker lock(&lock_);
    for (const TaskPtr &t : tasks_)
        if (t->fileCode == fileCode)
            return t;
    return {};
}

TaskPtr DownloadManager::findByName(const QString &name) const
{
    QMutexLocker lock(&lock_);
    for (const TaskPtr &t : tasks_)
        if (t->name == name)
            return t;
    return {};
}

QString DownloadManager::efilePath() const
{
    return state_.programFile(QStringLiteral("Efile.ls"));
}

void DownloadManager::restoreTasks()
{
    // Each line of Efile.ls is the path of a task's ".add" file. A file that cannot be read is
    // traced and skipped, and its line stays in Efile.ls.
    const QStringList lines = readEfile(efilePath());
    for (const QString &addPath : lines) {
        QString why;
        const auto file = readTaskFile(addPath, &why);
        if (!file) {
            emit traceLine(QStringLiteral("任务文件") + addPath + QStringLiteral("无法恢复：") + why);
            continue;
        }
        auto t = std::make_shared<FILENEEDDOWNLOAD>();
        t->name = file->name;
        t->fileCode = file->fileCode;
        t->setGeometry(featureCodeSize(file->fileCode).value_or(0));
        // The task's folder is the directory holding its ".add" file, ending in '/'.
        t->folder = QFileInfo(addPath).absolutePath() + u'/';
        t->state = kTaskStopped;
        for (const TaskFileSource &fs : file->sources) {
            FILESOURCE s;
            s.address = fs.address;
            s.port = fs.port;
            s.id = fs.id;
            s.natType = fs.natType;
            s.copyFlag = fs.copyFlag;
            s.state = kSourceStopped;
            t->sources.append(s);
        }
        // Progress is restored only when the data file still exists. For example, completed marks
        // {0, 1, 3} give lastMark 3 and retryList [2]: gaps below the highest done mark are
        // fetched again.
        if (QFileInfo::exists(t->tmpPath())) {
            for (qint64 m : file->completedMarks) {
                t->doneMarks.insert(m);
                setMarkChunks(*t, m, true);
                t->received += markBytes(*t, m);
                t->lastMark = std::max(t->lastMark, m);
            }
            t->completedMarks = file->completedMarks.size();
            for (qint64 k = 0; k <= t->lastMark; ++k)
                if (!t->doneMarks.contains(k))
                    t->retryList.append(k);
        } else {
            // Without a data file the earlier progress is lost. An empty data file is created and
            // the task file is rewritten with no completed marks, so the task starts again from
            // zero.
            DataFile empty;
            empty.open(t->tmpPath());
            TaskFile header = *file;
            header.completedMarks.clear();
            writeTaskFile(addPath, header);
        }
        // Each task is appended under the lock on its own; the file work above runs without it.
        QMutexLocker lock(&lock_);
        tasks_.append(t);
    }
    if (!tasks_.isEmpty())
        emit listChanged();
}

void DownloadManager::addTask(const TaskPtr &task)
{
    {
        QMutexLocker lock(&lock_);
        tasks_.append(task);
    }
    // Signals go out after the lock is released, then the scheduler pass may launch the new task
    // at once.
    emit listChanged();
    startWaitingTasks();
}

QSet<int> DownloadManager::numbersInUse() const
{
    // Takes no lock of its own, so the caller must hold the download lock.
    QSet<int> used;
    for (const TaskPtr &t : tasks_)
        if (t->state == kTaskConnecting || t->state == kTaskDownloading)
            used.insert(t->taskNumber);
    return used;
}

WorkerContext DownloadManager::workerContext() const
{
    WorkerContext c;
    c.natType = state_.natType;
    // The binding address is chosen in this order: the test override, then the client's local
    // address, then the first deployed address (empty if none).
    c.localAddress = !localAddressOverride_.isEmpty() ? localAddressOverride_
                     : !state_.localAddress.isEmpty() ? state_.localAddress
                     : state_.deploy.localAddresses.value(0);
    c.publicAddress = state_.publicAddress;
    c.detectionServer = state_.firstDetectionServer;
    c.serverUdpPort = state_.serverUdpPort;
    c.userId = state_.userId;
    c.timings = timings_;
    return c;
}

void DownloadManager::launch(const TaskPtr &task)
{
    // Called with the lock held; the running counter was increased.
    QSet<int> used = numbersInUse();
    // Picks the lowest number not held by a connecting or downloading task. With {1, 2, 4} in use,
    // the new number is 3. refresh uses the same number as the task's stopwatch index.
    int n = 1;
    while (used.contains(n))
        ++n;
    task->taskNumber = n;
    task->state = kTaskConnecting;
    task->running = true;
    auto *worker = new download(*this, task, workerContext());
    task->worker = worker;
    worker->start();
}

void DownloadManager::workerEnded(download *worker, const TaskPtr &task)
{
    // The call carries nothing: what the worker hands over goes through the
    // download lock. It is posted under the lock, so the worker is done with
    // the manager and the task once the user-interface thread holds the lock.
    QMutexLocker lock(&lock_);
    // Runs on the worker thread. The running counter drops here, before the worker is deleted, so
    // a thread waiting for this worker sees the place already free.
    endedWorkers_.append({worker, task});
    state_.runningDownloads.fetch_sub(1);
    task->running = false;
    QMetaObject::invokeMethod(this, "reapWorkers", Qt::QueuedConnection);
}

void DownloadManager::reapWorkers()
{
    QList<std::pair<download *, TaskPtr>> ended;
    {
        QMutexLocker lock(&lock_);
        // The list is swapped out under the lock, and workers that end while this runs go into the
        // next queued call.
        ended.swap(endedWorkers_);
    }
    for (const auto &[worker, task] : std::as_const(ended)) {
        // The worker has made its last step; its thread ends shortly.
        worker->wait();
        {
            QMutexLocker lock(&lock_);
            // The pointer is cleared only when it is still this worker, since a restart may
            // already have given the task a new one.
            if (task->worker == worker)
                task->worker = nullptr;
        }
        delete worker;
        onWorkerEnded(task);
    }
}

void DownloadManager::startWaitingTasks()
{
    QMutexLocker lock(&lock_);
    portCounter_ = timings_.firstTaskPort;
    for (const TaskPtr &t : tasks_) {
        // Runs in list order and stops at the first full place, so earlier waiting tasks start
        // first.
        if (t->state != kTaskWaiting || (t->worker && t->running))
            continue;
        if (state_.runningDownloads.load() >= state_.maxDownloads)
            break;
        state_.runningDownloads.fetch_add(1);
        launch(t);
    }
    emit rowsRefreshed();
}

void DownloadManager::startTask(const TaskPtr &task)
{
    QMutexLocker lock(&lock_);
    portCounter_ = timings_.firstTaskPort;
    // A task whose worker is still running, or that is finished, is left as it is.
    if (task->worker && task->running)
        return;
    if (task->state == kTaskFinished)
        return;
    for (FILESOURCE &s : task->sources)
        s.state = kSourceWaiting;
    task->stopMessage.clear();
    // With no free place the task only becomes waiting, and a later scheduler pass or supervise
    // tick starts it.
    if (state_.runningDownloads.load() < state_.maxDownloads) {
        state_.runningDownloads.fetch_add(1);
        task->clearSpeedSamples();
        launch(task);
    } else {
        task->state = kTaskWaiting;
    }
    emit rowsRefreshed();
}

void DownloadManager::stopTask(const TaskPtr &task)
{
    QMutexLocker lock(&lock_);
    // The worker is only asked to stop and is not waited for. Its place is freed when workerEnded
    // runs. Finished and stopped tasks are unchanged.
    if (task->state == kTaskConnecting || task->state == kTaskDownloading) {
        if (task->worker)
            task->worker->requestInterruption();
        task->state = kTaskStopped;
    } else if (task->state == kTaskWaiting) {
        task->state = kTaskStopped;
        for (FILESOURCE &s : task->sources)
            s.state = kSourceStopped;
    }
    emit rowsRefreshed();
}

void DownloadManager::reevaluate(FILENEEDDOWNLOAD &task)
{
    QMutexLocker lock(&lock_);
    if (task.state == kTaskStopped || task.state == kTaskFinished)
        return;
    // One delivering source leaves the state untouched. Otherwise any connecting or waiting source
    // gives connecting, and a stopped source gives stopped only when none of those was seen. With
    // no sources, or none in these states, nothing changes.
    int verdict = 0;
    for (const FILESOURCE &s : task.sources) {
        if (s.state == kSourceDelivering)
            return;
        if (s.state == kSourceConnecting || s.state == kSourceWaiting)
            verdict = kTaskConnecting;
        else if (s.state == kSourceStopped && verdict == 0)
            verdict = kTaskStopped;
    }
    if (verdict == kTaskConnecting) {
        task.state = kTaskConnecting;
    } else if (verdict == kTaskStopped) {
        if (task.worker)
            task.worker->requestInterruption();
        task.state = kTaskStopped;
        emit rowsRefreshed();
    }
}

void DownloadManager::waitForWorker(const TaskPtr &task)
{
    // The worker never waits for this thread, so a plain wait cannot hang;
    // it is bounded all the same.
    QThread *worker = nullptr;
    {
        // The wait happens outside the lock, because an ending worker takes the lock in
        // workerEnded. Holding it here would stall the worker until the 30-second bound ran out.
        QMutexLocker lock(&lock_);
        worker = task->worker;
    }
    if (worker && task->running)
        worker->wait(QDeadlineTimer(30000));
}

void DownloadManager::deleteTask(const TaskPtr &task)
{
    stopTask(task);
    waitForWorker(task);
    {
        QMutexLocker lock(&lock_);
        // A finished task's ".add" file was already removed by complete and its data file renamed,
        // so only unfinished tasks lose their files. The Efile.ls line goes in both cases.
        if (task->state != kTaskFinished) {
            QFile::remove(task->addPath());
            QFile::remove(task->tmpPath());
        }
        removeFromEfile(efilePath(), task->addPath());
        tasks_.removeAll(task);
    }
    emit listChanged();
}

void DownloadManager::deleteAll()
{
    const QList<TaskPtr> all = tasks();
    // All tasks are stopped before any wait, so the workers wind down together instead of one
    // after another.
    for (const TaskPtr &t : all)
        stopTask(t);
    for (const TaskPtr &t : all) {
        waitForWorker(t);
        QMutexLocker lock(&lock_);
        if (t->state != kTaskFinished) {
            QFile::remove(t->addPath());
            QFile::remove(t->tmpPath());
        }
    }
    {
        QMutexLocker lock(&lock_);
        // Efile.ls is emptied in one write rather than line by line.
        platform::writeLines(efilePath(), {});
        for (const TaskPtr &t : all)
            tasks_.removeAll(t);
    }
    emit listChanged();
}

void DownloadManager::startAll()
{
    for (const TaskPtr &t : tasks())
        if (t->state == kTaskStopped)
            startTask(t);
}

void DownloadManager::stopAll()
{
    for (const TaskPtr &t : tasks())
        stopTask(t);
}

void DownloadManager::shutdown()
{
    QList<QThread *> workers;
    {
        QMutexLocker lock(&lock_);
        for (const TaskPtr &t : tasks_) {
            // Waiting tasks become stopped so that nothing launches a new worker while shutting
            // down.
            if (t->state == kTaskWaiting)
                t->state = kTaskStopped;
            if (t->worker) {
                t->worker->requestInterruption();
                workers << t->worker;
            }
        }
    }
    for (QThread *w : workers)
        w->wait();
    // Delivers the queued reapWorkers calls the ending workers posted, so they are deleted and
    // their tasks completed before this returns.
    QCoreApplication::sendPostedEvents(this);
}

void DownloadManager::supervise()
{
    bool active = false;
    auto &watches = state_.stopwatches;
    for (const TaskPtr &tp : tasks()) {
        FILENEEDDOWNLOAD &t = *tp;
        QMutexLocker lock(&lock_);
        if (t.state == kTaskDownloading) {
            for (FILESOURCE &s : t.sources) {
                if (s.state != kSourceDelivering || s.stopwatch < 0)
                    continue;
                const double silent = watches.read(s.stopwatch);
                // Seconds since the source's stopwatch was last started. A silent UDP source goes
                // back to waiting, and a silent relay source is stopped.
                const bool udpSilent = s.transport == kTransportUdp && silent > timings_.udpSilenceSeconds;
                const bool relaySilent = s.transport == kTransportRelay && silent > timings_.relaySilenceSeconds;
                if (!udpSilent && !relaySilent)
                    continue;
                s.state = udpSilent ? kSourceWaiting : kSourceStopped;
                reevaluate(t);
                // The mark the source was fetching goes back to the task, and the source's
                // stopwatch is released.
                if (s.currentMark >= 0)
                    t.handBack(s.currentMark);
                s.currentMark = -1;
                s.stopwatch = -1;
                --t.stopwatchUsers;
                s.lastMarker.clear();
            }
        }
        // When more tasks run than allowed (for example 5 running after the maximum drops to 3),
        // the task is stopped and waited for, which frees its place. startTask then finds 4
        // running, not fewer than 3, and leaves it waiting. The lock is released first because
        // waitForWorker must not hold it.
        if ((t.state == kTaskConnecting || t.state == kTaskDownloading)
            && state_.runningDownloads.load() > state_.maxDownloads) {
            lock.unlock();
            stopTask(tp);
            waitForWorker(tp);
            startTask(tp);
        } else if (t.state == kTaskWaiting && state_.runningDownloads.load() < state_.maxDownloads) {
            lock.unlock();
            startTask(tp);
        }
    }
    {
        QMutexLocker lock(&lock_);
        for (const TaskPtr &t : tasks_)
            if (t->state != kTaskStopped && t->state != kTaskFinished)
                active = true;
    }
    if (active)
        refresh();
}

void DownloadManager::refresh()
{
    QMutexLocker lock(&lock_);
    auto &watches = state_.stopwatches;
    for (const TaskPtr &tp : tasks_) {
        FILENEEDDOWNLOAD &t = *tp;
        if (t.state == kTaskDownloading && t.taskNumber > 0) {
            // The time since the last tick is added to the task's downloading time, and its
            // stopwatch is started again.
            t.downloadingTime += watches.read(t.taskNumber);
            watches.start(t.taskNumber);
            double speed = 0;
            auto &samples = t.speedSamples;
            // While the sample window is not full, the first empty slot takes the received count,
            // and the speed is the average since the first sample over the downloading time. Once
            // full, the speed comes from the oldest and newest samples, and the window slides by
            // one.
            if (samples[kSpeedSamples - 1] == -1) {
                for (qint64 &slot : samples)
                    if (slot == -1) {
                        slot = t.received;
                        break;
                    }
                if (t.downloadingTime > 0)
                    speed = std::fabs(double(t.received - samples[0]) / 1024.0 / t.downloadingTime);
            } else {
                speed = double(samples[kSpeedSamples - 1] - samples[0]) / 1024.0 * 0.1;
                std::move(samples.begin() + 1, samples.end(), samples.begin());
                samples[kSpeedSamples - 1] = t.received;
            }
            t.speedText = QString::number(speed, 'f', 2) + u'K';
        } else if (t.state == kTaskFinished) {
            t.speedText.clear();
        }
    }
    emit rowsRefreshed();
}

QList<DownloadRow> DownloadManager::rows() const
{
    QMutexLocker lock(&lock_);
    QList<DownloadRow> out;
    out.reserve(tasks_.size());
    for (const TaskPtr &tp : tasks_) {
        const FILENEEDDOWNLOAD &t = *tp;
        DownloadRow r;
        r.name = t.name;
        r.state = t.state;
        r.stateText = taskStateText(t.state);
        r.speed = t.state == kTaskFinished ? QString() : t.speedText;
        // For example, 750 of 1000 bytes gives 75. A finished task always shows 100, and an
        // unknown size shows 0.
        r.progress = t.state == kTaskFinished ? 100 : t.size > 0 ? int(std::min<qint64>(100, t.received * 100 / t.size)) : 0;
        r.time = durationText(t.downloadingTime);
        r.source = sourceText(t);
        r.counts = transferSizeText(t.received) + u'/' + transferSizeText(t.size);
        r.fileCode = t.fileCode;
        out.append(r);
    }
    return out;
}

void DownloadManager::onWorkerEnded(const TaskPtr &task)
{
    bool finished = false;
    QString message;
    {
        QMutexLocker lock(&lock_);
        finished = task->state == kTaskFinished;
        // The stop message is taken and cleared under the lock, so each one is shown once.
        message = std::exchange(task->stopMessage, QString());
    }
    if (finished)
        complete(task);
    if (!message.isEmpty())
        emit userMessage(message);
    emit traceLine(QStringLiteral("false"));
    emit rowsRefreshed();
}

void DownloadManager::complete(const TaskPtr &task)
{
    FILENEEDDOWNLOAD &t = *task;
    if (!t.isHttp()) {
        // The finished data must carry the code it was fetched by; a peer that
        // sent other bytes gets the marks the code covers fetched again.
        DataFile data;
        // A data file longer than the file's size is cut to the size before its feature code is
        // computed.
        if (data.open(t.tmpPath()) && data.size() > t.size)
            data.resize(t.size);
        data.close();
        const QString code = featureCode(t.tmpPath(), qint32(t.size));
        if (code != t.fileCode) {
            QMutexLocker lock(&lock_);
            ++t.verifyFailures;
            emit traceLine(QStringLiteral("文件校验失败：") + t.name + QStringLiteral(" 得到 ") + code);
            // Mark 0 is fetched again, along with every mark from the one holding byte size -
            // kFeatureTailBytes up to the last. For example, if that byte lies in mark 7 of 10,
            // marks {0, 7, 8, 9} are fetched again.
            QSet<qint64> refetch{0};
            const qint64 tailStart = std::max<qint64>(0, t.size - kFeatureTailBytes);
            for (qint64 m = tailStart / kMarkBytes; m < t.markCount; ++m)
                refetch.insert(m);
            TaskFile file;
            file.name = t.name;
            file.fileCode = t.fileCode;
            file.markCount = t.markCount;
            for (const FILESOURCE &s : t.sources)
                file.sources.append({s.address, s.port, s.id, s.natType, s.copyFlag});
            for (qint64 m : std::as_const(refetch)) {
                // Each refetched mark that was done loses its count, its chunk bits and its bytes
                // before it is handed back.
                if (t.doneMarks.remove(m)) {
                    --t.completedMarks;
                    setMarkChunks(t, m, false);
                    t.received -= markBytes(t, m);
                }
                t.handBack(m);
            }
            for (qint64 m : std::as_const(t.doneMarks))
                file.completedMarks.append(m);
            std::sort(file.completedMarks.begin(), file.completedMarks.end());
            std::sort(t.retryList.begin(), t.retryList.end());
            t.lastMark = t.markCount - 1;
            writeTaskFile(t.addPath(), file);
            addToEfile(efilePath(), t.addPath());
            t.state = kTaskStopped;
            // With verifyRetries 3, failures 1 to 3 restart the task and the fourth leaves it
            // stopped with a message.
            if (t.verifyFailures <= timings_.verifyRetries) {
                lock.unlock();
                startTask(task);
            } else {
                emit userMessage(QStringLiteral("文件") + t.name
                                 + QStringLiteral("多次校验失败，来源提供的数据与资源不符，任务已停止。"));
            }
            return;
        }
        // A failed rename leaves the task stopped, with its ".add" file and Efile.ls line kept.
        if (std::rename(QFile::encodeName(t.tmpPath()).constData(), QFile::encodeName(t.finalPath()).constData())
            != 0) {
            QMutexLocker lock(&lock_);
            t.state = kTaskStopped;
            emit userMessage(QStringLiteral("无法保存文件") + t.finalPath());
            return;
        }
        // Only now is the finished file safe: the task files can go.
        QMutexLocker lock(&lock_);
        QFile::remove(t.addPath());
        removeFromEfile(efilePath(), t.addPath());
    }

    // HTTP tasks skip the check, the rename and the task-file removal, and come straight to the
    // library record.
    const QString libraryPath = state_.computerFile(QStringLiteral("local.res"));
    store::createLibrary(libraryPath);
    store::Database db;
    store::ResultSet rs;
    QString error;
    QString rowCode;
    if (db.open(libraryPath, &error)
        && rs.open(db,
                   QStringLiteral("select * from table_file where file_name = '") + sqlQuote(t.name)
                       + QStringLiteral("' and path = '") + sqlQuote(t.folder) + u'\'',
                   &error)) {
        // A row already holding this name in this folder is reused for its code, and no new row is
        // written.
        if (!rs.isEmpty()) {
            rowCode = rs.field(QStringLiteral("file_code")).toString();
        } else {
            const qint32 size = fileSizeLookup(t.finalPath());
            library::NewRecord record = library::NewRecord::forFile(t.finalPath(), t.folder, size,
                                                                    state_.userId.toLongLong(), nullptr, {});
            rowCode = record.fileCode;
            // A finished download keeps what its source said about it.
            record.dealState = 1;
            record.phase = t.phase;
            record.chubanshe = t.chubanshe;
            record.subject = t.subject;
            if (!t.grade.isEmpty())
                record.place.grade = t.grade;
            record.place.zhang = t.zhang;
            record.place.jie = t.jie;
            rs.append();
            library::setNewRecordFields(rs, record);
            rs.setField(QStringLiteral("sort"), t.sort);
            rs.setField(QStringLiteral("score"), t.score.isEmpty() ? 0 : t.score.toInt());
            rs.setField(QStringLiteral("ken"), t.ken);
            rs.setField(QStringLiteral("zhuanti"), t.zhuanti);
            auto joined = [](const QStringList &lines) {
                QString s;
                for (const QString &l : lines)
                    s += l + QStringLiteral("\r\n");
                return s;
            };
            if (!t.noteLines.isEmpty())
                rs.setField(QStringLiteral("note"), joined(t.noteLines));
            if (!t.descriptionLines.isEmpty())
                rs.setField(QStringLiteral("resume"), joined(t.descriptionLines));
            if (!rs.post(&error))
                emit traceLine(QStringLiteral("下载记录写入失败：") + error);
        }
    } else {
        emit traceLine(QStringLiteral("本地数据库打开失败：") + error);
        // When the library cannot be opened, an HTTP file's code is computed from the final file,
        // and other tasks use the code they were fetched by.
        rowCode = t.isHttp() ? featureCode(t.finalPath()) : t.fileCode;
    }
    const QByteArray nameBytes = platform::toAnsi(t.name);
    const qint32 nameSum = signedByteSum(nameBytes.constData(), nameBytes.size());
    // The flag sent is "1" only for a points-flagged task when the profile's account class is "0".
    const bool costs = t.pointsFlag && state_.profile.value(kProfileAccountClass) == QStringLiteral("0");
    send_({verb::kDownloaded, rowCode + u'_' + QString::number(nameSum), state_.userId,
           costs ? QStringLiteral("1") : QStringLiteral("0")});
    t.noteLines.clear();
    t.descriptionLines.clear();
    emit taskCompleted(t.fileCode, t.finalPath());
}

} // namespace zv::client::download
