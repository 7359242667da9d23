/*
 * Turns the fields of one control-channel Message into typed requests, and builds the field lists
 * of replies, with no socket involved. Each parser checks the field count first. It then refuses
 * any field longer than kMaxFieldChars through tooLong, reads numeric IDs through parseId and
 * reads trailing description blocks through countedLines. On refusal it writes a short reason into
 * why and returns nullopt. parseUpdateBatch differs: after a valid header it walks repeated
 * records and refuses bad ones one at a time instead of failing the whole batch. The reply
 * builders and resourceLink only put fields in order.
 */
#include "server/protocol.h"

#include "common/verbs.h"

namespace zv::server {

// True when any field has more than kMaxFieldChars characters; an empty list gives false.
static bool tooLong(const QStringList &fields)
{
    for (const QString &f : fields) {
        if (f.size() > kMaxFieldChars)
            return true;
    }
    return false;
}

// Accepts only 1 to 18 ASCII digits, so no sign, space or other digit forms. Eighteen digits stay
// below the qint64 limit, so toLongLong cannot overflow here. For example, "000123" gives 123,
// while "-5" or a 19-digit text gives nullopt.
static std::optional<qint64> parseId(const QString &text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toLongLong();
}

// Reads a count line at index i and the lines after it; the block must end
// exactly at the end of the message when last is true.
static std::optional<QStringList> countedLines(const Message &m, qsizetype i, int maxLines, bool last, QString *why)
{
    // The count field must be a 32-bit integer from 0 to maxLines, and the block is the n fields
    // right after it. Example: with i 18, n 3 and last true, the message must have exactly 22
    // fields, and the block is fields 19 to 21.
    const auto n = parseInt32(m.field(i));
    if (i >= m.fields.size() || !n || *n < 0 || *n > maxLines) {
        *why = QStringLiteral("bad line count in field %1").arg(i);
        return std::nullopt;
    }
    const qsizetype end = i + 1 + *n;
    // When last is false, more fields may follow the block; when it is true, any trailing field is
    // a refusal.
    if (end > m.fields.size() || (last && end != m.fields.size())) {
        *why = QStringLiteral("line count %1 does not match the %2 lines").arg(*n).arg(m.fields.size());
        return std::nullopt;
    }
    return m.fields.mid(i + 1, *n);
}

// Fields 1 to 17 are fixed and field 18 counts the description lines that close the message, so 19
// fields is the least, giving an empty description.
std::optional<Registration> parseRegister(const Message &m, QString *why)
{
    if (m.fields.size() < 19) {
        *why = QStringLiteral("registration with %1 lines").arg(m.fields.size());
        return std::nullopt;
    }
    // The length check covers every field, description lines included, before any field is copied.
    if (tooLong(m.fields)) {
        *why = QStringLiteral("field too long");
        return std::nullopt;
    }
    const auto desc = countedLines(m, 18, kMaxDescriptionLines, true, why);
    if (!desc)
        return std::nullopt;
    Registration r;
    Profile &p = r.profile;
    // Only the e-mail is trimmed; every other field, the password included, is kept exactly as
    // sent.
    p.email = m.field(1).trimmed();
    p.nickname = m.field(2);
    r.password = m.field(3);
    p.fullName = m.field(4);
    p.idCard = m.field(5);
    p.birthYear = m.field(6);
    p.birthMonth = m.field(7);
    p.birthDay = m.field(8);
    p.gender = m.field(9);
    p.province = m.field(10);
    p.city = m.field(11);
    p.district = m.field(12);
    p.school = m.field(13);
    p.duty = m.field(14);
    p.subject = m.field(15);
    p.telephone = m.field(16);
    r.referrer = m.field(17);
    p.description = *desc;
    // Checked after the copy. The e-mail needs only to be non-empty and hold an '@', so "a@"
    // passes. Nickname and password must be non-empty, and the other profile fields may be empty.
    if (p.email.isEmpty() || !p.email.contains(u'@') || r.password.isEmpty() || p.nickname.isEmpty()) {
        *why = QStringLiteral("registration without e-mail, nickname or password");
        return std::nullopt;
    }
    return r;
}

// Exactly four fields: kind, who and password. The kind must be the literal "ID" or "E_MAIL",
// matched case-sensitively. A guest login (ID kind, who "0", empty password) passes here like any
// other.
std::optional<LoginRequest> parseLogin(const Message &m, QString *why)
{
    if (m.fields.size() != 4 || tooLong(m.fields)) {
        *why = QStringLiteral("login with %1 lines").arg(m.fields.size());
        return std::nullopt;
    }
    LoginRequest r;
    if (m.field(1) == u"ID")
        r.byEmail = false;
    else if (m.field(1) == u"E_MAIL")
        r.byEmail = true;
    else {
        *why = QStringLiteral("login kind %1").arg(m.field(1));
        return std::nullopt;
    }
    // who is trimmed but not checked to be numeric for ID logins.
    r.who = m.field(2).trimmed();
    r.password = m.field(3);
    return r;
}

// Field 1 is the user ID, fields 2 to 15 are the profile and field 16 counts the description lines
// that close the message, so the least is 17 fields. The order differs from registration: gender
// comes before idCard here.
std::optional<ProfileUpdate> parseProfileUpdate(const Message &m, QString *why)
{
    if (m.fields.size() < 17 || tooLong(m.fields)) {
        *why = QStringLiteral("profile update with %1 lines").arg(m.fields.size());
        return std::nullopt;
    }
    const auto id = parseId(m.field(1));
    if (!id) {
        *why = QStringLiteral("profile update for user %1").arg(m.field(1));
        return std::nullopt;
    }
    const auto desc = countedLines(m, 16, kMaxDescriptionLines, true, why);
    if (!desc)
        return std::nullopt;
    // email and accountClass of the profile keep their defaults, empty and "0".
    ProfileUpdate u;
    u.userId = *id;
    Profile &p = u.profile;
    p.nickname = m.field(2);
    p.fullName = m.field(3);
    p.gender = m.field(4);
    p.idCard = m.field(5);
    p.birthYear = m.field(6);
    p.birthMonth = m.field(7);
    p.birthDay = m.field(8);
    p.province = m.field(9);
    p.city = m.field(10);
    p.district = m.field(11);
    p.school = m.field(12);
    p.duty = m.field(13);
    p.subject = m.field(14);
    p.telephone = m.field(15);
    p.description = *desc;
    return u;
}

// Exactly three fields: the user ID and a non-empty new password. The reason names only the field
// count, even when the ID or the password is what failed.
std::optional<std::pair<qint64, QString>> parseNewPassword(const Message &m, QString *why)
{
    const auto id = parseId(m.field(1));
    if (m.fields.size() != 3 || !id || m.field(2).isEmpty() || tooLong(m.fields)) {
        *why = QStringLiteral("password change with %1 lines").arg(m.fields.size());
        return std::nullopt;
    }
    return std::make_pair(*id, m.field(2));
}

// Field 1 is the category, taken as is and possibly empty; field 2 counts the lines that must end
// the message.
std::optional<Feedback> parseFeedback(const Message &m, QString *why)
{
    if (m.fields.size() < 3 || tooLong(m.fields)) {
        *why = QStringLiteral("feedback with %1 lines").arg(m.fields.size());
        return std::nullopt;
    }
    const auto lines = countedLines(m, 2, kMaxDescriptionLines, true, why);
    if (!lines)
        return std::nullopt;
    return Feedback{m.field(1), *lines};
}

// Field 1 is split at its last underscore, so "ab_cd_ef" gives code "ab_cd" and sum "ef". No
// underscore, or one only at position 0, is refused; a trailing underscore gives an empty nameSum.
std::optional<DownloadReport> parseDownloaded(const Message &m, QString *why)
{
    const QString first = m.field(1);
    const auto cut = first.lastIndexOf(u'_');
    const auto id = parseId(m.field(2));
    if (m.fields.size() != 4 || cut <= 0 || !id || tooLong(m.fields)) {
        *why = QStringLiteral("download report with %1 lines").arg(m.fields.size());
        return std::nullopt;
    }
    DownloadReport r;
    r.fileCode = first.left(cut);
    r.nameSum = first.mid(cut + 1);
    r.userId = *id;
    // Only the exact text "1" marks the download as costing points; "true" or " 1" does not.
    r.costsPoints = m.field(3) == u"1";
    return r;
}

// toIPv4Address succeeds for plain IPv4 and for IPv4-mapped IPv6, so both become the same IPv4
// address. Other IPv6 addresses lose only their scope ID, so link-local peers that differ only by
// interface compare equal.
QHostAddress peerAddressOf(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(v4);
    QHostAddress kept(address);
    kept.setScopeId(QString());
    return kept;
}

// Reports the first fault found, in this order. First a bare "." or "..", then, character by
// character from the left, a separator ('|', '/', '\\') or a C0 control, DEL or C1 control (0x80
// to 0x9F). Emptiness is not a fault here.
QString linkFieldFault(const QString &text)
{
    if (text == u"." || text == u"..")
        return QStringLiteral("is \"") + text + u'"';
    for (const QChar c : text) {
        if (c == u'|' || c == u'/' || c == u'\\')
            return QStringLiteral("holds \"") + c + u'"';
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            return QStringLiteral("holds the control character %1").arg(int(c.unicode()));
    }
    return {};
}

// The header is field 1 "computer", field 2 the computer ID and field 3 a mode from 0 to 3, with
// records from field 4. A record is 14 fixed fields, where offset 13 holds a description count n,
// then n lines, an empty line and a score: 16 + n fields. Example: a record at field 4 with n 2
// spans fields 4 to 21, and the next starts at 22. After a valid header a batch is always
// returned, possibly with no records.
std::optional<UpdateBatch> parseUpdateBatch(const Message &m, QString *why)
{
    if (m.fields.size() < 4 || m.field(1) != u"computer") {
        *why = QStringLiteral("batch header with %1 lines").arg(m.fields.size());
        return std::nullopt;
    }
    const auto id = parseId(m.field(2));
    const auto mode = parseInt32(m.field(3));
    if (!id || !mode || *mode < 0 || *mode > 3) {
        *why = QStringLiteral("batch header computer %1 mode %2").arg(m.field(2), m.field(3));
        return std::nullopt;
    }
    UpdateBatch b;
    b.computerId = *id;
    b.mode = *mode;
    qsizetype i = 4;
    const qsizetype n = m.fields.size();
    // A record that is malformed but whose extent is known is refused on its
    // own and the walk goes on; where the extent is lost, the rest is refused.
    while (i < n) {
        // Taken and refused records count together toward kMaxBatchRecords, so a run of bad
        // records also ends the walk; the remaining lines become one refusal.
        if (b.records.size() + b.refused.size() >= kMaxBatchRecords) {
            b.refused.append(QStringLiteral("lines %1 to %2: beyond %3 records").arg(i).arg(n - 1).arg(kMaxBatchRecords));
            break;
        }
        const qsizetype start = i;
        // Fewer than 16 fields cannot hold even a record with no description, so the tail is
        // refused and the walk stops.
        if (n - i < 16) {
            b.refused.append(QStringLiteral("record at line %1 has only %2 lines").arg(start).arg(n - i));
            break;
        }
        const auto lines = parseInt32(m.field(i + 13));
        // The count must leave room for its lines plus the empty line and score. When it does not,
        // the start of the next record is unknown, so the walk stops. The quoted count is cut to
        // 20 characters.
        if (!lines || *lines < 0 || n - (i + 14) < qsizetype(*lines) + 2) {
            b.refused.append(QStringLiteral("record at line %1: description line count \"%2\" does not fit the batch; the rest of the batch is refused")
                                 .arg(start).arg(m.field(i + 13).left(20)));
            break;
        }
        const qsizetype end = i + 14 + *lines + 2;
        IndexRecord r;
        r.fileName = m.field(i);
        bool sizeOk = false;
        // The ok flag catches non-numeric and overflowing sizes; a negative size is refused below.
        r.fileSize = m.field(i + 1).toLongLong(&sizeOk);
        r.fileCode = m.field(i + 2);
        r.grade = m.field(i + 3);
        const auto user = parseInt32(m.field(i + 4));
        const auto state = parseInt32(m.field(i + 5));
        r.sort = m.field(i + 6);
        r.phase = m.field(i + 7);
        r.subject = m.field(i + 8);
        r.ken = m.field(i + 9);
        r.chubanshe = m.field(i + 10);
        r.zhang = m.field(i + 11);
        r.jie = m.field(i + 12);
        const qsizetype resumeAt = i + 14;
        // The score is the record's last field, and the field before it must be empty; both
        // positions come from the count.
        const auto score = parseInt32(m.field(end - 1));
        QString fault;
        // Only the first fault is reported, in this order: field formats (state 1 to 9, code at
        // most 256 characters), link-unsafe name or code, the description limit, then the tail.
        // The name is cut to 100 characters in the reason. Each of these refusals still knows end.
        if (!sizeOk || r.fileSize < 0 || !user || !state || *state < 1 || *state > 9 || r.fileName.isEmpty()
            || r.fileCode.isEmpty() || r.fileName.size() > kMaxFieldChars || r.fileCode.size() > 256)
            fault = QStringLiteral("is malformed");
        else if (const QString bad = linkFieldFault(r.fileName); !bad.isEmpty())
            fault = QStringLiteral("file name \"") + r.fileName.left(100) + QStringLiteral("\" ") + bad;
        else if (const QString badCode = linkFieldFault(r.fileCode); !badCode.isEmpty())
            fault = QStringLiteral("feature code ") + badCode;
        else if (*lines > kMaxResumeLines)
            fault = QStringLiteral("has %1 description lines, more than %2").arg(*lines).arg(kMaxResumeLines);
        else if (!m.field(end - 2).isEmpty() || !score)
            fault = QStringLiteral("lacks its empty line or score");
        // A refused record still moves i to end, so one bad record does not lose the records after
        // it.
        if (!fault.isEmpty()) {
            b.refused.append(QStringLiteral("record at line %1 ").arg(start) + fault);
            i = end;
            continue;
        }
        r.userId = *user;
        r.state = *state;
        r.resume = m.fields.mid(resumeAt, *lines);
        r.score = *score;
        i = end;
        b.records.append(r);
    }
    return b;
}

// The verb selects the form. A first login carries a token, local address and local port in
// exactly four fields. Any other verb is read as a returning login with computer ID, key, address
// and port in exactly five fields. Address and port stay unchecked text.
std::optional<ComputerLogin> parseComputerLogin(const Message &m, QString *why)
{
    ComputerLogin l;
    if (m.verb() == verb::kNodeFirstLogin) {
        if (m.fields.size() != 4 || tooLong(m.fields)) {
            *why = QStringLiteral("first computer login with %1 lines").arg(m.fields.size());
            return std::nullopt;
        }
        l.first = true;
        l.token = m.field(1);
        l.localAddress = m.field(2);
        l.localPort = m.field(3);
        return l;
    }
    const auto id = parseId(m.field(1));
    if (m.fields.size() != 5 || !id || tooLong(m.fields)) {
        *why = QStringLiteral("computer login with %1 lines").arg(m.fields.size());
        return std::nullopt;
    }
    l.computerId = *id;
    l.key = m.field(2);
    l.localAddress = m.field(3);
    l.localPort = m.field(4);
    return l;
}

// A code ending in "!" splits into an empty last part, so exactly five parts means four numbers of
// 1 to 19 characters of ASCII digits. Only the second and third numbers may start with '-'.
// Example: "1024!-3!7!88!" passes, while "1024!3!7!" (three numbers) and "-1!2!3!4!" (signed first
// number) fail.
bool isFeatureCode(const QString &code)
{
    if (code.isEmpty() || code.size() > 80 || !code.endsWith(u'!'))
        return false;
    const QStringList parts = code.split(u'!');
    if (parts.size() != 5)
        return false;
    for (int i = 0; i < 4; ++i) {
        const QString &p = parts[i];
        // j skips the sign, and j == p.size() catches both an empty part and a bare '-'.
        qsizetype j = (i == 1 || i == 2) && p.startsWith(u'-') ? 1 : 0;
        if (j == p.size() || p.size() > 19)
            return false;
        for (; j < p.size(); ++j) {
            if (p[j] < u'0' || p[j] > u'9')
                return false;
        }
    }
    return true;
}

// The fields are the verb, then the outcome (plus the update target when one is given), then 17
// profile fields from user ID to account class. Next come the description lines, spliced in
// without a count, and the second server last. Only that last position marks where the description
// ends.
QStringList loginOkReply(const Profile &p, const QString &secondServer, const QString &updateTarget)
{
    QStringList f{verb::kLoginReply};
    if (updateTarget.isEmpty()) {
        f << QStringLiteral("u_login_ok");
    } else {
        f << QStringLiteral("u_update_login_ok") << updateTarget;
    }
    f << QString::number(p.userId) << p.email << p.nickname << p.fullName << p.idCard << p.birthYear
      << p.birthMonth << p.birthDay << p.gender << p.province << p.city << p.district << p.school << p.duty
      << p.subject << p.telephone << p.accountClass;
    f << p.description;
    f << secondServer;
    return f;
}

// Two fields: the verb and the outcome text as given.
QStringList loginErrorReply(const QString &outcome)
{
    return {verb::kLoginReply, outcome};
}

QStringList mustUpdateReply(const QString &target)
{
    return {verb::kLoginReply, QStringLiteral("u_must_update"), target};
}

// With no info or no sources, the reply is the verb and "0" alone. Otherwise it carries the source
// count, size, score and nine text fields. Then come resume and note, each preceded by its line
// count, and finally four fields per source: id, address, port and NAT type.
QStringList searchReply(const std::optional<ResourceInfo> &info, const QList<SourceGroup> &sources)
{
    QStringList f{verb::kSearchReply};
    if (!info || sources.isEmpty()) {
        f << QStringLiteral("0");
        return f;
    }
    f << QString::number(sources.size());
    f << QString::number(info->fileSize) << QString::number(info->score) << info->subject << info->phase
      << info->chubanshe << info->grade << info->zhang << info->jie << info->ken << info->zhuanti << info->sort;
    f << QString::number(info->resume.size()) << info->resume;
    f << QString::number(info->note.size()) << info->note;
    for (const SourceGroup &s : sources)
        f << QString::number(s.id) << s.address << QString::number(s.port) << QString::number(s.natType);
    return f;
}

// Name and code go in unescaped between '|' separators, so a '|' inside either would shift the
// link's fields; linkFieldFault refuses such text in batch records.
QString resourceLink(const QString &fileName, const QString &fileCode)
{
    return QStringLiteral("Zorvan://1|") + fileName + u'|' + fileCode + QStringLiteral("|/");
}

} // namespace zv::server
