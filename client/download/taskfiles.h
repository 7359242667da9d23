#pragma once
// The files that keep an unfinished download across program runs:
//   Efile.ls in the program directory: one line per unfinished task, the full
//   path of its ".add" file;
//   folder + name + ".add": name, file code, mark count, source count, five
//   lines per source (address, port, id, NAT type, copy flag), then one line
//   per completed mark in completion order;
//   folder + name + ".tmp": the file's bytes at their final offsets.
//
// A crash at any moment leaves files that neither lose a recorded mark nor
// claim one that was not written: the header is replaced atomically (temporary
// file and rename), each completed mark is one appended line written by a
// single write after the data file was flushed, and a last line without its
// line break (a write cut short) is ignored on reading.
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zv::client::download {

struct FILENEEDDOWNLOAD;

struct TaskFileSource {
    QString address;
    int port = 0;
    qint64 id = 0;
    int natType = 0;
    int copyFlag = 0;
};

struct TaskFile {
    QString name;
    QString fileCode;
    qint64 markCount = 0;
    QList<TaskFileSource> sources;
    QList<qint64> completedMarks; // in file order, duplicates and bad lines dropped
};

// Task files larger than this are refused: 2 GiB has 32,896 marks.
inline constexpr qint64 kMaxTaskFileBytes = 4 * 1024 * 1024;

// Reads an ".add" file. nullopt (with a reason) when it is missing, too large
// or its header does not parse; completed-mark lines that are not a mark of
// the file are skipped.
std::optional<TaskFile> readTaskFile(const QString &path, QString *why = nullptr);
// The same on the file's bytes.
std::optional<TaskFile> parseTaskFile(QByteArrayView bytes, QString *why = nullptr);
// Writes the header of an ".add" file for the task (no mark lines), replacing
// any earlier file atomically.
bool writeTaskFileHeader(const QString &path, const FILENEEDDOWNLOAD &task);
bool writeTaskFile(const QString &path, const TaskFile &file);
// Appends one completed mark as a line of its own.
bool appendCompletedMark(const QString &path, qint64 mark);

// Efile.ls: missing reads as empty.
QStringList readEfile(const QString &efilePath);
bool addToEfile(const QString &efilePath, const QString &addPath);
bool removeFromEfile(const QString &efilePath, const QString &addPath);

// The data file of a running task: positioned writes, each one indivisible
// with respect to other writers of the same file.
class DataFile {
public:
    DataFile() = default;
    ~DataFile();
    DataFile(const DataFile &) = delete;
    DataFile &operator=(const DataFile &) = delete;

    // Opens (creating when missing) path for writing without truncating it.
    bool open(const QString &path, QString *why = nullptr);
    bool isOpen() const { return fd_ >= 0; }
    void close();
    // Writes bytes at offset; false when the write failed or was short.
    bool writeAt(qint64 offset, const char *data, qint64 length);
    // Flushes what was written to the disk.
    bool sync();
    // The file's current size, -1 when not open.
    qint64 size() const;
    // Cuts or extends the file to size bytes.
    bool resize(qint64 size);

private:
    int fd_ = -1;
};

} // namespace zv::client::download
