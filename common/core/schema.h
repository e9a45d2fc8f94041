#pragma once

#include <QList>
#include <QString>

#include "database.h"
#include "error.h"

namespace qlt::db {

// The five columns every data table starts with, in this order.
QList<FieldInfo> FixedDataColumns();
// A user column as the table designer adds it (memo).
FieldInfo UserColumn(const QString& name);

// Creates an empty database file; fails when the file exists.
bool CreateDatabaseFile(const QString& path, Error* error);

// The control tables with the menu rows of all components.
bool CreateControlSchema(Connection& c, Error* error);
// Adds what later versions added to the control tables of an older file
// (the connection and sign-in settings of メールアカウント); does nothing when present.
bool UpgradeControlSchema(Connection& c, Error* error);
// The tables of the kept mails (in a file of their own), made when missing.
bool EnsureMailStoreTables(Connection& c, Error* error);
// The options of extraction rules (in the control database), made when missing.
bool EnsureRuleOptionTable(Connection& c, Error* error);
// One starter data table that a form mail fills.
bool CreateStarterDataTable(Connection& c, Error* error);

// Creates "DB/NEBU.mdb" and "DB/QLT.mdb" below workFolder where they are
// missing; existing files are never touched. *created lists the files made.
bool CreateDeliveredDatabases(const QString& workFolder, QStringList* created, Error* error);

// The same on a server: the control and the data schema with their
// delivered contents, each made in one transaction where it is missing.
bool CreateServerDatabases(const QString& url, QStringList* created, Error* error,
                           const QString& password = QString());

QString StarterTableName();

}  // namespace qlt::db
