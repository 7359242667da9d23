// "恢复本地数据库" on the settings page: the library and the category table
// come back as the last real exit left them, with the serving node stopped
// meanwhile and started again; a refused or failed restore changes nothing.
#include "client/core/settingsfiles.h"
#include "client/library/library.h"
#include "client/library/ui/librarypage.h"
#include "client/ui/linklabel.h"
#include "client/ui/mainwindow.h"
#include "client/ui/settingspages.h"
#include "common/store/store.h"
#include "platform/textfile.h"
#include "platform/ui/dialogs.h"
#include "tests/client/testclock.h"
#include "tests/support/sandbox.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client;
using namespace zv::client::ui;

namespace {

// Fixture that leaves a backup holding one category and one record, then changes the live library
// and category table so that a restore has something visible to undo. It also swaps in a dialog
// handler and node hooks that write to `messages` and `steps`, so each test can check what was
// asked and in what order.
class RestoreTest : public ::testing::Test {
protected:
    RestoreTest()
    {
        deploy.portalUrl = QStringLiteral("http://127.0.0.1:9/portal/");
        deploy.tcpPort = 9;
        // Stands in for real dialogs. Each request is kept, and a "message" step goes into the
        // same list as the node stops and starts so their relative order can be compared. The
        // return value `answer` acts as the user's button. The handler that was there before is
        // kept so the destructor can put it back.
        previous = zv::ui::setMessageHandler([this](const zv::ui::MessageRequest &r) {
            messages.append(r);
            steps << QStringLiteral("message ") + r.text;
            return answer;
        });
        box.mkdir(QStringLiteral("prog/computer"));
        // What the last exit left: one category and one record.
        platform::writeLines(categoriesPath(), categoryLines(QStringLiteral("上次的教案")));
        // The client state sits on the sandbox "prog/" folder and uses the test clock. Login state
        // and user id are set before the window exists, because its constructor receives this
        // state.
        state = std::make_unique<ClientState>(box.path(QStringLiteral("prog/")), deploy, clock.function());
        state->loginState = kLoginUser;
        state->userId = QStringLiteral("1001");
        MainWindowOptions options;
        options.embedBrowser = false;
        options.backupFolder = box.path(QStringLiteral("backup/"));
        form = std::make_unique<TForm1>(*state, options);
        form->show(); // the show step opens the library and loads the tree
        // Replaced after `show()` so that no real process is stopped or launched. The waiter
        // returns at once, and stopping and starting only add a step and report success.
        form->nodeStarter().setTerminator([this] {
            steps << QStringLiteral("stop node");
            return true;
        });
        form->nodeStarter().setWaiter([](int) {});
        form->nodeStarter().setLauncher([this](const QString &, const QString &) {
            steps << QStringLiteral("start node");
            return true;
        });
        insert(QStringLiteral("上次的.doc"));
        // Copies the one-record library and the category table into the backup folder. The 2
        // counts both files, so the backup now holds exactly the state the tests expect to get
        // back.
        EXPECT_EQ(makeBackupCopies(state->programDirectory, options.backupFolder), 2);

        // Since then: another category and record, and the old record gone.
        insert(QStringLiteral("后来的.doc"));
        // Renames the first category in memory and saves it, so the first line of dir_info.obj
        // becomes the later name, which is what the no-change tests read back.
        form->libraryPage()->categories().entries().first().name = QStringLiteral("后来的教案");
        form->libraryPage()->categories().save();
        library().execSql(QStringLiteral("delete from table_file where file_name = '上次的.doc'"));
        // Reopens after the insert and the delete so that the window starts each test from the
        // changed database rather than the one it loaded at `show()`.
        form->reopenLibrary();
    }
    // Puts the saved handler back, because the installed lambda captures `this` and would outlive
    // the fixture.
    ~RestoreTest() override { zv::ui::setMessageHandler(previous); }

    QString categoriesPath() const { return box.path(QStringLiteral("prog/computer/dir_info.obj")); }
    // Eight lines describe one category entry. Tests only read back the first line, the name.
    static QStringList categoryLines(const QString &name)
    {
        return {name, QStringLiteral("/tmp/") + name, QString(), QString(), QString(), QStringLiteral("1"),
                QStringLiteral("0"), QStringLiteral("0")};
    }
    library::LocalLibrary &library() { return form->library(); }
    // Uses fatal assertions inside a void helper. A failure returns from this helper only, and the
    // test keeps running with a missing record.
    void insert(const QString &name)
    {
        ASSERT_TRUE(form->libraryPage());
        QString error;
        ASSERT_TRUE(library().execSql(
            QStringLiteral("insert into table_file (file_name,path,file_code,update_state) values ('") + name
                + QStringLiteral("','/tmp/','1!1!1!0!',1)"),
            &error))
            << error.toStdString();
    }
    // Opens its own connection to local.res, so it sees what is on disk and not the window's data
    // set. Records come back sorted by file name. A single "<unreadable>" entry makes a failed
    // open show up as a mismatch instead of an empty list.
    QStringList recordNames()
    {
        store::Database db;
        store::ResultSet rs;
        QStringList names;
        if (!db.open(state->computerFile(QStringLiteral("local.res")))
            || !rs.open(db, QStringLiteral("select file_name from table_file order by file_name")))
            return {QStringLiteral("<unreadable>")};
        for (bool more = rs.first(); more; more = rs.next())
            names << rs.field(0).toString();
        return names;
    }
    QStringList categoryNodes() const
    {
        QStringList names;
        // Relies on the tree having at least two top-level items and lists the children of the
        // second one.
        QTreeWidgetItem *local = form->TreeView1->topLevelItem(1);
        for (int i = 0; i < local->childCount(); ++i)
            names << local->child(i)->text(0);
        return names;
    }
    // Emits the link's clicked signal as a user click would. The tests check results right after
    // this call, so the whole restore, dialogs included, has to finish inside it.
    void clickRestore() { emit form->settingsPages()->Label58->clicked(); }

    test::Sandbox box;
    test::TestClock clock;
    DeployConfig deploy;
    std::unique_ptr<ClientState> state;
    std::unique_ptr<TForm1> form;
    QList<zv::ui::MessageRequest> messages;
    QStringList steps;
    // Defaults to confirming the warning. A test sets No before clicking to refuse.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    zv::ui::MessageHandler previous;
};

TEST_F(RestoreTest, BringsBackTheLibraryOfTheLastExitWithTheNodeStoppedMeanwhile)
{
    ASSERT_EQ(recordNames(), QStringList{QStringLiteral("后来的.doc")});
    clickRestore();
    ASSERT_GE(messages.size(), 2);
    EXPECT_EQ(messages.first().caption, QStringLiteral("警告"));
    EXPECT_EQ(messages.first().icon, QMessageBox::Warning);
    EXPECT_EQ(messages.first().text, QStringLiteral("此操作将会把当前的本地数据库恢复至最新备份过的数据库,是否继续?"));
    // The expected order is: the warning, a node stop, the success message, a second stop, and a
    // single start at the end.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("message ") + messages.first().text, QStringLiteral("stop node"),
                                  QStringLiteral("message 恢复成功！"), QStringLiteral("stop node"),
                                  QStringLiteral("start node")}));
    // Both later changes are undone on disk: the added record is gone and the deleted one is back.
    EXPECT_EQ(recordNames(), (QStringList{QStringLiteral("上次的.doc")}));
    // The running window shows what came back: the tree and the list.
    EXPECT_TRUE(categoryNodes().contains(QStringLiteral("上次的教案")));
    EXPECT_FALSE(categoryNodes().contains(QStringLiteral("后来的教案")));
    // The category list in memory and the data set are reloaded too, not just the files.
    EXPECT_EQ(form->libraryPage()->categories().entries().first().name, QStringLiteral("上次的教案"));
    EXPECT_EQ(library().ADODataSet1.recordCount(), 1);
}

TEST_F(RestoreTest, AnsweringNoChangesNothingAndLeavesTheNodeRunning)
{
    // Refusing the warning must leave only that one dialog, no node stop, and both files with
    // their later content.
    answer = QMessageBox::No;
    clickRestore();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_FALSE(steps.contains(QStringLiteral("stop node")));
    EXPECT_EQ(recordNames(), QStringList{QStringLiteral("后来的.doc")});
    EXPECT_EQ(platform::readLines(categoriesPath()).value_or(QStringList()).value(0), QStringLiteral("后来的教案"));
}

TEST_F(RestoreTest, ADamagedBackupLeavesTheLibraryAndCategoriesAsTheyWereAndRestartsTheNode)
{
    // Overwrites the backup library with 8192 bytes that are no database, the same damage
    // BackupTest uses.
    box.writeFile(QStringLiteral("backup/zorvan_local.res"), QByteArray(8192, 'x'));
    clickRestore();
    // Two dialogs: the warning, then the failure message instead of the success message.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.last().text, QStringLiteral("数据库正在被使用中，无法恢复！"));
    // Even on failure the node is started again as the last step.
    EXPECT_EQ(steps.last(), QStringLiteral("start node"));
    EXPECT_EQ(recordNames(), QStringList{QStringLiteral("后来的.doc")});
    EXPECT_EQ(platform::readLines(categoriesPath()).value_or(QStringList()).value(0), QStringLiteral("后来的教案"));
    EXPECT_TRUE(categoryNodes().contains(QStringLiteral("后来的教案")));
}

} // namespace
