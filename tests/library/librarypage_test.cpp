// The library page inside the main window under the offscreen platform,
// against a local.res and a dir_info.obj made by the test: the tree's nodes
// and captions, the detail panel's saving and renaming, deleting, clearing,
// both searches, the choice lists, and a library of 100,000 records.
#include "client/library/catalogue.h"
#include "client/library/library.h"
#include "client/library/ui/deletedialog.h"
#include "client/library/ui/librarypage.h"
#include "client/library/ui/recordmodel.h"
#include "client/library/ui/searchdialog.h"
#include "client/ui/mainwindow.h"
#include "common/sqlquote.h"
#include "platform/textfile.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "tests/client/testclock.h"
#include "tests/support/sandbox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zv;
using namespace zv::client;
using namespace zv::client::library;
using namespace zv::client::library::ui;
using namespace Qt::StringLiterals;
using zv::test::Sandbox;

namespace {

// One table_file row to seed, plus whether a file is written for it. By default the record has
// file_code "1!1!1!0!", update_state 1, share 1 and deal_state 0. The tests list records only with
// update_state 1, hide share 0 from category nodes, and put deal_state 1 under 已下资源.
struct Record {
    QString name = {};
    QString folder = {}; // below the sandbox's files/, trailing "/"
    QString code = u"1!1!1!0!"_s;
    int state = 1;
    int share = 1;
    int deal = 0;
    QString subject = {};
    QString phase = {};
    QString ken = {};
    bool file = true; // a file on disk
};

using MainWindow = zv::client::ui::TForm1;

// Each test gets a sandbox with an empty library at prog/computer/local.res. The message and open
// handlers are replaced by recording ones, and the previous handlers are restored in the
// destructor. `db` is the test's own connection to the file the window later opens.
class LibraryPageTest : public ::testing::Test {
protected:
    LibraryPageTest()
    {
        // Every message box request is appended to `messages`, and the box is answered with
        // `answer`, so a test can choose the button that a question gets.
        previous = zv::ui::setMessageHandler([this](const zv::ui::MessageRequest &r) {
            messages.append(r);
            return answer;
        });
        // Records the local path of every open request and reports success, so no file or folder
        // is actually opened.
        previousOpen = zv::ui::setOpenHandler([this](const QUrl &url) {
            opened << url.toLocalFile();
            return true;
        });
        QString error;
        box.mkdir(u"prog/computer"_s);
        EXPECT_TRUE(store::createLibrary(box.path(u"prog/computer/local.res"_s), &error)) << error.toStdString();
        EXPECT_TRUE(db.open(box.path(u"prog/computer/local.res"_s), &error));
    }
    ~LibraryPageTest() override
    {
        // The window is destroyed first, while the recording handlers are still installed, so any
        // message raised during its teardown lands in `messages`.
        form_.reset();
        zv::ui::setMessageHandler(previous);
        zv::ui::setOpenHandler(previousOpen);
    }

    // Gives the absolute folder of a record. Because r.folder ends with "/", the result does too,
    // and it matches what the page shows in Label_path.
    QString folderOf(const Record &r) const { return box.path(u"files/"_s + r.folder); }

    // Writes the four-byte file "data" when r.file is set, then inserts the row. type is always
    // 'doc' and file_size always 4, whatever the name is. The name, path, subject, phase and ken
    // are quoted; the code and the numbers are inserted as given.
    void add(const Record &r)
    {
        const QString path = folderOf(r);
        if (r.file)
            box.writeFile(u"files/"_s + r.folder + r.name, "data");
        QString error;
        ASSERT_TRUE(db.exec(u"insert into table_file (file_name,path,file_code,update_state,share,deal_state,subject,phase,ken,type,file_size) values ('"_s
                                + sqlQuote(r.name) + u"','"_s + sqlQuote(path) + u"','"_s + r.code + u"',"_s
                                + QString::number(r.state) + u',' + QString::number(r.share) + u',' + QString::number(r.deal)
                                + u",'"_s + sqlQuote(r.subject) + u"','"_s + sqlQuote(r.phase) + u"','"_s + sqlQuote(r.ken)
                                + u"','doc',4)"_s,
                            &error))
            << error.toStdString();
    }

    // A category 教案 bound to files/教案 with 一年级 > 第一单元 and 二年级 > 第一单元.
    void writeCategories()
    {
        // Besides 教案, a second category named O'Neil is bound to files/O'Neil and has no nodes;
        // its quote exercises the quoting of names and folder paths. The second 第一单元 is bound to
        // 二年级/单元一, so its caption and its folder differ.
        const QString base = box.path(u"files/教案"_s);
        ASSERT_TRUE(platform::writeLines(box.path(u"prog/computer/dir_info.obj"_s),
                                         {u"教案"_s, base, u"人民教育出版社"_s, u"数学"_s, u"小学"_s, u"1"_s, u"0"_s, u"4"_s,
                                          u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s, u"二年级|二年级"_s,
                                          u"  第一单元|二年级/单元一"_s,
                                          u"O'Neil"_s, box.path(u"files/O'Neil"_s), u""_s, u""_s, u""_s, u"1"_s, u"0"_s, u"0"_s}));
    }

    MainWindow &form()
    {
        // The window is built on first use, so a test can first write dir_info.obj or dir.obj, or
        // delete local.res. The short timings keep the waits of a test small. Clicking
        // Button_manage makes the library page the current one.
        if (!form_) {
            state = std::make_unique<ClientState>(box.path(u"prog/"_s), deploy, clock.function());
            zv::client::ui::MainWindowOptions options;
            options.embedBrowser = false;
            options.backupFolder = box.path(u"backup/"_s);
            options.timings.connectWaitSeconds = 0.3;
            options.timings.keyWaitSeconds = 0.3;
            options.timings.pollSleepMs = 1;
            form_ = std::make_unique<MainWindow>(*state, options);
            form_->show();
            QTest::mouseClick(form_->Button_manage, Qt::LeftButton);
        }
        return *form_;
    }
    LibraryPage &page() { return *form().libraryPage(); }

    // Walks the path one level at a time, starting from the top-level items and taking the first
    // exact caption match on each level. It returns nullptr as soon as one name is missing.
    QTreeWidgetItem *node(const QStringList &path)
    {
        QTreeWidget *tree = form().TreeView1;
        QTreeWidgetItem *item = nullptr;
        for (const QString &name : path) {
            QTreeWidgetItem *next = nullptr;
            const int count = item ? item->childCount() : tree->topLevelItemCount();
            for (int i = 0; i < count && !next; ++i) {
                QTreeWidgetItem *c = item ? item->child(i) : tree->topLevelItem(i);
                if (c->text(0) == name)
                    next = c;
            }
            if (!next)
                return nullptr;
            item = next;
        }
        return item;
    }

    // On a missing node the assertion ends only this helper, and it reports the path joined with
    // '>'.
    void select(const QStringList &path)
    {
        QTreeWidgetItem *item = node(path);
        ASSERT_NE(item, nullptr) << path.join(u'>').toStdString();
        form().TreeView1->setCurrentItem(item);
    }

    // The first tab's text carries the "…列表：N 条记录" count that the tests compare.
    QString caption() { return page().PageControl_local->tabText(0); }

    // The names are sorted by QString's UTF-16 order, so the result does not depend on the model's
    // row order. That is why the expected lists read 一 (U+4E00), 下 (U+4E0B), 不 (U+4E0D), 二, 单, 引,
    // 总.
    QStringList listed()
    {
        QStringList names;
        for (int r = 0; r < page().model()->rowCount(); ++r)
            names << page().model()->index(r, 0).data().toString();
        names.sort();
        return names;
    }

    // Gives the first model row whose column 0 equals the name, or -1 when there is none.
    int rowOf(const QString &name)
    {
        for (int r = 0; r < page().model()->rowCount(); ++r) {
            if (page().model()->index(r, 0).data().toString() == name)
                return r;
        }
        return -1;
    }

    // Scrolls first, because visualRect of a row outside the viewport is not inside it and the
    // click would miss. A real mouse click goes through the view's selection handling, and Ctrl
    // adds the row to the selection.
    void clickRow(const QString &name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const int row = rowOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        QTableView *view = page().ListView2;
        view->scrollTo(page().model()->index(row, 0));
        const QRect rect = view->visualRect(page().model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    // Returns -999 when the query fails or yields no row, a value no count or state in these tests
    // can take.
    qint64 scalar(const QString &sql)
    {
        store::ResultSet rs;
        if (!rs.open(db, sql) || rs.eof())
            return -999;
        return rs.field(0).toLongLong();
    }

    Sandbox box;
    zv::test::TestClock clock;
    DeployConfig deploy;
    store::Database db;
    std::unique_ptr<ClientState> state;
    std::unique_ptr<MainWindow> form_;
    QList<zv::ui::MessageRequest> messages;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    QStringList opened;
    zv::ui::MessageHandler previous;
    zv::ui::OpenHandler previousOpen;
};

} // namespace

TEST_F(LibraryPageTest, FirstRunMakesTheLibraryAndListsItsRecords)
{
    db.close();
    QFile::remove(box.path(u"prog/computer/local.res"_s));
    ASSERT_FALSE(QFileInfo::exists(box.path(u"prog/computer/local.res"_s)));
    form();
    EXPECT_TRUE(QFileInfo::exists(box.path(u"prog/computer/local.res"_s)));
    EXPECT_TRUE(form().library().isOpen());
    select({u"本地资源"_s});
    EXPECT_EQ(form().pageCode(), 13);
    EXPECT_TRUE(page().isVisible());
    EXPECT_EQ(caption(), u"本地资源列表：0 条记录"_s);
    // The fixed nodes, and nothing below 本地资源 without a dir_info.obj.
    ASSERT_NE(node({u"本地资源"_s, u"已下资源"_s}), nullptr);
    ASSERT_NE(node({u"本地资源"_s, u"添加类别向导"_s}), nullptr);
    EXPECT_EQ(node({u"本地资源"_s})->childCount(), 2);
    EXPECT_TRUE(messages.isEmpty());
}

// Covers each kind of record: one at the category root, one per level, one under a node whose
// folder differs from its caption, one not shared, one removed (state 2), one downloaded (deal 1),
// and one in the quoted folder.
TEST_F(LibraryPageTest, EachNodeShowsItsRecordsAndCaption)
{
    writeCategories();
    add({.name = u"总.doc"_s, .folder = u"教案/"_s});
    add({.name = u"一.doc"_s, .folder = u"教案/一年级/"_s});
    add({.name = u"单元.doc"_s, .folder = u"教案/一年级/第一单元/"_s});
    add({.name = u"二单元.doc"_s, .folder = u"教案/二年级/单元一/"_s});
    add({.name = u"不共享.doc"_s, .folder = u"教案/"_s, .share = 0});
    add({.name = u"已删.doc"_s, .folder = u"教案/"_s, .state = 2});
    add({.name = u"下载.doc"_s, .folder = u"dl/"_s, .deal = 1});
    add({.name = u"引号.doc"_s, .folder = u"O'Neil/"_s});

    const struct {
        QStringList path;
        QStringList names;
        QString caption;
    } cases[] = {
        {{u"本地资源"_s}, {u"一.doc"_s, u"下载.doc"_s, u"不共享.doc"_s, u"二单元.doc"_s, u"单元.doc"_s, u"引号.doc"_s, u"总.doc"_s},
         u"本地资源列表：7 条记录"_s},
        {{u"本地资源"_s, u"已下资源"_s}, {u"下载.doc"_s}, u"已下资源列表：1 条记录"_s},
        {{u"本地资源"_s, u"教案"_s}, {u"一.doc"_s, u"二单元.doc"_s, u"单元.doc"_s, u"总.doc"_s}, u"教案 资源列表：4 条记录"_s},
        {{u"本地资源"_s, u"教案"_s, u"一年级"_s}, {u"一.doc"_s, u"单元.doc"_s}, u"一年级 资源列表：2 条记录"_s},
        {{u"本地资源"_s, u"教案"_s, u"二年级"_s, u"第一单元"_s}, {u"二单元.doc"_s}, u"第一单元 资源列表：1 条记录"_s},
        {{u"本地资源"_s, u"O'Neil"_s}, {u"引号.doc"_s}, u"O'Neil 资源列表：1 条记录"_s},
        // The wizard node lists nothing and leaves the caption as it was.
        {{u"本地资源"_s, u"添加类别向导"_s}, {}, u"O'Neil 资源列表：1 条记录"_s},
    };
    // The order of the cases matters: the wizard node keeps the caption of the case before it.
    for (const auto &c : cases) {
        select(c.path);
        EXPECT_EQ(listed(), c.names) << c.path.join(u'>').toStdString();
        EXPECT_EQ(caption(), c.caption) << c.path.join(u'>').toStdString();
    }
    // Category nodes carry the folder image; the located folder of a deep node.
    QTreeWidgetItem *deep = node({u"本地资源"_s, u"教案"_s, u"二年级"_s, u"第一单元"_s});
    ASSERT_NE(deep, nullptr);
    EXPECT_FALSE(deep->icon(0).isNull());
    // The node is located through its bound folder, so 第一单元 under 二年级 resolves to the folder 单元一,
    // with a trailing "/" on the folder and none on the relative path.
    const auto location = page().locate(deep);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->folder, box.path(u"files/教案/二年级/单元一/"_s));
    EXPECT_EQ(location->relativePath, u"二年级/单元一"_s);

    // Back to the downloads: the download list, not the library page.
    select({u"正在下载"_s});
    // Selecting 正在下载 leaves the library page and shows the download panel instead.
    EXPECT_EQ(form().pageCode(), 12);
    EXPECT_TRUE(form().Panel_download->isVisible());
}

// Checks multi-selection display, saving metadata, rejected names, renaming a record's only holder
// and renaming one of two holders, all against table_file.
TEST_F(LibraryPageTest, DetailsSaveAndRenameWithRemovalRecords)
{
    add({.name = u"a.doc"_s, .folder = u"t/"_s, .code = u"5!5!5!0!"_s, .subject = u"数学"_s, .phase = u"小学"_s});
    add({.name = u"b.doc"_s, .folder = u"t/"_s, .code = u"6!6!6!0!"_s, .subject = u"数学"_s, .phase = u"初中"_s});
    add({.name = u"twin.doc"_s, .folder = u"t/"_s, .code = u"7!7!7!0!"_s});
    add({.name = u"twin.doc"_s, .folder = u"u/"_s, .code = u"7!7!7!0!"_s});
    select({u"本地资源"_s});

    // Two records with the same subject and different phases.
    clickRow(u"a.doc"_s);
    // With two records selected, a field they share (subject 数学) is shown, one where they differ
    // (phase) is blank, and the name cannot be edited.
    clickRow(u"b.doc"_s, Qt::ControlModifier);
    EXPECT_EQ(page().ComboBox_subject->currentText(), u"数学"_s);
    EXPECT_EQ(page().ComboBox_phase->currentText(), QString());
    EXPECT_FALSE(page().Edit_name->isEnabled());
    // "修改" with two selected changes nothing.
    QTest::mouseClick(page().Button_save, Qt::LeftButton);
    // update_state 4 marks a metadata save, so a count of 0 shows that nothing was saved for the
    // pair.
    EXPECT_EQ(scalar(u"select count(*) from table_file where update_state = 4"_s), 0);

    // Metadata only.
    clickRow(u"a.doc"_s);
    // A single selection enables the name and shows the record's folder with its trailing "/".
    EXPECT_TRUE(page().Edit_name->isEnabled());
    EXPECT_EQ(page().Edit_name->text(), u"a.doc"_s);
    EXPECT_EQ(page().Label_path->text(), box.path(u"files/t/"_s));
    page().ComboBox_subject->setEditText(u"语文"_s);
    page().Edit_ken->setText(u"拼音"_s);
    // Index 2 of the score list is stored as score 3, and the Score column then shows three stars.
    page().ComboBox_score->setCurrentIndex(2);
    page().CheckBox_share->setChecked(false);
    QTest::mouseClick(page().Button_save, Qt::LeftButton);
    EXPECT_EQ(scalar(u"select update_state from table_file where file_name = 'a.doc'"_s), 4);
    EXPECT_EQ(scalar(u"select share from table_file where file_name = 'a.doc'"_s), 0);
    EXPECT_EQ(scalar(u"select score from table_file where file_name = 'a.doc'"_s), 3);
    EXPECT_EQ(scalar(u"select count(*) from table_file where subject = '语文' and ken = '拼音'"_s), 1);
    EXPECT_EQ(page().model()->index(rowOf(u"a.doc"_s), RecordModel::Score).data().toString(), u"★★★"_s);
    // After saving, the selection stays on the saved row.
    EXPECT_EQ(page().selectedRows(), QList<qsizetype>{rowOf(u"a.doc"_s)});

    // Refusals: nothing changes, the message says why.
    const struct {
        // A name containing a path separator, and the name of another record's file in the same
        // folder. Each is refused with a single warning, leaving the file and the row unchanged.
        QString name;
        QString message;
    } refusals[] = {
        {u"c/d.doc"_s, u"文件名中不能包含\\/:*?<>|等字符！"_s},
        {u"b.doc"_s, u"文件"_s + box.path(u"files/t/"_s) + u"b.doc已存在！"_s},
    };
    for (const auto &r : refusals) {
        messages.clear();
        clickRow(u"a.doc"_s);
        page().Edit_name->setText(r.name);
        QTest::mouseClick(page().Button_save, Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1) << r.name.toStdString();
        EXPECT_EQ(messages[0].text, r.message);
        EXPECT_EQ(messages[0].caption, u"提示"_s);
        EXPECT_EQ(messages[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(QFileInfo::exists(box.path(u"files/t/a.doc"_s)));
        EXPECT_EQ(scalar(u"select count(*) from table_file where file_name = 'a.doc'"_s), 1);
    }

    // Rename the only holder: the file moves, a removal record tells the server.
    messages.clear();
    clickRow(u"a.doc"_s);
    page().Edit_name->setText(u"  新名 '1'.pdf"_s);
    QTest::mouseClick(page().Button_save, Qt::LeftButton);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(box.path(u"files/t/a.doc"_s)));
    EXPECT_TRUE(QFileInfo::exists(box.path(u"files/t/新名 '1'.pdf"_s)));
    EXPECT_EQ(scalar(u"select update_state from table_file where file_name = '新名 ''1''.pdf'"_s), 1);
    EXPECT_EQ(scalar(u"select count(*) from table_file where file_name = '新名 ''1''.pdf' and type = 'pdf'"_s), 1);
    EXPECT_EQ(scalar(u"select count(*) from table_file where file_name = 'a.doc' and file_code = '5!5!5!0!' and update_state = 2 and int1 = 2"_s), 1);
    EXPECT_EQ(page().Edit_name->text(), u"新名 '1'.pdf"_s);

    // Rename one of two holders: no removal record.
    clickRow(u"twin.doc"_s);
    // twin.doc has a second row with the same code in u/, so renaming one of them leaves no
    // state-2 row behind.
    page().Edit_name->setText(u"twin2.doc"_s);
    QTest::mouseClick(page().Button_save, Qt::LeftButton);
    EXPECT_EQ(scalar(u"select count(*) from table_file where file_name = 'twin.doc' and update_state = 2"_s), 0);
    EXPECT_EQ(scalar(u"select count(*) from table_file where file_name = 'twin2.doc'"_s), 1);
}

// Deleting is checked by cancelling it, by removing the only holder together with its file, and by
// removing one of two holders without its file. The expected states are 2 for the last holder and
// 12 when another holder remains.
TEST_F(LibraryPageTest, DeleteWithAndWithoutTheFileByHolderCount)
{
    add({.name = u"only.doc"_s, .folder = u"t/"_s, .code = u"1!1!1!0!"_s});
    add({.name = u"twin.doc"_s, .folder = u"t/"_s, .code = u"2!2!2!0!"_s});
    add({.name = u"twin.doc"_s, .folder = u"u/"_s, .code = u"2!2!2!0!"_s});
    add({.name = u"keep.doc"_s, .folder = u"t/"_s, .code = u"3!3!3!0!"_s});
    select({u"本地资源"_s});

    const struct {
        QString name;
        bool withFile;
        bool confirm;
        int state; // 0: not removed
    } cases[] = {
        {u"keep.doc"_s, true, false, 0},
        {u"only.doc"_s, true, true, 2},
        {u"twin.doc"_s, false, true, 12},
    };
    for (const auto &c : cases) {
        QStringList seen;
        // runDialog replaces the modal run. It shows the dialog, checks its texts and defaults
        // (file panel visible, box unchecked, confirm button default), sets the box and clicks
        // confirm or cancel.
        page().runDialog = [&](QDialog &dialog) {
            auto &d = dynamic_cast<TForm_delete &>(dialog);
            d.show();
            seen << d.windowTitle() << d.Label2->text() << d.CheckBox2->text();
            EXPECT_TRUE(d.Panel_file->isVisible());
            EXPECT_FALSE(d.CheckBox2->isChecked());
            EXPECT_TRUE(d.BitBtn1->isDefault());
            d.CheckBox2->setChecked(c.withFile);
            QTest::mouseClick(c.confirm ? d.BitBtn1 : d.BitBtn2, Qt::LeftButton);
        };
        clickRow(c.name);
        // The path is read before deleting, since the detail panel changes once the record is
        // gone.
        const QString file = page().Label_path->text() + c.name;
        QTest::mouseClick(page().Button_delete, Qt::LeftButton);
        EXPECT_EQ(seen, (QStringList{u"提示"_s, u"是否从资源列表中删除该文件?"_s, u"删除对应的文件"_s}));
        if (c.state == 0) {
            EXPECT_EQ(scalar(u"select update_state from table_file where file_name = '"_s + c.name + u'\''), 1);
            EXPECT_TRUE(QFileInfo::exists(file));
            continue;
        }
        EXPECT_EQ(scalar(u"select count(*) from table_file where file_name = '"_s + c.name + u"' and update_state = "_s
                         + QString::number(c.state)),
                  1)
            << c.name.toStdString();
        EXPECT_EQ(QFileInfo::exists(file), !c.withFile) << file.toStdString();
        // Only twin.doc stays listed, because its other holder in u/ remains.
        EXPECT_EQ(rowOf(c.name) >= 0, c.name == u"twin.doc"_s) << "the other holder is still listed";
    }
    // Enter confirms, Esc cancels.
    TForm_delete d;
    // A dialog built on its own: Esc leaves it unconfirmed, and Return on BitBtn1 confirms it.
    d.Panel_file->show();
    d.show();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.confirmed());
    d.show();
    QTest::keyClick(d.BitBtn1, Qt::Key_Return);
    EXPECT_TRUE(d.confirmed());
}

// Clearing is cancelled first (one question and no change) and then confirmed. All three rows
// leave the list. The first b.doc cleared gets 12 because a holder remains, and the last gets 2;
// no file is deleted.
TEST_F(LibraryPageTest, ClearRemovesEveryListedRecordWithoutTouchingFiles)
{
    add({.name = u"a.doc"_s, .folder = u"t/"_s, .code = u"1!1!1!0!"_s});
    add({.name = u"b.doc"_s, .folder = u"t/"_s, .code = u"2!2!2!0!"_s});
    add({.name = u"b.doc"_s, .folder = u"u/"_s, .code = u"2!2!2!0!"_s});
    select({u"本地资源"_s});
    answer = QMessageBox::Cancel;
    QTest::mouseClick(page().Button_clear, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"是否清除当前记录？该操作不会删除任何文件。"_s);
    EXPECT_EQ(messages[0].defaultButton, QMessageBox::Ok);
    EXPECT_EQ(listed().size(), 3);

    answer = QMessageBox::Ok;
    QTest::mouseClick(page().Button_clear, Qt::LeftButton);
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(scalar(u"select count(*) from table_file where update_state = 2"_s), 2) << "a.doc and the last holder of b.doc";
    EXPECT_EQ(scalar(u"select count(*) from table_file where update_state = 12"_s), 1);
    EXPECT_TRUE(QFileInfo::exists(box.path(u"files/t/a.doc"_s)));
    QTest::mouseClick(page().Button_showall, Qt::LeftButton);
    // Showing all afterwards still finds 0 records, so the cleared rows are out of the table's
    // listing and not just hidden from the view.
    EXPECT_EQ(caption(), u"本地资源列表：0 条记录"_s);
}

// A full-width comma separates keywords, which are matched against the name and the ken but not
// the folder: 英语.doc lies in 教案/ and is not found. Under a category node the search is limited to
// that category. Whatever node is selected, the caption afterwards reads 本地资源列表.
TEST_F(LibraryPageTest, KeywordAndFieldSearchesFromTheDialog)
{
    writeCategories();
    add({.name = u"数学练习.doc"_s, .folder = u"教案/"_s});
    add({.name = u"语文.doc"_s, .folder = u"试卷/"_s, .ken = u"教案设计"_s});
    add({.name = u"英语.doc"_s, .folder = u"教案/"_s});
    add({.name = u"O'Brien.doc"_s, .folder = u"O'Neil/"_s});

    const struct {
        QStringList node;
        std::function<void(TForm_search &)> fill;
        QStringList names;
    } cases[] = {
        {{u"本地资源"_s}, [](TForm_search &d) { d.Edit_keyword->setText(u"数学，教案"_s); },
         {u"数学练习.doc"_s, u"语文.doc"_s}},
        {{u"本地资源"_s, u"教案"_s}, [](TForm_search &d) { d.Edit_keyword->setText(u"数学，教案"_s); },
         {u"数学练习.doc"_s}},
        {{u"本地资源"_s},
         [](TForm_search &d) {
             // The field search with a quote in the name checks the quoting of the typed text.
             d.PageControl1->setCurrentWidget(d.TabSheet2);
             d.Edit_name->setText(u"O'Brien"_s);
         },
         {u"O'Brien.doc"_s}},
        {{u"本地资源"_s, u"O'Neil"_s},
         [](TForm_search &d) {
             // The same dialog object is reused between runs, so resetFields clears the name typed
             // in the case before; only the type 'doc' within O'Neil then remains.
             d.PageControl1->setCurrentWidget(d.TabSheet2);
             d.resetFields();
             d.Edit_type->setText(u"doc"_s);
         },
         {u"O'Brien.doc"_s}},
    };
    for (const auto &c : cases) {
        select(c.node);
        bool accepted = false;
        page().runDialog = [&](QDialog &dialog) {
            auto &d = dynamic_cast<TForm_search &>(dialog);
            EXPECT_EQ(d.windowTitle(), u"本地资源查询"_s);
            EXPECT_EQ(d.PageControl1->tabText(0), u"关键字查询"_s);
            EXPECT_EQ(d.PageControl1->tabText(1), u"高级查询"_s);
            d.show();
            c.fill(d);
            // Enter in a field searches.
            QTest::keyClick(d.PageControl1->currentWidget() == d.TabSheet1 ? d.Edit_keyword : d.Edit_type, Qt::Key_Return);
            // Return in the current tab's field runs the search and accepts the dialog; `accepted`
            // records that.
            accepted = d.result() == QDialog::Accepted;
        };
        QTest::mouseClick(page().Button_query, Qt::LeftButton);
        EXPECT_TRUE(accepted) << c.node.join(u'>').toStdString();
        EXPECT_EQ(listed(), c.names) << c.node.join(u'>').toStdString();
        EXPECT_EQ(caption(), u"本地资源列表："_s + QString::number(c.names.size()) + u" 条记录"_s);
    }
    EXPECT_TRUE(messages.isEmpty());

    // Only separators: the fields are emptied and nothing is searched. The
    // dialog is the same one, still holding what was typed last time.
    page().runDialog = [&](QDialog &dialog) {
        // The type 'doc' from the last case shows that this is the same dialog instance. A keyword
        // made only of separators is cleared, no search is run and the dialog stays open, so it is
        // rejected here.
        auto &d = dynamic_cast<TForm_search &>(dialog);
        EXPECT_EQ(d.Edit_type->text(), u"doc"_s);
        d.PageControl1->setCurrentWidget(d.TabSheet1);
        d.show();
        d.Edit_keyword->setText(u"，，，"_s);
        d.search();
        EXPECT_TRUE(d.Edit_keyword->text().isEmpty());
        EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
        d.reject();
    };
    QTest::mouseClick(page().Button_query, Qt::LeftButton);
}

// Covers the record menu's enabled state, drag data, opening a file or its folder, and a record
// whose file is missing.
TEST_F(LibraryPageTest, RecordMenuOpeningAndDraggingFiles)
{
    add({.name = u"a.doc"_s, .folder = u"t/"_s});
    add({.name = u"b.doc"_s, .folder = u"t/"_s, .code = u"2!2!2!0!"_s});
    add({.name = u"gone.doc"_s, .folder = u"t/"_s, .code = u"3!3!3!0!"_s, .file = false});
    select({u"本地资源"_s});
    clickRow(u"a.doc"_s);
    clickRow(u"b.doc"_s, Qt::ControlModifier);
    // Emitting aboutToShow by hand updates the items' enabled state without showing the menu. With
    // two rows selected, open and folder are disabled and delete is enabled.
    emit page().PopupMenu_records->aboutToShow();
    EXPECT_FALSE(page().MenuItem_open->isEnabled());
    EXPECT_FALSE(page().MenuItem_folder->isEnabled());
    EXPECT_TRUE(page().MenuItem_delete->isEnabled());
    QStringList texts;
    for (QAction *a : page().PopupMenu_records->actions())
        if (!a->isSeparator())
            texts << a->text();
    EXPECT_EQ(texts, (QStringList{u"打开资源(&O)"_s, u"打开所在目录(&I)"_s, u"复制(&C)"_s, u"删除(&D)"_s}));

    // Dragged records are file URLs.
    const std::unique_ptr<QMimeData> mime(page().model()->mimeData(page().ListView2->selectionModel()->selectedIndexes()));
    // The drag data holds one file URL per selected record, in row order.
    ASSERT_TRUE(mime);
    QStringList files;
    for (const QUrl &url : mime->urls())
        files << url.toLocalFile();
    EXPECT_EQ(files, (QStringList{box.path(u"files/t/a.doc"_s), box.path(u"files/t/b.doc"_s)}));

    clickRow(u"a.doc"_s);
    emit page().PopupMenu_records->aboutToShow();
    EXPECT_TRUE(page().MenuItem_open->isEnabled());
    page().MenuItem_open->trigger();
    EXPECT_EQ(opened, QStringList{box.path(u"files/t/a.doc"_s)});
    // The folder item opens the record's folder, with its trailing "/".
    page().MenuItem_folder->trigger();
    EXPECT_EQ(opened.last(), box.path(u"files/t/"_s));

    // A record whose file is gone is removed when opened.
    clickRow(u"gone.doc"_s);
    // Double-clicking a record whose file was never written shows one message, drops the row from
    // the list and sets its state to 2.
    QTest::mouseDClick(page().ListView2->viewport(), Qt::LeftButton, {},
                       page().ListView2->visualRect(page().model()->index(rowOf(u"gone.doc"_s), 0)).center());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"没有在指定的路径中找到该文件，该信息将自动从资源列表中删除。"_s);
    EXPECT_EQ(rowOf(u"gone.doc"_s), -1);
    EXPECT_EQ(scalar(u"select update_state from table_file where file_name = 'gone.doc'"_s), 2);
}

TEST_F(LibraryPageTest, CatalogueChoiceListsFollowTheFields)
{
    // Uses the catalogue built with the project, since the choice lists are filled from it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZORVAN_BINARY_DIR "/data/chubanshe.res"),
                            box.path(u"prog/computer/chubanshe.res"_s)));
    add({.name = u"a.doc"_s, .folder = u"t/"_s});
    select({u"本地资源"_s});
    clickRow(u"a.doc"_s);
    LibraryPage &p = page();
    p.ComboBox_publisher->setEditText(u"人民教育出版社"_s);
    p.ComboBox_phase->setEditText(u"初中"_s);
    p.ComboBox_subject->setEditText(u"数学"_s);
    p.ComboBox_grade->setFocus();
    // The grade list is filled when the box gets focus. Focus arrives through events, so the test
    // waits for it; after publisher, phase and subject are set, the list holds 6 grades.
    ASSERT_TRUE(zv::test::waitFor([&] { return p.ComboBox_grade->hasFocus(); }));
    EXPECT_EQ(p.ComboBox_grade->count(), 6);
    EXPECT_EQ(p.ComboBox_grade->itemText(0), u"七年级上册"_s);
    p.ComboBox_grade->setEditText(u"七年级上册"_s);
    p.ComboBox_section->setFocus();
    ASSERT_TRUE(zv::test::waitFor([&] { return p.ComboBox_section->hasFocus(); }));
    // The section list stays empty until a chapter has been chosen.
    EXPECT_EQ(p.ComboBox_section->count(), 0) << "no chapter yet";
    p.ComboBox_chapter->setFocus();
    ASSERT_TRUE(zv::test::waitFor([&] { return p.ComboBox_chapter->hasFocus(); }));
    EXPECT_EQ(p.ComboBox_chapter->itemText(0), u"第一章 有理数"_s);
    p.ComboBox_chapter->setEditText(u"第一章 有理数"_s);
    p.ComboBox_section->setFocus();
    ASSERT_TRUE(zv::test::waitFor([&] { return p.ComboBox_section->hasFocus(); }));
    // With a chapter set, 5 sections appear, but the typed (empty) text is kept and no item is
    // picked.
    EXPECT_EQ(p.ComboBox_section->count(), 5);
    EXPECT_EQ(p.ComboBox_section->currentText(), QString()) << "what the user typed stays";
}

// Fills the table with 100,000 rows through the sqlite3 API, using one transaction and a prepared
// statement, since one exec per row would be far slower.
TEST_F(LibraryPageTest, AHundredThousandRecordsOpenScrollAndSearchWithoutRowWidgets)
{
    constexpr int kRecords = 100000;
    ASSERT_EQ(sqlite3_exec(db.handle(), "begin", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt *insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(),
                                 "insert into table_file (file_name,path,file_code,update_state,type,file_size,ken) values (?,?,?,1,'doc',?,?)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    const QByteArray folder = box.path(u"files/big/"_s).toUtf8();
    for (int i = 0; i < kRecords; ++i) {
        const QByteArray name = (u"资源"_s + QString::number(i) + u".doc"_s).toUtf8();
        // Every 1000th record (i = 0, 1000, …, 99000) gets the ken "数学 教案", making 100 matches for
        // the search at the end.
        const QByteArray ken = (i % 1000 == 0 ? u"数学 教案"_s : u"其他"_s).toUtf8();
        // SQLITE_TRANSIENT makes sqlite copy the text, which is needed because `name` and `ken`
        // are new buffers each iteration. The fixed code literal can stay static.
        sqlite3_bind_text(insert, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, folder.constData(), static_cast<int>(folder.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "1!1!1!0!", -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, i);
        sqlite3_bind_text(insert, 5, ken.constData(), static_cast<int>(ken.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db.handle(), "commit", nullptr, nullptr, nullptr), SQLITE_OK);

    select({u"本地资源"_s});
    EXPECT_EQ(caption(), u"本地资源列表：100000 条记录"_s);
    QTableView *view = page().ListView2;
    EXPECT_EQ(page().model()->rowCount(), kRecords);
    view->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    // The point 5 pixels above the bottom of the viewport must fall on one of the last 39 rows,
    // that is, row 99961 or later.
    const QModelIndex last = view->indexAt(QPoint(5, view->viewport()->height() - 5));
    EXPECT_GT(last.row(), kRecords - 40);
    // A table view draws rows; it holds no widget per row.
    EXPECT_LT(view->findChildren<QWidget *>().size(), 40);

    // Runs search() directly instead of pressing Enter; the 100 records with the keywords make up
    // the new caption.
    page().runDialog = [&](QDialog &dialog) {
        auto &d = dynamic_cast<TForm_search &>(dialog);
        d.Edit_keyword->setText(u"数学，教案"_s);
        d.search();
    };
    QTest::mouseClick(page().Button_query, Qt::LeftButton);
    EXPECT_EQ(caption(), u"本地资源列表：100 条记录"_s);
}

TEST_F(LibraryPageTest, DamagedCategoryAndLinkFilesAreReportedAndKept)
{
    // A category cut short after the first whole one, and a link cut short.
    QStringList lines{u"甲"_s, box.path(u"files/甲"_s), u""_s, u""_s, u""_s, u"1"_s, u"0"_s, u"0"_s, u"乙"_s, u"/x"_s};
    // 甲 is a whole category. 乙 stops after its name and folder, and dir.obj holds a link of only
    // two lines.
    ASSERT_TRUE(platform::writeLines(box.path(u"prog/computer/dir_info.obj"_s), lines));
    box.writeFile(u"prog/dir.obj"_s, "link\r\n/src/\r\n");
    form();
    QStringList texts;
    for (const auto &m : messages)
        texts << m.text;
    ASSERT_EQ(texts.size(), 2);
    // The two problems come in this order: first the category table's own problem text, then the
    // read failure of the link file.
    EXPECT_EQ(texts[0], parseCategoryLines(lines).problem());
    EXPECT_EQ(texts[1], u"文件读取失败"_s);
    ASSERT_NE(node({u"本地资源"_s, u"甲"_s}), nullptr);
    EXPECT_EQ(node({u"本地资源"_s, u"乙"_s}), nullptr);
    // Saving the table keeps the part that was not loaded.
    ASSERT_TRUE(page().categories().save());
    // Saving writes back exactly the lines that were read, including the 乙 part that was not
    // loaded into the tree.
    EXPECT_EQ(*platform::readLines(box.path(u"prog/computer/dir_info.obj"_s)), lines);

    // Links made in this run are written at exit; a failed write says so.
    page().folderLinks().append({u"照片"_s, u"/m/照片/"_s, box.path(u"files/甲/"_s)});
    // The damaged dir.obj is replaced at exit by the links of this run, one here, with no message.
    messages.clear();
    form().setReallyQuit(true);
    form().close();
    EXPECT_TRUE(messages.isEmpty());
    const FolderLinkFile written = readFolderLinks(box.path(u"prog/dir.obj"_s));
    ASSERT_EQ(written.links.size(), 1);
    EXPECT_EQ(written.links[0].name, u"照片"_s);
}

TEST_F(LibraryPageTest, ALinkFileThatCannotBeWrittenSaysSo)
{
    form();
    // A folder where dir.obj should be: the write fails and the folder stays.
    QFile::remove(box.path(u"prog/dir.obj"_s));
    // A directory in place of dir.obj makes the write at exit fail. One message reports it, and
    // the directory is left as it was.
    ASSERT_TRUE(box.mkdir(u"prog/dir.obj"_s));
    form().setReallyQuit(true);
    form().close();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].text, u"数据保存失败"_s);
    EXPECT_TRUE(QFileInfo(box.path(u"prog/dir.obj"_s)).isDir());
}

TEST_F(LibraryPageTest, TreeMenuItemsByNodeAndOpeningAFolder)
{
    writeCategories();
    form();
    QTreeWidget *tree = form().TreeView1;
    // Expanded so that the 一年级 node is visible and has a rectangle to click.
    node({u"本地资源"_s, u"教案"_s})->setExpanded(true);
    const QStringList categoryItems{u"打开目录(&O)"_s,   u"查询(&S)"_s,       u"添加新类别(&A)"_s, u"属性(&P)"_s,
                                    u"删除此类别(&D)"_s, u"添加文件(&F)"_s, u"添加文件夹(&N)"_s, u"粘贴(&V)"_s};
    const struct {
        QStringList path;
        bool menu;
        QStringList items;
    } cases[] = {
        {{u"正在下载"_s}, false, {}},
        {{u"本地资源"_s, u"已下资源"_s}, false, {}},
        {{u"本地资源"_s, u"添加类别向导"_s}, false, {}},
        {{u"本地资源"_s}, true, {u"查询(&S)"_s, u"添加新类别(&A)"_s}},
        {{u"本地资源"_s, u"教案"_s}, true, categoryItems},
        {{u"本地资源"_s, u"教案"_s, u"一年级"_s}, true, categoryItems},
    };
    for (const auto &c : cases) {
        QTreeWidgetItem *item = node(c.path);
        ASSERT_NE(item, nullptr);
        tree->scrollToItem(item);
        // The node is scrolled into view before its centre is computed. The menu request then
        // selects the node; the menu appears only for 本地资源 (two items) and for category nodes
        // (eight items).
        emit tree->customContextMenuRequested(tree->visualItemRect(item).center());
        EXPECT_EQ(tree->currentItem(), item) << "a right click selects the node";
        EXPECT_EQ(page().PopupMenu_tree->isVisible(), c.menu) << c.path.join(u'>').toStdString();
        QStringList shown;
        for (QAction *a : page().PopupMenu_tree->actions())
            if (a->isVisible() && !a->isSeparator() && c.menu)
                shown << a->text();
        EXPECT_EQ(shown, c.items) << c.path.join(u'>').toStdString();
        // Hiding the menu after each case keeps the visibility check of the next case from seeing
        // the previous menu.
        page().PopupMenu_tree->hide();
    }
    // The category node's menu re-shows its records; "打开目录" makes the folder.
    select({u"本地资源"_s, u"教案"_s, u"一年级"_s});
    // 打开目录 creates a node's folder when it is missing, then opens it with a trailing "/".
    ASSERT_FALSE(QFileInfo::exists(box.path(u"files/教案/一年级"_s)));
    page().MenuItem_treefolder->trigger();
    EXPECT_TRUE(QFileInfo(box.path(u"files/教案/一年级"_s)).isDir());
    EXPECT_EQ(opened, QStringList{box.path(u"files/教案/一年级/"_s)});
}

TEST_F(LibraryPageTest, ListColumnsFormatsAndTheIconCache)
{
    // Only a.mp3 gets a file on disk; the other rows exist just in the table.
    box.writeFile(u"files/t/a.mp3"_s, "x");
    QString error;
    // The sizes show the formatting: 1001 bytes / 1024 = 0.9775, shown as "0.978 KB"; 2097152 = 2
    // × 1048576, shown as "2 MB"; 512, shown as "512 B"; NULL, shown as an empty cell. The type
    // column ignores case (MP3 is shown as mp3 音频), and an unknown type is shown bare. Scores of 0
    // and 7 show no stars.
    for (const QString &values : {u"'a.mp3',1001,'mp3',3"_s, u"'b.MP3',2097152,'MP3',0"_s, u"'c.abc',512,'abc',7"_s,
                                  u"'d.exe',10,'exe',5"_s, u"'e.doc',NULL,NULL,NULL"_s})
        ASSERT_TRUE(db.exec(u"insert into table_file (file_name,file_size,type,score,path,file_code,update_state) values ("_s
                                + values + u",'"_s + sqlQuote(box.path(u"files/t/"_s)) + u"','1!1!1!0!',1)"_s,
                            &error))
            << error.toStdString();
    select({u"本地资源"_s});
    RecordModel *model = page().model();
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{u"资源名称"_s, u"大小"_s, u"资源类型"_s, u"评分"_s, u"分类"_s, u"知识点"_s,
                                    u"学科"_s, u"学段"_s}));
    const struct {
        QString name;
        QString size;
        QString type;
        QString score;
    } rows[] = {
        {u"a.mp3"_s, u"0.978 KB"_s, u"mp3 音频"_s, u"★★★"_s},
        {u"b.MP3"_s, u"2 MB"_s, u"mp3 音频"_s, QString()},
        {u"c.abc"_s, u"512 B"_s, u"abc"_s, QString()},
        {u"e.doc"_s, QString(), QString(), QString()},
    };
    for (const auto &r : rows) {
        const int row = rowOf(r.name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(model->index(row, RecordModel::Size).data().toString(), r.size) << r.name.toStdString();
        EXPECT_EQ(model->index(row, RecordModel::Type).data().toString(), r.type) << r.name.toStdString();
        EXPECT_EQ(model->index(row, RecordModel::Score).data().toString(), r.score) << r.name.toStdString();
    }
    EXPECT_EQ(model->index(rowOf(u"a.mp3"_s), RecordModel::Score).data(Qt::ForegroundRole).value<QBrush>().color(),
              QColor(Qt::red));
    EXPECT_EQ(model->index(rowOf(u"a.mp3"_s), 0).data(RecordModel::PathRole).toString(), box.path(u"files/t/"_s));

    // Icons: one cache entry per type; a missing file caches nothing; a
    // program's icon comes from an empty file that is removed again.
    const qsizetype before = model->cachedIconCount();
    // abc has no file, so its icon is null and nothing is cached. The two mp3 rows share one entry
    // and the exe adds one more, giving before + 2.
    EXPECT_TRUE(model->index(rowOf(u"c.abc"_s), 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    model->index(rowOf(u"a.mp3"_s), 0).data(Qt::DecorationRole);
    model->index(rowOf(u"b.MP3"_s), 0).data(Qt::DecorationRole);
    model->index(rowOf(u"c.abc"_s), 0).data(Qt::DecorationRole);
    model->index(rowOf(u"d.exe"_s), 0).data(Qt::DecorationRole);
    EXPECT_EQ(model->cachedIconCount(), before + 2) << "mp3 and exe; abc has no file";
    // The temporary exe used for the program icon must be gone afterwards.
    EXPECT_FALSE(QFileInfo::exists(box.path(u"prog/tempexe.exe"_s)));
}

TEST_F(LibraryPageTest, ReopenReadsARestoredLibrary)
{
    add({.name = u"old.doc"_s, .folder = u"t/"_s});
    select({u"本地资源"_s});
    EXPECT_EQ(listed(), QStringList{u"old.doc"_s});
    page().folderLinks().append({u"照片"_s, u"/m/照片/"_s, u"/d/"_s});
    // A restore replaces local.res and dir_info.obj on disk.
    {
        // The restored library is built in its own block, so that `other` is closed before its
        // file is copied.
        store::Database other;
        ASSERT_TRUE(store::createLibrary(box.path(u"restored.res"_s)));
        ASSERT_TRUE(other.open(box.path(u"restored.res"_s)));
        QString error;
        ASSERT_TRUE(other.exec(u"insert into table_file (file_name,path,file_code,update_state) values ('restored.doc','/r/','1!1!1!0!',1)"_s, &error));
    }
    // Both the test's connection and the window's library are closed. The -wal and -shm side files
    // are removed so that no leftover journal is applied to the copied file.
    db.close();
    form().library().close();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(box.path(u"prog/computer/local.res"_s) + QString::fromLatin1(suffix));
    ASSERT_TRUE(QFile::copy(box.path(u"restored.res"_s), box.path(u"prog/computer/local.res"_s)));
    writeCategories();
    // After reopening, the page lists the restored records and the new category node. The folder
    // links added earlier in this run are kept.
    form().reopenLibrary();
    EXPECT_EQ(listed(), QStringList{u"restored.doc"_s});
    EXPECT_EQ(caption(), u"本地资源列表：1 条记录"_s);
    EXPECT_NE(node({u"本地资源"_s, u"教案"_s}), nullptr);
    EXPECT_EQ(page().folderLinks().size(), 1) << "the links of this run stay";
}
