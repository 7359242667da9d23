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
    r.path = folder.endsWith(u'/') ? folder : folder + u'/';
    r.size = size;
    r.fileCode = featureCode(filePath, size);
    r.modified = dosLastWriteTime(filePath);
    r.userId = userId;
    if (category) {
        r.phase = category->phase;
        r.chubanshe = category->publisher;
        r.subject = category->subject;
    }
    r.place = splitRelativePath(relativePath);
    return r;
}

bool setNewRecordFields(store::ResultSet &rs, const NewRecord &r, QString *error)
{
    const auto set = [&](const QString &name, const QVariant &value) { return rs.setField(name, value, error); };
    bool ok = set(QStringLiteral("file_name"), r.fileName) && set(QStringLiteral("type"), r.type)
              && set(QStringLiteral("path"), r.path) && set(QStringLiteral("file_size"), r.size)
              && set(QStringLiteral("file_code"), r.fileCode) && set(QStringLiteral("update_state"), 1)
              && set(QStringLiteral("user_id"), r.userId) && set(QStringLiteral("deal_state"), r.dealState)
              && set(QStringLiteral("phase"), r.phase) && set(QStringLiteral("chubanshe"), r.chubanshe)
              && set(QStringLiteral("subject"), r.subject) && set(QStringLiteral("search_times"), 0)
              && set(QStringLiteral("download_times"), 0);
    if (ok && r.modified.isValid())
        ok = set(QStringLiteral("modify_datetime"), r.modified);
    if (ok && r.place.grade)
        ok = set(QStringLiteral("grade"), *r.place.grade);
    if (ok && r.place.zhang)
        ok = set(QStringLiteral("zhang"), *r.place.zhang);
    if (ok && r.place.jie)
        ok = set(QStringLiteral("jie"), *r.place.jie);
    return ok;
}

} // namespace zv::client::library
