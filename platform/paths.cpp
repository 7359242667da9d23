/*
 * Derives the program's folders and decides where its data files live. When the program directory,
 * and its computer subfolder if present, can be written, data stays there. Otherwise data goes to
 * the user's XDG data folder, which is seeded with copies of any installed defaults it lacks.
 * installedOrUserFile prefers the user's copy of a file over the installed one. Folder results end
 * in "/", so names are joined by plain concatenation.
 */
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <unistd.h>

namespace zv::platform {

QString withTrailingSlash(const QString &folder)
{
    // Empty input stays empty instead of becoming "/".
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

QString withoutTrailingSlash(QString folder)
{
    // Stops at one character, so "/" and "///" both give "/", and "/a//" gives "/a".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QString homeFolder()
{
    return withTrailingSlash(QDir::homePath());
}

QString defaultDownloadFolder()
{
    return homeFolder() + QStringLiteral("下载资源/");
}

QString zorvanHomePath(const QString &name)
{
    return homeFolder() + QStringLiteral("zorvan/") + name;
}

QString backupFolder()
{
    return homeFolder() + QStringLiteral("zorvan_backup/");
}

QString programDirectory()
{
    return withTrailingSlash(QCoreApplication::applicationDirPath());
}

QString parentFolder(const QString &folder)
{
    // "/opt/app" and "/opt/app/" both give "/opt/".
    return withTrailingSlash(QDir::cleanPath(withTrailingSlash(folder) + QStringLiteral("..")));
}

QString userDataDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // Relative values are invalid and ignored, as the XDG rules ask.
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg)
                             ? withTrailingSlash(QDir::cleanPath(xdg))
                             : homeFolder() + QStringLiteral(".local/share/");
    return base + QStringLiteral("zorvan/");
}

const QStringList &installedDefaults()
{
    // Names ending in "/" are folders, copied whole with their subfolders.
    static const QStringList names{
        QStringLiteral("computer/pc.dll"),      QStringLiteral("computer/chubanshe.res"),
        QStringLiteral("computer/filetype.ls"), QStringLiteral("quyu.obj"),
        QStringLiteral("help/"),
    };
    return names;
}

namespace {
// Copies one file unless target exists; the copy is the user's own, so it
// stays writable even when the installed file is not.
bool seedFile(const QString &source, const QString &target)
{
    // Never overwrites an existing target and skips a source that is not a regular file; both
    // count as not copied.
    if (QFileInfo::exists(target) || !QFileInfo(source).isFile())
        return false;
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy writes a temporary file beside the target and renames it, so
    // an interrupted first start leaves no half-written file behind.
    if (!QFile::copy(source, target))
        return false;
    // Owner read and write are added to whatever permissions the copy received.
    QFile(target).setPermissions(QFile(target).permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
} // namespace

QString installedOrUserFile(const QString &programDirectory, const QString &dataDirectory, const QString &name)
{
    const QString own = withTrailingSlash(dataDirectory) + name;
    // The user's copy is used whenever it exists.
    return QFileInfo::exists(own) ? own : withTrailingSlash(programDirectory) + name;
}

int seedDataDirectory(const QString &programDirectory, const QString &dataDirectory)
{
    const QString from = withTrailingSlash(programDirectory);
    const QString to = withTrailingSlash(dataDirectory);
    // The computer subfolder is created even when none of its files can be copied.
    QDir().mkpath(to + QStringLiteral("computer"));
    int copied = 0;
    for (const QString &name : installedDefaults()) {
        if (!name.endsWith(u'/')) {
            copied += seedFile(from + name, to + name) ? 1 : 0;
            continue;
        }
        const QDir source(from + name);
        if (!source.exists())
            continue;
        QDirIterator it(source.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // Relative paths are kept: help/a/b.html is copied to help/a/b.html under the data
            // directory.
            copied += seedFile(file, to + name + source.relativeFilePath(file)) ? 1 : 0;
        }
    }
    // Counts only the files copied by this call, so it is 0 once everything is present.
    return copied;
}

bool programDirectoryWritable(const QString &folder)
{
    const auto writable = [](const QString &path) {
        // Creating files in a directory needs both write and search permission.
        return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
    };
    const QString dir = withTrailingSlash(folder);
    if (dir.isEmpty() || !QFileInfo(dir).isDir() || !writable(dir))
        return false;
    const QString computer = dir + QStringLiteral("computer");
    // A missing computer subfolder does not count against the directory; an existing one must be
    // writable too.
    return !QFileInfo(computer).isDir() || writable(computer);
}

QString dataDirectory(const QString &programDirectory, bool programDirectoryIsWritable)
{
    if (programDirectoryIsWritable)
        return withTrailingSlash(programDirectory);
    const QString data = userDataDirectory();
    // Seeding runs on every call but copies only what is missing, so files already in the data
    // folder are left alone.
    seedDataDirectory(programDirectory, data);
    return data;
}

QString dataDirectory(const QString &programDirectory)
{
    return dataDirectory(programDirectory, programDirectoryWritable(programDirectory));
}

qint64 freeDiskSpace(const QString &path)
{
    QStorageInfo info(path);
    // An invalid path gives -1, which is distinct from a volume with 0 bytes free.
    if (!info.isValid())
        return -1;
    return info.bytesAvailable();
}

} // namespace zv::platform
