#pragma once
// The category wizard "类别属性设置": the new category's name and folder, and
// how its sub-categories are made (by hand, from a textbook of the catalogue,
// from the folder's sub-folders). The dialog only collects and checks the
// input; the library page creates the category from the accessors after
// exec() returned Accepted.
//
// Components (objectName = field name):
//   Label1 "类别名称："     Edit1 the name
//   Label2 "关联路径:"      Edit2 the folder, SpeedButton1 "…" (folder picker)
//   GroupBox1 holds RadioButton1 "手动创建子类别" (kind 1),
//     RadioButton2 "根据教材自动创建子类别" (kind 2, the default),
//     Label3 "教材出版社：" ComboBox1 (publishers), Label4 "学段：" ListBox1
//     (phases), Label5 "学科:" ListBox2 (subjects),
//     RadioButton3 "根据子文件夹创建子类别" (kind 3)
//   BitBtn1 "确定" (default button), BitBtn2 "取消"
#include "client/library/categoryforms.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace zv::client::library::ui {

class TForm_wizard : public QDialog {
    Q_OBJECT
public:
    // baseFolder: the folder new categories are preset below (the user's data
    // folder, with a trailing "/"); while the folder field begins with it,
    // the folder follows the name.
    explicit TForm_wizard(const QString &baseFolder, QWidget *parent = nullptr);

    // Presets the name and the folder baseFolder + name (presetCategoryName()).
    void setPreset(const QString &name);
    // The children of "本地资源" in tree order, for the duplicate checks.
    void setLocalChildren(const QList<LocalChild> &children) { children_ = children; }

    // The accepted input; the name and folder as typed.
    QString categoryName() const;
    QString folder() const;
    int kind() const;
    // For kind 2 (empty otherwise).
    QString publisher() const;
    QString phase() const;
    QString subject() const;

    // "确定": runs the checks; shows the message and focuses its field, or accepts.
    void confirm();

    QLabel *Label1;
    QLineEdit *Edit1;
    QLabel *Label2;
    QLineEdit *Edit2;
    QToolButton *SpeedButton1;
    QGroupBox *GroupBox1;
    QRadioButton *RadioButton1;
    QRadioButton *RadioButton2;
    QRadioButton *RadioButton3;
    QLabel *Label3;
    QComboBox *ComboBox1;
    QLabel *Label4;
    QListWidget *ListBox1;
    QLabel *Label5;
    QListWidget *ListBox2;
    QPushButton *BitBtn1;
    QPushButton *BitBtn2;

private:
    void applyKind();
    void fillPhases();
    void fillSubjects();
    void chooseFolder();

    QString baseFolder_;
    QList<LocalChild> children_;
};

} // namespace zv::client::library::ui
