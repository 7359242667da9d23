#pragma once
// Starting a download from a resource link: the link and the search reply
// taken apart, the file-name rules, and LinkStarter, which runs the two start
// operations (by feature code and by URL) against the download manager. No
// window here: the new-task dialog, the message boxes, the shell and the
// library are reached through seams that the main window fills and tests
// replace.
#include "client/download/task.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zv::client::download {

class DownloadManager;

// --- Resource links ---------------------------------------------------------

inline const QString kLinkScheme = QStringLiteral("Zorvan://");

enum LinkKind : int {
    kLinkNone = 0,     // any kind other than "1" or "2": ignored
    kLinkResource = 1, // field 1 the name to save as, field 2 the feature code
    kLinkHttp = 2,     // field 1 a display name, field 2 the HTTP URL
};

struct ResourceLink {
    int kind = kLinkNone;
    QString name;  // field 1
    QString code;  // field 2: the feature code or the URL
    bool operator==(const ResourceLink &) const = default;
};

// The kind character directly after the first "//": 1, 2, or kLinkNone.
int linkKind(const QString &link);

// Cuts the link's fields: everything up to and including the first "|" goes,
// the text before the next "|" is field 1, everything through that "|" goes,
// the text before the next "|" is field 2. A missing "|" gives an empty field.
ResourceLink parseLink(const QString &link);

// A link as another program hands it over (command line, local socket):
// trimmed, and when its "|" arrive percent-encoded (as a browser may pass a
// custom-scheme address) decoded as UTF-8. The empty text for anything that
// does not start with the scheme (case-insensitive).
QString normaliseIncomingLink(const QString &text);

// True when text starts with "zorvan:" in any case.
bool hasLinkScheme(const QString &text);

// --- Search reply -----------------------------------------------------------

struct SearchSource {
    qint64 id = 0;
    QString address;
    int port = 0;
    int natType = 0;
    bool operator==(const SearchSource &) const = default;
};

// The lines of "s_u_search_reply0.5" after its verb, as the search reply slot
// holds them (ending with the message's closing "|").
struct SearchReply {
    qint64 announcedSources = 0; // N as the server wrote it
    qint64 size = 0;
    int rating = 0;              // stars; below 1 unrated
    QString subject, phase, publisher, grade, zhang, jie, ken, zhuanti, sort;
    QStringList description;
    QStringList notes;
    QList<SearchSource> sources; // the groups read, at most kMaxSources
};

// Bounds of a reply: description and note lines each, and the text of one line.
inline constexpr qsizetype kMaxReplyTextLines = 10'000;
inline constexpr qsizetype kMaxReplyLineChars = 65'536;

// nullopt when a count or number is not what the format says (N, the size,
// the rating or a line count not a decimal number in range, a count that runs
// past the lines there are, a line longer than kMaxReplyLineChars). Source
// groups are read until N groups, kMaxSources groups, or a line "|" where a
// group should begin; a group cut short by the end ends the list, and a group
// whose id, address, port or NAT type does not parse is skipped.
std::optional<SearchReply> parseSearchReply(const QStringList &lines);

// --- File names -------------------------------------------------------------

// The characters a saved file name may never contain: \ / : * ? " < > |
inline const QString kForbiddenNameChars = QStringLiteral("\\/:*?\"<>|");

// Kind-2 name cleaning: for each forbidden character in that order, while the
// name contains it, everything up to and including its first occurrence goes.
QString cleanHttpName(const QString &name);

// The extension of a kind-2 URL: the text after its last ".", or the empty
// text when there is no "." or that text holds a character a file name cannot
// hold (as in "host.com/get?id=3").
QString urlExtension(const QString &url);

// The name a kind-2 link saves as: the cleaned name, "." and the extension
// (only the cleaned name when the URL gives no extension).
QString httpSaveName(const QString &name, const QString &url);

// Longest name on disk, in encoded bytes; the task files add ".add" and ".tmp".
inline constexpr qsizetype kMaxFileNameBytes = 255;

// True when name can be saved in a folder without leaving it: not empty, no
// forbidden character, no "..", no control character (NUL included), and
// name + ".tmp" at most kMaxFileNameBytes bytes in the file system's encoding.
bool isValidSaveName(const QString &name);

// --- Library ------------------------------------------------------------------

// The full path of a library file with this feature code that exists on disk
// (path + file_name of a row of "select * from table_file where file_code =
// '<code>'"), or nullopt. libraryPath is computer/local.res; a missing
// library gives nullopt.
std::optional<QString> findLibraryFile(const QString &libraryPath, const QString &fileCode);

// Marks the library rows of folder + name that are live as removed
// (update_state 2). True when the library is missing or the statement ran.
bool markLibraryFileRemoved(const QString &libraryPath, const QString &folder, const QString &name);

// --- The new-task dialog, as the starter sees it -------------------------------

// The rating items of the dialog: "★" to "★★★★★" and an empty sixth.
inline constexpr int kRatingItems = 6;
inline constexpr int kRatingEmptyItem = 5;
// The item for a rating in stars: 1..5 gives 0..4, anything below 1 the empty
// item, anything above 5 the fifth.
int ratingItemOf(int stars);
// The task's rating text for an item: item + 1, "0" for the empty item.
QString ratingTextOf(int item);
// Kind 2 stores the grade as a number: "1" to "6" for 一年级 to 六年级, else "0".
QString gradeNumberOf(const QString &grade);

struct NewTaskRequest {
    QString name;     // suggested name
    QString folder;   // suggested folder, trailing "/"
    qint64 size = 0;  // 0 with a URL: fetched by the dialog
    QString url;      // kind 2 only
    QString subject, phase, grade, ken, sort;
    QStringList description;
    int ratingItem = kRatingEmptyItem;
};

struct NewTaskAnswer {
    bool confirmed = false;
    QString folder;         // trailing "/"
    QString name;
    qint64 size = 0;        // kind 2: from the HEAD request
    QString serverAddress;  // kind 2: the web server's IPv4 address
    QString subject, phase, grade, ken, sort;
    QStringList description;
    int ratingItem = kRatingEmptyItem;
};

// --- LinkStarter ----------------------------------------------------------------

inline const QString kNotConnectedText = QStringLiteral("未与服务器连接!");
inline const QString kNoSourceText = QStringLiteral("未搜索到该文件的数据源!");
inline const QString kGuestRatingText = QStringLiteral("访客只能下载评分低于或等于3星的资源！");
inline const QString kPointsText = QStringLiteral("您的积分低于下载该资源需要的积分！");
inline const QString kQueuedText = QStringLiteral("已处于下载队列中!");

// A task with fewer sources than this and a relay-only source gets copies of
// that source up to this count.
inline constexpr int kCopiedSources = 5;

class LinkStarter : public QObject {
    Q_OBJECT
public:
    struct Seams {
        // Shows the new-task dialog modally.
        std::function<NewTaskAnswer(const NewTaskRequest &)> newTaskDialog;
        // A warning box (text, caption).
        std::function<void(const QString &, const QString &)> warn;
        // Opens a file with the desktop's default handler.
        std::function<bool(const QString &)> shellOpen;
        // The path of an existing library file with this feature code.
        std::function<std::optional<QString>(const QString &)> libraryLookup;
        // The points the main window shows; nullopt when the label is hidden or empty.
        std::function<std::optional<double>()> points;
    };

    // send puts a message on the control channel. Seams left empty get
    // defaults: no dialog (cancelled), no boxes, no shell, the library file
    // computer/local.res, no points shown.
    LinkStarter(DownloadManager &downloads, std::function<void(const QStringList &)> send, Seams seams = {},
                QObject *parent = nullptr);

    Seams &seams() { return seams_; }
    // How long a search waits for its reply, in seconds (10).
    void setReplyWaitSeconds(double seconds) { replyWaitSeconds_ = seconds; }
    double replyWaitSeconds() const { return replyWaitSeconds_; }

    // 1 task added, 0 the file was in the library and was opened, -1 refused
    // or failed.
    int startByFeatureCode(const QString &link);
    // 1 task added, -1 refused.
    int startByUrl(const QString &link);

    // True while a start is running (its wait or its dialog); a link that
    // arrives meanwhile is refused.
    bool busy() const { return busy_; }

signals:
    void traceLine(const QString &line);

private:
    std::optional<QStringList> searchAndWait(const QString &code, const QString &name);
    void warn(const QString &text);
    bool queued(const QString &name, const QString &folder, const QString &code);

    DownloadManager &downloads_;
    std::function<void(const QStringList &)> send_;
    Seams seams_;
    double replyWaitSeconds_ = 10;
    bool busy_ = false;
};

} // namespace zv::client::download
