// The task files kept across runs: reading and writing ".add", Efile.ls, and
// how a file cut short by a crash reads back.
#include "client/download/task.h"
#include "client/download/taskfiles.h"
#include "tests/support/sandbox.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;

namespace {

// The non-ASCII name exercises the file's text encoding. markCountOf(200000) is 4, as the round
// trip asserts. Each source has five fields, the third being its id and the fifth its copy flag.
TaskFile sample()
{
    TaskFile f;
    f.name = QStringLiteral("宽容 序言 同步练习.doc");
    f.fileCode = QStringLiteral("200000!317419!15998!0!");
    f.markCount = markCountOf(200000);
    f.sources = {{QStringLiteral("192.0.2.7"), 6001, 42, 4, 0}, {QStringLiteral("203.0.113.9"), 6002, 43, 0, 1}};
    return f;
}

// Marks come back in the order they were appended, {2, 0}, not sorted.
TEST(TaskFiles, HeaderAndMarksRoundTrip)
{
    test::Sandbox box;
    const QString path = box.path(QStringLiteral("a.doc.add"));
    TaskFile f = sample();
    ASSERT_TRUE(writeTaskFile(path, f));
    ASSERT_TRUE(appendCompletedMark(path, 2));
    ASSERT_TRUE(appendCompletedMark(path, 0));
    const auto back = readTaskFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, f.name);
    EXPECT_EQ(back->fileCode, f.fileCode);
    EXPECT_EQ(back->markCount, 4);
    ASSERT_EQ(back->sources.size(), 2);
    EXPECT_EQ(back->sources[1].address, QStringLiteral("203.0.113.9"));
    EXPECT_EQ(back->sources[1].id, 43);
    EXPECT_EQ(back->sources[1].copyFlag, 1);
    EXPECT_EQ(back->completedMarks, (QList<qint64>{2, 0}));
    // GB18030 with CR LF on disk.
    const QByteArray raw = box.readFile(QStringLiteral("a.doc.add"));
    // The mark count 4 is followed by the source count 2, each on its own CR LF line; the appended
    // marks close the file.
    EXPECT_TRUE(raw.contains("\r\n4\r\n2\r\n"));
    EXPECT_TRUE(raw.endsWith("2\r\n0\r\n"));
}

// A last line with no CR LF, as a crash leaves it, is ignored. The next append must start a line
// of its own: the stray "3" must not join "2" into "32", so the read gives {1, 2}.
TEST(TaskFiles, LineCutShortByACrashIsIgnoredAndNeverCompletedLater)
{
    test::Sandbox box;
    const QString path = box.path(QStringLiteral("a.doc.add"));
    ASSERT_TRUE(writeTaskFile(path, sample()));
    ASSERT_TRUE(appendCompletedMark(path, 1));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("3"); // "3\r\n" (or "31\r\n") never finished
    }
    auto back = readTaskFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->completedMarks, QList<qint64>{1});
    ASSERT_TRUE(appendCompletedMark(path, 2));
    back = readTaskFile(path);
    EXPECT_EQ(back->completedMarks, (QList<qint64>{1, 2}));
}

struct BadFile {
    const char *name;
    QByteArray bytes;
};

void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

class BadTaskFiles : public ::testing::TestWithParam<BadFile> {};

// Each malformed file must be refused, and the reason text filled in.
TEST_P(BadTaskFiles, AreRefusedWithAReason)
{
    test::Sandbox box;
    const QString path = box.writeFile(QStringLiteral("x.add"), GetParam().bytes);
    QString why;
    EXPECT_FALSE(readTaskFile(path, &why));
    EXPECT_FALSE(why.isEmpty());
}

// The header is name, code, mark count and source count, then five lines per source. Size 100
// needs one mark, so 7 is refused. "SourcesMissing" announces two sources but holds only one. The
// last case has an empty first line.
INSTANTIATE_TEST_SUITE_P(
    Table, BadTaskFiles,
    ::testing::Values(BadFile{"Empty", ""},
                      BadFile{"HeaderOnlyThreeLines", "a\r\n100!0!0!0!\r\n1\r\n"},
                      BadFile{"MarkCountDisagreesWithSize", "a\r\n100!0!0!0!\r\n7\r\n0\r\n"},
                      BadFile{"CodeWithoutSize", "a\r\nxyz\r\n1\r\n0\r\n"},
                      BadFile{"NegativeSources", "a\r\n100!0!0!0!\r\n1\r\n-1\r\n"},
                      BadFile{"TooManySources", "a\r\n100!0!0!0!\r\n1\r\n100000\r\n"},
                      BadFile{"SourcesMissing", "a\r\n100!0!0!0!\r\n1\r\n2\r\n1.2.3.4\r\n5\r\n6\r\n1\r\n0\r\n"},
                      BadFile{"SourcePortNotANumber", "a\r\n100!0!0!0!\r\n1\r\n1\r\n1.2.3.4\r\nport\r\n6\r\n1\r\n0\r\n"},
                      BadFile{"EmptyName", "\r\n100!0!0!0!\r\n1\r\n0\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Size 200000 gives marks 0 to 3. Marks 9 and -1 are outside the file, "zz" does not parse, and
// the second 1 repeats, so only {1, 3} remain.
TEST(TaskFiles, MarkLinesOutsideTheFileOrRepeatedAreSkipped)
{
    test::Sandbox box;
    const QString path = box.writeFile(QStringLiteral("x.add"),
                                       "a\r\n200000!0!0!0!\r\n4\r\n0\r\n1\r\n9\r\n-1\r\nzz\r\n1\r\n3\r\n");
    const auto f = readTaskFile(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->completedMarks, (QList<qint64>{1, 3}));
}

// Adding a path that is already listed changes nothing, and the order of first addition is kept;
// removing drops only that path.
TEST(TaskFiles, EfileAddsOnceAndRemoves)
{
    test::Sandbox box;
    const QString efile = box.path(QStringLiteral("Efile.ls"));
    EXPECT_TRUE(readEfile(efile).isEmpty());
    EXPECT_TRUE(addToEfile(efile, QStringLiteral("/x/a.add")));
    EXPECT_TRUE(addToEfile(efile, QStringLiteral("/x/b.add")));
    EXPECT_TRUE(addToEfile(efile, QStringLiteral("/x/a.add")));
    EXPECT_EQ(readEfile(efile), (QStringList{QStringLiteral("/x/a.add"), QStringLiteral("/x/b.add")}));
    EXPECT_TRUE(removeFromEfile(efile, QStringLiteral("/x/a.add")));
    EXPECT_EQ(readEfile(efile), QStringList{QStringLiteral("/x/b.add")});
}

// Opening keeps the existing ten bytes. A write at 20 grows the file to 22, and the write at 2
// replaces only "23". Bytes 10 to 19 are not checked.
TEST(TaskFiles, DataFileWritesAtOffsetsWithoutTruncating)
{
    test::Sandbox box;
    const QString path = box.writeFile(QStringLiteral("d.tmp"), "0123456789");
    DataFile d;
    ASSERT_TRUE(d.open(path));
    ASSERT_TRUE(d.writeAt(20, "XY", 2));
    ASSERT_TRUE(d.writeAt(2, "ab", 2));
    EXPECT_EQ(d.size(), 22);
    d.close();
    const QByteArray bytes = box.readFile(QStringLiteral("d.tmp"));
    EXPECT_EQ(bytes.left(10), QByteArray("01ab456789"));
    EXPECT_EQ(bytes.right(2), QByteArray("XY"));
}

} // namespace
