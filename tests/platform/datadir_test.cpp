// Where the programs keep their data: the program directory when the user can
// write to it, else a per-user folder seeded from the installed defaults.
#include "platform/paths.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

using namespace zv::platform;
using zv::test::Sandbox;

namespace {

// Sets an environment variable for one scope (nullopt: unset) and puts the old
// value back.
class EnvGuard {
public:
    // The old value is recorded only if the variable was set, so a variable that was unset is
    // unset again afterwards rather than left empty. An empty QByteArray sets the variable to an
    // empty value; nullopt removes it.
    EnvGuard(const char *name, std::optional<QByteArray> value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; every use here passes a string
    // literal.
    const char *name_;
    std::optional<QByteArray> old_;
};

// Points HOME at sandbox/home and XDG_DATA_HOME at sandbox/xdg, so the per-user data directory is
// xdg/zorvan/ inside the sandbox. box is declared before the guards, so it exists when their
// initializers call box.path(). It is destroyed after them, so the environment is restored before
// the sandbox goes away.
class DataDirectoryTest : public ::testing::Test {
protected:
    DataDirectoryTest()
        : home("HOME", box.path(QStringLiteral("home")).toUtf8()),
          xdg("XDG_DATA_HOME", box.path(QStringLiteral("xdg")).toUtf8())
    {
        // Only the home folder is created; xdg/ is left absent, so any seeding must create the
        // whole per-user path itself.
        box.mkdir(QStringLiteral("home"));
    }

    // An installation as `cmake --install` lays it out, executables included.
    void install()
    {
        // Writes each entry of installed under usr/lib/zorvan/, creating subfolders such as
        // computer/ and help/images/ on the way.
        for (const auto &[name, bytes] : installed)
            box.writeFile(QStringLiteral("usr/lib/zorvan/") + name, bytes);
    }
    // Both helpers end in a slash because dataDirectory and the other path functions are compared
    // against slash-terminated folders.
    QString prog() const { return box.path(QStringLiteral("usr/lib/zorvan/")); }
    QString userData() const { return box.path(QStringLiteral("xdg/zorvan/")); }

    Sandbox box;
    EnvGuard home;
    EnvGuard xdg;
    // Ten entries. Three are never copied to the per-user directory: the two programs and
    // computer/deploy.ini. That leaves seven defaults for seeding.
    const std::vector<std::pair<QString, QByteArray>> installed{
        {QStringLiteral("Zorvan"), "client program"},
        {QStringLiteral("computer/Zorvan_C"), "node program"},
        {QStringLiteral("computer/pc.dll"), "1\r\n2\r\n3\r\n0\r\n\r\n"},
        {QStringLiteral("computer/chubanshe.res"), "catalogue"},
        {QStringLiteral("computer/filetype.ls"), ".doc\r\n"},
        {QStringLiteral("computer/deploy.ini"), "[server]\naddress=10.0.0.1\n"},
        {QStringLiteral("quyu.obj"), "regions"},
        {QStringLiteral("help/help.mht"), "archive"},
        {QStringLiteral("help/help.html"), "page"},
        {QStringLiteral("help/images/a.png"), "picture"},
    };
};

TEST(UserDataDirectory, FollowsXdgDataHomeElseTheHomeFolder)
{
    Sandbox box;
    EnvGuard home("HOME", box.path().toUtf8());
    // The home case resolves to HOME/.local/share/zorvan/, made absolute and ending in a slash.
    const QString fallback = QDir(box.path()).absolutePath() + QStringLiteral("/.local/share/zorvan/");
    struct Case {
        const char *what;
        std::optional<QByteArray> xdg;
        QString expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, fallback},
        {"empty", QByteArray(), fallback},
        {"relative, so ignored", QByteArray("data"), fallback},
        {"absolute", QByteArray("/srv/users/li/data"), QStringLiteral("/srv/users/li/data/zorvan/")},
        {"absolute with a trailing slash", QByteArray("/srv/data/"), QStringLiteral("/srv/data/zorvan/")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Scoped to one pass, so each case starts from the HOME-only environment set above.
        EnvGuard xdg("XDG_DATA_HOME", c.xdg);
        // XDG_DATA_HOME counts only when it is absolute. Unset, empty and relative values all fall
        // back to the home folder, and a trailing slash on the variable does not double the
        // separator.
        EXPECT_EQ(userDataDirectory(), c.expected);
    }
}

TEST_F(DataDirectoryTest, AWritableProgramDirectoryHoldsItsOwnData)
{
    install();
    // With the flag true, the program directory itself is the data directory.
    EXPECT_EQ(dataDirectory(prog(), true), prog());
    // The same folder given without its trailing slash comes back with one.
    EXPECT_EQ(dataDirectory(box.path(QStringLiteral("usr/lib/zorvan")), true), prog()) << "trailing slash added";
    // The per-user directory is never created in the writable case.
    EXPECT_FALSE(QFileInfo::exists(userData())) << "nothing is seeded";
}

TEST_F(DataDirectoryTest, AReadOnlyInstallationSeedsThePerUserDirectory)
{
    install();
    // With the flag false the per-user directory is returned and seeded in the same call.
    EXPECT_EQ(dataDirectory(prog(), false), userData());
    for (const auto &[name, bytes] : installed) {
        // Programs stay where they are installed; the deployment is read there.
        const bool program = name == QStringLiteral("Zorvan") || name == QStringLiteral("computer/Zorvan_C");
        // Programs and the deployment file must be absent from the per-user copy. Every other
        // entry must be present with its installed bytes.
        const bool notCopied = program || name == QStringLiteral("computer/deploy.ini");
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(QFileInfo::exists(userData() + name), !notCopied);
        if (!notCopied) {
            EXPECT_EQ(box.readFile(QStringLiteral("xdg/zorvan/") + name), bytes);
        }
    }
}

TEST_F(DataDirectoryTest, SeedingKeepsWhatTheUserHasAndCopiesOnlyWhatIsMissing)
{
    install();
    // A user who has used the program before: the node wrote the computer id,
    // the deployment was changed, the help page was edited.
    box.writeFile(QStringLiteral("xdg/zorvan/computer/pc.dll"), "user's identity");
    // deploy.ini is never seeded, but the user's own copy here must still survive seeding.
    box.writeFile(QStringLiteral("xdg/zorvan/computer/deploy.ini"), "user's deployment");
    box.writeFile(QStringLiteral("xdg/zorvan/help/help.html"), "user's page");
    // A file that exists only in the user's folder must survive seeding.
    box.writeFile(QStringLiteral("xdg/zorvan/computer/local.res"), "user's library");

    // The return value counts files copied. Of the seven seedable defaults the user already has
    // pc.dll and help.html, so 7 - 2 = 5 are copied.
    EXPECT_EQ(seedDataDirectory(prog(), userData()), 5);
    EXPECT_EQ(box.readFile(QStringLiteral("xdg/zorvan/computer/pc.dll")), QByteArray("user's identity"));
    EXPECT_EQ(box.readFile(QStringLiteral("xdg/zorvan/computer/deploy.ini")), QByteArray("user's deployment"));
    EXPECT_EQ(box.readFile(QStringLiteral("xdg/zorvan/help/help.html")), QByteArray("user's page"));
    EXPECT_EQ(box.readFile(QStringLiteral("xdg/zorvan/computer/local.res")), QByteArray("user's library"));
    EXPECT_EQ(box.readFile(QStringLiteral("xdg/zorvan/computer/chubanshe.res")), QByteArray("catalogue"));
    EXPECT_EQ(box.readFile(QStringLiteral("xdg/zorvan/help/images/a.png")), QByteArray("picture"));

    // A later start finds everything in place and copies nothing.
    EXPECT_EQ(seedDataDirectory(prog(), userData()), 0);
    EXPECT_EQ(dataDirectory(prog(), false), userData());
    EXPECT_EQ(box.readFile(QStringLiteral("xdg/zorvan/computer/pc.dll")), QByteArray("user's identity"));
}

TEST_F(DataDirectoryTest, TheDeploymentIsReadFromTheInstallationUnlessTheUserHasOne)
{
    install();
    const QString data = dataDirectory(prog(), false);
    const QString name = QStringLiteral("computer/deploy.ini");
    // Without a user copy, the installed file is the one chosen.
    EXPECT_EQ(installedOrUserFile(prog(), data, name), prog() + name) << "an administrator's change reaches the user";
    box.writeFile(QStringLiteral("xdg/zorvan/computer/deploy.ini"), "[server]\naddress=127.0.0.1\n");
    // Once the user has their own deploy.ini, installedOrUserFile returns that copy.
    EXPECT_EQ(installedOrUserFile(prog(), data, name), userData() + name);
    // The developer layout: both are the program directory.
    EXPECT_EQ(installedOrUserFile(prog(), dataDirectory(prog(), true), name), prog() + name);
}

TEST_F(DataDirectoryTest, DefaultsMissingFromTheInstallationAreSkipped)
{
    box.writeFile(QStringLiteral("usr/lib/zorvan/computer/pc.dll"), "identity");
    // Only pc.dll exists in this installation, so exactly one file is copied; absent defaults
    // cause no failure.
    EXPECT_EQ(seedDataDirectory(prog(), userData()), 1);
    // computer/ is created to hold the copy, but folders for defaults that are missing (help/) and
    // files that are missing (quyu.obj) are not.
    EXPECT_TRUE(QFileInfo(userData() + QStringLiteral("computer")).isDir()) << "the node's folder exists";
    EXPECT_FALSE(QFileInfo::exists(userData() + QStringLiteral("help")));
    EXPECT_FALSE(QFileInfo::exists(userData() + QStringLiteral("quyu.obj")));
}

TEST_F(DataDirectoryTest, ACopyOfAReadOnlyInstalledFileIsTheUsersToWrite)
{
    install();
    const QString installedIdentity = prog() + QStringLiteral("computer/pc.dll");
    // The installed file is made read-only for everyone before seeding.
    ASSERT_TRUE(QFile::setPermissions(installedIdentity, QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                             | QFileDevice::ReadOther));
    // Called only to trigger seeding; the returned path is not needed here.
    dataDirectory(prog(), false);
    // The copy must be writable by its owner even though its source is not, since the per-user
    // files are the ones the user changes.
    EXPECT_TRUE(QFile::permissions(userData() + QStringLiteral("computer/pc.dll")) & QFileDevice::WriteOwner);
}

TEST_F(DataDirectoryTest, ClientAndNodeArriveAtTheSameDirectory)
{
    install();
    // The client runs from the program directory, the node from its computer/
    // folder and asks about the folder above.
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "read-only");
        const QString client = dataDirectory(prog(), writable);
        // parentFolder yields the program directory whether or not computer is given with a
        // trailing slash, so the node asking about the folder above gets the client's answer in
        // both modes.
        EXPECT_EQ(dataDirectory(parentFolder(prog() + QStringLiteral("computer/")), writable), client);
        EXPECT_EQ(dataDirectory(parentFolder(prog() + QStringLiteral("computer")), writable), client);
        EXPECT_EQ(client, writable ? prog() : userData());
    }
    // parentFolder keeps a trailing slash on its result.
    EXPECT_EQ(parentFolder(QStringLiteral("/usr/lib/zorvan/computer/")), QStringLiteral("/usr/lib/zorvan/"));
}

TEST_F(DataDirectoryTest, WritabilityOfTheProgramDirectory)
{
    install();
    EXPECT_TRUE(programDirectoryWritable(prog()));
    // Without the flag, dataDirectory decides writability itself.
    EXPECT_EQ(dataDirectory(prog()), prog());
    // A folder that does not exist, a path naming a file, and an empty path all count as not
    // writable.
    EXPECT_FALSE(programDirectoryWritable(box.path(QStringLiteral("usr/lib/none/"))));
    EXPECT_FALSE(programDirectoryWritable(prog() + QStringLiteral("quyu.obj"))) << "a file is no directory";
    EXPECT_FALSE(programDirectoryWritable(QString()));
    // Root ignores permission bits, so the checks below would see a writable folder; the test
    // stops here instead.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    // The folder itself, or only its computer/ folder, closed to the user.
    ASSERT_TRUE(QFile::setPermissions(prog() + QStringLiteral("computer"),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // A computer/ subfolder closed to writing is enough to make the whole program directory count
    // as not writable.
    EXPECT_FALSE(programDirectoryWritable(prog()));
    EXPECT_EQ(dataDirectory(prog()), userData());
    // Restores the owner's write bit so the sandbox can delete the folder afterwards.
    QFile::setPermissions(prog() + QStringLiteral("computer"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace
