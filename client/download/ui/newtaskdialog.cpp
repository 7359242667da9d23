/*
 * Lets the user confirm a download's save folder, file name and library metadata before it starts,
 * and shows the needed and free space in a strip under the form. The constructor builds the
 * widgets and then fills them from the NewTaskRequest. On the first show, a request with a URL but
 * no size disables both buttons and, after Timer1's delay, sends a HEAD request whose
 * Content-Length becomes the size; the server's IPv4 address is resolved afterwards. confirm()
 * checks the name, the folder, the space and any existing file, in that order, before it accepts,
 * and answer() reads the final values back from the widgets after exec().
 */
#include "client/download/ui/newtaskdialog.h"

#include "client/core/settingsfiles.h"
#include "client/ui/widgetkit.h"
#include "common/display.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zv::client::download::ui {

using zv::client::ui::comboBox;
using zv::client::ui::named;

namespace {

// Every selector is scoped by the dialog's object name, which the constructor sets before it
// applies the sheet, so the rules reach only this dialog and its children.
const char *kStyle = R"(
#TForm_newtask { background: #f5f7fa; }
#TForm_newtask QLabel { color: #26364a; }
#TForm_newtask QGroupBox { font-weight: bold; color: #1b5f9e; border: 1px solid #d3dde8; border-radius: 5px;
  margin-top: 10px; background: white; }
#TForm_newtask QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
#TForm_newtask QGroupBox QLabel { font-weight: normal; }
#TForm_newtask QLineEdit, #TForm_newtask QComboBox { min-height: 24px; }
#TForm_newtask QPushButton { min-height: 26px; padding: 0 14px; }
#TForm_newtask #ComboBox4 { color: #d41f1f; }
#TForm_newtask #BitBtn2 { font-weight: bold; }
)";

const QStringList kSubjects = {
    QStringLiteral("语文"), QStringLiteral("数学"), QStringLiteral("英语"), QStringLiteral("物理"),
    QStringLiteral("化学"), QStringLiteral("生物"), QStringLiteral("地理"), QStringLiteral("政治"),
    QStringLiteral("历史"), QStringLiteral("科学"), QStringLiteral("自然"), QStringLiteral("音乐"),
    QStringLiteral("美术"), QStringLiteral("体育"), QStringLiteral("劳动"), QStringLiteral("其他")};
const QStringList kPhases = {QStringLiteral("幼儿园"), QStringLiteral("小学"),     QStringLiteral("初中"),
                             QStringLiteral("高中"),   QStringLiteral("大学"),     QStringLiteral("职业教育"),
                             QStringLiteral("成人教育"), QStringLiteral("其他")};
const QStringList kGrades = {QStringLiteral("一年级"), QStringLiteral("二年级"), QStringLiteral("三年级"),
                             QStringLiteral("四年级"), QStringLiteral("五年级"), QStringLiteral("六年级")};
const QStringList kCategories = {QStringLiteral("课件"), QStringLiteral("教案"),   QStringLiteral("论文"),
                                 QStringLiteral("试卷"), QStringLiteral("软件"), QStringLiteral("多媒体"),
                                 QStringLiteral("其他")};
const QStringList kRatings = {QStringLiteral("★"), QStringLiteral("★★"), QStringLiteral("★★★"),
                              QStringLiteral("★★★★"), QStringLiteral("★★★★★"), QString()};

// Selects the item whose text matches. When none does, findText gives -1, which clears the
// selection, and an editable box still shows the text, so a value outside the list survives into
// answer().
void setComboText(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    box->setCurrentIndex(index);
    if (box->isEditable())
        box->setEditText(text);
}

// Right-aligned so that each label sits against its field in the grid.
QLabel *fieldLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *l = named(new QLabel(text, parent), name);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

} // namespace

// --- SpaceStrip -------------------------------------------------------------------

SpaceStrip::SpaceStrip(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// message selects the red colour for the left text in paintEvent; both setters only store the text
// and schedule a repaint.
void SpaceStrip::setLeft(const QString &text, bool message)
{
    left_ = text;
    message_ = message;
    update();
}

void SpaceStrip::setRight(const QString &text)
{
    right_ = text;
    update();
}

QSize SpaceStrip::sizeHint() const
{
    return {420, 28};
}

void SpaceStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the one-pixel antialiased border falls on whole pixels inside
    // the widget instead of being cut at its edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QColor(0xe3, 0xc8, 0x5a));
    p.setBrush(QColor(0xff, 0xf3, 0xb0));
    p.drawRoundedRect(r, 3, 3);
    // Both texts share one rectangle, inset 10 px on each side, and are aligned to opposite ends.
    const QRect text = rect().adjusted(10, 0, -10, 0);
    p.setPen(message_ ? QColor(0xc8, 0x1e, 0x1e) : QColor(0x4a, 0x3b, 0x00));
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, left_);
    p.setPen(QColor(0x4a, 0x3b, 0x00));
    p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, right_);
}

// --- Free space -------------------------------------------------------------------

QString nearestExistingFolder(const QString &folder)
{
    // A relative path gives an empty result, and so does a path whose nearest existing entry is a
    // file rather than a folder.
    if (!folder.startsWith(u'/'))
        return {};
    QString path = QDir::cleanPath(folder);
    // Walks up one level per round through QFileInfo::path(). For example, with only /data
    // existing, /data/new/sub tries /data/new/sub, then /data/new, then returns /data/ with its
    // trailing slash. The 4096 bound caps the walk.
    for (int guard = 0; guard < 4096; ++guard) {
        const QFileInfo info(path);
        if (info.exists())
            return info.isDir() ? platform::withTrailingSlash(path) : QString();
        // A root that does not exist ends the walk, because the parent of the root is the root
        // itself.
        if (path == QStringLiteral("/"))
            return {};
        path = info.path();
    }
    return {};
}

qint64 freeSpaceFor(const QString &folder)
{
    const QString existing = nearestExistingFolder(folder);
    // Gives -1 when no existing folder is found, the same unknown value that the space strip
    // prints as unknown.
    return existing.isEmpty() ? -1 : platform::freeDiskSpace(existing);
}

// --- TForm_newtask ------------------------------------------------------------------

TForm_newtask::TForm_newtask(ClientState &state, const NewTaskRequest &request, NewTaskDialogOptions options,
                             QWidget *parent)
    : QDialog(parent), state_(state), request_(request), options_(std::move(options)), size_(request.size)
{
    // An empty freeSpace falls back to the file-system query, so every later call can invoke it
    // without a check.
    if (!options_.freeSpace)
        options_.freeSpace = freeSpaceFor;
    setObjectName(QStringLiteral("TForm_newtask"));
    setWindowTitle(kNewTaskCaption);
    setModal(true);
    setStyleSheet(QString::fromUtf8(kStyle));
    build();
    fill();
}

// Cancels a host lookup or HEAD request that is still running when the dialog goes away. reply_ is
// a QPointer, so it is null once the reply has been deleted.
TForm_newtask::~TForm_newtask()
{
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    if (reply_)
        reply_->abort();
}

void TForm_newtask::build()
{
    Label1 = fieldLabel(this, "Label1", QStringLiteral("存储目录："));
    ComboBox1 = comboBox(this, "ComboBox1", true);
    BitBtn1 = named(new QPushButton(QStringLiteral("更改路径"), this), "BitBtn1");
    Label2 = fieldLabel(this, "Label2", QStringLiteral("存储名称："));
    Edit1 = named(new QLineEdit(this), "Edit1");
    Button1 = named(new QPushButton(QStringLiteral("原始名称"), this), "Button1");
    // Only the confirm button acts on Enter; the other buttons are kept from becoming the default.
    for (QPushButton *b : {BitBtn1, Button1})
        b->setAutoDefault(false);

    GroupBox1 = named(new QGroupBox(QStringLiteral("资源信息"), this), "GroupBox1");
    Label3 = fieldLabel(GroupBox1, "Label3", QStringLiteral("学科："));
    ComboBox5 = comboBox(GroupBox1, "ComboBox5", true, kSubjects);
    Label4 = fieldLabel(GroupBox1, "Label4", QStringLiteral("学段："));
    ComboBox6 = comboBox(GroupBox1, "ComboBox6", true, kPhases);
    Label5 = fieldLabel(GroupBox1, "Label5", QStringLiteral("年级："));
    ComboBox7 = comboBox(GroupBox1, "ComboBox7", true, kGrades);
    Label6 = fieldLabel(GroupBox1, "Label6", QStringLiteral("知识点："));
    Edit6 = named(new QLineEdit(GroupBox1), "Edit6");
    Label7 = fieldLabel(GroupBox1, "Label7", QStringLiteral("分类："));
    ComboBox3 = comboBox(GroupBox1, "ComboBox3", true, kCategories);
    Label8 = fieldLabel(GroupBox1, "Label8", QStringLiteral("评分："));
    ComboBox4 = comboBox(GroupBox1, "ComboBox4", false, kRatings);
    Label9 = fieldLabel(GroupBox1, "Label9", QStringLiteral("说明："));
    Label9->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Memo_resume = named(new QPlainTextEdit(GroupBox1), "Memo_resume");
    Memo_resume->setTabChangesFocus(true);
    Memo_resume->setMinimumHeight(72);
    // The stars in red, in the box and in its list.
    for (int i = 0; i < ComboBox4->count(); ++i)
        ComboBox4->setItemData(i, QColor(0xd4, 0x1f, 0x1f), Qt::ForegroundRole);

    Image1 = named(new SpaceStrip(this), "Image1");
    CheckBox1 = named(new QCheckBox(QStringLiteral("设为默认路径"), this), "CheckBox1");
    BitBtn2 = named(new QPushButton(QStringLiteral("确定"), this), "BitBtn2");
    BitBtn3 = named(new QPushButton(QStringLiteral("取消"), this), "BitBtn3");
    BitBtn2->setDefault(true);
    BitBtn3->setAutoDefault(false);
    for (QPushButton *b : {BitBtn2, BitBtn3})
        b->setMinimumWidth(84);
    Timer1 = named(new QTimer(this), "Timer1");
    // Single-shot: the first show starts it, and it fires sendHead once, headDelayMs later.
    Timer1->setSingleShot(true);
    Timer1->setInterval(options_.headDelayMs);

    auto *top = new QGridLayout;
    top->setHorizontalSpacing(8);
    top->setVerticalSpacing(8);
    top->addWidget(Label1, 0, 0);
    top->addWidget(ComboBox1, 0, 1);
    top->addWidget(BitBtn1, 0, 2);
    top->addWidget(Label2, 1, 0);
    top->addWidget(Edit1, 1, 1);
    top->addWidget(Button1, 1, 2);
    top->setColumnStretch(1, 1);

    auto *info = new QGridLayout(GroupBox1);
    info->setContentsMargins(12, 16, 12, 12);
    info->setHorizontalSpacing(8);
    info->setVerticalSpacing(8);
    info->addWidget(Label3, 0, 0);
    info->addWidget(ComboBox5, 0, 1);
    info->addWidget(Label4, 0, 2);
    info->addWidget(ComboBox6, 0, 3);
    info->addWidget(Label5, 1, 0);
    info->addWidget(ComboBox7, 1, 1);
    info->addWidget(Label7, 1, 2);
    info->addWidget(ComboBox3, 1, 3);
    info->addWidget(Label6, 2, 0);
    info->addWidget(Edit6, 2, 1);
    info->addWidget(Label8, 2, 2);
    info->addWidget(ComboBox4, 2, 3);
    info->addWidget(Label9, 3, 0);
    info->addWidget(Memo_resume, 3, 1, 1, 3);
    info->setColumnStretch(1, 1);
    info->setColumnStretch(3, 1);
    info->setRowStretch(3, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(CheckBox1);
    buttons->addStretch(1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    layout->addLayout(top);
    layout->addWidget(GroupBox1, 1);
    layout->addWidget(Image1);
    layout->addLayout(buttons);
    // The label columns line up between the two grids.
    const int labelWidth = qMax(Label1->sizeHint().width(), Label2->sizeHint().width());
    Label1->setMinimumWidth(labelWidth);
    Label2->setMinimumWidth(labelWidth);
    Label3->setMinimumWidth(labelWidth - 13);
    resize(540, 430);

    connect(BitBtn1, &QPushButton::clicked, this, &TForm_newtask::chooseFolder);
    // Puts the request's original name back into the name field.
    connect(Button1, &QPushButton::clicked, this, [this] { Edit1->setText(request_.name); });
    connect(BitBtn2, &QPushButton::clicked, this, &TForm_newtask::confirm);
    connect(BitBtn3, &QPushButton::clicked, this, &QDialog::reject);
    connect(Edit1, &QLineEdit::textChanged, this, &TForm_newtask::onNameEdited);
    // Editing the folder drops whatever message was shown, a bad-name message included, until the
    // name is edited again or confirm checks again.
    connect(ComboBox1, &QComboBox::editTextChanged, this, [this] {
        message_.clear();
        refreshStrip();
    });
    connect(Timer1, &QTimer::timeout, this, &TForm_newtask::sendHead);
}

void TForm_newtask::fill()
{
    ComboBox1->clear();
    // The folder box starts with the requested folder as its only item; other folders come in by
    // typing or through the folder chooser.
    ComboBox1->addItem(request_.folder);
    ComboBox1->setCurrentIndex(0);
    Edit1->setText(request_.name);
    setComboText(ComboBox5, request_.subject);
    setComboText(ComboBox6, request_.phase);
    setComboText(ComboBox7, request_.grade);
    Edit6->setText(request_.ken);
    setComboText(ComboBox3, request_.sort);
    // The description lines are joined into one text here and split again at each newline in
    // answer().
    Memo_resume->setPlainText(request_.description.join(u'\n'));
    // An out-of-range rating index is clamped to the first or last item instead of leaving the box
    // without a selection.
    ComboBox4->setCurrentIndex(qBound(0, request_.ratingItem, kRatingItems - 1));
    CheckBox1->setChecked(false);
    // Only a request that has a URL and no known size fetches its size; a known size is shown at
    // once.
    fetching_ = !request_.url.isEmpty() && request_.size == 0;
    refreshStrip();
}

void TForm_newtask::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The setup runs on the first show only, so hiding and showing again neither restarts the
    // timer nor resets the selection.
    if (shown_)
        return;
    shown_ = true;
    Edit1->setFocus();
    Edit1->selectAll();
    if (fetching_) {
        // Both buttons stay disabled until finishFetch, so neither can confirm or cancel the
        // dialog while the size is unknown.
        BitBtn2->setEnabled(false);
        BitBtn3->setEnabled(false);
        Timer1->start();
    }
}

QString TForm_newtask::folder() const
{
    // Trimmed so that stray spaces around a typed path do not become part of it.
    return platform::withTrailingSlash(ComboBox1->currentText().trimmed());
}

void TForm_newtask::refreshStrip()
{
    const QString f = folder();
    const bool folderOk = !nearestExistingFolder(f).isEmpty();
    // The left side shows one text, chosen in this order: a message, a bad folder, the fetch in
    // progress, a failed fetch, then the needed size. For example, a forbidden name hides the
    // needed size even when the folder is also bad.
    if (!message_.isEmpty())
        Image1->setLeft(message_, true);
    else if (!folderOk)
        Image1->setLeft(kBadFolderText, true);
    else if (fetching_)
        Image1->setLeft(kFetchingText, false);
    else if (fetchFailed_)
        Image1->setLeft(kNoInfoText, true);
    else
        Image1->setLeft(kNeededPrefix + transferSizeText(size_), false);
    // Free space is asked for only when the folder is usable, and the right side stays empty
    // otherwise; -1 from the query prints as unknown.
    const qint64 free = folderOk ? options_.freeSpace(f) : -1;
    Image1->setRight(folderOk ? kFreePrefix + (free < 0 ? QStringLiteral("未知") : transferSizeText(free)) : QString());
}

void TForm_newtask::onNameEdited()
{
    const QString name = Edit1->text();
    bool forbidden = false;
    // Gives feedback while the user types; confirm() runs its own isValidSaveName check as well.
    for (const QChar c : kForbiddenNameChars)
        forbidden = forbidden || name.contains(c);
    message_ = forbidden ? kBadNameText : QString();
    refreshStrip();
}

void TForm_newtask::chooseFolder()
{
    const QString chosen = zv::ui::chooseFolder({this, QStringLiteral("请选择保存的路径!"), folder()});
    // Cancelling the chooser returns an empty string and leaves the folder box as it was;
    // setEditText then refreshes the strip through editTextChanged.
    if (chosen.isEmpty())
        return;
    ComboBox1->setEditText(platform::withTrailingSlash(chosen));
}

void TForm_newtask::confirm()
{
    // Ignored while the size is still being fetched, because size_ and serverAddress_ are not
    // final yet.
    if (fetching_)
        return;
    const QString name = Edit1->text();
    if (!isValidSaveName(name)) {
        // A name from another computer never leaves the chosen folder.
        message_ = kBadNameText;
        refreshStrip();
        Edit1->setFocus();
        return;
    }
    const QString f = folder();
    if (nearestExistingFolder(f).isEmpty()) {
        message_ = kBadFolderText;
        refreshStrip();
        ComboBox1->setFocus();
        return;
    }
    // An unknown free space (-1) passes. For example, 500 free bytes against a size_ of 800 stop
    // here with the no-space message.
    const qint64 free = options_.freeSpace(f);
    if (free >= 0 && free < size_) {
        message_ = kNoSpaceText;
        refreshStrip();
        ComboBox1->setFocus();
        return;
    }
    // The folder is created now, missing parents included; a path that is still not a directory
    // afterwards counts as a bad folder.
    if (!QDir().mkpath(f) || !QFileInfo(f).isDir()) {
        message_ = kBadFolderText;
        refreshStrip();
        ComboBox1->setFocus();
        return;
    }
    const QString path = f + name;
    const QFileInfo existing(path);
    // isSymLink catches a dangling link, which exists() reports as missing.
    if (existing.exists() || existing.isSymLink()) {
        if (!zv::ui::askYesNo(this, QStringLiteral("文件") + f + name + QStringLiteral("已存在!是否重新下载？"))) {
            Edit1->setFocus();
            return;
        }
        // The library record of the old file is marked removed before the file itself is deleted;
        // declining to download again leaves both untouched.
        markLibraryFileRemoved(state_.computerFile(QStringLiteral("local.res")), f, name);
        if (!QFile::remove(path)) {
            zv::ui::warn(this, QStringLiteral("文件") + path + QStringLiteral("无法删除!"));
            Edit1->setFocus();
            return;
        }
    }
    // The default folder is saved only after every check has passed, so a confirm that fails or is
    // declined never changes it.
    if (CheckBox1->isChecked()) {
        state_.downloadFolder = f;
        saveDefaultFolder(f);
    }
    message_.clear();
    accept();
}

bool TForm_newtask::saveDefaultFolder(const QString &f)
{
    const QString path = state_.computerFile(QStringLiteral("syslofile.ls"));
    // When load gives nothing, defaults built around the same folder take its place, so the save
    // still writes a complete file.
    SettingsFile settings = SettingsFile::load(path).value_or(SettingsFile::defaults(f));
    settings.lines[kSetDownloadFolder] = f;
    // The computer's settings folder may not exist yet on a first save.
    QDir().mkpath(state_.computerFolder());
    return settings.save(path);
}

NewTaskAnswer TForm_newtask::answer() const
{
    NewTaskAnswer a;
    // confirmed is true only after accept(), and confirm() reaches accept() only when all its
    // checks pass.
    a.confirmed = result() == QDialog::Accepted;
    a.folder = folder();
    a.name = Edit1->text();
    a.size = size_;
    a.serverAddress = serverAddress_;
    a.subject = ComboBox5->currentText();
    a.phase = ComboBox6->currentText();
    a.grade = ComboBox7->currentText();
    a.ken = Edit6->text();
    a.sort = ComboBox3->currentText();
    const QString memo = Memo_resume->toPlainText();
    // An empty memo leaves description empty; split would otherwise give a list holding one empty
    // line.
    if (!memo.isEmpty())
        a.description = memo.split(u'\n');
    // No current rating item (-1) maps to kRatingEmptyItem.
    a.ratingItem = ComboBox4->currentIndex() < 0 ? kRatingEmptyItem : ComboBox4->currentIndex();
    return a;
}

// --- The HEAD request ------------------------------------------------------------------

void TForm_newtask::sendHead()
{
    Timer1->stop();
    // The network manager is created on first use and is owned by the dialog.
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(request_.url)};
    // The transfer timeout aborts a request that stays silent for headTimeoutMs, which then ends
    // in onHeadFinished with an error. Redirects are followed unless they go from HTTPS to HTTP.
    request.setTransferTimeout(options_.headTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_->head(request);
    connect(reply_, &QNetworkReply::finished, this, &TForm_newtask::onHeadFinished);
}

void TForm_newtask::onHeadFinished()
{
    // reply_ is taken and set to null first, so a second finished call does nothing; deleteLater
    // keeps the reply readable for the rest of this method.
    QNetworkReply *reply = reply_;
    if (!reply)
        return;
    reply->deleteLater();
    reply_ = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    // Any error, a status outside 2xx, a missing or unparsable Content-Length, or one above
    // INT32_MAX counts as a failed fetch. For example, a 200 with Content-Length 3000000000 fails
    // because it exceeds 2147483647.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300 || !ok || length < 0
        || length > INT32_MAX) {
        finishFetch(false);
        return;
    }
    size_ = length;
    // The web server's address: the host itself when it is one, else what
    // the name resolves to.
    const QString host = reply->url().host();
    const QHostAddress literal(host);
    if (literal.protocol() == QAbstractSocket::IPv4Protocol) {
        serverAddress_ = literal.toString();
        finishFetch(true);
        return;
    }
    // When the host is a name, its first IPv4 address is used. With none, serverAddress_ stays as
    // it was and the fetch still counts as done, because the size is already known. lookupId_ lets
    // the destructor abort the lookup.
    lookupId_ = QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) {
        lookupId_ = -1;
        for (const QHostAddress &a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                serverAddress_ = a.toString();
                break;
            }
        }
        finishFetch(true);
    });
}

void TForm_newtask::finishFetch(bool ok)
{
    fetching_ = false;
    // A failed fetch resets size_ to 0 and shows the no-information text, and confirm then goes
    // ahead with a zero size.
    fetchFailed_ = !ok;
    if (!ok)
        size_ = 0;
    BitBtn2->setEnabled(true);
    BitBtn3->setEnabled(true);
    refreshStrip();
    emit sizeFetched(ok);
}

NewTaskAnswer runNewTaskDialog(ClientState &state, const NewTaskRequest &request, QWidget *parent,
                               NewTaskDialogOptions options)
{
    // The dialog lives on the stack, so answer() reads its widgets after exec() returns and before
    // they are destroyed.
    TForm_newtask dialog(state, request, std::move(options), parent);
    dialog.exec();
    return dialog.answer();
}

} // namespace zv::client::download::ui
