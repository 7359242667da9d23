#pragma once
// Keeping the central server's index of the user's shared files in step with
// local.res: the announcement batches ("C_UPDATE0.5"), the settling of the
// marks on the server's confirmation, and the local index check that re-codes
// changed files and withdraws vanished ones.
//
// Every operation opens result sets of its own, so an operation that runs
// inside the local index check (through its event processing) never disturbs
// the check's walk.
#include <QStringList>
#include <functional>

namespace zv::store {
class Database;
class ResultSet;
} // namespace zv::store

namespace zv::node {

class IndexSync {
public:
    enum class Kind { Login, Periodic, Full };
    static constexpr int kBatchRows = 1000;

    using Send = std::function<void(const QStringList &fields)>;
    using Flag = std::function<bool()>;
    using Log = std::function<void(const QString &)>;

    // computerId is read at every batch: a first registration changes it.
    IndexSync(store::Database &db, Send send, std::function<qint32()> computerId, Flag libraryBusy, Log log = {});

    static constexpr qint64 kConfirmationWaitMs = 180000;

    // The clock (milliseconds) and how long a batch waits for its
    // confirmation before the gate reopens without it.
    void setConfirmationWait(qint64 waitMs, std::function<qint64()> clock);

    bool gateOpen() const { return gateOpen_; }
    // Opening the gate without a confirmation puts the records of an
    // unconfirmed batch (11 to 14) back to 1 to 4, to be sent again. The
    // first opening of the program puts back the records that an earlier run
    // of the node marked sent and never settled (it ended before the
    // confirmation, perhaps before the batch went out). A removal at 12 goes
    // back to 2 only when no live record holds its code and name: the client
    // also marks a removal 12, one that is not to be announced because another
    // record still holds them.
    void openGate();
    void closeGate() { gateOpen_ = false; }

    // One announcement batch; nothing while the gate is closed or the library
    // is busy. A gate closed by a batch that has waited longer than the
    // confirmation wait is opened first. Removals (and withheld records) come
    // before the other records, each group in row order, as the server applies
    // a batch record by record. Returns whether a message was sent.
    bool announce(Kind kind);
    // "s_c_update_reply0.5": 11, 13 and 14 become 0, rows at 12 are deleted;
    // the gate opens.
    void confirm();
    // The pass over live records; afterEachRow runs after each (the node lets
    // pending events through there).
    void checkLocalIndex(const std::function<void()> &afterEachRow = {});
    // "delete from table_file"; false when the statement failed.
    bool deleteAll();

    // The lines of one record in a batch, with the given state line.
    static QStringList recordLines(const store::ResultSet &row, const QString &stateLine);
    // Whether a row can be announced (none of the six required columns is Null).
    static bool announceable(const store::ResultSet &row);
    // A text split at CR LF, CR or LF; a final break starts no empty line.
    static QStringList textLines(const QString &text);

private:
    void fail(const QString &what);
    void putBackUnconfirmed();
    void putBackRemovals();
    qint64 nowMs() const;
    void batchSent();
    int holderCount(const QString &code, const QString &name);

    store::Database &db_;
    Send send_;
    std::function<qint32()> computerId_;
    Flag busy_;
    Log log_;
    bool gateOpen_ = false;
    bool awaiting_ = false;       // a batch was sent and not confirmed
    bool earlierRunSettled_ = false; // the marks an earlier run left are put back
    qint64 sentAtMs_ = 0;
    qint64 waitMs_ = kConfirmationWaitMs;
    std::function<qint64()> clock_;
};

} // namespace zv::node
