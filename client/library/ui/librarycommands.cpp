/*
 * Adds the category and file commands of the library page: tree menu entries, add buttons, and
 * drag and drop onto the category tree. Each command locates its tree node through page_.locate
 * and runs a dialog where needed. The work then goes through a fresh CategoryEditor or
 * LibraryIntake, while a Busy guard disables the page and tree and shows progress_. Commands
 * record a node's name path before the work and find the node again with nodeAt after rebuilding.
 * Questions and messages go through WindowPrompter, parented to the page.
 */
#include "client/library/ui/librarycommands.h"

#include "client/library/categoryedit.h"
#include "client/library/categoryforms.h"
#include "client/library/intake.h"
#include "client/library/library.h"
#include "client/library/records.h"
#include "client/library/ui/categorydialog.h"
#include "client/library/ui/categorywizard.h"
#include "client/library/ui/deletedialog.h"
#include "client/library/ui/librarypage.h"
#include "client/library/ui/progresswindow.h"
#include "client/library/ui/recordmodel.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

namespace zv::client::library::ui {

namespace {

// The MIME type Qt item views put on drags of their own items; eventFilter uses it to tell drags
// started inside the tree.
const QString kTreeItemsMime = QStringLiteral("application/x-qabstractitemmodeldatalist");
const QString kMoveText = QStringLiteral("根据文件大小，操作需要几秒或几分钟。请稍等......");

// Names of the direct children of item, given to the property dialog as sibling names; a null item
// gives an empty list.
QStringList childTexts(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

} // namespace

// Questions and messages of the commands through the message box seam.
class LibraryCommands::WindowPrompter : public Prompter {
public:
    explicit WindowPrompter(QWidget *parent) : parent_(parent) {}
    bool askYesNo(const QString &caption, const QString &text, bool warning) override
    {
        // The warning flag picks the warning icon over the question icon; tell likewise picks warn
        // over inform.
        return zv::ui::askYesNo(parent_, text, caption, warning ? QMessageBox::Warning : QMessageBox::Question);
    }
    void tell(const QString &caption, const QString &text, bool warning) override
    {
        if (warning)
            zv::ui::warn(parent_, text, caption);
        else
            zv::ui::inform(parent_, text, caption);
    }

private:
    QWidget *parent_;
};

// While a command runs: the library panel and the tree are disabled and the
// progress window is shown; at the end it closes (or stays with the list of
// skipped files) and the panel is enabled again.
class LibraryCommands::Busy {
public:
    // Resets progress_ to its usual form, sets the range 0..maximum at value 0, disables the page
    // and tree, then shows and raises the window. Callers without a count pass 0.
    Busy(LibraryCommands &owner, int maximum, const QString &text = {}) : owner_(owner)
    {
        TForm_progress *p = owner_.progress_;
        p->restoreUsual();
        if (!text.isEmpty())
            p->setText(text);
        p->setMaximum(maximum);
        p->setValue(0);
        owner_.page_.setEnabled(false);
        owner_.tree_->setEnabled(false);
        p->show();
        p->raise();
        p->keepResponsive();
    }
    // Runs at the end of each command's inner block, also on early return or exception, so the
    // page and tree are enabled again before any later message or rebuild.
    ~Busy()
    {
        owner_.progress_->finish();
        owner_.page_.setEnabled(true);
        owner_.tree_->setEnabled(true);
    }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

private:
    LibraryCommands &owner_;
};

LibraryCommands::LibraryCommands(LibraryPage &page, LocalLibrary &library, QTreeWidget *tree)
    : QObject(&page), page_(page), library_(library), tree_(tree), progress_(new TForm_progress(&page)),
      prompter_(std::make_unique<WindowPrompter>(&page))
{
    auto named = [](auto *object, const char *name) {
        object->setObjectName(QString::fromLatin1(name));
        return object;
    };
    // The category and file entries are appended to the page's tree menu after a separator;
    // updateMenu shows or hides them per node.
    QMenu *menu = page_.PopupMenu_tree;
    menu->addSeparator();
    MenuItem_addcategory = named(menu->addAction(QStringLiteral("添加新类别(&A)")), "MenuItem_addcategory");
    MenuItem_property = named(menu->addAction(QStringLiteral("属性(&P)")), "MenuItem_property");
    MenuItem_deletecategory = named(menu->addAction(QStringLiteral("删除此类别(&D)")), "MenuItem_deletecategory");
    menu->addSeparator();
    MenuItem_addfile = named(menu->addAction(QStringLiteral("添加文件(&F)")), "MenuItem_addfile");
    MenuItem_addfolder = named(menu->addAction(QStringLiteral("添加文件夹(&N)")), "MenuItem_addfolder");
    MenuItem_paste = named(menu->addAction(QStringLiteral("粘贴(&V)")), "MenuItem_paste");
    connect(menu, &QMenu::aboutToShow, this, &LibraryCommands::updateMenu);
    connect(MenuItem_addcategory, &QAction::triggered, this, &LibraryCommands::addCategory);
    connect(MenuItem_property, &QAction::triggered, this, &LibraryCommands::properties);
    connect(MenuItem_deletecategory, &QAction::triggered, this, &LibraryCommands::deleteCategory);
    connect(MenuItem_addfile, &QAction::triggered, this, &LibraryCommands::addFiles);
    connect(MenuItem_addfolder, &QAction::triggered, this, &LibraryCommands::addFolder);
    connect(MenuItem_paste, &QAction::triggered, this, &LibraryCommands::paste);

    QMenu *records = page_.PopupMenu_records;
    MenuItem_copy = named(new QAction(QStringLiteral("复制(&C)"), records), "MenuItem_copy");
    records->insertAction(page_.MenuItem_delete, MenuItem_copy);
    connect(MenuItem_copy, &QAction::triggered, this, &LibraryCommands::copyRecords);
    // Copy is enabled only while rows are selected, checked again each time the record menu opens.
    connect(records, &QMenu::aboutToShow, this, [this] { MenuItem_copy->setEnabled(!page_.selectedRows().isEmpty()); });

    Button_addfile = named(new QPushButton(QStringLiteral("添加文件")), "Button_addfile");
    Button_addfolder = named(new QPushButton(QStringLiteral("添加文件夹")), "Button_addfolder");
    // Both buttons act on the current tree node; follow below keeps them enabled only for nodes
    // that take files.
    for (QPushButton *b : {Button_addfile, Button_addfolder})
        b->setToolTip(QStringLiteral("添加到左侧选中的类别"));
    connect(Button_addfile, &QPushButton::clicked, this, &LibraryCommands::addFiles);
    connect(Button_addfolder, &QPushButton::clicked, this, &LibraryCommands::addFolder);

    // All tree wiring, including drag and drop and button tracking, is skipped when tree_ is null.
    if (tree_) {
        tree_->setDragEnabled(true);
        tree_->setAcceptDrops(true);
        tree_->viewport()->setAcceptDrops(true);
        tree_->setDragDropMode(QAbstractItemView::DragDrop);
        tree_->setDropIndicatorShown(true);
        // The viewport filter takes over every drag enter, move and drop on the tree; see
        // eventFilter.
        tree_->viewport()->installEventFilter(this);
        connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
            if (page_.nodeKind(item) == NodeKind::Wizard)
                runWizard();
        });
        const auto follow = [this] {
            const bool files = takesFiles(tree_->currentItem());
            Button_addfile->setEnabled(files);
            Button_addfolder->setEnabled(files);
        };
        connect(tree_, &QTreeWidget::currentItemChanged, this, follow);
        // Called once so the buttons match the item that is current at construction.
        follow();
    }
}

LibraryCommands::~LibraryCommands() = default;

// Builds a CategoryEditor over the current library, categories and links for one command; each
// command makes its own and drops it at the end. The wait hook defers to context.wait when one is
// set.
std::unique_ptr<CategoryEditor> LibraryCommands::makeEditor()
{
    auto editor = std::make_unique<CategoryEditor>(library_, page_.categories(), page_.folderLinks(),
                                                   context.fileTypes(), context.userId(), context.natLogPath,
                                                   *prompter_, *progress_);
    editor->wait = [this](int ms) {
        if (context.wait) {
            context.wait(ms);
            return;
        }
        // The pause lets the node see the removals; the window keeps painting
        // meanwhile, with the library panel disabled.
        page_.setEnabled(false);
        QDeadlineTimer deadline(ms);
        // Events are processed in slices of up to 20 ms with user input excluded, so the wait
        // lasts about ms while clicks and keys are held back.
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        page_.setEnabled(true);
    };
    return editor;
}

// Only category and sub-category nodes take files, sub-categories, moves and drops; a null node is
// always rejected.
bool LibraryCommands::takesFiles(const QTreeWidgetItem *node) const
{
    const NodeKind kind = page_.nodeKind(node);
    return node && (kind == NodeKind::Category || kind == NodeKind::SubCategory);
}

// On the local root, only the add-category entry shows, and it leads to the wizard. Paste shows on
// categories but is enabled only while the clipboard holds file paths.
void LibraryCommands::updateMenu()
{
    const QTreeWidgetItem *item = tree_->currentItem();
    const NodeKind kind = page_.nodeKind(item);
    const bool category = takesFiles(item);
    MenuItem_addcategory->setVisible(category || kind == NodeKind::Local);
    MenuItem_property->setVisible(category);
    MenuItem_deletecategory->setVisible(category);
    MenuItem_addfile->setVisible(category);
    MenuItem_addfolder->setVisible(category);
    MenuItem_paste->setVisible(category);
    MenuItem_paste->setEnabled(!zv::ui::filePathsFromMime(QApplication::clipboard()->mimeData()).isEmpty());
}

// Top-level nodes add no name because they have no parent; for example, sub-category B under
// category A gives [A, B].
QStringList LibraryCommands::namesPath(const QTreeWidgetItem *item) const
{
    // From the category down to the node; empty for any other node.
    QStringList names;
    for (; item && item->parent(); item = item->parent())
        names.prepend(item->text(0));
    return names;
}

// Walks down from top-level item 1, the root runWizard reads the local children from, matching
// each name in turn. At the first name not found it stops and returns the deepest node reached, so
// an empty list gives the root and a removed node gives its nearest surviving ancestor.
QTreeWidgetItem *LibraryCommands::nodeAt(const QStringList &names) const
{
    QTreeWidgetItem *node = tree_->topLevelItem(1);
    for (const QString &name : names) {
        QTreeWidgetItem *next = nullptr;
        for (int i = 0; node && i < node->childCount(); ++i) {
            if (node->child(i)->text(0) == name) {
                next = node->child(i);
                break;
            }
        }
        if (!next)
            break;
        node = next;
    }
    return node;
}

// Rebuilds every category node, expands the ancestors of the node found for names, and lists that
// node without selecting a row.
void LibraryCommands::rebuild(const QStringList &names)
{
    page_.rebuildCategoryNodes();
    QTreeWidgetItem *node = nodeAt(names);
    for (QTreeWidgetItem *p = node ? node->parent() : nullptr; p; p = p->parent())
        p->setExpanded(true);
    listNode(node, false);
}

// Tree signals are blocked while the node becomes current, and showNode then lists it explicitly.
// With selectLast, the last row of the shown data set is selected and scrolled into view; for
// example, 12 records select row 11.
void LibraryCommands::listNode(QTreeWidgetItem *node, bool selectLast)
{
    if (!node)
        return;
    {
        const QSignalBlocker blocker(tree_);
        tree_->setCurrentItem(node);
    }
    page_.showNode(node);
    const qsizetype rows = library_.ADODataSet1.recordCount();
    if (selectLast && rows > 0) {
        page_.selectRow(rows - 1);
        page_.ListView2->scrollToBottom();
    }
}

// --- Categories ------------------------------------------------------------------------------

bool LibraryCommands::runWizard()
{
    // Builds the list of the local root's children for the wizard's duplicate checks. Fixed names
    // are never matched against categories. Any other name takes the folder of the first category
    // entry with the same name and is marked as a category.
    TForm_wizard wizard(context.categoryBaseFolder, &page_);
    wizard.setPreset(context.presetCategoryName ? context.presetCategoryName() : QStringLiteral("我的分类资源"));
    QList<LocalChild> children;
    const QTreeWidgetItem *local = tree_->topLevelItem(1);
    const QList<CategoryEntry> &entries = page_.categories().entries();
    for (int i = 0; local && i < local->childCount(); ++i) {
        const QString text = local->child(i)->text(0);
        LocalChild child{text, {}, false};
        if (!isFixedChildName(text)) {
            for (const CategoryEntry &e : entries) {
                if (e.name == text) {
                    child.folder = e.folder;
                    child.category = true;
                    break;
                }
            }
        }
        children << child;
    }
    wizard.setLocalChildren(children);
    page_.runDialog(wizard);
    if (wizard.result() != QDialog::Accepted)
        return false;

    const NewCategory input{wizard.categoryName(), wizard.folder(), wizard.kind(),
                            wizard.publisher(),    wizard.phase(),  wizard.subject()};
    // The inner block ends Busy before any warning is shown; a negative index is reported as the
    // category limit being reached.
    int index = -1;
    {
        Busy busy(*this, 0);
        std::unique_ptr<CategoryEditor> made = makeEditor();
    CategoryEditor &editor = *made;
        index = editor.createCategory(input);
    }
    if (index < 0) {
        zv::ui::warn(&page_, QStringLiteral("类别已满（最多%1个），请先删除不用的类别。").arg(kMaxCategories));
        return false;
    }
    // The new category's name is read by its index after the call; value gives an empty entry for
    // an index out of range.
    rebuild({page_.categories().entries().value(index).name});
    return true;
}

// On the local root this runs the wizard for a top-level category. On a category or sub-category,
// a property dialog adds a sub-category below the node. The dialog is preset with a default name
// and the node's folder plus that name, and it is checked against the node's children.
void LibraryCommands::addCategory()
{
    QTreeWidgetItem *item = tree_->currentItem();
    if (page_.nodeKind(item) == NodeKind::Local) {
        runWizard();
        return;
    }
    const auto location = page_.locate(item);
    if (!takesFiles(item) || !location)
        return;
    TForm_property dialog(&page_);
    PropertyForm form;
    form.title = QStringLiteral("新建类别");
    form.name = QStringLiteral("新建类别");
    form.folderName = QStringLiteral("新建类别");
    form.pathLine = location->folder + QStringLiteral("新建类别");
    form.siblingNames = childTexts(item);
    form.newCategory = true;
    dialog.setForm(form);
    page_.runDialog(dialog);
    if (dialog.result() != QDialog::Accepted)
        return;
    std::unique_ptr<CategoryEditor> made = makeEditor();
    CategoryEditor &editor = *made;
    if (editor.addSubCategory(location->categoryIndex, location->lineIndex, dialog.categoryName(),
                              dialog.folderPath())
        < 0)
        return;
    // The new node's path is the current node's path plus the entered name.
    rebuild(namesPath(item) << dialog.categoryName());
}

// A category shows its stored folder and may browse for another. A sub-category shows the last
// segment of its folder, without the trailing slash, and cannot browse; for example, /data/A/B/
// gives the name B and the path /data/A/B. Siblings come from the parent's children.
void LibraryCommands::properties()
{
    QTreeWidgetItem *item = tree_->currentItem();
    const auto location = page_.locate(item);
    if (!takesFiles(item) || !location)
        return;
    const bool category = page_.nodeKind(item) == NodeKind::Category;
    const CategoryEntry entry = page_.categories().entries().value(location->categoryIndex);
    const QString folder = platform::withoutTrailingSlash(location->folder);
    TForm_property dialog(&page_);
    PropertyForm form;
    form.title = QStringLiteral("类别属性");
    form.name = item->text(0);
    form.folderName = category ? entry.folder : folder.section(u'/', -1);
    form.pathLine = category ? entry.folder : folder;
    form.browse = category;
    form.siblingNames = childTexts(item->parent());
    dialog.setForm(form);
    page_.runDialog(dialog);
    if (dialog.result() != QDialog::Accepted)
        return;
    std::unique_ptr<CategoryEditor> made = makeEditor();
    CategoryEditor &editor = *made;
    QStringList names = namesPath(item);
    if (category) {
        if (!editor.rebindCategory(location->categoryIndex, dialog.categoryName(), dialog.folderPath()))
            return;
    } else if (!editor.renameSubCategory(location->categoryIndex, location->lineIndex, dialog.categoryName(),
                                         dialog.folderPath())) {
        return;
    }
    // Only the last name changes, so the renamed node is found again after the rebuild.
    names.last() = dialog.categoryName();
    rebuild(names);
}

// Hiding Panel_file selects the category form, and CheckBox1 decides whether the folder is deleted
// too; a closed or cancelled dialog leaves confirmed false.
void LibraryCommands::deleteCategory()
{
    QTreeWidgetItem *item = tree_->currentItem();
    const auto location = page_.locate(item);
    if (!takesFiles(item) || !location)
        return;
    TForm_delete dialog(&page_);
    dialog.Panel_file->hide();
    page_.runDialog(dialog);
    if (!dialog.confirmed())
        return;
    const bool withFolder = dialog.CheckBox1->isChecked();
    QTreeWidgetItem *parent = item->parent();
    const int at = parent->indexOfChild(item);
    // The node listed afterwards is the previous sibling, or the parent when the deleted node was
    // the first child; its path is taken now because the deleted item goes away.
    const QStringList previous = at > 0 ? namesPath(parent->child(at - 1)) : namesPath(parent);
    std::unique_ptr<CategoryEditor> made = makeEditor();
    CategoryEditor &editor = *made;
    const bool deleted = page_.nodeKind(item) == NodeKind::Category
                             ? editor.deleteCategory(location->categoryIndex, withFolder)
                             : editor.deleteSubCategory(location->categoryIndex, location->lineIndex, withFolder);
    if (!deleted)
        return;
    // Links are saved only after either kind of delete has succeeded, and before the tree is
    // rebuilt.
    page_.saveLinks();
    rebuild(previous);
    if (previous.isEmpty() && at > 0)
        listNode(tree_->topLevelItem(1)->child(at - 1), false);
}

// Reorders only between siblings that both take files. A category moves to the target category's
// index; a sub-category moves to the target's line within its own category. The dragged node's
// path is kept so it can be listed again after the rebuild.
void LibraryCommands::moveNode(QTreeWidgetItem *dragged, QTreeWidgetItem *target)
{
    if (!dragged || !target || dragged == target || dragged->parent() != target->parent())
        return;
    if (!takesFiles(dragged) || !takesFiles(target))
        return;
    const auto from = page_.locate(dragged);
    const auto to = page_.locate(target);
    if (!from || !to)
        return;
    std::unique_ptr<CategoryEditor> made = makeEditor();
    CategoryEditor &editor = *made;
    const QStringList names = namesPath(dragged);
    const bool moved = page_.nodeKind(dragged) == NodeKind::Category
                           ? editor.moveCategory(from->categoryIndex, to->categoryIndex)
                           : editor.moveSubCategory(from->categoryIndex, from->lineIndex, to->lineIndex);
    if (moved)
        rebuild(names);
}

// Collects the keys of the selected rows before the move, since the moved records leave the shown
// list; with no selection, nothing happens.
void LibraryCommands::moveRecordsTo(QTreeWidgetItem *node)
{
    const auto location = page_.locate(node);
    if (!takesFiles(node) || !location)
        return;
    QList<RecordKey> keys;
    for (const qsizetype row : page_.selectedRows())
        keys << recordKeyAt(library_, row);
    if (keys.isEmpty())
        return;
    {
        // Progress counts one step per record key.
        Busy busy(*this, static_cast<int>(keys.size()), kMoveText);
        std::unique_ptr<CategoryEditor> made = makeEditor();
    CategoryEditor &editor = *made;
        editor.moveRecords(keys, location->categoryIndex, location->lineIndex);
    }
    // The list stays on the node it showed, without the records moved away.
    listNode(tree_->currentItem(), false);
}

// --- Files and folders -----------------------------------------------------------------------

void LibraryCommands::addFiles()
{
    // Files are added one by one, stepping progress after each. The loop stops early once the
    // progress window reports stopped, and files already handled stay added.
    QTreeWidgetItem *node = tree_->currentItem();
    const auto location = page_.locate(node);
    if (!takesFiles(node) || !location)
        return;
    const QStringList files = zv::ui::chooseFiles({&page_, QStringLiteral("添加文件"), {}, {}});
    if (files.isEmpty())
        return;
    bool changed = false;
    int added = 0;
    {
        Busy busy(*this, static_cast<int>(files.size()));
        LibraryIntake intake(library_, page_.categories(), page_.folderLinks(), context.fileTypes(),
                             context.userId(), *prompter_, *progress_);
        for (qsizetype i = 0; i < files.size() && !progress_->stopped(); ++i) {
            intake.addFile(location->categoryIndex, location->lineIndex, files[i]);
            progress_->setValue(static_cast<int>(i + 1));
            progress_->keepResponsive();
        }
        // The results are read while the intake still exists; it is destroyed at the end of the
        // block.
        changed = intake.linesChanged();
        added = intake.recordsAdded();
    }
    // The tree is rebuilt only when category lines changed. The node is then found again by path,
    // and the last record is selected when any were added.
    if (changed)
        rebuild(namesPath(node));
    listNode(nodeAt(namesPath(node)), added > 0);
}

void LibraryCommands::addFolder()
{
    // The chosen folder goes through addEntries as a non-drop, like a paste.
    QTreeWidgetItem *node = tree_->currentItem();
    if (!takesFiles(node))
        return;
    const QString folder = zv::ui::chooseFolder({&page_, QStringLiteral("添加文件夹中的文件到资源列表。"), {}});
    if (folder.isEmpty())
        return;
    addEntries(node, {folder}, false);
}

void LibraryCommands::paste()
{
    QTreeWidgetItem *node = tree_->currentItem();
    if (!takesFiles(node))
        return;
    const QStringList paths = zv::ui::filePathsFromMime(QApplication::clipboard()->mimeData());
    if (!paths.isEmpty())
        addEntries(node, paths, false);
}

// The target is listed before the intake runs, and addEntries lists it again once the intake ends.
void LibraryCommands::dropFiles(QTreeWidgetItem *node, const QStringList &paths)
{
    if (!takesFiles(node) || paths.isEmpty())
        return;
    listNode(node, false);
    addEntries(node, paths, true);
}

// The progress range comes from LibraryIntake::progressMaximum over all the paths. The tree is
// rebuilt only when lines changed, and the node is found again by its path.
void LibraryCommands::addEntries(QTreeWidgetItem *node, const QStringList &paths, bool drop)
{
    const auto location = page_.locate(node);
    if (!location)
        return;
    const QStringList names = namesPath(node);
    bool changed = false;
    bool added = false;
    {
        Busy busy(*this, LibraryIntake::progressMaximum(paths));
        LibraryIntake intake(library_, page_.categories(), page_.folderLinks(), context.fileTypes(),
                             context.userId(), *prompter_, *progress_);
        // Every added folder gets its links, also when it came from the
        // folder picker or the clipboard: its sub-category then lists the
        // records of the files that stayed where they are.
        intake.addEntries(location->categoryIndex, location->lineIndex, paths, true);
        changed = intake.linesChanged();
        added = intake.filesAdded();
    }
    // Links are saved after every intake, also when nothing was added.
    page_.saveLinks();
    if (changed)
        rebuild(names);
    QTreeWidgetItem *target = nodeAt(names);
    listNode(target, added);
    // singleShot(0) runs after the pending events; with page_ as context, the call is dropped if
    // the page is destroyed first.
    if (drop && added) {
        // The details of the last record follow once the list has settled.
        QTimer::singleShot(0, &page_, [this] {
            const qsizetype rows = library_.ADODataSet1.recordCount();
            if (rows > 0)
                page_.selectRow(rows - 1);
        });
    }
}

// Files missing on disk are reported, then the data set is requeried and the list refreshed. The
// files that were found are still copied.
void LibraryCommands::copyRecords()
{
    QList<RecordKey> keys;
    for (const qsizetype row : page_.selectedRows())
        keys << recordKeyAt(library_, row);
    if (keys.isEmpty())
        return;
    const ClipboardFiles files = filesForClipboard(library_, keys);
    if (!files.missing.isEmpty()) {
        zv::ui::inform(&page_, QStringLiteral("没有在指定的路径中找到该文件，该信息将自动从资源列表中删除。"));
        library_.ADODataSet1.requery();
        page_.refreshList();
    }
    // The failure message shows when no file was found or the clipboard could not take the paths.
    if (files.paths.isEmpty() || !zv::ui::putFilesOnClipboard(files.paths))
        zv::ui::inform(&page_, QStringLiteral("复制失败!"));
}

// --- Dragging onto the tree ------------------------------------------------------------------

bool LibraryCommands::handleDrop(QTreeWidgetItem *target, const QMimeData *data, bool fromTree)
{
    // Decides by payload in a fixed order: record rows move the selected records, a drag from the
    // tree reorders siblings, and anything else is read as file paths. It returns false when the
    // target can't take the drop, so the caller ignores it.
    if (!target || !data)
        return false;
    if (data->hasFormat(kRecordRowsMime)) {
        if (!takesFiles(target))
            return false;
        moveRecordsTo(target);
        return true;
    }
    if (fromTree) {
        // The dragged item is taken to be the tree's current item, the one the drag started from.
        QTreeWidgetItem *dragged = tree_->currentItem();
        if (!dragged || dragged == target || dragged->parent() != target->parent() || !takesFiles(target))
            return false;
        moveNode(dragged, target);
        return true;
    }
    const QStringList paths = zv::ui::filePathsFromMime(data);
    if (paths.isEmpty() || !takesFiles(target))
        return false;
    dropFiles(target, paths);
    return true;
}

// Handles drag enter, move and drop on the tree viewport and returns true for each, so the tree's
// own drop handling never runs; every other event passes through.
bool LibraryCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (!tree_ || watched != tree_->viewport())
        return QObject::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    auto *drop = static_cast<QDropEvent *>(event);
    QTreeWidgetItem *target = tree_->itemAt(drop->position().toPoint());
    const QMimeData *data = drop->mimeData();
    // A drag counts as coming from the tree only when it carries the item-model type and lacks the
    // record-row type.
    const bool fromTree = data && data->hasFormat(kTreeItemsMime) && !data->hasFormat(kRecordRowsMime);
    if (type == QEvent::DragEnter) {
        // Entering accepts any drag it may take somewhere; each move decides per node.
        const bool ours = data && (data->hasFormat(kRecordRowsMime) || fromTree || data->hasUrls());
        ours ? drop->acceptProposedAction() : drop->ignore();
        return true;
    }
    if (type == QEvent::DragMove) {
        bool ok = takesFiles(target);
        if (ok && fromTree) {
            QTreeWidgetItem *dragged = tree_->currentItem();
            ok = dragged && dragged != target && dragged->parent() == target->parent();
        }
        if (ok) {
            // Tree and record moves show a move action; file drops show a copy.
            drop->setDropAction(fromTree || data->hasFormat(kRecordRowsMime) ? Qt::MoveAction : Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    // The tree never moves its items itself: the command rebuilds them.
    if (handleDrop(target, data, fromTree)) {
        // Reporting CopyAction keeps a source view from deleting its dragged rows, as Qt item
        // views do after an accepted move.
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
    } else {
        drop->ignore();
    }
    return true;
}

} // namespace zv::client::library::ui
