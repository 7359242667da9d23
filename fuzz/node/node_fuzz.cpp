// Arbitrary datagrams and relay-link bytes fed to the serving node's handlers
// over a real local.res, and arbitrary bytes to the transfer wire's decoders
// (data datagrams, "C_T" answers) with their invariants checked. Besides the sanitizers, every statement that reaches
// the database is checked: with its quoted texts blanked out it must have the
// shape of one of the node's own statements, so no input can add SQL.
#include "common/framing.h"
#include "common/store/store.h"
#include "common/transfer.h"
#include "node/library.h"
#include "node/relay.h"
#include "node/serving.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace zv;
using namespace zv::node;

namespace {

// A transport that sends nothing: it counts each datagram and aborts on one longer than
// kDatagramLimit + 1024 bytes. The engine's clock starts at 100 seconds and moves only when pause
// runs or the feeder adds time, so waits cost no real time.
class QuietTransport final : public ServingTransport {
public:
    void sendDatagram(const QString &, quint16, const QByteArray &bytes) override
    {
        if (bytes.size() > kDatagramLimit + 1024) {
            std::fprintf(stderr, "datagram of %lld bytes\n", static_cast<long long>(bytes.size()));
            std::abort();
        }
        ++sent;
    }
    std::chrono::nanoseconds now() const override { return clock; }
    void pause() override { clock += std::chrono::milliseconds(1); }
    void setSendingTick(bool) override {}
    std::chrono::nanoseconds clock{std::chrono::seconds(100)};
    qint64 sent = 0;
};

// The statement with every quoted text replaced by '?'.
QString shape(const char *sql)
{
    // Each quoted text, doubled quotes included, becomes '?', and everything outside quotes is
    // kept. For example, where a='x''y' and b=3 becomes where a='?' and b=3, so statements that
    // differ in a bare number still have different shapes. A quote left open runs to the end and
    // still yields '?'.
    QString out;
    const QString text = QString::fromUtf8(sql);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\'') {
            out += text[i];
            continue;
        }
        // The inner loop stops with i on the closing quote, and the outer ++i then steps past it.
        ++i;
        while (i < text.size()) {
            if (text[i] == u'\'') {
                if (i + 1 < text.size() && text[i + 1] == u'\'') {
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
        out += QStringLiteral("'?'");
    }
    return out;
}

// One world serves the whole run: a library file in a temporary folder, the serving library over
// it, and the statement shapes seen so far. While learning is true, trace collects shapes. After
// that, it aborts on any shape it has not collected.
struct World {
    QTemporaryDir dir;
    store::Database db;
    std::unique_ptr<StoreServingLibrary> library;
    DiskFileAccess files;
    QSet<QString> shapes;
    bool learning = true;
    QString folder;

    // The row goes in through a result set opened on no rows (id < 0). file_code is the size
    // followed by "!1!2!0!", so 4000 gives "4000!1!2!0!", which matches the codes used below. When
    // onDisk is set, a file of size 'z' bytes is written first.
    void addRow(const QString &name, qint64 size, int share, bool onDisk)
    {
        if (onDisk)
            QFile(folder + name).open(QIODevice::WriteOnly) && true;
        if (onDisk) {
            QFile f(folder + name);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(size, 'z'));
        }
        store::ResultSet rs;
        rs.open(db, QStringLiteral("select * from table_file where id < 0"));
        rs.append();
        rs.setField(QStringLiteral("file_name"), name);
        rs.setField(QStringLiteral("path"), folder);
        rs.setField(QStringLiteral("file_size"), size);
        rs.setField(QStringLiteral("file_code"), QString::number(size) + QStringLiteral("!1!2!0!"));
        rs.setField(QStringLiteral("update_state"), 0);
        rs.setField(QStringLiteral("share"), share);
        rs.post();
    }
    // Puts back the rows the inputs may have withdrawn or deleted.
    void reset()
    {
        // The rows cover sizes from 0 to 70000, one unshared row (share 0), two identical gone.bin
        // rows with no file on disk, and a name holding a quote.
        db.exec(QStringLiteral("delete from table_file"));
        addRow(QStringLiteral("empty.bin"), 0, 1, true);
        addRow(QStringLiteral("one.bin"), 1, 1, true);
        addRow(QStringLiteral("small.bin"), 1021, 1, true);
        addRow(QStringLiteral("mark.bin"), 65280, 1, true);
        addRow(QStringLiteral("two.bin"), 70000, 1, true);
        addRow(QStringLiteral("hidden.bin"), 3000, 0, true);
        addRow(QStringLiteral("gone.bin"), 4000, 1, false);
        addRow(QStringLiteral("gone.bin"), 4000, 1, false);
        addRow(QStringLiteral("o'quote.bin"), 5000, 1, false);
    }

    World()
    {
        folder = dir.path() + u'/';
        const QString path = folder + QStringLiteral("local.res");
        if (!store::createLibrary(path) || !db.open(path))
            std::abort();
        // The trace is set before the library issues any statement, so every statement from the
        // learning calls below is recorded.
        sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &World::trace, this);
        library = std::make_unique<StoreServingLibrary>(db);
        reset();
        // Every statement shape the node uses, learnt from benign requests.
        for (const char *code : {"1!1!2!0!", "4000!1!2!0!", "5000!1!2!0!", "9!9!9!0!"}) {
            library->findServed(QString::fromLatin1(code));
            library->withdrawMissing(QString::fromLatin1(code), QStringLiteral("gone.bin"));
            library->withdrawMissing(QString::fromLatin1(code), QStringLiteral("o'quote.bin"));
        }
        reset();
        // The second identical withdrawal runs on rows the first may have changed, so the shapes
        // of that case are learnt as well.
        library->withdrawMissing(QStringLiteral("4000!1!2!0!"), QStringLiteral("gone.bin"));
        library->withdrawMissing(QStringLiteral("4000!1!2!0!"), QStringLiteral("gone.bin"));
        reset();
        learning = false;
    }

    // This is the SQLITE_TRACE_STMT callback: stmt is the prepared statement, and sqlite3_sql
    // returns the text it was prepared from.
    static int trace(unsigned, void *ctx, void *stmt, void *)
    {
        auto *world = static_cast<World *>(ctx);
        const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(stmt));
        if (!sql)
            return 0;
        const QString s = shape(sql);
        if (world->learning) {
            world->shapes.insert(s);
        } else if (!world->shapes.contains(s)) {
            std::fprintf(stderr, "statement of a foreign shape: %s\n", sql);
            std::abort();
        }
        return 0;
    }
};

World &world()
{
    static World w;
    return w;
}

// For example, "\x02ab\xFFcd" gives "ab" from port 30002 and "d" from port 30003 ('c' is 99, and
// 99 % 4 is 3). An empty piece, such as one between two adjacent 0xFF bytes, is still sent, from
// port 30000.
void feedDatagrams(ServingEngine &engine, QuietTransport &transport, QByteArrayView bytes)
{
    // 0xFF separates datagrams; the byte after it picks the sender's port.
    qsizetype start = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && static_cast<unsigned char>(bytes[i]) != 0xFF)
            continue;
        QByteArrayView d = bytes.sliced(start, i - start);
        quint16 port = 30000;
        if (!d.isEmpty()) {
            port = quint16(30000 + static_cast<unsigned char>(d[0]) % 4);
            d = d.sliced(1);
        }
        engine.handleDatagram(QStringLiteral("127.0.0.1"), port, d);
        engine.tick();
        transport.clock += std::chrono::milliseconds(700);
        engine.tick();
        start = i + 1;
    }
    // Thirty further ticks 1.1 s apart, 33 s in all, let the engine's timed work run after the
    // last datagram.
    for (int i = 0; i < 30; ++i) {
        transport.clock += std::chrono::milliseconds(1100);
        engine.tick();
    }
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The node's own answer must read back whole through the client's decoder,
// unless its tag (the relay's, echoed) is itself a "#" line or too long.
void checkOwnAnswer(const QByteArray &answer, const QString &tag)
{
    // When "\r\n#\r\n" is missing, indexOf gives -1 and header becomes 4. The check then compares
    // the bytes from offset 4 on.
    const PieceAnswer a = parsePieceAnswer(answer, kMarkBytes);
    const qsizetype header = answer.indexOf("\r\n#\r\n") + 5;
    if (tag == u"#" || header > kPieceHeaderLimit)
        return;
    if (a.status != PieceAnswer::Complete || a.consumed != answer.size() || a.bytes != answer.mid(header))
        fail("the node's relay answer does not decode");
}

// The decoders alone: whatever the bytes, what they return stays inside them.
void decodeWire(QByteArrayView bytes, size_t size)
{
    // A decoded datagram must view the input itself at offset kDataHeaderBytes, and encoding it
    // again must reproduce the input exactly.
    if (const auto d = parseDataDatagram(bytes)) {
        if (bytes.size() < kMinDataDatagram || bytes.size() > kDatagramLimit
            || d->bytes.size() != bytes.size() - kMinDataDatagram || d->bytes.data() != bytes.data() + kDataHeaderBytes
            || dataDatagram(d->bytes, d->chunk) != bytes)
            fail("data datagram decoded out of its bounds");
    }
    // A stream of answers, as a relay link delivers them.
    const qsizetype maxBytes = size % 2 ? kPieceBytes : qsizetype(size % 97);
    QByteArrayView rest = bytes;
    for (int i = 0; i < 64 && !rest.isEmpty(); ++i) {
        const PieceAnswer a = parsePieceAnswer(rest, maxBytes);
        if (a.status != PieceAnswer::Complete) {
            // A result that is not Complete consumes nothing, and it carries an error text exactly
            // when it is Bad.
            if (a.consumed != 0 || (a.status == PieceAnswer::Bad) == a.error.isEmpty())
                fail("piece answer state inconsistent");
            // Every prefix of an incomplete buffer is incomplete as well.
            if (a.status == PieceAnswer::Incomplete && !rest.isEmpty()
                && parsePieceAnswer(rest.first(rest.size() / 2), maxBytes).status != PieceAnswer::Incomplete)
                fail("a prefix of an incomplete answer is not incomplete");
            break;
        }
        // A complete answer's bytes are the last byteCount bytes of what it consumed, and at most
        // kPieceHeaderLimit bytes come before them.
        if (a.consumed <= 0 || a.consumed > rest.size() || a.byteCount > maxBytes || a.bytes.size() != a.byteCount
            || a.consumed - a.byteCount > kPieceHeaderLimit || a.bytes != rest.sliced(a.consumed - a.byteCount, a.byteCount)
            || a.header.value(0) != u"C_T" || a.header.last() != u"#")
            fail("piece answer decoded out of its bounds");
        rest = rest.sliced(a.consumed);
    }
}

void feedRelay(World &w, QByteArrayView bytes)
{
    // The first four bytes form a big-endian key, so 00 00 01 02 gives 258. The rest is split in
    // half, and an odd extra byte goes to the second read.
    FrameSplitter splitter(RelayLinks::kBufferLimit);
    if (bytes.size() >= 4) {
        const std::int32_t key = std::int32_t(quint32(quint8(bytes[0])) << 24 | quint32(quint8(bytes[1])) << 16
                                              | quint32(quint8(bytes[2])) << 8 | quint8(bytes[3]));
        splitter.setKey(key);
        bytes = bytes.sliced(4);
    }
    // Fed in two parts, as two reads.
    splitter.append(bytes.first(bytes.size() / 2));
    // Round 0 drains the messages of the first half and then appends the second half. Round 1
    // drains whatever that completes.
    for (int round = 0; round < 2; ++round) {
        while (auto m = splitter.next()) {
            if (m->verb() == kSendKeyVerb) {
                if (auto k = parseInt32(m->field(1)))
                    splitter.setKey(*k);
            } else if (m->verb() == QStringLiteral("t_request0.5")) {
                RetryPolicy retry;
                const auto answer = relayAnswer(*w.library, w.files, retry, m->field(1), m->field(2), m->field(3));
                if (answer && answer->size() > 65280 + 4096)
                    std::abort();
                if (answer)
                    checkOwnAnswer(*answer, m->field(3));
            }
        }
        if (round == 0)
            splitter.append(bytes.sliced(bytes.size() / 2));
    }
}

} // namespace

// The world is built on the first call, even for an empty input. Byte 0 mod 3 picks the target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World &w = world();
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: {
        QuietTransport transport;
        ServingEngine engine(transport, *w.library, w.files);
        feedDatagrams(engine, transport, bytes);
        break;
    }
    case 1:
        feedRelay(w, bytes);
        break;
    default: {
        const QString text = QString::fromLatin1(bytes);
        // The second argument is size % 5, so it ranges from 0 to 4. More than 64 lost chunks
        // aborts.
        const auto lost = lostChunksOfMark(text, qint64(size % 5));
        if (lost.size() > 64)
            std::abort();
        parseEndpoint(text);
        datagramLines(bytes);
        decodeWire(bytes, size);
        break;
    }
    }
    // Rows changed by one input otherwise carry over to later inputs. They are put back only when
    // byte 0 mod 7 is 6.
    if (data[0] % 7 == 6)
        w.reset();
    return 0;
}
