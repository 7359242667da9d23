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

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailure = 0;
    };
    qint64 now() const;
    qint64 delayOf(const QString &key, qint64 t) const;
    void count(const QString &key, qint64 t);

    Clock clock_;
    QHash<QString, Entry> entries_;
};

} // namespace zv::server
