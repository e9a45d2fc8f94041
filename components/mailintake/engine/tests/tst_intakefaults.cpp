// The receive run on the real store against the scripted server: whatever
// fails while storing, no mail leaves the server without its row on disk,
// and no summary claims a row that is not there.
#include <QTest>

#include "fakepop3server.h"
#include "faultingstore.h"
#include "faultyvfs.h"
#include "formmail.h"
#include "intakefixture.h"
#include "mailstore.h"
#include "receiverun.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;
using test::FakePop3Server;

namespace {

// A ReceiveHost with fixed answers that match the scripted server's login. It collects all log
// text in log so the test can search it afterwards. deleteFromServer is true, so the run sends a
// DELE for each mail it has stored. portText must be set from the server before the session is
// built.
class Host final : public ReceiveHost {
public:
    QString portText;
    QString log;

    QString server() const override { return QStringLiteral("127.0.0.1"); }
    QString port() const override { return portText; }
    QString userId() const override { return QStringLiteral("shop"); }
    QString password() const override { return QStringLiteral("secret"); }
    bool deleteFromServer() const override { return true; }
    void appendLog(const QString& text) override { log += text; }
    qsizetype logLength() const override { return log.size(); }
    void resetLog() override { log.clear(); }
};

// The first three faults are raised by the FaultingStore callback once afterMail mails are stored.
// IdTooLong needs no callback because the fault travels inside mail 2.
enum Fault { DiskFullWhileStoring, WriteFailsAtCommit, SyncFailsAtCommit, IdTooLong };

// Builds the n-th sample enquiry. Only mail 2 gets a 300-character Message-ID, so that it alone is
// rejected while mails 1 and 3 are stored.
QByteArray Mail(int n, Fault fault) {
    FormMail m = SampleEnquiry(n);
    // Rows large enough that each needs pages of its own.
    if (fault == DiskFullWhileStoring) m.fields.last().second = QString(8000, QChar(0x3042));
    if (fault == IdTooLong && n == 2) m.messageId = QString(300, 'x') + "@example.jp";
    return MakeFormMail(m);
}

}  // namespace

class TestIntakeFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InstallFaultyVfs(); }
    void cleanup() { DisarmVfsFault(); }
    void noMailLeavesTheServerWithoutItsRow_data();
    void noMailLeavesTheServerWithoutItsRow();
};

// Each row names a fault and the mail after which it strikes. It also lists the DELE commands the
// server must see, the client's closing commands, and whether run() reports success.
void TestIntakeFaults::noMailLeavesTheServerWithoutItsRow_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("afterMail");  // the fault strikes after this mail is stored
    QTest::addColumn<QByteArrayList>("deleted");
    QTest::addColumn<QByteArrayList>("ending");  // the client's last lines
    QTest::addColumn<bool>("succeeds");

    // The disk fills after mail 1. Mail 2 is retrieved but cannot be stored, so no DELE 2 or LIST
    // 3 follows. RSET then withdraws DELE 1 before QUIT.
    QTest::newRow("disk full while storing")
        << int(DiskFullWhileStoring) << 1 << QByteArrayList{"DELE 1"}
        << QByteArrayList{"RETR 2", "RSET", "QUIT"} << false;
    // The failing write comes after DELE 3 has gone out, so RSET must withdraw all three
    // deletions.
    QTest::newRow("write fails at commit")
        << int(WriteFailsAtCommit) << 3 << QByteArrayList{"DELE 1", "DELE 2", "DELE 3"}
        << QByteArrayList{"DELE 3", "RSET", "QUIT"} << false;
    QTest::newRow("sync fails at commit")
        << int(SyncFailsAtCommit) << 3 << QByteArrayList{"DELE 1", "DELE 2", "DELE 3"}
        << QByteArrayList{"DELE 3", "RSET", "QUIT"} << false;
    // afterMail 0 and a no-op callback: nothing on disk fails. Mail 2 is rejected, it is not
    // deleted, and the run still succeeds. No RSET is sent, so QUIT lets DELE 1 and DELE 3 stand.
    QTest::newRow("one ID too long for its column")
        << int(IdTooLong) << 0 << QByteArrayList{"DELE 1", "DELE 3"}
        << QByteArrayList{"DELE 3", "QUIT"} << true;
}

void TestIntakeFaults::noMailLeavesTheServerWithoutItsRow() {
    QFETCH(int, fault);
    QFETCH(int, afterMail);
    QFETCH(QByteArrayList, deleted);
    QFETCH(QByteArrayList, ending);
    QFETCH(bool, succeeds);

    IntakeFixture fx;
    QVERIFY(fx.setUp());
    // Mail types must be loaded before any mail is stored, or no sample enquiry would match a
    // type.
    MailStore mailStore(fx.control, fx.data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(mailStore.loadMailTypes(&found, &e));
    // The callback runs once afterMail mails are stored. The switch covers every Fault; IdTooLong
    // deliberately does nothing here.
    FaultingStore store(mailStore, afterMail, [&] {
        switch (Fault(fault)) {
            case DiskFullWhileStoring:
                QVERIFY(FillDisk(fx.data));
                break;
            case WriteFailsAtCommit:
                // Both commit faults target QLT.mdb, the data database file that holds the enquiry
                // rows.
                ArmVfsFault(VfsFault::Write, "QLT.mdb");
                break;
            case SyncFailsAtCommit:
                ArmVfsFault(VfsFault::Sync, "QLT.mdb");
                break;
            case IdTooLong:
                break;
        }
    });

    // Greeting, login with the Host's credentials, then STAT announcing three messages.
    FakePop3Server server;
    server.send("+OK ready\r\n")
        .expect("USER shop")
        .send("+OK\r\n")
        .expect("PASS secret")
        .send("+OK\r\n")
        .expect("STAT")
        .send("+OK 3 3000\r\n");
    // After the disk-full failure on mail 2 the client fetches no further mail, so the script
    // stops at mail 2. Every other case fetches all three.
    const int lastFetched = fault == DiskFullWhileStoring ? 2 : 3;
    for (int n = 1; n <= lastFetched; ++n) {
        const QByteArray index = QByteArray::number(n);
        const QByteArray mail = Mail(n, Fault(fault));
        server.expect("LIST " + index)
            .send("+OK " + index + ' ' + QByteArray::number(mail.size()) + "\r\n")
            .expect("RETR " + index)
            .send("+OK\r\n" + mail + ".\r\n");
        // The script expects DELE only for the mails listed in deleted. In the ID case there is
        // none for mail 2.
        if (deleted.contains("DELE " + index)) server.expect("DELE " + index).send("+OK\r\n");
    }
    if (ending.contains("RSET")) server.expect("RSET").send("+OK\r\n");
    server.expect("QUIT").send("+OK bye\r\n").hangUp();

    Host host;
    host.portText = server.portText();
    Pop3Session session(host);
    // Bounds each wait on the server to 5000 ms.
    session.setTimeoutMs(5000);
    ReceiveRun run(host, store, session);
    QCOMPARE(run.run(), succeeds);
    // The fault is disarmed as soon as the run returns, before the checks below read the database.
    DisarmVfsFault();

    QCOMPARE(server.error(), QString());
    QVERIFY(server.finished());
    // Compares only the tail of what the client sent, as many lines as ending holds.
    QCOMPARE(server.received().mid(server.received().size() - ending.size()), ending);
    // Every row the run reports as stored is in the table; and when the
    // deletions stood, every deleted mail has its row.
    const QList<QVariantMap> rows = fx.rows();
    // In the ID case the table holds 2 rows (mails 1 and 3) and a fresh table has no duplicates.
    // So the counts must also give 2, which keeps the rejected mail 2 out of receivedCount.
    QCOMPARE(run.receivedCount() - run.duplicateCount(), rows.size());
    // This holds only when QUIT committed the deletions. After RSET the server kept every mail, so
    // the row count is not tied to deleted.
    if (!ending.contains("RSET")) QCOMPARE(rows.size(), deleted.size());
    QCOMPARE(run.storeFailed(), !succeeds);
    // The notice that the server's mail was not deleted must appear exactly when the run fails.
    QCOMPARE(host.log.contains("サーバのメールは削除していません。"), !succeeds);
}

QTEST_GUILESS_MAIN(TestIntakeFaults)
#include "tst_intakefaults.moc"
