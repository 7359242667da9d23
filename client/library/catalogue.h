#pragma once
// The textbook catalogue computer/chubanshe.res: its tables, the statements
// that read it, the choice lists of the detail panel and the table of
// textbooks the category wizard offers.
#include "common/store/store.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zv::client::library {

// The seven publishers, in the order the lists offer them.
QStringList cataloguePublishers();
// The phases "小学", "初中", "高中".
QStringList cataloguePhases();

// The table that holds a publisher's textbooks of a phase: the publisher
// itself, or for 人民教育出版社 the publisher followed by one of the three
// phases. nullopt for any other publisher or phase, so that no other text
// ever becomes a table name.
std::optional<QString> catalogueTable(const QString &publisher, const QString &phase);

enum class ChoiceList { Grade, Chapter, Section };

struct CatalogueChoice {
    QString publisher;
    QString phase;
    QString subject;
    QString grade;
    QString chapter;
};

// The column a choice list reads: 年级, 章目 or 节.
QString choiceColumn(ChoiceList list);
// The statement that fills a choice list, or nullopt when a field it needs is
// empty or the publisher and phase name no table. Values go through SQL
// quoting, the chapter through LIKE quoting (it is matched with LIKE and no
// wildcard, so "%", "_" and "[" in a title are taken literally).
std::optional<QString> choiceStatement(ChoiceList list, const CatalogueChoice &choice);
// Runs the statement on query over the catalogue and returns the distinct
// non-Null values of the list's column, in the rows' order. An error leaves
// the values read so far and sets *error.
QStringList choiceValues(store::Database &catalogue, store::ResultSet &query, ChoiceList list,
                         const CatalogueChoice &choice, QString *error = nullptr);

// The category wizard's statement for one textbook, ordered by ID; nullopt as
// for catalogueTable.
std::optional<QString> textbookStatement(const QString &publisher, const QString &phase, const QString &subject);

// The textbooks the category wizard offers: the phases of a publisher, and the
// subjects of a publisher and phase, each in the order offered.
QStringList offeredPhases(const QString &publisher);
QStringList offeredSubjects(const QString &publisher, const QString &phase);

} // namespace zv::client::library
