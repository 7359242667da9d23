/*
 * Presents the library's result set ADODataSet1 as an eight-column table model that reads each
 * cell on demand, looking up the set's field by name. The ready flag gates all reading: while it
 * is unset the model reports no rows. setReady and refresh reset the model so attached views drop
 * their rows and query again. Icons are looked up per file type and cached, and drags carry the
 * records' files as a URI list plus the sorted row numbers under kRecordRowsMime.
 */
#include "client/library/ui/recordmodel.h"

#include "client/library/library.h"
#include "client/library/records.h"
#include "common/display.h"
#include "platform/ui/shell.h"

#include <QBrush>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>

#include <utility>

namespace zv::client::library::ui {

RecordModel::RecordModel(LocalLibrary &library, QString programDirectory, QObject *parent)
    : QAbstractTableModel(parent), library_(library), programDirectory_(std::move(programDirectory))
{
}

void RecordModel::setReady(bool ready)
{
    // An unchanged flag skips the reset, so views keep their selection and scroll position.
    if (ready == ready_)
        return;
    beginResetModel();
    ready_ = ready;
    endResetModel();
}

void RecordModel::refresh()
{
    // An empty reset is enough because rows are read lazily; views then ask rowCount and data
    // again.
    beginResetModel();
    endResetModel();
}

int RecordModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !ready_)
        return 0;
    // The set's count is capped at INT_MAX because Qt row numbers are int.
    return static_cast<int>(qMin<qsizetype>(library_.ADODataSet1.recordCount(), INT_MAX));
}

int RecordModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordModel::field(int row, const char *column) const
{
    // The field index is found by name on each call, so the model depends on the field names and
    // not on their order.
    const store::ResultSet &set = library_.ADODataSet1;
    return set.valueAt(row, set.fieldIndex(QString::fromLatin1(column)));
}

QVariant RecordModel::data(const QModelIndex &index, int role) const
{
    // Indices at or beyond the set's current count yield an empty value without touching the set.
    if (!index.isValid() || !ready_ || index.row() >= rowCount())
        return {};
    const int row = index.row();
    if (role == PathRole)
        return field(row, "path").toString();
    if (role == Qt::DecorationRole && index.column() == Name)
        return iconFor(row);
    if (role == Qt::ForegroundRole && index.column() == Score)
        return QBrush(Qt::red);
    // Only display and tooltip roles reach the columns below, so the tooltip repeats the cell
    // text.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Name:
        return field(row, "file_name").toString();
    case Size:
        return recordSizeText(field(row, "file_size"));
    case Type:
        return resourceTypeText(field(row, "type"));
    case Score: {
        const QVariant score = field(row, "score");
        // A null score, or one outside 1..5, shows an empty cell: 3 gives three stars, while 0 or
        // 6 give nothing.
        const int stars = score.isNull() ? 0 : score.toInt();
        return stars >= 1 && stars <= 5 ? QString(stars, QChar(u'★')) : QString();
    }
    case Sort:
        return field(row, "sort").toString();
    case Ken:
        return field(row, "ken").toString();
    case Subject:
        return field(row, "subject").toString();
    case Phase:
        return field(row, "phase").toString();
    default:
        return {};
    }
}

QIcon RecordModel::iconFor(int row) const
{
    const QString type = field(row, "type").toString().toLower();
    // The cache is keyed by the lower-cased type, so "DOC" and "doc" share one entry.
    if (const auto it = icons_.constFind(type); it != icons_.cend())
        return *it;
    static QFileIconProvider provider;
    QIcon icon;
    if (type == u"exe") {
        // Every program shows the generic program icon, from an empty file.
        const QString temp = programDirectory_ + QStringLiteral("tempexe.exe");
        // The empty file is written into programDirectory_ and removed once its icon is read. If
        // it cannot be created, a null icon is cached for exe.
        QFile file(temp);
        if (file.open(QIODevice::WriteOnly)) {
            file.close();
            icon = provider.icon(QFileInfo(temp));
            QFile::remove(temp);
        }
    } else {
        // Other types take the icon of the record's own file, found at path followed by file name.
        const QFileInfo info(field(row, "path").toString() + field(row, "file_name").toString());
        if (!info.exists())
            return {}; // nothing cached: the next item of this type tries again
        icon = provider.icon(info);
    }
    // Once 500 types are cached, further types are fetched on each call and not stored; no entry
    // is ever evicted.
    if (icons_.size() < kIconCacheSize)
        icons_.insert(type, icon);
    return icon;
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList captions{QStringLiteral("资源名称"), QStringLiteral("大小"), QStringLiteral("资源类型"),
                                      QStringLiteral("评分"),     QStringLiteral("分类"), QStringLiteral("知识点"),
                                      QStringLiteral("学科"),     QStringLiteral("学段")};
    // Sections outside the eight captions return an empty value.
    return section >= 0 && section < captions.size() ? QVariant(captions[section]) : QVariant();
}

Qt::ItemFlags RecordModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList RecordModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list"), kRecordRowsMime};
}

QMimeData *RecordModel::mimeData(const QModelIndexList &indexes) const
{
    QStringList paths;
    QList<int> rows;
    // A row selected in several columns yields one index per column, so duplicates are dropped.
    // The rows are then sorted so that paths and row numbers follow list order.
    for (const QModelIndex &index : indexes) {
        if (!rows.contains(index.row()))
            rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    for (const int row : rows)
        paths << recordFilePath(library_, row);
    QMimeData *data = zv::ui::mimeForFilePaths(paths);
    // If mimeForFilePaths returns null, there is no drag data and the row list is not attached.
    if (data) {
        // Dropped on the category tree, the rows are moved as records.
        QByteArray list;
        for (const int row : rows)
            list += QByteArray::number(row) + ' ';
        data->setData(kRecordRowsMime, list.trimmed());
    }
    return data;
}

Qt::DropActions RecordModel::supportedDragActions() const
{
    // Drop targets are offered only the copy action.
    return Qt::CopyAction;
}

} // namespace zv::client::library::ui
