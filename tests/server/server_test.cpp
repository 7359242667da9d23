// The real server on loopback, spoken to over sockets with the channel framing.
#include "server/password.h"
#include "server/relayframe.h"
#include "tests/server/serverhelpers.h"
#include "tests/support/sandbox.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zv;
using namespace zv::test;

namespace {

// Drives a running server end to end over loopback TCP, UDP, relay and HTTP sockets, and checks
// its replies, its stored rows and the users' points. SetUp starts a fresh ServerFixture for each
// test, and TearDown prints that server's output only when the test failed. The helpers open
// FrameClient connections, log in as a guest or by ID, and bring up a node: a registered computer
// whose control connection is logged in, plus a UDP socket registered with C_UDP_LOGIN_TYPE0.5.
// Other helpers read or change the server's SQLite file while the server runs. The parameterised
// suites derive from this fixture and run tables of login errors and NAT reply cases against the
// same setup.
class ServerE2E : public ::testing::Test {
protected:
    // An ASSERT here ends the test before any body code runs. The server's output is attached so a
    // failed start shows its cause.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.output().toStdString(); }
    void TearDown() override
    {
        // Passing tests stay quiet; the server log is written to stderr only after a failure.
        if (HasFailure())
            std::cerr << server.output().toStdString();
    }

    // A failed connection is only a non-fatal EXPECT, so the pointer is still returned and the
    // caller's next request fails visibly instead.
    std::unique_ptr<FrameClient> connectClient()
    {
        auto c = std::make_unique<FrameClient>();
        EXPECT_TRUE(c->connectTo(server.address(), server.tcpPort()));
        return c;
    }

    std::unique_ptr<FrameClient> guest()
    {
        auto c = connectClient();
        // Logs in as a guest: ID 0 with an empty password. The IdZeroWithPassword case shows that
        // ID 0 with a password is refused with "id error".
        const auto r = c->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QStringLiteral("0"), QString()},
                                  QStringLiteral("s_u_login_reply0.5"));
        EXPECT_TRUE(r && r->field(1) == u"u_login_ok");
        return c;
    }

    // A node: control connection logged in, and its UDP socket registered.
    struct Node {
        std::unique_ptr<FrameClient> control;
        NodeLogin login;
        std::unique_ptr<QUdpSocket> udp;
    };
    // The NAT type is sent as the last line of the UDP registration. It comes back as the last
    // field of search replies, so a node started with 3 is reported as "3".
    Node startNode(int natType = 3)
    {
        Node n;
        n.control = connectClient();
        // Logs the computer in on its control connection first. This has to happen before the UDP
        // registration, because a registration for a computer not logged in from that address gets
        // no answer.
        n.login = registerComputer(*n.control);
        EXPECT_GT(n.login.id, 0);
        n.udp = std::make_unique<QUdpSocket>();
        // Port 0 lets the system choose a free port. That chosen port is the endpoint the server
        // later hands out for this node.
        EXPECT_TRUE(n.udp->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QByteArray reg = "C_UDP_LOGIN_TYPE0.5\r\n" + QByteArray::number(n.login.id) + "\r\n127.0.0.1\r\n"
                               + QByteArray::number(n.udp->localPort()) + "\r\n" + QByteArray::number(natType) + "\r\n";
        n.udp->writeDatagram(reg, QHostAddress(server.address()), server.udpPort());
        const auto ok = receive(*n.udp);
        // The acknowledgement must be exactly the verb, with no line ending and no other fields.
        EXPECT_TRUE(ok && ok->data() == "s_port_update_ok0.5");
        return n;
    }

    // Returns nullopt when nothing arrives in time. Tests pass a short timeout to assert that the
    // server stayed silent.
    static std::optional<QNetworkDatagram> receive(QUdpSocket &s, int timeoutMs = 3000)
    {
        if (!waitFor([&] { return s.hasPendingDatagrams(); }, timeoutMs))
            return std::nullopt;
        return s.receiveDatagram();
    }

    // Points at the same file the running server writes to, under the fixture's data directory.
    QString databasePath() const { return server.dataDir() + QStringLiteral("/data/zorvan-server.db"); }

    // Runs one statement on the server's database (next to the running server).
    QStringList sql(const char *statement, const QStringList &params = {})
    {
        // Opens a separate read-write connection for each call, so each statement runs next to the
        // server's own connection and commits on its own.
        sqlite3 *db = nullptr;
        QStringList rows;
        // SQLite can hand back a handle even when opening fails, so the handle is closed before
        // returning the empty result.
        if (sqlite3_open_v2(databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open the server database";
            sqlite3_close(db);
            return rows;
        }
        // While the server holds a lock, the statement waits up to five seconds instead of failing
        // at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, statement, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // Parameters are bound as text in list order to placeholders 1, 2, and so on. The UTF-8
        // copies are kept alive in bound for the whole binding loop.
        QList<QByteArray> bound;
        for (int i = 0; i < params.size(); ++i) {
            bound.append(params[i].toUtf8());
            sqlite3_bind_text(st, i + 1, bound.last().constData(), int(bound.last().size()), SQLITE_TRANSIENT);
        }
        int rc = 0;
        // Only the first column of each row is collected. A statement that yields no rows, such as
        // an UPDATE, returns an empty list.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        // Stepping must end in SQLITE_DONE. Any other code is reported together with SQLite's
        // message.
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }
    // value(0) yields an empty string when no user has this ID.
    QString storedHash(qint64 id) { return sql("SELECT password_hash FROM users WHERE id = ?", {QString::number(id)}).value(0); }

    // Logs in by ID on an existing connection. The result is nullopt when no login reply arrives.
    std::optional<Message> logIn(FrameClient &c, qint64 id, const QString &password)
    {
        return c.request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), password},
                         QStringLiteral("s_u_login_reply0.5"));
    }

    // Each test gets its own server and data directory. Tests that need other start options start
    // an extra ServerFixture themselves.
    ServerFixture server;
};

// Registers an account, checks that duplicate e-mails are refused, logs in by ID, by e-mail and as
// a guest, and counts the reply fields of each.
TEST_F(ServerE2E, RegisterThenLogInByIdByEmailAndAsGuest)
{
    auto c = connectClient();
    const auto reg = c->request(registration(QStringLiteral("Teacher@School.cn"), QStringLiteral("s3cret"),
                                             {QStringLiteral("教龄十年"), QStringLiteral("喜欢分享")}),
                                QStringLiteral("s_u_register_reply0.5"));
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg->field(1), u"u_register_ok");
    const qint64 id = reg->field(2).toLongLong();
    // Registered IDs start at 10000 or above. The reply is verb, outcome, ID and the server's
    // alternate address.
    EXPECT_GE(id, 10000);
    EXPECT_EQ(reg->field(3), server.altAddress());
    EXPECT_EQ(reg->fields.size(), 4);

    // An address that differs only in letter case counts as the same e-mail. The refusal is a
    // two-field reply.
    const auto again = c->request(registration(QStringLiteral("teacher@school.CN"), QStringLiteral("x")), QStringLiteral("s_u_register_reply0.5"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fields, (QStringList{QStringLiteral("s_u_register_reply0.5"), QStringLiteral("e_mail already exist")}));
    // IDs are handed out one after another, so the next registration gets id + 1.
    EXPECT_EQ(registerUser(server, QStringLiteral("second@school.cn"), QStringLiteral("pw")), id + 1);

    // Both login kinds use the same password. The e-mail is given in lowercase although it was
    // registered with capitals.
    const QList<QStringList> logins{{QStringLiteral("ID"), QString::number(id)}, {QStringLiteral("E_MAIL"), QStringLiteral("teacher@school.cn")}};
    for (const QStringList &how : logins) {
        auto l = connectClient();
        const auto r = l->request(QStringList{QStringLiteral("U_LOGIN0.3")} + how + QStringList{QStringLiteral("s3cret")},
                                  QStringLiteral("s_u_login_reply0.5"));
        ASSERT_TRUE(r) << how.join(u' ').toStdString();
        ASSERT_EQ(r->field(1), u"u_login_ok");
        // 21 lines with the closing line, plus the two description lines.
        EXPECT_EQ(r->fields.size() + 1, 23);
        // The reply keeps the e-mail in the case it was registered with, even when the login used
        // lowercase.
        EXPECT_EQ(r->field(2), QString::number(id));
        EXPECT_EQ(r->field(3), u"Teacher@School.cn");
        // These profile fields and the two description lines at 19 and 20 are the values the
        // registration call above put in.
        EXPECT_EQ(r->field(4), u"小王");
        EXPECT_EQ(r->field(10), u"男");
        EXPECT_EQ(r->field(16), u"数学");
        EXPECT_EQ(r->field(18), u"0");
        EXPECT_EQ(r->field(19), u"教龄十年");
        EXPECT_EQ(r->field(20), u"喜欢分享");
        EXPECT_EQ(r->fields.last(), server.altAddress());
        // A points update follows each successful login. A new account holds 10 points.
        const auto points = l->waitFor(QStringLiteral("s_u_jifen_update0.5"));
        ASSERT_TRUE(points);
        EXPECT_EQ(points->field(1), u"10");
    }

    // The guest reply carries ID 0 and two fields fewer than a registered user's reply, but it
    // still ends with the alternate address.
    auto g = connectClient();
    const auto r = g->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QStringLiteral("0"), QString()}, QStringLiteral("s_u_login_reply0.5"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field(1), u"u_login_ok");
    EXPECT_EQ(r->field(2), u"0");
    EXPECT_EQ(r->fields.size() + 1, 21);
    EXPECT_EQ(r->fields.last(), server.altAddress());
}

// One row of the login error table. The strings are UTF-8, and outcome is the exact second field
// the reply must carry.
struct LoginError {
    const char *name;
    const char *kind;
    const char *who;   // "$" stands for the registered ID
    const char *password;
    const char *outcome;
};

// gtest prints a parameter with this function, so a failure shows the case name instead of raw
// bytes.
void PrintTo(const LoginError &e, std::ostream *os)
{
    *os << e.name;
}

// Each parameter runs as its own test, with a fresh server from the base fixture.
class ServerLoginErrors : public ServerE2E, public ::testing::WithParamInterface<LoginError> {};

TEST_P(ServerLoginErrors, Outcome)
{
    const qint64 id = registerUser(server, QStringLiteral("known@school.cn"), QStringLiteral("right"));
    ASSERT_GT(id, 0);
    const LoginError &e = GetParam();
    QString who = QString::fromUtf8(e.who);
    who.replace(u'$', QString::number(id));
    auto c = connectClient();
    const auto r = c->request({QStringLiteral("U_LOGIN0.3"), QString::fromUtf8(e.kind), who, QString::fromUtf8(e.password)},
                              QStringLiteral("s_u_login_reply0.5"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fields, (QStringList{QStringLiteral("s_u_login_reply0.5"), QString::fromUtf8(e.outcome)}));
    // A refused login sends no points.
    EXPECT_TRUE(c->quietFor(200));
}

// The name lambda turns each row's name into the test name, so names must be unique identifiers.
// WrongPasswordByEmail differs from the real password only in its first letter's case, so
// passwords are compared case-sensitively. IdZeroWithPassword shows that ID 0 counts as a guest
// only with an empty password.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerLoginErrors,
    ::testing::Values(LoginError{"WrongPasswordById", "ID", "$", "wrong", "pass_word error"},
                      LoginError{"EmptyPasswordById", "ID", "$", "", "pass_word error"},
                      LoginError{"WrongPasswordByEmail", "E_MAIL", "known@school.cn", "Right", "pass_word error"},
                      LoginError{"UnknownId", "ID", "99999", "right", "id error"},
                      LoginError{"IdNotANumber", "ID", "abc", "right", "id error"},
                      LoginError{"IdZeroWithPassword", "ID", "0", "right", "id error"},
                      LoginError{"UnknownEmail", "E_MAIL", "nobody@school.cn", "right", "e_mail error"}),
    [](const auto &info) { return std::string(info.param.name); });

// Changes the password and the profile, stores feedback, and tries to change another account's
// password from the same connection. It then checks the logins and the database.
TEST_F(ServerE2E, AccountChangesAreStoredAndPasswordsHashed)
{
    const qint64 id = registerUser(server, QStringLiteral("change@school.cn"), QStringLiteral("old-pass"));
    ASSERT_GT(id, 0);
    auto c = connectClient();
    // The connection must be logged in as id before the changes. The change aimed at another ID
    // later is expected to have no effect.
    ASSERT_TRUE(c->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), QStringLiteral("old-pass")},
                           QStringLiteral("s_u_login_reply0.5")));
    // These messages are sent without waiting for replies. The quietFor at the end of the block
    // gives the server time to handle them before anything is checked.
    c->send({QStringLiteral("U_NEWPASS0.5"), QString::number(id), QStringLiteral("new-pass")});
    // The ID is followed by seventeen profile values. The login reply later shows the nickname at
    // field 4, the gender at 10, the subject at 16 and the description at 19.
    c->send({QStringLiteral("U_UPDATEUSERDATE0.5"), QString::number(id), QStringLiteral("新昵称"), QStringLiteral("全名"), QStringLiteral("女"),
             QStringLiteral("id"), QStringLiteral("1990"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("上海"), QStringLiteral("上海"),
             QStringLiteral("徐汇"), QStringLiteral("二中"), QStringLiteral("组长"), QStringLiteral("英语"), QStringLiteral("021"),
             QStringLiteral("1"), QStringLiteral("新说明")});
    // The last two fields of the feedback are stored as one body joined by CRLF, as checked below.
    c->send({QStringLiteral("U_FEEDBACK0.5"), QStringLiteral("建议"), QStringLiteral("2"), QStringLiteral("很好用"), QStringLiteral("谢谢")});
    // Another user's password cannot be changed from this connection.
    const qint64 other = registerUser(server, QStringLiteral("other@school.cn"), QStringLiteral("other-pass"));
    c->send({QStringLiteral("U_NEWPASS0.5"), QString::number(other), QStringLiteral("hijacked")});
    // The return value is ignored; the call only serves as a pause.
    c->quietFor(300);

    // A new connection checks the stored state independently of the session that made the changes.
    auto l = connectClient();
    const auto bad = l->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), QStringLiteral("old-pass")}, QStringLiteral("s_u_login_reply0.5"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->field(1), u"pass_word error");
    const auto ok = l->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), QStringLiteral("new-pass")}, QStringLiteral("s_u_login_reply0.5"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->field(1), u"u_login_ok");
    EXPECT_EQ(ok->field(3), u"change@school.cn");
    EXPECT_EQ(ok->field(4), u"新昵称");
    EXPECT_EQ(ok->field(10), u"女");
    EXPECT_EQ(ok->field(16), u"英语");
    EXPECT_EQ(ok->field(19), u"新说明");
    // The other account still accepts its original password, so the second U_NEWPASS0.5 changed
    // nothing.
    const auto otherLogin = l->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(other), QStringLiteral("other-pass")}, QStringLiteral("s_u_login_reply0.5"));
    ASSERT_TRUE(otherLogin);
    EXPECT_EQ(otherLogin->field(1), u"u_login_ok");

    // The database holds salted hashes and the feedback.
    sqlite3 *db = nullptr;
    // Opens the file read-only through the same path that databasePath() builds.
    ASSERT_EQ(sqlite3_open_v2((server.dataDir() + QStringLiteral("/data/zorvan-server.db")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT password_hash FROM users ORDER BY id", -1, &st, nullptr);
    QStringList hashes;
    while (sqlite3_step(st) == SQLITE_ROW)
        hashes << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT body FROM feedback", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // The two feedback text fields come back as one body with CRLF between them.
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))), QStringLiteral("很好用\r\n谢谢"));
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_EQ(hashes.size(), 2);
    for (const QString &h : hashes) {
        // Every stored hash must be an Argon2id string. Since both passwords contain "pass", no
        // stored hash may contain it.
        EXPECT_TRUE(h.startsWith(u"$argon2id$")) << h.toStdString();
        EXPECT_FALSE(h.contains(u"pass"));
    }
}

// An account of an older server keeps its PBKDF2 hash until its owner logs
// in with the right password; then it holds an Argon2id hash instead.
TEST_F(ServerE2E, LegacyPbkdf2HashLogsInAndIsRenewedAsArgon2idOnlyByTheRightPassword)
{
    // The placeholder password only creates the account. Its hash is then overwritten directly in
    // the database with a PBKDF2 hash of another password.
    const qint64 id = registerUser(server, QStringLiteral("old@school.cn"), QStringLiteral("placeholder"));
    ASSERT_GT(id, 0);
    const QString legacy = server::hashPasswordPbkdf2(QStringLiteral("legacy-pass"));
    sql("UPDATE users SET password_hash = ? WHERE id = ?", {legacy, QString::number(id)});
    ASSERT_EQ(storedHash(id), legacy);

    auto c = connectClient();
    // The wrong password differs only in the case of its last letter. It must fail and leave the
    // legacy hash untouched.
    const auto wrong = logIn(*c, id, QStringLiteral("legacy-pasS"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->field(1), u"pass_word error");
    EXPECT_EQ(storedHash(id), legacy) << "a wrong password renewed the hash";

    // A successful login with the legacy hash is expected to replace it with an Argon2id hash.
    const auto ok = logIn(*c, id, QStringLiteral("legacy-pass"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->field(1), u"u_login_ok");
    const QString renewed = storedHash(id);
    EXPECT_TRUE(renewed.startsWith(u"$argon2id$")) << renewed.toStdString();
    EXPECT_FALSE(renewed.contains(u"legacy"));
    // The renewed hash verifies the same password, and only that one.
    auto d = connectClient();
    const auto again = logIn(*d, id, QStringLiteral("legacy-pass"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->field(1), u"u_login_ok");
    // The hashes are salted, so a second rehash would change the stored string. An unchanged
    // string shows that a current hash is left alone.
    EXPECT_EQ(storedHash(id), renewed) << "a hash of today's kind and cost was renewed again";
    // The placeholder, which was never the account's password after the overwrite, is still
    // refused.
    const auto bad = logIn(*d, id, QStringLiteral("placeholder"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->field(1), u"pass_word error");
}

// CF_LOGIN0.3 registers a new computer and answers with its ID and key. After that the computer
// logs in with loginComputer, and wrong credentials get no reply.
TEST_F(ServerE2E, ComputerFirstRegistrationThenLoginAndWrongKey)
{
    auto c = connectClient();
    const auto cf = c->request({QStringLiteral("CF_LOGIN0.3"), QStringLiteral("46000!1!0!0!"), QStringLiteral("127.0.0.1"), QStringLiteral("5000")},
                               QStringLiteral("s_cf_login_reply0.5"));
    ASSERT_TRUE(cf);
    // The reply has five fields: verb, computer ID, key, an unchecked field, and the alternate
    // address.
    ASSERT_EQ(cf->fields.size(), 5);
    const NodeLogin n{cf->field(1).toLongLong(), cf->field(2)};
    EXPECT_GT(n.id, 0);
    // The key has at least 16 characters and is not the literal "1".
    EXPECT_GE(n.key.size(), 16);
    EXPECT_NE(n.key, u"1");
    EXPECT_EQ(cf->field(4), server.altAddress());

    auto d = connectClient();
    const auto cc = loginComputer(*d, n);
    ASSERT_TRUE(cc);
    // A computer the server holds no full index for is asked to rebuild.
    EXPECT_EQ(cc->fields, (QStringList{QStringLiteral("s_cc_login_reply0.5"), server.altAddress(), QStringLiteral("1")}));
    // The empty batch of type 3 must be answered. After it, the next computer login no longer asks
    // for a rebuild: its field 2 becomes "0".
    ASSERT_TRUE(d->request(batch(n.id, 3, {}), QStringLiteral("s_c_update_reply0.5")));

    auto e = connectClient();
    const auto again = loginComputer(*e, n);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->field(2), u"0");

    auto w = connectClient();
    // A wrong key and an unknown ID each get no reply within 800 ms, so loginComputer returns
    // empty.
    EXPECT_FALSE(loginComputer(*w, NodeLogin{n.id, n.key + QStringLiteral("x")}, 800));
    EXPECT_FALSE(loginComputer(*w, NodeLogin{n.id + 1000, n.key}, 800));
    // Without a login its batches are not stored.
    EXPECT_FALSE(w->request(batch(n.id, 3, {}), QStringLiteral("s_c_update_reply0.5"), 800));
}

// Announces three records from one node, looks them up as a guest, removes one, checks port
// brokering, and finally drops the node.
TEST_F(ServerE2E, BatchOfThreeThenLookUpReturnsMetadataAndTheNode)
{
    Node node = startNode(3);
    const QString codeA = QStringLiteral("70000!100!-20!0!");
    const QString codeB = QStringLiteral("2000!5!6!0!");
    const QString codeC = QStringLiteral("3000!7!8!0!");
    // Batch type 1 adds records. The fifth argument of each record comes back as field 3 of the
    // search reply: 4, 2 and 0.
    const auto reply = node.control->request(
        batch(node.login.id, 1,
              {record(QStringLiteral("方程练习.doc"), 70000, codeA, 1, 4, {QStringLiteral("第一课时"), QStringLiteral("含答案")}, 10001),
               record(QStringLiteral("b.ppt"), 2000, codeB, 1, 2), record(QStringLiteral("c.xls"), 3000, codeC, 4, 0)}),
        QStringLiteral("s_c_update_reply0.5"));
    ASSERT_TRUE(reply);

    auto client = guest();
    // A search by code together with the file name.
    const auto r = client->request({QStringLiteral("U_SEARCH0.5"), codeA, QStringLiteral("方程练习.doc")}, QStringLiteral("s_u_search_reply0.5"));
    ASSERT_TRUE(r);
    // The reply carries the count 1, the size and the rating, then metadata fields and the number
    // of note lines (2) followed by both notes. After a "0" come the source node's ID, address,
    // UDP port and NAT type, the last three as startNode registered them.
    const QStringList expected{QStringLiteral("s_u_search_reply0.5"), QStringLiteral("1"), QStringLiteral("70000"), QStringLiteral("4"),
                               QStringLiteral("数学"), QStringLiteral("初中"), QStringLiteral("人民教育出版社"), QStringLiteral("七年级"),
                               QStringLiteral("第三章"), QStringLiteral("3.1"), QStringLiteral("一元一次方程"), QString(), QStringLiteral("试卷"),
                               QStringLiteral("2"), QStringLiteral("第一课时"), QStringLiteral("含答案"), QStringLiteral("0"),
                               QString::number(node.login.id), QStringLiteral("127.0.0.1"), QString::number(node.udp->localPort()), QStringLiteral("3")};
    EXPECT_EQ(r->fields, expected);
    // The other two records are found with an empty name field. Only the count, size and rating
    // are compared.
    for (const auto &[code, size, rating] : {std::tuple{codeB, 2000, 2}, std::tuple{codeC, 3000, 0}}) {
        const auto s = client->request({QStringLiteral("U_SEARCH0.5"), code, QString()}, QStringLiteral("s_u_search_reply0.5"));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->field(1), u"1");
        EXPECT_EQ(s->field(2), QString::number(size));
        EXPECT_EQ(s->field(3), QString::number(rating));
    }

    // Removal, and a code nobody holds.
    ASSERT_TRUE(node.control->request(batch(node.login.id, 2, {record(QStringLiteral("b.ppt"), 2000, codeB, 2)}),
                                      QStringLiteral("s_c_update_reply0.5")));
    // A removed code and a code that was never indexed both get the two-field reply with count
    // "0".
    for (const QString &code : {codeB, QStringLiteral("1!1!1!0!")}) {
        const auto s = client->request({QStringLiteral("U_SEARCH0.5"), code, QStringLiteral("b.ppt")}, QStringLiteral("s_u_search_reply0.5"));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->fields, (QStringList{QStringLiteral("s_u_search_reply0.5"), QStringLiteral("0")}));
    }

    // Port brokering answers the node's public and binding endpoints.
    const auto np = client->request({QStringLiteral("U_ASKFOR_NEWPORT0.5"), QString::number(node.login.id)}, QStringLiteral("s_reply_newport0.5"));
    ASSERT_TRUE(np);
    EXPECT_EQ(np->fields, (QStringList{QStringLiteral("s_reply_newport0.5"), QStringLiteral("127.0.0.1"), QString::number(node.udp->localPort())}));
    // Only the address of the binding reply is checked.
    const auto bp = client->request({QStringLiteral("U_ASKFOR_BINDING0.5"), QString::number(node.login.id)}, QStringLiteral("s_reply_binding0.5"));
    ASSERT_TRUE(bp);
    EXPECT_EQ(bp->field(1), u"127.0.0.1");

    // Once the node is gone it is no source any more.
    node.control.reset();
    ASSERT_TRUE(waitFor([&] {
        const auto s = client->request({QStringLiteral("U_SEARCH0.5"), codeA, QString()}, QStringLiteral("s_u_search_reply0.5"));
        return s && s->field(1) == u"0";
    }));
}

// A brokered download report moves one point from the taker to the record's owner. A guest's
// report and a repeated report move nothing.
TEST_F(ServerE2E, DownloadReportsMoveThePoints)
{
    const qint64 owner = registerUser(server, QStringLiteral("owner@school.cn"), QStringLiteral("pw"));
    const qint64 taker = registerUser(server, QStringLiteral("taker@school.cn"), QStringLiteral("pw"));
    Node node = startNode(3);
    const QString code = QStringLiteral("5000!1!1!0!");
    // The record belongs to owner and has rating 5. The reports below move one point for it.
    ASSERT_TRUE(node.control->request(batch(node.login.id, 1, {record(QStringLiteral("好.doc"), 5000, code, 1, 5, {}, owner)}),
                                      QStringLiteral("s_c_update_reply0.5")));
    auto o = connectClient();
    ASSERT_TRUE(o->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(owner), QStringLiteral("pw")}, QStringLiteral("s_u_login_reply0.5")));
    // Each login is followed by a points update. Waiting for it here means the next waitFor sees
    // only the update caused by the download.
    ASSERT_TRUE(o->waitFor(QStringLiteral("s_u_jifen_update0.5")));
    auto t = connectClient();
    ASSERT_TRUE(t->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(taker), QStringLiteral("pw")}, QStringLiteral("s_u_login_reply0.5")));
    ASSERT_TRUE(t->waitFor(QStringLiteral("s_u_jifen_update0.5")));

    // A guest's report (the attack: minting points for the sharer) moves nothing.
    auto g = connectClient();
    ASSERT_TRUE(g->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QStringLiteral("0"), QString()}, QStringLiteral("s_u_login_reply0.5")));
    g->send({QStringLiteral("U_DOWNLOADED0.5"), code + QStringLiteral("_294"), QStringLiteral("0"), QStringLiteral("1")});
    // The heartbeat's answer comes after the guest's report has been handled, so that report is
    // processed before the taker's.
    ASSERT_TRUE(g->request({QStringLiteral("U_HAND0.5")}, QString()));

    // The taker looks the code up, as the client does before it downloads.
    ASSERT_TRUE(t->request({QStringLiteral("U_SEARCH0.5"), code, QStringLiteral("好.doc")}, QStringLiteral("s_u_search_reply0.5")));
    // The report carries the code with a suffix, the reporter's ID and "1".
    t->send({QStringLiteral("U_DOWNLOADED0.5"), code + QStringLiteral("_294"), QString::number(taker), QStringLiteral("1")});
    const auto tp = t->waitFor(QStringLiteral("s_u_jifen_update0.5"));
    ASSERT_TRUE(tp);
    // Both start at 10 after login, so the taker falls to 9 and the owner rises to 11. If the
    // guest's report had counted, the owner would have been credited an extra time.
    EXPECT_EQ(tp->field(1), u"9");
    const auto op = o->waitFor(QStringLiteral("s_u_jifen_update0.5"));
    ASSERT_TRUE(op);
    EXPECT_EQ(op->field(1), u"11");
    // The same report again changes nothing.
    t->send({QStringLiteral("U_DOWNLOADED0.5"), code + QStringLiteral("_294"), QString::number(taker), QStringLiteral("1")});
    EXPECT_TRUE(t->quietFor(300));
    // The short wait is enough because the taker's 300 ms wait already let the server handle the
    // repeat.
    EXPECT_TRUE(o->quietFor(10));
    // The owner's points as a new login tells them: one point, the taker's.
    auto o2 = connectClient();
    ASSERT_TRUE(o2->request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(owner), QStringLiteral("pw")}, QStringLiteral("s_u_login_reply0.5")));
    const auto now = o2->waitFor(QStringLiteral("s_u_jifen_update0.5"));
    ASSERT_TRUE(now);
    // A fresh login reads the points from storage, and they still show 11.
    EXPECT_EQ(now->field(1), u"11");
}

// The attacks on the points: reporting downloads the server never brokered,
// reporting one twice, and a computer announcing records under the ID of a
// user who was never at that computer (to make that user the first sharer).
TEST_F(ServerE2E, PointsMoveOnlyForBrokeredDownloadsOfRecordsOfTheComputersOwnUsers)
{
    // Users at other addresses than the sharer's computer.
    const auto userAt = [&](const QString &address, const QString &email) {
        // Binding to a chosen loopback address before connecting makes the server see this user at
        // another address than the node's 127.0.0.1.
        auto c = std::make_unique<FrameClient>();
        EXPECT_TRUE(c->socket().bind(QHostAddress(address), 0));
        EXPECT_TRUE(c->connectTo(server.address(), server.tcpPort()));
        const auto reg = c->request(registration(email, QStringLiteral("pw")), QStringLiteral("s_u_register_reply0.5"));
        // A failed registration yields ID 0, which the ASSERT_GT checks after the lambda returns.
        const qint64 id = reg && reg->field(1) == u"u_register_ok" ? reg->field(2).toLongLong() : 0;
        const auto in = logIn(*c, id, QStringLiteral("pw"));
        EXPECT_TRUE(in && in->field(1) == u"u_login_ok") << email.toStdString();
        return std::pair{id, std::move(c)};
    };
    auto [victim, victimConn] = userAt(QStringLiteral("127.0.0.2"), QStringLiteral("victim@school.cn"));
    auto [taker, takerConn] = userAt(QStringLiteral("127.0.0.3"), QStringLiteral("taker@school.cn"));
    ASSERT_GT(victim, 0);
    ASSERT_GT(taker, 0);
    // The sharer registers at the computer, which logs in just after.
    const qint64 sharer = registerUser(server, QStringLiteral("sharer@school.cn"), QStringLiteral("pw"));
    ASSERT_GT(sharer, 0);
    Node node = startNode(3);

    // Each code stands for one case. both is held by both the victim and the sharer, and the other
    // codes by one user each.
    const QString both = QStringLiteral("100!1!1!0!"), victimOnly = QStringLiteral("200!2!2!0!"),
                  neverAsked = QStringLiteral("300!3!3!0!"), askedByOther = QStringLiteral("400!4!4!0!");
    // The victim's records come first: by age the victim would be the first sharer.
    ASSERT_TRUE(node.control->request(
        batch(node.login.id, 1,
              {record(QStringLiteral("v.doc"), 100, both, 1, 5, {}, victim), record(QStringLiteral("s.doc"), 100, both, 1, 5, {}, sharer),
               record(QStringLiteral("v2.doc"), 200, victimOnly, 1, 5, {}, victim),
               record(QStringLiteral("s3.doc"), 300, neverAsked, 1, 5, {}, sharer),
               record(QStringLiteral("s4.doc"), 400, askedByOther, 1, 5, {}, sharer)}),
        QStringLiteral("s_c_update_reply0.5")));
    // The taker looks up both and victimOnly, and the victim looks up askedByOther. Nobody looks
    // up neverAsked.
    for (const QString &code : {both, victimOnly})
        ASSERT_TRUE(takerConn->request({QStringLiteral("U_SEARCH0.5"), code, QString()}, QStringLiteral("s_u_search_reply0.5")));
    ASSERT_TRUE(victimConn->request({QStringLiteral("U_SEARCH0.5"), askedByOther, QString()}, QStringLiteral("s_u_search_reply0.5")));
    // A user registered elsewhere who logs in at the computer while it is
    // online: the computer's records of that user count from then on.
    auto [late, lateElsewhere] = userAt(QStringLiteral("127.0.0.4"), QStringLiteral("late@school.cn"));
    ASSERT_GT(late, 0);
    const QString lateCode = QStringLiteral("500!5!5!0!");
    ASSERT_TRUE(node.control->request(batch(node.login.id, 1, {record(QStringLiteral("l.doc"), 500, lateCode, 1, 2, {}, late)}),
                                      QStringLiteral("s_c_update_reply0.5")));
    auto lateAtComputer = connectClient();
    ASSERT_TRUE(logIn(*lateAtComputer, late, QStringLiteral("pw")));
    ASSERT_TRUE(takerConn->request({QStringLiteral("U_SEARCH0.5"), lateCode, QString()}, QStringLiteral("s_u_search_reply0.5")));

    // Reads points straight from the database. A missing row gives 0.
    const auto points = [&](qint64 id) { return sql("SELECT points FROM users WHERE id = ?", {QString::number(id)}).value(0).toLongLong(); };
    struct Case {
        const char *what;
        QString code;
        // Expected change of each user's points after the case's report.
        int taker, sharer, victim, late; // changes of their points
    };
    // The cases run in order and build on each other. The second row repeats the first report and
    // must change nothing.
    const Case cases[] = {
        {"brokered; the sharer's record counts, the victim's earlier one does not", both, -1, +1, 0, 0},
        {"the same report again", both, 0, 0, 0, 0},
        {"brokered; only the victim's record, which counts for nobody", victimOnly, -1, 0, 0, 0},
        {"never looked up", neverAsked, 0, 0, 0, 0},
        {"looked up by another user", askedByOther, 0, 0, 0, 0},
        {"brokered; a record of a user who logged in at the computer later (two stars: free)", lateCode, 0, 0, 0, +1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Points are read before each report, so each case checks only its own differences.
        const qint64 t0 = points(taker), s0 = points(sharer), v0 = points(victim), l0 = points(late);
        takerConn->send({QStringLiteral("U_DOWNLOADED0.5"), c.code + QStringLiteral("_123"), QString::number(taker), QStringLiteral("1")});
        // The heartbeat round trip makes sure the report has been handled before the points are
        // read.
        ASSERT_TRUE(takerConn->request({QStringLiteral("U_HAND0.5")}, QString())); // the report is handled
        EXPECT_EQ(points(taker) - t0, c.taker);
        EXPECT_EQ(points(sharer) - s0, c.sharer);
        EXPECT_EQ(points(victim) - v0, c.victim);
        EXPECT_EQ(points(late) - l0, c.late);
    }
    // Exactly the three brokered codes are stored for the taker, once each, in text order: 100!,
    // 200!, 500!. Reports that moved nothing and the repeat add no row.
    EXPECT_EQ(sql("SELECT file_code FROM downloads WHERE user_id = ? ORDER BY file_code", {QString::number(taker)}),
              (QStringList{both, victimOnly, lateCode}));
}

// One NAT probe: the verb to send, the expected first reply line, where to send it, and the
// address and port offset the reply must come from.
struct NatCase {
    const char *name;
    const char *verb;
    const char *reply;
    bool toSecond;          // sent to B:U+2 instead of A:U
    const char *fromAddress;
    int fromPortOffset;     // relative to U
};

void PrintTo(const NatCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerNat : public ServerE2E, public ::testing::WithParamInterface<NatCase> {};

// Sends the bare verb from a fresh socket. The reply must echo the socket's observed endpoint and
// come from the address and port given in the case.
TEST_P(ServerNat, AnswersFromTheRightAddressAndPort)
{
    const NatCase &c = GetParam();
    QUdpSocket s;
    ASSERT_TRUE(s.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const QHostAddress to(QString::fromLatin1(c.toSecond ? "127.0.0.2" : "127.0.0.1"));
    s.writeDatagram(QByteArray(c.verb), to, quint16(server.udpPort() + (c.toSecond ? 2 : 0)));
    const auto d = receive(s);
    ASSERT_TRUE(d);
    const QList<QByteArray> lines = d->data().split('\n');
    EXPECT_EQ(lines.value(0).trimmed(), QByteArray(c.reply));
    EXPECT_EQ(lines.value(1).trimmed(), "127.0.0.1:" + QByteArray::number(s.localPort()));
    // Converting through toIPv4Address removes an IPv4-mapped IPv6 form before the address is
    // compared as text.
    EXPECT_EQ(QHostAddress(d->senderAddress().toIPv4Address()).toString(), QString::fromLatin1(c.fromAddress));
    EXPECT_EQ(d->senderPort(), server.udpPort() + c.fromPortOffset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerNat,
    ::testing::Values(NatCase{"RequestU", "U_CHANGE_REQUEST0.5", "s_re_change_request0.5", false, "127.0.0.1", 0},
                      NatCase{"RequestC", "C_CHANGE_REQUEST0.5", "s_re_change_request0.5", false, "127.0.0.1", 0},
                      NatCase{"RequestSecondServer", "U_CHANGE_REQUEST0.5", "s_re_change_request0.5", true, "127.0.0.2", 2},
                      NatCase{"IpPortU", "U_CHANGE_IP_PORT0.5", "s_re_change_ip_port0.5", false, "127.0.0.2", 1},
                      NatCase{"IpPortC", "C_CHANGE_IP_PORT0.5", "s_re_change_ip_port0.5", false, "127.0.0.2", 1},
                      NatCase{"PortU", "U_CHANGE_PORT0.5", "s_re_change_port0.5", false, "127.0.0.1", 1},
                      NatCase{"PortC", "C_CHANGE_PORT0.5", "s_re_change_port0.5", false, "127.0.0.1", 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServerE2E, PunchRequestIsPassedToTheNode)
{
    Node node = startNode(3);
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // The target endpoint follows the verb directly, with no separator. It must be the node's
    // registered UDP endpoint.
    client.writeDatagram("U_P2PASKFOR0.5127.0.0.1:" + QByteArray::number(node.udp->localPort()), QHostAddress(server.address()), server.udpPort());
    const auto d = receive(*node.udp);
    ASSERT_TRUE(d);
    // The node receives the asker's endpoint in the same form, sent from the server's main UDP
    // port.
    EXPECT_EQ(d->data(), "s_p2paskfor0.5127.0.0.1:" + QByteArray::number(client.localPort()));
    EXPECT_EQ(d->senderPort(), server.udpPort());
    // An endpoint nobody registered gets nothing passed on.
    client.writeDatagram("U_P2PASKFOR0.5127.0.0.1:9", QHostAddress(server.address()), server.udpPort());
    EXPECT_FALSE(receive(*node.udp, 300));
    // Registrations for a computer that is not logged in from there are refused.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    stranger.writeDatagram("C_UDP_LOGIN_TYPE0.5\r\n" + QByteArray::number(node.login.id) + "\r\n127.0.0.3\r\n1\r\n1\r\n",
                           QHostAddress(server.address()), server.udpPort());
    EXPECT_FALSE(receive(stranger, 300));
}

// Two computers behind one UDP socket (one NAT mapping): when the first one's
// connection ends, the second one is still found at that address.
TEST_F(ServerE2E, TwoComputersOnOneUdpEndpointKeepTheSecondReachableWhenTheFirstLeaves)
{
    Node first = startNode(3);
    auto second = connectClient();
    const NodeLogin login = registerComputer(*second);
    ASSERT_GT(login.id, 0);
    // From the first one's socket, with a binding the server cannot match.
    first.udp->writeDatagram("C_UDP_LOGIN_TYPE0.5\r\n" + QByteArray::number(login.id) + "\r\n192.168.1.5\r\n7000\r\n3\r\n",
                             QHostAddress(server.address()), server.udpPort());
    const auto ok = receive(*first.udp);
    ASSERT_TRUE(ok && ok->data() == "s_port_update_ok0.5");
    first.control.reset();
    // The server's log line shows that it has handled the first computer's disconnect before the
    // lookup is tried.
    ASSERT_TRUE(waitFor([&] { return server.output().contains(QStringLiteral("disconnected (computer")); }));
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // The lookup names the shared endpoint. Delivery shows the second computer's registration
    // survived the first one leaving.
    client.writeDatagram("U_P2PASKFOR0.5127.0.0.1:" + QByteArray::number(first.udp->localPort()), QHostAddress(server.address()),
                         server.udpPort());
    const auto d = receive(*first.udp);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data(), "s_p2paskfor0.5127.0.0.1:" + QByteArray::number(client.localPort()));
}

// A node connection that logs in as another computer leaves nothing of the
// first computer's endpoint behind: online again elsewhere, the first one
// has no endpoint until it registers one.
TEST_F(ServerE2E, AConnectionThatLogsInAsAnotherComputerDropsTheFirstOnesEndpoint)
{
    Node node = startNode(3);
    auto other = connectClient();
    const NodeLogin b = registerComputer(*other);
    ASSERT_GT(b.id, 0);
    // The node's own control connection now logs in as computer b.
    ASSERT_TRUE(loginComputer(*node.control, b));
    auto again = connectClient();
    // The first computer logs in again on a new connection but does not register a UDP endpoint.
    ASSERT_TRUE(loginComputer(*again, node.login));
    auto user = guest();
    user->send({QStringLiteral("U_ASKFOR_NEWPORT0.5"), QString::number(node.login.id)});
    user->send({QStringLiteral("U_ASKFOR_BINDING0.5"), QString::number(node.login.id)});
    // The heartbeat's answer comes after any answer to the two requests.
    ASSERT_TRUE(user->request({QStringLiteral("U_HAND0.5")}, QString()));
    // received() holds every message that arrived. Neither port reply may be among them.
    for (const Message &m : user->received())
        EXPECT_TRUE(m.verb() != u"s_reply_newport0.5" && m.verb() != u"s_reply_binding0.5") << m.fields.join(u' ').toStdString();
}

// Reads one piece answer from a relay client link.
std::optional<server::RelayInput> readPiece(FrameClient &link, QByteArray &buffer, int timeoutMs = 5000)
{
    std::optional<server::RelayInput> got;
    waitFor([&] {
        buffer += link.takeRaw();
        auto in = server::parseRelayInput(buffer, link.key());
        if (in.status != server::RelayInput::MarkData)
            return false;
        buffer.remove(0, in.consumed);
        got = in;
        return true;
    }, timeoutMs);
    return got;
}

// Asks for a relay, links the node and the client to the relay port, and fetches pieces. A mark is
// requested from the node once and then served from what the server kept.
TEST_F(ServerE2E, RelayRoundTripCutsTheNodesMarkIntoPieces)
{
    Node node = startNode(0);
    auto client = guest();
    // The client gets the server address and relay port, and the node receives the same message on
    // its control connection.
    const auto t = client->request({QStringLiteral("U_ASKFOR_T0.5"), QString::number(node.login.id)}, QStringLiteral("s_reply_t0.5"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->fields, (QStringList{QStringLiteral("s_reply_t0.5"), server.address(), QString::number(server.relayPort())}));
    const auto toNode = node.control->waitFor(QStringLiteral("s_reply_t0.5"));
    ASSERT_TRUE(toNode);
    EXPECT_EQ(toNode->fields, t->fields);

    FrameClient nodeLink;
    ASSERT_TRUE(nodeLink.connectTo(server.address(), server.relayPort()));
    nodeLink.send({QStringLiteral("C_LINK0.5"), QString::number(node.login.id)});
    FrameClient clientLink;
    ASSERT_TRUE(clientLink.connectTo(server.address(), server.relayPort()));
    // Raw mode leaves the relay bytes unparsed, so readPiece can decode them with parseRelayInput.
    clientLink.setRawMode(true);

    const QString code = QStringLiteral("70000!11!12!0!");
    // The bytes form a fixed, position-dependent pattern, so a piece taken from a wrong offset
    // compares unequal.
    QByteArray file(70000, Qt::Uninitialized);
    for (int i = 0; i < file.size(); ++i)
        file[i] = char((i * 7 + i / 251) & 0xFF);

    int requests = 0;
    // Answers one t_request: field 2 is the mark index, and the bytes are the file slice of that
    // mark. Returns false when no request arrives within 3 s, and counts each request it answers.
    auto serveNode = [&] {
        while (auto r = nodeLink.waitFor(QStringLiteral("t_request0.5"), 3000)) {
            ++requests;
            const qint64 mark = r->field(2).toLongLong();
            const QByteArray bytes = file.mid(mark * zv::kMarkBytes, zv::markLength(file.size(), mark));
            nodeLink.sendRaw(zv::renderMarkAnswer(r->field(1), mark, r->field(3), bytes));
            return true;
        }
        return false;
    };

    QByteArray buffer;
    // Asks for mark 0, piece 3 of the file through the node's ID.
    clientLink.send({QStringLiteral("U_LINK0.5"), QString::number(node.login.id), code, QStringLiteral("0"), QStringLiteral("3")});
    ASSERT_TRUE(serveNode());
    auto piece = readPiece(clientLink, buffer);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->fields.value(0), u"C_T");
    // Pieces are 8160 bytes long, so piece 3 starts at 3 × 8160 = 24480.
    EXPECT_EQ(piece->fields.value(1), u"8160");
    EXPECT_EQ(piece->fields.value(5), u"#");
    EXPECT_EQ(piece->payload, file.mid(3 * 8160, 8160));

    // The other pieces of the mark come from the kept mark.
    for (int p : {0, 1, 2, 4, 5, 6, 7}) {
        clientLink.send({QStringLiteral("U_LINK0.5"), QString::number(node.login.id), code, QStringLiteral("0"), QString::number(p)});
        auto got = readPiece(clientLink, buffer);
        ASSERT_TRUE(got) << p;
        EXPECT_EQ(got->payload, file.mid(p * 8160, 8160)) << p;
    }
    EXPECT_EQ(requests, 1);

    // The last, short piece of the file.
    clientLink.send({QStringLiteral("U_LINK0.5"), QString::number(node.login.id), code, QStringLiteral("1"), QStringLiteral("0")});
    ASSERT_TRUE(serveNode());
    auto last = readPiece(clientLink, buffer);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->fields.value(1), u"4720");
    EXPECT_EQ(last->payload, file.mid(65280));
    EXPECT_EQ(requests, 2);
}

// A client's request that arrives before the node has linked is held, and it is passed to the node
// once the node links.
TEST_F(ServerE2E, RelayRequestBeforeTheNodeLinksIsServedOnceItDoes)
{
    Node node = startNode(0);
    FrameClient clientLink;
    ASSERT_TRUE(clientLink.connectTo(server.address(), server.relayPort()));
    clientLink.setRawMode(true);
    const QString code = QStringLiteral("100!1!1!0!");
    clientLink.send({QStringLiteral("U_LINK0.5"), QString::number(node.login.id), code, QStringLiteral("0"), QStringLiteral("0")});
    // While the node has no relay link, the client receives nothing.
    EXPECT_TRUE(clientLink.quietFor(200));
    FrameClient nodeLink;
    ASSERT_TRUE(nodeLink.connectTo(server.address(), server.relayPort()));
    nodeLink.send({QStringLiteral("C_LINK0.5"), QString::number(node.login.id)});
    const auto r = nodeLink.waitFor(QStringLiteral("t_request0.5"));
    ASSERT_TRUE(r);
    // The answer echoes field 3 of the request and carries the whole 100-byte file as mark 0.
    nodeLink.sendRaw(zv::renderMarkAnswer(code, 0, r->field(3), QByteArray(100, 'z')));
    QByteArray buffer;
    const auto piece = readPiece(clientLink, buffer);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->payload, QByteArray(100, 'z'));
}

// Asking for a relay to an ID with no node online answers port "0" in field 2.
TEST_F(ServerE2E, RelayAskForAnOfflineNodeAnswersPortZero)
{
    auto client = guest();
    const auto t = client->request({QStringLiteral("U_ASKFOR_T0.5"), QStringLiteral("424242")}, QStringLiteral("s_reply_t0.5"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->field(2), u"0");
}

TEST_F(ServerE2E, ExitOrderClosesTheNodeConnection)
{
    // A second server with an admin token runs next to the fixture's own server, which is not used
    // here.
    ServerFixture admin;
    ASSERT_TRUE(admin.start({QStringLiteral("--admin-token"), QStringLiteral("t0k")}));
    FrameClient c;
    ASSERT_TRUE(c.connectTo(admin.address(), admin.tcpPort()));
    const NodeLogin n = registerComputer(c);
    ASSERT_GT(n.id, 0);
    QTcpSocket http;
    http.connectToHost(admin.address(), admin.httpPort());
    ASSERT_TRUE(http.waitForConnected(3000));
    // The HTTP exit order names the computer and carries the token. The node must first receive
    // s_c_exit0.5, and then its connection is closed.
    http.write("GET /admin/exit?computer=" + QByteArray::number(n.id) + "&token=t0k HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(c.waitFor(QStringLiteral("s_c_exit0.5")));
    EXPECT_TRUE(waitFor([&] { return !c.connected(); }));
}

TEST_F(ServerE2E, PortalListsIndexedResourcesWithTheirLinks)
{
    Node node = startNode(3);
    const QString code = QStringLiteral("50688!317419!15998!0!");
    // Indexes one record whose name contains the words of the search query below.
    ASSERT_TRUE(node.control->request(batch(node.login.id, 1, {record(QStringLiteral("宽容 序言 同步练习.doc"), 50688, code, 1, 4)}),
                                      QStringLiteral("s_c_update_reply0.5")));
    QTcpSocket http;
    http.connectToHost(server.address(), server.httpPort());
    ASSERT_TRUE(http.waitForConnected(3000));
    // The query is percent-encoded UTF-8 with '+' between the two words.
    http.write("GET /?q=%E5%AE%BD%E5%AE%B9+%E5%BA%8F%E8%A8%80 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray response;
    // Reads until the server closes the connection or the page's closing tag has arrived.
    waitFor([&] {
        response += http.readAll();
        return http.state() == QAbstractSocket::UnconnectedState || response.contains("</html>");
    });
    const QString page = QString::fromUtf8(response);
    EXPECT_TRUE(page.startsWith(u"HTTP/1.1 200"));
    // The result links to the resource with its name and code, and the page reports one match.
    EXPECT_TRUE(page.contains(QStringLiteral("href=\"Zorvan://1|宽容 序言 同步练习.doc|50688!317419!15998!0!|/\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("人民教育出版社")));
    EXPECT_TRUE(page.contains(QStringLiteral("找到 <b>1</b> 个资源")));
}

// Each policy starts its own server with an update target. Optional policies log the user in with
// the target attached; mandatory ones answer only with the must-update outcome and the target.
TEST_F(ServerE2E, UpdatePolicies)
{
    for (const auto &[policy, outcome] : {std::pair{"optional", "u_update_login_ok"}, std::pair{"mandatory", "u_must_update"}}) {
        ServerFixture s;
        ASSERT_TRUE(s.start({QStringLiteral("--update-policy"), QString::fromLatin1(policy), QStringLiteral("--update-target"),
                             QStringLiteral("http://school/zorvan-setup.exe")}));
        const qint64 id = registerUser(s, QStringLiteral("u@school.cn"), QStringLiteral("pw"));
        FrameClient c;
        ASSERT_TRUE(c.connectTo(s.address(), s.tcpPort()));
        const auto r = c.request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("ID"), QString::number(id), QStringLiteral("pw")}, QStringLiteral("s_u_login_reply0.5"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->field(1), QString::fromLatin1(outcome));
        EXPECT_EQ(r->field(2), u"http://school/zorvan-setup.exe");
        if (QString::fromLatin1(policy) == u"optional") {
            EXPECT_EQ(r->field(3), QString::number(id));
            // An optional update adds the target before the usual login fields, for 21 fields in
            // all. The mandatory reply stops after the target with 3 fields.
            EXPECT_EQ(r->fields.size() + 1, 22);
        } else {
            EXPECT_EQ(r->fields.size(), 3);
        }
    }
}

TEST_F(ServerE2E, RestartKeepsAccountsComputersAndIndex)
{
    // Creates an account, a computer and an index entry, restarts the server, and checks that all
    // three are still there.
    const qint64 id = registerUser(server, QStringLiteral("keep@school.cn"), QStringLiteral("pw"));
    NodeLogin n;
    const QString code = QStringLiteral("1234!1!2!0!");
    {
        // The node lives in this inner scope, so its sockets close before the server stops.
        Node node = startNode(1);
        n = node.login;
        ASSERT_TRUE(node.control->request(batch(n.id, 3, {record(QStringLiteral("keep.doc"), 1234, code, 1, 3)}), QStringLiteral("s_c_update_reply0.5")));
    }
    ASSERT_TRUE(server.stop());
    // restart() starts the server again on the same data directory, so everything written before
    // stop() must come back.
    ASSERT_TRUE(server.restart()) << server.output().toStdString();

    FrameClient c;
    ASSERT_TRUE(c.connectTo(server.address(), server.tcpPort()));
    const auto r = c.request({QStringLiteral("U_LOGIN0.3"), QStringLiteral("E_MAIL"), QStringLiteral("keep@school.cn"), QStringLiteral("pw")}, QStringLiteral("s_u_login_reply0.5"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->field(1), u"u_login_ok");
    EXPECT_EQ(r->field(2), QString::number(id));

    FrameClient nodeControl;
    ASSERT_TRUE(nodeControl.connectTo(server.address(), server.tcpPort()));
    // The computer logs in again with its stored ID and key. "0" in field 2 means no rebuild is
    // asked for, so its index was kept.
    const auto cc = loginComputer(nodeControl, n);
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->field(2), u"0");
    const auto s = c.request({QStringLiteral("U_SEARCH0.5"), code, QStringLiteral("keep.doc")}, QStringLiteral("s_u_search_reply0.5"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->field(1), u"1");
    EXPECT_EQ(s->field(2), u"1234");
    // Without note lines, the node ID moves up to field 15, the place where the note lines would
    // otherwise be.
    EXPECT_EQ(s->field(15), QString::number(n.id)); // no description, no note lines
}

} // namespace
