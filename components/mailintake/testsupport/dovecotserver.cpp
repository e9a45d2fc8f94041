/*
 * Runs a private Dovecot POP3 server for tests. addUser, enableTls and enableOAuth2 only record
 * users and settings. start() turns them into files in the temporary folder dir_ (users, an
 * optional oauth2.conf and dovecot.conf), hands the mail tree to the owning account, launches the
 * binary in the foreground and polls the plain port until the server sends its greeting. stop(),
 * also run by the destructor, ends the process. deliver() and messageCount() work on the Maildir
 * files directly, and a user must first be added with addUser, since that call creates the user's
 * Maildir folders.
 */
#include "dovecotserver.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace qlt::testing {

namespace {

// Looks only in /usr/sbin and /usr/bin, not in PATH; the empty string it returns when nothing is
// found is what available() and start() treat as not installed.
QString Binary() {
    const QString p = QStandardPaths::findExecutable(
        QStringLiteral("dovecot"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    return p;
}

// Mail may not be accessed as root; as root the Maildirs belong to "mail".
bool MailOwner(uid_t* uid, gid_t* gid, QString* name, QString* group) {
    // Without root, the running user and its primary group own the mail; as root, the "mail"
    // account and its group do, and the function returns false only when that account does not
    // exist.
    if (getuid() != 0) {
        *uid = getuid(), *gid = getgid();
        *name = QString::fromLocal8Bit(getpwuid(*uid)->pw_name);
        *group = QString::fromLocal8Bit(getgrgid(*gid)->gr_name);
        return true;
    }
    const passwd* pw = getpwnam("mail");
    if (!pw) return false;
    *uid = pw->pw_uid, *gid = pw->pw_gid;
    *name = QStringLiteral("mail");
    *group = QString::fromLocal8Bit(getgrgid(*gid)->gr_name);
    return true;
}

// Changes ownership only when running as root, handing the path to the account MailOwner picks;
// otherwise new files already belong to the running user.
void Own(const QString& path) {
    uid_t uid;
    gid_t gid;
    QString n, g;
    if (getuid() == 0 && MailOwner(&uid, &gid, &n, &g)) {
        if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0) {
            // Left as it is: the server then reports the failure.
        }
    }
}

// Listening on port 0 lets the system pick a free loopback port; the probe closes when it goes out
// of scope, so the server can bind that number afterwards.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

// Opens the temporary folder to 0755 so that other accounts, such as mail when running as root,
// can enter it.
DovecotServer::DovecotServer() { ::chmod(QFile::encodeName(dir_.path()).constData(), 0755); }

DovecotServer::~DovecotServer() { stop(); }

bool DovecotServer::available() { return !Binary().isEmpty(); }

QString DovecotServer::maildir(const QString& user) const {
    return dir_.filePath(QStringLiteral("mail/%1/Maildir").arg(user));
}

void DovecotServer::addUser(const QString& user, const QString& password) {
    // Appends one passwd-file line, e.g. user u with password p gives "u:{PLAIN}p"; the buffer
    // reaches the users file only in start(), so users added later are not seen by a running
    // server.
    users_ += (user + QStringLiteral(":{PLAIN}") + password + u'\n').toUtf8();
    // Creates new, cur and tmp, the three folders of a Maildir; mkpath also creates mail/<user> on
    // the way.
    for (const char* sub : {"new", "cur", "tmp"})
        QDir().mkpath(maildir(user) + u'/' + QLatin1String(sub));
}

// Only stored here; start() turns TLS on when the certificate path is not empty.
void DovecotServer::enableTls(const QString& certificate, const QString& key) {
    certificate_ = certificate;
    key_ = key;
}

// Only stored here; start() adds the oauth2 passdb and the extra mechanisms when the URL is not
// empty.
void DovecotServer::enableOAuth2(const QString& introspectionUrl, const QString& scope) {
    introspectionUrl_ = introspectionUrl;
    oauthScope_ = scope;
}

// Reads the file that log_path names in the generated configuration; returns an empty string until
// the server has written it.
QString DovecotServer::log() const {
    QFile file(dir_.filePath(QStringLiteral("dovecot.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Every failure path returns false and puts a message in error, so error must not be null.
bool DovecotServer::start(QString* error) {
    if (!available()) return *error = QStringLiteral("dovecot is not installed"), false;
    uid_t uid;
    gid_t gid;
    QString owner, group;
    if (!MailOwner(&uid, &gid, &owner, &group))
        return *error = QStringLiteral("no user to own the mail"), false;

    // Rewritten from users_ on every start, so the file holds all the users added so far.
    QFile users(dir_.filePath(QStringLiteral("users")));
    if (!users.open(QIODevice::WriteOnly)) return *error = users.errorString(), false;
    users.write(users_);
    users.close();

    // Chosen anew on each start, so port() means something only after start().
    port_ = FreePort();
    QString tls = QStringLiteral("ssl = no\n");
    QString tlsListener;
    if (!certificate_.isEmpty()) {
        tlsPort_ = FreePort();
        while (tlsPort_ == port_) tlsPort_ = FreePort();
        // With "ssl_cert = <path", the server reads the PEM from that file rather than taking the
        // text itself.
        tls = QStringLiteral("ssl = yes\nssl_cert = <%1\nssl_key = <%2\n").arg(certificate_, key_);
        tlsListener = QStringLiteral(
                          "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = %1\n"
                          "    ssl = yes\n  }\n")
                          .arg(tlsPort_);
    }
    const QString d = dir_.path();
    QString mechanisms = QStringLiteral("plain");
    QString oauthPassdb;
    // With an introspection URL, a second passdb checks xoauth2 and oauthbearer tokens by POSTing
    // them to that URL, while the passwd-file passdb stays limited to plain.
    if (!introspectionUrl_.isEmpty()) {
        QFile oauth(dir_.filePath(QStringLiteral("oauth2.conf")));
        if (!oauth.open(QIODevice::WriteOnly)) return *error = oauth.errorString(), false;
        oauth.write(QStringLiteral("introspection_mode = post\nintrospection_url = %1\n"
                                   "username_attribute = username\nactive_attribute = active\n"
                                   "active_value = true\nscope = %2\n")
                        .arg(introspectionUrl_, oauthScope_)
                        .toUtf8());
        oauth.close();
        mechanisms = QStringLiteral("plain xoauth2 oauthbearer");
        oauthPassdb = QStringLiteral(
                          "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n"
                          "  args = %1\n}\n")
                          .arg(oauth.fileName());
    }
    // Placeholders: %1 folder, %2 owner, %3 group, %4 port, %5 TLS lines, %6 pop3s listener, %7
    // mechanisms, %8 OAuth passdb. The three chained arg calls fill them lowest first, and
    // Dovecot's own %u survives because arg replaces only numbered markers.
    const QString conf =
        QStringLiteral(
            "base_dir = %1/run\n"
            "state_dir = %1/state\n"
            "log_path = %1/dovecot.log\n"
            "protocols = pop3\n"
            "listen = 127.0.0.1\n"
            "%5"
            "disable_plaintext_auth = no\n"
            "auth_verbose = yes\n"
            "auth_mechanisms = %7\n"
            "first_valid_uid = 1\n"
            "mail_location = maildir:~/Maildir\n"
            "mail_fsync = never\n"
            "%8"
            "passdb {\n  driver = passwd-file\n  mechanisms = plain\n  args = scheme=PLAIN "
            "username_format=%u "
            "%1/users\n}\n"
            "userdb {\n  driver = static\n  args = uid=%2 gid=%3 home=%1/mail/%u\n}\n"
            "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = "
            "%4\n  }\n%6}\n"
            "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n}\n")
            .arg(d, owner, group)
            .arg(port_)
            .arg(tls, tlsListener, mechanisms, oauthPassdb);
    QFile c(dir_.filePath(QStringLiteral("dovecot.conf")));
    if (!c.open(QIODevice::WriteOnly)) return *error = c.errorString(), false;
    c.write(conf.toUtf8());
    c.close();

    // Every folder and file under mail goes to the account named in userdb as uid and gid, so the
    // server can read, move and delete messages there.
    QDirIterator it(dir_.filePath(QStringLiteral("mail")), QDirIterator::Subdirectories);
    Own(dir_.filePath(QStringLiteral("mail")));
    while (it.hasNext()) Own(it.next());

    process_.setProgram(Binary());
    // -F keeps the server in the foreground so process_ tracks it and stop() can end it; -c points
    // at the generated configuration instead of the system one.
    process_.setArguments({QStringLiteral("-F"), QStringLiteral("-c"), c.fileName()});
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start();
    if (!process_.waitForStarted(10000)) return *error = process_.errorString(), false;
    // Ready once the listener answers.
    for (int i = 0; i < 100; ++i) {
        // Up to 100 tries: a connection must open within 200 ms and the greeting must arrive
        // within 2 s, and a process that has exited ends the wait early.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port_);
        if (s.waitForConnected(200) && s.waitForReadyRead(2000)) return true;
        if (process_.state() != QProcess::Running) break;
        QThread::msleep(100);
    }
    // The error message joins what the process printed with the server's log file.
    QFile log(dir_.filePath(QStringLiteral("dovecot.log")));
    log.open(QIODevice::ReadOnly);
    *error = QStringLiteral("dovecot did not start: ") +
             QString::fromLocal8Bit(process_.readAll() + log.readAll());
    // Also ends a server that is running but never answered.
    stop();
    return false;
}

void DovecotServer::stop() {
    // Returns at once when nothing runs, so the destructor may call it after an explicit stop().
    if (process_.state() == QProcess::NotRunning) return;
    // Sends SIGTERM and waits up to 10 s for an orderly exit, then SIGKILL with up to 5 s more.
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString DovecotServer::deliver(const QString& user, const QByteArray& message) {
    // With counter_ 0 and pid 4242, the name is "1700000000.M0P4242.quillet"; the counter keeps
    // names distinct within one server.
    const QString name =
        QStringLiteral("%1.M%2P%3.quillet").arg(1700000000 + counter_).arg(counter_).arg(getpid());
    ++counter_;
    // The message is written under tmp/ and then renamed into new/, so it appears in new/ only
    // once complete.
    const QString tmp = maildir(user) + QStringLiteral("/tmp/") + name;
    QFile f(tmp);
    // Returns an empty string when the file cannot be created, e.g. for a user never added, whose
    // tmp/ does not exist.
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(message);
    f.close();
    // Ownership changes before the rename, so the message already belongs to the mail account when
    // the server can see it.
    Own(tmp);
    const QString target = maildir(user) + QStringLiteral("/new/") + name;
    QFile::rename(tmp, target);
    return name;
}

// Counts files in new/ and cur/ only, ignoring tmp/; a user never added gives 0, since the listing
// of a missing folder is empty.
int DovecotServer::messageCount(const QString& user) const {
    int n = 0;
    for (const char* sub : {"new", "cur"})
        n += int(QDir(maildir(user) + u'/' + QLatin1String(sub)).entryList(QDir::Files).size());
    return n;
}

}  // namespace qlt::testing
