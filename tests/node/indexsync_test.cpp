// Announcement batches, the confirmation and the local index check on a real
// local.res.
#include "common/intake.h"
#include "common/store/store.h"
#include "node/indexsync.h"
#include "platform/textfile.h"
#include "tests/support/sandbox.h"

#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

using namespace zv;
using namespace zv::node;

namespace {

// One row of table_file as add() writes it. Each field has a default, so a test names only the
// columns it cares about. An invalid QVariant stores Null, which is how tests build rows with Null
// in share, size or user_id.
struct Row {
    QString name = QStringLiteral("a.doc");
    QVariant size = 100;
    QVariant code = QStringLiteral("100!1!2!0!");
    QVariant state = 1;
    QVariant share = 1;
    QVariant userId = 10001;
    QVariant resume = QVariant();
    QString path = QStringLiteral("/nowhere/");
    QVariant written = QVariant();
};

// Each test gets a fresh local.res in its own sandbox and one IndexSync. The sync's sender lambda
// collects every message it sends into sent, its computer lambda returns 7 (the third header line
// of each batch), and its busy lambda returns the busy flag, which a test can flip.
class IndexSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(store::createLibrary(box.path(QStringLiteral("local.res")), &error)) << error.toStdString();
        ASSERT_TRUE(db.open(box.path(QStringLiteral("local.res")), &error)) << error.toStdString();
        // Tests start with the gate open, as after a login. A test that needs it closed calls
        // closeGate() itself.
        sync.openGate();
    }
    // Appends one table_file row from r, plus a fixed grade, subject and score, and returns its
    // row id for rowOf(). Failures show up as test failures with the store's error text, not as a
    // thrown error.
    qint64 add(const Row &r)
    {
        store::ResultSet rs;
        // The selection on id < 0 returns no rows from this table. The result set is opened only
        // to get the table's columns for append().
        EXPECT_TRUE(rs.open(db, QStringLiteral("select * from table_file where id < 0")));
        EXPECT_TRUE(rs.append());
        // Pairs each column name with the Row field for it. Columns left out keep whatever the
        // library gives new rows.
        const std::pair<const char *, QVariant> values[] = {
            {"file_name", r.name}, {"file_size", r.size}, {"file_code", r.code}, {"update_state", r.state},
            {"share", r.share}, {"user_id", r.userId}, {"resume", r.resume}, {"path", r.path},
            {"modify_datetime", r.written}, {"grade", QStringLiteral("七年级")}, {"subject", QStringLiteral("数学")},
            {"score", 3}};
        for (const auto &[column, value] : values) {
            QString error;
            // An invalid Row field is written as an invalid QVariant, so the column stores Null.
            EXPECT_TRUE(rs.setField(QString::fromLatin1(column), value.isValid() ? value : QVariant(), &error))
                << column << error.toStdString();
        }
        QString error;
        EXPECT_TRUE(rs.post(&error)) << error.toStdString();
        return rs.rowId();
    }
    // Returns every column of the row with that id. The map is empty when no such row exists,
    // which tests use to check that a row was deleted.
    QMap<QString, QVariant> rowOf(qint64 id)
    {
        store::ResultSet rs;
        QMap<QString, QVariant> out;
        if (!rs.open(db, QStringLiteral("select * from table_file where id = %1").arg(id)) || rs.isEmpty())
            return out;
        for (const QString &f : rs.fieldNames())
            out[f] = rs.field(f);
        return out;
    }
    // The where text goes into the query as it stands, so the caller writes valid SQL.
    int count(const QString &where)
    {
        store::ResultSet rs;
        rs.open(db, QStringLiteral("select * from table_file where ") + where);
        return int(rs.recordCount());
    }
    // The records of a batch, each as its list of lines.
    static int recordCount(const QStringList &batch)
    {
        int n = 0;
        for (qsizetype i = 4; i < batch.size(); ++n) {
            const int resumeLines = batch.value(i + 13).toInt();
            i += 16 + resumeLines;
        }
        return n;
    }
    // Each record of a batch as "code|name|state line", in the batch's order.
    static QStringList recordKeys(const QStringList &batch)
    {
        QStringList keys;
        for (qsizetype i = 4; i < batch.size();) {
            keys << batch.value(i + 2) + u'|' + batch.value(i) + u'|' + batch.value(i + 5);
            i += 16 + batch.value(i + 13).toInt();
        }
        return keys;
    }
    // The entries ("code|name") of this computer that the server holds after
    // applying the batches as it does: record by record in the batch's
    // order, 1, 3 and 4 store the entry, 2 deletes it.
    static QSet<QString> serverEntriesAfter(QSet<QString> entries, const QList<QStringList> &batches)
    {
        for (const QStringList &batch : batches) {
            for (const QString &key : recordKeys(batch)) {
                const QString entry = key.section(u'|', 0, 1);
                const QString state = key.section(u'|', 2);
                // Any other state, such as 5 to 9, leaves the server's entry as it was. The set
                // comes in by value, so the caller's starting set is not changed.
                if (state == u"1" || state == u"3" || state == u"4")
                    entries.insert(entry);
                else if (state == u"2")
                    entries.remove(entry);
            }
        }
        return entries;
    }
    // Periodic batches, each confirmed, until nothing is left to announce.
    void announceAllConfirmed()
    {
        // At most ten rounds, so a sync that keeps finding work cannot hang the test. Each
        // confirm() reopens the gate for the next batch.
        for (int i = 0; i < 10 && sync.announce(IndexSync::Kind::Periodic); ++i)
            sync.confirm();
    }

    zv::test::Sandbox box;
    store::Database db;
    QList<QStringList> sent;
    bool busy = false;
    // The sync is built when the fixture is constructed, before SetUp creates and opens the
    // library. It must be declared after db, sent and busy, because members are initialised in
    // declaration order and the lambdas use them.
    IndexSync sync{db, [this](const QStringList &m) { sent.append(m); }, [] { return 7; }, [this] { return busy; }};
};

// A row at state 0 is not marked. So the login batch carries only the four header lines, with mode
// 0.
TEST_F(IndexSyncTest, LoginWithNothingMarkedSendsTheHeaderInModeZero)
{
    add({.state = 0});
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Login));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], (QStringList{QStringLiteral("C_UPDATE0.5"), QStringLiteral("computer"), QStringLiteral("7"),
                                    QStringLiteral("0")}));
    // Even an empty login batch closes the gate until the server confirms it.
    EXPECT_FALSE(sync.gateOpen());
}

// A periodic pass sends nothing when no row is marked. It returns false and leaves the gate open,
// so later marks go out on the next pass.
TEST_F(IndexSyncTest, PeriodicWithNothingMarkedSendsNothingAndKeepsTheGateOpen)
{
    add({.state = 0});
    EXPECT_FALSE(sync.announce(IndexSync::Kind::Periodic));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(sync.gateOpen());
}

TEST_F(IndexSyncTest, RecordLinesWithAThreeLineResumeAndWithAnEmptyOne)
{
    const qint64 a = add({.name = QStringLiteral("课件.ppt"), .resume = QStringLiteral("one\r\ntwo\nthree")});
    const qint64 b = add({.name = QStringLiteral("b.doc"), .state = 4, .resume = QString()});
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Login));
    ASSERT_EQ(sent.size(), 1);
    const QStringList &m = sent[0];
    EXPECT_EQ(m[3], QStringLiteral("1"));
    // Four header lines, 19 for the record with three resume lines, and 16 for the one without.
    ASSERT_EQ(m.size(), 4 + 19 + 16);
    const QStringList first = m.mid(4, 19);
    EXPECT_EQ(first, (QStringList{QStringLiteral("课件.ppt"), QStringLiteral("100"), QStringLiteral("100!1!2!0!"),
                                  QStringLiteral("七年级"), QStringLiteral("10001"), QStringLiteral("1"), QString(),
                                  QString(), QStringLiteral("数学"), QString(), QString(), QString(), QString(),
                                  QStringLiteral("3"), QStringLiteral("one"), QStringLiteral("two"),
                                  QStringLiteral("three"), QString(), QStringLiteral("3")}));
    const QStringList second = m.mid(23);
    EXPECT_EQ(second[5], QStringLiteral("4"));
    EXPECT_EQ(second[13], QStringLiteral("0"));
    EXPECT_EQ(second[14], QString());
    EXPECT_EQ(second[15], QStringLiteral("3"));
    // Sending adds ten to the state: 1 becomes 11 and 4 becomes 14, and the rows stay so until the
    // confirmation.
    EXPECT_EQ(rowOf(a)[QStringLiteral("update_state")].toInt(), 11);
    EXPECT_EQ(rowOf(b)[QStringLiteral("update_state")].toInt(), 14);
}

// A row with Null share, size or user_id is left out of the batch, and its mark of 1 stays for a
// later pass.
TEST_F(IndexSyncTest, RowsWithNullInARequiredColumnAreNotSentAndKeepTheirMark)
{
    const qint64 nullShare = add({.share = QVariant()});
    const qint64 nullSize = add({.size = QVariant()});
    const qint64 nullUser = add({.userId = QVariant()});
    const qint64 good = add({});
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Periodic));
    // Only the row with every required column is sent.
    EXPECT_EQ(recordCount(sent[0]), 1);
    for (qint64 id : {nullShare, nullSize, nullUser})
        EXPECT_EQ(rowOf(id)[QStringLiteral("update_state")].toInt(), 1);
    EXPECT_EQ(rowOf(good)[QStringLiteral("update_state")].toInt(), 11);
}

TEST_F(IndexSyncTest, WithheldRecordIsAnnouncedAsRemovalInEveryKindOfBatch)
{
    const qint64 id = add({.share = 0});
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Periodic));
    // A withheld row (share 0) is sent with state 2, a removal. Its own mark still moves from 1 to
    // 11 like any sent row.
    EXPECT_EQ(sent[0][4 + 5], QStringLiteral("2"));
    EXPECT_EQ(rowOf(id)[QStringLiteral("update_state")].toInt(), 11);
    sync.confirm();
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Full));
    // Mode 3 in the fourth header line marks a full rebuild.
    EXPECT_EQ(sent[1][3], QStringLiteral("3"));
    EXPECT_EQ(sent[1][4 + 5], QStringLiteral("2")) << "a full rebuild does not offer a withheld record";
}

TEST_F(IndexSyncTest, FullRebuildOfTwoThousandFiveHundredRows)
{
    // Every third row (i = 0, 3, …, 2499) is settled at 0, and the other 1666 sit at 11. The full
    // rebuild sends all 2500 rows regardless of their mark.
    for (int i = 0; i < 2500; ++i)
        add({.name = QStringLiteral("f%1.doc").arg(i), .state = i % 3 == 0 ? 0 : 11});
    add({.name = QStringLiteral("gone.doc"), .state = 2});
    add({.name = QStringLiteral("gone2.doc"), .state = 12});
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Full));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][3], QStringLiteral("3"));
    // 2500 rows go out as 1000, 1000 and 500. Only the first batch carries mode 3; the batches
    // after it carry mode 2.
    EXPECT_EQ(recordCount(sent[0]), 1000);
    EXPECT_EQ(count(QStringLiteral("update_state = 2 or update_state = 12")), 0) << "removed rows are deleted first";
    EXPECT_FALSE(sent[0].contains(QStringLiteral("gone.doc")));
    EXPECT_FALSE(sync.announce(IndexSync::Kind::Periodic)) << "the gate waits for the confirmation";

    sync.confirm();
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Periodic));
    EXPECT_EQ(sent[1][3], QStringLiteral("2"));
    EXPECT_EQ(recordCount(sent[1]), 1000);
    sync.confirm();
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Periodic));
    EXPECT_EQ(recordCount(sent[2]), 500);
    sync.confirm();
    EXPECT_FALSE(sync.announce(IndexSync::Kind::Periodic));
    // After the three confirmations every remaining row, whether sent at 0 or at 11, is settled at
    // 0.
    EXPECT_EQ(count(QStringLiteral("update_state = 0")), 2500);
}

TEST_F(IndexSyncTest, ConfirmationSettlesEveryRowAboveTen)
{
    // One row at each state from 11 to 15, plus 1 and 5, to show that only 11 to 14 are settled.
    const qint64 s11 = add({.state = 11}), s12 = add({.state = 12}), s13 = add({.state = 13}),
                 s14 = add({.state = 14}), s1 = add({.state = 1}), s5 = add({.state = 5}), s15 = add({.state = 15});
    sync.closeGate();
    sync.confirm();
    EXPECT_TRUE(sync.gateOpen());
    EXPECT_EQ(rowOf(s11)[QStringLiteral("update_state")].toInt(), 0);
    EXPECT_TRUE(rowOf(s12).isEmpty());
    EXPECT_EQ(rowOf(s13)[QStringLiteral("update_state")].toInt(), 0);
    EXPECT_EQ(rowOf(s14)[QStringLiteral("update_state")].toInt(), 0);
    EXPECT_EQ(rowOf(s1)[QStringLiteral("update_state")].toInt(), 1);
    EXPECT_EQ(rowOf(s5)[QStringLiteral("update_state")].toInt(), 5);
    // A confirmation leaves state 15 alone, so only 11, 12, 13 and 14 count as sent and waiting.
    EXPECT_EQ(rowOf(s15)[QStringLiteral("update_state")].toInt(), 15);
}

// A batch the server never confirms (it refused it, or the connection fell)
// must not stop the sync: the gate reopens after the wait and the records are
// sent again, and so they are when the gate is opened at the next login.
TEST_F(IndexSyncTest, UnconfirmedBatchIsSentAgainAfterTheWait)
{
    // A 5000 ms wait, read through a clock the test moves by hand.
    qint64 now = 1000;
    sync.setConfirmationWait(5000, [&] { return now; });
    const qint64 id = add({.state = 3});
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Periodic));
    EXPECT_EQ(rowOf(id)[QStringLiteral("update_state")].toInt(), 13);
    // One millisecond short of the wait, the gate is still closed, so a periodic pass sends
    // nothing.
    now += 4999;
    EXPECT_FALSE(sync.announce(IndexSync::Kind::Periodic));
    now += 1;
    // At exactly 5000 ms the gate reopens and the row goes back from 13 to 3. It is sent again and
    // becomes 13 once more.
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Periodic));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(recordCount(sent[1]), 1);
    EXPECT_EQ(sent[1][4 + 5], QStringLiteral("3"));
    EXPECT_EQ(rowOf(id)[QStringLiteral("update_state")].toInt(), 13);
    sync.confirm();
    EXPECT_EQ(rowOf(id)[QStringLiteral("update_state")].toInt(), 0);
    // Confirmed: nothing is put back however long it waits.
    now += 100000;
    EXPECT_FALSE(sync.announce(IndexSync::Kind::Periodic));
    EXPECT_EQ(rowOf(id)[QStringLiteral("update_state")].toInt(), 0);
}

TEST_F(IndexSyncTest, GateOpenedAtLoginPutsAnUnconfirmedBatchBack)
{
    // A row waiting to be added and one waiting to be removed, so the put-back can be seen for
    // both kinds.
    const qint64 id = add({.state = 1}), removed = add({.name = QStringLiteral("gone.doc"), .state = 2});
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Periodic));
    sync.closeGate(); // the connection fell
    sync.openGate();  // logged in again
    // Reopening the gate at login takes ten off each unconfirmed row: 11 goes back to 1 and 12
    // back to 2.
    EXPECT_EQ(rowOf(id)[QStringLiteral("update_state")].toInt(), 1);
    EXPECT_EQ(rowOf(removed)[QStringLiteral("update_state")].toInt(), 2);
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Login));
    // Both put-back rows are in the login batch, the removal included.
    EXPECT_EQ(recordCount(sent[1]), 2);
}

TEST_F(IndexSyncTest, StatesFiveToNineAreSentButNotMoved)
{
    const qint64 id = add({.state = 7});
    ASSERT_TRUE(sync.announce(IndexSync::Kind::Periodic));
    // A row at 7 is sent with state 7, but its mark does not move to 17. Confirmations therefore
    // never settle it.
    EXPECT_EQ(sent[0][4 + 5], QStringLiteral("7"));
    EXPECT_EQ(rowOf(id)[QStringLiteral("update_state")].toInt(), 7);
}

TEST_F(IndexSyncTest, LibraryBusyFlagHoldsBatchesBack)
{
    add({});
    busy = true;
    // While the library is busy neither kind of pass sends anything. The gate stays open, so the
    // pass succeeds once the flag clears.
    EXPECT_FALSE(sync.announce(IndexSync::Kind::Periodic));
    EXPECT_FALSE(sync.announce(IndexSync::Kind::Login));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(sync.gateOpen());
    busy = false;
    EXPECT_TRUE(sync.announce(IndexSync::Kind::Periodic));
}

TEST_F(IndexSyncTest, LocalIndexCheckRecodesChangedFilesAndWithdrawsVanishedOnes)
{
    const QString folder = box.path(QStringLiteral("lib")) + u'/';
    box.writeFile(QStringLiteral("lib/same.doc"), QByteArray(300, 'a'));
    box.writeFile(QStringLiteral("lib/changed.doc"), QByteArray(500, 'b'));
    box.writeFile(QStringLiteral("lib/shared.doc"), QByteArray(700, 'c'));
    const QString sameFull = folder + QStringLiteral("same.doc");
    const QString changedFull = folder + QStringLiteral("changed.doc");
    // The code and time match the file on disk, so the check treats this row as unchanged.
    const qint64 same = add({.name = QStringLiteral("same.doc"), .size = 300, .code = featureCode(sameFull),
                             .state = 0, .path = folder, .written = dosLastWriteTime(sameFull)});
    // The stored size and code differ from the 500-byte file, while the time matches.
    const qint64 changed = add({.name = QStringLiteral("changed.doc"), .size = 400, .code = QStringLiteral("400!9!9!0!"),
                                .state = 0, .path = folder, .written = dosLastWriteTime(changedFull)});
    // Two rows hold shared.doc under one old code: no removal record for it.
    const qint64 shared1 = add({.name = QStringLiteral("shared.doc"), .size = 1, .code = QStringLiteral("1!1!1!0!"),
                                .state = 0, .path = folder});
    const qint64 shared2 = add({.name = QStringLiteral("shared.doc"), .size = 1, .code = QStringLiteral("1!1!1!0!"),
                                .state = 0, .path = QStringLiteral("/elsewhere/")});
    // This row has the default path /nowhere/, so its file is missing and the check treats it as
    // vanished.
    const qint64 vanishedOnly = add({.name = QStringLiteral("only.doc"), .code = QStringLiteral("5!5!5!0!"), .state = 0});
    const qint64 vanishedTwin1 = add({.name = QStringLiteral("twin.doc"), .code = QStringLiteral("6!6!6!0!"), .state = 0});
    const qint64 vanishedTwin2 = add({.name = QStringLiteral("twin.doc"), .code = QStringLiteral("6!6!6!0!"), .state = 0,
                                      .path = QStringLiteral("/other/")});
    int rows = 0;
    // The callback runs once for each row the check walks. Removal rows the check adds during the
    // walk are not counted.
    sync.checkLocalIndex([&] { ++rows; });

    // Seven rows were added before the check, and each is walked once.
    EXPECT_EQ(rows, 7);
    EXPECT_EQ(rowOf(same)[QStringLiteral("update_state")].toInt(), 0) << "unchanged";

    const auto c = rowOf(changed);
    EXPECT_EQ(c[QStringLiteral("update_state")].toInt(), 1);
    EXPECT_EQ(c[QStringLiteral("file_size")].toInt(), 500);
    EXPECT_EQ(c[QStringLiteral("file_code")].toString(), featureCode(changedFull));
    EXPECT_EQ(count(QStringLiteral("file_code = '400!9!9!0!' and file_name = 'changed.doc' and update_state = 2")), 1)
        << "a removal record for the old code";

    EXPECT_EQ(rowOf(shared1)[QStringLiteral("update_state")].toInt(), 1) << "a Null time counts as changed";
    EXPECT_EQ(count(QStringLiteral("file_code = '1!1!1!0!' and path is null")), 0) << "no removal record while another row holds it";
    // shared1 was recoded to its new code earlier in the walk. So when shared2 is found gone, no
    // row holds the old code any more, and shared2 becomes a removal.
    EXPECT_EQ(rowOf(shared2)[QStringLiteral("update_state")].toInt(), 2) << "vanished, and by now the only holder";

    EXPECT_EQ(rowOf(vanishedOnly)[QStringLiteral("update_state")].toInt(), 2);
    // The first twin is deleted while the second still holds the code and name. The second is then
    // the last holder and becomes a removal at state 2.
    EXPECT_TRUE(rowOf(vanishedTwin1).isEmpty()) << "another record holds it: deleted without announcement";
    EXPECT_EQ(rowOf(vanishedTwin2)[QStringLiteral("update_state")].toInt(), 2);
}

TEST_F(IndexSyncTest, AConfirmationInsideTheCheckDoesNotDisturbItsWalk)
{
    for (int i = 0; i < 5; ++i)
        add({.name = QStringLiteral("v%1.doc").arg(i), .code = QStringLiteral("%1!0!0!0!").arg(i), .state = 0});
    add({.name = QStringLiteral("sent.doc"), .state = 12});
    int rows = 0;
    // A confirmation in the middle of the walk deletes the row at 12. The five rows that remain
    // must all still be visited.
    sync.checkLocalIndex([&] {
        if (++rows == 2)
            sync.confirm();
    });
    // Only the five v rows are walked. Each is missing on disk and the only holder of its own
    // code, so each becomes a removal.
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(count(QStringLiteral("update_state = 2")), 5);
    EXPECT_EQ(count(QStringLiteral("file_name = 'sent.doc'")), 0);
}

TEST_F(IndexSyncTest, DeleteAllEmptiesTheTable)
{
    add({});
    add({.state = 12});
    EXPECT_TRUE(sync.deleteAll());
    EXPECT_EQ(count(QStringLiteral("1 = 1")), 0);
}

// A removal at 12 that is put back (the confirmation did not come within the
// wait, the node logged in again, or an earlier run ended before it came) is
// announced again only when no live record holds its code and name: the client
// marks a removal 12 when another record still holds them, and the server's
// entry must stay then. The server may have applied the unconfirmed batch or
// never seen it; the outcome must be the same either way.
TEST_F(IndexSyncTest, PutBackAnnouncesARemovalAtTwelveOnlyWhenNoLiveRecordHoldsItsCodeAndName)
{
    // Wait lets the confirmation wait run out; Login closes and reopens the gate on the same sync;
    // EarlierRun is a second IndexSync over the same table, like a node started after a killed
    // one.
    enum class Route { Wait, Login, EarlierRun };
    struct Case {
        const char *what;
        int removalState; // 2: the node announces it in the batch; 12: the client marked it so
        int twinState;    // -1: no other record of the same code and name
        bool entryStays;
    };
    const Case cases[] = {
        {"removal the client kept back for a settled twin", 12, 0, true},
        {"removal the client kept back for a twin being announced", 12, 1, true},
        {"removal the client kept back, its twin removed since", 12, 2, false},
        {"removal the node announced, no other holder", 2, -1, false},
        {"removal the node announced, a new holder added since", 2, 1, true},
    };
    const QString code = QStringLiteral("8!8!8!0!"), name = QStringLiteral("kept.doc");
    const QString entry = code + u'|' + name;
    // Each of the five cases runs on each of the three routes, from an empty table.
    for (const Route route : {Route::Wait, Route::Login, Route::EarlierRun}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", route " << int(route));
            ASSERT_TRUE(db.exec(QStringLiteral("delete from table_file")));
            // The removed record is the older one; its twin came later.
            add({.name = name, .code = code, .state = c.removalState, .path = QStringLiteral("/b/")});
            if (c.twinState >= 0)
                add({.name = name, .code = code, .state = c.twinState, .path = QStringLiteral("/a/")});
            // other.doc gives the first periodic pass a marked row in every case, so announce()
            // returns true even when the removal is already at 12.
            add({.name = QStringLiteral("other.doc"), .code = QStringLiteral("9!9!9!0!"), .state = 1});

            QList<QStringList> batches;
            const auto send = [&](const QStringList &m) { batches.append(m); };
            qint64 now = 0;
            // The fixture's own sync is not used here. first and next both work on the same db,
            // and sends from either go into batches.
            IndexSync first{db, send, [] { return 7; }, [] { return false; }};
            first.setConfirmationWait(5000, [&] { return now; });
            first.openGate();
            ASSERT_TRUE(first.announce(IndexSync::Kind::Periodic));
            IndexSync next{db, send, [] { return 7; }, [] { return false; }};
            // The sync whose gate is open after the route re-sends the records and receives the
            // confirmations.
            IndexSync &resend = route == Route::EarlierRun ? next : first;
            switch (route) {
            case Route::Wait:
                now += 5000;
                ASSERT_TRUE(first.announce(IndexSync::Kind::Periodic));
                break;
            case Route::Login:
                first.closeGate();
                first.openGate();
                ASSERT_TRUE(first.announce(IndexSync::Kind::Login));
                break;
            case Route::EarlierRun:
                next.openGate();
                ASSERT_TRUE(next.announce(IndexSync::Kind::Login));
                break;
            }
            // The route's batch is confirmed. Further periodic rounds, each confirmed, clear
            // whatever is still marked.
            resend.confirm();
            for (int i = 0; i < 10 && resend.announce(IndexSync::Kind::Periodic); ++i)
                resend.confirm();

            EXPECT_EQ(count(QStringLiteral("update_state <> 0")), 0) << "everything settles";
            const QSet<QString> before{entry};
            // Drops the first batch, as if the server never received it.
            const QList<QStringList> afterTheLostOne = batches.mid(1);
            // Starting from a server that holds the entry, the result must be the same whether the
            // first batch was applied or lost.
            EXPECT_EQ(serverEntriesAfter(before, batches).contains(entry), c.entryStays)
                << "the first batch applied: " << recordKeys(batches.value(1)).join(u' ').toStdString();
            EXPECT_EQ(serverEntriesAfter(before, afterTheLostOne).contains(entry), c.entryStays)
                << "the first batch lost: " << recordKeys(batches.value(1)).join(u' ').toStdString();
        }
    }
}

// The server applies a batch record by record in its order. A removal and an
// addition of the same code and name waiting together must leave the entry in
// place, in whichever order the rows were written and however many batches
// they take.
TEST_F(IndexSyncTest, ARemovalAndAnAdditionOfTheSameCodeAndNameLeaveTheEntryInPlace)
{
    // The server's entries for this computer before the batches and after they are applied.
    struct Expect {
        QSet<QString> before, after;
    };
    const QString folder = box.path(QStringLiteral("lib")) + u'/';
    const struct {
        const char *what;
        std::function<Expect()> arrange;
    } cases[] = {
        {"the local index check finds a file whose time alone changed",
         [&] {
             const QString full = box.writeFile(QStringLiteral("lib/touched.doc"), QByteArray(900, 'd'));
             const QString code = featureCode(full);
             // Same content and so the same code, but a stored time one day earlier. The check
             // therefore sees the file as changed.
             add({.name = QStringLiteral("touched.doc"), .size = 900, .code = code, .state = 0, .path = folder,
                  .written = dosLastWriteTime(full).addDays(-1)});
             sync.checkLocalIndex();
             EXPECT_EQ(count(QStringLiteral("update_state = 2")), 1) << "the check withdraws the old entry";
             const QSet<QString> entries{code + QStringLiteral("|touched.doc")};
             return Expect{entries, entries};
         }},
        {"the local index check finds a file whose content changed",
         [&] {
             const QString full = box.writeFile(QStringLiteral("lib/edited.doc"), QByteArray(600, 'e'));
             add({.name = QStringLiteral("edited.doc"), .size = 500, .code = QStringLiteral("500!5!5!0!"), .state = 0,
                  .path = folder, .written = dosLastWriteTime(full)});
             // The file grew from 500 to 600 bytes. The server must end with the new code in place
             // of the old one.
             sync.checkLocalIndex();
             return Expect{{QStringLiteral("500!5!5!0!|edited.doc")}, {featureCode(full) + QStringLiteral("|edited.doc")}};
         }},
        {"a record renamed and renamed back",
         [&] {
             // A live row of back.doc, a removal of back.doc and a removal of away.doc, all under
             // one code. Only back.doc was on the server before.
             add({.name = QStringLiteral("back.doc"), .code = QStringLiteral("3!3!3!0!"), .state = 1});
             add({.name = QStringLiteral("back.doc"), .code = QStringLiteral("3!3!3!0!"), .state = 2,
                  .path = QString()});
             add({.name = QStringLiteral("away.doc"), .code = QStringLiteral("3!3!3!0!"), .state = 2,
                  .path = QString()});
             return Expect{{QStringLiteral("3!3!3!0!|back.doc")}, {QStringLiteral("3!3!3!0!|back.doc")}};
         }},
        {"a withheld record and its shared twin",
         [&] {
             add({.name = QStringLiteral("twin.doc"), .code = QStringLiteral("2!2!2!0!"), .state = 1});
             // The withheld twin is announced as a removal and the shared one as an addition. The
             // server must end up holding the entry.
             add({.name = QStringLiteral("twin.doc"), .code = QStringLiteral("2!2!2!0!"), .state = 1, .share = 0,
                  .path = QStringLiteral("/withheld/")});
             return Expect{{}, {QStringLiteral("2!2!2!0!|twin.doc")}};
         }},
        {"the removal is written after a thousand other marked rows",
         [&] {
             Expect e;
             add({.name = QStringLiteral("far.doc"), .code = QStringLiteral("4!4!4!0!"), .state = 1});
             e.after.insert(QStringLiteral("4!4!4!0!|far.doc"));
             // kBatchRows + 100 marked rows push the far.doc removal into a later batch than its
             // addition.
             for (int i = 0; i < IndexSync::kBatchRows + 100; ++i) {
                 const QString code = QStringLiteral("%1!0!0!0!").arg(i);
                 add({.name = QStringLiteral("f%1.doc").arg(i), .code = code, .state = 1});
                 e.after.insert(code + QStringLiteral("|f%1.doc").arg(i));
             }
             add({.name = QStringLiteral("far.doc"), .code = QStringLiteral("4!4!4!0!"), .state = 2,
                  .path = QString()});
             e.before.insert(QStringLiteral("4!4!4!0!|far.doc"));
             return e;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db.exec(QStringLiteral("delete from table_file")));
        sent.clear();
        const Expect e = c.arrange();
        // Runs batches until nothing is marked. Rows the arrange step left marked go out here.
        announceAllConfirmed();
        EXPECT_EQ(count(QStringLiteral("1 = 1")), count(QStringLiteral("update_state = 0")))
            << "every row settles, every removal row is gone";
        QStringList order;
        // For the failure message: the first five keys of each batch whose file name ends in
        // ".doc".
        for (const QStringList &batch : sent)
            order << recordKeys(batch).filter(QStringLiteral(".doc|")).mid(0, 5);
        const QSet<QString> entries = serverEntriesAfter(e.before, sent);
        // The two differences must both be empty, so the server's final entries are exactly the
        // expected set.
        EXPECT_TRUE((e.after - entries).isEmpty() && (entries - e.after).isEmpty())
            << "missing: " << QStringList((e.after - entries).values()).join(u' ').toStdString()
            << "; not expected: " << QStringList((entries - e.after).values()).join(u' ').toStdString()
            << "; batches: " << order.join(u' ').toStdString();
    }
}

} // namespace
