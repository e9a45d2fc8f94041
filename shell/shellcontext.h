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
    // A PostgreSQL server's URL; empty for the two files.
    QString databaseUrl;
    // Typed in at start-up when libpq found none; kept only in memory.
    QString databasePassword;
};

// Version text, the two database paths and the server's URL.
void InitGlobals(ShellContext& ctx);
// Opens both connections; on failure neither stays open.
bool OpenDatabases(ShellContext& ctx, Error* error);

}  // namespace qlt::shell
