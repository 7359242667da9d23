// The library page over a local.res of 100,000 records: opening "本地资源"
// (the statement, reading its rows, the list following them), scrolling the
// list to its end and drawing the last rows, and the keyword search for
// 数学，教案. The same statements run in the sqlite3 shell on the same file
// (".timer on", its own "real" time) give the floor for comparison; the
// shell uses SQLite's own LIKE where the programs use Jet's.
#include "client/library/categories.h"
#include "client/library/library.h"
#include "client/library/localsearch.h"
#include "client/library/ui/librarypage.h"
#include "client/library/ui/recordmodel.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <sys/resource.h>

using namespace zv::client::library;

namespace {

// Every thousandth record (i = 0, 1000, …, 99000) gets the keywords "数学 教案"; that makes 100
// matches, which KeywordSearch checks as kRecords / 1000.
constexpr int kRecords = 100000;

// Built once: the rows are written directly through sqlite3 in one transaction, and only then is
// the library opened and the page built on it. Because dir is declared first it is destroyed last,
// so the files are removed only after the page and library are gone.
struct Fixture {
    QTemporaryDir dir;
    QString program;
    std::unique_ptr<LocalLibrary> library;
    std::unique_ptr<QTreeWidget> tree;
    std::unique_ptr<ui::LibraryPage> page;

    Fixture()
    {
        program = dir.path() + QStringLiteral("/");
        QDir().mkpath(program + QStringLiteral("computer"));
        zv::store::createLibrary(libraryPath());
        sqlite3 *db = nullptr;
        sqlite3_open(libraryPath().toUtf8().constData(), &db);
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into table_file (file_name,path,file_code,update_state,type,file_size,ken,subject,phase,score,sort) "
                           "values (?,?,?,1,'doc',?,?,'数学','小学',3,'教案 学案')",
                           -1, &insert, nullptr);
        const QByteArray folder = (program + QStringLiteral("资源/小学数学/")).toUtf8();
        for (int i = 0; i < kRecords; ++i) {
            const QByteArray name = (QStringLiteral("第%1课 练习.doc").arg(i)).toUtf8();
            const QByteArray ken = (i % 1000 == 0 ? QStringLiteral("数学 教案") : QStringLiteral("加减法")).toUtf8();
            sqlite3_bind_text(insert, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, folder.constData(), static_cast<int>(folder.size()), SQLITE_TRANSIENT);
            // SQLITE_STATIC is enough here because the string literal lives for the whole program.
            sqlite3_bind_text(insert, 3, "1!1!1!0!", -1, SQLITE_STATIC);
            // Sizes run from 1,000 to 100,999 bytes, so each record has a different file_size.
            sqlite3_bind_int(insert, 4, 1000 + i);
            sqlite3_bind_text(insert, 5, ken.constData(), static_cast<int>(ken.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        sqlite3_close(db);

        library = std::make_unique<LocalLibrary>(program + QStringLiteral("computer/"));
        library->open();
        tree = std::make_unique<QTreeWidget>();
        // In the tree, top-level item 0 is the downloading node and item 1 is the local node with
        // two children; localNode() depends on this order.
        new QTreeWidgetItem(tree.get(), {kNodeDownloading});
        auto *local = new QTreeWidgetItem(tree.get(), {kNodeLocal});
        new QTreeWidgetItem(local, {kNodeDownloaded});
        new QTreeWidgetItem(local, {kNodeWizard});
        page = std::make_unique<ui::LibraryPage>(*library, tree.get(), program);
        page->resize(640, 460);
        // The page is shown on the offscreen platform chosen in main, so repaint draws real pixels
        // without a display.
        page->show();
        page->loadTree();
        // Pending show and layout events are processed here, so they do not fall into the first
        // timed iteration.
        QCoreApplication::processEvents();
    }
    // The page is released before the library it was built on; the tree widget and the temporary
    // directory go afterwards.
    ~Fixture()
    {
        page.reset();
        library.reset();
    }
    QString libraryPath() const { return program + QStringLiteral("computer/local.res"); }
    QTreeWidgetItem *localNode() const { return tree->topLevelItem(1); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// ru_maxrss, which Linux reports in kilobytes, is the high-water mark of the whole process, so it
// includes the fixture and any benchmark that ran earlier.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Each iteration shows the local node again and repaints synchronously, so the time covers the
// statement, reading its rows and drawing; the model must hold all 100,000 rows.
void OpenLocalResources(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.page->showNode(f.localNode());
        f.page->ListView2->viewport()->repaint();
        if (f.page->model()->rowCount() != kRecords)
            state.SkipWithError("rows missing");
    }
    state.counters["rows"] = kRecords;
    state.counters["peak RSS MiB"] = static_cast<double>(peakRssKb()) / 1024.0;
}

// The node is shown once, outside the loop; each iteration then draws the top and then the bottom,
// so both ends are rendered every time and the scroll bar must finish at its maximum.
void ScrollToEndAndDraw(benchmark::State &state)
{
    Fixture &f = fixture();
    f.page->showNode(f.localNode());
    QTableView *view = f.page->ListView2;
    for (auto _ : state) {
        view->scrollToTop();
        view->viewport()->repaint();
        view->scrollToBottom();
        view->viewport()->repaint();
        if (view->verticalScrollBar()->value() != view->verticalScrollBar()->maximum())
            state.SkipWithError("not at the end");
    }
    // This counts every child widget of the view, so a list that created widgets per row would
    // show it here.
    state.counters["widgets in the list"] = static_cast<double>(view->findChildren<QWidget *>().size());
}

// The statement is built once; each iteration runs it, refreshes the list and repaints, and it
// expects the 100 records carrying both keywords.
void KeywordSearch(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString statement = keywordStatement(keywordWords(QStringLiteral("数学，教案")), kWholeLibraryScope);
    for (auto _ : state) {
        f.library->show(statement);
        f.page->refreshList();
        f.page->ListView2->viewport()->repaint();
        if (f.page->model()->rowCount() != kRecords / 1000)
            state.SkipWithError("wrong result");
    }
}

// The sqlite3 shell's own time for a statement on the same file.
void ShellStatement(benchmark::State &state, const QString &statement)
{
    // The statement is translated into SQL the shell can run, and each iteration starts a new
    // sqlite3 process; ".output /dev/null" discards the rows, while the timing line is read from
    // standard output.
    Fixture &f = fixture();
    const QString sql = zv::store::translateStatement(statement);
    static const QRegularExpression real(QStringLiteral("Run Time: real ([0-9.]+) user ([0-9.]+) sys ([0-9.]+)"));
    double cpu = 0;
    for (auto _ : state) {
        QProcess shell;
        // Process start-up is left out, because the iteration time is the shell's reported "real"
        // figure, set as manual time.
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), f.libraryPath()});
        shell.write(".timer on\n.output /dev/null\n");
        shell.write(sql.toUtf8() + ";\n");
        shell.closeWriteChannel();
        shell.waitForFinished(60000);
        const auto match = real.match(QString::fromUtf8(shell.readAllStandardOutput()));
        if (!match.hasMatch()) {
            state.SkipWithError("no timing from the shell");
            break;
        }
        state.SetIterationTime(match.captured(1).toDouble());
        // User and sys are added together to give the shell's CPU time, which is averaged per
        // iteration below; qMax prevents a division by zero.
        cpu += match.captured(2).toDouble() + match.captured(3).toDouble();
    }
    // The shell's own processor time, to set beside the CPU column of the programs' rows.
    state.counters["shell CPU ms"] = 1000.0 * cpu / static_cast<double>(qMax<benchmark::IterationCount>(1, state.iterations()));
}

void ShellAllRecords(benchmark::State &state)
{
    ShellStatement(state, kAllRecordsStatement);
}

void ShellKeywordSearch(benchmark::State &state)
{
    ShellStatement(state, keywordStatement(keywordWords(QStringLiteral("数学，教案")), kWholeLibraryScope));
}

} // namespace

// Registration order puts each program case next to its shell floor; the all-records case uses
// kAllRecordsStatement.
BENCHMARK(OpenLocalResources)->Unit(benchmark::kMillisecond);
BENCHMARK(ShellAllRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ScrollToEndAndDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(KeywordSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(ShellKeywordSearch)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The platform has to be chosen before QApplication is created, because the QApplication
    // constructor loads it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
