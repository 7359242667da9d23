#pragma once
// The category tree's data: the category table and computer/dir_info.obj, the
// folder lines of sub-categories, locating a node, the statement behind each
// node and the tab caption, the folder links and dir.obj.
//
// Folders use "/" and carry a trailing "/" where a node's folder is meant; the
// relative paths of folder lines join their components with "/".
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace zv::client::library {

// The texts of the tree's fixed nodes.
inline const QString kNodeDownloading = QStringLiteral("正在下载");
inline const QString kNodeLocal = QStringLiteral("本地资源");
inline const QString kNodeDownloaded = QStringLiteral("已下资源");
inline const QString kNodeWizard = QStringLiteral("添加类别向导");
// Compared like the fixed children, although no node of that name is made.
inline const QString kNodeSoftware = QStringLiteral("教学软件");

enum class NodeKind { Downloading, Local, Downloaded, Wizard, Software, Category, SubCategory };

// True for the names a category may not take because fixed nodes use them.
bool isFixedChildName(const QString &text);

// ---------------------------------------------------------------------------
// Category table and dir_info.obj

inline constexpr int kMaxCategories = 1000;
// A folder line count beyond this is not believed (a damaged file).
inline constexpr int kMaxFolderLines = 100000;

struct CategoryEntry {
    QString publisher;
    QString subject;
    QString phase;
    QString name;
    QString folder; // as the user gave it, normally without a trailing "/"
    int kind = 1;   // 1 by hand, 2 from the catalogue, 3 from sub-folders
    int reserved = 0;
    QStringList lines; // one folder line per sub-category, in tree order

    bool operator==(const CategoryEntry &) const = default;
};

// What reading dir_info.obj gave.
struct CategoryFile {
    QList<CategoryEntry> entries; // at most kMaxCategories, none with an empty name
    // Lines that were read but did not go into the table: the entries beyond
    // the 1000th, an entry cut short at the end of the file, or an entry with
    // an empty name and what follows it. They are written back after the
    // table, so that saving never leaves less in the file than was read.
    QStringList keptLines;
    int entriesNotLoaded = 0; // whole entries beyond the table's room
    bool cutShort = false;    // the file ends inside an entry (or holds a malformed number)

    // What the user is told when not everything was loaded; empty otherwise.
    QString problem() const;
};

// Reads the lines of dir_info.obj, entry by entry, without overrunning the table.
CategoryFile parseCategoryLines(const QStringList &lines);
// The lines of dir_info.obj for a table (every entry up to the first empty
// name), followed by the kept lines.
QStringList categoryFileLines(const QList<CategoryEntry> &entries, const QStringList &keptLines = {});

// The category table of a run, bound to its dir_info.obj.
class CategoryTable {
public:
    explicit CategoryTable(QString path) : path_(std::move(path)) {}
    QString path() const { return path_; }

    // Reads the file once at start; a missing file gives an empty table.
    // Returns what the user is to be told (empty when all was loaded).
    QString load();
    // Rewrites the file from the table (atomically). False when writing
    // failed, and false without writing while the file on disk could not be
    // read at all: an unreadable file is never replaced by what was not read.
    bool save() const;

    const QList<CategoryEntry> &entries() const { return entries_; }
    QList<CategoryEntry> &entries() { return entries_; }
    const QStringList &keptLines() const { return kept_; }
    // First entry with that name, or -1.
    int indexOf(const QString &name) const;

private:
    QString path_;
    QList<CategoryEntry> entries_;
    QStringList kept_;
    bool unreadable_ = false;
};

// ---------------------------------------------------------------------------
// Folder lines

struct FolderLine {
    int indent = 0;       // leading blanks, an odd count lowered by one
    QString name;         // between the blanks and the first "|"
    QString relativePath; // after the first "|"
};
FolderLine parseFolderLine(const QString &line);
// A line for a sub-category at a level below the category (0 for a direct child).
QString folderLineText(int level, const QString &name, const QString &relativePath);

// The sub-tree the lines make: for each line the index of the line whose
// node is its parent, kCategoryParent for a child of the category node, or
// kNoNode for a line that makes no node (its indentation jumps more than one
// level).
inline constexpr int kCategoryParent = -1;
inline constexpr int kNoNode = -2;
QList<int> subTreeParents(const QStringList &lines);

// Places a folder line for a new sub-category and returns its index:
// below the category node (parentLine kCategoryParent) at the end; below a
// sub-category at parentLine, before the first following line whose
// indentation is at most that line's, or at the end.
int insertSubCategoryLine(QStringList &lines, int parentLine, const QString &name, const QString &relativePath);

// ---------------------------------------------------------------------------
// Locating a node

struct NodeLocation {
    QString folder;       // with a trailing "/"
    QString relativePath; // empty for the category node itself
    int categoryIndex = -1;
    int lineIndex = -1;   // the sub-category's folder line; -1 for the category node
};

// Locates the node reached from the category named names[0] through the
// sub-categories names[1..]: the first table entry of that name, then one
// folder line per level, scanning forward only. nullopt when the category
// or a level cannot be found.
std::optional<NodeLocation> locateNode(const QList<CategoryEntry> &entries, const QStringList &names);

// ---------------------------------------------------------------------------
// Folder links and dir.obj

struct FolderLink {
    QString name;              // the linked folder's name
    QString source;            // its folder on disk, with a trailing "/"
    QString destinationParent; // the folder of the node it was dropped on, with a trailing "/"

    bool operator==(const FolderLink &) const = default;
};

struct FolderLinkFile {
    QList<FolderLink> links;
    bool cutShort = false; // the line count is not a multiple of three: the last link was dropped
};
// A missing or empty file is an empty list.
FolderLinkFile readFolderLinks(const QString &path);
// Replaces the file atomically; on failure the file is left as it was.
bool writeFolderLinks(const QString &path, const QList<FolderLink> &links);

// ---------------------------------------------------------------------------
// Statements and captions

// The condition that selects a folder and everything below it,
// "( path like 'folder%')" with the folder LIKE-quoted; a folder that cannot
// be quoted (too long) gives a condition that matches nothing.
QString pathBelowCondition(const QString &folder);

// The statement behind a node. folder is the node's folder (categories and
// sub-categories only), nodeText its text, links the folder-link list.
QString nodeStatement(NodeKind kind, const QString &folder = {}, const QString &nodeText = {},
                      const QList<FolderLink> &links = {});

// The library tab's caption after a node's records were shown; nullopt for
// the nodes that leave it unchanged.
std::optional<QString> nodeCaption(NodeKind kind, const QString &nodeText, qsizetype count);
// "本地资源列表：" + count + " 条记录".
QString localListCaption(qsizetype count);

} // namespace zv::client::library
