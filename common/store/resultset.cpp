// Result sets with a current row, and the row edits made through it.
#include "common/store/store_p.h"

namespace zv::store {

using namespace Qt::StringLiterals;

ResultSet::ResultSet() = default;
ResultSet::~ResultSet() = default;
ResultSet::ResultSet(ResultSet &&other) noexcept = default;
ResultSet &ResultSet::operator=(ResultSet &&other) noexcept = default;

bool ResultSet::fail(QString *error, const QString &text) const
{
    error_ = text;
    if (error)
        *error = text;
    return false;
}

// Locks the weak reference to the database's connection, with different messages for a closed
// database and a set never opened. The returned pointer keeps the connection alive while the
// caller uses it.
std::shared_ptr<detail::Connection> ResultSet::connection(QString *error) const
{
    auto conn = conn_.lock();
    if (!conn)
        fail(error, open_ ? u"the database of this result set is closed"_s : u"result set not open"_s);
    return conn;
}

// Any earlier result is dropped first. A single-table select is probed with the row id prepended.
// It becomes editable when column 0 comes from a table of "main" and every other column comes from
// that same table or from no table at all (an expression). Otherwise the statement runs as given
// and the set is read-only.
bool ResultSet::open(Database &db, const QString &statement, QString *error)
{
    close();
    if (!db.conn_)
        return fail(error, u"database not open"_s);
    if (statement.size() > kMaxStatementChars)
        return fail(error, u"statement too long"_s);
    const QString translated = translateStatement(statement);
    const detail::SelectShape shape = detail::analyseSelect(translated);

    sql_ = translated;
    table_.clear();
    hasRowId_ = false;
    if (shape.singleTable) {
        // Editable when every column read from the table carries that
        // table's name and the row id can be selected beside them.
        detail::Statement probe;
        if (probe.prepare(db.conn_->db(), shape.withRowId, nullptr)) {
            sqlite3_stmt *st = probe.get();
            const char *rowTable = sqlite3_column_table_name(st, 0);
            const char *rowDb = sqlite3_column_database_name(st, 0);
            bool ok = rowTable && rowDb && qstrcmp(rowDb, "main") == 0;
            for (int i = 1; ok && i < sqlite3_column_count(st); ++i) {
                const char *t = sqlite3_column_table_name(st, i);
                if (t && qstricmp(t, rowTable) != 0)
                    ok = false;
            }
            if (ok) {
                table_ = QString::fromUtf8(rowTable);
                sql_ = shape.withRowId;
                hasRowId_ = true;
            }
        }
    }
    statement_ = statement;
    conn_ = db.conn_;
    open_ = true;
    // A failed run closes the set again and reports run's message. pos_ 0 puts a freshly opened
    // set on its first row, or at bof and eof together when it is empty.
    if (!run(*db.conn_, error)) {
        const QString text = error_;
        close();
        return fail(error, text);
    }
    pos_ = 0;
    return true;
}

// Runs sql_ and reads the whole result into memory. With a row id, column 0 is stored as each
// row's rowId and is not shown as a field. Only columns that come from the edited table get an
// origin name, which setField and rereadRow need.
bool ResultSet::run(detail::Connection &conn, QString *error)
{
    detail::Statement st;
    QString text;
    if (!st.prepare(conn.db(), sql_, &text))
        return fail(error, text);
    sqlite3_stmt *s = st.get();
    const int first = hasRowId_ ? 1 : 0;
    const int count = sqlite3_column_count(s);
    std::vector<Column> columns;
    columns.reserve(static_cast<size_t>(qMax(0, count - first)));
    for (int i = first; i < count; ++i) {
        Column c;
        c.name = QString::fromUtf8(sqlite3_column_name(s, i));
        const char *t = sqlite3_column_table_name(s, i);
        if (hasRowId_ && t && qstricmp(t, table_.toUtf8().constData()) == 0)
            c.origin = QString::fromUtf8(sqlite3_column_origin_name(s, i));
        c.isDate = detail::isDateType(sqlite3_column_decltype(s, i));
        columns.push_back(std::move(c));
    }
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        // A result with more than kMaxResultRows rows fails the run.
        if (static_cast<qsizetype>(rows.size()) >= kMaxResultRows)
            return fail(error, u"more than %1 rows selected"_s.arg(kMaxResultRows));
        Row row;
        row.rowId = hasRowId_ ? sqlite3_column_int64(s, 0) : -1;
        row.values.reserve(static_cast<qsizetype>(columns.size()));
        for (int i = first; i < count; ++i)
            row.values.push_back(detail::columnValue(s, i, columns[static_cast<size_t>(i - first)].isDate));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        return fail(error, conn.errorText());
    // Columns and rows are replaced only after a full run, so a failed requery keeps the previous
    // rows; any pending edit is dropped.
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    state_ = State::Browse;
    pending_.clear();
    return true;
}

void ResultSet::close()
{
    conn_.reset();
    statement_.clear();
    sql_.clear();
    table_.clear();
    hasRowId_ = false;
    open_ = false;
    columns_.clear();
    rows_.clear();
    pos_ = 0;
    state_ = State::Browse;
    pending_.clear();
}

bool ResultSet::isOpen() const
{
    return open_;
}

QString ResultSet::statement() const
{
    return statement_;
}

bool ResultSet::isEditable() const
{
    return open_ && hasRowId_;
}

QString ResultSet::tableName() const
{
    return table_;
}

qsizetype ResultSet::recordCount() const
{
    return static_cast<qsizetype>(rows_.size());
}

// Positions run from -1 (before the first row) to recordCount() (after the last); an empty set
// sits at 0, which is both bof and eof.
bool ResultSet::bof() const
{
    return rows_.empty() || pos_ < 0;
}

bool ResultSet::eof() const
{
    return rows_.empty() || pos_ >= recordCount();
}

qsizetype ResultSet::position() const
{
    return pos_;
}

bool ResultSet::onRow() const
{
    return pos_ >= 0 && pos_ < recordCount();
}

bool ResultSet::storePending(QString *error)
{
    // Leaving an edit or insert first posts it; if the post fails, the set stays where it is.
    return state_ == State::Browse || post(error);
}

bool ResultSet::moveTo(qsizetype index)
{
    if (!storePending(nullptr))
        return false;
    // Out-of-range targets stop just outside the rows: with 5 rows, moveTo(7) sets position 5 and
    // returns false.
    pos_ = qBound<qsizetype>(-1, index, recordCount());
    if (rows_.empty())
        pos_ = 0;
    return onRow();
}

bool ResultSet::first()
{
    return moveTo(0);
}

bool ResultSet::last()
{
    return moveTo(recordCount() - 1);
}

bool ResultSet::next()
{
    if (eof())
        return false;
    return moveTo(pos_ + 1);
}

bool ResultSet::prior()
{
    if (bof())
        return false;
    return moveTo(pos_ - 1);
}

QStringList ResultSet::fieldNames() const
{
    QStringList names;
    for (const Column &c : columns_)
        names << c.name;
    return names;
}

int ResultSet::fieldCount() const
{
    return static_cast<int>(columns_.size());
}

int ResultSet::fieldIndex(const QString &name) const
{
    // Returns the first name that matches without regard to case, and -1 when none does.
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

QVariant ResultSet::field(int index) const
{
    if (!onRow() || index < 0 || index >= fieldCount())
        return {};
    // During an edit or insert, a value set through setField shows instead of the stored one.
    if (state_ != State::Browse && static_cast<size_t>(index) < pending_.size()) {
        const auto &p = pending_[static_cast<size_t>(index)];
        if (p)
            return *p;
    }
    return rows_[static_cast<size_t>(pos_)].values.at(index);
}

QVariant ResultSet::field(const QString &name) const
{
    return field(fieldIndex(name));
}

QVariant ResultSet::valueAt(qsizetype row, int index) const
{
    // Reads stored values only; pending edits of the current row are not seen.
    if (row < 0 || row >= recordCount() || index < 0 || index >= fieldCount())
        return {};
    return rows_[static_cast<size_t>(row)].values.at(index);
}

bool ResultSet::isNull(const QString &name) const
{
    const QVariant v = field(name);
    return !v.isValid() || v.isNull();
}

qint64 ResultSet::rowId() const
{
    return onRow() ? rows_[static_cast<size_t>(pos_)].rowId : -1;
}

bool ResultSet::edit(QString *error)
{
    if (!isEditable())
        return fail(error, open_ ? u"this result set is read-only"_s : u"result set not open"_s);
    // If an edit or insert is already under way, its pending values are kept.
    if (state_ != State::Browse)
        return true;
    if (!onRow())
        return fail(error, u"no current row"_s);
    pending_.assign(columns_.size(), std::nullopt);
    state_ = State::Edit;
    return true;
}

bool ResultSet::append(QString *error)
{
    if (!isEditable())
        return fail(error, open_ ? u"this result set is read-only"_s : u"result set not open"_s);
    // A pending edit or insert is posted first. The new row starts with invalid values and becomes
    // current; the old position is kept for cancel.
    if (!storePending(error))
        return false;
    if (recordCount() >= kMaxResultRows)
        return fail(error, u"more than %1 rows in the result set"_s.arg(kMaxResultRows));
    Row row;
    row.values.resize(static_cast<qsizetype>(columns_.size()));
    posBeforeAppend_ = pos_;
    rows_.push_back(std::move(row));
    pos_ = recordCount() - 1;
    pending_.assign(columns_.size(), std::nullopt);
    state_ = State::Insert;
    return true;
}

bool ResultSet::setField(const QString &name, const QVariant &value, QString *error)
{
    const int index = fieldIndex(name);
    if (index < 0)
        return fail(error, u"no column "_s + name);
    if (!isEditable())
        return fail(error, open_ ? u"this result set is read-only"_s : u"result set not open"_s);
    // Only columns traced to the table can be assigned. The first setField on a browsing row
    // starts the edit.
    if (columns_[static_cast<size_t>(index)].origin.isEmpty())
        return fail(error, u"column "_s + name + u" is computed and cannot be set"_s);
    if (state_ == State::Browse && !edit(error))
        return false;
    pending_[static_cast<size_t>(index)] = value;
    return true;
}

bool ResultSet::post(QString *error)
{
    // With nothing pending, this succeeds without touching the database.
    if (state_ == State::Browse)
        return true;
    auto conn = connection(error);
    if (!conn)
        return false;
    Row &row = rows_[static_cast<size_t>(pos_)];

    // One assignment per table column; a column selected twice takes the
    // value set last.
    QStringList targets;
    QList<QVariant> values;
    // Columns never set are left out, so an insert gives them the table's defaults and an update
    // leaves them alone. When two selected columns share an origin, the later column's pending
    // value wins: "name" set to "x" and "NAME" set to "y" give name = "y".
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!pending_[i])
            continue;
        const QString &origin = columns_[i].origin;
        qsizetype at = -1;
        for (qsizetype k = 0; k < targets.size() && at < 0; ++k)
            if (targets.at(k).compare(origin, Qt::CaseInsensitive) == 0)
                at = k;
        if (at >= 0)
            values[at] = *pending_[i];
        else {
            targets << origin;
            values << *pending_[i];
        }
    }

    const QString table = detail::quoteIdentifier(table_);
    QString sql;
    if (state_ == State::Edit) {
        // An edit that set nothing returns to browsing without running a statement.
        if (targets.isEmpty()) {
            state_ = State::Browse;
            pending_.clear();
            return true;
        }
        QStringList sets;
        for (const QString &t : targets)
            sets << detail::quoteIdentifier(t) + u" = ?"_s;
        sql = u"UPDATE "_s + table + u" SET "_s + sets.join(u", "_s) + u" WHERE rowid = ?"_s;
    } else if (targets.isEmpty()) {
        // An insert with nothing set stores a row of defaults.
        sql = u"INSERT INTO "_s + table + u" DEFAULT VALUES"_s;
    } else {
        QStringList cols, marks;
        for (const QString &t : targets) {
            cols << detail::quoteIdentifier(t);
            marks << u"?"_s;
        }
        sql = u"INSERT INTO "_s + table + u" ("_s + cols.join(u", "_s) + u") VALUES ("_s + marks.join(u", "_s)
              + u")"_s;
    }

    detail::Statement st;
    QString text;
    if (!st.prepare(conn->db(), sql, &text))
        return fail(error, text);
    int n = 1;
    for (const QVariant &v : std::as_const(values)) {
        if (!detail::bindValue(st.get(), n++, v, &text))
            return fail(error, text);
    }
    // The row id is bound after the values, matching the final "?" of the WHERE clause.
    if (state_ == State::Edit)
        sqlite3_bind_int64(st.get(), n, row.rowId);
    // On any failure here or below, state and pending values stay as they were, so the caller can
    // retry the post or cancel.
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        return fail(error, conn->errorText());
    if (state_ == State::Edit) {
        // No changed row means the row id no longer exists, for instance after another connection
        // deleted it.
        if (sqlite3_changes64(conn->db()) == 0)
            return fail(error, u"the row is no longer in the table"_s);
    } else {
        // An inserted row learns its row id here, which rereadRow then uses.
        row.rowId = sqlite3_last_insert_rowid(conn->db());
    }
    state_ = State::Browse;
    pending_.clear();
    // The stored values (defaults, conversions) become the row's values.
    return rereadRow(*conn, row, error);
}

// Fetches the row again by its row id and overwrites the values of table columns only; computed
// columns keep what they held. With no table column, rowid alone is selected just to confirm the
// row still exists.
bool ResultSet::rereadRow(detail::Connection &conn, Row &row, QString *error)
{
    QStringList cols;
    std::vector<int> indexes;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!columns_[i].origin.isEmpty()) {
            cols << detail::quoteIdentifier(columns_[i].origin);
            indexes.push_back(static_cast<int>(i));
        }
    }
    if (cols.isEmpty())
        cols << u"rowid"_s;
    const QString sql = u"SELECT "_s + cols.join(u", "_s) + u" FROM "_s + detail::quoteIdentifier(table_)
                        + u" WHERE rowid = ?"_s;
    detail::Statement st;
    QString text;
    if (!st.prepare(conn.db(), sql, &text))
        return fail(error, text);
    sqlite3_bind_int64(st.get(), 1, row.rowId);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE)
        return fail(error, u"the row is no longer in the table"_s);
    if (rc != SQLITE_ROW)
        return fail(error, conn.errorText());
    // The k-th selected column feeds the k-th column that has an origin.
    for (size_t k = 0; k < indexes.size(); ++k) {
        const int i = indexes[k];
        row.values[i] = detail::columnValue(st.get(), static_cast<int>(k), columns_[static_cast<size_t>(i)].isDate);
    }
    return true;
}

void ResultSet::cancel()
{
    if (state_ == State::Insert) {
        rows_.pop_back();
        // The appended row is dropped and the position before append is restored, clamped to the
        // remaining rows. An edit just loses its pending values.
        pos_ = qBound<qsizetype>(rows_.empty() ? 0 : -1, posBeforeAppend_, recordCount());
    }
    state_ = State::Browse;
    pending_.clear();
}

bool ResultSet::deleteCurrent(QString *error)
{
    if (!isEditable())
        return fail(error, open_ ? u"this result set is read-only"_s : u"result set not open"_s);
    // A row not yet inserted is only dropped; no statement runs.
    if (state_ == State::Insert) {
        cancel();
        return true;
    }
    // Pending edits of the current row are discarded, not posted, before the delete.
    cancel();
    if (!onRow())
        return fail(error, u"no current row"_s);
    auto conn = connection(error);
    if (!conn)
        return false;
    detail::Statement st;
    QString text;
    if (!st.prepare(conn->db(), u"DELETE FROM "_s + detail::quoteIdentifier(table_) + u" WHERE rowid = ?"_s, &text))
        return fail(error, text);
    sqlite3_bind_int64(st.get(), 1, rows_[static_cast<size_t>(pos_)].rowId);
    if (sqlite3_step(st.get()) != SQLITE_DONE)
        return fail(error, conn->errorText());
    // A row another connection deleted first is gone all the same.
    rows_.erase(rows_.begin() + pos_);
    return true;
}

// Posts pending changes, reruns the statement and returns to the row with the same row id. When
// that row is gone, or the set has no row ids, the old index is kept, clamped to the new rows.
bool ResultSet::requery(QString *error)
{
    auto conn = connection(error);
    if (!conn)
        return false;
    if (!storePending(error))
        return false;
    const qint64 id = rowId();
    const qsizetype oldPos = pos_;
    if (!run(*conn, error))
        return false;
    if (id >= 0) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].rowId == id) {
                pos_ = static_cast<qsizetype>(i);
                return true;
            }
        }
    }
    pos_ = rows_.empty() ? 0 : qBound<qsizetype>(-1, oldPos, recordCount());
    return true;
}

bool ResultSet::refresh(QString *error)
{
    // A read-only set has no row ids to reread by, so it reruns the whole statement. An editable
    // set rereads only the current row and does nothing when no row is current.
    if (!isEditable())
        return requery(error);
    auto conn = connection(error);
    if (!conn)
        return false;
    if (!storePending(error))
        return false;
    if (!onRow())
        return true;
    return rereadRow(*conn, rows_[static_cast<size_t>(pos_)], error);
}

QString ResultSet::lastError() const
{
    return error_;
}

} // namespace zv::store
