/*
 * Turns a resource link into a queued download task. parseLink splits the link into a name and a
 * code. startByFeatureCode first asks the library seam and opens a file already on disk. Otherwise
 * it sends a search on the control channel and spins a local event loop until the reply slot in
 * the client state fills or the wait runs out. It then checks the reply, applies the guest and
 * points rules, shows the new-task dialog and hands a FILENEEDDOWNLOAD with the reply's sources to
 * the DownloadManager. startByUrl skips the search and builds one HTTP source from the dialog's
 * answer. busy_ stays set through either start, so a link arriving during the nested wait or
 * dialog is refused.
 */
#include "client/download/linkstart.h"

#include "client/download/downloads.h"
#include "common/framing.h"
#include "common/sqlquote.h"
#include "common/store/store.h"
#include "common/verbs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace zv::client::download {

namespace {

const QString kCaption = QStringLiteral("提示");
const QString kClosingLine = QStringLiteral("|");

// Tab, newline, NUL and DEL all count, so a name or code holding any of them is refused by the
// callers.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A decimal number of at most 18 digits, optionally signed.
std::optional<qint64> parseDecimal(const QString &text)
{
    // Only ASCII digits after one optional sign ever reach toLongLong. A value beyond the qint64
    // range still comes back with ok false and gives nullopt.
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    // A lone "+" or "-" leaves i equal to the size and is refused just below.
    qsizetype i = (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

bool isDottedIpv4(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (const QChar c : p) {
            if (c < u'0' || c > u'9')
                return false;
        }
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

std::optional<SearchSource> parseGroup(const QStringList &lines, qsizetype at)
{
    // A group is four lines from at: id, dotted address, port, NAT type. The caller has already
    // checked that all four lines exist.
    const auto id = parseDecimal(lines[at]);
    const auto port = parseDecimal(lines[at + 2]);
    const auto nat = parseInt32(lines[at + 3]);
    if (!id || *id < 0 || !isDottedIpv4(lines[at + 1]) || !port || *port < 0 || *port > 65535 || !nat)
        return std::nullopt;
    return SearchSource{*id, lines[at + 1], static_cast<int>(*port), *nat};
}

} // namespace

// --- Links --------------------------------------------------------------------

int linkKind(const QString &link)
{
    const qsizetype slashes = link.indexOf(QStringLiteral("//"));
    if (slashes < 0 || slashes + 2 >= link.size())
        return kLinkNone;
    const QChar c = link[slashes + 2];
    if (c == u'1')
        return kLinkResource;
    if (c == u'2')
        return kLinkHttp;
    return kLinkNone;
}

ResourceLink parseLink(const QString &link)
{
    ResourceLink result;
    result.kind = linkKind(link);
    QString rest = link;
    // Each cut deletes through the next "|"; with none left the rest is gone.
    auto cut = [&rest] {
        const qsizetype bar = rest.indexOf(u'|');
        rest = bar < 0 ? QString() : rest.mid(bar + 1);
    };
    auto field = [&rest] {
        const qsizetype bar = rest.indexOf(u'|');
        return bar < 0 ? QString() : rest.left(bar);
    };
    cut();
    result.name = field();
    cut();
    result.code = field();
    return result;
}

bool hasLinkScheme(const QString &text)
{
    return text.startsWith(QStringLiteral("zorvan:"), Qt::CaseInsensitive);
}

QString normaliseIncomingLink(const QString &text)
{
    QString link = text.trimmed();
    if (!hasLinkScheme(link))
        return {};
    // Decoding happens only when no literal "|" is present. A link that already holds one keeps
    // any "%7c" as written.
    if (!link.contains(u'|') && link.contains(QStringLiteral("%7c"), Qt::CaseInsensitive))
        link = QUrl::fromPercentEncoding(link.toUtf8());
    return link;
}

// --- Search reply -------------------------------------------------------------

std::optional<SearchReply> parseSearchReply(const QStringList &lines)
{
    // Line lengths are checked before any field is parsed, so an oversized line rejects the whole
    // reply.
    for (const QString &line : lines) {
        if (line.size() > kMaxReplyLineChars)
            return std::nullopt;
    }
    // Lines 2 to 14 of the message: N, size, rating, 9 texts, D.
    constexpr qsizetype kHeadLines = 13;
    // The 13 head lines cover N, size, rating and the nine texts at indexes 0 to 11, plus the
    // description count at index 12.
    if (lines.size() < kHeadLines)
        return std::nullopt;
    SearchReply r;
    const auto n = parseDecimal(lines[0]);
    const auto size = parseDecimal(lines[1]);
    const auto rating = parseInt32(lines[2]);
    // The size is capped at INT32_MAX to match the task's size range of 0 to 2^31-1.
    if (!n || *n < 0 || !size || *size < 0 || *size > INT32_MAX || !rating)
        return std::nullopt;
    r.announcedSources = *n;
    r.size = *size;
    r.rating = *rating;
    r.subject = lines[3];
    r.phase = lines[4];
    r.publisher = lines[5];
    r.grade = lines[6];
    r.zhang = lines[7];
    r.jie = lines[8];
    r.ken = lines[9];
    r.zhuanti = lines[10];
    r.sort = lines[11];

    qsizetype at = 12;
    auto textBlock = [&lines, &at](QStringList &out) {
        if (at >= lines.size())
            return false;
        const auto count = parseDecimal(lines[at]);
        // The last bound keeps mid within the list. A count that runs past the remaining lines
        // rejects the reply instead of taking fewer lines.
        if (!count || *count < 0 || *count > kMaxReplyTextLines || *count > lines.size() - at - 1)
            return false;
        out = lines.mid(at + 1, *count);
        at += 1 + *count;
        return true;
    };
    if (!textBlock(r.description) || !textBlock(r.notes))
        return std::nullopt;

    // group counts the groups consumed, including skipped ones, so a malformed group still uses up
    // one of the N.
    for (qint64 group = 0; group < r.announcedSources && r.sources.size() < kMaxSources; ++group) {
        if (at >= lines.size() || lines[at] == kClosingLine)
            break;
        if (lines.size() - at < 4)
            break;
        bool cut = false;
        // A "|" anywhere inside the next four lines means the message closed mid-group, and the
        // list ends there.
        for (qsizetype k = at; k < at + 4; ++k)
            cut = cut || lines[k] == kClosingLine;
        if (cut)
            break;
        // A group that does not parse is dropped, but at still advances by four so the following
        // groups stay aligned.
        if (const auto source = parseGroup(lines, at))
            r.sources.append(*source);
        at += 4;
    }
    return r;
}

// --- File names -----------------------------------------------------------------

QString cleanHttpName(const QString &name)
{
    QString result = name;
    // The characters are handled in the order of kForbiddenNameChars. For example, "a/b:c" loses
    // "a/" at '/' and then "b:" at ':', leaving "c".
    for (const QChar c : kForbiddenNameChars) {
        qsizetype at;
        while ((at = result.indexOf(c)) >= 0)
            result = result.mid(at + 1);
    }
    return result;
}

QString urlExtension(const QString &url)
{
    const qsizetype dot = url.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    const QString ext = url.mid(dot + 1);
    for (const QChar c : ext) {
        if (kForbiddenNameChars.contains(c) || c.unicode() < 0x20 || c == u'#' || c == u'&' || c == u'=')
            return {};
    }
    return ext;
}

QString httpSaveName(const QString &name, const QString &url)
{
    const QString ext = urlExtension(url);
    const QString cleaned = cleanHttpName(name);
    return ext.isEmpty() ? cleaned : cleaned + u'.' + ext;
}

bool isValidSaveName(const QString &name)
{
    // Any "..", even inside "a..b", is refused, along with "." itself.
    if (name.isEmpty() || name == QStringLiteral(".") || name.contains(QStringLiteral("..")) || hasControlCharacter(name))
        return false;
    for (const QChar c : kForbiddenNameChars) {
        if (name.contains(c))
            return false;
    }
    // Unpaired surrogates cannot be encoded and would be replaced on disk.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= name.size() || !name[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    // The length test uses ".tmp", the same length as ".add". A name that fits with one suffix
    // fits with the other.
    return QFile::encodeName(name + QStringLiteral(".tmp")).size() <= kMaxFileNameBytes;
}

// --- Library --------------------------------------------------------------------

std::optional<QString> findLibraryFile(const QString &libraryPath, const QString &fileCode)
{
    // A missing library file returns nullopt before any open is attempted.
    if (!QFileInfo::exists(libraryPath))
        return std::nullopt;
    store::Database db;
    if (!db.open(libraryPath, nullptr, store::Database::Mode::ReadOnly))
        return std::nullopt;
    store::ResultSet rows;
    // The code is passed through sqlQuote and placed between the single quotes of the literal.
    if (!rows.open(db, QStringLiteral("select * from table_file where file_code = '") + sqlQuote(fileCode)
                           + QStringLiteral("'")))
        return std::nullopt;
    // Rows are tried in the order the query returns them. The first row whose file is present
    // wins, and rows pointing at vanished files are passed over.
    for (bool more = rows.first(); more; more = rows.next()) {
        const QString folder = rows.field(QStringLiteral("path")).toString();
        const QString name = rows.field(QStringLiteral("file_name")).toString();
        // A removal row carries no folder; a relative path would be looked
        // up in the working folder.
        if (!folder.startsWith(u'/') || name.isEmpty())
            continue;
        // The folder is joined to the name with nothing between, so stored folders must end with
        // "/".
        const QString path = folder + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

bool markLibraryFileRemoved(const QString &libraryPath, const QString &folder, const QString &name)
{
    // With no library there is nothing to mark, so this counts as success.
    if (!QFileInfo::exists(libraryPath))
        return true;
    store::Database db;
    if (!db.open(libraryPath))
        return false;
    // Rows already at update_state 2 or 12 are left untouched. The result reports only whether the
    // statement ran, not how many rows changed.
    return db.exec(QStringLiteral("update table_file set update_state = 2 where file_name = '") + sqlQuote(name)
                   + QStringLiteral("' and path = '") + sqlQuote(folder)
                   + QStringLiteral("' and ( update_state <> 2 ) and ( update_state <> 12 )"));
}

// --- Dialog values --------------------------------------------------------------

int ratingItemOf(int stars)
{
    // Examples: 0 stars gives the empty item 5, 3 stars gives item 2, and 9 stars is capped at
    // item 4.
    if (stars < 1)
        return kRatingEmptyItem;
    return qMin(stars, 5) - 1;
}

QString ratingTextOf(int item)
{
    // This is the inverse of ratingItemOf: item 2 gives "3", while item 5 or -1 gives "0".
    if (item < 0 || item >= kRatingEmptyItem)
        return QStringLiteral("0");
    return QString::number(item + 1);
}

QString gradeNumberOf(const QString &grade)
{
    static const QStringList grades = {QStringLiteral("一年级"), QStringLiteral("二年级"), QStringLiteral("三年级"),
                                       QStringLiteral("四年级"), QStringLiteral("五年级"), QStringLiteral("六年级")};
    // The position in the list plus one is the grade number; a grade not in the list gives "0".
    const qsizetype i = grades.indexOf(grade);
    return i < 0 ? QStringLiteral("0") : QString::number(i + 1);
}

// --- LinkStarter ----------------------------------------------------------------

LinkStarter::LinkStarter(DownloadManager &downloads, std::function<void(const QStringList &)> send, Seams seams,
                         QObject *parent)
    : QObject(parent), downloads_(downloads), send_(std::move(send)), seams_(std::move(seams))
{
    // Every empty seam gets a default here, so the start methods call each seam without testing
    // it.
    if (!seams_.newTaskDialog)
        seams_.newTaskDialog = [](const NewTaskRequest &) { return NewTaskAnswer{}; };
    if (!seams_.warn)
        seams_.warn = [](const QString &, const QString &) {};
    if (!seams_.shellOpen)
        seams_.shellOpen = [](const QString &) { return false; };
    if (!seams_.libraryLookup) {
        // The library path is resolved once, at construction, and captured by value in the default
        // lookup.
        const QString library = downloads_.state().computerFile(QStringLiteral("local.res"));
        seams_.libraryLookup = [library](const QString &code) { return findLibraryFile(library, code); };
    }
    if (!seams_.points)
        seams_.points = [] { return std::optional<double>(); };
}

void LinkStarter::warn(const QString &text)
{
    seams_.warn(text, kCaption);
}

bool LinkStarter::queued(const QString &name, const QString &folder, const QString &code)
{
    // Only the name is matched; folder and code appear in the warning text alone.
    if (!downloads_.findByName(name))
        return false;
    warn(QStringLiteral("文件") + folder + code + kQueuedText);
    return true;
}

std::optional<QStringList> LinkStarter::searchAndWait(const QString &code, const QString &name)
{
    ClientState &state = downloads_.state();
    // A reply that came after an earlier wait gave up answers that search,
    // not this one.
    if (state.searchReply.take())
        emit traceLine(QStringLiteral("丢弃一个过期的搜索结果"));
    // With no sender the wait simply runs out, unless the slot is filled some other way.
    if (send_)
        send_({verb::kSearch, code, name});

    const auto start = state.stopwatches.now();
    // The seconds are converted to nanoseconds, so the default of 10 s becomes 10'000'000'000 ns.
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(replyWaitSeconds_));
    // The timer keeps the wait below waking, so that the clock is read
    // often even when no other event comes.
    QTimer tick;
    // The 10 ms timer wakes WaitForMoreEvents at least that often, so the time limit is checked
    // even when no other event comes.
    tick.start(10);
    QEventLoop loop;
    // processEvents runs every other handler in the meantime, including the one that fills the
    // reply slot and any that delivers a new link. busy_ exists for that second case.
    while (state.searchReply.isEmpty() && state.stopwatches.now() - start < limit)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    // peek leaves the reply in the slot, so every exit path of startByFeatureCode clears it
    // itself.
    return state.searchReply.peek();
}

int LinkStarter::startByFeatureCode(const QString &link)
{
    if (busy_) {
        emit traceLine(QStringLiteral("上一个下载尚未开始，忽略链接"));
        return -1;
    }
    const ResourceLink parsed = parseLink(link);
    if (parsed.code.isEmpty() || hasControlCharacter(parsed.code) || hasControlCharacter(parsed.name)) {
        emit traceLine(QStringLiteral("资源链接格式错误"));
        return -1;
    }
    busy_ = true;
    // The guard clears busy_ on every return below, including the early ones.
    const auto done = qScopeGuard([this] { busy_ = false; });
    ClientState &state = downloads_.state();

    // A library hit ends the start with 0: no search is sent, and the result of shellOpen is not
    // looked at.
    if (const auto path = seams_.libraryLookup(parsed.code)) {
        seams_.shellOpen(*path);
        return 0;
    }

    const auto lines = searchAndWait(parsed.code, parsed.name);
    if (!lines) {
        warn(kNotConnectedText);
        return -1;
    }
    const auto reply = parseSearchReply(*lines);
    // An announced count of 0, or groups that were all skipped as malformed, both lead to the
    // no-source warning.
    if (!reply || reply->announcedSources == 0 || reply->sources.isEmpty()) {
        if (!reply)
            emit traceLine(QStringLiteral("搜索结果格式错误，已丢弃"));
        state.searchReply.clear();
        warn(kNoSourceText);
        return -1;
    }
    if (state.loginState == kLoginGuest && reply->rating > 3) {
        state.searchReply.clear();
        warn(kGuestRatingText);
        return -1;
    }
    bool pointsFlag = false;
    // Only a user of account class "0" asking for more than 3 stars is flagged. The start is
    // refused only when a points value is shown and is below 1; an unknown value lets it through.
    if (state.loginState == kLoginUser && state.profile.value(kProfileAccountClass) == QStringLiteral("0")
        && reply->rating > 3) {
        pointsFlag = true;
        const auto points = seams_.points();
        if (points && *points < 1) {
            state.searchReply.clear();
            warn(kPointsText);
            return -1;
        }
    }

    NewTaskRequest request;
    request.name = parsed.name;
    request.folder = state.downloadFolder;
    request.size = reply->size;
    request.subject = reply->subject;
    request.phase = reply->phase;
    request.grade = reply->grade;
    request.ken = reply->ken;
    request.sort = reply->sort;
    request.description = reply->description;
    request.ratingItem = ratingItemOf(reply->rating);
    const NewTaskAnswer answer = seams_.newTaskDialog(request);
    if (!answer.confirmed) {
        state.searchReply.clear();
        return -1;
    }
    // The dialog's name is checked again after it closes. A name that fails the rules ends the
    // start with no warning.
    if (!isValidSaveName(answer.name)) {
        // The dialog refuses such names; nothing is written outside the folder.
        state.searchReply.clear();
        return -1;
    }
    if (queued(answer.name, answer.folder, parsed.code)) {
        state.searchReply.clear();
        return -1;
    }

    auto task = std::make_shared<FILENEEDDOWNLOAD>();
    task->name = answer.name;
    task->folder = answer.folder;
    // setGeometry derives markCount, chunkCount and the chunksHave bitmap from the reply's size.
    task->setGeometry(reply->size);
    task->fileCode = parsed.code;
    task->state = kTaskWaiting;
    task->received = 0;
    task->lastMark = -1;
    task->taskNumber = -1;
    task->subject = answer.subject;
    task->phase = answer.phase;
    task->grade = answer.grade;
    task->ken = answer.ken;
    task->sort = answer.sort;
    task->score = ratingTextOf(answer.ratingItem);
    task->chubanshe = reply->publisher;
    task->zhang = reply->zhang;
    task->jie = reply->jie;
    task->zhuanti = reply->zhuanti;
    task->noteLines = reply->notes;
    task->descriptionLines = answer.description;
    task->pointsFlag = pointsFlag;
    for (const SearchSource &s : reply->sources) {
        FILESOURCE source;
        source.address = s.address;
        source.port = s.port;
        source.id = s.id;
        source.natType = s.natType;
        source.state = kSourceWaiting;
        source.currentMark = -1;
        source.stopwatch = -1;
        source.copyFlag = 0;
        task->sources.append(source);
    }
    // Too few sources and one reachable through the relay only: copies of
    // the first such source fill the task up to five.
    if (task->sources.size() < kCopiedSources) {
        const auto relayOnly = std::find_if(task->sources.cbegin(), task->sources.cend(),
                                            [](const FILESOURCE &s) { return s.natType == kNatRelayOnly; });
        if (relayOnly != task->sources.cend()) {
            FILESOURCE copy = *relayOnly;
            copy.copyFlag = 1;
            while (task->sources.size() < kCopiedSources)
                task->sources.append(copy);
        }
    }
    // The reply is cleared before addTask, so the slot is empty for the next search.
    state.searchReply.clear();
    downloads_.addTask(task);
    return 1;
}

int LinkStarter::startByUrl(const QString &link)
{
    if (busy_) {
        emit traceLine(QStringLiteral("上一个下载尚未开始，忽略链接"));
        return -1;
    }
    const ResourceLink parsed = parseLink(link);
    // The URL must parse in strict mode, carry a host, and use http or https in any case. Anything
    // else is refused before busy_ is set.
    const QUrl url(parsed.code, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (hasControlCharacter(parsed.code) || !url.isValid() || url.host().isEmpty()
        || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        // Only the first 200 characters of the rejected address go into the trace.
        emit traceLine(QStringLiteral("下载地址不是 HTTP 地址：") + parsed.code.left(200));
        return -1;
    }
    busy_ = true;
    const auto done = qScopeGuard([this] { busy_ = false; });
    ClientState &state = downloads_.state();

    NewTaskRequest request;
    request.name = httpSaveName(parsed.name, parsed.code);
    request.folder = state.downloadFolder;
    // A size of 0 together with a URL tells the dialog to fetch the size itself.
    request.size = 0;
    request.url = parsed.code;
    const NewTaskAnswer answer = seams_.newTaskDialog(request);
    // No search reply exists on this path, so there is no slot to clear on refusal.
    if (!answer.confirmed || !isValidSaveName(answer.name))
        return -1;
    if (queued(answer.name, answer.folder, parsed.code))
        return -1;

    auto task = std::make_shared<FILENEEDDOWNLOAD>();
    task->name = answer.name;
    task->folder = answer.folder;
    // The dialog's size is clamped into 0..INT32_MAX. The mark and chunk counts stay 0, as they do
    // for every HTTP task.
    task->size = qBound<qint64>(qint64(0), answer.size, qint64(INT32_MAX));
    task->markCount = 0;
    task->chunkCount = 0;
    task->fileCode = parsed.code;
    task->state = kTaskWaiting;
    task->subject = answer.subject;
    task->phase = answer.phase;
    // Unlike a kind-1 task, the grade is stored as a number. For example, 三年级 becomes "3".
    task->grade = gradeNumberOf(answer.grade);
    task->ken = answer.ken;
    task->sort = answer.sort;
    task->score = ratingTextOf(answer.ratingItem);
    task->descriptionLines = answer.description;
    task->pointsFlag = false;
    FILESOURCE source;
    source.address = answer.serverAddress;
    source.port = 0;
    // A single source with kNatHttpSource makes isHttp() true for the task. The dialog supplies
    // its address, and its port stays 0.
    source.natType = kNatHttpSource;
    source.id = 0;
    source.state = kSourceWaiting;
    task->sources.append(source);
    downloads_.addTask(task);
    return 1;
}

} // namespace zv::client::download
