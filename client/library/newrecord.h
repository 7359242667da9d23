#pragma once
// The values every record made from a local file receives (the adding
// commands, the category wizard's folder fill and finished downloads), and
// what the library's long commands ask of the window that runs them: a
// progress window and questions. Both are here so that the logic needs no
// window.
#include "common/intake.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace zv::store {
class ResultSet;
}

namespace zv::client::library {

struct CategoryEntry;

// One new row of table_file for a local file.
struct NewRecord {
    QString fileName;
    QString type;     // typeOfPath() of the file's full path
    QString path;     // the folder the record is filed at, with a trailing "/"
    qint32 size = 0;  // the file size lookup, or the folder listing's size
    QString fileCode; // featureCode() with that size
    QDateTime modified; // dosLastWriteTime()
    qint64 userId = 0;
    int dealState = 0;
    QString phase;
    QString chubanshe;
    QString subject;
    GradeChapterSection place; // grade, zhang and jie

    // The values for the file at filePath filed at folder: name and type from
    // the path, the feature code computed with size, the last-write time.
    // category gives phase, publisher and subject (none when null);
    // relativePath the grade, chapter and section.
    static NewRecord forFile(const QString &filePath, const QString &folder, qint32 size, qint64 userId,
                             const CategoryEntry *category, const QString &relativePath);
};

// The columns a new record sets and their values, always the same columns in
// the same order; a Null value (an invalid QVariant) leaves the column unset.
// setNewRecordFields() and the prepared insert of a folder's files both
// take the record from here.
QList<std::pair<QString, QVariant>> newRecordColumns(const NewRecord &record);

// Sets a new record's columns on a result set row that append() began (the
// caller may set more columns before post()). Unset columns stay Null.
bool setNewRecordFields(store::ResultSet &rs, const NewRecord &record, QString *error = nullptr);

// What a long library command asks of the window that shows its progress.
// Between files the command calls keepResponsive(), so that the window
// repaints and can be closed; stopped() is true once the user closed it.
class CommandProgress {
public:
    virtual ~CommandProgress() = default;
    virtual void setMaximum(int maximum) = 0;
    virtual void setValue(int value) = 0;
    virtual int value() const = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual void setText(const QString &text) = 0;
    // A file that vanished or could not be read during the walk: named in the
    // window; the command goes on with the next.
    virtual void skipped(const QString &path, const QString &reason) = 0;
    virtual bool stopped() const = 0;
    virtual void keepResponsive() = 0;
};

// A progress that shows nothing and is never stopped (tests, benchmarks,
// commands run without a window).
class SilentProgress : public CommandProgress {
public:
    void setMaximum(int maximum) override { maximum_ = maximum; }
    void setValue(int value) override { value_ = value; }
    int value() const override { return value_; }
    void setTitle(const QString &title) override { title_ = title; }
    void setText(const QString &text) override { text_ = text; }
    void skipped(const QString &path, const QString &reason) override { skipped_.append(path + u' ' + reason); }
    bool stopped() const override { return false; }
    void keepResponsive() override {}

    int maximum() const { return maximum_; }
    QString title() const { return title_; }
    QString text() const { return text_; }
    const QStringList &skippedFiles() const { return skipped_; }

private:
    int maximum_ = 0;
    int value_ = 0;
    QString title_;
    QString text_;
    QStringList skipped_;
};

// The questions and messages of the library commands. The window answers
// them through its message box seam; tests script them.
class Prompter {
public:
    virtual ~Prompter() = default;
    // A Yes/No question; true for Yes. warning selects the warning icon
    // (else the question icon).
    virtual bool askYesNo(const QString &caption, const QString &text, bool warning = false) = 0;
    // A message with an OK button: information icon, or warning icon when warning.
    virtual void tell(const QString &caption, const QString &text, bool warning = false) = 0;
};

} // namespace zv::client::library
