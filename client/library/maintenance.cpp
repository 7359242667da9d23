/*
 * Restores the library's database and its category table from the backup folder, after checking
 * that both backup copies exist and the library is open. The new category table is first copied to
 * a ".restore" file and renamed into place, with the old table kept aside as ".old". If the
 * database restore then fails, the old table can be put back. The ".old" file is deleted only
 * after both steps succeed, and every failure carries the same user message with its own detail
 * for the log.
 */
#include "client/library/maintenance.h"

#include "client/library/library.h"
#include "common/store/store.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>

namespace zv::client::library {

namespace {

// Every failure shows the user kRestoreFailed; only the detail differs, so the log tells the
// causes apart.
RestoreOutcome failed(const QString &detail)
{
    return {false, kRestoreFailed, detail};
}

} // namespace

RestoreOutcome restoreFromBackup(LocalLibrary &library, const QString &computerFolder, const QString &backupFolder)
{
    const QString computer = platform::withTrailingSlash(computerFolder);
    const QString backup = platform::withTrailingSlash(backupFolder);
    const QString backupLibrary = backup + kBackupLibraryName;
    const QString backupCategories = backup + kBackupCategoriesName;
    const QString categories = computer + QStringLiteral("dir_info.obj");
    const QString incoming = categories + QStringLiteral(".restore");
    const QString previous = categories + QStringLiteral(".old");

    if (!QFileInfo(backupLibrary).isFile())
        return failed(QStringLiteral("没有备份的数据库：") + backupLibrary);
    if (!QFileInfo(backupCategories).isFile())
        return failed(QStringLiteral("没有备份的类别表：") + backupCategories);
    if (!library.isOpen())
        return failed(QStringLiteral("本地数据库没有打开"));

    // The category table is put in place first, the old one kept aside, so
    // that a database that cannot be restored puts it back.
    QFile::remove(incoming);
    // QFile::copy does not overwrite an existing file, which is why a leftover ".restore" from an
    // earlier attempt was removed just before.
    if (!QFile::copy(backupCategories, incoming)) {
        QFile::remove(incoming);
        return failed(QStringLiteral("无法写入") + incoming);
    }
    const bool hadCategories = QFileInfo::exists(categories);
    QFile::remove(previous);
    // With no current category table nothing is moved aside, and putBack later only removes the
    // restored copy.
    if (hadCategories && !QFile::rename(categories, previous)) {
        QFile::remove(incoming);
        return failed(QStringLiteral("无法替换") + categories);
    }
    // Undoes the swap: drops whatever now sits at dir_info.obj and, if there was an old table,
    // renames ".old" back into place.
    auto putBack = [&] {
        QFile::remove(categories);
        if (hadCategories)
            QFile::rename(previous, categories);
    };
    // The target name is free at this point because the old table was moved to ".old" or never
    // existed.
    if (!QFile::rename(incoming, categories)) {
        QFile::remove(incoming);
        putBack();
        return failed(QStringLiteral("无法替换") + categories);
    }

    QString error;
    if (!store::restoreDatabase(library.database(), backupLibrary, &error)) {
        putBack();
        return failed(error);
    }
    // Only once both restores succeeded is the kept-aside table discarded.
    QFile::remove(previous);
    return {true, kRestoreDone, {}};
}

} // namespace zv::client::library
