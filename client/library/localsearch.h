#pragma once
// Local search: the keyword separators, the split into words, and the two
// statements of the search dialog "本地资源查询".
#include <QString>
#include <QStringList>

namespace zv::client::library {

// The words are split out of a text of at most this many encoded (GBK) bytes;
// a longer text is cut at the last whole character that fits.
inline constexpr qsizetype kMaxKeywordBytes = 1023;

// The scope of a search over the whole library ("本地资源"): every path that
// holds a "/".
inline const QString kWholeLibraryScope = QStringLiteral("%/");
// The scope of a search below a category's folder: the folder, LIKE-quoted.
QString folderScope(const QString &folder);

// Every separator replaced by one blank ("……" as a whole by one), then
// trailing blanks removed and every run of blanks reduced to one. Works on
// whole characters, so a double-byte character whose second byte has the
// value of an ASCII separator stays whole.
QString replaceSeparators(const QString &text);
// The non-empty words of a keyword text, in order, after the separators were
// replaced and the text was cut to kMaxKeywordBytes.
QStringList keywordWords(const QString &text);

// The keyword statement: each word in file_name, then in ken, then in resume;
// live records whose path begins with the scope pattern. Words go through
// LIKE quoting.
QString keywordStatement(const QStringList &words, const QString &scopePattern);

// The fields of "高级查询". An empty text sets no condition.
struct FieldSearch {
    QString fileName;
    QString type;
    QString path;
    QString ken;
    QString subject;
    QString phase;
    QString sort;
    QString resume;
    QString grade; // "一年级" .. "六年级"; anything else sets no condition
    int stars = 0; // 1 .. 5; 0 sets no condition
};
// The grade's number 1 to 6, or 0 for any other text.
int gradeNumber(const QString &grade);
// The field statement: every text through LIKE quoting, so an apostrophe or
// a "%" typed in a field is searched for as itself.
QString fieldStatement(const FieldSearch &fields, const QString &scopePattern);

// The grade and field lists the dialog offers.
QStringList searchSubjects();
QStringList searchPhases();
QStringList searchSorts();
QStringList searchGrades();

} // namespace zv::client::library
