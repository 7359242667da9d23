/*
 * Reports startup problems as a line on standard error and, on request, as a critical message box,
 * and opens the node's files in a fixed order: identity, file-type list, then the local library.
 * startupNotice picks the box text for each problem. reportStartupProblem always writes the detail
 * and shows the box only when asked. openNodeFiles stops at the first failure.
 */
#include "node/ui/startup.h"

#include "common/store/store.h"
#include "platform/ui/dialogs.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

namespace zv::node {

StartupNotice startupNotice(StartupProblem problem, const QString &path)
{
    const QString caption = QStringLiteral("Zorvan_C");
    switch (problem) {
    case StartupProblem::IdentityMissing:
        return {caption, QStringLiteral("资源服务程序无法启动：找不到计算机标识文件\n") + path
                             + QStringLiteral("\n\n请重新安装 Zorvan。")};
    case StartupProblem::IdentityDamaged:
        return {caption, QStringLiteral("资源服务程序无法启动：计算机标识文件已损坏或无法读取\n") + path
                             + QStringLiteral("\n\n请重新安装 Zorvan。")};
    case StartupProblem::LibraryUnavailable:
        return {caption, QStringLiteral("资源服务程序无法启动：无法打开本地资源库\n") + path
                             + QStringLiteral("\n\n请检查该文件是否已损坏、能否读写。")};
    case StartupProblem::NoUdpPort:
        return {caption, QStringLiteral("资源服务程序找不到可用的 UDP 端口（3300 至 3999 均已被占用），"
                                        "其他老师暂时无法从本机下载资源。\n\n"
                                        "请关闭占用这些端口的程序，然后重新登录 Zorvan。")};
    }
    // Reached only for a value outside the enum, and gives an empty text.
    return {caption, QString()};
}

bool platformHasVisibleScreen()
{
    const QString platform = QGuiApplication::platformName();
    // An empty platform name counts as having no screen, like the offscreen and minimal platforms.
    return !platform.isEmpty() && platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

void reportStartupProblem(StartupProblem problem, const QString &path, const QString &detail, bool showBox)
{
    std::fprintf(stderr, "Zorvan_C: %s\n", detail.toLocal8Bit().constData());
    // Flushed before a box that may block, so the line appears even while the box is open.
    std::fflush(stderr);
    if (!showBox)
        return;
    const StartupNotice notice = startupNotice(problem, path);
    ui::showMessage({nullptr, notice.caption, notice.text, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok});
}

std::optional<ComputerIdentity> openNodeFiles(const QString &directory, store::Database &db, bool showBox)
{
    const QString pcDll = directory + QStringLiteral("pc.dll");
    const IdentityLoad identity = loadIdentity(pcDll);
    if (!identity.identity) {
        // An identity file that exists but failed to load is reported as damaged; an absent one is
        // reported as missing.
        reportStartupProblem(QFileInfo::exists(pcDll) ? StartupProblem::IdentityDamaged
                                                      : StartupProblem::IdentityMissing,
                             pcDll, identity.error, showBox);
        return std::nullopt;
    }
    ensureFileTypes(directory + QStringLiteral("filetype.ls"));

    QString error;
    const QString library = directory + QStringLiteral("local.res");
    // If createLibrary fails, open is not attempted; either failure reports the library path with
    // its error text.
    if (!store::createLibrary(library, &error) || !db.open(library, &error)) {
        reportStartupProblem(StartupProblem::LibraryUnavailable, library,
                             QStringLiteral("cannot open %1: %2").arg(library, error), showBox);
        return std::nullopt;
    }
    return identity.identity;
}

} // namespace zv::node
