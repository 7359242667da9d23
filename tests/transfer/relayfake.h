#pragma once
// A relay server inside the test process, on the test's thread: it gives
// every link a key, reads the downloader's "U_LINK0.5" requests and answers
// each with the requested piece of a file it holds, unless the test's script
// answers otherwise (other bytes, or the link dropped after them).
#include "common/framing.h"
#include "common/transfer.h"
#include "common/verbs.h"

#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>
#include <optional>

namespace zv::test {

class FakeRelay : public QObject {
public:
    struct Ask {
        int link = 0;       // 0 for the first link opened, and so on
        QStringList fields; // the request as it arrived
        qint64 mark = -1;
        int piece = -1;
    };
    struct Reply {
        QByteArray bytes;
        bool dropAfter = false; // the link is closed once the bytes are sent
    };
    // nth counts the earlier requests for the same mark and piece.
    using Script = std::function<std::optional<Reply>(const Ask &ask, int nth)>;

    FakeRelay()
    {
        listening_ = server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection())
                accept(s);
        });
    }

    bool listening() const { return listening_; }
    quint16 port() const { return server_.serverPort(); }
    void setFile(const QString &code, const QByteArray &bytes)
    {
        code_ = code;
        file_ = bytes;
    }
    Script script;

    // The piece answer the relay would send for (mark, piece).
    QByteArray normalAnswer(qint64 mark, int piece) const
    {
        const qint64 from = mark * kMarkBytes + qint64(piece) * kPieceBytes;
        const qint64 inMark = markLength(file_.size(), mark) - qint64(piece) * kPieceBytes;
        const QByteArray bytes = file_.mid(from, std::max<qint64>(0, std::min<qint64>(kPieceBytes, inMark)));
        return renderPieceAnswer(code_, mark, piece, bytes);
    }

    QList<Ask> asks;
    int links() const { return int(sockets_.size()); }
    int asked(qint64 mark, int piece) const { return counts_.value({mark, piece}); }

private:
    struct Link {
        QTcpSocket *socket;
        FrameSplitter splitter;
        int index;
    };

    void accept(QTcpSocket *socket)
    {
        socket->setParent(this);
        const int index = int(sockets_.size());
        const std::int32_t key = 4000 + 17 * index;
        links_.push_back(std::make_unique<Link>(Link{socket, FrameSplitter(4096), index}));
        Link *link = links_.back().get();
        link->splitter.setKey(key);
        sockets_.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, link] { read(*link); });
        socket->write(encodeKeyFrame(key));
    }

    void read(Link &link)
    {
        link.splitter.append(link.socket->readAll());
        while (auto m = link.splitter.next()) {
            if (m->verb() != verb::kLink)
                continue;
            Ask ask{link.index, m->fields, m->field(3).toLongLong(), m->field(4).toInt()};
            asks.append(ask);
            const int nth = counts_[{ask.mark, ask.piece}]++;
            std::optional<Reply> reply = script ? script(ask, nth) : std::nullopt;
            if (!reply)
                reply = Reply{normalAnswer(ask.mark, ask.piece)};
            // In three writes, so that the answer arrives in pieces.
            const QByteArray &b = reply->bytes;
            const qsizetype third = b.size() / 3;
            link.socket->write(b.left(third));
            link.socket->flush();
            link.socket->write(b.mid(third));
            link.socket->flush();
            if (reply->dropAfter) {
                link.socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer server_;
    bool listening_ = false;
    QString code_;
    QByteArray file_;
    QList<QTcpSocket *> sockets_;
    std::vector<std::unique_ptr<Link>> links_;
    QMap<std::pair<qint64, int>, int> counts_;
};

} // namespace zv::test
