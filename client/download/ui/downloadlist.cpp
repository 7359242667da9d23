/*
 * Shows the download manager's tasks in a QTreeWidget, paints their state pictures and a progress
 * bar, and turns menu commands and double clicks into calls on the manager. The constructor sets
 * up the columns, the menu and the connections: the manager's listChanged signal rebuilds every
 * row, while rowsRefreshed updates rows in place and falls back to a rebuild when they no longer
 * line up. Each row's task is kept as a weak pointer in rowTasks_ at the row's index, with the
 * hidden file-code column as a second way to find it. Task state is read under the manager's lock
 * before any command that depends on it.
 */
#include "client/download/ui/downloadlist.h"

#include "client/download/downloads.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QTreeWidget>

#include <array>

namespace zv::client::download::ui {

namespace {

const QColor kOddRow(0xe9, 0xe9, 0xe9);

const char *kListStyle = R"(
QTreeWidget#ListView1 { background: white; alternate-background-color: #E9E9E9; border: none; font-size: 12px; }
QTreeWidget#ListView1::item { height: 24px; }
QTreeWidget#ListView1::item:selected { background: #cfe3f7; color: #10263d; }
)";

// A square pixmap cleared to transparent, so only the painted disc shows in the icon.
QPixmap stateCanvas(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// Five small pictures: connecting (linked dots), downloading (arrow down),
// stopped (pause bars), waiting (clock), finished (tick).
void paintState(QPainter &p, int state, qreal s)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    // One colour per state, indexed by state - 1, so the state must be in the range taskStateIcon
    // checks before calling.
    static const std::array<QColor, 5> colours = {QColor(0xf0, 0x9a, 0x1a), QColor(0x2e, 0x9e, 0x4f),
                                                  QColor(0xd0, 0x3b, 0x3b), QColor(0x8a, 0x96, 0xa3),
                                                  QColor(0x1f, 0x6f, 0xb2)};
    p.setPen(Qt::NoPen);
    p.setBrush(colours[static_cast<size_t>(state - 1)]);
    p.drawEllipse(disc);
    // Line width scales with the icon: 12% of the size, at least 1.2, e.g. 1.92 for 16 pixels and
    // 3.84 for 32.
    QPen white(Qt::white, qMax(1.2, s * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    switch (state) {
    case kTaskConnecting:
        // The dots are filled shapes, so the white pen set above is swapped for a white brush.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(s * (0.30 + 0.20 * i), s * 0.5), s * 0.07, s * 0.07);
        break;
    case kTaskDownloading: {
        p.drawLine(QPointF(s * 0.5, s * 0.24), QPointF(s * 0.5, s * 0.70));
        QPainterPath head;
        head.moveTo(s * 0.30, s * 0.52);
        head.lineTo(s * 0.5, s * 0.72);
        head.lineTo(s * 0.70, s * 0.52);
        p.drawPath(head);
        break;
    }
    case kTaskStopped:
        p.drawLine(QPointF(s * 0.39, s * 0.30), QPointF(s * 0.39, s * 0.70));
        p.drawLine(QPointF(s * 0.61, s * 0.30), QPointF(s * 0.61, s * 0.70));
        break;
    case kTaskWaiting:
        p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.5, s * 0.26));
        p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.68, s * 0.60));
        break;
    case kTaskFinished: {
        QPainterPath tick;
        tick.moveTo(s * 0.28, s * 0.52);
        tick.lineTo(s * 0.44, s * 0.68);
        tick.lineTo(s * 0.73, s * 0.34);
        p.drawPath(tick);
        break;
    }
    default:
        break;
    }
}

int stateOf(DownloadManager &downloads, const TaskPtr &task)
{
    // The state is read while holding the manager's lock, so it is not taken in the middle of a
    // change made under that same lock.
    QMutexLocker lock(&downloads.lock());
    return task->state;
}

} // namespace

QIcon taskStateIcon(int state)
{
    if (state < kTaskConnecting || state > kTaskFinished)
        return {};
    // Built lazily once per state and kept in a static array; a null icon marks a state not
    // painted yet.
    static std::array<QIcon, 5> icons;
    QIcon &icon = icons[static_cast<size_t>(state - 1)];
    if (icon.isNull()) {
        // Several sizes go into one icon so it can offer a pixmap near the size asked for instead
        // of scaling a single one.
        for (int size : {16, 20, 24, 32}) {
            QPixmap pm = stateCanvas(size);
            QPainter p(&pm);
            // Painting is ended before addPixmap, so the pixmap is complete when it is added.
            paintState(p, state, size);
            p.end();
            icon.addPixmap(pm);
        }
    }
    return icon;
}

// --- ProgressDelegate -------------------------------------------------------------

void ProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cell's own background (alternating rows, selection) first.
    QStyleOptionViewItem background = option;
    // The text is cleared so the base delegate paints only the background and selection colour;
    // the percentage is drawn over the bar later.
    initStyleOption(&background, index);
    background.text.clear();
    QStyledItemDelegate::paint(painter, background, index);

    // Clamped so a stored value outside 0..100 never draws past the bar.
    const int value = qBound(0, index.data(kProgressRole).toInt(), 100);
    const QRectF bar = QRectF(option.rect).adjusted(4, 4, -4, -4);
    // Cells too small for a readable bar keep only their background.
    if (bar.width() < 8 || bar.height() < 6)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QColor(0xa9, 0xbc, 0xcf));
    painter->setBrush(Qt::white);
    painter->drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    if (value > 0) {
        QRectF filled = bar.adjusted(1.5, 1.5, -1.5, -1.5);
        // The fill width is proportional: a 100-pixel bar has an inner width of 97, so 40% fills
        // 38.8 pixels.
        filled.setWidth(filled.width() * value / 100.0);
        QLinearGradient g(filled.topLeft(), filled.bottomLeft());
        g.setColorAt(0, QColor(0x6c, 0xcf, 0x7c));
        g.setColorAt(1, QColor(0x2e, 0x9e, 0x4f));
        painter->setPen(Qt::NoPen);
        painter->setBrush(g);
        painter->drawRoundedRect(filled, 1.5, 1.5);
    }
    QFont font = option.font;
    // Text height follows the bar, at least 9 pixels: a 24-pixel row gives a 16-pixel bar and
    // 12-pixel text.
    font.setPixelSize(qMax(9, static_cast<int>(bar.height()) - 4));
    painter->setFont(font);
    painter->setPen(QColor(0x1d, 0x2b, 0x3a));
    painter->drawText(bar, Qt::AlignCenter, QString::number(value) + u'%');
    painter->restore();
}

// --- DownloadList -------------------------------------------------------------------

DownloadList::DownloadList(QTreeWidget *view, DownloadManager &downloads, QObject *parent)
    : QObject(parent), view_(view), downloads_(downloads)
{
    view_->setColumnCount(kDownloadColumns);
    view_->setHeaderLabels({QStringLiteral("文件名"), QStringLiteral("状态"), QStringLiteral("速度"),
                            QStringLiteral("进度"), QStringLiteral("已用时间"), QStringLiteral("来源"),
                            QStringLiteral("当前完成/总共"), QString()});
    // The file-code column stays hidden; refresh and taskOf read it to match rows with tasks.
    view_->setColumnHidden(kColumnCode, true);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setAlternatingRowColors(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setAllColumnsShowFocus(true);
    view_->setIconSize(QSize(16, 16));
    view_->setStyleSheet(QString::fromUtf8(kListStyle));
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, kOddRow);
    view_->setPalette(palette);
    view_->setItemDelegateForColumn(kColumnProgress, new ProgressDelegate(view_));
    QHeaderView *header = view_->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(kColumnName, QHeaderView::Stretch);
    // Six fixed widths for the columns from kColumnState through kColumnCounts, while the name
    // column stretches over the rest.
    int column = kColumnState;
    for (int width : {56, 72, 96, 62, 70, 118})
        header->resizeSection(column++, width);
    header->setMinimumSectionSize(40);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu2 = new QMenu(view_);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    // Each action carries the given object name and triggers the given method of this object.
    auto add = [this](const char *name, const QString &caption, void (DownloadList::*slot)()) {
        QAction *a = PopupMenu2->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    MenuItem_start = add("MenuItem_start", QStringLiteral("开始下载(&S)"), &DownloadList::startSelected);
    MenuItem_stop = add("MenuItem_stop", QStringLiteral("停止下载(&T)"), &DownloadList::stopSelected);
    MenuItem_delete = add("MenuItem_delete", QStringLiteral("删除下载(&D)"), &DownloadList::deleteSelected);
    PopupMenu2->addSeparator();
    MenuItem_open = add("MenuItem_open", QStringLiteral("打开(&O)"), &DownloadList::openSelected);
    MenuItem_openfolder = add("MenuItem_openfolder", QStringLiteral("打开文件夹(&P)"), &DownloadList::openSelectedFolder);
    PopupMenu2->addSeparator();
    MenuItem_startall = add("MenuItem_startall", QStringLiteral("全部开始(&A)"), &DownloadList::startAll);
    MenuItem_stopall = add("MenuItem_stopall", QStringLiteral("全部停止(&O)"), &DownloadList::stopAll);
    MenuItem_deleteall = add("MenuItem_deleteall", QStringLiteral("全部删除(&L)"), &DownloadList::deleteAll);
    MenuItem_start->setIcon(taskStateIcon(kTaskDownloading));
    MenuItem_stop->setIcon(taskStateIcon(kTaskStopped));
    MenuItem_open->setIcon(taskStateIcon(kTaskFinished));
    // Called once here so the actions start disabled while nothing is selected.
    updateActions();

    connect(view_, &QWidget::customContextMenuRequested, this, &DownloadList::showMenu);
    connect(view_, &QTreeWidget::itemSelectionChanged, this, &DownloadList::updateActions);
    connect(view_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { activate(item); });
    // A changed task list rebuilds all rows; rowsRefreshed only updates cells unless the rows no
    // longer match.
    connect(&downloads_, &DownloadManager::listChanged, this, &DownloadList::rebuild);
    connect(&downloads_, &DownloadManager::rowsRefreshed, this, &DownloadList::refresh);
}

void DownloadList::fillItem(QTreeWidgetItem *item, int row, const DownloadRow &values)
{
    // Text is set only when it differs, so refreshing an unchanged row causes no item updates.
    auto set = [item](int column, const QString &text) {
        if (item->text(column) != text)
            item->setText(column, text);
    };
    set(kColumnName, values.name);
    set(kColumnState, values.stateText);
    set(kColumnSpeed, values.speed);
    set(kColumnTime, values.time);
    set(kColumnSource, values.source);
    set(kColumnCounts, values.counts);
    set(kColumnCode, values.fileCode);
    const int progress = qBound(0, values.progress, 100);
    // The validity test matters for 0: a missing value also reads as 0, so without it a progress
    // of 0 would never be stored.
    if (item->data(kColumnProgress, kProgressRole).toInt() != progress
        || !item->data(kColumnProgress, kProgressRole).isValid())
        item->setData(kColumnProgress, kProgressRole, progress);
    // The state stored under Qt::UserRole tracks which icon is shown; rebuild seeds it with -1 so
    // the first fill always sets the icon.
    if (item->data(kColumnState, Qt::UserRole).toInt() != values.state) {
        item->setData(kColumnState, Qt::UserRole, values.state);
        item->setIcon(kColumnState, taskStateIcon(values.state));
    }
    if (item->toolTip(kColumnName) != values.name)
        item->setToolTip(kColumnName, values.name);
    Q_UNUSED(row);
}

void DownloadList::rebuild()
{
    // Taken before clear deletes the items, so the same task can be selected again afterwards.
    const TaskPtr selected = selectedTask();
    const QList<TaskPtr> tasks = downloads_.tasks();
    const QList<DownloadRow> rows = downloads_.rows();
    // Updates are off while every row is replaced, so the view repaints once at the end.
    view_->setUpdatesEnabled(false);
    view_->clear();
    rowTasks_.clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    QTreeWidgetItem *reselect = nullptr;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        auto *item = new QTreeWidgetItem;
        item->setData(kColumnState, Qt::UserRole, -1);
        fillItem(item, static_cast<int>(i), rows[i]);
        // Rows and tasks come in the same order; the file code checks it.
        TaskPtr task = i < tasks.size() && tasks[i]->fileCode == rows[i].fileCode ? tasks[i]
                                                                                 : downloads_.findByCode(rows[i].fileCode);
        rowTasks_.push_back(task);
        // A null task never matches, even when nothing was selected.
        if (task && task == selected)
            reselect = item;
        items.append(item);
    }
    view_->addTopLevelItems(items);
    if (reselect)
        view_->setCurrentItem(reselect);
    view_->setUpdatesEnabled(true);
    updateActions();
}

void DownloadList::refresh()
{
    const QList<DownloadRow> rows = downloads_.rows();
    // A different row count or any file code out of place means the rows no longer map to the same
    // tasks, so the whole list is rebuilt, which also renews rowTasks_.
    if (rows.size() != view_->topLevelItemCount()) {
        rebuild();
        return;
    }
    for (int i = 0; i < rows.size(); ++i) {
        if (view_->topLevelItem(i)->text(kColumnCode) != rows[i].fileCode) {
            rebuild();
            return;
        }
    }
    // Rows line up one to one, so each item is updated in place and the selection stays.
    for (int i = 0; i < rows.size(); ++i)
        fillItem(view_->topLevelItem(i), i, rows[i]);
}

TaskPtr DownloadList::taskOf(const QTreeWidgetItem *item) const
{
    if (!item)
        return {};
    const int row = view_->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item));
    // The weak pointer fails to lock once no owner holds the task; then, as when the row is past
    // the end of rowTasks_, the task is looked up by the hidden file code.
    if (row >= 0 && static_cast<size_t>(row) < rowTasks_.size()) {
        if (TaskPtr task = rowTasks_[static_cast<size_t>(row)].lock())
            return task;
    }
    return downloads_.findByCode(item->text(kColumnCode));
}

TaskPtr DownloadList::selectedTask() const
{
    const QList<QTreeWidgetItem *> selected = view_->selectedItems();
    return selected.isEmpty() ? TaskPtr() : taskOf(selected.first());
}

void DownloadList::updateActions()
{
    // All eight actions, the all-task ones included, are enabled together only while some row is
    // selected.
    const bool any = !view_->selectedItems().isEmpty();
    for (QAction *a : {MenuItem_start, MenuItem_stop, MenuItem_delete, MenuItem_open, MenuItem_openfolder,
                       MenuItem_startall, MenuItem_stopall, MenuItem_deleteall})
        a->setEnabled(any);
}

void DownloadList::showMenu(const QPoint &at)
{
    // A right click on a row selects it first, so the commands act on that row; on empty space the
    // selection is left as it was.
    if (QTreeWidgetItem *item = view_->itemAt(at))
        view_->setCurrentItem(item);
    updateActions();
    PopupMenu2->popup(view_->viewport()->mapToGlobal(at));
}

void DownloadList::startSelected()
{
    const TaskPtr task = selectedTask();
    // Only a stopped task is started; in any other state the command does nothing.
    if (task && stateOf(downloads_, task) == kTaskStopped)
        downloads_.startTask(task);
}

void DownloadList::stopSelected()
{
    if (const TaskPtr task = selectedTask())
        downloads_.stopTask(task);
}

void DownloadList::deleteSelected()
{
    const TaskPtr task = selectedTask();
    // Nothing is deleted unless a task is selected and the user answers yes.
    if (!task || !zv::ui::askYesNo(view_, QStringLiteral("您确定要删除该任务吗?")))
        return;
    downloads_.deleteTask(task);
}

void DownloadList::openSelected()
{
    const TaskPtr task = selectedTask();
    // finalPath is opened only for a finished task.
    if (task && stateOf(downloads_, task) == kTaskFinished)
        zv::ui::shellOpenPath(task->finalPath());
}

void DownloadList::openSelectedFolder()
{
    if (const TaskPtr task = selectedTask())
        zv::ui::shellOpenPath(task->folder);
}

void DownloadList::startAll()
{
    downloads_.startAll();
}

void DownloadList::stopAll()
{
    downloads_.stopAll();
}

void DownloadList::deleteAll()
{
    // The confirmation comes first; the manager is not called when the user declines.
    if (!zv::ui::askYesNo(view_, QStringLiteral("您确定要删除所有任务吗?")))
        return;
    downloads_.deleteAll();
}

void DownloadList::activate(QTreeWidgetItem *item)
{
    const TaskPtr task = taskOf(item);
    if (!task)
        return;
    // A double click acts on the state: a finished task opens, a connecting or downloading one
    // stops, a stopped one starts, and any other state, such as waiting, does nothing.
    switch (stateOf(downloads_, task)) {
    case kTaskFinished:
        zv::ui::shellOpenPath(task->finalPath());
        break;
    case kTaskConnecting:
    case kTaskDownloading:
        downloads_.stopTask(task);
        break;
    case kTaskStopped:
        downloads_.startTask(task);
        break;
    default:
        break;
    }
}

} // namespace zv::client::download::ui
