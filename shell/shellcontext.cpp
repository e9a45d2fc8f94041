/*
 * Fills a ShellContext from program-wide settings and opens its two connections, either on a
 * PostgreSQL server when a URL is configured or on the two database files relative to the working
 * folder.
 */
#include "shellcontext.h"

#include "appinfo.h"
#include "databaseurl.h"
#include "schema.h"

namespace qlt::shell {

void InitGlobals(ShellContext& ctx) {
    ctx.version = VersionText();
    ctx.dataPath = DataDatabasePath();
    ctx.controlPath = ControlDatabasePath();
    // Values set beforehand are kept, as Main does with componentFolder and tests may do with
    // either field.
    if (ctx.componentFolder.isEmpty()) ctx.componentFolder = ComponentFolder();
    if (ctx.settingsFile.isEmpty()) ctx.settingsFile = SettingsFilePath();
    ctx.databaseUrl = db::ConfiguredDatabaseUrl(ctx.settingsFile);
}

// With a server URL, one call opens both connections. Otherwise the data file opens first, then
// the control file with its schema upgraded, and a failure at either later step closes both.
bool OpenDatabases(ShellContext& ctx, Error* error) {
    if (!ctx.databaseUrl.isEmpty())
        return db::OpenDatabases(ctx.databaseUrl, QString(), ctx.ControlConnection,
                                 ctx.DataConnection, error, ctx.databasePassword);
    if (!ctx.DataConnection.open(ctx.dataPath, error)) return false;
    if (!ctx.ControlConnection.open(ctx.controlPath, error) ||
        !db::UpgradeControlSchema(ctx.ControlConnection, error)) {
        ctx.ControlConnection.close();
        ctx.DataConnection.close();
        return false;
    }
    return true;
}

}  // namespace qlt::shell
