/*
 * Reads and writes the category data behind the library tree and derives its SQL and captions.
 * parseCategoryLines turns dir_info.obj's lines into CategoryEntry records plus lines set aside,
 * categoryFileLines turns them back, and CategoryTable wraps both around the file, with load
 * filling the state that save writes. Sub-categories live in each entry's folder lines as a tree
 * encoded by two-blank indentation, read through parseFolderLine by subTreeParents,
 * insertSubCategoryLine and locateNode. nodeStatement builds a node's query from its folder and
 * the folder links of dir.obj.
 */
#include "client/library/categories.h"

#include "client/library/library.h"
#include "common/sqlquote.h"
#include "platform/textfile.h"

#include <QDir>
#include <QFileInfo>

namespace zv::client::library {

bool isFixedChildName(const QString &text)
{
    return text == kNodeDownloaded || text == kNodeWizard || text == kNodeSoftware;
}

// --- dir_info.obj ------------------------------------------------------------

namespace {

constexpr int kEntryHeadLines = 8; // name .. N

// The text is trimmed, so blanks around the digits are accepted; any other non-integer text gives
// nullopt, which marks its entry as not whole.
std::optional<int> decimal(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

// Example: two entries beyond the table and a cut-short end give both sentences, joined by a
// newline, followed by the closing line about kept content.
QString CategoryFile::problem() const
{
    QString text;
    if (entriesNotLoaded > 0)
        text = QStringLiteral("类别信息文件中有%1个类别没有载入：类别表最多容纳%2个类别。").arg(entriesNotLoaded).arg(kMaxCategories);
    if (cutShort) {
        if (!text.isEmpty())
            text += u'\n';
        text += QStringLiteral("类别信息文件不完整，最后一个类别没有载入。");
    }
    if (!text.isEmpty())
        text += QStringLiteral("\n文件中未载入的内容会原样保留。");
    return text;
}

CategoryFile parseCategoryLines(const QStringList &lines)
{
    CategoryFile file;
    qsizetype pos = 0;
    while (pos < lines.size()) {
        const qsizetype start = pos;
        // One entry: its eight head lines and its folder lines must all be there.
        bool whole = lines.size() - pos >= kEntryHeadLines;
        CategoryEntry entry;
        std::optional<int> kind, reserved, count;
        if (whole) {
            entry.name = lines[pos];
            entry.folder = lines[pos + 1];
            entry.publisher = lines[pos + 2];
            entry.subject = lines[pos + 3];
            entry.phase = lines[pos + 4];
            kind = decimal(lines[pos + 5]);
            reserved = decimal(lines[pos + 6]);
            count = decimal(lines[pos + 7]);
            // Example: 10 lines left with a count of 3 gives 10 - 8 = 2 < 3, so the entry counts
            // as cut short.
            whole = kind && reserved && count && *count >= 0 && *count <= kMaxFolderLines
                    && lines.size() - pos - kEntryHeadLines >= *count;
        }
        // Everything from the entry's first line to the end of the file is kept, including the
        // partial entry, and reading stops.
        if (!whole) {
            file.cutShort = true;
            file.keptLines += lines.mid(start);
            break;
        }
        pos += kEntryHeadLines;
        entry.kind = *kind;
        entry.reserved = *reserved;
        entry.lines = lines.mid(pos, *count);
        pos += *count;
        if (entry.name.isEmpty() || file.entries.size() >= kMaxCategories) {
            // The table ends at an empty name or when it is full; what
            // follows stays in the file.
            if (!entry.name.isEmpty())
                ++file.entriesNotLoaded;
            // An entry with an empty name is kept but not counted. Because keptLines is now
            // non-empty, every later entry takes one of these kept branches, so the loaded entries
            // are always an unbroken prefix of the file.
            file.keptLines += lines.mid(start, pos - start);
            continue;
        }
        if (!file.keptLines.isEmpty()) {
            // After an empty name every further entry is kept, not loaded.
            ++file.entriesNotLoaded;
            file.keptLines += lines.mid(start, pos - start);
            continue;
        }
        file.entries.append(entry);
    }
    return file;
}

// The count line is written from lines.size(), so an edited lines list stays consistent.
// Re-writing a parsed file gives back its lines, apart from how the numbers were spelled.
QStringList categoryFileLines(const QList<CategoryEntry> &entries, const QStringList &keptLines)
{
    QStringList lines;
    for (const CategoryEntry &e : entries) {
        if (e.name.isEmpty())
            break;
        lines << e.name << e.folder << e.publisher << e.subject << e.phase << QString::number(e.kind)
              << QString::number(e.reserved) << QString::number(e.lines.size());
        lines += e.lines;
    }
    return lines + keptLines;
}

// State is reset first, so a failed read leaves an empty table. A missing file is not an error and
// leaves unreadable_ false, so save may create the file.
QString CategoryTable::load()
{
    entries_.clear();
    kept_.clear();
    unreadable_ = false;
    if (!QFileInfo::exists(path_))
        return {};
    const auto lines = platform::readLines(path_);
    if (!lines) {
        unreadable_ = true;
        return QStringLiteral("类别信息文件读取失败，类别没有载入。");
    }
    CategoryFile file = parseCategoryLines(*lines);
    entries_ = std::move(file.entries);
    kept_ = std::move(file.keptLines);
    return file.problem();
}

bool CategoryTable::save() const
{
    if (unreadable_)
        return false;
    // The result of mkpath is not checked; writeLines alone decides what save returns.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    return platform::writeLines(path_, categoryFileLines(entries_, kept_));
}

int CategoryTable::indexOf(const QString &name) const
{
    for (int i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name == name)
            return i;
    }
    return -1;
}

// --- Folder lines ----------------------------------------------------------------

FolderLine parseFolderLine(const QString &line)
{
    FolderLine parsed;
    qsizetype blanks = 0;
    while (blanks < line.size() && line[blanks] == u' ')
        ++blanks;
    // Only blanks count as indentation. The count is capped and rounded down to even. Example: "
    // a|x/y" gives indent 2, name "a", path "x/y"; a line with no "|" is all name with an empty
    // path.
    parsed.indent = static_cast<int>(qMin<qsizetype>(blanks, kMaxFolderLines * 2)) & ~1;
    const qsizetype bar = line.indexOf(u'|', blanks);
    parsed.name = bar < 0 ? line.mid(blanks) : line.mid(blanks, bar - blanks);
    parsed.relativePath = bar < 0 ? QString() : line.mid(bar + 1);
    return parsed;
}

QString folderLineText(int level, const QString &name, const QString &relativePath)
{
    // The "|" is written even when the path is empty; level 1 gives two leading blanks.
    return QString(2 * qMax(0, level), u' ') + name + u'|' + relativePath;
}

QList<int> subTreeParents(const QStringList &lines)
{
    QList<int> parents;
    parents.reserve(lines.size());
    int previous = kCategoryParent; // the last line that made a node
    int previousIndent = -2;        // the category node sits one level above indentation 0
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int indent = parseFolderLine(lines[i]).indent;
        int parent = kNoNode;
        if (indent == 0) {
            parent = kCategoryParent;
        } else if (previous != kCategoryParent || previousIndent >= 0) {
            if (indent == previousIndent + 2) {
                parent = previous;
            } else if (indent <= previousIndent) {
                int node = previous;
                for (int climb = (previousIndent - indent) / 2; climb > 0 && node >= 0; --climb)
                    node = parents[node];
                parent = node >= 0 ? parents[node] : kNoNode;
            }
        }
        parents.append(parent);
        if (parent != kNoNode) {
            previous = static_cast<int>(i);
            previousIndent = indent;
        }
    }
    return parents;
}

// An out-of-range parentLine, kCategoryParent included, appends at level 0. Otherwise the new line
// goes one level deeper, right after the parent's whole sub-tree. Example: indents [0, 2, 0] with
// parent 0 insert "  name|path" at index 2.
int insertSubCategoryLine(QStringList &lines, int parentLine, const QString &name, const QString &relativePath)
{
    if (parentLine < 0 || parentLine >= lines.size()) {
        lines.append(folderLineText(0, name, relativePath));
        return static_cast<int>(lines.size() - 1);
    }
    const int k = parseFolderLine(lines[parentLine]).indent;
    const QString line = folderLineText(k / 2 + 1, name, relativePath);
    for (qsizetype i = parentLine + 1; i < lines.size(); ++i) {
        if (parseFolderLine(lines[i]).indent <= k) {
            lines.insert(i, line);
            return static_cast<int>(i);
        }
    }
    lines.append(line);
    return static_cast<int>(lines.size() - 1);
}

// --- Locating a node --------------------------------------------------------------

std::optional<NodeLocation> locateNode(const QList<CategoryEntry> &entries, const QStringList &names)
{
    // The category is the first entry with names[0]. Level l then looks for indent 2(l-1) with
    // that name from pos onward, and pos moves past each match, so the search never goes back.
    if (names.isEmpty())
        return std::nullopt;
    int index = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].name == names.first()) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return std::nullopt;
    const CategoryEntry &entry = entries[index];
    NodeLocation location;
    location.categoryIndex = index;
    location.folder = entry.folder;
    qsizetype pos = 0;
    for (qsizetype level = 1; level < names.size(); ++level) {
        const int indent = static_cast<int>(2 * (level - 1));
        bool found = false;
        for (; pos < entry.lines.size(); ++pos) {
            const FolderLine line = parseFolderLine(entry.lines[pos]);
            if (line.indent == indent && line.name == names[level]) {
                found = true;
                if (level == names.size() - 1) {
                    location.relativePath = line.relativePath;
                    location.lineIndex = static_cast<int>(pos);
                }
                ++pos;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    // Example: folder "D:/a" with relative path "x/y" gives "D:/a/x/y/"; the category node itself
    // gives "D:/a/".
    if (!location.relativePath.isEmpty()) {
        if (!location.folder.endsWith(u'/'))
            location.folder += u'/';
        location.folder += location.relativePath;
    }
    if (!location.folder.endsWith(u'/'))
        location.folder += u'/';
    return location;
}

// --- dir.obj ---------------------------------------------------------------------

FolderLinkFile readFolderLinks(const QString &path)
{
    FolderLinkFile file;
    const auto lines = platform::readLines(path);
    if (!lines)
        return file;
    // The lines are read as name, source, destinationParent triples; leftover lines are dropped
    // and flagged. An unreadable file also yields an empty list.
    const qsizetype whole = lines->size() / 3;
    for (qsizetype i = 0; i < whole; ++i)
        file.links.append({(*lines)[3 * i], (*lines)[3 * i + 1], (*lines)[3 * i + 2]});
    file.cutShort = lines->size() % 3 != 0;
    return file;
}

bool writeFolderLinks(const QString &path, const QList<FolderLink> &links)
{
    QStringList lines;
    for (const FolderLink &link : links)
        lines << link.name << link.source << link.destinationParent;
    return platform::writeLines(path, lines);
}

// --- Statements ------------------------------------------------------------------

QString pathBelowCondition(const QString &folder)
{
    // The quoted folder is followed by "%", so every path that starts with the folder matches.
    const QString quoted = likeQuote(folder);
    if (quoted.isEmpty())
        return QStringLiteral("( path = ' ')");
    return QStringLiteral("( path like '") + quoted + QStringLiteral("%')");
}

QString nodeStatement(NodeKind kind, const QString &folder, const QString &nodeText, const QList<FolderLink> &links)
{
    switch (kind) {
    case NodeKind::Local:
    case NodeKind::Downloading:
        return kAllRecordsStatement;
    case NodeKind::Downloaded:
        return kAllRecordsStatement + QStringLiteral(" and ( deal_state <> 0 )");
    case NodeKind::Wizard:
    case NodeKind::Software:
        return kAllRecordsStatement + QStringLiteral(" and ( path = ' ')");
    case NodeKind::Category:
    case NodeKind::SubCategory:
        break;
    }
    const QString alternative = QStringLiteral("( share = 1 ) and ") + kLiveCondition + QStringLiteral(" and ");
    // Each alternative repeats the share and live conditions; since AND binds tighter than OR,
    // each folder's OR branch carries its own conditions.
    QString statement = QStringLiteral("select top 100 * from table_file where ") + alternative + pathBelowCondition(folder);
    QStringList sources;
    for (const FolderLink &link : links) {
        // Example: for node b with folder "D:/a/b/", the link {"b", "E:/b/", "D:/a/"} matches,
        // since "D:/a/" + "b" + "/" equals the folder. The next loop adds the sources of links
        // dropped on this folder or below it.
        if (link.name == nodeText && link.destinationParent + link.name + u'/' == folder)
            sources << link.source;
    }
    for (const FolderLink &link : links) {
        if (link.destinationParent.startsWith(folder))
            sources << link.source;
    }
    for (const QString &source : sources)
        statement += QStringLiteral(" or ") + alternative + pathBelowCondition(source);
    return statement;
}

QString localListCaption(qsizetype count)
{
    return QStringLiteral("本地资源列表：") + QString::number(count) + QStringLiteral(" 条记录");
}

// The category kinds use the node's own text in front of the count; Wizard, Software and
// Downloading leave the caption as it is.
std::optional<QString> nodeCaption(NodeKind kind, const QString &nodeText, qsizetype count)
{
    switch (kind) {
    case NodeKind::Local:
        return localListCaption(count);
    case NodeKind::Downloaded:
        return QStringLiteral("已下资源列表：") + QString::number(count) + QStringLiteral(" 条记录");
    case NodeKind::Wizard:
    case NodeKind::Software:
    case NodeKind::Downloading:
        return std::nullopt;
    case NodeKind::Category:
    case NodeKind::SubCategory:
        break;
    }
    return nodeText + QStringLiteral(" 资源列表：") + QString::number(count) + QStringLiteral(" 条记录");
}

} // namespace zv::client::library
