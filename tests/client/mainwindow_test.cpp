// The main window under the offscreen platform.
#include "client/download/downloads.h"
#include "client/download/ui/downloadlist.h"
#include "client/ui/linkerror.h"
#include "client/ui/linklabel.h"
#include "client/library/ui/librarypage.h"
#include "client/ui/mainwindow.h"
#include "client/ui/searchpage.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/tray.h"
#include "tests/client/scriptedpeer.h"
#include "tests/client/testclock.h"
#include "tests/support/sandbox.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client;
using namespace zv::client::ui;
using zv::test::Sandbox;
using zv::test::waitFor;

namespace {

// Fixture for the main window tests. The window is built only on the first form() call, so a test
// can change deploy, peerPort, the clock or files in the sandbox before that call. Message boxes
// are captured instead of shown.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
    {
        // A loopback portal address. The show-step test reads it back as the search page's URL.
        deploy.portalUrl = QStringLiteral("http://127.0.0.1:9/portal/");
        deploy.tcpPort = peerPort;
        // The installed handler appends every request to messages and answers Ok, so no modal box
        // blocks the test. Tests then assert on its text, caption and icon. The handler that was
        // active before is kept in previous for the destructor.
        previous = zv::ui::setMessageHandler([this](const zv::ui::MessageRequest &r) {
            messages.append(r);
            return QMessageBox::Ok;
        });
    }
    ~MainWindowTest() override
    {
        // Both hooks are global, so the destructor restores the earlier message handler and
        // empties the tray check. Without this, one test's handler or tray answer would leak into
        // the next test.
        zv::ui::setMessageHandler(previous);
        zv::ui::setTrayCheck({});
    }

    // Creates ClientState and the window together, once. state stays null until this runs, so a
    // test that writes through state-> must reach form() first, directly or through find.
    TForm1 &form()
    {
        if (!form_) {
            // The state uses the sandbox's prog/ folder, the deploy settings as they are at this
            // moment, and the test clock's function. clock.advanceSeconds therefore moves the
            // window's notion of time.
            state = std::make_unique<ClientState>(box.path(QStringLiteral("prog/")), deploy, clock.function());
            MainWindowOptions options;
            // The short connect and key waits (0.3 s) and the 1 ms poll sleep let the
            // failed-relogin test fail quickly instead of waiting on real network timeouts.
            options.embedBrowser = false;
            options.backupFolder = box.path(QStringLiteral("backup/"));
            options.timings.connectWaitSeconds = 0.3;
            options.timings.keyWaitSeconds = 0.3;
            options.timings.pollSleepMs = 1;
            form_ = std::make_unique<TForm1>(*state, options);
        }
        return *form_;
    }

    // Looks up a child by objectName. A missing child is recorded as a non-fatal failure and comes
    // back as nullptr, which is why callers that need the object ASSERT on it first.
    template <typename T>
    T *find(const char *name)
    {
        T *child = form().findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    Sandbox box;
    zv::test::TestClock clock;
    DeployConfig deploy;
    // Starts at 80. The relogin test replaces it with a port nobody listens on before the window
    // is built.
    quint16 peerPort = 80;
    std::unique_ptr<ClientState> state;
    std::unique_ptr<TForm1> form_;
    QList<zv::ui::MessageRequest> messages;
    zv::ui::MessageHandler previous;
};

} // namespace

// Checks the object names the window must keep, since find and the other tests locate children by
// these names.
TEST_F(MainWindowTest, CaptionSizeAndComponents)
{
    EXPECT_EQ(form().objectName(), QStringLiteral("TForm1"));
    EXPECT_EQ(form().windowTitle(), QStringLiteral("Zorvan 2009-2-16"));
    EXPECT_EQ(form().size(), QSize(833, 540));
    // The search uses QObject rather than QWidget so that timers, the tray icon and the popup
    // menu, which are not widgets, are found too.
    for (const char *name : {"ClientSocket1", "Timer1", "Timer2", "Memo1", "Label13", "Label14", "Label2", "Label62",
                             "Label19", "Label20", "Label60", "Label61", "Image2", "TreeView1", "TreeView2",
                             "ListView1", "GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4", "Panel_search",
                             "Panel_library", "Panel_download", "Panel_local", "Panel_settings", "PopupMenu1",
                             "TrayIcon1", "Label_feedback", "Label_help"})
        EXPECT_NE(form().findChild<QObject *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(find<QPushButton>("Button_manage")->text(), QStringLiteral("资源管理"));
    EXPECT_EQ(find<QPushButton>("Button_search")->text(), QStringLiteral("Zorvan搜索"));
    EXPECT_EQ(find<QPushButton>("Button_settings")->text(), QStringLiteral("使用设置"));
    EXPECT_EQ(find<QPushButton>("Button_login")->text(), QStringLiteral("登录信息"));
    EXPECT_EQ(find<QTimer>("Timer1")->interval(), 1000);
    EXPECT_TRUE(find<QTimer>("Timer1")->isActive());
    EXPECT_FALSE(find<QTimer>("Timer2")->isActive());
    // Separators are skipped, so only the two action texts are compared, in menu order.
    const auto actions = form().PopupMenu1->actions();
    QStringList texts;
    for (QAction *a : actions) {
        if (!a->isSeparator())
            texts << a->text();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("打开/隐藏(&O)"), QStringLiteral("退出(&X)")}));
}

// Drives the real one-second Timer1 with the test clock. A source that has been silent for five
// seconds is expected to go back to waiting, and the list row is expected to change its state
// text.
TEST_F(MainWindowTest, Timer1TickSupervisesTheDownloadsAndRefreshesTheList)
{
    using namespace zv::client::download;
    constexpr int kStateColumn = zv::client::download::ui::kColumnState;
    QTimer *timer1 = find<QTimer>("Timer1");
    ASSERT_NE(timer1, nullptr);
    // state exists here because find above has already called form(). A limit of 0 keeps the tick
    // from starting tasks of its own, so only the supervision of this task is observed.
    state->maxDownloads = 0; // the tick starts nothing of its own
    // A task whose only source delivers over UDP, without a worker.
    auto task = std::make_shared<FILENEEDDOWNLOAD>();
    task->name = QStringLiteral("a.doc");
    task->folder = box.path(QStringLiteral("downloads/"));
    // The file code begins with the file size in bytes, 10 × kMarkBytes, followed by the remaining
    // fields. setGeometry receives the same size, so the task is divided into 10 marks.
    task->fileCode = QString::number(10 * kMarkBytes) + QStringLiteral("!0!0!0!");
    task->setGeometry(10 * kMarkBytes);
    FILESOURCE source;
    source.address = QStringLiteral("127.0.0.2");
    source.port = 7001;
    source.id = 1;
    source.natType = 1;
    source.state = kSourceDelivering;
    source.transport = kTransportUdp;
    // The mark this source is fetching. After the timeout it must reappear in retryList as {6}.
    source.currentMark = 6;
    // The source uses stopwatch 21, which is started just below with one user. After the timeout
    // the source's stopwatch field is expected to read -1.
    source.stopwatch = 21;
    task->sources.append(source);
    task->state = kTaskDownloading;
    task->taskNumber = 1;
    task->stopwatchUsers = 1;
    state->stopwatches.start(21);
    form().downloads().addTask(task);
    QTreeWidget *list = form().ListView1;
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // addTask fills the list at once; its state column starts out showing the downloading text.
    EXPECT_EQ(list->topLevelItem(0)->text(kStateColumn), QStringLiteral("下载"));

    // The source falls silent for five seconds: the next tick puts it back to
    // waiting, hands its mark back and the list shows the task connecting.
    QSignalSpy ticks(timer1, &QTimer::timeout);
    // After five seconds on the test clock, the next real Timer1 timeout, at most about a second
    // away, sees the silent source. The spy proves that it was the timer and not some direct call
    // that made the change.
    clock.advanceSeconds(5);
    ASSERT_TRUE(waitFor([&] { return list->topLevelItem(0)->text(kStateColumn) == QStringLiteral("连接"); }, 10000));
    EXPECT_GE(ticks.size(), 1);
    EXPECT_EQ(task->sources[0].state, kSourceWaiting);
    EXPECT_EQ(task->retryList, QList<qint64>{6});
    EXPECT_EQ(task->sources[0].stopwatch, -1);
}

TEST_F(MainWindowTest, ShowStepOpensTheSearchPageAndStartsTheHeartbeat)
{
    // Two CRLF-terminated lines are queued. Only the first becomes the pending link, and the file
    // is deleted once it has been read.
    box.writeFile(QStringLiteral("prog/needdlfile.ls"), "Zorvan://1|a.doc|1!2!3!0!|/\r\nsecond\r\n");
    form().show();
    // Code 2 is the same code that Button_search sets in the page-switching test.
    EXPECT_EQ(form().pageCode(), 2);
    EXPECT_TRUE(form().Panel_search->isVisible());
    EXPECT_FALSE(form().Memo1->isVisible());
    EXPECT_TRUE(find<QTimer>("Timer2")->isActive());
    // Even with embedBrowser false, the search page still has a browser object, named WebBrowser1.
    ASSERT_NE(form().Panel_search->browser(), nullptr);
    EXPECT_EQ(form().Panel_search->browser()->objectName(), QStringLiteral("WebBrowser1"));
    EXPECT_EQ(form().Panel_search->url(), QUrl(deploy.portalUrl));
    EXPECT_EQ(form().pendingLink(), QStringLiteral("Zorvan://1|a.doc|1!2!3!0!|/"));
    EXPECT_FALSE(QFile::exists(box.path(QStringLiteral("prog/needdlfile.ls"))));
    // The show step creates web_recorder.set and dir.obj in the program folder. ProgramTest uses
    // the former as a sign that the show step ran.
    EXPECT_TRUE(QFile::exists(box.path(QStringLiteral("prog/web_recorder.set"))));
    EXPECT_TRUE(QFile::exists(box.path(QStringLiteral("prog/dir.obj"))));
    // Not logged in: the welcome panel offers the login.
    EXPECT_EQ(form().Label13->text(), QStringLiteral("登录"));
    EXPECT_TRUE(form().Label60->isVisible());
    // Nobody is logged in, so the settings button stays disabled.
    EXPECT_FALSE(form().Button_settings->isEnabled());
}

TEST_F(MainWindowTest, PageButtonsSwitchPagesAndSetTheirCodes)
{
    form().show();
    // The tests assert these codes: Button_manage gives 12 with the download panel, the second
    // TreeView1 item gives 13 with the local panel, and the login button gives 4.
    QTest::mouseClick(form().Button_manage, Qt::LeftButton);
    EXPECT_EQ(form().pageCode(), 12);
    EXPECT_TRUE(form().Panel_download->isVisible());
    EXPECT_FALSE(form().Panel_search->isVisible());
    form().TreeView1->setCurrentItem(form().TreeView1->topLevelItem(1));
    EXPECT_EQ(form().pageCode(), 13);
    EXPECT_TRUE(form().Panel_local->isVisible());
    EXPECT_FALSE(form().Panel_download->isVisible());

    QTest::mouseClick(form().Button_login, Qt::LeftButton);
    EXPECT_EQ(form().pageCode(), 4);
    EXPECT_FALSE(form().Panel_library->isVisible());

    // Settings only for a registered user.
    form().Button_settings->setEnabled(true);
    QTest::mouseClick(form().Button_settings, Qt::LeftButton);
    EXPECT_EQ(form().pageCode(), 4);
    state->loginState = kLoginUser;
    QTest::mouseClick(form().Button_settings, Qt::LeftButton);
    EXPECT_EQ(form().pageCode(), 3);
    EXPECT_TRUE(form().GroupBox1->isVisible());
    EXPECT_FALSE(form().GroupBox2->isVisible());
    // The fourth TreeView2 item swaps GroupBox1 for GroupBox4.
    form().TreeView2->setCurrentItem(form().TreeView2->topLevelItem(3));
    EXPECT_TRUE(form().GroupBox4->isVisible());
    EXPECT_FALSE(form().GroupBox1->isVisible());

    QTest::mouseClick(form().Button_search, Qt::LeftButton);
    EXPECT_EQ(form().pageCode(), 2);
    // A second click on the search button while the search page is open reloads it, so the load
    // counter rises by exactly one.
    const int loads = form().Panel_search->loads();
    QTest::mouseClick(form().Button_search, Qt::LeftButton);
    EXPECT_EQ(form().Panel_search->loads(), loads + 1) << "pressing again reloads";
}

// The first visit to the manage page by a registered user emits firstLibraryUse once and runs the
// category wizard once. The user id is written only after that.
TEST_F(MainWindowTest, FirstLibraryUseOfARegisteredUserOffersTheWizardOnceAndRecordsTheUserAfterIt)
{
    form().show();
    QStringList wizards;
    // Replaces the wizard's modal run with a hook that records the title and rejects the dialog.
    // The wizard cannot block, and the rejection shows that the user is recorded even when the
    // wizard is dismissed.
    form().libraryPage()->runDialog = [&](QDialog &dialog) {
        wizards << dialog.windowTitle();
        // The user is recorded only once the wizard was really offered.
        EXPECT_TRUE(box.readFile(QStringLiteral("prog/computer/useridinfo.ls")).isEmpty());
        dialog.reject();
    };
    QSignalSpy firstUse(&form(), &TForm1::firstLibraryUse);
    // With no login, the manage page neither emits the signal nor offers the wizard.
    QTest::mouseClick(form().Button_manage, Qt::LeftButton); // nobody logged in
    QCoreApplication::processEvents();
    EXPECT_EQ(firstUse.size(), 0);
    state->loginState = kLoginUser;
    state->userId = QStringLiteral("1001");
    // The test switches to search and back so that the manage button performs a real page change
    // while a user is logged in.
    QTest::mouseClick(form().Button_search, Qt::LeftButton);
    QTest::mouseClick(form().Button_manage, Qt::LeftButton);
    // waitFor keeps processing events until the hook has run, covering any work the window queued.
    ASSERT_TRUE(waitFor([&] { return !wizards.isEmpty(); }));
    // A second visit must not emit again or reopen the wizard: one signal, one title.
    QTest::mouseClick(form().Button_search, Qt::LeftButton);
    QTest::mouseClick(form().Button_manage, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(firstUse.size(), 1);
    EXPECT_EQ(wizards, QStringList{QStringLiteral("类别属性设置")});
    // The id is stored as a single CRLF-terminated line.
    EXPECT_EQ(box.readFile(QStringLiteral("prog/computer/useridinfo.ls")), QByteArray("1001\r\n"));
}

// A user id already on file does not suppress the wizard while no category exists. The file must
// stay as it was, without a second line.
TEST_F(MainWindowTest, AUserRecordedWithoutAnyCategoryIsOfferedTheWizard)
{
    // Recorded by an earlier version that never showed the wizard.
    box.mkdir(QStringLiteral("prog/computer"));
    box.writeFile(QStringLiteral("prog/computer/useridinfo.ls"), "1001\r\n");
    form().show();
    int wizards = 0;
    form().libraryPage()->runDialog = [&](QDialog &dialog) {
        ++wizards;
        dialog.reject();
    };
    state->loginState = kLoginUser;
    state->userId = QStringLiteral("1001");
    QTest::mouseClick(form().Button_manage, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return wizards == 1; }));
    EXPECT_EQ(box.readFile(QStringLiteral("prog/computer/useridinfo.ls")), QByteArray("1001\r\n"))
        << "recorded once, not twice";
}

// One welcome-panel expectation. linkAt is Label13's expected position, and an empty picture means
// Image2 is hidden. points is whether Label20 shows, and settings is whether the settings button
// is enabled.
struct WelcomeCase {
    const char *name;
    QString login;
    QString gender;
    QString link;
    QPoint linkAt;
    QSize picture;
    bool points;
    bool settings;
};

// Makes gtest print the case's name instead of a byte dump of the struct.
void PrintTo(const WelcomeCase &c, std::ostream *os) { *os << c.name; }

class WelcomeTest : public MainWindowTest, public ::testing::WithParamInterface<WelcomeCase> {};

TEST_P(WelcomeTest, PanelFollowsTheLoginState)
{
    form().show();
    state->loginState = GetParam().login;
    state->profile[kProfileNickname] = QStringLiteral("李老师");
    state->profile[kProfileGender] = GetParam().gender;
    // Applies the login state and profile set just above to the panel.
    form().refreshWelcomePanel();
    EXPECT_EQ(form().Label13->text(), GetParam().link);
    EXPECT_EQ(form().Label13->pos(), GetParam().linkAt);
    EXPECT_EQ(form().Label20->isVisible(), GetParam().points);
    EXPECT_EQ(form().Button_settings->isEnabled(), GetParam().settings);
    EXPECT_EQ(form().Image2->isVisible(), !GetParam().picture.isEmpty());
    if (!GetParam().picture.isEmpty()) {
        EXPECT_EQ(form().Image2->size(), GetParam().picture);
    }
    if (GetParam().login == kLoginUser) {
        EXPECT_EQ(form().Label62->text(), QStringLiteral("李老师！"));
    }
    if (GetParam().login == kLoginGuest) {
        EXPECT_EQ(form().Label62->text(), QStringLiteral("访客！"));
    }
    // Nothing of the panel is cut off.
    for (QLabel *l : form().Panel_welcome->findChildren<QLabel *>()) {
        if (l->isVisible()) {
            EXPECT_TRUE(form().Panel_welcome->rect().contains(l->geometry())) << l->objectName().toStdString();
        }
    }
}

// Five cases. Nobody puts the link at (107, 34) with no picture, and Guest moves it to (10, 92)
// with a 40×45 picture. Logged-in users get (10, 113); the two known genders get 45×50 and an
// unknown gender falls back to 40×45. The name field also becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, WelcomeTest,
    ::testing::Values(
        WelcomeCase{"Nobody", QString(), QString(), QStringLiteral("登录"), {107, 34}, {}, false, false},
        WelcomeCase{"Guest", kLoginGuest, QString(), QStringLiteral("注销"), {10, 92}, {40, 45}, false, false},
        WelcomeCase{"Man", kLoginUser, QStringLiteral("男"), QStringLiteral("注销"), {10, 113}, {45, 50}, true, true},
        WelcomeCase{"Woman", kLoginUser, QStringLiteral("女"), QStringLiteral("注销"), {10, 113}, {45, 50}, true, true},
        WelcomeCase{"Unknown", kLoginUser, QString(), QStringLiteral("注销"), {10, 113}, {40, 45}, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The two links are anchored to the right edge. At width 833 and again at 1000 they stay 93 and 39
// pixels from it, and the feedback link ends at or before the help link's left edge.
TEST_F(MainWindowTest, LinksKeepTheirDistanceFromTheRightEdge)
{
    form().show();
    EXPECT_EQ(form().width() - form().Label_feedback->x(), 93);
    EXPECT_EQ(form().width() - form().Label_help->x(), 39);
    EXPECT_LE(form().Label_feedback->geometry().right(), form().Label_help->x());
    form().resize(1000, 640);
    EXPECT_EQ(form().width() - form().Label_feedback->x(), 93);
    EXPECT_EQ(form().width() - form().Label_help->x(), 39);
}

// With a tray present, closing only hides the window and emits no exitRequested, and each
// toggleFromTray flips visibility. Only the tray menu's exit quits, which stops both timers and
// writes the backups.
TEST_F(MainWindowTest, CloseHidesToTheTrayAndOnlyTheTrayExitQuits)
{
    zv::ui::setTrayCheck([] { return true; });
    // Known contents, so the backup copy can be compared byte for byte.
    box.writeFile(QStringLiteral("prog/computer/dir_info.obj"), "categories");
    form().show();
    QSignalSpy exit(&form(), &TForm1::exitRequested);
    form().close();
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(exit.size(), 0);
    form().toggleFromTray();
    EXPECT_TRUE(form().isVisible());
    form().toggleFromTray();
    EXPECT_FALSE(form().isVisible());
    // The third toggle shows the window again, so the exit is tested from a visible window.
    form().toggleFromTray();

    form().MenuItem_exit->trigger();
    EXPECT_EQ(exit.size(), 1);
    EXPECT_TRUE(form().reallyQuit());
    EXPECT_FALSE(find<QTimer>("Timer1")->isActive());
    EXPECT_FALSE(find<QTimer>("Timer2")->isActive());
    // The library the window created, copied through the database's backup.
    EXPECT_TRUE(box.readFile(QStringLiteral("backup/zorvan_local.res")).startsWith("SQLite format 3"));
    EXPECT_EQ(box.readFile(QStringLiteral("backup/zorvan_dir_info.obj")), QByteArray("categories"));
}

TEST_F(MainWindowTest, MinimisedWithATrayTheWindowLeavesForTheTray)
{
    zv::ui::setTrayCheck([] { return true; });
    form().show();
    form().showMinimized();
    // The hide may happen after the minimise event has been handled, hence waitFor. Restoring from
    // the tray also clears the minimised state.
    EXPECT_TRUE(waitFor([&] { return !form().isVisible(); }));
    form().toggleFromTray();
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().windowState() & Qt::WindowMinimized);
}

TEST_F(MainWindowTest, WithoutATrayCloseAndMinimiseKeepTheWindowReachable)
{
    // With no tray, close minimises instead of hiding, so the window stays in the desktop's window
    // list and nothing quits.
    zv::ui::setTrayCheck([] { return false; });
    form().show();
    QSignalSpy exit(&form(), &TForm1::exitRequested);
    form().close();
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(form().windowState() & Qt::WindowMinimized);
    EXPECT_EQ(exit.size(), 0);
    EXPECT_FALSE(form().reallyQuit());
    // The minimised window is not hidden afterwards either: the desktop's
    // window list is the only way back.
    // A zero timer queued now runs after any the window queued on minimising.
    bool drained = false;
    // Only after this zero timer has run does the visibility check below prove that no queued hide
    // followed the minimise.
    QTimer::singleShot(0, &form(), [&drained] { drained = true; });
    ASSERT_TRUE(waitFor([&] { return drained; }));
    EXPECT_TRUE(form().isVisible());

    // Restored (as the desktop or a handed-over link does) and closed again.
    form().toggleFromTray();
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().windowState() & Qt::WindowMinimized);
    // Each close without a tray minimises again; it does not quit.
    form().close();
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(form().windowState() & Qt::WindowMinimized);

    // The tray menu's exit still ends the program.
    form().MenuItem_exit->trigger();
    EXPECT_EQ(exit.size(), 1);
    EXPECT_TRUE(form().reallyQuit());
}

// While the search page is shown, keys pressed anywhere in the window reach the browser's key
// target first, except Backspace, Left and Right. On other pages the browser receives none.
TEST_F(MainWindowTest, KeysGoToTheBrowserFirstExceptBackspaceLeftAndRight)
{
    form().show();
    QWidget *browser = form().Panel_search->keyTarget();
    ASSERT_NE(browser, nullptr);
    QList<int> seen;
    // Records every key press that reaches the browser target. It returns false so normal delivery
    // continues.
    struct Recorder : QObject {
        QList<int> *seen;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress)
                seen->append(static_cast<QKeyEvent *>(e)->key());
            return false;
        }
    } recorder;
    recorder.seen = &seen;
    browser->installEventFilter(&recorder);
    for (int key : {Qt::Key_PageDown, Qt::Key_F5, Qt::Key_Backspace, Qt::Key_Left, Qt::Key_Right, Qt::Key_A})
        QTest::keyClick(form().Button_manage, static_cast<Qt::Key>(key));
    EXPECT_EQ(seen, (QList<int>{Qt::Key_PageDown, Qt::Key_F5, Qt::Key_A}));
    // Off the search page the browser gets nothing.
    seen.clear();
    // The login page, where forwarding must stop.
    QTest::mouseClick(form().Button_login, Qt::LeftButton);
    QTest::keyClick(form().Button_manage, Qt::Key_PageDown);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(MainWindowTest, FailedReloginShowsTheMessageAndStopsTimer2)
{
    {
        // The peer is opened only to obtain a port and then destroyed, so a connection attempt to
        // that port finds nobody listening.
        zv::test::ScriptedPeer closed;
        peerPort = closed.port();
    } // the port is closed again: nothing answers there
    // Set before form() builds the state, which takes its deploy settings then.
    deploy.tcpPort = peerPort;
    form().show();
    state->loginState = kLoginUser;
    // 301 seconds on the test clock make the channel's tick attempt a relogin with a logged-in
    // user. The attempt fails within the short connect wait.
    clock.advanceSeconds(301);
    form().channel().tick();
    // Exactly one warning box comes through the fixture's handler. The failure also clears
    // loginState and stops Timer2.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, QStringLiteral("无法连接服务器!"));
    EXPECT_EQ(messages[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(messages[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(state->loginState.isEmpty());
    EXPECT_FALSE(find<QTimer>("Timer2")->isActive());
}

TEST_F(MainWindowTest, PointsAndTraceLinesReachTheWindow)
{
    form().show();
    // The key frame carrying 99 comes first; the data frame below is encoded with that same key.
    // The points label then shows 120, and the trace memo mentions the key.
    form().channel().receive(encodeKeyFrame(99));
    form().channel().receive(encodeFrame({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("120")}, 99));
    EXPECT_EQ(form().Label20->text(), QStringLiteral("120"));
    EXPECT_TRUE(form().Memo1->toPlainText().contains(QStringLiteral("key=99")));
}

// The link-error dialog is checked on its own, without the window fixture. Its close button
// accepts the dialog and hides it.
TEST(LinkErrorTest, CaptionTextAndButton)
{
    TForm_Link_error dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("Form_Link_error"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("系统提示"));
    EXPECT_EQ(dialog.BitBtn1->text(), QStringLiteral("关闭"));
    EXPECT_EQ(dialog.Label1->text(), QStringLiteral("连接服务器失败，原因可能是：\n1.您的机器没有接入互联网。\n"
                                                    "2.没有开放TCP:80网络端口。\n3.由于防火墙的其他原因。\n"
                                                    "4.您取消了连接服务器的操作。\n5.网络繁忙，或其他原因。"));
    dialog.show();
    QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
