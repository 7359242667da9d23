#pragma once
// Changing the category tree: creating a category (empty, from the textbook
// catalogue, or mirrored from its folder), adding, renaming, re-binding,
// deleting and reordering categories and sub-categories, and moving records
// onto a node. Every change is saved to dir_info.obj at once; records whose
// place changes are marked for the serving node.
//
// A node is named by (category index, folder line index), the line index -1
// for the category node itself, as NodeLocation gives them. The window shows
// the dialogs, asks the delete dialog's question, and after each command
// updates the tree and re-opens the record list; the questions asked while a
// command runs go through the Prompter, its progress through CommandProgress.
#include "client/library/categories.h"
#include "client/library/newrecord.h"
#include "client/library/records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace zv::client::library {

class LocalLibrary;

// What the category wizard gives once its checks passed.
struct NewCategory {
    QString name;
    QString folder; // as typed, normally without a trailing "/"
    int kind = 2;   // 1 by hand, 2 from the catalogue, 3 from the folder's sub-folders
    QString publisher, phase, subject; // kind 2 only
};

// A catalogue name made fit for a folder name: "\", "/", ":", "*", "?", '"',
// "<", ">" and "|" removed, then trimmed (trimName). A name that leaves
// nothing, or only "." or "..", becomes "..." so that it never names the
// folder itself or its parent.
QString catalogueFolderName(const QString &name);

// A name fit for the name part of a folder line: "|" removed (it would end
// the name early) and leading blanks removed (they would read as
// indentation); "..." when nothing is left.
QString folderLineName(const QString &name);

// The index just past the sub-tree of the line at index line (the line itself
// and every following line indented deeper).
int subTreeEnd(const QStringList &lines, int line);

// True for a folder that must never be deleted with everything in it: an
// empty or relative path, the root folder, the home folder, or a folder
// above the home folder (also when reached through "..", "." or links).
bool isUnsafeDeleteTarget(const QString &folder);

// Deletes a folder with everything in it. Symbolic links are removed as
// links and never followed, so nothing outside the folder is touched; a
// folder that is itself a link loses only the link. The folders in keep
// (other categories' folders that lie inside) stay with everything in them.
// Errors are ignored.
void deleteFolderTree(const QString &folder, const QStringList &keep = {});

class CategoryEditor {
public:
    // links is the folder-link list of the run (deleting a sub-category
    // removes the links below it); natLogPath is computer/nat_type.log,
    // whose library-busy flag is raised around the bulk update of a
    // category deletion.
    CategoryEditor(LocalLibrary &library, CategoryTable &categories, QList<FolderLink> &links, QStringList fileTypes,
                   qint64 userId, QString natLogPath, Prompter &prompter, CommandProgress &progress);

    // The wizard's creation after its checks passed: the entry goes to the
    // end of the table, the folder is made, and by kind 2 the grade, chapter
    // and section sub-categories of the chosen textbook are made with their
    // folders, by kind 3 the folder's files become records and its
    // sub-folders sub-categories. Returns the new entry's index, or -1 when
    // the table is full (nothing changed).
    int createCategory(const NewCategory &input);

    // A sub-category named name under the node (category, line), bound to
    // folder (the properties dialog's path line, a full path below the
    // category's folder). The folder is made. Returns the new line's index,
    // or -1 when the node does not exist or folder does not lie below the
    // category's folder (nothing changed).
    int addSubCategory(int category, int line, const QString &name, const QString &folder);

    // Gives the sub-category at (category, line) a new name and binds it to
    // newFolder (a full path in the same parent folder): the folder is
    // renamed on disk, the line and the relative paths of the lines below it
    // are rewritten, and every live record below the old folder moves to the
    // new one with update_state 4. When the rename fails the user is told
    // and nothing changes (false).
    bool renameSubCategory(int category, int line, const QString &newName, const QString &newFolder);

    // Binds the category to another name and folder; nothing on disk and no
    // record changes.
    bool rebindCategory(int category, const QString &name, const QString &folder);

    // The delete dialog was confirmed. withFolder: "删除对应目录及文件" was
    // ticked; the user is asked once more and the folder is deleted as well.
    // False when nothing was deleted: the user said No, the node does not
    // exist, or the folder is one that must never be deleted (the user is
    // told).
    bool deleteCategory(int category, bool withFolder);
    bool deleteSubCategory(int category, int line, bool withFolder);

    // Reordering: the category at from moves in front of the one at before
    // (before may be the table's size: to the end); the sub-category's line
    // block moves in front of its sibling's line. False when nothing moved.
    bool moveCategory(int from, int before);
    bool moveSubCategory(int category, int line, int beforeLine);

    // Moves the records' files into the node's folder and files the records
    // there. Returns the number of records moved.
    int moveRecords(const QList<RecordKey> &records, int category, int line);

    // The pause after the bulk update of a deletion (one second); tests
    // replace it.
    std::function<void(int ms)> wait;

private:
    struct Node {
        QString folder;       // with a trailing "/"
        QString relativePath; // empty for the category node
    };
    bool nodeAt(int category, int line, Node *node) const;
    void fillFromFolder(int category);
    void addSubFoldersOf(int category, const QString &folder, int parentLine, int depth);
    void createFromCatalogue(int category);
    void markRemovedBelow(const QString &folder, const QStringList &keep = {});
    // The folders, with a trailing "/", of the categories other than
    // category that lie below folder.
    QStringList categoryFoldersBelow(const QString &folder, int category) const;
    bool confirmFolderDeletion(const QString &folder);

    LocalLibrary &library_;
    CategoryTable &categories_;
    QList<FolderLink> &links_;
    QStringList fileTypes_;
    qint64 userId_;
    QString natLogPath_;
    Prompter &prompter_;
    CommandProgress &progress_;
};

} // namespace zv::client::library
