// Moves the two database files of a working folder into the control and data
// schemas of an empty PostgreSQL database.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "databaseurl.h"
#include "migrate.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlt-migrate"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Copies the control and data tables of a working folder (DB/NEBU.mdb and\n"
        "DB/QLT.mdb, or the folder holding them) into an empty PostgreSQL database: every\n"
        "table, every row and the counters, in one transaction. The row counts of every\n"
        "table are compared before it commits; on any failure the server is left as it\n"
        "was. The files are only read.\n\n"
        "Exit status: 0 moved, 1 the move failed, 2 wrong usage."));
    p.addHelpOption();
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Working folder or DB folder to copy from."),
                                  QStringLiteral("folder"));
    const QCommandLineOption to(
        QStringLiteral("to"),
        QStringLiteral("Empty PostgreSQL database, postgresql://USER@HOST:PORT/DBNAME (the "
                       "password comes from PGPASSWORD or ~/.pgpass)."),
        QStringLiteral("url"));
    p.addOptions({from, to});
    p.process(app);
    QTextStream out(stdout), err(stderr);
    // Both options are required and no positional argument is accepted; each violation exits with
    // 2.
    if (!p.isSet(from) || !p.isSet(to) || !p.positionalArguments().isEmpty()) {
        err << "qlt-migrate: --from and --to are required (see --help)\n";
        return 2;
    }
    qlt::Error e;
    // MigrateToServer reports progress through the callback. Each line it passes is printed with "
    // rows" appended and flushed at once, so progress shows while the single transaction is still
    // running.
    const bool ok = qlt::db::MigrateToServer(
        p.value(from), p.value(to),
        [&out](const QString& line) { out << line << " rows\n"
                                          << Qt::flush; }, &e);
    if (!ok) {
        // On failure only the error description is printed. The help text promises the server is
        // left as it was.
        err << "qlt-migrate: " << e.description << "\n";
        return 1;
    }
    // The target is printed through RedactedUrl rather than exactly as it was given.
    out << "moved to " << qlt::db::RedactedUrl(p.value(to)) << "\n";
    return 0;
}
