/*
 * Builds the values of a new table_file row for a local file and turns them into a fixed list of
 * columns. setNewRecordFields then writes that list onto a row a result set has begun. forFile
 * reads the name, type, feature code and last-write time from the file itself. newRecordColumns
 * always adds update_state 1 and zero counters. A column whose value is an invalid QVariant is
 * left unset.
 */
#include "client/library/newrecord.h"

#include "client/library/categories.h"
#include "common/store/store.h"

#include <QFileInfo>

namespace zv::client::library {

NewRecord NewRecord::forFile(const QString &filePath, const QString &folder, qint32 size, qint64 userId,
                             const CategoryEntry *category, const QString &relativePath)
{
    NewRecord r;
    r.fileName = QFileInfo(filePath).fileName();
    r.type = typeOfPath(filePath);
    // A folder "D:/docs" becomes "D:/docs/"; one already ending in "/" is kept as it is rather
    // than given a second slash.
    r.path = folder.endsWith(u'/') ? folder : folder + u'/';
    r.size = size;
    r.fileCode = featureCode(filePath, size);
    r.modified = dosLastWriteTime(filePath);
    r.userId = userId;
    // Without a category, phase, chubanshe and subject stay empty strings, which are still valid
    // QVariants and so are written as empty text.
    if (category) {
        r.phase = category->phase;
        r.chubanshe = category->publisher;
        r.subject = category->subject;
    }
    r.place = splitRelativePath(relativePath);
    return r;
}

QList<std::pair<QString, QVariant>> newRecordColumns(const NewRecord &r)
{
    // An absent grade, zhang or jie becomes an invalid QVariant, so that column is skipped instead
    // of being written empty; an invalid last-write time likewise leaves modify_datetime unset.
    const auto optional = [](const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); };
    return {
        {QStringLiteral("file_name"), r.fileName},
        {QStringLiteral("type"), r.type},
        {QStringLiteral("path"), r.path},
        {QStringLiteral("file_size"), r.size},
        {QStringLiteral("file_code"), r.fileCode},
        {QStringLiteral("modify_datetime"), r.modified.isValid() ? QVariant(r.modified) : QVariant()},
        {QStringLiteral("update_state"), 1},
        {QStringLiteral("user_id"), r.userId},
        {QStringLiteral("deal_state"), r.dealState},
        {QStringLiteral("phase"), r.phase},
        {QStringLiteral("chubanshe"), r.chubanshe},
        {QStringLiteral("subject"), r.subject},
        {QStringLiteral("grade"), optional(r.place.grade)},
        {QStringLiteral("zhang"), optional(r.place.zhang)},
        {QStringLiteral("jie"), optional(r.place.jie)},
        {QStringLiteral("search_times"), 0},
        {QStringLiteral("download_times"), 0},
    };
}

bool setNewRecordFields(store::ResultSet &rs, const NewRecord &r, QString *error)
{
    for (const auto &[name, value] : newRecordColumns(r)) {
        // Setting stops at the first column that fails, leaving the rest of the row unset and the
        // reason in error.
        if (value.isValid() && !rs.setField(name, value, error))
            return false;
    }
    return true;
}

} // namespace zv::client::library
