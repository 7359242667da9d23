// A download over the relay link only, end to end: the client asks the real
// reference server for a relay, the server tells the node, the real node's
// relay links answer with whole marks, and the relay cuts them into pieces.
// Apart from the scripted relay tests because the server is a child process
// (the thread sanitizer build does not fork after threads have started).
#include "tests/transfer/transferfixture.h"

#include "client/core/controlchannel.h"
#include "common/intake.h"
#include "node/relay.h"
#include "tests/node/fakes.h"
#include "tests/server/serverhelpers.h"
#include "tests/support/serverfixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::client::download;
using zv::test::TransferClient;

namespace {

DownloadTimings relayTimings()
{
    DownloadTimings t = test::loopbackTimings(44000);
    t.replyWaitSeconds = 5;
    t.relayWaitSeconds = 5;
    return t;
}

// The whole path: the client asks the real central server for a relay, the
// server tells the node, the real node links to the relay and answers with
// whole marks, and the relay cuts them into the client's pieces.
TEST(RelayLinkEndToEnd, AFileReachableOnlyThroughTheRelayArrivesWholeAndEntersTheLibrary)
{
    test::ServerFixture server;
    ASSERT_TRUE(server.start()) << server.output().toStdString();

    TransferClient client(relayTimings());
    // Three marks and a bit: pieces of every length.
    const QByteArray bytes = test::randomBytes(3 * kMarkBytes + 5000, 77);
    const QString nodeFolder = client.box.path(QStringLiteral("node")) + u'/';
    const QString code = featureCode(client.box.writeFile(QStringLiteral("node/课件.ppt"), bytes));

    // The node: logged in on the control channel, its library offering the file.
    test::FrameClient nodeControl;
    ASSERT_TRUE(nodeControl.connectTo(server.address(), server.tcpPort()));
    const test::NodeLogin login = test::registerComputer(nodeControl);
    ASSERT_GT(login.id, 0);
    node::test::FakeLibrary library;
    library.records.append({code, nodeFolder, QStringLiteral("课件.ppt")});
    node::DiskFileAccess disk;
    node::RelayLinks links(library, disk, [&] { return qint32(login.id); });

    // The client's control channel, logged in as a guest.
    client::ControlChannel channel(client.state);
    channel.setServer(server.address(), server.tcpPort());
    ASSERT_TRUE(channel.connectAndWaitForKey());
    bool loggedIn = false;
    QObject::connect(&channel, &client::ControlChannel::loginReply, &channel, [&](const Message &m) {
        loggedIn = m.field(1) == u"u_login_ok";
    });
    channel.send({verb::kLogin, QStringLiteral("ID"), QStringLiteral("0"), QString()});
    ASSERT_TRUE(client.runUntil([&] { return loggedIn; }, 10000));
    client.onControl = [&](const QStringList &f) { channel.send(f); };

    auto task = client.makeTask(QStringLiteral("课件.ppt"), bytes.size(), code, {{QStringLiteral("127.0.0.1"), kNatRelayOnly}});
    task->sources[0].id = login.id;
    client.manager.addTask(task);
    ASSERT_TRUE(client.runUntil(
        [&] {
            if (auto m = nodeControl.waitFor(verb::kReplyRelay, 0))
                links.open(m->field(1), m->field(2));
            return client.completed.contains(code) || (!task->running && task->state == kTaskStopped);
        },
        60000))
        << server.output().toStdString();
    ASSERT_TRUE(client.completed.contains(code)) << server.output().toStdString();
    EXPECT_EQ(links.activeLinks(), 1);
    EXPECT_EQ(test::sha256(test::fileBytes(task->finalPath())), test::sha256(bytes));
    EXPECT_FALSE(QFileInfo::exists(task->addPath()));
    const auto row = client.libraryRow(QStringLiteral("课件.ppt"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->code, code);
    EXPECT_EQ(row->size, bytes.size());
    EXPECT_EQ(row->updateState, 1);
    EXPECT_TRUE(server.output().contains(QStringLiteral("t_request0.5 to computer %1").arg(login.id)));
}

} // namespace
