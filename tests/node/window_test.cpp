// The node's hidden window: its components by name, the memo following the
// log, and the four commands.
#include "node/indexsync.h"
#include "node/ui/mainwindow.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/tray.h"
#include "tests/node/nodefixture.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

using namespace zv;
using namespace zv::node;
using namespace zv::node::test;

namespace {

// The tests change the message handler and the tray check, which persist beyond a test, so
// TearDown resets both to empty for the next test.
class WindowTest : public NodeFixture {
protected:
    void TearDown() override
    {
        ui::setMessageHandler({});
        ui::setTrayCheck({});
    }
    ScriptedServer server;
};

TEST_F(WindowTest, ButtonsInOrderAndMemoFollowsTheLog)
{
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    // Added before the window exists, to show the memo starts from the log's existing lines, not
    // just new ones.
    node.log().add(QStringLiteral("before"));
    TForm1 window(node);
    EXPECT_FALSE(window.isVisible());
    const char *names[] = {"Button1", "Button2", "Button3", "Button4"};
    const QString texts[] = {QStringLiteral("在线过程中更新服务器索引(if 本地发生变化)"),
                             QStringLiteral("完整重建服务器索引(不管本地是否发生变化)"), QStringLiteral("检查本地索引"),
                             QStringLiteral("删除所有索引")};
    int lastY = -1;
    for (int i = 0; i < 4; ++i) {
        auto *b = window.findChild<QPushButton *>(QString::fromLatin1(names[i]));
        ASSERT_TRUE(b) << names[i];
        EXPECT_EQ(b->text(), texts[i]);
        // Showing the window lays it out; without that, mapTo could report the same place for
        // every button and the order check would mean nothing.
        window.show();
        EXPECT_GT(b->mapTo(&window, QPoint()).y(), lastY) << "top to bottom";
        lastY = b->mapTo(&window, QPoint()).y();
    }
    auto *memo = window.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    ASSERT_TRUE(memo);
    // The memo follows both additions to and clearing of the log, with lines joined by a newline.
    node.log().add(QStringLiteral("after"));
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("before\nafter"));
    node.log().clear();
    EXPECT_TRUE(memo->toPlainText().isEmpty());
}

TEST_F(WindowTest, ClosingHidesToTheTrayOrMinimisesWithoutOne)
{
    struct Case {
        bool tray;
        bool visibleAfterClose;
        bool minimisedAfterClose;
    };
    // With a tray, closing hides the window; without one, it stays visible but minimised.
    for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
        SCOPED_TRACE(c.tray ? "with a tray" : "without a tray");
        // Set before the window is built, and the test expects TrayIcon1 to exist exactly when
        // this check returns true.
        ui::setTrayCheck([&c] { return c.tray; });
        Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
        TForm1 window(node);
        EXPECT_EQ(window.TrayIcon1 != nullptr, c.tray);
        EXPECT_EQ(window.findChild<QSystemTrayIcon *>(QStringLiteral("TrayIcon1")) != nullptr, c.tray);
        window.show();
        window.close();
        EXPECT_EQ(window.isVisible(), c.visibleAfterClose);
        EXPECT_EQ(bool(window.windowState() & Qt::WindowMinimized), c.minimisedAfterClose);
        if (c.tray) {
            // The tray menu's entry brings the hidden window back.
            ASSERT_TRUE(window.TrayIcon1->contextMenu());
            const auto actions = window.TrayIcon1->contextMenu()->actions();
            ASSERT_EQ(actions.size(), 1);
            EXPECT_EQ(actions[0]->text(), QStringLiteral("显示"));
            // The single menu entry is triggered directly, which is enough to make the hidden
            // window visible again.
            actions[0]->trigger();
            EXPECT_TRUE(window.isVisible());
        }
    }
}

TEST_F(WindowTest, DeleteAllIndexEmptiesTheTableAndSays)
{
    // One seeded row, so an empty table afterwards shows Button4 deleted it.
    ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code,file_name,update_state) values ('1!1!1!0!','a','1')")));
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    TForm1 window(node);
    // Captures the confirmation box instead of showing it; TearDown removes this handler.
    QList<ui::MessageRequest> shown;
    ui::setMessageHandler([&](const ui::MessageRequest &r) {
        shown.append(r);
        return QMessageBox::Ok;
    });
    QTest::mouseClick(window.Button4, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("已成功删除所有本地索引。"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(shown[0].icon, QMessageBox::Information);
    store::ResultSet rs;
    rs.open(db, QStringLiteral("select * from table_file"));
    EXPECT_TRUE(rs.isEmpty());
}

// After login the node sends its first update request; the reply opens the upload gate, which must
// be open before Button1's request can be told apart as the second.
TEST_F(WindowTest, CommandsRunTheirOperations)
{
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(node.loggedIn());
    ASSERT_TRUE(zv::test::waitFor([&] { return server.withVerb(QStringLiteral("C_UPDATE0.5")).size() == 1; }));
    server.sendMessage({QStringLiteral("s_c_update_reply0.5")});
    ASSERT_TRUE(zv::test::waitFor([&] { return node.uploadGateOpen(); }));
    TForm1 window(node);
    // The row points at a path the test never creates, which Button3 then treats as a file that is
    // gone.
    ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code,file_name,update_state,file_size,user_id,path) "
                                       "values ('1!1!1!0!','a.doc',1,1,1,'/none/')")));
    QTest::mouseClick(window.Button1, Qt::LeftButton);
    ASSERT_TRUE(zv::test::waitFor([&] { return server.withVerb(QStringLiteral("C_UPDATE0.5")).size() == 2; }));
    // The fourth field of Button1's request is 2, setting it apart from the full rebuild's 3
    // below.
    EXPECT_EQ(server.withVerb(QStringLiteral("C_UPDATE0.5"))[1].value(3), QStringLiteral("2"));
    server.sendMessage({QStringLiteral("s_c_update_reply0.5")});
    ASSERT_TRUE(zv::test::waitFor([&] { return node.uploadGateOpen(); }));

    // Checking the local index sets update_state to 2 for the missing file and starts
    // Timer_update1.
    QTest::mouseClick(window.Button3, Qt::LeftButton);   // the file is gone: marked removed
    store::ResultSet rs;
    rs.open(db, QStringLiteral("select * from table_file where file_name = 'a.doc'"));
    EXPECT_EQ(rs.field(QStringLiteral("update_state")).toInt(), 2);
    EXPECT_TRUE(node.timer(QStringLiteral("Timer_update1"))->isActive());

    // The full rebuild's request has just four fields: the row marked removed was deleted first,
    // so no file entry follows them.
    QTest::mouseClick(window.Button2, Qt::LeftButton);
    ASSERT_TRUE(zv::test::waitFor([&] { return server.withVerb(QStringLiteral("C_UPDATE0.5")).size() == 3; }));
    const QStringList full = server.withVerb(QStringLiteral("C_UPDATE0.5"))[2];
    EXPECT_EQ(full.value(3), QStringLiteral("3"));
    EXPECT_EQ(full.size(), 4) << "the removed row was deleted before the rebuild";
}

} // namespace
