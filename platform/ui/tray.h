#pragma once
// Whether the desktop has a system tray. Windows that hide to the tray ask
// here first: without a tray a hidden window could never be brought back, so
// they minimise instead. Tests replace the answer to run both ways.
#include <functional>

namespace zv::ui {

using TrayCheck = std::function<bool()>;

// True when the desktop shows tray icons (QSystemTrayIcon's answer unless a
// check was installed).
bool systemTrayAvailable();

// Replaces the check (an empty function restores the platform's answer).
// Returns the previous check.
TrayCheck setTrayCheck(TrayCheck check);

} // namespace zv::ui
