// The control channel against a scripted server on loopback.
#include "client/core/controlchannel.h"
#include "tests/client/scriptedpeer.h"
#include "tests/client/testclock.h"
#include "tests/support/sandbox.h"

#include <QSignalSpy>
#include <QThread>
#include <thread>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client;
using zv::test::ScriptedPeer;
using zv::test::waitFor;

namespace {

// Points the client at loopback and at the port the scripted peer listens on.
DeployConfig deployFor(quint16 port)
{
    DeployConfig d;
    d.serverAddress = QStringLiteral("127.0.0.1");
    d.tcpPort = port;
    return d;
}

// Short waits let a failing connect or key wait end within about two seconds, with 1 ms between
// polls.
ChannelTimings fastTimings()
{
    ChannelTimings t;
    t.connectWaitSeconds = 2;
    t.keyWaitSeconds = 2;
    t.pollSleepMs = 1;
    return t;
}

class ChannelTest : public ::testing::Test {
protected:
    // The peer hands out key, 12345 by default, once a client connects; nullopt gives a peer that
    // sends none. Members are built in declaration order, so clock and peer exist before state
    // takes clock.function() and peer.port().
    explicit ChannelTest(std::optional<std::int32_t> key = 12345)
        : peer(key), state(QStringLiteral("/tmp/"), deployFor(peer.port()), clock.function()),
          channel(state, fastTimings())
    {
        // Collects every traceLine the channel emits, so tests can check what it reports and that
        // dropped messages report nothing.
        QObject::connect(&channel, &ControlChannel::traceLine, &channel,
                         [this](const QString &line) { trace.append(line); });
    }

    // An ASSERT that fails here ends only this helper, not the test that calls it.
    void connectToPeer()
    {
        ASSERT_TRUE(channel.connectAndWaitForKey());
        ASSERT_TRUE(waitFor([&] { return peer.hasClient(); }));
    }

    // Sends bytes from the peer and waits until the channel has read them all.

    zv::test::TestClock clock;
    ScriptedPeer peer;
    ClientState state;
    ControlChannel channel;
    QStringList trace;
};

} // namespace

TEST_F(ChannelTest, ComponentsCarryTheirNames)
{
    // Before any connect: a named socket and Timer2, a 1000 ms timer that is not yet running,
    // offline state and key -1.
    EXPECT_EQ(channel.socket()->objectName(), QStringLiteral("ClientSocket1"));
    EXPECT_EQ(channel.heartbeatTimer()->objectName(), QStringLiteral("Timer2"));
    EXPECT_EQ(channel.heartbeatTimer()->interval(), 1000);
    EXPECT_FALSE(channel.heartbeatTimer()->isActive());
    EXPECT_EQ(state.connectionState, kOffline);
    EXPECT_EQ(state.connectionKey.load(), -1);
}

TEST_F(ChannelTest, KeyExchangeThenScrambledBothWays)
{
    connectToPeer();
    EXPECT_EQ(state.connectionState, kOnline);
    EXPECT_EQ(state.connectionKey.load(), 12345);
    EXPECT_TRUE(trace.contains(QStringLiteral("key=12345")));

    channel.send({QStringLiteral("U_SEARCH0.5"), QStringLiteral("100!1!2!0!"), QStringLiteral("课件.ppt")});
    ASSERT_TRUE(waitFor([&] { return peer.received().size() == 1; }));
    EXPECT_EQ(peer.received()[0].fields,
              (QStringList{QStringLiteral("U_SEARCH0.5"), QStringLiteral("100!1!2!0!"), QStringLiteral("课件.ppt")}));
    // plain is false, so the peer had to unscramble the frame.
    EXPECT_FALSE(peer.received()[0].plain);

    QSignalSpy points(&channel, &ControlChannel::pointsReceived);
    // The peer's points message reaches pointsReceived carrying its second field.
    peer.send({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("88")});
    ASSERT_TRUE(waitFor([&] { return points.size() == 1; }));
    EXPECT_EQ(points[0][0].toString(), QStringLiteral("88"));
}

TEST_F(ChannelTest, WhatTheClientSendsIsScrambledOnTheWire)
{
    connectToPeer();
    const QByteArray expected = encodeFrame({QStringLiteral("U_HAND0.5")}, 12345);
    // The scrambled frame differs from the plain rendering, so the peer reading the right verb
    // shows the channel encoded with the key.
    EXPECT_NE(expected, renderFrame({QStringLiteral("U_HAND0.5")}));
    channel.send({QStringLiteral("U_HAND0.5")});
    ASSERT_TRUE(waitFor([&] { return peer.received().size() == 1; }));
    EXPECT_EQ(peer.received()[0].verb(), QStringLiteral("U_HAND0.5"));
}

TEST_F(ChannelTest, FrameSplitOverSeveralReadsIsDispatchedOnce)
{
    connectToPeer();
    QSignalSpy points(&channel, &ControlChannel::pointsReceived);
    // Each piece is read before the next is sent (the channel reads in its
    // own handler of readyRead, connected before this one).
    int reads = 0;
    QObject::connect(channel.socket(), &QTcpSocket::readyRead, &channel, [&] { ++reads; });
    const QByteArray frame = encodeFrame({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("积分 42")}, 12345);
    // Sends the frame three bytes at a time and waits until the channel has read each piece.
    for (qsizetype i = 0; i < frame.size(); i += 3) {
        const int before = reads;
        peer.sendRaw(frame.mid(i, 3));
        ASSERT_TRUE(waitFor([&] { return reads > before; })) << "byte " << i << " never read";
        // Only the last piece, where i + 3 reaches the frame's end, may complete the message.
        if (i + 3 < frame.size()) {
            EXPECT_EQ(points.size(), 0) << "dispatched before the closing line at byte " << i;
        }
    }
    ASSERT_TRUE(waitFor([&] { return points.size() >= 1; }));
    EXPECT_EQ(points[0][0].toString(), QStringLiteral("积分 42"));
    // A second message comes next, not the first one again.
    peer.sendRaw(encodeFrame({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("next")}, 12345));
    ASSERT_TRUE(waitFor([&] { return points.size() >= 2; }));
    // Exactly two: the first frame left the read buffer when it was dispatched.
    EXPECT_EQ(points.size(), 2);
    EXPECT_EQ(points[1][0].toString(), QStringLiteral("next"));
}

TEST_F(ChannelTest, TwoMessagesInOneReadAreBothDispatchedInOrder)
{
    connectToPeer();
    QSignalSpy points(&channel, &ControlChannel::pointsReceived);
    const QByteArray both = encodeFrame({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("1")}, 12345)
                            + encodeFrame({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("2")}, 12345);
    // Both frames go in one channel read.
    channel.receive(both);
    // receive() dispatches synchronously, so both signals are counted without waiting.
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0][0].toString(), QStringLiteral("1"));
    EXPECT_EQ(points[1][0].toString(), QStringLiteral("2"));
    // And over the socket too.
    peer.sendRaw(both);
    // The socket path adds two more, for four in total.
    ASSERT_TRUE(waitFor([&] { return points.size() == 4; }));
}

TEST_F(ChannelTest, UnknownVerbIsDroppedAndTheNextMessageStillArrives)
{
    connectToPeer();
    QSignalSpy points(&channel, &ControlChannel::pointsReceived);
    const int traces = trace.size();
    peer.send({QStringLiteral("s_something_new0.9"), QStringLiteral("x")});
    peer.send({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("7")});
    ASSERT_TRUE(waitFor([&] { return points.size() == 1; }));
    EXPECT_EQ(points[0][0].toString(), QStringLiteral("7"));
    // The unknown verb adds no trace line and fills neither reply slot.
    EXPECT_EQ(trace.size(), traces);
    EXPECT_TRUE(state.searchReply.isEmpty());
    EXPECT_TRUE(state.relayAddress.isEmpty());
}

TEST_F(ChannelTest, ScrambledKeyFrameIsAcceptedToo)
{
    connectToPeer();
    // A key frame is accepted even when it is scrambled with the current key; after it, frames
    // scrambled with -77 decode.
    channel.receive(encodeFrame({kSendKeyVerb, QStringLiteral("-77")}, 12345));
    EXPECT_EQ(state.connectionKey.load(), -77);
    QSignalSpy points(&channel, &ControlChannel::pointsReceived);
    channel.receive(encodeFrame({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("5")}, -77));
    ASSERT_EQ(points.size(), 1);
}

// Every reply of the server's catalogue and where it ends up.
TEST_F(ChannelTest, RepliesAreStoredInTheirSlots)
{
    connectToPeer();
    QSignalSpy login(&channel, &ControlChannel::loginReply);
    QSignalSpy reg(&channel, &ControlChannel::registerReply);

    // The verb plus nineteen fields; the channel stores the fields without the verb and ends them
    // with a "|".
    const QStringList search = {QStringLiteral("s_u_search_reply0.5"), QStringLiteral("1"), QStringLiteral("2048"),
                                QStringLiteral("3"), QStringLiteral("数学"), QStringLiteral("初中"),
                                QStringLiteral("人教版"), QStringLiteral("七年级"), QStringLiteral("第一章"),
                                QStringLiteral("第一节"), QStringLiteral("有理数"), QStringLiteral("教案"),
                                QStringLiteral("课件"), QStringLiteral("1"), QStringLiteral("说明"),
                                QStringLiteral("0"), QStringLiteral("9"), QStringLiteral("10.0.0.9"),
                                QStringLiteral("6000"), QStringLiteral("2")};
    peer.send(search);
    peer.send({QStringLiteral("s_u_login_reply0.5"), QStringLiteral("id error")});
    peer.send({QStringLiteral("s_u_register_reply0.5"), QStringLiteral("e_mail already exist")});
    peer.send({QStringLiteral("s_reply_t0.5"), QStringLiteral("10.1.1.1"), QStringLiteral("7000")});
    peer.send({QStringLiteral("s_reply_newport0.5"), QStringLiteral("10.2.2.2"), QStringLiteral("7001")});
    peer.send({QStringLiteral("s_reply_binding0.5"), QStringLiteral("10.3.3.3"), QStringLiteral("7002")});
    peer.send({QStringLiteral("s_u_us_search_reply0.5"), QStringLiteral("0")});
    peer.send({QStringLiteral("s_u_us_search_reply0.5"), QStringLiteral("3")});
    // The peer sends in order on one connection, so once the trace of the last message appears,
    // every earlier one has been handled.
    ASSERT_TRUE(waitFor([&] { return trace.contains(QStringLiteral("收到3")); }));

    QStringList expectedSearch = search.mid(1);
    expectedSearch.append(QStringLiteral("|"));
    EXPECT_EQ(state.searchReply.take(), expectedSearch);
    ASSERT_EQ(login.size(), 1);
    // The login reply is passed on whole as a Message, whose field 1 is the first field after the
    // verb.
    EXPECT_EQ(login[0][0].value<Message>().field(1), QStringLiteral("id error"));
    ASSERT_EQ(reg.size(), 1);
    EXPECT_EQ(state.relayAddress.take(), (AddressReply{QStringLiteral("10.1.1.1"), 7000}));
    EXPECT_EQ(state.newPort.take(), (AddressReply{QStringLiteral("10.2.2.2"), 7001}));
    EXPECT_EQ(state.binding.take(), (AddressReply{QStringLiteral("10.3.3.3"), 7002}));

    const auto at = trace.indexOf(QStringLiteral("s_reply_t0.5"));
    ASSERT_GE(at, 0);
    // The relay reply traces as the verb, its two fields, a "|" and one more line, in that order.
    EXPECT_EQ(trace.mid(at, 5), (QStringList{QStringLiteral("s_reply_t0.5"), QStringLiteral("10.1.1.1"),
                                             QStringLiteral("7000"), QStringLiteral("|"), QStringLiteral("1:7000")}));
    const auto us0 = trace.indexOf(QStringLiteral("收到0"));
    ASSERT_GE(us0, 0);
    // Each reply of this kind traces its count line followed by a fixed message line; the test
    // checks this for the values 0 and 3.
    EXPECT_EQ(trace.value(us0 + 1), QStringLiteral("无可用资源下载！"));
    const auto us3 = trace.indexOf(QStringLiteral("收到3"));
    EXPECT_EQ(trace.value(us3 + 1), QStringLiteral("下载资源被用户停止！"));
}

TEST_F(ChannelTest, RelayReplyWithPortZeroStoresNothing)
{
    connectToPeer();
    // However zero is written, it names no relay.
    for (const char *zero : {"0", "00", "+0", "-0", "000000"}) {
        const int traces = trace.size();
        channel.receive(encodeFrame({QStringLiteral("s_reply_t0.5"), QStringLiteral("10.1.1.1"), QString::fromLatin1(zero)}, 12345));
        EXPECT_TRUE(state.relayAddress.isEmpty()) << zero;
        EXPECT_EQ(trace.size(), traces) << zero;
    }
}

TEST_F(ChannelTest, AReplyNobodyTookIsReplacedByTheNewerOne)
{
    connectToPeer();
    // Two binding replies with nothing taken between them: the slot keeps only the newer one, and
    // the trace notes the replacement.
    channel.receive(encodeFrame({QStringLiteral("s_reply_binding0.5"), QStringLiteral("a"), QStringLiteral("1")}, 12345));
    channel.receive(encodeFrame({QStringLiteral("s_reply_binding0.5"), QStringLiteral("b"), QStringLiteral("2")}, 12345));
    EXPECT_EQ(state.binding.take(), (AddressReply{QStringLiteral("b"), 2}));
    EXPECT_TRUE(trace.contains(QStringLiteral("绑定地址 未取走，已替换")));
}

// One malformed frame; its name becomes the test case name and is what PrintTo prints.
struct Malformed {
    const char *name;
    QStringList fields;
};

void PrintTo(const Malformed &c, std::ostream *os) { *os << c.name; }

class MalformedTest : public ChannelTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedTest, IsDroppedWithoutStickingTheChannel)
{
    connectToPeer();
    // The key, the slots and dispatch are all checked against their state before the bad frame.
    const std::int32_t key = state.connectionKey.load();
    channel.receive(encodeFrame(GetParam().fields, key));
    EXPECT_EQ(state.connectionKey.load(), key);
    EXPECT_TRUE(state.relayAddress.isEmpty());
    EXPECT_TRUE(state.newPort.isEmpty());
    EXPECT_TRUE(state.binding.isEmpty());
    // The next message gets through.
    QSignalSpy points(&channel, &ControlChannel::pointsReceived);
    peer.send({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("9")});
    ASSERT_TRUE(waitFor([&] { return points.size() == 1; }));
}

// 99999999999 lies outside the 32-bit key range; 70000 and -5 lie outside 0 to 65535.
INSTANTIATE_TEST_SUITE_P(
    Channel, MalformedTest,
    ::testing::Values(
        Malformed{"KeyNotANumber", {kSendKeyVerb, QStringLiteral("12a")}},
        Malformed{"KeyTooLarge", {kSendKeyVerb, QStringLiteral("99999999999")}},
        Malformed{"KeyMissing", {kSendKeyVerb}},
        Malformed{"RelayPortNotANumber", {QStringLiteral("s_reply_t0.5"), QStringLiteral("1.2.3.4"), QStringLiteral("8o")}},
        Malformed{"RelayPortMissing", {QStringLiteral("s_reply_t0.5"), QStringLiteral("1.2.3.4")}},
        Malformed{"NewPortNegative", {QStringLiteral("s_reply_newport0.5"), QStringLiteral("1.2.3.4"), QStringLiteral("-5")}},
        Malformed{"NewPortTooLarge", {QStringLiteral("s_reply_newport0.5"), QStringLiteral("1.2.3.4"), QStringLiteral("70000")}},
        Malformed{"BindingPortEmpty", {QStringLiteral("s_reply_binding0.5"), QStringLiteral("1.2.3.4"), QString()}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChannelTest, EmptyMessageRestartsTheSilenceWatch)
{
    connectToPeer();
    channel.startHeartbeat();
    // 200 s of clock time push the silence watch past 199 s; an empty frame from the peer brings
    // it back under 10.
    clock.advanceSeconds(200);
    EXPECT_GT(state.stopwatches.read(kSilenceWatch), 199);
    peer.sendRaw(encodeFrame({}, 12345));
    ASSERT_TRUE(waitFor([&] { return state.stopwatches.read(kSilenceWatch) < 10; }));
}

TEST_F(ChannelTest, HeartbeatEverySixtySecondsEvenWhenLoggedOut)
{
    // The heartbeat goes out only once more than 59 s have passed: ticks at 0 and 59 s send
    // nothing, at 61 s one goes out, right after that none, and 61 s later a second.
    connectToPeer();
    channel.startHeartbeat();
    channel.tick();
    clock.advanceSeconds(59);
    channel.tick();
    // A marker sent after the tick arrives after anything the tick sent.
    channel.send({QStringLiteral("zv_test_marker")});
    ASSERT_TRUE(waitFor([&] { return !peer.receivedWithVerb(QStringLiteral("zv_test_marker")).isEmpty(); }));
    EXPECT_TRUE(peer.receivedWithVerb(QStringLiteral("U_HAND0.5")).isEmpty());
    clock.advanceSeconds(2);
    channel.tick();
    ASSERT_TRUE(waitFor([&] { return peer.receivedWithVerb(QStringLiteral("U_HAND0.5")).size() == 1; }));
    channel.tick();
    clock.advanceSeconds(61);
    channel.tick();
    ASSERT_TRUE(waitFor([&] { return peer.receivedWithVerb(QStringLiteral("U_HAND0.5")).size() == 2; }));
    // Silence while logged out: no re-login.
    clock.advanceSeconds(400);
    channel.tick();
    // Still only the one connection from connectToPeer, and Timer2 keeps running.
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_TRUE(channel.heartbeatTimer()->isActive());
}

TEST_F(ChannelTest, HeartbeatWhileDisconnectedDoesNothing)
{
    channel.startHeartbeat();
    clock.advanceSeconds(61);
    // With nothing connected, the tick sends nothing and opens no connection, but the heartbeat
    // watch is still restarted.
    channel.tick();
    EXPECT_LT(state.stopwatches.read(kHeartbeatWatch), 1);
    EXPECT_EQ(peer.connections(), 0);
}

// The login kind set in the state and the U_LOGIN0.3 fields it must produce.
struct Relogin {
    const char *name;
    QString kind;
    QStringList expected;
};

void PrintTo(const Relogin &c, std::ostream *os) { *os << c.name; }

class ReloginTest : public ChannelTest, public ::testing::WithParamInterface<Relogin> {};

TEST_P(ReloginTest, AfterThreeHundredSecondsOfSilence)
{
    connectToPeer();
    state.loginState = kLoginUser;
    state.loginKind = GetParam().kind;
    state.userId = QStringLiteral("4711");
    state.profile[kProfileEmail] = QStringLiteral("li@school.cn");
    state.loginPassword = QStringLiteral("密码pw");
    channel.startHeartbeat();
    clock.advanceSeconds(299);
    peer.sendRaw(encodeFrame({}, 12345)); // an empty message in time
    ASSERT_TRUE(waitFor([&] { return state.stopwatches.read(kSilenceWatch) < 10; }));
    // The empty message reset the watch at 299 s, so 299.5 s later there is no re-login yet; one
    // more second, 300.5 s of silence, triggers it.
    clock.advanceSeconds(299.5);
    channel.tick();
    EXPECT_EQ(peer.connections(), 1);
    clock.advanceSeconds(1);
    channel.tick();
    ASSERT_TRUE(waitFor([&] { return !peer.receivedWithVerb(QStringLiteral("U_LOGIN0.3")).isEmpty(); }));
    EXPECT_EQ(peer.connections(), 2);
    // The re-login uses the saved credentials: kind ID sends the user ID, kind EMAIL sends E_MAIL
    // and the profile's e-mail, and each is followed by the password.
    EXPECT_EQ(peer.receivedWithVerb(QStringLiteral("U_LOGIN0.3")).first().fields, GetParam().expected);
    // After the re-login the timer keeps running, the silence watch is restarted and the login
    // state is unchanged.
    EXPECT_TRUE(channel.heartbeatTimer()->isActive());
    EXPECT_LT(state.stopwatches.read(kSilenceWatch), 10);
    EXPECT_EQ(state.loginState, kLoginUser);
}

INSTANTIATE_TEST_SUITE_P(
    Channel, ReloginTest,
    ::testing::Values(Relogin{"ById", QStringLiteral("ID"),
                              {QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QStringLiteral("4711"),
                               QStringLiteral("密码pw")}},
                      Relogin{"ByEmail", QStringLiteral("EMAIL"),
                              {QStringLiteral("U_LOGIN0.3"), QStringLiteral("E_MAIL"), QStringLiteral("li@school.cn"),
                               QStringLiteral("密码pw")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChannelTest, FailedReloginLogsOutAndStopsTimer2)
{
    connectToPeer();
    state.loginState = kLoginGuest;
    channel.startHeartbeat();
    peer.dropClient();
    // With the peer gone and no longer listening, the re-login after 301 s cannot connect.
    peer.stopListening();
    ASSERT_TRUE(waitFor([&] { return state.connectionState == kOffline; }));
    QSignalSpy failed(&channel, &ControlChannel::reloginFailed);
    clock.advanceSeconds(301);
    channel.tick();
    // A failed re-login emits reloginFailed once, clears the login state, stops Timer2 and
    // restarts the silence watch.
    EXPECT_EQ(failed.size(), 1);
    EXPECT_TRUE(state.loginState.isEmpty());
    EXPECT_FALSE(channel.heartbeatTimer()->isActive());
    EXPECT_LT(state.stopwatches.read(kSilenceWatch), 10);
}

TEST_F(ChannelTest, SendFromAnotherThreadArrivesWhole)
{
    connectToPeer();
    // A std::thread and this thread each send 20 frames at once; all 40 must arrive whole, and the
    // worker's frames in the order it sent them.
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            channel.send({QStringLiteral("U_ASKFOR_T0.5"), QString::number(i)});
    });
    for (int i = 0; i < 20; ++i)
        channel.send({QStringLiteral("U_DOWNLOADED0.5"), QString::number(i)});
    worker.join();
    ASSERT_TRUE(waitFor([&] { return peer.received().size() == 40; }));
    int next = 0;
    for (const auto &m : peer.receivedWithVerb(QStringLiteral("U_ASKFOR_T0.5")))
        EXPECT_EQ(m.field(1), QString::number(next++));
    EXPECT_EQ(next, 20);
}

TEST_F(ChannelTest, FrameQueuedFromAQThreadGoesOutUnderTheKeyCurrentWhenWritten)
{
    connectToPeer();
    // The worker's send is queued for the socket's thread; this thread runs no
    // events until the worker has finished, so the call is still pending.
    QThread *worker = QThread::create([&] {
        channel.send({QStringLiteral("U_DOWNLOADED0.5"), QStringLiteral("70000!1!2!0!"), QStringLiteral("7")});
    });
    worker->start();
    ASSERT_TRUE(worker->wait(5000));
    delete worker;
    // A re-login hands out a new key before the queued call runs.
    peer.sendKey(-24680);
    channel.receive(encodeKeyFrame(-24680));
    ASSERT_EQ(state.connectionKey.load(), -24680);

    ASSERT_TRUE(waitFor([&] { return !peer.received().isEmpty(); }));
    // The frame decodes with -24680, so it was scrambled when written, not when send() was called.
    EXPECT_EQ(peer.received()[0].fields,
              (QStringList{QStringLiteral("U_DOWNLOADED0.5"), QStringLiteral("70000!1!2!0!"), QStringLiteral("7")}));
}

TEST_F(ChannelTest, PointsAreInTheStateWhenTheirSignalArrives)
{
    connectToPeer();
    QStringList seen;
    QObject::connect(&channel, &ControlChannel::pointsReceived, &channel, [&](const QString &points) {
        // Each signal records the state's points next to the signal's value; equal pairs show the
        // state was set before the emit.
        seen.append(state.points + u'|' + points);
    });
    peer.send({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("120")});
    peer.send({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("95.5")});
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    // Points are kept as text, so "95.5" passes through unchanged.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("120|120"), QStringLiteral("95.5|95.5")}));
    EXPECT_EQ(state.points, QStringLiteral("95.5"));
}

class NoKeyChannelTest : public ChannelTest {
protected:
    // The peer is created with no key, so none arrives on connect.
    NoKeyChannelTest() : ChannelTest(std::nullopt) {}
};

TEST_F(NoKeyChannelTest, ConnectWithoutKeyFails)
{
    // The TCP connect succeeds, so the state is online, but the key wait fails and the key stays
    // -1.
    EXPECT_FALSE(channel.connectAndWaitForKey());
    EXPECT_EQ(state.connectionState, kOnline);
    EXPECT_EQ(state.connectionKey.load(), -1);
    // The key arriving later is taken.
    peer.sendKey(-3);
    ASSERT_TRUE(waitFor([&] { return state.connectionKey.load() == -3; }));
}

TEST_F(NoKeyChannelTest, CancelEndsTheWaitAtOnce)
{
    const double start = state.stopwatches.general();
    // A cancel callback that returns true ends the wait in under a second, well before the
    // two-second key wait runs out.
    EXPECT_FALSE(channel.connectAndWaitForKey([] { return true; }));
    EXPECT_LT(state.stopwatches.general() - start, 1.0);
}
