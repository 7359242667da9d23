#pragma once
// A few threads of the server's own for password hashing, so the event loop
// never waits for a hash. A job runs on a worker and returns what is to be
// done with its result; that runs later on the thread that owns this object,
// from its event loop, in the order the jobs finished. Jobs and results
// change hands under one mutex and the event loop is woken through an
// eventfd, so the hand-over is plain to see for ThreadSanitizer too.
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::server {

class HashWorkers : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void()>;
    using Job = std::function<Completion()>;

    // threads: how many jobs run at once (at least 1).
    explicit HashWorkers(int threads, QObject *parent = nullptr);
    // Waits for the jobs that are running; jobs not started and results not
    // yet delivered are dropped.
    ~HashWorkers() override;

    void run(Job job);
    int threadCount() const { return int(threads_.size()); }

private:
    void work();
    void deliver();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::deque<Completion> done_;
    bool stopping_ = false;
    int eventFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer poll_; // only when no eventfd could be had
    std::vector<std::thread> threads_;
};

} // namespace zv::server
