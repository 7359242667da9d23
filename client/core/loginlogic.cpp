/*
 * Validates login form input, builds the login requests and turns the server's login reply into an
 * outcome, profile fields and detection server addresses. checkLoginInput returns the first
 * refusal, tied to a form control. parseLoginReply classifies a reply by its second field and its
 * length; a caller then passes an accepted reply to applyLoginOk, which fills ClientState, or a
 * rejected one to loginError, which picks the warning. The remaining functions keep lists of
 * remembered accounts in text files and read and write the auto-login lines of the settings file.
 */
#include "client/core/loginlogic.h"

#include "client/core/settingsfiles.h"
#include "common/verbs.h"
#include "platform/textfile.h"

#include <QFileInfo>

namespace zv::client {

namespace {

// The refusal is of kind Warning and names the form control it belongs to; field is read as
// Latin-1.
Refusal warning(const char *field, const QString &message)
{
    return {QString::fromLatin1(field), message, Refusal::Kind::Warning};
}

// Profile lines of "u_login_ok": user ID in line 2, fields 3 to 18,
// description 19 to n-3, second detection server n-2 (n counts the closing
// line, which the message does not hold).
constexpr int kUserIdLine = 2;
constexpr int kFirstProfileLine = 3;
constexpr int kLastFixedLine = 18;

} // namespace

// The checks run in order and the first failure wins, so an empty password is reported before a
// malformed ID. The ID is checked only for ID login: it must be a decimal integer and not "0", the
// ID that guestLoginRequest sends.
Check checkLoginInput(bool byId, const QString &id, const QString &email, const QString &password)
{
    if (byId && id.isEmpty())
        return warning("ComboBox1", QStringLiteral("用户ID不能为空!"));
    if (!byId && email.isEmpty())
        return warning("ComboBox2", QStringLiteral("E-mail不能为空!"));
    if (password.isEmpty())
        return warning("Edit1", QStringLiteral("密码不能为空!"));
    if (byId) {
        if (!isDecimalInteger(id))
            return warning("ComboBox1", QStringLiteral("用户ID 非法!"));
        if (id == QStringLiteral("0"))
            return warning("ComboBox1", QStringLiteral("没有此ID 的用户!"));
    }
    return std::nullopt;
}

// The fields are the login verb, the account kind ("ID" or "E_MAIL"), the account and the
// password, in that order.
QStringList loginRequest(bool byId, const QString &account, const QString &password)
{
    return {verb::kLogin, byId ? QStringLiteral("ID") : QStringLiteral("E_MAIL"), account, password};
}

// Guest login sends ID "0" with an empty password; checkLoginInput refuses "0" from the form, so
// this is the only request that carries it.
QStringList guestLoginRequest()
{
    return {verb::kLogin, QStringLiteral("ID"), QStringLiteral("0"), QString()};
}

LoginReply parseLoginReply(const Message &message)
{
    LoginReply r;
    // Any text in field 1 other than the six matched below leaves r with its default outcome.
    const QString outcome = message.field(1);
    // n counts the fields plus the closing line, so n >= 21 means at least 20 fields: a u_login_ok
    // with 20 fields is Ok, one with 19 is Malformed.
    const qsizetype n = message.fields.size() + 1;
    if (outcome == QStringLiteral("u_login_ok")) {
        r.outcome = n >= 21 ? LoginReply::Outcome::Ok : LoginReply::Outcome::Malformed;
    } else if (outcome == QStringLiteral("u_update_login_ok")) {
        // This needs one line more than u_login_ok because field 2 holds the target; 22 matches
        // the 21 + shift test of applyLoginOk with a shift of 1.
        r.outcome = n >= 22 ? LoginReply::Outcome::UpdateOk : LoginReply::Outcome::Malformed;
        r.target = message.field(2);
    } else if (outcome == QStringLiteral("u_must_update")) {
        // Only the target in field 2 is needed, so three fields (n = 4) are enough.
        r.outcome = n >= 4 ? LoginReply::Outcome::MustUpdate : LoginReply::Outcome::Malformed;
        r.target = message.field(2);
    } else if (outcome == QStringLiteral("pass_word error")) {
        r.outcome = LoginReply::Outcome::PasswordError;
    } else if (outcome == QStringLiteral("e_mail error")) {
        r.outcome = LoginReply::Outcome::EmailError;
    } else if (outcome == QStringLiteral("id error")) {
        r.outcome = LoginReply::Outcome::IdError;
    }
    return r;
}

bool applyLoginOk(ClientState &state, const Message &message, int shift, const QString &remoteAddress)
{
    const QStringList &f = message.fields;
    const qsizetype n = f.size() + 1;
    // A reply that is too short is refused before state is touched.
    if (n < 21 + shift)
        return false;
    // userId is reset first, so a login that is not a user login ends with ID "0" and the profile
    // left as it was.
    state.userId = QStringLiteral("0");
    if (state.loginState == kLoginUser) {
        state.userId = f.at(kUserIdLine + shift);
        // With shift 0, fields 3 to 18 fill profile[0..15]; with shift 1 the same entries come
        // from fields 4 to 19.
        for (int i = 0; i + kFirstProfileLine <= kLastFixedLine; ++i)
            state.profile[i] = f.at(kFirstProfileLine + shift + i);
        // The description runs from field 19 + shift up to the field before the last, joined with
        // CRLF. With 23 fields and shift 0, n = 24, so fields 19 to 21 form three lines. With
        // exactly 20 fields, last is 18 and first is 19, so the description is empty.
        const qsizetype first = kLastFixedLine + 1 + shift;
        const qsizetype last = n - 3;
        state.profile[kProfileDescription] = last >= first ? f.mid(first, last - first + 1).join(QStringLiteral("\r\n"))
                                                           : QString();
    }
    // The detection servers are set for every accepted login. The first is the address the reply
    // came from; the second is f.at(n - 2), which is the last field.
    state.firstDetectionServer = remoteAddress;
    state.secondDetectionServer = f.at(n - 2);
    return true;
}

std::optional<LoginError> loginError(LoginReply::Outcome outcome)
{
    // Only the three rejection outcomes yield an error: a short label plus a warning on the
    // control at fault. Every other outcome yields nothing.
    switch (outcome) {
    case LoginReply::Outcome::PasswordError:
        return LoginError{QStringLiteral("password"), warning("Edit1", QStringLiteral("您输入的密码错误!"))};
    case LoginReply::Outcome::EmailError:
        return LoginError{QStringLiteral("e-mail"), warning("ComboBox2", QStringLiteral("没有使用此E-mail的用户!"))};
    case LoginReply::Outcome::IdError:
        return LoginError{QStringLiteral("id"), warning("ComboBox1", QStringLiteral("没有此ID的用户!"))};
    default:
        return std::nullopt;
    }
}

QStringList loadRemembered(const QString &path)
{
    // A missing or unreadable file gives an empty list.
    return platform::readLines(path).value_or(QStringList());
}

// Appends value to the remembered list once. A missing file is created holding only value, unless
// value is empty and allowEmpty is false; then nothing is written and the result is true. For an
// existing file, an empty or already listed value changes nothing, and a read failure returns
// false without writing.
bool remember(const QString &path, const QString &value, bool allowEmpty)
{
    if (!QFileInfo::exists(path))
        return (allowEmpty || !value.isEmpty()) ? platform::writeLines(path, {value}) : true;
    auto lines = platform::readLines(path);
    if (!lines)
        return false;
    if (value.isEmpty() || lines->contains(value))
        return true;
    lines->append(value);
    return platform::writeLines(path, *lines);
}

bool writeAutoLogin(const QString &settingsPath, bool byId, const QString &account, const QString &password)
{
    // The current settings are loaded first, or a blank set when they cannot be read, so only the
    // four auto-login lines change. save shift-encodes the account and password lines.
    SettingsFile s = SettingsFile::load(settingsPath).value_or(SettingsFile::blank());
    s.lines[kSetAutoLogin] = QStringLiteral("true");
    s.lines[kSetLoginKind] = byId ? QStringLiteral("ID") : QStringLiteral("EMAIL");
    s.lines[kSetAccount] = account;
    s.lines[kSetPassword] = password;
    return s.save(settingsPath);
}

LoginPrefill loginPrefill(const QString &settingsPath, const QString &defaultFolder)
{
    LoginPrefill p;
    const auto s = SettingsFile::load(settingsPath);
    // When the settings cannot be loaded, the prefill uses 10 downloads and the default folder,
    // and a blank settings file is written. created reports whether that write succeeded.
    if (!s) {
        p.maxDownloads = 10;
        p.downloadFolder = defaultFolder;
        p.created = SettingsFile::blank().save(settingsPath);
        return p;
    }
    p.autoLogin = s->autoLogin();
    // Any kind other than "ID" means e-mail login. That includes the "EMAIL" written by
    // writeAutoLogin and an empty line.
    p.byId = s->lines[kSetLoginKind] == QStringLiteral("ID");
    p.account = s->lines[kSetAccount];
    p.password = s->lines[kSetPassword];
    // These go through SettingsFile's own range and fallback rules.
    p.maxDownloads = s->maxDownloads();
    p.downloadFolder = s->downloadFolder(defaultFolder);
    return p;
}

} // namespace zv::client
