// The settings and list files of the client.
#include "client/core/settingsfiles.h"
#include "common/store/store.h"
#include "platform/textcodec.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client;
using zv::test::Sandbox;

namespace {
const QString kFolder = QStringLiteral("/home/t/下载资源/");

// A stored value must never hold NUL, CR or LF, because each setting takes one CR LF line of the
// file.
bool holdsLineBreakOrZero(const QByteArray &bytes)
{
    return bytes.contains('\0') || bytes.contains('\r') || bytes.contains('\n');
}
} // namespace

// Each byte is shifted by 100 plus its position, modulo 256. For "中" the GBK bytes D6 and D0
// become 0x13A and 0x135, keeping the low bytes 3A and 35.
TEST(ShiftTest, ValuesWithoutEscapeAreTheShiftItself)
{
    // "abc": 0x61+100, 0x62+101, 0x63+102.
    EXPECT_EQ(shiftEncode(QStringLiteral("abc")), QByteArray("\xC5\xC7\xC9"));
    // GBK bytes are shifted the same way: 中 = D6 D0.
    EXPECT_EQ(shiftEncode(QStringLiteral("中")), QByteArray("\x3A\x35"));
    EXPECT_EQ(shiftDecode(QByteArray("\xC5\xC7\xC9")), QStringLiteral("abc"));
    // An empty value encodes to no bytes at all.
    EXPECT_EQ(shiftEncode(QString()), QByteArray());
}

// Lengths run from 1 to 258, so the last character meets each of the 256 position offsets at least
// once, including those that would shift it onto NUL, CR or LF. Every length stays under the
// 259-byte cut, so no truncation hides a wrong result.
TEST(ShiftTest, EveryPrintableAsciiCharacterAtEveryPositionRoundTrips)
{
    for (int pos = 0; pos < 258; ++pos) {
        for (char16_t c = 0x20; c < 0x7F; ++c) {
            const QString plain = QString(pos, u'x') + QChar(c);
            const QByteArray stored = shiftEncode(plain);
            ASSERT_FALSE(holdsLineBreakOrZero(stored)) << "pos " << pos << " char " << int(c);
            ASSERT_EQ(shiftDecode(stored), plain) << "pos " << pos << " char " << int(c);
        }
    }
}

TEST(ShiftTest, EveryGbkCharacterRoundTrips)
{
    // Every double-byte GBK code (lead 81..FE, trail 40..FE without 7F) at an
    // even and an odd position.
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        QString row;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            const QString ch = zv::platform::fromAnsi(QByteArrayView(bytes, 2));
            if (ch.size() != 1 || ch[0] == QChar(0xFFFD))
                continue;
            row += ch;
        }
        // Chunks of 60 characters are 120 bytes, well inside the 259-byte cut. The "p" prefix
        // moves every byte to the opposite parity of position.
        for (qsizetype i = 0; i < row.size(); i += 60) {
            for (const QString &prefix : {QString(), QStringLiteral("p")}) {
                const QString plain = prefix + row.mid(i, 60);
                const QByteArray stored = shiftEncode(plain);
                ASSERT_FALSE(holdsLineBreakOrZero(stored)) << "lead " << lead;
                ASSERT_EQ(shiftDecode(stored), plain) << "lead " << lead;
            }
        }
    }
}

// One named password case. The name labels the test instance and is what a failure prints.
struct Password {
    const char *name;
    QString plain;
};

// Lets gtest print the case's name instead of the raw string.
void PrintTo(const Password &c, std::ostream *os) { *os << c.name; }

class PasswordTest : public ::testing::TestWithParam<Password> {};

TEST_P(PasswordTest, RoundTripsThroughTheSettingsFile)
{
    Sandbox box;
    // Starts from the defaults and fills the login lines, so the password sits among other
    // non-ASCII lines.
    SettingsFile s = SettingsFile::defaults(kFolder);
    s.lines[kSetAutoLogin] = QStringLiteral("true");
    s.lines[kSetLoginKind] = QStringLiteral("EMAIL");
    s.lines[kSetAccount] = QStringLiteral("老师@学校.cn");
    s.lines[kSetPassword] = GetParam().plain;
    const QString path = box.path(QStringLiteral("syslofile.ls"));
    ASSERT_TRUE(s.save(path));
    const QByteArray raw = box.readFile(QStringLiteral("syslofile.ls"));
    // Seven CR LF pairs with seven CR and seven LF in total means every break is a CR LF and the
    // encoded password adds no break of its own.
    EXPECT_EQ(raw.count("\r\n"), 7);
    EXPECT_EQ(raw.count('\n'), 7);
    EXPECT_EQ(raw.count('\r'), 7);
    const auto back = SettingsFile::load(path);
    ASSERT_TRUE(back);
    // All lines, not just the password, must come back unchanged.
    EXPECT_EQ(back->lines, s.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PasswordTest,
    ::testing::Values(Password{"Ascii", QStringLiteral("Secret-123!")},
                      Password{"AllPrintable", QStringLiteral(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~")},
                      Password{"Gbk", QStringLiteral("我的密码是数学老师")},
                      Password{"Mixed", QStringLiteral("语文ab12乙丙丁")},
                      // 0x9C 0xA6 0xA9 at position 0 shift to 0x00, 0x0A and 0x0D.
                      Password{"EscapesAtStart", zv::platform::fromAnsi("\x9C\x40")},
                      Password{"LongestKept", QString(259, u'z')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ShiftTest, ValuesAreCutAt259BytesOnACharacterBoundary)
{
    // 300 one-byte characters are cut to 259.
    EXPECT_EQ(shiftDecode(shiftEncode(QString(300, u'a'))).size(), 259);
    // 130 two-byte characters are 260 bytes: the last one does not fit.
    EXPECT_EQ(shiftDecode(shiftEncode(QString(130, QChar(0x4E2D)))), QString(129, QChar(0x4E2D)));
}

TEST(ShiftTest, ControlCharactersAreDropped)
{
    // Tab, CR and LF are removed before encoding, not escaped.
    EXPECT_EQ(shiftDecode(shiftEncode(QStringLiteral("a\tb\rc\nd"))), QStringLiteral("abcd"));
}

TEST(ShiftTest, DamagedEscapeKeepsWhatCameBefore)
{
    QByteArray stored = shiftEncode(QStringLiteral("ab"));
    stored += static_cast<char>(102); // the marker of position 2, with nothing after it
    // Decoding stops at the dangling marker but keeps the text before it instead of failing the
    // whole value.
    EXPECT_EQ(shiftDecode(stored), QStringLiteral("ab"));
}

TEST(SettingsTest, FirstStartCreatesTheFolderAndSevenDefaultLines)
{
    Sandbox box;
    const QString computer = box.path(QStringLiteral("computer/"));
    // The computer folder does not exist yet. The call creates it and writes the file in the ANSI
    // code page.
    const StartupSettings s = loadOrCreateSettings(computer, kFolder);
    EXPECT_TRUE(s.created);
    EXPECT_EQ(s.maxDownloads, 10);
    EXPECT_EQ(s.downloadFolder, kFolder);
    // Seven lines: false, three empty lines, false, the download limit 10, and the folder.
    EXPECT_EQ(box.readFile(QStringLiteral("computer/syslofile.ls")),
              zv::platform::toAnsi(QStringLiteral("false\r\n\r\n\r\n\r\nfalse\r\n10\r\n") + kFolder
                                   + QStringLiteral("\r\n")));
}

// Raw file bytes plus the download limit and folder expected from them.
struct SettingsCase {
    const char *name;
    QByteArray file;
    int maxDownloads;
    QString folder;
};

void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.name; }

class SettingsCaseTest : public ::testing::TestWithParam<SettingsCase> {};

// `created` stays false, and the file must be byte-for-byte unchanged, so reading never rewrites
// it.
TEST_P(SettingsCaseTest, ReadsLinesFiveAndSix)
{
    Sandbox box;
    box.writeFile(QStringLiteral("computer/syslofile.ls"), GetParam().file);
    const QByteArray before = box.readFile(QStringLiteral("computer/syslofile.ls"));
    const StartupSettings s = loadOrCreateSettings(box.path(QStringLiteral("computer/")), kFolder);
    EXPECT_FALSE(s.created);
    EXPECT_EQ(s.maxDownloads, GetParam().maxDownloads);
    EXPECT_EQ(s.downloadFolder, GetParam().folder);
    EXPECT_EQ(box.readFile(QStringLiteral("computer/syslofile.ls")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsCaseTest,
    ::testing::Values(
        SettingsCase{"Abc", "false\r\n\r\n\r\n\r\nfalse\r\nabc\r\n/data/d/\r\n", 10, QStringLiteral("/data/d/")},
        SettingsCase{"EmptyFolder", "false\r\n\r\n\r\n\r\nfalse\r\n7\r\n\r\n", 7, kFolder},
        SettingsCase{"MissingLines", "true\r\nID\r\n", 10, kFolder},
        SettingsCase{"EmptyFile", "", 10, kFolder},
        SettingsCase{"Twenty", "false\n\n\n\nfalse\n20\n/x/\n", 20, QStringLiteral("/x/")},
        SettingsCase{"ZeroIsRefused", "false\r\n\r\n\r\n\r\nfalse\r\n0\r\n/x/\r\n", 10, QStringLiteral("/x/")},
        SettingsCase{"TooManyRefused", "false\r\n\r\n\r\n\r\nfalse\r\n21\r\n/x/\r\n", 10, QStringLiteral("/x/")},
        SettingsCase{"FolderWithoutSlash", "false\r\n\r\n\r\n\r\nfalse\r\n3\r\n/y\r\n", 3, QStringLiteral("/y/")},
        SettingsCase{"NoFinalBreak", "false\r\n\r\n\r\n\r\nfalse\r\n4\r\n/z/", 4, QStringLiteral("/z/")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FileTypesTest, MissingListIsWrittenWithThe48DefaultsFirstThenTodaysFormats)
{
    Sandbox box;
    const QStringList types = loadOrCreateFileTypes(box.path(QStringLiteral("computer/filetype.ls")));
    // The 48 legacy extensions, in the order they must be written.
    const QStringList first48 =
        QStringLiteral("bmp jpg jpeg gif wmf emf tif mid midi rmi mp3 mp2 m1a m2a acc ra wav wma avi mpg mpeg "
                       "mp4 mov rm ram rmvb rpm wmv wmp wm asf pdf doc txt rtf wps ppt pps xls fla swf com exe "
                       "rar zip cab htm html")
            .split(QLatin1Char(' '));
    // Guards the literal itself, so that a typo in it cannot pass unnoticed.
    ASSERT_EQ(first48.size(), 48);
    ASSERT_GT(types.size(), 48);
    EXPECT_EQ(types.mid(0, 48), first48);
    for (const char *modern : {"docx", "xlsx", "pptx", "odt", "png", "webp", "svg", "m4a", "flac", "ogg", "webm",
                               "mkv", "7z", "epub", "md", "csv"})
        EXPECT_TRUE(types.mid(48).contains(QString::fromLatin1(modern))) << modern;
    // Every entry is a bare lower-case extension, and none is listed twice.
    for (const QString &type : types) {
        EXPECT_FALSE(type.isEmpty());
        EXPECT_EQ(type, type.toLower()) << type.toStdString();
        EXPECT_FALSE(type.contains(QLatin1Char('.'))) << type.toStdString();
        EXPECT_EQ(types.count(type), 1) << type.toStdString();
    }
    // The created list equals `defaultFileTypes()`, and the file is that list in Latin-1 with a CR
    // LF after each entry, including the last.
    EXPECT_EQ(types, defaultFileTypes());
    QByteArray expected = defaultFileTypes().join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
    EXPECT_EQ(box.readFile(QStringLiteral("computer/filetype.ls")), expected);
    EXPECT_TRUE(expected.startsWith("bmp\r\njpg\r\njpeg\r\ngif\r\nwmf\r\nemf\r\ntif\r\nmid\r\nmidi\r\nrmi\r\n"));
}

TEST(FileTypesTest, ExistingListIsLoadedAsItIs)
{
    Sandbox box;
    box.writeFile(QStringLiteral("filetype.ls"), "doc\r\nDOCX\r\n\r\n");
    // Loaded line by line as stored: upper case is kept, and the trailing empty line becomes an
    // empty entry.
    EXPECT_EQ(loadOrCreateFileTypes(box.path(QStringLiteral("filetype.ls"))),
              (QStringList{QStringLiteral("doc"), QStringLiteral("DOCX"), QString()}));
    // An older installation's list is not extended with today's formats.
    EXPECT_EQ(box.readFile(QStringLiteral("filetype.ls")), QByteArray("doc\r\nDOCX\r\n\r\n"));
}

TEST(LibraryUserTest, FirstUseIsRecordedOnce)
{
    Sandbox box;
    const QString path = box.path(QStringLiteral("computer/useridinfo.ls"));
    // Returns true only when the id was not yet listed and has been appended. A repeated id
    // returns false and writes nothing.
    EXPECT_TRUE(recordLibraryUser(path, QStringLiteral("1001")));
    EXPECT_FALSE(recordLibraryUser(path, QStringLiteral("1001")));
    EXPECT_TRUE(recordLibraryUser(path, QStringLiteral("1002")));
    // Ids are kept in the order they were first recorded, one CR LF line each.
    EXPECT_EQ(box.readFile(QStringLiteral("computer/useridinfo.ls")), QByteArray("1001\r\n1002\r\n"));
}

struct BusyCase {
    const char *name;
    // `std::nullopt` means no file exists before the call.
    std::optional<QByteArray> before;
    QByteArray after;
};

void PrintTo(const BusyCase &c, std::ostream *os) { *os << c.name; }

class BusyFlagTest : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyFlagTest, WritesLineTwo)
{
    Sandbox box;
    if (GetParam().before)
        box.writeFile(QStringLiteral("nat_type.log"), *GetParam().before);
    // Writes the flag as the third line. Cases pin how the file is padded or changed when it is
    // missing or short.
    ASSERT_TRUE(setLibraryBusyFlag(box.path(QStringLiteral("nat_type.log")), QStringLiteral("1")));
    EXPECT_EQ(box.readFile(QStringLiteral("nat_type.log")), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Settings, BusyFlagTest,
                         ::testing::Values(BusyCase{"Missing", std::nullopt, "nat_type\r\n\r\n1\r\n"},
                                           BusyCase{"Replaced", "nat_type\r\n3\r\n0\r\n", "nat_type\r\n3\r\n1\r\n"},
                                           BusyCase{"Appended", "nat_type\r\n3\r\n", "nat_type\r\n3\r\n1\r\n"},
                                           BusyCase{"ShortAppended", "nat_type\r\n", "nat_type\r\n1\r\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EmptyFileTest, CreatedOnceAndLeftAlone)
{
    Sandbox box;
    EXPECT_TRUE(ensureEmptyFile(box.path(QStringLiteral("dir.obj"))));
    EXPECT_TRUE(QFileInfo::exists(box.path(QStringLiteral("dir.obj"))));
    box.writeFile(QStringLiteral("web_recorder.set"), "keep");
    EXPECT_TRUE(ensureEmptyFile(box.path(QStringLiteral("web_recorder.set"))));
    EXPECT_EQ(box.readFile(QStringLiteral("web_recorder.set")), QByteArray("keep"));
}

namespace {

// A library database with one record per name, written through an open
// connection (so part of it may still sit in the write-ahead log).
std::unique_ptr<store::Database> libraryWith(const QString &path, const QStringList &names)
{
    store::createLibrary(path);
    auto db = std::make_unique<store::Database>();
    db->open(path);
    for (const QString &name : names)
        db->exec(QStringLiteral("insert into table_file (file_name,file_code,update_state) values ('") + name
                 + QStringLiteral("','1!1!1!0!',1)"));
    return db;
}

QStringList namesIn(const QString &path)
{
    store::Database db;
    store::ResultSet rs;
    QStringList names;
    // Opens read-only so that checking a backup does not write to it. A failed open or query gives
    // "<unreadable>".
    if (!db.open(path, nullptr, store::Database::Mode::ReadOnly)
        || !rs.open(db, QStringLiteral("select file_name from table_file order by file_name")))
        return {QStringLiteral("<unreadable>")};
    for (bool more = rs.first(); more; more = rs.next())
        names << rs.field(0).toString();
    return names;
}

} // namespace

// The return value counts files copied: the library and the category table make 2. Both get a
// "zorvan_" prefix in the backup folder.
TEST(BackupTest, CopiesTheLibraryWithWhatItsLogHoldsAndTheCategoryTable)
{
    Sandbox box;
    box.mkdir(QStringLiteral("prog/computer"));
    box.writeFile(QStringLiteral("prog/computer/dir_info.obj"), "cats");
    // Stale copy: it must be replaced by the current library.
    box.writeFile(QStringLiteral("backup/zorvan_local.res"), "db-old");
    // The connection stays open, as the node's does while the client exits.
    const auto open = libraryWith(box.path(QStringLiteral("prog/computer/local.res")),
                                  {QStringLiteral("a.doc"), QStringLiteral("b.ppt")});
    // The source connection is still open here, so rows that sit only in its log must still reach
    // the copy.
    EXPECT_EQ(makeBackupCopies(box.path(QStringLiteral("prog")), box.path(QStringLiteral("backup"))), 2);
    EXPECT_EQ(namesIn(box.path(QStringLiteral("backup/zorvan_local.res"))),
              (QStringList{QStringLiteral("a.doc"), QStringLiteral("b.ppt")}));
    EXPECT_FALSE(QFileInfo::exists(box.path(QStringLiteral("backup/zorvan_local.res-wal"))))
        << "the copy is one file";
    EXPECT_EQ(box.readFile(QStringLiteral("backup/zorvan_dir_info.obj")), QByteArray("cats"));
}

TEST(BackupTest, MissingSourcesDamagedLibraryAndUnwritableFolderAreIgnored)
{
    Sandbox box;
    box.mkdir(QStringLiteral("prog/computer"));
    libraryWith(box.path(QStringLiteral("prog/computer/local.res")), {QStringLiteral("a.doc")});
    // Only the library exists, so the missing category table is skipped and the count is 1.
    EXPECT_EQ(makeBackupCopies(box.path(QStringLiteral("prog")), box.path(QStringLiteral("backup"))), 1);
    box.writeFile(QStringLiteral("blocked"), "a file where the folder should be");
    // The backup folder would have to live under a regular file, so nothing is copied and the
    // count is 0.
    EXPECT_EQ(makeBackupCopies(box.path(QStringLiteral("prog")), box.path(QStringLiteral("blocked/sub"))), 0);
    // A library that is no database never replaces the last good copy.
    QFile::remove(box.path(QStringLiteral("prog/computer/local.res")));
    box.writeFile(QStringLiteral("prog/computer/local.res"), QByteArray(8192, 'x'));
    EXPECT_EQ(makeBackupCopies(box.path(QStringLiteral("prog")), box.path(QStringLiteral("backup"))), 0);
    // The earlier good copy with "a.doc" is still intact.
    EXPECT_EQ(namesIn(box.path(QStringLiteral("backup/zorvan_local.res"))), QStringList{QStringLiteral("a.doc")});
}
