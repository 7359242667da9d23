// The frame splitter fed at arbitrary read boundaries, checked against a
// plain reference splitter written here: the same messages in the same order,
// the same overflows at the same reads, the same key and the same count of
// buffered bytes after every read. The reference re-reads the whole
// unfinished frame on every read, which is slow but easy to see right.
//
// Input: byte 0 picks the buffer limit (bits 0-2), the input kind (bit 3)
// and the read sizes (bits 4-7, with byte 5); bytes 1-4 are the first key.
// A raw input feeds the rest as it is. A structured input is a list of
// records separated by 0x1E, each turned into wire bytes by its first byte:
//   0 a key frame (the next four bytes are the key)
//   1 a frame of fields (separated by 0x1F, read as UTF-8) scrambled with
//     the sender's key; a scrambled "s_send_key" changes that key too
//   2 the same frame scrambled with a wrong key
//   3 the bytes as they are
//   4 the reader sets the key itself (the next four bytes) at that point
//   5 a frame cut short
// While a structured input holds only kinds 0, 1 and 4 and nothing
// overflows, the messages must also be exactly the fields that were sent.
#include "common/framing.h"
#include "platform/textcodec.h"
#include "platform/textfile.h"

#include "fuzz/fuzzkit.h"

#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace zv;

namespace {

using fuzz::fieldsOf;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

struct Event {
    bool overflow = false;
    bool plain = false;
    QStringList fields;
    bool operator==(const Event &o) const { return overflow == o.overflow && plain == o.plain && fields == o.fields; }
};

const QByteArray kKeyLine = QByteArrayLiteral("s_send_key");

// The reference: the whole stream kept, the current frame read again from its
// first byte after every read.
class ReferenceSplitter {
public:
    explicit ReferenceSplitter(qsizetype limit) : limit_(limit) {}

    void setKey(std::int32_t key) { key_ = key; }
    std::int32_t key() const { return key_; }
    qsizetype buffered() const { return stream_.size() - pos_; }

    void append(QByteArrayView bytes, std::vector<Event> &out)
    {
        stream_.append(bytes.data(), bytes.size());
        for (;;) {
            if (pendingLf_ && pos_ < stream_.size()) {
                const auto b = static_cast<std::uint8_t>(stream_[pos_]);
                if ((pendingRaw_ ? b : unscrambleByte(b, pendingKey_)) == '\n')
                    ++pos_;
                pendingLf_ = false;
            }
            if (pos_ == stream_.size())
                return;
            const QByteArrayView rest = QByteArrayView(stream_).sliced(pos_);
            bool raw = false;
            if (rest.size() > kKeyLine.size())
                raw = rest.startsWith(kKeyLine) && (rest[kKeyLine.size()] == '\r' || rest[kKeyLine.size()] == '\n');
            else if (QByteArrayView(kKeyLine).startsWith(rest))
                return; // could still become a key frame
            QByteArray plain = rest.toByteArray();
            if (!raw)
                unscrambleInPlace(plain, key_);

            // The first line that is "|" alone; lines end at CR LF, CR or LF.
            qsizetype lineStart = 0, closeStart = -1, closeEnd = -1;
            bool lfMayFollow = false;
            for (qsizetype i = 0; i < plain.size(); ++i) {
                const char c = plain[i];
                if (c != '\r' && c != '\n')
                    continue;
                if (i - lineStart == 1 && plain[lineStart] == '|') {
                    closeStart = lineStart;
                    closeEnd = i + 1;
                    if (c == '\r') {
                        if (i + 1 < plain.size())
                            closeEnd += plain[i + 1] == '\n' ? 1 : 0;
                        else
                            lfMayFollow = true;
                    }
                    break;
                }
                if (c == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n')
                    ++i;
                lineStart = i + 1;
            }
            if (closeStart < 0) {
                if (rest.size() > limit_) {
                    Event e;
                    e.overflow = true;
                    out.push_back(e);
                    pos_ = stream_.size();
                }
                return;
            }
            Event e;
            e.plain = raw;
            for (QByteArray line : platform::splitByteLines(QByteArrayView(plain).first(closeStart))) {
                if (const auto zero = line.indexOf('\0'); zero >= 0)
                    line.truncate(zero);
                e.fields.append(platform::fromAnsi(line));
            }
            pos_ += closeEnd;
            pendingLf_ = lfMayFollow;
            pendingRaw_ = raw;
            pendingKey_ = key_;
            if (e.fields.value(0) == kSendKeyVerb) {
                if (const auto k = parseInt32(e.fields.value(1)))
                    key_ = *k;
            }
            out.push_back(e);
        }
    }

private:
    QByteArray stream_;
    qsizetype pos_ = 0;
    std::int32_t key_ = -1;
    bool pendingLf_ = false;
    bool pendingRaw_ = false;
    std::int32_t pendingKey_ = -1;
    qsizetype limit_;
};

std::int32_t keyAt(QByteArrayView b, qsizetype at)
{
    quint32 k = 0;
    for (qsizetype i = 0; i < 4; ++i)
        k = k << 8 | (at + i < b.size() ? quint8(b[at + i]) : 0u);
    return std::int32_t(k);
}

// A field as the reader gets it back: what renderFrame does to it, cut at a
// NUL, which ends a field on the wire.
QString expectedField(QString f)
{
    f.replace(u'\r', u' ');
    f.replace(u'\n', u' ');
    if (f == QStringLiteral("|"))
        f = QStringLiteral("| ");
    if (const auto zero = f.indexOf(QChar(0)); zero >= 0)
        f.truncate(zero);
    return f;
}

bool startsAsKeyFrame(const QByteArray &wire)
{
    return wire.size() > kKeyLine.size() && wire.startsWith(kKeyLine)
           && (wire[kKeyLine.size()] == '\r' || wire[kKeyLine.size()] == '\n');
}

struct Stream {
    QByteArray wire;
    std::vector<std::pair<qsizetype, std::int32_t>> keySets; // the reader sets a key at this offset
    std::vector<Event> expected;
    bool exact = true;
};

Stream build(QByteArrayView payload, std::int32_t firstKey)
{
    Stream s;
    std::int32_t key = firstKey;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= payload.size(); ++i) {
        if (i < payload.size() && payload[i] != '\x1e')
            continue;
        const QByteArrayView record = payload.sliced(start, i - start);
        start = i + 1;
        if (record.isEmpty())
            continue;
        const QByteArrayView body = record.sliced(1);
        switch (quint8(record[0]) % 6) {
        case 0: {
            key = keyAt(body, 0);
            s.wire += encodeKeyFrame(key);
            Event e;
            e.plain = true;
            e.fields = QStringList{kSendKeyVerb, QString::number(key)};
            s.expected.push_back(e);
            break;
        }
        case 1: {
            const QStringList fields = fieldsOf(body);
            const QByteArray frame = encodeFrame(fields, key);
            if (startsAsKeyFrame(frame))
                s.exact = false; // the scrambled bytes happen to read as a key frame
            s.wire += frame;
            Event e;
            for (const QString &f : fields)
                e.fields.append(expectedField(f));
            s.expected.push_back(e);
            if (e.fields.value(0) == kSendKeyVerb) {
                if (const auto k = parseInt32(e.fields.value(1)))
                    key = *k;
            }
            break;
        }
        case 2:
            s.wire += encodeFrame(fieldsOf(body), key ^ (1 + quint8(body.isEmpty() ? 0 : body[0])));
            s.exact = false;
            break;
        case 3:
            s.wire += body.toByteArray();
            s.exact = false;
            break;
        case 4:
            key = keyAt(body, 0);
            s.keySets.emplace_back(s.wire.size(), key);
            break;
        default: {
            const QByteArray frame = encodeFrame(fieldsOf(body.sliced(body.isEmpty() ? 0 : 1)), key);
            s.wire += frame.first(body.isEmpty() ? 0 : quint8(body[0]) % (frame.size() + 1));
            s.exact = false;
            break;
        }
        }
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    const QByteArrayView in(reinterpret_cast<const char *>(data), qsizetype(size));
    static constexpr qsizetype limits[] = {FrameSplitter::kDefaultLimit, 8, 16, 32, 64, 128, 512, 4096};
    const qsizetype limit = limits[data[0] & 7];
    const bool structured = data[0] & 8;
    const std::int32_t firstKey = keyAt(in, 1);
    quint32 seed = quint32(data[0] >> 4) << 8 | data[5];
    const qsizetype maxRead = 1 + qsizetype(seed % 67);

    Stream s;
    if (structured)
        s = build(in.sliced(6), firstKey);
    else
        s.wire = in.sliced(6).toByteArray();

    FrameSplitter splitter(limit);
    ReferenceSplitter reference(limit);
    splitter.setKey(firstKey);
    reference.setKey(firstKey);
    std::vector<Event> got, want;
    std::size_t nextKeySet = 0;
    qsizetype at = 0;
    while (at < s.wire.size() || nextKeySet < s.keySets.size()) {
        // The reader sets the key between reads, as a caller would.
        while (nextKeySet < s.keySets.size() && s.keySets[nextKeySet].first == at) {
            splitter.setKey(s.keySets[nextKeySet].second);
            reference.setKey(s.keySets[nextKeySet].second);
            ++nextKeySet;
        }
        if (at == s.wire.size())
            break;
        seed = seed * 1103515245u + 12345u;
        qsizetype n = std::min<qsizetype>(1 + qsizetype((seed >> 16) % quint32(maxRead)), s.wire.size() - at);
        if (nextKeySet < s.keySets.size())
            n = std::min(n, s.keySets[nextKeySet].first - at);
        const QByteArrayView chunk = QByteArrayView(s.wire).sliced(at, n);
        at += n;

        splitter.append(chunk);
        for (;;) {
            auto m = splitter.next();
            if (splitter.takeOverflow()) {
                check(!m, "a message and an overflow from one call");
                Event e;
                e.overflow = true;
                got.push_back(e);
            }
            if (!m)
                break;
            for (const QString &f : m->fields)
                check(!f.contains(u'\r') && !f.contains(u'\n') && !f.contains(QChar(0)), "a field holds a line break or NUL");
            Event e;
            e.plain = m->plain;
            e.fields = m->fields;
            got.push_back(e);
            // The callers adopt a key they read; the splitter has done so already.
            if (m->verb() == kSendKeyVerb) {
                if (const auto k = parseInt32(m->field(1))) {
                    check(splitter.key() == *k, "the splitter did not adopt the key it passed on");
                    splitter.setKey(*k);
                }
            }
        }
        reference.append(chunk, want);
        if (got != want) {
            std::fprintf(stderr, "after %lld of %lld bytes: %zu messages, the reference %zu\n", static_cast<long long>(at),
                         static_cast<long long>(s.wire.size()), got.size(), want.size());
            for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
                const auto show = [](const std::vector<Event> &v, std::size_t i) {
                    if (i >= v.size())
                        return std::string("-");
                    if (v[i].overflow)
                        return std::string("(overflow)");
                    return (v[i].plain ? std::string("plain ") : std::string()) + v[i].fields.join(u'/').toStdString();
                };
                std::fprintf(stderr, "  %zu: %s | %s\n", i, show(got, i).c_str(), show(want, i).c_str());
            }
            fail("the splitter and the reference disagree");
        }
        check(splitter.key() == reference.key(), "the splitter's key differs from the reference's");
        check(splitter.buffered() == reference.buffered(), "the splitter buffers a different count of bytes");
    }
    // A key set from outside makes the splitter read the unfinished frame
    // again; without that the work is linear in the bytes.
    if (s.keySets.empty())
        check(splitter.bytesWorked() <= 4u * std::uint64_t(s.wire.size()) + 64u, "the splitter's work is not linear");
    if (structured && s.exact && limit == FrameSplitter::kDefaultLimit) {
        if (got != s.expected)
            fail("the messages are not the fields that were sent");
    }
    return 0;
}
