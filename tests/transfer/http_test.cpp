// Web sources (NAT type 99): the download worker fetches the URL kept in the
// task's file code from a local HTTP server, resumes with a byte range after
// a stop, and stops with a message when the body is cut short or missing.
#include "tests/transfer/httpserver.h"
#include "tests/transfer/transferfixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;
using zv::test::TestHttpServer;
using zv::test::TransferClient;

namespace {

constexpr qint64 kBody = 1024 * 1024 + 17;

struct WebDownload {
    TransferClient client{test::loopbackTimings(43000)};
    TestHttpServer server;
    QByteArray bytes = test::randomBytes(kBody, 5);
    TaskPtr task;

    void start(const QString &name, const QString &path)
    {
        ASSERT_TRUE(server.listening());
        task = client.makeTask(name, 0, server.url(path), {{QStringLiteral("127.0.0.1"), kNatHttpSource}});
        // The size came from the HEAD request; a web task has no marks.
        task->size = kBody;
        client.manager.addTask(task);
    }
    bool stopped() const { return !task->running && task->state == kTaskStopped; }
};

TEST(WebSource, WholeBodyArrivesByteIdenticalAndEntersTheLibrary)
{
    WebDownload w;
    w.server.resources["/files/a.doc"] = {w.bytes};
    const QString name = QStringLiteral("网页资源.doc");
    w.start(name, QStringLiteral("/files/a.doc"));
    ASSERT_TRUE(w.client.runToEnd(w.task)) << "state " << w.task->state;
    ASSERT_TRUE(w.client.completed.contains(w.task->fileCode)) << w.client.messages.join(u'\n').toStdString();
    EXPECT_EQ(test::sha256(test::fileBytes(w.task->finalPath())), test::sha256(w.bytes));
    EXPECT_EQ(w.task->received, kBody);
    EXPECT_FALSE(QFileInfo::exists(w.task->addPath())) << "web tasks keep no task file";

    const QString code = featureCode(w.task->finalPath());
    const auto row = w.client.libraryRow(name);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->code, code);
    EXPECT_EQ(row->size, kBody);
    const auto reports = w.client.sentWithVerb(verb::kDownloaded);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first().value(1), test::downloadedField(code, name));
    ASSERT_EQ(w.server.requests.size(), 1);
    EXPECT_EQ(w.server.requests.first().method, "GET");
    EXPECT_TRUE(w.server.requests.first().range.isEmpty());
}

struct FailureCase {
    const char *name;
    const char *path;     // the resource the task asks for
    qint64 cutAfter;      // body bytes sent before the close, -1 all
    const char *mentions; // what the message names as the fault
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class WebFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WebFailure, StopsTheTaskWithAMessageAndEntersNothing)
{
    const FailureCase c = GetParam();
    WebDownload w;
    w.server.resources["/files/b.ppt"] = {w.bytes, true, c.cutAfter};
    const QString name = QStringLiteral("b.ppt");
    w.start(name, QString::fromLatin1(c.path));
    ASSERT_TRUE(w.client.runUntil([&] { return w.stopped() && !w.client.messages.isEmpty(); }, 30000))
        << "state " << w.task->state << ", received " << w.task->received;
    EXPECT_EQ(w.task->state, kTaskStopped);
    ASSERT_EQ(w.client.messages.size(), 1);
    EXPECT_TRUE(w.client.messages.first().contains(name)) << w.client.messages.first().toStdString();
    EXPECT_TRUE(w.client.messages.first().contains(QString::fromUtf8(c.mentions)))
        << w.client.messages.first().toStdString();
    EXPECT_TRUE(w.client.completed.isEmpty());
    EXPECT_FALSE(w.client.libraryRow(name));
    EXPECT_TRUE(w.client.sentWithVerb(verb::kDownloaded).isEmpty());
    EXPECT_LT(QFileInfo(w.task->finalPath()).size(), kBody);
    EXPECT_LE(w.task->received, kBody);
    // An error page is no part of the file: nothing of it stays to be resumed from.
    EXPECT_FALSE(test::fileBytes(w.task->finalPath()).contains("not found"));
}

INSTANTIATE_TEST_SUITE_P(Http, WebFailure, ::testing::Values(
    FailureCase{"BodyCutShort", "/files/b.ppt", 300000, "下载不完整（300000/1048593 字节）"},
    FailureCase{"EmptyBodyThenClose", "/files/b.ppt", 0, "下载不完整（0/1048593 字节）"},
    FailureCase{"NotFound", "/files/missing.ppt", -1, "下载失败：404"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ResumeCase {
    const char *name;
    bool serverRanges;   // the server answers a byte range with 206
    const char *failFirst; // "cut": first answer cut short; "404": first answer not found
};

void PrintTo(const ResumeCase &c, std::ostream *os) { *os << c.name; }

class WebResume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(WebResume, AStartAfterAStopCompletesTheFile)
{
    const ResumeCase c = GetParam();
    constexpr qint64 kFirst = 400000;
    WebDownload w;
    const QByteArray path = "/files/c.mp4";
    const bool notFoundFirst = QByteArray(c.failFirst) == "404";
    if (!notFoundFirst)
        w.server.resources[path] = {w.bytes, c.serverRanges, kFirst};
    w.start(QStringLiteral("c.mp4"), QString::fromLatin1(path));
    ASSERT_TRUE(w.client.runUntil([&] { return w.stopped() && !w.client.messages.isEmpty(); }, 30000));
    const qint64 kept = QFileInfo(w.task->finalPath()).size();
    EXPECT_EQ(kept, notFoundFirst ? 0 : kFirst);

    w.server.resources[path] = {w.bytes, c.serverRanges, -1};
    const qsizetype before = w.server.requests.size();
    w.client.manager.startTask(w.task);
    ASSERT_TRUE(w.client.runToEnd(w.task)) << "state " << w.task->state;
    ASSERT_TRUE(w.client.completed.contains(w.task->fileCode)) << w.client.messages.join(u'\n').toStdString();
    EXPECT_EQ(test::sha256(test::fileBytes(w.task->finalPath())), test::sha256(w.bytes));
    // Qt's HTTP client may send a request again on its own when the server
    // closes in the middle of a body, so the count is not fixed; every request
    // of the second start asks for the rest of the file from the kept bytes.
    const QByteArray expected = kept > 0 ? "bytes=" + QByteArray::number(kept) + '-' : QByteArray();
    const QList<TestHttpServer::Request> resumed = w.server.requests.mid(before);
    ASSERT_FALSE(resumed.isEmpty());
    for (const TestHttpServer::Request &r : resumed)
        EXPECT_EQ(r.range, expected) << r.method.toStdString() << ' ' << r.path.toStdString();
    EXPECT_TRUE(w.client.libraryRow(QStringLiteral("c.mp4")));
}

INSTANTIATE_TEST_SUITE_P(Http, WebResume, ::testing::Values(
    ResumeCase{"ServerAnswersTheRange", true, "cut"},
    ResumeCase{"ServerSendsAllAgain", false, "cut"},
    ResumeCase{"AfterNotFound", true, "404"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
