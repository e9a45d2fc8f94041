// The command-line receive tool as cron runs it: a working folder, a stored
// account or options, the protocol log on standard output, the exit status.
#include <QDirIterator>
#include <QProcess>
#include <QTest>
#include <csignal>

#include "accountstore.h"
#include "dovecotserver.h"
#include "fakepop3server.h"
#include "formmail.h"
#include "intakefixture.h"
#include "scramble.h"
#include "signin.h"
#include "testcertificates.h"
#include "tokenendpoint.h"

using namespace qlt;
using namespace qlt::testing;

// Runs the qlt-receive program as a child process against real dovecot servers, a scripted fake
// POP3 server or a local token endpoint. Each case checks the exit status, the rows stored, the
// mails left on the server, and that passwords and tokens stay out of the logs.
class TestQltReceive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void runs_data();
    void runs();
    void protection_data();
    void protection();
    void signalStopsSafely_data();
    void signalStopsSafely();
    void oauth_data();
    void oauth();

private:
    // Both are recreated in init and deleted in cleanup, so every data row starts with an empty
    // table and two mails on the server.
    IntakeFixture* fx_ = nullptr;
    DovecotServer* server_ = nullptr;
};

void TestQltReceive::initTestCase() {
    // Every case needs a dovecot binary, so the whole class is skipped without one.
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
}

void TestQltReceive::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    server_ = new DovecotServer;
    server_->addUser("shop", "secret");
    server_->deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server_->deliver("shop", MakeFormMail(SampleEnquiry(2)));
    QString error;
    QVERIFY2(server_->start(&error), qPrintable(error));
    QString stored;
    // The password is stored in the scrambled form that ScramblePassword produces, not as plain
    // text.
    QVERIFY(ScramblePassword("secret", &stored));
    // The stored account points at this server's port and has サーバから削除 set to 1; the rows below
    // rely on that setting by default.
    QVERIFY(
        fx_->control.execute("INSERT INTO メールアカウント (アカウント名, POP3サーバ, POP3ポート, "
                             "ユーザID, パスワード, SMTPポート, サーバから削除) "
                             "VALUES ('窓口', '127.0.0.1', ?, 'shop', ?, 25, 1)",
                             {server_->port(), stored}, nullptr));
}

void TestQltReceive::cleanup() {
    delete server_;
    delete fx_;
}

void TestQltReceive::runs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("leftOnServer");
    QTest::addColumn<QString>("before");  // a statement on the control database, or "long ID"
    // With the stored delete setting both mails are taken off the server, so 0 are left.
    QTest::newRow("stored account by name, its delete setting")
        << QStringList{"--table", "問合せ", "--account", "窓口"} << QByteArray() << 0 << 2 << 0
        << "";
    // --keep overrides the stored delete setting, so both mails stay.
    QTest::newRow("stored account by ID, kept on request")
        << QStringList{"--table", "問合せ", "--account", "1", "--keep"} << QByteArray() << 0 << 2
        << 2 << "";
    // PORT is replaced in runs() with the server's real port, and the password comes from standard
    // input.
    QTest::newRow("server options, password on standard input")
        << QStringList{"--table", "問合せ", "--server", "127.0.0.1",
                       "--port",  "PORT",   "--user",   "shop"}
        << QByteArray("secret\n") << 0 << 2 << 2 << "";
    // A rejected PASS ends with 1, stores nothing and deletes nothing.
    QTest::newRow("wrong password")
        << QStringList{"-t", "問合せ", "-s", "127.0.0.1", "-p", "PORT", "-u", "shop"}
        << QByteArray("nope\n") << 1 << 0 << 2 << "";
    QTest::newRow("no such account") << QStringList{"--table", "問合せ", "--account", "ない"}
                                     << QByteArray() << 3 << 0 << 2 << "";
    QTest::newRow("table missing")
        << QStringList{"--account", "窓口"} << QByteArray() << 2 << 0 << 2 << "";
    QTest::newRow("both ways at once")
        << QStringList{"--table", "問合せ", "--account", "窓口", "--user", "x"} << QByteArray() << 2
        << 0 << 2 << "";
    // Text that would reach the server as commands of its own.
    QTest::newRow("commands after the user name")
        << QStringList{"-t",    "問合せ", "-s", "127.0.0.1",
                       "-p",    "PORT",   "-u", "shop\r\nPASS secret\r\nDELE 2\r\nQUIT",
                       "--keep"}
        << QByteArray("secret\n") << 2 << 0 << 2 << "";
    QTest::newRow("CR inside the password read")
        << QStringList{"-t", "問合せ", "-s", "127.0.0.1", "-p", "PORT", "-u", "shop"}
        << QByteArray("secret\rDELE 1\n") << 2 << 0 << 2 << "";
    // The same kind of line break read from the stored account gives the setup status 3 instead of
    // 2.
    QTest::newRow("stored user name with a line break")
        << QStringList{"--table", "問合せ", "--account", "窓口"} << QByteArray() << 3 << 0 << 2
        << "UPDATE メールアカウント SET ユーザID = 'shop' || char(13, 10) || 'DELE 1'";
    // Kept in a keyring this run cannot reach, and not in the secret file.
    QTest::newRow("password in an unreachable keyring")
        << QStringList{"--table", "問合せ", "--account", "窓口", "--secrets-file", "none.secrets"}
        << QByteArray() << 3 << 0 << 2
        << "UPDATE メールアカウント SET 秘密の保管先 = 1, パスワード = ''";
    // One mail the table cannot hold stays; the two behind it are stored.
    QTest::newRow("one mail whose ID does not fit")
        << QStringList{"--table", "問合せ", "--account", "窓口"} << QByteArray() << 4 << 2 << 1
        << "long ID";
}

void TestQltReceive::runs() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(int, rows);
    QFETCH(int, leftOnServer);
    QFETCH(QString, before);
    // "long ID" is a keyword for this test, not SQL; any other non-empty value is run on the
    // control database.
    if (before == "long ID") {
        FormMail m = SampleEnquiry(3);
        m.messageId = QString(300, 'x') + "@example.jp";
        server_->deliver("shop", MakeFormMail(m));
    } else if (!before.isEmpty()) {
        QVERIFY(fx_->control.execute(before, {}, nullptr));
    }
    // Replaces PORT inside each argument, which is where the placeholder appears in runs_data.
    args.replaceInStrings("PORT", QString::number(server_->port()));
    QProcess p;
    p.setWorkingDirectory(fx_->dir.path());
    if (args.contains("--secrets-file")) {
        // No desktop session: no keyring to ask.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A bus address that leads nowhere makes any keyring lookup fail, as it would under cron.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        p.setProcessEnvironment(env);
    }
    p.start(QString::fromLocal8Bit(qgetenv("QLT_PROGRAM_DIR")) + "/qlt-receive", args);
    QVERIFY(p.waitForStarted());
    // The input is written and the channel closed, so the tool reads the password and then end of
    // input, never an open pipe.
    p.write(input);
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Both output streams are shown when the status differs, for diagnosis.
    QVERIFY2(p.exitCode() == exitCode, qPrintable(out + err));
    QCOMPARE(fx_->rows().size(), rows);
    QCOMPARE(server_->messageCount("shop"), leftOnServer);
    if (exitCode == 0) {
        QVERIFY(out.startsWith("＊＊＊ メール送受信のプロトコルログです ＊＊＊\n"));
        QVERIFY(out.contains("２件の対象メールを受信し、データベースに登録しました。"));
        // The log must show PASS masked and never the password itself.
        QVERIFY(out.contains("> PASS *********"));
        QVERIFY(!out.contains("secret"));
    } else if (exitCode == 1) {
        QVERIFY(out.contains("■受信異常終了■"));
        QVERIFY(err.contains("POP3 NOT +OK to PASS"));
    } else if (exitCode == 4) {
        QVERIFY(
            out.contains("２件の対象メールを受信し、データベースに登録しました。\n\n"
                         "１件のメールは登録できなかったため、サーバに残しました。"));
        QVERIFY(out.contains("通目のメールは登録できないため、サーバに残します：ID（Message-ID"));
    }
    // Nothing smuggled in reaches the server, nor the log.
    if (exitCode == 2 || exitCode == 3) QVERIFY(!out.contains("DELE") && !out.contains("secret"));
}

// The @...@ placeholders are filled in by protection() with certificate paths and the ports of the
// two servers.
void TestQltReceive::protection_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("before");  // a statement on the control database
    QTest::addColumn<QString>("said");    // in standard error when the run failed

    const QStringList options = {"-t", "問合せ", "-s", "127.0.0.1", "-u", "shop", "--keep"};
    QTest::newRow("STARTTLS with the CA file")
        << options + QStringList{"-p", "@PLAIN@", "--tls", "starttls", "--ca-file", "@CA@"} << 0
        << ""
        << "";
    QTest::newRow("implicit TLS on another port")
        << options + QStringList{"-p", "@SECURE@", "--tls", "implicit", "--ca-file", "@CA@"} << 0
        << ""
        << "";
    // The server's certificate is signed by ca, but the tool is given other's, so verification
    // fails with 1 and the message names 認証局.
    QTest::newRow("another authority")
        << options + QStringList{"-p", "@SECURE@", "--tls", "implicit", "--ca-file", "@OTHERCA@"}
        << 1 << ""
        << "認証局";
    // The upper-case mode is accepted rather than rejected as usage. Against init's server, which
    // offers no TLS, the run ends with 1 and the message mentions STLS.
    QTest::newRow("STARTTLS against a server without it")
        << options + QStringList{"-p", "@NOTLS@", "--tls", "STARTTLS", "--ca-file", "@CA@"} << 1
        << ""
        << "STLS";
    QTest::newRow("unknown mode") << options + QStringList{"-p", "@PLAIN@", "--tls", "ssl"} << 2
                                  << ""
                                  << "--tls";
    QTest::newRow("stored account's settings")
        << QStringList{"-t", "問合せ", "-a", "窓口", "--keep"} << 0
        << "UPDATE メールアカウント SET POP3ポート = @SECURE@, 接続の保護 = 2, CAファイル = '@CA@'"
        << "";
    // The stored CA file is the wrong authority and would fail, so success shows that --tls and
    // --ca-file take precedence over the stored settings.
    QTest::newRow("options over the stored settings")
        << QStringList{"-t",    "問合せ",   "-a",        "窓口", "--keep",
                       "--tls", "starttls", "--ca-file", "@CA@"}
        << 0
        << "UPDATE メールアカウント SET POP3ポート = @PLAIN@, 接続の保護 = 2, CAファイル = "
           "'@OTHERCA@'"
        << "";
}

// Against a server of its own that offers TLS; the one of init() does not.
void TestQltReceive::protection() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, before);
    QFETCH(QString, said);
    if (!TestCertificates::available()) QSKIP("the openssl tool is not installed");
    TestCertificates certs;
    QString error;
    QVERIFY2(certs.makeAuthority("ca", &error), qPrintable(error));
    QVERIFY2(certs.makeAuthority("other", &error), qPrintable(error));
    QVERIFY2(certs.makeServer("server", "ca", {"127.0.0.1"}, false, &error), qPrintable(error));
    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server.deliver("shop", MakeFormMail(SampleEnquiry(2)));
    server.enableTls(certs.certificate("server"), certs.key("server"));
    QVERIFY2(server.start(&error), qPrintable(error));

    // @NOTLS@ is the port of init's server, which has no TLS; the other two ports belong to the
    // local TLS server.
    const auto place = [&](QString text) {
        return text.replace("@OTHERCA@", certs.certificate("other"))
            .replace("@CA@", certs.certificate("ca"))
            .replace("@NOTLS@", QString::number(server_->port()))
            .replace("@PLAIN@", QString::number(server.port()))
            .replace("@SECURE@", QString::number(server.tlsPort()));
    };
    for (QString& arg : args) arg = place(arg);
    if (!before.isEmpty()) QVERIFY(fx_->control.execute(place(before), {}, nullptr));
    QProcess p;
    p.setWorkingDirectory(fx_->dir.path());
    p.start(QString::fromLocal8Bit(qgetenv("QLT_PROGRAM_DIR")) + "/qlt-receive", args);
    QVERIFY(p.waitForStarted());
    p.write("secret\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == exitCode, qPrintable(out + err));
    QVERIFY2(err.contains(said), qPrintable(err));
    QCOMPARE(fx_->rows().size(), exitCode == 0 ? 2 : 0);
    // A failed protection step must stop before USER is sent, so the credentials never cross an
    // unprotected connection.
    if (exitCode != 0) QVERIFY2(!out.contains("> USER"), qPrintable(out));
    if (exitCode == 0 && args.contains("starttls"))
        QVERIFY2(out.contains("> STLS\n< +OK"), qPrintable(out));
}

// The tool is stopped with SIGINT in one case and SIGTERM in the other.
void TestQltReceive::signalStopsSafely_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// The server goes silent in the middle of the second mail.
void TestQltReceive::signalStopsSafely() {
    QFETCH(int, signal);
    const QByteArray first = MakeFormMail(SampleEnquiry(1));
    const QByteArray second = MakeFormMail(SampleEnquiry(2));
    mail::test::FakePop3Server server;
    // The script serves mail 1 in full and accepts DELE 1. It then sends only the first 100 bytes
    // of mail 2 and nothing more, so the tool is left waiting in the middle of RETR 2.
    server.send("+OK ready\r\n")
        .expect("USER shop")
        .send("+OK\r\n")
        .expect("PASS secret")
        .send("+OK\r\n")
        .expect("STAT")
        .send("+OK 2 " + QByteArray::number(first.size() + second.size()) + "\r\n")
        .expect("LIST 1")
        .send("+OK 1 " + QByteArray::number(first.size()) + "\r\n")
        .expect("RETR 1")
        .send("+OK\r\n" + first + ".\r\n")
        .expect("DELE 1")
        .send("+OK\r\n")
        .expect("LIST 2")
        .send("+OK 2 " + QByteArray::number(second.size()) + "\r\n")
        .expect("RETR 2")
        .send("+OK\r\n" + second.left(100));

    QProcess p;
    p.setWorkingDirectory(fx_->dir.path());
    // --delete is asked for, yet nothing may be deleted, because in POP3 the deletions take effect
    // only when QUIT is sent.
    p.start(QString::fromLocal8Bit(qgetenv("QLT_PROGRAM_DIR")) + "/qlt-receive",
            {"-t", "問合せ", "-s", "127.0.0.1", "-p", server.portText(), "-u", "shop", "--delete"});
    QVERIFY(p.waitForStarted());
    p.write("secret\n");
    p.closeWriteChannel();
    // The server lives in this process: no blocking waits from here on.
    QTRY_VERIFY_WITH_TIMEOUT(server.finished(), 10000);
    QTest::qWait(200);
    // The signal is sent straight to the child's process ID with POSIX kill.
    QVERIFY(::kill(pid_t(p.processId()), signal) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 10000);

    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // A normal exit with code 5 shows the tool caught the signal and finished its own shutdown
    // rather than being killed.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 5, qPrintable(out + err));
    QVERIFY2(out.contains("■受信中止■") &&
                 out.contains("１件の対象メールを受信し、データベースに登録しました。") &&
                 out.contains("未処理の１件のメールはサーバに残っています。"),
             qPrintable(out));
    QVERIFY(err.contains("stopped by a signal"));
    // The first mail was stored before the stop; the partial second one was not.
    QCOMPARE(fx_->rows().size(), 1);
    // Left without QUIT: the server deletes nothing, not even the stored mail.
    QVERIFY(!server.received().contains("QUIT"));
}

// An account signed in once with OAuth2, received from by cron: each run
// renews its token without a prompt; a revoked sign-in stops the run before
// it connects, with its own exit status; no token is left anywhere but the
// secret file.
void TestQltReceive::oauth_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("said");    // in standard error
    QTest::addColumn<QString>("logged");  // in standard output
    // The log shows the access token only as a placeholder, never the token itself.
    QTest::newRow("signed in: two runs, a renewal each")
        << "" << 0 << 2 << ""
        << "> AUTH XOAUTH2\n< + \n> (XOAUTH2 のアクセストークン)\n< +OK";
    QTest::newRow("refresh token revoked") << "revoke" << 6 << 0 << "サインインが無効になりました"
                                           << "";
    QTest::newRow("never signed in") << "unsigned" << 6 << 0 << "サインインしていません"
                                     << "";
    // The endpoint issues tokens without the pop scope, so the server refuses AUTH; this is a
    // receive failure (1), not a sign-in failure (6).
    QTest::newRow("token without the POP scope") << "scope" << 1 << 0 << "POP3 NOT +OK to AUTH"
                                                 << "! サーバが拒否した理由：{\"status\":\"401\"";
    QTest::newRow("server without XOAUTH2") << "plain server" << 1 << 0 << "+++ 14"
                                            << "";
}

void TestQltReceive::oauth() {
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(int, rows);
    QFETCH(QString, said);
    QFETCH(QString, logged);
    if (!TokenEndpoint::available()) QSKIP("python3 is not installed");
    TokenEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.start(&error), qPrintable(error));
    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server.deliver("shop", MakeFormMail(SampleEnquiry(2)));
    // Except for the plain server, the server checks tokens through the endpoint's introspection
    // URL and requires the pop scope.
    if (setup != "plain server") server.enableOAuth2(endpoint.url("/introspect"), "pop");
    QVERIFY2(server.start(&error), qPrintable(error));

    // Switches the stored account to OAuth2 with every URL pointing at the local endpoint, sets
    // 秘密の保管先 = 2 and empties the password.
    QVERIFY(fx_->control.execute(
        "UPDATE メールアカウント SET POP3ポート = ?, 認証方式 = 1, OAuthプロバイダ = 2, "
        "認可URL = ?, トークンURL = ?, デバイス認可URL = ?, クライアントID = 'quillet', "
        "スコープ = 'pop offline_access', 秘密の保管先 = 2, パスワード = ''",
        {server.port(), endpoint.url("/authorize"), endpoint.url("/token"),
         endpoint.url("/device")},
        nullptr));
    // The tool is given this same file, so the sign-in made below is what its runs find.
    const QString secretsFile = fx_->dir.filePath("settings/NEBU.secrets");
    mail::SecretStore secrets(secretsFile);
    mail::Account account;
    bool found = false;
    Error e;
    // The account is read back through AccountStore so that the token place and OAuth settings are
    // the same ones the tool will use.
    QVERIFY(mail::AccountStore(fx_->control, &secrets).find("1", &account, &found, &e));
    if (setup == "scope") QVERIFY(endpoint.set("scope", "openid offline_access"));
    mail::AccessTokens::forgetAll();
    mail::AccessTokens tokens(secrets, account.tokenPlace(),
                              mail::SecretKey(fx_->control, 1, mail::RefreshTokenSecret()),
                              account.oauthConfig());
    if (setup != "unsigned") {
        QVERIFY(endpoint.set("device_polls", "0"));
        mail::TokenGrant grant;
        // A one-time device sign-in whose callback ignores the code shown to the user; the
        // resulting grant is saved through tokens.
        QVERIFY2(mail::DeviceSignIn(account.oauthConfig())
                     .run([](const mail::TokenClient::DeviceCode&) {}, &grant, &error),
                 qPrintable(error));
        QVERIFY2(tokens.signedIn(grant, &error), qPrintable(error));
    }
    // Revoking after sign-in leaves a refresh token in the file that the endpoint no longer
    // accepts.
    if (setup == "revoke") QVERIFY(endpoint.revokeRefreshTokens());

    QString out, err;
    // Success is run twice, with a third mail before the second run. Two refresh_token grants then
    // prove that each run renewed its token.
    const int runs = exitCode == 0 ? 2 : 1;
    for (int run = 0; run < runs; ++run) {
        if (run == 1) server.deliver("shop", MakeFormMail(SampleEnquiry(3)));
        QProcess p;
        p.setWorkingDirectory(fx_->dir.path());
        // As cron runs it: no desktop session, so no keyring.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        p.setProcessEnvironment(env);
        p.start(QString::fromLocal8Bit(qgetenv("QLT_PROGRAM_DIR")) + "/qlt-receive",
                {"-t", "問合せ", "-a", "窓口", "--secrets-file", secretsFile});
        QVERIFY(p.waitForStarted());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(60000));
        out += QString::fromUtf8(p.readAllStandardOutput());
        err += QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == exitCode, qPrintable(out + err));
    }
    // Two successful runs store 2 + 1 = 3 rows; a failed single run stores the row count given in
    // the data.
    QCOMPARE(fx_->rows().size(), exitCode == 0 ? 3 : rows);
    QVERIFY2(err.contains(said), qPrintable(err));
    QVERIFY2(out.contains(logged), qPrintable(out));
    // Sign-in failures (6) stop before any connection, so the connection-start line never appears.
    if (exitCode == 6) QVERIFY2(!out.contains("■接続開始■"), qPrintable(out));
    if (exitCode == 0) QCOMPARE(endpoint.grantTypes().count("refresh_token"), 2);

    // Only the newest refresh token is kept, in the file; nothing else anywhere.
    const QStringList issued = endpoint.issued();
    QFile file(secretsFile);
    QByteArray kept;
    if (file.open(QIODevice::ReadOnly)) kept = file.readAll();
    file.close();
    QStringList places;
    QDirIterator it(fx_->dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) places << it.next();
    // Every token the endpoint issued is searched for in both output streams, in the server log
    // and in each file under the working folder; only refresh tokens (rt-) may be in the secret
    // file.
    for (const QString& token : issued) {
        QVERIFY2(!out.contains(token) && !err.contains(token), qPrintable(token));
        QVERIFY2(!server.log().contains(token), qPrintable(token));
        for (const QString& path : places) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const bool inFile = f.readAll().contains(token.toLatin1());
            QVERIFY2(!inFile || (path == secretsFile && token.startsWith("rt-")),
                     qPrintable(path + ": " + token));
        }
    }
    // The newest refresh token, the last rt- entry issued, must be the one in the file.
    if (exitCode == 0) QVERIFY(kept.contains(issued.filter("rt-").last().toLatin1()));
}

QTEST_GUILESS_MAIN(TestQltReceive)
#include "tst_qlt_receive.moc"
