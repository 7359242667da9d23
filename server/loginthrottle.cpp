/*
 * Keeps failure counts per key, "a|" plus the address and "u|" plus the lowercased account, and
 * turns them into waits. delayMs() takes the longer delay of the two keys, failed() counts against
 * both, and succeeded() clears only the account key. pending_ counts attempts between began() and
 * ended(), and mustAwaitPending() weighs them as failures already made.
 */
#include "server/loginthrottle.h"

#include <algorithm>
#include <chrono>

namespace zv::server {

LoginThrottle::LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

qint64 LoginThrottle::now() const
{
    // An injected clock takes precedence; otherwise steady_clock milliseconds are used, which
    // never go backwards.
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 LoginThrottle::delayOf(const QString &key, qint64 t) const
{
    const auto it = entries_.constFind(key);
    // The wait counts from the last failure: three failures give 1000 ms, four 2000, seven 16000,
    // and eight or more the 30000 ms cap (1000 << 5 is 32000). So 400 ms after a third failure,
    // 600 ms remain. Capping doublings at 15 keeps the shift small for huge counts.
    if (it == entries_.cend() || t - it->lastFailure >= kForgetAfterMs || it->failures < kFreeFailures)
        return 0;
    const int doublings = std::min(it->failures - kFreeFailures, 15);
    const qint64 wait = std::min(kMaxDelayMs, kFirstDelayMs << doublings);
    return std::max<qint64>(0, it->lastFailure + wait - t);
}

qint64 LoginThrottle::delayMs(const QString &address, const QString &account) const
{
    const qint64 t = now();
    return std::max(delayOf(QStringLiteral("a|") + address, t), delayOf(QStringLiteral("u|") + account.toLower(), t));
}

void LoginThrottle::count(const QString &key, qint64 t)
{
    // When the table is full, expired entries are purged first; if it is still full, the new key
    // is not tracked at all.
    if (!entries_.contains(key) && entries_.size() >= kMaxKeys)
        entries_.removeIf([&](const auto &e) { return t - e.value().lastFailure >= kForgetAfterMs; });
    if (!entries_.contains(key) && entries_.size() >= kMaxKeys)
        return; // a flood of names: the address's own count still holds it back
    Entry &e = entries_[key];
    // An entry quiet for the forget interval starts again from zero instead of adding to old
    // failures.
    if (t - e.lastFailure >= kForgetAfterMs)
        e.failures = 0;
    ++e.failures;
    e.lastFailure = t;
}

void LoginThrottle::failed(const QString &address, const QString &account)
{
    const qint64 t = now();
    count(QStringLiteral("a|") + address, t);
    count(QStringLiteral("u|") + account.toLower(), t);
}

void LoginThrottle::succeeded(const QString &account)
{
    // Only the account is cleared; the address keeps its failures.
    entries_.remove(QStringLiteral("u|") + account.toLower());
}

int LoginThrottle::failuresOf(const QString &key, qint64 t) const
{
    const auto it = entries_.constFind(key);
    if (it == entries_.cend() || t - it->lastFailure >= kForgetAfterMs)
        return 0;
    return it->failures;
}

void LoginThrottle::began(const QString &address, const QString &account)
{
    ++pending_[QStringLiteral("a|") + address];
    ++pending_[QStringLiteral("u|") + account.toLower()];
}

void LoginThrottle::ended(const QString &address, const QString &account)
{
    for (const QString &key : {QStringLiteral("a|") + address, QStringLiteral("u|") + account.toLower()}) {
        auto it = pending_.find(key);
        // Keys are erased at zero, so pending_ holds only keys with attempts under way.
        if (it != pending_.end() && --it.value() <= 0)
            pending_.erase(it);
    }
}

bool LoginThrottle::mustAwaitPending(const QString &address, const QString &account) const
{
    const qint64 t = now();
    for (const QString &key : {QStringLiteral("a|") + address, QStringLiteral("u|") + account.toLower()}) {
        const int under = pending_.value(key);
        // With two failures on record and one attempt under way, 2 + 1 reaches the three free
        // failures, so the next attempt waits.
        if (under > 0 && failuresOf(key, t) + under >= kFreeFailures)
            return true;
    }
    return false;
}

} // namespace zv::server
