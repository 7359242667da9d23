#pragma once
// The record list's commands without a window: the details of the selected
// records, saving and renaming, opening, deleting and clearing. They work on
// the record list's result set (ADODataSet1) of a LocalLibrary.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zv::client::library {

class LocalLibrary;

// The values the detail panel offers.
QStringList sortChoices();
QStringList zhuantiChoices();
QStringList subjectChoices();
QStringList phaseChoices();
QStringList publisherChoices();

// What the detail panel shows for the selected records.
struct RecordDetails {
    QString fileName;
    QString path;
    QString sort;
    QString zhuanti;
    QString subject;
    QString phase;
    QString chubanshe;
    QString zhang;
    QString jie;
    QString grade;
    QString ken;
    QString note;
    QString resume;
    int score = 0;   // stars, 0 for none
    int licence = 0; // position in "0" .. "5"
    std::optional<int> share;
    bool nameEnabled = true;
};

// An item of the record list: its name and folder find its record again.
struct RecordKey {
    QString fileName;
    QString path;
};
// The key of a row of the record list's result set.
RecordKey recordKeyAt(const LocalLibrary &library, qsizetype row);

// Looks up each item's live record by name and folder and merges them: a
// field that is Null in one of them or differs between them is cleared; a
// differing name disables the name field, a differing folder empties the path.
RecordDetails loadDetails(LocalLibrary &library, const QList<RecordKey> &items);

// The outcome of "修改".
struct SaveResult {
    enum Kind { Saved, Renamed, BadName, NameTaken, RenameFailed, Failed } kind = Failed;
    QString message; // what the user is told (caption "提示", warning icon); empty when saved
};
// Saves the panel's values on the record at row of the result set: the
// metadata only when the name field is empty or names the stored name
// (trimmed), else renames the file first (with a removal record when the
// record was the only holder of its code and name).
SaveResult saveRecord(LocalLibrary &library, qsizetype row, const RecordDetails &values);

// The file of a row: path + file_name.
QString recordFilePath(const LocalLibrary &library, qsizetype row);
// Removes the record at row (state 2 when the only holder, else 12).
bool removeRecordAt(LocalLibrary &library, qsizetype row);
// Removes the records at rows, deleting their files first when asked. Errors
// on one record are ignored. The result set is run again afterwards.
void deleteRecords(LocalLibrary &library, const QList<qsizetype> &rows, bool deleteFiles);
// Removes every record of the result set, without touching files, and runs
// it again.
void clearRecords(LocalLibrary &library);

} // namespace zv::client::library
