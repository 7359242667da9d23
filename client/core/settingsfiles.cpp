/*
 * Reads and writes the client's settings file and other small text files in the computer folder.
 * SettingsFile holds a fixed number of lines, stored as ANSI text with CRLF endings. The account
 * and password lines are the exception: they pass through a position-dependent byte shift, which
 * load reverses and save applies. Helpers create the settings and file-type lists with defaults,
 * keep a list of users the library set-up ran for, set the busy flag line, and copy two program
 * files to a backup folder.
 */
#include "client/core/settingsfiles.h"

#include "common/framing.h"
#include "common/intake.h"
#include "common/store/store.h"
#include "platform/paths.h"
#include "platform/textcodec.h"
#include "platform/textfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace zv::client {

namespace {

// The marker for position j is (j + 100) mod 256, or one more when that would be 0x00, LF or CR,
// so a marker never breaks a line. j = 156 gives 0, so the marker is 1; j = 166 gives 10, so the
// marker is 11.
std::uint8_t shiftMarker(qsizetype position)
{
    const auto first = static_cast<std::uint8_t>((position + 100) & 0xFF);
    if (first == 0x00 || first == 0x0A || first == 0x0D)
        return static_cast<std::uint8_t>((position + 101) & 0xFF);
    return first;
}

char escapeCode(std::uint8_t value)
{
    // It is called only for the three escaped values, so 0x0D takes the default branch.
    switch (value) {
    case 0x00: return '0';
    case 0x0A: return 'A';
    default: return 'D';
    }
}

std::optional<std::uint8_t> escapedValue(char code)
{
    // This is the inverse of escapeCode; any other code marks a damaged escape.
    switch (code) {
    case '0': return 0x00;
    case 'A': return 0x0A;
    case 'D': return 0x0D;
    default: return std::nullopt;
    }
}

// The plain bytes of a remembered value: control characters dropped, cut at a
// character boundary so that at most kMaxShiftedValueBytes remain.
QByteArray plainBytes(const QString &plain)
{
    QByteArray out;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        qsizetype len = 1;
        // A surrogate pair is handled as one character, so the byte limit never splits it.
        if (plain[i].isHighSurrogate() && i + 1 < plain.size() && plain[i + 1].isLowSurrogate())
            len = 2;
        const QStringView ch = QStringView(plain).mid(i, len);
        i += len - 1;
        // Single characters below 0x20, such as CR, LF and tab, are dropped.
        if (len == 1 && ch[0].unicode() < 0x20)
            continue;
        const QByteArray bytes = platform::toAnsi(ch);
        // The loop stops at the first character that would pass the limit, so no later, shorter
        // character is appended after a gap.
        if (out.size() + bytes.size() > kMaxShiftedValueBytes)
            break;
        out += bytes;
    }
    return out;
}

// CR and LF become spaces so the value stays on one line of the file; the length is not limited.
QByteArray lineBytes(const QString &text)
{
    QString clean = text;
    clean.replace(u'\r', u' ');
    clean.replace(u'\n', u' ');
    return platform::toAnsi(clean);
}

std::optional<QByteArray> readBytes(const QString &path)
{
    QFile file(path);
    // A file over the text-file size limit is treated like one that cannot be opened.
    if (!file.open(QIODevice::ReadOnly) || file.size() > platform::kMaxTextFileBytes)
        return std::nullopt;
    return file.readAll();
}

} // namespace

QByteArray shiftEncode(const QString &plain)
{
    const QByteArray bytes = plainBytes(plain);
    QByteArray out;
    out.reserve(bytes.size() * 2);
    for (qsizetype j = 0; j < bytes.size(); ++j) {
        // Byte j becomes (byte + j + 100) mod 256. Plain byte 0x9C at j = 0 gives 0x00, which must
        // be escaped. Only plain bytes 0x00 and 0x01 shift onto their position's marker, and
        // plainBytes drops single control characters.
        const auto value = static_cast<std::uint8_t>((static_cast<std::uint8_t>(bytes[j]) + j + 100) & 0xFF);
        if (value == 0x00 || value == 0x0A || value == 0x0D) {
            // An escape is two bytes, the position's marker and a code letter; 0x9C at j = 0 is
            // stored as 100 followed by '0'.
            out += static_cast<char>(shiftMarker(j));
            out += escapeCode(value);
        } else {
            out += static_cast<char>(value);
        }
    }
    return out;
}

QString shiftDecode(const QByteArray &stored)
{
    QByteArray plain;
    qsizetype j = 0;
    // j counts plain bytes, not stored bytes, so an escape's two stored bytes advance it once, as
    // in the encoder. Decoding stops after kMaxShiftedValueBytes plain bytes.
    for (qsizetype i = 0; i < stored.size() && j < kMaxShiftedValueBytes; ++i, ++j) {
        auto value = static_cast<std::uint8_t>(stored[i]);
        // Any stored byte equal to the position's marker is read as the start of an escape.
        if (value == shiftMarker(j)) {
            const auto escaped = i + 1 < stored.size() ? escapedValue(stored[i + 1]) : std::nullopt;
            if (!escaped)
                break; // a damaged escape: keep what came before it
            value = *escaped;
            ++i;
        }
        // Subtracting j + 100 mod 256 undoes the shift: the escape "d0" at j = 0 gives (0 - 100) &
        // 0xFF = 0x9C.
        plain += static_cast<char>(static_cast<std::uint8_t>((value - j - 100) & 0xFF));
    }
    return platform::fromAnsi(plain);
}

SettingsFile SettingsFile::defaults(const QString &downloadFolder)
{
    SettingsFile s;
    // defaults stores "10" as the download limit, while blank leaves that line empty; maxDownloads
    // reads both as 10.
    s.lines = {QStringLiteral("false"), {}, {}, {}, QStringLiteral("false"), QStringLiteral("10"), downloadFolder};
    return s;
}

SettingsFile SettingsFile::blank(const QString &downloadFolder)
{
    SettingsFile s;
    s.lines = {QStringLiteral("false"), {}, {}, {}, QStringLiteral("false"), {}, downloadFolder};
    return s;
}

std::optional<SettingsFile> SettingsFile::load(const QString &path)
{
    const auto bytes = readBytes(path);
    if (!bytes)
        return std::nullopt;
    const auto raw = platform::splitByteLines(*bytes);
    SettingsFile s;
    // Lines beyond kSettingsLines are ignored; a short file fills only its first lines.
    for (int i = 0; i < kSettingsLines && i < raw.size(); ++i) {
        if (i == kSetAccount || i == kSetPassword)
            s.lines[i] = shiftDecode(raw[i]);
        else
            s.lines[i] = platform::fromAnsi(raw[i]);
    }
    return s;
}

bool SettingsFile::save(const QString &path) const
{
    QByteArray out;
    // Exactly kSettingsLines lines are written, each ending in CRLF.
    for (int i = 0; i < kSettingsLines; ++i) {
        out += (i == kSetAccount || i == kSetPassword) ? shiftEncode(lines[i]) : lineBytes(lines[i]);
        out += "\r\n";
    }
    // QSaveFile replaces the file only on commit, so a failed write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(out);
    return file.commit();
}

int SettingsFile::maxDownloads() const
{
    // The settings page accepts 1 to 20 only; anything else stored here is
    // treated like a value that is not a number.
    const auto v = parseInt32(lines[kSetMaxDownloads]);
    // "25" and "abc" both give 10.
    return v && *v >= 1 && *v <= 20 ? *v : 10;
}

QString SettingsFile::downloadFolder(const QString &fallback) const
{
    const QString folder = lines[kSetDownloadFolder];
    // A stored folder always gets a trailing slash; the fallback is returned as given.
    return folder.isEmpty() ? fallback : platform::withTrailingSlash(folder);
}

StartupSettings loadOrCreateSettings(const QString &computerFolder, const QString &defaultFolder)
{
    StartupSettings result;
    const QString path = computerFolder + QStringLiteral("syslofile.ls");
    if (QFileInfo::exists(path)) {
        // A file that exists but cannot be read goes through the same limit and folder rules from
        // an empty SettingsFile; it is not rewritten.
        const SettingsFile s = SettingsFile::load(path).value_or(SettingsFile{});
        result.maxDownloads = s.maxDownloads();
        result.downloadFolder = s.downloadFolder(defaultFolder);
        return result;
    }
    // A missing file is created with defaults after its folder is made; created reports the write.
    result.maxDownloads = 10;
    result.downloadFolder = defaultFolder;
    QDir().mkpath(computerFolder);
    result.created = SettingsFile::defaults(defaultFolder).save(path);
    return result;
}

const QStringList &defaultFileTypes()
{
    return zv::defaultFileTypes();
}

QStringList loadOrCreateFileTypes(const QString &path)
{
    if (QFileInfo::exists(path)) {
        // An unreadable list is used as the default in memory and left on disk.
        return platform::readLines(path).value_or(defaultFileTypes());
    }
    // A missing list is written with the defaults, and the defaults are returned whether that
    // write succeeded or not.
    QDir().mkpath(QFileInfo(path).absolutePath());
    platform::writeLines(path, defaultFileTypes());
    return defaultFileTypes();
}

bool isLibraryUserRecorded(const QString &path, const QString &userId)
{
    if (!QFileInfo::exists(path))
        return false;
    const auto lines = platform::readLines(path);
    // A file that cannot be read counts as recorded, so the set-up is not run again.
    return !lines || lines->contains(userId);
}

// Returns true only when userId was newly added; the result does not reflect whether the write
// reached the disk.
bool recordLibraryUser(const QString &path, const QString &userId)
{
    QStringList users;
    if (QFileInfo::exists(path)) {
        const auto lines = platform::readLines(path);
        if (!lines)
            return false; // unreadable: do not run the set-up over and over
        users = *lines;
        if (users.contains(userId))
            return false;
    }
    users.append(userId);
    QDir().mkpath(QFileInfo(path).absolutePath());
    platform::writeLines(path, users);
    return true;
}

bool setLibraryBusyFlag(const QString &path, const QString &value)
{
    QStringList lines;
    if (QFileInfo::exists(path)) {
        const auto read = platform::readLines(path);
        if (!read)
            return false;
        lines = *read;
        // The flag is the third line of the file.
        if (lines.size() > 2)
            lines[2] = value;
        else
            lines.append(value);
    } else {
        // A new file is written as "nat_type", an empty line and then the flag.
        lines = {QStringLiteral("nat_type"), QString(), value};
    }
    return platform::writeLines(path, lines);
}

bool ensureEmptyFile(const QString &path)
{
    return QFileInfo::exists(path) || platform::touchFile(path);
}

// Returns how many of the two copies were made. It returns 0 when the backup folder cannot be
// created; missing sources are skipped.
int makeBackupCopies(const QString &programDirectory, const QString &backupFolder)
{
    static const std::pair<const char *, const char *> copies[] = {
        {"computer/local.res", "zorvan_local.res"},
        {"computer/dir_info.obj", "zorvan_dir_info.obj"},
    };
    const QString dir = platform::withTrailingSlash(programDirectory);
    const QString target = platform::withTrailingSlash(backupFolder);
    if (!QDir().mkpath(target))
        return 0;
    int made = 0;
    for (const auto &[from, to] : copies) {
        const QString source = dir + QString::fromLatin1(from);
        if (!QFileInfo(source).isFile())
            continue;
        const QString dest = target + QString::fromLatin1(to);
        if (source.endsWith(QStringLiteral(".res"))) {
            // The database through SQLite's backup: a plain file copy would
            // miss what its write-ahead log still holds.
            if (store::copyDatabase(source, dest))
                ++made;
            continue;
        }
        // Copy beside the old copy first, so a failed copy keeps the old one.
        const QString temp = dest + QStringLiteral(".part");
        // A leftover .part from an earlier attempt is removed so the copy can be written.
        QFile::remove(temp);
        if (!QFile::copy(source, temp))
            continue;
        // The old copy is removed only after the new one is complete; a failed rename removes the
        // partial file instead.
        QFile::remove(dest);
        if (QFile::rename(temp, dest))
            ++made;
        else
            QFile::remove(temp);
    }
    return made;
}

} // namespace zv::client
