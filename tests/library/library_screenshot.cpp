// Renders the library page with a category tree and records, the detail
// panel, the local search dialog and the delete dialog to PNG files, for
// looking at them under a virtual X server (scripts/library-screenshots.sh).
#include "client/core/clientstate.h"
#include "client/library/library.h"
#include "client/library/ui/categorywizard.h"
#include "client/library/ui/deletedialog.h"
#include "client/library/ui/librarycommands.h"
#include "client/library/ui/progresswindow.h"
#include "client/library/ui/librarypage.h"
#include "client/library/ui/searchdialog.h"
#include "client/ui/mainwindow.h"
#include "common/intake.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "platform/textfile.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>

#include <cstdio>

namespace {

// Runs the event loop for about `ms` milliseconds so that layouts, repaints and queued signals
// settle before a grab. Each round handles events for at most 20 ms, then sleeps 10 ms so the loop
// does not spin. For example, pump(300) keeps looping until the timer reads 300 ms or more.
void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool grab(const QRect &area, const QString &path)
{
    // Grabbing window 0 takes the whole primary screen and crops it to `area`, so passing a
    // frameGeometry keeps the title bar and border. The result is whatever save() returns, which
    // is false when the PNG cannot be written.
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
}

QTreeWidgetItem *child(QTreeWidgetItem *item, const QString &text)
{
    // Searches only the direct children, not deeper levels, and compares column 0 exactly. It
    // returns the first match, or nullptr when no child has that text.
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text)
            return item->child(i);
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    // argv[1] is the folder the PNGs go to, defaulting to the current directory. argv[2] is an
    // optional catalogue file that is copied in as chubanshe.res.
    QApplication app(argc, argv);
    // Sets a CJK font for every widget so that the Chinese captions render as glyphs under the
    // virtual X server.
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const QString catalogue = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    QTemporaryDir program;
    // The trailing "/" matters because every later path is appended to `prog` without a separator.
    // The temporary directory and everything made inside it are removed when main returns.
    const QString prog = program.path() + QStringLiteral("/");
    QDir().mkpath(prog + QStringLiteral("computer"));
    if (!catalogue.isEmpty())
        QFile::copy(catalogue, prog + QStringLiteral("computer/chubanshe.res"));
    const QString lessons = prog + QStringLiteral("资源/小学数学");
    // Writes two categories. Each has a name, a bound folder and several fields, followed by node
    // lines of the form "caption|folder relative to the bound folder", and an indented line is a
    // child of the line above it. The second category, 英语试卷, has no node lines.
    zv::platform::writeLines(prog + QStringLiteral("computer/dir_info.obj"),
                             {QStringLiteral("小学数学"), lessons, QStringLiteral("人民教育出版社"), QStringLiteral("数学"),
                              QStringLiteral("小学"), QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("5"),
                              QStringLiteral("一年级上册|一年级上册"), QStringLiteral("  准备课|一年级上册/准备课"),
                              QStringLiteral("  位置|一年级上册/位置"), QStringLiteral("一年级下册|一年级下册"),
                              QStringLiteral("  认识图形（二）|一年级下册/认识图形（二）"), QStringLiteral("英语试卷"),
                              prog + QStringLiteral("资源/英语试卷"), QString(), QStringLiteral("英语"), QStringLiteral("初中"),
                              QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")});
    zv::store::createLibrary(prog + QStringLiteral("computer/local.res"));
    zv::store::Database db;
    // This connection is used only to seed table_file. The window opens the same file through its
    // own ClientState.
    db.open(prog + QStringLiteral("computer/local.res"));
    // One seeded record. `folder` is relative to `lessons` and ends with "/", or is empty for a
    // record at the category root. `size` and `score` go straight into the table.
    struct Row {
        const char16_t *name;
        const char16_t *folder;
        const char16_t *type;
        int size;
        int score;
        const char16_t *sort;
        const char16_t *ken;
    };
    const Row rows[] = {
        {u"数一数.ppt", u"一年级上册/准备课/", u"ppt", 2355200, 4, u"课件", u"数数"},
        {u"比多少教案.doc", u"一年级上册/准备课/", u"doc", 48640, 5, u"教案 学案", u"比较多少"},
        {u"上下前后.doc", u"一年级上册/位置/", u"doc", 31232, 3, u"教案 学案", u"位置"},
        {u"左右练习.xls", u"一年级上册/位置/", u"xls", 20480, 0, u"试卷", u"位置"},
        {u"认识图形.swf", u"一年级下册/认识图形（二）/", u"swf", 716800, 4, u"素材", u"平面图形"},
        {u"单元测验.pdf", u"一年级下册/", u"pdf", 1001, 2, u"试卷", u"图形"},
        {u"儿歌.mp3", u"", u"mp3", 3145728, 0, u"素材", u""},
    };
    // Each record also gets a one-byte file on disk at its folder, so that the listed rows point
    // at files that exist.
    for (const Row &r : rows) {
        const QString folder = lessons + QStringLiteral("/") + QString::fromUtf16(r.folder);
        QDir().mkpath(folder);
        QFile f(folder + QString::fromUtf16(r.name));
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        // Only the name and folder pass through sqlQuote, because they can hold quotes. Every row
        // gets the same file_code, update_state 1, and the same subject, phase, publisher, grade
        // and resume text.
        db.exec(QStringLiteral("insert into table_file (file_name,path,file_code,update_state,type,file_size,score,sort,ken,"
                               "subject,phase,chubanshe,grade,resume) values ('")
                + zv::sqlQuote(QString::fromUtf16(r.name)) + QStringLiteral("','") + zv::sqlQuote(folder)
                + QStringLiteral("','1!1!1!0!',1,'") + QString::fromUtf16(r.type) + QStringLiteral("',")
                + QString::number(r.size) + QStringLiteral(",") + QString::number(r.score) + QStringLiteral(",'")
                + QString::fromUtf16(r.sort) + QStringLiteral("','") + QString::fromUtf16(r.ken)
                + QStringLiteral("','数学','小学','人民教育出版社','一年级上册','第一课时用，配套练习在后面。')"));
    }

    zv::client::ClientState state(prog, zv::DeployConfig());
    zv::client::ui::MainWindowOptions options;
    options.embedBrowser = false;
    options.backupFolder = prog + QStringLiteral("backup");
    zv::client::ui::TForm1 form(state, options);
    form.move(40, 30);
    form.show();
    pump(500);
    // Switches the main window to the library page. The second top-level node is taken to be the
    // local library node, and its child 小学数学 comes from dir_info.obj.
    form.Button_manage->click();
    QTreeWidgetItem *local = form.TreeView1->topLevelItem(1);
    QTreeWidgetItem *category = child(local, QStringLiteral("小学数学"));
    category->setExpanded(true);
    child(category, QStringLiteral("一年级上册"))->setExpanded(true);
    form.TreeView1->setCurrentItem(category);
    pump(300);
    // Measured once and reused for every later grab of the main window. This assumes the window
    // neither moves nor resizes in between.
    const QRect window = form.frameGeometry();
    // `ok` collects the results: each later grab is written first and only then ANDed with `ok`.
    // Every shot is therefore attempted, and a single failure makes the exit code 1.
    bool ok = grab(window, out + QStringLiteral("/library-page.png"));

    auto *page = form.libraryPage();
    // Selecting the second row fills the detail panel for the next picture.
    page->selectRow(1);
    pump(300);
    ok = grab(window, out + QStringLiteral("/library-detail.png")) && ok;

    // The search dialog is built directly instead of through the page's query button, so it is
    // shown without being run modally. The keyword box holds two keywords separated by a
    // full-width comma.
    zv::client::library::ui::TForm_search search(form.library(), &form);
    search.Edit_keyword->setText(QStringLiteral("数学，教案"));
    search.show();
    pump(400);
    ok = grab(search.frameGeometry(), out + QStringLiteral("/library-search.png")) && ok;
    // Index 1 is the second tab, where the fields are searched individually.
    search.PageControl1->setCurrentIndex(1);
    pump(300);
    ok = grab(search.frameGeometry(), out + QStringLiteral("/library-search-fields.png")) && ok;
    search.hide();

    zv::client::library::ui::TForm_delete remove(&form);
    // The delete dialog is shown twice: first with the file panel, as when a record is deleted,
    // then with the panel hidden. The hide/show between the two grabs makes it appear again
    // without that panel.
    remove.Panel_file->show();
    remove.show();
    pump(400);
    ok = grab(remove.frameGeometry(), out + QStringLiteral("/library-delete.png")) && ok;
    remove.Panel_file->hide();
    remove.hide();
    remove.show();
    pump(300);
    ok = grab(remove.frameGeometry(), out + QStringLiteral("/library-delete-category.png")) && ok;
    remove.hide();

    // The category wizard in each of its kinds.
    zv::client::library::ui::TForm_wizard wizard(prog + QStringLiteral("zorvan/"), &form);
    // The preset text fills the wizard's name before it is shown. Its `prog + "zorvan/"` folder is
    // not created here.
    wizard.setPreset(QStringLiteral("王老师的分类资源"));
    wizard.show();
    pump(300);
    // If the phase or subject is not in the list, the selection is left as it is and the shot is
    // still taken.
    if (const auto phases = wizard.ListBox1->findItems(QStringLiteral("小学"), Qt::MatchExactly); !phases.isEmpty())
        wizard.ListBox1->setCurrentItem(phases.first());
    if (const auto subjects = wizard.ListBox2->findItems(QStringLiteral("数学"), Qt::MatchExactly); !subjects.isEmpty())
        wizard.ListBox2->setCurrentItem(subjects.first());
    pump(300);
    ok = grab(wizard.frameGeometry(), out + QStringLiteral("/library-wizard-textbook.png")) && ok;
    // Each radio button switches the wizard to another kind. The pump lets the changed layout
    // paint before the grab.
    wizard.RadioButton1->setChecked(true);
    pump(300);
    ok = grab(wizard.frameGeometry(), out + QStringLiteral("/library-wizard-manual.png")) && ok;
    wizard.RadioButton3->setChecked(true);
    pump(300);
    ok = grab(wizard.frameGeometry(), out + QStringLiteral("/library-wizard-subfolders.png")) && ok;
    wizard.hide();

    // A folder of lesson material added under a grade: the progress window
    // while it runs (painted from inside the command), then the library.
    const QString material = prog + QStringLiteral("备课资料/第一单元");
    // A folder tree with two subfolders and one file whose extension is not in the default type
    // table, to be added as lesson material.
    const char16_t *files[] = {u"准备课教案.docx", u"数一数课件.pptx", u"练习/课堂练习.pdf", u"练习/口算卡片.png",
                               u"练习/课后作业.docx", u"素材/数数儿歌.mp3", u"备忘.xyz"};
    for (const char16_t *name : files) {
        const QString path = material + QStringLiteral("/") + QString::fromUtf16(name);
        // Creates the parent folder first, so that files under 练习/ and 素材/ can be opened for
        // writing.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(1000, 'x'));
    }
    // Gives the add-folder command the default file type table to classify the files it finds.
    state.fileTypes = zv::defaultFileTypes();
    // Replaces the folder picker with one that always answers with `material`, so that clicking
    // the button opens no dialog.
    zv::ui::setFolderHandler([&](const zv::ui::FolderRequest &) { return material; });
    auto *progress = page->commands()->progressWindow();
    bool progressShot = false;
    // The progress window is only visible while the command runs, so the shot is taken from inside
    // its valueChanged signal. The first value of 3 or more triggers one grab, and `progressShot`
    // keeps it from repeating. If the bar never reaches 3, there is no progress picture and `ok`
    // is unchanged.
    QObject::connect(progress->ProgressBar1, &QProgressBar::valueChanged, progress, [&](int value) {
        if (progressShot || value < 3)
            return;
        progressShot = true;
        pump(200);
        ok = grab(progress->frameGeometry(), out + QStringLiteral("/library-progress.png")) && ok;
    });
    // Selecting the grade node makes it the place the added folder goes under.
    form.TreeView1->setCurrentItem(child(category, QStringLiteral("一年级上册")));
    pump(200);
    page->commands()->Button_addfolder->click();
    pump(300);
    // The command rebuilt the category nodes.
    category = child(local, QStringLiteral("小学数学"));
    // The fresh lookup is needed because the old child pointers belong to nodes the command
    // replaced. The guards skip expanding when a node is absent, and the page is still grabbed.
    if (QTreeWidgetItem *grade = child(category, QStringLiteral("一年级上册"))) {
        grade->setExpanded(true);
        if (QTreeWidgetItem *added = child(grade, QStringLiteral("第一单元"))) {
            added->setExpanded(true);
            form.TreeView1->setCurrentItem(added);
        }
    }
    pump(400);
    ok = grab(window, out + QStringLiteral("/library-folder-added.png")) && ok;
    // The progress window as it stays when files were skipped.
    progress->restoreUsual();
    // Sets up a finished run by hand: the maximum is set before the value so the bar shows full at
    // 7 of 7, then one skipped file with its reason is added before finish(). That leaves the
    // window in the state it keeps after a run with skipped files.
    progress->setMaximum(7);
    progress->show();
    progress->setValue(7);
    progress->skipped(material + QStringLiteral("/练习/已删除的文件.docx"), QStringLiteral("文件不存在、无法读取或大于2GB"));
    progress->finish();
    pump(300);
    ok = grab(progress->frameGeometry(), out + QStringLiteral("/library-progress-skipped.png")) && ok;
    progress->hide();

    // The exit code is 0 only when every grab above succeeded.
    std::printf("%s\n", ok ? "screenshots written" : "screenshot failed");
    // The tests pair setReallyQuit(true) with close() to make the window's exit path run.
    form.setReallyQuit(true);
    form.close();
    return ok ? 0 : 1;
}
