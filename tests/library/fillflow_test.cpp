// Filling and shaping the library through the main window under the
// offscreen platform: the category wizard from the textbook catalogue, a
// folder added under a sub-category, files dropped on a node, records moved
// by drag, a sub-category renamed and a category deleted with its folder.
#include "client/library/categories.h"
#include "client/library/library.h"
#include "client/library/ui/categorydialog.h"
#include "client/library/ui/categorywizard.h"
#include "client/library/ui/deletedialog.h"
#include "client/library/ui/librarycommands.h"
#include "client/library/ui/librarypage.h"
#include "client/library/ui/recordmodel.h"
#include "client/ui/mainwindow.h"
#include "common/intake.h"
#include "common/sqlquote.h"
#include "platform/textfile.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "tests/client/testclock.h"
#include "tests/support/sandbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client;
using namespace zv::client::library;
using namespace zv::client::library::ui;
using namespace Qt::StringLiterals;

namespace {

// Types text as the keyboard does (QTest's key clicks take Latin-1 only).
void typeText(QLineEdit *edit, const QString &text)
{
    // Selecting all first lets the first typed character replace whatever the edit held, so the
    // edit ends up holding exactly the given text. Each character is then sent as its own key
    // press that carries the character as its text. Unlike setText, key input emits textEdited, so
    // handlers tied to user editing run as they would for a person typing.
    edit->selectAll();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
    }
}

// Each test gets a sandbox with the textbook catalogue and a dir_info.obj holding two categories.
// It also gets a logged-in ClientState and a shown main window switched to the library page. A
// second database connection reads table_file back for the checks.
class FillFlowTest : public ::testing::Test {
protected:
    FillFlowTest()
    {
        // setMessageHandler hands back the handler it replaces; keeping it lets the destructor put
        // it back. Every message request is recorded in messages and answered with answer, which
        // is Yes unless a test sets it otherwise.
        previous = zv::ui::setMessageHandler([this](const zv::ui::MessageRequest &r) {
            messages.append(r);
            return answer;
        });
        // QFile::copy does not create missing folders, so prog/computer must exist before the
        // catalogue is copied into it.
        box.mkdir(u"prog/computer"_s);
        EXPECT_TRUE(QFile::copy(QStringLiteral(ZORVAN_BINARY_DIR "/data/chubanshe.res"),
                                box.path(u"prog/computer/chubanshe.res"_s)));
        // One category 教案 with 一年级 > 第一单元, and an empty one 试卷.
        EXPECT_TRUE(platform::writeLines(box.path(u"prog/computer/dir_info.obj"_s),
                                         {u"教案"_s, box.path(u"files/教案"_s), u"人民教育出版社"_s, u"数学"_s, u"小学"_s,
                                          u"1"_s, u"0"_s, u"2"_s, u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s,
                                          u"试卷"_s, box.path(u"files/试卷"_s), QString(), QString(), QString(), u"1"_s,
                                          u"0"_s, u"0"_s}));
        // Time readings go through the test clock's function rather than the system clock.
        state = std::make_unique<ClientState>(box.path(u"prog/"_s), deploy, clock.function());
        state->loginState = kLoginUser;
        state->userId = u"1001"_s;
        // The allowed types decide which files intake takes, which is why the .xyz file in the
        // folder test gets no record.
        state->fileTypes = {u"doc"_s, u"docx"_s, u"pptx"_s, u"pdf"_s};
        // Recorded with categories: no first-use wizard in these flows.
        box.writeFile(u"prog/computer/useridinfo.ls"_s, "1001\r\n");
        zv::client::ui::MainWindowOptions options;
        options.embedBrowser = false;
        options.backupFolder = box.path(u"backup/"_s);
        form = std::make_unique<zv::client::ui::TForm1>(*state, options);
        form->show();
        // Clicking the management button brings up the library page, which page(), tree() and the
        // commands below act on.
        QTest::mouseClick(form->Button_manage, Qt::LeftButton);
        // The wizard proposes a new category's folder as this base plus the typed name, for
        // example zorvan/英语教案.
        page().commands()->context.categoryBaseFolder = box.path(u"zorvan/"_s);
        // Requested pauses are collected in waits instead of being slept, so a delete test can
        // check that exactly one 1000 ms wait was asked for.
        page().commands()->context.wait = [this](int ms) { waits << ms; };
        // This is a separate connection on local.res, so rows() only sees what the page has
        // already written to the file.
        EXPECT_TRUE(db.open(box.path(u"prog/computer/local.res"_s)));
    }
    ~FillFlowTest() override
    {
        // The window is destroyed while the recording handler is still in place, and only then is
        // the earlier message handler restored. The folder handler is cleared in case a test set
        // one.
        form.reset();
        zv::ui::setMessageHandler(previous);
        zv::ui::setFolderHandler({});
    }

    LibraryPage &page() { return *form->libraryPage(); }
    QTreeWidget *tree() { return form->TreeView1; }

    // The walk starts at top-level item 1, whose children are the downloaded node, the wizard node
    // and then one node per category. At each level it takes the first child whose column-0 text
    // matches the name exactly. It returns nullptr as soon as a name is missing, and an empty path
    // returns item 1 itself.
    QTreeWidgetItem *node(const QStringList &path)
    {
        QTreeWidgetItem *item = tree()->topLevelItem(1);
        for (const QString &name : path) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; item && i < item->childCount() && !next; ++i)
                if (item->child(i)->text(0) == name)
                    next = item->child(i);
            if (!next)
                return nullptr;
            item = next;
        }
        return item;
    }
    // Gives the direct children's texts in tree order, or an empty list when the path does not
    // resolve.
    QStringList children(const QStringList &path)
    {
        QStringList texts;
        QTreeWidgetItem *item = node(path);
        for (int i = 0; item && i < item->childCount(); ++i)
            texts << item->child(i)->text(0);
        return texts;
    }
    // Making the node current is what switches the record list to that node, which listed() then
    // reads.
    void select(const QStringList &path)
    {
        QTreeWidgetItem *item = node(path);
        ASSERT_NE(item, nullptr) << path.join(u'>').toStdString();
        tree()->setCurrentItem(item);
    }
    // A drop on the node's row of the tree, as a file manager or the record list makes it.
    void drop(const QStringList &path, QMimeData *data)
    {
        QTreeWidgetItem *item = node(path);
        ASSERT_NE(item, nullptr);
        // Ancestors are expanded and the item scrolled into view because visualItemRect gives an
        // empty rectangle for a row that is not shown. An empty rectangle would leave no point on
        // the node to drop at.
        for (QTreeWidgetItem *p = item->parent(); p; p = p->parent())
            p->setExpanded(true);
        tree()->scrollToItem(item);
        const QPoint at = tree()->visualItemRect(item).center();
        // The enter makes the tree the drag's target; moves and the drop go to it.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree()->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        // Both copy and move are offered, so the tree chooses which action to take.
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree()->viewport(), &move);
        EXPECT_TRUE(move.isAccepted()) << "the node takes the drop";
        QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree()->viewport(), &dropped);
        EXPECT_TRUE(dropped.isAccepted());
        // The events do not take the mime data, so drop() owns it from the caller and frees it
        // here.
        delete data;
    }
    // Holds the table_file columns these flows check; state holds update_state.
    struct Row {
        QString name, path, grade, zhang, jie, phase, subject;
        int state = 0;
    };
    // The condition is spliced into the SQL text as given, and the default "1 = 1" matches every
    // row. If the query fails to open, an empty list comes back, which the size assertions in the
    // tests then report.
    QList<Row> rows(const QString &where = u"1 = 1"_s)
    {
        store::ResultSet rs;
        QList<Row> out;
        if (!rs.open(db, u"select * from table_file where "_s + where + u" order by file_name"_s))
            return out;
        for (bool more = rs.first(); more; more = rs.next())
            out << Row{rs.field(u"file_name"_s).toString(), rs.field(u"path"_s).toString(),
                       rs.field(u"grade"_s).toString(),     rs.field(u"zhang"_s).toString(),
                       rs.field(u"jie"_s).toString(),       rs.field(u"phase"_s).toString(),
                       rs.field(u"subject"_s).toString(),   rs.field(u"update_state"_s).toInt()};
        return out;
    }
    // The names are sorted so the comparisons do not depend on the order of the model's rows.
    QStringList listed()
    {
        QStringList names;
        for (int r = 0; r < page().model()->rowCount(); ++r)
            names << page().model()->index(r, 0).data().toString();
        names.sort();
        return names;
    }
    // Adds a.doc and b.pptx below files/放入/ through a drop on the node.
    void dropTwoFiles(const QStringList &path)
    {
        box.writeFile(u"outside/a.doc"_s, "lesson plan");
        box.writeFile(u"outside/b.pptx"_s, "slides");
        drop(path, zv::ui::mimeForFilePaths({box.path(u"outside/a.doc"_s), box.path(u"outside/b.pptx"_s)}));
    }

    test::Sandbox box;
    test::TestClock clock;
    DeployConfig deploy;
    std::unique_ptr<ClientState> state;
    std::unique_ptr<zv::client::ui::TForm1> form;
    store::Database db;
    QList<zv::ui::MessageRequest> messages;
    QList<int> waits;
    // Answers Yes to every question a flow asks, unless a test changes it.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    zv::ui::MessageHandler previous;
};

TEST_F(FillFlowTest, WizardCreatesACategoryFromTheCatalogueWithGradeChapterAndSectionFoldersAndLines)
{
    bool offered = false;
    // runDialog takes the place of showing the dialog modally, and the hook fills the form in as a
    // user would. An ASSERT inside the lambda only leaves the lambda, so offered stays false when
    // the wizard was not filled. The check after the double click catches that case.
    page().runDialog = [&](QDialog &dialog) {
        auto *wizard = qobject_cast<TForm_wizard *>(&dialog);
        ASSERT_NE(wizard, nullptr);
        wizard->Edit1->setText(u"英语教案"_s);
        // The folder field follows the name field: categoryBaseFolder plus 英语教案.
        EXPECT_EQ(wizard->Edit2->text(), box.path(u"zorvan/英语教案"_s)) << "the folder follows the name";
        // The catalogue choice must be the default, or the publisher, phase and subject lists
        // would not drive the new category's lines.
        ASSERT_TRUE(wizard->RadioButton2->isChecked());
        wizard->ComboBox1->setCurrentText(u"人民教育出版社"_s);
        const auto phases = wizard->ListBox1->findItems(u"小学"_s, Qt::MatchExactly);
        ASSERT_EQ(phases.size(), 1);
        wizard->ListBox1->setCurrentItem(phases.first());
        const auto subjects = wizard->ListBox2->findItems(u"英语"_s, Qt::MatchExactly);
        ASSERT_EQ(subjects.size(), 1);
        wizard->ListBox2->setCurrentItem(subjects.first());
        offered = true;
        QTest::mouseClick(wizard->BitBtn1, Qt::LeftButton);
    };
    QTreeWidgetItem *wizardNode = node({kNodeWizard});
    ASSERT_NE(wizardNode, nullptr);
    // The double-click signal is emitted directly, the same way the tree reports a user's double
    // click.
    emit tree()->itemDoubleClicked(wizardNode, 0);
    ASSERT_TRUE(offered);
    EXPECT_TRUE(messages.isEmpty()) << messages.value(0).text.toStdString();

    const QList<CategoryEntry> &entries = page().categories().entries();
    // The two categories from dir_info.obj stay first, and the wizard appends its category as the
    // third entry.
    ASSERT_EQ(entries.size(), 3);
    const CategoryEntry &made = entries.last();
    EXPECT_EQ(made.name, u"英语教案"_s);
    EXPECT_EQ(made.kind, 2);
    EXPECT_EQ(made.publisher, u"人民教育出版社"_s);
    EXPECT_EQ(made.phase, u"小学"_s);
    EXPECT_EQ(made.subject, u"英语"_s);
    // The catalogue's 三年级上册 has three units of two parts each.
    const QString g = u"三年级上册"_s;
    // Each line is the node's name indented two spaces per depth, then '|', then its folder
    // relative to the category's folder. For example "    Part A|三年级上册/Unit 1 Hello!/Part A" sits
    // at depth 2. One grade, three units and six parts give ten lines.
    QStringList expected{g + u'|' + g};
    for (const QString &unit : {u"Unit 1 Hello!"_s, u"Unit 2 Colours"_s, u"Unit 3 Look at me!"_s}) {
        expected << u"  "_s + unit + u'|' + g + u'/' + unit;
        for (const QString &part : {u"Part A"_s, u"Part B"_s})
            expected << u"    "_s + part + u'|' + g + u'/' + unit + u'/' + part;
    }
    EXPECT_EQ(made.lines, expected);
    // The deepest folder existing on disk shows that the whole tree of folders was made, not just
    // the category's own.
    EXPECT_TRUE(QFileInfo(box.path(u"zorvan/英语教案/三年级上册/Unit 3 Look at me!/Part B"_s)).isDir());
    // Saved at once, and shown in the tree with the new node selected.
    const auto saved = platform::readLines(box.path(u"prog/computer/dir_info.obj"_s));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->contains(u"    Part B|三年级上册/Unit 2 Colours/Part B"_s));
    EXPECT_EQ(children({u"英语教案"_s, g}), (QStringList{u"Unit 1 Hello!"_s, u"Unit 2 Colours"_s, u"Unit 3 Look at me!"_s}));
    EXPECT_EQ(tree()->currentItem(), node({u"英语教案"_s}));
}

TEST_F(FillFlowTest, AFolderAddedUnderASubCategoryIsFiledWithGradeAndChapterWhereItsFilesLie)
{
    // Two accepted files lie at two depths, and the .xyz file is not in the client's types and
    // must stay unrecorded.
    box.writeFile(u"外部/课件/第1课.pptx"_s, "one");
    box.writeFile(u"外部/课件/练习/习题.docx"_s, "two");
    box.writeFile(u"外部/课件/不收.xyz"_s, "refused type");
    const QString source = box.path(u"外部/课件"_s);
    zv::ui::setFolderHandler([&](const zv::ui::FolderRequest &r) {
        EXPECT_EQ(r.title, u"添加文件夹中的文件到资源列表。"_s);
        return source;
    });
    // Because the unit node is selected, the added folder's records take 一年级 as their grade and
    // 第一单元 as their zhang.
    select({u"教案"_s, u"一年级"_s, u"第一单元"_s});
    QTest::mouseClick(page().commands()->Button_addfolder, Qt::LeftButton);

    const QList<Row> added = rows();
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].name, u"习题.docx"_s);
    // The path is the folder the file lies in, with a trailing '/', inside the source tree. No
    // copy is made into files/教案.
    EXPECT_EQ(added[0].path, source + u"/练习/"_s) << "records point where the files lie";
    EXPECT_EQ(added[1].name, u"第1课.pptx"_s);
    EXPECT_EQ(added[1].path, source + u'/');
    for (const Row &r : added) {
        EXPECT_EQ(r.grade, u"一年级"_s);
        EXPECT_EQ(r.zhang, u"第一单元"_s);
        EXPECT_EQ(r.phase, u"小学"_s);
        EXPECT_EQ(r.subject, u"数学"_s);
        // New records carry update_state 1.
        EXPECT_EQ(r.state, 1);
    }
    // A sub-category per folder, and the new one lists the files that stayed where they are.
    EXPECT_EQ(children({u"教案"_s, u"一年级"_s, u"第一单元"_s}), QStringList{u"课件"_s});
    EXPECT_EQ(children({u"教案"_s, u"一年级"_s, u"第一单元"_s, u"课件"_s}), QStringList{u"练习"_s});
    select({u"教案"_s, u"一年级"_s, u"第一单元"_s, u"课件"_s});
    // The 课件 node lists 习题.docx too, even though that file lies one folder deeper, in 练习.
    EXPECT_EQ(listed(), (QStringList{u"习题.docx"_s, u"第1课.pptx"_s}));
    EXPECT_TRUE(page().isEnabled()) << "the panel is enabled again";
}

TEST_F(FillFlowTest, FilesDroppedOnASubCategoryAreCopiedIntoItsFolderAndTheLastIsSelected)
{
    dropTwoFiles({u"教案"_s, u"一年级"_s});
    // Dropped files go into the node's folder: the category folder from dir_info.obj plus the
    // line's relative path 一年级.
    const QString folder = box.path(u"files/教案/一年级/"_s);
    const QList<Row> added = rows();
    ASSERT_EQ(added.size(), 2);
    for (const Row &r : added) {
        EXPECT_EQ(r.path, folder);
        EXPECT_EQ(r.grade, u"一年级"_s);
        // A grade-level node has no zhang, and isEmpty holds both for a Null column and for an
        // empty one.
        EXPECT_TRUE(r.zhang.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(folder + r.name)) << r.name.toStdString();
    }
    // The source still existing shows the file was copied rather than moved.
    EXPECT_TRUE(QFileInfo::exists(box.path(u"outside/a.doc"_s))) << "a dropped file is copied, not moved";
    EXPECT_EQ(tree()->currentItem(), node({u"教案"_s, u"一年级"_s}));
    EXPECT_EQ(listed(), (QStringList{u"a.doc"_s, u"b.pptx"_s}));
    // Letting pending events run allows the selection of the last added record to be applied
    // before selectedRows() is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(page().selectedRows(), QList<qsizetype>{1});
}

TEST_F(FillFlowTest, ARecordDraggedOntoAnotherNodeMovesItsFileAndIsFiledThere)
{
    dropTwoFiles({u"教案"_s, u"一年级"_s});
    select({u"教案"_s, u"一年级"_s});
    // The row is looked up by name in the sorted list and then used as a model row.
    const int row = listed().indexOf(u"a.doc"_s);
    ASSERT_GE(row, 0);
    page().selectRow(row);
    // mimeData of that index gives the same payload the record list produces when a drag starts,
    // and drop() takes ownership of it.
    QMimeData *data = page().model()->mimeData({page().model()->index(row, 0)});
    ASSERT_TRUE(data && data->hasFormat(kRecordRowsMime));
    drop({u"试卷"_s}, data);

    const QList<Row> moved = rows(u"file_name = 'a.doc'"_s);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].path, box.path(u"files/试卷/"_s));
    // After the move the record carries update_state 4, the same value a rename leaves below.
    EXPECT_EQ(moved[0].state, 4);
    EXPECT_TRUE(QFileInfo::exists(box.path(u"files/试卷/a.doc"_s)));
    EXPECT_FALSE(QFileInfo::exists(box.path(u"files/教案/一年级/a.doc"_s)));
    // The current node stays 一年级, so only the record that left disappears from the list.
    EXPECT_EQ(listed(), QStringList{u"b.pptx"_s}) << "the list stays on the node the record left";
}

TEST_F(FillFlowTest, RenamingASubCategoryRenamesItsFolderAndRewritesTheRecordPaths)
{
    // The records lie one level below the renamed node, so both the folder and the record paths
    // have to follow the rename.
    dropTwoFiles({u"教案"_s, u"一年级"_s, u"第一单元"_s});
    select({u"教案"_s, u"一年级"_s});
    // The save button starts disabled, so the fields are typed into rather than set, so that the
    // dialog sees user edits. Edit3 shows the full new folder, built from the category folder and
    // what was typed into Edit2.
    page().runDialog = [&](QDialog &dialog) {
        auto *properties = qobject_cast<TForm_property *>(&dialog);
        ASSERT_NE(properties, nullptr);
        EXPECT_EQ(properties->windowTitle(), u"类别属性"_s);
        EXPECT_FALSE(properties->BitBtn1->isEnabled()) << "nothing edited yet";
        typeText(properties->Edit1, u"一年级上"_s);
        typeText(properties->Edit2, u"一上"_s);
        EXPECT_EQ(properties->Edit3->text(), box.path(u"files/教案/一上"_s));
        QTest::mouseClick(properties->BitBtn1, Qt::LeftButton);
    };
    page().commands()->MenuItem_property->trigger();

    // The file now under 一上/第一单元 shows the whole folder was renamed, including the sub-category's
    // folder.
    EXPECT_TRUE(QFileInfo(box.path(u"files/教案/一上/第一单元/a.doc"_s)).exists());
    EXPECT_FALSE(QFileInfo::exists(box.path(u"files/教案/一年级"_s)));
    // Both the renamed line and its child's relative path now start with 一上. The child keeps its
    // own name 第一单元.
    EXPECT_EQ(page().categories().entries().first().lines,
              (QStringList{u"一年级上|一上"_s, u"  第一单元|一上/第一单元"_s}));
    for (const Row &r : rows()) {
        EXPECT_EQ(r.path, box.path(u"files/教案/一上/第一单元/"_s));
        EXPECT_EQ(r.state, 4);
    }
    EXPECT_EQ(children({u"教案"_s}), QStringList{u"一年级上"_s});
    // The renamed node stays current, and its list still shows both records.
    EXPECT_EQ(tree()->currentItem(), node({u"教案"_s, u"一年级上"_s}));
    EXPECT_EQ(listed(), (QStringList{u"a.doc"_s, u"b.pptx"_s}));
}

TEST_F(FillFlowTest, DeletingACategoryWithItsFolderRemovesEntryFolderAndRecords)
{
    dropTwoFiles({u"教案"_s, u"一年级"_s});
    select({u"教案"_s});
    page().runDialog = [&](QDialog &dialog) {
        auto *remove = qobject_cast<TForm_delete *>(&dialog);
        ASSERT_NE(remove, nullptr);
        // Panel_file stays hidden in the category form of this dialog. Checking CheckBox1 asks for
        // the category's folder to be deleted too.
        EXPECT_FALSE(remove->Panel_file->isVisibleTo(remove)) << "the category form";
        remove->CheckBox1->setChecked(true);
        QTest::mouseClick(remove->BitBtn1, Qt::LeftButton);
    };
    page().commands()->MenuItem_deletecategory->trigger();

    // Exactly one warning is raised, and the fixture's Yes answer lets the delete go ahead.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].caption, u"警告"_s);
    EXPECT_TRUE(messages[0].text.startsWith(u"此操作将删除\""_s)) << messages[0].text.toStdString();
    // Deleting with the folder removed files/教案 from disk.
    EXPECT_FALSE(QFileInfo::exists(box.path(u"files/教案"_s)));
    ASSERT_EQ(page().categories().entries().size(), 1);
    EXPECT_EQ(page().categories().entries().first().name, u"试卷"_s) << "the later entry moved up whole";
    // Every record that was under the deleted category ends with update_state 2.
    for (const Row &r : rows())
        EXPECT_EQ(r.state, 2) << r.name.toStdString();
    // Top-level item 1 keeps its two fixed nodes, followed by the one category that is left.
    EXPECT_EQ(children({}), (QStringList{kNodeDownloaded, kNodeWizard, u"试卷"_s}));
    const auto natLog = platform::readLines(box.path(u"prog/computer/nat_type.log"_s));
    ASSERT_TRUE(natLog);
    // The third line of nat_type.log must read 0 once the delete is done.
    EXPECT_EQ(natLog->value(2), u"0"_s) << "the library-busy flag is lowered again";
    EXPECT_EQ(waits, QList<int>{1000}) << "the node is given a second to see the removals";
}

} // namespace
