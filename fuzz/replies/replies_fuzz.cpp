// What the central server sends the client, fed to the control channel's
// receive path at arbitrary read boundaries, and every reply followed to the
// code that takes it: the login and registration replies, the search reply
// slot and its parser, the three address slots, the points and the key. A
// second input kind is one datagram of the detection servers.
//
// Byte 0: bit 0 picks the kind (0 the channel, 1 a detection reply); bits
// 1-7 and byte 1 the read sizes. A channel input is a list of records
// separated by 0x1E, each turned into wire bytes by its first byte:
//   0 the unscrambled "s_send_key" frame (the next four bytes are the key)
//   1 a frame of fields (separated by 0x1F) scrambled with the key
//   2 the same frame scrambled with a wrong key
//   3 the bytes as they are
// The sender follows the keys it sends, as the server does.
#include "client/core/clientstate.h"
#include "client/core/controlchannel.h"
#include "client/core/loginlogic.h"
#include "client/core/registration.h"
#include "client/download/linkstart.h"
#include "client/download/task.h"
#include "common/nat/natreply.h"
#include "common/verbs.h"

#include "fuzz/fuzzkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace zv;
using namespace zv::client;
using namespace zv::client::download;

namespace {

using fuzz::check;
using fuzz::fieldsOf;

std::int32_t keyAt(QByteArrayView b)
{
    quint32 k = 0;
    for (qsizetype i = 0; i < 4; ++i)
        k = k << 8 | (i < b.size() ? quint8(b[i]) : 0u);
    return std::int32_t(k);
}

struct World {
    QTemporaryDir dir;
    std::unique_ptr<ClientState> state;
    std::unique_ptr<ControlChannel> channel;
    int loginReplies = 0;
    int keys = 0;
    std::int32_t lastKey = -1;
    bool guest = false;

    World() { state = std::make_unique<ClientState>(dir.path() + u'/', DeployConfig{}); }

    // Each input is a connection of its own, as after a new connection
    // attempt: a new channel whose splitter waits for a key.
    void newChannel()
    {
        channel = std::make_unique<ControlChannel>(*state);
        state->connectionKey = -1;
        ControlChannel *c = channel.get();
        QObject::connect(c, &ControlChannel::loginReply, c, [this](const Message &m) { onLogin(m); });
        QObject::connect(c, &ControlChannel::registerReply, c, [](const Message &m) {
            check(m.verb() == verb::kRegisterReply && m.fields.size() >= 2, "a registration reply without its outcome");
            const RegisterReply r = parseRegisterReply(m);
            if (r.outcome == RegisterReply::Outcome::Registered)
                check(m.field(1) == u"u_register_ok" && m.fields.size() >= 3 && r.userId == m.field(2),
                      "registered without the user ID");
        });
        QObject::connect(c, &ControlChannel::searchReplyStored, c, [this] { takeSearchReply(); });
        QObject::connect(c, &ControlChannel::keyReceived, c, [this](std::int32_t key) {
            check(state->connectionKey.load() == key, "the key passed on is not the connection key");
            lastKey = key;
            ++keys;
        });
        QObject::connect(c, &ControlChannel::pointsReceived, c, [this](const QString &p) {
            check(state->points == p, "the points passed on are not the points kept");
        });
    }

    void onLogin(const Message &m)
    {
        ++loginReplies;
        check(m.verb() == verb::kLoginReply && m.fields.size() >= 2, "a login reply without its outcome");
        const LoginReply r = parseLoginReply(m);
        const bool ok = r.outcome == LoginReply::Outcome::Ok || r.outcome == LoginReply::Outcome::UpdateOk;
        const int shift = r.outcome == LoginReply::Outcome::UpdateOk ? 1 : 0;
        check(loginError(r.outcome).has_value()
                  == (r.outcome == LoginReply::Outcome::PasswordError || r.outcome == LoginReply::Outcome::EmailError
                      || r.outcome == LoginReply::Outcome::IdError),
              "a login error word for an outcome that is none");
        state->loginState = guest ? kLoginGuest : kLoginUser;
        guest = !guest;
        const bool applied = applyLoginOk(*state, m, shift, QStringLiteral("127.0.0.1"));
        if (ok) {
            check(applied, "a login reply read as successful lacks a line its profile needs");
            check(state->secondDetectionServer == m.fields.last(), "the second detection server is not the last field");
            check(state->profile.size() == kProfileFields, "the profile changed its size");
            if (state->loginState == kLoginUser)
                check(state->userId == m.field(2 + shift), "the user ID is not line 2");
            else
                check(state->userId == u"0", "a guest got a user ID");
        } else if (r.outcome == LoginReply::Outcome::Malformed) {
            check(!applyLoginOk(*state, m, m.field(1) == u"u_update_login_ok" ? 1 : 0, QString()),
                  "a reply too short to read was applied");
        }
    }

    void takeSearchReply()
    {
        const auto lines = state->searchReply.take();
        check(lines.has_value() && !lines->isEmpty() && lines->last() == u"|", "the search reply slot lacks its closing line");
        const auto reply = parseSearchReply(*lines);
        if (!reply)
            return;
        check(reply->sources.size() <= kMaxSources && reply->sources.size() <= reply->announcedSources,
              "more sources than announced or allowed");
        for (const SearchSource &s : reply->sources)
            check(s.id >= 0 && s.port >= 0 && s.port <= 65535, "a source outside its ranges");
        check(reply->size >= 0 && reply->size <= INT32_MAX, "a file size outside its range");
    }

    void takeSlots()
    {
        if (const auto relay = state->relayAddress.peek())
            check(relay->port != 0, "a relay reply with port 0 was stored");
        for (ReplySlot<AddressReply> *slot : {&state->relayAddress, &state->newPort, &state->binding}) {
            if (const auto a = slot->take())
                check(a->port >= 0 && a->port <= 65535, "an address reply's port outside 0 to 65535");
        }
    }
};

World &world()
{
    static int argc = 1;
    static char name[] = "replies_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static World w;
    return w;
}

void channel(QByteArrayView in, quint32 seed)
{
    World &w = world();
    w.newChannel();
    std::int32_t key = -1;
    QByteArray wire;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= in.size(); ++i) {
        if (i < in.size() && in[i] != '\x1e')
            continue;
        const QByteArrayView record = in.sliced(start, i - start);
        start = i + 1;
        if (record.isEmpty())
            continue;
        const QByteArrayView body = record.sliced(1);
        switch (quint8(record[0]) % 4) {
        case 0:
            key = keyAt(body);
            wire += encodeKeyFrame(key);
            break;
        case 1: {
            const QStringList fields = fieldsOf(body);
            wire += encodeFrame(fields, key);
            if (fields.value(0) == kSendKeyVerb) {
                if (const auto k = parseInt32(fields.value(1)))
                    key = *k;
            }
            break;
        }
        case 2:
            wire += encodeFrame(fieldsOf(body), key ^ 0x5A);
            break;
        default:
            wire += body.toByteArray();
            break;
        }
    }
    const qsizetype maxRead = 1 + qsizetype(seed % 97);
    const int keysBefore = w.keys;
    for (qsizetype at = 0; at < wire.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = std::min<qsizetype>(1 + qsizetype((seed >> 16) % quint32(maxRead)), wire.size() - at);
        w.channel->receive(QByteArrayView(wire).sliced(at, n));
        at += n;
        w.takeSlots();
        check(w.state->searchReply.isEmpty(), "a search reply left in its slot after it was taken");
    }
    if (w.keys > keysBefore)
        check(w.state->connectionKey.load() == w.lastKey, "the connection key is not the last key received");
}

void detectionReply(QByteArrayView datagram)
{
    const auto r = nat::parseNatReply(datagram);
    if (!r)
        return;
    check(!datagram.isEmpty() && datagram.size() <= nat::kMaxReplyBytes, "a reply of a size that is dropped was read");
    if (r->kind != nat::NatReply::Kind::ChangeRequest)
        check(r->mapped.isEmpty(), "a mapped address in a reply that carries none");
    const QString ip = nat::mappedIp(r->mapped);
    check(r->mapped.startsWith(ip) && !ip.contains(u':'), "the mapped address's IP is not its part before the colon");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    if (data[0] & 1)
        detectionReply(rest);
    else
        channel(rest, quint32(data[0] >> 1) << 8 | data[1]);
    return 0;
}
