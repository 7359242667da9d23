#pragma once
// The download list: the columns of ListView1, its rows built from the
// download manager's rows, the progress bar painted in the 进度 cell, the
// status pictures, the pop-up menu with the commands on tasks, and the double
// click.
#include "client/download/task.h"

#include <QIcon>
#include <QObject>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace zv::client::download {
class DownloadManager;
struct DownloadRow;
}

namespace zv::client::download::ui {

// Columns of the list; the last one holds the file code and is never shown.
enum DownloadColumn : int {
    kColumnName = 0,
    kColumnState,
    kColumnSpeed,
    kColumnProgress,
    kColumnTime,
    kColumnSource,
    kColumnCounts,
    kColumnCode,
    kDownloadColumns,
};

// The item data role of the 进度 cell that holds the progress, 0..100.
inline constexpr int kProgressRole = Qt::UserRole + 1;

// The picture of a task state (1..5); a null icon outside.
QIcon taskStateIcon(int state);

// Paints the 进度 cell as a progress bar.
class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class DownloadList : public QObject {
    Q_OBJECT
public:
    // Sets up view (ListView1) and follows the manager's lists.
    DownloadList(QTreeWidget *view, DownloadManager &downloads, QObject *parent = nullptr);

    QTreeWidget *view() const { return view_; }
    QMenu *menu() const { return PopupMenu2; }

    // Clears the rows and adds one per task.
    void rebuild();
    // Updates the rows from the manager's rows (rebuilds when they differ).
    void refresh();

    // The task of a row, or null.
    TaskPtr taskOf(const QTreeWidgetItem *item) const;
    TaskPtr selectedTask() const;
    // Enables the menu's items when a row is selected.
    void updateActions();

    // The commands (public for tests; the menu's items run them).
    void startSelected();
    void stopSelected();
    void deleteSelected();
    void openSelected();
    void openSelectedFolder();
    void startAll();
    void stopAll();
    void deleteAll();
    void activate(QTreeWidgetItem *item);

    QMenu *PopupMenu2;
    QAction *MenuItem_start;
    QAction *MenuItem_stop;
    QAction *MenuItem_delete;
    QAction *MenuItem_open;
    QAction *MenuItem_openfolder;
    QAction *MenuItem_startall;
    QAction *MenuItem_stopall;
    QAction *MenuItem_deleteall;

private:
    void fillItem(QTreeWidgetItem *item, int row, const DownloadRow &values);
    void showMenu(const QPoint &at);

    QTreeWidget *view_;
    DownloadManager &downloads_;
    // The task of each row, in row order.
    std::vector<std::weak_ptr<FILENEEDDOWNLOAD>> rowTasks_;
};

} // namespace zv::client::download::ui
