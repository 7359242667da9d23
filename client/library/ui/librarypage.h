#pragma once
// The library page: the record list of the selected tree node with its tab
// caption and commands, the detail panel, and the category nodes of the
// main window's tree (TreeView1) with their menu. The work lives in
// client/library; this class holds the components and their handlers.
#include "client/library/categories.h"
#include "client/library/records.h"

#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace zv::client::library::ui {

class LibraryCommands;
class RecordModel;
class TForm_search;

class LibraryPage : public QWidget {
    Q_OBJECT
public:
    // tree is the main window's TreeView1 with its fixed nodes; programDirectory
    // carries a trailing "/".
    LibraryPage(LocalLibrary &library, QTreeWidget *tree, const QString &programDirectory, QWidget *parent = nullptr);
    ~LibraryPage() override;

    // Runs a modal dialog (exec()); tests put in a function that drives it.
    std::function<void(QDialog &)> runDialog;

    // At start, after the library was opened: the category table, the folder
    // links (unless readLinks is false: after a restore the links of this run
    // stay) and the category nodes; the list shows every live record.
    void loadTree(bool readLinks = true);
    // The category nodes again from the category table in memory.
    void rebuildCategoryNodes();
    // The commands that fill and shape the library (wizard, adding, dropping...).
    LibraryCommands *commands() const { return commands_; }
    // At exit: the folder links to dir.obj.
    void saveLinks();

    // The kind of a tree node.
    NodeKind nodeKind(const QTreeWidgetItem *item) const;
    // Folder, relative path and category of a category or sub-category node.
    std::optional<NodeLocation> locate(const QTreeWidgetItem *item) const;
    // Points the record list at the node's records and sets the caption.
    void showNode(QTreeWidgetItem *item);
    // The list follows the result set again (item count and nothing drawn stale).
    void refreshList();

    // The commands.
    void openResource();
    void openFolder();
    void deleteSelected();
    void clearList();
    void showAll();
    void openSearch();
    void saveDetails();
    void reloadDetails();

    // Rows of the result set selected in the list, in order.
    QList<qsizetype> selectedRows() const;
    void selectRow(qsizetype row);

    CategoryTable &categories() { return categories_; }
    QList<FolderLink> &folderLinks() { return links_; }
    RecordModel *model() const { return model_; }
    // The search dialog, made at its first opening; it keeps what was typed.
    TForm_search *searchDialog() const { return search_; }

    QTabWidget *PageControl_local;
    QWidget *TabSheet_local;
    QPushButton *Button_preview;
    QPushButton *Button_clear;
    QPushButton *Button_delete;
    QPushButton *Button_showall;
    QPushButton *Button_query;
    QTableView *ListView2;

    QWidget *Panel_detail;
    QLineEdit *Edit_name;
    QComboBox *ComboBox_subject;
    QComboBox *ComboBox_phase;
    QComboBox *ComboBox_publisher;
    QComboBox *ComboBox_grade;
    QComboBox *ComboBox_chapter;
    QComboBox *ComboBox_section;
    QLineEdit *Edit_ken;
    QComboBox *ComboBox_zhuanti;
    QComboBox *ComboBox_sort;
    QComboBox *ComboBox_score;
    QPlainTextEdit *Memo_resume;
    QCheckBox *CheckBox_share;
    QLabel *Label_points;
    QLabel *Label_path;
    QComboBox *ComboBox_licence; // hidden
    QPlainTextEdit *Memo_note;   // hidden
    QLabel *Label_hint1;
    QLabel *Label_hint2;
    QPushButton *Button_save;
    QPushButton *Button_reenter;

    QMenu *PopupMenu_records;
    QAction *MenuItem_open;
    QAction *MenuItem_folder;
    QAction *MenuItem_delete;

    QMenu *PopupMenu_tree;
    QAction *MenuItem_treefolder;
    QAction *MenuItem_treesearch;

signals:
    // The tab caption changed (tests and the window read it from TabSheet_local).
    void captionChanged(const QString &caption);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildList();
    void buildDetailPanel();
    void buildMenus();
    void setCaption(const QString &caption);
    void showDetails();
    void fillDetails(const RecordDetails &details);
    void clearDetails();
    RecordDetails detailsFromControls() const;
    void fillChoiceList(QComboBox *box);
    void onTreeMenu(const QPoint &pos);
    void onRecordMenu(const QPoint &pos);
    QStringList namesPath(const QTreeWidgetItem *item) const;
    void addSubTree(QTreeWidgetItem *categoryNode, const CategoryEntry &entry);
    void rerun();

    LocalLibrary &library_;
    QTreeWidget *tree_;
    QString programDirectory_;
    CategoryTable categories_;
    QList<FolderLink> links_;
    RecordModel *model_;
    TForm_search *search_ = nullptr;
    LibraryCommands *commands_ = nullptr;
    bool detailsReady_ = true;
};

} // namespace zv::client::library::ui
