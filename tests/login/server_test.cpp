// Login, registration, update and logout against the reference server on
// loopback, through the real dialogs.
#include "client/core/settingsfiles.h"
#include "client/ui/linklabel.h"
#include "client/ui/regform.h"
#include "client/ui/welcomepanel.h"
#include "platform/processes.h"
#include "platform/textfile.h"
#include "platform/ui/shell.h"
#include "tests/login/loginharness.h"
#include "tests/support/serverfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <csignal>

using namespace zv::client;
using namespace zv::client::ui;
using zv::test::child;
using zv::test::LoginHarness;
using zv::test::ServerFixture;
using zv::test::waitFor;
using zv::test::whenLoginShown;
using zv::test::whenRegShown;

namespace {

// Shorthand used for every non-ASCII literal in this file, so the UTF-8 bytes of the source become
// the QString the dialogs are compared against.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Points the primary address and serverHost both at the fixture's server, so a login succeeds
// whichever of the two the client uses. The portal URL is about:blank and only loopback is listed
// as local.
zv::DeployConfig deployFor(const ServerFixture &server)
{
    zv::DeployConfig d;
    d.serverAddress = server.address();
    d.serverHost = server.address();
    d.tcpPort = server.tcpPort();
    d.udpPort = server.udpPort();
    d.portalUrl = QStringLiteral("about:blank");
    d.localAddresses = {QStringLiteral("127.0.0.1")};
    return d;
}

// A refused connection still waits the whole connection and key waits.
ChannelTimings shortWaits()
{
    // With both waits at half a second, each attempt at an unreachable address costs about one
    // second instead of the default waits.
    ChannelTimings t;
    t.connectWaitSeconds = 0.5;
    t.keyWaitSeconds = 0.5;
    return t;
}

// Credentials of an account made by registerAccount; id stays empty unless the server answered
// u_register_ok.
struct Account {
    QString id;
    QString email;
    QString password;
    QString nickname;
};

// Registers an account directly on the control channel.
Account registerAccount(const ServerFixture &server, const QString &email, const QString &gender = q("男"))
{
    // Talks to the server over a raw frame connection, without any dialog, so a test can create an
    // account before the harness UI is used.
    zv::test::FrameClient client;
    EXPECT_TRUE(client.connectTo(server.address(), server.tcpPort()));
    // Password and nickname are fixed, so every account made here shares them; only the e-mail and
    // the gender differ between calls.
    Account a{QString(), email, QStringLiteral("pw123"), q("王老师")};
    // Sends one U_REGISTER0.5 frame with the fields in this order and waits for the frame named
    // s_u_register_reply0.5.
    const auto reply = client.request(
        {QStringLiteral("U_REGISTER0.5"), email, a.nickname, a.password, q("王伟"), QStringLiteral("110101198001010011"),
         QStringLiteral("1980"), QStringLiteral("1"), QStringLiteral("1"), gender, q("北京"), q("海淀区"), QString(),
         q("实验中学"), q("教师"), q("数学"), QStringLiteral("010-1234"), QString(), QStringLiteral("1"),
         q("喜欢分享")},
        QStringLiteral("s_u_register_reply0.5"));
    // EXPECT rather than ASSERT: a missing reply is recorded but the function still returns, with
    // an empty id. Callers that need the ID assert on it themselves.
    EXPECT_TRUE(reply.has_value());
    // Field 1 carries the outcome and field 2 the new ID. Any other outcome leaves id empty.
    if (reply && reply->field(1) == QStringLiteral("u_register_ok"))
        a.id = reply->field(2);
    return a;
}

// Owns the reference server and the harness. h stays null until start() runs or a test builds its
// own harness from a custom DeployConfig.
class LoginServerTest : public ::testing::Test {
protected:
    // serverArgs go to the reference server, for example the update policy or --verbose. The
    // harness is built after the server starts, because deployFor reads the address and ports the
    // running server reports.
    void start(const QStringList &serverArgs = {})
    {
        ASSERT_TRUE(server.start(serverArgs)) << server.output().toStdString();
        h = std::make_unique<LoginHarness>(deployFor(server));
    }

    // Fills the dialog and presses "登录".
    static void logIn(Tlogin_form *d, bool byId, const QString &account, const QString &password)
    {
        (byId ? d->RadioButton2 : d->RadioButton1)->setChecked(true);
        (byId ? d->ComboBox1 : d->ComboBox2)->setEditText(account);
        // The password box is shared by both modes. Only the radio button and the account combo
        // differ between ID login and e-mail login.
        d->Edit1->setText(password);
        // Some tests check counters and widget states right after this call, so they rely on the
        // click carrying out the attempt before it returns.
        d->BitBtn1->click();
    }

    // Runs the manual login dialog flow with script and returns its result.
    QString runDialog(std::function<void(Tlogin_form *)> script, bool automatic = false)
    {
        // Stays empty if no dialog finishes during the run.
        QString result;
        // The script is queued before the run so it executes when the dialog appears. The extra
        // connection below only captures the outcome.
        whenLoginShown(h->flow, std::move(script));
        // For each dialog shown, copies its loginResult into result when it finishes. result is
        // captured by reference, so this connection must not outlive the call.
        const auto c = QObject::connect(h->flow, &LoginFlow::loginDialogShown, h->flow, [&result](Tlogin_form *d) {
            QObject::connect(d, &QDialog::finished, d, [&result, d] { result = d->loginResult; });
        });
        h->flow->runLoginDialog(automatic);
        // Without this disconnect, dialogs shown by later runs would write into this call's dead
        // local result.
        QObject::disconnect(c);
        return result;
    }

    // Sends a message of verb on a connection of its own and waits until the
    // server has logged it.
    bool serverHasLogged(const QString &verb)
    {
        // A fresh connection of its own, so the marker frame does not depend on the state of any
        // channel the client under test holds.
        zv::test::FrameClient client;
        if (!client.connectTo(server.address(), server.tcpPort()))
            return false;
        client.send({verb});
        // Matches the server's " -> verb" log form and gives up after 10 s.
        return waitFor([&] { return server.output().contains(QStringLiteral(" -> ") + verb); }, 10000);
    }

    ServerFixture server;
    // Null until start(), or until a test assigns a harness with its own configuration.
    std::unique_ptr<LoginHarness> h;
};

} // namespace

TEST_F(LoginServerTest, RegisterFromTheMainWindowThenLogInWithTheNewId)
{
    start();
    // The main window must be visible for its registration link to work.
    h->form->show();
    // The script runs while the registration form is open and ends by pressing BitBtn4. The
    // assertions on the main window come after the Label14 click returns.
    whenRegShown(h->flow, [&](Treg_form *r) {
        r->Edit1->setText(q("张老师"));
        r->Edit2->setText(QStringLiteral("pw123"));
        r->Edit3->setText(QStringLiteral("pw123"));
        r->Edit4->setText(QStringLiteral("zhang@school.cn"));
        r->ComboBox4->setCurrentIndex(r->ComboBox4->findText(q("江苏")));
        r->ComboBox5->setEditText(q("南京"));
        r->ComboBox7->setCurrentIndex(r->ComboBox7->findText(q("语文")));
        r->Memo1->setPlainText(QStringLiteral("one\ntwo"));
        // Submits the form. The button stays disabled while the request is pending and is enabled
        // again once the ID arrives in Edit8.
        r->BitBtn1->click();
        EXPECT_FALSE(r->BitBtn1->isEnabled());
        // A non-empty Edit8 marks the server's reply; the success widgets are checked only after
        // it.
        ASSERT_TRUE(waitFor([&] { return !r->Edit8->text().isEmpty(); }, 10000));
        EXPECT_TRUE(r->Label30->isVisible());
        EXPECT_TRUE(r->Edit8->isVisible());
        EXPECT_TRUE(r->BitBtn4->isVisible());
        EXPECT_FALSE(r->BitBtn2->isVisible());
        EXPECT_TRUE(r->BitBtn1->isEnabled());
        EXPECT_EQ(r->Label33->text(), q("您的E-mail：") + QStringLiteral("zhang@school.cn"));
        EXPECT_EQ(r->Label34->text(), q("您的ID：") + r->Edit8->text());
        // A successful registration also stores the server's alternate address as the second
        // detection server.
        EXPECT_EQ(h->state->secondDetectionServer, server.altAddress());
        // BitBtn4 continues after registration, and the flow then logs in with the new ID and
        // password.
        r->BitBtn4->click();
    });
    // Opens registration from the main window, and the script above drives the form.
    h->form->Label14->clicked();
    EXPECT_EQ(h->state->loginState, kLoginUser);
    EXPECT_NE(h->state->userId, QStringLiteral("0"));
    EXPECT_EQ(h->state->profile[kProfileNickname], q("张老师"));
    // Line breaks typed in the memo are stored as CRLF, so "one\ntwo" becomes "one\r\ntwo" in the
    // profile.
    EXPECT_EQ(h->state->profile[kProfileDescription], QStringLiteral("one\r\ntwo"));
    EXPECT_EQ(h->state->loginKind, QStringLiteral("ID"));
    EXPECT_EQ(h->state->loginPassword, QStringLiteral("pw123"));
    EXPECT_EQ(h->form->Label62->text(), q("张老师！"));
    // The new ID becomes the only line of inforuserd.ls in the program directory.
    EXPECT_EQ(zv::platform::readLines(h->programDirectory + QStringLiteral("inforuserd.ls")).value_or(QStringList()),
              QStringList{h->state->userId});
    EXPECT_TRUE(h->nodeSteps.isEmpty()) << "this path does not start the node";
    EXPECT_TRUE(h->messages.shown.isEmpty()) << h->messages.texts().join(u'|').toStdString();
}

TEST_F(LoginServerTest, RegisterFromTheLoginDialogThenLogIn)
{
    start();
    whenRegShown(h->flow, [&](Treg_form *r) {
        EXPECT_TRUE(r->stage.isEmpty());
        r->Edit1->setText(q("赵老师"));
        r->Edit2->setText(QStringLiteral("pw9"));
        r->Edit3->setText(QStringLiteral("pw9"));
        r->Edit4->setText(QStringLiteral("zhao@school.cn"));
        // Index 0 is enough to give the province and subject combos a value, so the form passes
        // its own checks.
        r->ComboBox4->setCurrentIndex(0);
        r->ComboBox5->setEditText(q("东城区"));
        r->ComboBox7->setCurrentIndex(0);
        r->BitBtn1->click();
        ASSERT_TRUE(waitFor([&] { return !r->Edit8->text().isEmpty(); }, 10000));
        r->BitBtn4->click();
    });
    QString id;
    const QString result = runDialog([&](Tlogin_form *d) {
        // Opens registration from inside the login dialog. The registration script runs nested,
        // and when it returns the dialog holds the new ID, is in ID mode and has the password
        // filled in.
        d->Label6->clicked();
        id = d->ComboBox1->currentText();
        EXPECT_TRUE(d->RadioButton2->isChecked());
        EXPECT_EQ(d->Edit1->text(), QStringLiteral("pw9"));
    });
    // The script never presses the login button, yet the result is kLoginOk: finishing
    // registration from the dialog logs in on its own.
    EXPECT_EQ(result, kLoginOk);
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(h->state->userId, id);
    EXPECT_EQ(h->state->profile[kProfileNickname], q("赵老师"));
    // Three node steps, as listed in full in the e-mail login test: terminate, wait, launch.
    EXPECT_EQ(h->nodeSteps.size(), 3) << "the login dialog flow starts the node";
}

TEST_F(LoginServerTest, RegistrationWithATakenEmailIsRefused)
{
    start();
    // Registered before the form opens, so the form's request finds the e-mail already in use.
    registerAccount(server, QStringLiteral("taken@school.cn"));
    whenRegShown(h->flow, [&](Treg_form *r) {
        r->Edit1->setText(QStringLiteral("n"));
        r->Edit2->setText(QStringLiteral("p"));
        r->Edit3->setText(QStringLiteral("p"));
        r->Edit4->setText(QStringLiteral("taken@school.cn"));
        r->ComboBox4->setCurrentIndex(0);
        r->ComboBox5->setEditText(QStringLiteral("x"));
        r->ComboBox7->setCurrentIndex(0);
        r->BitBtn1->click();
        ASSERT_TRUE(waitFor([&] { return h->messages.saw(q("此E-mail已经被注册过!")); }, 10000));
        // After the refusal, focus returns to the e-mail box, the submit button is enabled again
        // and the success button stays hidden.
        EXPECT_EQ(r->focusWidget(), r->Edit4);
        EXPECT_TRUE(r->BitBtn1->isEnabled());
        EXPECT_FALSE(r->BitBtn4->isVisible());
        // BitBtn2 closes the form without registering.
        r->BitBtn2->click();
    });
    h->flow->registerFromMainWindow();
    // Nothing logged in, so the state is still empty.
    EXPECT_TRUE(h->state->loginState.isEmpty());
}

TEST_F(LoginServerTest, LogInByEmailStartsTheNodeAndRemembersTheAddress)
{
    start();
    const Account a = registerAccount(server, QStringLiteral("wang@school.cn"));
    // Stops the test here if registration failed, instead of failing later inside the dialog.
    ASSERT_FALSE(a.id.isEmpty());
    const QString result = runDialog([&](Tlogin_form *d) {
        EXPECT_EQ(d->windowTitle(), q("Zorvan——登录"));
        // The dialog starts in e-mail mode.
        EXPECT_TRUE(d->RadioButton1->isChecked());
        logIn(d, false, a.email, a.password);
        // While the attempt runs, the login button and the password box are disabled. BitBtn2
        // stays enabled so the attempt can be cancelled, which the cancel test relies on.
        EXPECT_FALSE(d->BitBtn1->isEnabled());
        EXPECT_FALSE(d->Edit1->isEnabled());
        EXPECT_TRUE(d->BitBtn2->isEnabled());
    });
    EXPECT_EQ(result, kLoginOk);
    EXPECT_EQ(h->state->loginState, kLoginUser);
    EXPECT_EQ(h->state->userId, a.id);
    EXPECT_EQ(h->state->loginKind, QStringLiteral("EMAIL"));
    EXPECT_EQ(h->state->profile[kProfileEmail], a.email);
    EXPECT_EQ(h->state->profile[kProfileSubject], q("数学"));
    EXPECT_EQ(h->state->profile[kProfileDescription], q("喜欢分享"));
    // The first detection server is the primary address the login used.
    EXPECT_EQ(h->state->firstDetectionServer, server.address());
    EXPECT_EQ(h->state->secondDetectionServer, server.altAddress());
    // The value detection yields against the reference server, the same as the NoFile case in the
    // NAT tests.
    EXPECT_EQ(h->state->natType, 1);
    // A user login ends any running node, waits, and then launches the node program from the
    // computer/ folder.
    EXPECT_EQ(h->nodeSteps, (QStringList{QStringLiteral("terminate"), QStringLiteral("wait 1000"),
                                         QStringLiteral("launch ") + h->programDirectory + QStringLiteral("computer/Zorvan_C")}));
    // The e-mail used for the login is remembered in inforuserm.ls.
    EXPECT_EQ(zv::platform::readLines(h->programDirectory + QStringLiteral("inforuserm.ls")).value_or(QStringList()),
              QStringList{a.email});
    // "自动登录" unticked: the settings file keeps line 0.
    EXPECT_FALSE(SettingsFile::load(h->state->computerFile(QStringLiteral("syslofile.ls")))->autoLogin());
    // Label19 is shown to a logged-in user and hidden for guests, as the guest test checks.
    EXPECT_TRUE(h->form->Label19->isVisibleTo(h->form.get()));
    // After login, Label13 becomes the logout link.
    EXPECT_EQ(h->form->Label13->text(), q("注销"));
    EXPECT_TRUE(h->form->Button_settings->isEnabled());

    // A second login with the same address lists it once.
    runDialog([&](Tlogin_form *d) {
        // The remembered address appears once in the combo. The file check below shows that a
        // repeated login does not add it again.
        EXPECT_EQ(d->ComboBox2->count(), 1);
        logIn(d, false, a.email, a.password);
    });
    EXPECT_EQ(zv::platform::readLines(h->programDirectory + QStringLiteral("inforuserm.ls")).value_or(QStringList()),
              QStringList{a.email});
}

TEST_F(LoginServerTest, GuestLogin)
{
    start();
    const QString result = runDialog([&](Tlogin_form *d) {
        // The automatic-login box is ticked and an ID is typed before the guest button is pressed;
        // guest login clears both and switches to ID mode.
        d->CheckBox1->setChecked(true);
        d->ComboBox1->setEditText(QStringLiteral("123"));
        d->BitBtn3->click();
        EXPECT_FALSE(d->CheckBox1->isChecked());
        EXPECT_TRUE(d->RadioButton2->isChecked());
        EXPECT_TRUE(d->ComboBox1->currentText().isEmpty());
    });
    EXPECT_EQ(result, kLoginOk);
    EXPECT_EQ(h->state->loginState, kLoginGuest);
    // A guest gets user ID "0".
    EXPECT_EQ(h->state->userId, QStringLiteral("0"));
    EXPECT_EQ(h->state->secondDetectionServer, server.altAddress());
    EXPECT_EQ(h->form->Label62->text(), q("访客！"));
    EXPECT_FALSE(h->form->Label19->isVisibleTo(h->form.get()));
    EXPECT_FALSE(h->form->Button_settings->isEnabled());
    QFile ids(h->programDirectory + QStringLiteral("inforuserd.ls"));
    ASSERT_TRUE(ids.open(QIODevice::ReadOnly));
    // For a guest the ID file holds a single empty CRLF line rather than an ID.
    EXPECT_EQ(ids.readAll(), QByteArray("\r\n"));
    EXPECT_EQ(h->nodeSteps.size(), 3);
}

namespace {
struct RejectCase {
    const char *name;
    bool byId;
    const char *account; // "@id" = the registered ID, "@mail" = its e-mail
    const char *password;
    // Exact text expected in the single warning box.
    const char *message;
    // Object name of the widget expected to hold focus, looked up through child<>.
    const char *focus;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const RejectCase &c, std::ostream *os) { *os << c.name; }
} // namespace

class LoginRejectTest : public LoginServerTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(LoginRejectTest, ShowsItsMessageFocusesItsBoxAndKeepsTheDialogOpen)
{
    const RejectCase &c = GetParam();
    start();
    const Account a = registerAccount(server, QStringLiteral("li@school.cn"));
    QString account = QString::fromUtf8(c.account);
    // The placeholders are resolved only after registration, because the ID is not known before
    // then.
    if (account == QStringLiteral("@id"))
        account = a.id;
    else if (account == QStringLiteral("@mail"))
        account = a.email;
    const QString result = runDialog([&](Tlogin_form *d) {
        logIn(d, c.byId, account, QString::fromUtf8(c.password));
        // Waits for the first message box, then insists there is exactly one.
        ASSERT_TRUE(waitFor([&] { return !h->messages.shown.isEmpty(); }, 10000));
        ASSERT_EQ(h->messages.shown.size(), 1);
        EXPECT_EQ(h->messages.shown[0].text, q(c.message));
        EXPECT_EQ(h->messages.shown[0].caption, q("提示"));
        EXPECT_EQ(h->messages.shown[0].icon, QMessageBox::Warning);
        EXPECT_EQ(d->focusWidget(), child<QWidget>(d, c.focus));
        EXPECT_TRUE(d->BitBtn1->isEnabled());
        // The status text in Label7 is cleared once the rejection is shown.
        EXPECT_TRUE(d->Label7->text().isEmpty());
        EXPECT_TRUE(d->isVisible());
        // BitBtn2 closes the dialog, which yields kLoginQuit.
        d->BitBtn2->click();
    });
    EXPECT_EQ(result, kLoginQuit);
    EXPECT_EQ(h->state->loginState, kLoginUser) << "a rejected login keeps the state set when it was sent";
    EXPECT_TRUE(h->nodeSteps.isEmpty());
}

// The last argument turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Rejections, LoginRejectTest,
                         ::testing::Values(RejectCase{"WrongPassword", true, "@id", "nope", "您输入的密码错误!", "Edit1"},
                                           RejectCase{"UnknownEmail", false, "nobody@school.cn", "pw", "没有使用此E-mail的用户!", "ComboBox2"},
                                           RejectCase{"UnknownId", true, "999999", "pw", "没有此ID的用户!", "ComboBox1"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoginServerTest, InvalidIdsAreRefusedWithoutSendingAnything)
{
    start();
    const struct {
        const char *id;
        const char *message;
    } cases[] = {{"abc", "用户ID 非法!"}, {"0", "没有此ID 的用户!"}};
    for (const auto &c : cases) {
        h->messages.clear();
        runDialog([&](Tlogin_form *d) {
            logIn(d, true, QString::fromLatin1(c.id), QStringLiteral("pw"));
            // The message is checked right after the click, so the local check runs before the
            // click returns.
            EXPECT_EQ(h->messages.texts(), QStringList{q(c.message)}) << c.id;
            EXPECT_EQ(d->focusWidget(), d->ComboBox1) << c.id;
            EXPECT_TRUE(d->BitBtn1->isEnabled());
            d->BitBtn2->click();
        });
        // The connection state stays offline, because these IDs never start a connection.
        EXPECT_EQ(h->state->connectionState, kOffline) << c.id;
    }
    // A message the server logs after the dialogs: whatever they might have
    // sent would have been logged before it.
    ASSERT_TRUE(serverHasLogged(QStringLiteral("zv_test_marker")));
    // No login request reached the server for either ID.
    EXPECT_FALSE(server.output().contains(QStringLiteral("U_LOGIN0.3"))) << server.output().toStdString();
    EXPECT_TRUE(h->state->loginState.isEmpty());
}

TEST_F(LoginServerTest, AutomaticLoginIsRememberedAndARestartLogsInBeforeTheWindowIsUsed)
{
    start();
    const Account a = registerAccount(server, QStringLiteral("auto@school.cn"));
    runDialog([&](Tlogin_form *d) {
        // Ticks the automatic-login box before logging in, so the settings are stored.
        d->CheckBox1->setChecked(true);
        logIn(d, true, a.id, a.password);
    });
    ASSERT_EQ(h->state->loginState, kLoginUser);
    const QString settingsPath = h->state->computerFile(QStringLiteral("syslofile.ls"));
    const auto raw = zv::platform::readLines(settingsPath);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 7);
    EXPECT_EQ(raw->at(0), QStringLiteral("true"));
    EXPECT_EQ(raw->at(1), QStringLiteral("ID"));
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads raw bytes so the encoded fields can be compared as bytes. chopped(1) drops the '\r'
    // left by splitting CRLF lines on '\n'.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The ID and the password are both stored through shiftEncode, and the password never appears
    // in its plain bytes.
    EXPECT_EQ(lines.at(2).chopped(1), shiftEncode(a.id));
    EXPECT_EQ(lines.at(3).chopped(1), shiftEncode(a.password));
    EXPECT_NE(lines.at(3).chopped(1), a.password.toLatin1());

    // A restart: the show step runs the automatic login before it returns.
    h->recreate();
    // Cleared so the count below covers only the restart's node steps.
    h->nodeSteps.clear();
    bool dialogSeen = false;
    // Connected directly instead of through whenLoginShown, so no script presses anything. The
    // dialog must log in by itself from the stored values, which it shows prefilled.
    QObject::connect(h->flow, &LoginFlow::loginDialogShown, h->flow, [&](Tlogin_form *d) {
        dialogSeen = true;
        EXPECT_TRUE(d->CheckBox1->isChecked());
        EXPECT_TRUE(d->RadioButton2->isChecked());
        EXPECT_EQ(d->ComboBox1->currentText(), a.id);
        EXPECT_EQ(d->Edit1->text(), a.password);
    });
    QElapsedTimer t;
    t.start();
    // Showing the window runs the automatic login before returning, so every check below already
    // sees its result.
    h->form->show();
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(h->state->loginState, kLoginUser);
    EXPECT_EQ(h->state->userId, a.id);
    EXPECT_EQ(h->form->Label62->text(), a.nickname + q("！"));
    EXPECT_EQ(h->nodeSteps.size(), 3);
    EXPECT_TRUE(h->messages.shown.isEmpty()) << h->messages.texts().join(u'|').toStdString();
}

TEST_F(LoginServerTest, FallbackHostIsTriedOnceForAUserLogin)
{
    // The server is started directly because this test builds its harness from a changed
    // deployment.
    ASSERT_TRUE(server.start());
    zv::DeployConfig d = deployFor(server);
    d.serverAddress = QStringLiteral("127.0.0.3"); // nothing listens there
    // shortWaits keeps the failed attempt at the dead primary address short.
    h = std::make_unique<LoginHarness>(d, shortWaits());
    // Registers on the real server, which the client reaches only through serverHost.
    const Account a = registerAccount(server, QStringLiteral("fb@school.cn"));
    runDialog([&](Tlogin_form *dlg) { logIn(dlg, true, a.id, a.password); });
    // The fallback succeeded, so no link error was reported. The flag is set and the channel now
    // uses serverHost.
    EXPECT_EQ(h->linkErrors, 0);
    EXPECT_TRUE(h->form->fallbackFlag());
    EXPECT_EQ(h->form->channel().serverHost(), server.address());
    EXPECT_EQ(h->state->loginState, kLoginUser);
    EXPECT_EQ(h->state->userId, a.id);
}

TEST_F(LoginServerTest, SecondFailureShowsTheConnectionErrorAndGuestsGetNoFallback)
{
    ASSERT_TRUE(server.start());
    zv::DeployConfig d = deployFor(server);
    d.serverAddress = QStringLiteral("127.0.0.3");
    // The fallback host is unreachable as well, so every attempt fails.
    d.serverHost = QStringLiteral("127.0.0.4");
    h = std::make_unique<LoginHarness>(d, shortWaits());
    runDialog([&](Tlogin_form *dlg) {
        // A guest attempt fails once and sets no fallback flag.
        dlg->BitBtn3->click();
        EXPECT_EQ(h->linkErrors, 1);
        EXPECT_FALSE(h->form->fallbackFlag()) << "no fallback host for guests";
        // Label7 is left showing only the prompt prefix, and the guest button is enabled again.
        EXPECT_EQ(dlg->Label7->text(), q("提示："));
        EXPECT_TRUE(dlg->BitBtn3->isEnabled());
        // A user login fails on the primary, tries the unreachable fallback and reports one more
        // error, leaving the flag set and the channel on 127.0.0.4.
        logIn(dlg, true, QStringLiteral("10001"), QStringLiteral("pw"));
        EXPECT_EQ(h->linkErrors, 2);
        EXPECT_TRUE(h->form->fallbackFlag());
        EXPECT_EQ(h->form->channel().serverHost(), QStringLiteral("127.0.0.4"));
        // With the flag set, the next failure shows the error at once.
        logIn(dlg, true, QStringLiteral("10001"), QStringLiteral("pw"));
        EXPECT_EQ(h->linkErrors, 3);
        dlg->BitBtn2->click();
    });
    EXPECT_TRUE(h->state->loginState.isEmpty());
}

TEST_F(LoginServerTest, CancelEndsTheWaitsAtOnce)
{
    // A server that accepts and then never sends a key.
    QTcpServer silent;
    // Port 0 by default, so the system picks a free port, which is read back below.
    ASSERT_TRUE(silent.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QList<QTcpSocket *> accepted;
    // Collects accepted sockets, so the test can confirm that the client did connect before it was
    // cancelled.
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (auto *s = silent.nextPendingConnection())
            accepted << s;
    });
    zv::DeployConfig d;
    // No shortWaits here: the default waits apply, so only the cancel can end the attempt quickly.
    d.serverAddress = d.serverHost = QStringLiteral("127.0.0.1");
    d.tcpPort = silent.serverPort();
    h = std::make_unique<LoginHarness>(d);
    qint64 elapsed = -1;
    const QString result = runDialog([&](Tlogin_form *dlg) {
        // Fires from the event loop that runs while the attempt is in progress and presses the
        // cancel button.
        QTimer::singleShot(300, dlg, [dlg] {
            EXPECT_TRUE(dlg->BitBtn2->isEnabled());
            dlg->BitBtn2->click();
        });
        QElapsedTimer t;
        t.start();
        logIn(dlg, true, QStringLiteral("10001"), QStringLiteral("pw"));
        // How long the login click blocked.
        elapsed = t.elapsed();
    });
    EXPECT_LT(elapsed, 3000) << "the 10 s key wait must end on cancel";
    // At least 250 ms, so it was the cancel at 300 ms that ended the wait, not an earlier failure.
    EXPECT_GE(elapsed, 250);
    // A cancelled attempt counts as one link error.
    EXPECT_EQ(h->linkErrors, 1);
    EXPECT_EQ(result, kLoginQuit);
    EXPECT_FALSE(accepted.isEmpty());
}

TEST_F(LoginServerTest, OptionalUpdateAnsweredNoLogsInWithTheShiftedProfile)
{
    // The server is told to offer an optional update pointing at the given target.
    start({QStringLiteral("--update-policy"), QStringLiteral("optional"), QStringLiteral("--update-target"),
           QStringLiteral("http://update.example/zorvan")});
    const Account a = registerAccount(server, QStringLiteral("upd@school.cn"));
    // Answers No to every message box, which declines the optional update.
    h->messages.answer = [](const zv::ui::MessageRequest &) { return QMessageBox::No; };
    const QString result = runDialog([&](Tlogin_form *d) { logIn(d, true, a.id, a.password); });
    EXPECT_EQ(result, kLoginOk);
    ASSERT_EQ(h->messages.shown.size(), 1);
    EXPECT_EQ(h->messages.shown[0].text, q("发现新的版本,但当前版本可用,是否更新?"));
    EXPECT_EQ(h->messages.shown[0].icon, QMessageBox::Question);
    EXPECT_EQ(h->messages.shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(h->state->userId, a.id);
    EXPECT_EQ(h->state->profile[kProfileEmail], a.email);
    EXPECT_EQ(h->state->profile[kProfileNickname], a.nickname);
    EXPECT_EQ(h->state->profile[kProfileDescription], q("喜欢分享"));
    EXPECT_EQ(h->state->secondDetectionServer, server.altAddress());
    // Declining leaves the application running.
    EXPECT_FALSE(h->form->reallyQuit());
    EXPECT_EQ(h->nodeSteps.size(), 3);
}

TEST_F(LoginServerTest, OptionalUpdateAnsweredYesOpensTheTargetStopsTheNodeAndEnds)
{
    start({QStringLiteral("--update-policy"), QStringLiteral("optional"), QStringLiteral("--update-target"),
           QStringLiteral("http://update.example/zorvan")});
    const Account a = registerAccount(server, QStringLiteral("upd2@school.cn"));
    QList<QUrl> opened;
    QStringList nodeAtOpen;
    // Replaces the URL opener and keeps the previous one. The handler records the node steps at
    // the moment of opening, to check the order.
    const auto previous = zv::ui::setOpenHandler([&](const QUrl &url) {
        opened << url;
        nodeAtOpen = h->nodeSteps;
        return true;
    });
    // The window is shown so the exitRequested signal can be observed.
    h->form->show();
    QSignalSpy exits(h->form.get(), &TForm1::exitRequested);
    const QString result = runDialog([&](Tlogin_form *d) { logIn(d, true, a.id, a.password); });
    // Restored before the assertions, so tests that run later use the previous opener again.
    zv::ui::setOpenHandler(previous);
    EXPECT_EQ(result, kLoginShutdown);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("http://update.example/zorvan"))});
    // Only "terminate" had run when the target opened.
    EXPECT_EQ(nodeAtOpen, QStringList{QStringLiteral("terminate")}) << "the node is ended before the target opens";
    EXPECT_TRUE(h->form->reallyQuit());
    EXPECT_TRUE(h->form->updateShutdown());
    EXPECT_EQ(exits.count(), 1);
    EXPECT_EQ(h->nodeSteps, QStringList{QStringLiteral("terminate")}) << "no new node after an update";
}

TEST_F(LoginServerTest, MandatoryUpdateWarnsAndEnds)
{
    start({QStringLiteral("--update-policy"), QStringLiteral("mandatory"), QStringLiteral("--update-target"),
           QStringLiteral("/opt/zorvan/setup")});
    QStringList openedPaths;
    const auto previous = zv::ui::setOpenHandler([&](const QUrl &url) {
        openedPaths << url.toLocalFile();
        return true;
    });
    // The account was never registered, yet only the update warning appears: the mandatory update
    // ends the attempt before any credential rejection.
    const QString result = runDialog([&](Tlogin_form *d) { logIn(d, true, QStringLiteral("5"), QStringLiteral("pw")); });
    zv::ui::setOpenHandler(previous);
    EXPECT_EQ(result, kLoginShutdown);
    EXPECT_EQ(h->messages.texts(), QStringList{q("当前版本已不可用,必须更新至最新版本!")});
    // A local path target is opened as a file URL.
    EXPECT_EQ(openedPaths, QStringList{QStringLiteral("/opt/zorvan/setup")});
}

TEST_F(LoginServerTest, LogoutShowsTheNotLoggedInPanel)
{
    start();
    const Account a = registerAccount(server, QStringLiteral("out@school.cn"));
    h->form->show();
    runDialog([&](Tlogin_form *d) { logIn(d, true, a.id, a.password); });
    ASSERT_EQ(h->state->loginState, kLoginUser);
    ASSERT_EQ(h->form->Label13->text(), q("注销"));
    // Logs out through the Label13 link.
    h->form->Label13->clicked();
    EXPECT_TRUE(h->state->loginState.isEmpty());
    EXPECT_EQ(h->state->connectionState, kOffline);
    EXPECT_EQ(h->form->Label13->text(), q("登录"));
    EXPECT_TRUE(h->form->Label60->isVisible());
    EXPECT_TRUE(h->form->Label14->isVisible());
    EXPECT_FALSE(h->form->Label62->isVisible());
    EXPECT_FALSE(h->form->Image2->isVisible());
    EXPECT_EQ(h->form->pageCode(), 2);
    // Logout clears the login state but keeps the user ID and profile.
    EXPECT_EQ(h->state->userId, a.id) << "logout keeps the user ID and the profile";

    // "登录" runs the manual login dialog flow again.
    bool shown = false;
    whenLoginShown(h->flow, [&](Tlogin_form *d) {
        shown = true;
        // The password is not kept after logout.
        EXPECT_TRUE(d->Edit1->text().isEmpty());
        d->BitBtn2->click();
    });
    h->form->Label13->clicked();
    EXPECT_TRUE(shown);
}

// --- NAT type at login -----------------------------------------------------------------

namespace {
struct NatLogCase {
    const char *name;
    QByteArray file; // empty: no file
    // The natType the login must end with.
    int expected;
    // Whether the stored value was used instead of running detection.
    bool adopted;
};

void PrintTo(const NatLogCase &c, std::ostream *os) { *os << c.name; }
} // namespace

class LoginNatTest : public LoginServerTest, public ::testing::WithParamInterface<NatLogCase> {};

TEST_P(LoginNatTest, AdoptsAValidStoredTypeElseDetects)
{
    const NatLogCase &c = GetParam();
    // The checks below read the server's log lines for keep-alives and detection requests, so the
    // server runs with --verbose.
    start({QStringLiteral("--verbose")});
    if (!c.file.isEmpty()) {
        // Written before login so the flow finds it when it reaches the NAT step.
        QFile f(h->state->computerFile(QStringLiteral("nat_type.log")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.file);
    }
    // A guest login is enough to reach the NAT step.
    runDialog([&](Tlogin_form *d) { d->BitBtn3->click(); });
    EXPECT_EQ(h->state->natType, c.expected);
    EXPECT_EQ(h->flow->nat().lastResult().adopted, c.adopted);
    EXPECT_TRUE(h->flow->nat().udpSocket()->state() == QAbstractSocket::BoundState);
    // The UDP socket is bound to a port from 6300 to 6999.
    EXPECT_GE(h->flow->nat().udpSocket()->localPort(), 6300);
    EXPECT_LT(h->flow->nat().udpSocket()->localPort(), 7000);
    // The bound address, and the public address as the first server saw it when detecting.
    EXPECT_EQ(h->state->localAddress, h->flow->nat().udpSocket()->localAddress().toString());
    // Detection records the public address as the first server saw it, which here is 127.0.0.1. An
    // adopted stored value leaves it empty.
    EXPECT_EQ(h->state->publicAddress, c.adopted ? QString() : QStringLiteral("127.0.0.1"));
    // An empty datagram from the same socket to the same server port: once the
    // server has logged it, it has logged every detection request before it.
    QUdpSocket *socket = h->flow->nat().udpSocket();
    // The line the server logs for an empty datagram from this socket.
    const QString keepAlive = QStringLiteral("%1:%2 keep-alive").arg(socket->localAddress().toString()).arg(socket->localPort());
    socket->writeDatagram(QByteArray(), QHostAddress(server.address()), server.udpPort());
    ASSERT_TRUE(waitFor([&] { return server.output().contains(keepAlive); }, 10000)) << server.output().toStdString();
    // The detection request appears in the log exactly when the stored value was not adopted.
    EXPECT_EQ(server.output().contains(QStringLiteral("U_CHANGE_REQUEST0.5")), !c.adopted) << server.output().toStdString();
    // The main window's memo logs the final type.
    EXPECT_TRUE(h->form->Memo1->toPlainText().contains(QStringLiteral("nat_type=%1").arg(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    NatLog, LoginNatTest,
    ::testing::Values(NatLogCase{"NoFile", {}, 1, false}, NatLogCase{"Stored4", "nat_type\r\n4\r\n0\r\n", 4, true},
                      NatLogCase{"Stored0", "nat_type\r\n0\r\n", 0, true},
                      NatLogCase{"Seven", "nat_type\r\n7\r\n", 1, false},
                      NatLogCase{"MinusOne", "nat_type\r\n-1\r\n", 1, false},
                      NatLogCase{"EmptyLine", "nat_type\r\n\r\n1\r\n", 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {
// Node processes started from this test's program directory, and no others.
QList<qint64> ourNodes(const QString &programDirectory)
{
    QList<qint64> ours;
    // Every process with the node's name, even those started by other runs.
    for (qint64 pid : zv::platform::findProcesses(QStringLiteral("Zorvan_C"))) {
        // Resolves each process's executable through /proc and keeps only those under this test's
        // program directory.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe.startsWith(programDirectory))
            ours << pid;
    }
    return ours;
}
} // namespace

TEST_F(LoginServerTest, LoginStartsTheRealServingNode)
{
    start();
    const QString node = h->programDirectory + QStringLiteral("computer/Zorvan_C");
    // Copies the real node binary, whose path comes from the ZORVAN_NODE_PROGRAM macro, into the
    // computer/ folder where the flow launches it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZORVAN_NODE_PROGRAM), node));
    ASSERT_TRUE(h->deploy.save(h->programDirectory + QStringLiteral("computer/deploy.ini")));
    auto &starter = h->form->nodeStarter();
    const QString dir = h->programDirectory;
    // Kills only this test's nodes with SIGKILL and reports whether all of them are gone within 5
    // s.
    starter.setTerminator([dir] {
        for (qint64 pid : ourNodes(dir))
            ::kill(pid_t(pid), SIGKILL);
        return waitFor([&] { return ourNodes(dir).isEmpty(); }, 5000);
    });
    // A no-op waiter, so the wait step between terminate and launch costs nothing.
    starter.setWaiter([](int) {});
    // Its own lock folder: the node allows one instance per lock folder.
    const QString run = h->box.path(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(run));
    // Owner-only permissions on the folder the launcher passes as XDG_RUNTIME_DIR, as that
    // directory is expected to have.
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(zv::platform::writeLines(h->programDirectory + QStringLiteral("computer/pc.dll"),
                                         {QStringLiteral("Zorvan_C"), QStringLiteral("1"), QString(), QStringLiteral("0"), QString()}));
    // Runs the node detached, with its own runtime folder and the offscreen platform, so it needs
    // no display. The node then outlives the QProcess object until the terminator kills it.
    starter.setLauncher([run](const QString &program, const QString &workingDirectory) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProgram(program);
        p.setWorkingDirectory(workingDirectory);
        return p.startDetached();
    });
    const Account a = registerAccount(server, QStringLiteral("node@school.cn"));
    runDialog([&](Tlogin_form *d) { logIn(d, true, a.id, a.password); });
    EXPECT_EQ(h->state->natType, 1);
    // Exactly one node of this test is running.
    EXPECT_TRUE(waitFor([&] { return ourNodes(dir).size() == 1; }, 10000));
    // The node logs in on its own and classifies its NAT too.
    const QString natLog = h->state->computerFile(QStringLiteral("nat_type.log"));
    // The node writes nat_type.log itself. This waits up to 20 s for its second line to read "1".
    EXPECT_TRUE(waitFor([&] { return zv::platform::readLines(natLog).value_or(QStringList()).value(1) == QStringLiteral("1"); },
                        20000));
    // Records the first node's process ID, to tell the replacement apart.
    const QList<qint64> first = ourNodes(dir);
    // A second login ends the running node and starts a fresh one.
    runDialog([&](Tlogin_form *d) { logIn(d, true, a.id, a.password); });
    // A different single process means the old node ended and a fresh one started.
    EXPECT_TRUE(waitFor([&] { return ourNodes(dir).size() == 1 && ourNodes(dir) != first; }, 10000));
    // stop() must leave none of this test's nodes running.
    starter.stop();
    EXPECT_TRUE(ourNodes(dir).isEmpty());
}
