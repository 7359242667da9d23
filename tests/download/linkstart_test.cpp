// Resource links, search replies, file names and the two start operations of
// LinkStarter against a download manager whose places are all taken (so no
// worker starts), with the dialog, boxes, shell and clock in the test's hands.
#include "client/core/clientstate.h"
#include "client/download/downloads.h"
#include "client/download/linkstart.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "common/verbs.h"
#include "tests/client/testclock.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client;
using namespace zv::client::download;
using zv::test::Sandbox;

namespace {

// Reads the literal as UTF-8, so the non-ASCII names and reply lines below compare equal to the
// strings the code under test builds.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// A resource link: kind field 1, then the name (with spaces), the code, and a closing "|/"; the
// LinkParsing table expects its name and code to be cut out as kExampleCode.
const QString kExampleLink = u8("Zorvan://1|宽容 序言 同步练习.doc|50688!317419!15998!0!|/");
const QString kExampleCode = QStringLiteral("50688!317419!15998!0!");

// One source group as the reply parser reads it: four lines in the order id, address, port, NAT
// type, all as text.
QStringList group(qint64 id, const QString &address, int port, int nat)
{
    return {QString::number(id), address, QString::number(port), QString::number(nat)};
}

// The search reply slot's lines: the reply without its verb and the closing "|".
struct ReplyLines {
    // The announced source count; "1" matches the single default group, so the default reply is
    // well formed.
    QString n = QStringLiteral("1");
    QString size = QStringLiteral("50688");
    QString rating = QStringLiteral("2");
    QStringList description = {u8("第一行"), u8("第二行")};
    QStringList notes = {u8("备注")};
    QList<QStringList> groups = {group(7, QStringLiteral("10.1.2.3"), 4000, 1)};
    QStringList extra; // lines after the groups, before "|"

    // Layout: twelve fixed lines (count, size, rating and nine text fields), the description count
    // and its lines, the note count and its lines, four lines per group, the extra lines, then
    // "|". With the defaults, index 12 holds the description count "2".
    QStringList lines() const
    {
        // The nine text lines after the rating are read in this order into subject, phase,
        // publisher, grade, zhang, jie, ken, zhuanti and sort, as ReadsEveryLineIntoItsField
        // checks.
        QStringList l = {n,          size,        rating,       u8("数学"), u8("初中"), u8("人教版"),
                         u8("七年级"), u8("第一章"), u8("第二节"), u8("有理数"), u8("复习"), u8("课件")};
        // Each count comes before its lines; a count that is not a number, or that runs past the
        // end, makes the whole reply refused.
        l << QString::number(description.size()) << description << QString::number(notes.size()) << notes;
        for (const QStringList &g : groups)
            l << g;
        l << extra << QStringLiteral("|");
        return l;
    }
};

// --- Links --------------------------------------------------------------------

struct LinkCase {
    const char *name;
    QString link;
    ResourceLink expected;
};

// GoogleTest prints a parameter through PrintTo, so failures and case names show the readable name
// instead of raw bytes.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class LinkParsing : public ::testing::TestWithParam<LinkCase> {};

// parseLink and linkKind must agree on the kind for every row.
TEST_P(LinkParsing, CutsTheFieldsAtTheBars)
{
    EXPECT_EQ(parseLink(GetParam().link), GetParam().expected);
    EXPECT_EQ(linkKind(GetParam().link), GetParam().expected.kind);
}

// Fields are cut at the bars whatever the kind: a kind other than 1 or 2, or a missing "//", gives
// kLinkNone but still fills name and code. Only the start of the first field decides the kind
// ("1abc" is a resource). A field with no bar after it comes back null.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkParsing,
    ::testing::Values(
        LinkCase{"ResourceExample", kExampleLink, {kLinkResource, u8("宽容 序言 同步练习.doc"), kExampleCode}},
        LinkCase{"HttpLink", QStringLiteral("Zorvan://2|a/b:c|http://127.0.0.1/file.tar.gz|/"),
                 {kLinkHttp, QStringLiteral("a/b:c"), QStringLiteral("http://127.0.0.1/file.tar.gz")}},
        LinkCase{"OtherKindIsIgnoredButCut", QStringLiteral("Zorvan://3|x|y|/"), {kLinkNone, QStringLiteral("x"), QStringLiteral("y")}},
        LinkCase{"RestOfFirstFieldIgnored", QStringLiteral("Zorvan://1abc|n|c|/"), {kLinkResource, QStringLiteral("n"), QStringLiteral("c")}},
        LinkCase{"NoBarAfterTheCode", QStringLiteral("Zorvan://1|n|c"), {kLinkResource, QStringLiteral("n"), QString()}},
        LinkCase{"NoBarAfterTheName", QStringLiteral("Zorvan://1|n"), {kLinkResource, QString(), QString()}},
        LinkCase{"NoBarAtAll", QStringLiteral("Zorvan://1"), {kLinkResource, QString(), QString()}},
        LinkCase{"NothingAfterTheSlashes", QStringLiteral("Zorvan://"), {kLinkNone, QString(), QString()}},
        LinkCase{"NoDoubleSlash", QStringLiteral("Zorvan:/1|n|c|/"), {kLinkNone, QStringLiteral("n"), QStringLiteral("c")}},
        LinkCase{"EmptyFields", QStringLiteral("Zorvan://1|||/"), {kLinkResource, QString(), QString()}},
        LinkCase{"Empty", QString(), {kLinkNone, QString(), QString()}}),
    [](const auto &info) { return std::string(info.param.name); });

// Incoming text is trimmed, the scheme is matched in any letter case, and %-escapes are decoded
// only when the bars arrive as %7C. A web link with plain bars keeps its %20. Anything without the
// scheme, an option-like argument included, gives a null string.
TEST(IncomingLinks, AreTrimmedDecodedWhenTheirBarsArriveEncodedAndNeedTheScheme)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("  Zorvan://1|a.doc|1!2!|/ \n"), QStringLiteral("Zorvan://1|a.doc|1!2!|/")},
        {QStringLiteral("zorvan://1%7C%E5%AE%BD.doc%7C1!2!%7C/"), u8("zorvan://1|宽.doc|1!2!|/")},
        {QStringLiteral("ZORVAN://2|n|http://h/a%20b.zip|/"), QStringLiteral("ZORVAN://2|n|http://h/a%20b.zip|/")},
        {QStringLiteral("http://example.com/"), QString()},
        {QStringLiteral("--help"), QString()},
        {QString(), QString()},
    };
    // Each failure prints the input that produced it.
    for (const auto &c : cases)
        EXPECT_EQ(normaliseIncomingLink(c.in), c.out) << c.in.toStdString();
}

// --- Search replies -------------------------------------------------------------

TEST(SearchReplyParsing, ReadsEveryLineIntoItsField)
{
    ReplyLines r;
    r.n = QStringLiteral("2");
    // Announces two sources and gives two groups, so both are read, in order.
    r.groups = {group(7, QStringLiteral("10.1.2.3"), 4000, 1), group(8, QStringLiteral("192.168.0.9"), 0, 0)};
    const auto reply = parseSearchReply(r.lines());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->announcedSources, 2);
    EXPECT_EQ(reply->size, 50688);
    EXPECT_EQ(reply->rating, 2);
    EXPECT_EQ(reply->subject, u8("数学"));
    EXPECT_EQ(reply->phase, u8("初中"));
    EXPECT_EQ(reply->publisher, u8("人教版"));
    EXPECT_EQ(reply->grade, u8("七年级"));
    EXPECT_EQ(reply->zhang, u8("第一章"));
    EXPECT_EQ(reply->jie, u8("第二节"));
    EXPECT_EQ(reply->ken, u8("有理数"));
    EXPECT_EQ(reply->zhuanti, u8("复习"));
    EXPECT_EQ(reply->sort, u8("课件"));
    EXPECT_EQ(reply->description, r.description);
    EXPECT_EQ(reply->notes, r.notes);
    EXPECT_EQ(reply->sources, (QList<SearchSource>{{7, QStringLiteral("10.1.2.3"), 4000, 1},
                                                     {8, QStringLiteral("192.168.0.9"), 0, 0}}));
}

struct SourceCountCase {
    const char *name;
    ReplyLines reply;
    // How many sources the parser should keep for this reply.
    qsizetype sources;
};

void PrintTo(const SourceCountCase &c, std::ostream *os) { *os << c.name; }

// Builds a reply announcing n sources and carrying the given number of well-formed groups. The i %
// 250 + 1 keeps the last octet between 1 and 250 for any count: i = 249 gives .250 and i = 250
// wraps to .1. The extra lines go after the groups and before the closing "|".
ReplyLines withGroups(const char *n, int groups, QStringList extra = {})
{
    ReplyLines r;
    r.n = QString::fromLatin1(n);
    r.groups.clear();
    for (int i = 0; i < groups; ++i)
        r.groups.append(group(100 + i, QStringLiteral("10.0.0.%1").arg(i % 250 + 1), 5000 + i, 1));
    r.extra = std::move(extra);
    return r;
}

// Announces three groups and makes the middle address unparseable; the case expects two sources,
// so a bad group is skipped and reading goes on.
ReplyLines withBadGroup()
{
    ReplyLines r = withGroups("3", 0);
    r.groups = {group(1, QStringLiteral("10.0.0.1"), 1, 1), {QStringLiteral("2"), QStringLiteral("not-an-address"),
                                                               QStringLiteral("1"), QStringLiteral("1")},
                group(3, QStringLiteral("10.0.0.3"), 3, 1)};
    return r;
}

class SearchReplySources : public ::testing::TestWithParam<SourceCountCase> {};

TEST_P(SearchReplySources, ReadsTheGroupsThereAre)
{
    const auto reply = parseSearchReply(GetParam().reply.lines());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sources.size(), GetParam().sources);
}

// Rows: reading stops at "|" (three announced, one present gives one) and stops at the announced
// count (one announced, three present gives one). The count is capped at kMaxSources (500
// announced, 70 present), so that limit is at most 70. A group broken off by the closing line ends
// the list. A group that fails to parse is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchReplySources,
    ::testing::Values(SourceCountCase{"NoSource", withGroups("0", 0), 0},
                      SourceCountCase{"ClosingLineAfterOneOfThree", withGroups("3", 1), 1},
                      SourceCountCase{"AllThree", withGroups("3", 3), 3},
                      SourceCountCase{"MoreGroupsThanAnnounced", withGroups("1", 3), 1},
                      SourceCountCase{"BoundedToTheLimit", withGroups("500", 70), kMaxSources},
                      SourceCountCase{"GroupCutShortEndsTheList", withGroups("2", 1, {QStringLiteral("9"), QStringLiteral("10.0.0.9")}), 1},
                      SourceCountCase{"ClosingLineInsideAGroup", withGroups("2", 1, {QStringLiteral("9"), QStringLiteral("|")}), 1},
                      SourceCountCase{"GroupThatDoesNotParseIsSkipped", withBadGroup(), 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SearchReplyParsing, MalformedRepliesAreRefused)
{
    std::vector<std::pair<const char *, QStringList>> cases;
    // Starts from the valid default reply and changes one field, so each case differs from an
    // accepted reply in a single place.
    auto edit = [&cases](const char *name, const std::function<void(ReplyLines &)> &change) {
        ReplyLines r;
        change(r);
        cases.emplace_back(name, r.lines());
    };
    edit("count not a number", [](ReplyLines &r) { r.n = QStringLiteral("x"); });
    edit("negative count", [](ReplyLines &r) { r.n = QStringLiteral("-1"); });
    edit("size not a number", [](ReplyLines &r) { r.size = QStringLiteral("12k"); });
    edit("negative size", [](ReplyLines &r) { r.size = QStringLiteral("-5"); });
    // 2147483648 is one past the largest signed 32-bit value, so a size must fit in a signed
    // 32-bit integer.
    edit("size beyond 32 bits", [](ReplyLines &r) { r.size = QStringLiteral("2147483648"); });
    edit("rating not a number", [](ReplyLines &r) { r.rating = QStringLiteral("good"); });
    cases.emplace_back("too few lines", QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("|")});
    cases.emplace_back("empty", QStringList{});
    {
        ReplyLines r;
        QStringList l = r.lines();
        // Index 12 is the description count, because the twelve fixed lines fill indices 0 to 11.
        l[12] = QStringLiteral("500"); // more description lines than there are
        cases.emplace_back("description count past the end", l);
        // Reuses the same list, so this case differs from the previous one only in the count's
        // text.
        l[12] = QStringLiteral("two");
        cases.emplace_back("description count not a number", l);
    }
    {
        ReplyLines r;
        // With every list empty, the layout ends with the description count "0", the note count
        // "0" and "|"; dropping the last two lines leaves the note count missing.
        r.description.clear();
        r.notes.clear();
        r.groups.clear();
        QStringList l = r.lines();
        l.removeLast(); // "|"
        l.removeLast(); // the note count
        cases.emplace_back("note count missing", l);
    }
    {
        ReplyLines r;
        // One character past the per-line limit, placed in a description line.
        r.description = {QString(kMaxReplyLineChars + 1, u'x')};
        cases.emplace_back("line too long", r.lines());
    }
    for (const auto &[name, lines] : cases)
        EXPECT_FALSE(parseSearchReply(lines)) << name;
}

// --- File names ---------------------------------------------------------------------

TEST(HttpNames, CleanedNameTakesTheUrlsExtension)
{
    // The cleaned name "c" takes only the URL's last extension, so "file.tar.gz" gives ".gz".
    EXPECT_EQ(httpSaveName(QStringLiteral("a/b:c"), QStringLiteral("http://127.0.0.1/file.tar.gz")), QStringLiteral("c.gz"));
    const struct {
        QString in, out;
    } names[] = {
        {QStringLiteral("a/b:c"), QStringLiteral("c")},
        {QStringLiteral("x\\y"), QStringLiteral("y")},
        {QStringLiteral("a\"b<c>d|e"), QStringLiteral("e")},
        {QStringLiteral("d:/x/y*z?w"), QStringLiteral("w")},
        {u8("教案"), u8("教案")},
        {QStringLiteral("ends/"), QString()},
    };
    // Cleaning keeps only the text after the last path separator or forbidden character (/, \, :,
    // ", <, >, |, *, ?). A name ending in one of them cleans to an empty string.
    for (const auto &c : names)
        EXPECT_EQ(cleanHttpName(c.in), c.out) << c.in.toStdString();
    const struct {
        QString url, ext;
    } urls[] = {
        {QStringLiteral("http://h/a.PDF"), QStringLiteral("PDF")},
        {QStringLiteral("http://h/download"), QString()},
        {QStringLiteral("http://host.com/get?id=3"), QString()},
        {QStringLiteral("http://h/a.php?x=1"), QString()},
    };
    // The extension keeps its letter case. There is none when the last path segment has no dot,
    // and none when the URL carries a query, even after a dotted segment such as a.php.
    for (const auto &c : urls)
        EXPECT_EQ(urlExtension(c.url), c.ext) << c.url.toStdString();
    // With no URL extension the cleaned name is used as it stands.
    EXPECT_EQ(httpSaveName(QStringLiteral("page"), QStringLiteral("http://host.com/get?id=3")), QStringLiteral("page"));
}

TEST(SaveNames, OnlyNamesThatStayInTheFolderAreValid)
{
    // Built by joining pieces, so the NUL character sits between two ordinary letters.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // A leading dot is allowed, but ".." anywhere (even "a..b") is refused, as are separators, the
    // other forbidden characters, control characters, DEL and an unpaired surrogate. In the length
    // rows, 251 + 4 = 255 bytes fits and 252 + 4 does not; U+6587 takes three UTF-8 bytes each.
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        {QStringLiteral("a.doc"), true},
        {u8("宽容 序言 同步练习.doc"), true},
        {QStringLiteral(".hidden"), true},
        {QString(), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../../.bashrc"), false},
        {QStringLiteral("a..b"), false},
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a:b"), false},
        {QStringLiteral("a*b"), false},
        {QStringLiteral("a?b"), false},
        {QStringLiteral("a\"b"), false},
        {QStringLiteral("a<b"), false},
        {QStringLiteral("a>b"), false},
        {QStringLiteral("a|b"), false},
        {nul, false},
        {QStringLiteral("a\nb"), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a\x7f"), false},
        {QString(1, QChar(0xd800)) + QStringLiteral("x"), false},
        // name + ".tmp" must fit in 255 bytes.
        {QString(251, u'x'), true},
        {QString(252, u'x'), false},
        {QString(83, QChar(0x6587)), true},  // 249 bytes
        {QString(84, QChar(0x6587)), false}, // 252 bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(isValidSaveName(c.name), c.valid) << c.name.toStdString();
}

// Stars 1 to 5 map to items 0 to 4. Counts below 1 give kRatingEmptyItem, and counts above 5 are
// clamped to item 4 (9 gives 4). ratingTextOf goes back as item + 1, with "0" for the empty item
// or a negative item. gradeNumberOf gives "1" and "6" for the first two grade names shown, and "0"
// for the third and for an empty string.
TEST(DialogValues, RatingItemsAndGradeNumbers)
{
    const std::pair<int, int> items[] = {{-3, kRatingEmptyItem}, {0, kRatingEmptyItem}, {1, 0}, {3, 2}, {5, 4}, {9, 4}};
    for (const auto &[stars, item] : items)
        EXPECT_EQ(ratingItemOf(stars), item) << stars;
    EXPECT_EQ(ratingTextOf(0), QStringLiteral("1"));
    EXPECT_EQ(ratingTextOf(4), QStringLiteral("5"));
    EXPECT_EQ(ratingTextOf(kRatingEmptyItem), QStringLiteral("0"));
    EXPECT_EQ(ratingTextOf(-1), QStringLiteral("0"));
    EXPECT_EQ(gradeNumberOf(u8("一年级")), QStringLiteral("1"));
    EXPECT_EQ(gradeNumberOf(u8("六年级")), QStringLiteral("6"));
    EXPECT_EQ(gradeNumberOf(u8("七年级")), QStringLiteral("0"));
    EXPECT_EQ(gradeNumberOf(QString()), QStringLiteral("0"));
}

// --- Library -------------------------------------------------------------------------

class Library : public ::testing::Test {
protected:
    // The library database path inside the sandbox; it stays absent until make() runs, so tests
    // can first check the no-library case.
    QString library() const { return box.path(QStringLiteral("prog/computer/local.res")); }
    // Creates the folder, then the library, and stops the test if creation fails.
    void make()
    {
        QDir().mkpath(box.path(QStringLiteral("prog/computer")));
        ASSERT_TRUE(store::createLibrary(library()));
    }
    // Inserts one table_file row by building SQL with quoted values. A null folder is written as
    // SQL NULL rather than an empty string, and update_state defaults to 1.
    void insert(const QString &code, const QString &folder, const QString &name, int updateState = 1)
    {
        store::Database db;
        ASSERT_TRUE(db.open(library()));
        const QString pathValue = folder.isNull() ? QStringLiteral("NULL") : u'\'' + sqlQuote(folder) + u'\'';
        ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code, file_name, path, update_state) values ('")
                            + sqlQuote(code) + QStringLiteral("', '") + sqlQuote(name) + QStringLiteral("', ")
                            + pathValue + QStringLiteral(", ") + QString::number(updateState) + QStringLiteral(")")));
    }
    // Returns update_state for every row with that file name, in id order, which is the order
    // insert() added them.
    QList<int> states(const QString &name)
    {
        store::Database db;
        EXPECT_TRUE(db.open(library()));
        store::ResultSet rows;
        EXPECT_TRUE(rows.open(db, QStringLiteral("select * from table_file where file_name = '") + sqlQuote(name)
                                      + QStringLiteral("' order by id")));
        QList<int> out;
        for (bool more = rows.first(); more; more = rows.next())
            out << rows.field(QStringLiteral("update_state")).toInt();
        return out;
    }
    Sandbox box;
};

// Before make() there is no library, and the lookup gives nothing.
TEST_F(Library, FindsTheFirstRowWhoseFileExists)
{
    EXPECT_FALSE(findLibraryFile(library(), kExampleCode)) << "no library";
    make();
    const QString here = box.path(QStringLiteral("lib/"));
    box.writeFile(QStringLiteral("lib/b.doc"), "data");
    // This row names a file that exists but has update_state 2 and no folder, so it must not be
    // returned.
    insert(kExampleCode, QString(), QStringLiteral("b.doc"), 2); // a removal row carries no folder
    insert(kExampleCode, here, QStringLiteral("gone.doc"));
    // Neither row qualifies: the first is a removal row and gone.doc does not exist on disk.
    EXPECT_FALSE(findLibraryFile(library(), kExampleCode));
    insert(kExampleCode, here, QStringLiteral("b.doc"));
    // The result joins the folder (which ends in "/") and the name.
    EXPECT_EQ(findLibraryFile(library(), kExampleCode), here + QStringLiteral("b.doc"));
    EXPECT_FALSE(findLibraryFile(library(), QStringLiteral("1!2!3!0!")));
    // A code containing quotes is matched as text and finds no row.
    EXPECT_FALSE(findLibraryFile(library(), QStringLiteral("x' or '1'='1")));
}

TEST_F(Library, MarkingARedownloadRemovesOnlyTheLiveRowsOfThatFile)
{
    // With no library the call still reports success.
    EXPECT_TRUE(markLibraryFileRemoved(library(), QStringLiteral("/a/"), QStringLiteral("x.doc"))) << "no library";
    make();
    // Three rows share a name that contains an apostrophe: a live row in /d/, a live row in
    // another folder, and a row in /d/ with update_state 12.
    insert(kExampleCode, QStringLiteral("/d/"), QStringLiteral("x'.doc"));
    insert(kExampleCode, QStringLiteral("/other/"), QStringLiteral("x'.doc"));
    insert(kExampleCode, QStringLiteral("/d/"), QStringLiteral("x'.doc"), 12);
    ASSERT_TRUE(markLibraryFileRemoved(library(), QStringLiteral("/d/"), QStringLiteral("x'.doc")));
    // Only the live row in /d/ becomes 2; the other folder's row and the row with state 12 are
    // left as they were.
    EXPECT_EQ(states(QStringLiteral("x'.doc")), (QList<int>{2, 1, 12}));
}

// --- LinkStarter ---------------------------------------------------------------------

class Starter : public ::testing::Test {
protected:
    Starter()
    {
        // The state takes the test clock's function, so reply waits are measured on the clock the
        // test advances.
        state = std::make_unique<ClientState>(box.path(QStringLiteral("prog/")), DeployConfig{}, clock.function());
        state->downloadFolder = box.path(QStringLiteral("dl/"));
        // A logged-in user with account class "1"; the access table shows that class is subject to
        // neither the guest rule nor the points rule.
        state->loginState = kLoginUser;
        state->profile[kProfileAccountClass] = QStringLiteral("1");
        // Every place is taken: added tasks stay waiting and no worker starts.
        state->maxDownloads = 10;
        state->runningDownloads = 10;
        // The manager's send function drops everything, so the only messages recorded are the
        // starter's.
        downloads = std::make_unique<DownloadManager>(*state, [](const QStringList &) {});
        LinkStarter::Seams seams;
        // Records each dialog request, then answers with the test's dialog if one is set,
        // otherwise by confirming the suggested values.
        seams.newTaskDialog = [this](const NewTaskRequest &r) {
            requests.append(r);
            return dialog ? dialog(r) : confirmAsSuggested(r);
        };
        // Records each warning's text and caption instead of showing a box.
        seams.warn = [this](const QString &text, const QString &caption) {
            warnings.append(text);
            captions.append(caption);
        };
        // Records the path and reports success instead of opening anything.
        seams.shellOpen = [this](const QString &path) {
            opened.append(path);
            return true;
        };
        // Returns the test's points value; by default it is nullopt.
        seams.points = [this] { return points; };
        // Records every message. When the test sets no onSend and a reply is configured, a search
        // message stores that reply in the slot at once, as if the server answered during the
        // send; resetting answer therefore means no reply ever arrives.
        starter = std::make_unique<LinkStarter>(
            *downloads,
            [this](const QStringList &fields) {
                sent.append(fields);
                if (onSend)
                    onSend(fields);
                else if (answer && fields.value(0) == verb::kSearch)
                    state->searchReply.store(answer->lines());
            },
            seams);
    }

    // Confirms and copies back every suggested field. A default NewTaskAnswer, as in the cancel
    // test, counts as a cancel.
    static NewTaskAnswer confirmAsSuggested(const NewTaskRequest &r)
    {
        NewTaskAnswer a;
        a.confirmed = true;
        a.folder = r.folder;
        a.name = r.name;
        a.size = r.size;
        a.subject = r.subject;
        a.phase = r.phase;
        a.grade = r.grade;
        a.ken = r.ken;
        a.sort = r.sort;
        a.description = r.description;
        a.ratingItem = r.ratingItem;
        return a;
    }

    // Null unless exactly one task exists, so asserting on it also checks the count.
    TaskPtr onlyTask() const
    {
        const auto tasks = downloads->tasks();
        return tasks.size() == 1 ? tasks.first() : TaskPtr();
    }

    Sandbox box;
    zv::test::TestClock clock;
    std::unique_ptr<ClientState> state;
    std::unique_ptr<DownloadManager> downloads;
    std::unique_ptr<LinkStarter> starter;
    // The default reply is valid, so starts succeed unless a test changes or resets it.
    std::optional<ReplyLines> answer = ReplyLines{};
    std::function<void(const QStringList &)> onSend;
    std::function<NewTaskAnswer(const NewTaskRequest &)> dialog;
    std::optional<double> points;
    QList<QStringList> sent;
    QList<NewTaskRequest> requests;
    QStringList warnings;
    QStringList captions;
    QStringList opened;
};

TEST_F(Starter, SearchesWithTheCodeAndNameAndAddsAWaitingTask)
{
    // 1 means a task was added. The one message carries the search verb, the link's code and its
    // name, in that order.
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), 1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], (QStringList{QStringLiteral("U_SEARCH0.5"), kExampleCode, u8("宽容 序言 同步练习.doc")}));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'/').toStdString();
    // The slot is emptied once the reply has been taken.
    EXPECT_TRUE(state->searchReply.isEmpty());
    ASSERT_TRUE(onlyTask());
    // Every download place is taken, so the new task stays waiting.
    EXPECT_EQ(onlyTask()->state, kTaskWaiting);
}

TEST_F(Starter, TheDialogIsFilledFromTheLinkAndTheReply)
{
    // A rating of 4 stars suggests item 3 in the dialog.
    answer->rating = QStringLiteral("4");
    starter->startByFeatureCode(kExampleLink);
    ASSERT_EQ(requests.size(), 1);
    const NewTaskRequest &r = requests[0];
    EXPECT_EQ(r.name, u8("宽容 序言 同步练习.doc"));
    EXPECT_EQ(r.folder, state->downloadFolder);
    EXPECT_EQ(r.size, 50688);
    // A resource link suggests no URL.
    EXPECT_TRUE(r.url.isEmpty());
    EXPECT_EQ(r.subject, u8("数学"));
    EXPECT_EQ(r.phase, u8("初中"));
    EXPECT_EQ(r.grade, u8("七年级"));
    EXPECT_EQ(r.ken, u8("有理数"));
    EXPECT_EQ(r.sort, u8("课件"));
    EXPECT_EQ(r.description, answer->description);
    EXPECT_EQ(r.ratingItem, 3);
}

TEST_F(Starter, TheTaskTakesTheDialogsChoicesAndTheRepliesOtherFields)
{
    dialog = [](const NewTaskRequest &r) {
        NewTaskAnswer a = confirmAsSuggested(r);
        a.folder = QStringLiteral("/tmp/elsewhere/");
        a.name = QStringLiteral("renamed.doc");
        a.subject = u8("语文");
        a.phase = u8("小学");
        a.grade = u8("三年级");
        a.ken = u8("拼音");
        a.sort = u8("教案");
        a.description = {u8("我的说明")};
        a.ratingItem = 2;
        return a;
    };
    ASSERT_EQ(starter->startByFeatureCode(kExampleLink), 1);
    const TaskPtr t = onlyTask();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, QStringLiteral("renamed.doc"));
    EXPECT_EQ(t->folder, QStringLiteral("/tmp/elsewhere/"));
    EXPECT_EQ(t->size, 50688);
    // For 50688 bytes the task expects one mark and 50 chunks.
    EXPECT_EQ(t->markCount, 1);
    EXPECT_EQ(t->chunkCount, 50);
    EXPECT_EQ(t->fileCode, kExampleCode);
    EXPECT_EQ(t->received, 0);
    EXPECT_EQ(t->lastMark, -1);
    EXPECT_TRUE(t->retryList.isEmpty());
    EXPECT_EQ(t->taskNumber, -1);
    EXPECT_EQ(t->subject, u8("语文"));
    EXPECT_EQ(t->phase, u8("小学"));
    EXPECT_EQ(t->grade, u8("三年级"));
    EXPECT_EQ(t->ken, u8("拼音"));
    EXPECT_EQ(t->sort, u8("教案"));
    // Dialog item 2 is stored as score "3".
    EXPECT_EQ(t->score, QStringLiteral("3"));
    // The dialog does not offer publisher, zhang, jie, zhuanti or the notes, so these come from
    // the reply; the description comes from the dialog.
    EXPECT_EQ(t->chubanshe, u8("人教版"));
    EXPECT_EQ(t->zhang, u8("第一章"));
    EXPECT_EQ(t->jie, u8("第二节"));
    EXPECT_EQ(t->zhuanti, u8("复习"));
    EXPECT_EQ(t->noteLines, QStringList{u8("备注")});
    EXPECT_EQ(t->descriptionLines, QStringList{u8("我的说明")});
    // Account class "1" never sets the points flag.
    EXPECT_FALSE(t->pointsFlag);
    ASSERT_EQ(t->sources.size(), 1);
    const FILESOURCE &s = t->sources[0];
    EXPECT_EQ(s.address, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(s.port, 4000);
    EXPECT_EQ(s.id, 7);
    EXPECT_EQ(s.natType, 1);
    // Each source starts waiting, with no mark, no stopwatch and no copy flag.
    EXPECT_EQ(s.state, kSourceWaiting);
    EXPECT_EQ(s.currentMark, -1);
    EXPECT_EQ(s.stopwatch, -1);
    EXPECT_EQ(s.copyFlag, 0);
}

TEST_F(Starter, TheEmptyRatingItemStoresZero)
{
    answer->rating = QStringLiteral("0");
    ASSERT_EQ(starter->startByFeatureCode(kExampleLink), 1);
    EXPECT_EQ(requests.value(0).ratingItem, kRatingEmptyItem);
    // The empty rating item is stored as score "0".
    EXPECT_EQ(onlyTask()->score, QStringLiteral("0"));
}

struct SourcesCase {
    const char *name;
    QList<int> natTypes;
    QList<int> expectedNat;
    QList<int> expectedCopy;
};

void PrintTo(const SourcesCase &c, std::ostream *os) { *os << c.name; }

class StarterSources : public Starter, public ::testing::WithParamInterface<SourcesCase> {};

// Sources are built with the given NAT types. When fewer than five exist and one has type 0,
// copies of the first type-0 source (copyFlag 1, type 0) are appended until there are five. For
// {3, 0}, two sources gain three copies.
TEST_P(StarterSources, RelayOnlySourcesAreCopiedUpToFive)
{
    answer->groups.clear();
    for (int i = 0; i < GetParam().natTypes.size(); ++i)
        answer->groups.append(group(i + 1, QStringLiteral("10.0.0.%1").arg(i + 1), 4000 + i, GetParam().natTypes[i]));
    answer->n = QString::number(GetParam().natTypes.size());
    ASSERT_EQ(starter->startByFeatureCode(kExampleLink), 1);
    QList<int> nat, copy;
    QStringList addresses;
    for (const FILESOURCE &s : onlyTask()->sources) {
        nat << s.natType;
        copy << s.copyFlag;
        addresses << s.address;
        EXPECT_EQ(s.state, kSourceWaiting);
    }
    EXPECT_EQ(nat, GetParam().expectedNat);
    EXPECT_EQ(copy, GetParam().expectedCopy);
    // Checks every copy against the first type-0 source's address; when there are no copies the
    // loop never runs, so indexOf's -1 is never used.
    for (int i = GetParam().natTypes.size(); i < addresses.size(); ++i)
        EXPECT_EQ(addresses[i], addresses[GetParam().natTypes.indexOf(0)]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StarterSources,
    ::testing::Values(SourcesCase{"TwoOneRelayOnly", {3, 0}, {3, 0, 0, 0, 0}, {0, 0, 1, 1, 1}},
                      SourcesCase{"FirstRelayOnlyIsCopied", {0, 2, 0}, {0, 2, 0, 0, 0}, {0, 0, 0, 1, 1}},
                      SourcesCase{"NoRelayOnlyNoCopies", {1, 2, 3}, {1, 2, 3}, {0, 0, 0}},
                      SourcesCase{"FiveAlready", {0, 0, 1, 1, 1}, {0, 0, 1, 1, 1}, {0, 0, 0, 0, 0}},
                      SourcesCase{"SixNoCopies", {0, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// Three sources are announced, but the closing line follows the single group, so the task is still
// added with one source.
TEST_F(Starter, ClosingLineAfterOneOfThreeGroupsGivesOneSource)
{
    answer->n = QStringLiteral("3");
    ASSERT_EQ(starter->startByFeatureCode(kExampleLink), 1);
    EXPECT_EQ(onlyTask()->sources.size(), 1);
}

struct AccessCase {
    const char *name;
    QString login;
    QString accountClass;
    int rating;
    std::optional<double> points;
    int result;
    QString message;
    bool pointsFlag;
};

void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.name; }

class StarterAccess : public Starter, public ::testing::WithParamInterface<AccessCase> {};

// Sets login, account class, points and the reply's rating, then checks the result, the warning
// and its caption, and the points flag.
TEST_P(StarterAccess, GuestAndPointsRules)
{
    const AccessCase &c = GetParam();
    state->loginState = c.login;
    state->profile[kProfileAccountClass] = c.accountClass;
    points = c.points;
    answer->rating = QString::number(c.rating);
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), c.result);
    EXPECT_EQ(warnings, c.message.isEmpty() ? QStringList() : QStringList{c.message});
    if (!c.message.isEmpty()) {
        EXPECT_EQ(captions, QStringList{QStringLiteral("提示")});
    }
    // The slot is emptied even when the start is refused.
    EXPECT_TRUE(state->searchReply.isEmpty());
    if (c.result == 1) {
        ASSERT_TRUE(onlyTask());
        EXPECT_EQ(onlyTask()->pointsFlag, c.pointsFlag);
    } else {
        EXPECT_TRUE(downloads->tasks().isEmpty());
        // A refusal happens before the dialog is shown.
        EXPECT_TRUE(requests.isEmpty()) << "refused before the dialog";
    }
}

// Guests are refused ratings of 4 and up whatever their points. With class "0", ratings of 4 and
// up set the points flag: hidden points (nullopt) pass, below 1 point is refused, 1.0 passes. A
// rating of 3 passes for anyone and leaves the flag off.
INSTANTIATE_TEST_SUITE_P(
    Table, StarterAccess,
    ::testing::Values(
        AccessCase{"GuestRatedThree", kLoginGuest, QStringLiteral("0"), 3, 0.0, 1, {}, false},
        AccessCase{"GuestRatedFour", kLoginGuest, QStringLiteral("0"), 4, 100.0, -1, kGuestRatingText, false},
        AccessCase{"GuestUnrated", kLoginGuest, QString(), 0, std::nullopt, 1, {}, false},
        AccessCase{"UserPointsHidden", kLoginUser, QStringLiteral("0"), 4, std::nullopt, 1, {}, true},
        AccessCase{"UserBelowOnePoint", kLoginUser, QStringLiteral("0"), 5, 0.5, -1, kPointsText, true},
        AccessCase{"UserWithPoints", kLoginUser, QStringLiteral("0"), 4, 1.0, 1, {}, true},
        AccessCase{"UserRatedThreeWithoutPoints", kLoginUser, QStringLiteral("0"), 3, 0.0, 1, {}, false},
        AccessCase{"OtherAccountClass", kLoginUser, QStringLiteral("1"), 5, 0.0, 1, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Starter, LibraryFilePresentOnDiskIsOpenedAndNothingIsSent)
{
    int lookups = 0;
    // A lookup that finds the file makes the start open it and return 0, with no search and no
    // dialog.
    starter->seams().libraryLookup = [&](const QString &code) -> std::optional<QString> {
        ++lookups;
        EXPECT_EQ(code, kExampleCode);
        return QStringLiteral("/lib/a.doc");
    };
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), 0);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(opened, QStringList{QStringLiteral("/lib/a.doc")});
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(requests.isEmpty());
}

// With the default lookup, the library under the state's computer folder is read: a live row whose
// file is missing lets the search go ahead, and once the file exists it is opened instead.
TEST_F(Starter, TheDefaultLookupReadsTheLibraryAndQueriesWhenTheFileIsMissing)
{
    QDir().mkpath(state->computerFolder());
    const QString library = state->computerFile(QStringLiteral("local.res"));
    ASSERT_TRUE(store::createLibrary(library));
    store::Database db;
    ASSERT_TRUE(db.open(library));
    const QString folder = box.path(QStringLiteral("lib/"));
    ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code, file_name, path, update_state) values ('")
                        + kExampleCode + QStringLiteral("', 'a.doc', '") + folder + QStringLiteral("', 1)")));
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), 1) << "missing on disk: the server is asked";
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(opened.isEmpty());

    box.writeFile(QStringLiteral("lib/a.doc"), "x");
    sent.clear();
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), 0);
    EXPECT_EQ(opened, QStringList{folder + QStringLiteral("a.doc")});
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(Starter, NoReplyWithinTheWaitMeansNotConnected)
{
    answer.reset();
    // The start must keep processing events while it waits, or this timer would never fire; moving
    // the clock 10.01 s ends the default wait with no reply.
    QTimer::singleShot(0, [this] { clock.advanceSeconds(10.01); });
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), -1);
    EXPECT_EQ(warnings, QStringList{kNotConnectedText});
    EXPECT_EQ(sent.size(), 1);
}

// The clock moves 9.9 s and the reply lands 5 ms later, still inside the wait; together with the
// previous test, this puts the default limit between 9.9 and 10.01 s.
TEST_F(Starter, AReplyThatArrivesWhileWaitingIsTakenJustBeforeTheLimit)
{
    answer.reset();
    onSend = [this](const QStringList &) {
        QTimer::singleShot(0, [this] {
            clock.advanceSeconds(9.9);
            QTimer::singleShot(5, [this] { state->searchReply.store(ReplyLines{}.lines()); });
        });
    };
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), 1);
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(Starter, TheWaitLengthCanBeChanged)
{
    answer.reset();
    // Shortens the wait to 0.5 s, so a 0.6 s advance ends it.
    starter->setReplyWaitSeconds(0.5);
    QTimer::singleShot(0, [this] { clock.advanceSeconds(0.6); });
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), -1);
    EXPECT_EQ(warnings, QStringList{kNotConnectedText});
}

TEST_F(Starter, ALateReplyIsDroppedWhenTheNextSearchStarts)
{
    QSignalSpy trace(starter.get(), &LinkStarter::traceLine);
    // A reply left over from a search that gave up: rated 5, which a guest
    // may not download.
    ReplyLines stale;
    stale.rating = QStringLiteral("5");
    state->loginState = kLoginGuest;
    // A reply already in the slot when the start begins is dropped. The fresh reply, rated 2, is
    // the one used, so the guest is accepted and one trace line is emitted.
    state->searchReply.store(stale.lines());
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), 1) << "the fresh reply (rated 2) answers";
    EXPECT_EQ(trace.size(), 1);
    EXPECT_TRUE(warnings.isEmpty());

    // With no fresh reply the stale one is not taken either.
    answer.reset();
    state->searchReply.store(stale.lines());
    QTimer::singleShot(0, [this] { clock.advanceSeconds(11); });
    // Uses another name so the queued-name check does not refuse it first; the stale reply is
    // still not taken, and the wait ends in not-connected.
    EXPECT_EQ(starter->startByFeatureCode(QStringLiteral("Zorvan://1|b.doc|1!2!3!0!|/")), -1);
    EXPECT_EQ(warnings, QStringList{kNotConnectedText});
}

TEST_F(Starter, RepliesWithoutSourcesOrMalformedAreRefused)
{
    // Zero sources, a size that is not a number, and a single group with a non-numeric id
    // (skipped, leaving no sources) all end in the no-source warning.
    std::vector<ReplyLines> replies(3);
    replies[0].n = QStringLiteral("0");
    replies[0].groups.clear();
    replies[1].size = QStringLiteral("huge");
    replies[2].groups = {{QStringLiteral("x"), QStringLiteral("1.2.3.4"), QStringLiteral("1"), QStringLiteral("1")}};
    for (const ReplyLines &r : replies) {
        warnings.clear();
        answer = r;
        EXPECT_EQ(starter->startByFeatureCode(kExampleLink), -1);
        EXPECT_EQ(warnings, QStringList{kNoSourceText});
        EXPECT_TRUE(state->searchReply.isEmpty());
    }
    EXPECT_TRUE(downloads->tasks().isEmpty());
}

TEST_F(Starter, CancelledDialogEmptiesTheSlotAndAddsNothing)
{
    // A default answer is not confirmed: -1, no task and no warning.
    dialog = [](const NewTaskRequest &) { return NewTaskAnswer{}; };
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), -1);
    EXPECT_TRUE(state->searchReply.isEmpty());
    EXPECT_TRUE(downloads->tasks().isEmpty());
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(Starter, ANameAlreadyInTheQueueIsRefused)
{
    ASSERT_EQ(starter->startByFeatureCode(kExampleLink), 1);
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), -1);
    // The second start is refused because the first task holds that name. The warning joins a
    // prefix, the download folder, the link's code and kQueuedText.
    EXPECT_EQ(warnings, QStringList{u8("文件") + state->downloadFolder + kExampleCode + kQueuedText});
    EXPECT_EQ(downloads->tasks().size(), 1);
    EXPECT_TRUE(state->searchReply.isEmpty());
}

TEST_F(Starter, AnUnsafeNameFromTheDialogNeverBecomesATask)
{
    dialog = [](const NewTaskRequest &r) {
        NewTaskAnswer a = confirmAsSuggested(r);
        a.name = QStringLiteral("../../escape.doc");
        return a;
    };
    // The dialog's name is checked after confirmation, and a name leaving the folder is refused.
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), -1);
    EXPECT_TRUE(downloads->tasks().isEmpty());
}

TEST_F(Starter, MalformedLinksAreRefusedBeforeAnythingIsSent)
{
    // Rows: an empty code, no bar after the name, a line break inside the name, and a line break
    // inside the code. Each is refused with -1 and never reaches the send function.
    const QString links[] = {QStringLiteral("Zorvan://1|a.doc||/"), QStringLiteral("Zorvan://1|a.doc"),
                             QStringLiteral("Zorvan://1|a\r\nU_OTHER0.5|1!2!|/"),
                             QStringLiteral("Zorvan://1|a.doc|1!2!\n3|/")};
    for (const QString &link : links)
        EXPECT_EQ(starter->startByFeatureCode(link), -1) << link.toStdString();
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(Starter, ALinkArrivingDuringTheWaitIsRefused)
{
    int inner = 0;
    // A second link arrives during the first one's send: it is refused while the first start is
    // busy, and the reply stored next lets the first finish.
    onSend = [&](const QStringList &) {
        inner = starter->startByFeatureCode(QStringLiteral("Zorvan://1|b.doc|1!2!3!0!|/"));
        state->searchReply.store(ReplyLines{}.lines());
    };
    EXPECT_EQ(starter->startByFeatureCode(kExampleLink), 1);
    EXPECT_EQ(inner, -1);
    // The refused inner start sent nothing, and busy is cleared once the outer start returns.
    EXPECT_EQ(sent.size(), 1);
    EXPECT_FALSE(starter->busy());
}

// --- By URL ----------------------------------------------------------------------------

TEST_F(Starter, AnHttpLinkBecomesATaskWithOneHttpSource)
{
    // The dialog supplies the size, the server address, the grade and the rating; the request
    // suggests size 0 and the cleaned name with the URL's extension.
    dialog = [](const NewTaskRequest &r) {
        NewTaskAnswer a = confirmAsSuggested(r);
        a.size = 123456;
        a.serverAddress = QStringLiteral("127.0.0.1");
        a.grade = u8("三年级");
        a.ratingItem = 4;
        a.subject = u8("英语");
        return a;
    };
    const QString url = QStringLiteral("http://127.0.0.1:8080/files/file.tar.gz");
    EXPECT_EQ(starter->startByUrl(QStringLiteral("Zorvan://2|a/b:c|") + url + QStringLiteral("|/")), 1);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].name, QStringLiteral("c.gz"));
    EXPECT_EQ(requests[0].url, url);
    EXPECT_EQ(requests[0].size, 0);
    EXPECT_EQ(requests[0].folder, state->downloadFolder);
    EXPECT_TRUE(sent.isEmpty()) << "no server query for a web address";
    const TaskPtr t = onlyTask();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, QStringLiteral("c.gz"));
    EXPECT_EQ(t->size, 123456);
    EXPECT_EQ(t->markCount, 0);
    EXPECT_EQ(t->chunkCount, 0);
    // A web task's code is its URL; it has no marks or chunks, and no search is sent.
    EXPECT_EQ(t->fileCode, url);
    EXPECT_EQ(t->state, kTaskWaiting);
    // The grade name chosen in the dialog is stored as a grade number, and item 4 as score "5".
    EXPECT_EQ(t->grade, QStringLiteral("3"));
    EXPECT_EQ(t->score, QStringLiteral("5"));
    EXPECT_EQ(t->subject, u8("英语"));
    EXPECT_TRUE(t->noteLines.isEmpty());
    EXPECT_FALSE(t->pointsFlag);
    ASSERT_EQ(t->sources.size(), 1);
    // The single source takes the dialog's server address, port 0, id 0 and the HTTP source type.
    EXPECT_EQ(t->sources[0].address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(t->sources[0].port, 0);
    EXPECT_EQ(t->sources[0].id, 0);
    EXPECT_EQ(t->sources[0].natType, kNatHttpSource);
    EXPECT_EQ(t->sources[0].state, kSourceWaiting);
    EXPECT_TRUE(t->isHttp());
}

TEST_F(Starter, HttpLinksNeedAnHttpAddressAndAFreeName)
{
    // Rows: a file: address, an ftp: address, an empty address and an http address with no host.
    // Each is refused before any dialog.
    for (const QString &link : {QStringLiteral("Zorvan://2|x|file:///etc/passwd|/"), QStringLiteral("Zorvan://2|x|ftp://h/a.zip|/"),
                                QStringLiteral("Zorvan://2|x||/"), QStringLiteral("Zorvan://2|x|http:///nohost|/")})
        EXPECT_EQ(starter->startByUrl(link), -1) << link.toStdString();
    EXPECT_TRUE(requests.isEmpty());

    const QString link = QStringLiteral("Zorvan://2|page|http://127.0.0.1/a.zip|/");
    ASSERT_EQ(starter->startByUrl(link), 1);
    // A repeated web link is refused because its name is already queued; the warning carries the
    // URL where a resource link's warning carries the code.
    EXPECT_EQ(starter->startByUrl(link), -1);
    EXPECT_EQ(warnings, QStringList{u8("文件") + state->downloadFolder + QStringLiteral("http://127.0.0.1/a.zip") + kQueuedText});
}

} // namespace
