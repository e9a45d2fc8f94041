// Receives one mailbox into a data table without the window, for scheduled
// intake. Runs in the working folder (the one holding DB/), opens both
// databases like the main program, and writes the protocol log to standard
// output. Exit status 0 only when the receive run succeeded and handled
// every target mail.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "accountstore.h"
#include "appinfo.h"
#include "database.h"
#include "databaseurl.h"
#include "mailstore.h"
#include "mailtext.h"
#include "pop3session.h"
#include "receiverun.h"
#include "secretstore.h"
#include "signin.h"

namespace {

// These are the exit statuses listed in the help text. 4 means the run completed but some mails
// stayed on the server; 6 means an OAuth2 account must sign in again.
enum Exit {
    kOk = 0,
    kRunFailed = 1,
    kUsage = 2,
    kSetup = 3,
    kMailsLeft = 4,
    kStopped = 5,
    kSignIn = 6
};

// The run a signal stops; requestStop() only sets an atomic flag, which a
// signal handler may do.
qlt::mail::ReceiveRun* g_run = nullptr;

// Has C linkage so it can be installed as a signal handler. It does nothing while no run is
// registered.
extern "C" void StopOnSignal(int) {
    if (g_run) g_run->requestStop();
}

// Ctrl-C or SIGTERM stops the run as safely as a failure would; the handler
// goes after the first signal, so a second one ends the program at once.
// Without a run: the default handling again.
void StopRunOnSignals(qlt::mail::ReceiveRun* run) {
    // A null run restores default handling for both signals and clears g_run, so a later signal no
    // longer reaches a run that is about to be destroyed.
    if (!run) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        g_run = nullptr;
        return;
    }
    g_run = run;
    // sigaction is used here for SA_RESETHAND, which restores the default action once the handler
    // has run; that default is what lets a second signal end the program. The empty mask blocks no
    // other signals while the handler runs.
    struct sigaction action = {};
    action.sa_handler = StopOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Written to standard output once, by the first resetLog call.
const QString kLogHeader = QStringLiteral("＊＊＊ メール送受信のプロトコルログです ＊＊＊\r\n");

// Gives the receive run its account settings from public fields that main fills in, and sends the
// protocol log to standard output instead of a window.
class ConsoleHost final : public qlt::mail::ReceiveHost {
public:
    // Filled from the stored account or from the command line, then overridden by --delete,
    // --keep, --tls and --ca-file where those are given.
    QString server_, port_, user_, password_, caFile_;
    bool delete_ = false;
    // Empty when neither the account nor --tls names a mode; the help text then describes the
    // choice by port.
    std::optional<qlt::mail::Security> security_;
    std::unique_ptr<qlt::mail::AccessTokens> tokens_;  // set: signs in with OAuth2

    QString server() const override { return server_; }
    QString port() const override { return port_; }
    QString userId() const override { return user_; }
    QString password() const override { return password_; }
    bool deleteFromServer() const override { return delete_; }
    std::optional<qlt::mail::Security> security() const override { return security_; }
    QString caFile() const override { return caFile_; }
    // OAuth2 exactly when tokens_ was set, which main does only for a stored account that uses
    // OAuth.
    qlt::mail::AuthMethod authMethod() const override {
        return tokens_ ? qlt::mail::AuthMethod::OAuth2 : qlt::mail::AuthMethod::Password;
    }
    // Relies on tokens_ being set, which holds exactly when authMethod() reports OAuth2.
    bool accessToken(QString* token, bool* signInAgain, QString* error) override {
        return tokens_->accessToken(token, signInAgain, error);
    }
    // Passes the refusal on, so AccessTokens forgets the access token it handed out.
    void accessTokenRefused() override { tokens_->forgetAccessToken(); }
    void appendLog(const QString& text) override {
        // The display form is written as UTF-8 and flushed on every call, so the log appears as it
        // happens even when piped. length_ counts characters of the text as given, not bytes of
        // the display form.
        const QByteArray bytes = qlt::mail::LogTextForDisplay(text).toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        length_ += text.size();
    }
    qsizetype logLength() const override { return length_; }
    // Standard output is not a box to trim: the header goes out once.
    void resetLog() override {
        // length_ starts over on every call. After the first call logLength equals the header's
        // length, because appendLog counts the header; after later calls it is 0.
        length_ = 0;
        if (headerShown_) return;
        headerShown_ = true;
        appendLog(kLogHeader);
    }

private:
    // Characters appended since the last resetLog.
    qsizetype length_ = 0;
    bool headerShown_ = false;
};

// Writes the message to standard error and returns the code, so each check can end main in one
// statement.
int Fail(int code, const QString& text) {
    QTextStream(stderr) << "qlt-receive: " << text << "\n";
    return code;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlt-receive"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Receives the mail of one POP3 mailbox into a data table of Quillet, exactly as the\n"
        "receive button of the mail accounts screen does. Run it in the working folder\n"
        "(the one holding DB/NEBU.mdb and DB/QLT.mdb). The protocol log goes to standard\n"
        "output; the exit status is 0 only when the run succeeded.\n\n"
        "Either name a stored account (--account), or give --server and --user; the\n"
        "password is then read from --password-file or from standard input, never from\n"
        "the command line.\n\n"
        "The connection is protected as the stored account says, or by --tls: none, or\n"
        "starttls (STLS on the plain port before the user name is sent), or implicit (TLS\n"
        "from the first byte). Without either, port 995 means implicit TLS and any other\n"
        "port none. The server's certificate and host name are always verified against\n"
        "the system's certificate authorities and those of --ca-file (PEM). With\n"
        "starttls, neither user name nor password is sent when the server does not\n"
        "offer STLS or the upgrade fails.\n\n"
        "Every wait for the server ends after --timeout seconds of silence; a status\n"
        "line must also be complete within that time, and a mail within that time plus\n"
        "one second for every 4 KiB of its size.\n\n"
        "Ctrl-C or SIGTERM stops the run after the current mail: the mails handled are\n"
        "stored (and deleted from the server when asked), the others stay on the\n"
        "server; a server that does not answer is left without QUIT, so it deletes\n"
        "nothing. A second signal ends the program at once.\n\n"
        "A stored account that signs in with OAuth2 (Microsoft 365, Google, or another\n"
        "provider) is signed in once in the mail accounts screen; from then on its\n"
        "refresh token, kept in the desktop keyring or, where no keyring is reachable\n"
        "(cron), in --secrets-file, gets a new access token for every run without any\n"
        "prompt. When the provider refuses the refresh token (revoked, expired, password\n"
        "changed) the run stops before connecting, with exit status 6: sign in again in\n"
        "the mail accounts screen.\n\n"
        "Exit status: 0 success, 1 the run failed, 2 wrong usage, 3 databases, account or\n"
        "mail types not usable, 4 the run completed but some target mails could not be\n"
        "stored and were left on the server (the log names each one and why), 5 the run\n"
        "was stopped by a signal, 6 the account must be signed in again (OAuth2)."));
    p.addHelpOption();
    const QCommandLineOption table({QStringLiteral("t"), QStringLiteral("table")},
                                   QStringLiteral("Data table that receives the rows (required)."),
                                   QStringLiteral("name"));
    const QCommandLineOption account({QStringLiteral("a"), QStringLiteral("account")},
                                     QStringLiteral("Stored account, by アカウント名 or ID."),
                                     QStringLiteral("name-or-id"));
    const QCommandLineOption server({QStringLiteral("s"), QStringLiteral("server")},
                                    QStringLiteral("POP3 server."), QStringLiteral("host"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("POP3 port (default 110)."),
                                  QStringLiteral("port"), QStringLiteral("110"));
    const QCommandLineOption user({QStringLiteral("u"), QStringLiteral("user")},
                                  QStringLiteral("POP3 user name."), QStringLiteral("user"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("File whose first line is the password (else standard input)."),
        QStringLiteral("file"));
    const QCommandLineOption del(QStringLiteral("delete"),
                                 QStringLiteral("Delete handled mails from the server."));
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Keep all mails on the server."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for the server (default 60)."),
                                     QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption tls(
        QStringLiteral("tls"),
        QStringLiteral("Connection security: none, starttls or implicit (default: the stored "
                       "account's, else implicit on port 995 and none elsewhere)."),
        QStringLiteral("mode"));
    const QCommandLineOption caFile(
        QStringLiteral("ca-file"),
        QStringLiteral("PEM file of certificate authorities trusted besides the system's "
                       "(default: the stored account's)."),
        QStringLiteral("file"));
    const QCommandLineOption secretsFile(
        QStringLiteral("secrets-file"),
        QStringLiteral("File (mode 0600) holding the secrets of stored accounts where no keyring "
                       "is reachable (default: NEBU.secrets beside the settings file)."),
        QStringLiteral("file"));
    p.addOptions({table, account, server, port, user, passwordFile, del, keep, timeout, tls, caFile,
                  secretsFile});
    p.addOption(qlt::db::DatabaseOption());
    p.process(app);

    if (!p.positionalArguments().isEmpty())
        return Fail(kUsage,
                    QStringLiteral("unexpected argument: ") + p.positionalArguments().first());
    if (!p.isSet(table)) return Fail(kUsage, QStringLiteral("--table is required (see --help)"));
    // Exactly one source is allowed: an account, or server details. --account with --user fails
    // here. --server without --user passes here and is caught in the else branch below.
    if (p.isSet(account) == (p.isSet(server) || p.isSet(user)))
        return Fail(kUsage,
                    QStringLiteral("give either --account or --server with --user (see --help)"));
    // With neither flag, the stored account's setting stands, or no deleting for a command-line
    // account.
    if (p.isSet(del) && p.isSet(keep))
        return Fail(kUsage, QStringLiteral("--delete and --keep exclude each other"));
    bool ok = false;
    // The value must parse as a positive whole number of seconds; it is turned into milliseconds
    // before the run.
    const int timeoutSeconds = p.value(timeout).toInt(&ok);
    if (!ok || timeoutSeconds <= 0)
        return Fail(kUsage, QStringLiteral("--timeout needs a positive number of seconds"));

    std::optional<qlt::mail::Security> security;
    if (p.isSet(tls)) {
        // Compared in lower case, so "StartTLS" is accepted too.
        const QString mode = p.value(tls).toLower();
        if (mode == u"none")
            security = qlt::mail::Security::None;
        else if (mode == u"starttls")
            security = qlt::mail::Security::StartTls;
        else if (mode == u"implicit")
            security = qlt::mail::Security::ImplicitTls;
        else
            return Fail(kUsage, QStringLiteral("--tls takes none, starttls or implicit"));
    }

    qlt::db::Connection data, control;
    qlt::Error e;
    // Both databases are opened before the account lookup, because accounts are read from the
    // control connection.
    if (!qlt::db::OpenDatabases(qlt::db::DatabaseUrlOption(p), QString(), control, data, &e))
        return Fail(kSetup, QStringLiteral("%1 (%2)").arg(e.description).arg(e.number));

    ConsoleHost host;
    // Without --secrets-file, the secrets file is derived from the settings file path.
    qlt::mail::SecretStore secrets(p.isSet(secretsFile)
                                       ? p.value(secretsFile)
                                       : qlt::mail::SecretFileFor(qlt::SettingsFilePath()));
    if (p.isSet(account)) {
        const QString key = p.value(account);
        qlt::mail::Account stored;
        bool found = false;
        // A failed lookup is a setup error. An account that is simply not found is reported
        // separately just below.
        if (!qlt::mail::AccountStore(control, &secrets).find(key, &stored, &found, &e))
            return Fail(kSetup, e.description);
        if (!found) return Fail(kSetup, QStringLiteral("no account ") + key);
        host.server_ = stored.server.toString();
        host.port_ = stored.port.toString();
        host.user_ = stored.userId.toString();
        host.password_ = stored.password;
        // Like the screen's check box: anything but 0 means delete.
        host.delete_ = stored.deleteFromServer.toString() != u"0";
        // NULL, or a file without the column: by the port.
        bool known = false;
        // Only a number from 0 to 2 becomes a Security value. Anything else, such as 5 or text,
        // leaves security_ empty.
        const int value = stored.security.toInt(&known);
        if (!stored.security.isNull() && known && value >= 0 && value <= 2)
            host.security_ = qlt::mail::Security(value);
        host.caFile_ = stored.caFile.toString().trimmed();
        // A password account whose secret is not kept in the database and whose password came back
        // empty cannot sign in. It stops here with a hint naming the secrets file.
        if (!stored.usesOAuth() && stored.place() != qlt::mail::SecretPlace::Database &&
            stored.password.isEmpty())
            return Fail(kSetup,
                        QStringLiteral("the password of account %1 is neither in a reachable "
                                       "keyring nor in %2; store it there from the mail accounts "
                                       "screen (パスワード等の保管先: ファイル)")
                            .arg(key, secrets.filePath()));
        if (stored.usesOAuth()) {
            const qlt::mail::OAuthConfig config = stored.oauthConfig();
            // The OAuth configuration is checked before any token is requested or any connection
            // made.
            if (const QString problem = qlt::mail::OAuthConfigProblem(config); !problem.isEmpty())
                return Fail(kSetup, problem);
            // The tokens are built from the secret store, the account's token place and the
            // refresh token key for this account's id.
            host.tokens_ = std::make_unique<qlt::mail::AccessTokens>(
                secrets, stored.tokenPlace(),
                qlt::mail::SecretKey(control, stored.id, qlt::mail::RefreshTokenSecret()), config);
        }
    } else {
        if (!p.isSet(server) || !p.isSet(user))
            return Fail(kUsage, QStringLiteral("--server and --user go together"));
        host.server_ = p.value(server);
        host.port_ = p.value(port);
        host.user_ = p.value(user);
        QFile in;
        // With --password-file, the comma operator sets the file name and then opens it. Otherwise
        // QFile wraps standard input.
        const bool opened = p.isSet(passwordFile) ? (in.setFileName(p.value(passwordFile)),
                                                     in.open(QIODevice::ReadOnly))
                                                  : in.open(stdin, QIODevice::ReadOnly);
        if (!opened)
            return Fail(kUsage, QStringLiteral("cannot read the password: ") + in.errorString());
        // Only the first line is read. A trailing LF and then a CR are removed, so "pw\r\n" gives
        // "pw"; other spaces are kept.
        QString line = QString::fromUtf8(in.readLine());
        if (line.endsWith(u'\n')) line.chop(1);
        if (line.endsWith(u'\r')) line.chop(1);
        host.password_ = line;
    }
    // A line break would end a command early and start another one.
    if (const QString unsafe =
            qlt::mail::UnsafeAccountText(host.server_, host.user_, host.password_);
        !unsafe.isEmpty())
        return Fail(p.isSet(account) ? kSetup : kUsage, unsafe);
    // Command-line flags are applied after the check and win over the stored account's settings.
    if (p.isSet(del)) host.delete_ = true;
    if (p.isSet(keep)) host.delete_ = false;
    if (security) host.security_ = security;
    if (p.isSet(caFile)) host.caFile_ = p.value(caFile);

    qlt::mail::MailStore store(control, data, p.value(table));
    // Messages from the store go through the host, so they appear in the same standard output
    // stream as the protocol log.
    store.setLog([&host](const QString& t) { host.appendLog(t); });
    bool found = false;
    if (!store.loadMailTypes(&found, &e)) return Fail(kSetup, e.description);
    // A table without mail types is a setup error, reported before any connection is made.
    if (!found)
        return Fail(kSetup, QStringLiteral("table %1 has no mail types").arg(p.value(table)));

    // Called before the run, so the header is printed first.
    host.resetLog();
    qlt::mail::Pop3Session session(host);
    // Seconds become milliseconds, so the default 60 gives 60000.
    session.setTimeoutMs(timeoutSeconds * 1000);
    qlt::mail::ReceiveRun run(host, store, session);
    // The handler is registered only while run.run() executes and is removed right after, so g_run
    // never outlives the run object.
    StopRunOnSignals(&run);
    const bool succeeded = run.run();
    StopRunOnSignals(nullptr);
    // Order of checks: sign-in first, then a stop that left no failure text, then success with or
    // without rejected mails, and otherwise failure.
    if (run.signInNeeded()) return Fail(kSignIn, run.failureText());
    // A stop that also has failure text falls through and is reported as a failed run.
    if (run.stopped() && run.failureText().isEmpty())
        return Fail(kStopped, QStringLiteral("stopped by a signal; mails not handled stay on the "
                                             "server (see the log)"));
    if (succeeded) {
        // Success with rejected mails still exits with 4, so scheduled callers notice mails left
        // on the server.
        if (run.rejectedCount() == 0) return kOk;
        return Fail(kMailsLeft, QStringLiteral("%1 mail(s) could not be stored and were left on "
                                               "the server (see the log)")
                                    .arg(run.rejectedCount()));
    }
    // Uses a general text when the run gave no failure text of its own.
    return Fail(kRunFailed, run.failureText().isEmpty() ? QStringLiteral("the receive run failed")
                                                        : run.failureText());
}
