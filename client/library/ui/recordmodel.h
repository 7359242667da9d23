#pragma once
// The record list's model over the record list's result set: one row per
// result row, read when the row is drawn, so a list of 100,000 records holds
// no widget per row.
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QString>

namespace zv::client::library {
class LocalLibrary;
}

namespace zv::client::library::ui {

// The rows of the record list that a drag carries, beside the files' paths.
inline const QString kRecordRowsMime = QStringLiteral("application/x-zorvan-records");

class RecordModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Size, Type, Score, Sort, Ken, Subject, Phase, ColumnCount };
    // The record's folder, used to find an item's record again.
    static constexpr int PathRole = Qt::UserRole + 1;
    static constexpr int kIconCacheSize = 500;

    // programDirectory (trailing "/") is where the program icon's temporary file goes.
    RecordModel(LocalLibrary &library, QString programDirectory, QObject *parent = nullptr);

    // The list-ready flag: rows are read from the result set only while it is set.
    void setReady(bool ready);
    bool isReady() const { return ready_; }
    // The result set was opened again or changed: the item count follows it.
    void refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Dragged records leave as a file list, so they can be dropped into a file manager.
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    qsizetype cachedIconCount() const { return icons_.size(); }

private:
    QVariant field(int row, const char *column) const;
    QIcon iconFor(int row) const;

    LocalLibrary &library_;
    QString programDirectory_;
    bool ready_ = true;
    mutable QHash<QString, QIcon> icons_;
};

} // namespace zv::client::library::ui
