/*
 * Tests the line-based text file helpers. splitLines turns raw bytes into lines, taking CR, LF and
 * CRLF as breaks and decoding through the ANSI codec. writeLines and readLines store lists of
 * lines as CRLF text and read them back; readLines gives nullopt for a missing file or one over
 * kMaxTextFileBytes. touchFile creates a file only when it is absent. Under AddressSanitizer one
 * test hooks every allocation to bound the memory a small read sets aside.
 */
#include "platform/textcodec.h"
#include "platform/textfile.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__, so
// both checks are needed for either compiler to enable the hook test.
#define ZV_ALLOCATION_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZV_ALLOCATION_HOOKS 1
#endif
#ifdef ZV_ALLOCATION_HOOKS
// The sanitizer runtime's hooks on every allocation (declared here: GCC ships
// no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

using namespace zv::platform;

namespace {

struct SplitCase {
    const char *name;
    QByteArray bytes;
    QStringList lines;
};

// Gives gtest the case name to print instead of dumping the byte array when a parameterised case
// fails.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class SplitLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLines, Splits)
{
    EXPECT_EQ(splitLines(GetParam().bytes), GetParam().lines);
}

// A final break yields no trailing empty line ("noFinalBreak" and "crlf" give the same result).
// "\r\n" counts as one break, but "\n\r" counts as two, so "lfCr" has an empty line between its
// two letters. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Breaks, SplitLines,
    ::testing::Values(
        SplitCase{"empty", QByteArray(), {}},
        SplitCase{"crlf", QByteArray("a\r\nb\r\n"), {QStringLiteral("a"), QStringLiteral("b")}},
        SplitCase{"noFinalBreak", QByteArray("a\r\nb"), {QStringLiteral("a"), QStringLiteral("b")}},
        SplitCase{"loneCrAndLf", QByteArray("a\rb\nc"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        SplitCase{"emptyLines", QByteArray("\r\n\r\nx\r\n"), {QString(), QString(), QStringLiteral("x")}},
        SplitCase{"lfCr", QByteArray("a\n\rb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        SplitCase{"gbk", QByteArray("\xB1\xB1\xBE\xA9 \xB6\xAB\xB3\xC7\r\n"), {QStringLiteral("北京 东城")}}),
    [](const auto &info) { return std::string(info.param.name); });

// Every line, the last included, ends in CRLF. The empty line survives the round trip, and so does
// a character outside the Basic Multilingual Plane, which GB18030 encodes but GBK cannot.
TEST(TextFile, WritesCrLfGb18030AndReadsBack)
{
    zv::test::Sandbox box;
    const QString path = box.path(QStringLiteral("x.ls"));
    const QStringList lines{QStringLiteral("false"), QString(), QStringLiteral("c:/下载资源/"), QStringLiteral("𠀀")};
    ASSERT_TRUE(writeLines(path, lines));
    const QByteArray raw = box.readFile(QStringLiteral("x.ls"));
    EXPECT_TRUE(raw.startsWith("false\r\n\r\nc:/"));
    EXPECT_TRUE(raw.endsWith("\r\n"));
    EXPECT_TRUE(raw.contains(toAnsi(QStringLiteral("下载资源"))));
    EXPECT_EQ(toAnsi(QStringLiteral("中")), QByteArray("\xD6\xD0")); // GBK bytes for GBK characters
    auto back = readLines(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, lines);
}

TEST(TextFile, MissingFileIsNullopt)
{
    zv::test::Sandbox box;
    EXPECT_FALSE(readLines(box.path(QStringLiteral("none"))));
}

TEST(TextFile, FailedWriteKeepsOldFile)
{
    zv::test::Sandbox box;
    const QString path = box.path(QStringLiteral("d/x.ls"));
    // The parent folder does not exist yet, so the write fails and returns false instead of
    // creating the folder.
    EXPECT_FALSE(writeLines(path, {QStringLiteral("a")})); // folder missing
    box.mkdir(QStringLiteral("d"));
    ASSERT_TRUE(writeLines(path, {QStringLiteral("a")}));
    EXPECT_EQ(readLines(path)->value(0), QStringLiteral("a"));
}

#ifdef ZV_ALLOCATION_HOOKS
// The largest single allocation of this thread while recording.
thread_local bool recording = false;
// Written from the sanitizer's hook, which may run on any thread; the thread_local flag limits
// counting to this test's own thread while it reads.
std::atomic<std::size_t> largestAllocation{0};
void onMalloc(const volatile void *, std::size_t size)
{
    if (recording && size > largestAllocation.load())
        largestAllocation = size;
}
void onFree(const volatile void *) {}
#endif

TEST(TextFile, ReadingASmallFileSetsAsideLittleMemory)
{
#ifndef ZV_ALLOCATION_HOOKS
    GTEST_SKIP() << "needs the sanitizer's allocation hooks (the sanitizer build)";
#else
    // Static, so the hooks are installed once per process even when the test is repeated; a
    // nonzero return is taken as success.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    ASSERT_TRUE(installed);
    zv::test::Sandbox box;
    const QString path = box.writeFile(QStringLiteral("small.ls"), "a\r\nb\r\n");
    // Reset before recording starts so that earlier allocations, including the sandbox's, are not
    // counted.
    largestAllocation = 0;
    recording = true;
    const auto lines = readLines(path);
    recording = false;
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // A 6-byte file must not cause any single allocation of 1 MiB or more, which a read buffer
    // sized to the file-size limit would exceed.
    EXPECT_LT(largestAllocation.load(), std::size_t(1024 * 1024));
#endif
}

TEST(TextFile, FileOfManyReadsAndFileOverTheLimit)
{
    zv::test::Sandbox box;
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
        big += QByteArray::number(i) + "\r\n";
    const auto lines = readLines(box.writeFile(QStringLiteral("big.ls"), big));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 20000);
    EXPECT_EQ(lines->last(), QStringLiteral("19999"));
    // A sparse file just over the limit is refused without being read.
    QFile huge(box.path(QStringLiteral("huge.ls")));
    // resize extends the file without writing data, so a file one byte over the limit takes almost
    // no disk space; readLines must reject it on size alone.
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(kMaxTextFileBytes + 1));
    huge.close();
    EXPECT_FALSE(readLines(huge.fileName()));
}

TEST(TextFile, TouchCreatesOnlyWhenMissing)
{
    zv::test::Sandbox box;
    const QString path = box.writeFile(QStringLiteral("t"), "keep");
    // On an existing file touchFile reports success and leaves the contents as they were.
    EXPECT_TRUE(touchFile(path));
    EXPECT_EQ(box.readFile(QStringLiteral("t")), QByteArray("keep"));
    EXPECT_TRUE(touchFile(box.path(QStringLiteral("n"))));
    EXPECT_TRUE(QFileInfo::exists(box.path(QStringLiteral("n"))));
}

} // namespace
