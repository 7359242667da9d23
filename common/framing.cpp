/*
 * Builds, scrambles and splits the text frames of a connection. renderFrame turns fields into CR
 * LF lines closed by "|", and encodeFrame then scrambles every byte with the key; the key frame
 * goes out unscrambled. On the receiving side FrameSplitter keeps one buffer: append adds bytes,
 * and each next call decides the current frame's mode, unscrambles bytes in place until it finds a
 * closing "|" line, then splits the body into fields. An "s_send_key" frame replaces the key that
 * later frames are read with.
 */
#include "common/framing.h"

#include "platform/textcodec.h"
#include "platform/textfile.h"

namespace zv {

QByteArray renderFrame(const QStringList &fields)
{
    QByteArray out;
    // Each field is taken by value, so the blanking below changes only this copy. For example
    // {"a", "b\r\nc"} renders as "a\r\nb  c\r\n|\r\n", with one blank each for the CR and the LF.
    for (QString field : fields) {
        if (field.contains(u'\r') || field.contains(u'\n')) {
            field.replace(u'\r', u' ');
            field.replace(u'\n', u' ');
        }
        if (field == QStringLiteral("|"))
            field = QStringLiteral("| ");
        out += platform::toAnsi(field);
        out += "\r\n";
    }
    out += "|\r\n";
    return out;
}

static inline std::uint8_t lowKey(std::int32_t key)
{
    // The cast to unsigned keeps the low byte in two's complement, so key 300 gives 44 and key -3
    // gives 253.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(key) & 0xFFu);
}

static inline std::uint8_t halfKey(std::int32_t key)
{
    // Division in C++ rounds toward zero, as the transform requires.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(key / 2) & 0xFFu);
}

std::uint8_t scrambleByte(std::uint8_t p, std::int32_t key)
{
    const std::uint8_t k = lowKey(key);
    const std::uint8_t h = halfKey(key);
    const std::uint8_t sum = static_cast<std::uint8_t>(p + k);
    // The result is undone exactly by unscrambleByte. With key 300 (k 44, h 150) the byte 65
    // becomes 109, then 65, then 215, and 40 after the NOT.
    return static_cast<std::uint8_t>(~((sum ^ k) ^ h));
}

std::uint8_t unscrambleByte(std::uint8_t c, std::int32_t key)
{
    const std::uint8_t k = lowKey(key);
    const std::uint8_t h = halfKey(key);
    const std::uint8_t x = static_cast<std::uint8_t>(static_cast<std::uint8_t>(~c) ^ h ^ k);
    // NOT c leaves (p + k) XOR k XOR h, and XOR with h and k leaves p + k. Subtracting k modulo
    // 256 gives p back: 40 turns into 215, then 65, then 109, and 65.
    return static_cast<std::uint8_t>(x - k);
}

void scrambleInPlace(QByteArray &bytes, std::int32_t key)
{
    for (auto &b : bytes)
        b = static_cast<char>(scrambleByte(static_cast<std::uint8_t>(b), key));
}

void unscrambleInPlace(QByteArray &bytes, std::int32_t key)
{
    for (auto &b : bytes)
        b = static_cast<char>(unscrambleByte(static_cast<std::uint8_t>(b), key));
}

QByteArray encodeFrame(const QStringList &fields, std::int32_t key)
{
    QByteArray frame = renderFrame(fields);
    scrambleInPlace(frame, key);
    return frame;
}

QByteArray encodeKeyFrame(std::int32_t key)
{
    // Unscrambled, so the receiver can recognise it by its raw bytes before it knows any key.
    return renderFrame({kSendKeyVerb, QString::number(key)});
}

std::optional<std::int32_t> parseInt32(const QString &text)
{
    // Eleven characters is the length of "-2147483648". Longer texts, such as ones with extra
    // leading zeros, are refused before they are converted.
    if (text.isEmpty() || text.size() > 11)
        return std::nullopt;
    qsizetype i = 0;
    if (text[0] == u'-' || text[0] == u'+')
        i = 1;
    // A lone sign has no digits.
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

void FrameSplitter::restartFrame()
{
    // Nothing of the frame counts as unscrambled any more, and the search and the choice of mode
    // both start again at start_.
    done_ = start_;
    lineStart_ = start_;
    modeKnown_ = false;
}

void FrameSplitter::setKey(std::int32_t key)
{
    if (key == key_)
        return;
    // The part of the current frame already unscrambled goes back to its
    // received bytes, to be unscrambled again with the new key.
    if (modeKnown_ && !rawMode_) {
        for (qsizetype i = start_; i < done_; ++i)
            buf_[i] = static_cast<char>(scrambleByte(static_cast<std::uint8_t>(buf_[i]), key_));
        worked_ += static_cast<std::uint64_t>(done_ - start_);
    }
    key_ = key;
    // The search then runs again from the frame's first byte under the new key.
    restartFrame();
}

void FrameSplitter::clear()
{
    // Every buffered byte is dropped, including any that belong to later frames.
    buf_ = QByteArray();
    start_ = 0;
    restartFrame();
    skipLeadingLf_ = false;
}

void FrameSplitter::compact()
{
    if (start_ == 0)
        return;
    const qsizetype left = buf_.size() - start_;
    if (left == 0) {
        buf_.clear();
    } else {
        buf_.remove(0, start_);
        // Only the bytes kept are counted, because they are the ones that move.
        worked_ += static_cast<std::uint64_t>(left);
    }
    done_ -= start_;
    lineStart_ -= start_;
    start_ = 0;
}

void FrameSplitter::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // Compacting waits until the consumed bytes are at least as many as those left. For example,
    // with 100 bytes and start_ 60, 40 bytes move and 60 are dropped.
    if (start_ > 0 && start_ >= buf_.size() - start_)
        compact();
    buf_.append(bytes.data(), bytes.size());
}

bool FrameSplitter::decideMode()
{
    static const QByteArray keyLine = kSendKeyVerb.toLatin1();
    const QByteArrayView rest = QByteArrayView(buf_).sliced(start_);
    // With more bytes than the keyword, the byte after it is present. The frame is raw only when
    // that byte ends the line, so "s_send_keyX" is read as scrambled.
    if (rest.size() > keyLine.size()) {
        rawMode_ = rest.startsWith(keyLine) && (rest[keyLine.size()] == '\r' || rest[keyLine.size()] == '\n');
        return true;
    }
    // Bytes that cannot grow into the keyword settle the mode at once. Bytes that equal the
    // keyword exactly still wait for the byte that follows.
    if (!QByteArrayView(keyLine).startsWith(rest)) {
        rawMode_ = false;
        return true;
    }
    return false; // a prefix of "s_send_key": wait for more
}

// Byte i of the current frame as it reads unscrambled, without changing it.
char FrameSplitter::plainAt(qsizetype i) const
{
    // Bytes before done_ are already converted, and raw bytes never change. Other bytes are only
    // peeked at, so a byte past the end of a line is not converted before its turn.
    if (i < done_ || rawMode_)
        return buf_[i];
    return static_cast<char>(unscrambleByte(static_cast<std::uint8_t>(buf_[i]), key_));
}

void FrameSplitter::convertAt(qsizetype i)
{
    if (!rawMode_)
        buf_[i] = static_cast<char>(unscrambleByte(static_cast<std::uint8_t>(buf_[i]), key_));
    // Counted even in raw mode, so each byte searched is counted once.
    ++worked_;
}

std::optional<Message> FrameSplitter::next()
{
    for (;;) {
        if (skipLeadingLf_ && start_ < buf_.size()) {
            // The LF of a closing "|" CR LF that arrived after the CR; it is
            // read in the mode and under the key of the frame it closes.
            const auto first = static_cast<std::uint8_t>(buf_[start_]);
            if ((rawMode_ ? first : unscrambleByte(first, skipKey_)) == '\n')
                ++start_;
            skipLeadingLf_ = false;
            restartFrame();
        }
        if (start_ == buf_.size()) {
            compact();
            return std::nullopt;
        }
        if (!modeKnown_) {
            if (!decideMode())
                return std::nullopt;
            modeKnown_ = true;
        }

        // Look for a line that holds "|" alone, from where the last search stopped.
        const qsizetype size = buf_.size();
        qsizetype closeEnd = -1;
        bool pendingLf = false;
        qsizetype i = done_;
        for (; i < size; ++i) {
            convertAt(i);
            const char c = buf_[i];
            if (c != '\r' && c != '\n')
                continue;
            // A closing line is one byte "|" followed by a CR or LF. The field "| " from
            // renderFrame is two bytes long and so never closes a frame.
            if (i - lineStart_ == 1 && buf_[lineStart_] == '|') {
                closeEnd = i + 1;
                if (c == '\r') {
                    if (i + 1 < size) {
                        if (plainAt(i + 1) == '\n')
                            ++closeEnd;
                    } else {
                        // The CR is the last byte received, so whether an LF follows is settled on
                        // the next call.
                        pendingLf = true;
                    }
                }
                break;
            }
            // A CR LF pair ends a single line; the LF is converted now so the next line starts
            // after it.
            if (c == '\r' && i + 1 < size && plainAt(i + 1) == '\n') {
                ++i;
                convertAt(i);
            }
            lineStart_ = i + 1;
        }
        if (closeEnd < 0) {
            // The next call resumes here instead of searching the same bytes again.
            done_ = size;
            // The limit is tested only when no frame has closed. Bytes after a closing line are
            // kept and searched on later calls.
            if (size - start_ > limit_) {
                clear();
                overflowed_ = true;
            }
            return std::nullopt;
        }

        Message message;
        message.plain = rawMode_;
        // lineStart_ still points at the "|" line, so the body stops before it.
        const QByteArrayView body = QByteArrayView(buf_).sliced(start_, lineStart_ - start_);
        worked_ += static_cast<std::uint64_t>(body.size());
        const auto lines = platform::splitByteLines(body);
        for (QByteArray line : lines) {
            const auto zero = line.indexOf('\0');
            // Text after a NUL byte in a line is dropped.
            if (zero >= 0)
                line.truncate(zero);
            message.fields.append(platform::fromAnsi(line));
        }
        // Only the closing line's LF may have been read past the frame, and
        // it belongs to it; the next frame starts unconverted.
        start_ = closeEnd;
        restartFrame();
        skipLeadingLf_ = pendingLf; // rawMode_ is kept for the LF test above
        skipKey_ = key_;            // and so is the key, which the frame may change

        if (message.verb() == kSendKeyVerb) {
            // A key that does not parse leaves the current key in use; the message is returned
            // either way.
            if (const auto key = parseInt32(message.field(1)))
                key_ = *key;
        }
        return message;
    }
}

} // namespace zv
