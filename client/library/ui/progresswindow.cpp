/*
 * Implements the progress window that long library commands drive through the CommandProgress
 * calls. The command sets title, text and maximum, advances the value and reports skipped files,
 * polling stopped() and calling keepResponsive() inside its loop, and ends with finish(). The stop
 * flag is the state shared between window and command: showEvent clears it, while the stop button,
 * closing and Esc set it. The skipped-file list is hidden until its first entry arrives, and
 * clearSkipped hides it again and shrinks the window.
 */
#include "client/library/ui/progresswindow.h"

#include "client/ui/widgetkit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zv::client::library::ui {

using client::ui::named;

TForm_progress::TForm_progress(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TForm_progress"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::NonModal);

    Label1 = named(new QLabel(this), "Label1");
    Label1->setWordWrap(true);
    ProgressBar1 = named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setTextVisible(true);
    Label2 = named(new QLabel(QStringLiteral("未能添加的文件："), this), "Label2");
    ListBox1 = named(new QListWidget(this), "ListBox1");
    ListBox1->setMinimumHeight(90);
    // Long paths lose their middle, so that folder start, name and reason show.
    ListBox1->setTextElideMode(Qt::ElideMiddle);
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    BitBtn1 = named(new QPushButton(QStringLiteral("停止"), this), "BitBtn1");
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::close);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 14);
    outer->setSpacing(10);
    outer->addWidget(Label1);
    outer->addWidget(ProgressBar1);
    outer->addWidget(Label2);
    outer->addWidget(ListBox1, 1);
    outer->addLayout(buttons);
    setMinimumWidth(420);

    // restoreUsual hides the still-empty skipped list first, so the initial height is computed
    // from the layout without it.
    restoreUsual();
    resize(440, heightForWidth(440));
}

void TForm_progress::restoreUsual()
{
    setWindowTitle(kUsualTitle);
    Label1->setText(kUsualText);
    // Never 0..0, which would make a busy bar.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    clearSkipped();
}

void TForm_progress::setMaximum(int maximum)
{
    // A maximum of 0 or below becomes 1, so the bar keeps a determinate range: setMaximum(0) gives
    // 0..1.
    ProgressBar1->setMaximum(qMax(maximum, 1));
}

void TForm_progress::setValue(int value)
{
    // QProgressBar ignores values outside its range, so a value past the maximum raises the
    // maximum instead: setValue(7) with maximum 5 shows 7 of 7.
    if (value > ProgressBar1->maximum())
        ProgressBar1->setMaximum(value);
    ProgressBar1->setValue(value);
}

int TForm_progress::value() const
{
    // A reset bar reports a value below its minimum, and the clamp keeps the result at 0 or above.
    return qMax(ProgressBar1->value(), 0);
}

void TForm_progress::setTitle(const QString &title)
{
    setWindowTitle(title);
}

void TForm_progress::setText(const QString &text)
{
    Label1->setText(text);
}

void TForm_progress::skipped(const QString &path, const QString &reason)
{
    // The entry shows the path followed by the reason in full-width brackets when there is a
    // reason. Qt::UserRole keeps the bare path for skippedFiles(), and the tooltip repeats the
    // full text because long entries are elided.
    auto *item = new QListWidgetItem(reason.isEmpty() ? path : path + QStringLiteral("（") + reason + QStringLiteral("）"),
                                     ListBox1);
    item->setToolTip(item->text());
    item->setData(Qt::UserRole, path);
    ListBox1->scrollToBottom();
    // Only the first skipped file reveals the list. The new height is the layout's height minus
    // the list's size hint, plus 110 pixels.
    if (!ListBox1->isVisibleTo(this)) {
        Label2->show();
        ListBox1->show();
        // Room for about five names; the window can be made larger.
        resize(width(), heightForWidth(width()) - ListBox1->sizeHint().height() + 110);
    }
}

QStringList TForm_progress::skippedFiles() const
{
    QStringList paths;
    for (int i = 0; i < ListBox1->count(); ++i)
        paths << ListBox1->item(i)->data(Qt::UserRole).toString();
    return paths;
}

void TForm_progress::keepResponsive()
{
    // Events are pumped at most once per kResponsiveIntervalMs, and an invalid timer (as after
    // showEvent) lets the first call through at once. This pumping is what lets a click on the
    // stop button reach closeEvent while the command's loop runs.
    if (sinceEvents_.isValid() && sinceEvents_.elapsed() < kResponsiveIntervalMs)
        return;
    QCoreApplication::processEvents();
    sinceEvents_.start();
}

void TForm_progress::clearSkipped()
{
    ListBox1->clear();
    // Only a visible list is hidden and the window shrunk to its layout's height; an already
    // hidden list leaves the size alone.
    if (ListBox1->isVisibleTo(this)) {
        Label2->hide();
        ListBox1->hide();
        resize(width(), heightForWidth(width()));
    }
}

void TForm_progress::finish()
{
    if (ListBox1->count() == 0) {
        // hide() rather than close(), so closeEvent does not run and the stop flag stays unset.
        hide();
        return;
    }
    Label1->setText(QStringLiteral("已完成。"));
    ProgressBar1->setValue(ProgressBar1->maximum());
    BitBtn1->setText(QStringLiteral("关闭"));
    BitBtn1->setFocus();
}

void TForm_progress::showEvent(QShowEvent *event)
{
    // Each showing starts a fresh run. The flag is cleared and the button relabelled, since
    // finish() may have renamed it. The list is emptied and the timer invalidated, so the first
    // keepResponsive() pumps events.
    stopped_ = false;
    BitBtn1->setText(QStringLiteral("停止"));
    clearSkipped();
    sinceEvents_.invalidate();
    QDialog::showEvent(event);
}

void TForm_progress::closeEvent(QCloseEvent *event)
{
    stopped_ = true;
    QDialog::closeEvent(event);
}

void TForm_progress::reject()
{
    // Esc arrives through reject(), which does not pass through closeEvent, so the flag must be
    // set here as well.
    stopped_ = true;
    QDialog::reject();
}

} // namespace zv::client::library::ui
