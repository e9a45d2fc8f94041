// Protected connections: STARTTLS and implicit TLS against a real Dovecot
// with certificates made by the test, and the STLS faults of a scripted
// server. The password never leaves the client unprotected.
#include <QSslSocket>
#include <QTest>

#include "dovecotserver.h"
#include "fakepop3server.h"
#include "formmail.h"
#include "receiverun.h"
#include "testcertificates.h"

using namespace qlt::mail;
using namespace qlt::testing;
using test::FakePop3Server;

namespace {

class Host final : public ReceiveHost {
public:
    QString serverName = QStringLiteral("127.0.0.1");
    QString portText;
    std::optional<Security> protection;
    QString ca;
    QString log = protocolLogHeader();

    QString server() const override { return serverName; }
    QString port() const override { return portText; }
    QString userId() const override { return QStringLiteral("shop"); }
    QString password() const override { return QStringLiteral("secret"); }
    bool deleteFromServer() const override { return false; }
    std::optional<Security> security() const override { return protection; }
    QString caFile() const override { return ca; }
    void appendLog(const QString& text) override { log += text; }
    qsizetype logLength() const override { return log.size(); }
    void resetLog() override { log = protocolLogHeader(); }
};

// Counts what reaches it; classifying is not the point here.
class CountingStore final : public MessageStore {
public:
    int messages = 0;
    bool beginTransaction(QString*) override { return true; }
    bool commitTransaction(QString*) override { return true; }
    bool rollbackTransaction(QString*) override { return true; }
    bool storeMessage(const QString&, Outcome* outcome, QString*) override {
        ++messages;
        *outcome = Outcome::NotTarget;
        return true;
    }
    bool makeDurable(QString*) override { return true; }
    qint32 lostRows() const override { return 0; }
};

// Which certificate the server shows.
enum ServerCertificate { Signed, OtherName, SelfSigned, Expired, NoTls };
// Which CA file the client trusts besides the system's.
enum CaFile { OurCa, OtherCa, NoCa, MissingFile, NotPem };

const QByteArray kCapaWithStls = "+OK\r\nTOP\r\nUSER\r\nSTLS\r\nUIDL\r\n.\r\n";

}  // namespace

class TestPop3Tls final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void againstDovecot_data();
    void againstDovecot();
    void stlsFaults_data();
    void stlsFaults();
    void plainRunSendsNoCapa();

private:
    TestCertificates certs_;
};

void TestPop3Tls::initTestCase() {
    // Skipping rather than failing when there is no TLS backend or no openssl tool, since every
    // later test needs the certificates made below.
    if (!QSslSocket::supportsSsl()) QSKIP("no TLS backend");
    if (!TestCertificates::available()) QSKIP("the openssl tool is not installed");
    QString error;
    // Two authorities: "ca" signs the server certificates made below, except the one made with an
    // empty authority name; "other-ca" signs none of them and stands for a trusted authority that
    // does not match.
    QVERIFY2(certs_.makeAuthority("ca", &error), qPrintable(error));
    QVERIFY2(certs_.makeAuthority("other-ca", &error), qPrintable(error));
    QVERIFY2(certs_.makeServer("signed", "ca", {"localhost", "127.0.0.1"}, false, &error),
             qPrintable(error));
    QVERIFY2(certs_.makeServer("other-name", "ca", {"mail.example.jp"}, false, &error),
             qPrintable(error));
    // An empty authority name gives a self-signed certificate; the fourth argument is true only
    // for the certificate named "expired".
    QVERIFY2(certs_.makeServer("self-signed", "", {"localhost", "127.0.0.1"}, false, &error),
             qPrintable(error));
    QVERIFY2(certs_.makeServer("expired", "ca", {"localhost", "127.0.0.1"}, true, &error),
             qPrintable(error));
    // A file that exists but holds no PEM certificate, for the NotPem row; "none.pem", used for
    // MissingFile, is never written.
    QFile notPem(certs_.path("not-pem.txt"));
    QVERIFY(notPem.open(QIODevice::WriteOnly));
    notPem.write("no certificate in here\n");
}

void TestPop3Tls::againstDovecot_data() {
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("tlsPort");  // else the plain port
    QTest::addColumn<int>("certificate");
    QTest::addColumn<int>("caFile");
    QTest::addColumn<QString>("failure");  // empty: the run succeeds

    // The enums travel as int columns, which QTest takes without any metatype declaration;
    // againstDovecot casts them back.
    const int starttls = int(Security::StartTls);
    const int implicit = int(Security::ImplicitTls);
    QTest::newRow("STARTTLS on the plain port")
        << starttls << false << int(Signed) << int(OurCa) << QString();
    QTest::newRow("implicit TLS on another port")
        << implicit << true << int(Signed) << int(OurCa) << QString();
    // The failure column is matched with contains(), so each row names only the part of the text
    // that must appear in the failure texts and the log.
    QTest::newRow("STARTTLS, only the system's authorities")
        << starttls << false << int(Signed) << int(NoCa)
        << "サーバの証明書の発行元(認証局)が信頼されていません。";
    QTest::newRow("implicit TLS, another authority")
        << implicit << true << int(Signed) << int(OtherCa)
        << "サーバの証明書の発行元(認証局)が信頼されていません。";
    QTest::newRow("STARTTLS, certificate for another host")
        << starttls << false << int(OtherName) << int(OurCa)
        << "サーバの証明書はホスト名 127.0.0.1 のものではありません。";
    // Here only the parenthesised part of the text is expected, which is enough for contains() to
    // match.
    QTest::newRow("implicit TLS, certificate for another host")
        << implicit << true << int(OtherName) << int(OurCa)
        << "(The server's certificate does not match the host name 127.0.0.1.)";
    QTest::newRow("STARTTLS, self-signed certificate")
        << starttls << false << int(SelfSigned) << int(OurCa)
        << "サーバの証明書は自己署名で、信頼されていません。";
    QTest::newRow("implicit TLS, expired certificate")
        << implicit << true << int(Expired) << int(OurCa)
        << "サーバの証明書は有効期限が切れています。";
    QTest::newRow("STARTTLS, server without TLS")
        << starttls << false << int(NoTls) << int(OurCa)
        << "サーバが STARTTLS (STLS) に対応していません。(The server does not offer STLS.)";
    // Only the leading words are given, so any wording after them still matches.
    QTest::newRow("CA file missing")
        << starttls << false << int(Signed) << int(MissingFile) << "CA ファイル";
    QTest::newRow("CA file without a certificate")
        << implicit << true << int(Signed) << int(NotPem) << "PEM 形式の証明書がありません。";
}

void TestPop3Tls::againstDovecot() {
    QFETCH(int, security);
    QFETCH(bool, tlsPort);
    QFETCH(int, certificate);
    QFETCH(int, caFile);
    QFETCH(QString, failure);
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");

    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server.deliver("shop", MakeFormMail(SampleEnquiry(2)));
    // names is indexed by the ServerCertificate value, so its order must stay that of the enum's
    // first four entries; NoTls has no entry and skips enableTls, leaving the server without TLS.
    const char* names[] = {"signed", "other-name", "self-signed", "expired"};
    if (certificate != NoTls)
        server.enableTls(certs_.certificate(names[certificate]), certs_.key(names[certificate]));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    Host host;
    // tlsPort picks the server's implicit-TLS port; otherwise the plain port, where STARTTLS is
    // tried.
    host.portText = QString::number(tlsPort ? server.tlsPort() : server.port());
    host.protection = Security(security);
    // cas is indexed by the CaFile value and must keep the enum's order; NoCa gives an empty path,
    // so only the system's authorities are trusted.
    const QString cas[] = {certs_.certificate("ca"), certs_.certificate("other-ca"), QString(),
                           certs_.path("none.pem"), certs_.path("not-pem.txt")};
    host.ca = cas[caFile];
    CountingStore store;
    Pop3Session session(host);
    // A long timeout, 20000 ms, for handshakes with a real server.
    session.setTimeoutMs(20000);
    ReceiveRun run(host, store, session);
    const bool ok = run.run();

    if (failure.isEmpty()) {
        QVERIFY2(ok, qPrintable(host.log));
        QCOMPARE(store.messages, 2);
        QVERIFY(!run.securityFailed());
        // For STARTTLS the STLS go-ahead must come after CAPA and before USER, which shows the
        // user name and password went over the protected connection.
        if (security == int(Security::StartTls)) {
            const qsizetype upgraded = host.log.indexOf("> STLS\r\n< +OK");
            QVERIFY2(upgraded > host.log.indexOf("> CAPA\r\n"), qPrintable(host.log));
            QVERIFY(upgraded < host.log.indexOf("> USER"));
        }
        QVERIFY(host.log.contains("> USER shop\r\n"));
        // The password appears only as asterisks in the client's log.
        QVERIFY(host.log.contains("> PASS *********\r\n"));
        // QTRY_VERIFY2 keeps polling until the server's log holds the login line or QTest's
        // timeout runs out.
        QTRY_VERIFY2(server.log().contains("Login: user=<shop>"), qPrintable(server.log()));
        return;
    }
    QVERIFY2(!ok, qPrintable(host.log));
    QVERIFY(run.securityFailed());
    QVERIFY2(run.securityFailureText().contains(failure), qPrintable(run.securityFailureText()));
    QVERIFY2(run.failureText().contains(failure), qPrintable(run.failureText()));
    // A line starting "? " marks a failure entry in the client's log; it must carry the same
    // failure text.
    QVERIFY2(host.log.contains("\r\n? ") && host.log.contains(failure), qPrintable(host.log));
    QVERIFY2(!host.log.contains("> USER") && !host.log.contains("> PASS"), qPrintable(host.log));
    QCOMPARE(store.messages, 0);
    // The server's side: our connection (after the one of start()) ended
    // without a login attempt; with an unusable CA file none was made.
    const bool connected = caFile != MissingFile && caFile != NotPem;
    // With a usable CA file the log holds two "(no auth attempts" lines, one from start()'s own
    // connection and one from ours; with MissingFile or NotPem the run fails before connecting, so
    // there is one.
    QTRY_COMPARE(server.log().count("(no auth attempts"), connected ? 2 : 1);
    QVERIFY2(!server.log().contains("user=<shop>"), qPrintable(server.log()));
    // Both mails delivered at the start are still on the server.
    QCOMPARE(server.messageCount("shop"), 2);
}

void TestPop3Tls::stlsFaults_data() {
    QTest::addColumn<QByteArray>("capa");  // the reply to CAPA
    QTest::addColumn<QByteArray>("stls");  // the reply to STLS; empty: not asked
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("number");

    // kind holds one of Pop3Session's failure categories; number is a Pop3Session reason for
    // client failures and a QAbstractSocket error for socket failures.
    const int client = Pop3Session::kClientFailure;
    const int socket = Pop3Session::kSocketFailure;
    QTest::newRow("CAPA unknown") << QByteArray("-ERR unknown command\r\n") << QByteArray()
                                  << client << int(Pop3Session::StlsNotOffered);
    QTest::newRow("CAPA without STLS")
        << QByteArray("+OK\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n") << QByteArray() << client
        << int(Pop3Session::StlsNotOffered);
    // Only a capability of its own counts, not the word inside another.
    QTest::newRow("STLS only inside another line")
        << QByteArray("+OK\r\nIMPLEMENTATION no-STLS\r\nX-STLS\r\n.\r\n") << QByteArray() << client
        << int(Pop3Session::StlsNotOffered);
    QTest::newRow("STLS refused") << kCapaWithStls << QByteArray("-ERR not now\r\n") << client
                                  << int(Pop3Session::StlsRefused);
    // The server sends a second plain line right after the go-ahead; the row expects DataBeforeTls
    // rather than a handshake attempt on those bytes.
    QTest::newRow("plain bytes after the go-ahead")
        << kCapaWithStls << QByteArray("+OK Begin TLS\r\n+OK Logged in.\r\n") << client
        << int(Pop3Session::DataBeforeTls);
    // After the go-ahead the server stays silent, so with the 500 ms timeout the run ends in a
    // socket failure with SocketTimeoutError.
    QTest::newRow("no handshake after the go-ahead")
        << kCapaWithStls << QByteArray("+OK Begin TLS\r\n") << socket
        << int(QAbstractSocket::SocketTimeoutError);
}

void TestPop3Tls::stlsFaults() {
    QFETCH(QByteArray, capa);
    QFETCH(QByteArray, stls);
    QFETCH(int, kind);
    QFETCH(int, number);

    FakePop3Server server;
    // Greeting, then CAPA answered with the row's reply; STLS is scripted only when the row gives
    // a reply for it.
    server.send("+OK ready\r\n").expect("CAPA").send(capa);
    if (!stls.isEmpty()) server.expect("STLS").send(stls);
    Host host;
    host.portText = server.portText();
    host.protection = Security::StartTls;
    CountingStore store;
    Pop3Session session(host);
    session.setTimeoutMs(500);
    ReceiveRun run(host, store, session);
    QVERIFY(!run.run());
    QCOMPARE(int(session.failureKind()), kind);
    QCOMPARE(int(session.failureNumber()), number);
    // An empty error means every command the client sent matched the script in order.
    QCOMPARE(server.error(), QString());
    const QList<QByteArray> sent =
        stls.isEmpty() ? QList<QByteArray>{"CAPA"} : QList<QByteArray>{"CAPA", "STLS"};
    // QTRY_COMPARE waits for the server to record the commands; any USER or PASS would be in this
    // list too.
    QTRY_COMPARE(server.received(), sent);
    QVERIFY2(!host.log.contains("> USER") && !host.log.contains("> PASS"), qPrintable(host.log));
    // Only client failures count as security failures whose text goes into the log; the timeout
    // row checks kind and number only.
    if (kind == Pop3Session::kClientFailure) {
        QVERIFY(run.securityFailed());
        QVERIFY2(host.log.contains(run.securityFailureText()), qPrintable(host.log));
    }
}

// Without protection the dialogue is what it always was.
void TestPop3Tls::plainRunSendsNoCapa() {
    FakePop3Server server;
    // The script has no CAPA or STLS step, so if the client sent either one under Security::None,
    // the exchange would no longer match and server.error() would report it.
    server.send("+OK ready\r\n")
        .expect("USER shop")
        .send("+OK\r\n")
        .expect("PASS secret")
        .send("+OK\r\n")
        .expect("STAT")
        .send("+OK 0 0\r\n")
        .expect("QUIT")
        .send("+OK bye\r\n");
    Host host;
    host.portText = server.portText();
    host.protection = Security::None;
    CountingStore store;
    Pop3Session session(host);
    session.setTimeoutMs(5000);
    ReceiveRun run(host, store, session);
    QVERIFY2(run.run(), qPrintable(host.log));
    QCOMPARE(server.error(), QString());
}

QTEST_GUILESS_MAIN(TestPop3Tls)
#include "tst_pop3tls.moc"
