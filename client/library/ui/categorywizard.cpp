/*
 * Builds the modal category dialog, keeps its textbook controls in step with the chosen kind, and
 * checks the input before accepting. A checked radio button runs applyKind, which loads or empties
 * the publisher combo. A publisher change refills the phases through fillPhases, and a phase
 * change refills the subjects through fillSubjects. Each edit of the name rewrites the folder
 * field through folderFollowingName. confirm checks the typed values against children_, which
 * holds whatever setLocalChildren last gave and is empty otherwise.
 */
#include "client/library/ui/categorywizard.h"

#include "client/library/catalogue.h"
#include "client/ui/widgetkit.h"
#include "platform/ui/dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zv::client::library::ui {

using client::ui::named;

namespace {

// Returns the first selected item's text, or an empty string when nothing is selected; both lists
// use SingleSelection, so there is at most one.
QString selectedText(const QListWidget *list)
{
    const QList<QListWidgetItem *> items = list->selectedItems();
    return items.isEmpty() ? QString() : items.first()->text();
}

} // namespace

TForm_wizard::TForm_wizard(const QString &baseFolder, QWidget *parent) : QDialog(parent), baseFolder_(baseFolder)
{
    setObjectName(QStringLiteral("TForm_wizard"));
    setWindowTitle(QStringLiteral("类别属性设置"));
    setModal(true);

    Label1 = named(new QLabel(QStringLiteral("类别名称："), this), "Label1");
    Edit1 = named(new QLineEdit(this), "Edit1");
    Label1->setBuddy(Edit1);
    Label2 = named(new QLabel(QStringLiteral("关联路径:"), this), "Label2");
    Edit2 = named(new QLineEdit(this), "Edit2");
    Label2->setBuddy(Edit2);
    SpeedButton1 = named(new QToolButton(this), "SpeedButton1");
    SpeedButton1->setText(QStringLiteral("…"));
    SpeedButton1->setFocusPolicy(Qt::TabFocus);

    GroupBox1 = named(new QGroupBox(this), "GroupBox1");
    RadioButton1 = named(new QRadioButton(QStringLiteral("手动创建子类别"), GroupBox1), "RadioButton1");
    RadioButton2 = named(new QRadioButton(QStringLiteral("根据教材自动创建子类别"), GroupBox1), "RadioButton2");
    RadioButton3 = named(new QRadioButton(QStringLiteral("根据子文件夹创建子类别"), GroupBox1), "RadioButton3");
    Label3 = named(new QLabel(QStringLiteral("教材出版社："), GroupBox1), "Label3");
    ComboBox1 = named(new QComboBox(GroupBox1), "ComboBox1");
    ComboBox1->setMinimumContentsLength(9);
    Label3->setBuddy(ComboBox1);
    Label4 = named(new QLabel(QStringLiteral("学段："), GroupBox1), "Label4");
    ListBox1 = named(new QListWidget(GroupBox1), "ListBox1");
    Label4->setBuddy(ListBox1);
    Label5 = named(new QLabel(QStringLiteral("学科:"), GroupBox1), "Label5");
    ListBox2 = named(new QListWidget(GroupBox1), "ListBox2");
    Label5->setBuddy(ListBox2);
    // Single selection is what lets selectedText take the first selected item as the choice.
    for (QListWidget *list : {ListBox1, ListBox2}) {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setMinimumHeight(120);
    }
    ListBox1->setMinimumWidth(110);
    ListBox2->setMinimumWidth(150);

    // BitBtn1 and BitBtn2 are assigned nowhere else in this constructor, so confirmButtons sets
    // them here, before buttonRow and the connects below use them.
    client::ui::confirmButtons(this, BitBtn1, BitBtn2);

    // The name and the folder.
    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(10);
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(Edit1, 0, 1, 1, 2);
    fields->addWidget(Label2, 1, 0);
    fields->addWidget(Edit2, 1, 1);
    fields->addWidget(SpeedButton1, 1, 2);
    fields->setColumnStretch(1, 1);

    // The three kinds; the textbook lists sit under the textbook kind.
    auto *textbook = new QGridLayout;
    // The left margin of 24 indents the publisher, phase and subject controls under the textbook
    // radio button.
    textbook->setContentsMargins(24, 2, 0, 6);
    textbook->setHorizontalSpacing(12);
    textbook->setVerticalSpacing(6);
    auto *publisherRow = new QHBoxLayout;
    publisherRow->addWidget(Label3);
    publisherRow->addWidget(ComboBox1, 1);
    textbook->addLayout(publisherRow, 0, 0, 1, 2);
    textbook->addWidget(Label4, 1, 0);
    textbook->addWidget(Label5, 1, 1);
    textbook->addWidget(ListBox1, 2, 0);
    textbook->addWidget(ListBox2, 2, 1);
    // The 2:3 stretch gives the subject list more width than the phase list, in line with their
    // minimum widths of 110 and 150.
    textbook->setColumnStretch(0, 2);
    textbook->setColumnStretch(1, 3);
    auto *kinds = new QVBoxLayout(GroupBox1);
    kinds->setSpacing(6);
    kinds->addWidget(RadioButton1);
    kinds->addWidget(RadioButton2);
    kinds->addLayout(textbook, 1);
    kinds->addWidget(RadioButton3);

    QHBoxLayout *buttons = client::ui::buttonRow(BitBtn1, BitBtn2);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 14);
    outer->setSpacing(12);
    outer->addLayout(fields);
    outer->addWidget(GroupBox1, 1);
    outer->addLayout(buttons);
    setMinimumWidth(440);

    // Each keystroke passes the current folder text, baseFolder_ and the new name to
    // folderFollowingName, and the folder field takes whatever it returns.
    connect(Edit1, &QLineEdit::textChanged, this,
            [this](const QString &name) { Edit2->setText(folderFollowingName(Edit2->text(), baseFolder_, name)); });
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm_wizard::chooseFolder);
    // toggled fires both for the button turned off and for the one turned on; the on test keeps
    // applyKind to one run per switch.
    for (QRadioButton *radio : {RadioButton1, RadioButton2, RadioButton3})
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                applyKind();
        });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm_wizard::fillPhases);
    connect(ListBox1, &QListWidget::currentRowChanged, this, &TForm_wizard::fillSubjects);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm_wizard::confirm);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    // Checking the default kind fires toggled, so applyKind fills the publishers and phases before
    // the first show; the connects above must come before this line.
    RadioButton2->setChecked(true);
    Edit1->setFocus();
}

// Setting Edit1 fires textChanged, which rewrites Edit2; the next line then overrides that with
// presetCategoryFolder's result.
void TForm_wizard::setPreset(const QString &name)
{
    Edit1->setText(name);
    Edit2->setText(presetCategoryFolder(baseFolder_, name));
}

QString TForm_wizard::categoryName() const
{
    return Edit1->text();
}

QString TForm_wizard::folder() const
{
    return Edit2->text();
}

// The textbook kind is the fallback, so it is also returned when no radio button is checked.
int TForm_wizard::kind() const
{
    if (RadioButton1->isChecked())
        return kKindManual;
    if (RadioButton3->isChecked())
        return kKindSubFolders;
    return kKindTextbook;
}

// Only the textbook kind reports the textbook choices; the other kinds report empty strings.
QString TForm_wizard::publisher() const
{
    return kind() == kKindTextbook ? ComboBox1->currentText() : QString();
}

QString TForm_wizard::phase() const
{
    return kind() == kKindTextbook ? selectedText(ListBox1) : QString();
}

QString TForm_wizard::subject() const
{
    return kind() == kKindTextbook ? selectedText(ListBox2) : QString();
}

// Enables the six textbook controls only for the textbook kind. Publishers load only while the
// combo is empty, with signals blocked so each add doesn't run fillPhases. fillPhases is then
// called directly, because setCurrentIndex(0) does not signal when the index is already 0. With no
// publishers, the index stays -1. Leaving the kind empties the combo, so the next switch back
// reloads it.
void TForm_wizard::applyKind()
{
    const bool textbook = kind() == kKindTextbook;
    for (QWidget *w : std::initializer_list<QWidget *>{Label3, ComboBox1, Label4, ListBox1, Label5, ListBox2})
        w->setEnabled(textbook);
    if (textbook) {
        if (ComboBox1->count() == 0) {
            const QSignalBlocker quiet(ComboBox1);
            ComboBox1->addItems(cataloguePublishers());
        }
        ComboBox1->setCurrentIndex(0);
        fillPhases();
    } else {
        const QSignalBlocker quiet(ComboBox1);
        ComboBox1->clear();
        // ListBox1 is not blocked here; its row change runs fillSubjects, which finds no current
        // row and leaves the subjects empty.
        ListBox1->clear();
        ListBox2->clear();
    }
}

// Refills the phases for the current publisher and leaves no row current. ListBox1 is blocked so
// that clearing it and resetting the row don't run fillSubjects; the subject list is emptied
// directly instead, so no subject stays from an earlier phase. With no publisher (index -1), the
// phase list stays empty.
void TForm_wizard::fillPhases()
{
    {
        const QSignalBlocker quiet(ListBox1);
        ListBox1->clear();
        if (ComboBox1->currentIndex() >= 0)
            ListBox1->addItems(offeredPhases(ComboBox1->currentText()));
        ListBox1->setCurrentRow(-1);
    }
    ListBox2->clear();
}

// Lists the subjects for the current publisher and phase; with no current phase row (-1), the
// subject list stays empty.
void TForm_wizard::fillSubjects()
{
    ListBox2->clear();
    const QString chosen = ListBox1->currentRow() >= 0 ? ListBox1->currentItem()->text() : QString();
    if (!chosen.isEmpty())
        ListBox2->addItems(offeredSubjects(ComboBox1->currentText(), chosen));
}

// Opens the folder picker at the current folder text; an empty result leaves the field as it was.
void TForm_wizard::chooseFolder()
{
    const QString chosen = zv::ui::chooseFolder({this, QStringLiteral("请选择类别存储路径!"), Edit2->text()});
    if (!chosen.isEmpty())
        Edit2->setText(chosen);
}

// Checks the name, folder, kind, phase and subject against the local children; the publisher is
// not part of the check. On success the dialog accepts; otherwise it stays open.
void TForm_wizard::confirm()
{
    const FormCheck check = checkWizard({Edit1->text(), Edit2->text(), kind(), phase(), subject()}, children_);
    if (check.ok()) {
        accept();
        return;
    }
    zv::ui::inform(this, check.message);
    // Focus moves to the field the check names, and line edits get their text selected so it can
    // be retyped; FormField::None only shows the message.
    switch (check.focus) {
    case FormField::Name:
        Edit1->setFocus();
        Edit1->selectAll();
        break;
    case FormField::Folder:
        Edit2->setFocus();
        Edit2->selectAll();
        break;
    case FormField::Phase:
        ListBox1->setFocus();
        break;
    case FormField::Subject:
        ListBox2->setFocus();
        break;
    case FormField::None:
        break;
    }
}

} // namespace zv::client::library::ui
