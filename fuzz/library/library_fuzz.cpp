// Arbitrary input for the local library's readers and statement builders:
// dir_info.obj (the category table), dir.obj (the folder links), folder lines,
// and the texts a teacher types or a folder is named that end up inside the
// statements of the tree, the keyword search and the field search. The first
// byte picks the target.
//
// The readers must take whatever they find and never write back less than
// they read. The statements must run on a real library and find the record
// that holds the typed text: a quote or a LIKE character that escaped its
// quoting shows up as an error, as a miss, or as a record found that should
// not be.
#include "client/library/categories.h"
#include "client/library/localsearch.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "platform/textcodec.h"
#include "platform/textfile.h"

#include "fuzz/fuzzkit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace zv;
using namespace zv::client::library;

namespace {

using fuzz::check;
using fuzz::writeFile;

QTemporaryDir &folder()
{
    return fuzz::scratchFolder("zorvan-library-fuzz");
}

QString pathOf(const char *name)
{
    return folder().path() + u'/' + QString::fromLatin1(name);
}

// dir_info.obj: what is read is written back line for line, and reads back
// the same.
void categoryFile(QByteArrayView bytes)
{
    const QString path = pathOf("dir_info.obj");
    writeFile(path, bytes);
    const auto lines = platform::readLines(path);
    check(lines.has_value(), "a written dir_info.obj could not be read");
    const CategoryFile file = parseCategoryLines(*lines);
    check(file.entries.size() <= kMaxCategories, "more categories loaded than the table holds");
    for (const CategoryEntry &e : file.entries)
        check(!e.name.isEmpty(), "a category with an empty name was loaded");
    // An entry with an empty name ends the table and is kept quietly; whole
    // entries left out, and a file cut short, are told.
    check(file.problem().isEmpty() == (file.entriesNotLoaded == 0 && !file.cutShort),
          "what was not loaded is not told, or a sound file is said to be damaged");
    for (const QString &line : *lines)
        (void)parseFolderLine(line);

    const QStringList written = categoryFileLines(file.entries, file.keptLines);
    check(written.size() == lines->size(), "saving writes back a different number of lines than were read");
    check(written.mid(written.size() - file.keptLines.size()) == file.keptLines, "the lines not loaded are not kept");
    const CategoryFile again = parseCategoryLines(written);
    check(again.entries == file.entries, "the saved table reads back differently");
    check(again.keptLines == file.keptLines, "the saved table's kept lines read back differently");
}

// dir.obj: the links read are the links written.
void folderLinks(QByteArrayView bytes)
{
    const QString path = pathOf("dir.obj");
    writeFile(path, bytes);
    const FolderLinkFile file = readFolderLinks(path);
    const QString copy = pathOf("dir-copy.obj");
    check(writeFolderLinks(copy, file.links), "folder links could not be written");
    const FolderLinkFile again = readFolderLinks(copy);
    check(again.links == file.links && !again.cutShort, "written folder links read back differently");
}

// A text as a teacher could type it: no NUL, at most 60 characters.
QString typedText(QByteArrayView bytes)
{
    QString text = platform::fromAnsi(bytes.first(std::min<qsizetype>(bytes.size(), 120)));
    text.remove(QChar(0));
    return text.left(60);
}

// One library for the whole run, emptied before each input.
struct Library {
    store::Database db;
    static Library &emptied()
    {
        static Library lib;
        check(lib.db.exec(QStringLiteral("delete from table_file")), "the library could not be emptied");
        return lib;
    }

private:
    Library()
    {
        const QString path = pathOf("local.res");
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        QString error;
        check(store::createLibrary(path, &error), "the library could not be created");
        check(db.open(path, &error), "the library could not be opened");
    }

public:
    void add(const QString &name, const QString &path, const QString &ken = {})
    {
        QString error;
        const bool ok = db.exec(QStringLiteral("insert into table_file (file_name,path,file_code,update_state,share,ken) "
                                               "values ('%1','%2','1!1!1!0!',1,1,'%3')")
                                    .arg(sqlQuote(name), sqlQuote(path), sqlQuote(ken)),
                                &error);
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            check(false, "a record could not be added");
        }
    }
    QStringList names(const QString &statement)
    {
        store::ResultSet rs;
        QString error;
        if (!rs.open(db, statement, &error)) {
            std::fprintf(stderr, "%s\n%s\n", qPrintable(statement), qPrintable(error));
            check(false, "a statement built from typed text does not run");
        }
        QStringList list;
        for (bool row = rs.first(); row; row = rs.next())
            list << rs.field(QStringLiteral("file_name")).toString();
        return list;
    }
};

bool containsAny(const QString &text, const QStringList &words)
{
    for (const QString &w : words) {
        if (text.contains(w, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The keyword search, the field search and a category's statement over texts
// taken from the input: a keyword text, and a folder name.
void statements(QByteArrayView bytes)
{
    const qsizetype cut = bytes.indexOf('\x1e');
    const QString typed = typedText(cut < 0 ? bytes : bytes.first(cut));
    QString folderName = cut < 0 ? QString() : typedText(bytes.sliced(cut + 1));
    folderName.remove(u'/');
    if (folderName.isEmpty())
        folderName = QStringLiteral("f");

    Library &lib = Library::emptied();
    const QString inside = QStringLiteral("/d/") + folderName + u'/';
    const QString outside = QStringLiteral("/e/x/");
    const QString holder = QStringLiteral("<") + typed + QStringLiteral(">");
    const QString other = QStringLiteral("〇");
    lib.add(holder, inside);
    lib.add(other, inside);
    lib.add(holder + QStringLiteral("2"), outside);

    // Keywords (any of the words): the record holding them is found, inside
    // the scope only; the dialog runs nothing when no word is left.
    const QStringList words = keywordWords(typed);
    if (!words.isEmpty()) {
        const QStringList whole = lib.names(keywordStatement(words, kWholeLibraryScope));
        const QStringList scoped = lib.names(keywordStatement(words, folderScope(inside)));
        if (containsAny(holder, words))
            check(whole.contains(holder) && scoped.contains(holder), "the record holding the keywords is not found");
        check(!scoped.contains(holder + QStringLiteral("2")), "a record outside the folder was found in its scope");
        check(!whole.contains(other) || containsAny(other, words), "a record holding no keyword was found");
    }

    // The field search on the name: the record whose name holds the text.
    FieldSearch fields;
    fields.fileName = typed;
    const QStringList byName = lib.names(fieldStatement(fields, folderScope(inside)));
    check(typed.isEmpty() || byName.contains(holder), "the field search misses the name that holds the text");
    check(!byName.contains(holder + QStringLiteral("2")), "the field search leaves its scope");
    check(typed.isEmpty() || !byName.contains(other) || other.contains(typed, Qt::CaseInsensitive),
          "the field search finds a name without the text");

    // A category's node: its folder's records, nothing of the other folder.
    const QStringList node = lib.names(nodeStatement(NodeKind::Category, inside, folderName));
    check(node.contains(holder) && node.contains(other), "a category's node misses the records of its folder");
    check(!node.contains(holder + QStringLiteral("2")), "a category's node shows another folder's record");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: categoryFile(rest); break;
    case 1: folderLinks(rest); break;
    default: statements(rest); break;
    }
    return 0;
}
