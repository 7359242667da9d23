/*
 * Implements the transfer wire: file geometry arithmetic, CR LF line lists, the binary data
 * datagram with its chunk-number trailer, lost lists, endpoints, and the incremental readers of
 * the relay link. parsePieceAnswer reads one answer from the front of a buffer that grows as bytes
 * arrive, and returns Incomplete until the header and every counted byte are there. readRelayLink
 * skips "|" and empty lines, tells a key frame from a piece answer by its first line, and hands
 * answers to parsePieceAnswer. Each reader bounds what it scans by kPieceHeaderLimit or a short
 * digit run, so a Bad status can come before the buffer grows past kRelayLinkBufferLimit.
 */
#include "common/transfer.h"

#include <QHostAddress>

#include <algorithm>

namespace zv {

namespace {

// Decimal digits only, at most 10 of them, no greater than max.
std::optional<qint64> parseUnsigned(QStringView text, qint64 max)
{
    // Ten digits at most give at most 9,999,999,999, which fits in qint64, so the loop cannot
    // overflow before the range check below.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    qint64 v = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v > max)
        return std::nullopt;
    return v;
}

std::optional<qint64> parseUnsigned(QByteArrayView text, qint64 max)
{
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    qint64 v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > max)
        return std::nullopt;
    return v;
}

// Ceiling division for a positive unit: 65,280 bytes over 65,280 gives 65,279 / 65,280 + 1 = 1,
// and 65,281 bytes gives 2.
qint64 ceilDiv(qint64 size, qint64 unit)
{
    return size <= 0 ? 0 : (size - 1) / unit + 1;
}

QByteArray answerHeader(const QString &fileCode, qint64 mark, const QString &last, qsizetype count)
{
    return verb::kRelayAnswer.toLatin1() + "\r\n" + QByteArray::number(count) + "\r\n" + fileCode.toLatin1() + "\r\n" + QByteArray::number(mark)
        + "\r\n" + last.toLatin1() + "\r\n#\r\n";
}

} // namespace

qint64 markCountOf(qint64 size)
{
    return ceilDiv(size, kMarkBytes);
}

qint64 chunkCountOf(qint64 size)
{
    return ceilDiv(size, kChunkBytes);
}

qsizetype markLength(qint64 fileSize, qint64 mark)
{
    if (fileSize <= 0 || mark < 0 || mark >= markCountOf(fileSize))
        return 0;
    // Only the last mark can be short: a 100,000-byte file has marks 0 and 1, and mark 1 holds
    // 100,000 - 65,280 = 34,720 bytes.
    return qsizetype(std::min<qint64>(kMarkBytes, fileSize - mark * kMarkBytes));
}

int pieceCount(qint64 fileSize, qint64 mark)
{
    const qsizetype len = markLength(fileSize, mark);
    // Rounds up: 34,720 bytes give (34,720 + 8,159) / 8,160 = 5 pieces, four of 8,160 and one of
    // 2,080; a mark past the end has length 0 and so 0 pieces.
    return int((len + kPieceBytes - 1) / kPieceBytes);
}

std::optional<qint64> featureCodeSize(const QString &code)
{
    const qsizetype bang = code.indexOf(u'!');
    // A position of 0 means nothing stands before the "!", and -1 means there is no "!"; both are
    // refused.
    if (bang <= 0)
        return std::nullopt;
    return parseUnsigned(QStringView(code).first(bang), 0x7FFFFFFFll);
}

QStringList datagramLines(QByteArrayView datagram)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = datagram.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = datagram[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(QString::fromLatin1(datagram.sliced(start, i - start)));
        // A CR directly followed by LF is one break, so "a\r\nb" gives two lines; a break at the
        // very end leaves start at n and appends nothing.
        if (c == '\r' && i + 1 < n && datagram[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(QString::fromLatin1(datagram.sliced(start)));
    return lines;
}

QByteArray lineList(const QStringList &lines)
{
    QByteArray out;
    for (const auto &line : lines) {
        out += line.toLatin1();
        out += "\r\n";
    }
    return out;
}

QByteArray dataDatagram(QByteArrayView chunk, std::uint32_t chunkNumber)
{
    QByteArray out;
    out.reserve(kDataHeader.size() + chunk.size() + 4);
    out += kDataHeader;
    out.append(chunk.data(), chunk.size());
    // Big-endian: chunk 258 ends the datagram with the bytes 00 00 01 02.
    out += static_cast<char>((chunkNumber >> 24) & 0xFF);
    out += static_cast<char>((chunkNumber >> 16) & 0xFF);
    out += static_cast<char>((chunkNumber >> 8) & 0xFF);
    out += static_cast<char>(chunkNumber & 0xFF);
    return out;
}

std::optional<DataDatagram> parseDataDatagram(QByteArrayView datagram)
{
    if (datagram.size() < kMinDataDatagram || datagram.size() > kDatagramLimit
        || !datagram.startsWith(QByteArrayView(kDataHeader)))
        return std::nullopt;
    // The last four bytes are the chunk number; a 14-byte datagram gives an empty bytes view.
    const qsizetype tail = datagram.size() - 4;
    const auto byte = [&](qsizetype i) { return std::uint32_t(static_cast<unsigned char>(datagram[tail + i])); };
    DataDatagram out;
    // The view points into the caller's datagram, so that buffer must outlive the result.
    out.bytes = datagram.sliced(kDataHeaderBytes, tail - kDataHeaderBytes);
    out.chunk = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    return out;
}

QString lostListText(const QList<std::uint32_t> &chunks)
{
    QString out;
    out.reserve(chunks.size() * 8);
    for (const std::uint32_t n : chunks) {
        out += u'<';
        out += QString::number(n);
        out += u'>';
    }
    return out;
}

QList<std::uint32_t> lostChunksOfMark(const QString &lostList, qint64 mark)
{
    QList<std::uint32_t> out;
    if (mark < 0)
        return out;
    // Mark 2 covers chunks 128 to 191.
    const qint64 first = mark * kChunksPerMark;
    const qint64 last = first + kChunksPerMark - 1;
    qsizetype pos = 0;
    // The scan stops after 64 matches even if more elements follow, which also bounds duplicates.
    while (out.size() < kChunksPerMark) {
        const qsizetype open = lostList.indexOf(u'<', pos);
        if (open < 0)
            break;
        const qsizetype close = lostList.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        // An element whose text is not a decimal number up to 2^32-1 is skipped; a "<" without a
        // later ">" ends the scan.
        const auto n = parseUnsigned(QStringView(lostList).mid(open + 1, close - open - 1), 0xFFFFFFFFll);
        if (n && *n >= first && *n <= last)
            out.append(static_cast<std::uint32_t>(*n));
        pos = close + 1;
    }
    return out;
}

std::optional<qint64> parseMark(const QString &text)
{
    return parseUnsigned(QStringView(text), 0x7FFFFFFFll);
}

std::optional<Endpoint> parseEndpoint(const QString &text)
{
    // The last colon separates the port; a position of 0 or -1 means there is no address or no
    // colon.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    const QString address = text.left(colon).trimmed();
    QHostAddress host;
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const auto port = parseUnsigned(QStringView(text).mid(colon + 1).trimmed(), 65535);
    if (!port || *port == 0)
        return std::nullopt;
    // The address is returned in QHostAddress's own text form, not as the caller wrote it.
    return Endpoint{host.toString(), static_cast<quint16>(*port)};
}

QByteArray renderPieceAnswer(const QString &fileCode, qint64 mark, int piece, QByteArrayView bytes)
{
    QByteArray out = answerHeader(fileCode, mark, QString::number(piece), bytes.size());
    out.append(bytes.data(), bytes.size());
    return out;
}

QByteArray renderMarkAnswer(const QString &fileCode, qint64 mark, const QString &tag, QByteArrayView bytes)
{
    QByteArray out = answerHeader(fileCode, mark, tag, bytes.size());
    out.append(bytes.data(), bytes.size());
    return out;
}

PieceAnswer parsePieceAnswer(QByteArrayView buf, qsizetype maxBytes)
{
    static const QByteArray kFirst = verb::kRelayAnswer.toLatin1();
    // The first line may arrive in parts; any prefix of the verb followed by CR is still
    // acceptable.
    static const QByteArray kFirstLine = kFirst + '\r';
    PieceAnswer out;
    const auto bad = [&](const char *why) {
        out.status = PieceAnswer::Bad;
        out.error = QString::fromLatin1(why);
        return out;
    };
    // Only the header is searched for line ends; it may not pass the limit.
    const QByteArrayView head = buf.first(std::min(buf.size(), kPieceHeaderLimit));
    qsizetype pos = 0;
    int line = 0;
    while (true) {
        const qsizetype lf = head.indexOf('\n', pos);
        // No LF yet: what has arrived is checked now, so bad input is refused at once rather than
        // after more bytes arrive.
        if (lf < 0) {
            const QByteArrayView partial = head.sliced(pos);
            if (line == 0 && !(partial.size() <= kFirstLine.size() && kFirstLine.startsWith(partial)))
                return bad("the answer does not start with C_T");
            if (line == 1) {
                QByteArrayView digits = partial;
                if (digits.endsWith('\r'))
                    digits.chop(1);
                if (!digits.isEmpty()) {
                    // Digits still to come only make the count larger.
                    const auto sofar = parseUnsigned(digits, 9999999999ll);
                    if (!sofar)
                        return bad("the byte count is not a number");
                    if (*sofar > maxBytes)
                        return bad("the byte count exceeds the piece size");
                }
            }
            // Past the header limit without a complete "#" line the answer is Bad; otherwise
            // Incomplete, with the partly read header dropped.
            if (buf.size() >= kPieceHeaderLimit)
                return bad("no # line within the header limit");
            out.header.clear();
            return out;
        }
        QByteArrayView text = head.sliced(pos, lf - pos);
        if (text.endsWith('\r'))
            text.chop(1);
        pos = lf + 1;
        out.header.append(QString::fromLatin1(text));
        if (line == 0) {
            if (text != kFirst)
                return bad("the answer does not start with C_T");
        } else if (line == 1) {
            const auto count = parseUnsigned(text, 9999999999ll);
            if (!count)
                return bad("the byte count is not a number");
            if (*count > maxBytes)
                return bad("the byte count exceeds the piece size");
            out.byteCount = *count;
        } else if (text == "#") {
            break;
        }
        ++line;
    }
    // The header is complete but not all counted bytes have arrived: Incomplete, and the header is
    // dropped so an Incomplete result never carries lines.
    if (buf.size() - pos < out.byteCount) {
        out.header.clear();
        return out;
    }
    out.status = PieceAnswer::Complete;
    out.bytes = buf.sliced(pos, out.byteCount).toByteArray();
    // For example, a 40-byte header and 8,160 bytes give consumed = 8,200.
    out.consumed = pos + out.byteCount;
    return out;
}

RelayLinkInput readRelayLink(QByteArrayView buf, qsizetype maxBytes)
{
    static const QByteArray kKeyVerb = kSendKeyVerb.toLatin1();
    static const QByteArray kAnswerVerb = verb::kRelayAnswer.toLatin1();
    RelayLinkInput out;
    const auto bad = [&](const QString &why) {
        out.status = RelayLinkInput::Bad;
        out.error = why;
        out.consumed = 0;
        return out;
    };
    // The "|" line that closes the key frame, and empty lines, are skipped.
    qsizetype at = 0;
    // Stray "|" lines and empty lines are skipped; if the skipped run alone exceeds the header
    // limit the input is Bad.
    for (;;) {
        const QByteArrayView rest = buf.sliced(at);
        if (rest.startsWith("|\r\n"))
            at += 3;
        else if (rest.startsWith("|\n") || rest.startsWith("\r\n"))
            at += 2;
        else if (rest.startsWith("\n"))
            at += 1;
        else
            break;
        if (at > kPieceHeaderLimit)
            return bad(QStringLiteral("no message within the header limit"));
    }
    const QByteArrayView rest = buf.sliced(at);
    // These remainders may still grow into a skipped line, so more bytes are awaited and nothing
    // is consumed.
    if (rest.isEmpty() || rest == "|" || rest == "|\r" || rest == "\r") {
        out.consumed = 0;
        return out;
    }
    // The search for the first line end is limited to the header limit.
    const qsizetype lf = rest.first(std::min(rest.size(), kPieceHeaderLimit)).indexOf('\n');
    QByteArrayView first = lf < 0 ? rest.first(std::min(rest.size(), kPieceHeaderLimit)) : rest.first(lf);
    if (first.endsWith('\r'))
        first.chop(1);
    const bool isKey = first == kKeyVerb;
    const bool isAnswer = first == kAnswerVerb;
    if (lf < 0) {
        // A first line still arriving must be on its way to one of the two.
        const bool maybe = (first.size() <= kKeyVerb.size() && kKeyVerb.startsWith(first))
                           || (first.size() <= kAnswerVerb.size() && kAnswerVerb.startsWith(first));
        if (!maybe || rest.size() >= kPieceHeaderLimit)
            return bad(QStringLiteral("the message starts with neither s_send_key nor C_T"));
        return out;
    }
    if (!isKey && !isAnswer)
        return bad(QStringLiteral("the message starts with neither s_send_key nor C_T"));
    if (isKey) {
        const QByteArrayView after = rest.sliced(lf + 1);
        // The key line must end within 16 bytes after the verb line; a longer run without LF is
        // Bad.
        const qsizetype keyEnd = after.first(std::min(after.size(), qsizetype(16))).indexOf('\n');
        if (keyEnd < 0) {
            if (after.size() >= 16)
                return bad(QStringLiteral("the key is not a number"));
            return out;
        }
        QByteArrayView line = after.first(keyEnd);
        if (line.endsWith('\r'))
            line.chop(1);
        // Any text parseInt32 refuses makes the key frame Bad.
        const auto key = parseInt32(QString::fromLatin1(line));
        if (!key)
            return bad(QStringLiteral("the key is not a number"));
        out.status = RelayLinkInput::Key;
        out.key = *key;
        // Consumed covers the skipped prefix, the verb line and the key line, each with its LF.
        out.consumed = at + lf + 1 + keyEnd + 1;
        return out;
    }
    PieceAnswer piece = parsePieceAnswer(rest, maxBytes);
    if (piece.status == PieceAnswer::Bad)
        return bad(piece.error);
    if (piece.status == PieceAnswer::Incomplete)
        return out;
    out.status = RelayLinkInput::Piece;
    // piece.consumed counts from rest, so the skipped prefix at is added back.
    out.consumed = at + piece.consumed;
    out.piece = std::move(piece);
    return out;
}

} // namespace zv
