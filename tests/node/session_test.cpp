// The node's connection to a scripted central server: login procedure,
// registration, silence watch, heartbeat, UDP registration and keep-alive.
#include "node/indexsync.h"
#include "node/natdetection.h"
#include "tests/node/nodefixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <memory>

using namespace zv;
using namespace zv::node;
using namespace zv::node::test;
using zv::test::waitFor;

namespace {

using SessionTest = NodeFixture;
using namespace std::chrono_literals;

// A clock for the node's stopwatches that stands still until the test moves it.
class ManualClock {
public:
    void advance(std::chrono::milliseconds by) { now_->fetch_add(std::chrono::nanoseconds(by).count()); }
    platform::StopwatchTable::Clock function() const
    {
        auto now = now_;
        return [now] { return std::chrono::nanoseconds(now->load()); };
    }

private:
    std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// Counts the timeouts of one of the node's timers. Connected after the node's
// own handler, so a counted tick has been handled.
class TickCounter {
public:
    explicit TickCounter(QTimer *timer)
        : connection_(QObject::connect(timer, &QTimer::timeout, timer, [this] { ++ticks_; }))
    {
    }
    ~TickCounter() { QObject::disconnect(connection_); }
    TickCounter(const TickCounter &) = delete;
    TickCounter &operator=(const TickCounter &) = delete;
    // Waits until the timer has ticked n more times.
    bool waitForMore(int n)
    {
        const int until = ticks_ + n;
        return waitFor([&] { return ticks_ >= until; }, 5000);
    }

private:
    int ticks_ = 0;
    QMetaObject::Connection connection_;
};

// Sends a marker on the node's control connection and waits until the server
// has it: everything the node sent before it has arrived.
bool allSentArrived(Node &node, ScriptedServer &server)
{
    static int count = 0;
    const QString marker = QStringLiteral("zv_test_marker%1").arg(++count);
    node.send({marker});
    return waitFor([&] { return !server.withVerb(marker).isEmpty(); }, 5000);
}

// Sends "U_P2PHOLE0.5" from peer to the node and waits for the node's answer:
// the node has seen every datagram peer sent before.
bool punchAnswered(QUdpSocket &peer, Node &node)
{
    peer.writeDatagram("U_P2PHOLE0.5", QHostAddress(QStringLiteral("127.0.0.1")), node.udp().localPort());
    return waitFor([&] {
        while (peer.hasPendingDatagrams()) {
            if (peer.receiveDatagram().data().startsWith("C_P2PSUCCESS0.5"))
                return true;
        }
        return false;
    }, 5000);
}

// The same from the scripted server's own UDP socket, which keeps what it receives.
bool punchFromServerAnswered(ScriptedServer &server, Node &node)
{
    const auto before = server.udpWithPrefix("C_P2PSUCCESS0.5").size();
    server.udp.writeDatagram("U_P2PHOLE0.5", QHostAddress(QStringLiteral("127.0.0.1")), node.udp().localPort());
    return waitFor([&] { return server.udpWithPrefix("C_P2PSUCCESS0.5").size() > before; }, 5000);
}

TEST_F(SessionTest, FirstStartRegistersAndRewritesTheIdentityThenTheNextStartLogsIn)
{
    ScriptedServer server;
    {
        auto node = makeNode(server, probe);
        node->start();
        ASSERT_TRUE(node->loggedIn());
        const auto cf = server.withVerb(QStringLiteral("CF_LOGIN0.3"));
        ASSERT_EQ(cf.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+!\\d+!\\d+!\\d+!$")).match(cf[0].value(1)).hasMatch())
            << cf[0].value(1).toStdString();
        EXPECT_EQ(cf[0].value(2), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(cf[0].value(3).toInt(), server.socket->peerPort());
        EXPECT_EQ(pcDll(), (QStringList{QStringLiteral("Zorvan_C"), QStringLiteral("1"), QStringLiteral("x"),
                                        QStringLiteral("4711"), QStringLiteral("key4711"), QStringLiteral("tail")}));
        EXPECT_EQ(node->secondDetectionServer(), QStringLiteral("127.0.0.2"));
        EXPECT_EQ(node->centralServerAddress(), QStringLiteral("127.0.0.1"));
    }
    server.received.clear();
    auto node = makeNode(server, probe);
    node->start();
    ASSERT_TRUE(node->loggedIn());
    const auto cc = server.withVerb(QStringLiteral("CC_LOGIN0.3"));
    ASSERT_EQ(cc.size(), 1);
    EXPECT_EQ(cc[0].mid(1, 2), (QStringList{QStringLiteral("4711"), QStringLiteral("key4711")}));
    EXPECT_TRUE(server.withVerb(QStringLiteral("CF_LOGIN0.3")).isEmpty());
}

TEST_F(SessionTest, ServerThatNeverSendsTheKeyIsUnreachableAndTheHostNameIsTried)
{
    // The configured address answers without a key; the host name reaches a
    // working server on the same port.
    ScriptedServer silent(QStringLiteral("127.0.0.3"));
    silent.sendKey = false;
    ScriptedServer server(QStringLiteral("127.0.0.1"), silent.tcpPort());
    ASSERT_TRUE(server.tcp.isListening());
    auto s = settings(server);
    s.deploy.serverAddress = QStringLiteral("127.0.0.3");
    Node node(s, ComputerIdentity{}, db, probe);
    QElapsedTimer t;
    t.start();
    node.start();
    EXPECT_TRUE(node.loggedIn());
    EXPECT_EQ(silent.connections, 1);
    EXPECT_EQ(server.connections, 1);
    EXPECT_GE(t.elapsed(), 400) << "the first attempt waits its whole time";
    EXPECT_TRUE(silent.received.isEmpty()) << "nothing is sent before a key";
}

TEST_F(SessionTest, AfterExitTheNodeLogsInAgain)
{
    ScriptedServer server;
    auto node = makeNode(server, probe);
    node->start();
    ASSERT_TRUE(node->loggedIn());
    // The new login can run inside one round of event processing: what the
    // disconnection left is recorded by its signal.
    int drops = 0, logins = 0;
    bool gateOpenOnDrop = true;
    QObject::connect(node.get(), &Node::disconnectedFromServer, node.get(), [&] {
        ++drops;
        gateOpenOnDrop = node->uploadGateOpen() || node->loggedIn();
    });
    QObject::connect(node.get(), &Node::loginSucceeded, node.get(), [&] { ++logins; });
    server.sendMessage({QStringLiteral("s_c_exit0.5")});
    ASSERT_TRUE(waitFor([&] { return drops >= 1; }, 3000));
    EXPECT_FALSE(gateOpenOnDrop);
    ASSERT_TRUE(waitFor([&] { return logins >= 1 && node->loggedIn(); }, 5000));
    EXPECT_EQ(server.connections, 2);
    EXPECT_EQ(server.withVerb(QStringLiteral("CF_LOGIN0.3")).size() + server.withVerb(QStringLiteral("CC_LOGIN0.3")).size(), 2);
    EXPECT_EQ(server.withVerb(QStringLiteral("CC_LOGIN0.3")).size(), 1) << "the second login uses the new identity";
    EXPECT_EQ(probe.runs, 2) << "a reconnection binds and detects again";
}

TEST_F(SessionTest, SilentConnectionIsDroppedAndRebuilt)
{
    ScriptedServer server;
    auto s = settings(server);
    s.timings.silenceDropMs = 600;
    Node node(s, ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(node.loggedIn());
    ASSERT_TRUE(waitFor([&] { return server.connections == 2; }, 3000));
    EXPECT_TRUE(waitFor([&] { return node.loggedIn(); }, 2000));
}

TEST_F(SessionTest, EmptyMessagesKeepTheConnection)
{
    ScriptedServer server;
    ManualClock clock;
    auto s = settings(server);
    s.timings.silenceDropMs = 600;
    s.clock = clock.function();
    Node node(s, ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(node.loggedIn());
    ASSERT_FALSE(node.timer(QStringLiteral("Timer_update1"))->isActive());
    TickCounter reads(node.timer(QStringLiteral("Timer_read")));
    clock.advance(500ms);
    ASSERT_TRUE(reads.waitForMore(3));
    // An empty message; the confirmation behind it shows when the node has read it.
    server.sendMessage({});
    server.sendMessage({QStringLiteral("s_c_update_reply0.5")});
    ASSERT_TRUE(waitFor([&] { return node.timer(QStringLiteral("Timer_update1"))->isActive(); }, 5000));
    // 1000 ms since the login, 500 ms since the empty message.
    clock.advance(500ms);
    ASSERT_TRUE(reads.waitForMore(5));
    EXPECT_EQ(server.connections, 1);
    EXPECT_TRUE(node.loggedIn());
    // 700 ms since the empty message: the connection is dropped and rebuilt.
    clock.advance(200ms);
    EXPECT_TRUE(waitFor([&] { return server.connections == 2; }, 5000));
}

TEST_F(SessionTest, HeartbeatIsSentEachTimeTheIntervalPassesOnTheNodesClock)
{
    ScriptedServer server;
    ManualClock clock;
    auto s = settings(server);
    s.clock = clock.function();
    Node node(s, ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(node.loggedIn());
    TickCounter checks(node.timer(QStringLiteral("Timer_check_socket")));
    const auto hands = [&] { return server.withVerb(QStringLiteral("C_HAND0.5")).size(); };
    const std::chrono::milliseconds interval(s.timings.heartbeatMs);
    for (qsizetype sent = 0; sent < 3; ++sent) {
        // The whole interval and not more: the checks send nothing yet.
        clock.advance(interval);
        ASSERT_TRUE(checks.waitForMore(3));
        ASSERT_TRUE(allSentArrived(node, server));
        ASSERT_EQ(hands(), sent) << "a heartbeat before the interval passed";
        clock.advance(1ms);
        ASSERT_TRUE(waitFor([&] { return hands() == sent + 1; }, 5000)) << "no heartbeat once the interval passed";
    }
    // Each heartbeat starts the interval again: more checks send nothing.
    ASSERT_TRUE(checks.waitForMore(3));
    ASSERT_TRUE(allSentArrived(node, server));
    EXPECT_EQ(hands(), 3);
}

TEST_F(SessionTest, SplitAndJoinedMessagesAreAllHandled)
{
    ScriptedServer server;
    server.autoLogin = false;
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    QObject::connect(&server.tcp, &QTcpServer::newConnection, &server, [&] {
        QTimer::singleShot(50, &server, [&] {
            const QByteArray reply = encodeFrame({QStringLiteral("s_cc_login_reply0.5"), QStringLiteral("127.0.0.2"),
                                                  QStringLiteral("0")}, server.key);
            server.sendRaw(reply.left(7));
            QTimer::singleShot(50, &server, [&, reply] {
                // The rest of the login reply and a confirmation in one read.
                server.sendRaw(reply.mid(7) + encodeFrame({QStringLiteral("s_c_update_reply0.5")}, server.key));
            });
        });
    });
    node.start();
    ASSERT_TRUE(node.loggedIn());
    EXPECT_TRUE(waitFor([&] { return node.timer(QStringLiteral("Timer_update1"))->isActive(); }, 1000))
        << "the confirmation behind the login reply was handled";
}

TEST_F(SessionTest, UdpRegistrationUntilConfirmedThenEmptyKeepAlives)
{
    ScriptedServer server;
    probe.type = 4;
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(waitFor([&] { return server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size() >= 1; }, 2000));
    const auto regs = server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5");
    EXPECT_EQ(regs[0], "C_UDP_LOGIN_TYPE0.5\r\n5\r\n127.0.0.1\r\n" + QByteArray::number(node.udp().localPort()) + "\r\n4\r\n");
    EXPECT_EQ(probe.servers, QStringLiteral("127.0.0.1|127.0.0.2"));
    // Unconfirmed, the registration goes again on the keep-alive ticks: a
    // lost datagram does not leave the computer unreachable.
    ASSERT_TRUE(waitFor([&] { return server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size() >= 3; }, 2000));
    EXPECT_TRUE(server.udpWithPrefix({}).isEmpty()) << "no empty keep-alive before the confirmation";
    server.udp.writeDatagram("s_port_update_ok0.5", QHostAddress(QStringLiteral("127.0.0.1")), node.udp().localPort());
    ASSERT_TRUE(waitFor([&] { return !node.reRegistrationPending(); }, 2000));
    const auto confirmed = server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size();
    // A datagram from a peer changes nothing for a cone NAT: the keep-alive
    // ticks after the node has seen it are empty and send no registration.
    QUdpSocket peer;
    peer.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    ASSERT_TRUE(punchAnswered(peer, node));
    ASSERT_TRUE(waitFor([&] { return server.udpWithPrefix({}).size() >= 2; }, 5000));
    EXPECT_EQ(server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size(), confirmed);
}

TEST_F(SessionTest, SymmetricNatReRegistersAfterANewPeerUntilConfirmed)
{
    ScriptedServer server;
    probe.type = 5;
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(waitFor([&] { return server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size() >= 1; }, 2000));
    // The central server's own datagrams never start a re-registration.
    server.udp.writeDatagram("s_port_update_ok0.5", QHostAddress(QStringLiteral("127.0.0.1")), node.udp().localPort());
    ASSERT_TRUE(punchFromServerAnswered(server, node));
    EXPECT_FALSE(node.reRegistrationPending());

    QUdpSocket peer;
    peer.bind(QHostAddress(QStringLiteral("127.0.0.4")), 0);
    peer.writeDatagram("U_P2PHOLE0.5", QHostAddress(QStringLiteral("127.0.0.1")), node.udp().localPort());
    ASSERT_TRUE(waitFor([&] { return server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size() >= 3; }, 2000))
        << "re-sent on every tick while pending";
    server.udp.writeDatagram("s_port_update_ok0.5", QHostAddress(QStringLiteral("127.0.0.1")), node.udp().localPort());
    ASSERT_TRUE(waitFor([&] { return !node.reRegistrationPending(); }, 5000));
    const auto count = server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size();
    const auto empties = server.udpWithPrefix({}).size();
    ASSERT_TRUE(waitFor([&] { return server.udpWithPrefix({}).size() >= empties + 2; }, 5000))
        << "empty keep-alives again";
    // One registration may have been on its way when the confirmation came.
    EXPECT_LE(server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size(), count + 1);
}

TEST_F(SessionTest, NoUdpPathMeansNoRegistration)
{
    ScriptedServer server;
    probe.type = 0;
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(node.loggedIn());
    // The node's answer to a punch comes after anything it sent on its own.
    ASSERT_TRUE(punchFromServerAnswered(server, node));
    EXPECT_EQ(server.datagrams, QList<QByteArray>{QByteArrayLiteral("C_P2PSUCCESS0.5")});
    EXPECT_FALSE(node.timer(QStringLiteral("Timer1"))->isActive());
}

TEST_F(SessionTest, SharedDetectionWritesLineTwoAndKeepsTheBusyFlag)
{
    ScriptedServer server;
    platform::writeLines(box.path(QStringLiteral("nat_type.log")), {QStringLiteral("nat_type"), QStringLiteral("3"), QStringLiteral("1")});
    platform::StopwatchTable watches;
    SharedNatProbe shared(watches);
    shared.detector().setTimings({500, 10, 1});
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, shared);
    shared.setLog([&](const QString &line) { node.log().add(line); });
    node.start();
    ASSERT_TRUE(node.loggedIn());
    EXPECT_EQ(node.natType(), 1) << node.log().lines().join(u'\n').toStdString();
    EXPECT_EQ(platform::readLines(box.path(QStringLiteral("nat_type.log"))).value_or(QStringList{}),
              (QStringList{QStringLiteral("nat_type"), QStringLiteral("1"), QStringLiteral("1")}));
    EXPECT_GE(node.udp().localPort(), 3300);
    EXPECT_LT(node.udp().localPort(), 4000);
    EXPECT_TRUE(waitFor([&] { return server.udpWithPrefix("C_UDP_LOGIN_TYPE0.5").size() == 1; }, 1000));
}

TEST_F(SessionTest, LoginReplyAskingForARebuildChecksTheIndexThenAnnouncesEverything)
{
    ScriptedServer server;
    server.rebuild = true;
    ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code,file_name,update_state,file_size,user_id,path) "
                                       "values ('1!1!1!0!','gone.doc',0,1,1,'/none/')")));
    ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code,file_name,update_state,file_size,user_id,path) "
                                       "values ('2!2!2!0!','old.doc',12,1,1,'/none/')")));
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(node.loggedIn());
    ASSERT_TRUE(waitFor([&] { return server.withVerb(QStringLiteral("C_UPDATE0.5")).size() == 1; }, 2000));
    const QStringList batch = server.withVerb(QStringLiteral("C_UPDATE0.5"))[0];
    EXPECT_EQ(batch.mid(0, 4), (QStringList{QStringLiteral("C_UPDATE0.5"), QStringLiteral("computer"), QStringLiteral("5"),
                                            QStringLiteral("3")}));
    // The check marked the vanished file removed; the rebuild deleted it and the sent row.
    EXPECT_EQ(batch.size(), 4);
    EXPECT_TRUE(node.timer(QStringLiteral("Timer_update1"))->isActive());
}

TEST_F(SessionTest, LoginBatchThenPeriodicBatchesAfterEachConfirmation)
{
    ScriptedServer server;
    server.autoConfirm = true;
    ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code,file_name,update_state,file_size,user_id,path) "
                                       "values ('1!1!1!0!','a.doc',1,1,1,'/none/')")));
    Node node(settings(server), ComputerIdentity{5, QStringLiteral("k")}, db, probe);
    node.start();
    ASSERT_TRUE(waitFor([&] { return server.withVerb(QStringLiteral("C_UPDATE0.5")).size() == 1; }, 2000));
    EXPECT_EQ(server.withVerb(QStringLiteral("C_UPDATE0.5"))[0].value(3), QStringLiteral("1"));
    ASSERT_TRUE(db.exec(QStringLiteral("insert into table_file (file_code,file_name,update_state,file_size,user_id,path) "
                                       "values ('2!2!2!0!','b.doc',4,1,1,'/none/')")));
    ASSERT_TRUE(waitFor([&] { return server.withVerb(QStringLiteral("C_UPDATE0.5")).size() == 2; }, 2000))
        << "Timer_update1 announces what was marked";
    EXPECT_EQ(server.withVerb(QStringLiteral("C_UPDATE0.5"))[1].value(3), QStringLiteral("2"));
    // With the library busy nothing more goes out.
    platform::writeLines(box.path(QStringLiteral("nat_type.log")), {QStringLiteral("nat_type"), QStringLiteral("1"), QStringLiteral("1")});
    ASSERT_TRUE(db.exec(QStringLiteral("update table_file set update_state = 4")));
    // The ticks after the confirmation of the second batch find the library busy.
    ASSERT_TRUE(waitFor([&] { return node.uploadGateOpen(); }, 5000));
    TickCounter updates(node.timer(QStringLiteral("Timer_update1")));
    ASSERT_TRUE(updates.waitForMore(3));
    ASSERT_TRUE(allSentArrived(node, server));
    EXPECT_EQ(server.withVerb(QStringLiteral("C_UPDATE0.5")).size(), 2);
    platform::writeLines(box.path(QStringLiteral("nat_type.log")), {QStringLiteral("nat_type"), QStringLiteral("1"), QStringLiteral("0")});
    EXPECT_TRUE(waitFor([&] { return server.withVerb(QStringLiteral("C_UPDATE0.5")).size() == 3; }, 2000));
}

} // namespace
