// The checks of the category wizard and the category properties dialog, the
// wizard's preset name and folder, and how folders are compared.
#include "client/library/categoryforms.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace zv::client::library;
using namespace Qt::StringLiterals;
using zv::test::Sandbox;

namespace {

// Converts a QString for gtest's failure stream, so each loop below can print the row that failed.
std::string str(const QString &s)
{
    return s.toStdString();
}

// --- folders -------------------------------------------------------------------

struct FolderCase {
    // The path that is tested against outer.
    QString inner;
    QString outer;
    // Expected result of sameFolder.
    bool same;
    // Expected result of folderBelow, which holds only for a folder strictly inside outer, never
    // for outer itself.
    bool below;
};

// The rows show that a trailing or doubled slash does not change which folder a path names, and
// that ".." is resolved before comparing. They also show that "/a/bc" is not below "/a/b" although
// the string starts with it, and that an empty path matches nothing.
TEST(CategoryFolders, ComparedAsPathsNotAsStrings)
{
    const FolderCase cases[] = {
        {u"/a/b"_s, u"/a/b/"_s, true, false},
        {u"/a//b"_s, u"/a/b"_s, true, false},
        {u"/a/b/c"_s, u"/a/b"_s, false, true},
        {u"/a/b/c/"_s, u"/a/b/"_s, false, true},
        {u"/a/bc"_s, u"/a/b"_s, false, false},   // a string prefix, not a folder below
        {u"/a/b"_s, u"/a/b/c"_s, false, false},  // above, not below
        {u"/a/x/../b/c"_s, u"/a/b"_s, false, true},
        {u"/a/b/../c"_s, u"/a/b"_s, false, false},
        {u""_s, u"/a"_s, false, false},
    };
    // Both functions are checked on every row, so each row pins down equality and nesting
    // together.
    for (const FolderCase &c : cases) {
        EXPECT_EQ(sameFolder(c.inner, c.outer), c.same) << str(c.inner) << " vs " << str(c.outer);
        EXPECT_EQ(folderBelow(c.inner, c.outer), c.below) << str(c.inner) << " vs " << str(c.outer);
    }
}

// The result keeps the text up to and including the slash before the last name. A trailing slash
// is ignored, so "/z/cat/g1/" gives "/z/cat/", and a name at the top gives "/".
TEST(CategoryFolders, PathLineBaseIsTheFolderPartWithItsSlash)
{
    EXPECT_EQ(pathLineBase(u"/z/cat/新建类别"_s), u"/z/cat/"_s);
    EXPECT_EQ(pathLineBase(u"/z/cat/g1/"_s), u"/z/cat/"_s);
    EXPECT_EQ(pathLineBase(u"/top"_s), u"/"_s);
}

// --- preset name and folder ---------------------------------------------------------

TEST(CategoryPreset, NameFromNicknameUnlessNobodyIsLoggedIn)
{
    // Inputs to presetCategoryName, and the name it should return for them.
    struct Case {
        bool loggedIn;
        QString id;
        QString nickname;
        QString expected;
    };
    // Only the first row, logged in with id "12" and a real nickname, builds the name from the
    // nickname. Being logged out, an id of "0", an empty nickname, or one made only of an
    // ideographic and an ASCII space all give the fixed fallback name.
    const Case cases[] = {
        {true, u"12"_s, u"张老师"_s, u"张老师的分类资源"_s},
        {false, u"12"_s, u"张老师"_s, u"我的分类资源"_s},
        {true, u"0"_s, u"张老师"_s, u"我的分类资源"_s},
        {true, u"12"_s, u""_s, u"我的分类资源"_s},
        {true, u"12"_s, u"　 "_s, u"我的分类资源"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(presetCategoryName(c.loggedIn, c.id, c.nickname), c.expected) << str(c.nickname);
}

TEST(CategoryPreset, FolderIsBasePlusNameAndFollowsWhileItKeepsTheBase)
{
    const QString base = u"/home/t/Zorvan/"_s;
    // The preset folder is the base with the category name appended directly, with no slash added.
    EXPECT_EQ(presetCategoryFolder(base, u"我的分类资源"_s), u"/home/t/Zorvan/我的分类资源"_s);

    struct Case {
        QString folder;
        QString name;
        QString expected;
    };
    // While the folder still begins with the base, a new name replaces whatever follows the base,
    // even a deeper path; an empty name leaves the base alone. A folder outside the base, or one
    // missing the base's final slash, is kept unchanged.
    const Case cases[] = {
        {u"/home/t/Zorvan/我的分类资源"_s, u"物理"_s, u"/home/t/Zorvan/物理"_s},
        {u"/home/t/Zorvan/我的分类资源/深处"_s, u"物理"_s, u"/home/t/Zorvan/物理"_s},
        {u"/home/t/Zorvan/"_s, u""_s, u"/home/t/Zorvan/"_s},
        {u"/data/课件"_s, u"物理"_s, u"/data/课件"_s},           // chosen elsewhere: stays
        {u"/home/t/Zorvan"_s, u"物理"_s, u"/home/t/Zorvan"_s},   // the base's "/" erased
    };
    for (const Case &c : cases)
        EXPECT_EQ(folderFollowingName(c.folder, base, c.name), c.expected) << str(c.folder);
}

// --- the wizard's checks ------------------------------------------------------------

class WizardCheck : public ::testing::Test {
protected:
    // Builds two category folders, plus a plain file so that a path through it cannot become a
    // folder.
    WizardCheck()
    {
        box.mkdir(u"cats/math"_s);
        box.mkdir(u"cats/chinese"_s);
        box.writeFile(u"plain.txt"_s, "x");
        // The children are listed in tree order: two fixed nodes with no folder, then two
        // categories with folders. The second category's folder ends in a slash, so the checks
        // must compare folders as paths.
        children = {
            {u"已下资源"_s, {}, false},
            {u"添加类别向导"_s, {}, false},
            {u"数学"_s, box.path(u"cats/math"_s), true},
            {u"语文"_s, box.path(u"cats/chinese"_s) + u'/', true},
        };
    }
    Sandbox box;
    // Passed to every checkWizard call, in place of the tree's top-level nodes.
    QList<LocalChild> children;
};

TEST_F(WizardCheck, EachRefusalHasItsMessageAndFocus)
{
    struct Case {
        const char *what;
        QString name;
        // Kind 2 rows fill phase and subject separately; the other kinds leave them empty.
        QString folder; // below the sandbox unless absolute or empty
        int kind;
        QString phase;
        QString subject;
        QString message;
        FormField focus;
    };
    // Filled by arg with the name of the category that already owns the folder.
    const QString linked = u"目录名称已被类别(%1)关联,请重新选择目录!"_s;
    // Each row trips exactly one refusal. The expected focus tells the dialog which field to
    // return the user to.
    const Case cases[] = {
        {"bar in name", u"a|b"_s, u"new"_s, 1, {}, {}, u"类别名中不能包含(|)字符!"_s, FormField::Name},
        {"empty name", u""_s, u"new"_s, 1, {}, {}, u"类别名不能为空!"_s, FormField::Name},
        {"no phase", u"化学"_s, u"new"_s, 2, {}, u"化学"_s, u"请选择学段和学科!"_s, FormField::Phase},
        {"no subject", u"化学"_s, u"new"_s, 2, u"初中"_s, {}, u"请选择学段和学科!"_s, FormField::Subject},
        {"empty folder", u"化学"_s, u"#"_s, 1, {}, {}, u"路径名不合法!"_s, FormField::Folder},
        {"relative folder", u"化学"_s, u"rel/x"_s, 1, {}, {}, u"路径名不合法!"_s, FormField::Folder},
        {"folder below a file", u"化学"_s, u"plain.txt/x"_s, 1, {}, {}, u"路径名不合法!"_s, FormField::Folder},
        {"fixed node name", u"已下资源"_s, u"new"_s, 1, {}, {}, u"类别名(已下资源)已存在!请重新输入类别名称。"_s,
         FormField::Name},
        {"wizard node name", u"添加类别向导"_s, u"new"_s, 1, {}, {},
         u"类别名(添加类别向导)已存在!请重新输入类别名称。"_s, FormField::Name},
        {"category name", u"数学"_s, u"new"_s, 1, {}, {}, u"类别名(数学)已存在!请重新输入类别名称。"_s,
         FormField::Name},
        {"same folder", u"化学"_s, u"cats/math"_s, 1, {}, {}, linked.arg(u"数学"_s), FormField::Folder},
        {"same folder with slash", u"化学"_s, u"cats/math/"_s, 1, {}, {}, linked.arg(u"数学"_s), FormField::Folder},
        {"same folder without slash", u"化学"_s, u"cats/chinese"_s, 1, {}, {}, linked.arg(u"语文"_s),
         FormField::Folder},
        {"folder inside", u"化学"_s, u"cats/math/g1/h"_s, 1, {}, {}, linked.arg(u"数学"_s), FormField::Folder},
        {"folder inside, dotted", u"化学"_s, u"cats/x/../chinese/y"_s, 1, {}, {}, linked.arg(u"语文"_s),
         FormField::Folder},
        // The children are checked in tree order: 数学 comes before 语文.
        {"folder of an earlier category", u"语文"_s, u"cats/math/z"_s, 1, {}, {}, linked.arg(u"数学"_s),
         FormField::Folder},
    };
    for (const Case &c : cases) {
        // "#" stands for an empty folder, a "rel" prefix is passed through still relative, and
        // every other folder is made absolute inside the sandbox.
        const QString folder = c.folder == u"#" ? QString()
                               : c.folder.startsWith(u"rel") ? c.folder
                                                             : box.path(c.folder);
        // checkWizard gets the form fields as one aggregate: name, folder, kind, phase, subject.
        const FormCheck check = checkWizard({c.name, folder, c.kind, c.phase, c.subject}, children);
        EXPECT_EQ(check.message, c.message) << c.what;
        EXPECT_EQ(check.focus, c.focus) << c.what;
    }
    // Refusals leave no folder behind that the check created.
    EXPECT_FALSE(QFileInfo::exists(box.path(u"cats/math/g1"_s)));
    EXPECT_FALSE(QFileInfo::exists(box.path(u"cats/x"_s)));
    EXPECT_FALSE(QFileInfo::exists(box.path(u"cats/chinese/y"_s)));
    EXPECT_FALSE(QFileInfo::exists(box.path(u"new"_s)));
    // The category's own folder survives, so no cleanup may reach past what the check itself
    // created.
    EXPECT_TRUE(QFileInfo(box.path(u"cats/math"_s)).isDir());
}

TEST_F(WizardCheck, AcceptedFolderIsCreatedWithItsParents)
{
    struct Case {
        const char *what;
        QString folder;
        int kind;
    };
    // Every row passes: "cats/mathx" only shares a string prefix with a category, "cats" lies
    // above the categories rather than inside one, and "cats/math/../other" resolves to a folder
    // outside any category.
    const Case cases[] = {
        {"new folder with parents", u"a/b/c"_s, 1},
        {"string prefix of a category", u"cats/mathx"_s, 3},
        {"parent of categories", u"cats"_s, 1},
        {"back out of a category", u"cats/math/../other"_s, 2},
    };
    for (const Case &c : cases) {
        // Phase and subject are filled so that kind 2 passes as well.
        const FormCheck check = checkWizard({u"化学"_s, box.path(c.folder), c.kind, u"初中"_s, u"化学"_s}, children);
        EXPECT_TRUE(check.ok()) << c.what << ": " << str(check.message);
        EXPECT_EQ(check.focus, FormField::None) << c.what;
        // Acceptance creates the folder together with any missing parents, such as a and a/b for
        // the first row.
        EXPECT_TRUE(QFileInfo(box.path(c.folder)).isDir()) << c.what;
    }
}

TEST_F(WizardCheck, ManualAndSubFolderKindsNeedNoTextbook)
{
    // Unlike kind 2 in the refusal table, these kinds are accepted with empty phase and subject.
    for (int kind : {kKindManual, kKindSubFolders})
        EXPECT_TRUE(checkWizard({u"化学"_s, box.path(u"k"_s), kind, {}, {}}, children).ok()) << kind;
}

// --- the properties dialog's checks ----------------------------------------------------

TEST(PropertyCheck, EachRefusalHasItsMessageAndFocus)
{
    struct Case {
        const char *what;
        QString name;
        // A single folder name, which is joined to "/z/cat/" to form the path line below.
        QString folderName;
        // The category's current name; empty for a category that does not exist yet.
        QString ownName;
        QString message;
        FormField focus;
    };
    const QString badChars = u"文件夹名中不能包含\\/:*?<>|等字符!"_s;
    const QStringList siblings = {u"一年级"_s, u"二年级"_s};
    // A name holding "|" is refused on the name field. A folder name holding any listed character
    // is refused on the folder field with one shared message. A blank folder name and ".." each
    // get their own message.
    const Case cases[] = {
        {"bar in name", u"a|b"_s, u"f"_s, {}, u"类别名中不能包含(|)字符!"_s, FormField::Name},
        {"blank name", u" 　"_s, u"f"_s, {}, u"类别名不能为空!"_s, FormField::Name},
        {"backslash", u"n"_s, u"a\\b"_s, {}, badChars, FormField::Folder},
        {"slash", u"n"_s, u"a/b"_s, {}, badChars, FormField::Folder},
        {"colon", u"n"_s, u"a:b"_s, {}, badChars, FormField::Folder},
        {"star", u"n"_s, u"a*b"_s, {}, badChars, FormField::Folder},
        {"question mark", u"n"_s, u"a?b"_s, {}, badChars, FormField::Folder},
        {"double quote", u"n"_s, u"a\"b"_s, {}, badChars, FormField::Folder},
        {"less than", u"n"_s, u"a<b"_s, {}, badChars, FormField::Folder},
        {"greater than", u"n"_s, u"a>b"_s, {}, badChars, FormField::Folder},
        {"bar", u"n"_s, u"a|b"_s, {}, badChars, FormField::Folder},
        {"empty folder name", u"n"_s, u"  "_s, {}, u"目录名称不能为空!"_s, FormField::Folder},
        {"dot dot", u"n"_s, u".."_s, {}, u"目录名称不合法!"_s, FormField::Folder},
        {"new name of a sibling", u"一年级"_s, u"f"_s, {}, u"类别名(一年级)已存在!"_s, FormField::Name},
        {"renamed to a sibling", u"二年级"_s, u"f"_s, u"一年级"_s, u"类别名(二年级)已存在!"_s, FormField::Name},
        {"trimmed to a sibling", u" 二年级　"_s, u"f"_s, u"一年级"_s, u"类别名(二年级)已存在!"_s, FormField::Name},
    };
    for (const Case &c : cases) {
        // The path line is rebuilt from the folder name, so it always agrees with it in these
        // rows.
        PropertyInput in{c.name, c.folderName, u"/z/cat/"_s + c.folderName, c.ownName, siblings};
        const FormCheck check = checkProperties(in);
        EXPECT_EQ(check.message, c.message) << c.what;
        EXPECT_EQ(check.focus, c.focus) << c.what;
    }
}

TEST(PropertyCheck, TrimsNameAndFolderNameAndKeepsOwnName)
{
    // The edited category is named in siblings, yet keeping that name is not a duplicate. The
    // trimmed name has to be compared with its own name before the sibling list is consulted.
    PropertyInput in{u" 一年级　"_s, u"  上册 "_s, u"/z/cat/  上册 "_s, u"一年级"_s, {u"一年级"_s, u"二年级"_s}};
    // The input is taken by reference, and the trimmed fields are written back into it.
    const FormCheck check = checkProperties(in);
    EXPECT_TRUE(check.ok()) << str(check.message);
    EXPECT_EQ(in.name, u"一年级"_s);
    EXPECT_EQ(in.folderName, u"上册"_s);
}

TEST(PropertyCheck, WholeFolderIsCreatedOrRefused)
{
    Sandbox box;
    const QString folder = box.path(u"deep/er/cat"_s);
    // A full path in the folder field makes it a whole folder rather than a single name; the
    // leading space tests trimming.
    PropertyInput in{u"数学"_s, u" "_s + folder, u" "_s + folder, u"数学"_s, {u"数学"_s}};
    EXPECT_TRUE(isWholeFolder(in));
    EXPECT_TRUE(checkProperties(in).ok());
    // Both fields receive the trimmed path, and the folder is created with its missing parents.
    EXPECT_EQ(in.folderName, folder);
    EXPECT_EQ(in.pathLine, folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    box.writeFile(u"file"_s, "x");
    // A relative path and a path through a plain file are both refused with the same path message.
    for (const QString &bad : {u"relative/cat"_s, box.path(u"file/cat"_s)}) {
        PropertyInput refused{u"数学"_s, bad, bad, u"数学"_s, {}};
        const FormCheck check = checkProperties(refused);
        EXPECT_EQ(check.message, u"对应目录路径不合法!"_s) << str(bad);
        EXPECT_EQ(check.focus, FormField::Folder);
    }

    // A whole folder may hold "/": only a single folder name may not.
    PropertyInput duplicate{u"语文"_s, box.path(u"other"_s), box.path(u"other"_s), u"数学"_s, {u"语文"_s}};
    // The name is refused as a sibling's even though the folder part was valid.
    EXPECT_EQ(checkProperties(duplicate).message, u"类别名(语文)已存在!"_s);
    EXPECT_FALSE(QFileInfo::exists(box.path(u"other"_s))) << "a refused check takes back the folder it made";
}

} // namespace
