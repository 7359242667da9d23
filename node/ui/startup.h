#pragma once
// What keeps the node from starting or from serving, told to the person at
// the computer. The node runs in the background, so a line on standard error
// alone is seen by nobody: where the platform has a screen someone looks at,
// each problem is also shown in a message box (through the message seam).
#include "node/identity.h"

#include <QString>
#include <optional>

namespace zv::store {
class Database;
}

namespace zv::node {

enum class StartupProblem {
    IdentityMissing,    // no pc.dll: the node cannot start
    IdentityDamaged,    // pc.dll unreadable or malformed: the node cannot start
    LibraryUnavailable, // local.res cannot be created or opened: the node cannot start
    NoUdpPort,          // no UDP port from 3300 to 3999: the node runs but cannot serve files
};

struct StartupNotice {
    QString caption;
    QString text;
};

// The caption and text of the message box for problem; path names the file
// concerned (not used for NoUdpPort).
StartupNotice startupNotice(StartupProblem problem, const QString &path = {});

// True when the platform shows windows to a person (not offscreen or minimal,
// which the node runs on where there is no display).
bool platformHasVisibleScreen();

// Writes "Zorvan_C: " + detail to standard error and, when showBox, shows the
// notice of problem as an error box.
void reportStartupProblem(StartupProblem problem, const QString &path, const QString &detail, bool showBox);

// Reads pc.dll, writes filetype.ls when missing and creates or opens local.res
// in directory (trailing "/"). On failure reports the problem and returns
// nothing; the program then ends with exit code 1.
std::optional<ComputerIdentity> openNodeFiles(const QString &directory, store::Database &db, bool showBox);

} // namespace zv::node
