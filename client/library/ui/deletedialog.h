#pragma once
// The delete dialog "提示" in its two forms: the category form asks
// "您确定要删除该类别吗?" with "删除对应目录及文件"; the record form lays
// Panel_file over them and asks "是否从资源列表中删除该文件?" with
// "删除对应的文件". The caller shows Panel_file for the record form before
// opening the dialog and hides it again afterwards.
#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace zv::client::library::ui {

class TForm_delete : public QDialog {
    Q_OBJECT
public:
    explicit TForm_delete(QWidget *parent = nullptr);

    // Set by "确定", cleared each time the dialog is shown.
    bool confirmed() const { return confirmed_; }

    QLabel *Label1;
    QCheckBox *CheckBox1;
    QWidget *Panel_file;
    QLabel *Label2;
    QCheckBox *CheckBox2;
    QPushButton *BitBtn1;
    QPushButton *BitBtn2;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool confirmed_ = false;
};

} // namespace zv::client::library::ui
