/*
 * Drives ReceiveRun through whole receive cycles against a scripted FakePop3Server and checks what
 * it returns, the failure text, the protocol log and the order of its steps. Rig wires a FakeHost,
 * a FakeStore, a Pop3Session and a ReceiveRun with a fixed clock, so every log stamp equals
 * kStamp. The server and the store write into one shared journal, so a test can compare the exact
 * interleaving of client commands ("C: ...") and store calls. The helpers logIn, fetch, deleteMail
 * and quit append dialogue steps in the order the client must send them, and server.error()
 * reports any command that departs from that script.
 */
#include <QRegularExpression>
#include <QTest>
#include <functional>

#include "fakepop3server.h"
#include "receiverun.h"

// Outcome is used as a QTest column type inside QList<Outcome>, which needs a registered metatype.
Q_DECLARE_METATYPE(qlt::mail::MessageStore::Outcome)

using namespace qlt::mail;
using test::FakePop3Server;
using Outcome = MessageStore::Outcome;

namespace {

// The stamp ReceiveRun writes for Rig's fixed clock, trailing space included; it matches only
// while that clock is unchanged.
const QString kStamp = QStringLiteral("26/01/02 03:04:05 ");

// Records everything ReceiveRun reports: the log and the greatest length it reached, how often it
// was reset, progress reports, waiting seconds, token requests and token refusals. onProgress and
// onWaiting let a test act, for example request a stop, at the moment a report arrives.
class FakeHost final : public ReceiveHost {
public:
    QString serverText = QStringLiteral("127.0.0.1");
    QString portText;
    QString user = QStringLiteral("bob");
    QString pass = QStringLiteral("secret");
    bool deleting = false;
    QString log = protocolLogHeader();
    int resets = 0;
    // The greatest log size seen, checked by fortyThousandMessages against kMaxLogLength.
    qsizetype longest = 0;
    QList<ReceiveProgress> progress;
    QList<int> waits;
    std::function<void()> onProgress;
    std::function<void()> onWaiting;
    bool oauth = false;
    QString accessTokenText = QStringLiteral("at-SECRET-token");
    QString tokenError;  // set: no token to be had
    int tokenRequests = 0;
    int refusals = 0;

    QString server() const override { return serverText; }
    QString port() const override { return portText; }
    QString userId() const override { return user; }
    QString password() const override { return pass; }
    bool deleteFromServer() const override { return deleting; }
    AuthMethod authMethod() const override {
        return oauth ? AuthMethod::OAuth2 : AuthMethod::Password;
    }
    // Counts each request; with tokenError empty it hands out accessTokenText, otherwise it sets
    // signInAgain and the error and returns false.
    bool accessToken(QString* token, bool* signInAgain, QString* error) override {
        ++tokenRequests;
        if (tokenError.isEmpty()) {
            *token = accessTokenText;
            return true;
        }
        *signInAgain = true;
        *error = tokenError;
        return false;
    }
    void accessTokenRefused() override { ++refusals; }
    void appendLog(const QString& text) override {
        log += text;
        longest = std::max(longest, log.size());
    }
    qsizetype logLength() const override { return log.size(); }
    void resetLog() override {
        log = protocolLogHeader();
        ++resets;
    }
    void showProgress(const ReceiveProgress& p) override {
        progress << p;
        if (onProgress) onProgress();
    }
    void showWaiting(int seconds) override {
        waits << seconds;
        if (onWaiting) onWaiting();
    }
    // The log without its header, so expected texts can start at the first entry.
    QString entries() const { return log.mid(protocolLogHeader().size()); }
};

// Hands out the outcomes in order (Stored when they run out) and notes
// every call in the journal it shares with the server.
class FakeStore final : public MessageStore {
public:
    // Keeps a reference to the journal, which must outlive the store; Rig declares journal before
    // store for this.
    explicit FakeStore(QStringList& journal) : m_journal(journal) {}

    QList<Outcome> outcomes;
    int failingCall = -1;  // storeMessage call, from 0, that fails
    bool durableFails = false;
    qint32 lost = 0;  // rows a failed commit undid
    // When set, lastUnmatched describes the last mail if its outcome was NotTarget.
    bool describesUnmatched = false;
    Outcome lastOutcome = Outcome::Stored;
    QStringList messages;  // every message handed over
    QStringList stored;
    bool open = false;
    std::function<void()> onStore;

    bool beginTransaction(QString*) override {
        m_journal << "begin";
        open = true;
        return true;
    }
    bool commitTransaction(QString*) override { return end("commit"); }
    bool rollbackTransaction(QString*) override { return end("rollback"); }
    // The call index is the number of messages before this one, so the first call is "store 1" in
    // the journal and call 0 for failingCall. A failing call is still recorded in messages and the
    // journal, but never in stored. A Rejected outcome sets the error "ID too long" yet returns
    // true; rejectedMailStaysOnServer expects that text in its log note.
    bool storeMessage(const QString& message, Outcome* outcome, QString* error) override {
        const int call = int(messages.size());
        messages << message;
        m_journal << QStringLiteral("store %1").arg(call + 1);
        if (onStore) onStore();
        if (call == failingCall) {
            *error = QStringLiteral("disk full");
            return false;
        }
        *outcome = call < outcomes.size() ? outcomes[call] : Outcome::Stored;
        lastOutcome = *outcome;
        if (*outcome == Outcome::Stored) stored << message;
        if (*outcome == Outcome::Rejected) *error = QStringLiteral("ID too long");
        return true;
    }
    bool makeDurable(QString* error) override {
        m_journal << "durable";
        if (durableFails) *error = QStringLiteral("sync failed");
        return !durableFails;
    }
    qint32 lostRows() const override { return lost; }
    // The subject carries messages.size(), which is the mail's position after its call, so the
    // third mail gives "ご案内 3".
    bool lastUnmatched(QString* sender, QString* subject) const override {
        if (!describesUnmatched || lastOutcome != Outcome::NotTarget) return false;
        *sender = QStringLiteral("知らない人 <x@example.com>");
        *subject = QStringLiteral("ご案内 %1").arg(messages.size());
        return true;
    }

private:
    // Commit and rollback both close the transaction; tests check open to see that a failed run
    // still ended it.
    bool end(const char* what) {
        m_journal << what;
        open = false;
        return true;
    }
    QStringList& m_journal;
};

// Everything one run needs, wired to a scripted server.
struct Rig {
    // The journal is attached before any command is sent, and the host gets the port the fake
    // server listens on.
    Rig() {
        server.setJournal(&journal);
        host.portText = server.portText();
        session.setTimeoutMs(5000);
    }
    bool run() { return receive.run(); }

    // Members are built in declaration order: journal before store, which binds to it, and server
    // and host before session and receive, which use them; reordering would hand them
    // unconstructed objects.
    QStringList journal;
    FakePop3Server server;
    FakeHost host;
    FakeStore store{journal};
    Pop3Session session{host};
    // The clock always returns the same moment, so every stamp in the log equals kStamp.
    ReceiveRun receive{host, store, session,
                       [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); }};
};

// A minimal mail with its own Message-ID; its size feeds LIST replies and the progress checks.
QByteArray mail(int n) {
    return "Message-ID: <" + QByteArray::number(n) + "@example.jp>\r\nSubject: s\r\n\r\nbody\r\n";
}

// The text a mail reaches the store as: its last line ends in a lone CR.
QString received(int n) { return QString::fromLatin1(mail(n).chopped(1)); }

// STAT reports count mails of 100 bytes each, for example count 3 gives "+OK 3 300".
void logIn(FakePop3Server& server, int count) {
    server.send("+OK ready\r\n")
        .expect("USER bob")
        .send("+OK user\r\n")
        .expect("PASS secret")
        .send("+OK pass\r\n")
        .expect("STAT")
        .send("+OK " + QByteArray::number(count) + " " + QByteArray::number(count * 100) + "\r\n");
}

// LIST reports mail(n)'s real size, which is below the size limit, so the client goes on to RETR;
// the body ends with the ".\r\n" terminator.
void fetch(FakePop3Server& server, int n) {
    const QByteArray index = QByteArray::number(n);
    server.expect("LIST " + index)
        .send("+OK " + index + " " + QByteArray::number(mail(n).size()) + "\r\n")
        .expect("RETR " + index)
        .send("+OK\r\n" + mail(n) + ".\r\n");
}

void deleteMail(FakePop3Server& server, int n) {
    server.expect("DELE " + QByteArray::number(n)).send("+OK marked\r\n");
}

// After "+OK bye" the server closes the connection itself.
void quit(FakePop3Server& server) { server.expect("QUIT").send("+OK bye\r\n").hangUp(); }

// The two lines logged after an abnormal end: the error marker with its stamp, then the failure
// text; tests check with endsWith that they come last.
QString failureEntries(const QString& failure) {
    return "×うっ、、エラーだ！×" + kStamp + "\r\n　→" + failure + "\r\n";
}

}  // namespace

class TestReceiveRun final : public QObject {
    Q_OBJECT

private slots:
    void emptyMailbox();
    void wrongPassword();
    void refusedConnection();
    void negativeReply_data();
    void negativeReply();
    void sizeLimit_data();
    void sizeLimit();
    void summary_data();
    void summary();
    void deletionWaitsForDurableRows_data();
    void deletionWaitsForDurableRows();
    void storeFailure_data();
    void storeFailure();
    void rejectedMailStaysOnServer();
    void unmatchedMailsAreListed();
    void unsafeAccountIsRefusedUnsent_data();
    void unsafeAccountIsRefusedUnsent();
    void brokenConnection_data();
    void brokenConnection();
    void stopRequest_data();
    void stopRequest();
    void progressCountsMailsAndBytes();
    void fortyThousandMessages();
    void oauthLogIn_data();
    void oauthLogIn();
    void oauthWithoutToken();
};

// Even with no mail, the journal shows a transaction begun after STAT and committed before QUIT.
void TestReceiveRun::emptyMailbox() {
    Rig rig;
    logIn(rig.server, 0);
    quit(rig.server);

    QVERIFY(rig.run());
    // The password appears only as asterisks in the log, while the journal holds what was really
    // sent.
    QCOMPARE(rig.host.entries(), "■接続開始■" + kStamp + "\r\n< +OK ready\r\n■受信開始■" + kStamp +
                                     "\r\n> USER bob\r\n< +OK user\r\n> PASS *********\r\n< +OK "
                                     "pass\r\n> STAT\r\n< +OK 0 0\r\n> QUIT\r\n< +OK bye\r\n"
                                     "■受信終了■" +
                                     kStamp + "\r\n\r\n対象メールは受信されませんでした。\r\n\r\n");
    QCOMPARE(rig.journal, QStringList({"C: USER bob", "C: PASS secret", "C: STAT", "begin",
                                       "commit", "C: QUIT"}));
    QCOMPARE(rig.receive.failureText(), QString());
    QVERIFY(rig.server.finished());
    QCOMPARE(rig.server.error(), QString());
}

void TestReceiveRun::wrongPassword() {
    Rig rig;
    rig.server.send("+OK ready\r\n")
        .expect("USER bob")
        .send("+OK user\r\n")
        .expect("PASS secret")
        .send("-ERR authentication failed\r\n");
    quit(rig.server);

    // A refused PASS is still followed by QUIT, and the store never begins a transaction.
    QVERIFY(!rig.run());
    QCOMPARE(rig.host.entries(),
             "■接続開始■" + kStamp + "\r\n< +OK ready\r\n■受信開始■" + kStamp +
                 "\r\n> USER bob\r\n< +OK user\r\n> PASS *********\r\n< -ERR authentication "
                 "failed\r\n> QUIT\r\n< +OK bye\r\n■受信異常終了■" +
                 kStamp + "\r\n\r\n対象メールは受信されませんでした。\r\n\r\n" +
                 failureEntries("POP3 NOT +OK to PASS"));
    QCOMPARE(rig.receive.failureText(), "POP3 NOT +OK to PASS");
    QVERIFY(!rig.journal.contains("begin"));
    QCOMPARE(rig.server.error(), QString());
}

void TestReceiveRun::refusedConnection() {
    Rig rig;
    // closedPort gives a port nobody listens on, so the connection is refused.
    rig.host.portText = QString::number(FakePop3Server::closedPort());

    QVERIFY(!rig.run());
    const QString start = "■接続開始■" + kStamp + "\r\n";
    const QString entries = rig.host.entries();
    QVERIFY(entries.startsWith(start + "? " +
                               QString::number(QAbstractSocket::ConnectionRefusedError) + " "));
    QVERIFY(entries.endsWith("\r\n"));
    // Exactly two line ends: the start entry and the "? " error entry, with no end entry and no
    // summary.
    QCOMPARE(entries.count("\r\n"), 2);
    QVERIFY(rig.receive.failureText().startsWith("??? "));
    QVERIFY(rig.journal.isEmpty());
}

// transaction is what the store sees: failures up to STAT come before any transaction, failures
// from LIST on roll it back, and a refused QUIT comes after the commit.
void TestReceiveRun::negativeReply_data() {
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure");  // the failure text begins with it
    QTest::addColumn<QStringList>("transaction");

    const QStringList none;
    const QStringList rolledBack{"begin", "rollback"};
    QTest::newRow("greeting") << QByteArray("greeting") << QByteArray("-ERR busy\r\n")
                              << "POP3 NOT +OK to Connection" << none;
    QTest::newRow("USER") << QByteArray("USER bob") << QByteArray("-ERR who\r\n")
                          << "POP3 NOT +OK to USER" << none;
    QTest::newRow("STAT") << QByteArray("STAT") << QByteArray("-ERR locked\r\n")
                          << "POP3 NOT +OK to STAT" << none;
    // "+OK 1" lacks the size, and the expected failure text then begins "+++ 4 " rather than with
    // a POP3 refusal.
    QTest::newRow("STAT without size")
        << QByteArray("STAT") << QByteArray("+OK 1\r\n") << "+++ 4 " << none;
    QTest::newRow("LIST") << QByteArray("LIST 1") << QByteArray("-ERR no such message\r\n")
                          << "POP3 NOT +OK to LIST" << rolledBack;
    QTest::newRow("LIST without number")
        << QByteArray("LIST 1") << QByteArray("+OK 1 big\r\n") << "+++ 5 " << rolledBack;
    QTest::newRow("RETR") << QByteArray("RETR 1") << QByteArray("-ERR gone\r\n")
                          << "POP3 NOT +OK to RETR" << rolledBack;
    QTest::newRow("DELE") << QByteArray("DELE 1") << QByteArray("-ERR read-only\r\n")
                          << "POP3 NOT +OK to DELE" << rolledBack;
    QTest::newRow("QUIT") << QByteArray("QUIT") << QByteArray("-ERR later\r\n")
                          << "POP3 NOT +OK to QUIT" << QStringList{"begin", "commit"};
}

void TestReceiveRun::negativeReply() {
    QFETCH(QByteArray, step);
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    QFETCH(QStringList, transaction);

    Rig rig;
    rig.host.deleting = true;
    // One mail, deleted after storing; the reply of the given step replaced.
    const QList<QPair<QByteArray, QByteArray>> dialogue{
        {"greeting", "+OK ready\r\n"}, {"USER bob", "+OK\r\n"},
        {"PASS secret", "+OK\r\n"},    {"STAT", "+OK 1 100\r\n"},
        {"LIST 1", "+OK 1 100\r\n"},   {"RETR 1", "+OK\r\n" + mail(1) + ".\r\n"},
        {"DELE 1", "+OK\r\n"},
    };
    // The normal dialogue is replayed up to the chosen step, which gets the row's reply, and the
    // loop stops there. For example, with step "LIST 1" the greeting, USER, PASS and STAT get
    // normal replies, LIST gets "-ERR", and only QUIT follows.
    for (const auto& [command, normal] : dialogue) {
        if (command != "greeting") rig.server.expect(command);
        rig.server.send(command == step ? reply : normal);
        if (command == step) break;
    }
    // QUIT is scripted in every row, since the test expects it after any failure; in the QUIT row
    // it gets the negative reply.
    rig.server.expect("QUIT").send(step == "QUIT" ? reply : QByteArray("+OK bye\r\n"));

    QVERIFY(!rig.run());
    QVERIFY2(failure.isEmpty() ? rig.receive.failureText().isEmpty()
                               : rig.receive.failureText().startsWith(failure),
             qPrintable(rig.receive.failureText()));
    QVERIFY(!rig.receive.storeFailed());
    QStringList events = rig.journal.filter(QRegularExpression("^(begin|commit|rollback)$"));
    QCOMPARE(events, transaction);
    QCOMPARE(rig.server.received().last(), "QUIT");
    QVERIFY(rig.host.entries().contains("■受信異常終了■" + kStamp));
    QVERIFY(rig.host.entries().endsWith(failureEntries(rig.receive.failureText())));
    QCOMPARE(rig.server.error(), QString());
}

void TestReceiveRun::sizeLimit_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("fetched");

    // The limit is 102400 bytes: exactly that is fetched and one byte more is not. 5'000'000'000
    // does not fit in 32 bits, and the row expects it skipped like any other mail that is too big.
    QTest::newRow("100 KB") << qint64(102400) << true;
    QTest::newRow("one byte more") << qint64(102401) << false;
    QTest::newRow("over 4 GB") << qint64(5'000'000'000) << false;
}

void TestReceiveRun::sizeLimit() {
    QFETCH(qint64, size);
    QFETCH(bool, fetched);

    Rig rig;
    rig.host.deleting = true;
    logIn(rig.server, 1);
    rig.server.expect("LIST 1").send("+OK 1 " + QByteArray::number(size) + "\r\n");
    if (fetched) {
        rig.server.expect("RETR 1").send("+OK\r\n" + mail(1) + ".\r\n");
        deleteMail(rig.server, 1);
    }
    quit(rig.server);

    QVERIFY(rig.run());
    QCOMPARE(rig.store.messages.size(), fetched ? 1 : 0);
    // A mail that is too big gets a "!" note and nothing else; with a single mail, QUIT follows
    // the note directly, with no RETR or DELE.
    QCOMPARE(rig.host.entries().contains("\r\n! 100KB を超えるメールは、受信しません。\r\n> QUIT"),
             !fetched);
    QCOMPARE(rig.server.error(), QString());
}

void TestReceiveRun::summary_data() {
    QTest::addColumn<QList<Outcome>>("outcomes");
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QString>("summary");

    const auto S = Outcome::Stored;
    const auto D = Outcome::Duplicate;
    const auto N = Outcome::NotTarget;
    // Trace of {S, D, N, S}: N is not a target mail, which leaves three target mails, one of them
    // a Duplicate, so two are stored, the same text as for {S, D, S}.
    const QString threeOneStoredBefore =
        "\r\n３件の対象メールを受信しました。\r\nそのうち１件は、すでにデータベースに登録済みでした"
        "ので２件のみデータベースに登録しました。\r\n\r\n";
    QTest::newRow("no target mail")
        << QList<Outcome>{N, N} << true << "\r\n対象メールは受信されませんでした。\r\n\r\n";
    QTest::newRow("one of three stored before")
        << QList<Outcome>{S, D, S} << false << threeOneStoredBefore;
    QTest::newRow("one of three stored before, deleting")
        << QList<Outcome>{S, D, N, S} << true << threeOneStoredBefore;
    // Duplicates are still deleted when deleting, since the loop below deletes every mail whose
    // outcome is not NotTarget.
    QTest::newRow("all stored before, deleted all the same")
        << QList<Outcome>{D, D} << true
        << "\r\n２件の対象メールを受信しましたが、全てデータベースに登録済みでしたので、受信メール"
           "の"
           "データベースへの登録は行っていません。\r\n\r\n";
    QTest::newRow("twelve new")
        << QList<Outcome>(12, S) << false
        << "\r\n１２件の対象メールを受信し、データベースに登録しました。\r\n\r\n";
}

void TestReceiveRun::summary() {
    QFETCH(QList<Outcome>, outcomes);
    QFETCH(bool, deleting);
    QFETCH(QString, summary);

    Rig rig;
    rig.host.deleting = deleting;
    rig.store.outcomes = outcomes;
    logIn(rig.server, int(outcomes.size()));
    for (int n = 1; n <= outcomes.size(); ++n) {
        fetch(rig.server, n);
        // Mails that are not target mails stay on the server.
        if (deleting && outcomes[n - 1] != Outcome::NotTarget) deleteMail(rig.server, n);
    }
    quit(rig.server);

    QVERIFY(rig.run());
    QVERIFY(rig.host.entries().endsWith("■受信終了■" + kStamp + "\r\n" + summary));
    // The stored text is mail(1) without its final LF, as received() builds it.
    QCOMPARE(rig.store.messages.first(), received(1));
    QCOMPARE(rig.server.error(), QString());
    QVERIFY(rig.server.finished());
}

void TestReceiveRun::deletionWaitsForDurableRows_data() {
    QTest::addColumn<bool>("durableFails");
    QTest::addColumn<QByteArray>("rsetReply");
    QTest::addColumn<QStringList>("ending");  // the journal after the deletion
    QTest::addColumn<QString>("failure");

    // DELE is sent inside the transaction, but commit and makeDurable both come before QUIT. When
    // makeDurable fails, RSET undoes the deletion marks; if RSET is refused, no QUIT is sent, so
    // the server expunges nothing. The failure text then joins both causes with " / ".
    QTest::newRow("durable") << false << QByteArray() << QStringList{"commit", "durable", "C: QUIT"}
                             << "";
    QTest::newRow("not durable: marks undone")
        << true << QByteArray("+OK\r\n") << QStringList{"commit", "durable", "C: RSET", "C: QUIT"}
        << "sync failed";
    QTest::newRow("not durable, marks kept: no QUIT")
        << true << QByteArray("-ERR\r\n") << QStringList{"commit", "durable", "C: RSET"}
        << "sync failed / POP3 NOT +OK to RSET";
}

void TestReceiveRun::deletionWaitsForDurableRows() {
    QFETCH(bool, durableFails);
    QFETCH(QByteArray, rsetReply);
    QFETCH(QStringList, ending);
    QFETCH(QString, failure);

    Rig rig;
    rig.host.deleting = true;
    rig.store.durableFails = durableFails;
    logIn(rig.server, 1);
    fetch(rig.server, 1);
    deleteMail(rig.server, 1);
    if (durableFails) rig.server.expect("RSET").send(rsetReply);
    // QUIT is scripted only for the endings that send it.
    if (ending.last() == "C: QUIT") quit(rig.server);

    QCOMPARE(rig.run(), failure.isEmpty());
    QCOMPARE(rig.receive.failureText(), failure);
    QCOMPARE(rig.receive.storeFailed(), durableFails);
    QCOMPARE(rig.journal, QStringList({"C: USER bob", "C: PASS secret", "C: STAT", "begin",
                                       "C: LIST 1", "C: RETR 1", "store 1", "C: DELE 1"}) +
                              ending);
    QCOMPARE(rig.server.error(), QString());
}

void TestReceiveRun::storeFailure_data() {
    QTest::addColumn<qint32>("lost");  // rows the failure undid
    QTest::addColumn<QString>("summary");

    const QString undone =
        "データベースへの書き込みに失敗したため、サーバのメールは削除していません。\r\n\r\n";
    // lost is the number of rows the failed commit undid; with 1, the mail stored before the
    // failure counts as not received.
    QTest::newRow("stored row kept")
        << 0 << "\r\n１件の対象メールを受信し、データベースに登録しました。\r\n\r\n" + undone;
    QTest::newRow("stored row undone")
        << 1
        << "\r\n対象メールは受信されませんでした。\r\n\r\n１件のメールはデータベースへの書き込みに"
           "失敗したため、登録されていません。\r\n" +
               undone;
}

void TestReceiveRun::storeFailure() {
    QFETCH(qint32, lost);
    QFETCH(QString, summary);

    Rig rig;
    rig.host.deleting = true;
    // The second storeMessage call fails, after mail 1 was stored and its DELE sent.
    rig.store.failingCall = 1;
    rig.store.lost = lost;
    logIn(rig.server, 3);
    fetch(rig.server, 1);
    deleteMail(rig.server, 1);
    fetch(rig.server, 2);
    // RSET clears the deletion mark left by DELE 1 before QUIT.
    rig.server.expect("RSET").send("+OK\r\n");
    quit(rig.server);

    QVERIFY(!rig.run());
    QCOMPARE(rig.receive.failureText(), "disk full");
    QVERIFY(rig.receive.storeFailed());
    // With lost 0 one mail counts as received, with lost 1 none.
    QCOMPARE(rig.receive.receivedCount(), 1 - lost);
    QCOMPARE(rig.store.stored, QStringList{received(1)});
    QVERIFY(!rig.store.open);
    // After a failed write no mail is deleted, not even the one stored
    // before: its row may be the one the failure undid.
    QCOMPARE(rig.journal.mid(rig.journal.indexOf("store 2")),
             QStringList({"store 2", "rollback", "C: RSET", "C: QUIT"}));
    QVERIFY(rig.host.entries().endsWith("■受信異常終了■" + kStamp + "\r\n" + summary +
                                        failureEntries("disk full")));
    QCOMPARE(rig.server.error(), QString());
}

// Mail 2 is Rejected, so it gets no DELE; the run still succeeds, counting 2 received and 1
// rejected, and notes the store's error text in the log.
void TestReceiveRun::rejectedMailStaysOnServer() {
    Rig rig;
    rig.host.deleting = true;
    rig.store.outcomes = {Outcome::Stored, Outcome::Rejected, Outcome::Stored};
    logIn(rig.server, 3);
    fetch(rig.server, 1);
    deleteMail(rig.server, 1);
    fetch(rig.server, 2);
    fetch(rig.server, 3);
    deleteMail(rig.server, 3);
    quit(rig.server);

    QVERIFY(rig.run());
    QCOMPARE(rig.receive.receivedCount(), 2);
    QCOMPARE(rig.receive.rejectedCount(), 1);
    QVERIFY(rig.host.entries().contains(
        "\r\n! 2 通目のメールは登録できないため、サーバに残します：ID too long\r\n> LIST 3\r\n"));
    QVERIFY(rig.host.entries().endsWith(
        "■受信終了■" + kStamp +
        "\r\n\r\n２件の対象メールを受信し、データベースに登録しました。\r\n\r\n"
        "１件のメールは登録できなかったため、サーバに残しました。\r\n\r\n"));
    QVERIFY(rig.server.finished());
    QCOMPARE(rig.server.error(), QString());
}

// Mails 1 and 3 are NotTarget and stay on the server; the summary lists each by position with the
// sender and subject lastUnmatched gives.
void TestReceiveRun::unmatchedMailsAreListed() {
    Rig rig;
    rig.host.deleting = true;
    rig.store.describesUnmatched = true;
    rig.store.outcomes = {Outcome::NotTarget, Outcome::Stored, Outcome::NotTarget};
    logIn(rig.server, 3);
    fetch(rig.server, 1);
    fetch(rig.server, 2);
    deleteMail(rig.server, 2);
    fetch(rig.server, 3);
    quit(rig.server);

    QVERIFY(rig.run());
    QCOMPARE(rig.receive.unmatchedCount(), 2);
    QVERIFY2(rig.host.entries().endsWith(
                 "■受信終了■" + kStamp +
                 "\r\n\r\n１件の対象メールを受信し、データベースに登録しました。\r\n\r\n"
                 "２件のメールはどのメールの種類にも該当しなかったため、サーバに残しました。\r\n"
                 "　・1 通目　差出人：知らない人 <x@example.com>　件名：ご案内 1\r\n"
                 "　・3 通目　差出人：知らない人 <x@example.com>　件名：ご案内 3\r\n\r\n"),
             qPrintable(rig.host.entries()));
    QCOMPARE(rig.server.error(), QString());
}

// Each row puts a CR, LF or NUL into one field; the expected failure text names that field.
void TestReceiveRun::unsafeAccountIsRefusedUnsent_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("field");

    const QString host = "127.0.0.1";
    QTest::newRow("commands after the user name") << host << "lab\r\nPASS x\r\nDELE 3\r\nQUIT"
                                                  << "secret"
                                                  << "ユーザID";
    QTest::newRow("LF in the password") << host << "bob"
                                        << "x\nDELE 1"
                                        << "パスワード";
    QTest::newRow("CR in the password") << host << "bob"
                                        << "x\rDELE 1"
                                        << "パスワード";
    QTest::newRow("NUL in the user name") << host << QString("bob") + QChar(0) + "x"
                                          << "secret"
                                          << "ユーザID";
    QTest::newRow("line break in the server name") << host + "\n"
                                                   << "bob"
                                                   << "secret"
                                                   << "POP3サーバ名";
}

void TestReceiveRun::unsafeAccountIsRefusedUnsent() {
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, field);

    Rig rig;
    rig.host.deleting = true;
    rig.host.serverText = server;
    rig.host.user = user;
    rig.host.pass = password;
    // Only the greeting is scripted; the test expects the refusal before any connection: nothing
    // received, no start entry, only the failure lines.
    rig.server.send("+OK ready\r\n");

    QVERIFY(!rig.run());
    const QString failure = "$$$ 7 " + field +
                            "に改行または NUL 文字が含まれているため、サーバに"
                            "送れません。";
    QCOMPARE(rig.receive.failureText(), failure);
    QCOMPARE(rig.host.entries(), failureEntries(failure));
    QVERIFY(rig.server.received().isEmpty());
    QVERIFY(rig.journal.isEmpty());
}

void TestReceiveRun::brokenConnection_data() {
    QTest::addColumn<QByteArray>("lastReply");  // empty: the server goes silent
    QTest::addColumn<bool>("hangUp");

    QTest::newRow("hang-up mid-RETR") << QByteArray("+OK\r\nSubject: half") << true;
    QTest::newRow("silent mid-RETR") << QByteArray("+OK\r\nSubject: half") << false;
    QTest::newRow("silent after RETR") << QByteArray() << false;
}

void TestReceiveRun::brokenConnection() {
    QFETCH(QByteArray, lastReply);
    QFETCH(bool, hangUp);

    Rig rig;
    // A short timeout lets the silent rows fail fast; the hang-up row ends on the closed
    // connection instead.
    rig.session.setTimeoutMs(hangUp ? 5000 : 300);
    rig.host.deleting = true;
    logIn(rig.server, 2);
    fetch(rig.server, 1);
    deleteMail(rig.server, 1);
    // RETR 2 is expected, then the server sends a partial reply or nothing.
    rig.server.expect("LIST 2").send("+OK 2 100\r\n").expect("RETR 2");
    if (!lastReply.isEmpty()) rig.server.send(lastReply);
    if (hangUp) rig.server.hangUp();

    QVERIFY(!rig.run());
    QVERIFY(rig.receive.failureText().startsWith("??? "));
    QVERIFY(!rig.receive.storeFailed());
    // Only mail 1 reached the store; the partial mail 2 was never handed over, and the journal
    // shows the transaction rolled back.
    QCOMPARE(rig.store.messages, QStringList{received(1)});
    QVERIFY(!rig.store.open);
    QVERIFY(rig.journal.contains("rollback"));
    // Without QUIT the server expunges nothing.
    QVERIFY(!rig.server.received().contains("QUIT"));
    // The failure entry is the last word: no end entry, no summary.
    const QString entries = rig.host.entries();
    // The last entry is the failure line, built from the session's failure number and description.
    QVERIFY(entries.endsWith("\r\n? " + QString::number(rig.session.failureNumber()) + ' ' +
                             rig.session.failureDescription() + "\r\n"));
    QCOMPARE(entries.count("\r\n? "), 1);
    QCOMPARE(rig.server.error(), QString());
}

// when selects the stop point: 0 stops from inside store 1; 1 stops during RETR 2 while the mail
// keeps arriving; 2 stops after 20 bytes of mail 2 and silence; 4 stops while mail 2 trickles in
// longer than the 300 ms grace; 3 stops while waiting for the greeting.
void TestReceiveRun::stopRequest_data() {
    QTest::addColumn<int>("when");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QString>("ending");  // the log from the stop entry on

    const QStringList loggedIn{"C: USER bob", "C: PASS secret", "C: STAT", "begin"};
    const QStringList first{"C: LIST 1", "C: RETR 1", "store 1", "C: DELE 1"};
    const QString head = "■受信中止■" + kStamp + "\r\n\r\n";
    const QString one = "１件の対象メールを受信し、データベースに登録しました。\r\n\r\n";
    const QString oneLeft = "受信を中止しました。未処理の１件のメールはサーバに残っています。\r\n";
    const QString twoLeft = "受信を中止しました。未処理の２件のメールはサーバに残っています。\r\n";
    // Stopping between mails still finishes mail 1 with commit, durable and QUIT; two of three
    // mails are left.
    QTest::newRow("between mails")
        << 0 << loggedIn + first + QStringList{"commit", "durable", "C: QUIT"}
        << head + one + twoLeft + "\r\n";
    // Mail 2 still arrives in full after the stop, so it is stored and deleted, and one mail is
    // left.
    QTest::newRow("during RETR, the mail still arriving: finished first")
        << 1 << loggedIn + first + QStringList{"C: LIST 2", "C: RETR 2", "store 2", "C: DELE 2",
                                               "commit",    "durable",   "C: QUIT"}
        << head + "２件の対象メールを受信し、データベースに登録しました。\r\n\r\n" + oneLeft +
               "\r\n";
    // The journal ends with rollback and then durable, no QUIT is sent, and the log says the
    // received mail was not deleted from the server either.
    QTest::newRow("during RETR, the server silent: left without QUIT")
        << 2 << loggedIn + first + QStringList{"C: LIST 2", "C: RETR 2", "rollback", "durable"}
        << head + one + twoLeft +
               "応答を待たずに中止したため、受信したメールもサーバから削除していません。"
               "次回の受信で登録済みとして扱われます。\r\n\r\n";
    // A server that keeps a trickle going cannot hold a stopped run.
    QTest::newRow("during RETR, the mail trickling in past the grace: dropped")
        << 4 << loggedIn + first + QStringList{"C: LIST 2", "C: RETR 2", "rollback", "durable"}
        << head + one + twoLeft +
               "応答を待たずに中止したため、受信したメールもサーバから削除していません。"
               "次回の受信で登録済みとして扱われます。\r\n\r\n";
    // Only the durable step runs: no login, no transaction.
    QTest::newRow("waiting for the greeting")
        << 3 << QStringList{"durable"}
        << head + "対象メールは受信されませんでした。\r\n\r\n受信を中止しました。\r\n\r\n";
}

void TestReceiveRun::stopRequest() {
    QFETCH(int, when);
    QFETCH(QStringList, journal);
    QFETCH(QString, ending);

    Rig rig;
    rig.host.deleting = true;
    const QByteArray second = "+OK\r\n" + mail(2) + ".\r\n";
    // Case 3 scripts no dialogue at all, so the client waits for a greeting that never comes.
    if (when != 3) {
        logIn(rig.server, 3);
        fetch(rig.server, 1);
        deleteMail(rig.server, 1);
    }
    switch (when) {
        case 0:
            rig.store.onStore = [&] { rig.receive.requestStop(); };
            quit(rig.server);
            break;
        case 1:
        case 2:
        case 4: {
            rig.host.onProgress = [&] {
                const ReceiveProgress& p = rig.host.progress.last();
                // The stop is requested once mail 1 is done and the byte count has passed mail 1's
                // size, that is, once part of mail 2 has arrived.
                if (p.done == 1 && p.bytesDone > mail(1).size()) rig.receive.requestStop();
            };
            rig.server.expect("LIST 2")
                .send("+OK 2 " + QByteArray::number(mail(2).size()) + "\r\n")
                .expect("RETR 2");
            if (when == 1) {
                rig.server.drip(second, 10, 60);
                deleteMail(rig.server, 2);
                quit(rig.server);
            } else if (when == 4) {
                // The grace is 300 ms, so a drip that runs longer than that is dropped.
                rig.session.setStopGraceMs(300);
                rig.server.drip(second, 2, 100);
            } else {
                rig.server.send(second.left(20));
            }
            break;
        }
        case 3:
            rig.host.onWaiting = [&] {
                // The stop comes at the first wait report above zero; the test then expects the
                // first report to be 1 and the last 0.
                if (rig.host.waits.last() > 0) rig.receive.requestStop();
            };
            break;
    }

    QVERIFY(!rig.run());
    QVERIFY(rig.receive.stopped());
    QCOMPARE(rig.receive.failureText(), QString());
    QVERIFY(!rig.receive.storeFailed());
    QCOMPARE(rig.journal, journal);
    const QString entries = rig.host.entries();
    QVERIFY2(entries.endsWith(ending), qPrintable(entries));
    QVERIFY(!rig.store.open);
    QCOMPARE(rig.server.error(), QString());
    if (when == 3) {
        QCOMPARE(rig.host.waits.first(), 1);
        QCOMPARE(rig.host.waits.last(), 0);
    }
}

void TestReceiveRun::progressCountsMailsAndBytes() {
    Rig rig;
    // Mail 2 is one byte over kMaxMessageBytes, so it is skipped, yet its size is part of the STAT
    // total, and bytesDone must still reach that total.
    const qint64 big = ReceiveRun::kMaxMessageBytes + 1;
    const qint64 total = mail(1).size() + big + mail(3).size();
    rig.server.send("+OK ready\r\n")
        .expect("USER bob")
        .send("+OK\r\n")
        .expect("PASS secret")
        .send("+OK\r\n")
        .expect("STAT")
        .send("+OK 3 " + QByteArray::number(total) + "\r\n");
    fetch(rig.server, 1);
    rig.server.expect("LIST 2").send("+OK 2 " + QByteArray::number(big) + "\r\n");
    rig.server.expect("LIST 3")
        .send("+OK 3 " + QByteArray::number(mail(3).size()) + "\r\n")
        .expect("RETR 3")
        .drip("+OK\r\n" + mail(3) + ".\r\n", 8, 5);
    quit(rig.server);

    QVERIFY(rig.run());
    const QList<ReceiveProgress>& seen = rig.host.progress;
    QVERIFY(!seen.isEmpty());
    QList<qint32> boundaries;
    qint64 bytes = 0;
    bool withinMail = false;  // a report between two mails' ends
    for (const ReceiveProgress& p : seen) {
        QCOMPARE(p.total, 3);
        QCOMPARE(p.bytesTotal, total);
        QVERIFY(p.bytesDone >= bytes);
        QVERIFY(p.bytesDone <= total);
        bytes = p.bytesDone;
        // A new done value is a mail boundary, and a repeated one is a report within a mail. For
        // example, reports with done 0, 1, 1, 2, 3, 3 give boundaries {0, 1, 2, 3} and set
        // withinMail.
        if (boundaries.isEmpty() || p.done != boundaries.last())
            boundaries << p.done;
        else
            withinMail = true;
    }
    QCOMPARE(boundaries, QList<qint32>({0, 1, 2, 3}));
    QVERIFY(withinMail);
    QCOMPARE(seen.last().bytesDone, total);
}

void TestReceiveRun::fortyThousandMessages() {
    constexpr int kCount = 40000;
    Rig rig;
    logIn(rig.server, kCount);
    // Every mail is too big, so each costs one LIST only.
    for (int n = 1; n <= kCount; ++n) {
        const QByteArray index = QByteArray::number(n);
        // 200000 is over the size limit, so every mail is skipped after its LIST.
        rig.server.expect("LIST " + index).send("+OK " + index + " 200000\r\n");
    }
    quit(rig.server);

    QVERIFY(rig.run());
    // USER, PASS and STAT, then 40000 LISTs and QUIT; index kCount + 2 is the last LIST.
    QCOMPARE(rig.server.received().size(), 3 + kCount + 1);
    QCOMPARE(rig.server.received().at(kCount + 2), "LIST 40000");
    QVERIFY(rig.server.finished());
    // The log is cut back to its header before it grows far past its limit.
    QVERIFY(rig.host.resets > 0);
    // Each reset cuts the log back to its header, so it never grows more than 200 characters past
    // kMaxLogLength.
    QVERIFY(rig.host.longest < ReceiveRun::kMaxLogLength + 200);
    QCOMPARE(rig.server.error(), QString());
}

// The token goes as SASL bearer after CAPA; the mechanism is the one the
// server offers; an error challenge is answered and its reason logged; the
// token never shows in the log.
void TestReceiveRun::oauthLogIn_data() {
    QTest::addColumn<QByteArray>("capa");       // reply to CAPA
    QTest::addColumn<QByteArray>("mechanism");  // expected AUTH, empty: none sent
    QTest::addColumn<QByteArray>("response");   // the expected SASL response, decoded
    QTest::addColumn<QByteArray>("verdict");    // the server's line after the response
    QTest::addColumn<QByteArray>("dummy");      // expected answer to an error challenge
    QTest::addColumn<QString>("failure");       // empty: the run succeeds

    // The SASL responses before base64 encoding; PORT in bearer is replaced in oauthLogIn with the
    // fake server's port, which is known only at run time.
    const QByteArray xoauth2 =
        "user=bob\x01"
        "auth=Bearer at-SECRET-token\x01\x01";
    const QByteArray bearer =
        "n,a=bob,\x01"
        "host=127.0.0.1\x01"
        "port=PORT\x01"
        "auth=Bearer at-SECRET-token\x01\x01";
    // The error challenge carries this JSON in base64; the expected failure text ends with the
    // JSON itself.
    const QByteArray json = R"({"status":"401","schemes":"bearer","scope":"mail"})";
    const QByteArray challenge = "+ " + json.toBase64() + "\r\n";
    QTest::newRow("XOAUTH2 preferred")
        << QByteArray("+OK\r\nUSER\r\nSASL PLAIN OAUTHBEARER XOAUTH2\r\n.\r\n")
        << QByteArray("AUTH XOAUTH2") << xoauth2 << QByteArray("+OK Logged in.\r\n") << QByteArray()
        << "";
    QTest::newRow("OAUTHBEARER when it is all")
        << QByteArray("+OK\r\nSASL OAUTHBEARER\r\n.\r\n") << QByteArray("AUTH OAUTHBEARER")
        << bearer << QByteArray("+OK Logged in.\r\n") << QByteArray() << "";
    QTest::newRow("XOAUTH2 error challenge")
        << QByteArray("+OK\r\nSASL XOAUTH2\r\n.\r\n") << QByteArray("AUTH XOAUTH2") << xoauth2
        << challenge << QByteArray("") << QString("POP3 NOT +OK to AUTH ") + json;
    QTest::newRow("OAUTHBEARER error challenge")
        << QByteArray("+OK\r\nSASL OAUTHBEARER\r\n.\r\n") << QByteArray("AUTH OAUTHBEARER")
        << bearer << QByteArray("+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\r\n") << QByteArray("AQ==")
        << R"(POP3 NOT +OK to AUTH {"status":"invalid_token"})";
    QTest::newRow("refused without challenge")
        << QByteArray("+OK\r\nSASL XOAUTH2\r\n.\r\n") << QByteArray("AUTH XOAUTH2") << xoauth2
        << QByteArray("-ERR [AUTH] Authentication failed.\r\n") << QByteArray()
        << "POP3 NOT +OK to AUTH";
    // With only password mechanisms offered, no AUTH is sent and the failure text begins "+++ 14
    // ".
    QTest::newRow("password mechanisms only")
        << QByteArray("+OK\r\nSASL PLAIN LOGIN\r\n.\r\n") << QByteArray() << QByteArray()
        << QByteArray() << QByteArray() << "+++ 14 サーバが OAuth2 でのサインイン";
    QTest::newRow("no CAPA") << QByteArray("-ERR unknown command\r\n") << QByteArray()
                             << QByteArray() << QByteArray() << QByteArray()
                             << "+++ 14 サーバが OAuth2 でのサインイン";
}

void TestReceiveRun::oauthLogIn() {
    QFETCH(QByteArray, capa);
    QFETCH(QByteArray, mechanism);
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, verdict);
    QFETCH(QByteArray, dummy);
    QFETCH(QString, failure);
    Rig rig;
    rig.host.oauth = true;
    // The password is cleared, so only the token can be used to sign in.
    rig.host.pass.clear();
    response.replace("PORT", rig.server.portText().toLatin1());
    rig.server.send("+OK ready\r\n").expect("CAPA").send(capa);
    if (!mechanism.isEmpty()) {
        // The server first sends an empty continuation, then expects the base64 response. After an
        // error challenge it expects the row's dummy answer and refuses with "-ERR".
        rig.server.expect(mechanism).send("+ \r\n").expect(response.toBase64()).send(verdict);
        if (verdict.startsWith("+ ")) rig.server.expect(dummy).send("-ERR [AUTH] failed.\r\n");
    }
    // STAT is scripted only when the sign-in succeeds.
    if (failure.isEmpty()) rig.server.expect("STAT").send("+OK 0 0\r\n");
    quit(rig.server);

    QCOMPARE(rig.run(), failure.isEmpty());
    QVERIFY2(rig.server.error().isEmpty(), qPrintable(rig.server.error()));
    QVERIFY2(failure.isEmpty() ? rig.receive.failureText().isEmpty()
                               : rig.receive.failureText().startsWith(failure),
             qPrintable(rig.receive.failureText()));
    QVERIFY(!rig.receive.signInNeeded());
    QCOMPARE(rig.host.tokenRequests, 1);
    // A refusal is reported to the host only when an AUTH attempt was refused, not when no
    // mechanism was tried.
    QCOMPARE(rig.host.refusals, int(!failure.isEmpty() && !mechanism.isEmpty()));
    QVERIFY(!rig.host.log.contains("SECRET"));
    // Neither the token nor the encoded response may appear in the log; rows that send no AUTH
    // have an empty response.
    QVERIFY(!rig.host.log.contains(QString::fromLatin1(response.toBase64())) || response.isEmpty());
    QVERIFY(!rig.receive.failureText().contains("SECRET"));
    if (verdict.startsWith("+ ")) QVERIFY(rig.host.log.contains("! サーバが拒否した理由：{"));
    // mid(5) drops "AUTH " from the command, so the log shows the mechanism's name in place of the
    // token.
    if (!mechanism.isEmpty())
        QVERIFY(rig.host.log.contains("> (" + mechanism.mid(5) + " のアクセストークン)\r\n"));
}

// A sign-in that has lapsed is told without connecting.
void TestReceiveRun::oauthWithoutToken() {
    Rig rig;
    rig.host.oauth = true;
    rig.host.tokenError = QStringLiteral("サインインが無効になりました。");
    // A token error ends the run before connecting; the failure text begins "$$$ 15 " and
    // signInNeeded is set.
    QVERIFY(!rig.run());
    QVERIFY(rig.receive.signInNeeded());
    QCOMPARE(rig.receive.failureText(), QString("$$$ 15 サインインが無効になりました。"));
    QVERIFY(rig.server.received().isEmpty());
    QVERIFY(!rig.host.log.contains("■接続開始■"));
}

QTEST_GUILESS_MAIN(TestReceiveRun)
#include "tst_receiverun.moc"
