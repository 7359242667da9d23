#pragma once
// Folders the programs use. Folders always carry a trailing "/".
#include <QString>
#include <QStringList>

namespace zv::platform {

// Appends "/" when the text does not end in one (the empty text stays empty).
QString withTrailingSlash(const QString &folder);
// The folder without trailing "/" ("/" itself stays "/").
QString withoutTrailingSlash(QString folder);

// The user's home folder, with a trailing "/". HOME is honoured so tests can
// give each run its own.
QString homeFolder();

// The default download folder: home folder + "下载资源/".
QString defaultDownloadFolder();

// Home folder + "zorvan/" + name (the files the other platform kept under c:\zorvan\).
QString zorvanHomePath(const QString &name);

// The backup folder: home folder + "zorvan_backup/".
QString backupFolder();

// The folder of the running program, with a trailing "/".
QString programDirectory();

// The folder above folder, with a trailing "/" (the node runs from the
// installation's computer/ folder; its installation is the folder above).
QString parentFolder(const QString &folder);

// Where the programs keep their data.
//
// A program directory the user can write to (the developer layout, an
// installation in the user's own folders) holds the data itself, as always.
// An installation the user cannot write to (a package under /usr/lib/zorvan)
// keeps each user's data in userDataDirectory() instead, laid out like the
// program directory and seeded from the defaults installed there. The client
// passes its own folder, the node the folder above its computer/ folder, so
// both arrive at the same data directory.

// $XDG_DATA_HOME/zorvan/ when XDG_DATA_HOME is an absolute path, else the
// home folder + ".local/share/zorvan/".
QString userDataDirectory();

// The installed defaults a per-user data directory is seeded with, relative
// to the program directory; a name ending in "/" is a folder copied whole.
const QStringList &installedDefaults();

// A file the programs only read and an administrator maintains in the
// installation (computer/deploy.ini, a link to /etc/zorvan/deploy.ini in the
// package): the user's own copy in the data directory when there is one, else
// the installed file, so that a change to the installed file reaches every
// user. name is relative to both directories.
QString installedOrUserFile(const QString &programDirectory, const QString &dataDirectory, const QString &name);

// Copies every installed default that programDirectory holds and dataDirectory
// lacks; a file the data directory already has is never replaced. Creates the
// data directory and its computer/ folder. Returns the number of files copied.
int seedDataDirectory(const QString &programDirectory, const QString &dataDirectory);

// True when the current user may create, replace and delete files in folder
// and, where it exists, in its computer/ folder.
bool programDirectoryWritable(const QString &folder);

// The rule, with the writability answer given: programDirectory when it is
// writable, else userDataDirectory() after seeding it from programDirectory.
QString dataDirectory(const QString &programDirectory, bool programDirectoryIsWritable);

// The rule for the running user: dataDirectory(programDirectory,
// programDirectoryWritable(programDirectory)). Always with a trailing "/".
QString dataDirectory(const QString &programDirectory);

// Free bytes of the volume holding path; -1 when unknown.
qint64 freeDiskSpace(const QString &path);

} // namespace zv::platform
