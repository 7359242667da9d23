// Adding files and folders to the library: the values of new records, copying
// into a node's folder, the overwrite question and already-recorded files,
// the sub-categories a folder makes, refusals, folder links of dropped trees,
// files that vanish during a walk, stopping, and the clipboard's file list.
#include "client/library/intake.h"

#include "client/library/categories.h"
#include "client/library/library.h"
#include "common/intake.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "platform/textcodec.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace zv;
using namespace zv::client::library;
using namespace Qt::StringLiterals;
using zv::test::Sandbox;

namespace {

// Answers questions from a script (Yes when it runs out) and keeps every
// question and message.
class ScriptedPrompter : public Prompter {
public:
    // Answers are taken from the front, one per question.
    QList<bool> answers;
    QStringList questions;
    QStringList messages;
    // The hook runs while a question is open, so a test can act at the moment the user is being
    // asked.
    std::function<void()> onAsk;

    bool askYesNo(const QString &caption, const QString &text, bool) override
    {
        questions << caption + u':' + text;
        if (onAsk)
            onAsk();
        // Once the script runs out, every question is answered Yes.
        return answers.isEmpty() ? true : answers.takeFirst();
    }
    void tell(const QString &caption, const QString &text, bool) override { messages << caption + u':' + text; }
};

// A progress that runs a hook on every keepResponsive() and stops at a value.
class HookProgress : public SilentProgress {
public:
    // The default of -1 never stops. With stopAt 2, stopped() turns true once two steps have been
    // counted.
    int stopAt = -1;
    std::function<void(int)> hook;
    bool stopped() const override { return stopAt >= 0 && value() >= stopAt; }
    // The hook gets the current progress value, so a test can change the disk at a chosen point in
    // the walk.
    void keepResponsive() override
    {
        if (hook)
            hook(value());
    }
};

using Row = std::map<QString, QVariant>;

class IntakeTest : public ::testing::Test {
protected:
    Sandbox box;
    // The library and the category table both live under prog/computer in the sandbox.
    LocalLibrary library{box.path(u"prog/computer/"_s)};
    CategoryTable categories{box.path(u"prog/computer/dir_info.obj"_s)};
    // Intake appends the folder links it makes to this list, and a test can fill it in advance to
    // mark a source as already linked.
    QList<FolderLink> links;
    ScriptedPrompter prompter;
    HookProgress progress;
    // Holds the category's folder with a trailing '/', which is how record paths and created
    // folders are written.
    QString catFolder; // the category's folder, with "/"

    // The single category 小学数学 has four lines, and addFile's second argument picks one of them. -1
    // is the category itself, 0 is 一年级, 1 is 第一单元, 2 is 第一节 and 3 is 二年级. The first argument 0 is
    // the entry's index.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(library.open(&error)) << error.toStdString();
        catFolder = box.path(u"lib/数学"_s) + u'/';
        CategoryEntry entry;
        entry.publisher = u"人教版"_s;
        entry.subject = u"数学"_s;
        entry.phase = u"小学"_s;
        entry.name = u"小学数学"_s;
        entry.folder = box.path(u"lib/数学"_s);
        entry.lines = QStringList{u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s,
                                  u"    第一节|一年级/第一单元/第一节"_s, u"二年级|二年级"_s};
        categories.entries().append(entry);
    }

    // The 42 passed here is the user id that new records carry.
    LibraryIntake intake(const QStringList &types = {u"doc"_s, u"txt"_s, u"pdf"_s})
    {
        return LibraryIntake(library, categories, links, types, 42, prompter, progress);
    }

    // The condition is spliced into the SQL text as given. Rows come in id order, which is the
    // order they were inserted, and each one holds every column.
    std::vector<Row> rows(const QString &where = {})
    {
        store::ResultSet rs;
        QString error;
        EXPECT_TRUE(rs.open(library.database(), u"select * from table_file "_s + where + u" order by id"_s, &error))
            << error.toStdString();
        std::vector<Row> out;
        for (bool row = rs.first(); row; row = rs.next()) {
            Row r;
            for (const QString &name : rs.fieldNames())
                r[name] = rs.field(name);
            out.push_back(r);
        }
        return out;
    }
    std::vector<Row> rowsNamed(const QString &name)
    {
        // sqlQuote lets a name be written inside the quoted literal.
        return rows(u"where file_name = '"_s + sqlQuote(name) + u"'"_s);
    }
    QStringList lines() const { return categories.entries().first().lines; }
};

QString text(const Row &row, const char *column)
{
    // at() throws for a column that the query did not return.
    return row.at(QString::fromLatin1(column)).toString();
}
bool isNull(const Row &row, const char *column)
{
    return row.at(QString::fromLatin1(column)).isNull();
}

} // namespace

// --- One file --------------------------------------------------------------------

struct PlaceCase {
    const char *name;
    int line;
    const char *folder; // below the category's folder
    const char *grade;  // nullptr: Null
    const char *zhang;
    const char *jie;
};

class AddFilePlaces : public IntakeTest, public ::testing::WithParamInterface<PlaceCase> {};

// The file's time is set to 05:06:07, and the record is expected to hold 05:06:06, one second
// less. The copy itself keeps the source's exact time.
TEST_P(AddFilePlaces, RecordTakesTheNodesFolderPlaceAndCategoryAndTheFileIsCopiedThere)
{
    const PlaceCase &c = GetParam();
    const QString source = box.writeFile(u"src/教案 一.doc"_s, "abc");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)), QFileDevice::FileModificationTime));
    }
    LibraryIntake in = intake();
    ASSERT_TRUE(in.addFile(0, c.line, source));

    const QString folder = catFolder + QString::fromUtf8(c.folder);
    const QString copy = folder + u"教案 一.doc"_s;
    ASSERT_TRUE(QFileInfo(copy).isFile());
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(source).lastModified()) << "the copy keeps its time";
    EXPECT_TRUE(QFileInfo::exists(source)) << "the source stays";

    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const Row &r = all[0];
    EXPECT_EQ(text(r, "file_name"), u"教案 一.doc"_s);
    EXPECT_EQ(text(r, "type"), u"doc"_s);
    EXPECT_EQ(text(r, "path"), folder);
    // The size is 3, the length of "abc".
    EXPECT_EQ(r.at(u"file_size"_s).toInt(), 3);
    EXPECT_EQ(text(r, "file_code"), u"3!294!294!0!"_s);
    EXPECT_EQ(r.at(u"modify_datetime"_s).toDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 6)));
    EXPECT_EQ(r.at(u"update_state"_s).toInt(), 1);
    EXPECT_EQ(r.at(u"user_id"_s).toInt(), 42);
    EXPECT_EQ(r.at(u"deal_state"_s).toInt(), 0);
    EXPECT_EQ(text(r, "phase"), u"小学"_s);
    EXPECT_EQ(text(r, "chubanshe"), u"人教版"_s);
    EXPECT_EQ(text(r, "subject"), u"数学"_s);
    const auto expectPlace = [&](const char *column, const char *value) {
        if (value)
            EXPECT_EQ(text(r, column), QString::fromUtf8(value)) << column;
        else
            EXPECT_TRUE(isNull(r, column)) << column;
    };
    expectPlace("grade", c.grade);
    expectPlace("zhang", c.zhang);
    expectPlace("jie", c.jie);
    EXPECT_EQ(in.recordsAdded(), 1);
    // The record list shows it as its current row.
    EXPECT_EQ(library.ADODataSet1.field(u"file_name"_s).toString(), u"教案 一.doc"_s);
}

// There is one case per depth, from the category itself down to the section, and each case is
// named after its PlaceCase.
INSTANTIATE_TEST_SUITE_P(
    Depths, AddFilePlaces,
    ::testing::Values(PlaceCase{"Category", -1, "", nullptr, nullptr, nullptr},
                      PlaceCase{"Grade", 0, "一年级/", "一年级", nullptr, nullptr},
                      PlaceCase{"Unit", 1, "一年级/第一单元/", "一年级", "第一单元", nullptr},
                      PlaceCase{"Section", 2, "一年级/第一单元/第一节/", "一年级", "第一单元", "第一节"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IntakeTest, FileAlreadyInTheFolderAndRecordedChangesNothing)
{
    const QString file = box.writeFile(u"lib/数学/一年级/a.doc"_s, "abc");
    LibraryIntake in = intake();
    // Adding the same file twice leaves one record, with no question asked and the file's bytes
    // unchanged.
    ASSERT_TRUE(in.addFile(0, 0, file));
    ASSERT_TRUE(in.addFile(0, 0, file));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(prompter.questions.isEmpty()) << "a file in its own folder is never copied, so never asked about";
    EXPECT_EQ(box.readFile(u"lib/数学/一年级/a.doc"_s), "abc");
}

TEST_F(IntakeTest, NameRecordedThereFromElsewhereAsksThenNeitherRecordsNorCopies)
{
    const QString first = box.writeFile(u"one/a.doc"_s, "first");
    const QString second = box.writeFile(u"two/a.doc"_s, "second file");
    LibraryIntake in = intake();
    // The first a.doc is copied into 一年级 and recorded there. The second one meets that record,
    // gets one question answered Yes by default, and still neither copies nor records.
    ASSERT_TRUE(in.addFile(0, 0, first));
    ASSERT_TRUE(in.addFile(0, 0, second));
    EXPECT_EQ(prompter.questions, QStringList{u"提示:"_s + overwriteQuestion(u"a.doc"_s)});
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(box.readFile(u"lib/数学/一年级/a.doc"_s), "first");
}

TEST_F(IntakeTest, OverwriteQuestionDecidesWhetherAnUnrecordedFileIsReplaced)
{
    const QString source = box.writeFile(u"src/a.doc"_s, "new bytes");
    box.writeFile(u"lib/数学/一年级/a.doc"_s, "old");
    LibraryIntake in = intake();

    // With No, the file that is there but unrecorded stays as it was, and addFile returns false.
    // With Yes it is replaced, and the size 9 is the length of "new bytes".
    prompter.answers = {false};
    EXPECT_FALSE(in.addFile(0, 0, source));
    EXPECT_EQ(box.readFile(u"lib/数学/一年级/a.doc"_s), "old");
    EXPECT_TRUE(rows().empty());

    prompter.answers = {true};
    EXPECT_TRUE(in.addFile(0, 0, source));
    EXPECT_EQ(box.readFile(u"lib/数学/一年级/a.doc"_s), "new bytes");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].at(u"file_size"_s).toInt(), 9);
    EXPECT_EQ(prompter.questions.size(), 2);
    // No hidden copy is left behind.
    EXPECT_EQ(QDir(catFolder + u"一年级"_s).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.doc"_s});
}

TEST_F(IntakeTest, QuestionIsAskedWithNothingLockedForTheNode)
{
    box.writeFile(u"lib/数学/一年级/b.doc"_s, "old");
    const QString a = box.writeFile(u"src/a.doc"_s, "a");
    const QString b = box.writeFile(u"src/b.doc"_s, "b");
    // This second connection has a busy timeout of 0, so its insert fails at once if the library
    // still holds a lock while the question about b.doc is open. Three rows are expected: a.doc,
    // b.doc and the node's n.doc.
    store::Database node;
    node.setBusyTimeout(0);
    ASSERT_TRUE(node.open(library.libraryPath()));
    bool nodeWrote = false;
    prompter.onAsk = [&] {
        nodeWrote = node.exec(u"insert into table_file (file_name,path,update_state) values ('n.doc','/n/',1)"_s);
    };
    LibraryIntake in = intake();
    in.addEntries(0, 0, {a, b}, false);
    EXPECT_TRUE(nodeWrote) << "the node could not write while the user was asked";
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(IntakeTest, KanaAndRefusedTypesAreSkippedSilently)
{
    // The katakana ア (0xA5 0xA2) and a type not in the list.
    const QString kana = box.writeFile(u"src/"_s + platform::fromAnsi(QByteArray("\xA5\xA2.doc")), "k");
    const QString exe = box.writeFile(u"src/tool.exe"_s, "x");
    LibraryIntake in = intake();
    // Both files are refused with no message, no skipped entry and no copy.
    EXPECT_FALSE(in.addFile(0, 0, kana));
    EXPECT_FALSE(in.addFile(0, 0, exe));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(prompter.messages.isEmpty());
    EXPECT_TRUE(progress.skippedFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(catFolder + u"一年级/tool.exe"_s));
}

TEST_F(IntakeTest, DatabaseErrorSkipsThatFileAndTheRestGoOn)
{
    // The trigger aborts any insert of bad.doc. Inside a folder that file is skipped and the walk
    // goes on, while alone it makes addFile return false. Each failure is named once in
    // skippedFiles, with the file's path first.
    ASSERT_TRUE(library.execSql(u"CREATE TRIGGER refuse BEFORE INSERT ON table_file WHEN NEW.file_name = 'bad.doc' "
                                u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s));
    box.writeFile(u"src/d/a.doc"_s, "a");
    box.writeFile(u"src/d/bad.doc"_s, "b");
    box.writeFile(u"src/d/c.doc"_s, "c");
    const QString single = box.writeFile(u"src/bad.doc"_s, "b");
    LibraryIntake in = intake();
    EXPECT_TRUE(in.addFolder(0, -1, box.path(u"src/d"_s)));
    EXPECT_FALSE(in.addFile(0, 0, single));
    EXPECT_EQ(rowsNamed(u"a.doc"_s).size(), 1u);
    EXPECT_EQ(rowsNamed(u"c.doc"_s).size(), 1u);
    EXPECT_TRUE(rowsNamed(u"bad.doc"_s).empty());
    ASSERT_EQ(progress.skippedFiles().size(), 2);
    EXPECT_TRUE(progress.skippedFiles()[0].startsWith(box.path(u"src/d/bad.doc"_s)));
    EXPECT_TRUE(progress.skippedFiles()[1].startsWith(single));
    EXPECT_EQ(in.recordsAdded(), 2);
}

// --- Folders -------------------------------------------------------------------

TEST_F(IntakeTest, FolderMakesSubCategoriesAndRecordsWhereTheFilesLie)
{
    // The folder holds an accepted file, a 10000-byte file, a refused .exe, two levels of
    // sub-folders, and a .files folder.
    box.writeFile(u"src/单元A/a.doc"_s, "abc");
    box.writeFile(u"src/单元A/b.txt"_s, QByteArray(10000, 'x'));
    box.writeFile(u"src/单元A/c.exe"_s, "no");
    box.writeFile(u"src/单元A/sub/d.doc"_s, "d");
    box.writeFile(u"src/单元A/sub/deeper/e.pdf"_s, "e");
    box.writeFile(u"src/单元A/page.files/x.doc"_s, "x");
    LibraryIntake in = intake();
    ASSERT_TRUE(in.addFolder(0, 0, box.path(u"src/单元A/"_s)));

    // Placed by the placement rule: after 一年级's sub-tree, before 二年级.
    EXPECT_EQ(lines(), (QStringList{u"一年级|一年级"_s, u"  第一单元|一年级/第一单元"_s,
                                    u"    第一节|一年级/第一单元/第一节"_s, u"  单元A|一年级/单元A"_s,
                                    u"    sub|一年级/单元A/sub"_s, u"      deeper|一年级/单元A/sub/deeper"_s,
                                    u"二年级|二年级"_s}));
    // The category's lines changed, so they were written back, and a fresh table loaded from the
    // same path must equal the one in memory.
    EXPECT_TRUE(in.linesChanged());
    // The table was saved.
    CategoryTable reread(categories.path());
    reread.load();
    EXPECT_EQ(reread.entries(), categories.entries());
    // Created folders end in '/' and come in the order of the new lines, and they stay empty
    // because folder files are recorded in place.
    EXPECT_EQ(in.createdFolders(),
              (QStringList{catFolder + u"一年级/单元A/"_s, catFolder + u"一年级/单元A/sub/"_s,
                           catFolder + u"一年级/单元A/sub/deeper/"_s}));
    for (const QString &folder : in.createdFolders())
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << folder.toStdString();

    const struct {
        const char *name;
        const char *folder;
        int size;
        const char *grade;
        const char *zhang;
        const char *jie;
    } expected[] = {
        {"a.doc", "src/单元A/", 3, "一年级", nullptr, nullptr},
        {"b.txt", "src/单元A/", 10000, "一年级", nullptr, nullptr},
        // Files of a sub-folder take the place of the node that folder was added under.
        {"d.doc", "src/单元A/sub/", 1, "一年级", "单元A", nullptr},
        {"e.pdf", "src/单元A/sub/deeper/", 1, "一年级", "单元A", "sub"},
    };
    const auto all = rows();
    ASSERT_EQ(all.size(), std::size(expected));
    for (const auto &e : expected) {
        const auto found = rowsNamed(QString::fromUtf8(e.name));
        ASSERT_EQ(found.size(), 1u) << e.name;
        const Row &r = found[0];
        EXPECT_EQ(text(r, "path"), box.path(QString::fromUtf8(e.folder))) << e.name;
        EXPECT_EQ(r.at(u"file_size"_s).toInt(), e.size) << e.name;
        // The code is computed from the source file itself, since no copy exists.
        EXPECT_EQ(text(r, "file_code"), featureCode(box.path(QString::fromUtf8(e.folder)) + QString::fromUtf8(e.name)))
            << e.name;
        EXPECT_EQ(text(r, "grade"), QString::fromUtf8(e.grade)) << e.name;
        if (e.zhang)
            EXPECT_EQ(text(r, "zhang"), QString::fromUtf8(e.zhang)) << e.name;
        else
            EXPECT_TRUE(isNull(r, "zhang")) << e.name;
        if (e.jie)
            EXPECT_EQ(text(r, "jie"), QString::fromUtf8(e.jie)) << e.name;
        else
            EXPECT_TRUE(isNull(r, "jie")) << e.name;
        EXPECT_EQ(text(r, "subject"), u"数学"_s);
        EXPECT_EQ(r.at(u"update_state"_s).toInt(), 1);
    }
    EXPECT_FALSE(QFileInfo::exists(catFolder + u"一年级/单元A/a.doc"_s)) << "folder files are not copied";
    // page.files is one entry (of type files), never walked: the progress
    // counts it like the walk does.
    EXPECT_TRUE(rowsNamed(u"x.doc"_s).empty());
    // Six steps are counted: a.doc, b.txt, c.exe, d.doc and e.pdf are walked, and page.files
    // counts as one entry.
    EXPECT_EQ(progress.value(), LibraryIntake::progressMaximum({box.path(u"src/单元A"_s)}));
    EXPECT_EQ(progress.value(), 6);
}

TEST_F(IntakeTest, FolderAddedAgainUnderAnotherNodeMakesASecondSubCategoryButNoSecondRecords)
{
    box.writeFile(u"src/单元A/a.doc"_s, "abc");
    box.writeFile(u"src/单元A/sub/d.doc"_s, "d");
    LibraryIntake in = intake();
    ASSERT_TRUE(in.addFolder(0, 0, box.path(u"src/单元A"_s)));
    // Added again at the category level, 单元A becomes a second sub-category with its folder at
    // catFolder/单元A/sub. Its files keep their two existing records, because they lie at the same
    // place as before.
    ASSERT_TRUE(in.addFolder(0, -1, box.path(u"src/单元A"_s)));
    EXPECT_EQ(lines().mid(lines().size() - 2), (QStringList{u"单元A|单元A"_s, u"  sub|单元A/sub"_s}));
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_TRUE(QDir(catFolder + u"单元A/sub"_s).exists());
}

TEST_F(IntakeTest, RemovedRecordOfAFolderFileIsNotAddedAgain)
{
    box.writeFile(u"src/d/a.doc"_s, "abc");
    // An existing record with update_state 2 at the same name and path is enough to keep a.doc
    // from being recorded again.
    ASSERT_TRUE(library.execSql(u"insert into table_file (file_name,path,update_state) values ('a.doc','"_s
                                + sqlQuote(box.path(u"src/d/"_s)) + u"',2)"_s));
    LibraryIntake in = intake();
    ASSERT_TRUE(in.addFolder(0, -1, box.path(u"src/d"_s)));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(IntakeTest, SiblingOfTheSameNameRefusesTheFolder)
{
    box.writeFile(u"src/一年级/a.doc"_s, "abc");
    box.writeFile(u"src/第一单元/a.doc"_s, "abc");
    const QStringList before = lines();
    LibraryIntake in = intake();
    // At the category level 一年级 already exists, and under 一年级 so does 第一单元, so both are refused
    // with one message each. Nothing changes in the lines, the records or the links.
    EXPECT_FALSE(in.addFolder(0, -1, box.path(u"src/一年级"_s)));
    in.addEntries(0, 0, {box.path(u"src/第一单元"_s)}, true);
    EXPECT_EQ(prompter.messages, (QStringList{u"提示:"_s + sameNameMessage(u"一年级"_s),
                                             u"提示:"_s + sameNameMessage(u"第一单元"_s)}));
    EXPECT_EQ(lines(), before);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(links.isEmpty());
    // The same name below another node is no sibling.
    EXPECT_TRUE(in.addFolder(0, 3, box.path(u"src/一年级"_s)));
}

TEST_F(IntakeTest, FolderThatIsAlreadyLinkedIsRefused)
{
    box.writeFile(u"src/T/a.doc"_s, "abc");
    // A link whose source is src/T/ marks that folder as already linked, so the drop is refused
    // and adds no second link.
    links.append({u"T"_s, box.path(u"src/T/"_s), catFolder});
    LibraryIntake in = intake();
    in.addEntries(0, -1, {box.path(u"src/T"_s)}, true);
    EXPECT_EQ(prompter.messages, QStringList{u"提示:"_s + alreadyLinkedMessage(u"T"_s)});
    EXPECT_EQ(links.size(), 1);
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(in.linesChanged());
}

TEST_F(IntakeTest, DroppedTreeIsLinkedChildrenFirstWithTheFoldersTheyWentUnder)
{
    box.writeFile(u"src/T/t.doc"_s, "t");
    box.writeFile(u"src/T/A/A1/x.doc"_s, "x");
    box.mkdir(u"src/T/B"_s);
    box.mkdir(u"src/T/.hidden"_s);
    box.mkdir(u"src/T/web.files"_s);
    const QString file = box.writeFile(u"src/loose.doc"_s, "l");
    LibraryIntake in = intake();
    // The maximum is the walked files plus one for the loose file, so a finished drop brings the
    // value up to it.
    progress.setMaximum(LibraryIntake::progressMaximum({box.path(u"src/T"_s), file}));
    in.addEntries(0, 0, {box.path(u"src/T"_s), file}, true);

    const QString t = catFolder + u"一年级/T/"_s;
    // The links come children first, and the root T comes last. Each link's third field is the
    // folder its sub-category went under. The hidden folder and the .files folder get an empty
    // one.
    const QList<FolderLink> expected = {
        {u".hidden"_s, box.path(u"src/T/.hidden/"_s), QString()},
        {u"A1"_s, box.path(u"src/T/A/A1/"_s), t + u"A/"_s},
        {u"A"_s, box.path(u"src/T/A/"_s), t},
        {u"B"_s, box.path(u"src/T/B/"_s), t},
        {u"web.files"_s, box.path(u"src/T/web.files/"_s), QString()},
        {u"T"_s, box.path(u"src/T/"_s), catFolder + u"一年级/"_s},
    };
    EXPECT_EQ(links, expected);
    // addEntries with true makes the links itself, and after that the created-folder list is
    // empty.
    EXPECT_TRUE(in.createdFolders().isEmpty()) << "emptied after the folder";
    EXPECT_TRUE(in.filesAdded());
    EXPECT_EQ(progress.value(), progress.maximum());
    // Each link names the folder of its own sub-category.
    for (const FolderLink &link : expected.mid(1, 3)) {
        QStringList path{u"小学数学"_s, u"一年级"_s, u"T"_s};
        if (link.name != u"T"_s) {
            if (link.name == u"A1"_s)
                path << u"A"_s;
            path << link.name;
        }
        const auto at = locateNode(categories.entries(), path);
        ASSERT_TRUE(at) << link.name.toStdString();
        EXPECT_EQ(link.destinationParent + link.name + u'/', at->folder);
    }
    EXPECT_EQ(rowsNamed(u"loose.doc"_s).size(), 1u);
    // A loose file is copied into the node's folder, unlike the files of a folder.
    EXPECT_EQ(text(rowsNamed(u"loose.doc"_s)[0], "path"), catFolder + u"一年级/"_s);

    // Dropping it again is refused and makes no new link.
    in.addEntries(0, 0, {box.path(u"src/T"_s)}, true);
    EXPECT_EQ(prompter.messages, QStringList{u"提示:"_s + alreadyLinkedMessage(u"T"_s)});
    EXPECT_EQ(links, expected);
}

TEST_F(IntakeTest, TreeOfMoreThanAHundredSubCategoriesIsLinkedWhole)
{
    // Counting starts at 1 for the root T. The loop adds 144 leaf folders, then 36 + 6 middle
    // folders, for 187 in all. Each leaf holds one f.doc, which gives 144 records.
    int folders = 1;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            for (int k = 0; k < 4; ++k, ++folders)
                box.writeFile(u"src/T/%1/%2/%3/f.doc"_s.arg(i).arg(j).arg(k), "f");
    folders += 6 * 6 + 6;
    LibraryIntake in = intake();
    ASSERT_TRUE(in.addFolder(0, -1, box.path(u"src/T"_s)));
    ASSERT_EQ(in.createdFolders().size(), folders);
    // addFolder alone makes no links, so they are made here for the tree that was just added.
    in.makeFolderLinks(box.path(u"src/T"_s));
    ASSERT_EQ(links.size(), folders);
    const QString sourceRoot = box.path(u"src/"_s);
    for (const FolderLink &link : links) {
        // The created folders mirror the tree below the category's folder.
        const QString relative = link.source.mid(sourceRoot.size());
        // Take a source of src/T/0/1/, named 1. Its relative path is "T/0/1/", and dropping the
        // name plus one '/' leaves "T/0/", so the expected parent is catFolder + "T/0/".
        const QString parentRelative = relative.left(relative.size() - link.name.size() - 1);
        EXPECT_EQ(link.destinationParent, catFolder + parentRelative) << link.source.toStdString();
        EXPECT_TRUE(in.createdFolders().contains(link.destinationParent + link.name + u'/'));
    }
    EXPECT_EQ(links.last().source, box.path(u"src/T/"_s));
    EXPECT_EQ(rows().size(), 6u * 6 * 4);
}

TEST_F(IntakeTest, FileRemovedDuringTheWalkIsSkippedAndNamed)
{
    box.writeFile(u"src/d/a.doc"_s, "a");
    const QString b = box.writeFile(u"src/d/b.doc"_s, "b");
    box.writeFile(u"src/d/c.doc"_s, "c");
    // At value 1 only a.doc has been counted, so b.doc is removed before its turn. It is then
    // named in skippedFiles, followed by a space.
    progress.hook = [&](int value) {
        if (value == 1)
            QFile::remove(b);
    };
    LibraryIntake in = intake();
    ASSERT_TRUE(in.addFolder(0, -1, box.path(u"src/d"_s)));
    ASSERT_EQ(progress.skippedFiles().size(), 1);
    EXPECT_TRUE(progress.skippedFiles()[0].startsWith(b + u' '));
    EXPECT_EQ(rowsNamed(u"a.doc"_s).size(), 1u);
    EXPECT_EQ(rowsNamed(u"c.doc"_s).size(), 1u);
    EXPECT_TRUE(rowsNamed(u"b.doc"_s).empty());
}

TEST_F(IntakeTest, StoppedProgressEndsTheWalkAndTheEntries)
{
    for (int i = 0; i < 5; ++i)
        box.writeFile(u"src/d/%1.doc"_s.arg(i), "x");
    const QString later = box.writeFile(u"src/later.doc"_s, "l");
    // The walk stops after two records, so the files left in d are not reached and neither is
    // later.doc.
    progress.stopAt = 2;
    LibraryIntake in = intake();
    in.addEntries(0, -1, {box.path(u"src/d"_s), later}, false);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(in.recordsAdded(), 2);
    EXPECT_TRUE(rowsNamed(u"later.doc"_s).empty());
}

TEST_F(IntakeTest, RecordsAreCommittedForOtherConnections)
{
    for (int i = 0; i < kIntakeBatchFiles + 10; ++i)
        box.writeFile(u"src/d/%1.txt"_s.arg(i), "x");
    int seenMidway = -1;
    store::Database node;
    ASSERT_TRUE(node.open(library.libraryPath()));
    // The hook counts the rows visible to another connection part of the way through the walk.
    // That count must be above 0 and at most kIntakeBatchFiles + 4, so at least one batch was
    // committed before the walk ended.
    progress.hook = [&](int value) {
        if (value == kIntakeBatchFiles + 5) {
            store::ResultSet rs;
            rs.open(node, u"select * from table_file"_s);
            seenMidway = static_cast<int>(rs.recordCount());
        }
    };
    LibraryIntake in = intake();
    ASSERT_TRUE(in.addFolder(0, -1, box.path(u"src/d"_s)));
    // Batches close after kIntakeBatchFiles records or kIntakeBatchMillis.
    EXPECT_GT(seenMidway, 0) << "no batch was committed while the walk went on";
    EXPECT_LE(seenMidway, kIntakeBatchFiles + 4);
    store::ResultSet rs;
    ASSERT_TRUE(rs.open(node, u"select * from table_file"_s));
    EXPECT_EQ(rs.recordCount(), kIntakeBatchFiles + 10);
}

// The count is 3 for d (a.doc, s/b.doc, and p.files as one entry), 0 for the empty folder, 1 for
// the file and 1 for the missing path.
TEST_F(IntakeTest, ProgressMaximumCountsWalkedFilesAndOnePerOtherEntry)
{
    box.writeFile(u"src/d/a.doc"_s, "a");
    box.writeFile(u"src/d/s/b.doc"_s, "b");
    box.writeFile(u"src/d/p.files/c.doc"_s, "c");
    box.mkdir(u"src/empty"_s);
    const QString file = box.writeFile(u"src/x.doc"_s, "x");
    EXPECT_EQ(LibraryIntake::progressMaximum({box.path(u"src/d"_s), box.path(u"src/empty"_s), file,
                                              box.path(u"src/missing.doc"_s)}),
              3 + 0 + 1 + 1);
}

// --- The clipboard ---------------------------------------------------------------

TEST_F(IntakeTest, ClipboardGetsExistingFilesAndMissingOnesAreRemoved)
{
    const QString folder = box.path(u"lib/"_s);
    box.writeFile(u"lib/a.doc"_s, "a");
    box.writeFile(u"lib/c.doc"_s, "c");
    // The helper writes the name and the code into the SQL as given, and only the path goes
    // through sqlQuote.
    const auto insert = [&](const QString &name, const QString &path, const QString &code) {
        ASSERT_TRUE(library.execSql(u"insert into table_file (file_name,path,file_code,update_state) values ('"_s
                                    + name + u"','"_s + sqlQuote(path) + u"','"_s + code + u"',1)"_s));
    };
    insert(u"a.doc"_s, folder, u"1!97!97!0!"_s);
    insert(u"gone.doc"_s, folder, u"9!9!9!0!"_s);
    insert(u"c.doc"_s, folder, u"1!99!99!0!"_s);
    insert(u"twin.doc"_s, folder, u"5!5!5!0!"_s);
    insert(u"twin.doc"_s, box.path(u"elsewhere/"_s), u"5!5!5!0!"_s);

    const ClipboardFiles files = filesForClipboard(
        library, {{u"a.doc"_s, folder}, {u"gone.doc"_s, folder}, {u"c.doc"_s, folder}, {u"twin.doc"_s, folder}});
    // Only files that exist on disk end up in paths. gone.doc and the twin at lib/ are missing, so
    // they are reported.
    EXPECT_EQ(files.paths, (QStringList{folder + u"a.doc"_s, folder + u"c.doc"_s}));
    ASSERT_EQ(files.missing.size(), 2);
    EXPECT_EQ(files.missing[0].fileName, u"gone.doc"_s);
    // The missing gone.doc is set to update_state 2. The missing twin, whose code another record
    // shares, is set to 12 instead, and a.doc stays at 1.
    EXPECT_EQ(rowsNamed(u"gone.doc"_s)[0].at(u"update_state"_s).toInt(), 2);
    // The other holder keeps the server's entry.
    const auto twins = rows(u"where file_name = 'twin.doc' and path = '"_s + sqlQuote(folder) + u"'"_s);
    EXPECT_EQ(twins[0].at(u"update_state"_s).toInt(), 12);
    EXPECT_EQ(rowsNamed(u"a.doc"_s)[0].at(u"update_state"_s).toInt(), 1);
}
