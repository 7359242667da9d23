#pragma once
// What the category wizard and the category properties dialog check before
// they close, and the wizard's preset name and folder. The windows only read
// their fields, call these and show the message; everything here runs
// without a window.
//
// Folders are compared as paths: "/a/b" and "/a/b/" are the same folder, and
// "/a/bc" does not lie inside "/a/b".
#include <QList>
#include <QString>
#include <QStringList>

namespace zv::client::library {

// The field that takes the focus after a refused check.
enum class FormField { None, Name, Folder, Phase, Subject };

// The outcome of a check: an empty message means the dialog may close.
struct FormCheck {
    QString message; // shown with the caption "提示" and an information icon
    FormField focus = FormField::None;

    bool ok() const { return message.isEmpty(); }
    static FormCheck refuse(QString text, FormField field) { return {std::move(text), field}; }
};

// ---------------------------------------------------------------------------
// Folders

// The folder cleaned of "." and ".." parts and doubled "/", with a trailing
// "/". The empty text stays empty.
QString normalFolder(const QString &folder);
bool sameFolder(const QString &a, const QString &b);
// True when inner lies below outer (not when it is outer itself).
bool folderBelow(const QString &inner, const QString &outer);
// Creates folder with any missing parents. False when it then does not exist
// or is not an absolute path (a relative one would land wherever the program
// was started). createdTop receives the outermost folder that this call
// created (empty when all existed), so that a refusal can take it back.
bool makeFolder(const QString &folder, QString *createdTop = nullptr);
// Removes top and the empty folders below it on the way to folder, which
// makeFolder created; folders that are not empty stay.
void unmakeFolder(const QString &folder, const QString &top);

// ---------------------------------------------------------------------------
// The category wizard "类别属性设置"

// Kinds of category: sub-categories by hand, from the textbook catalogue,
// from the sub-folders of the category's folder.
inline constexpr int kKindManual = 1;
inline constexpr int kKindTextbook = 2;
inline constexpr int kKindSubFolders = 3;

// The name the wizard is preset to: the nickname followed by "的分类资源", or
// "我的分类资源" when nobody is logged in, the user ID is "0" or the nickname
// is blank.
QString presetCategoryName(bool loggedIn, const QString &userId, const QString &nickname);
// The folder the wizard is preset to: baseFolder (the user's data folder,
// with a trailing "/") followed by the name.
QString presetCategoryFolder(const QString &baseFolder, const QString &name);
// The folder field after the name changed to name: while it still begins with
// baseFolder it becomes baseFolder + name; otherwise it stays as it is.
QString folderFollowingName(const QString &folder, const QString &baseFolder, const QString &name);

// One child of "本地资源", in tree order: a fixed node ("已下资源",
// "添加类别向导") or a category with its folder.
struct LocalChild {
    QString text;
    QString folder; // empty for a fixed node
    bool category = false;
};

struct WizardInput {
    QString name;   // as typed
    QString folder; // as typed
    int kind = kKindTextbook;
    QString phase;   // the selected phase, for kind 2
    QString subject; // the selected subject, for kind 2
};

// The checks of the wizard's "确定", in this order: "|" in the name, an empty
// name, for kind 2 a missing phase or subject, the folder (created with its
// parents, "路径名不合法!" when that fails), then for each child of
// "本地资源" the same text, or a category whose folder is the new folder or
// holds it. A refusal after the folder was created removes what was created.
FormCheck checkWizard(const WizardInput &input, const QList<LocalChild> &localChildren);

// ---------------------------------------------------------------------------
// The category properties dialog ("新建类别" / "类别属性")

struct PropertyInput {
    QString name;       // "类别名称："
    QString folderName; // "目录名称："
    QString pathLine;   // "目录路径："
    // The name the node has now: keeping it is no duplicate. Empty for a new
    // category, whose name is always checked against the siblings.
    QString ownName;
    QStringList siblingNames; // the texts of the watched node's children
};

// The folder-name field holds a whole folder (a category's folder) rather
// than one folder name when it holds the same text as the path line.
bool isWholeFolder(const PropertyInput &input);

// The checks of the dialog's "确定". Name and folder name are trimmed first
// and written back into input (for a whole folder the path line too; for a
// folder name the dialog sets its path line again); then "|" in the name, an empty name, the
// folder (a whole folder is created with its parents, "对应目录路径不合法!"
// when that fails; a folder name must not be empty, "." or "..", nor contain
// \/:*?"<>|), and a name that one of the siblings already has.
FormCheck checkProperties(PropertyInput &input);

// The path line for a folder name: base + folderName, where base is the
// folder part of the path line when the dialog opened (up to its last "/").
QString pathLineBase(const QString &pathLine);

} // namespace zv::client::library
