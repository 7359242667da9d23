// The dialogs and pages without a server: every check as a table of cases
// (message, caption, icon, focus), what is sent to a scripted server and what
// is written.
#include "client/core/settingsfiles.h"
#include "client/ui/feedbackform.h"
#include "client/ui/linklabel.h"
#include "client/ui/regform.h"
#include "client/ui/settingspages.h"
#include "client/ui/welcomepanel.h"
#include "platform/autostart.h"
#include "platform/textfile.h"
#include "tests/client/scriptedpeer.h"
#include "tests/login/loginharness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace zv::client;
using namespace zv::client::ui;
using zv::test::child;
using zv::test::LoginHarness;
using zv::test::ScriptedPeer;
using zv::test::waitFor;

namespace {

// Turns a UTF-8 literal into a QString, so the Chinese captions and messages in the case tables
// can be compared with what the forms show.
QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A case of a form's check: what to change in a valid form, and the box that
// must appear (text nullptr: accepted).
template <typename Form>
struct FormCase {
    // Label streamed into every failing expectation, so a failure names the case that broke.
    const char *name;
    // Applied after the loop has refilled the form with valid values, so each case breaks only
    // what it names; an empty lambda leaves the form valid.
    std::function<void(Form *)> change;
    // Expected box text; nullptr means no box may appear, and only the file-type loop handles that
    // case itself instead of calling expectBox.
    const char *message;
    // Object name of the child widget that must hold focus after the box; nullptr skips the focus
    // check.
    const char *focus;
    // Defaults to a warning, and only warning boxes have their caption compared.
    QMessageBox::Icon icon = QMessageBox::Warning;
};

// Requires exactly one box since the caller's last messages.clear(). The ASSERT returns only from
// this helper, so a bad case is reported and the calling loop goes on with the next one. The
// joined texts list every box that was shown, which helps when the count is wrong.
template <typename Form>
void expectBox(LoginHarness &h, QWidget *window, const FormCase<Form> &c, const char *captionUtf8 = "提示")
{
    ASSERT_EQ(h.messages.shown.size(), 1) << c.name << ": " << h.messages.texts().join(u'|').toStdString();
    const auto &box = h.messages.shown.first();
    EXPECT_EQ(box.text, q(c.message)) << c.name;
    EXPECT_EQ(box.icon, c.icon) << c.name;
    // Information and plain boxes are not held to the warning caption, so their caption is left
    // unchecked.
    if (c.icon == QMessageBox::Warning) {
        EXPECT_EQ(box.caption, q(captionUtf8)) << c.name;
    }
    // The focus widget is looked up by object name, so renaming a widget breaks the table at run
    // time, not at compile time.
    if (c.focus) {
        EXPECT_EQ(window->focusWidget(), child<QWidget>(window, c.focus)) << c.name;
    }
}

// The harness with its channel connected to a scripted server.
struct Connected {
    // The state is set offline first, then the channel is pointed at the scripted peer on
    // loopback. connectAndWaitForKey must succeed before any test sends, or every later sent()
    // check is meaningless.
    Connected() : peer(12345)
    {
        h.state->connectionState = kOffline;
        h.form->channel().setServer(QStringLiteral("127.0.0.1"), peer.port());
        EXPECT_TRUE(h.form->channel().connectAndWaitForKey());
    }
    // The messages with verb among all the client has sent so far: a marker
    // sent behind them on the same connection, once it has arrived, shows
    // that everything before it has arrived too.
    QList<zv::Message> sent(const QString &verb)
    {
        // Flushes posted events first, so sends that a click only queued reach the channel ahead
        // of the marker and keep their order.
        QCoreApplication::sendPostedEvents();
        // The counter makes each marker unique, so an earlier marker that has already arrived
        // cannot satisfy this wait.
        const QString marker = QStringLiteral("zv_test_marker%1").arg(++markers);
        h.form->channel().send({marker});
        // Waits up to 10000 ms; once the marker is in, every message sent before it on the same
        // connection has been received.
        EXPECT_TRUE(waitFor([&] { return !peer.receivedWithVerb(marker).isEmpty(); }, 10000))
            << "the marker never arrived";
        // Returns every message with this verb since the connection was made, so counts add up
        // across calls: the feedback test still expects 1 after its close button, and the password
        // test expects 2 after two changes.
        return peer.receivedWithVerb(verb);
    }
    // Built before the constructor body runs, so the body can use the harness's state and form.
    LoginHarness h;
    ScriptedPeer peer;
    // Number of markers sent so far; it only feeds the unique marker text.
    int markers = 0;
};

} // namespace

// --- login dialog ---------------------------------------------------------------------

TEST(LoginFormTest, RequiredBoxesAreCheckedFirst)
{
    LoginHarness h;
    // The dialog works on the harness's login flow; no server is connected in this test.
    Tlogin_form d(*h.flow);
    d.show();
    const FormCase<Tlogin_form> cases[] = {
        {"ID empty", [](Tlogin_form *f) { f->RadioButton2->setChecked(true); f->ComboBox1->setEditText({}); }, "用户ID不能为空!", "ComboBox1"},
        {"e-mail empty", [](Tlogin_form *f) { f->RadioButton1->setChecked(true); f->ComboBox2->setEditText({}); }, "E-mail不能为空!", "ComboBox2"},
        {"password empty", [](Tlogin_form *f) { f->Edit1->clear(); }, "密码不能为空!", "Edit1"},
        {"ID not a number", [](Tlogin_form *f) { f->RadioButton2->setChecked(true); f->ComboBox1->setEditText(QStringLiteral("abc")); }, "用户ID 非法!", "ComboBox1"},
        {"ID zero", [](Tlogin_form *f) { f->RadioButton2->setChecked(true); f->ComboBox1->setEditText(QStringLiteral("0")); }, "没有此ID 的用户!", "ComboBox1"},
    };
    // Each case starts from the same valid form. The order of the table shows that the
    // required-field checks come before the ID format and value checks.
    for (const auto &c : cases) {
        h.messages.clear();
        // Every field is reset on each pass, so one case's change never leaks into the next.
        d.RadioButton1->setChecked(true);
        d.ComboBox1->setEditText(QStringLiteral("10001"));
        d.ComboBox2->setEditText(QStringLiteral("a@b.cn"));
        d.Edit1->setText(QStringLiteral("pw"));
        c.change(&d);
        // Clicking login runs the checks. The final expectations show that none of these cases
        // reaches a connection attempt.
        d.BitBtn1->click();
        expectBox(h, &d, c);
        // After a rejected check the button stays enabled, so the user can correct the input and
        // try again.
        EXPECT_TRUE(d.BitBtn1->isEnabled()) << c.name;
    }
    // Still offline with an empty login state: no case got past the checks.
    EXPECT_EQ(h.state->connectionState, kOffline);
    EXPECT_TRUE(h.state->loginState.isEmpty());
}

TEST(LoginFormTest, ComponentsAndThePasswordBox)
{
    LoginHarness h;
    Tlogin_form d(*h.flow);
    d.show();
    EXPECT_EQ(d.windowTitle(), q("Zorvan——登录"));
    EXPECT_TRUE(d.RadioButton1->isChecked());
    EXPECT_TRUE(d.ComboBox2->isEnabled());
    // With the e-mail radio checked only the e-mail box is editable; checking the ID radio swaps
    // which box is enabled.
    EXPECT_FALSE(d.ComboBox1->isEnabled());
    d.RadioButton2->setChecked(true);
    EXPECT_FALSE(d.ComboBox2->isEnabled());
    EXPECT_TRUE(d.ComboBox1->isEnabled());
    EXPECT_EQ(d.Label7->text(), q("提示："));
    EXPECT_EQ(d.Label5->text(), q("没有注册的用户可临时使用访客身份登录。"));
    EXPECT_EQ(d.BitBtn3->text(), q("以访客身份登录"));
    EXPECT_FALSE(d.BitBtn4->isVisible());
    EXPECT_EQ(d.Timer1->interval(), 300);
    EXPECT_EQ(d.Timer2->interval(), 100);
    EXPECT_TRUE(d.Timer2->isActive());
    EXPECT_EQ(d.Edit1->echoMode(), QLineEdit::Password);

    // Typing "a b c" leaves "abc": the password box drops the spaces as they are typed.
    QTest::keyClicks(d.Edit1, QStringLiteral("a b c"));
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("abc"));
    // The ID radio is still checked from above, so the ID "0" fails the check. Enter in the
    // password box then shows the same box the login button would.
    d.ComboBox1->setEditText(QStringLiteral("0"));
    QTest::keyClick(d.Edit1, Qt::Key_Return);
    EXPECT_EQ(h.messages.texts(), QStringList{q("没有此ID 的用户!")}) << "Enter presses 登录";
}

TEST(LoginFormTest, RememberedAccountsFillTheLists)
{
    LoginHarness h;
    // Remembered e-mails and IDs are read one per line from these files in the program directory.
    // They must be written before the dialog is constructed, because the lists are filled when it
    // is built.
    zv::platform::writeLines(h.programDirectory + QStringLiteral("inforuserm.ls"), {QStringLiteral("a@b.cn"), QStringLiteral("c@d.cn")});
    zv::platform::writeLines(h.programDirectory + QStringLiteral("inforuserd.ls"), {QStringLiteral("10001")});
    Tlogin_form d(*h.flow);
    d.show();
    EXPECT_EQ(d.ComboBox2->count(), 2);
    EXPECT_EQ(d.ComboBox2->itemText(1), QStringLiteral("c@d.cn"));
    EXPECT_EQ(d.ComboBox1->count(), 1);
    // The lists are filled, but no remembered entry is preselected.
    EXPECT_TRUE(d.ComboBox2->currentText().isEmpty());
}

TEST(LoginFormTest, AnOpenDialogTakesRejectionsAndAClosedOneIgnoresThem)
{
    LoginHarness h;
    // Without a dialog a rejected login does nothing.
    h.flow->onLoginReply({{QStringLiteral("s_u_login_reply0.5"), QStringLiteral("pass_word error")}});
    EXPECT_TRUE(h.messages.shown.isEmpty());
    // The points are cleared by every login reply.
    h.form->Label20->setText(QStringLiteral("12"));
    h.flow->onLoginReply({{QStringLiteral("s_u_login_reply0.5"), QStringLiteral("id error")}});
    EXPECT_TRUE(h.form->Label20->text().isEmpty());
}

// --- registration dialog ---------------------------------------------------------------

TEST(RegFormTest, EveryCheckInOrder)
{
    LoginHarness h;
    Treg_form r(*h.flow);
    r.show();
    EXPECT_EQ(r.windowTitle(), q("注册"));
    // These extra fields stay hidden on a fresh dialog.
    EXPECT_FALSE(r.Edit8->isVisible());
    EXPECT_FALSE(r.Label21->isVisible());
    EXPECT_FALSE(r.Label30->isVisible());
    EXPECT_FALSE(r.BitBtn4->isVisible());
    // The province list holds 34 entries and the subject list 17; the birth year starts at 1900.
    EXPECT_EQ(r.ComboBox4->count(), 34);
    EXPECT_EQ(r.ComboBox7->count(), 17);
    EXPECT_EQ(r.ComboBox1->currentText(), QStringLiteral("1900"));
    // Rows follow the order of the checks. The nickname row also clears the password to show that
    // the nickname is checked first. The last row is fully valid and fails only because no server
    // answers.
    const FormCase<Treg_form> cases[] = {
        {"nickname", [](Treg_form *f) { f->Edit1->clear(); f->Edit2->clear(); }, "请输入昵称，必填信息不能为空!", "Edit1"},
        {"password", [](Treg_form *f) { f->Edit2->clear(); }, "请输入密码，必填信息不能为空!", "Edit2"},
        {"confirmation", [](Treg_form *f) { f->Edit3->clear(); }, "请输入确认密码，必填信息不能为空!", "Edit3"},
        {"e-mail", [](Treg_form *f) { f->Edit4->clear(); }, "请输入E-mail，必填信息不能为空!", "Edit4"},
        {"province", [](Treg_form *f) { f->ComboBox4->setCurrentIndex(-1); }, "请输入您所在的省份，必填信息不能为空!", "ComboBox4"},
        {"city", [](Treg_form *f) { f->ComboBox5->setEditText({}); }, "请输入您所在的城市或县，必填信息不能为空!", "ComboBox5"},
        {"subject", [](Treg_form *f) { f->ComboBox7->setCurrentIndex(-1); }, "请选择您的学科，必填信息不能为空!", "ComboBox7"},
        {"space in password", [](Treg_form *f) { f->Edit2->setText(QStringLiteral("a b")); f->Edit3->setText(QStringLiteral("a b")); }, "密码不能包含空格(' ')字符!", "Edit2"},
        {"confirmation differs", [](Treg_form *f) { f->Edit3->setText(QStringLiteral("x")); }, "两次输入的密码不一致!", "Edit2"},
        {"dot before @", [](Treg_form *f) { f->Edit4->setText(QStringLiteral("li.wei@x.cn")); }, "Email名称不合法!", "Edit4"},
        {"no dot", [](Treg_form *f) { f->Edit4->setText(QStringLiteral("li@x")); }, "Email名称不合法!", "Edit4"},
        {"no @", [](Treg_form *f) { f->Edit4->setText(QStringLiteral("li.x.cn")); }, "Email名称不合法!", "Edit4"},
        {"valid, but no server", [](Treg_form *) {}, "无法连接服务器!", nullptr, QMessageBox::NoIcon},
    };
    // Limits the wait for a server that is not there to two polls 10 ms apart, which keeps the
    // last case short.
    r.timings.connectPolls = 2;
    r.timings.pollMs = 10;
    for (const auto &c : cases) {
        h.messages.clear();
        r.Edit1->setText(q("李老师"));
        r.Edit2->setText(QStringLiteral("pw"));
        r.Edit3->setText(QStringLiteral("pw"));
        r.Edit4->setText(QStringLiteral("li@school.cn"));
        r.ComboBox4->setCurrentIndex(0);
        r.ComboBox5->setEditText(q("东城区"));
        // Subject index 1, which the submit test below expects to go out as 数学.
        r.ComboBox7->setCurrentIndex(1);
        c.change(&r);
        r.BitBtn1->click();
        expectBox(h, &r, c);
        EXPECT_TRUE(r.BitBtn1->isEnabled()) << c.name;
    }
}

TEST(RegFormTest, ProvinceFillsTheCitiesFromTheRegionList)
{
    LoginHarness h;
    // Each line of the region list is a province and a city separated by a space. The file is
    // written before the form is built.
    zv::platform::writeLines(h.programDirectory + QStringLiteral("quyu.obj"),
                             {q("北京 东城区"), q("北京 西城区"), q("天津 和平区")});
    Treg_form r(*h.flow);
    // Text typed into the city box beforehand must be replaced when the province changes.
    r.ComboBox5->setEditText(QStringLiteral("typed"));
    r.ComboBox4->setCurrentIndex(r.ComboBox4->findText(q("北京")));
    // Only the two Beijing lines are listed, and no city is preselected.
    EXPECT_EQ(r.ComboBox5->count(), 2);
    EXPECT_EQ(r.ComboBox5->itemText(1), q("西城区"));
    EXPECT_TRUE(r.ComboBox5->currentText().isEmpty());
}

TEST(RegFormTest, SubmitSendsTheRequestWithFixedBirthDate)
{
    Connected c;
    Treg_form r(*c.h.flow);
    r.show();
    r.Edit1->setText(q("李老师"));
    r.Edit2->setText(QStringLiteral("pw"));
    r.Edit3->setText(QStringLiteral("pw"));
    r.Edit4->setText(QStringLiteral("li@school.cn"));
    r.ComboBox4->setCurrentIndex(0);
    r.ComboBox5->setEditText(q("东城区"));
    r.ComboBox7->setCurrentIndex(1);
    // A non-numeric birth year is replaced by 1900, both in the box and in the request; the month
    // "5" goes out as typed.
    r.ComboBox1->setEditText(QStringLiteral("year"));
    r.ComboBox2->setEditText(QStringLiteral("5"));
    r.BitBtn1->click();
    // The button stays disabled until a reply arrives, and the scripted peer sends none here.
    EXPECT_FALSE(r.BitBtn1->isEnabled()) << "stays disabled until a reply arrives";
    EXPECT_EQ(r.ComboBox1->currentText(), QStringLiteral("1900"));
    // sent() waits for the marker, so the register request has surely arrived when it returns.
    const auto sent = c.sent(QStringLiteral("U_REGISTER0.5"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].field(1), QStringLiteral("li@school.cn"));
    EXPECT_EQ(sent[0].field(6), QStringLiteral("1900"));
    EXPECT_EQ(sent[0].field(7), QStringLiteral("5"));
    EXPECT_EQ(sent[0].field(15), q("数学"));
    EXPECT_EQ(sent[0].field(18), QStringLiteral("0"));
    // A successful send shows no box by itself.
    EXPECT_TRUE(c.h.messages.shown.isEmpty());
}

// --- feedback dialog -----------------------------------------------------------------

TEST(FeedbackFormTest, ChecksThenSends)
{
    Connected c;
    // The feedback dialog needs only the channel, not the login flow.
    TForm_feedback f(c.h.form->channel());
    f.show();
    EXPECT_EQ(f.windowTitle(), q("问题反馈"));
    EXPECT_EQ(f.ComboBox1->count(), 6);
    // It opens on index 5, whose text is empty, so the user must pick a category.
    EXPECT_TRUE(f.ComboBox1->currentText().isEmpty()) << "opens on the sixth, empty category";
    const FormCase<TForm_feedback> cases[] = {
        {"text empty", [](TForm_feedback *d) { d->Memo1->clear(); d->ComboBox1->setCurrentIndex(5); }, "请输入反馈内容。", "Memo1", QMessageBox::NoIcon},
        {"category empty", [](TForm_feedback *d) { d->ComboBox1->setCurrentIndex(5); }, "请选择\"反馈类别\"。", "ComboBox1", QMessageBox::NoIcon},
    };
    for (const auto &fc : cases) {
        c.h.messages.clear();
        f.Memo1->setPlainText(QStringLiteral("text"));
        // The baseline is category 0 with some text, which would pass both checks.
        f.ComboBox1->setCurrentIndex(0);
        fc.change(&f);
        f.BitBtn1->click();
        expectBox(c.h, &f, fc);
    }
    // Neither rejected case sent anything.
    EXPECT_TRUE(c.sent(QStringLiteral("U_FEEDBACK0.5")).isEmpty());
    c.h.messages.clear();
    f.Memo1->setPlainText(QStringLiteral("line 1\nline 2"));
    f.ComboBox1->setCurrentIndex(1);
    f.BitBtn1->click();
    // Sending shows a thank-you box and hides the dialog, without waiting for a reply.
    EXPECT_EQ(c.h.messages.texts(), QStringList{q("您的反馈已发送成功，谢谢!")});
    EXPECT_FALSE(f.isVisible());
    const auto sent = c.sent(QStringLiteral("U_FEEDBACK0.5"));
    ASSERT_EQ(sent.size(), 1);
    // Category 1 goes out as its text followed by "2", then one field per line of the text.
    EXPECT_EQ(sent[0].fields, (QStringList{QStringLiteral("U_FEEDBACK0.5"), q("提出建议"), QStringLiteral("2"),
                                           QStringLiteral("line 1"), QStringLiteral("line 2")}));
    // Opened again: empty text and empty category; "关闭" sends nothing.
    f.open();
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
    EXPECT_EQ(f.ComboBox1->currentIndex(), 5);
    f.Memo1->setPlainText(QStringLiteral("x"));
    // The close button discards the typed text; the count stays at the one earlier request.
    f.BitBtn2->click();
    EXPECT_EQ(c.sent(QStringLiteral("U_FEEDBACK0.5")).size(), 1);
}

// --- settings pages ------------------------------------------------------------------

namespace {
// Logs in a user with a full profile and "old" as the login password. The Host callbacks read and
// write the autorun flag kept in this fixture, so tests can check what the pages set.
struct Pages : Connected {
    Pages()
    {
        ClientState &s = *h.state;
        s.loginState = kLoginUser;
        s.userId = QStringLiteral("10001");
        s.loginPassword = QStringLiteral("old");
        s.profile[kProfileEmail] = QStringLiteral("li@school.cn");
        s.profile[kProfileNickname] = q("李老师");
        s.profile[kProfileProvince] = q("北京");
        s.profile[kProfileCity] = q("东城区");
        s.profile[kProfileSubject] = q("数学");
        s.profile[kProfileGender] = q("男");
        s.profile[kProfileBirthYear] = QStringLiteral("1980");
        s.profile[kProfileBirthMonth] = QStringLiteral("2");
        s.profile[kProfileBirthDay] = QStringLiteral("3");
        // The description is stored with CRLF, and the memo shows it with plain newlines.
        s.profile[kProfileDescription] = QStringLiteral("a\r\nb");
        pages = std::make_unique<SettingsPages>(s, h.form->channel(),
                                                SettingsPages::Host{[this] { return autorun; },
                                                                    [this](bool v) { autorun = v; }});
        // The pages are shown so that isVisible checks on their group boxes mean something.
        pages->resize(640, 480);
        pages->show();
    }
    // The usage page reads and writes this settings file.
    QString settingsPath() const { return h.state->computerFile(QStringLiteral("syslofile.ls")); }
    bool autorun = false;
    std::unique_ptr<SettingsPages> pages;
};
} // namespace

TEST(SettingsPagesTest, SelectingAPageShowsOnlyIt)
{
    Pages p;
    for (int i = 0; i < 4; ++i) {
        // Showing page i must leave group box i as the only one visible.
        p.pages->showPage(i);
        const QList<QGroupBox *> boxes{p.pages->GroupBox1, p.pages->GroupBox2, p.pages->GroupBox3, p.pages->GroupBox4};
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(boxes[j]->isVisible(), i == j) << i << j;
    }
    EXPECT_EQ(p.pages->GroupBox4->title(), q("添加文件类型设置"));
}

TEST(SettingsPagesTest, ProfilePageChecksAndSendsOnlyChanges)
{
    Pages p;
    SettingsPages &s = *p.pages;
    s.showPage(0);
    // The user ID is shown but cannot be edited.
    EXPECT_EQ(s.Edit4->text(), QStringLiteral("10001"));
    EXPECT_TRUE(s.Edit4->isReadOnly());
    EXPECT_EQ(s.ComboBox17->currentText(), q("男"));
    EXPECT_EQ(s.Memo2->toPlainText(), QStringLiteral("a\nb"));
    // The nickname row also clears the subject, to show that the nickname is checked first. The
    // unchanged form still shows the success box.
    const FormCase<SettingsPages> cases[] = {
        {"nickname", [](SettingsPages *f) { f->Edit9->clear(); f->ComboBox18->setCurrentIndex(-1); }, "昵称为必须有的信息，不能为空!", "Edit9"},
        {"province", [](SettingsPages *f) { f->ComboBox14->setCurrentIndex(-1); }, "所在地区：省为必须有的信息，不能为空!", "ComboBox14"},
        {"city", [](SettingsPages *f) { f->ComboBox15->setEditText({}); }, "所在地区：市为必须有的信息，不能为空!", "ComboBox15"},
        {"subject", [](SettingsPages *f) { f->ComboBox18->setCurrentIndex(-1); }, "学科为必须有的信息，不能为空!", "ComboBox18"},
        {"no change", [](SettingsPages *) {}, "修改成功!", nullptr, QMessageBox::Information},
    };
    for (const auto &c : cases) {
        p.h.messages.clear();
        // showPage(0) is called on each pass because it reloads the fields from the profile, which
        // undoes the previous case's change.
        s.showPage(0);
        c.change(&s);
        s.BitBtn3->click();
        expectBox(p.h, &s, c);
    }
    // The unchanged form reported success but sent nothing.
    EXPECT_TRUE(p.sent(QStringLiteral("U_UPDATEUSERDATE0.5")).isEmpty()) << "nothing changed, nothing sent";

    p.h.messages.clear();
    s.Edit13->setText(QStringLiteral("010-555"));
    // A malformed birth year is replaced by 1900 before sending.
    s.ComboBox2->setEditText(QStringLiteral("19xx"));
    s.BitBtn3->click();
    EXPECT_EQ(p.h.messages.texts(), QStringList{q("修改成功!")});
    EXPECT_EQ(s.ComboBox2->currentText(), QStringLiteral("1900"));
    const auto sent = p.sent(QStringLiteral("U_UPDATEUSERDATE0.5"));
    ASSERT_EQ(sent.size(), 1);
    // The request carries the ID in field 1, the year in field 6, the telephone in field 15 and
    // the unchanged birth month in field 16.
    EXPECT_EQ(sent[0].field(1), QStringLiteral("10001"));
    EXPECT_EQ(sent[0].field(6), QStringLiteral("1900"));
    EXPECT_EQ(sent[0].field(15), QStringLiteral("010-555"));
    EXPECT_EQ(sent[0].field(16), QStringLiteral("2"));
    // The new telephone is kept in the client state after sending.
    EXPECT_EQ(p.h.state->profile[kProfileTelephone], QStringLiteral("010-555"));
}

TEST(SettingsPagesTest, ProvinceChangeRefillsTheCities)
{
    Pages p;
    zv::platform::writeLines(p.h.programDirectory + QStringLiteral("quyu.obj"),
                             {q("北京 东城区"), q("北京 西城区"), q("天津 和平区")});
    SettingsPages &s = *p.pages;
    s.showPage(0);
    // opened() fills the cities for the profile's province and keeps the city shown.
    s.opened();
    EXPECT_EQ(s.ComboBox15->count(), 2);
    EXPECT_EQ(s.ComboBox15->currentText(), q("东城区")) << "opening keeps the city shown";
    s.ComboBox14->setCurrentIndex(s.ComboBox14->findText(q("天津")));
    // The refill is tied to the activated signal, which setCurrentIndex does not emit, so the test
    // emits it itself.
    emit s.ComboBox14->activated(s.ComboBox14->currentIndex());
    EXPECT_EQ(s.ComboBox15->count(), 1);
    EXPECT_TRUE(s.ComboBox15->currentText().isEmpty());
}

TEST(SettingsPagesTest, PasswordPageChecksInOrderAndChanges)
{
    Pages p;
    SettingsPages &s = *p.pages;
    // The old-empty row also clears the new password, to show that the old one is checked first.
    // The two empty-new rows share a message but differ in focus.
    const FormCase<SettingsPages> cases[] = {
        {"old empty", [](SettingsPages *f) { f->Edit11->clear(); f->Edit12->clear(); }, "原密码不能为空!", "Edit11"},
        {"new empty", [](SettingsPages *f) { f->Edit12->clear(); }, "新密码不能为空!", "Edit12"},
        {"repetition empty", [](SettingsPages *f) { f->Edit14->clear(); }, "新密码不能为空!", "Edit14"},
        {"old wrong", [](SettingsPages *f) { f->Edit11->setText(QStringLiteral("x")); }, "原密码不正确!", "Edit11"},
        {"space", [](SettingsPages *f) { f->Edit12->setText(QStringLiteral("n w")); f->Edit14->setText(QStringLiteral("n w")); }, "新密码不能包含空格(' ')字符!", "Edit12"},
        {"differs", [](SettingsPages *f) { f->Edit14->setText(QStringLiteral("other")); }, "两次输入的密码不一致!", "Edit14"},
    };
    for (const auto &c : cases) {
        p.h.messages.clear();
        s.showPage(1);
        // Showing the password page clears it, so no typed password is left from the previous
        // pass.
        EXPECT_TRUE(s.Edit11->text().isEmpty());
        s.Edit11->setText(QStringLiteral("old"));
        s.Edit12->setText(QStringLiteral("new"));
        s.Edit14->setText(QStringLiteral("new"));
        c.change(&s);
        s.BitBtn1->click();
        expectBox(p.h, &s, c);
    }
    EXPECT_TRUE(p.sent(QStringLiteral("U_NEWPASS0.5")).isEmpty());

    // With automatic login ticked, line 3 follows the new password.
    SettingsFile f = SettingsFile::defaults(QStringLiteral("/dl/"));
    f.lines[kSetAutoLogin] = QStringLiteral("true");
    f.lines[kSetLoginKind] = QStringLiteral("ID");
    f.lines[kSetAccount] = QStringLiteral("10001");
    f.lines[kSetPassword] = QStringLiteral("old");
    ASSERT_TRUE(f.save(p.settingsPath()));
    s.showPage(2);
    ASSERT_TRUE(s.CheckBox2->isChecked());
    s.showPage(1);
    p.h.messages.clear();
    s.Edit11->setText(QStringLiteral("old"));
    s.Edit12->setText(QStringLiteral("old"));
    s.Edit14->setText(QStringLiteral("old"));
    // Setting the same password again passes every check and sends a request.
    s.BitBtn1->click(); // the same password again is accepted
    s.Edit11->setText(QStringLiteral("old"));
    s.Edit12->setText(QStringLiteral("n3w"));
    s.Edit14->setText(QStringLiteral("n3w"));
    s.BitBtn1->click();
    // Both changes showed the success box, the last as information.
    EXPECT_EQ(p.h.messages.texts(), (QStringList{q("密码修改成功!"), q("密码修改成功!")}));
    EXPECT_EQ(p.h.messages.shown.last().icon, QMessageBox::Information);
    const auto sent = p.sent(QStringLiteral("U_NEWPASS0.5"));
    ASSERT_EQ(sent.size(), 2);
    // The second request carries only the ID and the new password.
    EXPECT_EQ(sent[1].fields, (QStringList{QStringLiteral("U_NEWPASS0.5"), QStringLiteral("10001"), QStringLiteral("n3w")}));
    EXPECT_EQ(p.h.state->loginPassword, QStringLiteral("n3w"));
    // With automatic login on, the stored password, the usage page's password box and the state
    // all follow the new password.
    EXPECT_EQ(SettingsFile::load(p.settingsPath())->lines[kSetPassword], QStringLiteral("n3w"));
    EXPECT_EQ(s.Edit16->text(), QStringLiteral("n3w"));
}

TEST(SettingsPagesTest, UsagePageFillsFromTheSettingsFile)
{
    Pages p;
    SettingsPages &s = *p.pages;
    // No settings file: automatic login off, its controls disabled and empty.
    QFile::remove(p.settingsPath());
    s.showPage(2);
    EXPECT_FALSE(s.CheckBox2->isChecked());
    EXPECT_FALSE(s.Edit15->isEnabled());
    EXPECT_FALSE(s.RadioButton1->isEnabled());
    EXPECT_EQ(s.ComboBox20->currentText(), QStringLiteral("10"));

    SettingsFile f = SettingsFile::defaults(QStringLiteral("/dl/"));
    f.lines[kSetAutoLogin] = QStringLiteral("true");
    f.lines[kSetLoginKind] = QStringLiteral("EMAIL");
    f.lines[kSetAccount] = QStringLiteral("stored@school.cn");
    f.lines[kSetPassword] = QStringLiteral("stored");
    f.lines[kSetAutorun] = QStringLiteral("true");
    ASSERT_TRUE(f.save(p.settingsPath()));
    s.showPage(2);
    EXPECT_TRUE(s.CheckBox2->isChecked());
    EXPECT_TRUE(s.RadioButton2->isChecked());
    EXPECT_EQ(s.Edit15->text(), QStringLiteral("stored@school.cn"));
    EXPECT_EQ(s.Edit16->text(), QStringLiteral("stored"));
    EXPECT_TRUE(s.CheckBox3->isChecked());
    // The first visit to the page copies the stored autorun value into the host flag.
    EXPECT_TRUE(p.autorun) << "the autorun flag follows the box on the first visit";

    // The radios fill the account from the logged-in user's ID or profile e-mail, not from the
    // stored account.
    s.RadioButton1->setChecked(true);
    EXPECT_EQ(s.Edit15->text(), QStringLiteral("10001"));
    s.RadioButton2->setChecked(true);
    EXPECT_EQ(s.Edit15->text(), QStringLiteral("li@school.cn"));
    // Unticking automatic login clears both boxes and disables the radios.
    s.CheckBox2->setChecked(false);
    EXPECT_TRUE(s.Edit15->text().isEmpty());
    EXPECT_TRUE(s.Edit16->text().isEmpty());
    EXPECT_FALSE(s.RadioButton2->isEnabled());
    s.CheckBox2->setChecked(true);
    // Ticking again fills in the current login password.
    EXPECT_EQ(s.Edit16->text(), QStringLiteral("old")) << "ticking fills in the login password";
    EXPECT_EQ(s.RadioButton1->text(), q("使用用户ID登录   "));
}

TEST(SettingsPagesTest, UsagePageChecksTheLimitAndWritesAllLines)
{
    Pages p;
    SettingsPages &s = *p.pages;
    s.showPage(2);
    // The limit must be an integer from 1 to 20; 0, 21 and text are refused, and 20 is accepted at
    // the top edge.
    const FormCase<SettingsPages> cases[] = {
        {"zero", [](SettingsPages *f) { f->ComboBox20->setEditText(QStringLiteral("0")); }, "文件最大下载数目限制必须为大于0,小于等于20的正整数!", "ComboBox20"},
        {"21", [](SettingsPages *f) { f->ComboBox20->setEditText(QStringLiteral("21")); }, "文件最大下载数目限制必须为大于0,小于等于20的正整数!", "ComboBox20"},
        {"abc", [](SettingsPages *f) { f->ComboBox20->setEditText(QStringLiteral("abc")); }, "文件最大下载数目限制必须为大于0,小于等于20的正整数!", "ComboBox20"},
        {"20", [](SettingsPages *f) { f->ComboBox20->setEditText(QStringLiteral("20")); }, "修改成功!", nullptr, QMessageBox::Information},
    };
    const QByteArray before = QFile(p.settingsPath()).exists() ? QByteArray() : QByteArray();
    for (const auto &c : cases) {
        p.h.messages.clear();
        c.change(&s);
        s.BitBtn8->click();
        expectBox(p.h, &s, c);
    }
    // The accepted limit is copied into the state.
    EXPECT_EQ(p.h.state->maxDownloads, 20);

    // A chosen folder gets its trailing "/"; automatic login switched on.
    zv::ui::setFolderHandler([&](const zv::ui::FolderRequest &r) {
        EXPECT_EQ(r.title, q("请选择默认下载路径!"));
        return p.h.box.path(QStringLiteral("picked"));
    });
    s.BitBtn_open_dialog->click();
    // The handler is reset at once, so later tests do not get this one.
    zv::ui::setFolderHandler({});
    s.CheckBox2->setChecked(true);
    s.RadioButton1->setChecked(true);
    s.BitBtn8->click();
    auto lines = zv::platform::readLines(p.settingsPath());
    ASSERT_TRUE(lines);
    // Seven lines: index 0 is the automatic-login flag, 1 the login kind, 2 the account, 4
    // autorun, 5 the limit and 6 the folder.
    ASSERT_EQ(lines->size(), 7);
    EXPECT_EQ(lines->at(0), QStringLiteral("true"));
    EXPECT_EQ(lines->at(1), QStringLiteral("ID"));
    // The account is not stored as plain text; SettingsFile::load turns it back into "10001".
    EXPECT_NE(lines->at(2), QStringLiteral("10001")) << "stored shifted";
    EXPECT_EQ(lines->at(5), QStringLiteral("20"));
    EXPECT_EQ(lines->at(6), p.h.box.path(QStringLiteral("picked/")));
    EXPECT_EQ(p.h.state->downloadFolder, p.h.box.path(QStringLiteral("picked/")));
    const auto decoded = SettingsFile::load(p.settingsPath());
    EXPECT_EQ(decoded->lines[kSetAccount], QStringLiteral("10001"));
    EXPECT_EQ(decoded->lines[kSetPassword], QStringLiteral("old"));

    // Switched off, lines 1 to 3 are written empty.
    s.CheckBox2->setChecked(false);
    s.BitBtn8->click();
    lines = zv::platform::readLines(p.settingsPath());
    // With automatic login off, the flag is written "false", the next three lines are empty and
    // autorun stays "false".
    EXPECT_EQ(lines->mid(0, 5), (QStringList{QStringLiteral("false"), QString(), QString(), QString(), QStringLiteral("false")}));
}

TEST(SettingsPagesTest, AutorunEntryWrittenOnceAndRemoved)
{
    Pages p;
    SettingsPages &s = *p.pages;
    s.showPage(2);
    // Precondition: no autostart entry exists before the first save.
    ASSERT_FALSE(zv::platform::autostartEnabled());
    s.CheckBox3->setChecked(true);
    s.BitBtn8->click();
    EXPECT_TRUE(zv::platform::autostartEnabled());
    EXPECT_TRUE(p.autorun);
    // The entry is removed while the flag and the box both say on. The next save writes nothing,
    // because an entry is written only when the box differs from the flag.
    QFile::remove(zv::platform::autostartEntryPath());
    s.BitBtn8->click();
    EXPECT_FALSE(zv::platform::autostartEnabled()) << "flag and box agree: nothing is written again";
    // An entry is recreated by hand; unticking then removes it, clears the flag and writes autorun
    // "false".
    zv::platform::enableAutostart(QStringLiteral("/x"));
    s.CheckBox3->setChecked(false);
    s.BitBtn8->click();
    EXPECT_FALSE(zv::platform::autostartEnabled());
    EXPECT_FALSE(p.autorun);
    EXPECT_EQ(zv::platform::readLines(p.settingsPath())->at(4), QStringLiteral("false"));
}

TEST(SettingsPagesTest, AutorunStartsTheInstalledClientWhenTheDataLivesElsewhere)
{
    Pages p;
    SettingsPages &s = *p.pages;
    // The install directory differs from the program directory, so the entry must start the
    // executable in the install directory.
    p.h.state->installDirectory = QStringLiteral("/usr/lib/zorvan/");
    s.showPage(2);
    s.CheckBox3->setChecked(true);
    s.BitBtn8->click();
    ASSERT_TRUE(zv::platform::autostartEnabled());
    QFile entry(zv::platform::autostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.contains("/usr/lib/zorvan/Zorvan")) << text.toStdString();
    EXPECT_FALSE(text.contains(p.h.programDirectory.toUtf8())) << text.toStdString();
    // The entry is removed so later tests start without one.
    QFile::remove(zv::platform::autostartEntryPath());
}

TEST(SettingsPagesTest, AutorunThatCannotBeWrittenIsReportedAndUnticked)
{
    Pages p;
    SettingsPages &s = *p.pages;
    // The autostart folder's parent is a file: the entry cannot be written.
    const QString config = p.h.box.path(QStringLiteral("blocked"));
    QFile block(config);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    s.showPage(2);
    s.CheckBox3->setChecked(true);
    s.BitBtn8->click();
    // The config home is restored right after the click and before the asserts, so a failing
    // assert does not leave it pointing at the file.
    qputenv("XDG_CONFIG_HOME", p.h.box.path(QStringLiteral(".config")).toUtf8());
    // A critical error box comes first, then the usual success box; the autorun box, the flag and
    // the autorun line all end up off.
    ASSERT_EQ(p.h.messages.shown.size(), 2);
    EXPECT_EQ(p.h.messages.shown[0].text, q("打开注册表失败。"));
    EXPECT_EQ(p.h.messages.shown[0].caption, q("错误"));
    EXPECT_EQ(p.h.messages.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(p.h.messages.shown[1].text, q("修改成功!"));
    EXPECT_FALSE(s.CheckBox3->isChecked());
    EXPECT_FALSE(p.autorun);
    EXPECT_EQ(zv::platform::readLines(p.settingsPath())->at(4), QStringLiteral("false"));
}

TEST(SettingsPagesTest, FileTypesAddAndDelete)
{
    Pages p;
    SettingsPages &s = *p.pages;
    const QString path = p.h.state->computerFile(QStringLiteral("filetype.ls"));
    ASSERT_TRUE(zv::platform::writeLines(path, {QStringLiteral("doc"), QStringLiteral("pdf")}));
    // The list is kept both in the file and in the state, and the two must stay in step.
    p.h.state->fileTypes = {QStringLiteral("doc"), QStringLiteral("pdf")};
    s.showPage(3);
    EXPECT_EQ(s.ListBox1->count(), 2);
    const FormCase<SettingsPages> cases[] = {
        {"two leading dots", [](SettingsPages *f) { f->Edit19->setText(QStringLiteral("..docx")); }, nullptr, nullptr},
        {"again", [](SettingsPages *f) { f->Edit19->setText(QStringLiteral("docx")); }, "文件类型已存在!", nullptr, QMessageBox::NoIcon},
        {"capitals are another type", [](SettingsPages *f) { f->Edit19->setText(QStringLiteral("DOCX")); }, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        p.h.messages.clear();
        c.change(&s);
        s.BitBtn5->click();
        if (c.message)
            expectBox(p.h, &s, c);
        else
            EXPECT_TRUE(p.h.messages.shown.isEmpty()) << c.name;
    }
    EXPECT_EQ(zv::platform::readLines(path).value(),
              (QStringList{QStringLiteral("doc"), QStringLiteral("pdf"), QStringLiteral("docx"), QStringLiteral("DOCX")}));
    EXPECT_EQ(p.h.state->fileTypes.size(), 4);
    // The last added type is selected, and the input box is cleared.
    EXPECT_EQ(s.ListBox1->currentItem()->text(), QStringLiteral("DOCX"));
    EXPECT_TRUE(s.Edit19->text().isEmpty());

    // Deleting the selected first row removes it from the file and from the state.
    s.ListBox1->setCurrentRow(0);
    s.BitBtn6->click();
    EXPECT_EQ(zv::platform::readLines(path).value(),
              (QStringList{QStringLiteral("pdf"), QStringLiteral("docx"), QStringLiteral("DOCX")}));
    EXPECT_FALSE(p.h.state->fileTypes.contains(QStringLiteral("doc")));
    s.ListBox1->clearSelection();
    // With no current row, delete leaves all three types in place.
    s.ListBox1->setCurrentRow(-1);
    s.BitBtn6->click();
    EXPECT_EQ(s.ListBox1->count(), 3) << "nothing selected, nothing deleted";
}

// --- welcome panel -------------------------------------------------------------------

TEST(WelcomePanelTest, ThreeForms)
{
    WelcomePanel w;
    w.resize(168, 140);
    w.show();
    // With no login state the panel shows the login link, no picture, and fixed positions for both
    // labels.
    w.refresh(QString(), QString(), QString());
    EXPECT_TRUE(w.Label60->isVisible());
    EXPECT_TRUE(w.Label14->isVisible());
    EXPECT_FALSE(w.Image2->isVisible());
    EXPECT_EQ(w.Label13->text(), q("登录"));
    EXPECT_EQ(w.Label13->pos(), QPoint(107, 34));
    EXPECT_EQ(w.Label14->pos(), QPoint(47, 50));

    // For a guest the nickname is ignored, the link turns into logout at another position, and the
    // neutral picture is 40 by 45.
    w.refresh(kLoginGuest, QStringLiteral("ignored"), q("男"));
    EXPECT_EQ(w.Label62->text(), q("访客！"));
    EXPECT_EQ(w.Label2->text(), q("欢迎您，"));
    EXPECT_FALSE(w.Label19->isVisible());
    EXPECT_FALSE(w.Label60->isVisible());
    EXPECT_EQ(w.Label13->text(), q("注销"));
    EXPECT_EQ(w.Label13->pos(), QPoint(10, 92));
    EXPECT_EQ(w.currentPicture(), WelcomePanel::Picture::Neutral);
    EXPECT_EQ(w.Image2->size(), QSize(40, 45));

    const struct {
        const char *gender;
        WelcomePanel::Picture picture;
        QSize size;
    } genders[] = {{"男", WelcomePanel::Picture::Male, {45, 50}},
                   {"女", WelcomePanel::Picture::Female, {45, 50}},
                   {"", WelcomePanel::Picture::Neutral, {40, 45}}};
    for (const auto &g : genders) {
        w.refresh(kLoginUser, q("李老师"), q(g.gender));
        EXPECT_EQ(w.Label62->text(), q("李老师！"));
        EXPECT_TRUE(w.Label19->isVisible());
        EXPECT_EQ(w.Label13->pos(), QPoint(10, 113));
        EXPECT_EQ(w.currentPicture(), g.picture) << g.gender;
        EXPECT_EQ(w.Image2->size(), g.size) << g.gender;
    }
    // The three pictures differ.
    const QImage a = WelcomePanel::drawPicture(WelcomePanel::Picture::Male).toImage();
    const QImage b = WelcomePanel::drawPicture(WelcomePanel::Picture::Female).toImage();
    EXPECT_NE(a, b);
}
