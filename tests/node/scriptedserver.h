/*
 * Tests set the public flags and fields before the node connects, then read what arrived from
 * received, datagrams, lastUdpPeer and lastUdpPort. Only the newest TCP connection is served: each
 * accepted connection replaces socket and gets a fresh FrameSplitter, and reads on an older socket
 * are dropped. The same key is sent in the key frame, used to split incoming frames and used to
 * encode every reply, so it must be set before a connection is accepted. Replies from sendMessage
 * and sendRaw go to the newest socket, or nowhere once it has closed, because socket is a
 * QPointer.
 */
#pragma once
// A scripted central server for the node's tests: a TCP listener that sends
// "s_send_key" to every connection (unless told to stay silent), collects the
// node's messages, and a UDP socket that records the node's datagrams and
// answers the NAT detection requests as a server that sees no NAT.
#include "common/framing.h"
#include "common/transfer.h"
#include "tests/support/sandbox.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <memory>

namespace zv::node::test {

class ScriptedServer : public QObject {
public:
    // With port 0 the system picks the TCP port, which tcpPort reports. Passing another server's
    // port puts two listeners on one port at different loopback addresses. The UDP socket always
    // takes a system-chosen port on the same address.
    explicit ScriptedServer(const QString &address = QStringLiteral("127.0.0.1"), quint16 port = 0)
    {
        tcp.listen(QHostAddress(address), port);
        udp.bind(QHostAddress(address), 0);
        connect(&tcp, &QTcpServer::newConnection, this, [this] {
            // The loop takes every pending connection, so several connections arriving before one
            // signal are all counted.
            while (QTcpSocket *s = tcp.nextPendingConnection()) {
                ++connections;
                socket = s;
                // A new splitter per connection keeps bytes left from an older connection out of
                // the new stream.
                splitter = std::make_unique<FrameSplitter>();
                splitter->setKey(key);
                // With sendKey false the connection stays open but silent, and the node never
                // receives a key.
                if (sendKey)
                    s->write(encodeKeyFrame(key));
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    // Once a newer connection has become current, data from the older socket is
                    // ignored.
                    if (s != socket)
                        return;
                    splitter->append(s->readAll());
                    // next() yields one whole message at a time, so a read holding several
                    // messages, or only part of one, is handled by looping until nothing whole
                    // remains.
                    while (auto m = splitter->next()) {
                        // Every message is recorded before any automatic reply goes out.
                        received.append(m->fields);
                        if (autoLogin)
                            answerLogin(m->fields);
                        if (autoConfirm && m->verb() == QStringLiteral("C_UPDATE0.5"))
                            sendMessage({QStringLiteral("s_c_update_reply0.5")});
                    }
                });
            }
        });
        connect(&udp, &QUdpSocket::readyRead, this, [this] {
            while (udp.hasPendingDatagrams()) {
                const QNetworkDatagram d = udp.receiveDatagram(4096);
                // The sender is reduced to its IPv4 form so that lastUdpPeer and the echoed
                // address hold a dotted address.
                const QString from = QHostAddress(d.senderAddress().toIPv4Address()).toString();
                datagrams.append(d.data());
                lastUdpPeer = from;
                lastUdpPort = quint16(d.senderPort());
                // Only an exact match is answered. The reply carries the address and port the
                // server saw, in the form "s_re_change_request0.5", CRLF, "address:port", CRLF;
                // they equal the node's own, which is why the server looks like it sees no NAT.
                if (d.data() == "C_CHANGE_REQUEST0.5")
                    udp.writeDatagram("s_re_change_request0.5\r\n" + from.toLatin1() + ':'
                                          + QByteArray::number(d.senderPort()) + "\r\n",
                                      d.senderAddress(), quint16(d.senderPort()));
                else if (d.data() == "C_CHANGE_IP_PORT0.5")
                    udp.writeDatagram("s_re_change_ip_port0.5\r\n", d.senderAddress(), quint16(d.senderPort()));
            }
        });
    }

    // A CF_LOGIN0.3 is answered with newId, newKey, an empty field and secondServer; a CC_LOGIN0.3
    // with secondServer and "1" when rebuild is set, else "0". Any other verb gets no reply.
    void answerLogin(const QStringList &m)
    {
        if (m.value(0) == QStringLiteral("CF_LOGIN0.3"))
            sendMessage({QStringLiteral("s_cf_login_reply0.5"), QString::number(newId), newKey, QString(), secondServer});
        else if (m.value(0) == QStringLiteral("CC_LOGIN0.3"))
            sendMessage({QStringLiteral("s_cc_login_reply0.5"), secondServer, rebuild ? QStringLiteral("1") : QStringLiteral("0")});
    }
    void sendMessage(const QStringList &fields)
    {
        if (socket)
            socket->write(encodeFrame(fields, key));
    }
    void sendRaw(const QByteArray &bytes)
    {
        if (socket)
            socket->write(bytes);
    }
    // Matching messages are returned in the order they arrived.
    QList<QStringList> withVerb(const QString &verb) const
    {
        QList<QStringList> out;
        for (const auto &m : received)
            if (m.value(0) == verb)
                out.append(m);
        return out;
    }
    QList<QByteArray> udpWithPrefix(const QByteArray &prefix) const
    {
        QList<QByteArray> out;
        for (const auto &d : datagrams)
            if (d.startsWith(prefix) && (!prefix.isEmpty() || d.isEmpty()))
                out.append(d);
        return out;
    }
    quint16 tcpPort() const { return tcp.serverPort(); }
    quint16 udpPort() const { return udp.localPort(); }

    QTcpServer tcp;
    QUdpSocket udp;
    QPointer<QTcpSocket> socket;
    std::unique_ptr<FrameSplitter> splitter;
    // Must match the node's side of the framing; it is read whenever a frame is built or a
    // connection is accepted.
    std::int32_t key = 1234567;
    bool sendKey = true;
    bool autoLogin = true;
    bool autoConfirm = false;
    bool rebuild = false;
    qint32 newId = 4711;
    QString newKey = QStringLiteral("key4711");
    QString secondServer = QStringLiteral("127.0.0.2");
    // Counts accepted connections, including ones never sent a key, so tests can see
    // reconnections.
    int connections = 0;
    QList<QStringList> received;
    QList<QByteArray> datagrams;
    QString lastUdpPeer;
    quint16 lastUdpPort = 0;
};

} // namespace zv::node::test
