// The node writes computer/filetype.ls when it starts before the client ever
// did: the same list the client writes, with today's formats after the 48
// long-standing types; a list that exists is read as it stands.
#include "common/intake.h"
#include "node/identity.h"
#include "platform/textfile.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

using namespace zv;

TEST(NodeFileTypes, AMissingListIsWrittenWithTheSharedDefaultsIncludingTodaysFormats)
{
    test::Sandbox box;
    const QString path = box.path(QStringLiteral("filetype.ls"));
    const QStringList types = node::ensureFileTypes(path);
    EXPECT_EQ(types, defaultFileTypes());
    EXPECT_EQ(platform::readLines(path).value_or(QStringList()), defaultFileTypes());
    EXPECT_EQ(types.value(0), QStringLiteral("bmp"));
    EXPECT_EQ(types.value(47), QStringLiteral("html")) << "the 48 long-standing types come first";
    for (const char *today : {"docx", "pptx", "xlsx", "png", "m4a", "7z"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(today))) << today;
}

TEST(NodeFileTypes, AnExistingListIsLeftAsItIs)
{
    test::Sandbox box;
    const QString path = box.writeFile(QStringLiteral("filetype.ls"), "doc\r\nppt\r\n");
    EXPECT_EQ(node::ensureFileTypes(path), (QStringList{QStringLiteral("doc"), QStringLiteral("ppt")}));
    EXPECT_EQ(box.readFile(QStringLiteral("filetype.ls")), QByteArray("doc\r\nppt\r\n"));
}
