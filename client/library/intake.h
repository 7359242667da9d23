#pragma once
// Bringing files and folders into the library: one file added to a category
// node (copied into the node's folder), a folder added under a node (its files
// stay where they are, a sub-category per folder), the paste and drop loops
// with the folder links of dropped folders, and the file list that "复制(&C)"
// puts on the clipboard. No window: questions go through a Prompter, the
// progress window through a CommandProgress.
#include "client/library/categories.h"
#include "client/library/newrecord.h"
#include "client/library/records.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zv::store {
class ResultSet;
}

namespace zv::client::library {

class LocalLibrary;

// Records appended in one transaction before it is committed: the serving
// node writes local.res too and waits at most the busy time-out for us.
inline constexpr int kIntakeBatchFiles = 256;
inline constexpr qint64 kIntakeBatchMillis = 200;

// The texts of the adding commands.
QString overwriteQuestion(const QString &name);   // "此类别对应路径下已存在文件'name'，是否覆盖？"
QString alreadyLinkedMessage(const QString &name); // "该文件(name)已经添加了!"
QString sameNameMessage(const QString &name);      // "存在与该文件名(name)同名的类别!"

class LibraryIntake {
public:
    // links is the window's folder-link list (dir.obj), fileTypes the file
    // type list, userId the logged-in user.
    LibraryIntake(LocalLibrary &library, CategoryTable &categories, QList<FolderLink> &links, QStringList fileTypes,
                  qint64 userId, Prompter &prompter, CommandProgress &progress);
    ~LibraryIntake();
    LibraryIntake(const LibraryIntake &) = delete;
    LibraryIntake &operator=(const LibraryIntake &) = delete;

    // Adds one file to a node, given as (category index, folder line index;
    // -1 for the category node itself): the file is copied into the node's
    // folder (unless it lies there) and recorded there, unless a live record
    // of that name is there already. The new record becomes the current row
    // of the record list. False when the file is rejected, the user declines
    // to overwrite, or it cannot be copied or recorded (named through
    // progress.skipped()).
    bool addFile(int category, int line, const QString &path);

    // Adds a folder under a node: a sub-category per folder, a record per
    // accepted file at the folder it lies in. Advances the progress by one
    // per file entry. False when refused ("该文件(...)已经添加了!",
    // "存在与该文件名(...)同名的类别!") or when the node or folder is unusable.
    bool addFolder(int category, int line, const QString &folder);

    // The progress maximum for pasted or dropped paths: a folder counts the
    // files its walk finds, anything else 1.
    static int progressMaximum(const QStringList &paths);

    // Paste and drop: each folder is added (addFolder), each existing file
    // added (addFile) in order, the progress advancing by one per file. With
    // makeLinks (a drop), the folder links of each folder that was not
    // refused are made. The created-folders list is emptied after each
    // folder. Stops early once the progress was stopped.
    void addEntries(int category, int line, const QStringList &paths, bool makeLinks);

    // Appends the folder links of a folder added by the last addFolder():
    // the folder and every folder below it (hidden ones too), each after the
    // folders below it. A folder's destination parent is the folder of the
    // node its sub-category was created under; empty when none was created.
    // A folder that is already a link's source gets no second link.
    void makeFolderLinks(const QString &folder);

    // The sub-category folders created by the last folder added, in order of
    // creation (the added folder's own first).
    const QStringList &createdFolders() const { return created_; }
    int recordsAdded() const { return recordsAdded_; }
    // Records were appended, or a linked folder holds files.
    bool filesAdded() const { return recordsAdded_ > 0 || linkedFiles_; }
    // The category table got new sub-categories; the window rebuilds the
    // nodes of the categories in changedCategories().
    bool linesChanged() const { return !changedCategories_.isEmpty(); }
    const QSet<int> &changedCategories() const { return changedCategories_; }

private:
    struct Node {
        int category = -1;
        int line = -1;
        QString folder;       // with a trailing "/"
        QString relativePath; // empty for the category node
    };
    class Session;
    class Bulk;

    std::optional<Node> locate(int category, int line) const;
    bool addFileAt(const Node &node, const QString &path);
    bool addFolderUnder(const Node &node, const QString &folder, int depth);
    void addFolderFile(const Node &created, const Node &under, const QString &folder, const FolderEntry &entry);
    bool appendRecord(store::ResultSet &rs, NewRecord record, const QString &sourcePath, QString *why);
    bool hasRecord(const QString &statement, bool *found, QString *why);
    void advance();

    // Transactions around the appends, committed in batches.
    void beginBatch();
    void commitBatch();
    void maybeCommit();
    store::ResultSet &folderSet();

    LocalLibrary &library_;
    CategoryTable &categories_;
    QList<FolderLink> &links_;
    QStringList fileTypes_;
    qint64 userId_;
    Prompter &prompter_;
    CommandProgress &progress_;

    int sessionDepth_ = 0;
    bool inTransaction_ = false;
    QElapsedTimer batchClock_;
    QStringList batchPaths_; // recorded in the open transaction
    int recordsAdded_ = 0;
    bool linkedFiles_ = false;
    bool tableDirty_ = false;
    QSet<int> changedCategories_;
    QSet<QString> linkedSources_; // the link sources when the folder was begun
    QStringList created_;
    QHash<QString, QString> destinationParents_; // source folder -> folder of the node it went under
    std::unique_ptr<store::ResultSet> folderSet_;
    std::unique_ptr<Bulk> bulk_; // prepared look-up and insert of folder files
};

// "复制(&C)": the full paths of the records whose files exist, in order, and
// the records whose files are missing. Each missing one is removed from the
// library (state 2 when it is the only live holder of its code and name, else
// 12); the window tells the user once and reloads the list.
struct ClipboardFiles {
    QStringList paths;
    QList<RecordKey> missing;
};
ClipboardFiles filesForClipboard(LocalLibrary &library, const QList<RecordKey> &records);

} // namespace zv::client::library
