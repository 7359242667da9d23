/*
 * Builds the local search dialog, with one tab for keywords and one for separate fields, and turns
 * the shown tab's input into a statement that the library shows. Query runs search(), which builds
 * the statement with keywordStatement or fieldStatement under the current scope and hands it to
 * run(). If the library's show() accepts it, the dialog closes as accepted; otherwise a warning
 * appears and the dialog stays open. The scope starts as kWholeLibraryScope until setScope changes
 * it, and nothing here clears the fields between openings.
 */
#include "client/library/ui/searchdialog.h"

#include "client/library/library.h"
#include "client/library/localsearch.h"
#include "client/ui/widgetkit.h"
#include "platform/ui/dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace zv::client::library::ui {

using client::ui::comboBox;
using client::ui::named;

namespace {

// Score choices from one to five stars, plus an empty sixth entry (index 5) that means no score
// filter; search() maps index i below 5 to i+1 stars.
const QStringList kStars{QStringLiteral("★"), QStringLiteral("★★"), QStringLiteral("★★★"), QStringLiteral("★★★★"),
                         QStringLiteral("★★★★★"), QString()};

} // namespace

TForm_search::TForm_search(LocalLibrary &library, QWidget *parent)
    : QDialog(parent), library_(library), scope_(kWholeLibraryScope)
{
    setObjectName(QStringLiteral("TForm_search"));
    setWindowTitle(QStringLiteral("本地资源查询"));
    setModal(true);

    PageControl1 = named(new QTabWidget(this), "PageControl1");
    TabSheet1 = named(new QWidget(PageControl1), "TabSheet1");
    Edit_keyword = named(new QLineEdit(TabSheet1), "Edit_keyword");
    {
        auto *l = new QVBoxLayout(TabSheet1);
        l->setContentsMargins(16, 16, 16, 16);
        auto *hint = new QLabel(QStringLiteral("请输入关键字，多个关键字之间用空格或逗号分开："), TabSheet1);
        hint->setWordWrap(true);
        l->addWidget(hint);
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("关键字："), TabSheet1));
        row->addWidget(Edit_keyword, 1);
        l->addLayout(row);
        auto *scope = new QLabel(QStringLiteral("在资源名称、知识点和资源说明中查找。"), TabSheet1);
        scope->setStyleSheet(QStringLiteral("color: #6b7b8e;"));
        l->addWidget(scope);
        l->addStretch();
    }
    PageControl1->addTab(TabSheet1, QStringLiteral("关键字查询"));

    TabSheet2 = named(new QWidget(PageControl1), "TabSheet2");
    Edit_name = named(new QLineEdit(TabSheet2), "Edit_name");
    Edit_type = named(new QLineEdit(TabSheet2), "Edit_type");
    Edit_path = named(new QLineEdit(TabSheet2), "Edit_path");
    Edit_ken = named(new QLineEdit(TabSheet2), "Edit_ken");
    ComboBox_subject = comboBox(TabSheet2, "ComboBox_subject", true, searchSubjects());
    ComboBox_phase = comboBox(TabSheet2, "ComboBox_phase", true, searchPhases());
    ComboBox_sort = comboBox(TabSheet2, "ComboBox_sort", true, searchSorts());
    Memo_resume = named(new QPlainTextEdit(TabSheet2), "Memo_resume");
    Memo_resume->setFixedHeight(54);
    ComboBox_grade = comboBox(TabSheet2, "ComboBox_grade", true, searchGrades());
    ComboBox_score = comboBox(TabSheet2, "ComboBox_score", false, kStars);
    // Index 5 is the empty entry, so a new dialog sets no score filter.
    ComboBox_score->setCurrentIndex(5);
    {
        auto *g = new QGridLayout(TabSheet2);
        g->setContentsMargins(14, 12, 14, 12);
        g->setHorizontalSpacing(8);
        g->setVerticalSpacing(7);
        // Each pair takes two grid columns, with the caption at column*2 and the field at
        // column*2+1, so fields of logical column 1 land in grid column 3.
        auto add = [&](int row, int column, const QString &caption, QWidget *field) {
            g->addWidget(new QLabel(caption, TabSheet2), row, column * 2, Qt::AlignRight);
            g->addWidget(field, row, column * 2 + 1);
        };
        add(0, 0, QStringLiteral("资源名称："), Edit_name);
        add(0, 1, QStringLiteral("资源类型："), Edit_type);
        add(1, 0, QStringLiteral("本地路径："), Edit_path);
        add(1, 1, QStringLiteral("知识点："), Edit_ken);
        add(2, 0, QStringLiteral("学科："), ComboBox_subject);
        add(2, 1, QStringLiteral("学段："), ComboBox_phase);
        add(3, 0, QStringLiteral("分类："), ComboBox_sort);
        add(3, 1, QStringLiteral("年级："), ComboBox_grade);
        add(4, 0, QStringLiteral("评分："), ComboBox_score);
        g->addWidget(new QLabel(QStringLiteral("说明："), TabSheet2), 5, 0, Qt::AlignRight | Qt::AlignTop);
        // The description spans grid columns 1 to 3. Only the field columns 1 and 3 stretch, so
        // captions keep their width.
        g->addWidget(Memo_resume, 5, 1, 1, 3);
        g->setColumnStretch(1, 1);
        g->setColumnStretch(3, 1);
    }
    PageControl1->addTab(TabSheet2, QStringLiteral("高级查询"));

    Button_query = named(new QPushButton(QStringLiteral("查询"), this), "Button_query");
    Button_reset = named(new QPushButton(QStringLiteral("重新输入"), this), "Button_reset");
    Button_cancel = named(new QPushButton(QStringLiteral("取消"), this), "Button_cancel");
    // Query is the default button, so Enter in a line edit runs the search. The other two are not
    // auto-default, so they do not take over Enter when focused.
    Button_query->setDefault(true);
    Button_reset->setAutoDefault(false);
    Button_cancel->setAutoDefault(false);
    connect(Button_query, &QPushButton::clicked, this, &TForm_search::search);
    connect(Button_reset, &QPushButton::clicked, this, &TForm_search::resetFields);
    connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button_query);
    buttons->addWidget(Button_reset);
    buttons->addWidget(Button_cancel);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->addWidget(PageControl1, 1);
    outer->addLayout(buttons);
    resize(520, 330);
}

void TForm_search::resetFields()
{
    for (QLineEdit *e : {Edit_keyword, Edit_name, Edit_type, Edit_path, Edit_ken})
        e->clear();
    for (QComboBox *c : {ComboBox_subject, ComboBox_phase, ComboBox_sort, ComboBox_grade}) {
        // Index -1 plus empty edit text leaves each combo box blank, so search() reads an empty
        // currentText from it.
        c->setCurrentIndex(-1);
        c->setEditText(QString());
    }
    Memo_resume->clear();
    ComboBox_score->setCurrentIndex(5);
}

bool TForm_search::run(const QString &statement)
{
    // A true result from show() closes the dialog through accept(). A false result leaves it open
    // with a warning that asks the user to avoid special characters.
    if (library_.show(statement)) {
        accept();
        return true;
    }
    zv::ui::warn(this, QStringLiteral("查询内容,请不要输入 % * ' 等特殊字符。"));
    return false;
}

void TForm_search::search()
{
    if (PageControl1->currentWidget() == TabSheet1) {
        // An empty keyword field does nothing. Text that keywordWords splits into no words clears
        // all fields instead of searching.
        if (Edit_keyword->text().isEmpty())
            return;
        const QStringList words = keywordWords(Edit_keyword->text());
        if (words.isEmpty()) {
            resetFields();
            return;
        }
        run(keywordStatement(words, scope_));
        return;
    }
    // Every field is passed as typed, empty ones included.
    FieldSearch f;
    f.fileName = Edit_name->text();
    f.type = Edit_type->text();
    f.path = Edit_path->text();
    f.ken = Edit_ken->text();
    f.subject = ComboBox_subject->currentText();
    f.phase = ComboBox_phase->currentText();
    f.sort = ComboBox_sort->currentText();
    f.resume = Memo_resume->toPlainText();
    f.grade = ComboBox_grade->currentText();
    const int score = ComboBox_score->currentIndex();
    // Indices 0..4 become 1..5 stars, for example index 2 gives 3. The empty entry (5) or no
    // selection (-1) gives 0.
    f.stars = score >= 0 && score < 5 ? score + 1 : 0;
    // The result of run() is not needed here: on failure it has already warned and left the dialog
    // open.
    run(fieldStatement(f, scope_));
}

} // namespace zv::client::library::ui
