/*
 * Builds the library page's local tab: a record table fed by RecordModel, a detail panel for
 * editing one record's catalogue fields, and popup menus for the records and for the category
 * tree. The add buttons and the category commands come from LibraryCommands. loadTree reads the
 * category file and the folder links and rebuilds the category nodes. showNode turns a tree node
 * into a statement that LocalLibrary runs; the model is then refreshed and the tab caption set.
 * Selecting a single row fills the detail panel, and saveDetails writes it back through saveRecord
 * and then selects the record again. Dialogs go through the replaceable runDialog hook.
 */
#include "client/library/ui/librarypage.h"

#include "client/library/catalogue.h"
#include "client/library/library.h"
#include "client/library/localsearch.h"
#include "client/library/ui/deletedialog.h"
#include "client/library/ui/librarycommands.h"
#include "client/library/ui/recordmodel.h"
#include "client/library/ui/searchdialog.h"
#include "client/ui/widgetkit.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zv::client::library::ui {

using client::ui::comboBox;
using client::ui::named;

namespace {

// Score choices: indexes 0 to 4 stand for one to five stars, and the sixth, empty item means no
// score.
const QStringList kStars{QStringLiteral("★"), QStringLiteral("★★"), QStringLiteral("★★★"), QStringLiteral("★★★★"),
                         QStringLiteral("★★★★★"), QString()};
// Index of the empty score item. fillDetails maps a score of 3 to index 2, and detailsFromControls
// maps index 2 back to 3 and index 5 to 0.
constexpr int kEmptyStars = 5;

// Applied to the whole page in the constructor. The id selectors match the object names that
// named() gives the widgets.
const char *kStyle = R"(
#PageControl_local::pane { border: none; }
#Panel_detail { background: #f7f9fc; border-top: 1px solid #d3dde8; }
#Panel_detail QLabel { color: #37465a; }
#Panel_detail #Label_hint1, #Panel_detail #Label_hint2 { color: #d0312d; }
#Panel_detail #Label_points { color: #e0761c; }
#Panel_detail #Label_path { color: #6b7b8e; }
QTableView { border: none; font-size: 12px; selection-background-color: #2a8fd6; }
)";

// Category nodes: image 1 (a closed folder), image 2 when selected (an open one).
QIcon categoryIcon()
{
    // A function-local static, so the icon is built on the first call and every category node then
    // shares it.
    static const QIcon icon = [] {
        QIcon i;
        const QStyle *style = QApplication::style();
        i.addPixmap(style->standardIcon(QStyle::SP_DirClosedIcon).pixmap(16, 16), QIcon::Normal);
        i.addPixmap(style->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16), QIcon::Selected);
        return i;
    }();
    return icon;
}

} // namespace

// programDirectory is joined to file names with no separator added, so it must already end in one.
LibraryPage::LibraryPage(LocalLibrary &library, QTreeWidget *tree, const QString &programDirectory, QWidget *parent)
    : QWidget(parent), library_(library), tree_(tree), programDirectory_(programDirectory),
      categories_(programDirectory + QStringLiteral("computer/dir_info.obj"))
{
    setObjectName(QStringLiteral("LibraryPage"));
    setStyleSheet(QString::fromUtf8(kStyle));
    // By default a dialog runs modally. deleteSelected and openSearch show their dialogs only
    // through this hook, so it can be replaced.
    runDialog = [](QDialog &dialog) { dialog.exec(); };
    // model_ must exist before buildList, which hands it to ListView2.
    model_ = new RecordModel(library_, programDirectory_, this);
    buildList();
    buildDetailPanel();
    buildMenus();
    // Created after the list and menus are built, and before the button row below, which reads its
    // Button_addfile and Button_addfolder.
    commands_ = new LibraryCommands(*this, library_, tree_);

    auto *splitter = new QSplitter(Qt::Vertical, TabSheet_local);
    auto *listPart = new QWidget(splitter);
    {
        auto *l = new QVBoxLayout(listPart);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        auto *buttons = new QHBoxLayout;
        buttons->setContentsMargins(6, 4, 6, 0);
        // The buttons appear left to right in this order, with the two add buttons first.
        for (QPushButton *b : {commands_->Button_addfile, commands_->Button_addfolder, Button_preview, Button_clear,
                               Button_delete, Button_showall, Button_query})
            buttons->addWidget(b);
        buttons->addStretch();
        l->addLayout(buttons);
        l->addWidget(ListView2, 1);
    }
    splitter->addWidget(listPart);
    splitter->addWidget(Panel_detail);
    // The list takes any extra height and the detail panel keeps its own. Neither part can be
    // collapsed to nothing by dragging the splitter.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);
    (new QVBoxLayout(TabSheet_local))->addWidget(splitter);
    TabSheet_local->layout()->setContentsMargins(0, 0, 0, 0);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(PageControl_local);

    // Deep sub-categories scroll sideways instead of being cut short.
    tree_->setIndentation(14);
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Right clicks on the tree go to onTreeMenu, which decides whether a menu appears at all.
    connect(tree_, &QWidget::customContextMenuRequested, this, &LibraryPage::onTreeMenu);
}

LibraryPage::~LibraryPage() = default;

void LibraryPage::buildList()
{
    PageControl_local = named(new QTabWidget(this), "PageControl_local");
    PageControl_local->setDocumentMode(true);
    TabSheet_local = named(new QWidget(PageControl_local), "TabSheet_local");
    // The tab starts with a caption for zero records. Later captions come from setCaption.
    PageControl_local->addTab(TabSheet_local, localListCaption(0));

    auto button = [this](const char *name, const QString &text) {
        auto *b = named(new QPushButton(text, TabSheet_local), name);
        // Keeps these buttons from becoming the default button pressed by Enter.
        b->setAutoDefault(false);
        return b;
    };
    Button_preview = button("Button_preview", QStringLiteral("预览资源"));
    Button_clear = button("Button_clear", QStringLiteral("清空资源列表"));
    Button_delete = button("Button_delete", QStringLiteral("删除"));
    Button_showall = button("Button_showall", QStringLiteral("显示所有"));
    Button_query = button("Button_query", QStringLiteral("查询"));
    connect(Button_preview, &QPushButton::clicked, this, &LibraryPage::openResource);
    connect(Button_clear, &QPushButton::clicked, this, &LibraryPage::clearList);
    connect(Button_delete, &QPushButton::clicked, this, &LibraryPage::deleteSelected);
    connect(Button_showall, &QPushButton::clicked, this, &LibraryPage::showAll);
    connect(Button_query, &QPushButton::clicked, this, &LibraryPage::openSearch);

    ListView2 = named(new QTableView(TabSheet_local), "ListView2");
    ListView2->setModel(model_);
    ListView2->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView2->setDragEnabled(true);
    ListView2->setDragDropMode(QAbstractItemView::DragOnly);
    ListView2->setShowGrid(false);
    ListView2->setAlternatingRowColors(true);
    ListView2->setWordWrap(false);
    ListView2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView2->verticalHeader()->hide();
    ListView2->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ListView2->verticalHeader()->setDefaultSectionSize(22);
    ListView2->horizontalHeader()->setHighlightSections(false);
    ListView2->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    int column = 0;
    // Widths for the first eight columns; the last column then stretches to fill the row.
    for (int width : {190, 70, 90, 76, 64, 80, 50, 50})
        ListView2->setColumnWidth(column++, width);
    ListView2->horizontalHeader()->setStretchLastSection(true);
    ListView2->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView2, &QWidget::customContextMenuRequested, this, &LibraryPage::onRecordMenu);
    connect(ListView2, &QAbstractItemView::clicked, this, &LibraryPage::showDetails);
    // A double click opens a file only when exactly one row is selected.
    connect(ListView2, &QAbstractItemView::doubleClicked, this, [this] {
        if (selectedRows().size() == 1)
            openResource();
    });
    // Selecting a single row fills the panel. A multi-row selection fills it only through a click,
    // and showDetails then loads every selected key.
    connect(ListView2->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (selectedRows().size() == 1)
            showDetails();
    });
}

void LibraryPage::buildDetailPanel()
{
    Panel_detail = named(new QWidget(this), "Panel_detail");
    Panel_detail->setAttribute(Qt::WA_StyledBackground);
    Edit_name = named(new QLineEdit(Panel_detail), "Edit_name");
    // Subject, phase, publisher, teaching function and sort get fixed choice lists here. Grade,
    // chapter and section start empty and are filled on focus by eventFilter.
    ComboBox_subject = comboBox(Panel_detail, "ComboBox_subject", true, subjectChoices());
    ComboBox_phase = comboBox(Panel_detail, "ComboBox_phase", true, phaseChoices());
    ComboBox_publisher = comboBox(Panel_detail, "ComboBox_publisher", true, publisherChoices());
    ComboBox_grade = comboBox(Panel_detail, "ComboBox_grade", true);
    ComboBox_chapter = comboBox(Panel_detail, "ComboBox_chapter", true);
    ComboBox_section = comboBox(Panel_detail, "ComboBox_section", true);
    Edit_ken = named(new QLineEdit(Panel_detail), "Edit_ken");
    ComboBox_zhuanti = comboBox(Panel_detail, "ComboBox_zhuanti", true, zhuantiChoices());
    ComboBox_sort = comboBox(Panel_detail, "ComboBox_sort", true, sortChoices());
    ComboBox_score = comboBox(Panel_detail, "ComboBox_score", false, kStars);
    // A new panel starts on the empty score item.
    ComboBox_score->setCurrentIndex(kEmptyStars);
    Memo_resume = named(new QPlainTextEdit(Panel_detail), "Memo_resume");
    Memo_resume->setFixedHeight(44);
    CheckBox_share = named(new QCheckBox(Panel_detail), "CheckBox_share");
    Label_points = named(new QLabel(QStringLiteral("(可获取积分)"), Panel_detail), "Label_points");
    Label_path = named(new QLabel(Panel_detail), "Label_path");
    Label_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The licence box and the note memo stay hidden, but fillDetails still fills them and
    // detailsFromControls reads them, so saving writes their values back.
    ComboBox_licence = comboBox(Panel_detail, "ComboBox_licence", false, client::ui::numbers(0, 5));
    ComboBox_licence->hide();
    Memo_note = named(new QPlainTextEdit(Panel_detail), "Memo_note");
    Memo_note->hide();
    Label_hint1 = named(new QLabel(QStringLiteral("详细填写分类信息可有"), Panel_detail), "Label_hint1");
    Label_hint2 = named(new QLabel(QStringLiteral("助于您获得更多的积分。"), Panel_detail), "Label_hint2");
    Button_save = named(new QPushButton(QStringLiteral("修改"), Panel_detail), "Button_save");
    Button_reenter = named(new QPushButton(QStringLiteral("重新输入"), Panel_detail), "Button_reenter");
    Button_save->setAutoDefault(false);
    Button_reenter->setAutoDefault(false);
    connect(Button_save, &QPushButton::clicked, this, &LibraryPage::saveDetails);
    connect(Button_reenter, &QPushButton::clicked, this, &LibraryPage::reloadDetails);
    // eventFilter refills these three lists from the current publisher, phase, subject, grade and
    // chapter each time one of them gains focus.
    for (QComboBox *box : {ComboBox_grade, ComboBox_chapter, ComboBox_section})
        box->installEventFilter(this);

    auto *g = new QGridLayout(Panel_detail);
    g->setContentsMargins(8, 6, 8, 4);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(4);
    auto caption = [this](const QString &text) {
        auto *l = new QLabel(text, Panel_detail);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    // Six grid columns: right-aligned captions in the even columns, and fields in columns 1, 3 and
    // 5, which share the spare width (see the stretch set below).
    g->addWidget(caption(QStringLiteral("资源名称：")), 0, 0);
    g->addWidget(Edit_name, 0, 1, 1, 3);
    g->addWidget(caption(QStringLiteral("分类：")), 0, 4);
    g->addWidget(ComboBox_sort, 0, 5);
    g->addWidget(caption(QStringLiteral("学科：")), 1, 0);
    g->addWidget(ComboBox_subject, 1, 1);
    g->addWidget(caption(QStringLiteral("学段：")), 1, 2);
    g->addWidget(ComboBox_phase, 1, 3);
    g->addWidget(caption(QStringLiteral("出版社：")), 1, 4);
    g->addWidget(ComboBox_publisher, 1, 5);
    g->addWidget(caption(QStringLiteral("年级/册：")), 2, 0);
    g->addWidget(ComboBox_grade, 2, 1);
    g->addWidget(caption(QStringLiteral("单元/章：")), 2, 2);
    g->addWidget(ComboBox_chapter, 2, 3);
    g->addWidget(caption(QStringLiteral("小节：")), 2, 4);
    g->addWidget(ComboBox_section, 2, 5);
    g->addWidget(caption(QStringLiteral("知识点：")), 3, 0);
    g->addWidget(Edit_ken, 3, 1);
    g->addWidget(caption(QStringLiteral("教学功能：")), 3, 2);
    g->addWidget(ComboBox_zhuanti, 3, 3);
    g->addWidget(caption(QStringLiteral("评分：")), 3, 4);
    g->addWidget(ComboBox_score, 3, 5);
    g->addWidget(caption(QStringLiteral("资源说明：")), 4, 0, Qt::AlignRight | Qt::AlignTop);
    g->addWidget(Memo_resume, 4, 1, 1, 3);
    auto *side = new QGridLayout;
    side->setHorizontalSpacing(4);
    side->addWidget(caption(QStringLiteral("自动上传：")), 0, 0);
    auto *share = new QHBoxLayout;
    share->addWidget(CheckBox_share);
    share->addWidget(Label_points);
    share->addStretch();
    side->addLayout(share, 0, 1);
    side->addWidget(Label_hint1, 1, 0, 1, 2);
    side->addWidget(Label_hint2, 2, 0, 1, 2);
    // The upload and hint block sits in columns 4 and 5 of row 4, beside the description memo.
    g->addLayout(side, 4, 4, 1, 2);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(Label_path, 1);
    bottom->addWidget(Button_save);
    bottom->addWidget(Button_reenter);
    g->addLayout(bottom, 5, 0, 1, 6);
    for (int c : {1, 3, 5})
        g->setColumnStretch(c, 1);
    // A small minimum width lets a long path be cut off instead of widening the panel.
    Label_path->setMinimumWidth(10);
}

void LibraryPage::buildMenus()
{
    PopupMenu_records = named(new QMenu(this), "PopupMenu_records");
    MenuItem_open = named(PopupMenu_records->addAction(QStringLiteral("打开资源(&O)")), "MenuItem_open");
    MenuItem_folder = named(PopupMenu_records->addAction(QStringLiteral("打开所在目录(&I)")), "MenuItem_folder");
    PopupMenu_records->addSeparator();
    MenuItem_delete = named(PopupMenu_records->addAction(QStringLiteral("删除(&D)")), "MenuItem_delete");
    connect(MenuItem_open, &QAction::triggered, this, &LibraryPage::openResource);
    connect(MenuItem_folder, &QAction::triggered, this, &LibraryPage::openFolder);
    connect(MenuItem_delete, &QAction::triggered, this, &LibraryPage::deleteSelected);
    // Each time the menu is shown, open and open-folder are enabled only for a single selected
    // row, and delete for any selection.
    connect(PopupMenu_records, &QMenu::aboutToShow, this, [this] {
        const qsizetype n = selectedRows().size();
        MenuItem_open->setEnabled(n == 1);
        MenuItem_folder->setEnabled(n == 1);
        MenuItem_delete->setEnabled(n > 0);
    });

    PopupMenu_tree = named(new QMenu(this), "PopupMenu_tree");
    MenuItem_treefolder = named(PopupMenu_tree->addAction(QStringLiteral("打开目录(&O)")), "MenuItem_treefolder");
    MenuItem_treesearch = named(PopupMenu_tree->addAction(QStringLiteral("查询(&S)")), "MenuItem_treesearch");
    connect(MenuItem_treefolder, &QAction::triggered, this, [this] {
        // locate gives nothing for nodes other than categories and sub-categories, so the command
        // does nothing there.
        const auto location = locate(tree_->currentItem());
        if (!location)
            return;
        // The folder is created first, so a category whose folder does not exist yet still opens.
        QDir().mkpath(location->folder);
        zv::ui::shellOpenPath(location->folder);
    });
    connect(MenuItem_treesearch, &QAction::triggered, this, &LibraryPage::openSearch);
}

// --- Tree --------------------------------------------------------------------------------

void LibraryPage::loadTree(bool readLinks)
{
    // A load problem is reported, but the tree is still rebuilt from whatever entries were loaded.
    if (const QString problem = categories_.load(); !problem.isEmpty())
        zv::ui::warn(this, problem);
    // With readLinks false, the links already held in links_ are kept.
    if (readLinks) {
        const FolderLinkFile file = readFolderLinks(programDirectory_ + QStringLiteral("dir.obj"));
        links_ = file.links;
        // A file that was cut short is reported, and the links read up to that point are kept.
        if (file.cutShort)
            zv::ui::warn(this, QStringLiteral("文件读取失败"));
    }

    rebuildCategoryNodes();
    refreshList();
    setCaption(localListCaption(library_.ADODataSet1.recordCount()));
}

void LibraryPage::rebuildCategoryNodes()
{
    // Category nodes live under the second top-level item; nodeKind treats the first as the
    // downloading node. If there is no second item, nothing is rebuilt.
    QTreeWidgetItem *local = tree_->topLevelItem(1);
    if (local) {
        // Category nodes come after the fixed children.
        for (int i = local->childCount() - 1; i >= 0; --i) {
            if (!isFixedChildName(local->child(i)->text(0)))
                delete local->takeChild(i);
        }
        for (const CategoryEntry &entry : categories_.entries()) {
            auto *node = new QTreeWidgetItem(local, {entry.name});
            node->setIcon(0, categoryIcon());
            addSubTree(node, entry);
        }
    }
}

void LibraryPage::addSubTree(QTreeWidgetItem *categoryNode, const CategoryEntry &entry)
{
    const QList<int> parents = subTreeParents(entry.lines);
    QList<QTreeWidgetItem *> nodes(parents.size(), nullptr);
    for (qsizetype i = 0; i < parents.size(); ++i) {
        if (parents[i] == kNoNode)
            continue;
        QTreeWidgetItem *parent = parents[i] == kCategoryParent ? categoryNode : nodes[parents[i]];
        // A parent that was skipped, or that comes later in the list, is still nullptr here, so
        // its child line is dropped too.
        if (!parent)
            continue;
        nodes[i] = new QTreeWidgetItem(parent, {parseFolderLine(entry.lines[i]).name});
        nodes[i]->setIcon(0, categoryIcon());
    }
}

void LibraryPage::saveLinks()
{
    // Writes links_ to dir.obj beside the program and warns when the write fails.
    if (!writeFolderLinks(programDirectory_ + QStringLiteral("dir.obj"), links_))
        zv::ui::warn(this, QStringLiteral("数据保存失败"));
}

NodeKind LibraryPage::nodeKind(const QTreeWidgetItem *item) const
{
    // A null item gives index -1 and so counts as Local. Top-level index 0 is Downloading, and
    // every other top-level item is Local.
    if (!item || !item->parent())
        return tree_->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item)) == 0 ? NodeKind::Downloading
                                                                                     : NodeKind::Local;
    const QString text = item->text(0);
    // Any node two or more levels deep is a sub-category. Direct children of a top-level item are
    // told apart only by their text.
    if (item->parent()->parent())
        return NodeKind::SubCategory;
    if (text == kNodeDownloaded)
        return NodeKind::Downloaded;
    if (text == kNodeWizard)
        return NodeKind::Wizard;
    if (text == kNodeSoftware)
        return NodeKind::Software;
    return NodeKind::Category;
}

QStringList LibraryPage::namesPath(const QTreeWidgetItem *item) const
{
    QStringList names;
    for (; item && item->parent(); item = item->parent())
        names.prepend(item->text(0));
    return names;
}

std::optional<NodeLocation> LibraryPage::locate(const QTreeWidgetItem *item) const
{
    const NodeKind kind = nodeKind(item);
    if (kind != NodeKind::Category && kind != NodeKind::SubCategory)
        return std::nullopt;
    return locateNode(categories_.entries(), namesPath(item));
}

void LibraryPage::showNode(QTreeWidgetItem *item)
{
    const NodeKind kind = nodeKind(item);
    // The !item test is needed because nodeKind reports a null item as Local, not as Downloading.
    if (kind == NodeKind::Downloading || !item)
        return;
    QString folder;
    if (kind == NodeKind::Category || kind == NodeKind::SubCategory) {
        const auto location = locate(item);
        // A node whose category cannot be found lists nothing rather than everything.
        folder = location ? location->folder : QString();
    }
    QString error;
    // If the statement fails, the data set is closed so the list shows nothing. The error text is
    // not shown.
    if (!library_.show(nodeStatement(kind, folder, item->text(0), links_), &error))
        library_.ADODataSet1.close();
    refreshList();
    // The caption changes only when nodeCaption gives one for this kind of node.
    if (const auto caption = nodeCaption(kind, item->text(0), library_.ADODataSet1.recordCount()))
        setCaption(*caption);
}

void LibraryPage::onTreeMenu(const QPoint &pos)
{
    QTreeWidgetItem *item = tree_->itemAt(pos);
    if (!item)
        return;
    // The clicked node becomes current so the menu commands act on it.
    tree_->setCurrentItem(item);
    const NodeKind kind = nodeKind(item);
    const bool category = kind == NodeKind::Category || kind == NodeKind::SubCategory;
    // Only a non-downloading top-level item and category nodes get the menu. A category is listed
    // first, and only a category shows the open-folder item.
    if (kind != NodeKind::Local && !category)
        return;
    MenuItem_treefolder->setVisible(category);
    MenuItem_treesearch->setVisible(true);
    if (category)
        showNode(item);
    PopupMenu_tree->popup(tree_->viewport()->mapToGlobal(pos));
}

// --- List ----------------------------------------------------------------------------------

void LibraryPage::setCaption(const QString &caption)
{
    // The tab text and the signal always carry the same caption.
    PageControl_local->setTabText(0, caption);
    emit captionChanged(caption);
}

void LibraryPage::refreshList()
{
    model_->refresh();
}

void LibraryPage::rerun()
{
    library_.ADODataSet1.requery();
    refreshList();
}

QList<qsizetype> LibraryPage::selectedRows() const
{
    QList<qsizetype> rows;
    for (const QModelIndex &index : ListView2->selectionModel()->selectedRows())
        rows << index.row();
    // Rows come back in ascending order, so first() is always the topmost selected row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LibraryPage::selectRow(qsizetype row)
{
    // Out-of-range rows are ignored; with an empty model, row -1 is ignored this way.
    if (row < 0 || row >= model_->rowCount())
        return;
    const QModelIndex index = model_->index(static_cast<int>(row), 0);
    ListView2->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ListView2->setCurrentIndex(index);
    ListView2->scrollTo(index);
}

void LibraryPage::onRecordMenu(const QPoint &pos)
{
    PopupMenu_records->popup(ListView2->viewport()->mapToGlobal(pos));
}

void LibraryPage::openResource()
{
    // Only the first selected row is opened.
    const QList<qsizetype> rows = selectedRows();
    if (rows.isEmpty())
        return;
    const QString file = recordFilePath(library_, rows.first());
    if (QFileInfo(file).isFile()) {
        zv::ui::shellOpenPath(file);
        return;
    }
    zv::ui::warn(this, QStringLiteral("没有在指定的路径中找到该文件，该信息将自动从资源列表中删除。"));
    // A missing file removes its record, the statement runs again, and the same row index is
    // selected, clamped to the new end. Removing row 4 of 5 rows selects row 3, and an emptied
    // list gives -1, which selectRow ignores.
    removeRecordAt(library_, rows.first());
    rerun();
    selectRow(qMin<qsizetype>(rows.first(), model_->rowCount() - 1));
}

void LibraryPage::openFolder()
{
    const QList<qsizetype> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // The folder comes from the record key's path; a record with no path does nothing.
    const QString folder = recordKeyAt(library_, rows.first()).path;
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    zv::ui::shellOpenPath(folder);
}

void LibraryPage::deleteSelected()
{
    const QList<qsizetype> rows = selectedRows();
    if (rows.isEmpty())
        return;
    TForm_delete dialog(this);
    // The file panel is shown only for this use of the dialog and hidden again afterwards.
    // CheckBox2's state is passed on to deleteRecords.
    dialog.Panel_file->show();
    runDialog(dialog);
    dialog.Panel_file->hide();
    if (!dialog.confirmed())
        return;
    // The model is marked not ready while the records are removed and ready again afterwards. The
    // detail panel is cleared, because the old selection is gone.
    model_->setReady(false);
    deleteRecords(library_, rows, dialog.CheckBox2->isChecked());
    model_->setReady(true);
    clearDetails();
}

void LibraryPage::clearList()
{
    // Asks before clearing; anything other than Ok leaves the records in place.
    const auto answer = zv::ui::showMessage({this, QStringLiteral("提示"),
                                             QStringLiteral("是否清除当前记录？该操作不会删除任何文件。"),
                                             QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel,
                                             QMessageBox::Ok});
    if (answer != QMessageBox::Ok)
        return;
    model_->setReady(false);
    clearRecords(library_);
    model_->setReady(true);
    clearDetails();
}

void LibraryPage::showAll()
{
    // Lists every record regardless of the current node and resets the caption to the full count.
    library_.show(kAllRecordsStatement);
    refreshList();
    setCaption(localListCaption(library_.ADODataSet1.recordCount()));
}

void LibraryPage::openSearch()
{
    // The search dialog is made once and kept for reuse. Its scope is the current category's
    // folder, or the whole library when no category node is current.
    if (!search_)
        search_ = new TForm_search(library_, this);
    const auto location = locate(tree_->currentItem());
    search_->setScope(location ? folderScope(location->folder) : kWholeLibraryScope);
    runDialog(*search_);
    refreshList();
    setCaption(localListCaption(library_.ADODataSet1.recordCount()));
}

// --- Detail panel ----------------------------------------------------------------------------

void LibraryPage::showDetails()
{
    // saveDetails clears detailsReady_ while saveRecord runs, so any call made in that window
    // returns at once.
    if (!detailsReady_)
        return;
    QList<RecordKey> keys;
    for (const qsizetype row : selectedRows())
        keys << recordKeyAt(library_, row);
    if (keys.isEmpty()) {
        clearDetails();
        return;
    }
    // The details are loaded from every selected record's key together. With no selection the
    // panel is cleared.
    fillDetails(loadDetails(library_, keys));
}

void LibraryPage::fillDetails(const RecordDetails &d)
{
    Edit_name->setEnabled(d.nameEnabled);
    Edit_name->setText(d.fileName);
    auto set = [](QComboBox *box, const QString &text) {
        // An unknown value leaves findText at -1 and clears the choice, but setEditText still
        // shows the text in the editable field.
        const int index = box->findText(text);
        box->setCurrentIndex(index);
        box->setEditText(text);
    };
    set(ComboBox_subject, d.subject);
    set(ComboBox_phase, d.phase);
    set(ComboBox_publisher, d.chubanshe);
    set(ComboBox_grade, d.grade);
    set(ComboBox_chapter, d.zhang);
    set(ComboBox_section, d.jie);
    set(ComboBox_zhuanti, d.zhuanti);
    set(ComboBox_sort, d.sort);
    Edit_ken->setText(d.ken);
    Memo_resume->setPlainText(d.resume);
    Memo_note->setPlainText(d.note);
    Label_path->setText(d.path);
    // When the details carry no share value, the checkbox keeps its previous state.
    if (d.share)
        CheckBox_share->setChecked(*d.share != 0);
    // Scores outside 1 to 5 show the empty item.
    ComboBox_score->setCurrentIndex(d.score >= 1 && d.score <= 5 ? d.score - 1 : kEmptyStars);
    // A licence outside 0 to 5 leaves no item selected.
    ComboBox_licence->setCurrentIndex(d.licence >= 0 && d.licence <= 5 ? d.licence : -1);
}

void LibraryPage::clearDetails()
{
    RecordDetails empty;
    fillDetails(empty);
    // The licence is forced to no selection, whatever the empty details hold.
    ComboBox_licence->setCurrentIndex(-1);
}

RecordDetails LibraryPage::detailsFromControls() const
{
    RecordDetails d;
    d.fileName = Edit_name->text();
    d.subject = ComboBox_subject->currentText();
    d.phase = ComboBox_phase->currentText();
    d.chubanshe = ComboBox_publisher->currentText();
    d.grade = ComboBox_grade->currentText();
    d.zhang = ComboBox_chapter->currentText();
    d.jie = ComboBox_section->currentText();
    d.zhuanti = ComboBox_zhuanti->currentText();
    d.sort = ComboBox_sort->currentText();
    d.ken = Edit_ken->text();
    d.resume = Memo_resume->toPlainText();
    d.note = Memo_note->toPlainText();
    d.share = CheckBox_share->isChecked() ? 1 : 0;
    const int score = ComboBox_score->currentIndex();
    // The inverse of the mapping in fillDetails: indexes 0 to 4 give scores 1 to 5, and the empty
    // item or none gives 0.
    d.score = score >= 0 && score < kEmptyStars ? score + 1 : 0;
    // Gives -1 when no licence item is selected.
    d.licence = ComboBox_licence->currentIndex();
    return d;
}

void LibraryPage::saveDetails()
{
    const QList<qsizetype> rows = selectedRows();
    // Saving needs exactly one selected row; any other selection does nothing.
    if (rows.size() != 1)
        return;
    const RecordDetails values = detailsFromControls();
    detailsReady_ = false;
    const SaveResult result = saveRecord(library_, rows.first(), values);
    detailsReady_ = true;
    // A non-empty message means the save failed. The list is refreshed, the message shown, and the
    // name field focused for a bad name, before the same row is selected again.
    if (!result.message.isEmpty()) {
        refreshList();
        zv::ui::warn(this, result.message);
        if (result.kind == SaveResult::BadName)
            Edit_name->setFocus();
        selectRow(rows.first());
        return;
    }
    // The saved record is selected again, wherever the statement now puts it.
    const qsizetype row = library_.ADODataSet1.position();
    refreshList();
    selectRow(row);
    // The panel is reloaded from the saved record, so it shows the values as they were actually
    // stored.
    showDetails();
}

void LibraryPage::reloadDetails()
{
    // The panel is reloaded only for a single selected row, and cleared otherwise.
    if (selectedRows().size() == 1)
        showDetails();
    else
        clearDetails();
}

void LibraryPage::fillChoiceList(QComboBox *box)
{
    // The typed text is kept across clear(), which would otherwise drop it.
    const QString text = box->currentText();
    box->clear();
    box->setEditText(text);
    // The choices are narrowed by the current publisher, phase, subject, grade and chapter texts.
    // The box that gains focus picks which list is fetched, and the error text is not used.
    CatalogueChoice choice{ComboBox_publisher->currentText(), ComboBox_phase->currentText(),
                           ComboBox_subject->currentText(), ComboBox_grade->currentText(),
                           ComboBox_chapter->currentText()};
    const ChoiceList list = box == ComboBox_grade     ? ChoiceList::Grade
                            : box == ComboBox_chapter ? ChoiceList::Chapter
                                                      : ChoiceList::Section;
    QString error;
    box->addItems(choiceValues(library_.catalogue(), library_.ADOQuery3, list, choice, &error));
    // The kept text is selected again if it is in the new list; it stays in the edit field either
    // way.
    box->setCurrentIndex(box->findText(text));
    box->setEditText(text);
}

bool LibraryPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        for (QComboBox *box : {ComboBox_grade, ComboBox_chapter, ComboBox_section}) {
            if (watched == box)
                fillChoiceList(box);
        }
    }
    // Focus events are passed on as well, so the combo boxes still take focus normally.
    return QWidget::eventFilter(watched, event);
}

} // namespace zv::client::library::ui
