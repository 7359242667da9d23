#pragma once
// Passwords are kept as salted Argon2id hashes (libsodium's crypto_pwhash_str
// strings), never in clear text. Hashes of older servers
// ("pbkdf2-sha256$iterations$salt$hash") still verify and are replaced by an
// Argon2id hash at the next successful login. Hashing takes tens of
// milliseconds and a few megabytes on purpose: callers run it off the event
// thread. Every function here is safe to call from any thread.
#include <QString>

#include <cstddef>

namespace zv::server {

// How much work and memory one Argon2id hash costs.
struct PasswordCost {
    unsigned long long opsLimit = 0;
    std::size_t memLimitBytes = 0;
    // libsodium's "interactive" limits: 2 passes over 64 MiB.
    static PasswordCost interactive();
    // The cheapest limits libsodium accepts (for tests).
    static PasswordCost minimum();
    // False when the limits are outside what libsodium accepts.
    static bool valid(unsigned long long opsLimit, std::size_t memLimitBytes);
};

// A fresh "$argon2id$..." string; empty when libsodium could not hash
// (out of memory).
QString hashPassword(const QString &password, const PasswordCost &cost);

struct PasswordCheck {
    bool matches = false;
    // The stored hash is of an older kind or made with other limits.
    bool needsRehash = false;
};
// Verifies password against a stored hash of either kind, in constant time
// for the hash comparison. An unknown or malformed stored text never matches.
PasswordCheck checkPassword(const QString &password, const QString &stored, const PasswordCost &cost);

// The hash older servers stored, kept to verify existing accounts (and for
// tests that build such accounts).
QString hashPasswordPbkdf2(const QString &password, int iterations = 20000);

} // namespace zv::server
