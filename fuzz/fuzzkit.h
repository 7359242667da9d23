#pragma once
// Small helpers the fuzz targets share: the invariant check, a scratch folder
// in memory where there is a tmpfs, writing an input as a file, and cutting a
// record into its 0x1F-separated fields.
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace zv::fuzz {

// Aborts with the broken invariant's description, so libFuzzer keeps the input.
inline void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A folder for the whole run, under /dev/shm where it exists (the writers
// sync every file they replace). prefix names it, e.g. "zorvan-files-fuzz".
inline QTemporaryDir &scratchFolder(const char *prefix)
{
    static QTemporaryDir dir((QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/")
                                                                        : QDir::tempPath() + u'/')
                             + QString::fromLatin1(prefix) + QStringLiteral("-XXXXXX"));
    return dir;
}

inline void writeFile(const QString &path, QByteArrayView bytes)
{
    QFile f(path);
    check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes.data(), bytes.size()) == bytes.size(),
          "the test file could not be written");
}

// The fields of a record separated by 0x1F, as UTF-8 texts.
inline QStringList fieldsOf(QByteArrayView record)
{
    QStringList fields;
    if (record.isEmpty())
        return fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= record.size(); ++i) {
        if (i < record.size() && record[i] != '\x1f')
            continue;
        fields.append(QString::fromUtf8(record.sliced(start, i - start)));
        start = i + 1;
    }
    return fields;
}

} // namespace zv::fuzz
