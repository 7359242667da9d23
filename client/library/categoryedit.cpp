/*
 * Keeps a table of categories, each a folder with indented sub-category lines, in step with the
 * folders on disk and the file records in the library database. A category can be created from a
 * textbook catalogue query, which builds its lines, or from an existing folder, which gets a
 * record for each accepted file and a line for each sub-folder. Renaming, deleting and moving
 * records change the disk, the table and the records in turn, and the table is saved after each
 * change to its lines. Database edits run inside Batch transactions, committed every kBatchRows
 * rows. Deleting a whole category raises the busy flag while its records are marked removed.
 */
#include "client/library/categoryedit.h"

#include "client/library/catalogue.h"
#include "client/library/library.h"
#include "common/intake.h"
#include "platform/paths.h"
#include "common/nat/natlog.h"
#include "common/sqlquote.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <climits>

#include <filesystem>
#include <system_error>
#include <utility>

namespace zv::client::library {

using namespace Qt::StringLiterals;

namespace {

// Records appended or changed per transaction: long enough to make a large
// folder fill fast, short enough that the serving node never waits long.
constexpr int kBatchRows = 200;
// Sub-folders deeper than this are not mirrored into sub-categories.
constexpr int kMaxSubFolderDepth = 64;

// Put in front of a further condition, so the query sees only rows that meet kLiveCondition.
const QString kLiveAnd = kLiveCondition + u" and "_s;

// A transaction around a run of single-row edits: opened before the first
// edit, committed every kBatchRows edits, before any question and at the end.
class Batch {
public:
    // Nothing is begun here; the first beforeWrite opens the transaction.
    explicit Batch(store::Database &db) : db_(db) {}
    // Leaving the scope commits the last partial batch, including on an early return from the
    // loop.
    ~Batch() { commit(); }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Call before each edit; BEGIN runs only when no transaction is open, so repeated calls inside
    // one batch do nothing.
    void beforeWrite()
    {
        // Without a transaction the edits still go through, one by one.
        if (!open_)
            open_ = db_.exec(u"BEGIN IMMEDIATE"_s);
    }
    // True when the batch was committed just now.
    bool afterWrite()
    {
        // With kBatchRows at 200, the 200th call commits and sets the count back to 0, so the next
        // beforeWrite begins a fresh transaction.
        if (++rows_ < kBatchRows)
            return false;
        commit();
        return true;
    }
    void commit()
    {
        // A failed COMMIT is rolled back so the connection is never left inside a transaction;
        // both fields are reset either way.
        if (open_ && !db_.exec(u"COMMIT"_s))
            db_.exec(u"ROLLBACK"_s);
        open_ = false;
        rows_ = 0;
    }

private:
    store::Database &db_;
    // Also stays false when BEGIN failed, so commit then only resets the count.
    bool open_ = false;
    int rows_ = 0;
};

// The library-busy flag, raised for as long as the guard lives.
class BusyFlag {
public:
    // An empty path writes no flag at all; otherwise the flag is 1 from here until the destructor
    // writes 0 on any exit from the scope.
    explicit BusyFlag(QString path) : path_(std::move(path))
    {
        if (!path_.isEmpty())
            nat::writeLibraryBusyFlag(path_, 1);
    }
    ~BusyFlag()
    {
        if (!path_.isEmpty())
            nat::writeLibraryBusyFlag(path_, 0);
    }
    BusyFlag(const BusyFlag &) = delete;
    BusyFlag &operator=(const BusyFlag &) = delete;

private:
    QString path_;
};

// The category's folder with a trailing "/"; empty when it has none.
QString categoryBase(const CategoryEntry &entry)
{
    // For example "/lib/maths" becomes "/lib/maths/", and "/lib/maths/" is returned unchanged.
    if (entry.folder.isEmpty())
        return {};
    return entry.folder.endsWith(u'/') ? entry.folder : entry.folder + u'/';
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    // Compares null-ness first and then the string form, so a null and an empty string differ
    // while 3 and "3" match.
    return a.isNull() == b.isNull() && a.toString() == b.toString();
}

std::filesystem::path fsPath(const QString &path)
{
    // Going through QFile::encodeName gives std::filesystem the same bytes Qt would use for this
    // name.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Moves a file to target. Without replace an existing target makes it fail;
// with replace the target is replaced only once the moved file is complete,
// so a failed move never loses the file that was there.
bool moveFile(const QString &source, const QString &target, bool replace, QString *why)
{
    // QFile::rename refuses a target that already exists, which gives the no-replace rule.
    if (!replace) {
        QFile file(source);
        if (file.rename(target))
            return true;
        *why = file.errorString();
        return false;
    }
    std::error_code ec;
    // On one file system std::filesystem::rename puts the file over an existing target in a single
    // step; only a cross-device error falls through to the copy, and any other error is reported.
    std::filesystem::rename(fsPath(source), fsPath(target), ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link) {
        *why = QString::fromStdString(ec.message());
        return false;
    }
    // Another file system: copy beside the target, then swap it in.
    const QString part = target + u".zvpart"_s;
    QFile::remove(part);
    if (!QFile::copy(source, part)) {
        QFile::remove(part);
        *why = u"复制失败"_s;
        return false;
    }
    // The old target is replaced only here, once the copy is complete.
    std::filesystem::rename(fsPath(part), fsPath(target), ec);
    if (ec) {
        QFile::remove(part);
        *why = QString::fromStdString(ec.message());
        return false;
    }
    // The source is removed last, once the target holds the full copy.
    QFile::remove(source);
    return true;
}

} // namespace

// --- Helpers ------------------------------------------------------------------

QString catalogueFolderName(const QString &name)
{
    // Drops backslash, slash, colon, asterisk, question mark, double quote, angle brackets and
    // bar, then trims; for example "Unit 1/2" loses its slash before trimming.
    static const QString forbidden = u"\\/:*?\"<>|"_s;
    QString cleaned;
    cleaned.reserve(name.size());
    for (const QChar c : name) {
        if (!forbidden.contains(c))
            cleaned += c;
    }
    cleaned = trimName(cleaned);
    // A name with nothing left, or one that would mean the current or parent folder, becomes
    // "...".
    if (cleaned.isEmpty() || cleaned == u"."_s || cleaned == u".."_s)
        return u"..."_s;
    return cleaned;
}

// Removes every bar and only the leading spaces, so "  a|b " becomes "ab ". An empty result
// becomes "...".
QString folderLineName(const QString &name)
{
    QString cleaned = name;
    cleaned.remove(u'|');
    qsizetype blanks = 0;
    while (blanks < cleaned.size() && cleaned[blanks] == u' ')
        ++blanks;
    cleaned.remove(0, blanks);
    return cleaned.isEmpty() ? u"..."_s : cleaned;
}

int subTreeEnd(const QStringList &lines, int line)
{
    if (line < 0 || line >= lines.size())
        return line;
    const int indent = parseFolderLine(lines[line]).indent;
    qsizetype end = line + 1;
    while (end < lines.size() && parseFolderLine(lines[end]).indent > indent)
        ++end;
    return static_cast<int>(end);
}

// Refuses a blank, relative or root folder, and any folder that equals the home folder or contains
// it. Both the path as written and its resolved form are checked against home, as written and
// resolved. With home at /home/u, "/home" is refused and "/home/u/docs" is allowed.
bool isUnsafeDeleteTarget(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return true;
    const QString cleaned = QDir::cleanPath(folder);
    if (QDir::isRelativePath(cleaned) || cleaned == u"/"_s)
        return true;
    const auto resolved = [](const QString &path) {
        const QFileInfo info(path);
        const QString canonical = info.canonicalFilePath();
        // canonicalFilePath is empty for a path that does not exist, so the cleaned absolute path
        // stands in for it.
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    const QString target = resolved(cleaned);
    if (target == u"/"_s)
        return true;
    for (const QString &home : {QDir::cleanPath(QDir::homePath()), resolved(QDir::homePath())}) {
        for (const QString &t : {cleaned, target}) {
            if (t == home || home.startsWith(t + u'/'))
                return true;
        }
    }
    return false;
}

// A folder named in keep is left with all it holds; the comparison ignores a trailing slash. A
// symbolic link at the top is removed as a link and never followed. Failures are silent.
void deleteFolderTree(const QString &folder, const QStringList &keep)
{
    const QString path = platform::withoutTrailingSlash(folder);
    for (const QString &kept : keep) {
        if (platform::withoutTrailingSlash(kept) == path)
            return;
    }
    const QFileInfo top(path);
    if (top.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (!top.isDir())
        return;
    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isDir()) {
            // Read-only files go as well.
            QFile file(entry.absoluteFilePath());
            // Only a real file is retried after being given owner write permission; a symbolic
            // link is not retried.
            if (!file.remove() && !entry.isSymLink()) {
                file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
                file.remove();
            }
        } else {
            deleteFolderTree(entry.absoluteFilePath(), keep);
        }
    }
    // rmdir removes only an empty folder, so the parents of a kept folder stay.
    dir.rmdir(path);
}

// --- CategoryEditor -------------------------------------------------------------

CategoryEditor::CategoryEditor(LocalLibrary &library, CategoryTable &categories, QList<FolderLink> &links,
                               QStringList fileTypes, qint64 userId, QString natLogPath, Prompter &prompter,
                               CommandProgress &progress)
    : wait([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }),
      library_(library),
      categories_(categories),
      links_(links),
      fileTypes_(std::move(fileTypes)),
      userId_(userId),
      natLogPath_(std::move(natLogPath)),
      prompter_(prompter),
      progress_(progress)
{
}

// A line of -1 gives the category's own folder with an empty relative path and returns true. Any
// other negative line fills the node but returns false. For base "/lib/m/" and a line with path
// "G7/Ch1", the folder is "/lib/m/G7/Ch1/". A category without a folder never yields a node.
bool CategoryEditor::nodeAt(int category, int line, Node *node) const
{
    const QList<CategoryEntry> &entries = categories_.entries();
    if (category < 0 || category >= entries.size())
        return false;
    const CategoryEntry &entry = entries[category];
    const QString base = categoryBase(entry);
    if (base.isEmpty())
        return false;
    if (line < 0) {
        *node = {base, {}};
        return line == -1;
    }
    if (line >= entry.lines.size())
        return false;
    const QString relative = parseFolderLine(entry.lines[line]).relativePath;
    if (relative.isEmpty())
        return false;
    *node = {base + relative + u'/', relative};
    return true;
}

// --- Creation -------------------------------------------------------------------

int CategoryEditor::createCategory(const NewCategory &input)
{
    // Returns -1 when the table is full; otherwise it returns the new entry's index, which is
    // always the last one.
    QList<CategoryEntry> &entries = categories_.entries();
    if (entries.size() >= kMaxCategories)
        return -1;
    CategoryEntry entry;
    entry.name = input.name;
    entry.folder = input.folder;
    entry.kind = input.kind;
    if (input.kind == 2) {
        entry.publisher = input.publisher;
        entry.phase = input.phase;
        entry.subject = input.subject;
    }
    entries.append(entry);
    const int index = static_cast<int>(entries.size() - 1);
    QDir().mkpath(input.folder);

    // Kind 2 builds lines from the catalogue; kind 3 saves the table before the possibly long
    // folder fill, and the table is saved again after it.
    switch (input.kind) {
    case 2:
        createFromCatalogue(index);
        break;
    case 3:
        categories_.save();
        fillFromFolder(index);
        break;
    default:
        break;
    }
    categories_.save();
    return index;
}

// Walks the query rows in order and builds up to three levels: grade, chapter and section. For the
// rows (G7,Ch1,S1), (G7,Ch1,S2), (G7,Ch2,null) it writes G7 at level 0, Ch1 at 1, S1 and S2 at 2,
// and Ch2 at 1. Line names keep the raw text, while folder names go through catalogueFolderName.
void CategoryEditor::createFromCatalogue(int category)
{
    progress_.setTitle(u"正在创建类别目录"_s);
    progress_.setText(u"正在自动创建类别目录。请稍等......"_s);
    CategoryEntry &entry = categories_.entries()[category];
    const QString base = categoryBase(entry);
    const auto statement = textbookStatement(entry.publisher, entry.phase, entry.subject);
    store::ResultSet &query = library_.ADOQuery2;
    // No folder, no statement, a closed catalogue or a failed query all leave the entry without
    // sub-category lines.
    if (base.isEmpty() || !statement || !library_.catalogue().isOpen()
        || !query.open(library_.catalogue(), *statement)) {
        // No textbook to follow: the category stays without sub-categories.
        progress_.setMaximum(10);
        return;
    }
    // The row count plus 10 is capped at INT_MAX so it fits in an int.
    progress_.setMaximum(static_cast<int>(qMin<qsizetype>(query.recordCount() + 10, INT_MAX)));

    const auto add = [&](int level, const QString &name, const QString &relative) {
        entry.lines.append(folderLineText(level, folderLineName(name), relative));
        QDir().mkpath(base + relative);
    };
    QVariant previousGrade;
    QVariant previousChapter;
    QString grade;   // the current grade's folder name
    QString chapter; // the current chapter's folder name
    int row = 0;
    // row 0 always starts a grade, because the first grade may be null and would otherwise match
    // the null previousGrade.
    for (bool more = query.first(); more; more = query.next(), ++row) {
        // Room for the up to three lines one row makes.
        if (progress_.stopped() || entry.lines.size() > kMaxFolderLines - 3)
            break;
        const QVariant gradeValue = query.field(u"年级"_s);
        const QVariant chapterValue = query.field(u"章目"_s);
        const QVariant sectionValue = query.field(u"节"_s);
        const bool newGrade = row == 0 || !sameValue(gradeValue, previousGrade);
        if (newGrade) {
            grade = catalogueFolderName(gradeValue.toString());
            add(0, gradeValue.toString(), grade);
        }
        // A row with no chapter puts its section at level 1, directly under the grade.
        if (chapterValue.isNull()) {
            if (!sectionValue.isNull())
                add(1, sectionValue.toString(), grade + u'/' + catalogueFolderName(sectionValue.toString()));
        } else {
            // A new grade always starts a new chapter line, even when the chapter value repeats
            // the previous grade's last chapter.
            if (newGrade || !sameValue(chapterValue, previousChapter)) {
                chapter = catalogueFolderName(chapterValue.toString());
                add(1, chapterValue.toString(), grade + u'/' + chapter);
            }
            if (!sectionValue.isNull())
                add(2, sectionValue.toString(),
                    grade + u'/' + chapter + u'/' + catalogueFolderName(sectionValue.toString()));
        }
        previousGrade = gradeValue;
        previousChapter = chapterValue;
        progress_.setValue(row);
        progress_.keepResponsive();
    }
    query.close();
}

// Collects every file under the folder, appends a record for each accepted file not yet in
// table_file (matched by name and folder), and reports each skipped one with a reason. After that,
// if the user has not stopped it, the sub-folders are mirrored as lines.
void CategoryEditor::fillFromFolder(int category)
{
    progress_.setTitle(u"正在添加文件到本地资源列表"_s);
    progress_.setText(u"根据文件的数量，操作需要几秒或几分钟。请稍等......"_s);
    const QString base = categoryBase(categories_.entries()[category]);
    if (base.isEmpty())
        return;
    QStringList files;
    walkFolder(base, files, [this] { progress_.keepResponsive(); });
    const int count = static_cast<int>(qMin<qsizetype>(files.size(), INT_MAX));
    progress_.setMaximum(count);

    store::Database &db = library_.database();
    // New rows go through a result set of their own, which selects nothing,
    // so that appending never depends on what the record list shows.
    const QString nothing = u"select * from table_file where ( path = ' ')"_s;
    store::ResultSet appender;
    store::ResultSet &lookup = library_.ADOQuery1;
    {
        Batch batch(db);
        // The entry is copied, and the new records are built from this copy.
        const CategoryEntry entry = categories_.entries()[category];
        for (int i = 0; i < count && !progress_.stopped(); ++i) {
            const QString &file = files[i];
            const IntakeVerdict verdict = checkIntake(file, fileTypes_);
            if (verdict == IntakeVerdict::Missing) {
                progress_.skipped(file, u"文件已不存在或无法读取"_s);
                continue;
            }
            if (verdict == IntakeVerdict::TooLarge) {
                progress_.skipped(file, u"文件大于2GB，不能加入资源列表"_s);
                continue;
            }
            if (verdict != IntakeVerdict::Accepted)
                continue;
            const QFileInfo info(file);
            const bool pageFolder = info.isDir();
            // A negative size means a plain file is gone; page folders pass with any size.
            const qint32 size = fileSizeLookup(file);
            if (!pageFolder && size < 0) {
                progress_.skipped(file, u"文件已不存在"_s);
                continue;
            }
            const QString folder = info.path() + u'/';
            QString error;
            // The names are quoted with sqlQuote before they are spliced into the SQL text.
            if (!lookup.open(db,
                             u"select * from table_file where file_name = '"_s + sqlQuote(info.fileName())
                                 + u"' and path = '"_s + sqlQuote(folder) + u'\'',
                             &error)) {
                progress_.skipped(file, error);
                continue;
            }
            const bool known = !lookup.isEmpty();
            lookup.close();
            if (!known) {
                const NewRecord record = NewRecord::forFile(file, folder, size, userId_, &entry, {});
                // A file code of "0" marks a plain file that could not be read.
                if (!pageFolder && record.fileCode == u"0"_s) {
                    progress_.skipped(file, u"文件无法读取"_s);
                    continue;
                }
                // The transaction is begun before the appender opens, so the append and post fall
                // inside it.
                batch.beforeWrite();
                if (!appender.isOpen() && !appender.open(db, nothing, &error)) {
                    progress_.skipped(file, error);
                    continue;
                }
                if (!appender.append(&error) || !setNewRecordFields(appender, record, &error)
                    || !appender.post(&error)) {
                    // cancel drops the half-made row, so the next append starts clean.
                    appender.cancel();
                    progress_.skipped(file, error);
                    continue;
                }
                // The appended rows are not kept in memory beyond a batch.
                if (batch.afterWrite())
                    appender.close();
            }
            progress_.setValue(i + 1);
            progress_.setTitle(QString::number(i + 1) + u'/' + QString::number(count));
            progress_.keepResponsive();
        }
    }
    // Sub-folder lines are added only after a fill that was not stopped; kCategoryParent puts them
    // at the top level.
    if (!progress_.stopped())
        addSubFoldersOf(category, base, kCategoryParent, 0);
}

// Adds lines depth first: each sub-folder's line comes before the lines of its own sub-folders. A
// parent line at indent 2 with path "G7/Ch1" and a sub-folder "S1" give level 2 and path
// "G7/Ch1/S1". A negative parentLine gives level 0 and the bare name. Page-file folders and plain
// files are skipped, and recursion ends at kMaxSubFolderDepth levels, at kMaxFolderLines or on
// stop.
void CategoryEditor::addSubFoldersOf(int category, const QString &folder, int parentLine, int depth)
{
    const QList<FolderEntry> entries = listFolderEntries(folder);
    for (const FolderEntry &sub : entries) {
        progress_.keepResponsive();
        if (progress_.stopped())
            return;
        if (!sub.isDirectory || isPageFilesFolder(sub.name))
            continue;
        QStringList &lines = categories_.entries()[category].lines;
        if (lines.size() >= kMaxFolderLines)
            return;
        int level = 0;
        QString relative = sub.name;
        if (parentLine >= 0) {
            const FolderLine parent = parseFolderLine(lines[parentLine]);
            level = parent.indent / 2 + 1;
            relative = parent.relativePath + u'/' + sub.name;
        }
        lines.append(folderLineText(level, folderLineName(sub.name), relative));
        const int line = static_cast<int>(lines.size() - 1);
        if (depth + 1 < kMaxSubFolderDepth)
            addSubFoldersOf(category, folder + sub.name + u'/', line, depth + 1);
    }
}

// --- Adding, renaming, re-binding -----------------------------------------------

int CategoryEditor::addSubCategory(int category, int line, const QString &name, const QString &folder)
{
    // The folder must lie strictly below the category's folder. With base "/lib/m/", "/lib/m/G7/"
    // gives the relative path "G7", while "/lib/m" is refused. The index returned is the one
    // insertSubCategoryLine gives.
    Node node;
    if (!nodeAt(category, line, &node))
        return -1;
    CategoryEntry &entry = categories_.entries()[category];
    const QString base = categoryBase(entry);
    const QString full = platform::withoutTrailingSlash(folder);
    if (!full.startsWith(base) || full.size() <= base.size())
        return -1;
    const QString relative = full.mid(base.size());
    const int index = insertSubCategoryLine(entry.lines, line < 0 ? kCategoryParent : line, folderLineName(name), relative);
    QDir().mkpath(full);
    categories_.save();
    return index;
}

// Renames the folder on disk first, then rewrites this line and the lines below it, then saves. If
// the save fails, the lines and the folder are put back. Only after a successful save are the
// records under the old folder moved to the new path.
bool CategoryEditor::renameSubCategory(int category, int line, const QString &newName, const QString &newFolder)
{
    Node node;
    if (line < 0 || !nodeAt(category, line, &node))
        return false;
    CategoryEntry &entry = categories_.entries()[category];
    const QString base = categoryBase(entry);
    const QString oldFolder = platform::withoutTrailingSlash(node.folder);
    const QString folder = platform::withoutTrailingSlash(newFolder);
    const QString failed = u"修改文件夹名称失败，源文件或目标文件正在被使用！"_s;
    if (!folder.startsWith(base) || folder.size() <= base.size()) {
        prompter_.tell(u"提示"_s, failed, true);
        return false;
    }
    const QString oldRelative = node.relativePath;
    const QString newRelative = folder.mid(base.size());
    const bool moved = folder != oldFolder;
    // An existing target is refused, so a rename never merges into another folder.
    if (moved && (QFileInfo::exists(folder) || !QDir().rename(oldFolder, folder))) {
        prompter_.tell(u"提示"_s, failed, true);
        return false;
    }

    const QStringList before = entry.lines;
    // indent/2 keeps the line at its own level.
    const int indent = parseFolderLine(entry.lines[line]).indent;
    entry.lines[line] = folderLineText(indent / 2, folderLineName(newName), newRelative);
    const int end = subTreeEnd(entry.lines, line);
    for (int i = line + 1; i < end; ++i) {
        const FolderLine deeper = parseFolderLine(entry.lines[i]);
        // With old "G7/Ch1" and new "G7/Unit1", "G7/Ch1/S1" becomes "G7/Unit1/S1", while "G7/Ch10"
        // is left alone because it lacks "G7/Ch1/".
        if (deeper.relativePath == oldRelative || deeper.relativePath.startsWith(oldRelative + u'/')) {
            entry.lines[i] = folderLineText(deeper.indent / 2, deeper.name,
                                            newRelative + deeper.relativePath.mid(oldRelative.size()));
        }
    }
    if (!categories_.save()) {
        // The table could not be written: the tree stays as the file has it.
        entry.lines = before;
        if (moved)
            QDir().rename(folder, oldFolder);
        prompter_.tell(u"提示"_s, failed, true);
        return false;
    }
    // A change of name alone leaves the folder and the records as they are.
    if (!moved)
        return true;

    // The records below the old folder follow it; only paths that really
    // begin with it (the LIKE match ignores case, the file system does not).
    const QString oldPrefix = oldFolder + u'/';
    const QString newPrefix = folder + u'/';
    store::Database &db = library_.database();
    store::ResultSet rows;
    // If the records cannot be read, the rename itself still counts as done.
    if (!rows.open(db, u"select * from table_file where "_s + kLiveAnd + pathBelowCondition(oldPrefix)))
        return true;
    Batch batch(db);
    for (bool more = rows.first(); more; more = rows.next()) {
        const QString path = rows.field(u"path"_s).toString();
        if (!path.startsWith(oldPrefix))
            continue;
        batch.beforeWrite();
        // Each row that moves gets update_state 4, as moveRecords also sets.
        if (!rows.setField(u"path"_s, newPrefix + path.mid(oldPrefix.size())) || !rows.setField(u"update_state"_s, 4)
            || !rows.post()) {
            rows.cancel();
            continue;
        }
        batch.afterWrite();
    }
    return true;
}

// Changes only the name and folder in the table; the lines stay as they are and now lie under the
// new folder. No files or records are touched. An empty name is refused, and the result is that of
// the save.
bool CategoryEditor::rebindCategory(int category, const QString &name, const QString &folder)
{
    QList<CategoryEntry> &entries = categories_.entries();
    if (category < 0 || category >= entries.size() || name.isEmpty())
        return false;
    entries[category].name = name;
    entries[category].folder = folder;
    return categories_.save();
}

// --- Deleting -------------------------------------------------------------------

bool CategoryEditor::confirmFolderDeletion(const QString &folder)
{
    // An unsafe folder gets only a message, with no question asked.
    if (isUnsafeDeleteTarget(folder)) {
        prompter_.tell(u"提示"_s, u"目录\""_s + platform::withoutTrailingSlash(folder) + u"\"不能连同其中的文件一起删除。"_s, true);
        return false;
    }
    return prompter_.askYesNo(u"警告"_s,
                              u"此操作将删除\""_s + platform::withoutTrailingSlash(folder) + u"/\"下的所有文件和文件夹,是否继续?"_s,
                              true);
}

// Returns the folders of the other categories that lie at or below folder, compared as string
// prefixes; a category of -1 leaves none out. Callers pass folders ending in "/", so "/lib/m/"
// does not match "/lib/maths/".
QStringList CategoryEditor::categoryFoldersBelow(const QString &folder, int category) const
{
    QStringList folders;
    const QList<CategoryEntry> &entries = categories_.entries();
    for (int i = 0; i < entries.size(); ++i) {
        const QString base = categoryBase(entries[i]);
        if (i != category && !base.isEmpty() && base.startsWith(folder))
            folders << base;
    }
    return folders;
}

// Marks each record at or below folder, except those with update_state 12, as removed by setting
// update_state and int1 to 2. Records under any kept folder are left alone, and an empty folder
// marks nothing.
void CategoryEditor::markRemovedBelow(const QString &folder, const QStringList &keep)
{
    if (folder.isEmpty())
        return;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    store::Database &db = library_.database();
    store::ResultSet rows;
    if (!rows.open(db, u"select * from table_file where ( update_state <> 12 ) and "_s + pathBelowCondition(prefix)))
        return;
    Batch batch(db);
    for (bool more = rows.first(); more; more = rows.next()) {
        // The LIKE match ignores case; the folders of this file system do not.
        const QString path = rows.field(u"path"_s).toString();
        if (!path.startsWith(prefix))
            continue;
        // Another category's records stay, also when its folder lies inside.
        const auto inKept = [&path](const QString &kept) { return path.startsWith(kept); };
        if (std::any_of(keep.begin(), keep.end(), inKept))
            continue;
        batch.beforeWrite();
        if (!rows.setField(u"update_state"_s, 2) || !rows.setField(u"int1"_s, 2) || !rows.post()) {
            rows.cancel();
            continue;
        }
        batch.afterWrite();
    }
}

// The steps run in order: confirm, drop the entry and save, find the folders of the remaining
// categories that must stay, mark the records while the busy flag is up, wait, and only then
// delete the folder tree.
bool CategoryEditor::deleteCategory(int category, bool withFolder)
{
    QList<CategoryEntry> &entries = categories_.entries();
    if (category < 0 || category >= entries.size())
        return false;
    const QString folder = categoryBase(entries[category]);
    if (withFolder && !confirmFolderDeletion(folder))
        return false;
    entries.removeAt(category);
    categories_.save();
    // The entry is already gone, so -1 leaves out none of the remaining categories.
    const QStringList keep = categoryFoldersBelow(folder, -1);
    {
        const BusyFlag busy(natLogPath_);
        markRemovedBelow(folder, keep);
        if (wait)
            wait(1000);
    }
    // The busy flag is cleared before the folder tree goes.
    if (withFolder)
        deleteFolderTree(folder, keep);
    return true;
}

bool CategoryEditor::deleteSubCategory(int category, int line, bool withFolder)
{
    Node node;
    if (line < 0 || !nodeAt(category, line, &node))
        return false;
    if (withFolder && !confirmFolderDeletion(node.folder))
        return false;
    QStringList &lines = categories_.entries()[category].lines;
    // The line goes together with every deeper line below it, as subTreeEnd counts them.
    lines.remove(line, subTreeEnd(lines, line) - line);
    categories_.save();
    const QStringList keep = categoryFoldersBelow(node.folder, category);
    markRemovedBelow(node.folder, keep);
    if (wait)
        wait(1000);
    if (withFolder)
        deleteFolderTree(node.folder, keep);

    const auto linkFolder = [](const FolderLink &link) { return link.destinationParent + link.name + u'/'; };
    bool ownLink = false;
    // Links are dropped only when one of them lands exactly on this folder. Then every link at or
    // below it is removed and the records under its source are marked removed.
    for (const FolderLink &link : std::as_const(links_))
        ownLink = ownLink || linkFolder(link) == node.folder;
    if (ownLink) {
        for (qsizetype i = 0; i < links_.size();) {
            if (linkFolder(links_[i]).startsWith(node.folder)) {
                const QString source = links_[i].source;
                links_.removeAt(i);
                markRemovedBelow(source);
            } else {
                ++i;
            }
        }
    }
    return true;
}

// --- Reordering -----------------------------------------------------------------

bool CategoryEditor::moveCategory(int from, int before)
{
    QList<CategoryEntry> &entries = categories_.entries();
    const int count = static_cast<int>(entries.size());
    // before is a position in the old list; positions from and from+1 would change nothing and are
    // refused. With 4 entries, moving 1 before 3 takes the entry out and inserts it at 2, between
    // old entries 2 and 3.
    if (from < 0 || from >= count || before < 0 || before > count || before == from || before == from + 1)
        return false;
    CategoryEntry moved = entries.takeAt(from);
    entries.insert(before > from ? before - 1 : before, std::move(moved));
    categories_.save();
    return true;
}

// Moves a line with its sub-tree in front of a sibling line; both must have the same parent, and a
// parent of kNoNode is refused. With lines A(0), A1(2), B(0), C(0), moving 0 before 3 takes
// [A,A1], leaves [B,C], inserts at 3-2=1 and gives [B,A,A1,C]. beforeLine must be an existing
// line, so a block can't be moved after the last line.
bool CategoryEditor::moveSubCategory(int category, int line, int beforeLine)
{
    QList<CategoryEntry> &entries = categories_.entries();
    if (category < 0 || category >= entries.size())
        return false;
    QStringList &lines = entries[category].lines;
    const int count = static_cast<int>(lines.size());
    if (line < 0 || line >= count || beforeLine < 0 || beforeLine >= count || line == beforeLine)
        return false;
    const QList<int> parents = subTreeParents(lines);
    if (parents[line] == kNoNode || parents[line] != parents[beforeLine])
        return false;
    const int end = subTreeEnd(lines, line);
    if (beforeLine == end)
        return false; // already directly in front
    const QStringList block = lines.mid(line, end - line);
    lines.remove(line, end - line);
    const int at = beforeLine > line ? beforeLine - static_cast<int>(block.size()) : beforeLine;
    for (qsizetype i = 0; i < block.size(); ++i)
        lines.insert(at + i, block[i]);
    categories_.save();
    return true;
}

// --- Moving records -------------------------------------------------------------

int CategoryEditor::moveRecords(const QList<RecordKey> &records, int category, int line)
{
    // For each key it finds the live record, moves the file into the node's folder, and updates
    // the record's path, category fields and update_state. It returns how many records followed
    // their files. The shared ADOQuery1 is used and closed at the end.
    Node node;
    if (!nodeAt(category, line, &node))
        return 0;
    const CategoryEntry entry = categories_.entries()[category];
    const GradeChapterSection place = splitRelativePath(node.relativePath);
    progress_.setText(u"根据文件大小，操作需要几秒或几分钟。请稍等......"_s);
    progress_.setMaximum(static_cast<int>(qMin<qsizetype>(records.size(), INT_MAX)));

    store::Database &db = library_.database();
    store::ResultSet &record = library_.ADOQuery1;
    int moved = 0;
    for (qsizetype i = 0; i < records.size() && !progress_.stopped(); ++i) {
        progress_.setValue(static_cast<int>(i + 1));
        progress_.keepResponsive();
        const RecordKey &key = records[i];
        QString error;
        if (!record.open(db,
                         u"select * from table_file where file_name = '"_s + sqlQuote(key.fileName)
                             + u"' and path = '"_s + sqlQuote(key.path) + u"' and "_s + kLiveCondition,
                         &error)
            || record.isEmpty()) {
            continue;
        }
        const QString source = key.path + key.fileName;
        // A record whose file is missing is marked with update_state 2 instead of being moved.
        if (!QFileInfo(source).isFile()) {
            prompter_.tell(u"提示"_s, u"没有在指定的路径中找到该文件，该信息将自动从资源列表中删除。"_s);
            if (!record.setField(u"update_state"_s, 2) || !record.post())
                record.cancel();
            continue;
        }
        // Exact string comparison: a file already in this folder is left where it is.
        if (key.path == node.folder)
            continue;
        const QString target = node.folder + key.fileName;
        const QFileInfo targetInfo(target);
        bool replace = false;
        // isSymLink catches a dangling link, for which exists() is false.
        if (targetInfo.exists() || targetInfo.isSymLink()) {
            // The same file reached by another spelling of its folder stays.
            if (targetInfo.canonicalFilePath() == QFileInfo(source).canonicalFilePath())
                continue;
            if (!prompter_.askYesNo(u"询问"_s, u"目的文件夹内包含此文件,是否覆盖?"_s))
                continue;
            replace = true;
        }
        QDir().mkpath(node.folder);
        QString why;
        if (!moveFile(source, target, replace, &why)) {
            progress_.skipped(source, why);
            continue;
        }
        bool ok = record.setField(u"path"_s, node.folder, &error) && record.setField(u"deal_state"_s, 0, &error)
                  && record.setField(u"phase"_s, entry.phase, &error)
                  && record.setField(u"chubanshe"_s, entry.publisher, &error)
                  && record.setField(u"subject"_s, entry.subject, &error);
        // The grade, zhang and jie fields are set only when the node's relative path gives them,
        // so a record moved to a shallower node keeps its deeper values.
        if (ok && place.grade)
            ok = record.setField(u"grade"_s, *place.grade, &error);
        if (ok && place.zhang)
            ok = record.setField(u"zhang"_s, *place.zhang, &error);
        if (ok && place.jie)
            ok = record.setField(u"jie"_s, *place.jie, &error);
        ok = ok && record.setField(u"update_state"_s, 4, &error) && record.post(&error);
        if (!ok) {
            // The record could not follow: the file goes back where its record says.
            record.cancel();
            // After a replacing move the file stays at the target, since the file it replaced is
            // already gone.
            if (!replace)
                moveFile(target, source, false, &why);
            progress_.skipped(source, error);
            continue;
        }
        ++moved;
    }
    record.close();
    return moved;
}

} // namespace zv::client::library
