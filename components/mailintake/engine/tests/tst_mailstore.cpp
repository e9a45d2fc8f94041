/*
 * Exercises MailStore against the fixture's control and data databases. The tests cover matching a
 * raw mail to the loaded mail types, filling columns, duplicates and rejections. They also cover
 * the transaction calls beginTransaction, makeDurable, commitTransaction and rollbackTransaction,
 * including failed commits. init builds a fresh IntakeFixture for each test, and cleanup disarms
 * any armed VFS fault before deleting the fixture. initTestCase installs the faulty VFS once, so
 * later tests can make writes or syncs of QLT.mdb fail. furiwake is the usual way a test stores
 * one mail with a fixed clock and a captured log.
 */
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include "faultyvfs.h"
#include "formmail.h"
#include "intakefixture.h"
#include "mailstore.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;
using Outcome = MessageStore::Outcome;

class TestMailStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InstallFaultyVfs(); }
    void init();
    void cleanup();

    void storesEnquiryInColumns();
    void secondFetchIsDuplicate();
    void messagesThatAreNotStored_data();
    void messagesThatAreNotStored();
    void quotesStayData();
    void failingRulesAreSkipped();
    void nullsInMailTypesReadAsEmpty();
    void longSubjectIsCut();
    void rowsSurviveRollbackAndAreDurable();
    void missingTableIsAFailure();
    void mailThatCannotBeStoredIsRejectedAlone_data();
    void mailThatCannotBeStoredIsRejectedAlone();
    void failedCommitLosesTheBatchAndStaysFailed_data();
    void failedCommitLosesTheBatchAndStaysFailed();
    void runDoesNotBlockOtherWriters();

private:
    // Stores one raw mail and returns its Outcome.
    Outcome furiwake(MailStore& store, const QByteArray& raw);

    // Owned by the test class; replaced in init and deleted in cleanup for every test.
    IntakeFixture* fx_ = nullptr;
    QStringList log_;
    // A fixed time makes 登録日時 and logged timestamps exact. For example, the log line in
    // messagesThatAreNotStored ends in "26/12/12 09:30:15".
    const QDateTime now_ = QDateTime(QDate(2026, 12, 12), QTime(9, 30, 15));
};

void TestMailStore::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    log_.clear();
}

void TestMailStore::cleanup() {
    DisarmVfsFault();
    delete fx_;
}

// Sets the log and clock and reloads the mail types on every call, so each store starts from the
// current table contents. Failures only produce a warning; tests judge by the Outcome. out starts
// as NotTarget, which is what comes back if storeMessage leaves it unset.
Outcome TestMailStore::furiwake(MailStore& store, const QByteArray& raw) {
    store.setLog([this](const QString& t) { log_ << t; });
    store.setClock([this] { return now_; });
    bool found = false;
    Error e;
    if (!store.loadMailTypes(&found, &e)) qWarning() << e.description;
    Outcome out = Outcome::NotTarget;
    QString error;
    if (!store.storeMessage(Received(raw), &out, &error)) qWarning() << error;
    return out;
}

void TestMailStore::storesEnquiryInColumns() {
    {
        MailStore store(fx_->control, fx_->data, db::StarterTableName());
        QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(7))), Outcome::Stored);
    }
    const QList<QVariantMap> rows = fx_->rows();
    QCOMPARE(rows.size(), 1);
    const QVariantMap r = rows[0];
    // The ID keeps the angle brackets and the trailing CRLF of the header value.
    QCOMPARE(r["ID"].toString(), QString("<7.enquiry@shop.example.jp>\r\n"));
    QCOMPARE(r["メールの件名"].toString(), QString("資料請求 No.7"));
    QCOMPARE(r["メールの種類"].toInt(), fx_->formType);
    QCOMPARE(r["登録日時"].toDateTime(), now_);
    QVERIFY(r["更新日時"].isNull());
    QCOMPARE(r["お名前"].toString(), QString("山田  太郎7"));  // full-width space as two blanks
    QCOMPARE(r["メールアドレス"].toString(), QString("taro7@example.jp"));
    QCOMPARE(r["TEL"].toString(), QString("03-1234-0007"));
    QCOMPARE(r["郵便番号"].toString(), QString("100-0001"));
    QCOMPARE(r["年齢"].toString(), QString("35"));
    QCOMPARE(r["住所"].toString(),
             QString("東京都千代田区千代田１－１"));  // ordinary column: as written
    QVERIFY(r["FAX"].isNull());
}

void TestMailStore::secondFetchIsDuplicate() {
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    const QByteArray mail = MakeFormMail(SampleEnquiry(1));
    QCOMPARE(furiwake(store, mail), Outcome::Stored);
    // Storing the same raw mail a second time is reported as Duplicate and adds no row.
    QCOMPARE(furiwake(store, mail), Outcome::Duplicate);
    QCOMPARE(fx_->rows().size(), 1);
}

void TestMailStore::messagesThatAreNotStored_data() {
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<bool>("logged");
    FormMail other = SampleEnquiry(2);
    other.from = "someone@else.example.com";
    // A sender that matches no mail type is skipped without a log line.
    QTest::newRow("no matching type") << MakeFormMail(other) << false;
    FormMail noId = SampleEnquiry(3);
    noId.messageId.clear();
    noId.date.clear();
    // With an empty date the built mail still carries a bare "Date: " line. Removing it leaves a
    // mail with neither header.
    QByteArray mail = MakeFormMail(noId).replace("Date: \r\n", "");
    QTest::newRow("neither Message-ID nor Date") << mail << true;
}

void TestMailStore::messagesThatAreNotStored() {
    QFETCH(QByteArray, mail);
    QFETCH(bool, logged);
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(store, mail), Outcome::NotTarget);
    QCOMPARE(fx_->rows().size(), 0);
    // The log line ends with now_ formatted as yy/MM/dd hh:mm:ss and a CRLF.
    if (logged)
        QCOMPARE(log_,
                 QStringList{
                     "×うっ、、Message-IDが付いてない！×　ので、顧客情報に書き込みませんでした。26/"
                     "12/12 09:30:15 \r\n"});
    else
        QVERIFY(log_.isEmpty());
}

void TestMailStore::quotesStayData() {
    FormMail m = SampleEnquiry(4);
    // Quotes and SQL text in the ID and subject must be stored verbatim. The duplicate lookup must
    // still find the row by that same ID.
    m.messageId = "it's'); DROP TABLE x;--@x";
    m.subject = "O'Reilly の本";
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(store, MakeFormMail(m)), Outcome::Stored);
    QCOMPARE(furiwake(store, MakeFormMail(m)), Outcome::Duplicate);
    const QList<QVariantMap> rows = fx_->rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0]["ID"].toString(), QString("<it's'); DROP TABLE x;--@x>\r\n"));
    QCOMPARE(rows[0]["メールの件名"].toString(), QString("O'Reilly の本"));
}

void TestMailStore::failingRulesAreSkipped() {
    // Four rules, each unusable in a different way. The mail must still be stored, and the columns
    // the other rules fill must be unaffected.
    QVERIFY(fx_->addRule(fx_->formType, "ない項目", "お名前：", "\r\n"));
    QVERIFY(fx_->addRule(fx_->formType, "メールの種類", "住所：", "\r\n"));  // text into a number
    QVERIFY(fx_->addRule(fx_->formType, "FAX", QVariant(), "\r\n"));         // null start: unused
    QVERIFY(fx_->addRule(fx_->formType, "備考", "ＦＡＸ：", "\r\n"));  // start not in the body
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(5))), Outcome::Stored);
    const QVariantMap r = fx_->rows().value(0);
    // The type column keeps the type's id and is not overwritten by the text the bad rule
    // extracted from the 住所 line.
    QCOMPARE(r["メールの種類"].toInt(), fx_->formType);
    QCOMPARE(r["TEL"].toString(), QString("03-1234-0005"));
    QVERIFY(r["FAX"].isNull());
}

void TestMailStore::nullsInMailTypesReadAsEmpty() {
    // Leaves exactly one mail type: subject mode, with a null Subject.
    QVERIFY(fx_->control.execute("DELETE FROM メールの種類", {}, nullptr));
    const int t = fx_->addMailType(1, QVariant(), 0, QVariant());  // subject mode, null Subject
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(store.loadMailTypes(&found, &e));
    QVERIFY(found);
    QCOMPARE(store.mailTypes().value(0).id, t);
    // The null Subject is read back as an empty string, not an error.
    QCOMPARE(store.mailTypes().value(0).subject, QString());
    // An empty Subject matches every message.
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(8))), Outcome::Stored);

    // A row whose mode was never set matches nothing, even with an empty address.
    QVERIFY(fx_->control.execute("DELETE FROM メールの種類", {}, nullptr));
    fx_->addMailType(0, QVariant(), 0, QVariant());
    // Clears the mode column after the insert.
    QVERIFY(fx_->control.execute("UPDATE メールの種類 SET MailOrSubject=NULL", {}, nullptr));
    MailStore unset(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(unset, MakeFormMail(SampleEnquiry(9))), Outcome::NotTarget);
}

void TestMailStore::longSubjectIsCut() {
    FormMail m = SampleEnquiry(9);
    m.subject = QString(300, QChar(0x3042));
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(store, MakeFormMail(m)), Outcome::Stored);
    // A 300-character subject is stored cut to its first 255 characters.
    QCOMPARE(fx_->rows().value(0)["メールの件名"].toString(), QString(255, QChar(0x3042)));
}

// Mail 10 is made durable inside the transaction and is visible to a second connection at once.
// Mail 11 is stored afterwards, then the transaction is rolled back. The second connection then
// counts 2, so rows already stored outlive the rollback, and neither fixture connection is left in
// a transaction.
void TestMailStore::rowsSurviveRollbackAndAreDurable() {
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QString error;
    QVERIFY(store.beginTransaction(&error));
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(10))), Outcome::Stored);
    QVERIFY(store.makeDurable(&error));
    // Another connection sees the row at once.
    db::Connection other;
    Error e;
    QVERIFY(other.open(fx_->dir.filePath("DB/QLT.mdb"), &e));
    db::Recordset rs;
    QVERIFY(rs.open(other, "SELECT count(*) FROM 問合せ", &e));
    QCOMPARE(rs.value(0).toInt(), 1);
    rs.close();
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(11))), Outcome::Stored);
    QVERIFY(store.rollbackTransaction(&error));
    QVERIFY(!fx_->control.inTransaction());
    QVERIFY(!fx_->data.inTransaction());
    QVERIFY(rs.open(other, "SELECT count(*) FROM 問合せ", &e));
    QCOMPARE(rs.value(0).toInt(), 2);
}

void TestMailStore::missingTableIsAFailure() {
    // Every mail type is pointed at a table that does not exist. Loading the types still succeeds,
    // but storing fails with an error that names the table.
    QVERIFY(fx_->control.execute("UPDATE メールの種類 SET テーブル名='消えた表'", {}, nullptr));
    MailStore store(fx_->control, fx_->data, "消えた表");
    bool found = false;
    Error e;
    QVERIFY(store.loadMailTypes(&found, &e));
    Outcome out;
    QString error;
    QVERIFY(!store.storeMessage(Received(MakeFormMail(SampleEnquiry(12))), &out, &error));
    QVERIFY(error.contains("消えた表"));
}

void TestMailStore::mailThatCannotBeStoredIsRejectedAlone_data() {
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("uniqueNames");  // a unique index on お名前
    QTest::addColumn<QString>("reason");    // the reason begins with it

    const QString date = "Sat, 12 Dec 2026 10:00:00 +0900";
    // A Message-ID longer than the ID column.
    QTest::newRow("Message-ID longer than its column")
        << QString(300, 'a') + "@example.jp" << date << false << "ID（Message-ID または Date）が";
    // With no Message-ID the Date becomes the ID. Padding it with 300 characters makes it too long
    // for the column.
    QTest::newRow("no Message-ID, Date longer than the column")
        << QString() << date + " (" + QString(300, 'x') + ")" << false
        << "ID（Message-ID または Date）が";
    // bad reuses sample 1's name, so the unique index on お名前 refuses its insert.
    QTest::newRow("value a constraint of the table refuses")
        << "again@example.jp" << date << true << "UNIQUE";
}

void TestMailStore::mailThatCannotBeStoredIsRejectedAlone() {
    QFETCH(QString, messageId);
    QFETCH(QString, date);
    QFETCH(bool, uniqueNames);
    QFETCH(QString, reason);

    if (uniqueNames)
        QVERIFY(fx_->data.execute("CREATE UNIQUE INDEX 名前 ON 問合せ (お名前)", {}, nullptr));
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QString error;
    QVERIFY(store.beginTransaction(&error));
    // Mail 1 is stored in the open transaction first, so the rejection happens in the middle of a
    // batch.
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(1))), Outcome::Stored);

    FormMail bad = SampleEnquiry(1);
    bad.messageId = messageId;
    bad.date = date;
    Outcome out = Outcome::NotTarget;
    // A rejection is not a store failure. storeMessage returns true and reports Rejected through
    // out, with the reason in error.
    QVERIFY(store.storeMessage(Received(MakeFormMail(bad)), &out, &error));
    QCOMPARE(out, Outcome::Rejected);
    QVERIFY2(error.contains(reason), qPrintable(error));

    // The batch the rejected mail was in is still whole.
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(3))), Outcome::Stored);
    QVERIFY(store.commitTransaction(&error));
    // The commit kept every row of the batch: mails 1 and 3, two rows in all.
    QCOMPARE(store.lostRows(), 0);
    const QList<QVariantMap> rows = fx_->rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]["ID"].toString(), QString("<1.enquiry@shop.example.jp>\r\n"));
}

void TestMailStore::failedCommitLosesTheBatchAndStaysFailed_data() {
    QTest::addColumn<int>("fault");

    QTest::newRow("write fails") << int(VfsFault::Write);
    QTest::newRow("sync fails") << int(VfsFault::Sync);
}

// Mail 1 is made durable; mails 2 and 3 are pending when the fault is armed. The failing
// makeDurable reports those 2 as lost. It keeps failing after the fault is gone, and the data
// connection leaves its transaction. Only mail 1's row remains.
void TestMailStore::failedCommitLosesTheBatchAndStaysFailed() {
    QFETCH(int, fault);

    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QString error;
    QVERIFY(store.beginTransaction(&error));
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(1))), Outcome::Stored);
    QVERIFY(store.makeDurable(&error));
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(2))), Outcome::Stored);
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(3))), Outcome::Stored);

    ArmVfsFault(VfsFault(fault), "QLT.mdb");
    QVERIFY(!store.makeDurable(&error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(store.lostRows(), 2);
    DisarmVfsFault();
    // Nothing written since can make those rows durable after the fact.
    error.clear();
    QVERIFY(!store.makeDurable(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!fx_->data.inTransaction());
    QCOMPARE(fx_->rows().size(), 1);
}

// The store holds an open transaction with a pending row. A separate connection to NEBU.mdb, with
// SQLite's busy timeout at 0, must insert at once: any lock the run still held would make the
// insert fail immediately instead of waiting.
void TestMailStore::runDoesNotBlockOtherWriters() {
    // The window keeps editing accounts while a scheduled run receives.
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QString error;
    QVERIFY(store.beginTransaction(&error));
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(20))), Outcome::Stored);
    db::Connection window;
    Error e;
    QVERIFY(window.open(fx_->dir.filePath("DB/NEBU.mdb"), &e));
    QVERIFY(window.database().exec("PRAGMA busy_timeout=0").isActive());
    QVERIFY2(window.execute("INSERT INTO メールアカウント (アカウント名) VALUES ('並行')", {}, &e),
             qPrintable(e.description));
    QVERIFY(store.commitTransaction(&error));
}

QTEST_GUILESS_MAIN(TestMailStore)
#include "tst_mailstore.moc"
