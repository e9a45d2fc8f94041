/*
 * Drives a Pop3Session against FakePop3Server scripts over loopback TCP. It checks the status
 * codes, the returned data, the failure kind and number, and the protocol log the session
 * produces. Each test builds a script, a MemoryLog and a session, then connects and issues
 * commands in the order the script expects. The server's error() and received() show what the
 * session actually sent. Data-driven rows replay one exchange with the server's bytes cut at
 * different offsets, so line and reply assembly is checked across every split.
 */
#include <QSslSocket>
#include <QTest>

#include "fakepop3server.h"
#include "pop3session.h"

using namespace qlt::mail;
using test::FakePop3Server;

namespace {

// Keeps the log in memory, starting from the header and resetting to it, so tests can compare
// exactly what the session logged.
class MemoryLog final : public ProtocolLog {
public:
    void appendLog(const QString& text) override { m_text += text; }
    qsizetype logLength() const override { return m_text.size(); }
    void resetLog() override { m_text = protocolLogHeader(); }
    // Everything after the header.
    QString entries() const { return m_text.mid(protocolLogHeader().size()); }

private:
    QString m_text = protocolLogHeader();
};

qsizetype failureEntries(const QString& entries) {
    // Counts lines that begin with "? ": each one after a CR LF, plus one at the very start.
    return entries.count(QStringLiteral("\r\n? ")) + (entries.startsWith(u"? ") ? 1 : 0);
}

QList<qsizetype> everyCut(qsizetype from, qsizetype to) {
    QList<qsizetype> cuts;
    for (qsizetype i = from; i < to; ++i) cuts.append(i);
    return cuts;
}

const QString kLocalHost = QStringLiteral("127.0.0.1");

// Selects how waitFailure makes the server or the connection go wrong.
enum Fault {
    Refused,
    TlsHandshake,
    HangUpBeforeGreeting,
    SilentBeforeGreeting,
    EndlessGreeting,
    HangUpAwaitingStatus,
    SilentAwaitingStatus,
    HangUpMidReply,
    SilentMidReply,
    EndlessReply,
    DrippedGreeting,
    DrippedReply,
};

}  // namespace

class TestPop3Session final : public QObject {
    Q_OBJECT

private slots:
    void greeting_data();
    void greeting();
    void passwordMasking_data();
    void passwordMasking();
    void commandWithLineBreakIsNotSent_data();
    void commandWithLineBreakIsNotSent();
    void multiLineReply_data();
    void multiLineReply();
    void waitFailure_data();
    void waitFailure();
    void newConnectionStartsWithEmptyBuffer();
};

void TestPop3Session::greeting_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QList<qsizetype>>("cuts");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("entries");

    const QByteArray ready = "+OK ready\r\n";
    QTest::newRow("whole") << ready << QList<qsizetype>{} << "+OK"
                           << "< +OK ready\r\n";
    // Adds one row per split point inside the greeting; each cut makes the server write the line
    // in two pieces.
    for (qsizetype cut = 1; cut < ready.size(); ++cut) {
        QTest::addRow("cut at %lld", qlonglong(cut)) << ready << QList<qsizetype>{cut} << "+OK"
                                                     << "< +OK ready\r\n";
    }
    QTest::newRow("byte by byte") << ready << everyCut(1, ready.size()) << "+OK"
                                  << "< +OK ready\r\n";
    // The rows expect the code to be the first three characters of the accepted line, hence "-ER".
    QTest::newRow("negative") << QByteArray("-ERR busy\r\n") << QList<qsizetype>{} << "-ER"
                              << "< -ERR busy\r\n";
    // Lines that are not status lines are logged and skipped until "+OK x" arrives.
    QTest::newRow("short lines passed over")
        << QByteArray(".\r\nab\r\n\r\n+OK x\r\n") << QList<qsizetype>{} << "+OK"
        << "< .\r\n< ab\r\n< \r\n< +OK x\r\n";
    QTest::newRow("bare +OK") << QByteArray("+OK\r\n") << QList<qsizetype>{} << "+OK"
                              << "< +OK\r\n";
}

void TestPop3Session::greeting() {
    QFETCH(QByteArray, wire);
    QFETCH(QList<qsizetype>, cuts);
    QFETCH(QString, code);
    QFETCH(QString, entries);

    // The script is only the greeting, sent whole or cut as the row says; after it the server
    // stays silent.
    FakePop3Server server;
    server.send(wire, cuts);
    MemoryLog log;
    Pop3Session session(log);
    session.setTimeoutMs(5000);
    QString got;
    QVERIFY(session.connectToServer(kLocalHost, server.portText(), got));
    QCOMPARE(got, code);
    QCOMPARE(log.entries(), entries);
    QVERIFY(!session.hasFailed());
}

void TestPop3Session::passwordMasking_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("logged");

    // Every masked password shows as nine asterisks whatever its length, and only upper-case
    // "PASS" followed by a blank is masked.
    QTest::newRow("password") << "PASS secret\r\n"
                              << "> PASS *********\r\n";
    QTest::newRow("one-letter password") << "PASS x\r\n"
                                         << "> PASS *********\r\n";
    QTest::newRow("long password") << "PASS " + QString(40, u'p') + "\r\n"
                                   << "> PASS *********\r\n";
    QTest::newRow("lower case") << "pass secret\r\n"
                                << "> pass secret\r\n";
    QTest::newRow("no blank after PASS") << "PASSWORD x\r\n"
                                         << "> PASSWORD x\r\n";
    QTest::newRow("other command") << "USER bob\r\n"
                                   << "> USER bob\r\n";
}

void TestPop3Session::passwordMasking() {
    QFETCH(QString, command);
    QFETCH(QString, logged);

    FakePop3Server server;
    // The server still checks for the real line, so masking must touch only the log.
    server.send("+OK ready\r\n").expect(command.chopped(2).toLatin1()).send("+OK done\r\n");
    MemoryLog log;
    Pop3Session session(log);
    session.setTimeoutMs(5000);
    QString code;
    QVERIFY(session.connectToServer(kLocalHost, server.portText(), code));
    QVERIFY(session.sendCommand(command, code, true));
    QCOMPARE(code, "+OK");
    QCOMPARE(session.lastResponse(), "+OK done");
    QCOMPARE(log.entries(), "< +OK ready\r\n" + logged + "< +OK done\r\n");
    QCOMPARE(server.error(), QString());
}

void TestPop3Session::commandWithLineBreakIsNotSent_data() {
    QTest::addColumn<QString>("command");

    // Each row hides a second command behind a CR, LF or NUL; sending it would let one call issue
    // several commands.
    QTest::newRow("CR LF") << "USER lab\r\nPASS x\r\nDELE 3\r\n";
    QTest::newRow("lone LF") << "PASS x\nDELE 3\r\n";
    QTest::newRow("lone CR") << "PASS x\rDELE 3\r\n";
    QTest::newRow("NUL") << QString("USER a") + QChar(0) + "b\r\n";
    QTest::newRow("no final CR LF") << "USER a\nDELE 3";
}

void TestPop3Session::commandWithLineBreakIsNotSent() {
    QFETCH(QString, command);

    FakePop3Server server;
    server.send("+OK ready\r\n");
    MemoryLog log;
    Pop3Session session(log);
    session.setTimeoutMs(5000);
    QString code;
    QVERIFY(session.connectToServer(kLocalHost, server.portText(), code));
    QVERIFY(!session.sendCommand(command, code));
    // The rejection counts as a client failure, not a socket failure.
    QCOMPARE(int(session.failureKind()), int(Pop3Session::kClientFailure));
    QCOMPARE(int(session.failureNumber()), int(Pop3Session::UnsafeCommand));
    // Neither the password nor the hidden command may reach the log.
    QVERIFY(!log.entries().contains("PASS x"));
    QVERIFY(!log.entries().contains("DELE"));
    session.disconnectFromServer();
    // received() holds only complete CR LF lines, so this shows that no command line reached the
    // server.
    QVERIFY(server.received().isEmpty());
}

void TestPop3Session::multiLineReply_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<qsizetype>>("cuts");
    QTest::addColumn<QString>("data");

    // The first line keeps its CR LF, the last its CR only.
    QTest::newRow("two lines") << QByteArray("+OK\r\nline one\r\nline two\r\n.\r\n")
                               << QList<qsizetype>{} << "line one\r\nline two\r";
    // Dots are removed only at the start of a line: "...x" becomes "..x", and "a.b" stays as it
    // is.
    QTest::newRow("stuffed dots") << QByteArray(
                                         "+OK\r\n..first\r\nmid\r\n..\r\n...x\r\na.b\r\n.\r\n")
                                  << QList<qsizetype>{} << ".first\r\nmid\r\n.\r\n..x\r\na.b\r";
    // This reply is only the "." line, which takeMultiLine handles before it searches for the
    // terminator.
    QTest::newRow("empty") << QByteArray("+OK\r\n.\r\n") << QList<qsizetype>{} << "";

    const QByteArray split = "+OK\r\nA\r\nB\r\n.\r\n";
    // bodyEnd is 9, so the cuts 9 to 13 split the terminator, which starts at 9, before each of
    // its five bytes.
    const qsizetype bodyEnd = split.indexOf("B") + 1;
    for (qsizetype cut = bodyEnd; cut < split.size(); ++cut) {
        QTest::addRow("terminator cut at %lld", qlonglong(cut))
            << split << QList<qsizetype>{cut} << "A\r\nB\r";
    }
    QTest::newRow("byte by byte") << split << everyCut(1, split.size()) << "A\r\nB\r";
    const QByteArray stuffedSplit = "+OK\r\nA\r\n..\r\n.\r\n";
    // The cut falls between the two dots, so the first piece ends in "\r\n.".
    QTest::newRow("stuffed dot cut before its second dot")
        << stuffedSplit << QList<qsizetype>{stuffedSplit.indexOf("..") + 1} << "A\r\n.\r";
}

void TestPop3Session::multiLineReply() {
    QFETCH(QByteArray, reply);
    QFETCH(QList<qsizetype>, cuts);
    QFETCH(QString, data);

    FakePop3Server server;
    server.send("+OK ready\r\n")
        .expect("RETR 1")
        .send(reply, cuts)
        .expect("DELE 1")
        .send("+OK deleted\r\n");
    MemoryLog log;
    Pop3Session session(log);
    session.setTimeoutMs(5000);
    QString code;
    QVERIFY(session.connectToServer(kLocalHost, server.portText(), code));
    QVERIFY(session.sendCommand("RETR 1\r\n", code));
    QString got;
    // readMultiLine takes the body after the +OK status that sendCommand has already read.
    QVERIFY(session.readMultiLine(got));
    QCOMPARE(got, data);
    // The "." line stays behind for the next status read.
    QCOMPARE(session.pendingText(), ".\r\n");

    // The "." line left behind is logged, then passed over.
    QVERIFY(session.sendCommand("DELE 1\r\n", code));
    QCOMPARE(code, "+OK");
    QVERIFY(
        log.entries().endsWith("< +OK\r\n" + data + "\r\n> DELE 1\r\n< .\r\n< +OK deleted\r\n"));
    QCOMPARE(server.error(), QString());
}

void TestPop3Session::waitFailure_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("number");

    const int socket = Pop3Session::kSocketFailure;
    const int client = Pop3Session::kClientFailure;
    QTest::newRow("refused") << int(Refused) << socket
                             << int(QAbstractSocket::ConnectionRefusedError);
    QTest::newRow("TLS handshake")
        << int(TlsHandshake) << socket << int(QAbstractSocket::SslHandshakeFailedError);
    QTest::newRow("hang-up before greeting")
        << int(HangUpBeforeGreeting) << socket << int(QAbstractSocket::RemoteHostClosedError);
    QTest::newRow("silent before greeting")
        << int(SilentBeforeGreeting) << socket << int(QAbstractSocket::SocketTimeoutError);
    QTest::newRow("endless greeting")
        << int(EndlessGreeting) << client << int(Pop3Session::LineTooLong);
    QTest::newRow("hang-up awaiting status")
        << int(HangUpAwaitingStatus) << socket << int(QAbstractSocket::RemoteHostClosedError);
    QTest::newRow("silent awaiting status")
        << int(SilentAwaitingStatus) << socket << int(QAbstractSocket::SocketTimeoutError);
    QTest::newRow("hang-up mid-reply")
        << int(HangUpMidReply) << socket << int(QAbstractSocket::RemoteHostClosedError);
    QTest::newRow("silent mid-reply")
        << int(SilentMidReply) << socket << int(QAbstractSocket::SocketTimeoutError);
    QTest::newRow("reply without end")
        << int(EndlessReply) << client << int(Pop3Session::ReplyTooLong);
    // Each piece comes well within the time-out; the reply as a whole never ends.
    QTest::newRow("greeting dripped line by line")
        << int(DrippedGreeting) << socket << int(QAbstractSocket::SocketTimeoutError);
    QTest::newRow("reply dripped byte by byte")
        << int(DrippedReply) << socket << int(QAbstractSocket::SocketTimeoutError);
}

void TestPop3Session::waitFailure() {
    QFETCH(int, fault);
    QFETCH(int, kind);
    QFETCH(int, number);

    FakePop3Server server;
    // Every row except TlsHandshake uses the default socket factory.
    SocketFactory factory = defaultSocketFactory();
    QString port = server.portText();
    switch (fault) {
        case Refused:
            port = QString::number(FakePop3Server::closedPort());
            break;
        case TlsHandshake:
            if (!QSslSocket::supportsSsl()) QSKIP("no TLS backend");
            // A TLS socket meets the plain-text server, so the handshake fails.
            factory = [](quint16) { return std::make_unique<QSslSocket>(); };
            server.send("+OK ready\r\n");
            break;
        case HangUpBeforeGreeting:
            server.hangUp();
            break;
        case SilentBeforeGreeting:
            break;
        case EndlessGreeting:
            // Sends more than kMaxStatusLineBytes with no CR LF, so the line limit trips before
            // any time-out.
            server.send("+OK " + QByteArray(Pop3Session::kMaxStatusLineBytes + 10, 'x'));
            break;
        case HangUpAwaitingStatus:
            server.send("+OK ready\r\n").expect("NOOP").hangUp();
            break;
        case SilentAwaitingStatus:
            server.send("+OK ready\r\n").expect("NOOP");
            break;
        case HangUpMidReply:
            server.send("+OK ready\r\n").expect("RETR 1").send("+OK\r\nSubject: x\r\n").hangUp();
            break;
        case SilentMidReply:
            server.send("+OK ready\r\n").expect("RETR 1").send("+OK\r\nSubject: x\r\n");
            break;
        case EndlessReply: {
            // 998 bytes plus CR LF make 1000-byte lines. kMaxReplyBytes / 1000 + 2 of them exceed
            // kMaxReplyBytes by more than a line, and no terminator follows.
            QByteArray line(998, 'x');
            line += "\r\n";
            server.send("+OK ready\r\n")
                .expect("RETR 1")
                .send("+OK\r\n" + line.repeated(Pop3Session::kMaxReplyBytes / line.size() + 2));
            break;
        }
        case DrippedGreeting:
            // 200 lines of "x" in 3-byte pieces every 40 ms take about 8 s. Each piece arrives
            // well inside the 400 ms time-out, and none of them is a greeting.
            server.drip(QByteArray("x\r\n").repeated(200), 3, 40);
            break;
        case DrippedReply:
            server.send("+OK ready\r\n")
                .expect("RETR 1")
                .send("+OK\r\n")
                .drip(QByteArray(2000, 'y'), 1, 10);
            break;
    }

    MemoryLog log;
    Pop3Session session(log, factory);
    const bool silent =
        fault == SilentBeforeGreeting || fault == SilentAwaitingStatus || fault == SilentMidReply;
    const bool dripped = fault == DrippedGreeting || fault == DrippedReply;
    // Short time-outs keep the silent and dripped rows quick; every other row must fail by its own
    // fault well before 10 s.
    session.setTimeoutMs(silent ? 200 : dripped ? 400 : 10000);
    QString code;
    QString data;
    bool ok = session.connectToServer(kLocalHost, port, code);
    // These two faults happen while a status line is awaited; the others happen before or during
    // the multi-line reply.
    if (ok && (fault == HangUpAwaitingStatus || fault == SilentAwaitingStatus)) {
        ok = session.sendCommand("NOOP\r\n", code);
    } else if (ok) {
        QVERIFY(session.sendCommand("RETR 1\r\n", code));
        // The size LIST gave sets the deadline: a few milliseconds at the
        // lowest rate accepted.
        ok = session.readMultiLine(data, 16);
    }
    QVERIFY(!ok);
    QVERIFY(session.hasFailed());
    QCOMPARE(int(session.failureKind()), kind);
    QCOMPARE(int(session.failureNumber()), number);
    QVERIFY(!session.failureDescription().isEmpty());
    // QVERIFY2 prints the actual description if the phrase is missing.
    if (dripped)
        QVERIFY2(session.failureDescription().contains("秒以内に終わりませんでした"),
                 qPrintable(session.failureDescription()));
    const QString entries = log.entries();
    // Exactly one failure line is logged, and it is the last entry, giving the number and the
    // description.
    QCOMPARE(failureEntries(entries), 1);
    QVERIFY(entries.endsWith("? " + QString::number(number) + ' ' + session.failureDescription() +
                             "\r\n"));

    // Once a failure is recorded, every wait ends at once.
    QString line;
    QVERIFY(!session.readResponseLine(line));
    // No second failure entry is logged either.
    QCOMPARE(log.entries(), entries);
}

void TestPop3Session::newConnectionStartsWithEmptyBuffer() {
    FakePop3Server first;
    // Sends two lines; the second is left unread in the session's buffer.
    first.send("+OK first\r\n+OK stale\r\n");
    FakePop3Server second;
    second.send("-ERR second\r\n");
    MemoryLog log;
    Pop3Session session(log);
    session.setTimeoutMs(5000);
    QString code;
    QVERIFY(session.connectToServer(kLocalHost, first.portText(), code));
    QCOMPARE(code, "+OK");
    // Waits until the stale line has actually arrived, so that the reconnect below has something
    // to discard.
    QTRY_COMPARE(session.pendingText(), "+OK stale\r\n");
    session.disconnectFromServer();

    QVERIFY(session.connectToServer(kLocalHost, second.portText(), code));
    // "-ER" shows that the reply came from the second server, not from the stale "+OK" left by the
    // first.
    QCOMPARE(code, "-ER");
}

QTEST_GUILESS_MAIN(TestPop3Session)
#include "tst_pop3session.moc"
