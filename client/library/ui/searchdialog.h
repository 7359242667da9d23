#pragma once
// The local search dialog "本地资源查询": a keyword search and a search by
// fields, below a scope handed in before it opens. A successful search points
// the record list's result set at its statement and closes the dialog.
#include <QDialog>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace zv::client::library {
class LocalLibrary;
}

namespace zv::client::library::ui {

class TForm_search : public QDialog {
    Q_OBJECT
public:
    explicit TForm_search(LocalLibrary &library, QWidget *parent = nullptr);

    // A LIKE pattern the record's path begins with (kWholeLibraryScope or folderScope()).
    void setScope(const QString &scopePattern) { scope_ = scopePattern; }
    QString scope() const { return scope_; }

    // "查询": the search of the tab shown.
    void search();
    // "重新输入": every field emptied, the empty score entry chosen.
    void resetFields();

    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QLineEdit *Edit_keyword;
    QWidget *TabSheet2;
    QLineEdit *Edit_name;
    QLineEdit *Edit_type;
    QLineEdit *Edit_path;
    QLineEdit *Edit_ken;
    QComboBox *ComboBox_subject;
    QComboBox *ComboBox_phase;
    QComboBox *ComboBox_sort;
    QPlainTextEdit *Memo_resume;
    QComboBox *ComboBox_grade;
    QComboBox *ComboBox_score;
    QPushButton *Button_query;
    QPushButton *Button_reset;
    QPushButton *Button_cancel;

private:
    bool run(const QString &statement);

    LocalLibrary &library_;
    QString scope_;
};

} // namespace zv::client::library::ui
