/*
 * Answers whether a tray exists from a replaceable check held in one function-local static: an
 * installed function wins, and an empty one defers to QSystemTrayIcon.
 */
#include "platform/ui/tray.h"

#include <QSystemTrayIcon>
#include <utility>

namespace zv::ui {

namespace {
TrayCheck &trayCheck()
{
    static TrayCheck check;
    return check;
}
} // namespace

bool systemTrayAvailable()
{
    if (trayCheck())
        return trayCheck()();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

TrayCheck setTrayCheck(TrayCheck check)
{
    return std::exchange(trayCheck(), std::move(check));
}

} // namespace zv::ui
