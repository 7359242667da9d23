#pragma once
// The commands that fill and shape the library from the library page and the
// category tree: the category wizard, adding, renaming, re-binding, deleting
// and reordering categories, adding files and folders, pasting, dropping,
// moving records by drag, and copying records to the clipboard. The work is
// done by CategoryEditor and LibraryIntake; this class holds the menu items,
// the buttons and the progress window, and brings the tree and the list up
// to date after each command.
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QDropEvent;
class QMimeData;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zv::client::library {
class CategoryEditor;
class LocalLibrary;
}

namespace zv::client::library::ui {

class LibraryPage;
class TForm_progress;

// What the commands need from the running program.
struct LibraryContext {
    std::function<QStringList()> fileTypes;
    std::function<qint64()> userId;
    // The wizard's preset category name (from the login state and nickname).
    std::function<QString()> presetCategoryName;
    // Where new categories are preset: the user's data folder, trailing "/".
    QString categoryBaseFolder;
    // computer/nat_type.log, whose library-busy flag is raised around bulk removals.
    QString natLogPath;
    // The pause after a bulk removal; empty: one that keeps the window painting.
    std::function<void(int ms)> wait;
};

class LibraryCommands : public QObject {
    Q_OBJECT
public:
    LibraryCommands(LibraryPage &page, LocalLibrary &library, QTreeWidget *tree);
    ~LibraryCommands() override;

    LibraryContext context;

    // The category wizard (double click on "添加类别向导", and first use).
    // True when a category was created.
    bool runWizard();
    // The tree menu's commands on the current node.
    void addCategory();
    void properties();
    void deleteCategory();
    void addFiles();
    void addFolder();
    void paste();
    // The record menu's "复制(&C)".
    void copyRecords();
    // Dropping shell files and folders on a node.
    void dropFiles(QTreeWidgetItem *node, const QStringList &paths);
    // Dragging the selected records onto a node.
    void moveRecordsTo(QTreeWidgetItem *node);
    // Dragging a category or sub-category node onto a sibling.
    void moveNode(QTreeWidgetItem *dragged, QTreeWidgetItem *target);

    // Whether a node takes files and records (a category or sub-category).
    bool takesFiles(const QTreeWidgetItem *node) const;
    // Handles a drop on the tree: records from the list, a node of the tree,
    // or files from the desktop. True when the drop was taken.
    bool handleDrop(QTreeWidgetItem *target, const QMimeData *data, bool fromTree);

    TForm_progress *progressWindow() const { return progress_; }

    QAction *MenuItem_addcategory;
    QAction *MenuItem_property;
    QAction *MenuItem_deletecategory;
    QAction *MenuItem_addfile;
    QAction *MenuItem_addfolder;
    QAction *MenuItem_paste;
    QAction *MenuItem_copy;
    QPushButton *Button_addfile;
    QPushButton *Button_addfolder;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Busy;
    class WindowPrompter;

    std::unique_ptr<CategoryEditor> makeEditor();
    void updateMenu();
    QStringList namesPath(const QTreeWidgetItem *item) const;
    QTreeWidgetItem *nodeAt(const QStringList &names) const;
    // Rebuilds the category nodes from the table, then selects the node named
    // by names (or its nearest existing ancestor) and lists its records.
    void rebuild(const QStringList &names);
    void listNode(QTreeWidgetItem *node, bool selectLast);
    void addEntries(QTreeWidgetItem *node, const QStringList &paths, bool drop);

    LibraryPage &page_;
    LocalLibrary &library_;
    QTreeWidget *tree_;
    TForm_progress *progress_;
    std::unique_ptr<WindowPrompter> prompter_;
};

} // namespace zv::client::library::ui
