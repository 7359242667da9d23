#pragma once
// Restoring the library from the backup folder: the database and the category
// table as the last real exit left them (zorvan_local.res and
// zorvan_dir_info.obj, written by makeBackupCopies).
#include <QString>

namespace zv::client::library {

class LocalLibrary;

inline const QString kBackupLibraryName = QStringLiteral("zorvan_local.res");
inline const QString kBackupCategoriesName = QStringLiteral("zorvan_dir_info.obj");

inline const QString kRestoreQuestion =
    QStringLiteral("此操作将会把当前的本地数据库恢复至最新备份过的数据库,是否继续?");
inline const QString kRestoreDone = QStringLiteral("恢复成功！");
inline const QString kRestoreFailed = QStringLiteral("数据库正在被使用中，无法恢复！");

struct RestoreOutcome {
    bool restored = false;
    QString message; // kRestoreDone or kRestoreFailed
    QString detail;  // why it failed, for the log
};

// Replaces computer/local.res (through the library's open connection, in one
// transaction) and computer/dir_info.obj with the backup copies. Either both
// are restored or neither: a backup that is missing, damaged or cannot be
// written leaves the current library and category table as they were. The
// serving node must be stopped meanwhile (the caller stops and restarts it).
RestoreOutcome restoreFromBackup(LocalLibrary &library, const QString &computerFolder, const QString &backupFolder);

} // namespace zv::client::library
