// The category wizard, the category properties dialog and the progress window
// under the offscreen platform: the kinds and the textbook lists, the preset
// folder following the name, Enter and Esc, refusals that keep a dialog open,
// the properties dialog's path line and "确定", and the progress window's
// stop flag and skipped files.
#include "client/library/catalogue.h"
#include "client/library/ui/categorydialog.h"
#include "client/library/ui/categorywizard.h"
#include "client/library/ui/progresswindow.h"
#include "platform/ui/dialogs.h"
#include "tests/support/sandbox.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace zv::client::library;
using namespace zv::client::library::ui;
using namespace Qt::StringLiterals;
using zv::test::Sandbox;

namespace {

// Collects the item texts in row order, so a whole list can be compared against an expected
// QStringList in one EXPECT_EQ.
QStringList items(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Same as the list overload, for the entries of a combo box, in index order.
QStringList items(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Clicks the item with that text, as the user would.
void clickItem(QListWidget *list, const QString &text)
{
    // The text must match exactly one item. ASSERT_EQ in a void helper returns from the helper
    // only, so a miss fails the test without a click, and the test goes on.
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    // Scrolling first keeps the item's visual rectangle inside the viewport; a click at a
    // rectangle outside it would miss the item.
    list->scrollToItem(found.first());
    // Item views take their mouse events on the viewport, so the click goes there, at the centre
    // of the item's rectangle.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
}

// Types text key by key, as the user would (also characters outside ASCII).
void type(QWidget *w, const QString &text)
{
    // Each character goes through the widget's key handling as its event text, as a user's typing
    // does. This differs from setText, which the property tests rely on: setText alone does not
    // enable "确定".
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Clicks a radio button on its indicator.
void clickRadio(QRadioButton *radio)
{
    // An x of 8 lands on the indicator at the left edge, and half the height centres the click
    // vertically.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
}

// Records every message box and folder dialog and answers them.
class Dialogs : public ::testing::Test {
protected:
    // Each handler is swapped in for the test's lifetime, and the previous one is kept for the
    // destructor. Every message box is answered Ok and recorded. Every folder dialog is recorded
    // and answered with folderAnswer; the tests treat an empty answer as a cancelled dialog.
    Dialogs()
    {
        previousMessage = zv::ui::setMessageHandler([this](const zv::ui::MessageRequest &r) {
            messages.append(r);
            return QMessageBox::Ok;
        });
        previousFolder = zv::ui::setFolderHandler([this](const zv::ui::FolderRequest &r) {
            folderRequests.append(r);
            return folderAnswer;
        });
    }
    // Putting the previous handlers back stops later tests from calling lambdas that capture this
    // fixture after it is destroyed.
    ~Dialogs() override
    {
        zv::ui::setMessageHandler(previousMessage);
        zv::ui::setFolderHandler(previousFolder);
    }

    Sandbox box;
    QList<zv::ui::MessageRequest> messages;
    QList<zv::ui::FolderRequest> folderRequests;
    // The folder the next folder dialog returns; it is empty unless a test sets it.
    QString folderAnswer;
    zv::ui::MessageHandler previousMessage;
    zv::ui::FolderHandler previousFolder;
};

// --- the category wizard --------------------------------------------------------------

class WizardTest : public Dialogs {
protected:
    // base is the Zorvan folder in the sandbox with a trailing slash. It is declared before
    // wizard, so it is built first and the wizard's constructor receives a filled string.
    WizardTest() : base(box.path(u"Zorvan"_s) + u'/'), wizard(base)
    {
        // The 数学 category's folder has to exist on disk for the "inside a category" refusal, which
        // picks a folder below it.
        box.mkdir(u"Zorvan/数学"_s);
        // The two entries without a folder stand for the tree's fixed nodes, which the refused
        // name 已下资源 relies on. The 数学 entry binds a folder under base, which the "inside a
        // category" refusal names in its message.
        wizard.setLocalChildren({{u"已下资源"_s, {}, false},
                                 {u"添加类别向导"_s, {}, false},
                                 {u"数学"_s, base + u"数学"_s, true}});
        // The preset fills the name with 我的分类资源 and the folder with base plus that name, as the
        // first test checks.
        wizard.setPreset(u"我的分类资源"_s);
        wizard.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    }
    // Looks a child up by object name. A miss is recorded as a failure, but the caller still
    // receives the null pointer.
    template <typename T>
    T *find(const char *name)
    {
        T *w = wizard.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The publisher is set directly on the combo box. The phase and subject are clicked, because
    // filling the subject list follows a clicked phase.
    void chooseTextbook(const QString &publisher, const QString &phase, const QString &subject)
    {
        find<QComboBox>("ComboBox1")->setCurrentText(publisher);
        clickItem(find<QListWidget>("ListBox1"), phase);
        clickItem(find<QListWidget>("ListBox2"), subject);
    }

    QString base;
    TForm_wizard wizard;
};

TEST_F(WizardTest, OpensWithTextbookKindTheFirstPublisherAndItsPhases)
{
    EXPECT_EQ(wizard.windowTitle(), u"类别属性设置"_s);
    EXPECT_TRUE(find<QRadioButton>("RadioButton2")->isChecked());
    EXPECT_EQ(find<QRadioButton>("RadioButton1")->text(), u"手动创建子类别"_s);
    EXPECT_EQ(find<QRadioButton>("RadioButton2")->text(), u"根据教材自动创建子类别"_s);
    EXPECT_EQ(find<QRadioButton>("RadioButton3")->text(), u"根据子文件夹创建子类别"_s);
    auto *publishers = find<QComboBox>("ComboBox1");
    EXPECT_EQ(items(publishers),
              (QStringList{u"人民教育出版社"_s, u"江苏教育出版社"_s, u"广东教育出版社"_s, u"湖南教育出版社"_s,
                           u"浙江教育出版社"_s, u"北京师范大学出版社"_s, u"华东师范大学出版社"_s}));
    EXPECT_EQ(publishers->currentText(), u"人民教育出版社"_s);
    EXPECT_EQ(items(find<QListWidget>("ListBox1")), (QStringList{u"小学"_s, u"初中"_s, u"高中"_s}));
    EXPECT_TRUE(items(find<QListWidget>("ListBox2")).isEmpty());
    EXPECT_EQ(wizard.kind(), kKindTextbook);
    EXPECT_EQ(find<QLineEdit>("Edit1")->text(), u"我的分类资源"_s);
    EXPECT_EQ(find<QLineEdit>("Edit2")->text(), base + u"我的分类资源"_s);
}

// Each non-textbook kind is entered from a fully chosen textbook, so there are filled lists for
// the switch to disable and empty.
TEST_F(WizardTest, ManualAndSubFolderKindsDisableAndEmptyTheLists)
{
    auto *publishers = find<QComboBox>("ComboBox1");
    auto *phases = find<QListWidget>("ListBox1");
    auto *subjects = find<QListWidget>("ListBox2");
    const struct {
        const char *radio;
        int kind;
    } kinds[] = {{"RadioButton1", kKindManual}, {"RadioButton3", kKindSubFolders}};
    for (const auto &k : kinds) {
        chooseTextbook(u"江苏教育出版社"_s, u"初中"_s, u"物理"_s);
        // Confirms the three clicks took effect before the switch, so the emptiness checked next
        // is caused by the radio button.
        ASSERT_EQ(wizard.subject(), u"物理"_s);
        clickRadio(find<QRadioButton>(k.radio));
        EXPECT_EQ(wizard.kind(), k.kind) << k.radio;
        for (QWidget *w : std::initializer_list<QWidget *>{publishers, phases, subjects})
            EXPECT_FALSE(w->isEnabled()) << k.radio << " " << w->objectName().toStdString();
        EXPECT_EQ(publishers->count(), 0) << k.radio;
        EXPECT_EQ(phases->count(), 0) << k.radio;
        EXPECT_EQ(subjects->count(), 0) << k.radio;
        EXPECT_TRUE(wizard.publisher().isEmpty() && wizard.phase().isEmpty() && wizard.subject().isEmpty());

        // Back to the textbook kind: the first publisher and its phases again.
        clickRadio(find<QRadioButton>("RadioButton2"));
        EXPECT_TRUE(publishers->isEnabled() && phases->isEnabled() && subjects->isEnabled());
        EXPECT_EQ(publishers->currentText(), u"人民教育出版社"_s);
        EXPECT_EQ(items(phases), (QStringList{u"小学"_s, u"初中"_s, u"高中"_s}));
        EXPECT_EQ(subjects->count(), 0);
    }
}

TEST_F(WizardTest, PublisherFillsPhasesAndAClickedPhaseFillsSubjects)
{
    auto *publishers = find<QComboBox>("ComboBox1");
    auto *phases = find<QListWidget>("ListBox1");
    auto *subjects = find<QListWidget>("ListBox2");
    struct Case {
        QString publisher;
        QStringList phases;
        QString phase;
        QStringList subjects;
    };
    // The publishers differ in which phases they offer. 广东教育出版社 appears twice, so its second phase
    // is reached after other publishers have refilled the lists.
    const Case cases[] = {
        {u"广东教育出版社"_s, {u"初中"_s, u"高中"_s}, u"高中"_s, {u"语文"_s}},
        {u"北京师范大学出版社"_s, {u"小学"_s, u"初中"_s}, u"小学"_s, {u"数学"_s}},
        {u"广东教育出版社"_s, {u"初中"_s, u"高中"_s}, u"初中"_s, {u"物理"_s, u"地理"_s, u"化学"_s}},
        {u"江苏教育出版社"_s, {u"小学"_s, u"初中"_s, u"高中"_s}, u"小学"_s,
         {u"语文"_s, u"数学"_s, u"音乐"_s, u"科学"_s}},
        {u"湖南教育出版社"_s, {u"初中"_s}, u"初中"_s, {u"英语"_s, u"数学"_s, u"思想品德"_s}},
        {u"华东师范大学出版社"_s, {u"初中"_s}, u"初中"_s, {u"数学"_s, u"历史"_s}},
    };
    for (const Case &c : cases) {
        publishers->setCurrentText(c.publisher);
        EXPECT_EQ(items(phases), c.phases) << c.publisher.toStdString();
        // Changing the publisher must clear the subjects of the previous phase; otherwise a stale
        // subject could be accepted.
        EXPECT_EQ(subjects->count(), 0) << "a new publisher empties the subjects";
        clickItem(phases, c.phase);
        EXPECT_EQ(items(subjects), c.subjects) << c.publisher.toStdString() << " " << c.phase.toStdString();
    }
    // Every publisher and phase of the coverage table, through the same clicks.
    for (const QString &publisher : cataloguePublishers()) {
        publishers->setCurrentText(publisher);
        ASSERT_EQ(items(phases), offeredPhases(publisher));
        for (const QString &phase : offeredPhases(publisher)) {
            clickItem(phases, phase);
            EXPECT_EQ(items(subjects), offeredSubjects(publisher, phase));
        }
    }
}

TEST_F(WizardTest, FolderFollowsTheNameUntilChosenElsewhere)
{
    auto *name = find<QLineEdit>("Edit1");
    auto *folder = find<QLineEdit>("Edit2");
    // After clearing, each typed character changes the name, and the folder becomes base plus the
    // current name.
    name->clear();
    type(name, u"物理课件"_s);
    EXPECT_EQ(folder->text(), base + u"物理课件"_s);

    // The dialog is answered with a folder outside base. From then on the folder must no longer
    // follow the name.
    folderAnswer = box.path(u"elsewhere"_s);
    QTest::mouseClick(find<QToolButton>("SpeedButton1"), Qt::LeftButton);
    ASSERT_EQ(folderRequests.size(), 1);
    EXPECT_EQ(folderRequests[0].title, u"请选择类别存储路径!"_s);
    // The dialog opens at the folder currently in Edit2, which here is base plus the typed name.
    EXPECT_EQ(folderRequests[0].initialFolder, base + u"物理课件"_s);
    EXPECT_EQ(folder->text(), folderAnswer);

    // With the folder chosen outside base, typing more of the name leaves Edit2 as it is.
    type(name, u"2"_s);
    EXPECT_EQ(folder->text(), folderAnswer) << "a folder outside the data folder stays";

    // Cancelling the folder dialog keeps the folder.
    folderAnswer.clear();
    QTest::mouseClick(find<QToolButton>("SpeedButton1"), Qt::LeftButton);
    EXPECT_EQ(folder->text(), box.path(u"elsewhere"_s));
}

TEST_F(WizardTest, EnterAcceptsValidInputAndTheAccessorsGiveIt)
{
    chooseTextbook(u"江苏教育出版社"_s, u"初中"_s, u"化学"_s);
    // BitBtn1 is the default button, so Return in a line edit presses it.
    EXPECT_TRUE(find<QPushButton>("BitBtn1")->isDefault());
    QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Return);
    EXPECT_TRUE(messages.isEmpty()) << messages.value(0).text.toStdString();
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(wizard.categoryName(), u"我的分类资源"_s);
    EXPECT_EQ(wizard.folder(), base + u"我的分类资源"_s);
    // Accepting makes the chosen folder on disk. The Esc test checks that a rejected wizard makes
    // none.
    EXPECT_TRUE(QFileInfo(base + u"我的分类资源"_s).isDir());
    EXPECT_EQ(wizard.kind(), kKindTextbook);
    EXPECT_EQ(wizard.publisher(), u"江苏教育出版社"_s);
    EXPECT_EQ(wizard.phase(), u"初中"_s);
    EXPECT_EQ(wizard.subject(), u"化学"_s);
}

TEST_F(WizardTest, EscCancelsWithoutMakingTheFolder)
{
    QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Escape);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    EXPECT_FALSE(QFileInfo::exists(base + u"我的分类资源"_s));
}

TEST_F(WizardTest, RefusalKeepsItOpenWithTheMessageAndFocus)
{
    struct Case {
        const char *what;
        QString name;
        QString folder;
        bool textbook; // choose a whole textbook first
        QString message;
        const char *focus;
    };
    // The refusals, in turn: no phase or subject focuses the phase list; a fixed node's name or a
    // '|' in the name focuses the name; a folder below 数学's folder focuses the folder and names
    // that category.
    const Case cases[] = {
        {"no phase", u"物理"_s, {}, false, u"请选择学段和学科!"_s, "ListBox1"},
        {"fixed node name", u"已下资源"_s, {}, true, u"类别名(已下资源)已存在!请重新输入类别名称。"_s, "Edit1"},
        {"inside a category", u"物理"_s, u"数学/物理"_s, true, u"目录名称已被类别(数学)关联,请重新选择目录!"_s,
         "Edit2"},
        {"bar in name", u"物|理"_s, {}, true, u"类别名中不能包含(|)字符!"_s, "Edit1"},
    };
    // Each case starts from the manual kind and then the textbook kind, which empties the lists
    // and restores the first publisher with no phase chosen. Only cases flagged textbook then pick
    // a whole textbook.
    for (const Case &c : cases) {
        messages.clear();
        clickRadio(find<QRadioButton>("RadioButton1"));
        clickRadio(find<QRadioButton>("RadioButton2"));
        if (c.textbook)
            chooseTextbook(u"人民教育出版社"_s, u"高中"_s, u"物理"_s);
        find<QLineEdit>("Edit1")->setText(c.name);
        if (!c.folder.isEmpty())
            find<QLineEdit>("Edit2")->setText(base + c.folder);
        QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Return);
        // Exactly one information box per refusal. The wizard stays open with focus on the
        // offending field, so the user can correct it in place.
        ASSERT_EQ(messages.size(), 1) << c.what;
        EXPECT_EQ(messages[0].caption, u"提示"_s) << c.what;
        EXPECT_EQ(messages[0].text, c.message) << c.what;
        EXPECT_EQ(messages[0].icon, QMessageBox::Information) << c.what;
        EXPECT_TRUE(wizard.isVisible()) << c.what;
        EXPECT_EQ(wizard.focusWidget(), wizard.findChild<QWidget *>(QString::fromLatin1(c.focus))) << c.what;
    }
}

// --- the category properties dialog ---------------------------------------------------

class PropertyTest : public Dialogs {
protected:
    template <typename T>
    T *find(const char *name)
    {
        T *w = dialog.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The same dialog object is reused: setForm refills it before each show. Several tests open it
    // more than once, with different forms.
    void open(const PropertyForm &form)
    {
        dialog.setForm(form);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // A new sub-category preset under the sandbox's cat folder. Its siblings are 一年级 and 二年级, so
    // 新建类别 itself is free.
    PropertyForm newSubCategory() const
    {
        return {u"新建类别"_s, u"新建类别"_s, u"新建类别"_s, box.path(u"cat/新建类别"_s), false,
                {u"一年级"_s, u"二年级"_s}, true};
    }

    TForm_property dialog;
};

TEST_F(PropertyTest, ConfirmIsDisabledUntilAFieldIsEditedThenEnterAccepts)
{
    open(newSubCategory());
    EXPECT_EQ(dialog.windowTitle(), u"新建类别"_s);
    auto *ok = find<QPushButton>("BitBtn1");
    EXPECT_TRUE(ok->isDefault());
    // "确定" starts disabled and, as the next lines show, Return does not accept while it is.
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Enter does nothing before an edit";

    // One typed character counts as an edit and enables "确定".
    type(find<QLineEdit>("Edit1"), u"甲"_s);
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Return);
    EXPECT_TRUE(messages.isEmpty()) << messages.value(0).text.toStdString();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Opening again disables it again.
    open(newSubCategory());
    EXPECT_FALSE(ok->isEnabled());
}

TEST_F(PropertyTest, EscCancels)
{
    open(newSubCategory());
    type(find<QLineEdit>("Edit1"), u"甲"_s);
    QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(PropertyTest, PathLineFollowsTheFolderName)
{
    open(newSubCategory());
    auto *folderName = find<QLineEdit>("Edit2");
    auto *path = find<QLineEdit>("Edit3");
    // The path line cannot be edited; it is derived from the folder name. Its tooltip holds the
    // full path, which may be too wide to read.
    EXPECT_TRUE(path->isReadOnly());
    EXPECT_EQ(path->toolTip(), box.path(u"cat/新建类别"_s));
    // The browse button stays hidden for a sub-category; it shows only for a category's own
    // properties.
    EXPECT_FALSE(find<QPushButton>("BitBtn3")->isVisibleTo(&dialog));
    folderName->selectAll();
    // Typing over the selected text replaces the whole folder name. The path is then the folder
    // above plus the new name: cat/新建类别 becomes cat/第一单元.
    type(folderName, u"第一单元"_s);
    EXPECT_EQ(path->text(), box.path(u"cat/第一单元"_s));
    EXPECT_EQ(path->toolTip(), path->text());
    EXPECT_TRUE(find<QPushButton>("BitBtn1")->isEnabled());

    // A sub-category's properties: the base is the folder above its own.
    open({u"类别属性"_s, u"一年级"_s, u"一年级"_s, box.path(u"cat/一年级/"_s), false, {u"一年级"_s}, false});
    folderName->setText(u"二年级"_s);
    EXPECT_EQ(path->text(), box.path(u"cat/二年级"_s));

    // A category's properties: the whole folder in both fields, and "浏览".
    const QString whole = box.path(u"cat"_s);
    // For a category, both folder fields hold the whole path, so the path line copies the folder
    // name as typed, and the browse button shows.
    open({u"类别属性"_s, u"数学"_s, whole, whole, true, {u"已下资源"_s, u"数学"_s}, false});
    EXPECT_TRUE(find<QPushButton>("BitBtn3")->isVisibleTo(&dialog));
    folderName->setText(box.path(u"other"_s));
    EXPECT_EQ(path->text(), box.path(u"other"_s));
    folderAnswer = box.path(u"chosen"_s);
    // The browse answer fills both fields. Return then accepts, and the chosen folder is made on
    // disk.
    QTest::mouseClick(find<QPushButton>("BitBtn3"), Qt::LeftButton);
    ASSERT_EQ(folderRequests.size(), 1);
    EXPECT_EQ(folderRequests[0].title, u"请选择此类别对应的文件夹!"_s);
    EXPECT_EQ(folderName->text(), folderAnswer);
    EXPECT_EQ(path->text(), folderAnswer);
    QTest::keyClick(folderName, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.folderPath(), folderAnswer);
    EXPECT_TRUE(QFileInfo(folderAnswer).isDir());
}

TEST_F(PropertyTest, DuplicateNameIsRefusedAndTrimmingIsWrittenBack)
{
    // A new sub-category keeping the preset name that a sibling already has.
    PropertyForm form = newSubCategory();
    // Adding the preset name to the siblings makes the unchanged name a duplicate. Typing in the
    // folder field only enables "确定".
    form.siblingNames << u"新建类别"_s;
    open(form);
    type(find<QLineEdit>("Edit2"), u"x"_s);
    QTest::keyClick(find<QLineEdit>("Edit2"), Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"类别名(新建类别)已存在!"_s);
    EXPECT_EQ(messages[0].caption, u"提示"_s);
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    EXPECT_TRUE(dialog.isVisible());
    // The duplicate name is refused with focus on the name field, even though the last edit was in
    // the folder field.
    EXPECT_EQ(dialog.focusWidget(), find<QLineEdit>("Edit1"));

    // Renamed, with blanks, to a sibling's name: trimmed, then refused.
    messages.clear();
    open({u"类别属性"_s, u"一年级"_s, u"一年级"_s, box.path(u"cat/一年级"_s), false, {u"一年级"_s, u"二年级"_s}, false});
    find<QLineEdit>("Edit1")->clear();
    // The typed name has an ASCII space in front and an ideographic space (U+3000) behind. Both
    // are trimmed, and the trimmed text is written back to Edit1 before the sibling check refuses
    // it.
    type(find<QLineEdit>("Edit1"), u" 二年级　"_s);
    QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"类别名(二年级)已存在!"_s);
    EXPECT_EQ(find<QLineEdit>("Edit1")->text(), u"二年级"_s);

    // Keeping its own name, with a trimmed folder name: accepted.
    messages.clear();
    // 一年级 is also in the sibling list, but it is this sub-category's own name, so keeping it is
    // accepted. The folder name " 上册 " is trimmed to 上册.
    find<QLineEdit>("Edit1")->setText(u"一年级"_s);
    find<QLineEdit>("Edit2")->setText(u" 上册 "_s);
    QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Return);
    EXPECT_TRUE(messages.isEmpty()) << messages.value(0).text.toStdString();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.categoryName(), u"一年级"_s);
    EXPECT_EQ(dialog.folderName(), u"上册"_s);
    EXPECT_EQ(dialog.folderPath(), box.path(u"cat/上册"_s));
}

TEST_F(PropertyTest, BadFolderNameFocusesTheFolderName)
{
    open(newSubCategory());
    // setText alone does not enable "确定", so a character is typed in the name. The ':' in the
    // folder name must then be the only refusal.
    find<QLineEdit>("Edit2")->setText(u"a:b"_s);
    type(find<QLineEdit>("Edit1"), u"甲"_s);
    QTest::keyClick(find<QLineEdit>("Edit1"), Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"文件夹名中不能包含\\/:*?<>|等字符!"_s);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(), find<QLineEdit>("Edit2"));
}

// --- the progress window ------------------------------------------------------------

TEST(ProgressWindow, UsualTextsOnTopAndNotModal)
{
    TForm_progress w;
    EXPECT_EQ(w.windowTitle(), u"正在添加文件到本地资源列表"_s);
    EXPECT_EQ(w.findChild<QLabel *>(u"Label1"_s)->text(), u"根据文件的数量，操作需要几秒或几分钟。请稍等......"_s);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.windowModality(), Qt::NonModal);

    // Drives the window through its CommandProgress interface, the same one the command code uses.
    CommandProgress &p = w;
    p.setMaximum(40);
    p.setValue(7);
    p.setTitle(u"7/40"_s);
    p.setText(u"正在自动创建类别目录。请稍等......"_s);
    EXPECT_EQ(p.value(), 7);
    EXPECT_EQ(w.findChild<QProgressBar *>(u"ProgressBar1"_s)->maximum(), 40);
    EXPECT_EQ(w.windowTitle(), u"7/40"_s);
    EXPECT_EQ(w.findChild<QLabel *>(u"Label1"_s)->text(), u"正在自动创建类别目录。请稍等......"_s);
    // restoreUsual brings back the usual title and sets the value to 0.
    w.restoreUsual();
    EXPECT_EQ(w.windowTitle(), u"正在添加文件到本地资源列表"_s);
    EXPECT_EQ(p.value(), 0);
}

TEST(ProgressWindow, ClosingStopsAndShowingClearsTheStop)
{
    TForm_progress w;
    // The three ways to close the window: the window's close, Esc, and the "停止" button. Each must
    // set the stop flag, and the next show must clear it.
    const struct {
        const char *how;
        std::function<void()> close;
    } ways[] = {
        {"close", [&] { w.close(); }},
        {"Esc", [&] { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"停止", [&] { QTest::mouseClick(w.findChild<QPushButton *>(u"BitBtn1"_s), Qt::LeftButton); }},
    };
    for (const auto &way : ways) {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_FALSE(w.stopped()) << way.how;
        way.close();
        EXPECT_TRUE(w.stopped()) << way.how;
        EXPECT_FALSE(w.isVisible()) << way.how;
    }
}

TEST(ProgressWindow, CloseClickedDuringALoopReachesTheCommand)
{
    TForm_progress w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The user's click arrives as an event while the command runs its loop.
    QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
    QElapsedTimer deadline;
    deadline.start();
    int files = 0;
    // The five-second deadline ends the loop if the close never arrives, so the test fails instead
    // of hanging.
    while (!w.stopped() && deadline.elapsed() < 5000) {
        w.setValue(++files);
        w.keepResponsive();
    }
    EXPECT_TRUE(w.stopped());
}

TEST(ProgressWindow, SkippedFilesAreListedOnlyOnceThereAreAny)
{
    TForm_progress w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto *list = w.findChild<QListWidget *>(u"ListBox1"_s);
    auto *heading = w.findChild<QLabel *>(u"Label2"_s);
    // With no skipped files, neither the list nor its heading is shown.
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(heading->isVisible());

    w.skipped(u"/data/课件/a.doc"_s, u"无法读取"_s);
    w.skipped(u"/data/课件/b.ppt"_s, u"文件已不存在"_s);
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(heading->isVisible());
    EXPECT_EQ(w.skippedFiles(), (QStringList{u"/data/课件/a.doc"_s, u"/data/课件/b.ppt"_s}));
    // Each list entry carries the reason as well as the path; skippedFiles returns the paths
    // alone, in the order given.
    EXPECT_TRUE(list->item(0)->text().contains(u"无法读取"_s));

    // At the end the window stays open to show them, until closed.
    w.finish();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.findChild<QPushButton *>(u"BitBtn1"_s)->text(), u"关闭"_s);
    w.close();

    // The next command starts with an empty, hidden list and ends hidden.
    w.show();
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(w.findChild<QPushButton *>(u"BitBtn1"_s)->text(), u"停止"_s);
    w.finish();
    EXPECT_FALSE(w.isVisible());
}

} // namespace
