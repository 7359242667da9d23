// The library's logic without a window: opening local.res, the category
// table and its files, locating nodes, the statements behind nodes and
// searches, and the textbook catalogue.
#include "client/library/catalogue.h"
#include "client/library/categories.h"
#include "client/library/library.h"
#include "client/library/localsearch.h"
#include "client/library/records.h"
#include "common/sqlquote.h"
#include "platform/textfile.h"
#include "tests/support/sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::library;
using namespace Qt::StringLiterals;
using zv::test::Sandbox;

namespace {

// Inserts a record and returns nothing; the values are what the list reads.
void addRecord(store::Database &db, const QString &name, const QString &folder, int state = 1, int share = 1,
               int deal = 0, const QString &code = u"3!1!2!0!"_s, const QString &ken = {})
{
    // ASSERT_TRUE inside a void helper only leaves the helper when it fails, so the calling test
    // goes on and reports the error text. The name, folder and ken go through sqlQuote, so names
    // such as O'Brien.doc can be stored. The code and the three numbers are put into the statement
    // as they are given.
    QString error;
    ASSERT_TRUE(db.exec(u"insert into table_file (file_name,path,file_code,update_state,share,deal_state,ken) values ('"_s
                            + sqlQuote(name) + u"','"_s + sqlQuote(folder) + u"','"_s + code + u"',"_s
                            + QString::number(state) + u',' + QString::number(share) + u',' + QString::number(deal)
                            + u",'"_s + sqlQuote(ken) + u"')"_s,
                        &error))
        << error.toStdString();
}

// Runs a query and gathers the file_name of each row. A failed open is reported together with its
// statement and gives an empty list, so the caller's comparison fails instead of stopping the
// test.
QStringList names(store::Database &db, const QString &statement)
{
    store::ResultSet rs;
    QString error;
    EXPECT_TRUE(rs.open(db, statement, &error)) << statement.toStdString() << ": " << error.toStdString();
    QStringList list;
    // first() is false on an empty result, so a statement that matches nothing gives an empty
    // list.
    for (bool row = rs.first(); row; row = rs.next())
        list << rs.field(u"file_name"_s).toString();
    return list;
}

} // namespace

// --- The library object --------------------------------------------------------

TEST(LocalLibrary, CreatesLocalResWithTheSchemaWhenMissing)
{
    Sandbox box;
    // The folder is given here without a trailing slash, while other tests pass "computer/". Both
    // forms end in the same computer/local.res.
    LocalLibrary library(box.path(u"computer"_s));
    QString error;
    ASSERT_TRUE(library.open(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.path(u"computer/local.res"_s)));
    EXPECT_TRUE(library.ADODataSet1.isOpen());
    EXPECT_EQ(library.ADODataSet1.recordCount(), 0);
    // The node opens the same file and finds the table it expects.
    store::Database node;
    ASSERT_TRUE(node.open(box.path(u"computer/local.res"_s), &error)) << error.toStdString();
    // The insert leaves out share, so the value 1 read back later comes from the table's own
    // default.
    EXPECT_TRUE(node.exec(u"insert into table_file (file_name,path,file_code,update_state) values ('a.doc','/t/','1!1!1!0!',1)"_s, &error))
        << error.toStdString();
    // The data set holds the rows it read when it was opened, so it must be re-queried before it
    // can see the row written through the other handle.
    ASSERT_TRUE(library.ADODataSet1.requery(&error));
    EXPECT_EQ(library.ADODataSet1.recordCount(), 1);
    EXPECT_EQ(library.ADODataSet1.field(u"share"_s).toInt(), 1) << "a new row is offered";
}

TEST(LocalLibrary, ReopenReadsAFileReplacedOnDisk)
{
    Sandbox box;
    LocalLibrary library(box.path(u"computer/"_s));
    ASSERT_TRUE(library.open());
    addRecord(library.database(), u"old.doc"_s, u"/t/"_s);
    // A restored copy with another record replaces the file.
    {
        store::Database other;
        ASSERT_TRUE(store::createLibrary(box.path(u"restored.res"_s)));
        ASSERT_TRUE(other.open(box.path(u"restored.res"_s)));
        addRecord(other, u"restored.doc"_s, u"/t/"_s);
    }
    // The library lets go of local.res before the file and the -wal and -shm files beside it are
    // removed. No leftover state of the old file is then read along with the copy.
    library.close();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(box.path(u"computer/local.res"_s) + QString::fromLatin1(suffix));
    ASSERT_TRUE(QFile::copy(box.path(u"restored.res"_s), box.path(u"computer/local.res"_s)));
    // One row, named restored.doc, proves that reopen read the new file and not the old.doc row
    // added before.
    ASSERT_TRUE(library.reopen());
    ASSERT_EQ(library.ADODataSet1.recordCount(), 1);
    EXPECT_EQ(library.ADODataSet1.field(u"file_name"_s).toString(), u"restored.doc"_s);
}

TEST(LocalLibrary, RemovalStateFollowsTheHolderCount)
{
    Sandbox box;
    LocalLibrary library(box.path(u"computer/"_s));
    ASSERT_TRUE(library.open());
    // twice.doc is held twice, in /a/ and /b/, under the same code. only.doc and O'Brien.doc each
    // have one holder.
    addRecord(library.database(), u"only.doc"_s, u"/a/"_s, 1, 1, 0, u"1!1!1!0!"_s);
    addRecord(library.database(), u"twice.doc"_s, u"/a/"_s, 0, 1, 0, u"2!2!2!0!"_s);
    addRecord(library.database(), u"twice.doc"_s, u"/b/"_s, 4, 1, 0, u"2!2!2!0!"_s);
    addRecord(library.database(), u"O'Brien.doc"_s, u"/a/"_s, 1, 1, 0, u"3!3!3!0!"_s);
    ASSERT_TRUE(library.show(kAllRecordsStatement + u" order by id"_s));
    // holderCount matches on code and name together, so the two twice.doc rows in different
    // folders count as 2.
    EXPECT_EQ(library.holderCount(u"2!2!2!0!"_s, u"twice.doc"_s), 2);
    EXPECT_EQ(library.holderCount(u"3!3!3!0!"_s, u"O'Brien.doc"_s), 1);

    const struct {
        qsizetype row;
        int state;
    } cases[] = {{0, 2}, {1, 12}, {3, 2}};
    for (const auto &c : cases) {
        // Rows keep their positions after a removal, which moveTo(3) and moveTo(2) rely on. The
        // removal changes the row's update_state and leaves the row in the data set.
        ASSERT_TRUE(library.ADODataSet1.moveTo(c.row));
        ASSERT_TRUE(library.removeCurrentRecord());
        EXPECT_EQ(library.ADODataSet1.field(u"update_state"_s).toInt(), c.state) << c.row;
    }
    // The second holder of twice.doc is now the only one: its removal is announced.
    ASSERT_TRUE(library.ADODataSet1.moveTo(2));
    ASSERT_TRUE(library.removeCurrentRecord());
    EXPECT_EQ(library.ADODataSet1.field(u"update_state"_s).toInt(), 2);

    // Exactly one name comes back. Of all the rows now in state 2, only the inserted removal row
    // carries int1 = 2, even though O'Brien.doc's own row is also in state 2.
    ASSERT_TRUE(library.insertRemovalRecord(u"3!3!3!0!"_s, u"O'Brien.doc"_s));
    EXPECT_EQ(names(library.database(), u"select * from table_file where int1 = 2 and update_state = 2"_s),
              QStringList{u"O'Brien.doc"_s});
}

TEST(Records, ARenameWhoseRecordCannotBeStoredPutsTheFileBack)
{
    Sandbox box;
    LocalLibrary library(box.path(u"computer/"_s));
    ASSERT_TRUE(library.open());
    box.writeFile(u"t/a.doc"_s, "abc");
    // The record points at a real file in t/, so saving a new name has a file on disk to rename.
    addRecord(library.database(), u"a.doc"_s, box.path(u"t/"_s), 1, 1, 0, u"3!294!294!0!"_s);
    // Every change of the table is refused from now on.
    ASSERT_TRUE(library.execSql(u"create trigger refuse before update on table_file begin select raise(abort, 'refused'); end"_s));
    ASSERT_TRUE(library.show(kAllRecordsStatement));
    RecordDetails values;
    values.fileName = u"b.doc"_s;
    // Only fileName is set, so the rename is the one change saveRecord has to store for row 0.
    const SaveResult result = saveRecord(library, 0, values);
    EXPECT_EQ(result.kind, SaveResult::RenameFailed);
    EXPECT_EQ(result.message, u"修改文件名称失败，文件可能正在被使用！"_s);
    EXPECT_TRUE(QFileInfo::exists(box.path(u"t/a.doc"_s)));
    EXPECT_FALSE(QFileInfo::exists(box.path(u"t/b.doc"_s)));
    EXPECT_TRUE(names(library.database(), u"select * from table_file where update_state = 2"_s).isEmpty())
        << "no removal is announced for a name the file still has";
}

// --- dir_info.obj ------------------------------------------------------------------

namespace {

// Builds one entry of the category file as its lines: name, folder, publisher, subject, phase,
// kind, reserved, a count, and then the folder lines. The count defaults to the number of folder
// lines, and a given count overrides it to build damaged files. For example, entryLines("试卷")
// gives 8 lines ending with "0".
QStringList entryLines(const QString &name, const QStringList &folderLines = {}, const QString &count = {})
{
    return QStringList{name, u"/home/t/"_s + name, u"人民教育出版社"_s, u"数学"_s, u"小学"_s, u"2"_s, u"7"_s,
                       count.isEmpty() ? QString::number(folderLines.size()) : count}
           + folderLines;
}

} // namespace

TEST(CategoryFile, ExactLayoutRoundTrips)
{
    const QStringList folderLines{u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s, u"二年级|二年级"_s};
    // The first entry takes 8 head lines plus 3 folder lines, and the second takes 8 head lines
    // with a count of 0: 19 lines in all.
    const QStringList lines = entryLines(u"教案"_s, folderLines) + entryLines(u"试卷"_s);
    const CategoryFile file = parseCategoryLines(lines);
    ASSERT_EQ(file.entries.size(), 2);
    const CategoryEntry &e = file.entries[0];
    EXPECT_EQ(e.name, u"教案"_s);
    EXPECT_EQ(e.folder, u"/home/t/教案"_s);
    EXPECT_EQ(e.publisher, u"人民教育出版社"_s);
    EXPECT_EQ(e.subject, u"数学"_s);
    EXPECT_EQ(e.phase, u"小学"_s);
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.reserved, 7);
    EXPECT_EQ(e.lines, folderLines);
    EXPECT_TRUE(file.problem().isEmpty());
    // Writing the parsed entries back must give the input lines exactly, in the same order and
    // with the same counts.
    EXPECT_EQ(categoryFileLines(file.entries, file.keptLines), lines);

    // On disk: GB18030 with CR LF, nothing before or after the entries.
    Sandbox box;
    CategoryTable table(box.path(u"computer/dir_info.obj"_s));
    // load returns a message and no status flag. An empty message means nothing went wrong.
    EXPECT_TRUE(table.load().isEmpty()) << "a missing file is an empty table";
    EXPECT_TRUE(table.entries().isEmpty());
    // entries() hands back the table's own list, so assigning to it changes what save writes.
    table.entries() = file.entries;
    ASSERT_TRUE(table.save());
    const QByteArray bytes = box.readFile(u"computer/dir_info.obj"_s);
    EXPECT_TRUE(bytes.startsWith(QByteArray("\xbd\xcc\xb0\xb8\r\n")));
    // The last line is the count 0 of 试卷, which has no folder lines, followed by CR LF. Nothing
    // comes after it.
    EXPECT_TRUE(bytes.endsWith("\r\n0\r\n"));
    // A fresh table on the same path must read back equal entries. indexOf finds an entry by name
    // and gives -1 for a name that is not there.
    CategoryTable again(table.path());
    EXPECT_TRUE(again.load().isEmpty());
    EXPECT_EQ(again.entries(), file.entries);
    EXPECT_EQ(again.indexOf(u"试卷"_s), 1);
    EXPECT_EQ(again.indexOf(u"论文"_s), -1);
}

TEST(CategoryFile, DamagedFilesLoadWhatFitsSayWhatAndKeepTheRest)
{
    QStringList full;
    // Each entry here is 9 lines long: an 8-line head plus one folder line.
    for (int i = 0; i < kMaxCategories + 3; ++i)
        full += entryLines(u"c"_s + QString::number(i), {u"a|a"_s});
    // "one" takes 8 lines. "two" would take 10 lines, but mid(0, 9) keeps only its head and its
    // first folder line, so the file ends in the middle of "two".
    const QStringList cut = entryLines(u"one"_s) + entryLines(u"two"_s, {u"a|a"_s, u"b|b"_s}).mid(0, 9);
    const QStringList badCount = entryLines(u"one"_s) + entryLines(u"two"_s, {}, u"x"_s);
    const QStringList hugeCount = entryLines(u"one"_s) + entryLines(u"two"_s, {}, u"2000000000"_s);
    const QStringList negative = entryLines(u"one"_s) + entryLines(u"two"_s, {}, u"-1"_s);
    const QStringList headOnly = entryLines(u"one"_s) + QStringList{u"two"_s, u"/x"_s};

    const struct {
        const char *what;
        QStringList lines;
        int loaded;
        int notLoaded;
        bool cutShort;
    } cases[] = {
        {"more than 1000 entries", full, kMaxCategories, 3, false},
        {"cut inside the folder lines", cut, 1, 0, true},
        {"a count that is no number", badCount, 1, 0, true},
        {"a count beyond the file", hugeCount, 1, 0, true},
        {"a negative count", negative, 1, 0, true},
        {"cut inside the head", headOnly, 1, 0, true},
    };
    for (const auto &c : cases) {
        const CategoryFile file = parseCategoryLines(c.lines);
        EXPECT_EQ(file.entries.size(), c.loaded) << c.what;
        EXPECT_EQ(file.entriesNotLoaded, c.notLoaded) << c.what;
        EXPECT_EQ(file.cutShort, c.cutShort) << c.what;
        EXPECT_FALSE(file.problem().isEmpty()) << c.what;
        // Written back unchanged: nothing that was read is lost.
        EXPECT_EQ(categoryFileLines(file.entries, file.keptLines), c.lines) << c.what;
    }

    // Through the table: the message comes back, and a save after a change
    // keeps what was not loaded.
    Sandbox box;
    ASSERT_TRUE(platform::writeLines(box.path(u"dir_info.obj"_s), cut));
    CategoryTable table(box.path(u"dir_info.obj"_s));
    EXPECT_EQ(table.load(), parseCategoryLines(cut).problem());
    // Entry 0 is "one", the only entry that loaded from the cut file. It gets one more folder
    // line.
    table.entries()[0].lines << u"新|新"_s;
    ASSERT_TRUE(table.save());
    const auto written = platform::readLines(box.path(u"dir_info.obj"_s));
    ASSERT_TRUE(written);
    // cut has 17 lines. After the save there are 18: the 8 head lines of "one", its new folder
    // line, and then the 9 kept lines.
    EXPECT_EQ(written->size(), cut.size() + 1);
    // The last 9 lines equal cut.mid(8). These are the unfinished lines of "two", written back
    // untouched after "one".
    EXPECT_EQ(written->mid(written->size() - 9), cut.mid(8));
}

TEST(CategoryFile, AnUnreadableFileIsNeverReplaced)
{
    Sandbox box;
    // Larger than any text file the programs read.
    QFile big(box.path(u"dir_info.obj"_s));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize pads the file to one byte over kMaxTextFileBytes, which is enough to make it
    // unreadable as text.
    ASSERT_TRUE(big.resize(platform::kMaxTextFileBytes + 1));
    big.close();
    CategoryTable table(box.path(u"dir_info.obj"_s));
    EXPECT_FALSE(table.load().isEmpty());
    EXPECT_TRUE(table.entries().isEmpty());
    table.entries().append(CategoryEntry{});
    table.entries()[0].name = u"新"_s;
    // Because the load failed, save refuses to write, and the oversized file keeps its exact size.
    EXPECT_FALSE(table.save());
    EXPECT_EQ(QFileInfo(box.path(u"dir_info.obj"_s)).size(), platform::kMaxTextFileBytes + 1);
}

TEST(Records, DeletingFilesStaysInsideTheRecordsFolder)
{
    Sandbox box;
    LocalLibrary library(box.path(u"computer/"_s));
    ASSERT_TRUE(library.open());
    box.writeFile(u"t/a.doc"_s, "a");
    box.writeFile(u"outside.doc"_s, "o");
    addRecord(library.database(), u"a.doc"_s, box.path(u"t/"_s), 1, 1, 0, u"1!1!1!0!"_s);
    // The name "../outside.doc" leads out of t/ to a real file one level up.
    addRecord(library.database(), u"../outside.doc"_s, box.path(u"t/"_s), 1, 1, 0, u"2!2!2!0!"_s);
    // A record with no file name must not lead deleteRecords to remove the folder t itself.
    addRecord(library.database(), u""_s, box.path(u"t/"_s), 1, 1, 0, u"3!3!3!0!"_s);
    ASSERT_TRUE(library.show(kAllRecordsStatement + u" order by id"_s));
    deleteRecords(library, {0, 1, 2}, true);
    EXPECT_FALSE(QFileInfo::exists(box.path(u"t/a.doc"_s)));
    EXPECT_TRUE(QFileInfo::exists(box.path(u"outside.doc"_s)));
    EXPECT_TRUE(QFileInfo(box.path(u"t"_s)).isDir());
    // All three rows go, including the two whose files were left alone, so the records are removed
    // whether or not a file was deleted.
    EXPECT_EQ(library.ADODataSet1.recordCount(), 0) << "all three records are removed";
}

// --- Folder lines and locating ---------------------------------------------------------

TEST(FolderLines, IndentationNameAndRelativePath)
{
    const struct {
        QString line;
        int indent;
        QString name;
        QString relative;
    } cases[] = {
        {u"一年级|一年级"_s, 0, u"一年级"_s, u"一年级"_s},
        {u"  第一单元|一年级/第一单元"_s, 2, u"第一单元"_s, u"一年级/第一单元"_s},
        {u"   三个空格|a/b"_s, 2, u"三个空格"_s, u"a/b"_s},
        {u"名字|另一个|x"_s, 0, u"名字"_s, u"另一个|x"_s},
        {u"无竖线"_s, 0, u"无竖线"_s, QString()},
    };
    for (const auto &c : cases) {
        const FolderLine l = parseFolderLine(c.line);
        EXPECT_EQ(l.indent, c.indent) << c.line.toStdString();
        EXPECT_EQ(l.name, c.name) << c.line.toStdString();
        EXPECT_EQ(l.relativePath, c.relative) << c.line.toStdString();
    }
    // folderLineText takes a level and not a count of spaces: level 1 is written as two spaces.
    EXPECT_EQ(folderLineText(1, u"第一单元"_s, u"一年级/第一单元"_s), u"  第一单元|一年级/第一单元"_s);
}

TEST(FolderLines, SubTreeFromIndentation)
{
    const QStringList lines{
        u"A|A"_s,        // 0: child of the category
        u"  B|A/B"_s,    // 1: child of A
        u"    C|A/B/C"_s, // 2: child of B
        u"  D|A/D"_s,    // 3: climbs one level: sibling of B
        u"        X|x"_s, // 4: jumps: no node
        u"  E|A/E"_s,    // 5: sibling of D
        u"    F|A/E/F"_s, // 6: child of E
        u"G|G"_s,        // 7: child of the category
    };
    EXPECT_EQ(subTreeParents(lines), (QList<int>{kCategoryParent, 0, 1, 0, kNoNode, 0, 5, kCategoryParent}));
    // A first line that is already indented has no parent to hang from, so it gets kNoNode.
    EXPECT_EQ(subTreeParents({u"  orphan|o"_s, u"A|A"_s}), (QList<int>{kNoNode, kCategoryParent}));
}

TEST(FolderLines, PlacementOfANewSubCategory)
{
    QStringList lines{u"A|A"_s, u"  B|A/B"_s, u"    C|A/B/C"_s, u"D|D"_s};
    // The new line goes after the parent's last descendant, one level deeper. B (index 1) has
    // child C at index 2, so N is inserted at 3 with four spaces. The function returns that index.
    EXPECT_EQ(insertSubCategoryLine(lines, 1, u"N"_s, u"A/B/N"_s), 3);
    EXPECT_EQ(lines[3], u"    N|A/B/N"_s);
    // After the first insert the lines are A, B, C, N, D. D is at index 4 and has no children, so
    // M goes right after it at 5.
    EXPECT_EQ(insertSubCategoryLine(lines, 4, u"M"_s, u"D/M"_s), 5);
    EXPECT_EQ(lines[5], u"  M|D/M"_s);
    // kCategoryParent appends the line at the end with no indent.
    EXPECT_EQ(insertSubCategoryLine(lines, kCategoryParent, u"Z"_s, u"Z"_s), 6);
    EXPECT_EQ(lines[6], u"Z|Z"_s);
}

TEST(LocateNode, FolderRelativePathAndIndexLevelByLevel)
{
    CategoryEntry other;
    other.name = u"试卷"_s;
    other.folder = u"/d/试卷"_s;
    CategoryEntry lessons;
    lessons.name = u"教案"_s;
    lessons.folder = u"/d/教案"_s;
    // Two lines share the display name 第一单元 but carry different relative paths after the bar. The
    // located folder is built from the path after the bar.
    lessons.lines = QStringList{u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s, u"二年级|二年级"_s,
                                u"  第一单元|二年级/单元一"_s};
    CategoryEntry quote;
    quote.name = u"O'Neil"_s;
    quote.folder = u"/d/O'Neil/"_s;
    // The category folders are given without a trailing slash, except O'Neil's. The cases show
    // that the located folder always ends in exactly one slash.
    const QList<CategoryEntry> entries{other, lessons, quote};

    const struct {
        QStringList path;
        QString folder;
        QString relative;
        int index;
        int line;
    } cases[] = {
        {{u"教案"_s}, u"/d/教案/"_s, QString(), 1, -1},
        {{u"教案"_s, u"一年级"_s, u"第一单元"_s}, u"/d/教案/一年级/第一单元/"_s, u"一年级/第一单元"_s, 1, 1},
        // The same name under another parent: the forward walk tells them apart.
        {{u"教案"_s, u"二年级"_s, u"第一单元"_s}, u"/d/教案/二年级/单元一/"_s, u"二年级/单元一"_s, 1, 3},
        {{u"教案"_s, u"二年级"_s}, u"/d/教案/二年级/"_s, u"二年级"_s, 1, 2},
        {{u"O'Neil"_s}, u"/d/O'Neil/"_s, QString(), 2, -1},
    };
    for (const auto &c : cases) {
        const auto location = locateNode(entries, c.path);
        ASSERT_TRUE(location) << c.path.join(u'>').toStdString();
        EXPECT_EQ(location->folder, c.folder);
        EXPECT_EQ(location->relativePath, c.relative);
        EXPECT_EQ(location->categoryIndex, c.index);
        EXPECT_EQ(location->lineIndex, c.line);
    }
    EXPECT_FALSE(locateNode(entries, {u"论文"_s}));
    EXPECT_FALSE(locateNode(entries, {u"教案"_s, u"三年级"_s}));
    // Each name in the path is looked up only among the children of the node before it, one level
    // at a time.
    EXPECT_FALSE(locateNode(entries, {u"教案"_s, u"第一单元"_s})) << "a level-1 name is not found at level 0";
}

// --- dir.obj ---------------------------------------------------------------------

TEST(FolderLinks, ReadWriteAndACutLink)
{
    Sandbox box;
    // Each link holds a name, the linked folder, and the folder it hangs under. The rows in the
    // node statements below rely on this order.
    const QList<FolderLink> links{{u"照片"_s, u"/media/u/照片/"_s, u"/d/教案/"_s},
                                  {u"O'Neil"_s, u"/x/O'Neil/"_s, u"/d/"_s}};
    ASSERT_TRUE(writeFolderLinks(box.path(u"dir.obj"_s), links));
    FolderLinkFile read = readFolderLinks(box.path(u"dir.obj"_s));
    EXPECT_EQ(read.links, links);
    EXPECT_FALSE(read.cutShort);

    // Each link takes three lines. Five lines give one whole link plus a broken one, which is
    // dropped and marks the file as cut short.
    box.writeFile(u"dir.obj"_s, "a\r\n/s/\r\n/d/\r\nb\r\n/t/\r\n");
    read = readFolderLinks(box.path(u"dir.obj"_s));
    EXPECT_TRUE(read.cutShort);
    ASSERT_EQ(read.links.size(), 1);
    EXPECT_EQ(read.links[0].name, u"a"_s);

    box.writeFile(u"dir.obj"_s, "");
    EXPECT_TRUE(readFolderLinks(box.path(u"dir.obj"_s)).links.isEmpty());
    // An empty file and a missing file both give no links.
    EXPECT_TRUE(readFolderLinks(box.path(u"missing.obj"_s)).links.isEmpty());

    // A folder where the file should be cannot be replaced: the write fails.
    ASSERT_TRUE(box.mkdir(u"blocked"_s));
    EXPECT_FALSE(writeFolderLinks(box.path(u"blocked"_s), links));
}

// --- Statements behind nodes -------------------------------------------------------

TEST(NodeStatements, FixedNodesAndCaptions)
{
    // The live rows are those not in the removed states 2 and 12, the same states that record
    // removal sets.
    const QString live = u"select * from table_file where ( update_state <> 2 ) and ( update_state <> 12 )"_s;
    EXPECT_EQ(nodeStatement(NodeKind::Local), live);
    EXPECT_EQ(nodeStatement(NodeKind::Downloaded), live + u" and ( deal_state <> 0 )"_s);
    // Wizard and Software both add a path of a single space.
    EXPECT_EQ(nodeStatement(NodeKind::Wizard), live + u" and ( path = ' ')"_s);
    EXPECT_EQ(nodeStatement(NodeKind::Software), live + u" and ( path = ' ')"_s);

    EXPECT_EQ(nodeCaption(NodeKind::Local, kNodeLocal, 5), u"本地资源列表：5 条记录"_s);
    EXPECT_EQ(nodeCaption(NodeKind::Downloaded, kNodeDownloaded, 3), u"已下资源列表：3 条记录"_s);
    // A sub-category caption puts a space between the node's text and the label.
    EXPECT_EQ(nodeCaption(NodeKind::SubCategory, u"一年级"_s, 0), u"一年级 资源列表：0 条记录"_s);
    // nodeCaption gives no caption at all for Wizard and Software nodes.
    EXPECT_FALSE(nodeCaption(NodeKind::Wizard, kNodeWizard, 2));
    EXPECT_FALSE(nodeCaption(NodeKind::Software, kNodeSoftware, 2));
}

TEST(NodeStatements, CategoryViewsOnARealLibrary)
{
    Sandbox box;
    LocalLibrary library(box.path(u"computer/"_s));
    ASSERT_TRUE(library.open());
    store::Database &db = library.database();
    addRecord(db, u"a.doc"_s, u"/d/教案/"_s);
    addRecord(db, u"b.doc"_s, u"/d/教案/一年级/"_s);
    addRecord(db, u"hidden.doc"_s, u"/d/教案/"_s, 1, 0);  // not shared
    addRecord(db, u"gone.doc"_s, u"/d/教案/"_s, 2);       // removed
    addRecord(db, u"gone2.doc"_s, u"/d/教案/"_s, 12);     // removed
    addRecord(db, u"other.doc"_s, u"/d/教案2/"_s);        // a sibling folder sharing the prefix text
    addRecord(db, u"pct.doc"_s, u"/d/50%_[x]/"_s);
    addRecord(db, u"pct-other.doc"_s, u"/d/50abc/"_s);
    addRecord(db, u"quote.doc"_s, u"/d/O'Neil/"_s);
    addRecord(db, u"linked.doc"_s, u"/media/照片/"_s);
    addRecord(db, u"below.doc"_s, u"/media/深处/"_s);
    // dl.doc is the only record with deal_state set, so it is the only one the Downloaded node
    // lists.
    addRecord(db, u"dl.doc"_s, u"/dl/"_s, 1, 1, 1);

    // 照片 hangs at the category folder, 深处 hangs one level below it, and 别处 hangs elsewhere. Only
    // the first two should add rows to the 教案 views.
    const QList<FolderLink> links{{u"照片"_s, u"/media/照片/"_s, u"/d/教案/"_s},
                                  {u"深处"_s, u"/media/深处/"_s, u"/d/教案/一年级/"_s},
                                  {u"别处"_s, u"/elsewhere/"_s, u"/x/"_s}};
    const struct {
        NodeKind kind;
        QString folder;
        QString text;
        QStringList expected;
    } cases[] = {
        {NodeKind::Category, u"/d/教案/"_s, u"教案"_s, {u"a.doc"_s, u"b.doc"_s, u"below.doc"_s, u"linked.doc"_s}},
        {NodeKind::SubCategory, u"/d/教案/照片/"_s, u"照片"_s, {u"linked.doc"_s}},
        {NodeKind::SubCategory, u"/d/教案/一年级/"_s, u"一年级"_s, {u"b.doc"_s, u"below.doc"_s}},
        {NodeKind::Category, u"/d/50%_[x]/"_s, u"50%"_s, {u"pct.doc"_s}},
        {NodeKind::Category, u"/d/O'Neil/"_s, u"O'Neil"_s, {u"quote.doc"_s}},
        {NodeKind::Downloaded, {}, kNodeDownloaded, {u"dl.doc"_s}},
        {NodeKind::Wizard, {}, kNodeWizard, {}},
    };
    for (const auto &c : cases) {
        const QString statement = nodeStatement(c.kind, c.folder, c.text, links);
        QStringList got = names(db, statement);
        got.sort();
        EXPECT_EQ(got, c.expected) << statement.toStdString();
    }
    // Of the 12 rows inserted, only the two in states 2 and 12 are dropped, which leaves 10.
    // hidden.doc counts here, so share only limits the category views.
    EXPECT_EQ(names(db, nodeStatement(NodeKind::Local)).size(), 10);
    // The link of the node itself comes first, then the links below it.
    EXPECT_EQ(nodeStatement(NodeKind::Category, u"/d/教案/"_s, u"教案"_s, links).count(u"path like"_s), 3);
}

TEST(NodeStatements, ACategoryViewListsAtMostAHundred)
{
    Sandbox box;
    LocalLibrary library(box.path(u"computer/"_s));
    ASSERT_TRUE(library.open());
    for (int i = 0; i < 120; ++i)
        addRecord(library.database(), u"f"_s + QString::number(i) + u".doc"_s, u"/d/c/"_s);
    ASSERT_TRUE(library.show(nodeStatement(NodeKind::Category, u"/d/c/"_s, u"c"_s)));
    // 120 rows lie in the folder, but a category view returns only 100 of them.
    EXPECT_EQ(library.ADODataSet1.recordCount(), 100);
}

// --- Local search ---------------------------------------------------------------------

TEST(LocalSearch, SeparatorsAndWords)
{
    const struct {
        QString text;
        QStringList words;
    } cases[] = {
        {u"数学，教案"_s, {u"数学"_s, u"教案"_s}},
        {u"，，，"_s, {}},
        {u"O'Brien's"_s, {u"O"_s, u"Brien"_s, u"s"_s}},
        {u"a%b_c*d"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
        {u"一……二…三"_s, {u"一"_s, u"二…三"_s}},
        {u"甲　乙、丙《丁》戊"_s, {u"甲"_s, u"乙"_s, u"丙"_s, u"丁"_s, u"戊"_s}},
        {u"謀略\\方法"_s, {u"謀略"_s, u"方法"_s}},
        {u"  前后  "_s, {u"前后"_s}},
        {u"x[1]"_s, {u"x[1]"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keywordWords(c.text), c.words) << c.text.toStdString();
    // Runs of commas and spaces fold into one space, and the ends are trimmed.
    EXPECT_EQ(replaceSeparators(u"a, b,,c  "_s), u"a b c"_s);

    // Longer than the working buffer: cut at a whole character.
    const QStringList long1 = keywordWords(QString(600, u'数'));
    ASSERT_EQ(long1.size(), 1);
    // Of the 600 characters, the first 511 are kept.
    EXPECT_EQ(long1[0].size(), 511);
}

TEST(LocalSearch, StatementsFindWhatTheyShould)
{
    Sandbox box;
    LocalLibrary library(box.path(u"computer/"_s));
    ASSERT_TRUE(library.open());
    store::Database &db = library.database();
    addRecord(db, u"数学练习.doc"_s, u"/d/教案/"_s);
    // 语文.doc matches 教案 only through its ken, which shows that ken is searched as well as the file
    // name.
    addRecord(db, u"语文.doc"_s, u"/d/试卷/"_s, 1, 1, 0, u"1!1!1!0!"_s, u"教案设计"_s);
    addRecord(db, u"英语.doc"_s, u"/d/教案/"_s);
    // 数学旧.doc is in state 2, so no search returns it.
    addRecord(db, u"数学旧.doc"_s, u"/d/教案/"_s, 2);
    addRecord(db, u"O'Brien 50%.doc"_s, u"/d/O'Neil/"_s);
    addRecord(db, u"x[1].doc"_s, u"/d/教案/"_s);
    addRecord(db, u"x1.doc"_s, u"/d/教案/"_s);
    auto sorted = [&](const QString &statement) {
        QStringList got = names(db, statement);
        got.sort();
        return got;
    };
    // The words are joined with or, so either word is enough. Each word is searched in file_name,
    // ken and resume.
    EXPECT_EQ(sorted(keywordStatement(keywordWords(u"数学，教案"_s), kWholeLibraryScope)),
              (QStringList{u"数学练习.doc"_s, u"语文.doc"_s}));
    // Limiting to /d/教案/ drops 语文.doc, whose path is /d/试卷/.
    EXPECT_EQ(sorted(keywordStatement(keywordWords(u"数学，教案"_s), folderScope(u"/d/教案/"_s))),
              QStringList{u"数学练习.doc"_s});
    // x1.doc is not returned, so the brackets in x[1] are matched literally.
    EXPECT_EQ(sorted(keywordStatement(keywordWords(u"x[1]"_s), kWholeLibraryScope)), QStringList{u"x[1].doc"_s});
    EXPECT_EQ(sorted(keywordStatement(keywordWords(u"Brien"_s), folderScope(u"/d/O'Neil/"_s))),
              QStringList{u"O'Brien 50%.doc"_s});

    FieldSearch apostrophe;
    apostrophe.fileName = u"O'Brien"_s;
    EXPECT_EQ(sorted(fieldStatement(apostrophe, kWholeLibraryScope)), QStringList{u"O'Brien 50%.doc"_s});
    FieldSearch percent;
    percent.fileName = u"50%"_s;
    EXPECT_EQ(sorted(fieldStatement(percent, kWholeLibraryScope)), QStringList{u"O'Brien 50%.doc"_s})
        << "a % is searched for as itself, not as any run";
    FieldSearch nothing;
    // An empty FieldSearch adds no conditions and lists every live row in the scope.
    EXPECT_EQ(sorted(fieldStatement(nothing, folderScope(u"/d/试卷/"_s))), QStringList{u"语文.doc"_s});
}

TEST(LocalSearch, FieldStatementText)
{
    FieldSearch f;
    f.fileName = u"a"_s;
    f.subject = u"数学"_s;
    f.grade = u"三年级"_s;
    f.stars = 4;
    // The base condition id>=0 is always there, and each filled field adds a condition after it.
    // 三年级 becomes grade = 3 and stars becomes score. The scope gets a % appended, so "%/" becomes
    // '%/%'.
    EXPECT_EQ(fieldStatement(f, u"%/"_s),
              u"select * from table_file where ((id>=0) and (file_name like '%a%') and (subject like '%数学%')"
              " and (grade = 3) and (score = 4)) and (( update_state <> 2 ) and ( update_state <> 12) and (path like '%/%'))"_s);
    f = {};
    f.grade = u"七年级"_s;
    // A grade of 七年级 adds no grade condition at all.
    EXPECT_FALSE(fieldStatement(f, u"%/"_s).contains(u"grade"_s));
    // All file_name conditions come first, then all ken conditions, then all resume conditions.
    // The scope "/d/" becomes '/d/%'.
    EXPECT_EQ(keywordStatement({u"w1"_s, u"w2"_s}, u"/d/"_s),
              u"select * from table_file where ((file_name like '%w1%') or (file_name like '%w2%') or (ken like '%w1%')"
              " or (ken like '%w2%') or (resume like '%w1%') or (resume like '%w2%')) and (( update_state <> 2 ) and"
              " ( update_state <> 12) and (path like '/d/%'))"_s);
    EXPECT_EQ(gradeNumber(u"六年级"_s), 6);
    // gradeNumber reads only the Chinese grade names, so a bare digit gives 0.
    EXPECT_EQ(gradeNumber(u"6"_s), 0);
}

// --- Textbook catalogue ------------------------------------------------------------------

TEST(Catalogue, StatementsPerPublisherAndPhase)
{
    CatalogueChoice c{u"人民教育出版社"_s, u"初中"_s, u"数学"_s, u"七年级上册"_s, u"第一章 有理数"_s};
    // For this publisher the table is named by publisher plus phase, and the rows come back
    // ordered by ID.
    EXPECT_EQ(choiceStatement(ChoiceList::Grade, c), u"select * from 人民教育出版社初中 where 学科='数学' order by ID"_s);
    EXPECT_EQ(choiceStatement(ChoiceList::Chapter, c),
              u"select * from 人民教育出版社初中 where 学科='数学' and 年级='七年级上册' order by ID"_s);
    EXPECT_EQ(choiceStatement(ChoiceList::Section, c),
              u"select * from 人民教育出版社初中 where 学科='数学' and 年级='七年级上册' and 章目 like'第一章 有理数' order by ID"_s);
    c.publisher = u"江苏教育出版社"_s;
    c.phase = u"高中"_s;
    // Other publishers use one table that filters on 学段, with no ordering.
    EXPECT_EQ(choiceStatement(ChoiceList::Grade, c), u"select * from 江苏教育出版社 where 学科='数学' and 学段='高中'"_s);
    c.subject = u"O'数学"_s;
    c.chapter = u"50%[a]"_s;
    EXPECT_EQ(choiceStatement(ChoiceList::Section, c),
              u"select * from 江苏教育出版社 where 学科='O''数学' and 学段='高中' and 年级='七年级上册' and 章目 like'50[%][[]a]'"_s);

    const struct {
        const char *what;
        CatalogueChoice choice;
        ChoiceList list;
    } none[] = {
        {"PEP without phase", {u"人民教育出版社"_s, u""_s, u"数学"_s, u"x"_s, u"y"_s}, ChoiceList::Grade},
        {"PEP with another phase", {u"人民教育出版社"_s, u"大学"_s, u"数学"_s, u"x"_s, u"y"_s}, ChoiceList::Grade},
        {"unknown publisher", {u"某出版社"_s, u"小学"_s, u"数学"_s, u"x"_s, u"y"_s}, ChoiceList::Grade},
        {"no subject", {u"江苏教育出版社"_s, u"小学"_s, u""_s, u"x"_s, u"y"_s}, ChoiceList::Grade},
        {"no grade", {u"江苏教育出版社"_s, u"小学"_s, u"数学"_s, u""_s, u"y"_s}, ChoiceList::Chapter},
        {"no chapter", {u"江苏教育出版社"_s, u"小学"_s, u"数学"_s, u"x"_s, u""_s}, ChoiceList::Section},
    };
    // choiceStatement gives no statement for an unknown publisher, for a phase the publisher
    // lacks, or when the field the list depends on is empty.
    for (const auto &c : none)
        EXPECT_FALSE(choiceStatement(c.list, c.choice)) << c.what;

    EXPECT_EQ(textbookStatement(u"人民教育出版社"_s, u"小学"_s, u"数学"_s),
              u"select * from 人民教育出版社小学 where ( 学段 = '小学' ) and ( 学科 = '数学' ) order by ID"_s);
    // 大学 is not one of the offered phases, so no textbook statement is built for it.
    EXPECT_FALSE(textbookStatement(u"人民教育出版社"_s, u"大学"_s, u"数学"_s));
}

TEST(Catalogue, ChoiceValuesDistinctInOrderWithoutNulls)
{
    Sandbox box;
    QString error;
    ASSERT_TRUE(store::createDatabase(
        box.path(u"chubanshe.res"_s),
        {u"CREATE TABLE 江苏教育出版社 (ID INTEGER PRIMARY KEY, 学科 TEXT, 学段 TEXT, 年级 TEXT, 章目 TEXT, 节 TEXT)"_s,
         u"INSERT INTO 江苏教育出版社 VALUES (1,'数学','高中','必修2',NULL,'直接一节')"_s,
         u"INSERT INTO 江苏教育出版社 VALUES (2,'数学','高中','必修1','[集合]','1.1 集合的含义')"_s,
         u"INSERT INTO 江苏教育出版社 VALUES (3,'数学','高中','必修1','[集合]','1.2 子集')"_s,
         u"INSERT INTO 江苏教育出版社 VALUES (4,'数学','高中','必修1','函数',NULL)"_s,
         u"INSERT INTO 江苏教育出版社 VALUES (5,'数学','初中','七年级',NULL,NULL)"_s},
        &error))
        << error.toStdString();
    store::Database db;
    // The catalogue is opened read-only and is only queried.
    ASSERT_TRUE(db.open(box.path(u"chubanshe.res"_s), &error, store::Database::Mode::ReadOnly));
    // One ResultSet is reused for every call, and each call reruns it.
    store::ResultSet query;
    CatalogueChoice c{u"江苏教育出版社"_s, u"高中"_s, u"数学"_s, u"必修1"_s, u"[集合]"_s};
    // The values keep the order in which rows appear by ID and drop repeats: 必修2 comes from ID 1,
    // before 必修1.
    EXPECT_EQ(choiceValues(db, query, ChoiceList::Grade, c), (QStringList{u"必修2"_s, u"必修1"_s}));
    // Row 1's NULL chapter is skipped, and [集合] is matched as itself.
    EXPECT_EQ(choiceValues(db, query, ChoiceList::Chapter, c), (QStringList{u"[集合]"_s, u"函数"_s}));
    EXPECT_EQ(choiceValues(db, query, ChoiceList::Section, c), (QStringList{u"1.1 集合的含义"_s, u"1.2 子集"_s}));
    c.chapter = u"函数"_s;
    // 函数's only section is NULL, so the list is empty.
    EXPECT_TRUE(choiceValues(db, query, ChoiceList::Section, c).isEmpty());
    c.publisher = u"广东教育出版社"_s; // no such table in this file
    // A missing table gives an empty list, and the error is reported through the pointer.
    EXPECT_TRUE(choiceValues(db, query, ChoiceList::Grade, c, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(Catalogue, CoverageTable)
{
    EXPECT_EQ(cataloguePublishers(),
              (QStringList{u"人民教育出版社"_s, u"江苏教育出版社"_s, u"广东教育出版社"_s, u"湖南教育出版社"_s,
                           u"浙江教育出版社"_s, u"北京师范大学出版社"_s, u"华东师范大学出版社"_s}));
    EXPECT_EQ(offeredPhases(u"广东教育出版社"_s), (QStringList{u"初中"_s, u"高中"_s}));
    EXPECT_EQ(offeredPhases(u"北京师范大学出版社"_s), (QStringList{u"小学"_s, u"初中"_s}));
    // 广东教育出版社 offers only 初中 and 高中, so asking for 小学 gives no subjects.
    EXPECT_EQ(offeredSubjects(u"广东教育出版社"_s, u"小学"_s), QStringList());
    EXPECT_EQ(offeredSubjects(u"北京师范大学出版社"_s, u"初中"_s),
              (QStringList{u"品德与生活"_s, u"英语"_s, u"生物"_s, u"物理"_s, u"语文"_s, u"数学"_s}));
    EXPECT_EQ(offeredSubjects(u"人民教育出版社"_s, u"高中"_s).size(), 11);
    EXPECT_EQ(offeredSubjects(u"人民教育出版社"_s, u"初中"_s).last(), u"思想品德"_s);
    EXPECT_TRUE(offeredPhases(u"某出版社"_s).isEmpty());
}

TEST(Catalogue, DeliveredCatalogueHoldsWholeSeries)
{
    store::Database db;
    QString error;
    // The catalogue shipped in the build folder is read, not a file built for the test.
    ASSERT_TRUE(db.open(QStringLiteral(ZORVAN_BINARY_DIR "/data/chubanshe.res"), &error, store::Database::Mode::ReadOnly))
        << error.toStdString();
    store::ResultSet query;
    const struct {
        CatalogueChoice choice;
        QStringList grades;
    } series[] = {
        {{u"人民教育出版社"_s, u"小学"_s, u"数学"_s, {}, {}},
         {u"一年级上册"_s, u"一年级下册"_s, u"二年级上册"_s, u"二年级下册"_s, u"三年级上册"_s, u"三年级下册"_s,
          u"四年级上册"_s, u"四年级下册"_s, u"五年级上册"_s, u"五年级下册"_s, u"六年级上册"_s, u"六年级下册"_s}},
        {{u"人民教育出版社"_s, u"初中"_s, u"数学"_s, {}, {}},
         {u"七年级上册"_s, u"七年级下册"_s, u"八年级上册"_s, u"八年级下册"_s, u"九年级上册"_s, u"九年级下册"_s}},
        {{u"人民教育出版社"_s, u"高中"_s, u"数学"_s, {}, {}},
         {u"必修1"_s, u"必修2"_s, u"必修3"_s, u"必修4"_s, u"必修5"_s}},
    };
    for (const auto &s : series) {
        EXPECT_EQ(choiceValues(db, query, ChoiceList::Grade, s.choice), s.grades) << s.choice.phase.toStdString();
        for (const QString &grade : s.grades) {
            CatalogueChoice c = s.choice;
            c.grade = grade;
            const QStringList chapters = choiceValues(db, query, ChoiceList::Chapter, c);
            // Each grade must offer at least three chapters, and at least one of them must have
            // sections.
            EXPECT_GE(chapters.size(), 3) << grade.toStdString();
            int withSections = 0;
            for (const QString &chapter : chapters) {
                c.chapter = chapter;
                withSections += choiceValues(db, query, ChoiceList::Section, c).isEmpty() ? 0 : 1;
            }
            EXPECT_GE(withSections, 1) << grade.toStdString();
        }
    }
}
