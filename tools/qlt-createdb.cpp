// Creates the delivered databases DB/NEBU.mdb and DB/QLT.mdb in a working
// folder (the current one by default). Existing files are left alone.
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include "schema.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.size() > 1) {
        out << "usage: qlt-createdb [working-folder]\n"
               "Creates DB/NEBU.mdb (control tables and menu) and DB/QLT.mdb (one starter data\n"
               "table) below the working folder where they are missing; never overwrites.\n";
        return args.contains(QStringLiteral("--help")) ? 0 : 2;
    }
    const QString folder = args.isEmpty() ? QDir::currentPath() : args.first();
    QStringList created;
    qlt::Error e;
    if (!qlt::db::CreateDeliveredDatabases(folder, &created, &e)) {
        err << "qlt-createdb: " << e.description << "\n";
        return 1;
    }
    for (const QString& f : created) out << "created " << QDir::cleanPath(f) << "\n";
    return 0;
}
