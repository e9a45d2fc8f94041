#include "databaseurl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "appinfo.h"
#include "ini.h"
#include "schema.h"

namespace qlt::db {

namespace {

// Every URL error carries number -1 and shows the URL with any password masked, so a rejected URL
// never echoes a password into a message.
Error UrlProblem(const QString& url, const QString& why) {
    return Error::make(-1, QStringLiteral("データベースの URL '%1' が正しくありません。%2")
                               .arg(RedactedUrl(url), why));
}

}  // namespace

bool ParseDatabaseUrl(const QString& text, DatabaseUrl* out, Error* error) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const auto fail = [&](const QString& why) {
        if (error) *error = UrlProblem(text, why);
        return false;
    };
    // Both scheme spellings are accepted; StrictMode makes Qt reject malformed text instead of
    // repairing it.
    if (!url.isValid() || (url.scheme() != u"postgresql" && url.scheme() != u"postgres"))
        return fail(
            QStringLiteral("postgresql://ユーザー@ホスト:ポート/データベース名 の形で"
                           "指定してください。"));
    // A URL with a password is refused outright rather than stripped.
    if (!url.password().isEmpty())
        return fail(
            QStringLiteral("パスワードは URL に書かず、~/.pgpass か PGPASSWORD で"
                           "指定してください。"));
    // The path's leading '/' is dropped; "/a/b" leaves "a/b", which the next check turns away, as
    // it does an empty path.
    const QString name = url.path().mid(1);
    if (name.isEmpty() || name.contains(u'/'))
        return fail(QStringLiteral("データベース名がありません。"));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("? や # 以降は指定できません。"));
    out->user = url.userName();
    out->host = url.host();
    // 0 stands for no port given; DumpServerDatabase then passes no --port and libpq's default
    // applies.
    out->port = url.port(0);
    out->name = name;
    return true;
}

QString RedactedUrl(const QString& url) {
    QUrl u(url.trimmed());
    // A URL Qt can't read is shown as typed.
    if (!u.isValid()) return url.trimmed();
    if (!u.password().isEmpty()) u.setPassword(QStringLiteral("****"));
    return u.toString();
}

QString ControlSchemaName() { return QStringLiteral("control"); }
QString DataSchemaName() { return QStringLiteral("data"); }

QString ConfiguredDatabaseUrl(const QString& settingsFile) {
    QString env = qEnvironmentVariable("QUILLET_DATABASE").trimmed();
    // The environment overrides the settings file.
    if (!env.isEmpty()) return env;
    const QString stored = GetIni(settingsFile, QStringLiteral("Database"), QStringLiteral("URL"));
    // GetIni returns "X" for a missing file, section or key; that becomes the empty string, which
    // OpenDatabases reads as the SQLite files.
    return stored == u"X" ? QString() : stored.trimmed();
}

bool TakeDatabaseOption(QStringList* args, QString* url, QString* error) {
    *url = qEnvironmentVariable("QUILLET_DATABASE").trimmed();
    const QString option = QStringLiteral("--database");
    // The index advances only when nothing is removed, because removal shifts the next argument
    // into slot i. Each occurrence overwrites *url, so the last one wins: {"--database", "u1",
    // "--database=u2", "x"} leaves url u2 and args {"x"}.
    for (qsizetype i = 0; i < args->size();) {
        const QString a = args->at(i);
        if (a == option) {
            // A following argument beginning with "--" is taken as the next option, not as the
            // URL.
            if (i + 1 >= args->size() || args->at(i + 1).startsWith(QStringLiteral("--"))) {
                if (error) *error = QStringLiteral("--database には URL が必要です。");
                return false;
            }
            *url = args->at(i + 1).trimmed();
            args->remove(i, 2);
        } else if (a.startsWith(option + u'=')) {
            *url = a.mid(option.size() + 1).trimmed();
            args->removeAt(i);
        } else {
            ++i;
        }
    }
    return true;
}

QCommandLineOption DatabaseOption() {
    return QCommandLineOption(
        QStringLiteral("database"),
        QStringLiteral("PostgreSQL database holding the control and data schemas, "
                       "postgresql://USER@HOST:PORT/DBNAME (default: QUILLET_DATABASE, else the "
                       "files DB/NEBU.mdb and DB/QLT.mdb). The password comes from PGPASSWORD "
                       "or ~/.pgpass."),
        QStringLiteral("url"));
}

QString DatabaseUrlOption(const QCommandLineParser& parser) {
    // An explicit option wins even when its value is empty, which then selects the files.
    const QString given = parser.value(QStringLiteral("database")).trimmed();
    return parser.isSet(QStringLiteral("database"))
               ? given
               : qEnvironmentVariable("QUILLET_DATABASE").trimmed();
}

QString PgDumpProgram() {
    // Debian's /usr/bin/pg_dump picks the version that fits the server.
    QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_dump"));
    if (!onPath.isEmpty()) return onPath;
    // Used only when pg_dump is not on PATH: the newest version directory holding an executable
    // pg_dump.
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorted numerically, highest first, so "16" is tried before "9"; names that aren't numbers
    // count as 0 and go last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        QString program = lib.filePath(v + QStringLiteral("/bin/pg_dump"));
        if (QFileInfo(program).isExecutable()) return program;
    }
    return QString();
}

bool DumpServerDatabase(const QString& url, const QString& destination, Error* error,
                        const QString& password) {
    DatabaseUrl target;
    if (!ParseDatabaseUrl(url, &target, error)) return false;
    const QString program = PgDumpProgram();
    if (program.isEmpty()) {
        SetError(error, kErrFileNotFound, QStringLiteral("pg_dump が見つかりません。"));
        return false;
    }
    // The dump goes to destination.tmp first; a leftover from an earlier failed run is removed so
    // pg_dump starts clean.
    const QString temp = destination + QStringLiteral(".tmp");
    QFile::remove(temp);
    // --no-password keeps pg_dump from prompting on a console nobody watches; without a usable
    // password it fails instead.
    QStringList args{QStringLiteral("--format=custom"), QStringLiteral("--file=") + temp,
                     QStringLiteral("--no-password")};
    if (!target.host.isEmpty()) args << QStringLiteral("--host=") + target.host;
    if (target.port > 0) args << QStringLiteral("--port=") + QString::number(target.port);
    if (!target.user.isEmpty()) args << QStringLiteral("--username=") + target.user;
    args << QStringLiteral("--dbname=") + target.name;
    QProcess dump;
    // A password typed in at start-up reaches pg_dump only through its
    // environment, never its command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!password.isEmpty()) env.insert(QStringLiteral("PGPASSWORD"), password);
    dump.setProcessEnvironment(env);
    dump.start(program, args);
    // Waits with no time limit; a crash, a signal or a non-zero exit all count as failure, and
    // pg_dump's stderr goes into the message.
    const bool finished = dump.waitForFinished(-1);
    if (!finished || dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        QFile::remove(temp);
        SetError(error, -1,
                 QStringLiteral("pg_dump が失敗しました。%1")
                     .arg(QString::fromLocal8Bit(dump.readAllStandardError()).trimmed()));
        return false;
    }
    // The temporary file is flushed before the rename so destination never names data still held
    // in the cache.
    if (!SyncToDisk(temp, error)) {
        QFile::remove(temp);
        return false;
    }
    // rename replaces an existing destination in one step on POSIX, so readers see either the old
    // dump or the whole new one.
    if (std::rename(QFile::encodeName(temp).constData(),
                    QFile::encodeName(destination).constData()) != 0) {
        SetError(error, errno, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(temp);
        return false;
    }
    // Syncs the directory so the rename itself is on disk; its outcome doesn't change the result.
    SyncToDisk(QFileInfo(destination).absolutePath());
    return true;
}

bool OpenDatabases(const QString& url, const QString& workFolder, Connection& control,
                   Connection& data, Error* error, const QString& password) {
    bool ok = false;
    if (url.isEmpty()) {
        const QDir dir(workFolder.isEmpty() ? QDir::currentPath() : workFolder);
        // The && stops at the first failure: if data can't open, control isn't tried, and error
        // holds the data error.
        ok = data.open(dir.filePath(DataDatabasePath()), error) &&
             control.open(dir.filePath(ControlDatabasePath()), error);
    } else {
        ok = data.openUrl(url, DataSchemaName(), error, password) &&
             control.openUrl(url, ControlSchemaName(), error, password);
    }
    // Control tables are upgraded only once both connections are open; any failure closes both so
    // the caller never holds just one.
    if (ok) ok = UpgradeControlSchema(control, error);
    if (!ok) {
        control.close();
        data.close();
    }
    return ok;
}

}  // namespace qlt::db
