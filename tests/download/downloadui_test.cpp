// The link receiver's click flow, the download list (columns, rows, the
// progress cell, pop-up menu, double click) and the main window's wiring of
// the download engine, under the offscreen platform. The download manager's
// places are all taken, so added tasks wait and no worker starts.
#include "client/core/clientstate.h"
#include "client/download/downloads.h"
#include "client/download/linkstart.h"
#include "client/download/ui/downloadlist.h"
#include "client/download/ui/linkreceiver.h"
#include "client/ui/mainwindow.h"
#include "client/ui/searchpage.h"
#include "platform/textfile.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "tests/support/sandbox.h"

#include <QAction>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdio>

using namespace zv;
using namespace zv::client;
using namespace zv::client::download;
using namespace zv::client::download::ui;
using zv::test::Sandbox;
using zv::test::waitFor;

namespace {

// Turns UTF-8 source literals, such as the Chinese captions, into QString.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// A state in a sandbox whose download places are all taken.
struct Engine {
    // maxDownloads and runningDownloads are both 10, so no place is free: added tasks stay waiting
    // and no worker starts. The manager's send callback records each string list in sent.
    Engine()
        : state(box.path(QStringLiteral("prog/")), DeployConfig{}),
          downloads(state, [this](const QStringList &f) { sent.append(f); })
    {
        state.maxDownloads = 10;
        state.runningDownloads = 10;
        state.downloadFolder = box.path(QStringLiteral("dl/"));
    }
    // Builds a task with one source at port 4000 and registers it with the manager. The file code
    // is the size, "!", the name and "!0!", e.g. "200000!a.doc!0!".
    TaskPtr add(const QString &name, qint64 size = 200000, const QString &address = QStringLiteral("10.20.30.40"))
    {
        auto t = std::make_shared<FILENEEDDOWNLOAD>();
        t->name = name;
        t->folder = state.downloadFolder;
        t->setGeometry(size);
        t->fileCode = QString::number(size) + QStringLiteral("!") + name + QStringLiteral("!0!");
        FILESOURCE s;
        s.address = address;
        s.port = 4000;
        s.natType = 1;
        t->sources.append(s);
        downloads.addTask(t);
        return t;
    }
    // Writes state and received under the manager's lock, the same lock stateOf reads through.
    void setState(const TaskPtr &t, int state, qint64 received = 0)
    {
        QMutexLocker lock(&downloads.lock());
        t->state = state;
        t->received = received;
    }
    // Declaration order matters: members are built top to bottom, so box exists before state asks
    // it for paths, and state before downloads takes it.
    Sandbox box;
    ClientState state;
    QList<QStringList> sent;
    DownloadManager downloads;
};

// --- Link receiver ----------------------------------------------------------------

class Receiver : public ::testing::Test {
protected:
    Receiver()
    {
        // The dialog seam counts calls and answers with confirm, passing back the requested folder
        // and name. Warnings are swallowed.
        LinkStarter::Seams seams;
        seams.newTaskDialog = [this](const NewTaskRequest &r) {
            ++dialogs;
            NewTaskAnswer a;
            a.confirmed = confirm;
            a.folder = r.folder;
            a.name = r.name;
            return a;
        };
        seams.warn = [](const QString &, const QString &) {};
        starter = std::make_unique<LinkStarter>(engine.downloads, [](const QStringList &) {}, seams);
        TForm_zorvan_link_ocx::Actions actions;
        // Counts log-in attempts and only moves to the guest state when loginSucceeds, so a failed
        // log-in leaves nobody logged in.
        actions.logInAgain = [this] {
            ++logins;
            if (loginSucceeds)
                engine.state.loginState = kLoginGuest;
        };
        actions.restoreWindow = [this] { ++restores; };
        actions.showDownloads = [this] { ++libraryShown; };
        // The receiver takes a reference to *starter, so starter is built first, and as a later
        // member receiver is destroyed before it.
        receiver = std::make_unique<TForm_zorvan_link_ocx>(engine.state, *starter, actions);
    }

    Engine engine;
    std::unique_ptr<LinkStarter> starter;
    std::unique_ptr<TForm_zorvan_link_ocx> receiver;
    int logins = 0, restores = 0, libraryShown = 0, dialogs = 0;
    bool loginSucceeds = true;
    bool confirm = true;
};

TEST_F(Receiver, IsAnOffScreenWindowWithItsEditAndButton)
{
    EXPECT_TRUE(receiver->isWindow());
    EXPECT_EQ(receiver->windowTitle(), QStringLiteral("Form_zorvan_link_ocx"));
    EXPECT_EQ(QString::fromLatin1(receiver->metaObject()->className()).section(u':', -1),
              QStringLiteral("TForm_zorvan_link_ocx"));
    // A right edge below zero puts the window entirely off the left side of the screen.
    EXPECT_LT(receiver->geometry().right(), 0);
    auto *edit = receiver->findChild<QLineEdit *>(QStringLiteral("Edit_wexlin_rec"));
    auto *button = receiver->findChild<QPushButton *>(QStringLiteral("Button_wexlin_rec"));
    ASSERT_TRUE(edit && button);
    EXPECT_EQ(edit->text(), QStringLiteral("Edit_wexlin_rec"));
    EXPECT_EQ(button->text(), QStringLiteral("Button_wexlin_rec"));
    EXPECT_EQ(button->property("tag").toInt(), 9999);
}

// Clicking the button reads the link from the edit. After the one failed log-in nothing else runs:
// no restore, no dialog, kNoStart. The text is also left in the edit.
TEST_F(Receiver, NobodyLoggedInRunsTheLoginAndStopsWhenItFails)
{
    loginSucceeds = false;
    receiver->Edit_wexlin_rec->setText(QStringLiteral("Zorvan://2|a|http://127.0.0.1/a.zip|/"));
    receiver->Button_wexlin_rec->click();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(restores, 0);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(receiver->lastResult(), TForm_zorvan_link_ocx::kNoStart);
    EXPECT_EQ(receiver->Edit_wexlin_rec->text(), QStringLiteral("Zorvan://2|a|http://127.0.0.1/a.zip|/"));
}

// Nobody is logged in at the start, so receive() first logs in, then restores the window, asks the
// dialog, adds one task and shows the library. The result, 1, is also the signal's second
// argument, and the edit is cleared.
TEST_F(Receiver, ALoginThatSucceedsGoesOnToTheDownload)
{
    QSignalSpy handled(receiver.get(), &TForm_zorvan_link_ocx::linkHandled);
    receiver->receive(QStringLiteral("Zorvan://2|a|http://127.0.0.1/a.zip|/"));
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(receiver->lastResult(), 1);
    EXPECT_EQ(libraryShown, 1);
    EXPECT_TRUE(receiver->Edit_wexlin_rec->text().isEmpty());
    ASSERT_EQ(handled.size(), 1);
    EXPECT_EQ(handled[0][1].toInt(), 1);
    EXPECT_EQ(engine.downloads.tasks().size(), 1);
}

TEST_F(Receiver, EachKindGoesToItsStartAndOnlyAnAddedTaskShowsTheLibrary)
{
    // A user is already logged in, so no case triggers a log-in.
    engine.state.loginState = kLoginUser;
    const struct {
        QString link;
        bool confirm;
        int result;
        int restores;
        int dialogs;
        int shown;
    } cases[] = {
        {QStringLiteral("Zorvan://3|a|b|/"), true, TForm_zorvan_link_ocx::kNoStart, 0, 0, 0},
        {QStringLiteral("no link at all"), true, TForm_zorvan_link_ocx::kNoStart, 0, 0, 0},
        {QStringLiteral("Zorvan://2|a|http://127.0.0.1/b.zip|/"), false, -1, 1, 1, 0},
        {QStringLiteral("Zorvan://2|a|http://127.0.0.1/b.zip|/"), true, 1, 1, 1, 1},
        // Kind 1 with no server: the wait runs out at once.
        {QStringLiteral("Zorvan://1|a.doc|1!2!3!0!|/"), true, -1, 1, 0, 0},
    };
    // With a zero wait, the kind-1 link, which waits for a reply no server sends, fails at once
    // with -1 and no dialog.
    starter->setReplyWaitSeconds(0);
    for (const auto &c : cases) {
        // Counters are reset per case so each row's expectations stand alone. The edit must be
        // empty after every case, whatever the outcome.
        restores = dialogs = libraryShown = 0;
        confirm = c.confirm;
        receiver->receive(c.link);
        EXPECT_EQ(receiver->lastResult(), c.result) << c.link.toStdString();
        EXPECT_EQ(restores, c.restores) << c.link.toStdString();
        EXPECT_EQ(dialogs, c.dialogs) << c.link.toStdString();
        EXPECT_EQ(libraryShown, c.shown) << c.link.toStdString();
        EXPECT_TRUE(receiver->Edit_wexlin_rec->text().isEmpty());
    }
    EXPECT_EQ(logins, 0);
}

// --- Download list ------------------------------------------------------------------

class List : public ::testing::Test {
protected:
    List() : list(&view, engine.downloads)
    {
        view.resize(760, 300);
        // The previous message and open handlers are saved and put back by the destructor, so
        // later tests see the normal handlers. Meanwhile, questions are recorded and answered with
        // answer, and opened paths are recorded.
        previous = zv::ui::setMessageHandler([this](const zv::ui::MessageRequest &r) {
            questions.append(r);
            return answer;
        });
        previousOpen = zv::ui::setOpenHandler([this](const QUrl &url) {
            opened.append(url.toLocalFile());
            return true;
        });
    }
    ~List() override
    {
        zv::ui::setMessageHandler(previous);
        zv::ui::setOpenHandler(previousOpen);
    }
    void select(int row) { view.setCurrentItem(view.topLevelItem(row)); }
    // Reads state under the manager's lock, as Engine::setState writes it.
    int stateOf(const TaskPtr &t)
    {
        QMutexLocker lock(&engine.downloads.lock());
        return t->state;
    }

    Engine engine;
    QTreeWidget view;
    DownloadList list;
    QList<zv::ui::MessageRequest> questions;
    QStringList opened;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    zv::ui::MessageHandler previous;
    zv::ui::OpenHandler previousOpen;
};

TEST_F(List, SevenCaptionsAHiddenCodeColumnAndAlternatingRows)
{
    QStringList captions;
    for (int c = 0; c < view.columnCount(); ++c)
        captions << view.headerItem()->text(c);
    // Eight columns: seven captions plus the code column, which must be the last, hidden one.
    // Every column before kColumnCode stays visible.
    EXPECT_EQ(view.columnCount(), 8);
    EXPECT_EQ(captions.mid(0, 7), u8("文件名 状态 速度 进度 已用时间 来源 当前完成/总共").split(u' '));
    EXPECT_TRUE(view.isColumnHidden(kColumnCode));
    for (int c = 0; c < kColumnCode; ++c)
        EXPECT_FALSE(view.isColumnHidden(c)) << c;
    EXPECT_TRUE(view.alternatingRowColors());
    EXPECT_EQ(view.palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(view.palette().color(QPalette::AlternateBase), QColor(0xe9, 0xe9, 0xe9));
}

TEST_F(List, RowsFollowTheManagersRows)
{
    engine.add(QStringLiteral("a.doc"));
    engine.add(QStringLiteral("b.doc"));
    const TaskPtr c = engine.add(QStringLiteral("c.doc"));
    ASSERT_EQ(view.topLevelItemCount(), 3);
    const QList<DownloadRow> rows = engine.downloads.rows();
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem *item = view.topLevelItem(i);
        EXPECT_EQ(item->text(kColumnName), rows[i].name);
        // Every row reads "等待" (waiting) because no download place is free.
        EXPECT_EQ(item->text(kColumnState), u8("等待"));
        EXPECT_EQ(item->text(kColumnSource), rows[i].source);
        EXPECT_EQ(item->text(kColumnCounts), rows[i].counts);
        EXPECT_EQ(item->text(kColumnCode), rows[i].fileCode);
        EXPECT_FALSE(item->icon(kColumnState).isNull());
    }
    EXPECT_EQ(list.taskOf(view.topLevelItem(2)), c);

    // A refresh updates the rows in place.
    QTreeWidgetItem *first = view.topLevelItem(0);
    engine.setState(c, kTaskFinished, 200000);
    emit engine.downloads.rowsRefreshed();
    EXPECT_EQ(view.topLevelItem(0), first);
    EXPECT_EQ(view.topLevelItem(2)->text(kColumnState), u8("完成"));
    EXPECT_EQ(view.topLevelItem(2)->data(kColumnProgress, kProgressRole).toInt(), 100);
}

TEST_F(List, TheProgressCellIsPaintedAsABar)
{
    const TaskPtr t = engine.add(QStringLiteral("half.doc"), 100000);
    engine.setState(t, kTaskDownloading, 50000);
    emit engine.downloads.rowsRefreshed();
    // 50000 of 100000 bytes gives 50.
    ASSERT_EQ(view.topLevelItem(0)->data(kColumnProgress, kProgressRole).toInt(), 50);
    view.show();
    QApplication::processEvents();
    const QRect cell = view.visualItemRect(view.topLevelItem(0))
                           .intersected(QRect(view.header()->sectionPosition(kColumnProgress), 0,
                                              view.header()->sectionSize(kColumnProgress), 10000));
    const QImage image = view.viewport()->grab().toImage();
    // Setting ZORVAN_DUMP_PROGRESS to a file path saves the grabbed viewport there for inspection.
    if (qEnvironmentVariableIsSet("ZORVAN_DUMP_PROGRESS"))
        image.save(qEnvironmentVariable("ZORVAN_DUMP_PROGRESS"));
    // A pixel counts as green when its green channel beats red and blue by more than 40. At half
    // progress, 8 pixels in from the left edge must be green and 8 in from the right must not be.
    auto isGreen = [](QRgb c) { return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40; };
    const int y = cell.center().y();
    EXPECT_TRUE(isGreen(image.pixel(cell.left() + 8, y))) << "filled at the left";
    EXPECT_FALSE(isGreen(image.pixel(cell.right() - 8, y))) << "empty at the right";
}

TEST_F(List, MenuItemsNeedASelection)
{
    engine.add(QStringLiteral("a.doc"));
    QStringList captions;
    // Without a selection, every action apart from separators is disabled. There are eight
    // captions in menu order.
    for (QAction *a : list.menu()->actions())
        if (!a->isSeparator()) {
            captions << a->text();
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        }
    EXPECT_EQ(captions, (QStringList{u8("开始下载(&S)"), u8("停止下载(&T)"), u8("删除下载(&D)"), u8("打开(&O)"),
                                     u8("打开文件夹(&P)"), u8("全部开始(&A)"), u8("全部停止(&O)"), u8("全部删除(&L)")}));
    select(0);
    for (QAction *a : list.menu()->actions())
        EXPECT_TRUE(a->isSeparator() || a->isEnabled()) << a->text().toStdString();
    // Clearing the selection disables even delete-all.
    view.clearSelection();
    EXPECT_FALSE(list.MenuItem_deleteall->isEnabled());
}

TEST_F(List, StopStartAndDoubleClick)
{
    const TaskPtr t = engine.add(QStringLiteral("a.doc"));
    select(0);
    // Stop moves the task to stopped. Start only brings it back to waiting, because every place is
    // taken.
    list.MenuItem_stop->trigger();
    EXPECT_EQ(stateOf(t), kTaskStopped);
    list.MenuItem_start->trigger();
    EXPECT_EQ(stateOf(t), kTaskWaiting) << "no place free: it waits";
    engine.setState(t, kTaskStopped);
    // Activating a stopped task restarts it into waiting, just as the start action does.
    list.activate(view.topLevelItem(0));
    EXPECT_EQ(stateOf(t), kTaskWaiting);
    // Once finished, a double click opens the final file. Open does the same, and open-folder
    // opens the task's folder.
    engine.setState(t, kTaskFinished, 200000);
    emit view.itemDoubleClicked(view.topLevelItem(0), 0);
    EXPECT_EQ(opened, QStringList{t->finalPath()});
    list.MenuItem_open->trigger();
    list.MenuItem_openfolder->trigger();
    EXPECT_EQ(opened, (QStringList{t->finalPath(), t->finalPath(), t->folder}));
}

TEST_F(List, OpenOnlyOpensAFinishedFile)
{
    // The task is only waiting, so open does nothing.
    engine.add(QStringLiteral("a.doc"));
    select(0);
    list.MenuItem_open->trigger();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(List, DeletingAsksFirst)
{
    engine.add(QStringLiteral("a.doc"));
    engine.add(QStringLiteral("b.doc"));
    engine.add(QStringLiteral("c.doc"));
    select(1);
    // Answering No leaves all three tasks in place. Exactly one question is asked, with the
    // caption "提示" and Yes/No buttons.
    answer = QMessageBox::No;
    list.MenuItem_delete->trigger();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0].text, u8("您确定要删除该任务吗?"));
    EXPECT_EQ(questions[0].caption, u8("提示"));
    EXPECT_EQ(questions[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(engine.downloads.tasks().size(), 3);

    // Answering Yes removes only the selected middle row, so a.doc and c.doc remain in order.
    answer = QMessageBox::Yes;
    list.MenuItem_delete->trigger();
    ASSERT_EQ(view.topLevelItemCount(), 2);
    EXPECT_EQ(view.topLevelItem(0)->text(0), QStringLiteral("a.doc"));
    EXPECT_EQ(view.topLevelItem(1)->text(0), QStringLiteral("c.doc"));

    select(0);
    // Delete-all asks its own question and empties both the manager and the view.
    list.MenuItem_deleteall->trigger();
    EXPECT_EQ(questions.last().text, u8("您确定要删除所有任务吗?"));
    EXPECT_TRUE(engine.downloads.tasks().isEmpty());
    EXPECT_EQ(view.topLevelItemCount(), 0);
}

TEST_F(List, AThousandRowsAreRefreshedInPlace)
{
    // Zero-padded names keep them distinct and sortable, and each task gets a different size.
    for (int i = 0; i < 1000; ++i)
        engine.add(QStringLiteral("file%1.doc").arg(i, 4, 10, QLatin1Char('0')), 100000 + i);
    ASSERT_EQ(view.topLevelItemCount(), 1000);
    QTreeWidgetItem *last = view.topLevelItem(999);
    view.show();
    QElapsedTimer timer;
    timer.start();
    // Each round refreshes and scrolls to maximum*round/4, i.e. 0%, 25%, 50%, 75% and 100%. The
    // elapsed time is only printed, not asserted. Rows must keep their items.
    for (int round = 0; round < 5; ++round) {
        emit engine.downloads.rowsRefreshed();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() * round / 4);
        QApplication::processEvents();
    }
    std::printf("five refreshes and scrolls of 1000 rows: %lld ms\n", static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(view.topLevelItem(999), last);
    EXPECT_EQ(last->text(0), QStringLiteral("file0999.doc"));
}

// --- Main window ----------------------------------------------------------------------

class Window : public ::testing::Test {
protected:
    Window()
    {
        // The portal URL points at port 9 on the local host. Any message box is recorded and
        // answered with Ok.
        deploy.portalUrl = QStringLiteral("http://127.0.0.1:9/portal/");
        previous = zv::ui::setMessageHandler([this](const zv::ui::MessageRequest &r) {
            messages.append(r);
            return QMessageBox::Ok;
        });
    }
    ~Window() override { zv::ui::setMessageHandler(previous); }

    // Builds the state and window on first use, so a test can write files into the sandbox
    // beforehand. The log-in flow is replaced after construction: it records whether it ran
    // automatically and sets the guest state.
    zv::client::ui::TForm1 &form()
    {
        if (!form_) {
            state = std::make_unique<ClientState>(box.path(QStringLiteral("prog/")), deploy);
            zv::client::ui::MainWindowOptions options;
            options.embedBrowser = false;
            options.backupFolder = box.path(QStringLiteral("backup/"));
            form_ = std::make_unique<zv::client::ui::TForm1>(*state, options);
            form_->loginDialogFlow = [this](bool automatic) {
                logins.append(automatic);
                state->loginState = kLoginGuest;
            };
        }
        return *form_;
    }

    Sandbox box;
    DeployConfig deploy;
    std::unique_ptr<ClientState> state;
    std::unique_ptr<zv::client::ui::TForm1> form_;
    QList<bool> logins;
    QList<zv::ui::MessageRequest> messages;
    zv::ui::MessageHandler previous;
};

TEST_F(Window, OwnsTheEngineTheListAndTheReceiver)
{
    zv::client::ui::TForm1 &f = form();
    EXPECT_EQ(f.ListView1->columnCount(), 8);
    EXPECT_TRUE(f.ListView1->isColumnHidden(kColumnCode));
    ASSERT_NE(f.downloadList(), nullptr);
    EXPECT_EQ(f.downloadList()->view(), f.ListView1);
    ASSERT_NE(f.linkReceiver(), nullptr);
    EXPECT_EQ(f.linkReceiver()->windowTitle(), QStringLiteral("Form_zorvan_link_ocx"));
    EXPECT_TRUE(f.downloads().tasks().isEmpty());
    // linkStarter() hands back the same object on every call.
    EXPECT_EQ(&f.linkStarter(), &f.linkStarter());
}

TEST_F(Window, TasksOfTheLastRunComeBackAtTheCreateStep)
{
    const QString folder = box.path(QStringLiteral("dl/"));
    // The .add file, a 65280-byte .tmp (one mark) and Efile.ls naming the .add path are written
    // before form() builds the window. The task listed in Efile.ls must reappear, stopped, with
    // its source address shown as "10.0.*.*".
    box.writeFile(QStringLiteral("dl/old.doc.add"),
                  "old.doc\r\n130560!1!2!0!\r\n2\r\n1\r\n10.0.0.5\r\n4000\r\n77\r\n1\r\n0\r\n0\r\n");
    box.writeFile(QStringLiteral("dl/old.doc.tmp"), QByteArray(65280, 'x'));
    box.writeFile(QStringLiteral("prog/Efile.ls"), (folder + QStringLiteral("old.doc.add\r\n")).toUtf8());
    zv::client::ui::TForm1 &f = form();
    ASSERT_EQ(f.downloads().tasks().size(), 1);
    ASSERT_EQ(f.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(f.ListView1->topLevelItem(0)->text(kColumnName), QStringLiteral("old.doc"));
    EXPECT_EQ(f.ListView1->topLevelItem(0)->text(kColumnState), u8("停止"));
    EXPECT_EQ(f.ListView1->topLevelItem(0)->text(kColumnSource), QStringLiteral("10.0.*.*"));
}

TEST_F(Window, EngineMessagesAndTraceLinesReachTheWindow)
{
    zv::client::ui::TForm1 &f = form();
    // userMessage is delivered through the event loop: nothing has arrived right after the emit,
    // and waitFor spins until it does.
    emit f.downloads().userMessage(u8("下载失败"));
    EXPECT_TRUE(messages.isEmpty()) << "queued, never shown inside the engine";
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages[0].text, u8("下载失败"));
    // Trace lines, unlike messages, are already in Memo1 right after the emit.
    emit f.downloads().traceLine(QStringLiteral("engine line"));
    emit f.linkStarter().traceLine(QStringLiteral("starter line"));
    EXPECT_TRUE(f.Memo1->toPlainText().contains(QStringLiteral("engine line")));
    EXPECT_TRUE(f.Memo1->toPlainText().contains(QStringLiteral("starter line")));
}

TEST_F(Window, TheStartUpLinkGoesToTheReceiverAfterTheShowStep)
{
    // Both the link saved in needdlfile.ls and the start link reach the receiver only after show()
    // returns. The saved link comes first. Log-in runs once, with automatic false, and no link is
    // left pending.
    box.writeFile(QStringLiteral("prog/needdlfile.ls"), "Zorvan://3|a.doc|1!2!3!0!|/\r\n");
    zv::client::ui::TForm1 &f = form();
    f.setStartLink(QStringLiteral("Zorvan://4|b.doc|1!2!|/"));
    QSignalSpy handled(f.linkReceiver(), &TForm_zorvan_link_ocx::linkHandled);
    f.show();
    EXPECT_EQ(handled.size(), 0) << "not inside the show step";
    ASSERT_TRUE(waitFor([&] { return handled.size() == 2; }));
    EXPECT_EQ(handled[0][0].toString(), QStringLiteral("Zorvan://3|a.doc|1!2!3!0!|/"));
    EXPECT_EQ(handled[1][0].toString(), QStringLiteral("Zorvan://4|b.doc|1!2!|/"));
    EXPECT_EQ(logins, QList<bool>{false}) << "the log-in-again action, once";
    EXPECT_TRUE(f.pendingLink().isEmpty());
}

TEST_F(Window, ALinkFromTheSearchPageReachesTheReceiver)
{
    zv::client::ui::TForm1 &f = form();
    f.show();
    QSignalSpy handled(f.linkReceiver(), &TForm_zorvan_link_ocx::linkHandled);
    // The non-link URL is ignored. The second link arrives with its leading blanks removed and
    // keeps its lower-case scheme.
    f.searchPage()->linkBridge()->takeLink(QStringLiteral("http://example.com/not-a-link"));
    f.searchPage()->linkBridge()->takeLink(QStringLiteral("  zorvan://3|x|y|/"));
    ASSERT_TRUE(waitFor([&] { return handled.size() == 1; }));
    EXPECT_EQ(handled[0][0].toString(), QStringLiteral("zorvan://3|x|y|/"));
}

TEST_F(Window, AnAddedTaskShowsTheDownloadsOnTheResourceManagementPage)
{
    zv::client::ui::TForm1 &f = form();
    f.show();
    state->loginState = kLoginUser;
    // With no place free, the added task waits and no worker starts.
    state->runningDownloads = state->maxDownloads; // the task waits
    // The tree starts on its second item, so the switch to the first item is observable after the
    // task is added, along with page code 12 and the visible download panel.
    f.TreeView1->setCurrentItem(f.TreeView1->topLevelItem(1));
    f.linkStarter().seams().newTaskDialog = [](const NewTaskRequest &r) {
        NewTaskAnswer a;
        a.confirmed = true;
        a.folder = r.folder;
        a.name = r.name;
        return a;
    };
    f.linkReceiver()->receive(QStringLiteral("Zorvan://2|a|http://127.0.0.1:9/a.zip|/"));
    EXPECT_EQ(f.linkReceiver()->lastResult(), 1);
    EXPECT_EQ(f.pageCode(), 12);
    EXPECT_EQ(f.TreeView1->currentItem(), f.TreeView1->topLevelItem(0));
    EXPECT_TRUE(f.Panel_download->isVisible());
    EXPECT_EQ(f.ListView1->topLevelItemCount(), 1);
}

} // namespace
