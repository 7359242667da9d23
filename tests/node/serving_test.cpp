// The transfer table and the sending tick, driven with a clock the test moves.
#include "tests/node/fakes.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::node;
using namespace zv::node::test;
using namespace std::chrono_literals;

namespace {

const QString kPeer = QStringLiteral("127.0.0.1");
// Every datagram comes from kPeer; only the port changes, to act as another endpoint.
constexpr quint16 kPort = 30000;

QByteArray request(const QString &code, const QString &mark)
{
    // A request is the verb, the code and the mark, joined by lineList.
    return lineList({QStringLiteral("U_P2PFILEREQUEST0.5"), code, mark});
}

// The engine sends through FakeTransport, whose datagrams tests read with take(). Its clock is
// moved with advance(), and tickOn shows whether the sending tick runs.
class ServingTest : public ::testing::Test {
protected:
    // A served file of size bytes under the code "<size>!1!2!0!".
    QString addFile(qsizetype size, const QString &name = QStringLiteral("f.bin"), int share = 1)
    {
        const QString code = QString::number(size) + QStringLiteral("!1!2!0!");
        // content is keyed by code so that chunks can be checked against the file's bytes.
        content[code] = patternBytes(size);
        box.writeFile(name, content[code]);
        library.records.append({code, box.path(), name, share});
        return code;
    }
    void datagram(const QByteArray &bytes, quint16 port = kPort) { engine.handleDatagram(kPeer, port, bytes); }
    QStringList texts(const QList<SentDatagram> &sent)
    {
        QStringList out;
        for (const auto &d : sent)
            out.append(parseData(d.bytes) ? QStringLiteral("data") : QString::fromLatin1(d.bytes));
        return out;
    }

    zv::test::Sandbox box;
    FakeTransport transport;
    FakeLibrary library;
    DiskFileAccess disk;
    // Declared after transport, library and disk, so those members are constructed before the
    // engine that is given them.
    ServingEngine engine{transport, library, disk};
    QMap<QString, QByteArray> content;
};

TEST_F(ServingTest, ExactMarkFileSendsSixtyFourChunksThenEmptyMarkThenError)
{
    // 65280 bytes is exactly one mark: 64 chunks of 1020 bytes, each datagram 1034 bytes, a
    // 14-byte header plus the 1020 bytes, then the marker "-0".
    const QString code = addFile(65280);
    datagram(request(code, QStringLiteral("0")));
    // A request turns the tick on before any tick has run.
    EXPECT_TRUE(transport.tickOn);
    engine.tick();
    auto sent = transport.take();
    ASSERT_EQ(sent.size(), 65);
    for (int i = 0; i < 64; ++i) {
        const auto d = parseData(sent[i].bytes);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->first, std::uint32_t(i));
        EXPECT_EQ(d->second, content[code].mid(i * 1020, 1020));
        EXPECT_EQ(sent[i].bytes.size(), 1034);
    }
    EXPECT_EQ(sent[64].bytes, "C_P2PFILETRANSMARK0.5-0");

    // The reply acknowledges marker 0 before mark 1 is asked for.
    datagram(lineList({QStringLiteral("U_REPLYTRANSMARK0.5")}));
    datagram(lineList({QStringLiteral("U_P2PTRANSMARKEND0.5"), code, QStringLiteral("1")}));
    engine.tick();
    // Mark 1 lies just past the data of a one-mark file and still gets a bare marker; only mark 2
    // gets "error".
    EXPECT_EQ(texts(transport.take()), QStringList{QStringLiteral("C_P2PFILETRANSMARK0.5-1")});

    datagram(lineList({QStringLiteral("U_P2PTRANSMARKEND0.5"), code, QStringLiteral("2")}));
    engine.tick();
    EXPECT_EQ(texts(transport.take()), QStringList{QStringLiteral("C_P2PFILETRANSMARK0.5-2error")});
}

TEST_F(ServingTest, ShortLastChunkCarriesOnlyTheRemainingBytes)
{
    // 1021 bytes: chunk 0 takes 1020 and chunk 1 holds the last byte, so its datagram is 14 + 1 =
    // 15 bytes.
    const QString code = addFile(1021);
    datagram(request(code, QStringLiteral("0")));
    engine.tick();
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].bytes.size(), 1034);
    EXPECT_EQ(sent[1].bytes.size(), 15);
    EXPECT_EQ(parseData(sent[1].bytes)->first, 1u);
    EXPECT_EQ(parseData(sent[1].bytes)->second, content[code].right(1));
    EXPECT_EQ(sent[2].bytes, "C_P2PFILETRANSMARK0.5-0");
}

TEST_F(ServingTest, RepeatedRequestRestartsAtItsMarkWithoutNewLookUp)
{
    // Three marks; mark 2 starts at chunk 2 × 64 = 128. The second request reuses the slot, so the
    // library is searched once and the count stays 1.
    const QString code = addFile(3 * 65280);
    datagram(request(code, QStringLiteral("0")));
    engine.tick();
    transport.take();
    datagram(request(code, QStringLiteral("2")));
    EXPECT_EQ(library.lookups, 1);
    EXPECT_EQ(engine.transferCount(), 1);
    engine.tick();
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 65);
    EXPECT_EQ(parseData(sent[0].bytes)->first, 128u);
    EXPECT_EQ(sent[64].bytes, "C_P2PFILETRANSMARK0.5-2");
}

TEST_F(ServingTest, TwoCodesFromOneEndpointHoldTwoSlotsAndOneReplyAnswersBoth)
{
    // Slots are kept per endpoint and code. A reply marks every slot of its endpoint as answered,
    // but a reply from another port marks none.
    const QString a = addFile(2000, QStringLiteral("a.bin"));
    const QString b = addFile(3000, QStringLiteral("b.bin"));
    datagram(request(a, QStringLiteral("0")));
    datagram(request(b, QStringLiteral("0")));
    ASSERT_EQ(engine.transferCount(), 2);
    engine.tick();
    transport.take();
    EXPECT_FALSE(engine.transfers()[0].markerAnswered);
    EXPECT_FALSE(engine.transfers()[1].markerAnswered);
    datagram(lineList({QStringLiteral("U_REPLYTRANSMARK0.5")}), kPort + 1); // another endpoint
    EXPECT_FALSE(engine.transfers()[0].markerAnswered);
    datagram(lineList({QStringLiteral("U_REPLYTRANSMARK0.5")}));
    EXPECT_TRUE(engine.transfers()[0].markerAnswered);
    EXPECT_TRUE(engine.transfers()[1].markerAnswered);
    // After 5 s with both markers answered, the tick sends nothing.
    transport.advance(5s);
    engine.tick();
    EXPECT_TRUE(transport.take().isEmpty()) << "an answered marker is not resent";
}

TEST_F(ServingTest, LostListIsRepairedAndTheMarkerCarriesIt)
{
    const QString code = addFile(3 * 65280);
    // Mark 2 covers chunks 128 to 191, so 130, 140 and 191 all lie inside it. They are resent in
    // the listed order, and the marker repeats the list.
    datagram(request(code, QStringLiteral("2")));
    engine.tick();
    transport.take();
    const QString lost = QStringLiteral("<130><140><191>");
    datagram(lineList({QStringLiteral("U_P2PLOSTNUM0.5"), code, QStringLiteral("2"), lost}));
    engine.tick();
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 4);
    const std::uint32_t want[] = {130, 140, 191};
    for (int i = 0; i < 3; ++i) {
        const auto d = parseData(sent[i].bytes);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->first, want[i]);
        // Offsets are chunk × 1020, so chunk 130 starts at byte 132600.
        EXPECT_EQ(d->second, content[code].mid(qsizetype(want[i]) * 1020, 1020));
    }
    EXPECT_EQ(sent[3].bytes, "C_P2PFILETRANSMARK0.5-2" + lost.toLatin1());
}

struct LostCase {
    const char *name;
    const char *list;
    // payloadSizes runs parallel to chunks, one expected size per resent chunk.
    std::vector<std::uint32_t> chunks;   // chunks resent, in order
    std::vector<int> payloadSizes;
};

// gtest prints only the case name in failure messages.
void PrintTo(const LostCase &c, std::ostream *os) { *os << c.name; }

class LostListTest : public ServingTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostListTest, OnlyNumbersInsideTheMarkAreResent)
{
    // Two marks; the second holds 1,000 bytes, so only its chunk 64 has data.
    const QString code = addFile(65280 + 1000);
    datagram(request(code, QStringLiteral("1")));
    engine.tick();
    transport.take();
    datagram(lineList({QStringLiteral("U_P2PLOSTNUM0.5"), code, QStringLiteral("1"), QString::fromLatin1(GetParam().list)}));
    engine.tick();
    auto sent = transport.take();
    ASSERT_FALSE(sent.isEmpty());
    // The last datagram is always the marker, so it is dropped to leave only the chunks.
    sent.removeLast();
    ASSERT_EQ(sent.size(), qsizetype(GetParam().chunks.size()));
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const auto d = parseData(sent[i].bytes);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->first, GetParam().chunks[i]);
        EXPECT_EQ(d->second.size(), GetParam().payloadSizes[i]);
    }
}

// 63 and 128 lie outside mark 1 and are skipped. Malformed elements are skipped while the good
// ones around them still count, and a list with no elements resends nothing but the marker.
INSTANTIATE_TEST_SUITE_P(Elements, LostListTest, ::testing::Values(
    LostCase{"InsideWithData", "<64>", {64}, {1000}},
    LostCase{"PastTheDataGivesHeaderOnly", "<65><127>", {65, 127}, {0, 0}},
    LostCase{"OtherMarksSkipped", "<63><128><64>", {64}, {1000}},
    LostCase{"NotNumbersSkipped", "<abc><><-1><64x><64>", {64}, {1000}},
    LostCase{"HugeNumberSkipped", "<99999999999><64>", {64}, {1000}},
    LostCase{"NoElements", "garbage", {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServingTest, UnansweredMarkerIsResentEverySecondAndTheSlotDroppedAfterTen)
{
    const QString code = addFile(1000);
    datagram(request(code, QStringLiteral("0")));
    engine.tick();
    transport.take();
    // At 900 ms the marker is not yet due.
    transport.advance(900ms);
    engine.tick();
    EXPECT_TRUE(transport.take().isEmpty());
    // Each step of 1001 ms resends the marker once; through ten resends the slot stays.
    for (int i = 1; i <= 10; ++i) {
        transport.advance(1001ms);
        engine.tick();
        const auto sent = transport.take();
        ASSERT_EQ(sent.size(), 1) << i;
        EXPECT_EQ(sent[0].bytes, "C_P2PFILETRANSMARK0.5-0");
        ASSERT_EQ(engine.transferCount(), 1);
    }
    // The eleventh resend still goes out, and only then is the slot removed.
    transport.advance(1001ms);
    engine.tick();
    EXPECT_EQ(transport.take().size(), 1);
    EXPECT_EQ(engine.transferCount(), 0) << "removed after more than 10 resends";
}

TEST_F(ServingTest, AnsweredIdleTransferIsRemovedAfterTenSeconds)
{
    const QString code = addFile(1000);
    datagram(request(code, QStringLiteral("0")));
    engine.tick();
    datagram(lineList({QStringLiteral("U_REPLYTRANSMARK0.5")}));
    // Answered and idle: 9999 ms keeps the slot, and 10001 ms removes it.
    transport.advance(9999ms);
    engine.tick();
    EXPECT_EQ(engine.transferCount(), 1);
    transport.advance(2ms);
    engine.tick();
    EXPECT_EQ(engine.transferCount(), 0);
    EXPECT_TRUE(transport.tickOn) << "a table emptied by time-outs leaves the tick running";
}

TEST_F(ServingTest, HundredAndFirstRequestIsRefusedWithItsMark)
{
    const QString code = addFile(1000);
    for (int i = 0; i < 100; ++i)
        engine.handleDatagram(QStringLiteral("127.0.1.%1").arg(i / 20), quint16(40000 + i),
                              request(code, QStringLiteral("0")));
    ASSERT_EQ(engine.transferCount(), 100);
    transport.take();
    datagram(request(code, QStringLiteral("7")), 50000);
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 1);
    // The refusal is "C_P2PLIMIT0.5" followed by the request's mark "7", sent to the refused port.
    EXPECT_EQ(sent[0].bytes, "C_P2PLIMIT0.57");
    EXPECT_EQ(sent[0].port, 50000);
    EXPECT_EQ(engine.transferCount(), 100);
    EXPECT_EQ(engine.transfers().last().port, 40099) << "no running transfer is dropped for a refusal";
}

TEST_F(ServingTest, UnknownOrWithheldCodeGetsNoFile)
{
    addFile(1000);
    // A share of 0 withholds the file. Its request is answered like an unknown code, with
    // "C_P2PNOFILE0.5" plus the mark, and takes no slot.
    const QString withheld = addFile(2000, QStringLiteral("w.bin"), 0);
    datagram(request(QStringLiteral("5!5!5!0!"), QStringLiteral("3")));
    datagram(request(withheld, QStringLiteral("0")));
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].bytes, "C_P2PNOFILE0.53");
    EXPECT_EQ(sent[1].bytes, "C_P2PNOFILE0.50");
    EXPECT_EQ(engine.transferCount(), 0);
}

TEST_F(ServingTest, MissingFileIsWithdrawnAndNotAnswered)
{
    const QString code = addFile(1000, QStringLiteral("gone.bin"));
    // The file is gone before the request, so the engine sends nothing and withdraws the record as
    // "code|name".
    QFile::remove(box.path(QStringLiteral("gone.bin")));
    datagram(request(code, QStringLiteral("0")));
    EXPECT_TRUE(transport.take().isEmpty());
    EXPECT_EQ(engine.transferCount(), 0);
    EXPECT_EQ(library.withdrawn, QStringList{code + QStringLiteral("|gone.bin")});
}

TEST_F(ServingTest, FileVanishingDuringTheTransferIsWithdrawn)
{
    // 100000 bytes is two marks; the file is removed after mark 0 went out, so reading mark 1
    // fails, and the engine drops the slot, withdraws the record and sends nothing.
    const QString code = addFile(100000, QStringLiteral("v.bin"));
    datagram(request(code, QStringLiteral("0")));
    engine.tick();
    transport.take();
    QFile::remove(box.path(QStringLiteral("v.bin")));
    datagram(lineList({QStringLiteral("U_P2PTRANSMARKEND0.5"), code, QStringLiteral("1")}));
    engine.tick();
    EXPECT_TRUE(transport.take().isEmpty());
    EXPECT_EQ(engine.transferCount(), 0);
    EXPECT_EQ(library.withdrawn.size(), 1);
}

TEST(ServingOpenRetry, FileThatWillNotOpenIsTriedForABoundedTimeThenRefused)
{
    FakeTransport transport;
    FakeLibrary library;
    library.records.append({QStringLiteral("9!9!9!0!"), QStringLiteral("/x/"), QStringLiteral("locked.bin")});
    // In this test StubbornFiles(-1) never lets the open succeed. The retries move the transport
    // clock by 100 to 110 ms, then mark 0 is refused, and the record is not withdrawn as it is for
    // a missing file.
    StubbornFiles files(-1);
    ServingEngine engine(transport, library, files);
    engine.handleDatagram(kPeer, kPort, request(QStringLiteral("9!9!9!0!"), QStringLiteral("0")));
    const auto before = transport.clock;
    engine.tick();
    EXPECT_GE(transport.clock - before, 100ms);
    EXPECT_LE(transport.clock - before, 110ms);
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].bytes, "C_P2PNOFILE0.50");
    EXPECT_EQ(engine.transferCount(), 0);
    EXPECT_TRUE(library.withdrawn.isEmpty());
}

TEST(ServingOpenRetry, FileThatOpensOnTheThirdTryIsServed)
{
    zv::test::Sandbox box;
    box.writeFile(QStringLiteral("late.bin"), patternBytes(50));
    FakeTransport transport;
    FakeLibrary library;
    library.records.append({QStringLiteral("50!1!1!0!"), box.path(), QStringLiteral("late.bin")});
    // StubbornFiles(2) lets the open succeed on the third try. The 50-byte file then goes out as
    // one 50-byte chunk plus the marker.
    StubbornFiles files(2);
    ServingEngine engine(transport, library, files);
    engine.handleDatagram(kPeer, kPort, request(QStringLiteral("50!1!1!0!"), QStringLiteral("0")));
    engine.tick();
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(parseData(sent[0].bytes)->second.size(), 50);
}

TEST_F(ServingTest, TransferEndRemovesTheSlotAndStopsTheTick)
{
    const QString code = addFile(1000);
    datagram(request(code, QStringLiteral("0")));
    // An end naming an unknown code is ignored. An end from the right endpoint and code removes
    // the slot, and, unlike time-outs, emptying the table this way stops the tick.
    datagram(lineList({QStringLiteral("U_P2PTRANSEND0.5"), QStringLiteral("other")}));
    EXPECT_EQ(engine.transferCount(), 1);
    datagram(lineList({QStringLiteral("U_P2PTRANSEND0.5"), code}), kPort + 1);
    EXPECT_EQ(engine.transferCount(), 1) << "another endpoint does not end this transfer";
    datagram(lineList({QStringLiteral("U_P2PTRANSEND0.5"), code}));
    EXPECT_EQ(engine.transferCount(), 0);
    EXPECT_FALSE(transport.tickOn);
}

// The attack: one peer opening transfers from many ports to hold the whole
// table. One address gets 20 slots; others are still served.
TEST_F(ServingTest, OneAddressHoldsAtMostTwentySlots)
{
    const QString code = addFile(1000);
    // Ports 40000 to 40019 fill this address's 20 slots, so port 41000 is refused with its mark
    // "3".
    for (int i = 0; i < 20; ++i)
        datagram(request(code, QStringLiteral("0")), quint16(40000 + i));
    ASSERT_EQ(engine.transferCount(), 20);
    transport.take();
    datagram(request(code, QStringLiteral("3")), 41000);
    auto sent = transport.take();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].bytes, "C_P2PLIMIT0.53");
    EXPECT_EQ(engine.transferCount(), 20);
    // A request of a running transfer is still taken, and another address is served.
    datagram(request(code, QStringLiteral("0")), 40005);
    EXPECT_EQ(engine.transferCount(), 20);
    engine.handleDatagram(QStringLiteral("127.0.0.9"), 41000, request(code, QStringLiteral("0")));
    EXPECT_EQ(engine.transferCount(), 21);
    // A slot given back makes room for the address again.
    datagram(lineList({QStringLiteral("U_P2PTRANSEND0.5"), code}), 40000);
    // Ending the slot of port 40000 frees room, and the new slot for 41000 is appended last.
    datagram(request(code, QStringLiteral("0")), 41000);
    EXPECT_EQ(engine.transferCount(), 21);
    EXPECT_EQ(engine.transfers().last().port, 41000);
}

TEST_F(ServingTest, PunchesAreAnswered)
{
    // Only kPeer may ask for punches. "U_P2PHOLE0.5" is answered with C_P2PSUCCESS0.5 to its
    // sender. A well-formed "s_p2paskfor0.5" followed by address:port sends C_P2PHOLING0.5 to that
    // address, while "nonsense" and port 0 send nothing.
    engine.setPunchRequestSenders([](const QString &a) { return a == kPeer; });
    datagram("U_P2PHOLE0.5");
    datagram("s_p2paskfor0.5127.0.0.5:31234");
    datagram("s_p2paskfor0.5nonsense");
    datagram("s_p2paskfor0.5127.0.0.5:0");
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].bytes, "C_P2PSUCCESS0.5");
    EXPECT_EQ(sent[0].port, kPort);
    EXPECT_EQ(sent[1].bytes, "C_P2PHOLING0.5");
    EXPECT_EQ(sent[1].address, QStringLiteral("127.0.0.5"));
    EXPECT_EQ(sent[1].port, 31234);
}

// The attack: anyone sending "s_p2paskfor0.5" would make the node send
// datagrams to any address; only the central server's are obeyed.
TEST_F(ServingTest, PunchRequestsFromAnyoneButTheCentralServerAreIgnored)
{
    const QString central = QStringLiteral("192.0.2.10");
    engine.setPunchRequestSenders([&](const QString &a) { return a == central; });
    datagram("s_p2paskfor0.5198.51.100.7:53");
    engine.handleDatagram(QStringLiteral("192.0.2.11"), 80, "s_p2paskfor0.5198.51.100.7:53");
    EXPECT_TRUE(transport.take().isEmpty());
    engine.handleDatagram(central, 80, "s_p2paskfor0.5198.51.100.7:4000");
    const auto sent = transport.take();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].address, QStringLiteral("198.51.100.7"));
    // A node told nothing of its server obeys nobody.
    engine.setPunchRequestSenders({});
    engine.handleDatagram(central, 80, "s_p2paskfor0.5198.51.100.7:4000");
    EXPECT_TRUE(transport.take().isEmpty());
}

TEST_F(ServingTest, MalformedRequestsAreIgnored)
{
    const QString code = addFile(1000);
    // Ignored: a request with no fields, marks "-1", "x" and empty, a lost list without code or
    // mark, and an empty datagram.
    for (const QByteArray &bad : {QByteArray("U_P2PFILEREQUEST0.5"), request(code, QStringLiteral("-1")),
                                  request(code, QStringLiteral("x")), request(code, QString()),
                                  QByteArray("U_P2PLOSTNUM0.5\r\n"), QByteArray()})
        datagram(bad);
    EXPECT_TRUE(transport.take().isEmpty());
    EXPECT_EQ(engine.transferCount(), 0);
}

} // namespace
