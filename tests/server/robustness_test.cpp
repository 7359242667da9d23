// Bad input does not bring the server down nor make its memory grow without bound.
#include "tests/server/serverhelpers.h"
#include "server/loginthrottle.h"
#include "tests/support/sandbox.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <algorithm>
#include <iostream>
#include <vector>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::test;

namespace {

class ServerRobustness : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << server.output().toStdString(); }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << server.output().toStdString();
    }

    // Another client is still answered.
    void expectAlive()
    {
        ASSERT_TRUE(server.running());
        FrameClient c;
        ASSERT_TRUE(c.connectTo(server.address(), server.tcpPort()));
        EXPECT_TRUE(c.request({QStringLiteral("U_HAND0.5")}, QString()));
    }

    ServerFixture server;
};

TEST_F(ServerRobustness, HugeFrameWithoutClosingLineIsCutOffWithBoundedMemory)
{
    const qint64 before = server.rssKiB();
    ASSERT_GT(before, 0);
    FrameClient bad;
    ASSERT_TRUE(bad.connectTo(server.address(), server.tcpPort()));
    const QByteArray chunk(1024 * 1024, 'x');
    qint64 sent = 0;
    qint64 peak = before;
    for (int i = 0; i < 100 && bad.connected(); ++i) {
        bad.socket().write(chunk);
        waitFor([&] { return bad.socket().bytesToWrite() < 256 * 1024 || !bad.connected(); }, 5000);
        sent += chunk.size();
        peak = std::max(peak, server.rssKiB());
    }
    // The server closed the connection long before 100 MiB arrived.
    EXPECT_TRUE(waitFor([&] { return !bad.connected(); }, 10000));
    peak = std::max(peak, server.rssKiB());
    std::cout << "server RSS before " << before << " KiB, peak " << peak << " KiB, " << sent / (1024 * 1024)
              << " MiB written before the server closed\n";
    EXPECT_LT(peak - before, 64 * 1024) << "RSS before " << before << " KiB, peak " << peak << " KiB";
    expectAlive();
    EXPECT_TRUE(server.output().contains(QStringLiteral("without a closing line")));
}

TEST_F(ServerRobustness, GarbageBytesAreIgnored)
{
    FrameClient bad;
    ASSERT_TRUE(bad.connectTo(server.address(), server.tcpPort()));
    QByteArray junk(256 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (auto &b : junk)
        b = char(gen.bounded(256));
    // Closing lines here and there turn parts of the junk into messages.
    for (int i = 0; i < junk.size(); i += 997)
        junk.replace(i, 3, "|\r\n");
    bad.sendRaw(junk);
    bad.sendRaw(QByteArray("\r\n|\r\n|\r\n\0\0\0\r\n|\r\n", 14));
    bad.quietFor(300);
    expectAlive();
    // Scrambled garbage with the right key too.
    bad.send({QStringLiteral("U_LOGIN0.3")});
    bad.send({QStringLiteral("U_SEARCH0.5"), QString(5000, u'x'), QStringLiteral("y")});
    bad.send({QStringLiteral("C_UPDATE0.5"), QStringLiteral("computer"), QStringLiteral("1"), QStringLiteral("2")});
    bad.send({QStringLiteral("U_ASKFOR_T0.5"), QStringLiteral("zz")});
    bad.send({QStringLiteral("NONSENSE")});
    expectAlive();
}

TEST_F(ServerRobustness, BatchWithWrongLineCountIsConfirmedAndItsRefusalLogged)
{
    FrameClient node;
    ASSERT_TRUE(node.connectTo(server.address(), server.tcpPort()));
    const NodeLogin n = registerComputer(node);
    ASSERT_GT(n.id, 0);
    QStringList wrong = batch(n.id, 1, {record(QStringLiteral("a.doc"), 10, QStringLiteral("10!1!1!0!"), 1, 3, {QStringLiteral("one")})});
    wrong[4 + 13] = QStringLiteral("3"); // says three description lines, holds one
    // Answered all the same, so the node's next batch is not held back.
    EXPECT_TRUE(node.request(wrong, QStringLiteral("s_c_update_reply0.5")));
    EXPECT_TRUE(server.output().contains(QStringLiteral("refused record at line 4")));
    // The connection still works and a sound batch is stored.
    EXPECT_TRUE(node.request(batch(n.id, 1, {record(QStringLiteral("a.doc"), 10, QStringLiteral("10!1!1!0!"), 1)}), QStringLiteral("s_c_update_reply0.5")));
    expectAlive();
}

TEST_F(ServerRobustness, PieceRequestForAnUnknownNodeGetsNothing)
{
    FrameClient link;
    ASSERT_TRUE(link.connectTo(server.address(), server.relayPort()));
    link.setRawMode(true);
    link.send({QStringLiteral("U_LINK0.5"), QStringLiteral("987654"), QStringLiteral("70000!1!1!0!"), QStringLiteral("0"), QStringLiteral("0")});
    link.send({QStringLiteral("U_LINK0.5"), QStringLiteral("x"), QStringLiteral("bad"), QStringLiteral("-1"), QStringLiteral("99")});
    EXPECT_TRUE(link.quietFor(500));
    // A node link for a computer that is not logged in is refused.
    FrameClient fake;
    ASSERT_TRUE(fake.connectTo(server.address(), server.relayPort()));
    fake.send({QStringLiteral("C_LINK0.5"), QStringLiteral("987654")});
    EXPECT_TRUE(waitFor([&] { return !fake.connected(); }));
    // A flood on the relay port without closing lines is cut off.
    FrameClient flood;
    ASSERT_TRUE(flood.connectTo(server.address(), server.relayPort()));
    flood.sendRaw(QByteArray(200 * 1024, 'q'));
    EXPECT_TRUE(waitFor([&] { return !flood.connected(); }));
    EXPECT_TRUE(link.connected());
    expectAlive();
    EXPECT_TRUE(server.output().contains(QStringLiteral("which has no link")));
}

TEST_F(ServerRobustness, SeveralMessagesInOneWriteAreAllAnswered)
{
    FrameClient c;
    ASSERT_TRUE(c.connectTo(server.address(), server.tcpPort()));
    const QByteArray two = encodeFrame({QStringLiteral("U_HAND0.5")}, c.key())
                           + encodeFrame({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QStringLiteral("0"), QString()}, c.key());
    // Split inside the second frame, so that one read ends mid-message.
    c.sendRaw(two.left(two.size() - 4));
    EXPECT_TRUE(c.waitFor(QString()));
    c.sendRaw(two.right(4));
    const auto r = c.waitFor(QStringLiteral("s_u_login_reply0.5"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field(1), u"u_login_ok");
}

TEST(ServerLimits, ConnectionsBeyondTheLimitAreRefused)
{
    ServerFixture server;
    ASSERT_TRUE(server.start({QStringLiteral("--max-connections"), QStringLiteral("2")}));
    FrameClient a, b, c;
    ASSERT_TRUE(a.connectTo(server.address(), server.tcpPort()));
    ASSERT_TRUE(b.connectTo(server.address(), server.tcpPort()));
    EXPECT_FALSE(c.connectTo(server.address(), server.tcpPort(), 1000));
    EXPECT_TRUE(a.request({QStringLiteral("U_HAND0.5")}, QString()));
    b.socket().disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return server.output().contains(QStringLiteral("disconnected (anonymous, 1 open)")); }));
    FrameClient d;
    EXPECT_TRUE(d.connectTo(server.address(), server.tcpPort()));
}

TEST_F(ServerRobustness, StopsCleanlyOnSigterm)
{
    EXPECT_TRUE(server.stop());
    EXPECT_TRUE(server.output().contains(QStringLiteral("[server] stopped")));
}

} // namespace

namespace {

// A server started with small limits, so that the attacks reach them fast.
class ServerExhaustion : public ::testing::Test {
protected:
    void start(const QStringList &args) { ASSERT_TRUE(server.start(args)) << server.output().toStdString(); }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << server.output().toStdString();
    }
    ServerFixture server;
};

TEST_F(ServerExhaustion, OneAddressCannotTakeEveryConnection)
{
    start({QStringLiteral("--max-connections-per-address"), QStringLiteral("3")});
    std::vector<std::unique_ptr<FrameClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<FrameClient>());
        ASSERT_TRUE(held.back()->connectTo(server.address(), server.tcpPort())) << "connection " << i;
    }
    FrameClient fourth;
    EXPECT_FALSE(fourth.connectTo(server.address(), server.tcpPort(), 2000));
    EXPECT_TRUE(server.output().contains(QStringLiteral("3 connections from that address")));
    // The relay bounds its links the same way.
    std::vector<std::unique_ptr<FrameClient>> links;
    for (int i = 0; i < 3; ++i) {
        links.push_back(std::make_unique<FrameClient>());
        ASSERT_TRUE(links.back()->connectTo(server.address(), server.relayPort())) << "link " << i;
    }
    FrameClient fourthLink;
    EXPECT_FALSE(fourthLink.connectTo(server.address(), server.relayPort(), 2000));
    // A connection given back makes room again.
    held.front().reset();
    EXPECT_TRUE(waitFor([&] {
        FrameClient again;
        return again.connectTo(server.address(), server.tcpPort(), 1000);
    }, 10000));
}

TEST_F(ServerExhaustion, SilentAnonymousConnectionsAreClosedSoonLoggedInOnesKept)
{
    start({QStringLiteral("--anonymous-idle-timeout"), QStringLiteral("1")});
    FrameClient guest;
    ASSERT_TRUE(guest.connectTo(server.address(), server.tcpPort()));
    ASSERT_TRUE(guest.request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QStringLiteral("0"), QString()},
                              QStringLiteral("s_u_login_reply0.5")));
    FrameClient anonymous, anonymousLink;
    ASSERT_TRUE(anonymous.connectTo(server.address(), server.tcpPort()));
    ASSERT_TRUE(anonymousLink.connectTo(server.address(), server.relayPort()));
    EXPECT_TRUE(waitFor([&] { return !anonymous.connected() && !anonymousLink.connected(); }, 10000));
    EXPECT_TRUE(server.output().contains(QStringLiteral("not logged in and silent")));
    EXPECT_TRUE(server.output().contains(QStringLiteral("anonymous and idle")));
    EXPECT_TRUE(guest.connected()) << "the guest was silent as long, but has logged in";
    EXPECT_TRUE(guest.request({QStringLiteral("U_HAND0.5")}, QString()));
}

TEST_F(ServerExhaustion, UnfinishedMessagesOfAllSessionsShareOneBudget)
{
    // Each connection stays under its own 2 MiB bound; together they would not.
    start({QStringLiteral("--partial-frame-budget-kib"), QStringLiteral("1024")});
    std::vector<std::unique_ptr<FrameClient>> clients;
    const QByteArray part(400 * 1024, 'x');
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<FrameClient>());
        ASSERT_TRUE(clients.back()->connectTo(server.address(), server.tcpPort()));
        clients.back()->sendRaw(part);
    }
    EXPECT_TRUE(waitFor([&] { return server.output().contains(QStringLiteral("over the budget of 1024 KiB")); }, 10000));
    EXPECT_TRUE(waitFor([&] {
        return std::any_of(clients.begin(), clients.end(), [](const auto &c) { return !c->connected(); });
    }, 10000));
    // What the closed connections held is given back: others are served.
    FrameClient fresh;
    ASSERT_TRUE(fresh.connectTo(server.address(), server.tcpPort()));
    EXPECT_TRUE(fresh.request({QStringLiteral("U_HAND0.5")}, QString()));
}

TEST_F(ServerExhaustion, RepeatedUnknownVerbsAndBadDatagramsDoNotFloodTheLog)
{
    start({});
    FrameClient c;
    ASSERT_TRUE(c.connectTo(server.address(), server.tcpPort()));
    for (int i = 0; i < 200; ++i)
        c.send({QStringLiteral("NO_SUCH_VERB")});
    QUdpSocket udp;
    ASSERT_TRUE(udp.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    for (int i = 0; i < 200; ++i)
        udp.writeDatagram(QByteArray("C_UDP_LOGIN_TYPE0.5\r\nbad"), QHostAddress(server.address()), server.udpPort());
    // The server has read everything once it answers what came after it.
    ASSERT_TRUE(c.request({QStringLiteral("U_HAND0.5")}, QString()));
    ASSERT_TRUE(waitFor([&] { return server.output().count(QStringLiteral("malformed endpoint registration")) >= 5; }));
    ASSERT_TRUE(c.request({QStringLiteral("U_HAND0.5")}, QString()));
    EXPECT_EQ(server.output().count(QStringLiteral("unknown verb ignored")), 5);
    EXPECT_EQ(server.output().count(QStringLiteral("malformed endpoint registration")), 5);
    EXPECT_TRUE(server.output().contains(QStringLiteral("further lines from this source held back")));
}

// The attack: guessing a password as fast as the server answers. After a few
// failures each next attempt waits; the real user still gets in.
TEST_F(ServerExhaustion, FailedLoginsAreSlowedDownWithoutLockingTheUserOut)
{
    start({});
    const qint64 id = registerUser(server, QStringLiteral("teacher@school.cn"), QStringLiteral("right-one"));
    ASSERT_GT(id, 0);
    FrameClient guesser;
    ASSERT_TRUE(guesser.connectTo(server.address(), server.tcpPort()));
    const auto attempt = [&](FrameClient &c, const QString &password) {
        return c.request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), password},
                         QStringLiteral("s_u_login_reply0.5"), 10000);
    };
    for (int i = 0; i < server::LoginThrottle::kFreeFailures; ++i) {
        const auto r = attempt(guesser, QStringLiteral("guess%1").arg(i));
        ASSERT_TRUE(r) << "attempt " << i;
        EXPECT_EQ(r->field(1), u"pass_word error");
    }
    EXPECT_FALSE(server.output().contains(QStringLiteral("held back")));
    // The next guess waits about a second before it is answered ...
    QElapsedTimer clock;
    clock.start();
    const auto late = attempt(guesser, QStringLiteral("guess-late"));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->field(1), u"pass_word error");
    EXPECT_GE(clock.elapsed(), 500);
    // ... and the one after it longer, whoever sends it; the real user gets in.
    FrameClient teacher;
    ASSERT_TRUE(teacher.connectTo(server.address(), server.tcpPort()));
    clock.restart();
    const auto ok = attempt(teacher, QStringLiteral("right-one"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->field(1), u"u_login_ok");
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_TRUE(server.output().contains(QStringLiteral("held back")));
}

} // namespace


namespace {

std::optional<Message> loginAttempt(FrameClient &c, qint64 id, const QString &password, int timeoutMs = 30000)
{
    return c.request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), password},
                     QStringLiteral("s_u_login_reply0.5"), timeoutMs);
}

// Passwords at a deliberately high cost: each hash takes about a second.
const QStringList kSlowPasswords{QStringLiteral("--password-ops"), QStringLiteral("8"), QStringLiteral("--password-mem-kib"),
                                 QStringLiteral("65536")};

// The attack: logins with an expensive hash, so that the server has no time
// for anybody else. The hashing runs beside the event loop: another
// connection's requests are answered while a login is being checked, and the
// connection that logs in gets its replies in the order it asked.
TEST_F(ServerExhaustion, OtherConnectionsAreAnsweredWhileAPasswordIsChecked)
{
    start(kSlowPasswords);
    const qint64 id = registerUser(server, QStringLiteral("slow@school.cn"), QStringLiteral("right-one"));
    ASSERT_GT(id, 0);
    FrameClient other;
    ASSERT_TRUE(other.connectTo(server.address(), server.tcpPort()));
    FrameClient slow;
    ASSERT_TRUE(slow.connectTo(server.address(), server.tcpPort()));
    slow.send({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), QStringLiteral("right-one")});
    slow.send({QStringLiteral("U_HAND0.5")});
    ASSERT_TRUE(waitFor([&] { return server.output().contains(QStringLiteral("-> U_LOGIN0.3")); }, 10000));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(other.request({QStringLiteral("U_HAND0.5")}, QString(), 10000)) << "heartbeat " << i;
    const auto look = other.request({QStringLiteral("U_SEARCH0.5"), QStringLiteral("1!1!1!0!"), QStringLiteral("x.doc")},
                                    QStringLiteral("s_u_search_reply0.5"), 10000);
    ASSERT_TRUE(look);
    EXPECT_TRUE(slow.quietFor(20)) << "the login was answered before the other connection's requests";

    // The login's replies first, then the heartbeat sent after it.
    ASSERT_TRUE(waitFor([&] {
        slow.quietFor(1);
        return slow.received().size() >= 3;
    }, 60000));
    QStringList order;
    for (const Message &m : slow.received())
        order << m.verb();
    EXPECT_EQ(order, (QStringList{QStringLiteral("s_u_login_reply0.5"), QStringLiteral("s_u_jifen_update0.5"), QString()}));
    EXPECT_EQ(slow.received().first().field(1), u"u_login_ok");
}

// A connection that goes away while its password is hashed gets no reply and
// brings nothing down; a failed guess still counts, a registration is
// dropped, a password change of a logged-in user is kept.
TEST_F(ServerExhaustion, ConnectionClosedWhileItsPasswordIsHashed)
{
    start(kSlowPasswords);
    const qint64 id = registerUser(server, QStringLiteral("gone@school.cn"), QStringLiteral("first-pass"));
    ASSERT_GT(id, 0);

    FrameClient guesser;
    ASSERT_TRUE(guesser.connectTo(server.address(), server.tcpPort()));
    guesser.send({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), QStringLiteral("guess")});
    ASSERT_TRUE(waitFor([&] { return server.output().contains(QStringLiteral("-> U_LOGIN0.3")); }, 10000));
    guesser.socket().abort();

    FrameClient registrant;
    ASSERT_TRUE(registrant.connectTo(server.address(), server.tcpPort()));
    registrant.send(registration(QStringLiteral("dropped@school.cn"), QStringLiteral("pw")));
    ASSERT_TRUE(waitFor([&] { return server.output().contains(QStringLiteral("-> U_REGISTER0.5")); }, 10000));
    registrant.socket().abort();

    FrameClient owner;
    ASSERT_TRUE(owner.connectTo(server.address(), server.tcpPort()));
    const auto in = loginAttempt(owner, id, QStringLiteral("first-pass"));
    ASSERT_TRUE(in);
    ASSERT_EQ(in->field(1), u"u_login_ok");
    owner.send({QStringLiteral("U_NEWPASS0.5"), QString::number(id), QStringLiteral("second-pass")});
    ASSERT_TRUE(waitFor([&] { return server.output().contains(QStringLiteral("-> U_NEWPASS0.5")); }, 10000));
    owner.socket().abort();

    ASSERT_TRUE(waitFor([&] {
        const QString out = server.output();
        return out.contains(QStringLiteral("login %1 from 127.0.0.1: pass_word error (the connection closed)").arg(id))
               && out.contains(QStringLiteral("registration of dropped@school.cn dropped: the connection closed"))
               && out.contains(QStringLiteral("user %1 changed the password").arg(id));
    }, 60000)) << server.output().toStdString();
    EXPECT_TRUE(server.running());

    FrameClient after;
    ASSERT_TRUE(after.connectTo(server.address(), server.tcpPort()));
    ASSERT_TRUE(after.request({QStringLiteral("U_HAND0.5")}, QString()));
    const auto changed = loginAttempt(after, id, QStringLiteral("second-pass"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->field(1), u"u_login_ok");
    const auto again = after.request(registration(QStringLiteral("dropped@school.cn"), QStringLiteral("pw")),
                                     QStringLiteral("s_u_register_reply0.5"), 30000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->field(1), u"u_register_ok") << "the dropped registration was stored";
    EXPECT_TRUE(server.stop()) << "the server did not end cleanly";
}

// The attack: many connections guessing one account at the same moment, so
// that all guesses are being checked before the first failure is counted.
// Guesses under way count as failures: beyond the free ones the next guess
// waits for them and then for the failed-login delay, as one after another.
TEST_F(ServerExhaustion, SimultaneousGuessesAreSlowedDownLikeSuccessiveOnes)
{
    start({});
    const qint64 id = registerUser(server, QStringLiteral("target@school.cn"), QStringLiteral("right-one"));
    ASSERT_GT(id, 0);
    constexpr int kGuesses = server::LoginThrottle::kFreeFailures + 2;
    std::vector<std::unique_ptr<FrameClient>> guessers;
    for (int i = 0; i < kGuesses; ++i) {
        guessers.push_back(std::make_unique<FrameClient>());
        ASSERT_TRUE(guessers.back()->connectTo(server.address(), server.tcpPort()));
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kGuesses; ++i)
        guessers[std::size_t(i)]->send({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), QStringLiteral("guess%1").arg(i)});
    std::vector<qint64> answeredAt(kGuesses, -1);
    ASSERT_TRUE(waitFor([&] {
        bool all = true;
        for (int i = 0; i < kGuesses; ++i) {
            auto &g = *guessers[std::size_t(i)];
            if (answeredAt[std::size_t(i)] < 0 && !g.quietFor(0))
                answeredAt[std::size_t(i)] = clock.elapsed();
            all = all && answeredAt[std::size_t(i)] >= 0;
        }
        return all;
    }, 30000));
    std::sort(answeredAt.begin(), answeredAt.end());
    // The free failures come at once; the guesses beyond them wait at
    // least the first delay (1 s) after those.
    const qint64 lastFree = answeredAt[server::LoginThrottle::kFreeFailures - 1];
    EXPECT_LT(lastFree, 1000);
    for (int i = server::LoginThrottle::kFreeFailures; i < kGuesses; ++i)
        EXPECT_GE(answeredAt[std::size_t(i)] - lastFree, 900) << "guess " << i << " answered at " << answeredAt[std::size_t(i)] << " ms";
    for (auto &g : guessers) {
        ASSERT_EQ(g->received().size(), 1);
        EXPECT_EQ(g->received().first().field(1), u"pass_word error");
    }
}

} // namespace
