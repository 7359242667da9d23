// The new-task dialog TForm_newtask under the offscreen platform: its
// components, Enter and Esc, the name, folder and space checks, an existing
// file, the default folder, and the HEAD request of an HTTP download against
// a loopback server.
#include "client/core/clientstate.h"
#include "client/core/settingsfiles.h"
#include "client/download/ui/newtaskdialog.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "platform/ui/dialogs.h"
#include "tests/support/sandbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client;
using namespace zv::client::download;
using namespace zv::client::download::ui;
using zv::test::Sandbox;
using zv::test::waitFor;

namespace {

// Turns a UTF-8 literal into a QString, so the Chinese texts in the expectations match the
// characters the dialog shows.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// Item texts in list order, so a whole combo list is checked in one comparison; an empty box gives
// an empty list.
QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Answers every HEAD request with a fixed response, then closes.
class HeadServer : public QObject {
public:
    // Listens on the IPv4 loopback on a port the system picks, which url() reads back. Bytes are
    // gathered until the blank line that ends the headers, so a request split over several reads
    // still gets exactly one answer.
    explicit HeadServer(QByteArray response) : response_(std::move(response))
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since more than one can be queued when the signal
            // fires.
            while (QTcpSocket *s = server_.nextPendingConnection()) {
                // The socket itself is the context, so the lambda is dropped with the socket.
                // request_ is one buffer for all connections: once it holds a full request, any
                // later connection is answered at its first read.
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request_ += s->readAll();
                    if (request_.contains("\r\n\r\n")) {
                        s->write(response_);
                        s->disconnectFromHost();
                    }
                });
                // Each socket frees itself after the disconnect that follows the answer.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path);
    }
    // All raw bytes received, headers included, so tests can check the request line.
    QByteArray request() const { return request_; }

private:
    QTcpServer server_;
    QByteArray response_;
    QByteArray request_;
};

class NewTaskDialog : public ::testing::Test {
protected:
    // Each test gets its own sandbox, a client state rooted at prog/, and a 70000-byte request
    // aimed at dl/, which doesn't exist yet. Every message box is recorded and answered with
    // answer instead of being shown, so nothing blocks the offscreen run.
    NewTaskDialog()
    {
        state = std::make_unique<ClientState>(box.path(QStringLiteral("prog/")), DeployConfig{});
        request.name = QStringLiteral("a.doc");
        request.folder = box.path(QStringLiteral("dl/"));
        request.size = 70000;
        request.subject = u8("数学");
        request.phase = u8("初中");
        request.grade = u8("七年级");
        request.ken = u8("有理数");
        request.sort = u8("课件");
        request.description = {u8("第一行"), u8("第二行")};
        request.ratingItem = 2;
        previous = zv::ui::setMessageHandler([this](const zv::ui::MessageRequest &r) {
            messages.append(r);
            return answer;
        });
    }
    // Puts back the handler that was installed before, for later tests in the same process.
    ~NewTaskDialog() override { zv::ui::setMessageHandler(previous); }

    // The dialog is built on first use, so a test can change request and options, such as free
    // space or the HEAD delay, beforehand. Later calls return the same dialog, and showing it
    // gives focus and visibility checks something to test.
    TForm_newtask &dialog()
    {
        if (!dialog_) {
            dialog_ = std::make_unique<TForm_newtask>(*state, request, options);
            dialog_->show();
        }
        return *dialog_;
    }

    Sandbox box;
    std::unique_ptr<ClientState> state;
    NewTaskRequest request;
    NewTaskDialogOptions options;
    // Declared after every object passed to the dialog's constructor, so it is destroyed before
    // them.
    std::unique_ptr<TForm_newtask> dialog_;
    QList<zv::ui::MessageRequest> messages;
    // What each recorded message returns: Yes unless a test changes it before the click that asks.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    zv::ui::MessageHandler previous;
};

TEST_F(NewTaskDialog, ComponentsCaptionAndFirstValues)
{
    TForm_newtask &d = dialog();
    EXPECT_EQ(d.windowTitle(), u8("添加新的下载任务"));
    EXPECT_TRUE(d.isModal());
    auto find = [&d](const char *name) {
        QObject *child = d.findChild<QObject *>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    };
    for (const char *name : {"ComboBox1", "BitBtn1", "Edit1", "Button1", "ComboBox5", "ComboBox6", "ComboBox7", "Edit6",
                             "ComboBox3", "Memo_resume", "ComboBox4", "CheckBox1", "BitBtn2", "BitBtn3", "Image1", "Timer1"})
        find(name);
    // The folder list starts with just the request's folder.
    EXPECT_EQ(itemsOf(d.ComboBox1), QStringList{request.folder});
    EXPECT_EQ(d.ComboBox1->currentText(), request.folder);
    EXPECT_EQ(d.BitBtn1->text(), u8("更改路径"));
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("a.doc"));
    EXPECT_EQ(d.Button1->text(), u8("原始名称"));
    EXPECT_EQ(itemsOf(d.ComboBox5), u8("语文 数学 英语 物理 化学 生物 地理 政治 历史 科学 自然 音乐 美术 体育 劳动 其他").split(u' '));
    EXPECT_EQ(itemsOf(d.ComboBox6), u8("幼儿园 小学 初中 高中 大学 职业教育 成人教育 其他").split(u' '));
    EXPECT_EQ(itemsOf(d.ComboBox7), u8("一年级 二年级 三年级 四年级 五年级 六年级").split(u' '));
    EXPECT_EQ(itemsOf(d.ComboBox3), u8("课件 教案 论文 试卷 软件 多媒体 其他").split(u' '));
    // Five star items and one empty item; ratingItem 2 selects the third, ★★★. Not editable, so
    // only these six can be chosen.
    EXPECT_EQ(itemsOf(d.ComboBox4), (QStringList{u8("★"), u8("★★"), u8("★★★"), u8("★★★★"), u8("★★★★★"), QString()}));
    EXPECT_FALSE(d.ComboBox4->isEditable());
    EXPECT_EQ(d.ComboBox4->currentText(), u8("★★★"));
    EXPECT_EQ(d.ComboBox5->currentText(), u8("数学"));
    EXPECT_EQ(d.ComboBox6->currentText(), u8("初中"));
    EXPECT_EQ(d.ComboBox7->currentText(), u8("七年级"));
    EXPECT_EQ(d.Edit6->text(), u8("有理数"));
    EXPECT_EQ(d.ComboBox3->currentText(), u8("课件"));
    EXPECT_EQ(d.Memo_resume->toPlainText(), u8("第一行\n第二行"));
    EXPECT_EQ(d.CheckBox1->text(), u8("设为默认路径"));
    EXPECT_FALSE(d.CheckBox1->isChecked());
    EXPECT_EQ(d.BitBtn2->text(), u8("确定"));
    EXPECT_TRUE(d.BitBtn2->isDefault());
    EXPECT_EQ(d.BitBtn3->text(), u8("取消"));
    // 70000 / 1024 = 68.36, shown as 68.4 KB. The free space is the machine's own, so only the
    // start of the right text is checked.
    EXPECT_EQ(d.Image1->leftText(), u8("所需磁盘空间：68.4 KB"));
    EXPECT_TRUE(d.Image1->rightText().startsWith(u8("可用磁盘空间："))) << d.Image1->rightText().toStdString();
    // The timer stays idle because the request already has a size; HttpSize shows it running while
    // the size is fetched.
    EXPECT_FALSE(d.Timer1->isActive());
}

TEST_F(NewTaskDialog, EnterConfirmsAndTheAnswerCarriesTheControls)
{
    TForm_newtask &d = dialog();
    d.Edit1->setText(QStringLiteral("b.doc"));
    // Typed subject text comes back in the answer even when it is not a list item.
    d.ComboBox5->setEditText(u8("语文"));
    // Index 2 is the third grade item, replacing the request's grade, which isn't in the list.
    d.ComboBox7->setCurrentIndex(2);
    d.Edit6->setText(u8("拼音"));
    // The empty rating item comes back as its index.
    d.ComboBox4->setCurrentIndex(kRatingEmptyItem);
    d.Memo_resume->setPlainText(u8("说明"));
    // Return in the name field presses the default button BitBtn2, which accepts.
    QTest::keyClick(d.Edit1, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const NewTaskAnswer a = d.answer();
    EXPECT_TRUE(a.confirmed);
    EXPECT_EQ(a.name, QStringLiteral("b.doc"));
    EXPECT_EQ(a.folder, request.folder);
    EXPECT_EQ(a.size, 70000);
    EXPECT_EQ(a.subject, u8("语文"));
    EXPECT_EQ(a.phase, u8("初中"));
    EXPECT_EQ(a.grade, u8("三年级"));
    EXPECT_EQ(a.ken, u8("拼音"));
    EXPECT_EQ(a.sort, u8("课件"));
    EXPECT_EQ(a.description, QStringList{u8("说明")});
    EXPECT_EQ(a.ratingItem, kRatingEmptyItem);
    EXPECT_TRUE(QFileInfo(request.folder).isDir()) << "the folder is made on confirming";
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(NewTaskDialog, EscCancels)
{
    TForm_newtask &d = dialog();
    // Esc rejects and hides the dialog; the folder is made only on confirming, so it is still
    // absent.
    QTest::keyClick(d.Edit1, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.answer().confirmed);
    EXPECT_FALSE(QFileInfo::exists(request.folder)) << "nothing made";
}

TEST_F(NewTaskDialog, TheCancelButtonCancels)
{
    // Both dialog() calls return the same dialog.
    dialog().BitBtn3->click();
    EXPECT_EQ(dialog().result(), QDialog::Rejected);
}

TEST_F(NewTaskDialog, NamesThatWouldLeaveTheFolderAreRefusedWithTheDialogsMessage)
{
    TForm_newtask &d = dialog();
    // Built with QChar(0), since a literal would end the C string at the NUL.
    const QString nul = QStringLiteral("x") + QChar(0) + QStringLiteral("y");
    // The list covers a parent step, an absolute path, a backslash, a bare "..", an embedded NUL,
    // a pipe, a colon, an empty name and a 300-character name. Each is refused on OK, the bad-name
    // text is shown as a message, and focus returns to the name field.
    for (const QString &name : {QStringLiteral("../escape.doc"), QStringLiteral("/etc/passwd"), QStringLiteral("a\\b"),
                                QStringLiteral(".."), nul, QStringLiteral("a|b"), QStringLiteral("a:b"), QString(),
                                QString(300, u'x')}) {
        d.Edit1->setText(name);
        d.BitBtn2->click();
        EXPECT_NE(d.result(), QDialog::Accepted) << name.toStdString();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Image1->leftText(), kBadNameText) << name.toStdString();
        EXPECT_TRUE(d.Image1->showsMessage());
        EXPECT_EQ(d.focusWidget(), d.Edit1);
    }
    // Nothing reached the disk: neither the download folder nor a file one level up.
    EXPECT_FALSE(QFileInfo::exists(request.folder));
    EXPECT_FALSE(QFileInfo::exists(box.path(QStringLiteral("escape.doc"))));
    // A good name takes the message away again.
    d.Edit1->setText(QStringLiteral("fine.doc"));
    // Editing the name re-checks it at once, with no click, so the message gives way to the
    // required-space text.
    EXPECT_EQ(d.Image1->leftText(), u8("所需磁盘空间：68.4 KB"));
}

TEST_F(NewTaskDialog, TypingAForbiddenCharacterShowsTheMessageAtOnce)
{
    TForm_newtask &d = dialog();
    d.Edit1->clear();
    // The check runs on every keystroke: '*' shows the message, and Backspace takes it away.
    QTest::keyClicks(d.Edit1, QStringLiteral("a*"));
    EXPECT_EQ(d.Image1->leftText(), kBadNameText);
    QTest::keyClick(d.Edit1, Qt::Key_Backspace);
    EXPECT_EQ(d.Image1->leftText(), u8("所需磁盘空间：68.4 KB"));
}

TEST_F(NewTaskDialog, TooLittleFreeSpaceKeepsTheDialogOpen)
{
    // Set before dialog() builds the dialog. The folder argument is ignored, and the value is one
    // byte below request.size.
    options.freeSpace = [](const QString &) { return qint64(69999); };
    TForm_newtask &d = dialog();
    // 69999 bytes also round to 68.4 KB, yet the byte comparison with 70000 refuses, and focus
    // moves to the folder combo.
    EXPECT_EQ(d.Image1->rightText(), u8("可用磁盘空间：68.4 KB"));
    d.BitBtn2->click();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.Image1->leftText(), kNoSpaceText);
    EXPECT_EQ(d.focusWidget(), d.ComboBox1);
}

TEST_F(NewTaskDialog, AFolderThatCannotBeMadeIsIllegal)
{
    box.writeFile(QStringLiteral("plainfile"), "x");
    TForm_newtask &d = dialog();
    // A relative path and a path under a plain file both can't be made; the bad-folder text shows
    // while editing and again after a click.
    for (const QString &folder : {QStringLiteral("relative/dir"), box.path(QStringLiteral("plainfile/sub"))}) {
        d.ComboBox1->setEditText(folder);
        EXPECT_EQ(d.Image1->leftText(), kBadFolderText) << folder.toStdString();
        d.BitBtn2->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.Image1->leftText(), kBadFolderText);
    }
    // A nested folder that doesn't exist yet is fine. Confirming makes every level, and the answer
    // ends the folder with a slash.
    d.ComboBox1->setEditText(box.path(QStringLiteral("new/deeper")));
    EXPECT_EQ(d.Image1->leftText(), u8("所需磁盘空间：68.4 KB"));
    d.BitBtn2->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.answer().folder, box.path(QStringLiteral("new/deeper/")));
    EXPECT_TRUE(QFileInfo(box.path(QStringLiteral("new/deeper"))).isDir());
}

TEST_F(NewTaskDialog, AnExistingFileIsReplacedOnlyWhenTheUserSaysYes)
{
    // Setup: a file already at dl/a.doc and a library row for a.doc in the request's folder with
    // update_state 1.
    const QString path = box.writeFile(QStringLiteral("dl/a.doc"), "old");
    // The library lives in the state's computer folder, which is made here before the library is
    // created.
    QDir().mkpath(state->computerFolder());
    const QString library = state->computerFile(QStringLiteral("local.res"));
    ASSERT_TRUE(store::createLibrary(library));
    {
        store::Database db;
        ASSERT_TRUE(db.open(library));
        // sqlQuote makes the folder safe to embed in the SQL literal.
        ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code, file_name, path, update_state) values "
                                           "('1!2!', 'a.doc', '")
                            + sqlQuote(request.folder) + QStringLiteral("', 1)")));
    }
    TForm_newtask &d = dialog();
    // No: one question is asked with its folder and name joined, the dialog stays open, focus
    // returns to the name, and the file is kept.
    answer = QMessageBox::No;
    d.BitBtn2->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u8("文件") + request.folder + QStringLiteral("a.doc") + u8("已存在!是否重新下载？"));
    EXPECT_EQ(messages[0].caption, u8("提示"));
    EXPECT_EQ(messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.focusWidget(), d.Edit1);
    EXPECT_TRUE(QFile::exists(path));

    // Yes: the dialog accepts, the old file is deleted and the row's update_state becomes 2.
    answer = QMessageBox::Yes;
    d.BitBtn2->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(path));
    store::Database db;
    ASSERT_TRUE(db.open(library));
    store::ResultSet rows;
    ASSERT_TRUE(rows.open(db, QStringLiteral("select * from table_file")));
    // Only one row was inserted, so the field read is that row.
    EXPECT_EQ(rows.field(QStringLiteral("update_state")).toInt(), 2);
}

// Ticking the box puts the folder into state->downloadFolder and into syslofile.ls, which is
// created when missing with 10 as its max downloads.
TEST_F(NewTaskDialog, DefaultPathIsStoredInTheStateAndTheSettingsFile)
{
    TForm_newtask &d = dialog();
    const QString folder = box.path(QStringLiteral("chosen/"));
    d.ComboBox1->setEditText(folder);
    d.CheckBox1->setChecked(true);
    d.BitBtn2->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(state->downloadFolder, folder);
    const auto settings = SettingsFile::load(state->computerFile(QStringLiteral("syslofile.ls")));
    ASSERT_TRUE(settings) << "a missing settings file is made";
    EXPECT_EQ(settings->lines[kSetDownloadFolder], folder);
    EXPECT_EQ(settings->maxDownloads(), 10);

    // An existing file keeps its other lines.
    SettingsFile s = *settings;
    // The max-downloads line is changed to 3, to see whether the next save keeps it.
    s.lines[kSetMaxDownloads] = QStringLiteral("3");
    ASSERT_TRUE(s.save(state->computerFile(QStringLiteral("syslofile.ls"))));
    // Built with default options and an untouched folder, so the saved default becomes
    // request.folder.
    TForm_newtask second(*state, request);
    second.show();
    second.CheckBox1->setChecked(true);
    second.BitBtn2->click();
    const auto again = SettingsFile::load(state->computerFile(QStringLiteral("syslofile.ls")));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lines[kSetDownloadFolder], request.folder);
    EXPECT_EQ(again->lines[kSetMaxDownloads], QStringLiteral("3"));
}

TEST_F(NewTaskDialog, WithoutTheTickTheDefaultFolderStays)
{
    state->downloadFolder = QStringLiteral("/default/");
    dialog().BitBtn2->click();
    EXPECT_EQ(state->downloadFolder, QStringLiteral("/default/"));
    // Without the tick no settings file is created either.
    EXPECT_FALSE(QFile::exists(state->computerFile(QStringLiteral("syslofile.ls"))));
}

TEST_F(NewTaskDialog, OriginalNameAndFolderPicker)
{
    TForm_newtask &d = dialog();
    d.Edit1->setText(QStringLiteral("other.doc"));
    // Button1 puts the request's name back.
    d.Button1->click();
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("a.doc"));

    QList<zv::ui::FolderRequest> asked;
    // The handler is swapped in only for BitBtn1's click and restored at once. Exactly one folder
    // question is asked, and the picked folder gets a trailing slash.
    const auto before = zv::ui::setFolderHandler([&](const zv::ui::FolderRequest &r) {
        asked.append(r);
        return box.path(QStringLiteral("picked"));
    });
    d.BitBtn1->click();
    zv::ui::setFolderHandler(before);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, u8("请选择保存的路径!"));
    EXPECT_EQ(d.ComboBox1->currentText(), box.path(QStringLiteral("picked/")));
}

class HttpSize : public NewTaskDialog {
protected:
    // A size of 0 makes the dialog ask the server with a HEAD request; a delay of 0 starts it at
    // once.
    HttpSize()
    {
        request.size = 0;
        request.name = QStringLiteral("c.gz");
        options.headDelayMs = 0;
    }
};

TEST_F(HttpSize, TheHeadRequestGivesTheSizeAndTheServersAddress)
{
    // Content-Length 123456 with no body, as a HEAD answer has.
    HeadServer server("HTTP/1.1 200 OK\r\nContent-Length: 123456\r\nConnection: close\r\n\r\n");
    request.url = server.url(QStringLiteral("files/file.tar.gz"));
    TForm_newtask &d = dialog();
    // The spy attaches before the event loop runs again, so the asynchronous result isn't missed.
    QSignalSpy fetched(&d, &TForm_newtask::sizeFetched);
    EXPECT_EQ(d.Image1->leftText(), kFetchingText);
    // While fetching, both buttons are off and Timer1 runs until the size arrives.
    EXPECT_FALSE(d.BitBtn2->isEnabled());
    EXPECT_FALSE(d.BitBtn3->isEnabled());
    EXPECT_TRUE(d.Timer1->isActive());
    // waitFor pumps events until the signal fires once; its bool argument reports success.
    ASSERT_TRUE(waitFor([&] { return fetched.size() == 1; }));
    EXPECT_TRUE(fetched[0][0].toBool());
    EXPECT_TRUE(server.request().startsWith("HEAD /files/file.tar.gz "));
    EXPECT_FALSE(d.Timer1->isActive());
    EXPECT_EQ(d.size(), 123456);
    EXPECT_EQ(d.serverAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(d.BitBtn2->isEnabled());
    EXPECT_TRUE(d.BitBtn3->isEnabled());
    // 123456 / 1024 = 120.56, shown as 120.6 KB.
    EXPECT_EQ(d.Image1->leftText(), u8("所需磁盘空间：120.6 KB"));
    d.BitBtn2->click();
    EXPECT_EQ(d.answer().size, 123456);
    EXPECT_EQ(d.answer().serverAddress, QStringLiteral("127.0.0.1"));
}

TEST_F(HttpSize, AFailedHeadRequestLeavesTheSizeAtZeroAndTheDialogUsable)
{
    // A 404 fires the signal with false, leaves the size at 0, shows the no-info text and still
    // lets the user confirm.
    HeadServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    request.url = server.url(QStringLiteral("missing.zip"));
    TForm_newtask &d = dialog();
    QSignalSpy fetched(&d, &TForm_newtask::sizeFetched);
    ASSERT_TRUE(waitFor([&] { return fetched.size() == 1; }));
    EXPECT_FALSE(fetched[0][0].toBool());
    EXPECT_EQ(d.size(), 0);
    EXPECT_EQ(d.Image1->leftText(), kNoInfoText);
    EXPECT_TRUE(d.BitBtn2->isEnabled());
    d.BitBtn2->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.answer().size, 0);
}

TEST_F(HttpSize, ANameLookupGivesTheAddressOfAServerNamedByHost)
{
    HeadServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n");
    // A host name instead of the address. The server listens on IPv4 only, so when localhost
    // resolves elsewhere the fetch fails and the test is skipped.
    request.url = server.url(QStringLiteral("a.zip")).replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    TForm_newtask &d = dialog();
    QSignalSpy fetched(&d, &TForm_newtask::sizeFetched);
    ASSERT_TRUE(waitFor([&] { return fetched.size() == 1; }));
    if (!fetched[0][0].toBool())
        GTEST_SKIP() << "localhost does not reach the IPv4 loopback here";
    EXPECT_EQ(d.size(), 10);
    EXPECT_EQ(d.serverAddress(), QStringLiteral("127.0.0.1"));
}

} // namespace
