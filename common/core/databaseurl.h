#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "database.h"
#include "error.h"

namespace qlt::db {

// "postgresql://USER@HOST:PORT/DBNAME"; every part but the database name
// may be left out and then follows libpq's defaults.
struct DatabaseUrl {
    QString user;
    QString host;
    int port = 0;
    QString name;
};

// Refuses a URL with a password in it: passwords come from libpq's own
// means (PGPASSWORD, ~/.pgpass) or a prompt, never from a settings file.
bool ParseDatabaseUrl(const QString& text, DatabaseUrl* out, Error* error);
// The URL as messages show it.
QString RedactedUrl(const QString& url);

// Schemas of the two databases on a server.
QString ControlSchemaName();
QString DataSchemaName();

// The windows' choice: QUILLET_DATABASE, else [Database] URL= of the settings
// file; empty means the SQLite files.
QString ConfiguredDatabaseUrl(const QString& settingsFile);

// Every command-line tool: takes "--database URL" (or "--database=URL") out of
// args into *url; without it *url is QUILLET_DATABASE, possibly empty. False
// with a message when the option has no value.
bool TakeDatabaseOption(QStringList* args, QString* url, QString* error);

// The same for tools that parse their options with QCommandLineParser: the
// option to add, and the URL it gives (else QUILLET_DATABASE; empty: files).
QCommandLineOption DatabaseOption();
QString DatabaseUrlOption(const QCommandLineParser& parser);

// Opens the control and the data database: below workFolder (DB/NEBU.mdb,
// DB/QLT.mdb) when url is empty, else the two schemas the URL names, and
// adds what later versions added to the control tables. On failure neither
// stays open.
bool OpenDatabases(const QString& url, const QString& workFolder, Connection& control,
                   Connection& data, Error* error, const QString& password = QString());

// pg_dump of this PC, empty when it is not installed.
QString PgDumpProgram();
// Writes a custom-format dump of the whole database (both schemas) to
// destination, replacing it only once the new dump is complete and on disk.
bool DumpServerDatabase(const QString& url, const QString& destination, Error* error,
                        const QString& password = QString());

}  // namespace qlt::db
