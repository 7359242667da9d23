#pragma once
// The progress window of the library's long commands (adding files and
// folders, the category wizard, moving records): a small always-on-top
// window with a text, a progress bar and, once something was skipped, the
// list of skipped files. It is not application-modal, so that its close
// button can be clicked while a command runs its loop; the caller disables
// its own panel meanwhile.
//
// Showing the window clears the stop flag and the list of skipped files;
// closing it (close button, Esc or
// "停止") sets it, and the running command stops at its next file.
//
// Components (objectName = field name):
//   Label1 the text, ProgressBar1,
//   Label2 "未能添加的文件：" and ListBox1 the skipped files (hidden while none),
//   BitBtn1 "停止"
#include "client/library/newrecord.h"

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace zv::client::library::ui {

class TForm_progress : public QDialog, public CommandProgress {
    Q_OBJECT
public:
    inline static const QString kUsualTitle = QStringLiteral("正在添加文件到本地资源列表");
    inline static const QString kUsualText = QStringLiteral("根据文件的数量，操作需要几秒或几分钟。请稍等......");
    // keepResponsive() processes window events at most this often.
    static constexpr int kResponsiveIntervalMs = 30;

    explicit TForm_progress(QWidget *parent = nullptr);

    // The usual title and text, the bar at 0 of 0 and no skipped files: what
    // a command sets before it shows the window, unless it sets its own texts.
    void restoreUsual();

    // CommandProgress
    void setMaximum(int maximum) override;
    void setValue(int value) override;
    int value() const override;
    void setTitle(const QString &title) override;
    void setText(const QString &text) override;
    void skipped(const QString &path, const QString &reason) override;
    bool stopped() const override { return stopped_; }
    void keepResponsive() override;

    QStringList skippedFiles() const;

    // The end of a command: hides the window, unless files were skipped; then
    // it stays open with their list until the user closes it ("停止" becomes
    // "关闭").
    void finish();

    QLabel *Label1;
    QProgressBar *ProgressBar1;
    QLabel *Label2;
    QListWidget *ListBox1;
    QPushButton *BitBtn1;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void clearSkipped();

    bool stopped_ = false;
    QElapsedTimer sinceEvents_;
};

} // namespace zv::client::library::ui
