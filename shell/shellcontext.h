#pragma once

#include <QString>

#include "database.h"

namespace qlt::shell {

// What the start-up module holds for the whole run.
struct ShellContext {
    QString version;
    QString dataPath;     // relative to the working folder
    QString controlPath;  // relative to the working folder
    db::Connection DataConnection;
    db::Connection ControlConnection;
    QString selectedTitle;    // menu entry last run
    QString componentFolder;  // where component libraries are found
    QString settingsFile;
};

// Version text and the two database paths.
void InitGlobals(ShellContext& ctx);
// Opens both connections; on failure neither stays open.
bool OpenDatabases(ShellContext& ctx, Error* error);

}  // namespace qlt::shell
