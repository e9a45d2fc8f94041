/*
 * Moves the two SQLite files into a PostgreSQL database. MigrateToServer finds and opens the
 * files, refuses a server that already has either schema, then runs CopyTables for control and
 * data inside one transaction on a single server connection. CopyTables creates the schema, points
 * search_path at it, and creates each table that CreateControlSchema has not already laid out. It
 * then copies rows through CopyRows and checks the counts; for control it finally moves the ID
 * counters past the copied rows. Any false return stops the chain with error set.
 */
#include "migrate.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include "appinfo.h"
#include "database.h"
#include "databaseurl.h"
#include "schema.h"

namespace qlt::db {

namespace {

// The tables that carry a counter column the server numbers itself.
const char* const kNumberedTables[] = {"メールアカウント", "メールの種類"};

bool Raw(Connection& c, const QString& sql, Error* error) {
    QSqlQuery q(c.database());
    if (q.exec(sql)) return true;
    // Server errors carry number -1 and the server's own text.
    SetError(error, -1, q.lastError().databaseText().trimmed());
    return false;
}

bool UseSchema(Connection& c, const QString& schema, Error* error) {
    // Unqualified table names in later statements, including CreateControlSchema's, then land in
    // this schema.
    return Raw(c, QStringLiteral("SET search_path TO ") + QuoteIdentifier(schema), error);
}

bool CountRows(Connection& c, const QString& table, qint64* n, Error* error) {
    Recordset rs;
    if (!rs.open(c, QStringLiteral("SELECT COUNT(*) FROM ") + QuoteIdentifier(table), error))
        return false;
    *n = rs.value(0).toLongLong();
    return true;
}

// Copies every row of table; the target table exists with at least the
// source's columns that it names.
bool CopyRows(Connection& from, Connection& to, const QString& table, Error* error) {
    QStringList have;
    // Target columns are read first so source columns the target lacks are skipped rather than
    // failing the insert.
    if (!Catalog(to).columnNames(table, &have, error)) return false;
    Recordset rs;
    if (!rs.open(from, QStringLiteral("SELECT * FROM ") + QuoteIdentifier(table), error))
        return false;
    // taken[k] is the source column bound to placeholder k, keeping binding order in step with
    // names.
    QList<int> taken;
    QStringList names, marks;
    for (int i = 0; i < rs.fieldCount(); ++i) {
        if (!have.contains(rs.field(i).name)) continue;
        taken << i;
        names << QuoteIdentifier(rs.field(i).name);
        marks << QStringLiteral("?");
    }
    QSqlQuery insert(to.database());
    if (!insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(QuoteIdentifier(table), names.join(u','), marks.join(u',')))) {
        SetError(error, -1, insert.lastError().databaseText().trimmed());
        return false;
    }
    // row counts from 1 only for the message; each row is bound, inserted, then the cursor
    // advanced, so a failed insert names the row that failed.
    for (qint64 row = 1; !rs.eof(); ++row) {
        for (int k = 0; k < taken.size(); ++k)
            insert.bindValue(k, BindableValue(rs.value(taken[k])));
        if (!insert.exec()) {
            SetError(error, -1,
                     QStringLiteral("テーブル '%1' の %2 行目を移せません。%3")
                         .arg(table)
                         .arg(row)
                         .arg(insert.lastError().databaseText().trimmed()));
            return false;
        }
        if (!rs.moveNext(error)) return false;
    }
    return true;
}

bool CopyTables(Connection& from, Connection& to, const QString& schema, bool control,
                const std::function<void(const QString&)>& report, Error* error) {
    // CREATE SCHEMA fails when the schema exists, which MigrateToServer has already ruled out.
    if (!to.execute(QStringLiteral("CREATE SCHEMA ") + QuoteIdentifier(schema), {}, error) ||
        !UseSchema(to, schema, error))
        return false;
    QStringList delivered;
    if (control) {
        // The delivered layout, so the server numbers new accounts and mail
        // types; the delivered menu rows give way to the file's own.
        if (!CreateControlSchema(to, error) || !to.execute(QStringLiteral("DELETE FROM t_UI")))
            return false;
        QList<TableInfo> made;
        if (!Catalog(to).tables(&made, error)) return false;
        for (const TableInfo& t : made) delivered << t.name;
    }
    QList<TableInfo> tables;
    if (!Catalog(from).tables(&tables, error)) return false;
    for (const TableInfo& t : tables) {
        // Only base tables are copied; views and other entries the catalog lists are skipped.
        if (t.type != u"TABLE") continue;
        QList<FieldInfo> columns;
        if (!Catalog(from).columns(t.name, &columns, error)) return false;
        // Tables the delivered layout made keep that layout; others are rebuilt from the source
        // columns, keyed on ID when the source has a non-null ID column.
        if (!delivered.contains(t.name)) {
            bool keyed = false;
            for (const FieldInfo& f : columns) keyed = keyed || (f.name == u"ID" && !f.nullable);
            if (!Catalog(to).createTable(t.name, columns, error,
                                         keyed ? QStringLiteral("ID") : QString()))
                return false;
        }
        if (!CopyRows(from, to, t.name, error)) return false;
        qint64 source = 0, copied = 0;
        if (!CountRows(from, t.name, &source, error) || !CountRows(to, t.name, &copied, error))
            return false;
        // A count mismatch fails the whole move, since CopyRows reports only failed inserts.
        if (source != copied) {
            SetError(
                error, -1,
                QStringLiteral("テーブル '%1' の行数が一致しません（元 %2 行、移行先 %3 行）。")
                    .arg(t.name)
                    .arg(source)
                    .arg(copied));
            return false;
        }
        if (report) report(QStringLiteral("%1.%2: %3").arg(schema, t.name).arg(copied));
    }
    if (control) {
        for (const char* name : kNumberedTables) {
            const QString qualified =
                QuoteIdentifier(schema) + u'.' + QuoteIdentifier(QString::fromUtf8(name));
            // setval with false makes the next generated ID this value itself: a highest ID of 7
            // gives 8, an empty table gives 1. The name is schema-qualified because
            // pg_get_serial_sequence resolves the text it is given.
            if (!Raw(to,
                     QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'ID'), "
                                    "COALESCE(MAX(\"ID\"), 0) + 1, false) FROM %1")
                         .arg(qualified),
                     error))
                return false;
        }
    }
    return true;
}

}  // namespace

bool MigrateToServer(const QString& folder, const QString& url,
                     const std::function<void(const QString&)>& report, Error* error) {
    QDir dir(folder);
    // Accepts either the folder holding the files or its parent with a DB subfolder; only the
    // control file's presence decides.
    if (!QFileInfo::exists(dir.filePath(QFileInfo(ControlDatabasePath()).fileName())))
        dir.setPath(dir.filePath(QStringLiteral("DB")));
    Connection control, data;
    if (!control.open(dir.filePath(QFileInfo(ControlDatabasePath()).fileName()), error) ||
        !data.open(dir.filePath(QFileInfo(DataDatabasePath()).fileName()), error))
        return false;

    Connection to;
    // The connection starts in the control schema; CopyTables sets search_path itself for each
    // schema.
    if (!to.openUrl(url, ControlSchemaName(), error, QString(), true)) return false;
    {
        Recordset rs;
        if (!rs.open(
                to, QStringLiteral("SELECT COUNT(*) FROM pg_namespace WHERE nspname IN (?, ?)"),
                {ControlSchemaName(), DataSchemaName()}, Recordset::Cursor::ForwardOnly, error))
            return false;
        // Any existing control or data schema stops the move before anything is written.
        if (rs.value(0).toInt() != 0) {
            SetError(error, kErrFileExists,
                     QStringLiteral("データベース '%1' には既にスキーマ %2 か %3 があります。"
                                    "空のデータベースに移してください。")
                         .arg(RedactedUrl(url), ControlSchemaName(), DataSchemaName()));
            return false;
        }
    }
    // One transaction: the server holds both schemas complete or neither.
    TransactionGuard trans(to);
    // Control is copied before data and commit comes last; a false from any step skips the commit.
    return trans.begin(error) &&
           CopyTables(control, to, ControlSchemaName(), true, report, error) &&
           CopyTables(data, to, DataSchemaName(), false, report, error) && trans.commit(error);
}

}  // namespace qlt::db
