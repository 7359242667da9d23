/*
 * Hashes passwords as libsodium Argon2id strings and verifies both those strings and an older
 * PBKDF2-SHA256 text form built with QPasswordDigestor. checkPassword() picks the path by the
 * stored text's prefix: the PBKDF2 path always reports needsRehash, while the Argon2id path asks
 * libsodium whether the stored limits differ from cost. hashPassword() and the Argon2id check
 * first call sodiumReady(), which runs sodium_init() once.
 */
#include "server/password.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <sodium.h>

#include <cstring>

namespace zv::server {

namespace {

bool sodiumReady()
{
    // sodium_init() is safe to call from several threads and more than once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray derivePbkdf2(const QString &password, const QByteArray &salt, int iterations)
{
    // HMAC-SHA256 PBKDF2 with a 32-byte output; the same derivation both writes and checks the old
    // format.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations, 32);
}

constexpr QLatin1StringView kArgon2idPrefix("$argon2id$");
constexpr QLatin1StringView kPbkdf2Prefix("pbkdf2-sha256$");

bool checkPbkdf2(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != u"pbkdf2-sha256")
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The iteration bound limits how much work a stored text can demand.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    const QByteArray got = derivePbkdf2(password, salt, iterations);
    // An empty expected hash, from empty or undecodable base64, never matches; sodium_memcmp
    // compares in constant time.
    if (got.size() != expected.size() || expected.isEmpty())
        return false;
    return sodium_memcmp(got.constData(), expected.constData(), std::size_t(got.size())) == 0;
}

} // namespace

PasswordCost PasswordCost::interactive()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimum()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

bool PasswordCost::valid(unsigned long long opsLimit, std::size_t memLimitBytes)
{
    // Both limits must lie within libsodium's own minimum and maximum.
    return opsLimit >= crypto_pwhash_OPSLIMIT_MIN && opsLimit <= crypto_pwhash_OPSLIMIT_MAX
           && memLimitBytes >= crypto_pwhash_MEMLIMIT_MIN && memLimitBytes <= crypto_pwhash_MEMLIMIT_MAX;
}

QString hashPassword(const QString &password, const PasswordCost &cost)
{
    // Failure is signalled by an empty string, which callers must check before storing.
    if (!sodiumReady() || !PasswordCost::valid(cost.opsLimit, cost.memLimitBytes))
        return {};
    const QByteArray utf8 = password.toUtf8();
    // The zeroed buffer has room for libsodium's NUL-terminated output string.
    char out[crypto_pwhash_STRBYTES] = {};
    if (crypto_pwhash_str_alg(out, utf8.constData(), std::size_t(utf8.size()), cost.opsLimit, cost.memLimitBytes,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return {};
    return QString::fromLatin1(out);
}

PasswordCheck checkPassword(const QString &password, const QString &stored, const PasswordCost &cost)
{
    PasswordCheck r;
    if (stored.startsWith(kPbkdf2Prefix)) {
        r.matches = checkPbkdf2(password, stored);
        // Any PBKDF2 text, matching or not, is marked for rehash, so a successful login upgrades
        // it to Argon2id.
        r.needsRehash = true;
        return r;
    }
    // An unknown prefix, or libsodium failing to start, leaves matches and needsRehash false.
    if (!stored.startsWith(kArgon2idPrefix) || !sodiumReady())
        return r;
    const QByteArray text = stored.toLatin1();
    // The stored text must fit libsodium's buffer with its terminating NUL.
    if (text.size() >= qsizetype(crypto_pwhash_STRBYTES) || text.contains('\0'))
        return r;
    char str[crypto_pwhash_STRBYTES] = {};
    std::memcpy(str, text.constData(), std::size_t(text.size()));
    const QByteArray utf8 = password.toUtf8();
    r.matches = crypto_pwhash_str_verify(str, utf8.constData(), std::size_t(utf8.size())) == 0;
    // The check compares the limits encoded in the stored string with cost; a hash made with other
    // limits reports true.
    r.needsRehash = crypto_pwhash_str_needs_rehash(str, cost.opsLimit, cost.memLimitBytes) != 0;
    return r;
}

QString hashPasswordPbkdf2(const QString &password, int iterations)
{
    // Sixteen random bytes from the system generator, filled as four quint32 words.
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(salt.data()),
                                         reinterpret_cast<quint32 *>(salt.data() + salt.size()));
    const QByteArray hash = derivePbkdf2(password, salt, iterations);
    // Yields "pbkdf2-sha256$20000$<salt>$<hash>" with base64 fields, the four '$'-separated parts
    // checkPbkdf2 expects.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

} // namespace zv::server
