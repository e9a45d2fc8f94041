/*
 * Starts and stops a private PostgreSQL server for a test program and hands out fresh databases on
 * it. PostgresServer::start finds the server tools and makes a temporary folder, handed to an
 * unprivileged account when running as root. It then runs initdb and pg_ctl, with every tool call
 * going through run. stop and the destructor shut the server down, after which the temporary
 * folder goes with the object, and newDatabase creates one empty database per call over a reused
 * admin connection. SharedPostgres keeps one server per program, and OpenDeliveredBackend uses it,
 * or a caller's own server, to set up the delivered tables either as files or on a new server
 * database.
 */
#pragma once

// A throwaway PostgreSQL cluster for one test program: initdb into a
// temporary folder, the server on a free 127.0.0.1 port, removed at exit.
// The server refuses to run as root, so under root (CI) it runs as the
// "postgres" account (or "nobody").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "database.h"
#include "databaseurl.h"
#include "schema.h"

namespace qlt::testing {

class PostgresServer final {
public:
    // stop runs in the body, before the members are destroyed, so the server is down before dir_
    // removes its data folder.
    ~PostgresServer() { stop(); }

    // The folder with initdb, pg_ctl and postgres; empty when not installed.
    static QString binFolder() {
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
        // Takes pg_ctl from PATH first; otherwise looks for version folders such as
        // /usr/lib/postgresql/16/bin.
        if (!onPath.isEmpty()) return QFileInfo(onPath).absolutePath();
        QDir lib(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Highest version number first: "14" and "16" are tried as 16, then 14; a folder name that
        // is not a number counts as 0 and comes last.
        std::sort(versions.begin(), versions.end(),
                  [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
        for (const QString& v : versions) {
            const QString bin = lib.filePath(v + QStringLiteral("/bin"));
            if (QFileInfo::exists(bin + QStringLiteral("/initdb"))) return bin;
        }
        return QString();
    }

    // durable: the server syncs its commits as it would in an office, for
    // benchmarks; tests skip that.
    bool start(QString* error, bool durable = false) {
        // error must point to a string; every failure writes its reason there and returns false.
        bin_ = binFolder();
        if (bin_.isEmpty()) return *error = QStringLiteral("PostgreSQL is not installed"), false;
        dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qlt-pg-XXXXXX"));
        if (!dir_->isValid()) return *error = dir_->errorString(), false;
        // Under root, the first of the two accounts that exists owns the folder and runs every
        // tool through runuser; the folder must be theirs so that initdb can write the data folder
        // inside it.
        if (::geteuid() == 0) {
            for (const char* name : {"postgres", "nobody"}) {
                if (const passwd* pw = ::getpwnam(name)) {
                    runAs_ = QString::fromLatin1(name);
                    if (::chown(QFile::encodeName(dir_->path()).constData(), pw->pw_uid,
                                pw->pw_gid) != 0)
                        return *error = QStringLiteral("chown failed"), false;
                    break;
                }
            }
            if (runAs_.isEmpty()) return *error = QStringLiteral("no unprivileged user"), false;
        }
        port_ = FreePort();
        const QString data = dir_->filePath(QStringLiteral("data"));
        // Trust authentication lets the superuser connect without a password; --no-sync skips
        // flushing the new cluster to disk.
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), superuser(),
                  QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
                 error))
            return false;
        const QString options =
            QStringLiteral(
                "-p %1 -k %2 -c listen_addresses=127.0.0.1 -c shared_buffers=%3 "
                "-c max_connections=40%4")
                .arg(port_)
                .arg(dir_->path())
                .arg(durable ? QStringLiteral("128MB") : QStringLiteral("16MB"))
                .arg(durable ? QString() : QStringLiteral(" -c fsync=off"));
        // -w makes pg_ctl wait until the server is up; the server's output goes to server.log in
        // the temporary folder.
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-l"),
                  dir_->filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                  QStringLiteral("start")},
                 error))
            return false;
        // Set only after a successful start, so stop does nothing after a failed one.
        started_ = true;
        return true;
    }

    void stop() {
        // Cleared before stopping, so a second call, such as from the destructor after an explicit
        // stop, does nothing.
        if (!started_) return;
        started_ = false;
        QString ignored;
        // Immediate mode ends the server without a checkpoint; any failure text is dropped into a
        // throwaway string.
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), dir_->filePath(QStringLiteral("data")), QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
            &ignored);
    }

    int port() const { return port_; }
    static QString superuser() { return QStringLiteral("quillet"); }
    QString urlOf(const QString& database) const {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
            .arg(superuser())
            .arg(port_)
            .arg(database);
    }

    // A new empty database; its URL, or empty with *error.
    QString newDatabase(QString* error) {
        // Shared by every server object in the program, so names run t0, t1, t2 in call order and
        // never repeat within a run.
        static QAtomicInt counter;
        const QString name = QStringLiteral("t%1").arg(counter.fetchAndAddRelaxed(1));
        const QString connection = QStringLiteral("qlt-pg-admin");
        bool ok = false;
        {
            // The admin connection to the "postgres" database is registered once under its name
            // and stays open between calls; later calls reuse it instead of connecting again.
            QSqlDatabase db = QSqlDatabase::contains(connection)
                                  ? QSqlDatabase::database(connection)
                                  : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(port_);
            db.setUserName(superuser());
            db.setDatabaseName(QStringLiteral("postgres"));
            if (db.isOpen() || db.open()) {
                QSqlQuery q(db);
                // Copying the template's files is much quicker than logging them.
                ok = q.exec(QStringLiteral("CREATE DATABASE %1 STRATEGY FILE_COPY").arg(name));
                if (!ok) *error = q.lastError().text();
            } else {
                *error = db.lastError().text();
            }
        }
        // The handle lived only inside the block above; the URL names the new database on this
        // server.
        return ok ? urlOf(name) : QString();
    }

    // Where the server's tools live (pg_dump for backups).
    QString bin() const { return bin_; }

private:
    static int FreePort() {
        // Binding to port 0 on the loopback address lets the system choose a free port, which
        // getsockname reads back; the socket is closed at once, and 0 is returned when binding
        // fails.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }

    bool run(const QString& tool, const QStringList& args, QString* error) const {
        QProcess p;
        // Tools are taken from bin_, so start must have set it first.
        const QString program = bin_ + u'/' + tool;
        if (runAs_.isEmpty())
            p.start(program, args);
        else
            p.start(
                QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), runAs_, QStringLiteral("--"), program} + args);
        // A tool counts as failed when it runs over two minutes, crashes or exits non-zero; its
        // standard error and then its standard output become the reason.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            *error = tool + QStringLiteral(": ") +
                     QString::fromLocal8Bit(p.readAllStandardError()) +
                     QString::fromLocal8Bit(p.readAllStandardOutput());
            return false;
        }
        return true;
    }

    QString bin_;
    QString runAs_;
    std::unique_ptr<QTemporaryDir> dir_;
    int port_ = 0;
    bool started_ = false;
};

// The program's one cluster, started on first use; nullptr with *error when
// PostgreSQL is not installed or would not start.
inline PostgresServer* SharedPostgres(QString* error) {
    // The first call decides for the whole program: a failed start is not retried, and later calls
    // get the same failure text. The server object is destroyed at exit, which stops it.
    static std::unique_ptr<PostgresServer> server;
    static QString failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto s = std::make_unique<PostgresServer>();
        if (s->start(&failure)) server = std::move(s);
    }
    // error may be null here, unlike in start.
    if (!server && error) *error = failure;
    return server.get();
}

// The delivered control and data tables afresh: two files below folder, or
// the two schemas of a new database on the shared cluster (backend
// "postgresql"). *url is the server's URL, empty for the files.
inline bool OpenDeliveredBackend(const QString& backend, const QString& folder,
                                 db::Connection& control, db::Connection& data, QString* url,
                                 Error* error, PostgresServer* own = nullptr) {
    url->clear();
    // Any backend name other than "postgresql" takes the file path and leaves *url empty.
    if (backend != QLatin1String("postgresql"))
        return db::CreateDeliveredDatabases(folder, nullptr, error) &&
               db::OpenDatabases(QString(), folder, control, data, error);
    QString why;
    // own lets a test use its own server, for example one started durable, instead of the shared
    // one.
    PostgresServer* server = own ? own : SharedPostgres(&why);
    if (server) *url = server->newDatabase(&why);
    // why holds the reason of whichever step failed, the shared server's start or the CREATE
    // DATABASE; it is reported with the code -1.
    if (url->isEmpty()) {
        SetError(error, -1, why);
        return false;
    }
    return db::CreateServerDatabases(*url, nullptr, error) &&
           db::OpenDatabases(*url, folder, control, data, error);
}

}  // namespace qlt::testing
