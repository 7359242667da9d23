#pragma once
// The transfer wire between a downloader and a serving node, direct over UDP
// or through the relay, and the file geometry it rests on: chunks of 1,020
// bytes, marks of 64 chunks (65,280 bytes), relay pieces of 8 chunks (8,160
// bytes). Every parser here works on bytes alone, with hard size limits.
#include "common/framing.h"
#include "common/verbs.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace zv {

inline constexpr int kChunkConstant = 1024;
inline constexpr int kChunkBytes = kChunkConstant - 4;                      // 1,020 file bytes per chunk
inline constexpr int kChunksPerMark = 64;
inline constexpr qint64 kMarkBytes = qint64(kChunkBytes) * kChunksPerMark;  // 65,280
inline constexpr int kChunksPerPiece = 8;
inline constexpr qsizetype kPieceBytes = qsizetype(kChunkBytes) * kChunksPerPiece;  // 8,160
inline constexpr int kDataHeaderBytes = 10;                                 // "C_UDP0.5" CR LF
inline constexpr int kMinDataDatagram = kDataHeaderBytes + 4;               // header and chunk number
inline constexpr int kDatagramLimit = kChunkConstant + kDataHeaderBytes;    // the 1,034-byte receive buffer

static_assert(kMarkBytes == 65280 && kPieceBytes == 8160 && kDatagramLimit == 1034);
static_assert(kChunksPerMark % kChunksPerPiece == 0);

inline const QByteArray kDataHeader = verb::kData.toLatin1() + "\r\n";
inline const QString kMarkerPrefix = verb::kMarker + u'-';

// Marks and chunks of a file of the given size: ceil(size / 65,280) and
// ceil(size / 1,020); 0 for a size of 0 or less.
qint64 markCountOf(qint64 size);
qint64 chunkCountOf(qint64 size);

// Bytes of mark m of a file of the given size (0 past the end), and the
// relay pieces in it.
qsizetype markLength(qint64 fileSize, qint64 mark);
int pieceCount(qint64 fileSize, qint64 mark);

// The file size at the front of a feature code: the decimal digits before the
// first "!", from 0 to 2^31-1; nullopt for anything else.
std::optional<qint64> featureCodeSize(const QString &code);

// Splits a datagram into lines at CR, LF or CR LF; a final break starts no
// empty line. Bytes are read as Latin-1: every verb and number is ASCII, and a
// file code that is not ASCII cannot match a stored one anyway.
QStringList datagramLines(QByteArrayView datagram);

// A line list: each text followed by CR LF, no closing line.
QByteArray lineList(const QStringList &lines);

// "C_UDP0.5" CR LF, the chunk bytes, the chunk number as 4 bytes, most
// significant first.
QByteArray dataDatagram(QByteArrayView chunk, std::uint32_t chunkNumber);

// A data datagram taken apart. bytes views the datagram it came from.
struct DataDatagram {
    QByteArrayView bytes;
    std::uint32_t chunk = 0;
};
// nullopt unless the datagram starts with "C_UDP0.5" CR LF and is 14 to 1,034
// bytes long.
std::optional<DataDatagram> parseDataDatagram(QByteArrayView datagram);

// The lost list of "U_P2PLOSTNUM0.5": "<n>" for each chunk, in order.
QString lostListText(const QList<std::uint32_t> &chunks);

// The chunk numbers of a lost list ("<n>" elements) that lie inside mark:
// elements that are not a decimal number or whose chunk belongs to another
// mark are skipped. Order is kept; at most 64 numbers are returned.
QList<std::uint32_t> lostChunksOfMark(const QString &lostList, qint64 mark);

// A mark number from the wire: a decimal integer from 0 to 2^31-1.
std::optional<qint64> parseMark(const QString &text);

// "address:port" as the central server writes a peer's endpoint; nullopt when
// the address is not IPv4 dotted text or the port not 1 to 65535.
struct Endpoint {
    QString address;
    quint16 port = 0;
    bool operator==(const Endpoint &) const = default;
};
std::optional<Endpoint> parseEndpoint(const QString &text);

// The relay's answer to a client: "C_T", byte count, feature code, mark,
// piece, "#", each with CR LF, then the piece's bytes; plain.
QByteArray renderPieceAnswer(const QString &fileCode, qint64 mark, int piece, QByteArrayView bytes);
// A node's answer to the relay, the same layout with the whole mark and the
// relay's tag in place of the piece (for tests and tools).
QByteArray renderMarkAnswer(const QString &fileCode, qint64 mark, const QString &tag, QByteArrayView bytes);

// A "C_T" answer read from the front of a buffer: the first line "C_T", the
// second the byte count n, then lines up to the first line "#", then n bytes.
inline constexpr qsizetype kPieceHeaderLimit = 512;
struct PieceAnswer {
    enum Status { Incomplete, Complete, Bad } status = Incomplete;
    qsizetype consumed = 0;   // Complete: header and bytes, to drop from the buffer
    qint64 byteCount = 0;     // the count line, once it has been read
    QByteArray bytes;         // Complete: the n bytes
    QString error;            // Bad: what was wrong
    QStringList header;       // Complete: the header lines up to and with "#"
};
// Bad when the first line is not "C_T", the count is not a decimal number or
// exceeds maxBytes, or 512 bytes pass without the "#" line; Incomplete until
// all the bytes are there.
PieceAnswer parsePieceAnswer(QByteArrayView buf, qsizetype maxBytes = kPieceBytes);

// What a downloader reads on its relay link, taken from the front of the
// link's buffer: the link's key (the plain "s_send_key" frame, its "|" line
// optional) or one piece answer. A "|" line left at the front is skipped.
// The answer is not closed by "|": its length comes from its byte count, so
// a buffer of kRelayLinkBufferLimit bytes always holds a complete answer (or
// proves the bytes bad), and a reader never needs to keep more.
inline constexpr qsizetype kRelayLinkBufferLimit = kPieceHeaderLimit + kPieceBytes;
struct RelayLinkInput {
    enum Status { Incomplete, Key, Piece, Bad } status = Incomplete;
    qsizetype consumed = 0;   // Key and Piece: bytes to drop from the front
    std::int32_t key = -1;    // Key
    PieceAnswer piece;        // Piece: the complete answer
    QString error;            // Bad: what was wrong
};
// Bad when the first line is neither "s_send_key" nor "C_T", the key is not
// a 32-bit number, or the piece answer is bad (see parsePieceAnswer).
RelayLinkInput readRelayLink(QByteArrayView buf, qsizetype maxBytes = kPieceBytes);

} // namespace zv
