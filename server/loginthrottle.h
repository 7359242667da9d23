#pragma once
// Failed logins slow down whoever keeps guessing: per sender address and per
// account, each failure past the first few doubles the time the next login
// attempt of that address or account waits before it is looked at. Nobody
// is locked out: once the wait is over the right password logs in, and a
// success clears the account's failures. Failures are forgotten after a
// quiet spell.
#include <QHash>
#include <QString>
#include <functional>

namespace zv::server {

class LoginThrottle {
public:
    using Clock = std::function<qint64()>; // milliseconds
    static constexpr int kFreeFailures = 3;
    static constexpr qint64 kFirstDelayMs = 1000;
    static constexpr qint64 kMaxDelayMs = 30'000;
    static constexpr qint64 kForgetAfterMs = 15 * 60'000;
    static constexpr int kMaxKeys = 20000;

    explicit LoginThrottle(Clock clock = {});

    // How long a login attempt from address for account must wait now (0: at once).
    qint64 delayMs(const QString &address, const QString &account) const;
    void failed(const QString &address, const QString &account);
    void succeeded(const QString &account);
    qsizetype trackedKeys() const { return entries_.size(); }

    // Password checks run beside the event loop, so several attempts can be
    // under way at once. Until its outcome is known an attempt counts as a
    // failure for the attempts after it: one may start only while the
    // failures of its address and account, with the attempts under way,
    // stay below the free ones; otherwise it waits for those to end. So
    // checking in parallel never gives a guesser more attempts than
    // checking one after another would.
    void began(const QString &address, const QString &account);
    // Call before failed() or succeeded() of that attempt.
    void ended(const QString &address, const QString &account);
    bool mustAwaitPending(const QString &address, const QString &account) const;

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailure = 0;
    };
    qint64 now() const;
    qint64 delayOf(const QString &key, qint64 t) const;
    int failuresOf(const QString &key, qint64 t) const;
    void count(const QString &key, qint64 t);

    Clock clock_;
    QHash<QString, Entry> entries_;
    QHash<QString, int> pending_; // attempts under way, by key (only while there are any)
};

} // namespace zv::server
