/*
 * Each accepted socket gets its own head buffer; once the blank line after the request head
 * arrives, answer() parses it, appends it to requests, writes the whole response and closes. Tests
 * fill resources before a client connects and read requests afterwards. Paths are matched exactly
 * as they appear on the request line, query included.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the web-source downloads: HEAD and
// GET of the resources it is given, byte ranges ("bytes=N-") answered with
// 206 where allowed, a body cut short after some bytes, and 404 for anything
// else. One request per connection; every request is recorded.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace zv::test {

class TestHttpServer : public QObject {
public:
    struct Resource {
        QByteArray body;
        bool ranges = true;   // answer "Range: bytes=N-" with 206
        qint64 cutAfter = -1; // >= 0: announce the whole length, send this many body bytes, close
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray range;     // the Range header's value, empty when none
    };

    TestHttpServer()
    {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = server_.nextPendingConnection())
                accept(s);
        });
        // Port 0 lets the system pick a free port, which url() reads back through serverPort(); if
        // listening fails, listening() is false.
        server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    bool listening() const { return server_.isListening(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

    QMap<QByteArray, Resource> resources;
    QList<Request> requests;

private:
    void accept(QTcpSocket *s)
    {
        // The buffer is shared with the readyRead lambda, so it lives as long as the connection
        // and gathers a head that arrives over several reads.
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            *buffer += s->readAll();
            // A head that never ends would grow without bound; at 64 KiB the connection is dropped
            // without an answer or a record.
            if (buffer->size() > 64 * 1024) {
                s->abort();
                return;
            }
            // Only the head matters; any request body is ignored.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            answer(s, buffer->left(end));
            buffer->clear();
        });
    }

    void answer(QTcpSocket *s, const QByteArray &head)
    {
        // Splitting on '\n' and trimming each line also removes the '\r' of CRLF.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        Request r{first.value(0), first.value(1), {}};
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // The header name is matched case-insensitively, and a later Range line replaces an
            // earlier one.
            if (line.toLower().startsWith("range:"))
                r.range = line.mid(6).trimmed();
        }
        requests.append(r);
        const bool head_ = r.method == "HEAD";
        const auto it = resources.constFind(r.path);
        if (it == resources.cend()) {
            const QByteArray body = "<html>not found</html>";
            s->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
                     + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
            if (!head_)
                s->write(body);
            s->disconnectFromHost();
            return;
        }
        const Resource &res = *it;
        const qint64 size = res.body.size();
        qint64 from = 0;
        // Only the open-ended form counts. For a 5000-byte body, "bytes=1000-" gives n=1000: 206,
        // Content-Length 4000, Content-Range bytes 1000-4999/5000. "bytes=0-", an n at or past the
        // size, or "bytes=10-20" all get a plain 200 with the whole body.
        if (res.ranges && r.range.startsWith("bytes=") && r.range.endsWith('-')) {
            bool ok = false;
            const qint64 n = r.range.mid(6, r.range.size() - 7).toLongLong(&ok);
            if (ok && n > 0 && n < size)
                from = n;
        }
        QByteArray header = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        header += "Content-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(size - from) + "\r\n";
        if (from > 0)
            header += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(size - 1) + '/'
                      + QByteArray::number(size) + "\r\n";
        if (res.ranges)
            header += "Accept-Ranges: bytes\r\n";
        header += "Connection: close\r\n\r\n";
        s->write(header);
        if (!head_) {
            qint64 length = size - from;
            // The header still announces size - from. cutAfter counts from the range start: with
            // from 1000 and cutAfter 1500, 1500 of the 4000 announced bytes are sent.
            if (res.cutAfter >= 0)
                length = std::min(length, res.cutAfter);
            s->write(res.body.mid(from, length));
        }
        // disconnectFromHost closes once the written data has gone out, and the disconnected
        // signal then deletes the socket.
        s->disconnectFromHost();
    }

    QTcpServer server_;
};

} // namespace zv::test
