/*
 * Builds the category properties dialog and keeps its path line in step with the folder-name
 * field. setForm loads a PropertyForm and decides whether the folder field holds a whole folder or
 * a single name appended to the base folder. It also disables "确定", which only a user edit or a
 * chosen folder enables again. confirm passes the fields to checkProperties and shows the adjusted
 * text back. It then accepts the dialog, or reports the problem and focuses the field at fault.
 */
#include "client/library/ui/categorydialog.h"

#include "client/library/categoryforms.h"
#include "client/ui/widgetkit.h"
#include "platform/ui/dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zv::client::library::ui {

using client::ui::named;

TForm_property::TForm_property(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm_property"));
    setModal(true);

    Label1 = named(new QLabel(QStringLiteral("类别名称："), this), "Label1");
    Edit1 = named(new QLineEdit(this), "Edit1");
    Label1->setBuddy(Edit1);
    Label2 = named(new QLabel(QStringLiteral("目录名称："), this), "Label2");
    Edit2 = named(new QLineEdit(this), "Edit2");
    Label2->setBuddy(Edit2);
    BitBtn3 = named(new QPushButton(QStringLiteral("浏览"), this), "BitBtn3");
    // With autoDefault off, the browse button never becomes the default when focused, so Enter
    // keeps pressing "确定".
    BitBtn3->setAutoDefault(false);
    Label3 = named(new QLabel(QStringLiteral("目录路径："), this), "Label3");
    Edit3 = named(new QLineEdit(this), "Edit3");
    Edit3->setReadOnly(true);
    // ClickFocus keeps the read-only path line out of the Tab order.
    Edit3->setFocusPolicy(Qt::ClickFocus);
    client::ui::confirmButtons(this, BitBtn1, BitBtn2);

    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(10);
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(Edit1, 0, 1, 1, 2);
    fields->addWidget(Label2, 1, 0);
    fields->addWidget(Edit2, 1, 1);
    fields->addWidget(BitBtn3, 1, 2);
    fields->addWidget(Label3, 2, 0);
    fields->addWidget(Edit3, 2, 1, 1, 2);
    fields->setColumnStretch(1, 1);

    QHBoxLayout *buttons = client::ui::buttonRow(BitBtn1, BitBtn2);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 14);
    outer->setSpacing(16);
    outer->addLayout(fields);
    outer->addStretch();
    outer->addLayout(buttons);
    setMinimumWidth(480);

    // textChanged also fires on programmatic changes, so the path line always follows; textEdited
    // fires only on typing, so setForm's own setText calls leave "确定" disabled.
    connect(Edit2, &QLineEdit::textChanged, this, &TForm_property::followFolderName);
    for (QLineEdit *edit : {Edit1, Edit2})
        connect(edit, &QLineEdit::textEdited, this, [this] { BitBtn1->setEnabled(true); });
    connect(BitBtn3, &QPushButton::clicked, this, &TForm_property::chooseFolder);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm_property::confirm);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    // Starts with empty fields and a disabled "确定" before the first real form is set.
    setForm({});
}

void TForm_property::setForm(const PropertyForm &form)
{
    form_ = form;
    setWindowTitle(form.title);
    // The folder field counts as a whole folder when it opens with the same non-empty text as the
    // path line, for example "D:/a" in both.
    wholeFolder_ = !form.folderName.isEmpty() && form.folderName == form.pathLine;
    // The base is taken once per opening, from the path line as it was given.
    base_ = pathLineBase(form.pathLine);
    {
        // Blocked so that filling the folder name does not recompute the path line; the line shows
        // form.pathLine exactly as given.
        const QSignalBlocker quiet(Edit2);
        Edit2->setText(form.folderName);
    }
    Edit1->setText(form.name);
    Edit3->setText(form.pathLine);
    Edit3->setToolTip(form.pathLine);
    // end(false) moves the cursor to the end without selecting, so the tail of a long path is
    // visible.
    Edit3->end(false);
    BitBtn3->setVisible(form.browse);
    BitBtn1->setEnabled(false);
    Edit1->setFocus();
    Edit1->selectAll();
}

QString TForm_property::categoryName() const
{
    return Edit1->text();
}

QString TForm_property::folderName() const
{
    return Edit2->text();
}

QString TForm_property::folderPath() const
{
    return Edit3->text();
}

void TForm_property::followFolderName()
{
    // The base is followed directly by the name, with no separator added here; a whole folder
    // replaces the path line outright.
    const QString path = wholeFolder_ ? Edit2->text() : base_ + Edit2->text();
    Edit3->setText(path);
    Edit3->setToolTip(path);
    // The end of the path shows: the folder name that changes.
    Edit3->end(false);
}

void TForm_property::chooseFolder()
{
    const QString start = Edit3->text();
    const QString chosen = zv::ui::chooseFolder({this, QStringLiteral("请选择此类别对应的文件夹!"), start});
    if (chosen.isEmpty())
        return;
    // Set before setText so that followFolderName copies the chosen folder into the path line
    // unchanged. setText fires no textEdited, so "确定" is enabled explicitly.
    wholeFolder_ = true;
    Edit2->setText(chosen);
    BitBtn1->setEnabled(true);
}

void TForm_property::confirm()
{
    // The current name is passed only when editing, so keeping one's own name is no duplicate; a
    // new category passes an empty name.
    PropertyInput input{Edit1->text(), Edit2->text(), Edit3->text(), form_.newCategory ? QString() : form_.name,
                        form_.siblingNames};
    const FormCheck check = checkProperties(input);
    // checkProperties may adjust input's name and folder name, and the adjusted text is shown back
    // in the fields.
    Edit1->setText(input.name);
    // The folder field is set only when its text changed, since setting it recomputes the path
    // line through textChanged.
    if (Edit2->text() != input.folderName)
        Edit2->setText(input.folderName);
    if (check.ok()) {
        accept();
        return;
    }
    zv::ui::inform(this, check.message);
    // Any focus other than the folder goes to the name field.
    QLineEdit *field = check.focus == FormField::Folder ? Edit2 : Edit1;
    field->setFocus();
    field->selectAll();
}

} // namespace zv::client::library::ui
