#pragma once
// The category properties dialog, shared by "添加新类别(&A)" (titled
// "新建类别") and "属性(&P)" (titled "类别属性"): a name, a folder name and
// the read-only path of the folder that will be used. The dialog only
// collects and checks the input; the library page applies it after exec()
// returned Accepted.
//
// The folder-name field holds either one folder name (a sub-category: the
// path line is the base folder, the path line's folder part when the dialog
// opened, followed by the name) or a whole folder (a category: opened with
// the same text in both fields, and the path line shows the folder itself).
// Choosing a folder with "浏览" makes it a whole folder.
//
// Components (objectName = field name):
//   Label1 "类别名称："  Edit1 the name
//   Label2 "目录名称："  Edit2 the folder name, BitBtn3 "浏览" (hidden unless asked for)
//   Label3 "目录路径："  Edit3 the path line (read-only, tooltip = the whole path)
//   BitBtn1 "确定" (default button, enabled once a field was edited), BitBtn2 "取消"
#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zv::client::library::ui {

struct PropertyForm {
    QString title; // "新建类别" or "类别属性"
    QString name;
    QString folderName;
    QString pathLine;
    bool browse = false; // show "浏览"
    // The texts of the watched node's children: the name must not be one of
    // them. A node keeping its own name is no duplicate, unless newCategory.
    QStringList siblingNames;
    bool newCategory = false;
};

class TForm_property : public QDialog {
    Q_OBJECT
public:
    explicit TForm_property(QWidget *parent = nullptr);

    // Fills the dialog for one opening; "确定" is disabled until an edit.
    void setForm(const PropertyForm &form);

    // The accepted input, trimmed.
    QString categoryName() const;
    QString folderName() const;
    // The folder that will be used: the path line.
    QString folderPath() const;

    // "确定": trims the fields, runs the checks; shows the message and
    // focuses its field, or accepts.
    void confirm();

    QLabel *Label1;
    QLineEdit *Edit1;
    QLabel *Label2;
    QLineEdit *Edit2;
    QPushButton *BitBtn3;
    QLabel *Label3;
    QLineEdit *Edit3;
    QPushButton *BitBtn1;
    QPushButton *BitBtn2;

private:
    void followFolderName();
    void chooseFolder();

    PropertyForm form_;
    QString base_;
    bool wholeFolder_ = false;
};

} // namespace zv::client::library::ui
