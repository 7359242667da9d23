/*
 * Reads, writes and appends to the line-based task file of an unfinished download, keeps the list
 * file of task-file paths, and wraps the descriptor of the data file. The task file is first
 * written whole from a TaskFile (header lines from headerLines, then one line per completed mark)
 * and then grown one mark at a time by appendCompletedMark. parseTaskFile reads the same layout
 * back, dropping an unterminated last line and skipping mark lines that are out of range or
 * repeated. DataFile holds one descriptor; open closes any earlier one, and writeAt, sync, size
 * and resize all fail while it is closed.
 */
#include "client/download/taskfiles.h"

#include "client/download/task.h"
#include "common/framing.h"
#include "platform/textcodec.h"
#include "platform/textfile.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::client::download {

namespace {

// Stores the reason only when the caller asked for one, and always returns false so callers can
// end with return fail(...).
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// Accepts only whole numbers that parseInt32 reads after trimming and that lie in 0..max, so a
// value past the 32-bit range fails even when max is larger.
std::optional<qint64> parseCount(const QString &text, qint64 max)
{
    const auto v = parseInt32(text.trimmed());
    if (!v || *v < 0 || *v > max)
        return std::nullopt;
    return *v;
}

// Lines in the order parseTaskFile reads them: name, file code, mark count, source count, then
// five per source; e.g. two sources give 4 + 10 = 14 lines.
QStringList headerLines(const TaskFile &file)
{
    QStringList lines{file.name, file.fileCode, QString::number(file.markCount),
                      QString::number(file.sources.size())};
    for (const TaskFileSource &s : file.sources)
        lines << s.address << QString::number(s.port) << QString::number(s.id) << QString::number(s.natType)
              << QString::number(s.copyFlag);
    return lines;
}

} // namespace

std::optional<TaskFile> readTaskFile(const QString &path, QString *why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(why, QStringLiteral("无法打开任务文件"));
        return std::nullopt;
    }
    // Checked before readAll, so an oversized file is not loaded into memory here.
    if (f.size() > kMaxTaskFileBytes) {
        fail(why, QStringLiteral("任务文件过大"));
        return std::nullopt;
    }
    return parseTaskFile(f.readAll(), why);
}

std::optional<TaskFile> parseTaskFile(QByteArrayView bytes, QString *why)
{
    if (bytes.size() > kMaxTaskFileBytes) {
        fail(why, QStringLiteral("任务文件过大"));
        return std::nullopt;
    }
    // A last line without its break is a write that was cut short.
    const bool terminated = bytes.endsWith('\n') || bytes.endsWith('\r');
    QStringList lines = platform::splitLines(bytes);
    // E.g. bytes ending in "\n17" with no break: the last line "17" is dropped, since it may be
    // "170" cut short.
    if (!terminated && !lines.isEmpty())
        lines.removeLast();
    if (lines.size() < 4) {
        fail(why, QStringLiteral("任务文件不完整"));
        return std::nullopt;
    }
    TaskFile file;
    file.name = lines.at(0);
    file.fileCode = lines.at(1);
    const auto size = featureCodeSize(file.fileCode);
    const auto marks = parseCount(lines.at(2), 0x7fffffff);
    const auto count = parseCount(lines.at(3), kMaxSources);
    // The mark count must equal the one derived from the file code's size, so a header whose code
    // and count disagree is refused.
    if (file.name.isEmpty() || !size || !marks || !count || *marks != markCountOf(*size)) {
        fail(why, QStringLiteral("任务文件头格式错误"));
        return std::nullopt;
    }
    file.markCount = *marks;
    // Every declared source needs all five of its lines before any are read, so the indexing below
    // stays in range.
    if (lines.size() < 4 + 5 * *count) {
        fail(why, QStringLiteral("任务文件的来源不完整"));
        return std::nullopt;
    }
    qsizetype at = 4;
    for (qint64 i = 0; i < *count; ++i, at += 5) {
        TaskFileSource s;
        s.address = lines.at(at);
        const auto port = parseCount(lines.at(at + 1), 65535);
        const auto id = parseInt32(lines.at(at + 2).trimmed());
        const auto nat = parseInt32(lines.at(at + 3).trimmed());
        const auto copy = parseCount(lines.at(at + 4), 1);
        if (!port || !id || !nat || !copy) {
            fail(why, QStringLiteral("任务文件的来源格式错误"));
            return std::nullopt;
        }
        s.port = int(*port);
        s.id = *id;
        s.natType = *nat;
        s.copyFlag = int(*copy);
        file.sources.append(s);
    }
    QSet<qint64> seen;
    for (; at < lines.size(); ++at) {
        // The range is 0..markCount-1; with markCount 0 the maximum is -1 and every mark line is
        // skipped. Unparsable and repeated lines are skipped rather than failing the file, and the
        // first occurrence keeps its place.
        const auto mark = parseCount(lines.at(at), file.markCount - 1);
        if (!mark || seen.contains(*mark))
            continue;
        seen.insert(*mark);
        file.completedMarks.append(*mark);
    }
    return file;
}

bool writeTaskFile(const QString &path, const TaskFile &file)
{
    QStringList lines = headerLines(file);
    for (qint64 m : file.completedMarks)
        lines << QString::number(m);
    return platform::writeLines(path, lines);
}

// Builds a TaskFile with no completed marks, so rewriting the header this way drops any mark lines
// already in the file.
bool writeTaskFileHeader(const QString &path, const FILENEEDDOWNLOAD &task)
{
    TaskFile file;
    file.name = task.name;
    file.fileCode = task.fileCode;
    file.markCount = task.markCount;
    for (const FILESOURCE &s : task.sources)
        file.sources.append({s.address, s.port, s.id, s.natType, s.copyFlag});
    return writeTaskFile(path, file);
}

bool appendCompletedMark(const QString &path, qint64 mark)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_APPEND sends every write to the current end of the file, and without O_CREAT a missing
    // task file fails instead of starting one with no header.
    const int fd = ::open(encoded.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A line cut short by a crash (no final break) is dropped before the new
    // line goes on: completing it could turn "31" cut to "3" into mark 3.
    bool ok = true;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // Only the last 64 bytes, or the whole file when it is smaller, are searched for the
        // previous line break.
        const off_t window = std::min<off_t>(st.st_size, 64);
        char tail[64];
        // Repair happens only when the tail was read in full and its last byte is not '\n'; if
        // fstat or pread fails, the mark is appended without it.
        if (::pread(fd, tail, size_t(window), st.st_size - window) == window && tail[window - 1] != '\n') {
            off_t keep = -1;
            for (off_t i = window - 1; i >= 0; --i)
                if (tail[i] == '\n') {
                    // keep is the offset just past that break: e.g. file size 100 with the break
                    // at index 60 of a 64-byte window gives 100 - 64 + 61 = 97.
                    keep = st.st_size - window + i + 1;
                    break;
                }
            // A longer unfinished line is no mark number; it is only closed.
            ok = keep >= 0 ? ::ftruncate(fd, keep) == 0 : ::write(fd, "\r\n", 2) == 2;
        }
    }
    const QByteArray line = QByteArray::number(mark) + "\r\n";
    // Skipped when the repair failed, so a mark is not put after a broken line; the whole line
    // goes out in one write call.
    ok = ok && ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ::close(fd);
    return ok;
}

QStringList readEfile(const QString &efilePath)
{
    QStringList out;
    // A missing or unreadable file gives an empty list; blank lines are dropped so they never
    // count as entries.
    if (const auto lines = platform::readLines(efilePath)) {
        for (const QString &l : *lines)
            if (!l.trimmed().isEmpty())
                out << l;
    }
    return out;
}

bool addToEfile(const QString &efilePath, const QString &addPath)
{
    QStringList lines = readEfile(efilePath);
    // An exact match already present counts as success without rewriting the file.
    if (lines.contains(addPath))
        return true;
    lines << addPath;
    return platform::writeLines(efilePath, lines);
}

bool removeFromEfile(const QString &efilePath, const QString &addPath)
{
    QStringList lines = readEfile(efilePath);
    // removeAll returns how many entries it removed; when none were, the file is left untouched.
    if (!lines.removeAll(addPath))
        return true;
    return platform::writeLines(efilePath, lines);
}

DataFile::~DataFile()
{
    close();
}

bool DataFile::open(const QString &path, QString *why)
{
    close();
    const QByteArray encoded = QFile::encodeName(path);
    // Creates the file when missing but has no O_TRUNC, so data written by an earlier run is kept.
    fd_ = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return fail(why, QString::fromLocal8Bit(::strerror(errno)));
    return true;
}

void DataFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool DataFile::writeAt(qint64 offset, const char *data, qint64 length)
{
    if (fd_ < 0 || offset < 0 || length < 0)
        return false;
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd_, data + done, size_t(length - done), off_t(offset + done));
        // A write interrupted by a signal before writing anything is retried.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte result also fails, so the loop cannot spin forever; a partial write advances
        // done and the rest goes at the matching offset.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool DataFile::sync()
{
    // fdatasync flushes the written data and the metadata needed to read it back, such as the
    // size.
    return fd_ >= 0 && ::fdatasync(fd_) == 0;
}

qint64 DataFile::size() const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return st.st_size;
}

bool DataFile::resize(qint64 size)
{
    // ftruncate also extends the file with zero bytes when size is past its end.
    return fd_ >= 0 && ::ftruncate(fd_, off_t(size)) == 0;
}

} // namespace zv::client::download
