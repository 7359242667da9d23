/*
 * Runs password-hashing jobs on a pool of worker threads and brings each result back to the thread
 * that owns the object. run() queues a job and wakes one worker; work() runs it outside the lock,
 * queues the returned completion in done_ and bumps the eventfd, whose notifier then calls
 * deliver() on the event thread. deliver() takes every finished completion at once and runs them
 * in the order they finished. Without an eventfd, a 20 ms timer calls deliver() instead.
 */
#include "server/hashworkers.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace zv::server {

HashWorkers::HashWorkers(int threads, QObject *parent) : QObject(parent)
{
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(eventFd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &HashWorkers::deliver);
    } else {
        connect(&poll_, &QTimer::timeout, this, &HashWorkers::deliver);
        poll_.start(20);
    }
    for (int i = 0; i < std::max(1, threads); ++i)
        threads_.emplace_back([this] { work(); });
}

HashWorkers::~HashWorkers()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // stopping_ is set under the lock before notify_all, so idle workers return; queued jobs
        // that never started are discarded here.
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        t.join();
    notifier_.reset();
    if (eventFd_ >= 0)
        ::close(eventFd_);
}

void HashWorkers::run(Job job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void HashWorkers::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Completion done = job();
        job = nullptr; // what the job held goes on this thread
        {
            std::lock_guard lock(mutex_);
            // A job that finishes while the object is being destroyed has its completion dropped
            // rather than queued.
            if (stopping_)
                return;
            done_.push_back(std::move(done));
        }
        if (eventFd_ >= 0) {
            const std::uint64_t one = 1;
            // A full counter (never, in practice) still has the loop woken.
            [[maybe_unused]] const ssize_t n = ::write(eventFd_, &one, sizeof one);
        }
    }
}

void HashWorkers::deliver()
{
    if (eventFd_ >= 0) {
        std::uint64_t count = 0;
        // One read resets the eventfd counter, so any number of worker writes are answered by one
        // deliver().
        [[maybe_unused]] const ssize_t n = ::read(eventFd_, &count, sizeof count);
    }
    std::deque<Completion> ready;
    {
        std::lock_guard lock(mutex_);
        ready.swap(done_);
    }
    for (Completion &c : ready) {
        if (c)
            c();
    }
}

} // namespace zv::server
