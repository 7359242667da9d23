// Renders the category wizard, the category properties dialog in its two
// forms and the progress window (with and without skipped files) to PNG
// files, for looking at their layout. Not a test.
//   categorydialogs_screenshot [output folder]
#include "client/library/ui/categorydialog.h"
#include "client/library/ui/categorywizard.h"
#include "client/library/ui/progresswindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QRadioButton>
#include <QTemporaryDir>

#include <cstdio>

using namespace zv::client::library;
using namespace zv::client::library::ui;
using namespace Qt::StringLiterals;

namespace {

// Shows the widget and lets pending events run, so layout and painting are done before the grab.
// It then saves the grab as a PNG and prints whether the save worked, with the widget's size. The
// return value is false only when the save fails.
bool shoot(QWidget &w, const QString &path)
{
    w.show();
    QCoreApplication::processEvents();
    const bool saved = w.grab().save(path);
    std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", qPrintable(path), w.width(), w.height());
    return saved;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Sets one fixed CJK font at 9 points for the whole application, so the Chinese texts render
    // with the same glyphs and metrics in every shot.
    QApplication::setFont(QFont(u"Noto Sans CJK SC"_s, 9));
    // The first argument, when given, names the output folder. mkpath makes it, with any missing
    // parents, before the first save.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp/shots"_s;
    QDir().mkpath(out);
    // The wizard and dialogs only see paths under this temporary folder. The folder is removed
    // when home goes out of scope at the end of main.
    QTemporaryDir home;
    const QString base = home.path() + u"/Zorvan/"_s;
    // Each shot is combined into ok with &=, so a failed save does not stop the later shots but
    // still makes the exit status 1.
    bool ok = true;

    {
        TForm_wizard wizard(base);
        wizard.setPreset(u"张老师的分类资源"_s);
        wizard.ComboBox1->setCurrentIndex(0);
        wizard.ListBox1->setCurrentRow(1);
        wizard.ListBox2->setCurrentRow(3);
        ok &= shoot(wizard, out + u"/category_wizard.png"_s);
        // Choosing the sub-folder kind disables and empties the publisher and list widgets, so the
        // second shot shows that state of the same wizard.
        wizard.RadioButton3->setChecked(true);
        ok &= shoot(wizard, out + u"/category_wizard_subfolders.png"_s);
    }
    {
        TForm_property dialog;
        // First a new sub-category with a nested target path, then a category's own properties,
        // where the whole folder fills both folder fields and the browse button shows.
        dialog.setForm({u"新建类别"_s, u"新建类别"_s, u"新建类别"_s, base + u"张老师的分类资源/七年级上册/新建类别"_s, false,
                        {}, true});
        ok &= shoot(dialog, out + u"/category_property_new.png"_s);
        dialog.setForm({u"类别属性"_s, u"张老师的分类资源"_s, base + u"张老师的分类资源"_s,
                        base + u"张老师的分类资源"_s, true, {}, false});
        ok &= shoot(dialog, out + u"/category_property_category.png"_s);
    }
    {
        TForm_progress progress;
        progress.setMaximum(120);
        progress.setValue(47);
        ok &= shoot(progress, out + u"/progress.png"_s);
        // The first skipped file makes the skipped list and its heading appear. The long name and
        // the second entry show how the list lays out longer text.
        progress.skipped(u"/home/teacher/课件/第三单元/圆的面积（第二课时）教学设计.doc"_s, u"无法读取"_s);
        progress.skipped(u"/home/teacher/课件/第三单元/练习.ppt"_s, u"文件已不存在"_s);
        ok &= shoot(progress, out + u"/progress_skipped.png"_s);
    }
    return ok ? 0 : 1;
}
