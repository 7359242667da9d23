/*
 * Tests the wire format and its splitter. A message is a list of fields, each on its own line in
 * GBK, followed by a closing line that holds only "|", and every byte is scrambled under a 32-bit
 * key. `FrameSplitter` collects incoming reads, unscrambles them with the key it holds, yields a
 * `Message` once a closing line ends, and switches keys when it sees a key frame, which may arrive
 * raw or scrambled. Further tests pin the buffer bound with its one-time overflow report, and a
 * `bytesWorked()` count that must stay within three times the bytes received however the stream is
 * cut into reads.
 */
#include "common/framing.h"
#include "platform/textcodec.h"

#include <gtest/gtest.h>

using namespace zv;

namespace {

// `k` and `h` are what the reference transform uses for `key`. `k` is the low byte of the key, and
// `h` is the low byte of key/2 with C++ division. For example, 255 gives k 255 and h 127, and 256
// gives k 0 and h 128.
struct KeyCase {
    const char *name;
    std::int32_t key;
    std::uint8_t k;
    std::uint8_t h;
};

// Independent statement of the transform: c = NOT(((p + k) XOR k) XOR h).
std::uint8_t reference(std::uint8_t p, std::uint8_t k, std::uint8_t h)
{
    // The cast after `p + k` wraps the sum modulo 256, so p 200 with k 100 gives 44 before the
    // XORs.
    return static_cast<std::uint8_t>(~((static_cast<std::uint8_t>(p + k) ^ k) ^ h));
}

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScrambleKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ScrambleKeys, MatchesTransformAndRoundTrips)
{
    const auto &c = GetParam();
    // Covering all 256 bytes, with the inverse recovering each one, shows that the scramble is a
    // one-to-one map of bytes for that key.
    for (int p = 0; p < 256; ++p) {
        const auto byte = static_cast<std::uint8_t>(p);
        const auto s = scrambleByte(byte, c.key);
        ASSERT_EQ(s, reference(byte, c.k, c.h)) << "byte " << p;
        ASSERT_EQ(unscrambleByte(s, c.key), byte) << "byte " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ScrambleKeys,
                         ::testing::Values(KeyCase{"minus1", -1, 255, 0},
                                           KeyCase{"zero", 0, 0, 0},
                                           KeyCase{"k255", 255, 255, 127},
                                           KeyCase{"k256", 256, 0, 128},
                                           // -3 / 2 rounds toward zero: -1, low byte 255 (a shift would give -2 = 254)
                                           KeyCase{"minus3", -3, 253, 255},
                                           KeyCase{"max", 0x7fffffff, 255, 255},
                                           KeyCase{"min", INT32_MIN, 0, 0},
                                           KeyCase{"k512", 512, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Scramble, KeyWithZeroLowBytesIsComplement)
{
    // With k and h both 0 the transform reduces to a plain bitwise NOT.
    for (int p = 0; p < 256; ++p)
        EXPECT_EQ(scrambleByte(static_cast<std::uint8_t>(p), 512), static_cast<std::uint8_t>(~p));
}

TEST(Frame, RendersFieldsAndClosingLine)
{
    // Every field ends with CR LF and every frame with "|" CR LF, so an empty field list is only
    // the closing line.
    EXPECT_EQ(renderFrame({}), QByteArray("|\r\n"));
    EXPECT_EQ(renderFrame({QStringLiteral("U_HAND0.5")}), QByteArray("U_HAND0.5\r\n|\r\n"));
    const QByteArray gbk = renderFrame({QStringLiteral("中"), QString()});
    // Fields are written in GBK, and an empty field becomes an empty line.
    EXPECT_EQ(gbk, QByteArray("\xD6\xD0\r\n\r\n|\r\n"));
}

TEST(Frame, FieldsCannotBreakTheFrame)
{
    const QByteArray f = renderFrame({QStringLiteral("a\r\nb"), QStringLiteral("|"), QStringLiteral("c")});
    // CR and LF inside a field turn into spaces, and a field that is exactly "|" gets a space
    // added, so no field can end a line or close the frame early.
    EXPECT_EQ(f, QByteArray("a  b\r\n| \r\nc\r\n|\r\n"));
}

TEST(ParseInt32, StrictDecimal)
{
    // Accepts only an optional minus sign followed by digits within the int32 range. INT32_MIN is
    // allowed, while one past INT32_MAX, trailing letters, a leading space, an empty string or a
    // lone sign are refused.
    EXPECT_EQ(parseInt32(QStringLiteral("123")), 123);
    EXPECT_EQ(parseInt32(QStringLiteral("-2147483648")), INT32_MIN);
    EXPECT_FALSE(parseInt32(QStringLiteral("2147483648")));
    EXPECT_FALSE(parseInt32(QStringLiteral("12a")));
    EXPECT_FALSE(parseInt32(QStringLiteral("")));
    EXPECT_FALSE(parseInt32(QStringLiteral(" 1")));
    EXPECT_FALSE(parseInt32(QStringLiteral("-")));
}

// Collects every message the splitter can yield right now.
std::vector<Message> drain(FrameSplitter &s)
{
    std::vector<Message> out;
    while (auto m = s.next())
        out.push_back(*m);
    return out;
}

TEST(Splitter, FrameSplitOverSeveralReadsIsDispatchedOnce)
{
    FrameSplitter s;
    s.setKey(12345);
    const QByteArray frame = encodeFrame({QStringLiteral("s_reply_t0.5"), QStringLiteral("10.0.0.1"), QStringLiteral("8000")}, 12345);
    // Nothing is dispatched until the break after the closing "|" arrives.
    for (qsizetype i = 0; i + 2 < frame.size(); ++i) {
        s.append(frame.mid(i, 1));
        ASSERT_FALSE(s.next()) << "dispatched early at byte " << i;
    }
    s.append(frame.mid(frame.size() - 2, 1));
    // The CR after "|" is enough to yield the message.
    auto m = s.next();
    ASSERT_TRUE(m);
    // The LF that completes that CR LF is taken in without a message, and the buffer ends empty.
    s.append(frame.right(1));
    EXPECT_EQ(m->fields, (QStringList{QStringLiteral("s_reply_t0.5"), QStringLiteral("10.0.0.1"), QStringLiteral("8000")}));
    EXPECT_FALSE(s.next());
    EXPECT_EQ(s.buffered(), 0);
}

TEST(Splitter, TwoFramesInOneReadBothYielded)
{
    FrameSplitter s;
    s.setKey(-77);
    s.append(encodeFrame({QStringLiteral("s_u_jifen_update0.5"), QStringLiteral("12")}, -77)
             + encodeFrame({}, -77));
    auto ms = drain(s);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].verb(), QStringLiteral("s_u_jifen_update0.5"));
    EXPECT_EQ(ms[0].field(1), QStringLiteral("12"));
    // An empty frame is still yielded, as a message with no fields.
    EXPECT_TRUE(ms[1].isEmpty());
}

TEST(Splitter, RawKeyFollowedByScrambledFramesInOneRead)
{
    // Before any key is received, the key is -1.
    FrameSplitter s; // key -1: nothing received yet
    const QByteArray bytes = encodeKeyFrame(987654) + encodeFrame({QStringLiteral("A")}, 987654)
                             + encodeFrame({}, 987654);
    s.append(bytes);
    auto ms = drain(s);
    ASSERT_EQ(ms.size(), 3u);
    // The raw key frame is marked `plain`. Its key is taken over before the rest of the same read
    // is unscrambled, so the next two frames decode under 987654.
    EXPECT_TRUE(ms[0].plain);
    EXPECT_EQ(ms[0].verb(), kSendKeyVerb);
    EXPECT_EQ(s.key(), 987654);
    EXPECT_EQ(ms[1].verb(), QStringLiteral("A"));
    EXPECT_FALSE(ms[1].plain);
    EXPECT_TRUE(ms[2].isEmpty());
}

TEST(Splitter, ScrambledKeyFrameIsAcceptedToo)
{
    FrameSplitter s;
    s.setKey(5);
    // A key frame scrambled under the current key 5 names the new key 99 in its second field, and
    // the frame after it is scrambled under 99.
    s.append(encodeFrame({kSendKeyVerb, QStringLiteral("99")}, 5) + encodeFrame({QStringLiteral("X")}, 99));
    auto ms = drain(s);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(s.key(), 99);
    EXPECT_EQ(ms[1].verb(), QStringLiteral("X"));
}

TEST(Splitter, MalformedKeyKeepsOldKey)
{
    FrameSplitter s;
    s.setKey(7);
    // Makes the key field non-numeric. The frame is still yielded, but the key stays unchanged.
    s.append(encodeKeyFrame(1).replace("1\r\n|", "x\r\n|"));
    auto ms = drain(s);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(s.key(), 7);
}

TEST(Splitter, LoneLineBreaksAndEmptyFields)
{
    FrameSplitter s;
    s.setKey(0);
    // A lone LF, a lone CR and a CR LF each end one line. "\n\r" therefore gives an empty field
    // between "a" and "b".
    QByteArray plain("a\n\rb\r\n\r\n|\r");
    QByteArray wire = plain;
    scrambleInPlace(wire, 0);
    s.append(wire);
    auto m = s.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fields, (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b"), QString()}));
    // The LF of the closing CR LF arrives with the next read and is not a message of its own.
    QByteArray rest = QByteArray("\n") + renderFrame({QStringLiteral("n")});
    scrambleInPlace(rest, 0);
    s.append(rest);
    auto ms = drain(s);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].verb(), QStringLiteral("n"));
}

TEST(Splitter, PipeInsideLineIsNotAClosingLine)
{
    FrameSplitter s;
    s.setKey(0);
    // Neither "a|" nor "||" is exactly "|", so no frame closes.
    QByteArray wire("a|\r\n||\r\n");
    scrambleInPlace(wire, 0);
    s.append(wire);
    EXPECT_FALSE(s.next());
}

TEST(Splitter, GbkFieldsDecoded)
{
    FrameSplitter s;
    s.setKey(42);
    s.append(encodeFrame({QStringLiteral("s_u_login_reply0.5"), QStringLiteral("张三")}, 42));
    auto m = s.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->field(1), QStringLiteral("张三"));
}

TEST(Splitter, BufferBoundDropsUnendedFrame)
{
    // A bound of 1024 bytes: the first 600 bytes fit, and the second 600 exceed it.
    FrameSplitter s(1024);
    s.setKey(3);
    QByteArray junk(600, 'x');
    s.append(junk);
    EXPECT_FALSE(s.next());
    EXPECT_FALSE(s.takeOverflow());
    s.append(junk);
    EXPECT_FALSE(s.next());
    // Overflow is reported once and then cleared, and the unfinished bytes are thrown away.
    EXPECT_TRUE(s.takeOverflow());
    EXPECT_FALSE(s.takeOverflow());
    EXPECT_EQ(s.buffered(), 0);
    // The connection goes on with the next frame.
    s.append(encodeFrame({QStringLiteral("ok")}, 3));
    auto m = s.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->verb(), QStringLiteral("ok"));
}

TEST(Splitter, LargeFrameInManyReadsIsLinear)
{
    // 4 MiB in 4 KiB reads: each byte is unscrambled and scanned once, so the
    // splitter's work stays a small multiple of the frame, not reads x frame.
    FrameSplitter s;
    s.setKey(1000);
    QStringList fields{QStringLiteral("big")};
    // 40000 fields of 100 bytes plus a CR LF each make the roughly 4 MiB frame.
    for (int i = 0; i < 40000; ++i)
        fields.append(QString(100, u'z'));
    const QByteArray frame = encodeFrame(fields, 1000);
    for (qsizetype at = 0; at < frame.size(); at += 4096) {
        s.append(QByteArrayView(frame).sliced(at, std::min<qsizetype>(4096, frame.size() - at)));
        if (at + 4096 < frame.size()) {
            ASSERT_FALSE(s.next());
        }
    }
    auto m = s.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fields.size(), fields.size());
    // The whole 4 MiB stays within three passes over the bytes.
    EXPECT_LE(s.bytesWorked(), 3u * static_cast<std::uint64_t>(frame.size()));
}

TEST(Splitter, ManySmallFramesInOneReadCostLinearWork)
{
    // The attack: one read holding many small frames. Dropping each message
    // and unscrambling the rest again would cost frames x bytes.
    struct Case {
        int frames;
        std::int32_t key;
    };
    // The -1 case covers frames scrambled under the splitter's starting key, with no key set
    // beforehand.
    for (const Case c : {Case{1000, 77}, Case{20000, 77}, Case{20000, -1}}) {
        FrameSplitter s;
        s.setKey(c.key);
        const QByteArray one = encodeFrame({QStringLiteral("U_HAND0.5")}, c.key);
        QByteArray wire;
        for (int i = 0; i < c.frames; ++i)
            wire += one;
        s.append(wire);
        int yielded = 0;
        while (auto m = s.next()) {
            ASSERT_EQ(m->verb(), QStringLiteral("U_HAND0.5"));
            ++yielded;
        }
        EXPECT_EQ(yielded, c.frames);
        EXPECT_EQ(s.buffered(), 0);
        // A cost that grew with frames times bytes would break this bound in the 20000-frame
        // cases.
        EXPECT_LE(s.bytesWorked(), 3u * static_cast<std::uint64_t>(wire.size())) << c.frames << " frames";
    }
}

TEST(Splitter, LongLineInByteReadsIsScannedOnce)
{
    FrameSplitter s;
    s.setKey(9);
    // One 200000-byte line fed a byte at a time. The search for the line end has to resume where
    // it stopped, or the work would grow with the square of the length.
    const QByteArray frame = encodeFrame({QString(200000, u'q')}, 9);
    for (qsizetype at = 0; at < frame.size(); ++at) {
        s.append(QByteArrayView(frame).sliced(at, 1));
        if (at + 2 < frame.size()) {
            ASSERT_FALSE(s.next());
        }
    }
    while (s.next()) {
    }
    EXPECT_LE(s.bytesWorked(), 3u * static_cast<std::uint64_t>(frame.size()));
}

// A stream of raw key frames, frames scrambled under the key of the moment and
// a scrambled key change, yielded the same however it is cut into reads.
TEST(Splitter, AnySplitOfAStreamYieldsTheSameMessages)
{
    QByteArray wire = encodeKeyFrame(4242);
    std::int32_t key = 4242;
    for (int i = 0; i < 30; ++i) {
        // Scrambled key changes at i 3, 10, 17 and 24, and raw key frames at 5, 16 and 27. With
        // the first raw key frame, the stream yields 31 messages.
        if (i % 7 == 3) {
            // Stays well inside int32, because key % 100000 is under 100000. The first change is
            // 4242 * 31 + 3 = 131505.
            const std::int32_t next = (key % 100000) * 31 + i;
            wire += encodeFrame({kSendKeyVerb, QString::number(next)}, key);
            key = next;
        } else if (i % 11 == 5) {
            wire += encodeKeyFrame(key + 1);
            key = key + 1;
        } else {
            wire += encodeFrame({QStringLiteral("V%1").arg(i), QStringLiteral("中文"), QString()}, key);
        }
    }
    // Feeds the stream in slices sized by `nextCut`, drains after each slice, and records each
    // message as its fields joined by "/".
    auto cut = [&](auto nextCut) {
        FrameSplitter s;
        std::vector<std::string> out;
        qsizetype at = 0;
        while (at < wire.size()) {
            const qsizetype n = std::min<qsizetype>(nextCut(), wire.size() - at);
            s.append(QByteArrayView(wire).sliced(at, n));
            at += n;
            while (auto m = s.next())
                out.push_back(m->fields.join(u'/').toStdString());
        }
        EXPECT_EQ(s.buffered(), 0);
        EXPECT_LE(s.bytesWorked(), 3u * static_cast<std::uint64_t>(wire.size()));
        return out;
    };
    // One single read gives the reference sequence.
    const auto whole = cut([&] { return wire.size(); });
    ASSERT_EQ(whole.size(), 30u + 1u);
    // The last data frame's empty third field leaves a trailing "/".
    EXPECT_EQ(whole.back(), "V29/中文/");
    for (qsizetype step : {1, 2, 3, 5, 13, 64}) {
        EXPECT_EQ(cut([&] { return step; }), whole) << "reads of " << step;
    }
    // A fixed linear congruential sequence gives repeatable read sizes from 1 to 40.
    std::uint32_t seed = 12345;
    EXPECT_EQ(cut([&] {
                  seed = seed * 1103515245u + 12345u;
                  return static_cast<qsizetype>(1 + (seed >> 16) % 40);
              }),
              whole)
        << "random reads";
}

TEST(Splitter, KeySetInsideAFrameUnscramblesItWithTheNewKey)
{
    FrameSplitter s;
    s.setKey(1);
    const QByteArray frame = encodeFrame({QStringLiteral("late"), QStringLiteral("key")}, 2);
    // Five bytes arrive while key 1 is set. Because the whole frame still decodes under key 2,
    // bytes of an unfinished frame are not bound to the key that was set when they came in.
    s.append(frame.first(5));
    EXPECT_FALSE(s.next());
    s.setKey(2);
    s.append(frame.sliced(5));
    auto m = s.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fields, (QStringList{QStringLiteral("late"), QStringLiteral("key")}));
}

TEST(Splitter, ZeroByteEndsAField)
{
    FrameSplitter s;
    s.setKey(0);
    // A NUL ends the field it appears in, so the verb is "ab" and the "cd" after it is not part of
    // it.
    QByteArray wire("ab\0cd\r\n|\r\n", 10);
    scrambleInPlace(wire, 0);
    s.append(wire);
    auto m = s.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->verb(), QStringLiteral("ab"));
}

} // namespace
