// Arbitrary bytes as the small files the client and the serving node read:
// syslofile.ls, filetype.ls, useridinfo.ls, the remembered-account lists,
// nat_type.log, pc.dll, quyu.obj, deploy.ini, dir.obj and web_recorder.set.
// The first byte picks the file; where a value comes with it (a user ID, a
// province, a key), it stands before the first 0x1E and the file's bytes
// after it. Every loader must take whatever it finds, and what a writer puts
// back must read back as written, with the lines it does not own untouched.
#include "client/core/loginlogic.h"
#include "client/core/regions.h"
#include "client/core/settingsfiles.h"
#include "common/deploy.h"
#include "common/nat/natlog.h"
#include "common/nat/nattype.h"
#include "node/identity.h"
#include "platform/textcodec.h"
#include "platform/textfile.h"

#include "fuzz/fuzzkit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace zv;
using namespace zv::client;

namespace {

using fuzz::check;
using fuzz::writeFile;

// In memory where there is a tmpfs: the writers sync every file they replace.
QTemporaryDir &folder()
{
    return fuzz::scratchFolder("zorvan-files-fuzz");
}

QString pathOf(const char *name)
{
    return folder().path() + u'/' + QString::fromLatin1(name);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList linesOf(const QString &path)
{
    const auto lines = platform::readLines(path);
    check(lines.has_value(), "a small file could not be read as lines");
    return *lines;
}

// A one-line value as the programs hold it: decoded text without line breaks
// or NULs (a field of the control channel cannot carry them).
QString lineValue(QByteArrayView bytes)
{
    QString v = platform::fromAnsi(bytes);
    v.remove(u'\r');
    v.remove(u'\n');
    v.remove(QChar(0));
    return v;
}

bool isPrefix(const QStringList &head, const QStringList &all)
{
    return head.size() <= all.size() && all.mid(0, head.size()) == head;
}

// syslofile.ls: every reader gets the same values; a file written from what
// was read reads back unchanged after one round; writing the automatic login
// replaces lines 0 to 3 and keeps the rest.
void settingsFile(QByteArrayView bytes)
{
    const QString dir = folder().path() + QStringLiteral("/computer/");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("syslofile.ls");
    const QString fallback = QStringLiteral("/home/t/下载资源/");
    writeFile(path, bytes);
    const auto s1 = SettingsFile::load(path);
    check(s1.has_value(), "syslofile.ls could not be loaded");
    check(s1->maxDownloads() >= 1 && s1->maxDownloads() <= 20, "maximum downloads outside 1 to 20");
    const QString folderRead = s1->downloadFolder(fallback);
    check(!folderRead.isEmpty() && folderRead.endsWith(u'/'), "download folder empty or without its slash");

    const StartupSettings st = loadOrCreateSettings(dir, fallback);
    check(!st.created && readFile(path) == bytes, "the start-up read changed an existing settings file");
    check(st.maxDownloads == s1->maxDownloads() && st.downloadFolder == folderRead, "start-up and loader disagree");
    const LoginPrefill p = loginPrefill(path, fallback);
    check(!p.created && readFile(path) == bytes, "the login prefill changed an existing settings file");
    check(p.account == s1->lines[kSetAccount] && p.password == s1->lines[kSetPassword]
              && p.autoLogin == s1->autoLogin() && p.maxDownloads == st.maxDownloads && p.downloadFolder == folderRead,
          "login prefill and loader disagree");

    const QString p2 = dir + QStringLiteral("two.ls");
    const QString p3 = dir + QStringLiteral("three.ls");
    check(s1->save(p2), "settings not saved");
    const auto s2 = SettingsFile::load(p2);
    check(s2.has_value(), "saved settings not loaded");
    for (int i = 0; i < kSettingsLines; ++i) {
        if (i != kSetAccount && i != kSetPassword)
            check(s2->lines[i] == s1->lines[i], "a plain settings line changed on saving");
    }
    check(s2->save(p3), "settings not saved");
    const auto s3 = SettingsFile::load(p3);
    check(s3.has_value() && s3->lines == s2->lines && readFile(p3) == readFile(p2), "saved settings do not read back");
    for (int i : {kSetAccount, kSetPassword}) {
        const QByteArray stored = shiftEncode(s2->lines[i]);
        check(!stored.contains('\0') && !stored.contains('\r') && !stored.contains('\n'), "a shifted value holds a line break");
        check(shiftDecode(stored) == s2->lines[i], "a shifted value does not decode");
    }

    const bool byId = bytes.size() % 2;
    check(writeAutoLogin(p2, byId, s2->lines[kSetPassword], s2->lines[kSetAccount]), "automatic login not written");
    const auto s4 = SettingsFile::load(p2);
    check(s4.has_value() && s4->autoLogin() && s4->lines[kSetLoginKind] == (byId ? QStringLiteral("ID") : QStringLiteral("EMAIL"))
              && s4->lines[kSetAccount] == s2->lines[kSetPassword] && s4->lines[kSetPassword] == s2->lines[kSetAccount],
          "the automatic login does not read back");
    for (int i = kSetAutorun; i < kSettingsLines; ++i)
        check(s4->lines[i] == s2->lines[i], "writing the automatic login changed another line");
    QFile::remove(p2);
    QFile::remove(p3);
}

// filetype.ls: the client and the node read the same list, and neither
// rewrites a list that exists.
void fileTypes(QByteArrayView bytes)
{
    const QString path = pathOf("filetype.ls");
    writeFile(path, bytes);
    const QStringList lines = linesOf(path);
    check(loadOrCreateFileTypes(path) == lines, "the client's file types are not the file's lines");
    check(node::ensureFileTypes(path) == lines, "the node's file types are not the file's lines");
    check(readFile(path) == bytes, "reading the file types changed the file");
    for (const QString &t : lines)
        check(!t.contains(u'\r') && !t.contains(u'\n'), "a file type holds a line break");
}

// useridinfo.ls: a user is recorded once; recording appends.
void libraryUsers(const QString &id, QByteArrayView bytes)
{
    const QString path = pathOf("useridinfo.ls");
    writeFile(path, bytes);
    const QStringList before = linesOf(path);
    const bool first = recordLibraryUser(path, id);
    check(first == !before.contains(id), "a user counted as new although listed, or the reverse");
    if (!first)
        check(readFile(path) == bytes, "recording a listed user changed the file");
    const QStringList after = linesOf(path);
    check(after.contains(id), "the recorded user is not in the file");
    check(isPrefix(before, after), "recording a user changed the users before it");
    check(!recordLibraryUser(path, id), "a user recorded twice counts as new again");
}

// inforuserm.ls / inforuserd.ls: remembering appends, once.
void remembered(const QString &value, bool allowEmpty, bool missing, QByteArrayView bytes)
{
    const QString path = pathOf("inforuserd.ls");
    QFile::remove(path);
    if (!missing)
        writeFile(path, bytes);
    const QStringList before = loadRemembered(path);
    check(remember(path, value, allowEmpty), "remembering failed");
    const QStringList after = loadRemembered(path);
    if (!value.isEmpty() || (missing && allowEmpty))
        check(after.contains(value), "the remembered value is not listed");
    check(isPrefix(before, after), "remembering changed the values before it");
    check(after.size() <= before.size() + 1, "remembering added more than one line");
    check(remember(path, value, allowEmpty) && loadRemembered(path) == after, "remembering twice changed the list");
}

// nat_type.log: each writer owns one line; the other one's line stays.
void natLog(QByteArrayView bytes)
{
    const QString path = pathOf("nat_type.log");
    writeFile(path, bytes);
    const QStringList before = linesOf(path);
    const auto type = nat::readStoredNatType(path);
    if (type)
        check(nat::isValidNatType(*type), "a stored NAT type outside 0 to 6");
    const bool busy = nat::readLibraryBusyFlag(path);
    const int flag = bytes.isEmpty() ? 1 : int(quint8(bytes[0]) % 3);

    check(nat::writeLibraryBusyFlag(path, flag), "busy flag not written");
    const QStringList afterFlag = linesOf(path);
    check(nat::readLibraryBusyFlag(path) == (flag == 1), "the busy flag does not read back");
    check(nat::readStoredNatType(path) == type, "writing the busy flag changed the NAT type");
    check(afterFlag.size() == std::max<qsizetype>(before.size(), 3), "writing the busy flag changed the line count");
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (i != nat::kBusyFlagLine)
            check(afterFlag[i] == before[i], "writing the busy flag changed another line");
    }

    const int newType = bytes.size() % 7;
    check(nat::writeStoredNatType(path, newType), "NAT type not written");
    check(nat::readStoredNatType(path) == newType, "the NAT type does not read back");
    check(nat::readLibraryBusyFlag(path) == (flag == 1), "writing the NAT type changed the busy flag");
    const QStringList afterType = linesOf(path);
    for (qsizetype i = 0; i < afterFlag.size(); ++i) {
        if (i != nat::kNatTypeLine)
            check(afterType[i] == afterFlag[i], "writing the NAT type changed another line");
    }
    (void)busy;

    // The client's own writer of the flag: line 2 when the file has it, else
    // a new last line.
    writeFile(path, bytes);
    check(setLibraryBusyFlag(path, QStringLiteral("1")), "busy flag not set");
    const QStringList set = linesOf(path);
    if (before.size() > 2)
        check(set.size() == before.size() && set[2] == u"1", "the client's busy flag is not in line 2");
    else
        check(set.size() == before.size() + 1 && set.last() == u"1", "the client's busy flag is not the new last line");
}

// pc.dll: whatever the file holds, an identity saved into it reads back and
// the lines the node does not own stay.
void identity(const QString &key, QByteArrayView bytes)
{
    const QString path = pathOf("pc.dll");
    writeFile(path, bytes);
    const QStringList before = linesOf(path);
    const node::IdentityLoad load = node::loadIdentity(path);
    check(load.identity.has_value() == load.error.isEmpty(), "an identity and an error, or neither");
    if (load.identity) {
        check(load.identity->computerId >= 0, "a negative computer id");
        check(before.size() >= 5 && load.identity->computerKey == before[4], "the key is not line 4");
    }
    const qint32 id = qint32(quint32(bytes.size()) * 2654435761u % 2147483647u);
    check(node::saveIdentity(path, {id, key}), "identity not saved");
    const node::IdentityLoad again = node::loadIdentity(path);
    check(again.identity && again.identity->computerId == id && again.identity->computerKey == key,
          "a saved identity does not read back");
    const QStringList after = linesOf(path);
    check(after.size() == std::max<qsizetype>(before.size(), 5), "saving the identity changed the line count");
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (i != 3 && i != 4)
            check(after[i] == before[i], "saving the identity changed another line");
    }
}

// quyu.obj: the cities of a province are the first run of its lines.
void regions(const QString &province, QByteArrayView bytes)
{
    const QString path = pathOf("quyu.obj");
    writeFile(path, bytes);
    const QStringList lines = linesOf(path);
    QStringList provinces = provinceList();
    provinces << province;
    for (const QString &p : std::as_const(provinces)) {
        const QStringList cities = citiesOf(path, p);
        check(cities == citiesOf(lines, p), "the file and its lines give different cities");
        if (p.isEmpty()) {
            check(cities.isEmpty(), "cities of no province");
            continue;
        }
        const QString head = p + u' ';
        qsizetype first = -1;
        for (qsizetype i = 0; i < lines.size() && first < 0; ++i) {
            if (lines[i].startsWith(head) && lines[i].indexOf(u' ') == p.size())
                first = i;
        }
        if (first < 0) {
            check(cities.isEmpty(), "cities of a province the file does not name");
            continue;
        }
        check(first + cities.size() <= lines.size(), "more cities than lines");
        for (qsizetype i = 0; i < cities.size(); ++i)
            check(lines[first + i] == head + cities[i], "a city is not the rest of its province's line");
        const qsizetype after = first + cities.size();
        check(after == lines.size() || !lines[after].startsWith(head) || lines[after].indexOf(u' ') != p.size(),
              "the run of a province's cities stops early");
    }
}

// deploy.ini: ports stay valid, texts stay non-empty, and what is saved
// loads back the same.
void deployIni(QByteArrayView bytes)
{
    const QString path = pathOf("deploy.ini");
    writeFile(path, bytes);
    const DeployConfig c = DeployConfig::load(path);
    check(c.tcpPort >= 1 && c.udpPort >= 1, "a port of 0");
    check(!c.serverAddress.isEmpty() && !c.serverHost.isEmpty() && !c.portalUrl.isEmpty(), "an empty deployment value");
    for (const QString &a : c.localAddresses)
        check(!a.isEmpty() && a == a.trimmed() && !a.contains(u','), "a local address empty, padded or holding a comma");
    const QString path2 = pathOf("deploy2.ini");
    QFile::remove(path2);
    check(c.save(path2), "deployment values not saved");
    const DeployConfig d = DeployConfig::load(path2);
    check(d.serverAddress == c.serverAddress && d.serverHost == c.serverHost && d.tcpPort == c.tcpPort
              && d.udpPort == c.udpPort && d.portalUrl == c.portalUrl && d.localAddresses == c.localAddresses,
          "saved deployment values do not load back");
    QFile::remove(path2);

    // dir.obj and web_recorder.set are only made to exist.
    const QString marker = pathOf("dir.obj");
    writeFile(marker, bytes);
    check(ensureEmptyFile(marker) && readFile(marker) == bytes, "an existing dir.obj was changed");
    QFile::remove(marker);
    check(ensureEmptyFile(marker) && QFile::exists(marker) && readFile(marker).isEmpty(), "a missing dir.obj was not made empty");
    QFile::remove(marker);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    check(folder().isValid(), "no temporary folder");
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = rest.indexOf('\x1e');
    const QByteArrayView value = cut < 0 ? QByteArrayView() : rest.first(cut);
    const QByteArrayView file = cut < 0 ? rest : rest.sliced(cut + 1);
    switch (data[0] % 8) {
    case 0: settingsFile(rest); break;
    case 1: fileTypes(rest); break;
    case 2: libraryUsers(lineValue(value), file); break;
    case 3: remembered(lineValue(value), data[0] & 0x10, data[0] & 0x20, file); break;
    case 4: natLog(rest); break;
    case 5: identity(lineValue(value), file); break;
    case 6: regions(lineValue(value), file); break;
    default: deployIni(rest); break;
    }
    return 0;
}
