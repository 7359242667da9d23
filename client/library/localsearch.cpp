/*
 * Builds the select statements of the local library search: keyword search turns free text into
 * words matched against file_name, ken and resume, and field search adds one condition per filled
 * field. Both statements end in the same tail, which keeps only live records whose path starts
 * with a scope pattern made by folderScope(). Also supplies the fixed grade, subject, phase and
 * sort choice lists, with gradeNumber() mapping a grade text to its position in searchGrades().
 */
#include "client/library/localsearch.h"

#include "common/sqlquote.h"
#include "platform/textcodec.h"

namespace zv::client::library {

QString folderScope(const QString &folder)
{
    const QString quoted = likeQuote(folder);
    // A folder that cannot be quoted must not widen the search to everything.
    return quoted.isEmpty() ? QStringLiteral("[]") : quoted;
}

namespace {

// The separators, ASCII first, then full-width and Chinese ones.
const QString kSeparators = QStringLiteral(",<>~`!@#$%^&*-_+=|\\?/';:") + QStringLiteral("，。《》～·！＠＃￥％＾＆×－＋＝｜、？；：　");
const QString kEllipsis = QStringLiteral("……");

} // namespace

// Turns every separator into a space, drops trailing spaces and collapses runs of spaces: "a,,b!"
// becomes "a  b " and then "a b". A leading space is kept, as a single one.
QString replaceSeparators(const QString &text)
{
    QString out = text;
    // The ellipsis is replaced as a whole before the character loop, because its characters are
    // not in kSeparators.
    out.replace(kEllipsis, QStringLiteral(" "));
    for (QChar &c : out) {
        if (kSeparators.contains(c))
            c = u' ';
    }
    while (out.endsWith(u' '))
        out.chop(1);
    QString collapsed;
    collapsed.reserve(out.size());
    for (const QChar c : out) {
        if (c == u' ' && collapsed.endsWith(u' '))
            continue;
        collapsed += c;
    }
    return collapsed;
}

QStringList keywordWords(const QString &text)
{
    QString replaced = replaceSeparators(text);
    // Cut to the working buffer's size at a whole character.
    if (platform::toAnsi(replaced).size() > kMaxKeywordBytes) {
        QString cut;
        qsizetype bytes = 0;
        // Counts the bytes of each character in the ANSI code page and stops at the first
        // character that would exceed kMaxKeywordBytes; a surrogate pair is taken as one step, so
        // it is never split.
        for (qsizetype i = 0; i < replaced.size(); ++i) {
            const qsizetype step = replaced[i].isHighSurrogate() && i + 1 < replaced.size() ? 2 : 1;
            const qsizetype n = platform::toAnsi(replaced.mid(i, step)).size();
            if (bytes + n > kMaxKeywordBytes)
                break;
            bytes += n;
            cut += replaced.mid(i, step);
            // Skips the low surrogate that was just taken with its high one.
            i += step - 1;
        }
        replaced = cut;
    }
    // SkipEmptyParts drops the empty piece that a leading space leaves.
    return replaced.split(u' ', Qt::SkipEmptyParts);
}

namespace {

// The leading ")" closes the condition group opened by the caller's statement; the path condition
// matches the scope pattern as a prefix.
QString tail(const QString &scopePattern)
{
    return QStringLiteral(") and (( update_state <> 2 ) and ( update_state <> 12) and (path like '") + scopePattern
           + QStringLiteral("%'))");
}

QString contains(const QString &column, const QString &text)
{
    return QStringLiteral("(") + column + QStringLiteral(" like '%") + likeQuote(text) + QStringLiteral("%')");
}

} // namespace

// An empty word list gives an empty text, not a statement. Otherwise all file_name conditions come
// first, then ken, then resume, all joined by "or": words {"a","b"} give six conditions,
// (file_name like '%a%') or (file_name like '%b%') or (ken like '%a%') and so on, followed by the
// tail.
QString keywordStatement(const QStringList &words, const QString &scopePattern)
{
    if (words.isEmpty())
        return {};
    QString statement = QStringLiteral("select * from table_file where (") + contains(QStringLiteral("file_name"), words[0]);
    for (qsizetype i = 1; i < words.size(); ++i)
        statement += QStringLiteral(" or ") + contains(QStringLiteral("file_name"), words[i]);
    for (const QString &w : words)
        statement += QStringLiteral(" or ") + contains(QStringLiteral("ken"), w);
    for (const QString &w : words)
        statement += QStringLiteral(" or ") + contains(QStringLiteral("resume"), w);
    return statement + tail(scopePattern);
}

QStringList searchGrades()
{
    return {QStringLiteral("一年级"), QStringLiteral("二年级"), QStringLiteral("三年级"),
            QStringLiteral("四年级"), QStringLiteral("五年级"), QStringLiteral("六年级")};
}

// indexOf gives -1 for an unknown text, so the result is 0, which fieldStatement takes as no
// grade; "三年级" gives 3.
int gradeNumber(const QString &grade)
{
    return static_cast<int>(searchGrades().indexOf(grade) + 1);
}

QString fieldStatement(const FieldSearch &f, const QString &scopePattern)
{
    // "(id>=0)" gives the conditions a first term, so each filled field can be appended as " and
    // (...)".
    QString statement = QStringLiteral("select * from table_file where ((id>=0)");
    const std::pair<const char16_t *, const QString *> texts[] = {
        {u"file_name", &f.fileName}, {u"type", &f.type},       {u"path", &f.path},   {u"ken", &f.ken},
        {u"subject", &f.subject},    {u"phase", &f.phase},     {u"sort", &f.sort},   {u"resume", &f.resume},
    };
    for (const auto &[column, text] : texts) {
        // likeQuote gives the empty text for a text too long to be quoted: no condition then.
        if (!text->isEmpty() && !likeQuote(*text).isEmpty())
            statement += QStringLiteral(" and ") + contains(QString::fromUtf16(column), *text);
    }
    if (const int grade = gradeNumber(f.grade))
        statement += QStringLiteral(" and (grade = ") + QString::number(grade) + u')';
    // A star count outside 1 to 5, such as 0, adds no score condition.
    if (f.stars >= 1 && f.stars <= 5)
        statement += QStringLiteral(" and (score = ") + QString::number(f.stars) + u')';
    return statement + tail(scopePattern);
}

// These lists only offer choices: fieldStatement matches a chosen subject, phase or sort as a
// substring, while the grade is matched by its number.
QStringList searchSubjects()
{
    return {QStringLiteral("语文"), QStringLiteral("数学"), QStringLiteral("英语"), QStringLiteral("物理"),
            QStringLiteral("化学"), QStringLiteral("生物"), QStringLiteral("地理"), QStringLiteral("政治"),
            QStringLiteral("历史"), QStringLiteral("科学"), QStringLiteral("自然"), QStringLiteral("音乐"),
            QStringLiteral("美术"), QStringLiteral("体育"), QStringLiteral("劳动"), QStringLiteral("其他")};
}

QStringList searchPhases()
{
    return {QStringLiteral("幼儿园"), QStringLiteral("小学"), QStringLiteral("初中"), QStringLiteral("高中"),
            QStringLiteral("大学"), QStringLiteral("职业教育"), QStringLiteral("成人教育"), QStringLiteral("其他")};
}

QStringList searchSorts()
{
    return {QStringLiteral("课件"), QStringLiteral("教案"), QStringLiteral("论文"), QStringLiteral("试卷"),
            QStringLiteral("软件"), QStringLiteral("多媒体"), QStringLiteral("其他")};
}

} // namespace zv::client::library
