#pragma once
// The new-task dialog TForm_newtask: where a download is saved and under what
// name, the metadata it brings into the library, the needed and the free disk
// space; for an HTTP download it fetches the size with a HEAD request first.
#include "client/core/clientstate.h"
#include "client/download/linkstart.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace zv::client::download::ui {

inline const QString kNewTaskCaption = QStringLiteral("添加新的下载任务");
inline const QString kBadNameText = QStringLiteral("文件名中不能包含\\/:*?<>|等字符!");
inline const QString kNoSpaceText = QStringLiteral("磁盘剩余空间不足!");
inline const QString kBadFolderText = QStringLiteral("保存的路径非法!");
inline const QString kFetchingText = QStringLiteral("正在获取文件大小...");
inline const QString kNoInfoText = QStringLiteral("无法获取文件信息.");
inline const QString kNeededPrefix = QStringLiteral("所需磁盘空间：");
inline const QString kFreePrefix = QStringLiteral("可用磁盘空间：");

// The yellow strip: the needed space (or a message, in red) at the left, the
// free space at the right.
class SpaceStrip : public QWidget {
    Q_OBJECT
public:
    explicit SpaceStrip(QWidget *parent = nullptr);
    void setLeft(const QString &text, bool message);
    void setRight(const QString &text);
    QString leftText() const { return left_; }
    QString rightText() const { return right_; }
    bool showsMessage() const { return message_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString left_;
    QString right_;
    bool message_ = false;
};

struct NewTaskDialogOptions {
    int headDelayMs = 1000;       // Timer1: the wait before the HEAD request
    int headTimeoutMs = 15000;    // the HEAD request gives up after this
    // Free bytes for a folder (which may not exist yet); -1 unknown. The
    // default asks the file system of the nearest existing folder above it.
    std::function<qint64(const QString &)> freeSpace;
};

class TForm_newtask : public QDialog {
    Q_OBJECT
public:
    TForm_newtask(ClientState &state, const NewTaskRequest &request, NewTaskDialogOptions options = {},
                  QWidget *parent = nullptr);
    ~TForm_newtask() override;

    // What the dialog ends with (confirmed only after "确定" succeeded).
    NewTaskAnswer answer() const;
    // The folder the folder box names, with a trailing "/".
    QString folder() const;
    qint64 size() const { return size_; }
    QString serverAddress() const { return serverAddress_; }
    // True while the HEAD request (or the wait before it) runs.
    bool fetching() const { return fetching_; }

    // "确定"; public for tests.
    void confirm();

    QLabel *Label1;
    QComboBox *ComboBox1;
    QPushButton *BitBtn1;
    QLabel *Label2;
    QLineEdit *Edit1;
    QPushButton *Button1;
    QGroupBox *GroupBox1;
    QLabel *Label3;
    QComboBox *ComboBox5;
    QLabel *Label4;
    QComboBox *ComboBox6;
    QLabel *Label5;
    QComboBox *ComboBox7;
    QLabel *Label6;
    QLineEdit *Edit6;
    QLabel *Label7;
    QComboBox *ComboBox3;
    QLabel *Label8;
    QComboBox *ComboBox4;
    QLabel *Label9;
    QPlainTextEdit *Memo_resume;
    SpaceStrip *Image1;
    QCheckBox *CheckBox1;
    QPushButton *BitBtn2;
    QPushButton *BitBtn3;
    QTimer *Timer1;

signals:
    // The HEAD request ended (ok: a size was read).
    void sizeFetched(bool ok);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void fill();
    void refreshStrip();
    void onNameEdited();
    void chooseFolder();
    void sendHead();
    void onHeadFinished();
    void finishFetch(bool ok);
    bool saveDefaultFolder(const QString &folder);

    ClientState &state_;
    NewTaskRequest request_;
    NewTaskDialogOptions options_;
    qint64 size_ = 0;
    QString serverAddress_;
    bool fetching_ = false;
    bool fetchFailed_ = false;
    bool shown_ = false;
    QString message_;
    QNetworkAccessManager *network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    int lookupId_ = -1;
};

// Shows the dialog modally and returns its answer.
NewTaskAnswer runNewTaskDialog(ClientState &state, const NewTaskRequest &request, QWidget *parent,
                               NewTaskDialogOptions options = {});

// Free bytes of the file system that holds folder or, while folder does not
// exist, the nearest existing folder above it; -1 when unknown.
qint64 freeSpaceFor(const QString &folder);
// The nearest existing folder at or above an absolute folder; empty when none.
QString nearestExistingFolder(const QString &folder);

} // namespace zv::client::download::ui
