// The serving engine behind its real UDP socket, with a scripted downloader
// on loopback.
#include "node/udpendpoint.h"
#include "tests/node/downloader.h"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::node;
using namespace zv::node::test;

namespace {

// A real UdpEndpoint on a loopback port chosen in SetUp serves the sandbox files, and a
// ScriptedDownloader on loopback sends requests and collects the replies.
class ServingUdpTest : public ::testing::Test {
protected:
    // A failed bind stops each test before it runs.
    void SetUp() override { ASSERT_TRUE(endpoint.bind(QStringLiteral("127.0.0.1"), 0)); }
    QString addFile(const QByteArray &bytes, const QString &name)
    {
        // The code has the form "<size>!3!4!0!".
        const QString code = QString::number(bytes.size()) + QStringLiteral("!3!4!0!");
        box.writeFile(name, bytes);
        library.records.append({code, box.path(), name});
        return code;
    }
    quint16 nodePort() const { return endpoint.localPort(); }

    zv::test::Sandbox box;
    FakeLibrary library;
    DiskFileAccess disk;
    UdpEndpoint endpoint{library, disk};
    ScriptedDownloader client;
};

// Every list collected with kMarker ends with the marker datagram.
const QByteArray kMarker = "C_P2PFILETRANSMARK0.5-";

TEST_F(ServingUdpTest, ExactMarkFileOverLoopback)
{
    // Same exchange as over the fake transport: 64 chunks rebuild the 65280 bytes, mark 1 gets a
    // bare marker, mark 2 gets "error", and the end empties the table and stops the sending tick.
    const QByteArray bytes = patternBytes(65280);
    const QString code = addFile(bytes, QStringLiteral("exact.bin"));
    client.sendLines({QStringLiteral("U_P2PFILEREQUEST0.5"), code, QStringLiteral("0")}, nodePort());
    auto got = client.collectUntil(kMarker);
    ASSERT_EQ(got.size(), 65);
    QByteArray joined;
    for (int i = 0; i < 64; ++i) {
        const auto d = parseData(got[i]);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->first, std::uint32_t(i));
        joined += d->second;
    }
    EXPECT_EQ(joined, bytes);
    EXPECT_EQ(got[64], kMarker + "0");

    client.sendLines({QStringLiteral("U_REPLYTRANSMARK0.5")}, nodePort());
    client.sendLines({QStringLiteral("U_P2PTRANSMARKEND0.5"), code, QStringLiteral("1")}, nodePort());
    EXPECT_EQ(client.collectUntil(kMarker), QList<QByteArray>{kMarker + "1"});
    client.sendLines({QStringLiteral("U_REPLYTRANSMARK0.5")}, nodePort());
    client.sendLines({QStringLiteral("U_P2PTRANSMARKEND0.5"), code, QStringLiteral("2")}, nodePort());
    EXPECT_EQ(client.collectUntil(kMarker), QList<QByteArray>{kMarker + "2error"});
    client.sendLines({QStringLiteral("U_P2PTRANSEND0.5"), code}, nodePort());
    // The end arrives as a datagram handled by the event loop, so the test waits for the table to
    // empty.
    EXPECT_TRUE(zv::test::waitFor([&] { return endpoint.engine().transferCount() == 0; }));
    EXPECT_FALSE(endpoint.sendingTick()->isActive());
}

TEST_F(ServingUdpTest, SmallFileAndRepairOverLoopback)
{
    // 1021 bytes: chunk 1 carries one byte and is 15 bytes long. The repair asks for chunks 0 to
    // 2, and chunk 2 lies past the data.
    const QByteArray bytes = patternBytes(1021);
    const QString code = addFile(bytes, QStringLiteral("small.bin"));
    client.sendLines({QStringLiteral("U_P2PFILEREQUEST0.5"), code, QStringLiteral("0")}, nodePort());
    const auto got = client.collectUntil(kMarker);
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[1].size(), 15);
    client.sendLines({QStringLiteral("U_REPLYTRANSMARK0.5")}, nodePort());
    client.sendLines({QStringLiteral("U_P2PLOSTNUM0.5"), code, QStringLiteral("0"), QStringLiteral("<0><1><2>")}, nodePort());
    const auto repair = client.collectUntil(kMarker);
    ASSERT_EQ(repair.size(), 4);
    EXPECT_EQ(parseData(repair[0])->second, bytes.left(1020));
    EXPECT_EQ(parseData(repair[1])->second, bytes.right(1));
    EXPECT_EQ(repair[2].size(), 14) << "a chunk past the data carries only its number";
    // The marker repeats the lost list it answered.
    EXPECT_EQ(repair[3], kMarker + "0<0><1><2>");
}

TEST_F(ServingUdpTest, RefusalsAndPunchesOverLoopback)
{
    // A punch is answered with C_P2PSUCCESS0.5. A request for an unknown code with mark "4" gets
    // "C_P2PNOFILE0.54".
    client.send("U_P2PHOLE0.5", nodePort());
    EXPECT_EQ(client.collectUntil("C_P2P"), QList<QByteArray>{"C_P2PSUCCESS0.5"});
    client.sendLines({QStringLiteral("U_P2PFILEREQUEST0.5"), QStringLiteral("1!2!3!0!"), QStringLiteral("4")}, nodePort());
    EXPECT_EQ(client.collectUntil("C_P2P"), QList<QByteArray>{"C_P2PNOFILE0.54"});

    ScriptedDownloader server;
    endpoint.engine().setPunchRequestSenders([](const QString &a) { return a == QStringLiteral("127.0.0.1"); });
    server.send("s_p2paskfor0.5127.0.0.1:" + QByteArray::number(client.port()), nodePort());
    EXPECT_EQ(client.collectUntil("C_P2P"), QList<QByteArray>{"C_P2PHOLING0.5"});
}

TEST_F(ServingUdpTest, WholeFileMarkByMark)
{
    // 5 × 65280 + 777 = 327177 bytes gives six marks, the last holding 777 bytes. Each mark's
    // chunks are collected, the marker is answered, and the next mark is asked for.
    const QByteArray bytes = patternBytes(5 * 65280 + 777);
    const QString code = addFile(bytes, QStringLiteral("whole.bin"));
    QByteArray received(bytes.size(), '\0');
    const int marks = 6;
    client.sendLines({QStringLiteral("U_P2PFILEREQUEST0.5"), code, QStringLiteral("0")}, nodePort());
    for (int m = 0; m < marks; ++m) {
        const auto got = client.collectUntil(kMarker);
        ASSERT_FALSE(got.isEmpty());
        ASSERT_EQ(got.last(), kMarker + QByteArray::number(m));
        for (const auto &d : got) {
            if (const auto data = parseData(d))
                received.replace(qsizetype(data->first) * 1020, data->second.size(), data->second);
        }
        client.sendLines({QStringLiteral("U_REPLYTRANSMARK0.5")}, nodePort());
        if (m + 1 < marks)
            client.sendLines({QStringLiteral("U_P2PTRANSMARKEND0.5"), code, QString::number(m + 1)}, nodePort());
    }
    client.sendLines({QStringLiteral("U_P2PTRANSEND0.5"), code}, nodePort());
    // The buffer equals the file only if every byte of all six marks arrived.
    EXPECT_EQ(received, bytes);
}

} // namespace
