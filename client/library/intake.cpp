/*
 * Turns files and folders that the user adds, pastes or drops onto a category node into table_file
 * records, copying single files into the node's folder and adding a sub-category line for each
 * added folder. Each public command opens a Session; nested commands share it, and only the
 * outermost one commits the open transaction, drops the prepared statements and saves the category
 * table when lines were added. Records are written in batches inside one immediate transaction,
 * which maybeCommit ends after kIntakeBatchFiles files or kIntakeBatchMillis milliseconds, and any
 * question to the user is preceded by a commit. A failed commit is rolled back and every file of
 * that batch is reported as skipped.
 */
#include "client/library/intake.h"

#include "platform/paths.h"

#include "client/library/library.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "platform/textcodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <system_error>
#include <utility>

using namespace Qt::StringLiterals;

namespace zv::client::library {

namespace {

const QString kCaption = u"提示"_s;

// A name that the category table and dir.obj can hold: a folder line is
// "name|relative path" after its indentation blanks, and both files are
// line-based.
QString unrepresentableReason(const QString &name)
{
    // Returns an empty text when the name can be stored, otherwise the reason the folder is
    // skipped.
    if (name.isEmpty())
        return u"文件夹没有名称"_s;
    // A "|" would end the name part of the line early, a CR or LF would split the line, and a
    // leading blank would read as indentation.
    if (name.contains(u'|') || name.contains(u'\r') || name.contains(u'\n') || name.startsWith(u' '))
        return u"文件夹名称中含有类别无法保存的字符"_s;
    return {};
}

bool hasLineBreak(const QString &path)
{
    return path.contains(u'\r') || path.contains(u'\n');
}

// The folder without a trailing "/" (a root stays "/").
QString cleanFolder(const QString &folder)
{
    // For example, "/a/b/" becomes "/a/b" and "/a/./b//" also becomes "/a/b".
    return QDir::cleanPath(folder);
}

// Cuts a text to the column's room, never leaving half a surrogate pair.
void fitColumn(QString &value, const QString &column)
{
    // A column that is not in libraryColumns, or that is not Text or Memo, leaves the value
    // untouched.
    for (const store::ColumnSpec &def : store::libraryColumns()) {
        if (QStringView(def.name) != column)
            continue;
        if (def.kind != store::ColumnKind::Text && def.kind != store::ColumnKind::Memo)
            return;
        if (value.size() > def.maxChars) {
            value.truncate(def.maxChars);
            // The cut is counted in UTF-16 units. If it splits a surrogate pair, the lone high
            // half is dropped: with maxChars 4, "abc" followed by one emoji (5 units) becomes
            // "abc".
            if (!value.isEmpty() && value.back().isHighSurrogate())
                value.chop(1);
        }
        return;
    }
}

void fitColumns(NewRecord &r)
{
    // Grade, chapter and section are fitted only when they are set.
    fitColumn(r.phase, u"phase"_s);
    fitColumn(r.chubanshe, u"chubanshe"_s);
    fitColumn(r.subject, u"subject"_s);
    if (r.place.grade)
        fitColumn(*r.place.grade, u"grade"_s);
    if (r.place.zhang)
        fitColumn(*r.place.zhang, u"zhang"_s);
    if (r.place.jie)
        fitColumn(*r.place.jie, u"jie"_s);
}

std::filesystem::path fsPath(const QString &path)
{
    // encodeName gives the file-name bytes that Qt itself uses, so std::filesystem opens the same
    // file.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Copies source to target, replacing a file already there only once the copy
// is whole: the bytes go to a hidden temporary file in the target's folder,
// which then takes the target's name. The copy keeps the source's last-write
// time and permissions, so that the record made from the source describes it.
bool copyReplacing(const QString &source, const QString &target, CommandProgress &progress, QString *why)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = in.errorString();
        return false;
    }
    const QFileInfo targetInfo(target);
    // The temporary file lives in the target's own folder, so the rename below stays on one file
    // system. The leading "." keeps it hidden.
    QTemporaryFile out(targetInfo.absolutePath() + u"/.zvcopy-XXXXXX"_s);
    if (!out.open()) {
        *why = out.errorString();
        return false;
    }
    constexpr qint64 kChunk = 1 << 20;
    // The file is copied 1 MiB at a time, and the UI is kept responsive after each chunk.
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), kChunk);
        if (got < 0) {
            *why = in.errorString();
            return false;
        }
        if (got == 0)
            break;
        if (out.write(buffer.constData(), got) != got) {
            *why = out.errorString();
            return false;
        }
        progress.keepResponsive();
    }
    if (!out.flush()) {
        *why = out.errorString();
        return false;
    }
    const QFileInfo sourceInfo(source);
    // Time and permissions are set while the file is still open through out, before the rename
    // gives it the target's name.
    out.setFileTime(sourceInfo.lastModified(), QFileDevice::FileModificationTime);
    out.setPermissions(QFile::permissions(source));
    out.close();
    std::error_code ec;
    // std::filesystem::rename replaces an existing target file in one step, so the target is
    // either the old file or the whole copy.
    std::filesystem::rename(fsPath(out.fileName()), fsPath(target), ec);
    if (ec) {
        *why = QString::fromLocal8Bit(ec.message());
        return false; // the temporary file is removed with `out`
    }
    // The file now has the target's name, so auto-removal is turned off to keep the destructor
    // from deleting anything under the temporary name.
    out.setAutoRemove(false);
    return true;
}

} // namespace

QString overwriteQuestion(const QString &name)
{
    return u"此类别对应路径下已存在文件'"_s + name + u"'，是否覆盖？"_s;
}

QString alreadyLinkedMessage(const QString &name)
{
    return u"该文件("_s + name + u")已经添加了!"_s;
}

QString sameNameMessage(const QString &name)
{
    return u"存在与该文件名("_s + name + u")同名的类别!"_s;
}

// The look-up and the insert of the files met while adding a folder, each
// prepared once per command: a folder of thousands of files would otherwise
// compile both statements (and the table's checks) for every file. The
// insert takes its columns and values from newRecordColumns(), as
// setNewRecordFields() does.
class LibraryIntake::Bulk {
public:
    explicit Bulk(::sqlite3 *db) : db_(db)
    {
        if (!db_)
            return;
        // A failed prepare leaves the handle null. usable() then returns false, and the callers
        // fall back to ResultSet queries.
        sqlite3_prepare_v3(db_, "select 1 from table_file where file_name = ? and path = ? limit 1", -1,
                           SQLITE_PREPARE_PERSISTENT, &find_, nullptr);
        QStringList names;
        QStringList marks;
        // Only the names and the count come from a default record. insert() binds by position in
        // the order newRecordColumns(r) returns, so both must list the columns the same way.
        for (const auto &column : newRecordColumns(NewRecord{})) {
            names << column.first;
            marks << QStringLiteral("?");
        }
        const QByteArray insert = (QStringLiteral("insert into table_file (") + names.join(u',')
                                   + QStringLiteral(") values (") + marks.join(u',') + u')')
                                      .toUtf8();
        sqlite3_prepare_v3(db_, insert.constData(), -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr);
    }
    ~Bulk()
    {
        sqlite3_finalize(find_);
        sqlite3_finalize(insert_);
    }
    Bulk(const Bulk &) = delete;
    Bulk &operator=(const Bulk &) = delete;

    bool usable() const { return find_ && insert_; }

    // Any record, live or removed, of that name at that folder.
    bool find(const QString &name, const QString &folder, bool *found, QString *why)
    {
        // Each call resets the statement and clears its bindings afterwards, so the one prepared
        // statement can serve every file.
        bindText(find_, 1, name);
        bindText(find_, 2, folder);
        const int rc = sqlite3_step(find_);
        *found = rc == SQLITE_ROW;
        // Both a row and no row count as a successful look-up; only other codes fill why.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            *why = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_reset(find_);
        sqlite3_clear_bindings(find_);
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }

    bool insert(const NewRecord &r, QString *why)
    {
        // SQLite numbers parameters from 1, so the index is raised before each bind.
        int index = 0;
        for (const auto &column : newRecordColumns(r)) {
            const QVariant &value = column.second;
            ++index;
            // Bindings were cleared after the previous insert, so a skipped parameter is bound as
            // Null.
            if (!value.isValid())
                continue; // left Null
            switch (value.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
                sqlite3_bind_int64(insert_, index, value.toLongLong());
                break;
            case QMetaType::QDateTime:
                // Date-times are bound as text in the store's format. Every other type goes in as
                // its string form.
                bindText(insert_, index, store::toStoredDateTime(value.toDateTime()));
                break;
            default:
                bindText(insert_, index, value.toString());
                break;
            }
        }
        const int rc = sqlite3_step(insert_);
        if (rc != SQLITE_DONE)
            *why = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_reset(insert_);
        sqlite3_clear_bindings(insert_);
        return rc == SQLITE_DONE;
    }

private:
    static void bindText(sqlite3_stmt *st, int index, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because bytes is destroyed when this
        // function returns.
        sqlite3_bind_text(st, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }

    ::sqlite3 *db_;
    sqlite3_stmt *find_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};

// One public command: the outermost commits the open batch and saves the
// category table when it got new lines.
class LibraryIntake::Session {
public:
    // The depth counts nested commands; for example, addEntries calls addFolder, and each opens
    // its own Session.
    explicit Session(LibraryIntake &intake) : intake_(intake) { ++intake_.sessionDepth_; }
    ~Session()
    {
        // Inner sessions return here, leaving the batch open for the outer command.
        if (--intake_.sessionDepth_ > 0)
            return;
        intake_.commitBatch();
        // Resetting bulk_ finalizes its statements, so the next command prepares them again.
        intake_.bulk_.reset(); // no statement outlives the command
        // tableDirty_ is set only by addFolderUnder when it inserts a line; a failed save is told
        // to the user once.
        if (intake_.tableDirty_) {
            intake_.tableDirty_ = false;
            if (!intake_.categories_.save())
                intake_.prompter_.tell(kCaption, u"数据保存失败"_s, true);
        }
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

private:
    LibraryIntake &intake_;
};

LibraryIntake::LibraryIntake(LocalLibrary &library, CategoryTable &categories, QList<FolderLink> &links,
                             QStringList fileTypes, qint64 userId, Prompter &prompter, CommandProgress &progress)
    : library_(library), categories_(categories), links_(links), fileTypes_(std::move(fileTypes)), userId_(userId),
      prompter_(prompter), progress_(progress)
{
}

LibraryIntake::~LibraryIntake()
{
    // The prepared statements are finalized first, then any batch still open is committed.
    bulk_.reset();
    commitBatch();
}

// --- Nodes ---------------------------------------------------------------------

std::optional<LibraryIntake::Node> LibraryIntake::locate(int category, int line) const
{
    const QList<CategoryEntry> &entries = categories_.entries();
    // A category index out of range gives no node, and so does a line index past the end of its
    // lines.
    if (category < 0 || category >= entries.size())
        return std::nullopt;
    const CategoryEntry &entry = entries[category];
    // A category without a folder has nowhere to put files (its folder
    // would be the root).
    if (cleanFolder(entry.folder).isEmpty() || cleanFolder(entry.folder) == u"/"_s)
        return std::nullopt;
    Node node;
    node.category = category;
    // Any negative line names the category node itself.
    node.line = line < 0 ? -1 : line;
    if (line >= 0) {
        if (line >= entry.lines.size())
            return std::nullopt;
        node.relativePath = parseFolderLine(entry.lines[line]).relativePath;
    }
    // For example, a category folder "/d/cat" and a line whose relative path is "g1/ch2" give
    // "/d/cat/g1/ch2/".
    node.folder = platform::withTrailingSlash(entry.folder);
    if (!node.relativePath.isEmpty())
        node.folder = platform::withTrailingSlash(node.folder + node.relativePath);
    return node;
}

// --- Batches -------------------------------------------------------------------

void LibraryIntake::beginBatch()
{
    // Only one transaction is open at a time; later appends join it.
    if (inTransaction_)
        return;
    // When the transaction cannot begin (the node holds the write lock past
    // the busy time-out), each append commits on its own.
    if (library_.database().exec(u"BEGIN IMMEDIATE"_s)) {
        // BEGIN IMMEDIATE takes the write lock at once, so later appends in the batch do not wait
        // for it.
        inTransaction_ = true;
        batchClock_.start();
    }
}

void LibraryIntake::commitBatch()
{
    if (!inTransaction_) {
        // Without a transaction each record was committed when it was posted, so the list only
        // needs clearing.
        batchPaths_.clear();
        return;
    }
    // The flag is cleared before COMMIT so that a failed commit does not leave a batch marked as
    // open.
    inTransaction_ = false;
    QString why;
    if (!library_.database().exec(u"COMMIT"_s, &why)) {
        library_.database().exec(u"ROLLBACK"_s);
        // The rolled-back records no longer count as added, and each file of the batch is reported
        // as skipped with the error.
        recordsAdded_ -= static_cast<int>(batchPaths_.size());
        for (const QString &path : std::as_const(batchPaths_))
            progress_.skipped(path, u"写入资源库失败："_s + why);
    }
    batchPaths_.clear();
}

void LibraryIntake::maybeCommit()
{
    // Example: with a limit of 200 files, the 200th posted file commits, even if the time limit
    // has not passed.
    if (inTransaction_
        && (batchPaths_.size() >= kIntakeBatchFiles || batchClock_.elapsed() >= kIntakeBatchMillis))
        commitBatch();
}

store::ResultSet &LibraryIntake::folderSet()
{
    // The set is created on first use and then kept for the whole LibraryIntake.
    if (!folderSet_)
        folderSet_ = std::make_unique<store::ResultSet>();
    // A select that gives no rows: only appends are made on it. It is
    // opened again after each batch so that it never holds more rows than one.
    if (!folderSet_->isOpen() || folderSet_->recordCount() >= kIntakeBatchFiles)
        folderSet_->open(library_.database(), u"select * from table_file where id = -1"_s);
    return *folderSet_;
}

bool LibraryIntake::hasRecord(const QString &statement, bool *found, QString *why)
{
    // This borrows the library's ADOQuery1 and closes it again, so the look-up leaves nothing open
    // on it.
    store::ResultSet &rs = library_.ADOQuery1;
    if (!rs.open(library_.database(), statement, why))
        return false;
    *found = !rs.isEmpty();
    rs.close();
    return true;
}

bool LibraryIntake::appendRecord(store::ResultSet &rs, NewRecord record, const QString &sourcePath, QString *why)
{
    // Texts are fitted before the append so that setNewRecordFields never gets a value too long
    // for its column.
    fitColumns(record);
    beginBatch();
    if (!rs.append(why))
        return false;
    // cancel() discards the half-made row so the set is not left in insert mode.
    if (!setNewRecordFields(rs, record, why) || !rs.post(why)) {
        rs.cancel();
        return false;
    }
    ++recordsAdded_;
    // Paths are listed only inside a transaction, because only then can a later commit fail and
    // need to report them.
    if (inTransaction_)
        batchPaths_.append(sourcePath);
    return true;
}

void LibraryIntake::advance()
{
    progress_.setValue(progress_.value() + 1);
}

// --- One file ------------------------------------------------------------------

bool LibraryIntake::addFile(int category, int line, const QString &path)
{
    Session session(*this);
    const auto node = locate(category, line);
    if (!node)
        return false;
    return addFileAt(*node, path);
}

bool LibraryIntake::addFileAt(const Node &node, const QString &path)
{
    const QString &folder = node.folder;
    // The node's folder is created when it is missing, so a copy always has a target folder.
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    if (!passesKanaCheck(path))
        return false;
    // The size is read before any copy. A negative size covers a missing file, an unreadable file
    // and one larger than 2 GB.
    const qint32 size = fileSizeLookup(path);
    if (size < 0) {
        progress_.skipped(path, u"文件不存在、无法读取或大于2GB"_s);
        return false;
    }
    if (!passesFileTypeTest(typeOfPath(path), fileTypes_))
        return false;

    const QFileInfo source(path);
    const QString name = source.fileName();
    // A file that already lies in the node's folder is filed where it is: it is not copied and no
    // overwrite question is asked. Both sides are cleaned and given a trailing "/" before
    // comparing.
    const bool inPlace = platform::withTrailingSlash(cleanFolder(source.absolutePath())) == platform::withTrailingSlash(cleanFolder(folder));
    if (!inPlace && QFileInfo::exists(folder + name)) {
        commitBatch(); // nothing stays locked while the user thinks
        if (!prompter_.askYesNo(kCaption, overwriteQuestion(name)))
            return false;
    }

    const QString quotedName = sqlQuote(name);
    const QString quotedFolder = sqlQuote(folder);
    // An empty quoted text is taken to mean the name or folder is too long for the statement.
    if (quotedName.isEmpty() || quotedFolder.isEmpty()) {
        progress_.skipped(path, u"路径太长"_s);
        return false;
    }
    bool found = false;
    QString why;
    // Only live records count; records with update_state 2 or 12 do not stop a new record.
    if (!hasRecord(u"select * from table_file where (file_name = '"_s + quotedName + u"')\n"_s
                       + u"and (path = '"_s + quotedFolder + u"')\n"_s
                       + u"and (update_state <>2) and (update_state<>12)"_s,
                   &found, &why)) {
        progress_.skipped(path, u"查询资源库失败："_s + why);
        return false;
    }
    // A live record of the same name at the folder ends the command as a success, without copying
    // or adding anything.
    if (found)
        return true;

    NewRecord record = NewRecord::forFile(path, folder, size, userId_, &categories_.entries()[node.category],
                                          node.relativePath);
    // A file code of "0" from forFile marks a file that could not be read.
    if (record.fileCode == u"0"_s) {
        progress_.skipped(path, u"文件无法读取"_s);
        return false;
    }
    // The copy is made only after the record was built, so an unreadable file never replaces one
    // in the folder.
    if (!inPlace && !copyReplacing(path, folder + name, progress_, &why)) {
        progress_.skipped(path, u"复制文件失败："_s + why);
        return false;
    }
    // The record list shows the new record as its current row.
    store::ResultSet &rs = library_.ADODataSet1.isEditable() ? library_.ADODataSet1 : folderSet();
    if (!appendRecord(rs, record, path, &why)) {
        progress_.skipped(path, u"写入资源库失败："_s + why);
        return false;
    }
    maybeCommit();
    return true;
}

// --- Folders -------------------------------------------------------------------

bool LibraryIntake::addFolder(int category, int line, const QString &folder)
{
    Session session(*this);
    // These per-command sets start empty. linkedSources_ holds every folder that already has a
    // link, so a folder that is already linked can be refused.
    created_.clear();
    destinationParents_.clear();
    linkedSources_.clear();
    for (const FolderLink &link : std::as_const(links_))
        linkedSources_.insert(link.source);
    const auto node = locate(category, line);
    if (!node)
        return false;
    return addFolderUnder(*node, folder, 0);
}

bool LibraryIntake::addFolderUnder(const Node &node, const QString &folder, int depth)
{
    // path has no trailing "/" and gives the folder's own name; source has one and is the key for
    // links and for destinationParents_.
    const QString path = cleanFolder(folder);
    const QString source = platform::withTrailingSlash(path);
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isDir()) {
        progress_.skipped(path, u"文件夹不存在"_s);
        return false;
    }
    if (QString reason = unrepresentableReason(name); !reason.isEmpty() || hasLineBreak(path)) {
        progress_.skipped(path, reason.isEmpty() ? u"路径中含有换行符"_s : reason);
        return false;
    }
    // The limit is measured in bytes of the local 8-bit encoding, not in characters.
    if (platform::toAnsi(source).size() > kMaxIntakePathBytes) {
        progress_.skipped(path, u"路径太长"_s);
        return false;
    }

    if (linkedSources_.contains(source)) {
        commitBatch();
        prompter_.tell(kCaption, alreadyLinkedMessage(name), true);
        return false;
    }
    CategoryEntry &entry = categories_.entries()[node.category];
    // Below a sub-category made during this walk there are only the
    // sub-folders' own sub-categories, whose names differ.
    if (depth == 0) {
        const QList<int> parents = subTreeParents(entry.lines);
        const int parent = node.line < 0 ? kCategoryParent : node.line;
        for (qsizetype i = 0; i < entry.lines.size(); ++i) {
            if (parents[i] == parent && parseFolderLine(entry.lines[i]).name == name) {
                commitBatch();
                prompter_.tell(kCaption, sameNameMessage(name), true);
                return false;
            }
        }
    }
    // Sub-folders past the line limit are skipped one by one, each with its own message.
    if (entry.lines.size() >= kMaxFolderLines) {
        progress_.skipped(path, u"类别的子类别太多"_s);
        return false;
    }

    Node created;
    created.category = node.category;
    // Directly under a category the relative path is the trimmed name; deeper it extends the
    // parent's path, so "g1" with "ch2" gives "g1/ch2".
    created.relativePath = node.line < 0 ? trimName(name) : node.relativePath + u'/' + name;
    // The returned index becomes the parent line for this folder's own sub-folders.
    created.line = insertSubCategoryLine(entry.lines, node.line, name, created.relativePath);
    created.folder = platform::withTrailingSlash(platform::withTrailingSlash(entry.folder) + created.relativePath);
    tableDirty_ = true;
    changedCategories_.insert(node.category);
    QDir().mkpath(created.folder);
    created_.append(created.folder);
    // destinationParents_ maps each source folder to the folder of the node it was added under;
    // makeFolderLinks reads it to decide which folders get links.
    destinationParents_.insert(source, node.folder);

    // Sub-folders recurse, except page-files folders, which are treated like files; a stop request
    // ends the listing of this folder and of each folder above it.
    const QList<FolderEntry> entries = listFolderEntries(source);
    for (const FolderEntry &item : entries) {
        if (progress_.stopped())
            break;
        if (item.isDirectory && !isPageFilesFolder(item.name)) {
            addFolderUnder(created, source + item.name, depth + 1);
            progress_.keepResponsive();
        } else {
            addFolderFile(created, node, source, item);
        }
    }
    return true;
}

// A file met while adding a folder: filed at the folder it lies in, with the
// grade, chapter and section of the node the folder was added under.
void LibraryIntake::addFolderFile(const Node &created, const Node &under, const QString &folder,
                                  const FolderEntry &entry)
{
    // Every file met counts towards the progress, including files that are skipped later.
    advance();
    progress_.keepResponsive();
    const QString path = folder + entry.name;
    // The question is asked when a file of that name already exists in the new sub-category's
    // folder. If the user answers No, the file is skipped.
    if (QFileInfo::exists(created.folder + entry.name)) {
        commitBatch();
        if (!prompter_.askYesNo(kCaption, overwriteQuestion(entry.name)))
            return;
    }
    if (!passesKanaCheck(path) || !passesFileTypeTest(typeOfPath(path), fileTypes_))
        return;
    if (!fitsFileSize(entry.size)) {
        progress_.skipped(path, u"文件大于2GB"_s);
        return;
    }
    const QString quotedName = sqlQuote(entry.name);
    const QString quotedFolder = sqlQuote(folder);
    if (quotedName.isEmpty() || quotedFolder.isEmpty()) {
        progress_.skipped(path, u"路径太长"_s);
        return;
    }
    // The statements are prepared on the first file of a command, and Session drops them when the
    // command ends.
    if (!bulk_)
        bulk_ = std::make_unique<Bulk>(library_.database().handle());
    bool found = false;
    QString why;
    // Unlike the look-up in addFileAt, a removed record of the same name at the folder also
    // counts, so such a file is not filed again.
    const bool looked = bulk_->usable()
                            ? bulk_->find(entry.name, folder, &found, &why)
                            : hasRecord(u"select * from table_file where file_name = '"_s + quotedName + u"' "_s
                                            + u"and path = '"_s + quotedFolder + u"'"_s,
                                        &found, &why);
    if (!looked) {
        progress_.skipped(path, u"查询资源库失败："_s + why);
        return;
    }
    if (found)
        return;
    // The cast to qint32 holds because fitsFileSize has already passed.
    NewRecord record = NewRecord::forFile(path, folder, static_cast<qint32>(entry.size), userId_,
                                          &categories_.entries()[under.category], under.relativePath);
    if (record.fileCode == u"0"_s) {
        progress_.skipped(path, u"文件无法读取"_s);
        return;
    }
    bool appended = false;
    // This branch keeps the same bookkeeping as appendRecord: the texts are fitted, a batch is
    // begun, and the added count and the batch path list are updated.
    if (bulk_->usable()) {
        fitColumns(record);
        beginBatch();
        appended = bulk_->insert(record, &why);
        if (appended) {
            ++recordsAdded_;
            if (inTransaction_)
                batchPaths_.append(path);
        }
    } else {
        appended = appendRecord(folderSet(), record, path, &why);
    }
    if (!appended) {
        progress_.skipped(path, u"写入资源库失败："_s + why);
        return;
    }
    maybeCommit();
}

// --- Paste and drop ------------------------------------------------------------

int LibraryIntake::progressMaximum(const QStringList &paths)
{
    // Each folder counts all the files found by walkFolder, and any other path counts as one. The
    // total is capped at the largest int, so a huge drop cannot overflow the progress bar.
    qint64 total = 0;
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir()) {
            QStringList files;
            walkFolder(path, files);
            total += files.size();
        } else {
            ++total;
        }
    }
    return static_cast<int>(qMin<qint64>(total, std::numeric_limits<int>::max()));
}

void LibraryIntake::addEntries(int category, int line, const QStringList &paths, bool makeLinks)
{
    // The addFolder calls below open nested Sessions, so the batch is committed and the table
    // saved only when this command ends.
    Session session(*this);
    const auto node = locate(category, line);
    if (!node)
        return;
    for (const QString &path : paths) {
        if (progress_.stopped())
            break;
        const QFileInfo info(path);
        if (info.isDir()) {
            // The node's line keeps its index: new lines go below it.
            if (addFolder(category, line, path) && makeLinks)
                makeFolderLinks(path);
            // Cleared after each folder so that the links for the next folder see only that
            // folder's walk.
            created_.clear();
            destinationParents_.clear();
        } else {
            // A path that is neither a file nor a folder is skipped, but it still advances the
            // progress.
            if (info.isFile())
                addFileAt(*node, path);
            advance();
            progress_.keepResponsive();
        }
    }
}

void LibraryIntake::makeFolderLinks(const QString &folder)
{
    const QString top = cleanFolder(folder);
    // A folder absent from destinationParents_ was never walked, so no links are made for it.
    if (!destinationParents_.contains(platform::withTrailingSlash(top)))
        return; // refused, or not added: no links
    QSet<QString> sources;
    for (const FolderLink &link : std::as_const(links_))
        sources.insert(link.source);

    // Each folder after the folders below it.
    const std::function<void(const QString &)> link = [&](const QString &path) {
        const QString source = platform::withTrailingSlash(path);
        // A folder whose path is too long is skipped together with everything below it.
        if (platform::toAnsi(source).size() > kMaxIntakePathBytes)
            return;
        const QDir dir(path);
        const QFileInfoList children =
            dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo &child : children)
            link(child.absoluteFilePath());
        // A folder whose path has a line break, or that already has a link, gets no new link; its
        // sub-folders were still visited above.
        if (hasLineBreak(source) || sources.contains(source))
            return;
        // linkedFiles_ is raised when any linked folder directly holds files.
        if (!dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks).isEmpty())
            linkedFiles_ = true;
        // A folder that the walk did not add, such as a page-files folder, gets an empty
        // destination from value().
        links_.append({QFileInfo(path).fileName(), source, destinationParents_.value(source)});
        sources.insert(source);
        progress_.keepResponsive();
    };
    link(top);
}

// --- The clipboard -------------------------------------------------------------

ClipboardFiles filesForClipboard(LocalLibrary &library, const QList<RecordKey> &records)
{
    ClipboardFiles result;
    for (const RecordKey &key : records) {
        const QString full = key.path + key.fileName;
        // Files that exist go to the clipboard. For each missing file, its live records are marked
        // as removed.
        if (QFileInfo(full).isFile()) {
            result.paths.append(full);
            continue;
        }
        result.missing.append(key);
        store::ResultSet &rs = library.ADOQuery1;
        // If the query cannot open, the key stays in missing, but its records are not marked.
        if (!rs.open(library.database(), u"select * from table_file where ( update_state <> 2 ) and ( update_state <> 12 )"_s
                                             u" and ( file_name = '"_s
                                             + sqlQuote(key.fileName) + u"') and ( path = '"_s + sqlQuote(key.path)
                                             + u"' )"_s))
            continue;
        // Codes and names are read in full first; each row is then revisited by its position with
        // moveTo.
        QList<std::pair<QString, QString>> holders;
        for (bool row = rs.first(); row; row = rs.next())
            holders.append({rs.field(u"file_code"_s).toString(), rs.field(u"file_name"_s).toString()});
        for (qsizetype i = 0; i < holders.size(); ++i) {
            // Another live holder of the same code and name keeps the
            // server's entry: 12 then, 2 for the last one.
            const qsizetype count = library.holderCount(holders[i].first, holders[i].second);
            // If a row can no longer be reached, marking stops for this key.
            if (!rs.moveTo(i))
                break;
            // The row is posted only when the field could be set.
            if (rs.setField(u"update_state"_s, count > 1 ? 12 : 2))
                rs.post();
        }
        rs.close();
    }
    return result;
}

} // namespace zv::client::library
