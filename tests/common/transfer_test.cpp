// The transfer wire: file geometry, feature code sizes, data datagrams, lost
// lists, endpoints and the relay's "C_T" answers, each against a table of
// well-formed and malformed inputs.
#include "common/transfer.h"

#include <gtest/gtest.h>

using namespace zv;

namespace {

// Goes through QByteArray's C-string constructor, which stops at the first zero byte. That is why
// the datagram with an embedded \x00 further down is built with an explicit length instead.
QByteArray bytes(const char *text)
{
    return QByteArray(text);
}

// Each row is size, expected mark count and expected chunk count. The boundaries show chunks of
// 1020 bytes and marks of 65280 bytes (64 chunks): 1020 needs one chunk and 1021 needs two. For
// 70000, ceil(70000/65280)=2 marks and ceil(70000/1020)=69 chunks, since 68*1020=69360 leaves 640
// bytes. Zero and negative sizes give zero for both.
TEST(TransferGeometry, CountsAreCeilingsAndZeroForEmptyOrNegativeSizes)
{
    struct Case {
        qint64 size, marks, chunks;
    };
    const Case cases[] = {
        {-5, 0, 0},         {0, 0, 0},          {1, 1, 1},           {1020, 1, 1},
        {1021, 1, 2},       {65280, 1, 64},     {65281, 2, 65},      {70000, 2, 69},
        {130560, 2, 128},   {0x7FFFFFFFll, 32897, 2105377},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(markCountOf(c.size), c.marks) << c.size;
        EXPECT_EQ(chunkCountOf(c.size), c.chunks) << c.size;
    }
    // Pieces and marks must be whole multiples of a chunk, or chunk numbering would drift from
    // piece and mark offsets.
    EXPECT_EQ(kChunksPerPiece * kChunkBytes, kPieceBytes);
    EXPECT_EQ(kChunksPerMark * kChunkBytes, kMarkBytes);
}

// For 70000 bytes, mark 0 is a full 65280 bytes in 8 pieces. Mark 1 holds the remaining
// 70000-65280=4720 bytes, which need one 8160-byte piece. Mark 2 lies past the end, and mark -1 is
// before it, so both yield zero. 8161 bytes spill one byte into a second piece.
TEST(TransferGeometry, MarkLengthAndPiecesAtTheEdgesOfAFile)
{
    struct Case {
        qint64 size, mark;
        qsizetype length;
        int pieces;
    };
    const Case cases[] = {
        {70000, 0, 65280, 8}, {70000, 1, 4720, 1}, {70000, 2, 0, 0}, {70000, -1, 0, 0},
        {130560, 1, 65280, 8}, {8161, 0, 8161, 2}, {0, 0, 0, 0},     {-1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(markLength(c.size, c.mark), c.length) << c.size << " mark " << c.mark;
        EXPECT_EQ(pieceCount(c.size, c.mark), c.pieces) << c.size << " mark " << c.mark;
    }
}

// The size must be plain ASCII digits followed by a '!' and must not exceed 2147483647. A sign, a
// blank on either side, an empty field or a missing '!' all give no size, and so does any value
// one above that maximum.
TEST(TransferFeatureCode, SizeIsTheDecimalTextBeforeTheFirstBang)
{
    struct Case {
        const char *code;
        std::optional<qint64> size;
    };
    const Case cases[] = {
        {"70000!1!2!0!", 70000},
        {"0!1!2!0!", 0},
        {"2147483647!1!1!0!", 2147483647},
        {"7!", 7},
        {"2147483648!1!1!0!", std::nullopt},
        {"99999999999!1!1!0!", std::nullopt},
        {"-1!1!2!0!", std::nullopt},
        {"+5!1!2!0!", std::nullopt},
        {" 5!1!2!0!", std::nullopt},
        {"5 !1!2!0!", std::nullopt},
        {"!1!2!0!", std::nullopt},
        {"12a!1!2!0!", std::nullopt},
        {"70000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(featureCodeSize(QString::fromLatin1(c.code)), c.size) << c.code;
}

// Sixteen combinations of payload length (empty through one full chunk) and chunk number,
// including 0xFFFFFFFF. The output size must be exactly the fixed overhead plus the payload.
TEST(TransferDataDatagram, RoundTripsEveryChunkLengthAndNumber)
{
    for (const qsizetype length : {qsizetype(0), qsizetype(1), qsizetype(500), qsizetype(kChunkBytes)}) {
        for (const std::uint32_t chunk : {0u, 193u, 0x01020304u, 0xFFFFFFFFu}) {
            // The i*7+3 pattern makes neighbouring bytes differ, so a payload read from the wrong
            // offset would not compare equal.
            QByteArray payload(length, Qt::Uninitialized);
            for (qsizetype i = 0; i < length; ++i)
                payload[i] = char(i * 7 + 3);
            const QByteArray d = dataDatagram(payload, chunk);
            ASSERT_EQ(d.size(), kMinDataDatagram + length);
            const auto parsed = parseDataDatagram(d);
            ASSERT_TRUE(parsed) << length << " " << chunk;
            EXPECT_EQ(parsed->bytes.toByteArray(), payload);
            EXPECT_EQ(parsed->chunk, chunk);
        }
    }
}

// Sixteen bytes: the 10-byte "C_UDP0.5\r\n" header, two payload bytes, then 80 00 01 FF read
// big-endian as 0x800001FF. The leading 0x80 also checks that the high byte is not sign-extended.
TEST(TransferDataDatagram, ChunkNumberIsTheLastFourBytesMostSignificantFirst)
{
    const QByteArray datagram("C_UDP0.5\r\nab\x80\x00\x01\xFF", 16);
    const auto parsed = parseDataDatagram(datagram);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->bytes.toByteArray(), "ab");
    EXPECT_EQ(parsed->chunk, 0x800001FFu);
}

TEST(TransferDataDatagram, RejectsWrongHeadersAndLengths)
{
    // A full-chunk datagram is the longest valid one, so appending a single byte must be rejected.
    const QByteArray good = dataDatagram(QByteArray(kChunkBytes, 'x'), 5);
    struct Case {
        const char *name;
        QByteArray datagram;
    };
    // The header must match exactly, with the same case, CR LF and version, and nothing in front.
    // Fewer than 14 bytes (header plus the four chunk bytes) is too short.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header only", bytes("C_UDP0.5\r\n")},
        {"13 bytes", bytes("C_UDP0.5\r\nabc")},
        {"one byte too long", good + 'x'},
        {"lower case verb", bytes("c_udp0.5\r\nabcdefgh")},
        {"LF only", bytes("C_UDP0.5\nabcdefghi")},
        {"other version", bytes("C_UDP0.4\r\nabcdefgh")},
        {"a marker", bytes("C_P2PFILETRANSMARK0.5-3")},
        {"leading blank", bytes(" C_UDP0.5\r\nabcdefgh")},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(parseDataDatagram(c.datagram)) << c.name;
    EXPECT_TRUE(parseDataDatagram(good));
}

// Each number is written as "<n>" with no separators, and an empty list gives an empty string.
// Reading back keeps only the chunks of the requested mark. With 64 chunks per mark, mark 1 covers
// 64..127, so the same list yields nothing for mark 0.
TEST(TransferLostList, TextListsEveryChunkInOrderAndReadsBack)
{
    EXPECT_EQ(lostListText({}), QString());
    EXPECT_EQ(lostListText({193, 200}), QStringLiteral("<193><200>"));
    EXPECT_EQ(lostListText({4294967295u}), QStringLiteral("<4294967295>"));
    const QList<std::uint32_t> lost{64, 70, 127};
    EXPECT_EQ(lostChunksOfMark(lostListText(lost), 1), lost);
    EXPECT_TRUE(lostChunksOfMark(lostListText(lost), 0).isEmpty());
}

// Unparsable or out-of-mark elements are dropped and parsing continues. 63 and 128 fall outside
// mark 1's 64..127. A sign, a blank, an empty element, an unterminated "<64" or a value too large
// for 32 bits is skipped. Text before the first '<' is ignored. A negative mark yields nothing.
TEST(TransferLostList, SkipsElementsThatAreNotNumbersOfTheMark)
{
    struct Case {
        const char *list;
        QList<std::uint32_t> chunks;
    };
    const Case cases[] = {
        {"<64><x><65>", {64, 65}},
        {"<63><64><128>", {64}},
        {"<-64><+65><66 >", {}},
        {"<64", {}},
        {"64><65>", {65}},
        {"<99999999999><70>", {70}},
        {"<><71>", {71}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lostChunksOfMark(QString::fromLatin1(c.list), 1), c.chunks) << c.list;
    EXPECT_TRUE(lostChunksOfMark(QStringLiteral("<0>"), -1).isEmpty());
}

// The list names each chunk of mark 0 three times (192 elements), yet the result is capped at one
// mark's worth of entries.
TEST(TransferLostList, ReturnsAtMostOneMarkOfChunks)
{
    QString list;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kChunksPerMark; ++i)
            list += u'<' + QString::number(i) + u'>';
    }
    EXPECT_EQ(lostChunksOfMark(list, 0).size(), kChunksPerMark);
}

// Only a dotted address with a decimal port from 1 to 65535 is accepted. Hostnames, IPv6 text, a
// missing part, a signed port or trailing characters all give no endpoint.
TEST(TransferEndpoint, ParsesDottedAddressAndPort)
{
    struct Case {
        const char *text;
        std::optional<Endpoint> endpoint;
    };
    const Case cases[] = {
        {"127.0.0.1:4000", Endpoint{QStringLiteral("127.0.0.1"), 4000}},
        {"10.1.2.3:65535", Endpoint{QStringLiteral("10.1.2.3"), 65535}},
        {"10.1.2.3:0", std::nullopt},
        {"10.1.2.3:65536", std::nullopt},
        {"10.1.2.3:", std::nullopt},
        {":4000", std::nullopt},
        {"10.1.2.3", std::nullopt},
        {"host.example:4000", std::nullopt},
        {"::1:4000", std::nullopt},
        {"10.1.2.3:-4", std::nullopt},
        {"10.1.2.3:4x", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseEndpoint(QString::fromLatin1(c.text)), c.endpoint) << c.text;
}

// A mark is a plain decimal from 0 up to 2147483647. Blanks, signs, hex, exponents, empty text and
// anything one past that maximum are rejected.
TEST(TransferMark, AcceptsDecimalMarksUpToTheLargestInt)
{
    EXPECT_EQ(parseMark(QStringLiteral("0")), 0);
    EXPECT_EQ(parseMark(QStringLiteral("2147483647")), 2147483647);
    for (const char *bad : {"", "-1", "2147483648", "1e3", " 1", "0x10"})
        EXPECT_FALSE(parseMark(QString::fromLatin1(bad))) << bad;
}

// A piece answer as the relay writes it, spelt out here independently.
QByteArray answerOf(const QByteArray &payload, const QByteArray &count = {})
{
    // The frame is a "C_T" line, a count line, the feature code, two number lines, a "#" line and
    // then the raw bytes. The count defaults to the payload length; a non-empty count argument
    // replaces it.
    return "C_T\r\n" + (count.isEmpty() ? QByteArray::number(payload.size()) : count) + "\r\n70000!1!2!0!\r\n1\r\n3\r\n#\r\n"
        + payload;
}

TEST(TransferPieceAnswer, CompleteAnswerYieldsItsBytesAndLength)
{
    const QByteArray payload(kPieceBytes, 'p');
    const QByteArray answer = answerOf(payload);
    // The extra "C_T\r\n" after the answer checks that parsing stops at the answer's end: consumed
    // covers only the first answer. The header splits into its six lines, and the count line reads
    // 8160, one full piece. renderPieceAnswer must produce the same bytes that answerOf spells out
    // by hand.
    const PieceAnswer a = parsePieceAnswer(answer + "C_T\r\n");
    ASSERT_EQ(a.status, PieceAnswer::Complete) << a.error.toStdString();
    EXPECT_EQ(a.bytes, payload);
    EXPECT_EQ(a.byteCount, kPieceBytes);
    EXPECT_EQ(a.consumed, answer.size());
    EXPECT_EQ(a.header, (QStringList{QStringLiteral("C_T"), QStringLiteral("8160"), QStringLiteral("70000!1!2!0!"),
                                     QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("#")}));
    EXPECT_EQ(renderPieceAnswer(QStringLiteral("70000!1!2!0!"), 1, 3, payload), answer);
}

// Every strict prefix, even one cut inside the payload, is Incomplete with nothing consumed, so a
// reader can keep buffering without losing bytes.
TEST(TransferPieceAnswer, EveryPrefixIsIncomplete)
{
    const QByteArray answer = answerOf(QByteArray(100, 'q'));
    for (qsizetype cut = 0; cut < answer.size(); ++cut) {
        const PieceAnswer a = parsePieceAnswer(QByteArrayView(answer).first(cut));
        ASSERT_EQ(a.status, PieceAnswer::Incomplete) << cut << " " << a.error.toStdString();
        EXPECT_EQ(a.consumed, 0);
    }
    EXPECT_EQ(parsePieceAnswer(answer).status, PieceAnswer::Complete);
}

TEST(TransferPieceAnswer, EmptyPieceAndBareLfLinesAreAccepted)
{
    const PieceAnswer empty = parsePieceAnswer(answerOf({}));
    ASSERT_EQ(empty.status, PieceAnswer::Complete);
    EXPECT_TRUE(empty.bytes.isEmpty());
    // A frame may use bare LF line ends. The payload begins right after the "#" line.
    const PieceAnswer lf = parsePieceAnswer(QByteArray("C_T\n2\nx\n0\n0\n#\nab"));
    ASSERT_EQ(lf.status, PieceAnswer::Complete);
    EXPECT_EQ(lf.bytes, "ab");
}

// Wrong input must be refused as early as the bytes allow, not held as Incomplete. "X" or "C_T\rx"
// already cannot become "C_T\r\n". The five digits "81610" already exceed 8160. The header must
// end within 512 bytes. Each failure carries error text and consumes nothing. maxBytes lowers the
// allowed count below a piece.
TEST(TransferPieceAnswer, MalformedAnswersAreBad)
{
    struct Case {
        const char *name;
        QByteArray buf;
        qsizetype maxBytes = kPieceBytes;
    };
    const Case cases[] = {
        {"first line another verb", bytes("C_X\r\n5\r\n#\r\nabcde")},
        {"first line longer", bytes("C_TT\r\n5\r\n#\r\nabcde")},
        {"first line blank before", bytes(" C_T\r\n5\r\n#\r\nabcde")},
        {"partial first line already wrong", bytes("X")},
        {"partial first line too long", bytes("C_T\rx")},
        {"a scrambled frame", bytes("\xB1\xC2\xD3")},
        {"count not a number", bytes("C_T\r\nfive\r\n#\r\nabcde")},
        {"count signed", bytes("C_T\r\n+5\r\n#\r\nabcde")},
        {"count negative", bytes("C_T\r\n-5\r\n#\r\nabcde")},
        {"count empty", bytes("C_T\r\n\r\n#\r\n")},
        {"count with blanks", bytes("C_T\r\n 5\r\n#\r\nabcde")},
        {"count over eleven digits", bytes("C_T\r\n123456789012\r\n#\r\n")},
        {"partial count not a number", bytes("C_T\r\n12x")},
        {"count above the piece size", answerOf(QByteArray(kPieceBytes + 1, 'z'))},
        {"partial count already above", bytes("C_T\r\n81610")},
        {"count above a smaller limit", answerOf(QByteArray(11, 'z')), 10},
        {"no # line within 512 bytes", "C_T\r\n5\r\n" + QByteArray(600, 'h')},
        {"# line ends past 512 bytes", "C_T\r\n5\r\n" + QByteArray(500, 'h') + "\r\n#\r\nabcde"},
    };
    for (const Case &c : cases) {
        const PieceAnswer a = parsePieceAnswer(c.buf, c.maxBytes);
        EXPECT_EQ(a.status, PieceAnswer::Bad) << c.name;
        EXPECT_FALSE(a.error.isEmpty()) << c.name;
        EXPECT_EQ(a.consumed, 0) << c.name;
    }
}

TEST(TransferPieceAnswer, HeaderOfExactlyTheLimitIsAccepted)
{
    const QByteArray start = "C_T\r\n1\r\n";
    // The filler length is the limit minus the 8 bytes of "C_T\r\n1\r\n", the 2-byte CR LF ending
    // the filler line and the 3 bytes of "#\r\n". This makes the header exactly kPieceHeaderLimit
    // bytes.
    const QByteArray filler(kPieceHeaderLimit - start.size() - 2 - 3, 'h');
    const QByteArray header = start + filler + "\r\n#\r\n";
    ASSERT_EQ(header.size(), kPieceHeaderLimit);
    const PieceAnswer a = parsePieceAnswer(header + "z");
    ASSERT_EQ(a.status, PieceAnswer::Complete) << a.error.toStdString();
    EXPECT_EQ(a.bytes, "z");
    // Without its one byte the same header is still waiting for payload, so it is Incomplete
    // rather than Bad.
    EXPECT_EQ(parsePieceAnswer(header).status, PieceAnswer::Incomplete);
}

TEST(TransferPieceAnswer, CountAtTheLimitIsAcceptedWhileItsBytesArrive)
{
    const QByteArray answer = answerOf(QByteArray(10, 'z'));
    // A count equal to maxBytes is allowed. While its last byte is missing the answer stays
    // Incomplete instead of turning Bad.
    EXPECT_EQ(parsePieceAnswer(QByteArrayView(answer).first(answer.size() - 1), 10).status, PieceAnswer::Incomplete);
    EXPECT_EQ(parsePieceAnswer(answer, 10).status, PieceAnswer::Complete);
}

TEST(TransferPieceAnswer, TwoAnswersInOneBufferAreTakenOneAfterTheOther)
{
    const QByteArray first = answerOf("first");
    const QByteArray second = answerOf("second!");
    const QByteArray buf = first + second;
    const PieceAnswer a = parsePieceAnswer(buf);
    ASSERT_EQ(a.status, PieceAnswer::Complete);
    EXPECT_EQ(a.bytes, "first");
    // consumed marks where the next answer begins, so the rest of the buffer can be parsed again
    // from that offset.
    const PieceAnswer b = parsePieceAnswer(QByteArrayView(buf).sliced(a.consumed));
    ASSERT_EQ(b.status, PieceAnswer::Complete);
    EXPECT_EQ(b.bytes, "second!");
    EXPECT_EQ(a.consumed + b.consumed, buf.size());
}

} // namespace

namespace {

// Reads a whole stream the way the downloader does: what arrives is appended,
// and every key and piece at the front is taken off.
struct LinkRead {
    QList<std::int32_t> keys;
    QList<QByteArray> pieces;
    // Holds the first error met. Once it is set, readStream stops feeding input.
    QString bad;
};
// Appends the stream to buf in slices of step bytes. After each slice it drains every complete key
// or piece from the front, removing only what each read consumed, and an Incomplete read waits for
// more input. The check on buf's size asserts the reader never leaves more than
// kRelayLinkBufferLimit bytes pending between slices.
LinkRead readStream(QByteArrayView stream, qsizetype step)
{
    LinkRead out;
    QByteArray buf;
    for (qsizetype at = 0; at < stream.size() && out.bad.isEmpty(); at += step) {
        buf.append(stream.sliced(at, std::min(step, stream.size() - at)).toByteArray());
        for (;;) {
            const RelayLinkInput in = readRelayLink(buf);
            EXPECT_LE(buf.size(), kRelayLinkBufferLimit + step);
            if (in.status == RelayLinkInput::Incomplete)
                break;
            if (in.status == RelayLinkInput::Bad) {
                out.bad = in.error;
                break;
            }
            if (in.status == RelayLinkInput::Key)
                out.keys << in.key;
            else
                out.pieces << in.piece.bytes;
            buf.remove(0, in.consumed);
        }
    }
    return out;
}

TEST(TransferRelayLink, KeyThenPiecesAtAnyReadSize)
{
    const QByteArray a(kPieceBytes, 'a');
    const QByteArray b(4720, 'b');
    // A negative key, then a full 8160-byte piece and a 4720-byte piece. Read sizes from 1 byte up
    // to the whole stream must all give the same key and pieces.
    const QByteArray stream = encodeKeyFrame(-123456) + renderPieceAnswer(QStringLiteral("70000!1!2!0!"), 0, 7, a)
                              + renderPieceAnswer(QStringLiteral("70000!1!2!0!"), 1, 0, b);
    for (const qsizetype step : {qsizetype(1), qsizetype(3), qsizetype(511), qsizetype(8160), stream.size()}) {
        const LinkRead r = readStream(stream, step);
        EXPECT_TRUE(r.bad.isEmpty()) << step << r.bad.toStdString();
        EXPECT_EQ(r.keys, QList<std::int32_t>{-123456}) << step;
        EXPECT_EQ(r.pieces, (QList<QByteArray>{a, b})) << step;
    }
}

TEST(TransferRelayLink, EveryPrefixOfAKeyOrAnAnswerIsIncomplete)
{
    for (const QByteArray &whole : {QByteArray("s_send_key\r\n42\r\n"), answerOf(QByteArray(100, 'q'))}) {
        for (qsizetype cut = 0; cut < whole.size(); ++cut) {
            const RelayLinkInput in = readRelayLink(QByteArrayView(whole).first(cut));
            EXPECT_EQ(in.status, RelayLinkInput::Incomplete) << cut << " " << in.error.toStdString();
            EXPECT_EQ(in.consumed, 0);
        }
        // The complete frame must be decided, whether as a key or a piece, not left Incomplete.
        EXPECT_NE(readRelayLink(whole).status, RelayLinkInput::Incomplete);
    }
    // A key line without the frame's "|" line is a key; the "|" line is skipped later.
    const RelayLinkInput key = readRelayLink("s_send_key\r\n42\r\n");
    EXPECT_EQ(key.status, RelayLinkInput::Key);
    EXPECT_EQ(key.key, 42);
    // A lone "|" line is neither Bad nor a result. When an answer follows it, the reader skips the
    // separator and returns the piece.
    EXPECT_EQ(readRelayLink("|\r\n").status, RelayLinkInput::Incomplete);
    EXPECT_EQ(readRelayLink("|\r\n" + answerOf("xy")).status, RelayLinkInput::Piece);
}

TEST(TransferRelayLink, MalformedLinkInputIsBad)
{
    struct Case {
        const char *name;
        QByteArray buf;
    };
    // 4294967296 is one past the 32-bit range. Forty digits with no line end, and lines or blank
    // lines running past the header limit, are refused outright rather than buffered without end.
    const Case cases[] = {
        {"another verb", bytes("t_request0.5\r\n1\r\n|\r\n")},
        {"partial first line already wrong", bytes("s_x")},
        {"key not a number", bytes("s_send_key\r\nkey\r\n|\r\n")},
        {"key above 32 bits", bytes("s_send_key\r\n4294967296\r\n")},
        {"key line never ends", "s_send_key\r\n" + QByteArray(40, '1')},
        {"count above a piece", answerOf(QByteArray(kPieceBytes + 1, 'z'))},
        {"huge count", bytes("C_T\r\n2000000000\r\n#\r\n")},
        {"no line within the header limit", QByteArray(kPieceHeaderLimit, 'C')},
        {"blank lines past the limit", QByteArray(kPieceHeaderLimit + 2, '\n')},
    };
    for (const Case &c : cases) {
        const RelayLinkInput in = readRelayLink(c.buf);
        EXPECT_EQ(in.status, RelayLinkInput::Bad) << c.name;
        EXPECT_FALSE(in.error.isEmpty()) << c.name;
        EXPECT_EQ(in.consumed, 0) << c.name;
    }
}

TEST(TransferRelayLink, ABufferAtTheLimitIsNeverIncomplete)
{
    // The largest answer there is fits the limit exactly or is refused.
    QByteArray big = answerOf(QByteArray(kPieceBytes, 'w'));
    ASSERT_LE(big.size(), kRelayLinkBufferLimit);
    EXPECT_EQ(readRelayLink(big).status, RelayLinkInput::Piece);
    // A 506-byte header (11 + 490 + 5) plus a full piece is longer than the answerOf frame above.
    // Cut at the buffer limit, it must be judged Piece or Bad; otherwise a full buffer could never
    // make progress.
    const QByteArray padded = "C_T\r\n8160\r\n" + QByteArray(490, 'h') + "\r\n#\r\n" + QByteArray(kPieceBytes, 'w');
    EXPECT_NE(readRelayLink(padded.left(kRelayLinkBufferLimit)).status, RelayLinkInput::Incomplete);
}

} // namespace
