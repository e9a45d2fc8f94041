// Creates the delivered databases DB/NEBU.mdb and DB/QLT.mdb in a working
// folder (the current one by default), or the control and data schemas of a
// PostgreSQL database. Existing ones are left alone.
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include "databaseurl.h"
#include "schema.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    QStringList args = app.arguments().mid(1);
    QString url, problem;
    // args is passed by pointer, so whatever remains in it after the database option is read
    // decides the checks below. A url that stays empty selects the file databases; on a false
    // result, problem holds the text printed below.
    const bool optionOk = qlt::db::TakeDatabaseOption(&args, &url, &problem);
    // Usage is shown for --help, for more than one folder, for a bad database option, or for a
    // folder given together with a database.
    if (args.contains(QStringLiteral("--help")) || args.size() > 1 || !optionOk ||
        (!url.isEmpty() && !args.isEmpty())) {
        if (!optionOk) err << "qlt-createdb: " << problem << "\n";
        out << "usage: qlt-createdb [working-folder]\n"
               "       qlt-createdb --database postgresql://USER@HOST:PORT/DBNAME\n"
               "Creates DB/NEBU.mdb (control tables and menu) and DB/QLT.mdb (one starter data\n"
               "table) below the working folder where they are missing; never overwrites.\n"
               "With --database (or QUILLET_DATABASE), creates the schemas control and data\n"
               "in that PostgreSQL database instead; the password comes from PGPASSWORD or\n"
               "~/.pgpass.\n";
        // Only --help exits with 0; every wrong usage exits with 2.
        return args.contains(QStringLiteral("--help")) ? 0 : 2;
    }
    QStringList created;
    qlt::Error e;
    // With no database url, the files go below the named folder, or below the current folder when
    // none is given. Otherwise the server schemas are created.
    const bool ok = url.isEmpty()
                        ? qlt::db::CreateDeliveredDatabases(
                              args.isEmpty() ? QDir::currentPath() : args.first(), &created, &e)
                        : qlt::db::CreateServerDatabases(url, &created, &e);
    if (!ok) {
        err << "qlt-createdb: " << e.description << "\n";
        return 1;
    }
    for (const QString& f : created)
        out << "created " << (url.isEmpty() ? QDir::cleanPath(f) : f) << "\n";
    return 0;
}
