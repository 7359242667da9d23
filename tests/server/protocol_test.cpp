// Parsers and builders of the server's messages, apart from sockets.
#include "server/config.h"
#include "server/hashworkers.h"
#include "server/loginthrottle.h"
#include "server/password.h"
#include "server/portalpage.h"
#include "server/protocol.h"
#include "server/relayframe.h"
#include "server/serverlog.h"
#include "tests/server/serverhelpers.h"
#include "tests/support/sandbox.h"

#include <QCoreApplication>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::server;

namespace {

// Wraps a field list in a Message, leaving its other members default.
Message msg(const QStringList &fields)
{
    Message m;
    m.fields = fields;
    return m;
}

TEST(ServerProtocol, BatchWithThreeRecordsParsesEveryColumn)
{
    const auto m = msg(test::batch(7, 1,
                                   {test::record(QStringLiteral("a.doc"), 1000, QStringLiteral("1000!5!6!0!"), 1, 5,
                                                 {QStringLiteral("第一行"), QStringLiteral("第二行"), QStringLiteral("第三行")}, 10001),
                                    test::record(QStringLiteral("b.doc"), 2000, QStringLiteral("2000!5!6!0!"), 2),
                                    test::record(QStringLiteral("c.doc"), 3000, QStringLiteral("3000!-5!6!0!"), 4, 0)}));
    QString why;
    const auto b = parseUpdateBatch(m, &why);
    ASSERT_TRUE(b) << why.toStdString();
    EXPECT_EQ(b->computerId, 7);
    EXPECT_EQ(b->mode, 1);
    ASSERT_EQ(b->records.size(), 3);
    // grade, sort and jie are not passed here and come from the values test::record fills in;
    // state and score follow the fourth and fifth arguments.
    const IndexRecord &r = b->records[0];
    EXPECT_EQ(r.fileName, u"a.doc");
    EXPECT_EQ(r.fileSize, 1000);
    EXPECT_EQ(r.fileCode, u"1000!5!6!0!");
    EXPECT_EQ(r.grade, u"七年级");
    EXPECT_EQ(r.userId, 10001);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.sort, u"试卷");
    EXPECT_EQ(r.jie, u"3.1");
    EXPECT_EQ(r.resume, (QStringList{QStringLiteral("第一行"), QStringLiteral("第二行"), QStringLiteral("第三行")}));
    EXPECT_EQ(r.score, 5);
    EXPECT_EQ(b->records[1].state, 2);
    EXPECT_EQ(b->records[2].score, 0);
}

TEST(ServerProtocol, EmptyBatchOfModeZeroAndThree)
{
    QString why;
    for (int mode : {0, 3}) {
        // Modes 0 and 3 accept a batch with no records at all.
        const auto b = parseUpdateBatch(msg(test::batch(3, mode, {})), &why);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->mode, mode);
        EXPECT_TRUE(b->records.isEmpty());
    }
}

struct BadBatch {
    const char *name;
    std::function<QStringList()> fields;
    // Zero by default: a fault that refuses the whole batch takes nothing.
    qsizetype taken = 0; // sound records around the fault that are taken
};

void PrintTo(const BadBatch &b, std::ostream *os)
{
    *os << b.name;
}

class ServerProtocolBadBatch : public ::testing::TestWithParam<BadBatch> {};

// A bad header refuses the whole batch; a bad record is refused with its
// reason and nothing of it is taken.
TEST_P(ServerProtocolBadBatch, IsRefused)
{
    QString why;
    const auto b = parseUpdateBatch(msg(GetParam().fields()), &why);
    // Two outcomes pass. A header fault gives nullopt with a reason. A record fault returns a
    // batch whose refused list is not empty and which keeps only the expected sound records.
    if (!b) {
        EXPECT_FALSE(why.isEmpty());
        return;
    }
    EXPECT_FALSE(b->refused.isEmpty());
    EXPECT_EQ(b->records.size(), GetParam().taken);
}

TEST(ServerProtocol, BadRecordIsRefusedAndTheRecordsAroundItAreTaken)
{
    // One line over kMaxResumeLines; the refusal names the count, 501, so the bound is 500 lines.
    const QStringList longResume(kMaxResumeLines + 1, QStringLiteral("line"));
    const auto fields = test::batch(1, 2,
                                    {test::record(QStringLiteral("a.doc"), 10, QStringLiteral("10!1!1!0!"), 1),
                                     test::record(QStringLiteral("long.doc"), 10, QStringLiteral("11!1!1!0!"), 1, 3, longResume),
                                     test::record(QStringLiteral("b.doc"), 10, QStringLiteral("12!1!1!0!"), 1)});
    QString why;
    const auto b = parseUpdateBatch(msg(fields), &why);
    ASSERT_TRUE(b) << why.toStdString();
    ASSERT_EQ(b->records.size(), 2);
    EXPECT_EQ(b->records[0].fileName, u"a.doc");
    EXPECT_EQ(b->records[1].fileName, u"b.doc");
    ASSERT_EQ(b->refused.size(), 1);
    EXPECT_TRUE(b->refused[0].contains(QStringLiteral("501 description lines"))) << b->refused[0].toStdString();
}

QStringList oneRecord()
{
    // The cases below edit this layout: f[1] to f[3] form the header, the record starts at index
    // 4, and the score field comes last, with the empty closing line just before it.
    return test::batch(1, 2, {test::record(QStringLiteral("a.doc"), 10, QStringLiteral("10!1!1!0!"), 1, 3, {QStringLiteral("x")})});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerProtocolBadBatch,
    ::testing::Values(
        BadBatch{"NoComputerWord", [] { auto f = oneRecord(); f[1] = QStringLiteral("pc"); return f; }},
        BadBatch{"ModeFour", [] { auto f = oneRecord(); f[3] = QStringLiteral("4"); return f; }},
        BadBatch{"ComputerNotANumber", [] { auto f = oneRecord(); f[2] = QStringLiteral("x1"); return f; }},
        BadBatch{"MissingScore", [] { auto f = oneRecord(); f.removeLast(); return f; }},
        BadBatch{"ExtraLine", [] { auto f = oneRecord(); f << QStringLiteral("spare"); return f; }, 1},
        BadBatch{"CountTooLarge", [] { auto f = oneRecord(); f[4 + 13] = QStringLiteral("5"); return f; }},
        BadBatch{"CountNegative", [] { auto f = oneRecord(); f[4 + 13] = QStringLiteral("-1"); return f; }},
        BadBatch{"StateZero", [] { auto f = oneRecord(); f[4 + 5] = QStringLiteral("0"); return f; }},
        BadBatch{"SizeNotANumber", [] { auto f = oneRecord(); f[4 + 1] = QStringLiteral("big"); return f; }},
        BadBatch{"EmptyLineNotEmpty", [] { auto f = oneRecord(); f[f.size() - 2] = QStringLiteral("x"); return f; }},
        BadBatch{"TooManyRecords", [] {
            QList<QStringList> rs;
            for (int i = 0; i < kMaxBatchRecords + 1; ++i)
                rs << test::record(QStringLiteral("f%1").arg(i), 1, QStringLiteral("1!1!1!0!"), 1);
            return test::batch(1, 2, rs);
        }, kMaxBatchRecords}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerProtocol, LoginReplyWithoutDescriptionHas21Lines)
{
    Profile p;
    p.userId = 10000;
    p.email = QStringLiteral("a@b.cn");
    const QStringList f = loginOkReply(p, QStringLiteral("127.0.0.2"));
    // 21 lines with the closing line: the last field is line 19.
    ASSERT_EQ(f.size() + 1, 21);
    EXPECT_EQ(f[1], u"u_login_ok");
    EXPECT_EQ(f[2], u"10000");
    EXPECT_EQ(f[3], u"a@b.cn");
    EXPECT_EQ(f[18], u"0");
    EXPECT_EQ(f[19], u"127.0.0.2");

    p.description = {QStringLiteral("一"), QStringLiteral("二")};
    const QStringList u = loginOkReply(p, QStringLiteral("127.0.0.2"), QStringLiteral("http://x/setup.exe"));
    // An update URL changes the command, and the URL goes in at index 2, moving every later field
    // down by one.
    EXPECT_EQ(u[1], u"u_update_login_ok");
    EXPECT_EQ(u[2], u"http://x/setup.exe");
    EXPECT_EQ(u[3], u"10000");
    EXPECT_EQ(u[20], u"一");
    EXPECT_EQ(u[21], u"二");
    // Description lines come right after the fixed fields, and the address stays last.
    EXPECT_EQ(u.last(), u"127.0.0.2");
}

TEST(ServerProtocol, SearchReplyLayout)
{
    ResourceInfo r;
    r.fileSize = 70000;
    r.score = 4;
    r.subject = QStringLiteral("数学");
    r.phase = QStringLiteral("初中");
    r.chubanshe = QStringLiteral("人教");
    r.grade = QStringLiteral("七年级");
    r.zhang = QStringLiteral("三");
    r.jie = QStringLiteral("1");
    r.ken = QStringLiteral("方程");
    r.sort = QStringLiteral("试卷");
    r.resume = {QStringLiteral("说明")};
    const QStringList f = searchReply(r, {{12, QStringLiteral("10.0.0.1"), 3300, 3}, {13, QStringLiteral("10.0.0.2"), 0, 0}});
    // Layout: the command, the holder count, eleven resource fields (one empty), the resume count
    // and its lines, a 0, then four fields for each holder.
    const QStringList expected{QStringLiteral("s_u_search_reply0.5"), QStringLiteral("2"), QStringLiteral("70000"), QStringLiteral("4"),
                               QStringLiteral("数学"), QStringLiteral("初中"), QStringLiteral("人教"), QStringLiteral("七年级"),
                               QStringLiteral("三"), QStringLiteral("1"), QStringLiteral("方程"), QString(), QStringLiteral("试卷"),
                               QStringLiteral("1"), QStringLiteral("说明"), QStringLiteral("0"),
                               QStringLiteral("12"), QStringLiteral("10.0.0.1"), QStringLiteral("3300"), QStringLiteral("3"),
                               QStringLiteral("13"), QStringLiteral("10.0.0.2"), QStringLiteral("0"), QStringLiteral("0")};
    EXPECT_EQ(f, expected);
    // With no holders the reply is the command and a 0, whether or not a resource is given.
    EXPECT_EQ(searchReply(r, {}), (QStringList{QStringLiteral("s_u_search_reply0.5"), QStringLiteral("0")}));
    EXPECT_EQ(searchReply(std::nullopt, {}), (QStringList{QStringLiteral("s_u_search_reply0.5"), QStringLiteral("0")}));
}

TEST(ServerProtocol, RegistrationLineCountMustMatch)
{
    QString why;
    auto ok = parseRegister(msg(test::registration(QStringLiteral("a@b.cn"), QStringLiteral("pw"), {QStringLiteral("x"), QStringLiteral("y")})), &why);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->profile.description.size(), 2);
    EXPECT_EQ(ok->profile.subject, u"数学");
    auto f = test::registration(QStringLiteral("a@b.cn"), QStringLiteral("pw"), {QStringLiteral("x")});
    f.removeLast();
    // Dropping the last field makes the description count disagree with the lines present, and
    // parsing fails.
    EXPECT_FALSE(parseRegister(msg(f), &why));
    EXPECT_FALSE(parseRegister(msg(test::registration(QString(), QStringLiteral("pw"))), &why));
}

TEST(ServerProtocol, FeatureCodes)
{
    EXPECT_TRUE(isFeatureCode(QStringLiteral("50688!317419!15998!0!")));
    EXPECT_TRUE(isFeatureCode(QStringLiteral("50688!-317!-15!0!")));
    // Exactly four integers, each ending in '!'. The first may not be negative, the others may be.
    // Empty fields, a fifth field or stray characters are refused.
    for (const char *bad : {"", "50688!317419!15998!0", "a!1!1!0!", "1!1!1!0!1!", "-1!1!1!0!", "1!1!1#!0!", "1!!1!0!"})
        EXPECT_FALSE(isFeatureCode(QString::fromLatin1(bad))) << bad;
    // featureCodeSize returns the first field.
    EXPECT_EQ(featureCodeSize(QStringLiteral("70000!1!2!0!")), 70000);
}

TEST(ServerProtocol, MarkAndPieceGeometry)
{
    // Marks are 65280 bytes. A 70000-byte file has a full mark 0, a mark 1 of 70000 - 65280 = 4720
    // bytes, and nothing at index 2.
    EXPECT_EQ(markLength(70000, 0), 65280);
    EXPECT_EQ(markLength(70000, 1), 4720);
    EXPECT_EQ(markLength(70000, 2), 0);
    EXPECT_EQ(pieceCount(70000, 0), 8);
    EXPECT_EQ(pieceCount(70000, 1), 1);
    // 130560 = 2 × 65280, so mark 1 is full and has as many pieces as mark 0.
    EXPECT_EQ(pieceCount(130560, 1), 8);
}

TEST(RelayFrame, ScrambledFrameThenMarkAnswerInOneBuffer)
{
    const std::int32_t key = -123457;
    QByteArray mark(65280, 'q');
    QByteArray buf = encodeFrame({QStringLiteral("C_LINK0.5"), QStringLiteral("42")}, key)
                     + renderMarkAnswer(QStringLiteral("70000!1!2!0!"), 0, QStringLiteral("9"), mark);
    // Only the frame is consumed, and consumed tells how much to strip before the mark answer is
    // parsed.
    auto a = parseRelayInput(buf, key);
    ASSERT_EQ(a.status, RelayInput::Frame);
    EXPECT_EQ(a.fields, (QStringList{QStringLiteral("C_LINK0.5"), QStringLiteral("42")}));
    buf.remove(0, a.consumed);
    // Every prefix of the answer is incomplete.
    for (qsizetype cut : {qsizetype(1), qsizetype(4), qsizetype(20), buf.size() - 1})
        EXPECT_EQ(parseRelayInput(QByteArrayView(buf).first(cut), key).status, RelayInput::Incomplete) << cut;
    auto b = parseRelayInput(buf, key);
    ASSERT_EQ(b.status, RelayInput::MarkData);
    EXPECT_EQ(b.fields.value(4), u"9");
    EXPECT_EQ(b.payload, mark);
    // The whole answer is consumed, with the mark bytes in payload and its header lines in fields.
    EXPECT_EQ(b.consumed, buf.size());
}

TEST(RelayFrame, BadInputs)
{
    EXPECT_EQ(parseRelayInput(QByteArray("C_T\r\n99999\r\nx\r\n0\r\n1\r\n#\r\n"), 5).status, RelayInput::Bad);
    EXPECT_EQ(parseRelayInput(QByteArray("C_T\r\n10\r\nx\r\n0\r\n1\r\nno\r\n"), 5).status, RelayInput::Bad);
    // 5000 bytes with no line structure is Bad, while 100 such bytes is only Incomplete.
    EXPECT_EQ(parseRelayInput(QByteArray(5000, 'z'), 5).status, RelayInput::Bad);
    EXPECT_EQ(parseRelayInput(QByteArray(100, 'z'), 5).status, RelayInput::Incomplete);
}

TEST(ServerConfig, DefaultsAndErrors)
{
    auto p = parseCommandLine({QStringLiteral("zorvan-server")});
    ASSERT_TRUE(p.config);
    EXPECT_EQ(p.config->tcpPort, 80);
    EXPECT_EQ(p.config->udpPort, 80);
    EXPECT_EQ(p.config->relayPort, 8000);
    EXPECT_EQ(p.config->httpPort, 8080);
    EXPECT_EQ(p.config->address.toString(), u"127.0.0.1");
    EXPECT_EQ(p.config->altAddress.toString(), u"127.0.0.2");
    EXPECT_EQ(p.config->passwordCost.opsLimit, PasswordCost::interactive().opsLimit);
    EXPECT_EQ(p.config->passwordCost.memLimitBytes, PasswordCost::interactive().memLimitBytes);
    auto cheap = parseCommandLine({QStringLiteral("zorvan-server"), QStringLiteral("--password-ops"), QStringLiteral("1"),
                                   QStringLiteral("--password-mem-kib"), QStringLiteral("8")});
    ASSERT_TRUE(cheap.config);
    EXPECT_EQ(cheap.config->passwordCost.opsLimit, 1U);
    // The memory limit is given in KiB: 8 × 1024 = 8192 bytes.
    EXPECT_EQ(cheap.config->passwordCost.memLimitBytes, 8192U);
    for (const QStringList &bad : {QStringList{QStringLiteral("--password-ops"), QStringLiteral("0")},
                                   QStringList{QStringLiteral("--password-mem-kib"), QStringLiteral("4")},
                                   QStringList{QStringLiteral("--password-mem-kib"), QStringLiteral("lots")},
                                   QStringList{QStringLiteral("--tcp-port"), QStringLiteral("70000")},
                                   QStringList{QStringLiteral("--address"), QStringLiteral("nowhere")},
                                   QStringList{QStringLiteral("--alt-address"), QStringLiteral("127.0.0.1")},
                                   QStringList{QStringLiteral("--update-policy"), QStringLiteral("mandatory")},
                                   QStringList{QStringLiteral("--udp-port"), QStringLiteral("65534")}}) {
        auto r = parseCommandLine(QStringList{QStringLiteral("zorvan-server")} + bad);
        EXPECT_FALSE(r.config) << bad.join(u' ').toStdString();
        // Every invalid option gives no config and exit code 2, as with an out-of-range port, a
        // bad address, an alternate address equal to the main one, or an unknown update policy.
        EXPECT_EQ(r.exitCode, 2);
    }
    auto h = parseCommandLine({QStringLiteral("zorvan-server"), QStringLiteral("--help")});
    EXPECT_FALSE(h.config);
    // --help also gives no config, but exit code 0 and a usage text naming the options.
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_TRUE(h.message.contains(u"--data-dir"));
}

TEST(PasswordHash, Argon2idHashesVerifyOnlyTheirPasswordAndAskForRenewalAtOtherLimits)
{
    const PasswordCost cost = PasswordCost::minimum();
    const QString a = hashPassword(QStringLiteral("王老师的密码"), cost);
    const QString b = hashPassword(QStringLiteral("王老师的密码"), cost);
    ASSERT_TRUE(a.startsWith(u"$argon2id$")) << a.toStdString();
    // Each hash takes a fresh salt, so two hashes of one password differ.
    EXPECT_NE(a, b) << "no fresh salt";
    EXPECT_FALSE(a.contains(QStringLiteral("王老师")));
    const PasswordCheck right = checkPassword(QStringLiteral("王老师的密码"), a, cost);
    EXPECT_TRUE(right.matches);
    EXPECT_FALSE(right.needsRehash);
    EXPECT_FALSE(checkPassword(QStringLiteral("王老师的密碼"), a, cost).matches);
    EXPECT_FALSE(checkPassword(QString(), a, cost).matches);
    // A stored hash made with other limits still verifies but asks for renewal.
    const PasswordCheck stronger = checkPassword(QStringLiteral("王老师的密码"), a, {cost.opsLimit + 1, cost.memLimitBytes});
    EXPECT_TRUE(stronger.matches);
    EXPECT_TRUE(stronger.needsRehash);
    // Limits that libsodium refuses give an empty string rather than a hash.
    EXPECT_TRUE(hashPassword(QStringLiteral("x"), {0, 0}).isEmpty()) << "limits libsodium refuses";
}

TEST(PasswordHash, OlderPbkdf2HashesStillVerifyAndAskForRenewal)
{
    const QString legacy = hashPasswordPbkdf2(QStringLiteral("s3cret"), 1000);
    ASSERT_TRUE(legacy.startsWith(u"pbkdf2-sha256$1000$"));
    const PasswordCheck ok = checkPassword(QStringLiteral("s3cret"), legacy, PasswordCost::minimum());
    EXPECT_TRUE(ok.matches);
    // A PBKDF2 hash always asks for renewal, even when it matches.
    EXPECT_TRUE(ok.needsRehash);
    EXPECT_FALSE(checkPassword(QStringLiteral("s3creT"), legacy, PasswordCost::minimum()).matches);
}

TEST(PasswordHash, MalformedStoredHashesNeverMatch)
{
    const QString good = hashPassword(QStringLiteral("pw"), PasswordCost::minimum());
    const QString cut = good.left(good.size() - 5);
    const QStringList stored{
        QString(), QStringLiteral("pw"), QStringLiteral("$argon2id$"), QStringLiteral("$argon2i$v=19$m=8,t=1,p=1$AAAA$AAAA"),
        QStringLiteral("$argon2id$v=19$m=8,t=1,p=1$$"), cut, good + QString(200, u'A'), good + QChar(0) + QStringLiteral("x"),
        QStringLiteral("pbkdf2-sha256$"), QStringLiteral("pbkdf2-sha256$0$AAAA$AAAA"), QStringLiteral("pbkdf2-sha256$99999999999$AAAA$AAAA"),
        QStringLiteral("pbkdf2-sha256$10$AAAA$"), QStringLiteral("pbkdf2-sha256$10$AAAA$AAAA$AAAA")};
    // Truncated, padded, NUL-embedded, wrong-variant and bad-iteration strings must all fail to
    // match, rather than throw or match.
    for (const QString &s : stored)
        EXPECT_FALSE(checkPassword(QStringLiteral("pw"), s, PasswordCost::minimum()).matches) << s.toStdString();
}

TEST(HashWorkers, JobsRunOnWorkersAndTheirResultsOnTheOwnersThreadFromItsEventLoop)
{
    HashWorkers workers(2);
    const std::thread::id owner = std::this_thread::get_id();
    std::mutex m;
    std::set<std::thread::id> ranOn;
    int delivered = 0;
    bool allOnOwner = true;
    constexpr int kJobs = 8;
    for (int i = 0; i < kJobs; ++i) {
        // Each job runs on a worker and returns a Completion, which is run later on the thread
        // that owns the workers.
        workers.run([&]() -> HashWorkers::Completion {
            {
                std::lock_guard lock(m);
                ranOn.insert(std::this_thread::get_id());
            }
            return [&] {
                ++delivered;
                allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
            };
        });
    }
    // Completions are queued to the owner's event loop, so none has run before waitFor starts
    // handling events.
    EXPECT_EQ(delivered, 0) << "a result was delivered outside the event loop";
    ASSERT_TRUE(zv::test::waitFor([&] { return delivered == kJobs; }));
    EXPECT_TRUE(allOnOwner);
    std::lock_guard lock(m);
    EXPECT_FALSE(ranOn.contains(owner));
    // The jobs ran only on worker threads, at most the two the pool was given.
    EXPECT_LE(ranOn.size(), 2U);
}

TEST(HashWorkers, GoingAwayWithJobsWaitingDropsThemAndTheirResults)
{
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    int delivered = 0;
    {
        HashWorkers workers(1);
        workers.run([&]() -> HashWorkers::Completion {
            ++started;
            while (!release)
                std::this_thread::yield();
            return [&] { ++delivered; };
        });
        for (int i = 0; i < 5; ++i)
            workers.run([&]() -> HashWorkers::Completion {
                ++started;
                return [&] { ++delivered; };
            });
        ASSERT_TRUE(zv::test::waitFor([&] { return started >= 1; }));
        release = true;
    }
    // The destructor did not wait for the jobs behind the running one, and
    // no result comes after it.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

TEST(PortalPage, ResultRowCarriesTheResourceLinkAndEscapes)
{
    PortalHit hit;
    hit.info.fileName = QStringLiteral("宽容 <序言>.doc");
    hit.info.fileCode = QStringLiteral("50688!317419!15998!0!");
    hit.info.fileSize = 50688;
    hit.info.score = 4;
    hit.info.subject = QStringLiteral("语文");
    hit.holders = 2;
    const QString page = QString::fromUtf8(renderPortalPage(QStringLiteral("宽容"), {hit}, {}, true));
    EXPECT_TRUE(page.contains(QStringLiteral("href=\"Zorvan://1|宽容 &lt;序言&gt;.doc|50688!317419!15998!0!|/\"")));
    EXPECT_FALSE(page.contains(QStringLiteral("<序言>")));
    // The file size is shown in KB: 50688 / 1024 = 49.5.
    EXPECT_TRUE(page.contains(QStringLiteral("49.5 KB")));
    EXPECT_TRUE(page.contains(QStringLiteral("语文")));
    EXPECT_TRUE(page.contains(QStringLiteral("2 台电脑共享")));
}

// The attack: a name with "|" changes the code the client fetches from the
// portal's link, "/" or ".." leave the download folder. Such records are
// refused with their reason; the others of the batch are taken.
TEST(ServerProtocol, FileNamesThatBreakLinksOrPathsAreRefused)
{
    struct Case {
        const char *name;
        QString fileName;
    };
    const Case bad[] = {{"Pipe", QStringLiteral("a|999!1!1!0!|b.doc")}, {"Slash", QStringLiteral("../up.doc")},
                        {"SlashInside", QStringLiteral("a/b.doc")}, {"Backslash", QStringLiteral("a\\b.doc")},
                        {"Dot", QStringLiteral(".")}, {"DotDot", QStringLiteral("..")},
                        {"Tab", QStringLiteral("a\tb.doc")}, {"Escape", QStringLiteral("a\x1b[2Jb.doc")},
                        {"Delete", QStringLiteral("a\x7f.doc")}, {"C1", QStringLiteral("a\u0085b.doc")}};
    for (const Case &c : bad) {
        // The good name carries "%1", "..", spaces and Chinese, showing those are accepted while
        // only the bad name is refused.
        const auto fields = test::batch(1, 2,
                                        {test::record(c.fileName, 10, QStringLiteral("10!1!1!0!"), 1),
                                         test::record(QStringLiteral("100%1 ..ok. 中文.doc"), 10, QStringLiteral("11!1!1!0!"), 1)});
        QString why;
        const auto b = parseUpdateBatch(msg(fields), &why);
        ASSERT_TRUE(b) << c.name;
        ASSERT_EQ(b->records.size(), 1) << c.name;
        EXPECT_EQ(b->records[0].fileName, QStringLiteral("100%1 ..ok. 中文.doc")) << c.name;
        ASSERT_EQ(b->refused.size(), 1) << c.name;
        EXPECT_TRUE(b->refused[0].contains(QStringLiteral("file name"))) << c.name;
    }
    QString why;
    // The bar check applies to the feature code as well as to the name.
    const auto b = parseUpdateBatch(msg(test::batch(1, 2, {test::record(QStringLiteral("a.doc"), 10, QStringLiteral("10|1!1!0!"), 1)})), &why);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->records.isEmpty()) << "a code with a bar breaks the link too";
}

TEST(ServerProtocol, PortalPageTakesPercentSignsInNamesLiterally)
{
    PortalHit hit;
    hit.info.fileName = QStringLiteral("100%1 分 %2.doc");
    hit.info.fileCode = QStringLiteral("50688!317419!15998!0!");
    hit.info.fileSize = 100;
    hit.info.score = 4;
    hit.info.subject = QStringLiteral("%1");
    hit.info.resume = {QStringLiteral("%3 说明")};
    hit.holders = 7;
    const QString page = QString::fromUtf8(renderPortalPage(QStringLiteral("%1 %2"), {hit}, {}, true));
    // A name with "%1" and "%2" must appear literally: three times in links, and once as the link
    // text.
    EXPECT_EQ(page.count(QStringLiteral("Zorvan://1|100%1 分 %2.doc|50688!317419!15998!0!|/")), 3);
    EXPECT_EQ(page.count(QStringLiteral(">100%1 分 %2.doc<")), 1);
    EXPECT_TRUE(page.contains(QStringLiteral("7 台电脑共享")));
    EXPECT_TRUE(page.contains(QStringLiteral("%3 说明")));
    EXPECT_TRUE(page.contains(QStringLiteral("value=\"%1 %2\"")));
}

// On a dual-stack socket every IPv6 peer became 0.0.0.0, one address for the
// per-address bounds and the node checks. Each keeps its own now.
TEST(ServerProtocol, PeerAddressesKeepTheirIdentity)
{
    struct Case {
        const char *from;
        const char *kept;
    };
    for (const Case c : {Case{"192.0.2.7", "192.0.2.7"}, Case{"::ffff:192.0.2.7", "192.0.2.7"},
                         Case{"::1", "::1"}, Case{"2001:db8::5", "2001:db8::5"}, Case{"fe80::1%lo", "fe80::1"}}) {
        const QHostAddress kept = peerAddressOf(QHostAddress(QString::fromLatin1(c.from)));
        EXPECT_EQ(kept.toString().toStdString(), c.kept) << c.from;
        // An IPv4-mapped address becomes plain IPv4, and a scope suffix is dropped; no peer
        // collapses to the IPv4 any-address.
        EXPECT_NE(kept, QHostAddress(QHostAddress::AnyIPv4)) << c.from;
    }
    EXPECT_NE(peerAddressOf(QHostAddress(QStringLiteral("2001:db8::5"))), peerAddressOf(QHostAddress(QStringLiteral("2001:db8::6"))));
}

TEST(LogThrottle, OneSourceGetsAFewLinesPerWindowAndTheRestIsCounted)
{
    qint64 now = 0;
    // At most three lines per key in each 1000 ms window, timed by the injected clock.
    LogThrottle t(3, 1000, [&] { return now; });
    int passed = 0;
    for (int i = 0; i < 100; ++i)
        passed += t.pass(QStringLiteral("udp|192.0.2.1"), QStringLiteral("x")).has_value() ? 1 : 0;
    EXPECT_EQ(passed, 3);
    EXPECT_TRUE(t.pass(QStringLiteral("udp|192.0.2.2"), QStringLiteral("other")).has_value()) << "other sources are not held back";
    now += 999;
    // At 999 ms the window is still open, so this line is held too.
    EXPECT_FALSE(t.pass(QStringLiteral("udp|192.0.2.1"), QStringLiteral("x")));
    now += 1;
    const auto next = t.pass(QStringLiteral("udp|192.0.2.1"), QStringLiteral("x"));
    ASSERT_TRUE(next);
    // The 97 lines held in the loop plus the one at 999 ms give 98.
    EXPECT_TRUE(next->contains(QStringLiteral("98 more like lines"))) << next->toStdString();
    // Many sources: the table stays bounded.
    for (int i = 0; i < 3 * LogThrottle::kMaxKeys; ++i)
        t.pass(QString::number(i), QStringLiteral("x"));
    // With 3 × kMaxKeys distinct keys, old entries are dropped so the table never exceeds
    // kMaxKeys.
    EXPECT_LE(t.trackedKeys(), LogThrottle::kMaxKeys);
}

TEST(LoginThrottle, DelaysGrowPerAddressAndAccountAndNeverLockOut)
{
    qint64 now = 0;
    LoginThrottle t([&] { return now; });
    const QString attacker = QStringLiteral("192.0.2.66"), school = QStringLiteral("192.0.2.10");
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
        // The first kFreeFailures failures cost no wait.
        EXPECT_EQ(t.delayMs(attacker, QStringLiteral("10001")), 0) << "failure " << i;
        t.failed(attacker, QStringLiteral("10001"));
    }
    // 1 s, 2 s, 4 s, ... up to 30 s after the last failure.
    std::vector<qint64> waits;
    for (int i = 0; i < 8; ++i) {
        const qint64 w = t.delayMs(attacker, QStringLiteral("10001"));
        waits.push_back(w);
        now += w;
        EXPECT_EQ(t.delayMs(attacker, QStringLiteral("10001")), 0) << "the wait is over";
        t.failed(attacker, QStringLiteral("10001"));
    }
    // The wait starts at 1000 ms after the free failures and doubles each time, capped at 30000
    // ms.
    EXPECT_EQ(waits, (std::vector<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    // The account is held from any address, the address for any account.
    EXPECT_EQ(t.delayMs(school, QStringLiteral("10001")), 30000);
    EXPECT_EQ(t.delayMs(attacker, QStringLiteral("10002")), 30000);
    // Only a pair sharing neither the address nor the account goes unhindered.
    EXPECT_EQ(t.delayMs(school, QStringLiteral("10002")), 0);
    // The real user gets in after the wait; the account's failures are cleared.
    now += 30000;
    t.succeeded(QStringLiteral("10001"));
    // A success clears the account's failures, so the other address may try at once.
    EXPECT_EQ(t.delayMs(school, QStringLiteral("10001")), 0);
    // A quiet spell forgets the address too.
    now += LoginThrottle::kForgetAfterMs;
    // After kForgetAfterMs of quiet the address's failures are forgotten as well.
    EXPECT_EQ(t.delayMs(attacker, QStringLiteral("10003")), 0);
}

// The attack: many connections sending guesses at once, so that they are all
// being checked before the first failure is counted.
TEST(LoginThrottle, AttemptsUnderWayCountAsFailuresForTheAttemptsAfterThem)
{
    qint64 now = 0;
    LoginThrottle t([&] { return now; });
    const QString attacker = QStringLiteral("192.0.2.66"), school = QStringLiteral("192.0.2.10");
    const QString victim = QStringLiteral("Teacher@School.cn");
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
        // Each began counts as an attempt under way until it ends.
        EXPECT_FALSE(t.mustAwaitPending(attacker, victim)) << "attempt " << i;
        t.began(attacker, victim);
    }
    // The next guess waits for those under way, from this address and,
    // for this account, from any address; others go on.
    EXPECT_TRUE(t.mustAwaitPending(attacker, victim));
    // The account is matched ignoring letter case, so the same account in other letters must also
    // wait.
    EXPECT_TRUE(t.mustAwaitPending(school, QStringLiteral("teacher@school.cn")));
    EXPECT_TRUE(t.mustAwaitPending(attacker, QStringLiteral("10002")));
    EXPECT_FALSE(t.mustAwaitPending(school, QStringLiteral("10002")));
    // One fails: one failure and two under way still use up the free ones.
    t.ended(attacker, victim);
    t.failed(attacker, victim);
    // One recorded failure and kFreeFailures - 1 attempts still under way together fill the free
    // allowance.
    EXPECT_TRUE(t.mustAwaitPending(attacker, victim));
    for (int i = 1; i < LoginThrottle::kFreeFailures; ++i) {
        t.ended(attacker, victim);
        t.failed(attacker, victim);
    }
    // Nothing under way: the usual delay takes over.
    EXPECT_FALSE(t.mustAwaitPending(attacker, victim));
    // With all attempts ended and recorded as failures, the kFreeFailures failures give the first
    // 1000 ms wait.
    EXPECT_EQ(t.delayMs(attacker, victim), 1000);
    // Logins that succeed leave nothing behind for the next ones of that address.
    for (int i = 0; i < 10; ++i) {
        const QString someone = QString::number(20000 + i);
        EXPECT_FALSE(t.mustAwaitPending(school, someone)) << i;
        t.began(school, someone);
        t.ended(school, someone);
        // ended and succeeded leave no count behind, so the ten successive logins from one address
        // never have to wait.
        t.succeeded(someone);
    }
}

} // namespace
