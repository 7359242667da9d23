/*
 * Tests the seams through which the UI helpers reach the platform. The message, tray, folder and
 * open functions each call a replaceable handler, and each set* function returns the previous
 * handler. Each test puts that handler back so later tests see the default again. The file-list
 * helpers convert paths to QMimeData and back.
 */
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "platform/ui/tray.h"

#include <QSystemTrayIcon>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace zv::ui;

namespace {

TEST(MessageSeam, RecordsRequestAndScriptsAnswer)
{
    std::vector<MessageRequest> seen;
    // The scripted handler answers No to every box, which is why askYesNo below returns false.
    auto old = setMessageHandler([&](const MessageRequest &r) {
        seen.push_back(r);
        return QMessageBox::No;
    });
    warn(nullptr, QStringLiteral("无法连接服务器!"));
    inform(nullptr, QStringLiteral("ok"), QStringLiteral("系统提示"));
    EXPECT_FALSE(askYesNo(nullptr, QStringLiteral("q?")));
    setMessageHandler(old);
    ASSERT_EQ(seen.size(), 3u);
    // warn was given no caption and gets a default one; inform keeps the caption it was passed.
    EXPECT_EQ(seen[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(seen[0].text, QStringLiteral("无法连接服务器!"));
    EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(seen[1].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(seen[1].icon, QMessageBox::Information);
    // askYesNo asks for exactly the Yes and No buttons.
    EXPECT_EQ(seen[2].buttons, QMessageBox::Yes | QMessageBox::No);
}

TEST(TraySeam, InstalledAnswerOverridesThePlatformUntilRemoved)
{
    for (bool answer : {true, false}) {
        // The installed check is removed after each pass, so the final comparison sees the
        // platform's own answer.
        auto old = setTrayCheck([answer] { return answer; });
        EXPECT_EQ(systemTrayAvailable(), answer);
        setTrayCheck(old);
    }
    EXPECT_EQ(systemTrayAvailable(), QSystemTrayIcon::isSystemTrayAvailable());
}

TEST(FolderSeam, ScriptedChoice)
{
    // The handler receives the request's initial folder and appends "sub", so the result shows the
    // request reached it unchanged.
    auto old = setFolderHandler([](const FolderRequest &r) { return r.initialFolder + QStringLiteral("sub"); });
    EXPECT_EQ(chooseFolder({nullptr, QStringLiteral("t"), QStringLiteral("/tmp/")}), QStringLiteral("/tmp/sub"));
    setFolderHandler(old);
}

TEST(FileList, MimeRoundTrip)
{
    // An empty path list yields no mime data at all, and putFilesOnClipboard refuses it, returning
    // false.
    EXPECT_EQ(mimeForFilePaths({}), nullptr);
    std::unique_ptr<QMimeData> data(mimeForFilePaths({QStringLiteral("/a/教案 1.doc"), QStringLiteral("/b/c.ppt")}));
    ASSERT_TRUE(data);
    EXPECT_EQ(filePathsFromMime(data.get()), (QStringList{QStringLiteral("/a/教案 1.doc"), QStringLiteral("/b/c.ppt")}));
    // Besides the path list, the data carries GNOME's copied-files format: the word "copy", then
    // file URLs.
    EXPECT_TRUE(data->data(QStringLiteral("x-special/gnome-copied-files")).startsWith("copy\nfile:///a/"));
    EXPECT_FALSE(putFilesOnClipboard({}));
}

TEST(ShellSeam, OpenGoesThroughHandler)
{
    QList<QUrl> opened;
    auto old = setOpenHandler([&](const QUrl &u) {
        opened.append(u);
        return true;
    });
    EXPECT_TRUE(shellOpenPath(QStringLiteral("/p/help/help.mht")));
    setOpenHandler(old);
    ASSERT_EQ(opened.size(), 1);
    // The path reaches the handler as a file URL, and converting it back gives the original path.
    EXPECT_EQ(opened[0].toLocalFile(), QStringLiteral("/p/help/help.mht"));
}

} // namespace
