/*
 * Builds the two-form delete confirmation and resets it on every show. Both forms sit in one
 * StackAll layout over the same area, and Panel_file is raised when visible. confirmed_ becomes
 * true only through the confirm button.
 */
#include "client/library/ui/deletedialog.h"

#include "client/ui/widgetkit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace zv::client::library::ui {

using client::ui::named;

TForm_delete::TForm_delete(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm_delete"));
    setWindowTitle(QStringLiteral("提示"));
    setModal(true);

    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);

    // The category form, with the record form laid over it.
    auto *forms = new QWidget(this);
    auto *stack = new QStackedLayout(forms);
    // StackAll keeps every page in view at once, so a visible Panel_file covers the category form
    // instead of replacing it.
    stack->setStackingMode(QStackedLayout::StackAll);
    auto *categoryForm = new QWidget(forms);
    Label1 = named(new QLabel(QStringLiteral("您确定要删除该类别吗?"), categoryForm), "Label1");
    CheckBox1 = named(new QCheckBox(QStringLiteral("删除对应目录及文件"), categoryForm), "CheckBox1");
    {
        auto *l = new QVBoxLayout(categoryForm);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(Label1);
        l->addSpacing(10);
        l->addWidget(CheckBox1);
        l->addStretch();
    }
    Panel_file = named(new QWidget(forms), "Panel_file");
    // The filled background keeps the category form's text from showing through the panel.
    Panel_file->setAutoFillBackground(true);
    Label2 = named(new QLabel(QStringLiteral("是否从资源列表中删除该文件?"), Panel_file), "Label2");
    CheckBox2 = named(new QCheckBox(QStringLiteral("删除对应的文件"), Panel_file), "CheckBox2");
    {
        auto *l = new QVBoxLayout(Panel_file);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(Label2);
        l->addSpacing(10);
        l->addWidget(CheckBox2);
        l->addStretch();
    }
    stack->addWidget(categoryForm);
    stack->addWidget(Panel_file);
    // Hidden by default, so a plain show presents the category form.
    Panel_file->hide();

    client::ui::confirmButtons(this, BitBtn1, BitBtn2);
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        confirmed_ = true;
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(icon);
    top->addWidget(forms, 1);
    QHBoxLayout *buttons = client::ui::buttonRow(BitBtn1, BitBtn2);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 14);
    outer->addLayout(top, 1);
    outer->addSpacing(12);
    outer->addLayout(buttons);
    setMinimumWidth(320);
}

void TForm_delete::showEvent(QShowEvent *event)
{
    // Both check boxes and confirmed_ are reset on each show, so a reused dialog never carries an
    // earlier choice.
    CheckBox1->setChecked(false);
    CheckBox2->setChecked(false);
    confirmed_ = false;
    // isVisibleTo tests the caller's show or hide of Panel_file, even before the dialog itself is
    // on screen.
    if (Panel_file->isVisibleTo(this))
        Panel_file->raise();
    QDialog::showEvent(event);
    // Focus goes to the confirm button after the base class has shown the dialog.
    BitBtn1->setFocus();
}

} // namespace zv::client::library::ui
