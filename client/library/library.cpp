/*
 * Opens, closes and queries the client's library database and its read-only catalogue, keeping the
 * library's result sets on one LocalLibrary. open() begins with close(), so reopen() and a
 * repeated open() drop every result set and both databases before the files are read again.
 * Removal works as a pair: holderCount() counts the live rows of a code and name through
 * ADODataSet2, and removeCurrentRecord() uses that count to choose state 12 or 2 for the current
 * row of ADODataSet1.
 */
#include "client/library/library.h"

#include "common/sqlquote.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace zv::client::library {

// Adds the trailing "/" so that libraryPath() and cataloguePath() can append a file name directly,
// e.g. "D:/app/computer" becomes "D:/app/computer/".
LocalLibrary::LocalLibrary(QString computerFolder) : folder_(std::move(computerFolder))
{
    if (!folder_.endsWith(u'/'))
        folder_ += u'/';
}

LocalLibrary::~LocalLibrary()
{
    close();
}

bool LocalLibrary::open(QString *error)
{
    close();
    // Makes the folder for when it does not exist yet; its result is not checked, so a failure
    // shows up in the steps below.
    QDir().mkpath(folder_);
    QString why;
    // The three steps run in order and stop at the first failure, whose text is left in why.
    if (!store::createLibrary(libraryPath(), &why) || !database_.open(libraryPath(), &why)
        || !ADODataSet1.open(database_, kAllRecordsStatement, &why)) {
        // Closing the database here keeps isOpen() false after a failed open, so show() refuses
        // with its own text.
        database_.close();
        if (error)
            *error = why;
        return false;
    }
    // The catalogue is opened only when its file exists, and a failure to open it is ignored:
    // open() still returns true.
    if (QFileInfo::exists(cataloguePath()))
        catalogue_.open(cataloguePath(), nullptr, store::Database::Mode::ReadOnly);
    return true;
}

bool LocalLibrary::reopen(QString *error)
{
    return open(error);
}

void LocalLibrary::close()
{
    // The result sets are closed before the databases they read.
    for (store::ResultSet *set : {&ADODataSet1, &ADODataSet2, &ADOQuery1, &ADOQuery2, &ADOQuery3})
        set->close();
    database_.close();
    catalogue_.close();
}

bool LocalLibrary::show(const QString &statement, QString *error)
{
    if (!database_.isOpen()) {
        if (error)
            *error = QStringLiteral("本地资源库没有打开");
        return false;
    }
    return ADODataSet1.open(database_, statement, error);
}

bool LocalLibrary::execSql(const QString &statement, QString *error)
{
    return database_.exec(statement, error);
}

// Returns 0 both when no live row matches and when the database is closed or the query fails;
// ADODataSet2 is closed again after counting.
qsizetype LocalLibrary::holderCount(const QString &fileCode, const QString &fileName)
{
    if (!database_.isOpen()
        || !ADODataSet2.open(database_,
                             QStringLiteral("select * from table_file where (file_code = '") + sqlQuote(fileCode)
                                 + QStringLiteral("') and (file_name = '") + sqlQuote(fileName)
                                 + QStringLiteral("') and (update_state <> 2) and (update_state <> 12)")))
        return 0;
    const qsizetype count = ADODataSet2.recordCount();
    ADODataSet2.close();
    return count;
}

bool LocalLibrary::insertRemovalRecord(const QString &fileCode, const QString &fileName, QString *error)
{
    return execSql(QStringLiteral("insert into table_file (file_code,file_name,update_state,int1) values ('")
                       + sqlQuote(fileCode) + QStringLiteral("','") + sqlQuote(fileName)
                       + QStringLiteral("','2','2')"),
                   error);
}

bool LocalLibrary::removeCurrentRecord(QString *error)
{
    // bof or eof means the result set has no current row, so there is nothing to remove.
    if (ADODataSet1.bof() || ADODataSet1.eof()) {
        if (error)
            *error = QStringLiteral("没有当前记录");
        return false;
    }
    // The count includes the current row itself while it is live: 2 holders means another record
    // keeps the code and name, giving state 12; 1 holder gives state 2.
    const qsizetype holders = holderCount(ADODataSet1.field(QStringLiteral("file_code")).toString(),
                                          ADODataSet1.field(QStringLiteral("file_name")).toString());
    // post() runs only when setField() succeeded.
    return ADODataSet1.setField(QStringLiteral("update_state"), holders > 1 ? 12 : 2, error)
           && ADODataSet1.post(error);
}

} // namespace zv::client::library
