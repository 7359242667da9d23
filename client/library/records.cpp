/*
 * Implements the record list's commands on a LocalLibrary. ADODataSet1 holds the listed rows, and
 * ADOQuery1 runs the per-record lookups. loadDetails reads the first selected record in full, then
 * narrows the result against each further record. saveRecord writes the panel's values back,
 * renaming the file on disk when the name changed. Deleting and clearing remove rows one at a time
 * and then run ADODataSet1 again. kTextFields ties the eleven text columns to RecordDetails
 * members, so loading, merging and storing always handle the same fields.
 */
#include "client/library/records.h"

#include "client/library/library.h"
#include "common/intake.h"
#include "common/sqlquote.h"

#include <QFile>
#include <QFileInfo>

namespace zv::client::library {

QStringList sortChoices()
{
    return {QStringLiteral("教案 学案"), QStringLiteral("论文"), QStringLiteral("试卷"), QStringLiteral("课件"),
            QStringLiteral("素材"), QStringLiteral("成套"), QStringLiteral("软件工具"), QStringLiteral("其它")};
}

QStringList zhuantiChoices()
{
    return {QStringLiteral("高考相关"), QStringLiteral("中考相关"), QStringLiteral("小升初相关"),
            QStringLiteral("竞赛相关"), QStringLiteral("期中期末"), QStringLiteral("月考相关"),
            QStringLiteral("单元测验"), QStringLiteral("同步练习"), QStringLiteral("新课讲授"), QStringLiteral("其他")};
}

QStringList subjectChoices()
{
    return {QStringLiteral("语文"), QStringLiteral("数学"), QStringLiteral("英语"), QStringLiteral("物理"),
            QStringLiteral("化学"), QStringLiteral("生物"), QStringLiteral("地理"), QStringLiteral("历史"),
            QStringLiteral("科学"), QStringLiteral("自然"), QStringLiteral("音乐"), QStringLiteral("美术"),
            QStringLiteral("体育与健康"), QStringLiteral("劳动"), QStringLiteral("信息技术"),
            QStringLiteral("思想政治"), QStringLiteral("思想品德"), QStringLiteral("品德与生活"), QStringLiteral("其他")};
}

QStringList phaseChoices()
{
    return {QStringLiteral("小学"), QStringLiteral("初中"), QStringLiteral("高中")};
}

QStringList publisherChoices()
{
    return {QStringLiteral("人民教育出版社"), QStringLiteral("江苏教育出版社"), QStringLiteral("广东教育出版社"),
            QStringLiteral("湖南教育出版社"), QStringLiteral("浙江教育出版社"), QStringLiteral("北京师范大学出版社"),
            QStringLiteral("华东师范大学出版社")};
}

RecordKey recordKeyAt(const LocalLibrary &library, qsizetype row)
{
    // The key is read by row index through valueAt, without moving the result set's current row.
    const store::ResultSet &set = library.ADODataSet1;
    return {set.valueAt(row, set.fieldIndex(QStringLiteral("file_name"))).toString(),
            set.valueAt(row, set.fieldIndex(QStringLiteral("path"))).toString()};
}

namespace {

// A column name paired with the RecordDetails member it loads into and is stored from.
struct TextField {
    const char16_t *column;
    QString RecordDetails::*member;
};

constexpr TextField kTextFields[] = {
    {u"sort", &RecordDetails::sort},       {u"zhuanti", &RecordDetails::zhuanti}, {u"subject", &RecordDetails::subject},
    {u"phase", &RecordDetails::phase},     {u"chubanshe", &RecordDetails::chubanshe}, {u"zhang", &RecordDetails::zhang},
    {u"jie", &RecordDetails::jie},         {u"grade", &RecordDetails::grade},     {u"ken", &RecordDetails::ken},
    {u"note", &RecordDetails::note},       {u"resume", &RecordDetails::resume},
};

// Only live records match: states 2 and 12 are excluded, and the name and folder go through
// sqlQuote so an apostrophe in either is matched as itself.
QString lookup(const RecordKey &key, bool top)
{
    return QStringLiteral("select ") + (top ? QStringLiteral("top 100 ") : QString())
           + QStringLiteral("* from table_file where ( update_state <> 2 ) and ( update_state <> 12 ) and ( file_name = '")
           + sqlQuote(key.fileName) + QStringLiteral("') and ( path = '") + sqlQuote(key.path) + QStringLiteral("' )");
}

} // namespace

RecordDetails loadDetails(LocalLibrary &library, const QList<RecordKey> &items)
{
    RecordDetails details;
    if (items.isEmpty() || !library.isOpen())
        return details;
    store::ResultSet &q = library.ADOQuery1;
    // The first item fills the details only when exactly one live record matches; otherwise the
    // fields stay empty, yet the later items are still compared against those empty values.
    if (q.open(library.database(), lookup(items.first(), true)) && q.recordCount() == 1) {
        auto text = [&](const char16_t *column, QString &into) {
            const QVariant v = q.field(QString::fromUtf16(column));
            // A Null column leaves the member at its empty default.
            if (!v.isNull())
                into = v.toString();
        };
        text(u"file_name", details.fileName);
        text(u"path", details.path);
        for (const TextField &f : kTextFields)
            text(f.column, details.*f.member);
        if (!q.isNull(QStringLiteral("share")))
            details.share = q.field(QStringLiteral("share")).toInt();
        if (!q.isNull(QStringLiteral("score")))
            details.score = q.field(QStringLiteral("score")).toInt();
        if (!q.isNull(QStringLiteral("licence")))
            details.licence = q.field(QStringLiteral("licence")).toInt();
    }
    // Each further item narrows the details; an item with no match or with several matches is
    // skipped, not merged.
    for (qsizetype i = 1; i < items.size(); ++i) {
        if (!q.open(library.database(), lookup(items[i], false)) || q.recordCount() != 1)
            continue;
        // A Null value counts as different, so a field that is Null in any later record is
        // cleared.
        auto same = [&](const char16_t *column, const QString &kept) {
            const QVariant v = q.field(QString::fromUtf16(column));
            return !v.isNull() && v.toString() == kept;
        };
        // Two records "a.doc" and "b.doc" clear the name and disable its field; the same name in
        // two folders keeps the name but empties the path.
        if (!same(u"file_name", details.fileName)) {
            details.fileName.clear();
            details.nameEnabled = false;
        }
        if (!same(u"path", details.path))
            details.path.clear();
        for (const TextField &f : kTextFields) {
            if (!same(f.column, details.*f.member))
                (details.*f.member).clear();
        }
        auto number = [&](const char *column) -> std::optional<int> {
            const QString name = QString::fromLatin1(column);
            if (q.isNull(name))
                return std::nullopt;
            return q.field(name).toInt();
        };
        // share is compared only while it still holds a value; a Null or different share in a
        // later record unsets it for good.
        if (details.share && number("share") != details.share)
            details.share.reset();
        // A Null score (nullopt) differs from any stored score, so it resets to 0; scores 3 and 3
        // keep 3, scores 3 and 4 give 0.
        if (number("score") != details.score)
            details.score = 0;
        if (number("licence") != details.licence)
            details.licence = 0;
    }
    q.close();
    // A star count outside 0..5 is shown as none.
    if (details.score < 0 || details.score > 5)
        details.score = 0;
    return details;
}

namespace {

// Every column is attempted even after one fails, and the result is false if any failed. Any
// nonzero share is stored as 1 and an unset share as 0, and a score outside 1..5 is stored as 0.
bool storeMetadata(store::ResultSet &set, const RecordDetails &v)
{
    bool ok = set.setField(QStringLiteral("share"), v.share.value_or(0) != 0 ? 1 : 0);
    for (const TextField &f : kTextFields)
        ok = set.setField(QString::fromUtf16(f.column), v.*f.member) && ok;
    ok = set.setField(QStringLiteral("score"), (v.score >= 1 && v.score <= 5) ? v.score : 0) && ok;
    ok = set.setField(QStringLiteral("licence"), v.licence) && ok;
    return ok;
}

} // namespace

SaveResult saveRecord(LocalLibrary &library, qsizetype row, const RecordDetails &values)
{
    store::ResultSet &set = library.ADODataSet1;
    // A row outside the result set fails at once, with no message.
    if (!set.moveTo(row))
        return {SaveResult::Failed, {}};
    const QString storedName = set.field(QStringLiteral("file_name")).toString();
    const QString folder = set.field(QStringLiteral("path")).toString();
    const QString newName = trimName(values.fileName);

    // Metadata-only save: state 4 marks the record as changed, and any failing step cancels the
    // pending edit.
    if (values.fileName.isEmpty() || newName == trimName(storedName)) {
        const bool ok = set.setField(QStringLiteral("update_state"), 4) && storeMetadata(set, values) && set.post();
        if (!ok)
            set.cancel();
        return {ok ? SaveResult::Saved : SaveResult::Failed, {}};
    }

    // These characters are rejected on the untrimmed text, before any rename is tried.
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : values.fileName) {
        if (forbidden.contains(c))
            return {SaveResult::BadName, QStringLiteral("文件名中不能包含\\/:*?<>|等字符！")};
    }
    // A name the trimming leaves empty, such as one of blanks only, gets the same message.
    if (newName.isEmpty())
        return {SaveResult::BadName, QStringLiteral("文件名中不能包含\\/:*?<>|等字符！")};
    const QString target = folder + newName;
    // isSymLink also catches a dangling link, which exists() reports as missing, so the rename
    // never lands on an existing link.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return {SaveResult::NameTaken, QStringLiteral("文件") + target + QStringLiteral("已存在！")};
    const QString code = set.field(QStringLiteral("file_code")).toString();
    // The holders are counted before the rename and the update, while this record still carries
    // the old name.
    const qsizetype holders = library.holderCount(code, storedName);
    if (!QFile::rename(folder + storedName, target))
        return {SaveResult::RenameFailed, QStringLiteral("修改文件名称失败，文件可能正在被使用！")};

    // The file now answers to its new name: announced as new, with the type
    // its new name gives.
    const bool ok = set.setField(QStringLiteral("update_state"), 1) && set.setField(QStringLiteral("file_name"), newName)
                    && set.setField(QStringLiteral("type"), typeOfPath(newName)) && storeMetadata(set, values)
                    && set.post();
    if (!ok) {
        // The record could not follow: the file goes back to the name the
        // record (and the server) know it by.
        set.cancel();
        QFile::rename(target, folder + storedName);
        return {SaveResult::RenameFailed, QStringLiteral("修改文件名称失败，文件可能正在被使用！")};
    }
    // The server drops the old name only when no other record still holds it.
    if (holders == 1)
        library.insertRemovalRecord(code, storedName);
    // The set is run again so the list shows the new name.
    set.requery();
    return {SaveResult::Renamed, {}};
}

QString recordFilePath(const LocalLibrary &library, qsizetype row)
{
    const RecordKey key = recordKeyAt(library, row);
    return key.path + key.fileName;
}

bool removeRecordAt(LocalLibrary &library, qsizetype row)
{
    // When the row cannot be reached, nothing is removed and false is returned.
    return library.ADODataSet1.moveTo(row) && library.removeCurrentRecord();
}

void deleteRecords(LocalLibrary &library, const QList<qsizetype> &rows, bool deleteFiles)
{
    for (const qsizetype row : rows) {
        if (deleteFiles) {
            // Only a plain file name is deleted, never a folder or a name
            // that would reach outside the record's folder.
            const QString name = recordKeyAt(library, row).fileName;
            // "a.doc" is deleted; "sub/a.doc", "." or ".." are left on disk. The delete's result
            // is not checked, and the record is removed either way.
            if (!name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/'))
                QFile::remove(recordFilePath(library, row));
        }
        removeRecordAt(library, row);
    }
    // The set is run again only once, after every row of the caller's list was handled.
    library.ADODataSet1.requery();
}

void clearRecords(LocalLibrary &library)
{
    // The count is taken once, before any record is removed.
    const qsizetype count = library.ADODataSet1.recordCount();
    for (qsizetype row = 0; row < count; ++row)
        removeRecordAt(library, row);
    library.ADODataSet1.requery();
}

} // namespace zv::client::library
