/*
 * Decides whether a file or folder may enter the library and computes facts about files already
 * taken in. checkIntake runs the textual tests first (encoded path length, the two-byte sequence
 * test, the type list) and only then asks the file system. fileSizeLookup finds a file only by its
 * name spelt exactly, and featureCode sums the bytes at the file's head and tail. The remaining
 * helpers walk folders, trim names, round modification times to even seconds and split a relative
 * path into grade, zhang and jie.
 */
#include "common/intake.h"

#include "platform/paths.h"
#include "platform/textcodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace zv {

namespace {

constexpr char16_t kIdeographicSpace = u'\u3000';

// Reads up to length bytes at the current position; returns how many arrived.
qint64 readUpTo(QFile &file, char *buffer, qint64 length)
{
    qint64 total = 0;
    while (total < length) {
        // A short read is not the end, so reading continues. Zero (end) or a negative value
        // (error) stops the loop, and the count can then be less than length.
        const qint64 got = file.read(buffer + total, length - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

} // namespace

bool fitsFileSize(qint64 size)
{
    // A negative size never fits.
    return size >= 0 && size <= kMaxIntakeFileSize;
}

namespace {

QString swapCase(const QString &text)
{
    QString swapped = text;
    // Characters without case, such as digits, stay as they are: "Ab1" becomes "aB1".
    for (QChar &c : swapped) {
        if (c.isUpper())
            c = c.toLower();
        else if (c.isLower())
            c = c.toUpper();
    }
    return swapped;
}

// Whether the folder holds an entry spelt exactly like the file's name. A
// successful stat proves it unless the file system folds case; the name with
// its case swapped tells: when that is missing or is another file, the folder
// tells the two spellings apart. Only otherwise is the folder listed.
bool hasExactEntry(const QFileInfo &info)
{
    const QString name = info.fileName();
    const QString swapped = swapCase(name);
    // A name with no cased letters equals its swap, so only the listing can tell.
    if (swapped != name) {
        const QFileInfo other(info.absolutePath() + u'/' + swapped);
        // Matching size and modification time are taken to mean the swapped name reaches the same
        // file, which happens when the file system folds case. For example, if "Lesson.doc" stats
        // but "lESSON.DOC" does not, the folder must keep the two spellings apart.
        if (!other.exists() || other.size() != info.size() || other.lastModified() != info.lastModified())
            return true;
    }
    QDirIterator it(info.absolutePath(), QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        // The comparison is case-sensitive, so on a folding file system "lesson.doc" on disk does
        // not match the request "Lesson.doc".
        if (it.fileName() == name)
            return true;
    }
    return false;
}

} // namespace

qint32 fileSizeLookup(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Hidden entries (a leading "."), folders, special files and missing
    // entries are not found; symbolic links to files are.
    if (name.isEmpty() || name.startsWith(u'.') || !info.isFile())
        return -1;
    if (!hasExactEntry(info))
        return -1;
    const qint64 size = info.size();
    // Files larger than the intake limit are reported as missing, with -1.
    return fitsFileSize(size) ? static_cast<qint32>(size) : -1;
}

qint32 signedByteSum(const char *data, qsizetype length)
{
    // Unsigned arithmetic wraps like the 32-bit signed sum without overflow.
    std::uint32_t sum = 0;
    for (qsizetype i = 0; i < length; ++i)
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(data[i])));
    return static_cast<qint32>(sum);
}

QString featureCode(const QString &path, qint32 size)
{
    // Only regular files are read: opening a named pipe would block until
    // something writes to it, and a device never ends.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("0");
    // A size of 0 is looked up again. If the lookup fails it gives -1, both reads are skipped, and
    // the result is "-1!0!0!0!".
    if (size == 0)
        size = fileSizeLookup(path);

    std::vector<char> buffer(kFeatureHeadBytes);

    qint32 head = 0;
    const qint32 headWanted = std::min(kFeatureHeadBytes, size);
    if (headWanted > 0) {
        const qint64 got = readUpTo(file, buffer.data(), headWanted);
        // A short read sums only the bytes that arrived.
        head = signedByteSum(buffer.data(), got);
    }

    qint32 tail = 0;
    const qint32 tailWanted = std::min(kFeatureTailBytes, size);
    if (tailWanted > 0) {
        const qint64 end = file.size();
        // The tail is taken from the file's real end, clamped to its start. When both limits cover
        // the whole file, the head and tail sums are equal.
        if (file.seek(std::max<qint64>(0, end - tailWanted))) {
            const qint64 got = readUpTo(file, buffer.data(), tailWanted);
            tail = signedByteSum(buffer.data(), got);
        }
    }

    // The result is size, head sum and tail sum joined by "!", followed by "!0!".
    return QString::number(size) + u'!' + QString::number(head) + u'!' + QString::number(tail)
        + u"!0!"_s;
}

bool kanaCheckBytes(QByteArrayView bytes)
{
    if (bytes.size() > kMaxIntakePathBytes)
        return false;
    const auto n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Bytes below 0x81 stand alone. A lead byte in the last position has no partner and also
        // stands alone.
        if (lead < 0x81 || i + 1 >= n) {
            ++i;
            continue;
        }
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        // Only the pairs with lead 0xA4 and trail 0xA1–0xF3, or lead 0xA5 and trail 0xA1–0xF6,
        // fail the test.
        if (lead == 0xA4 && trail >= 0xA1 && trail <= 0xF3)
            return false;
        if (lead == 0xA5 && trail >= 0xA1 && trail <= 0xF6)
            return false;
        // Stepping over the whole pair keeps a trail byte from being read as the next lead.
        i += 2;
    }
    return true;
}

bool passesKanaCheck(const QString &path)
{
    return kanaCheckBytes(platform::toAnsi(path));
}

QString typeOfPath(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    // "Notes.PDF" gives "pdf", and a path with no dot gives the empty type.
    return path.mid(dot + 1).toLower();
}

bool passesFileTypeTest(const QString &type, const QStringList &fileTypes)
{
    // The match is case-sensitive, so list entries must be lowercase to match typeOfPath.
    return fileTypes.contains(type, Qt::CaseSensitive);
}

IntakeVerdict checkIntake(const QString &path, const QStringList &fileTypes)
{
    const QByteArray encoded = platform::toAnsi(path);
    // The verdicts follow this order. A path that is too long reports PathTooLong even when it
    // also fails later tests, and the file system is consulted only after every textual test has
    // passed.
    if (encoded.size() > kMaxIntakePathBytes)
        return IntakeVerdict::PathTooLong;
    if (!kanaCheckBytes(encoded))
        return IntakeVerdict::Kana;
    if (!passesFileTypeTest(typeOfPath(path), fileTypes))
        return IntakeVerdict::TypeRefused;
    const QFileInfo info(path);
    if (!info.exists())
        return IntakeVerdict::Missing;
    // The only folders accepted are those whose names end in ".files"; every other non-file counts
    // as missing.
    if (!info.isFile() && !isPageFilesFolder(info.fileName()))
        return IntakeVerdict::Missing;
    // Only files have their size checked.
    if (info.isFile() && !fitsFileSize(info.size()))
        return IntakeVerdict::TooLarge;
    return IntakeVerdict::Accepted;
}

QList<FolderEntry> listFolderEntries(const QString &folder)
{
    QList<FolderEntry> entries;
    const QDir dir(folder);
    // Hidden entries, "." and "..", symbolic links and special files
    // (devices, pipes, sockets) are not part of the library.
    const QFileInfoList infos = dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    entries.reserve(infos.size());
    for (const QFileInfo &info : infos) {
        FolderEntry entry;
        entry.name = info.fileName();
        entry.isDirectory = info.isDir();
        // Folders are given size 0.
        entry.size = entry.isDirectory ? 0 : info.size();
        entries.append(entry);
    }
    return entries;
}

bool isPageFilesFolder(const QString &name)
{
    return name.endsWith(QStringLiteral(".files"));
}

void walkFolder(const QString &folder, QStringList &list, const std::function<void()> &afterEach)
{
    const QString base = platform::withTrailingSlash(folder);
    // Nothing is walked when the folder has no usable form with a trailing slash.
    if (base.isEmpty())
        return;
    for (const FolderEntry &entry : listFolderEntries(base)) {
        // Folders whose names end in ".files" are listed as single entries and are not descended
        // into.
        if (entry.isDirectory && !isPageFilesFolder(entry.name))
            walkFolder(base + entry.name + u'/', list, afterEach);
        else
            list.append(base + entry.name);
        // The callback runs once for each entry at every depth; for a subfolder it runs after that
        // folder's whole walk.
        if (afterEach)
            afterEach();
    }
}

QString trimName(const QString &name)
{
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && name.at(begin) == u' ')
        ++begin;
    while (begin < end && name.at(begin) == kIdeographicSpace)
        ++begin;
    while (end > begin && name.at(end - 1) == u' ')
        --end;
    while (end > begin && name.at(end - 1) == kIdeographicSpace)
        --end;
    return name.mid(begin, end - begin);
}

QDateTime roundToDosTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    const QDateTime local = time.toLocalTime();
    const QTime t = local.time();
    // Milliseconds are dropped and the seconds rounded down to even: 12:30:47.900 becomes 12:30:46
    // local time.
    return QDateTime(local.date(), QTime(t.hour(), t.minute(), t.second() & ~1));
}

QDateTime dosLastWriteTime(const QString &path)
{
    const QFileInfo info(path);
    // A missing path gives an invalid time.
    if (!info.exists())
        return {};
    return roundToDosTime(info.lastModified());
}

GradeChapterSection splitRelativePath(const QString &relativePath)
{
    GradeChapterSection result;
    if (relativePath.isEmpty())
        return result;
    // "7/3/2/a.doc" gives grade "7", zhang "3" and jie "2"; parts after the third are ignored.
    const QStringList parts = relativePath.split(u'/');
    result.grade = parts.at(0);
    if (parts.size() > 1)
        result.zhang = parts.at(1);
    if (parts.size() > 2)
        result.jie = parts.at(2);
    return result;
}

const QStringList &defaultFileTypes()
{
    // Built once on first use. Every entry is lowercase, as passesFileTypeTest requires.
    static const QStringList types = {
        QStringLiteral("bmp"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("wmf"),  QStringLiteral("emf"),  QStringLiteral("tif"),  QStringLiteral("mid"),
        QStringLiteral("midi"), QStringLiteral("rmi"),  QStringLiteral("mp3"),  QStringLiteral("mp2"),
        QStringLiteral("m1a"),  QStringLiteral("m2a"),  QStringLiteral("acc"),  QStringLiteral("ra"),
        QStringLiteral("wav"),  QStringLiteral("wma"),  QStringLiteral("avi"),  QStringLiteral("mpg"),
        QStringLiteral("mpeg"), QStringLiteral("mp4"),  QStringLiteral("mov"),  QStringLiteral("rm"),
        QStringLiteral("ram"),  QStringLiteral("rmvb"), QStringLiteral("rpm"),  QStringLiteral("wmv"),
        QStringLiteral("wmp"),  QStringLiteral("wm"),   QStringLiteral("asf"),  QStringLiteral("pdf"),
        QStringLiteral("doc"),  QStringLiteral("txt"),  QStringLiteral("rtf"),  QStringLiteral("wps"),
        QStringLiteral("ppt"),  QStringLiteral("pps"),  QStringLiteral("xls"),  QStringLiteral("fla"),
        QStringLiteral("swf"),  QStringLiteral("com"),  QStringLiteral("exe"),  QStringLiteral("rar"),
        QStringLiteral("zip"),  QStringLiteral("cab"),  QStringLiteral("htm"),  QStringLiteral("html"),
        // Today's formats of teaching material, after the 48 above: office
        // documents, pictures, sound, video, archives, e-books, plain data,
        // and the files of the geometry and block-programming tools used in
        // class.
        QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"), QStringLiteral("ppsx"),
        QStringLiteral("odt"),  QStringLiteral("ods"),  QStringLiteral("odp"),  QStringLiteral("odg"),
        QStringLiteral("png"),  QStringLiteral("webp"), QStringLiteral("svg"),  QStringLiteral("tiff"),
        QStringLiteral("m4a"),  QStringLiteral("aac"),  QStringLiteral("flac"), QStringLiteral("ogg"),
        QStringLiteral("opus"), QStringLiteral("m4v"),  QStringLiteral("webm"), QStringLiteral("mkv"),
        QStringLiteral("7z"),   QStringLiteral("epub"), QStringLiteral("md"),   QStringLiteral("csv"),
        QStringLiteral("ggb"),  QStringLiteral("sb3"),
    };
    return types;
}

} // namespace zv
