#pragma once
// The client's library: the database computer/local.res with its result sets,
// and the textbook catalogue computer/chubanshe.res. The library page and the
// commands that change records work through one LocalLibrary; it needs no
// window.
#include "common/store/store.h"

#include <QString>

namespace zv::client::library {

// The live-record condition appended to the selects.
inline const QString kLiveCondition = QStringLiteral("( update_state <> 2 ) and ( update_state <> 12 )");
// Every live record: the record list's statement at start and after "显示所有".
inline const QString kAllRecordsStatement =
    QStringLiteral("select * from table_file where ( update_state <> 2 ) and ( update_state <> 12 )");

class LocalLibrary {
public:
    // computerFolder is the client's computer/ folder, with a trailing "/".
    explicit LocalLibrary(QString computerFolder);
    ~LocalLibrary();
    LocalLibrary(const LocalLibrary &) = delete;
    LocalLibrary &operator=(const LocalLibrary &) = delete;

    QString libraryPath() const { return folder_ + QStringLiteral("local.res"); }
    QString cataloguePath() const { return folder_ + QStringLiteral("chubanshe.res"); }

    // Creates local.res with table_file when it is missing (the node creates
    // it the same way), opens it and points ADODataSet1 at every live record.
    // Opens the catalogue read-only when it is there. False with an error
    // text when the library cannot be opened; a missing catalogue only
    // leaves the choice lists empty.
    bool open(QString *error = nullptr);
    // Closes both databases and opens them again: after local.res was
    // replaced on disk (a restore), the result sets read the new file.
    bool reopen(QString *error = nullptr);
    void close();
    bool isOpen() const { return database_.isOpen(); }

    store::Database &database() { return database_; }
    store::Database &catalogue() { return catalogue_; }

    // Re-points the record list's result set at a statement.
    bool show(const QString &statement, QString *error = nullptr);
    // Runs a statement without a result set (inserts of removal records,
    // bulk updates).
    bool execSql(const QString &statement, QString *error = nullptr);

    // The number of live records that hold a feature code and file name.
    qsizetype holderCount(const QString &fileCode, const QString &fileName);
    // The row a record leaves behind for the server when its file stops
    // existing under that code and name and no other live record holds them.
    bool insertRemovalRecord(const QString &fileCode, const QString &fileName, QString *error = nullptr);
    // Removes the current record of ADODataSet1 from the library: state 2
    // when it is the only holder of its code and name, else 12 (the server
    // keeps the entry for the other holder). The row stays current.
    bool removeCurrentRecord(QString *error = nullptr);

    // The result set behind the record list (Part of the window's contract:
    // edits of the selected record are made on it).
    store::ResultSet ADODataSet1;
    // Short look-ups: the holders of a code and name.
    store::ResultSet ADODataSet2;
    // General look-ups: the detail panel's records, before adding files.
    store::ResultSet ADOQuery1;
    // The catalogue: the category wizard (ADOQuery2) and the choice lists
    // (ADOQuery3).
    store::ResultSet ADOQuery2;
    store::ResultSet ADOQuery3;

private:
    QString folder_;
    store::Database database_;
    store::Database catalogue_;
};

} // namespace zv::client::library
