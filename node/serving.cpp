/*
 * Answers downloaders' UDP datagrams and sends them file data from a table of transfer slots, each
 * keyed by address, port and file code. handleDatagram splits a datagram into lines and answers
 * punch probes and punch requests directly. It turns file requests, marker replies, mark-end,
 * lost-chunk and end messages into slot state changes and sends no file data itself. tick walks
 * the table, sends each pending block through sendChunks and follows it with a marker datagram. It
 * also resends unanswered markers and drops slots whose markers go unanswered or that stay idle.
 * The sending tick is switched on when a request reaches an empty table, and off when an end
 * message empties it.
 */
#include "node/serving.h"

#include "common/verbs.h"

#include <algorithm>

namespace zv::node {

namespace {

// Every outgoing verb and marker is encoded as Latin-1, one byte per character.
QByteArray ascii(const QString &text)
{
    return text.toLatin1();
}
} // namespace

ServingEngine::ServingEngine(ServingTransport &transport, ServingLibrary &library, FileAccess &files)
    : ServingEngine(transport, library, files, Timings{})
{
}

ServingEngine::ServingEngine(ServingTransport &transport, ServingLibrary &library, FileAccess &files,
                             Timings timings)
    : transport_(transport), library_(library), files_(files), timings_(timings)
{
    // fileRequest refuses new slots once the table holds kTransferSlots, so reserving that many up
    // front avoids reallocation as slots are appended.
    slots_.reserve(kTransferSlots);
}

// The file-read retries take their limit from timings_.openRetry and use the transport's clock and
// pause, so whoever drives the transport's time also drives the retries.
RetryPolicy ServingEngine::retryPolicy() const
{
    RetryPolicy policy;
    policy.limit = timings_.openRetry;
    policy.now = [this] { return transport_.now(); };
    policy.pause = [this] { transport_.pause(); };
    return policy;
}

void ServingEngine::send(const TransferSlot &slot, const QByteArray &bytes)
{
    transport_.sendDatagram(slot.address, slot.port, bytes);
}

// Linear search on all three keys, so one endpoint may hold several transfers, one per file code.
TransferSlot *ServingEngine::findSlot(const QString &address, quint16 port, const QString &code)
{
    for (auto &slot : slots_) {
        if (slot.address == address && slot.port == port && slot.fileCode == code)
            return &slot;
    }
    return nullptr;
}

// Out-of-range indexes are ignored.
void ServingEngine::removeSlot(qsizetype index)
{
    if (index >= 0 && index < slots_.size())
        slots_.removeAt(index);
}

void ServingEngine::handleDatagram(const QString &address, quint16 port, QByteArrayView datagram)
{
    // An oversized datagram is cut to its first kDatagramLimit bytes and parsed, not rejected.
    if (datagram.size() > kDatagramLimit)
        datagram = datagram.first(kDatagramLimit);
    const QStringList lines = datagramLines(datagram);
    // The first line is the verb and the following lines are its arguments.
    if (lines.isEmpty() || address.isEmpty())
        return;
    const QString &verb = lines.first();

    // Hole-punch probe: answered to the sender at once, with no slot involved.
    if (verb == verb::kP2PHole) {
        transport_.sendDatagram(address, port, ascii(verb::kP2PSuccess));
        return;
    }
    if (verb.startsWith(verb::kP2PAskForNode)) {
        // Anyone else could make the node send datagrams anywhere.
        if (!isCentralServer_ || !isCentralServer_(address))
            return;
        // The downloader's endpoint follows the verb's prefix, and Holing goes to that endpoint
        // rather than to the requester; an unparsable endpoint sends nothing.
        if (const auto peer = parseEndpoint(verb.mid(verb::kP2PAskForNode.size())))
            transport_.sendDatagram(peer->address, peer->port, ascii(verb::kP2PHoling));
        return;
    }
    if (verb == verb::kFileRequest) {
        fileRequest(address, port, lines);
        return;
    }
    // A reply marks every slot of that endpoint as answered, whatever its file code, and restarts
    // their idle clocks, which stops tick's marker resends for them.
    if (verb == verb::kReplyTransMark) {
        const auto now = transport_.now();
        for (auto &slot : slots_) {
            if (slot.address == address && slot.port == port) {
                slot.markerAnswered = true;
                slot.idleSince = now;
            }
        }
        return;
    }
    if (verb == verb::kTransMarkEnd || verb == verb::kLostNum || verb == verb::kTransEnd) {
        if (lines.size() < 2)
            return;
        TransferSlot *slot = findSlot(address, port, lines.at(1));
        if (!slot)
            return;
        if (verb == verb::kTransEnd) {
            // Subtracting slots_.data() turns findSlot's pointer back into an index; nothing is
            // added or removed between the two calls.
            removeSlot(slot - slots_.data());
            // Only this path switches the tick off; slots dropped by tick leave it running.
            if (slots_.isEmpty())
                transport_.setSendingTick(false);
            return;
        }
        const auto mark = parseMark(lines.value(2));
        if (!mark)
            return;
        slot->mark = *mark;
        if (verb == verb::kTransMarkEnd) {
            slot->state = TransferSlot::SendMark;
        } else {
            slot->state = TransferSlot::Repair;
            slot->lostList = lines.value(3);
        }
        return;
    }
}

void ServingEngine::fileRequest(const QString &address, quint16 port, const QStringList &lines)
{
    if (lines.size() < 3)
        return;
    const QString &code = lines.at(1);
    const QString &markText = lines.at(2);
    const auto mark = parseMark(markText);
    if (!mark)
        return;

    // A repeated request from the same endpoint for the same code restarts the existing slot at
    // the new mark instead of adding a second one.
    if (TransferSlot *slot = findSlot(address, port, code)) {
        slot->state = TransferSlot::SendMark;
        slot->mark = *mark;
        slot->idleSince = transport_.now();
        return;
    }
    // Counted over all ports of the address, so every endpoint behind one address shares the
    // per-address limit.
    const auto heldByAddress = std::count_if(slots_.cbegin(), slots_.cend(),
                                             [&](const TransferSlot &s) { return s.address == address; });
    if (slots_.size() >= kTransferSlots || heldByAddress >= kTransferSlotsPerAddress) {
        // The running transfers are kept; only the newcomer is refused. One
        // address (a school behind one NAT, or one greedy peer) holds at most
        // a fifth of the table.
        transport_.sendDatagram(address, port, ascii(verb::kLimit + markText));
        return;
    }
    // The tick is switched on before the file is looked up.
    if (slots_.isEmpty())
        transport_.setSendingTick(true);

    const auto record = library_.findServed(code);
    if (!record) {
        // Like the limit answer, the refusal carries the requested mark text after the verb.
        transport_.sendDatagram(address, port, ascii(verb::kNoFile + markText));
        return;
    }
    if (!files_.exists(record->fullPath())) {
        // Withdrawn so that the next batch tells the server; no answer.
        library_.withdrawMissing(code, record->fileName);
        return;
    }
    // A new slot starts in SendMark, so the next tick sends the requested mark. markerAnswered
    // defaults to true, so no marker resend is due before the first block goes out.
    TransferSlot slot;
    slot.address = address;
    slot.port = port;
    slot.fileCode = code;
    slot.fullPath = record->fullPath();
    slot.fileName = record->fileName;
    slot.state = TransferSlot::SendMark;
    slot.mark = *mark;
    slot.idleSince = transport_.now();
    slot.markerSince = slot.idleSince;
    slots_.append(slot);
}

std::optional<bool> ServingEngine::sendChunks(qsizetype index, bool repair)
{
    const TransferSlot slot = slots_.at(index);
    // Mark m covers the bytes from m*kMarkBytes up to (m+1)*kMarkBytes; for example, mark 3 starts
    // at 3*kMarkBytes.
    const qint64 offset = slot.mark * kMarkBytes;
    const RetriedRead read = readWithRetry(files_, retryPolicy(), slot.fullPath, offset, kMarkBytes);
    // A missing file is withdrawn from the library without any answer; other read failures send
    // NoFile with the mark. In both cases the slot is removed, so the caller must not reuse index.
    if (read.outcome != ReadOutcome::Read) {
        if (read.outcome == ReadOutcome::Missing) {
            library_.withdrawMissing(slot.fileCode, slot.fileName);
        } else {
            send(slot, ascii(verb::kNoFile + QString::number(slot.mark)));
        }
        removeSlot(index);
        return std::nullopt;
    }
    // A size below the offset means the mark starts beyond the end of the file; the false return
    // makes tick append "error" to the marker.
    if (read.slice.size < offset)
        return false;
    const QByteArray &bytes = read.slice.bytes;
    // Chunk numbers count from the start of the file: the first chunk of mark m is
    // m*kChunksPerMark.
    const std::uint32_t firstChunk = static_cast<std::uint32_t>(slot.mark * kChunksPerMark);
    if (!repair) {
        // Ceiling division: if kChunkBytes were 1000, a 2500-byte read would give 3 chunks, the
        // last one 500 bytes long. An empty read sends nothing.
        const qsizetype chunks = (bytes.size() + kChunkBytes - 1) / kChunkBytes;
        for (qsizetype i = 0; i < chunks; ++i) {
            const QByteArrayView chunk = QByteArrayView(bytes).sliced(i * kChunkBytes,
                                                                      std::min<qsizetype>(kChunkBytes, bytes.size() - i * kChunkBytes));
            send(slot, dataDatagram(chunk, firstChunk + static_cast<std::uint32_t>(i)));
        }
        return true;
    }
    // Each listed chunk is placed relative to the mark's first chunk, and a chunk lying wholly
    // past the bytes read is sent as an empty payload under its number.
    for (const std::uint32_t n : lostChunksOfMark(slot.lostList, slot.mark)) {
        const qsizetype start = qsizetype(n - firstChunk) * kChunkBytes;
        const qsizetype remaining = std::max<qsizetype>(0, bytes.size() - start);
        const QByteArrayView chunk = remaining > 0
            ? QByteArrayView(bytes).sliced(start, std::min<qsizetype>(kChunkBytes, remaining))
            : QByteArrayView();
        send(slot, dataDatagram(chunk, n));
    }
    return true;
}

void ServingEngine::tick()
{
    qsizetype i = 0;
    while (i < slots_.size()) {
        // Read for each slot, since every block sent ends with a transport pause.
        const auto now = transport_.now();
        TransferSlot &slot = slots_[i];

        // With the default timings, an unanswered marker is resent every 1000 ms. The slot is
        // dropped once the count exceeds 10, that is, right after the 11th resend, about 11 s
        // after the marker first went out.
        if (!slot.markerAnswered && now - slot.markerSince > timings_.markerResend) {
            send(slot, ascii(kMarkerPrefix + QString::number(slot.mark)));
            ++slot.markerResends;
            slot.markerSince = now;
            slot.idleSince = now;
            if (slot.markerResends > timings_.maxMarkerResends) {
                removeSlot(i);
                // No ++i, because removal moves the next slot into index i.
                continue;
            }
        }

        if (slot.state == TransferSlot::SendMark || slot.state == TransferSlot::Repair) {
            const bool repair = slot.state == TransferSlot::Repair;
            // The state is cleared before sending, so a block goes out once per request until a
            // new request or LostNum sets it again.
            slot.state = TransferSlot::Idle;
            slot.idleSince = now;
            const auto sent = sendChunks(i, repair);
            if (!sent)
                continue; // the slot is gone; the next one has moved into its place
            // Looked up by index again after sendChunks instead of reusing the earlier reference.
            TransferSlot &served = slots_[i];
            served.markerAnswered = false;
            served.markerSince = transport_.now();
            transport_.pause();
            QString marker = kMarkerPrefix + QString::number(served.mark);
            // For example, a repair of mark 5 sends the prefix, then "5", then the lost list
            // received from the downloader.
            if (!*sent)
                marker += QStringLiteral("error");
            else if (repair)
                marker += served.lostList;
            send(served, ascii(marker));
        } else if (slot.markerAnswered && now - slot.idleSince > timings_.idleRemoval) {
            removeSlot(i);
            return;
        }
        ++i;
    }
}

} // namespace zv::node
