// A whole receive run against a real POP3 server: fetch, classify, cut into
// columns, store, delete exactly the handled mails.
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <memory>

#include "backendrows.h"
#include "dovecotserver.h"
#include "faultingstore.h"
#include "formmail.h"
#include "intakefixture.h"
#include "mailstore.h"
#include "pop3session.h"
#include "receiverun.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;

namespace {

// A ReceiveHost that serves public fields and gathers everything the run logs, so that tests can
// search it; the password holds a quote and a space to test quoting and masking.
class Host final : public ReceiveHost {
public:
    QString serverName = QStringLiteral("127.0.0.1"), portText, user = QStringLiteral("shop"),
            pass = QStringLiteral("pa'ss word");
    bool del = true;
    QString log;

    QString server() const override { return serverName; }
    QString port() const override { return portText; }
    QString userId() const override { return user; }
    QString password() const override { return pass; }
    bool deleteFromServer() const override { return del; }
    void appendLog(const QString& text) override { log += text; }
    qsizetype logLength() const override { return log.size(); }
    // Starts the log with the header line that a run's log opens with.
    void resetLog() override {
        log = QStringLiteral("＊＊＊ メール送受信のプロトコルログです ＊＊＊\r\n");
    }
};

}  // namespace

// A failing write: the file's disk fills up, or the server drops the
// connection.
bool FailWrites(db::Connection& data, const QString& url) {
    // For the SQLite files the page count is capped so the next page fails; for PostgreSQL the
    // data connection's server process is ended, so its next statement fails. Tests call this in
    // the middle of a run.
    if (url.isEmpty()) return FillDisk(data);
    Error e;
    db::Recordset rs;
    // The process ID of the data connection's own session.
    if (!rs.open(data, "SELECT pg_backend_pid()", &e)) return false;
    const QVariant pid = rs.value(0);
    rs.close();
    db::Connection admin;
    // Sent over a separate connection, because data is the one being cut off.
    return admin.openUrl(url, db::DataSchemaName(), &e) &&
           admin.execute("SELECT pg_terminate_backend(?)", {pid}, &e);
}

class TestIntakeEndToEnd : public QObject {
    Q_OBJECT
private slots:
    // Each test runs once for each backend; init skips a row whose backend or whose mail server is
    // missing.
    void initTestCase_data() { AddBackendRows(); }
    void init() {
        QFETCH_GLOBAL(QString, backend);
        QLT_SKIP_WITHOUT_POSTGRES(backend);
        if (!DovecotServer::available()) QSKIP("dovecot is not installed");
    }
    void receiveStoreAndDelete();
    void diskFullLeavesEveryMailOnServer();
    void mixedMailboxOfTodaysForms();
    void refusedMailStaysOnServerOthersStored();
    void simultaneousRunsStoreEachMailOnce_data();
    void simultaneousRunsStoreEachMailOnce();
};

void TestIntakeEndToEnd::receiveStoreAndDelete() {
    IntakeFixture fx;
    QVERIFY(fx.setUp(CurrentBackend()));
    DovecotServer server;
    server.addUser("shop", "pa'ss word");

    // Five enquiries, two mails of no type, one too large, one without any ID.
    for (int n = 1; n <= 5; ++n) server.deliver("shop", MakeFormMail(SampleEnquiry(n)));
    // Another sender, so no mail type matches; with the Message-ID changed below, a second such
    // mail is not a duplicate of the first.
    FormMail other = SampleEnquiry(90);
    other.from = "news@example.com";
    server.deliver("shop", MakeFormMail(other));
    other.messageId = "91@x";
    server.deliver("shop", MakeFormMail(other));
    FormMail big = SampleEnquiry(92);
    // Sixty thousand hiragana push this mail past the size limit that the log reports below.
    big.fields.append({"お問合せ内容", QString(60000, QChar(0x3042))});
    server.deliver("shop", MakeFormMail(big));
    FormMail noId = SampleEnquiry(93);
    noId.messageId.clear();
    // Besides the missing Message-ID, the Date line is taken out as well.
    server.deliver("shop",
                   MakeFormMail(noId).replace("Date: Sat, 12 Dec 2026 10:00:00 +0900\r\n", ""));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    Host host;
    host.portText = QString::number(server.port());
    host.resetLog();
    {
        MailStore store(fx.control, fx.data, db::StarterTableName());
        store.setLog([&host](const QString& t) { host.appendLog(t); });
        bool found = false;
        Error e;
        QVERIFY(store.loadMailTypes(&found, &e));
        Pop3Session session(host);
        session.setTimeoutMs(20000);
        ReceiveRun run(host, store, session);
        QVERIFY2(run.run(), qPrintable(host.log));
        // Only the five enquiries count; the two mails of no type, the large one and the one
        // without an ID stay on the server.
        QCOMPARE(run.receivedCount(), 5);
        QCOMPARE(run.duplicateCount(), 0);
    }
    QVERIFY2(
        host.log.contains("\r\n５件の対象メールを受信し、データベースに登録しました。\r\n\r\n"),
        qPrintable(host.log));
    // The PASS command is logged masked, and the password itself appears nowhere in the log.
    QVERIFY(host.log.contains("> PASS *********\r\n"));
    QVERIFY(!host.log.contains("pa'ss word"));
    QVERIFY(host.log.contains("! 100KB を超えるメールは、受信しません。\r\n"));
    QVERIFY(host.log.contains("×うっ、、Message-IDが付いてない！×"));

    const QList<QVariantMap> rows = fx.rows();
    QCOMPARE(rows.size(), 5);
    for (int n = 1; n <= 5; ++n) {
        const QVariantMap& r = rows[n - 1];
        QCOMPARE(r["ID"].toString(), QString("<%1.enquiry@shop.example.jp>\r\n").arg(n));
        QCOMPARE(r["メールの件名"].toString(), QString("資料請求 No.%1").arg(n));
        QCOMPARE(r["お名前"].toString(), QString("山田  太郎%1").arg(n));
        QCOMPARE(r["フリガナ"].toString(), QString("ヤマダ  タロウ"));
        QCOMPARE(r["メールアドレス"].toString(), QString("taro%1@example.jp").arg(n));
        QCOMPARE(r["TEL"].toString(), QString("03-1234-000%1").arg(n));
        QCOMPARE(r["年齢"].toString(), QString("35"));
        QCOMPARE(r["お問合せ内容"].toString(), QString("パンフレットを送ってください。"));
        QCOMPARE(r["メールの種類"].toInt(), fx.formType);
    }
    // Exactly the handled mails are gone from the server.
    QCOMPARE(server.messageCount("shop"), 4);

    // A second run finds nothing to do.
    host.resetLog();
    {
        // A new store and session with the same host, whose log was reset; the four mails left
        // match no type, so nothing is received.
        MailStore store(fx.control, fx.data, db::StarterTableName());
        bool found = false;
        Error e;
        QVERIFY(store.loadMailTypes(&found, &e));
        Pop3Session session(host);
        ReceiveRun run(host, store, session);
        QVERIFY(run.run());
    }
    QVERIFY(host.log.contains("\r\n対象メールは受信されませんでした。\r\n\r\n"));
    QCOMPARE(fx.rows().size(), 5);
    QCOMPARE(server.messageCount("shop"), 4);
}

// Three large enquiries; the write fault strikes right after the first is handed to the store, so
// the run must fail, undo its deletion marks and leave all three on the server.
void TestIntakeEndToEnd::diskFullLeavesEveryMailOnServer() {
    IntakeFixture fx;
    QVERIFY(fx.setUp(CurrentBackend()));
    DovecotServer server;
    server.addUser("shop", "secret");
    for (int n = 1; n <= 3; ++n) {
        FormMail m = SampleEnquiry(n);
        // Rows large enough that each needs pages of its own.
        m.fields.last().second = QString(8000, QChar(0x3042));
        server.deliver("shop", MakeFormMail(m));
    }
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    Host host;
    host.portText = QString::number(server.port());
    host.pass = "secret";
    host.resetLog();
    MailStore mailStore(fx.control, fx.data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(mailStore.loadMailTypes(&found, &e));
    // Fires after the first storeMessage call; a failing QVERIFY in the lambda only leaves the
    // lambda, but the test still counts it as failed.
    FaultingStore store(mailStore, 1, [&] { QVERIFY(FailWrites(fx.data, fx.url)); });
    Pop3Session session(host);
    session.setTimeoutMs(20000);
    ReceiveRun run(host, store, session);
    QVERIFY(!run.run());
    QVERIFY(run.storeFailed());
    // The first mail was marked for deletion before the disk filled up; the
    // marks are undone, so no mail is gone.
    QVERIFY2(host.log.contains("> RSET\r\n"), qPrintable(host.log));
    QCOMPARE(server.messageCount("shop"), 3);
    // Whether or not the first row survived the fault, the count reported equals the rows really
    // on disk.
    QCOMPARE(run.receivedCount(), qint32(fx.rows().size()));
}

void TestIntakeEndToEnd::mixedMailboxOfTodaysForms() {
    IntakeFixture fx;
    QVERIFY(fx.setUp(CurrentBackend()));
    DovecotServer server;
    server.addUser("shop", "secret");
    const QDir forms(QString::fromLocal8Bit(qgetenv("QLT_TEST_DATA")) + "/forms");
    const QStringList files = forms.entryList({"*.eml"}, QDir::Files, QDir::Name);
    // The forms folder is expected to hold at least fifteen sample mails.
    QVERIFY(files.size() >= 15);
    int n = 0;
    for (const QString& file : files) {
        QFile f(forms.filePath(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // One enquiry each, not duplicates of one another.
        server.deliver("shop",
                       f.readAll().replace("<1.form@", "<" + QByteArray::number(++n) + ".form@"));
    }
    server.deliver("shop",
                   "From: news@example.com\r\nTo: info@shop.example.jp\r\n"
                   "Subject: =?UTF-8?B?" +
                       QString("セールのお知らせ").toUtf8().toBase64() +
                       "?=\r\nMessage-ID: <news@x>\r\n\r\nbody\r\n");
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    Host host;
    host.portText = QString::number(server.port());
    host.pass = "secret";
    host.resetLog();
    MailStore store(fx.control, fx.data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(store.loadMailTypes(&found, &e));
    Pop3Session session(host);
    session.setTimeoutMs(20000);
    ReceiveRun run(host, store, session);
    QVERIFY2(run.run(), qPrintable(host.log));
    QCOMPARE(run.receivedCount(), n);
    QCOMPARE(run.unmatchedCount(), 1);
    // The news mail is delivered after all n forms, so it is mail number n+1.
    QVERIFY2(host.log.contains("１件のメールはどのメールの種類にも該当しなかったため、"
                               "サーバに残しました。\r\n"
                               "　・" +
                               QString::number(n + 1) +
                               " 通目　差出人：news@example.com　件名：セールのお知らせ\r\n"),
             qPrintable(host.log.right(600)));

    const QList<QVariantMap> rows = fx.rows();
    QCOMPARE(rows.size(), n);
    for (const QVariantMap& r : rows) {
        // Only the first ten characters are compared, because one sample carries a longer subject.
        QCOMPARE(r["メールの件名"].toString().left(10), QString("お問合せ（資料請求）"));
        QCOMPARE(r["お名前"].toString(), QString("山田  太郎"));
        QCOMPARE(r["TEL"].toString(), QString("03-1234-5678"));
        QCOMPARE(r["お問合せ内容"].toString(), QString("パンフレットを送ってください。"));
    }
    // Only the news mail is left.
    QCOMPARE(server.messageCount("shop"), 1);
}

// A mail the table refuses (here a unique TEL already taken) is left on the
// server and logged; the mails before and after it in the same batch stay
// stored, also on a server that undoes the whole batch on a failed insert.
void TestIntakeEndToEnd::refusedMailStaysOnServerOthersStored() {
    IntakeFixture fx;
    QVERIFY(fx.setUp(CurrentBackend()));
    Error e;
    // With TEL unique, the later mail that repeats enquiry 2's phone number is refused by the
    // table.
    QVERIFY2(fx.data.execute("CREATE UNIQUE INDEX 電話 ON 問合せ (TEL)", {}, &e),
             qPrintable(e.description));
    DovecotServer server;
    server.addUser("shop", "secret");
    for (int n = 1; n <= 3; ++n) server.deliver("shop", MakeFormMail(SampleEnquiry(n)));
    FormMail sameTel = SampleEnquiry(2);
    // Enquiry 2's fields under a new Message-ID, so it is not taken for a duplicate and gets as
    // far as the insert.
    sameTel.messageId = "again.enquiry@shop.example.jp";
    server.deliver("shop", MakeFormMail(sameTel));
    server.deliver("shop", MakeFormMail(SampleEnquiry(4)));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    Host host;
    host.portText = QString::number(server.port());
    host.pass = "secret";
    host.resetLog();
    MailStore store(fx.control, fx.data, db::StarterTableName());
    bool found = false;
    QVERIFY(store.loadMailTypes(&found, &e));
    Pop3Session session(host);
    session.setTimeoutMs(20000);
    ReceiveRun run(host, store, session);
    // The run's result is not checked; the counts and the server show the outcome.
    run.run();
    // One refused, four stored, and only the refused mail stays on the server.
    QCOMPARE(run.rejectedCount(), 1);
    QCOMPARE(fx.rows().size(), 4);
    QCOMPARE(server.messageCount("shop"), 1);
}

void TestIntakeEndToEnd::simultaneousRunsStoreEachMailOnce_data() {
    QTest::addColumn<bool>("deleteFromServer");
    QTest::newRow("mails kept on the server") << false;
    QTest::newRow("mails deleted") << true;
}

// Two PCs (or the timer and a clerk) receive from one mailbox at once.
void TestIntakeEndToEnd::simultaneousRunsStoreEachMailOnce() {
    QFETCH(bool, deleteFromServer);
    IntakeFixture fx;
    QVERIFY(fx.setUp(CurrentBackend()));
    DovecotServer server;
    server.addUser("shop", "secret");
    // Enough mails that the two runs overlap.
    constexpr int kMails = 60;
    for (int n = 1; n <= kMails; ++n) server.deliver("shop", MakeFormMail(SampleEnquiry(n)));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    struct Outcome {
        bool ok = false;
        int received = 0, duplicates = 0;
        QString log;
    };
    Outcome outcomes[2];
    const QString folder = fx.dir.path(), url = fx.url;
    // Each thread opens its own pair of connections from url and folder; an empty url opens the
    // files in the folder.
    const auto receive = [&](Outcome* out) {
        db::Connection control, data;
        Error e;
        if (!db::OpenDatabases(url, folder, control, data, &e)) {
            out->log = e.description;
            return;
        }
        Host host;
        host.portText = QString::number(server.port());
        host.pass = "secret";
        host.del = deleteFromServer;
        host.resetLog();
        {
            MailStore store(control, data, db::StarterTableName());
            bool found = false;
            // The result is not checked; a failure here shows up as a failed run.
            store.loadMailTypes(&found, &e);
            Pop3Session session(host);
            session.setTimeoutMs(30000);
            ReceiveRun run(host, store, session);
            out->ok = run.run();
            out->received = run.receivedCount();
            out->duplicates = run.duplicateCount();
        }
        out->log = host.log;
    };
    // Each thread runs receive with its own Outcome; unique_ptr deletes the thread once the test
    // is done with it.
    std::unique_ptr<QThread> first(QThread::create(receive, &outcomes[0]));
    std::unique_ptr<QThread> second(QThread::create(receive, &outcomes[1]));
    first->start();
    second->start();
    QVERIFY(first->wait(QDeadlineTimer(120000)));
    QVERIFY(second->wait(QDeadlineTimer(120000)));

    const QList<QVariantMap> rows = fx.rows();
    // Each mail ends up as exactly one row, whichever run stored it.
    QCOMPARE(rows.size(), kMails);
    // Every row on disk was counted by the run that stored it, and by no other.
    QCOMPARE(outcomes[0].received - outcomes[0].duplicates + outcomes[1].received -
                 outcomes[1].duplicates,
             kMails);
    if (url.isEmpty()) return;  // the files take one writer at a time: a run may give up
    if (!deleteFromServer) {
        // With mails kept on the server both runs must succeed.
        for (const Outcome& o : outcomes) QVERIFY2(o.ok, qPrintable(o.log.right(800)));
        // Both saw every mail: what one stored the other counted as a duplicate.
        QCOMPARE(outcomes[0].duplicates + outcomes[1].duplicates, kMails);
    } else {
        // A run may find a mail the other has just expunged: the server ends
        // it, and any mail it leaves behind is already stored.
        QVERIFY(outcomes[0].ok || outcomes[1].ok);
    }
}

QTEST_GUILESS_MAIN(TestIntakeEndToEnd)
#include "tst_intake_e2e.moc"
