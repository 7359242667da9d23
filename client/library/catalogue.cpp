/*
 * Turns a fixed table of publishers into table names, SELECT statements and choice lists for the
 * textbook catalogue. Each row of the table gives, per phase, the subjects a publisher offers.
 * coverageOf is the lookup every publisher-based function goes through, so an unknown publisher
 * yields nullopt or an empty list. catalogueTable only ever builds a name from a publisher in the
 * table, plus one of the three phases for kPep. The statement builders wrap every other value with
 * sqlQuote or likeQuote, and choiceValues runs one such statement over a caller's query and
 * collects a column's distinct values.
 */
#include "client/library/catalogue.h"

#include "common/sqlquote.h"

namespace zv::client::library {

namespace {

// The only publisher whose tables are split by phase; choiceStatement leaves out the 学段 condition
// for it and orders its rows by ID instead.
const QString kPep = QStringLiteral("人民教育出版社");

struct Coverage {
    const char16_t *publisher;
    const char16_t *primary;
    const char16_t *junior;
    const char16_t *senior;
};

// Subjects separated by "、"; an empty text: the phase is not offered.
constexpr Coverage kCoverage[] = {
    {u"人民教育出版社", u"语文、数学、英语、品德与生活、信息技术、音乐、美术、体育与健康",
     u"语文、数学、英语、物理、化学、历史、地理、生物、美术、音乐、信息技术、体育与健康、思想品德",
     u"语文、数学、英语、物理、化学、生物、历史、地理、音乐、体育与健康、思想政治"},
    {u"江苏教育出版社", u"语文、数学、音乐、科学", u"语文、数学、物理、化学、生物", u"语文、数学、化学、生物"},
    {u"广东教育出版社", u"", u"物理、地理、化学", u"语文"},
    {u"湖南教育出版社", u"", u"英语、数学、思想品德", u""},
    {u"浙江教育出版社", u"", u"科学、数学", u""},
    {u"北京师范大学出版社", u"数学", u"品德与生活、英语、生物、物理、语文、数学", u""},
    {u"华东师范大学出版社", u"", u"数学、历史", u""},
};

// Matches the publisher text exactly against each row, converted from UTF-16; nullptr for any text
// not in kCoverage.
const Coverage *coverageOf(const QString &publisher)
{
    for (const Coverage &c : kCoverage) {
        if (QString::fromUtf16(c.publisher) == publisher)
            return &c;
    }
    return nullptr;
}

// Wraps the sqlQuote result in single quotes so the value enters the statement as one string
// literal.
QString quoted(const QString &text)
{
    return u'\'' + sqlQuote(text) + u'\'';
}

} // namespace

QStringList cataloguePublishers()
{
    QStringList list;
    for (const Coverage &c : kCoverage)
        list << QString::fromUtf16(c.publisher);
    return list;
}

QStringList cataloguePhases()
{
    return {QStringLiteral("小学"), QStringLiteral("初中"), QStringLiteral("高中")};
}

// Example: ("江苏教育出版社", anything) gives "江苏教育出版社" without checking the phase; (kPep, "初中") gives
// "人民教育出版社初中"; kPep with a phase outside the three gives nullopt.
std::optional<QString> catalogueTable(const QString &publisher, const QString &phase)
{
    if (!coverageOf(publisher))
        return std::nullopt;
    if (publisher != kPep)
        return publisher;
    if (!cataloguePhases().contains(phase))
        return std::nullopt;
    return publisher + phase;
}

QString choiceColumn(ChoiceList list)
{
    switch (list) {
    case ChoiceList::Grade:
        return QStringLiteral("年级");
    case ChoiceList::Chapter:
        return QStringLiteral("章目");
    case ChoiceList::Section:
        // Section leaves the switch and reaches the final return, so every enum value yields a
        // column.
        break;
    }
    return QStringLiteral("节");
}

std::optional<QString> choiceStatement(ChoiceList list, const CatalogueChoice &c)
{
    // Grade needs publisher, phase and subject; Chapter also needs the grade, and Section also
    // needs the chapter.
    if (c.subject.isEmpty() || c.phase.isEmpty() || c.publisher.isEmpty())
        return std::nullopt;
    if (list != ChoiceList::Grade && c.grade.isEmpty())
        return std::nullopt;
    if (list == ChoiceList::Section && c.chapter.isEmpty())
        return std::nullopt;
    const auto table = catalogueTable(c.publisher, c.phase);
    if (!table)
        return std::nullopt;
    const bool pep = c.publisher == kPep;
    // Example: Chapter for 江苏教育出版社, 初中, 数学, grade g gives "select * from 江苏教育出版社 where 学科='数学' and
    // 学段='初中' and 年级='g'", with no order clause.
    QString statement = QStringLiteral("select * from ") + *table + QStringLiteral(" where 学科=") + quoted(c.subject);
    if (!pep)
        statement += QStringLiteral(" and 学段=") + quoted(c.phase);
    if (list != ChoiceList::Grade)
        statement += QStringLiteral(" and 年级=") + quoted(c.grade);
    if (list == ChoiceList::Section)
        statement += QStringLiteral(" and 章目 like'") + likeQuote(c.chapter) + u'\'';
    if (pep)
        statement += QStringLiteral(" order by ID");
    return statement;
}

QStringList choiceValues(store::Database &catalogue, store::ResultSet &query, ChoiceList list,
                         const CatalogueChoice &choice, QString *error)
{
    QStringList values;
    const auto statement = choiceStatement(list, choice);
    if (!statement)
        return values;
    // A closed catalogue is reported through error only when the caller passed one; the list stays
    // empty.
    if (!catalogue.isOpen()) {
        if (error)
            *error = QStringLiteral("教材目录没有打开");
        return values;
    }
    if (!query.open(catalogue, *statement, error))
        return values;
    const QString column = choiceColumn(list);
    // Rows whose column is Null are skipped, and the contains check keeps only each value's first
    // occurrence, in row order.
    for (bool row = query.first(); row; row = query.next()) {
        const QVariant value = query.field(column);
        if (value.isNull())
            continue;
        const QString text = value.toString();
        if (!values.contains(text))
            values << text;
    }
    query.close();
    return values;
}

std::optional<QString> textbookStatement(const QString &publisher, const QString &phase, const QString &subject)
{
    const auto table = catalogueTable(publisher, phase);
    if (!table)
        return std::nullopt;
    return QStringLiteral("select * from ") + *table + QStringLiteral(" where ( 学段 = ") + quoted(phase)
           + QStringLiteral(" ) and ( 学科 = ") + quoted(subject) + QStringLiteral(" ) order by ID");
}

QStringList offeredPhases(const QString &publisher)
{
    QStringList phases;
    const Coverage *c = coverageOf(publisher);
    if (!c)
        return phases;
    // A phase is offered when the table lists it; 广东 offers 初中 and 高中 only.
    const char16_t *const lists[] = {c->primary, c->junior, c->senior};
    const QStringList names = cataloguePhases();
    // The three fields line up with the order of cataloguePhases; an empty text starts with its
    // terminator, so that phase is skipped.
    for (int i = 0; i < 3; ++i) {
        if (*lists[i] != u'\0')
            phases << names[i];
    }
    return phases;
}

QStringList offeredSubjects(const QString &publisher, const QString &phase)
{
    const Coverage *c = coverageOf(publisher);
    const qsizetype index = cataloguePhases().indexOf(phase);
    if (!c || index < 0)
        return {};
    // Indexes 0, 1 and 2 pick primary, junior and senior. Example: ("浙江教育出版社", "初中") gives ["科学",
    // "数学"], and an empty text gives an empty list.
    const char16_t *list = index == 0 ? c->primary : index == 1 ? c->junior : c->senior;
    return QString::fromUtf16(list).split(u'、', Qt::SkipEmptyParts);
}

} // namespace zv::client::library
