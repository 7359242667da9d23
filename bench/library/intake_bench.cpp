// Adding a folder of 10,000 small files (a few hundred bytes to a few KB, over
// 20 sub-folders) to a category through LibraryIntake::addFolder, beside a
// minimal reader that does the same reads (the listing of each folder, the
// feature code of each file with the listing's size) and inserts the rows
// with one prepared statement in one transaction. Each iteration starts from
// an empty local.res.
#include "client/library/categories.h"
#include "client/library/intake.h"
#include "client/library/library.h"
#include "common/intake.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace zv;
using namespace zv::client::library;

namespace {

// Together with kFilesPerFolder this gives 20 × 500 = 10,000 files, and both benchmarks check
// their recorded rows against that product.
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 500;

// The tree is written once, by its constructor, and shared by both benchmarks; folder and file
// names are not ASCII, so paths pass through UTF-8 on every read and insert.
struct Tree {
    QTemporaryDir dir;
    QString source; // the folder added, with "/"

    Tree()
    {
        source = dir.path() + QStringLiteral("/资料/");
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = source + QStringLiteral("第%1单元/").arg(f);
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                QFile file(folder + QStringLiteral("练习%1.doc").arg(i));
                file.open(QIODevice::WriteOnly);
                // The size is 300 + (i·37 + f·101) mod 3800, so it falls between 300 and 4,099
                // bytes; for example, f = 1 and i = 2 give 300 + 175 = 475 bytes, each byte being
                // 'a' + 2, which is 'c'.
                file.write(QByteArray(300 + (i * 37 + f * 101) % 3800, static_cast<char>('a' + i % 26)));
            }
        }
    }
    // The computer folder sits next to the added folder inside the same temporary directory, so
    // the library files never appear in the listings being added.
    QString computer() const { return dir.path() + QStringLiteral("/computer/"); }
    // The -wal and -shm files are removed along with local.res, so that no write-ahead state from
    // the previous iteration is left beside the new file; removing a file that is not there simply
    // returns false.
    void freshLibrary() const
    {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(computer() + QStringLiteral("local.res") + QString::fromLatin1(suffix));
        QDir().mkpath(computer());
        store::createLibrary(computer() + QStringLiteral("local.res"));
    }
};

// This is a function-local static, so the 10,000 files are written on the first call; each
// benchmark calls it before its timed loop begins.
Tree &tree()
{
    static Tree t;
    return t;
}

// This prompter answers yes to every question and discards every message, so addFolder never stops
// to wait for a person.
class NoQuestions : public Prompter {
public:
    bool askYesNo(const QString &, const QString &, bool) override { return true; }
    void tell(const QString &, const QString &, bool) override {}
};

void BM_AddFolderThroughIntake(benchmark::State &state)
{
    Tree &t = tree();
    for (auto _ : state) {
        // Everything up to ResumeTiming is setup: a new empty library, a category table holding
        // one entry, and an intake limited to the "doc" extension.
        state.PauseTiming();
        t.freshLibrary();
        LocalLibrary library(t.computer());
        library.open();
        CategoryTable categories(t.computer() + QStringLiteral("dir_info.obj"));
        CategoryEntry entry;
        entry.name = QStringLiteral("数学");
        entry.subject = QStringLiteral("数学");
        entry.phase = QStringLiteral("小学");
        entry.publisher = QStringLiteral("人教版");
        entry.folder = t.dir.path() + QStringLiteral("/category");
        categories.entries().append(entry);
        QList<FolderLink> links;
        NoQuestions prompter;
        SilentProgress progress;
        LibraryIntake intake(library, categories, links, {QStringLiteral("doc")}, 42, prompter, progress);
        state.ResumeTiming();

        // Only this call is timed; afterwards the intake's own count must reach all 10,000 files,
        // or the run is marked as skipped.
        intake.addFolder(0, -1, t.source);
        if (intake.recordsAdded() != kFolders * kFilesPerFolder)
            state.SkipWithError("not every file was recorded");
    }
    // kIsRate divides 10,000 × iterations by the measured seconds, giving files added per second.
    state.counters["files/s"] = benchmark::Counter(double(kFolders * kFilesPerFolder) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

// The floor: the same listing and feature-code reads, one prepared insert in
// one transaction.
void BM_MinimalReader(benchmark::State &state)
{
    Tree &t = tree();
    for (auto _ : state) {
        state.PauseTiming();
        t.freshLibrary();
        sqlite3 *db = nullptr;
        sqlite3_open((t.computer() + QStringLiteral("local.res")).toUtf8().constData(), &db);
        // WAL journal mode is set while timing is paused, so it is not counted in the floor.
        sqlite3_exec(db, "pragma journal_mode=wal", nullptr, nullptr, nullptr);
        state.ResumeTiming();

        // A single transaction surrounds every insert, so the file is committed once rather than
        // after each row.
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        // The statement is prepared once and rebound for each file; only the name, path, size and
        // feature code change, and every other column is a literal.
        sqlite3_prepare_v2(db,
                           "insert into table_file (file_name,type,path,file_size,file_code,update_state,user_id,"
                           "deal_state,phase,chubanshe,subject,search_times,download_times) "
                           "values (?,'doc',?,?,?,1,42,0,'小学','人教版','数学',0,0)",
                           -1, &insert, nullptr);
        int rows = 0;
        // There are two listings: the source folder gives the sub-folders, and each sub-folder's
        // listing gives names and sizes; the size is handed to featureCode, which is the same read
        // the intake makes.
        for (const FolderEntry &folder : listFolderEntries(t.source)) {
            const QString path = t.source + folder.name + QLatin1Char('/');
            const QByteArray pathUtf8 = path.toUtf8();
            for (const FolderEntry &file : listFolderEntries(path)) {
                const QByteArray name = file.name.toUtf8();
                const QByteArray code = featureCode(path + file.name, static_cast<qint32>(file.size)).toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, because name and code are
                // destroyed at the end of each pass through the loop.
                sqlite3_bind_text(insert, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, pathUtf8.constData(), static_cast<int>(pathUtf8.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(insert, 3, static_cast<int>(file.size));
                sqlite3_bind_text(insert, 4, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
                // Only steps that return SQLITE_DONE are counted, so a failed insert leaves the
                // count short and causes the skip below.
                if (sqlite3_step(insert) == SQLITE_DONE)
                    ++rows;
                // Resetting the statement lets it be stepped again with the next bindings; the
                // bindings themselves are replaced by the next bind calls.
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);

        // Closing and checking happen while paused, so the timed span ends with the commit.
        state.PauseTiming();
        sqlite3_close(db);
        if (rows != kFolders * kFilesPerFolder)
            state.SkipWithError("not every row was inserted");
        state.ResumeTiming();
    }
    state.counters["files/s"] = benchmark::Counter(double(kFolders * kFilesPerFolder) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

} // namespace

// Five iterations are run for each; the benchmarks run in the order they are registered, so the
// minimal reader runs first.
BENCHMARK(BM_MinimalReader)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AddFolderThroughIntake)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
