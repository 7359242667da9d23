/*
 * Builds and runs the client's main window: a top strip, a left panel of four page buttons each
 * paired with a side panel, a column of pages, and a tray icon with its menu. The constructor
 * builds every widget, wires the control channel, download manager, link starter and link
 * receiver, then calls createStep to reset the shared ClientState and load settings. The first
 * showEvent runs showStep, which opens the local library, starts the heartbeat, shows the search
 * page and only afterwards opens the queue of incoming links. showPage is the one switch between
 * pages and keeps state_.pageCode in step, which the tree handler, the key filter and
 * offerFirstUse read. Closing only hides or minimises the window unless reallyQuit_ is set;
 * exitSequence then tears everything down once, in a fixed order.
 */
#include "client/ui/mainwindow.h"
#include "client/ui/widgetkit.h"

#include "client/core/settingsfiles.h"
#include "client/download/downloads.h"
#include "client/download/linkstart.h"
#include "client/download/ui/downloadlist.h"
#include "client/download/ui/linkreceiver.h"
#include "client/download/ui/newtaskdialog.h"
#include "client/library/library.h"
#include "client/library/categoryforms.h"
#include "client/library/maintenance.h"
#include "client/library/ui/librarycommands.h"
#include "client/library/ui/librarypage.h"
#include "client/ui/icons.h"
#include "client/ui/linkerror.h"
#include "client/ui/linklabel.h"
#include "client/ui/searchpage.h"
#include "client/ui/settingspages.h"
#include "client/ui/welcomepanel.h"
#include "platform/paths.h"
#include "platform/textfile.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "platform/ui/tray.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace zv::client::ui {

namespace {

// Pixel sizes: the first client size set in createStep, the fixed left panel width and the fixed
// top strip height. kLogLines caps the log view's block count, so the oldest lines drop off.
constexpr int kClientWidth = 833;
constexpr int kClientHeight = 540;
constexpr int kLeftWidth = 184;
constexpr int kTopHeight = 62;
constexpr int kLogLines = 5000;

// Style sheet for the whole window. Rules match object names given through named() and the dynamic
// properties pageButton and sidePanel. buildTray applies it to the tray menu again.
const char *kStyle = R"(
#TForm1 { background: #f3f6fa; }
#Panel_top { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #1b5f9e, stop:0.6 #2280c8, stop:1 #2a93d8); }
#Label_title { color: white; font-size: 21px; font-weight: bold; }
#Label_subtitle { color: #d6ebfb; font-size: 12px; }
#Label_feedback, #Label_help { color: #eaf5ff; font-size: 12px; }
#Panel_left { background: #e8eef5; border-right: 1px solid #c9d5e2; }
#Panel_welcome { background: white; border: 1px solid #d3dde8; border-radius: 6px; }
#Panel_welcome QLabel { font-size: 12px; color: #37465a; }
#Panel_welcome #Label_hint { color: #8a97a6; }
#Label_welcome { color: #1b5f9e; font-weight: bold; }
#Panel_welcome #Label13, #Panel_welcome #Label14 { color: #1f74c4; }
#Panel_welcome #Label20 { color: #e0761c; font-weight: bold; }
QPushButton[pageButton="true"] {
  text-align: left; padding: 0 12px; height: 34px; font-size: 13px; color: #26364a;
  border: 1px solid #c3cfdc; border-radius: 4px;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fdfeff, stop:1 #e3eaf2);
}
QPushButton[pageButton="true"]:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d6e6f6); }
QPushButton[pageButton="true"]:checked {
  color: white; border-color: #1b5f9e;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3b95da, stop:1 #1f6fb2);
}
QPushButton[pageButton="true"]:disabled { color: #9aa6b3; }
QWidget[sidePanel="true"] { background: white; border: 1px solid #d3dde8; border-radius: 4px; }
QWidget[sidePanel="true"] QLabel { color: #4a5a6e; font-size: 12px; border: none; }
QTreeWidget { border: none; font-size: 12px; }
#Panel_pages { background: white; border: 1px solid #d3dde8; }
#Panel_info QLabel { color: #6b7b8e; }
QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfcfe, stop:1 #eaf0f6);
  color: #34475c; font-size: 12px; padding: 4px 6px; border: none; border-right: 1px solid #d3dde8; border-bottom: 1px solid #c9d5e2; }
QMenu { background: white; border: 1px solid #b9c7d6; padding: 4px 0; font-size: 13px; }
QMenu::item { padding: 6px 28px 6px 10px; color: #26364a; }
QMenu::item:selected { background: #2a8fd6; color: white; }
QMenu::icon { padding-left: 8px; }
QMenu::separator { height: 1px; background: #e1e7ef; margin: 4px 8px; }
QGroupBox { font-size: 13px; font-weight: bold; color: #1b5f9e; border: 1px solid #d3dde8; border-radius: 5px; margin-top: 12px; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
)";

// Makes a side panel that starts hidden and carries the sidePanel property, so the
// QWidget[sidePanel="true"] rule applies to it. WA_StyledBackground lets a plain QWidget paint the
// style sheet background. Only showSidePanel shows it later.
QWidget *sidePanel(QWidget *parent, const char *name)
{
    auto *w = named(new QWidget(parent), name);
    w->setProperty("sidePanel", true);
    w->setAttribute(Qt::WA_StyledBackground);
    w->hide();
    return w;
}

QLabel *hintLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

} // namespace

// Order matters here: the channel is made in the initialiser list because the send callbacks below
// use it. library_ and downloads_ exist before the build steps because buildPages hands *library_
// to the library page and buildDownloads hands *downloads_ to the list. buildLeftPanel must come
// before buildPages (TreeView1) and buildPages before buildDownloads (ListView1, Panel_search).
TForm1::TForm1(ClientState &state, MainWindowOptions options, QWidget *parent)
    : QWidget(parent), state_(state), options_(std::move(options)),
      channel_(new ControlChannel(state, options_.timings, this)),
      nodeStarter_(state.installDirectory, state.programDirectory),
      linkError_(nullptr)
{
    // With no backup folder in the options, the platform default folder is used, both by
    // restoreLibrary and by exitSequence.
    if (options_.backupFolder.isEmpty())
        options_.backupFolder = platform::backupFolder();
    setObjectName(QStringLiteral("TForm1"));
    channel_->setObjectName(QStringLiteral("ControlChannel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromUtf8(kStyle));
    setWindowTitle(QStringLiteral("Zorvan 2009-2-16"));
    setWindowIcon(appIcon());

    // Memo1 collects trace lines from the channel, download manager and link starter through
    // appendLog, and it stays hidden; showStep hides it again.
    Memo1 = named(new QPlainTextEdit(this), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMaximumBlockCount(kLogLines);
    Memo1->hide();
    // One-second tick that drives DownloadManager::supervise. createStep starts it and
    // exitSequence stops it.
    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(1000);

    library_ = std::make_unique<library::LocalLibrary>(state_.computerFolder());
    downloads_ = std::make_unique<download::DownloadManager>(
        state_, [this](const QStringList &fields) { channel_->send(fields); });
    downloads_->setObjectName(QStringLiteral("DownloadManager"));

    buildTopStrip();
    buildLeftPanel();
    buildPages();
    buildDownloads();

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 8, 8);
    body->setSpacing(8);
    body->addWidget(Panel_left);
    auto *pagesColumn = new QVBoxLayout;
    pagesColumn->setContentsMargins(0, 8, 0, 0);
    pagesColumn->addWidget(Panel_pages);
    body->addLayout(pagesColumn, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(Panel_top);
    outer->addLayout(body, 1);

    buildTray();
    linkError_ = new TForm_Link_error(this);

    // Channel signals: trace lines go to the log. A points update copies state_.points into
    // Label20, which shownPoints reads back. A failed relogin warns the user, and a connection
    // change refreshes the account text.
    connect(channel_, &ControlChannel::traceLine, this, &TForm1::appendLog);
    connect(channel_, &ControlChannel::pointsReceived, this, [this] { Label20->setText(state_.points); });
    connect(channel_, &ControlChannel::reloginFailed, this, [this] {
        zv::ui::warn(this, QStringLiteral("无法连接服务器!"));
    });
    connect(channel_, &ControlChannel::connectionStateChanged, this, &TForm1::updateAccountInfo);

    // createStep resets shared state and starts Timer1 before the window is shown. showStep runs
    // later, on the first show.
    createStep();
}

TForm1::~TForm1()
{
    // showPage(2) may have installed this window as an application-wide filter. It is removed so
    // the application stops calling into a destroyed window.
    qApp->removeEventFilter(this);
    // The page reads the library, which goes before the window's children do.
    delete libraryPage_;
}

// Must run after buildPages, since it uses ListView1 and Panel_search.
void TForm1::buildDownloads()
{
    downloadList_ = new download::ui::DownloadList(ListView1, *downloads_, this);
    downloadList_->setObjectName(QStringLiteral("DownloadList"));

    // The link starter reaches the window only through these callbacks: the new-task dialog,
    // warnings, opening a path and the user's points.
    download::LinkStarter::Seams seams;
    seams.newTaskDialog = [this](const download::NewTaskRequest &request) {
        return download::ui::runNewTaskDialog(state_, request, this);
    };
    seams.warn = [this](const QString &text, const QString &caption) { zv::ui::warn(this, text, caption); };
    seams.shellOpen = [](const QString &path) { return zv::ui::shellOpenPath(path); };
    // Points come from the shown label, not from state_.points; see shownPoints.
    seams.points = [this] { return shownPoints(); };
    linkStarter_ = std::make_unique<download::LinkStarter>(
        *downloads_, [this](const QStringList &fields) { channel_->send(fields); }, std::move(seams));

    // logInAgain does nothing while no loginDialogFlow is set. showDownloads selects the first
    // top-level tree item before showPage(1), so case 1 picks the download list (page code 12).
    download::ui::TForm_zorvan_link_ocx::Actions actions;
    actions.logInAgain = [this] {
        if (loginDialogFlow)
            loginDialogFlow(false);
    };
    actions.restoreWindow = [this] { restoreFromTray(); };
    actions.showDownloads = [this] {
        TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
        showPage(1);
    };
    linkReceiver_ = std::make_unique<download::ui::TForm_zorvan_link_ocx>(state_, *linkStarter_, std::move(actions));

    // Each tick, once a second, runs the download manager's supervision.
    connect(Timer1, &QTimer::timeout, downloads_.get(), &download::DownloadManager::supervise);
    connect(downloads_.get(), &download::DownloadManager::traceLine, this, &TForm1::appendLog);
    connect(linkStarter_.get(), &download::LinkStarter::traceLine, this, &TForm1::appendLog);
    // A message from the engine never waits for the user inside the engine.
    connect(
        downloads_.get(), &download::DownloadManager::userMessage, this,
        [this](const QString &text) { zv::ui::warn(this, text); }, Qt::QueuedConnection);
    // Queued, so a resource click on the search page returns before receiveLink and the link's
    // dialogs run.
    connect(Panel_search, &SearchPage::resourceLinkClicked, this, &TForm1::receiveLink, Qt::QueuedConnection);
}

// Example: a shown label reading " 12.5 " gives 12.5. A hidden label, a blank one or one reading
// "abc" gives no value.
std::optional<double> TForm1::shownPoints() const
{
    // The points rule looks at the label only while it is shown with a value.
    if (Label20->isHidden() || Label20->text().trimmed().isEmpty())
        return std::nullopt;
    bool ok = false;
    const double points = Label20->text().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(points) : std::nullopt;
}

// A hidden or minimised window comes back through toggleFromTray. A visible one is only raised and
// activated, because toggleFromTray would hide it.
void TForm1::restoreFromTray()
{
    if (!isVisible() || (windowState() & Qt::WindowMinimized)) {
        toggleFromTray();
        return;
    }
    raise();
    activateWindow();
}

// Empty links are dropped. Others join the queue, which handOverLinks drains at once if the queue
// is open.
void TForm1::receiveLink(const QString &link)
{
    if (link.isEmpty())
        return;
    incomingLinks_.append(link);
    handOverLinks();
}

void TForm1::handOverLinks()
{
    // One link at a time, each after the one before has run its dialogs.
    if (!linksOpen_ || handingOver_ || exited_)
        return;
    // handingOver_ blocks re-entry. A modal dialog inside receive can run the event loop and
    // deliver another receiveLink; that call only queues its link, and this loop takes it next.
    // linksOpen_ stays false until showStep's deferred step, and after exited_ nothing more is
    // handed over.
    handingOver_ = true;
    // exited_ is checked again on each pass because a link's dialogs can let the window exit
    // partway through the queue.
    while (!incomingLinks_.isEmpty() && !exited_)
        linkReceiver_->receive(incomingLinks_.takeFirst());
    handingOver_ = false;
}

void TForm1::buildTopStrip()
{
    Panel_top = named(new QWidget(this), "Panel_top");
    Panel_top->setAttribute(Qt::WA_StyledBackground);
    Panel_top->setFixedHeight(kTopHeight);
    Image_logo = named(new QLabel(Panel_top), "Image_logo");
    Image_logo->setPixmap(logoPixmap(40));
    // Centred vertically: (62 - 40) / 2 = 11 pixels from the top.
    Image_logo->setGeometry(14, (kTopHeight - 40) / 2, 40, 40);
    Label_title = named(new QLabel(QStringLiteral("Zorvan"), Panel_top), "Label_title");
    Label_title->move(64, 8);
    Label_title->adjustSize();
    Label_subtitle = named(new QLabel(QStringLiteral("教学资源共享平台 · 教师互助，资源共享"), Panel_top), "Label_subtitle");
    Label_subtitle->move(66, 36);
    Label_subtitle->adjustSize();
    // The two links get their x positions from placeTopLinks on each resize, measured from the
    // right edge.
    Label_feedback = named(new LinkLabel(QStringLiteral("问题反馈"), Panel_top), "Label_feedback");
    Label_help = named(new LinkLabel(QStringLiteral("帮助"), Panel_top), "Label_help");
    Label_feedback->adjustSize();
    Label_help->adjustSize();
    connect(Label_feedback, &LinkLabel::clicked, this, &TForm1::feedbackRequested);
    connect(Label_help, &LinkLabel::clicked, this, [this] {
        zv::ui::shellOpenPath(state_.programFile(QStringLiteral("help/help.mht"))); // failures are ignored
    });
}

// The welcome panel sits on top, then four button and side panel pairs. The order of pageButtons_
// and sidePanels_ must match, because showSidePanel pairs them by index.
void TForm1::buildLeftPanel()
{
    Panel_left = named(new QWidget(this), "Panel_left");
    Panel_left->setAttribute(Qt::WA_StyledBackground);
    Panel_left->setFixedWidth(kLeftWidth);

    // The welcome panel: its labels sit where the login state puts them.
    welcomePanel_ = new WelcomePanel(Panel_left);
    // The welcome panel's widgets are aliased under the window's own member names.
    Panel_welcome = welcomePanel_;
    Panel_welcome->setFixedSize(kLeftWidth - 16, 140);
    Image_welcome = welcomePanel_->Image_welcome;
    Label_hint = welcomePanel_->Label_hint;
    Image2 = welcomePanel_->Image2;
    Label_welcome = welcomePanel_->Label_welcome;
    Label2 = welcomePanel_->Label2;
    Label62 = welcomePanel_->Label62;
    Label19 = welcomePanel_->Label19;
    Label20 = welcomePanel_->Label20;
    Label13 = welcomePanel_->Label13;
    Label60 = welcomePanel_->Label60;
    Label61 = welcomePanel_->Label61;
    Label14 = welcomePanel_->Label14;
    // Label13 is used both for logging in and for logging out, as onLoginLink decides from its
    // text. Label14 only emits registerRequested.
    connect(Label13, &LinkLabel::clicked, this, &TForm1::onLoginLink);
    connect(Label14, &LinkLabel::clicked, this, &TForm1::registerRequested);

    // Buttons are checkable so showSidePanel can mark the current page. Creation order sets each
    // button's index in pageButtons_.
    auto pageButton = [this](const char *name, const QString &text, const QIcon &icon) {
        auto *b = named(new QPushButton(icon, text, Panel_left), name);
        b->setProperty("pageButton", true);
        b->setCheckable(true);
        b->setIconSize(QSize(20, 20));
        b->setFixedHeight(36);
        b->setCursor(Qt::PointingHandCursor);
        pageButtons_.append(b);
        return b;
    };
    Button_manage = pageButton("Button_manage", QStringLiteral("资源管理"), manageIcon());
    Button_search = pageButton("Button_search", QStringLiteral("Zorvan搜索"), searchIcon());
    Button_settings = pageButton("Button_settings", QStringLiteral("使用设置"), settingsIcon());
    Button_login = pageButton("Button_login", QStringLiteral("登录信息"), loginIcon());
    // Buttons map to showPage codes 1 to 4 in the same order.
    connect(Button_manage, &QPushButton::clicked, this, [this] { showPage(1); });
    connect(Button_search, &QPushButton::clicked, this, [this] { showPage(2); });
    connect(Button_settings, &QPushButton::clicked, this, [this] { showPage(3); });
    connect(Button_login, &QPushButton::clicked, this, [this] { showPage(4); });

    // What each page shows in the left-hand panel, between the buttons.
    Panel_tree = sidePanel(Panel_left, "Panel_tree");
    TreeView1 = named(new QTreeWidget(Panel_tree), "TreeView1");
    TreeView1->setHeaderHidden(true);
    // The first top-level item stands for running downloads. showPage(1) and the tree handler
    // compare against topLevelItem(0) to tell it from the local library nodes.
    auto *downloading = new QTreeWidgetItem(TreeView1, {QStringLiteral("正在下载")});
    auto *local = new QTreeWidgetItem(TreeView1, {QStringLiteral("本地资源")});
    new QTreeWidgetItem(local, {QStringLiteral("已下资源")});
    new QTreeWidgetItem(local, {QStringLiteral("添加类别向导")});
    downloading->setIcon(0, downloadIcon());
    local->setIcon(0, manageIcon());
    local->setExpanded(true);
    // Selected at start so the first showPage(1) shows the download list. The handler below is
    // connected afterwards, so this selection does not reach it.
    TreeView1->setCurrentItem(downloading);
    // Acts only while the library page is up (page codes 12 and 13), so selecting items while
    // another page shows switches nothing. Choosing the download item leads only to showPage(1),
    // which then shows the download list.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (state_.pageCode != 12 && state_.pageCode != 13)
            return;
        // The library page comes to the front first, then lists the node's records.
        showPage(1);
        // libraryPage_ is made later, in buildPages, so selection changes before then skip this
        // step.
        if (item && item != TreeView1->topLevelItem(0) && libraryPage_)
            libraryPage_->showNode(item);
    });
    (new QVBoxLayout(Panel_tree))->addWidget(TreeView1);
    Panel_tree->layout()->setContentsMargins(4, 4, 4, 4);

    Panel_searchinfo = sidePanel(Panel_left, "Panel_searchinfo");
    {
        auto *l = new QVBoxLayout(Panel_searchinfo);
        l->setContentsMargins(10, 10, 10, 10);
        l->setSpacing(8);
        l->addWidget(hintLabel(QStringLiteral("在右侧的搜索页中查找其他老师共享的教案、试卷、课件等资源。"), Panel_searchinfo));
        l->addWidget(hintLabel(QStringLiteral("点击资源即可开始下载，下载的文件会自动加入本地资源库。"), Panel_searchinfo));
        l->addStretch();
    }

    // Four flat items; the row index of the chosen item is the page index passed to
    // SettingsPages::showPage.
    Panel_settingstree = sidePanel(Panel_left, "Panel_settingstree");
    TreeView2 = named(new QTreeWidget(Panel_settingstree), "TreeView2");
    TreeView2->setHeaderHidden(true);
    TreeView2->setRootIsDecorated(false);
    for (const QString &text : {QStringLiteral("个人资料"), QStringLiteral("修改密码"), QStringLiteral("使用设置"),
                                QStringLiteral("文件类型设置")})
        new QTreeWidgetItem(TreeView2, {text});
    // A change to no current item is ignored.
    connect(TreeView2, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            showSettingsNode(TreeView2->indexOfTopLevelItem(item));
    });
    (new QVBoxLayout(Panel_settingstree))->addWidget(TreeView2);
    Panel_settingstree->layout()->setContentsMargins(4, 4, 4, 4);

    Panel_logininfo = sidePanel(Panel_left, "Panel_logininfo");
    Label_account = named(hintLabel(QString(), Panel_logininfo), "Label_account");
    {
        auto *l = new QVBoxLayout(Panel_logininfo);
        l->setContentsMargins(10, 10, 10, 10);
        l->addWidget(Label_account);
        l->addStretch();
    }

    auto *layout = new QVBoxLayout(Panel_left);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(5);
    layout->addWidget(Panel_welcome);
    layout->addSpacing(4);
    // The loop interleaves button, panel, button, panel. Each panel has stretch 1, and only one is
    // shown at a time, so the shown panel fills the spare height.
    sidePanels_ = {Panel_tree, Panel_searchinfo, Panel_settingstree, Panel_logininfo};
    for (int i = 0; i < 4; ++i) {
        layout->addWidget(pageButtons_[i]);
        layout->addWidget(sidePanels_[i], 1);
    }
    layout->addStretch(0);
}

// Builds four pages in Panel_pages: search, library, settings and info. The library page stacks
// the download list and the local library, and showPage shows one of them. Every page starts
// hidden.
void TForm1::buildPages()
{
    Panel_pages = named(new QWidget(this), "Panel_pages");
    Panel_pages->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(Panel_pages);
    layout->setContentsMargins(1, 1, 1, 1);

    Panel_search = new SearchPage(options_.embedBrowser, Panel_pages);

    Panel_library = named(new QWidget(Panel_pages), "Panel_library");
    Panel_download = named(new QWidget(Panel_library), "Panel_download");
    ListView1 = named(new QTreeWidget(Panel_download), "ListView1");
    ListView1->setRootIsDecorated(false);
    ListView1->setAlternatingRowColors(true);
    ListView1->setHeaderLabels({QStringLiteral("文件名"), QStringLiteral("状态"), QStringLiteral("速度"),
                                QStringLiteral("进度"), QStringLiteral("已用时间"), QStringLiteral("来源"),
                                QStringLiteral("当前完成/总共")});
    // Widths for the first six of the seven columns. The last column stretches to the edge.
    int column = 0;
    for (int width : {170, 50, 64, 76, 70, 66})
        ListView1->header()->resizeSection(column++, width);
    ListView1->header()->setStretchLastSection(true);
    (new QVBoxLayout(Panel_download))->addWidget(ListView1);
    Panel_download->layout()->setContentsMargins(0, 0, 0, 0);
    Panel_local = named(new QWidget(Panel_library), "Panel_local");
    // The context callbacks read state_ at call time, so they follow later logins and changes to
    // the file types.
    libraryPage_ = new library::ui::LibraryPage(*library_, TreeView1, state_.programDirectory, Panel_local);
    {
        library::ui::LibraryContext &context = libraryPage_->commands()->context;
        context.fileTypes = [this] { return state_.fileTypes; };
        // toLongLong gives 0 when userId is not a number.
        context.userId = [this] { return state_.userId.toLongLong(); };
        context.presetCategoryName = [this] {
            return library::presetCategoryName(!state_.loginState.isEmpty(), state_.userId,
                                               state_.profile.value(kProfileNickname));
        };
        // zorvanHomePath is passed an empty argument here.
        context.categoryBaseFolder = platform::zorvanHomePath({});
        context.natLogPath = state_.computerFile(QStringLiteral("nat_type.log"));
    }
    {
        auto *l = new QVBoxLayout(Panel_local);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(libraryPage_);
    }
    {
        auto *l = new QVBoxLayout(Panel_library);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(Panel_download);
        l->addWidget(Panel_local);
    }

    Panel_settings = named(new QWidget(Panel_pages), "Panel_settings");
    // SettingsPages reads and writes autorun_ through this getter and setter pair.
    settingsPages_ = new SettingsPages(state_, *channel_,
                                       {[this] { return autorun_; }, [this](bool value) { autorun_ = value; }},
                                       Panel_settings);
    {
        auto *l = new QVBoxLayout(Panel_settings);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(settingsPages_);
    }
    connect(settingsPages_, &SettingsPages::restoreRequested, this, &TForm1::restoreLibrary);
    GroupBox1 = settingsPages_->GroupBox1;
    GroupBox2 = settingsPages_->GroupBox2;
    GroupBox3 = settingsPages_->GroupBox3;
    GroupBox4 = settingsPages_->GroupBox4;

    Panel_info = named(new QWidget(Panel_pages), "Panel_info");
    {
        auto *l = new QVBoxLayout(Panel_info);
        auto *logo = new QLabel(Panel_info);
        logo->setPixmap(logoPixmap(72));
        logo->setAlignment(Qt::AlignCenter);
        Label_info = named(new QLabel(Panel_info), "Label_info");
        Label_info->setAlignment(Qt::AlignCenter);
        auto *text = Label_info;
        l->addStretch();
        l->addWidget(logo);
        l->addSpacing(12);
        l->addWidget(text);
        l->addStretch();
    }

    // The cast gives the initializer list one element type, QWidget *, since Panel_search is a
    // SearchPage *.
    for (QWidget *page : {static_cast<QWidget *>(Panel_search), Panel_library, Panel_settings, Panel_info}) {
        layout->addWidget(page);
        page->hide();
    }
}

void TForm1::buildTray()
{
    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    // The open item toggles the window and the exit item quits through quitFromTray. A double
    // click on the icon is handled in onTrayActivated.
    MenuItem_open = named(PopupMenu1->addAction(appIcon(), QStringLiteral("打开/隐藏(&O)")), "MenuItem_open");
    PopupMenu1->addSeparator();
    MenuItem_exit = named(PopupMenu1->addAction(exitIcon(), QStringLiteral("退出(&X)")), "MenuItem_exit");
    PopupMenu1->setStyleSheet(QString::fromUtf8(kStyle));
    connect(MenuItem_open, &QAction::triggered, this, &TForm1::toggleFromTray);
    connect(MenuItem_exit, &QAction::triggered, this, &TForm1::quitFromTray);
    TrayIcon1 = named(new QSystemTrayIcon(appIcon(), this), "TrayIcon1");
    TrayIcon1->setToolTip(QStringLiteral("Zorvan"));
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, &TForm1::onTrayActivated);
    TrayIcon1->show();
}

void TForm1::createStep()
{
    // Clears the run flags and resets the connection fields of state_ before any server contact.
    // state_.pageCode 0 matches no page, so the first showPage always switches.
    ensureEmptyFile(state_.programFile(QStringLiteral("dir.obj")));
    reallyQuit_ = false;
    state_.stopwatches.start(platform::StopwatchTable::kGeneral);
    updateShutdown_ = false;
    state_.pageCode = 0;

    state_.firstDetectionServer = state_.serverHost;
    state_.relayAddress.clear();
    state_.newPort.clear();
    state_.binding.clear();
    state_.searchReply.clear();
    state_.connectionState = kOffline;
    state_.natType = -1;
    state_.runningDownloads = 0;
    state_.loginState.clear();
    state_.connectionKey = -1;
    state_.chunkSize = 1024;

    // The server is set here, before showStep starts the heartbeat.
    channel_->setServer(state_.serverAddress, state_.serverTcpPort);
    fallback_ = false;

    // filetype.ls and the settings file are loaded, or created when missing. restoreTasks runs
    // only after state_ holds the download limit and folder from these settings.
    state_.fileTypes = loadOrCreateFileTypes(state_.computerFile(QStringLiteral("filetype.ls")));
    const StartupSettings settings =
        loadOrCreateSettings(state_.computerFolder(), platform::defaultDownloadFolder());
    state_.maxDownloads = settings.maxDownloads;
    state_.downloadFolder = settings.downloadFolder;
    downloads_->restoreTasks();

    // Centres the window on the primary screen. Example: 833 x 540 gives rect().center() = (416,
    // 269). With an available centre of (960, 520), the top-left goes to (544, 251). Without a
    // primary screen the window is not moved.
    resize(kClientWidth, kClientHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    Timer1->start();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // shown_ makes showStep run on the first show only. Later shows, such as after hiding to the
    // tray, do nothing more.
    if (!shown_) {
        shown_ = true;
        showStep();
    }
}

void TForm1::showStep()
{
    Memo1->hide();
    ensureEmptyFile(state_.programFile(QStringLiteral("web_recorder.set")));
    // Every page is hidden first; showPage(2) below then shows the search page alone.
    hideAllPages();

    // local.res is made with its schema when it is missing, so that a first
    // run has a library before the node has ever started.
    if (QString error; !library_->open(&error))
        appendLog(QStringLiteral("本地数据库打开失败：") + error);
    // The tree is loaded whether or not the open succeeded.
    libraryPage_->loadTree();

    channel_->startHeartbeat();
    showPage(2);

    // Auto-login needs all three: the settings file loads, its auto-login flag is set, and a login
    // flow was set on the window.
    const auto settings = SettingsFile::load(state_.computerFile(QStringLiteral("syslofile.ls")));
    if (settings && settings->autoLogin() && loginDialogFlow)
        loginDialogFlow(true);

    // When updateShutdown_ is set, neither the saved link file nor the portal page is used. Only
    // the first line of needdlfile.ls becomes pendingLink_. The file is removed whether or not it
    // could be read.
    if (!updateShutdown_) {
        const QString linkFile = state_.programFile(QStringLiteral("needdlfile.ls"));
        if (QFileInfo::exists(linkFile)) {
            const auto lines = platform::readLines(linkFile);
            QFile::remove(linkFile);
            if (lines && !lines->isEmpty())
                pendingLink_ = lines->first();
        }
        Panel_search->navigate(QUrl(state_.deploy.portalUrl));
    }
    refreshWelcomePanel();

    // The links of the start-up go to the link receiver once the show step is over.
    QTimer::singleShot(0, this, [this] {
        // Deferred to the next event loop pass, after showStep returns. std::exchange clears
        // pendingLink_ and startLink_ so each is used once. Start-up links go ahead of any already
        // queued. Example: pendingLink_ "a", an empty startLink_ and a queue of ["b"] give ["a",
        // "b"].
        QStringList links;
        if (!updateShutdown_) {
            links << std::exchange(pendingLink_, QString()) << std::exchange(startLink_, QString());
            links.removeAll(QString());
        }
        incomingLinks_ = links + incomingLinks_;
        linksOpen_ = true;
        handOverLinks();
    });
}

void TForm1::reopenLibrary()
{
    // Reopened after a restore. A failure is logged and the tree is still reloaded.
    if (QString error; !library_->reopen(&error))
        appendLog(QStringLiteral("本地数据库打开失败：") + error);
    libraryPage_->loadTree(false);
}

void TForm1::offerFirstUse()
{
    // Offered only to a logged-in user whose userId is not "0", and at most once per run.
    if (state_.loginState.isEmpty() || state_.userId == QStringLiteral("0") || firstUseOffered_)
        return;
    const QString users = state_.computerFile(QStringLiteral("useridinfo.ls"));
    // A user recorded without any category (recorded before the wizard was
    // ever offered) is offered it as well.
    if (isLibraryUserRecorded(users, state_.userId) && !libraryPage_->categories().entries().isEmpty())
        return;
    // Set before the deferred call, so several showPage(1) calls in one pass queue the wizard only
    // once. The user is recorded in useridinfo.ls only after runWizard returns.
    firstUseOffered_ = true;
    // The page comes to the front first; the wizard follows it.
    QTimer::singleShot(0, this, [this, users] {
        emit firstLibraryUse();
        libraryPage_->commands()->runWizard();
        recordLibraryUser(users, state_.userId);
    });
}

void TForm1::restoreLibrary()
{
    // Nothing changes unless the user answers yes.
    if (!zv::ui::askYesNo(this, library::kRestoreQuestion, QStringLiteral("警告"), QMessageBox::Warning))
        return;
    // The node holds the database open and writes to it: it stops first.
    nodeStarter_.stop();
    const library::RestoreOutcome outcome =
        library::restoreFromBackup(*library_, state_.computerFolder(), options_.backupFolder);
    if (outcome.restored) {
        reopenLibrary();
        zv::ui::inform(this, outcome.message);
    } else {
        appendLog(QStringLiteral("恢复本地数据库失败：") + outcome.detail);
        zv::ui::warn(this, outcome.message);
    }
    // The node is started again whether the restore succeeded or failed.
    nodeStarter_.start();
}

void TForm1::hideAllPages()
{
    // Both library sub-panels are hidden too, so showPage(1) can show just the chosen one.
    for (QWidget *page : {static_cast<QWidget *>(Panel_search), Panel_library, Panel_download, Panel_local,
                          Panel_settings, Panel_info})
        page->hide();
}

void TForm1::showSidePanel(QWidget *panel)
{
    // Button i is checked exactly when side panel i is shown. A panel not in sidePanels_ hides all
    // panels and unchecks all buttons.
    for (int i = 0; i < sidePanels_.size(); ++i) {
        sidePanels_[i]->setVisible(sidePanels_[i] == panel);
        pageButtons_[i]->setChecked(sidePanels_[i] == panel);
    }
}

// Codes 1 to 4 pick a page; any other code changes nothing. state_.pageCode becomes 12 for the
// download list, 13 for the local library, and 2, 3 or 4 for the other pages.
void TForm1::showPage(int code)
{
    switch (code) {
    case 1: {
        hideAllPages();
        showSidePanel(Panel_tree);
        Panel_library->show();
        // A null current item also counts as local, since topLevelItem(0) is not null.
        const bool downloads = TreeView1->currentItem() == TreeView1->topLevelItem(0);
        (downloads ? Panel_download : Panel_local)->show();
        state_.pageCode = downloads ? 12 : 13;
        offerFirstUse();
        break;
    }
    case 2: {
        // Asking for the search page while it is already shown reloads it.
        const bool again = state_.pageCode == 2 && Panel_search->isVisibleTo(this);
        hideAllPages();
        showSidePanel(Panel_searchinfo);
        Panel_search->show();
        if (again)
            Panel_search->reload();
        state_.pageCode = 2;
        break;
    }
    case 3:
        // Settings are only for a logged-in user. The click has already toggled the checkable
        // button, so its check state is set back to match the current page and nothing else
        // changes.
        if (state_.loginState != kLoginUser) {
            Button_settings->setChecked(state_.pageCode == 3);
            return;
        }
        hideAllPages();
        showSidePanel(Panel_settingstree);
        Panel_settings->show();
        // With nothing selected, selecting row 0 fires currentItemChanged, which shows settings
        // page 0. Otherwise the selected row is shown again.
        if (!TreeView2->currentItem())
            TreeView2->setCurrentItem(TreeView2->topLevelItem(0));
        else
            showSettingsNode(TreeView2->indexOfTopLevelItem(TreeView2->currentItem()));
        settingsPages_->opened();
        state_.pageCode = 3;
        break;
    case 4:
        hideAllPages();
        showSidePanel(Panel_logininfo);
        updateAccountInfo();
        Panel_info->show();
        state_.pageCode = 4;
        break;
    default:
        return;
    }
    // The key filter is active only on the search page and is removed on every other page.
    if (state_.pageCode == 2)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void TForm1::showSettingsNode(int index)
{
    settingsPages_->showPage(index);
}

void TForm1::updateAccountInfo()
{
    QString text;
    // Three cases: not logged in, guest, or user ID with nickname. The server line is then added
    // in every case.
    if (state_.loginState.isEmpty())
        text = QStringLiteral("当前状态：未登录");
    else if (state_.loginState == kLoginGuest)
        text = QStringLiteral("当前状态：访客");
    else
        text = QStringLiteral("用户ID：") + state_.userId + QStringLiteral("\n昵称：") + state_.profile.value(kProfileNickname);
    text += QStringLiteral("\n服务器：") + (state_.connectionState == kOnline ? QStringLiteral("已连接") : QStringLiteral("未连接"));
    Label_account->setText(text);
    Label_info->setText(state_.loginState.isEmpty()
                            ? QStringLiteral("登录后即可下载其他老师共享的资源，\n并把自己的资源共享给大家。")
                            : QStringLiteral("您已登录，可以在“Zorvan搜索”中查找资源，\n下载的资源会自动加入本地资源库。"));
}

void TForm1::refreshWelcomePanel()
{
    welcomePanel_->refresh(state_.loginState, state_.profile.value(kProfileNickname),
                           state_.profile.value(kProfileGender));
    // The settings button is enabled only for a logged-in user, matching the guard in showPage(3).
    Button_settings->setEnabled(state_.loginState == kLoginUser);
    updateAccountInfo();
}

void TForm1::onLoginLink()
{
    // Label13's text decides. While it reads the login word, the login flow runs if one is set.
    // Otherwise the user is logged out: the channel closes, loginState clears, and the window
    // returns to the search page.
    if (Label13->text() == QStringLiteral("登录")) {
        if (loginDialogFlow)
            loginDialogFlow(false);
        return;
    }
    channel_->close();
    state_.loginState.clear();
    refreshWelcomePanel();
    hideAllPages();
    showPage(2);
}

void TForm1::appendLog(const QString &line)
{
    Memo1->appendPlainText(line);
}

// Backspace and the left and right arrows stay with the window's own widgets and are never offered
// to the browser.
bool TForm1::staysWithWindow(const QKeyEvent *event)
{
    const int key = event->key();
    return key == Qt::Key_Backspace || key == Qt::Key_Left || key == Qt::Key_Right;
}

// Runs for every key event in the application while page code 2 is set. Only key events for
// widgets of this window outside the search page are forwarded. A copy goes to the browser's key
// target, and returning true stops the original when the browser took it. forwarding_ keeps the
// copy, which also passes through this filter, from being forwarded again.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) || state_.pageCode != 2)
        return QWidget::eventFilter(watched, event);
    QWidget *target = Panel_search->keyTarget();
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!target || !widget || widget->window() != this || !Panel_search->isVisible())
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (forwarding_ || staysWithWindow(key) || widget == Panel_search || Panel_search->isAncestorOf(widget))
        return QWidget::eventFilter(watched, event);
    // A key that its receiver ignored travels on to the receiver's parents;
    // it was offered to the browser already.
    if (event == lastKeyEvent_ && lastKeyReceiver_ && widget != lastKeyReceiver_ && widget->isAncestorOf(lastKeyReceiver_))
        return QWidget::eventFilter(watched, event);
    // The event pointer is kept only for the comparison above and is never dereferenced.
    lastKeyEvent_ = event;
    lastKeyReceiver_ = widget;
    // Offered to the browser first; what it does not take goes on as usual.
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                   static_cast<ushort>(key->count()));
    // The copy starts unaccepted, so it reads accepted afterwards only if the target accepted it.
    copy.setAccepted(false);
    forwarding_ = true;
    QCoreApplication::sendEvent(target, &copy);
    forwarding_ = false;
    return copy.isAccepted();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTopLinks();
}

// Positions count back from the right edge. Example: at width 833, feedback goes to x 740 and help
// to x 794.
void TForm1::placeTopLinks()
{
    const int y = 10;
    Label_feedback->move(width() - 93, y);
    Label_help->move(width() - 39, y);
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Minimised, the window leaves the taskbar and lives in the tray. Without
    // a tray it stays minimised where the desktop can bring it back.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)
        && zv::ui::systemTrayAvailable())
        QTimer::singleShot(0, this, [this] {
            // Checked again when the deferred call runs, since the window may have been restored
            // in the meantime.
            if (windowState() & Qt::WindowMinimized)
                hide();
        });
}

void TForm1::toggleFromTray()
{
    if (!isVisible() || (windowState() & Qt::WindowMinimized)) {
        // The minimised bit is cleared before show, so the window comes back normal or maximised
        // rather than minimised.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    } else {
        hide();
    }
}

void TForm1::quitFromTray()
{
    // Set first so closeEvent accepts. A visible window reaches exitSequence through closeEvent; a
    // hidden one calls it directly.
    reallyQuit_ = true;
    if (isVisible())
        close();
    else
        exitSequence();
}

void TForm1::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a double click on a hidden or minimised window acts; a double click on a shown window
    // does nothing.
    if (reason == QSystemTrayIcon::DoubleClick && (!isVisible() || (windowState() & Qt::WindowMinimized)))
        toggleFromTray();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (!reallyQuit_) {
        event->ignore();
        // Hidden, the window comes back through the tray icon; a desktop
        // without a tray would lose it for good, so there it only minimises.
        if (zv::ui::systemTrayAvailable())
            hide();
        else
            showMinimized();
        return;
    }
    event->accept();
    exitSequence();
}

void TForm1::exitSequence()
{
    // exited_ makes the sequence run once, since closeEvent and quitFromTray can both reach it. It
    // also stops handOverLinks.
    if (exited_)
        return;
    exited_ = true;
    // The timer stops first, so no supervise tick follows the download shutdown.
    Timer1->stop();
    // Every task stops; its task files stay for the next run.
    downloads_->shutdown();
    // The library page saves its links before the library closes, and the backup copies are made
    // only after the channel is closed and the library with it.
    libraryPage_->saveLinks();
    library_->close();
    state_.searchReply.clear();
    channel_->close();
    channel_->heartbeatTimer()->stop();
    // The backup copies that the database restore reads.
    makeBackupCopies(state_.programDirectory, options_.backupFolder);
    TrayIcon1->hide();
    // Emitted last, after every resource above is closed.
    emit exitRequested();
}

} // namespace zv::client::ui
