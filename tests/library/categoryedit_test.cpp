// Changing the category tree without a window: creating categories (by hand,
// from the textbook catalogue, from a folder), adding, renaming, re-binding,
// deleting and reordering categories and sub-categories, and moving records
// onto a node.
#include "client/library/categoryedit.h"
#include "client/library/categories.h"
#include "client/library/library.h"
#include "common/nat/natlog.h"
#include "common/sqlquote.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <memory>

using namespace zv;
using namespace zv::client::library;
using namespace Qt::StringLiterals;
using zv::test::Sandbox;

namespace {

// A Prompter for the tests. Questions are answered from the answers queue, and every question and
// notice is recorded as "caption|text" for comparison.
class ScriptedPrompter : public Prompter {
public:
    QList<bool> answers; // taken in order; No when none is left
    QStringList asked;   // caption + "|" + text
    QStringList told;

    bool askYesNo(const QString &caption, const QString &text, bool) override
    {
        asked << caption + u'|' + text;
        // When the queue is empty the answer is No, so a question a test did not expect declines
        // the action.
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void tell(const QString &caption, const QString &text, bool) override { told << caption + u'|' + text; }
};

// A progress that runs a hook when the walk has counted the files, and can be
// closed after a number of files.
class HookedProgress : public SilentProgress {
public:
    // Runs after the base class has stored the maximum, so the hook sees the counted total. Tests
    // use it to change files between the count and the work.
    std::function<void()> onMaximum;
    int stopAfter = -1;
    void setMaximum(int maximum) override
    {
        SilentProgress::setMaximum(maximum);
        if (onMaximum)
            onMaximum();
    }
    // Reports a stop once value() reaches stopAfter. The default of -1 never stops.
    bool stopped() const override { return stopAfter >= 0 && value() >= stopAfter; }
};

class CategoryEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(box.path(u"computer"_s));
        QString error;
        // One publisher table. The out-of-order IDs check that rows are walked by ID. The '/', ':'
        // and '?' check folder-name cleaning, and the NULL chapters or sections give shallower
        // lines. The 物理 and 高中 rows must be left out for 数学 and 初中, which leaves six rows.
        ASSERT_TRUE(store::createDatabase(
            box.path(u"computer/chubanshe.res"_s),
            {u"CREATE TABLE 江苏教育出版社 (ID INTEGER PRIMARY KEY, 学科 TEXT, 学段 TEXT, 年级 TEXT, 章目 TEXT, 节 TEXT)"_s,
             // Stored out of order: the rows are walked by ID.
             u"INSERT INTO 江苏教育出版社 VALUES (6,'数学','初中','八年级','第一章/有理数','小结')"_s,
             u"INSERT INTO 江苏教育出版社 VALUES (1,'数学','初中','七年级:上','第一章/有理数','1.1 正数')"_s,
             u"INSERT INTO 江苏教育出版社 VALUES (2,'数学','初中','七年级:上','第一章/有理数','1.2 数轴?')"_s,
             u"INSERT INTO 江苏教育出版社 VALUES (3,'数学','初中','七年级:上','第二章 整式',NULL)"_s,
             u"INSERT INTO 江苏教育出版社 VALUES (4,'数学','初中','七年级:上',NULL,'复习题')"_s,
             u"INSERT INTO 江苏教育出版社 VALUES (5,'数学','初中','八年级','第一章/有理数',NULL)"_s,
             u"INSERT INTO 江苏教育出版社 VALUES (7,'物理','初中','八年级','声现象',NULL)"_s,
             u"INSERT INTO 江苏教育出版社 VALUES (8,'数学','高中','必修1','集合',NULL)"_s},
            &error))
            << error.toStdString();
        library = std::make_unique<LocalLibrary>(box.path(u"computer/"_s));
        ASSERT_TRUE(library->open(&error)) << error.toStdString();
        makeEditor();
    }

    void makeEditor()
    {
        // The editor is given the extensions doc and txt and the number 7, which is stored as each
        // new record's user_id. Its wait is replaced so pauses do not sleep: each one records its
        // length and whether the busy flag was up at that moment.
        editor = std::make_unique<CategoryEditor>(*library, table, links, QStringList{u"doc"_s, u"txt"_s}, 7,
                                                  natLog(), prompter, progress);
        editor->wait = [this](int ms) {
            waits << ms;
            flagDuringWait << nat::readLibraryBusyFlag(natLog());
        };
    }

    QString natLog() const { return box.path(u"computer/nat_type.log"_s); }
    store::Database &db() { return library->database(); }

    // A category at box/name with the lines, saved.
    int addCategory(const QString &name, const QStringList &lines = {}, int kind = 1)
    {
        CategoryEntry entry;
        entry.name = name;
        entry.folder = box.path(name);
        entry.kind = kind;
        entry.publisher = u"人民教育出版社"_s;
        entry.phase = u"小学"_s;
        entry.subject = u"数学"_s + name;
        entry.lines = lines;
        table.entries().append(entry);
        QDir().mkpath(entry.folder);
        EXPECT_TRUE(table.save());
        return static_cast<int>(table.entries().size() - 1);
    }

    // Inserts a record with quoted name and path, a fixed file_code and deal_state 1. update_state
    // defaults to 1, and tests pass 2 for a removed record.
    void addRecord(const QString &name, const QString &folder, int state = 1)
    {
        QString error;
        ASSERT_TRUE(db().exec(u"insert into table_file (file_name,path,file_code,update_state,deal_state) values ('"_s
                                  + sqlQuote(name) + u"','"_s + sqlQuote(folder) + u"','1!1!1!0!',"_s
                                  + QString::number(state) + u",1)"_s,
                              &error))
            << error.toStdString();
    }

    // The column of the first record with that name (Null when none).
    QVariant field(const QString &name, const QString &column)
    {
        store::ResultSet rs;
        // Ordering by id makes "the first record of that name" well defined when names repeat.
        EXPECT_TRUE(rs.open(db(), u"select * from table_file where file_name = '"_s + sqlQuote(name) + u"' order by id"_s));
        return rs.isEmpty() ? QVariant() : rs.field(column);
    }
    qsizetype rowCount(const QString &condition = u"1 = 1"_s)
    {
        store::ResultSet rs;
        EXPECT_TRUE(rs.open(db(), u"select * from table_file where "_s + condition));
        return rs.recordCount();
    }

    // The table as dir_info.obj holds it.
    QList<CategoryEntry> saved() const
    {
        // Rereads dir_info.obj from disk, so a comparison with the in-memory table checks that the
        // change was saved.
        CategoryTable reread(table.path());
        reread.load();
        return reread.entries();
    }

    Sandbox box;
    std::unique_ptr<LocalLibrary> library;
    // box is declared before table, so box.path can be called in table's initializer.
    CategoryTable table{box.path(u"computer/dir_info.obj"_s)};
    QList<FolderLink> links;
    ScriptedPrompter prompter;
    HookedProgress progress;
    std::unique_ptr<CategoryEditor> editor;
    QList<int> waits;
    QList<bool> flagDuringWait;
};

} // namespace

// --- Helpers ----------------------------------------------------------------------

TEST(CategoryEditHelpers, CatalogueNamesBecomeSafeFolderNames)
{
    // '/', ':', '\\', '*', '?', '"', '<', '>' and '|' are dropped, and blanks, ideographic ones
    // included, are trimmed. A name that ends up empty, or is '.' or '..', becomes "...", so it
    // never names the current or parent folder. A '.' inside a name, as in 1.2, stays.
    const struct {
        QString name, folder;
    } cases[] = {
        {u"第一章/有理数"_s, u"第一章有理数"_s},
        {u"七年级:上"_s, u"七年级上"_s},
        {u"a\\b*c?d\"e<f>g|h"_s, u"abcdefgh"_s},
        {u"  第一单元　"_s, u"第一单元"_s},
        {u"/:*"_s, u"..."_s},
        {u"   "_s, u"..."_s},
        {u".."_s, u"..."_s},
        {u"."_s, u"..."_s},
        {u"1.2 数轴"_s, u"1.2 数轴"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(catalogueFolderName(c.name), c.folder) << c.name.toStdString();
    // folderLineName also drops '|', the separator between the name and the relative path in a
    // folder line, and falls back to "..." the same way.
    EXPECT_EQ(folderLineName(u"  a|b"_s), u"ab"_s);
    EXPECT_EQ(folderLineName(u"|"_s), u"..."_s);
}

TEST(CategoryEditHelpers, UnsafeDeleteTargets)
{
    const QString home = QDir::homePath();
    const QString parentOfHome = QFileInfo(home).absolutePath();
    Sandbox box;
    const struct {
        QString folder;
        bool unsafe;
    } cases[] = {
        {QString(), true},
        {u"  "_s, true},
        {u"relative/folder"_s, true},
        {u"/"_s, true},
        {u"//"_s, true},
        {u"/tmp/.."_s, true},
        {home, true},
        {home + u'/', true},
        {home + u"/sub/.."_s, true},
        {parentOfHome, true},
        {box.path(u"cat"_s), false},
        {box.path(u"cat/"_s), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isUnsafeDeleteTarget(c.folder), c.unsafe) << c.folder.toStdString();
}

TEST(CategoryEditHelpers, DeleteFolderTreeNeverFollowsLinks)
{
    Sandbox box;
    box.writeFile(u"cat/a.doc"_s, "a");
    box.writeFile(u"cat/sub/deep/b.doc"_s, "b");
    const QString outside = box.writeFile(u"outside/keep.doc"_s, "keep");
    // A link to a folder outside and a link to a file outside sit inside the tree. Deleting the
    // tree must remove the links and leave their targets untouched.
    ASSERT_TRUE(QFile::link(box.path(u"outside"_s), box.path(u"cat/sub/linked"_s)));
    ASSERT_TRUE(QFile::link(outside, box.path(u"cat/keep-link.doc"_s)));
    QFile readOnly(box.writeFile(u"cat/ro.doc"_s, "r"));
    // A file readable by its owner only must still be removed with the rest of the tree.
    readOnly.setPermissions(QFileDevice::ReadOwner);

    deleteFolderTree(box.path(u"cat/"_s));
    EXPECT_FALSE(QFileInfo::exists(box.path(u"cat"_s)));
    EXPECT_EQ(box.readFile(u"outside/keep.doc"_s), "keep");

    // A category folder that is itself a link loses the link only.
    ASSERT_TRUE(QFile::link(box.path(u"outside"_s), box.path(u"cat2"_s)));
    deleteFolderTree(box.path(u"cat2"_s));
    EXPECT_FALSE(QFileInfo(box.path(u"cat2"_s)).isSymLink());
    EXPECT_EQ(box.readFile(u"outside/keep.doc"_s), "keep");
}

// --- Creation -----------------------------------------------------------------------

TEST_F(CategoryEdit, KindOneMakesAnEmptyCategoryAndItsFolder)
{
    // The braces hold name, folder, kind, publisher, phase and subject. Kind 1 makes only the
    // folder and an entry with no lines, and the call returns the new entry's index.
    const int index = editor->createCategory({u"我的分类资源"_s, box.path(u"zorvan/我的分类资源"_s), 1, {}, {}, {}});
    ASSERT_EQ(index, 0);
    const CategoryEntry &entry = table.entries()[0];
    EXPECT_EQ(entry.name, u"我的分类资源"_s);
    EXPECT_EQ(entry.folder, box.path(u"zorvan/我的分类资源"_s));
    EXPECT_EQ(entry.kind, 1);
    EXPECT_TRUE(entry.lines.isEmpty());
    EXPECT_TRUE(QFileInfo(entry.folder).isDir());
    EXPECT_EQ(saved(), table.entries());
}

TEST_F(CategoryEdit, FullTableCreatesNothing)
{
    // Fills the table to kMaxCategories in memory only. A refused create therefore leaves no
    // dir_info.obj on disk, which the last check relies on.
    for (int i = 0; i < kMaxCategories; ++i)
        table.entries().append(CategoryEntry{{}, {}, {}, u"c"_s + QString::number(i), box.path(u"c"_s), 1, 0, {}});
    EXPECT_EQ(editor->createCategory({u"新类别"_s, box.path(u"new"_s), 2, u"江苏教育出版社"_s, u"初中"_s, u"数学"_s}), -1);
    EXPECT_EQ(table.entries().size(), kMaxCategories);
    EXPECT_FALSE(QFileInfo::exists(box.path(u"new"_s)));
    EXPECT_FALSE(QFileInfo::exists(table.path()));
}

// The six 数学/初中 rows, taken by ID, give this tree: ID 1 adds grade 七年级:上, chapter 第一章/有理数 and
// section 1.1 正数; ID 2 adds only its section; ID 3 a chapter with no section; ID 4, with no
// chapter, puts 复习题 at the chapter level; ID 5 starts 八年级 with its own 第一章/有理数; ID 6 adds 小结 below
// it.
TEST_F(CategoryEdit, KindTwoBuildsGradesChaptersAndSectionsFromTheCatalogue)
{
    const QString folder = box.path(u"教案"_s);
    const int index = editor->createCategory({u"教案"_s, folder, 2, u"江苏教育出版社"_s, u"初中"_s, u"数学"_s});
    ASSERT_EQ(index, 0);
    const CategoryEntry &entry = table.entries()[0];
    EXPECT_EQ(entry.kind, 2);
    EXPECT_EQ(entry.publisher, u"江苏教育出版社"_s);
    EXPECT_EQ(entry.phase, u"初中"_s);
    EXPECT_EQ(entry.subject, u"数学"_s);
    // The grade and chapter names lose "/", ":" and "?" in their folder, the
    // same in every line below them; a grade with a second chapter adds only
    // the chapter; the next grade's chapter of the same name is its own node.
    const QStringList expected{
        u"七年级:上|七年级上"_s,
        u"  第一章/有理数|七年级上/第一章有理数"_s,
        u"    1.1 正数|七年级上/第一章有理数/1.1 正数"_s,
        u"    1.2 数轴?|七年级上/第一章有理数/1.2 数轴"_s,
        u"  第二章 整式|七年级上/第二章 整式"_s,
        u"  复习题|七年级上/复习题"_s,
        u"八年级|八年级"_s,
        u"  第一章/有理数|八年级/第一章有理数"_s,
        u"    小结|八年级/第一章有理数/小结"_s,
    };
    EXPECT_EQ(entry.lines, expected);
    for (const QString &line : expected)
        EXPECT_TRUE(QFileInfo(folder + u'/' + parseFolderLine(line).relativePath).isDir()) << line.toStdString();
    EXPECT_EQ(progress.title(), u"正在创建类别目录"_s);
    EXPECT_EQ(progress.text(), u"正在自动创建类别目录。请稍等......"_s);
    EXPECT_EQ(progress.maximum(), 6 + 10);
    EXPECT_EQ(saved(), table.entries());
    // The lines make the tree a level-by-level walk can find.
    const auto section = locateNode(table.entries(), {u"教案"_s, u"八年级"_s, u"第一章/有理数"_s, u"小结"_s});
    ASSERT_TRUE(section);
    EXPECT_EQ(section->folder, folder + u"/八年级/第一章有理数/小结/"_s);
}

TEST_F(CategoryEdit, KindTwoWithoutATextbookMakesNoSubCategories)
{
    // A subject with no rows (音乐) and a publisher with no table both still make the category, just
    // without lines. They get indices 0 and 1.
    EXPECT_EQ(editor->createCategory({u"空"_s, box.path(u"空"_s), 2, u"江苏教育出版社"_s, u"初中"_s, u"音乐"_s}), 0);
    EXPECT_EQ(editor->createCategory({u"无"_s, box.path(u"无"_s), 2, u"某出版社"_s, u"初中"_s, u"数学"_s}), 1);
    EXPECT_TRUE(table.entries()[0].lines.isEmpty());
    EXPECT_TRUE(table.entries()[1].lines.isEmpty());
    EXPECT_EQ(saved().size(), 2);
}

TEST_F(CategoryEdit, KindThreeFilesTheFolderAndMirrorsItsSubFolders)
{
    const QString folder = box.path(u"旧资料"_s);
    box.writeFile(u"旧资料/a.doc"_s, "aaa");
    box.writeFile(u"旧资料/b.txt"_s, "bb");
    box.writeFile(u"旧资料/c.xyz"_s, "refused type");
    box.writeFile(u"旧资料/上册/一单元/c.doc"_s, "c");
    box.writeFile(u"旧资料/上册/page.files/inner.doc"_s, "not entered");
    box.writeFile(u"旧资料/下册/d.doc"_s, "d");
    // A record of that name in that folder, even a removed one, is not made again.
    addRecord(u"a.doc"_s, folder + u'/', 2);

    ASSERT_EQ(editor->createCategory({u"旧资料"_s, folder, 3, {}, {}, {}}), 0);
    EXPECT_EQ(table.entries()[0].lines,
              (QStringList{u"上册|上册"_s, u"  一单元|上册/一单元"_s, u"下册|下册"_s}));
    EXPECT_EQ(saved(), table.entries());

    // Four rows: the existing a.doc plus b.txt, c.doc and d.doc. c.xyz has a refused type, and
    // inner.doc lies under page.files, which is not entered.
    EXPECT_EQ(rowCount(), 4);
    EXPECT_EQ(rowCount(u"file_name = 'a.doc'"_s), 1);
    EXPECT_EQ(rowCount(u"file_name = 'inner.doc'"_s), 0);
    EXPECT_EQ(field(u"c.doc"_s, u"path"_s).toString(), folder + u"/上册/一单元/"_s);
    EXPECT_EQ(field(u"d.doc"_s, u"path"_s).toString(), folder + u"/下册/"_s);
    EXPECT_EQ(field(u"b.txt"_s, u"file_code"_s).toString(), u"2!196!196!0!"_s);
    EXPECT_EQ(field(u"b.txt"_s, u"update_state"_s).toInt(), 1);
    EXPECT_EQ(field(u"b.txt"_s, u"user_id"_s).toInt(), 7);
    // A record made from a folder gets an empty phase, while grade and zhang stay NULL.
    EXPECT_EQ(field(u"c.doc"_s, u"phase"_s).toString(), QString());
    EXPECT_TRUE(field(u"c.doc"_s, u"grade"_s).isNull());
    EXPECT_TRUE(field(u"c.doc"_s, u"zhang"_s).isNull());
    // The walk lists page.files as one entry (its type is not accepted).
    EXPECT_EQ(progress.maximum(), 6);
    // The title shows the count against the total once every entry is processed.
    EXPECT_EQ(progress.title(), u"6/6"_s);
}

TEST_F(CategoryEdit, KindThreeNamesVanishedFilesAndGoesOn)
{
    box.writeFile(u"资料/a.doc"_s, "a");
    box.writeFile(u"资料/b.doc"_s, "b");
    box.writeFile(u"资料/c.doc"_s, "c");
    // The hook deletes b.doc after the walk has counted it and before it is read. The maximum > 0
    // guard limits this to a count that found files.
    progress.onMaximum = [&] {
        if (progress.maximum() > 0)
            QFile::remove(box.path(u"资料/b.doc"_s));
    };
    ASSERT_EQ(editor->createCategory({u"资料"_s, box.path(u"资料"_s), 3, {}, {}, {}}), 0);
    EXPECT_EQ(rowCount(), 2);
    ASSERT_EQ(progress.skippedFiles().size(), 1);
    // The skipped entry starts with the file's path; text after the path is allowed.
    EXPECT_TRUE(progress.skippedFiles()[0].startsWith(box.path(u"资料/b.doc"_s)));
}

TEST_F(CategoryEdit, KindThreeStopsWhenTheProgressWindowIsClosed)
{
    box.writeFile(u"资料/a.doc"_s, "a");
    box.writeFile(u"资料/b.doc"_s, "b");
    box.writeFile(u"资料/sub/c.doc"_s, "c");
    // Stopping after the first file keeps that file's record. The sub-folder is not mirrored into
    // lines, yet the category itself is still saved.
    progress.stopAfter = 1;
    ASSERT_EQ(editor->createCategory({u"资料"_s, box.path(u"资料"_s), 3, {}, {}, {}}), 0);
    EXPECT_EQ(rowCount(), 1) << "the record made before closing is kept";
    EXPECT_TRUE(table.entries()[0].lines.isEmpty());
    EXPECT_EQ(saved().size(), 1);
}

// --- Adding a sub-category ------------------------------------------------------------

TEST_F(CategoryEdit, AddSubCategoryPlacesTheLineAfterTheParentsSubTree)
{
    const int c = addCategory(u"cat"_s, {u"A|A"_s, u"  A1|A/A1"_s, u"    A1a|A/A1/A1a"_s, u"B|B"_s});
    EXPECT_EQ(editor->addSubCategory(c, 0, u"新建类别"_s, box.path(u"cat/A/新建类别"_s)), 3);
    EXPECT_EQ(editor->addSubCategory(c, -1, u"C"_s, box.path(u"cat/C"_s)), 5);
    // The folder's trailing slash does not reach the line: the relative path is stored as B/B1.
    EXPECT_EQ(editor->addSubCategory(c, 4, u"B1"_s, box.path(u"cat/B/B1/"_s)), 5);
    EXPECT_EQ(table.entries()[c].lines,
              (QStringList{u"A|A"_s, u"  A1|A/A1"_s, u"    A1a|A/A1/A1a"_s, u"  新建类别|A/新建类别"_s, u"B|B"_s,
                           u"  B1|B/B1"_s, u"C|C"_s}));
    EXPECT_TRUE(QFileInfo(box.path(u"cat/A/新建类别"_s)).isDir());
    EXPECT_TRUE(QFileInfo(box.path(u"cat/B/B1"_s)).isDir());
    EXPECT_EQ(saved(), table.entries());
    // A folder outside the category, or a node that is not there, changes nothing.
    EXPECT_EQ(editor->addSubCategory(c, -1, u"X"_s, box.path(u"elsewhere/X"_s)), -1);
    EXPECT_EQ(editor->addSubCategory(c, 99, u"X"_s, box.path(u"cat/X"_s)), -1);
    EXPECT_EQ(table.entries()[c].lines.size(), 7);
}

// --- Renaming ------------------------------------------------------------------------

struct RenameCase {
    const char *what;
    int line;
    QString newName;
    QString newRelative;
    QStringList lines; // expected afterwards
};

class RenameSubCategory : public CategoryEdit, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameSubCategory, RewritesLinesFolderAndRecordPaths)
{
    const RenameCase &rc = GetParam();
    // The 50%_o'k line carries the LIKE wildcards '%' and '_' and a quote, so the record-path
    // update has to treat them as literal characters.
    const QStringList lines{u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s, u"    第一节|一年级/第一单元/第一节"_s,
                            u"  50%_o'k|一年级/50%_o'k"_s, u"二年级|二年级"_s};
    const int c = addCategory(u"cat"_s, lines);
    const QString base = box.path(u"cat/"_s);
    const QString oldRelative = parseFolderLine(lines[rc.line]).relativePath;
    const QString oldFolder = base + oldRelative + u'/';
    // A file in a sub-folder of the renamed folder shows that the folder moves with its contents.
    box.writeFile(u"cat/"_s + oldRelative + u"/inner/file.doc"_s, "x");
    addRecord(u"direct.doc"_s, oldFolder);
    addRecord(u"deeper.doc"_s, oldFolder + u"inner/"_s);
    // A removed record (state 2) keeps its old path and state.
    addRecord(u"removed.doc"_s, oldFolder, 2);
    // Neighbours whose paths only look alike stay where they are.
    addRecord(u"sibling.doc"_s, base + oldRelative + u"x/"_s);
    // wild.doc's folder would match the pattern 50%_o'k if '%' and '_' acted as wildcards. When
    // the renamed folder contains it anyway (renaming 一年级), the check below is skipped.
    const QString wild = base + u"一年级/50abco'k/"_s;
    addRecord(u"wild.doc"_s, wild);

    ASSERT_TRUE(editor->renameSubCategory(c, rc.line, rc.newName, base + rc.newRelative));
    EXPECT_EQ(table.entries()[c].lines, rc.lines);
    EXPECT_EQ(saved(), table.entries());
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    EXPECT_EQ(box.readFile(u"cat/"_s + rc.newRelative + u"/inner/file.doc"_s), "x");

    const QString newFolder = base + rc.newRelative + u'/';
    EXPECT_EQ(field(u"direct.doc"_s, u"path"_s).toString(), newFolder);
    // A moved record gets update_state 4.
    EXPECT_EQ(field(u"direct.doc"_s, u"update_state"_s).toInt(), 4);
    EXPECT_EQ(field(u"deeper.doc"_s, u"path"_s).toString(), newFolder + u"inner/"_s);
    EXPECT_EQ(field(u"deeper.doc"_s, u"update_state"_s).toInt(), 4);
    EXPECT_EQ(field(u"removed.doc"_s, u"path"_s).toString(), oldFolder);
    EXPECT_EQ(field(u"removed.doc"_s, u"update_state"_s).toInt(), 2);
    EXPECT_EQ(field(u"sibling.doc"_s, u"update_state"_s).toInt(), 1);
    if (!wild.startsWith(oldFolder)) {
        EXPECT_EQ(field(u"wild.doc"_s, u"update_state"_s).toInt(), 1);
    }
    EXPECT_TRUE(prompter.told.isEmpty());
}

// Cases are named by index, because their descriptions contain characters gtest does not allow in
// test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameSubCategory,
    ::testing::Values(
        RenameCase{"with deeper lines", 1, u"单元一"_s, u"一年级/单元一"_s,
                   {u"一年级|一年级"_s, u"  单元一|一年级/单元一"_s, u"    第一节|一年级/单元一/第一节"_s,
                    u"  50%_o'k|一年级/50%_o'k"_s, u"二年级|二年级"_s}},
        RenameCase{"a grade", 0, u"一年级上"_s, u"一年级上"_s,
                   {u"一年级上|一年级上"_s, u"  第一单元|一年级上/第一单元"_s, u"    第一节|一年级上/第一单元/第一节"_s,
                    u"  50%_o'k|一年级上/50%_o'k"_s, u"二年级|二年级"_s}},
        RenameCase{"the last sub-category", 4, u"二年级上"_s, u"二年级上"_s,
                   {u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s, u"    第一节|一年级/第一单元/第一节"_s,
                    u"  50%_o'k|一年级/50%_o'k"_s, u"二年级上|二年级上"_s}},
        RenameCase{"a folder with LIKE and quote characters", 3, u"a%_'b"_s, u"一年级/a%_'b"_s,
                   {u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s, u"    第一节|一年级/第一单元/第一节"_s,
                    u"  a%_'b|一年级/a%_'b"_s, u"二年级|二年级"_s}}),
    [](const auto &info) { return std::to_string(info.index); });

TEST_F(CategoryEdit, FailedRenameChangesNothing)
{
    const QStringList lines{u"A|A"_s, u"  A1|A/A1"_s, u"B|B"_s};
    const int c = addCategory(u"cat"_s, lines);
    box.mkdir(u"cat/A/A1"_s);
    // cat/B already exists because of taken.doc in it, so renaming A to B fails. The table, the
    // file on disk, the record and A's sub-folder must all stay as they were.
    box.writeFile(u"cat/B/taken.doc"_s, "the target exists");
    addRecord(u"r.doc"_s, box.path(u"cat/A/"_s));
    const QByteArray fileBefore = box.readFile(u"computer/dir_info.obj"_s);

    EXPECT_FALSE(editor->renameSubCategory(c, 0, u"B"_s, box.path(u"cat/B"_s)));
    EXPECT_EQ(prompter.told, QStringList{u"提示|修改文件夹名称失败，源文件或目标文件正在被使用！"_s});
    EXPECT_EQ(table.entries()[c].lines, lines);
    EXPECT_EQ(box.readFile(u"computer/dir_info.obj"_s), fileBefore);
    EXPECT_EQ(field(u"r.doc"_s, u"path"_s).toString(), box.path(u"cat/A/"_s));
    EXPECT_EQ(field(u"r.doc"_s, u"update_state"_s).toInt(), 1);
    EXPECT_TRUE(QFileInfo(box.path(u"cat/A/A1"_s)).isDir());
}

TEST_F(CategoryEdit, RebindKeepsFoldersAndRecords)
{
    const int c = addCategory(u"cat"_s, {u"A|A"_s});
    addRecord(u"r.doc"_s, box.path(u"cat/A/"_s));
    // Rebinding changes only the entry's name and folder. The lines, the old folder and the
    // records' paths are left as they were.
    ASSERT_TRUE(editor->rebindCategory(c, u"新名"_s, box.path(u"other"_s)));
    EXPECT_EQ(table.entries()[c].name, u"新名"_s);
    EXPECT_EQ(table.entries()[c].folder, box.path(u"other"_s));
    EXPECT_EQ(table.entries()[c].lines, QStringList{u"A|A"_s});
    EXPECT_EQ(saved(), table.entries());
    EXPECT_TRUE(QFileInfo(box.path(u"cat"_s)).isDir());
    EXPECT_EQ(field(u"r.doc"_s, u"path"_s).toString(), box.path(u"cat/A/"_s));
    EXPECT_EQ(field(u"r.doc"_s, u"update_state"_s).toInt(), 1);
}

// --- Deleting --------------------------------------------------------------------------

TEST_F(CategoryEdit, DeleteCategoryKeepsLaterEntriesWholeAndMarksItsRecords)
{
    addCategory(u"first"_s, {u"A|A"_s}, 1);
    addCategory(u"second"_s, {u"G|G"_s, u"  C|G/C"_s}, 2);
    addCategory(u"third"_s, {u"S|S"_s}, 3);
    const QList<CategoryEntry> later = table.entries().mid(1);
    addRecord(u"in.doc"_s, box.path(u"first/A/"_s));
    // State 12 is one the delete leaves alone, and firstx/ only shares a prefix with first.
    // Neither must be marked.
    addRecord(u"sent.doc"_s, box.path(u"first/"_s), 12);
    addRecord(u"other.doc"_s, box.path(u"second/G/"_s));
    addRecord(u"lookalike.doc"_s, box.path(u"firstx/"_s));
    box.writeFile(u"first/A/in.doc"_s, "keep");

    ASSERT_TRUE(editor->deleteCategory(0, false));
    EXPECT_EQ(table.entries(), later);
    EXPECT_EQ(saved(), later);
    EXPECT_TRUE(prompter.asked.isEmpty());
    // The deleted category's records get update_state 2 and int1 2. With the folder kept (false),
    // no question is asked and its files stay.
    EXPECT_EQ(field(u"in.doc"_s, u"update_state"_s).toInt(), 2);
    EXPECT_EQ(field(u"in.doc"_s, u"int1"_s).toInt(), 2);
    EXPECT_EQ(field(u"sent.doc"_s, u"update_state"_s).toInt(), 12);
    EXPECT_EQ(field(u"other.doc"_s, u"update_state"_s).toInt(), 1);
    EXPECT_EQ(field(u"lookalike.doc"_s, u"update_state"_s).toInt(), 1);
    EXPECT_EQ(box.readFile(u"first/A/in.doc"_s), "keep");
    // The busy flag is up during the pause after the update, and down after it.
    EXPECT_EQ(waits, QList<int>{1000});
    EXPECT_EQ(flagDuringWait, QList<bool>{true});
    EXPECT_FALSE(nat::readLibraryBusyFlag(natLog()));
}

TEST_F(CategoryEdit, BusyFlagIsLoweredWhenTheUpdateFails)
{
    addCategory(u"cat"_s);
    // With the library closed the record update cannot run. deleteCategory still returns true and
    // still lowers the flag after the pause.
    library->close();
    ASSERT_TRUE(editor->deleteCategory(0, false));
    EXPECT_EQ(flagDuringWait, QList<bool>{true});
    EXPECT_FALSE(nat::readLibraryBusyFlag(natLog()));
}

TEST_F(CategoryEdit, DeleteCategoryWithItsFolderAsksFirst)
{
    addCategory(u"cat"_s, {u"A|A"_s});
    box.writeFile(u"cat/A/a.doc"_s, "a");
    // The warning names the folder with a trailing slash added.
    const QString question = u"警告|此操作将删除\""_s + box.path(u"cat"_s) + u"/\"下的所有文件和文件夹,是否继续?"_s;

    // Answering No leaves the entry, the files and the records, and no pause is taken.
    prompter.answers = {false};
    EXPECT_FALSE(editor->deleteCategory(0, true));
    EXPECT_EQ(prompter.asked, QStringList{question});
    EXPECT_EQ(table.entries().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(box.path(u"cat/A/a.doc"_s)));
    EXPECT_TRUE(waits.isEmpty());

    prompter.answers = {true};
    EXPECT_TRUE(editor->deleteCategory(0, true));
    EXPECT_TRUE(table.entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(box.path(u"cat"_s)));
}

TEST_F(CategoryEdit, DeleteRefusesAnUnsafeFolder)
{
    // A category bound to the home folder. Deleting with its folder is refused before any
    // question: one notice is given, and both the entry and home remain.
    CategoryEntry entry;
    entry.name = u"home"_s;
    entry.folder = QDir::homePath();
    table.entries().append(entry);
    prompter.answers = {true};
    EXPECT_FALSE(editor->deleteCategory(0, true));
    EXPECT_TRUE(prompter.asked.isEmpty());
    EXPECT_EQ(prompter.told.size(), 1);
    EXPECT_EQ(table.entries().size(), 1);
    EXPECT_TRUE(QFileInfo(QDir::homePath()).isDir());
}

TEST_F(CategoryEdit, DeletingAFolderLeavesAnotherCategoryInsideIt)
{
    // The "outer/inner" category is added first, as index 0, with its folder inside outer's
    // folder. outer itself is index 1.
    addCategory(u"inner"_s.prepend(u"outer/"_s));
    addCategory(u"outer"_s, {u"A|A"_s});
    box.writeFile(u"outer/A/a.doc"_s, "a");
    box.writeFile(u"outer/inner/keep.doc"_s, "keep");
    addRecord(u"a.doc"_s, box.path(u"outer/A/"_s));
    addRecord(u"keep.doc"_s, box.path(u"outer/inner/"_s));

    prompter.answers = {true};
    // Deleting outer with its folder removes outer/A and marks a.doc. The files and record of the
    // category inside it are kept, and so is that entry.
    ASSERT_TRUE(editor->deleteCategory(1, true));
    EXPECT_EQ(field(u"a.doc"_s, u"update_state"_s).toInt(), 2);
    EXPECT_EQ(field(u"keep.doc"_s, u"update_state"_s).toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(box.path(u"outer/A"_s)));
    EXPECT_EQ(box.readFile(u"outer/inner/keep.doc"_s), "keep");
    EXPECT_EQ(table.entries().size(), 1);
}

TEST_F(CategoryEdit, DeleteSubCategoryRemovesItsSubTreeLinksAndRecords)
{
    const int c = addCategory(u"cat"_s, {u"A|A"_s, u"  A1|A/A1"_s, u"B|B"_s});
    const QString base = box.path(u"cat/"_s);
    // Links A and X sit at the deleted node A and inside its sub-tree; Y sits under B. Records
    // under the sources of A and X, including deeper folders such as src2/X/deep, are marked
    // removed along with the node's own records, while Y and its record stay.
    links = {{u"A"_s, box.path(u"src/A/"_s), base},
             {u"X"_s, box.path(u"src2/X/"_s), base + u"A/A1/"_s},
             {u"Y"_s, box.path(u"src3/Y/"_s), base + u"B/"_s}};
    addRecord(u"a.doc"_s, base + u"A/A1/"_s);
    addRecord(u"linked.doc"_s, box.path(u"src/A/"_s));
    addRecord(u"linked2.doc"_s, box.path(u"src2/X/deep/"_s));
    addRecord(u"kept.doc"_s, box.path(u"src3/Y/"_s));
    addRecord(u"b.doc"_s, base + u"B/"_s);
    box.writeFile(u"cat/A/A1/a.doc"_s, "a");

    prompter.answers = {true};
    ASSERT_TRUE(editor->deleteSubCategory(c, 0, true));
    // One question, for deleting the folder. The category's own folder stays; only A's folder
    // goes.
    EXPECT_EQ(prompter.asked.size(), 1);
    EXPECT_EQ(table.entries()[c].lines, QStringList{u"B|B"_s});
    EXPECT_EQ(saved(), table.entries());
    EXPECT_FALSE(QFileInfo::exists(base + u"A"_s));
    EXPECT_TRUE(QFileInfo(base).isDir());
    EXPECT_EQ(links, (QList<FolderLink>{{u"Y"_s, box.path(u"src3/Y/"_s), base + u"B/"_s}}));
    for (const QString &name : {u"a.doc"_s, u"linked.doc"_s, u"linked2.doc"_s})
        EXPECT_EQ(field(name, u"update_state"_s).toInt(), 2) << name.toStdString();
    EXPECT_EQ(field(u"kept.doc"_s, u"update_state"_s).toInt(), 1);
    EXPECT_EQ(field(u"b.doc"_s, u"update_state"_s).toInt(), 1);
    EXPECT_EQ(waits, QList<int>{1000});
    EXPECT_EQ(flagDuringWait, QList<bool>{false}) << "only a category's deletion raises the flag";
}

TEST_F(CategoryEdit, DeleteSubCategoryWithoutItsOwnLinkKeepsTheLinks)
{
    const int c = addCategory(u"cat"_s, {u"A|A"_s, u"  A1|A/A1"_s});
    const QString base = box.path(u"cat/"_s);
    // No link sits at A itself; only X, inside A1. With false, both the link and A1's folder stay.
    links = {{u"X"_s, box.path(u"src2/X/"_s), base + u"A/A1/"_s}};
    box.mkdir(u"cat/A/A1"_s);
    ASSERT_TRUE(editor->deleteSubCategory(c, 0, false));
    EXPECT_EQ(links.size(), 1);
    EXPECT_TRUE(QFileInfo(base + u"A/A1"_s).isDir());
}

// --- Reordering ----------------------------------------------------------------------

TEST_F(CategoryEdit, MoveCategoryMovesWholeEntries)
{
    addCategory(u"a"_s, {u"A|A"_s}, 1);
    addCategory(u"b"_s, {u"B|B"_s, u"  B1|B/B1"_s}, 2);
    addCategory(u"c"_s, {}, 3);
    const QList<CategoryEntry> e = table.entries();
    // moveCategory(from, before) moves an entry in front of index before; before may equal the
    // count, meaning the end. {0,2} puts a in front of c, giving b a c; {0,3} gives b c a. {0,1}
    // and {1,1} would leave the order as it is, and {3,0} and {0,4} are out of range, so these
    // return false.
    const struct {
        int from, before;
        QList<int> order; // indices into e afterwards; empty: nothing moves
    } cases[] = {
        {0, 2, {1, 0, 2}}, {2, 0, {2, 0, 1}}, {0, 3, {1, 2, 0}}, {1, 0, {1, 0, 2}},
        {0, 1, {}},        {1, 1, {}},        {3, 0, {}},        {0, 4, {}},
    };
    for (const auto &mc : cases) {
        // Each case starts from the original order, both in memory and on disk.
        table.entries() = e;
        ASSERT_TRUE(table.save());
        const bool moved = editor->moveCategory(mc.from, mc.before);
        EXPECT_EQ(moved, !mc.order.isEmpty()) << mc.from << "->" << mc.before;
        QList<CategoryEntry> expected = e;
        if (!mc.order.isEmpty()) {
            expected.clear();
            for (int i : mc.order)
                expected << e[i];
        }
        EXPECT_EQ(table.entries(), expected) << mc.from << "->" << mc.before;
        EXPECT_EQ(saved(), expected) << mc.from << "->" << mc.before;
    }
}

TEST_F(CategoryEdit, MoveSubCategoryMovesItsLineBlockBeforeASibling)
{
    // A line moves together with its whole sub-tree, in front of a sibling at the same level.
    // {3,1} puts A2 in front of A1 with A1a; {4,0} puts B in front of A's block. A line already
    // just in front of the target, a target that is not a sibling, or the line itself are refused
    // with no change.
    const QStringList lines{u"A|A"_s, u"  A1|A/A1"_s, u"    A1a|A/A1/A1a"_s, u"  A2|A/A2"_s, u"B|B"_s};
    const struct {
        int line, before;
        QStringList result; // empty: nothing moves
    } cases[] = {
        {3, 1, {u"A|A"_s, u"  A2|A/A2"_s, u"  A1|A/A1"_s, u"    A1a|A/A1/A1a"_s, u"B|B"_s}},
        {4, 0, {u"B|B"_s, u"A|A"_s, u"  A1|A/A1"_s, u"    A1a|A/A1/A1a"_s, u"  A2|A/A2"_s}},
        {1, 3, {}}, // already in front
        {0, 4, {}}, // already in front
        {1, 4, {}}, // not a sibling
        {2, 3, {}}, // not a sibling
        {1, 1, {}},
    };
    const int c = addCategory(u"cat"_s, lines);
    for (const auto &mc : cases) {
        table.entries()[c].lines = lines;
        ASSERT_TRUE(table.save());
        EXPECT_EQ(editor->moveSubCategory(c, mc.line, mc.before), !mc.result.isEmpty()) << mc.line << "->" << mc.before;
        const QStringList expected = mc.result.isEmpty() ? lines : mc.result;
        EXPECT_EQ(table.entries()[c].lines, expected) << mc.line << "->" << mc.before;
        EXPECT_EQ(saved()[c].lines, expected) << mc.line << "->" << mc.before;
    }
}

// --- Moving records ------------------------------------------------------------------

TEST_F(CategoryEdit, MoveRecordsFilesThemAtTheNode)
{
    const int c = addCategory(u"cat"_s, {u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s});
    const QString base = box.path(u"cat/"_s);
    box.writeFile(u"cat/a.doc"_s, "a");
    box.writeFile(u"cat/一年级/第一单元/here.doc"_s, "here");
    addRecord(u"a.doc"_s, base);
    addRecord(u"missing.doc"_s, base);
    addRecord(u"here.doc"_s, base + u"一年级/第一单元/"_s);

    const int moved = editor->moveRecords({{u"a.doc"_s, base}, {u"missing.doc"_s, base},
                                           {u"here.doc"_s, base + u"一年级/第一单元/"_s}},
                                          c, 1);
    EXPECT_EQ(moved, 1);
    const QString target = base + u"一年级/第一单元/"_s;
    EXPECT_EQ(box.readFile(u"cat/一年级/第一单元/a.doc"_s), "a");
    EXPECT_FALSE(QFileInfo::exists(base + u"a.doc"_s));
    // The moved record is filed at the node: the new path, update_state 4 and deal_state 0.
    // Publisher, phase and subject come from the category entry, grade from the 一年级 line and zhang
    // from the 第一单元 line.
    EXPECT_EQ(field(u"a.doc"_s, u"path"_s).toString(), target);
    EXPECT_EQ(field(u"a.doc"_s, u"update_state"_s).toInt(), 4);
    EXPECT_EQ(field(u"a.doc"_s, u"deal_state"_s).toInt(), 0);
    EXPECT_EQ(field(u"a.doc"_s, u"chubanshe"_s).toString(), u"人民教育出版社"_s);
    EXPECT_EQ(field(u"a.doc"_s, u"phase"_s).toString(), u"小学"_s);
    EXPECT_EQ(field(u"a.doc"_s, u"subject"_s).toString(), u"数学cat"_s);
    EXPECT_EQ(field(u"a.doc"_s, u"grade"_s).toString(), u"一年级"_s);
    EXPECT_EQ(field(u"a.doc"_s, u"zhang"_s).toString(), u"第一单元"_s);
    // A record whose file is gone is removed from the list.
    EXPECT_EQ(prompter.told, QStringList{u"提示|没有在指定的路径中找到该文件，该信息将自动从资源列表中删除。"_s});
    EXPECT_EQ(field(u"missing.doc"_s, u"update_state"_s).toInt(), 2);
    // A record already filed at the node stays as it is.
    EXPECT_EQ(field(u"here.doc"_s, u"update_state"_s).toInt(), 1);
    EXPECT_EQ(field(u"here.doc"_s, u"deal_state"_s).toInt(), 1);
    EXPECT_EQ(progress.text(), u"根据文件大小，操作需要几秒或几分钟。请稍等......"_s);
}

class MoveRecordsOverwrite : public CategoryEdit, public ::testing::WithParamInterface<bool> {};

TEST_P(MoveRecordsOverwrite, AsksBeforeReplacingAFileOfTheSameName)
{
    // The parameter is the answer to the overwrite question. Yes replaces the file in B and moves
    // the record; No leaves both files and the record.
    const bool yes = GetParam();
    const int c = addCategory(u"cat"_s, {u"B|B"_s});
    const QString base = box.path(u"cat/"_s);
    box.writeFile(u"cat/a.doc"_s, "new");
    box.writeFile(u"cat/B/a.doc"_s, "old");
    addRecord(u"a.doc"_s, base);
    prompter.answers = {yes};

    EXPECT_EQ(editor->moveRecords({{u"a.doc"_s, base}}, c, 0), yes ? 1 : 0);
    EXPECT_EQ(prompter.asked, QStringList{u"询问|目的文件夹内包含此文件,是否覆盖?"_s});
    EXPECT_EQ(box.readFile(u"cat/B/a.doc"_s), yes ? "new" : "old");
    EXPECT_EQ(QFileInfo::exists(base + u"a.doc"_s), !yes);
    EXPECT_EQ(field(u"a.doc"_s, u"path"_s).toString(), yes ? base + u"B/"_s : base);
    EXPECT_EQ(field(u"a.doc"_s, u"update_state"_s).toInt(), yes ? 4 : 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, MoveRecordsOverwrite, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Yes" : "No"; });

TEST_F(CategoryEdit, MoveRecordsLeavesARecordWhoseFileCannotMove)
{
    const int c = addCategory(u"cat"_s, {u"B|B"_s});
    const QString base = box.path(u"cat/"_s);
    box.writeFile(u"cat/a.doc"_s, "a");
    box.writeFile(u"cat/b.doc"_s, "b");
    // A folder of the file's name in the target: the move fails there.
    box.mkdir(u"cat/B/a.doc/inside"_s);
    addRecord(u"a.doc"_s, base);
    addRecord(u"b.doc"_s, base);
    prompter.answers = {true};

    EXPECT_EQ(editor->moveRecords({{u"a.doc"_s, base}, {u"b.doc"_s, base}}, c, 0), 1);
    EXPECT_EQ(box.readFile(u"cat/a.doc"_s), "a");
    EXPECT_EQ(field(u"a.doc"_s, u"path"_s).toString(), base);
    EXPECT_EQ(field(u"a.doc"_s, u"update_state"_s).toInt(), 1);
    EXPECT_EQ(progress.skippedFiles().size(), 1);
    EXPECT_EQ(field(u"b.doc"_s, u"path"_s).toString(), base + u"B/"_s);
}
