/*
 * Implements the checks that the category wizard and the properties dialog run before they close,
 * together with the folder helpers they share. Folders are compared only after normalFolder has
 * turned them into cleaned paths with exactly one trailing "/", so a plain prefix test can decide
 * whether one lies inside another. makeFolder reports the outermost folder it had to create. When
 * a later test refuses, the checks hand that folder to unmakeFolder, so a refused dialog leaves
 * behind only folders that existed before. Each check returns the first refusal it meets, in the
 * order the header lists.
 */
#include "client/library/categoryforms.h"

#include "common/intake.h"

#include <QDir>
#include <QFileInfo>

namespace zv::client::library {

// --- folders -------------------------------------------------------------------

QString normalFolder(const QString &folder)
{
    // Kept empty because appending "/" would turn the empty text into the root folder.
    if (folder.isEmpty())
        return {};
    QString clean = QDir::cleanPath(folder);
    // cleanPath drops a trailing "/" except on "/" itself, so "/a//b/./" becomes "/a/b" and then
    // "/a/b/", while "/" stays "/".
    if (!clean.endsWith(u'/'))
        clean += u'/';
    return clean;
}

bool sameFolder(const QString &a, const QString &b)
{
    // Only a needs the test: a non-empty a always normalizes to something non-empty, so it cannot
    // equal an empty b, but two empty texts would compare equal.
    return !a.isEmpty() && normalFolder(a) == normalFolder(b);
}

bool folderBelow(const QString &inner, const QString &outer)
{
    if (inner.isEmpty() || outer.isEmpty())
        return false;
    const QString in = normalFolder(inner);
    const QString out = normalFolder(outer);
    // The trailing "/" on both sides stops "/a/bc/" from matching "/a/b/". The size test excludes
    // the folder itself, because equal texts have equal sizes.
    return in.size() > out.size() && in.startsWith(out);
}

bool makeFolder(const QString &folder, QString *createdTop)
{
    if (createdTop)
        createdTop->clear();
    // Relative paths are refused before anything is created, so nothing can land below the current
    // working directory.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    const QString clean = QDir::cleanPath(folder);
    // The outermost missing folder on the way down is the one this call makes.
    QString missing;
    // The loop walks up from the target until it reaches a folder that exists. Example: for
    // "/home/u/x/y" where only "/home/u" exists, missing ends as "/home/u/x". A top-level "/x"
    // stops at slash 0 with missing "/x".
    for (QString f = clean; !f.isEmpty() && !QFileInfo::exists(f);) {
        missing = f;
        const int slash = f.lastIndexOf(u'/');
        if (slash <= 0)
            break;
        f = f.left(slash);
    }
    // The result of mkpath is not used. Success is judged by whether the path is a folder
    // afterwards, so an existing folder counts as made, and a file of that name fails.
    QDir().mkpath(clean);
    const bool made = QFileInfo(clean).isDir();
    // createdTop is filled only on success, so a failed call leaves it cleared and gives a later
    // unmakeFolder nothing to remove.
    if (made && createdTop && !missing.isEmpty())
        *createdTop = missing;
    return made;
}

void unmakeFolder(const QString &folder, const QString &top)
{
    // An empty top means makeFolder created nothing, so nothing is removed.
    if (top.isEmpty())
        return;
    const QString cleanTop = QDir::cleanPath(top);
    QString f = QDir::cleanPath(folder);
    // Only a folder at or below top is touched, so a folder and top that do not belong together
    // remove nothing.
    if (f != cleanTop && !folderBelow(f, cleanTop))
        return;
    for (;;) {
        // rmdir fails on a folder that is not empty. That ends the walk and leaves this folder and
        // every folder above it in place.
        if (!QDir().rmdir(f))
            return;
        if (f == cleanTop)
            return;
        // Goes up one level. Because f lies below top, the walk reaches top and stops there.
        f = f.left(f.lastIndexOf(u'/'));
    }
}

// --- the category wizard ----------------------------------------------------------

QString presetCategoryName(bool loggedIn, const QString &userId, const QString &nickname)
{
    if (!loggedIn || userId == u"0" || trimName(nickname).isEmpty())
        return QStringLiteral("我的分类资源");
    return nickname + QStringLiteral("的分类资源");
}

QString presetCategoryFolder(const QString &baseFolder, const QString &name)
{
    return baseFolder + name;
}

QString folderFollowingName(const QString &folder, const QString &baseFolder, const QString &name)
{
    // The test is a plain text prefix. Once the user edits the folder away from baseFolder, later
    // name changes leave it alone.
    if (!baseFolder.isEmpty() && folder.startsWith(baseFolder))
        return baseFolder + name;
    return folder;
}

FormCheck checkWizard(const WizardInput &input, const QList<LocalChild> &localChildren)
{
    // The first failing test decides both the message and the field that gets the focus. The
    // folder is made only after the name and catalogue tests pass, so those refusals create
    // nothing.
    if (input.name.contains(u'|'))
        return FormCheck::refuse(QStringLiteral("类别名中不能包含(|)字符!"), FormField::Name);
    if (input.name.isEmpty())
        return FormCheck::refuse(QStringLiteral("类别名不能为空!"), FormField::Name);
    // Without both the catalogue holds no textbook to build sub-categories from.
    if (input.kind == kKindTextbook) {
        if (input.phase.isEmpty())
            return FormCheck::refuse(QStringLiteral("请选择学段和学科!"), FormField::Phase);
        if (input.subject.isEmpty())
            return FormCheck::refuse(QStringLiteral("请选择学段和学科!"), FormField::Subject);
    }
    QString created;
    // The folder stays created when every test passes; created keeps only what this call made.
    if (!makeFolder(input.folder, &created))
        return FormCheck::refuse(QStringLiteral("路径名不合法!"), FormField::Folder);

    FormCheck refusal;
    // Only the first refusing child counts. For any one child, a matching name is tested before
    // its folder.
    for (const LocalChild &child : localChildren) {
        if (child.text == input.name) {
            refusal = FormCheck::refuse(QStringLiteral("类别名(") + input.name + QStringLiteral(")已存在!请重新输入类别名称。"),
                                        FormField::Name);
            break;
        }
        // Fixed nodes have no folder and skip this test. The new folder is refused when it is a
        // category's folder or lies inside one.
        if (child.category && !child.folder.isEmpty()
            && (sameFolder(child.folder, input.folder) || folderBelow(input.folder, child.folder))) {
            refusal = FormCheck::refuse(QStringLiteral("目录名称已被类别(") + child.text
                                            + QStringLiteral(")关联,请重新选择目录!"),
                                        FormField::Folder);
            break;
        }
    }
    // Any refusal after the folder was made removes what this call created, back to the outermost
    // new folder.
    if (!refusal.ok())
        unmakeFolder(input.folder, created);
    return refusal;
}

// --- the category properties dialog ---------------------------------------------------

bool isWholeFolder(const PropertyInput &input)
{
    return input.folderName == input.pathLine;
}

QString pathLineBase(const QString &pathLine)
{
    QString path = pathLine;
    // Trailing slashes are chopped, but a lone "/" is kept. For example, "/d/a/b/" becomes
    // "/d/a/b" and its base is "/d/a/". A text without "/" gives an empty base.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const int slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

FormCheck checkProperties(PropertyInput &input)
{
    // This is decided on the untrimmed texts before trimming, so a whole folder typed with blanks
    // around it is still recognized and its path line is then set to the trimmed text.
    const bool whole = isWholeFolder(input);
    input.name = trimName(input.name);
    input.folderName = trimName(input.folderName);
    if (whole)
        input.pathLine = input.folderName;

    if (input.name.contains(u'|'))
        return FormCheck::refuse(QStringLiteral("类别名中不能包含(|)字符!"), FormField::Name);
    if (input.name.isEmpty())
        return FormCheck::refuse(QStringLiteral("类别名不能为空!"), FormField::Name);

    QString created;
    if (whole) {
        // Only a whole folder is created here. A single folder name is just validated, because its
        // path line is rebuilt by the dialog.
        if (!makeFolder(input.folderName, &created))
            return FormCheck::refuse(QStringLiteral("对应目录路径不合法!"), FormField::Folder);
    } else {
        // This is the same set of characters that catalogueFolderName removes.
        static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
        for (const QChar c : input.folderName)
            if (forbidden.contains(c))
                return FormCheck::refuse(QStringLiteral("文件夹名中不能包含\\/:*?<>|等字符!"), FormField::Folder);
        // An empty name would bind the sub-category to its parent's folder,
        // "." and ".." to that folder or the one above.
        if (input.folderName.isEmpty())
            return FormCheck::refuse(QStringLiteral("目录名称不能为空!"), FormField::Folder);
        if (input.folderName == u"." || input.folderName == u"..")
            return FormCheck::refuse(QStringLiteral("目录名称不合法!"), FormField::Folder);
    }

    // A sub-category that keeps its current name is not its own duplicate. A new category has an
    // empty ownName, so its name is always checked.
    const bool keepsOwnName = !input.ownName.isEmpty() && input.name == input.ownName;
    if (!keepsOwnName && input.siblingNames.contains(input.name)) {
        // In the folder-name case created is empty, so this removes nothing; for a whole folder it
        // takes back what makeFolder made.
        unmakeFolder(input.folderName, created);
        return FormCheck::refuse(QStringLiteral("类别名(") + input.name + QStringLiteral(")已存在!"), FormField::Name);
    }
    return {};
}

} // namespace zv::client::library
