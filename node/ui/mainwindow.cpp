/*
 * Builds the node's main window: four buttons that run maintenance commands on the Node, a
 * read-only memo that mirrors the node's log, and, where a system tray exists, a tray icon whose
 * menu brings the window back. The memo first copies the lines already logged, then follows the
 * log's lineAdded and cleared signals. Closing never ends the program; it only hides or minimises
 * the window. The node's signal that no UDP port could be found becomes a startup-problem report,
 * with at most one message box per run.
 */
#include "node/ui/mainwindow.h"

#include "node/node.h"
#include "node/ui/startup.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/tray.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace zv::node {

namespace {
// The object name lets the widget be looked up by name with findChild.
QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}
} // namespace

TForm1::TForm1(Node &node, QWidget *parent) : QMainWindow(parent), node_(node)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zorvan_C"));
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    Button1 = button(central, "Button1", QStringLiteral("在线过程中更新服务器索引(if 本地发生变化)"));
    Button2 = button(central, "Button2", QStringLiteral("完整重建服务器索引(不管本地是否发生变化)"));
    Button3 = button(central, "Button3", QStringLiteral("检查本地索引"));
    Button4 = button(central, "Button4", QStringLiteral("删除所有索引"));
    Memo1 = new QPlainTextEdit(central);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    for (QWidget *w : {static_cast<QWidget *>(Button1), static_cast<QWidget *>(Button2),
                       static_cast<QWidget *>(Button3), static_cast<QWidget *>(Button4)})
        layout->addWidget(w);
    layout->addWidget(Memo1, 1);
    setCentralWidget(central);
    resize(560, 420);

    // Lines logged before the window existed are copied here; later lines arrive through
    // lineAdded.
    for (const QString &line : node_.log().lines())
        Memo1->appendPlainText(line);
    connect(&node_.log(), &NodeLog::lineAdded, Memo1, &QPlainTextEdit::appendPlainText);
    connect(&node_.log(), &NodeLog::cleared, Memo1, &QPlainTextEdit::clear);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    // Queued: the box must not hold up the connect-and-login procedure that
    // found no port.
    connect(&node_, &Node::udpEndpointUnavailable, this, &TForm1::onUdpEndpointUnavailable, Qt::QueuedConnection);

    // Without a tray, TrayIcon1 stays nullptr and closeEvent minimises instead of hiding.
    if (ui::systemTrayAvailable()) {
        TrayIcon1 = new QSystemTrayIcon(this);
        TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
        TrayIcon1->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
        TrayIcon1->setToolTip(QStringLiteral("Zorvan_C"));
        auto *menu = new QMenu(this);
        QAction *show = menu->addAction(QStringLiteral("显示"));
        // showNormal restores a hidden or minimised window, and raise brings it in front of the
        // others.
        connect(show, &QAction::triggered, this, [this] {
            showNormal();
            raise();
        });
        TrayIcon1->setContextMenu(menu);
        TrayIcon1->show();
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window alive, so the node keeps running.
    event->ignore();
    if (ui::systemTrayAvailable())
        hide();
    else
        showMinimized();
}

void TForm1::onUdpEndpointUnavailable()
{
    // Every reconnection tries again; the person is told once per run.
    const bool show = showsProblems_ && !udpProblemShown_;
    // show is true only for the first failure seen while showsProblems_ is on. udpProblemShown_
    // then stays true, so later failures only write to standard error. The path is empty because
    // NoUdpPort does not use it.
    udpProblemShown_ = udpProblemShown_ || show;
    reportStartupProblem(StartupProblem::NoUdpPort, QString(),
                         QStringLiteral("no free UDP port from 3300 to 3999: files cannot be served"), show);
}

void TForm1::Button1Click()
{
    node_.periodicBatchCommand();
}

void TForm1::Button2Click()
{
    node_.fullRebuildCommand();
}

void TForm1::Button3Click()
{
    node_.localIndexCheckCommand();
}

void TForm1::Button4Click()
{
    // On failure, the warning shows the log's last line; value() gives an empty string when the
    // log is empty.
    if (node_.deleteAllIndexCommand())
        ui::inform(this, QStringLiteral("已成功删除所有本地索引。"));
    else
        ui::warn(this, node_.log().lines().value(node_.log().count() - 1));
}

} // namespace zv::node
