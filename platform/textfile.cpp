/*
 * Reads and writes text files as lines in the platform's ANSI encoding through fromAnsi and
 * toAnsi. Reading accepts CR, LF or CRLF as a break, and writing puts CRLF after every line, the
 * last included.
 */
#include "platform/textfile.h"

#include "platform/textcodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace zv::platform {

QList<QByteArray> splitByteLines(QByteArrayView bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.append(bytes.sliced(start, i - start).toByteArray());
            // A CR directly followed by LF is one break, so "a\r\n\nb" gives "a", "", "b". A final
            // break adds no empty line, and empty input gives no lines.
            if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n)
        lines.append(bytes.sliced(start).toByteArray());
    return lines;
}

QStringList splitLines(QByteArrayView bytes)
{
    QStringList out;
    const auto lines = splitByteLines(bytes);
    out.reserve(lines.size());
    for (const auto &line : lines)
        out.append(fromAnsi(line));
    return out;
}

std::optional<QStringList> readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The size is checked before reading and again while reading, since a file can grow after it
    // is opened.
    if (file.size() > kMaxTextFileBytes)
        return std::nullopt;
    // Piece by piece: a single read of up to the limit would set aside that
    // much memory for every small file.
    QByteArray bytes;
    bytes.reserve(file.size());
    char piece[16 * 1024];
    for (;;) {
        const qint64 n = file.read(piece, sizeof piece);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        bytes.append(piece, n);
        if (bytes.size() > kMaxTextFileBytes)
            return std::nullopt;
    }
    return splitLines(bytes);
}

bool writeLines(const QString &path, const QStringList &lines)
{
    QByteArray bytes;
    for (const auto &line : lines) {
        bytes += toAnsi(line);
        bytes += "\r\n";
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // QSaveFile writes to a temporary file. cancelWriting discards it, so a short write leaves the
    // old file as it was, and commit replaces the file only when everything went through.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool touchFile(const QString &path)
{
    // An existing file is left alone, with no change to its content.
    if (QFileInfo::exists(path))
        return true;
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace zv::platform
