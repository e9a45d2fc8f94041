// The kept received mails: what a receive run keeps, how long, and what is
// done with them later (rows re-extracted, unmatched mails turned into rows).
#include <QTest>

#include "dovecotserver.h"
#include "faultyvfs.h"
#include "formmail.h"
#include "intakefixture.h"
#include "mailarchive.h"
#include "mailstore.h"
#include "pop3session.h"
#include "receiverun.h"
#include "reclassify.h"
#include "reextract.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;
using Outcome = MessageStore::Outcome;

namespace {

// Receive settings for the test's local POP3 server; the log is kept in memory so a failed run can
// print it.
class Host final : public ReceiveHost {
public:
    QString portText;
    QString log;
    bool del = true;
    QString server() const override { return QStringLiteral("127.0.0.1"); }
    QString port() const override { return portText; }
    QString userId() const override { return QStringLiteral("shop"); }
    QString password() const override { return QStringLiteral("secret"); }
    bool deleteFromServer() const override { return del; }
    void appendLog(const QString& text) override { log += text; }
    qsizetype logLength() const override { return log.size(); }
    void resetLog() override { log.clear(); }
};

// The enquiry of SampleEnquiry(n) from a form whose phone label was edited.
QByteArray EditedFormMail(int n, const QString& phoneLabel) {
    FormMail m = SampleEnquiry(n);
    // Only the label of field index 3 changes; the value and every other field are those of
    // SampleEnquiry(n).
    m.fields[3].first = phoneLabel;
    return MakeFormMail(m);
}

FormMail OtherMail(int n) {
    // The sender and subject change, so no mail type set up by the fixture takes it and it stays
    // unmatched.
    FormMail m = SampleEnquiry(n);
    m.from = QStringLiteral("\"お知らせ\" <news@example.com>");
    m.subject = QStringLiteral("ニュースレター %1 号").arg(n);
    return m;
}

// Returns the first column of the first row of the result, or -1 when the query cannot be opened.
int Count(db::Connection& c, const QString& sql, const QVariantList& params = {}) {
    db::Recordset rs;
    Error e;
    if (!rs.open(c, sql, params, db::Recordset::Cursor::ForwardOnly, &e)) return -1;
    return rs.value(0).toInt();
}

}  // namespace

class TestMailArchive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { InstallFaultyVfs(); }
    void init();
    void cleanup();

    void compressionRoundTripsBytes_data();
    void compressionRoundTripsBytes();
    void damagedCopyIsAFailure();
    void everyFetchedMailIsKeptAsReceived();
    void refetchedMailIsKeptOnceAndLinkedLater();
    void failedCopyFailsTheRunsDurability();
    void retention_data();
    void retention();
    void retentionFromSettings_data();
    void retentionFromSettings();

    void reextractRepairsLostValuesAndKeepsHandEdits();
    void reextractRefusesFixedAndMissingColumns_data();
    void reextractRefusesFixedAndMissingColumns();
    void failedApplyWritesNothing();
    void unmatchedMailsBecomeRowsWithoutFetching();
    void mixedMailboxRepairedAfterFormChange();

private:
    Outcome store(MailStore& s, const QByteArray& raw);
    bool storeAll(const QList<QByteArray>& mails);
    void setEdited(const QString& rowId, const QString& column, const QString& value);

    IntakeFixture* fx_ = nullptr;
    db::Connection kept_;
    // Fixed clock for everything stored through store(); retention moves it back and forth per
    // mail.
    QDateTime now_ = QDateTime(QDate(2026, 12, 12), QTime(9, 30, 15));
};

void TestMailArchive::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    Error e;
    // Every test opens the kept-mail database through the same control connection the code under
    // test uses.
    QVERIFY2(OpenMailArchive(fx_->control, &kept_, &e), qPrintable(e.description));
}

void TestMailArchive::cleanup() {
    // Disarmed first so an injected disk failure from a failing test cannot reach the next test.
    DisarmVfsFault();
    kept_.close();
    delete fx_;
}

Outcome TestMailArchive::store(MailStore& s, const QByteArray& raw) {
    // Every stored mail gets now_ as its time, read when the clock is called, so changing now_
    // between calls changes later mails only.
    s.setClock([this] { return now_; });
    // Stays NotTarget when storeMessage itself fails; the failure is only logged.
    Outcome out = Outcome::NotTarget;
    QString error;
    if (!s.storeMessage(Received(raw), &out, &error)) qWarning() << error;
    return out;
}

// One call is one receive run. Per-mail outcomes are ignored, and the result is whether the run
// became durable.
bool TestMailArchive::storeAll(const QList<QByteArray>& mails) {
    MailStore s(fx_->control, fx_->data, db::StarterTableName());
    bool found = false;
    Error e;
    if (!s.loadMailTypes(&found, &e)) return false;
    for (const QByteArray& m : mails) store(s, m);
    QString error;
    return s.makeDurable(&error);
}

// Writing 更新日時 along with the value is what marks the row as corrected by hand for re-extraction.
void TestMailArchive::setEdited(const QString& rowId, const QString& column, const QString& value) {
    Error e;
    QVERIFY2(fx_->data.execute(QStringLiteral("UPDATE 問合せ SET %1 = ?, 更新日時 = ? WHERE ID = ?")
                                   .arg(db::QuoteIdentifier(column)),
                               {value, db::DateTimeToStored(now_), rowId}, &e),
             qPrintable(e.description));
}

void TestMailArchive::compressionRoundTripsBytes_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("form mail") << MakeFormMail(SampleEnquiry(3));
    QByteArray all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // 256 byte values repeated 40 times gives 10240 bytes, covering zero bytes and bytes over
    // 0x7F.
    QTest::newRow("every byte") << all.repeated(40);
}

void TestMailArchive::compressionRoundTripsBytes() {
    QFETCH(QByteArray, raw);
    const QByteArray packed = CompressMail(raw);
    // Even empty input must produce non-empty packed data.
    QVERIFY(!packed.isEmpty());
    QByteArray back;
    QVERIFY(DecompressMail(packed, &back));
    QCOMPARE(back, raw);
}

void TestMailArchive::damagedCopyIsAFailure() {
    QVERIFY(storeAll({MakeFormMail(SampleEnquiry(1))}));
    Error e;
    // Every kept mail's 本文 is overwritten with bytes that are not a compressed copy, so reading
    // any row must fail rather than return text.
    QVERIFY(kept_.execute("UPDATE 受信メール SET 本文 = ?", {QByteArray("not zstd")}, &e));
    MailArchive archive(kept_);
    QString message;
    bool found = false;
    QVERIFY(!archive.messageForRow(db::StarterTableName(), "<1.enquiry@shop.example.jp>\r\n",
                                   &message, &found, &e));
    QVERIFY2(e.description.contains("壊れています"), qPrintable(e.description));
}

void TestMailArchive::everyFetchedMailIsKeptAsReceived() {
    FormMail noId = SampleEnquiry(4);
    // The third mail loses both its Message-ID and its Date header, the case with the least header
    // data.
    noId.messageId.clear();
    const QByteArray stored = MakeFormMail(SampleEnquiry(1));
    const QByteArray other = MakeFormMail(OtherMail(2));
    QByteArray missingId = MakeFormMail(noId);
    missingId.replace("Date: Sat, 12 Dec 2026 10:00:00 +0900\r\n", "");
    QVERIFY(storeAll({stored, other, missingId}));

    MailArchive archive(kept_);
    Error e;
    QList<KeptMail> unmatched;
    QVERIFY(archive.unmatched(db::StarterTableName(), &unmatched, &e));
    // Only the news mail matches no mail type; the two enquiries count as matched even though one
    // has no ID.
    QCOMPARE(unmatched.size(), 1);
    QCOMPARE(unmatched[0].sender, QString("お知らせ <news@example.com>"));
    QCOMPARE(unmatched[0].subject, QString("ニュースレター 2 号"));
    QCOMPARE(unmatched[0].received, now_);
    QVERIFY(unmatched[0].runId > 0);
    QString message;
    QVERIFY(archive.message(unmatched[0].serial, &message, &e));
    // The kept copy comes back as Received() produced it, byte for byte.
    QCOMPARE(message, Received(other));

    bool found = false;
    QVERIFY(archive.messageForRow(db::StarterTableName(), "<1.enquiry@shop.example.jp>\r\n",
                                  &message, &found, &e));
    QVERIFY(found);
    // The bytes as the server sent them, not the decoded text.
    QCOMPARE(message, Received(stored));
    QCOMPARE(Count(kept_, "SELECT COUNT(*) FROM 受信メール"), 3);
    // All three kept rows carry one 受信番号 because they came through a single storeAll run.
    QCOMPARE(Count(kept_, "SELECT COUNT(DISTINCT 受信番号) FROM 受信メール"), 1);
}

void TestMailArchive::refetchedMailIsKeptOnceAndLinkedLater() {
    const QByteArray other = MakeFormMail(OtherMail(5));
    const QByteArray enquiry = MakeFormMail(SampleEnquiry(6));
    QVERIFY(storeAll({other, enquiry}));
    // Left on the server, fetched again; meanwhile a mail type takes the news.
    const int news = fx_->addMailType(0, "news@", 0, QVariant());
    QVERIFY(storeAll({other, enquiry}));
    // The second run adds a 受信回 row but no second copy of either mail.
    QCOMPARE(Count(kept_, "SELECT COUNT(*) FROM 受信メール"), 2);
    QCOMPARE(Count(kept_, "SELECT COUNT(*) FROM 受信回"), 2);
    QCOMPARE(Count(kept_, "SELECT COUNT(*) FROM 受信メール WHERE ID IS NULL"), 0);
    // The already-kept news mail is updated with the type that now takes it.
    QCOMPARE(Count(kept_, "SELECT メールの種類 FROM 受信メール WHERE 差出人 LIKE '%news%'"), news);
}

void TestMailArchive::failedCopyFailsTheRunsDurability() {
    MailStore s(fx_->control, fx_->data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(s.loadMailTypes(&found, &e));
    QCOMPARE(store(s, MakeFormMail(SampleEnquiry(1))), Outcome::Stored);
    // The disk of the kept mails fails at the commit.
    ArmVfsFault(VfsFault::Sync, "QLTMAIL.mdb");
    QString error;
    QVERIFY(!s.makeDurable(&error));
    QVERIFY(!error.isEmpty());
    DisarmVfsFault();
    // Once failed, never durable again: the run must leave its mails on the server.
    QVERIFY(!s.makeDurable(&error));
}

void TestMailArchive::retention_data() {
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("left");
    // Three mails kept 100, 10 and 0 days ago.
    QTest::newRow("no limits") << 0 << qint64(0) << 3;
    QTest::newRow("30 days") << 30 << qint64(0) << 2;
    QTest::newRow("5 days") << 5 << qint64(0) << 1;
    QTest::newRow("cap for one mail") << 0 << qint64(1) << 0;
    QTest::newRow("cap for everything") << 0 << qint64(1) * 1024 * 1024 << 3;
}

void TestMailArchive::retention() {
    QFETCH(int, keepDays);
    QFETCH(qint64, maxBytes);
    QFETCH(int, left);
    const QDateTime today = now_;
    for (int days : {100, 10, 0}) {
        // Each mail is stored at its own age, and the loop ends with now_ back at today because
        // the last age is 0.
        now_ = today.addDays(-days);
        QVERIFY(storeAll({MakeFormMail(SampleEnquiry(days))}));
    }
    MailArchive archive(kept_);
    int removed = -1;
    Error e;
    QVERIFY(archive.prune({keepDays, maxBytes}, today, &removed, &e));
    QCOMPARE(removed, 3 - left);
    QCOMPARE(Count(kept_, "SELECT COUNT(*) FROM 受信メール"), left);
}

void TestMailArchive::retentionFromSettings_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<qint64>("maxMiB");
    QTest::newRow("none") << QString() << 730 << qint64(2048);
    QTest::newRow("set") << "[メール保管]\n保管日数=90\n上限MB=0\n" << 90 << qint64(0);
    // A non-numeric day count and a negative cap both fall back to the defaults of 730 days and
    // 2048 MiB.
    QTest::newRow("junk keeps defaults") << "[メール保管]\n保管日数=ずっと\n上限MB=-5\n"
                                         << 730 << qint64(2048);
}

void TestMailArchive::retentionFromSettings() {
    QFETCH(QString, ini);
    QFETCH(int, keepDays);
    QFETCH(qint64, maxMiB);
    const QString path = fx_->dir.filePath("NEBU.ini");
    if (!ini.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini.toUtf8());
    }
    const Retention r = RetentionFromSettings(path);
    QCOMPARE(r.keepDays, keepDays);
    // The setting is read in MiB and compared in bytes, e.g. 2048 becomes 2147483648.
    QCOMPARE(r.maxBytes, maxMiB * 1024 * 1024);
}

void TestMailArchive::reextractRepairsLostValuesAndKeepsHandEdits() {
    // Mails 1 and 2 from the old form, 3 to 5 after the label became
    // "ご連絡先電話："; the user typed mail 4's number by hand.
    QVERIFY(storeAll({MakeFormMail(SampleEnquiry(1)), MakeFormMail(SampleEnquiry(2)),
                      EditedFormMail(3, "ご連絡先電話"), EditedFormMail(4, "ご連絡先電話"),
                      EditedFormMail(5, "ご連絡先電話")}));
    const QList<QVariantMap> before = fx_->rows();
    QCOMPARE(before.size(), 5);
    // Row index 2 is mail 3, the first with the new label, so the old rule found no TEL in it.
    QVERIFY(before[2]["TEL"].isNull());
    setEdited("<4.enquiry@shop.example.jp>\r\n", "TEL", "090-0000-0000");

    // The rule is fixed for the new label.
    Error e;
    // The rule now starts at the label's common tail, so it finds the number in the new-label
    // mails but leaves the old ones unmatched.
    QVERIFY(fx_->control.execute("UPDATE 項目振分 SET 始 = '電話：' WHERE 項目名 = 'TEL'", {}, &e));
    ReextractRequest request;
    request.table = db::StarterTableName();
    request.columns = {"TEL", "お名前"};
    ReextractPreview preview;
    QVERIFY2(PreviewReextract(fx_->control, fx_->data, request, &preview, &e),
             qPrintable(e.description));
    QCOMPARE(preview.rowsRead, 5);
    QCOMPARE(preview.rowsWithoutMail, 0);
    // Three TEL changes for mails 3, 4 and 5; お名前 extracts as before and adds none.
    QCOMPARE(preview.changes.size(), 3);
    QCOMPARE(preview.changes[0].rowId, QString("<3.enquiry@shop.example.jp>\r\n"));
    QCOMPARE(preview.changes[0].column, QString("TEL"));
    QVERIFY(preview.changes[0].oldValue.isNull());
    QCOMPARE(preview.changes[0].newValue.toString(), QString("03-1234-0003"));
    QVERIFY(!preview.changes[0].handEdited);
    // Mail 4's change is listed but flagged, because its row has 更新日時 set.
    QVERIFY(preview.changes[1].handEdited);
    QCOMPARE(preview.editedRowsKept, 1);
    QCOMPARE(preview.changesToApply(), 2);

    int written = 0;
    QVERIFY(ApplyReextract(fx_->data, request.table, preview.changes, false, &written, &e));
    QCOMPARE(written, 2);
    QList<QVariantMap> after = fx_->rows();
    QCOMPARE(after[2]["TEL"].toString(), QString("03-1234-0003"));
    QCOMPARE(after[3]["TEL"].toString(), QString("090-0000-0000"));
    QCOMPARE(after[4]["TEL"].toString(), QString("03-1234-0005"));
    // A rule that finds nothing in the old mails leaves their values alone.
    QCOMPARE(after[0]["TEL"].toString(), QString("03-1234-0001"));
    // Re-extraction does not set 更新日時, so a repaired row can be re-extracted again later.
    QVERIFY(after[2]["更新日時"].isNull());

    // Asked for, the hand edit is overwritten too.
    request.overwriteEdited = true;
    // The second pass is limited to mail 4; with overwriteEdited its change is no longer flagged,
    // so it counts.
    request.rowIds = {"<4.enquiry@shop.example.jp>\r\n"};
    QVERIFY(PreviewReextract(fx_->control, fx_->data, request, &preview, &e));
    QCOMPARE(preview.changesToApply(), 1);
    QVERIFY(ApplyReextract(fx_->data, request.table, preview.changes, true, &written, &e));
    QCOMPARE(fx_->rows()[3]["TEL"].toString(), QString("03-1234-0004"));
}

void TestMailArchive::reextractRefusesFixedAndMissingColumns_data() {
    QTest::addColumn<QStringList>("columns");
    // An empty list, a list with one unknown column after a valid one, and a header-filled column.
    QTest::newRow("none") << QStringList();
    QTest::newRow("missing") << QStringList{"TEL", "ないです"};
    QTest::newRow("fixed") << QStringList{"メールの件名"};
}

void TestMailArchive::reextractRefusesFixedAndMissingColumns() {
    QFETCH(QStringList, columns);
    QVERIFY(storeAll({MakeFormMail(SampleEnquiry(1))}));
    ReextractRequest request;
    request.table = db::StarterTableName();
    request.columns = columns;
    ReextractPreview preview;
    Error e;
    // Each case must fail in the preview with a message.
    QVERIFY(!PreviewReextract(fx_->control, fx_->data, request, &preview, &e));
    QVERIFY(!e.description.isEmpty());
}

void TestMailArchive::failedApplyWritesNothing() {
    QVERIFY(storeAll({MakeFormMail(SampleEnquiry(1)), MakeFormMail(SampleEnquiry(2))}));
    const QList<CellChange> changes = {
        {"<1.enquiry@shop.example.jp>\r\n", "TEL", QVariant(), "1", false},
        {"<2.enquiry@shop.example.jp>\r\n", "消えた項目", QVariant(), "2", false}};
    int written = -1;
    Error e;
    QVERIFY(!ApplyReextract(fx_->data, db::StarterTableName(), changes, false, &written, &e));
    // written stays 0, and the first row keeps its original TEL because nothing was committed.
    QCOMPARE(written, 0);
    QCOMPARE(fx_->rows()[0]["TEL"].toString(), QString("03-1234-0001"));
}

void TestMailArchive::unmatchedMailsBecomeRowsWithoutFetching() {
    QVERIFY(storeAll(
        {MakeFormMail(OtherMail(7)), MakeFormMail(OtherMail(8)), MakeFormMail(SampleEnquiry(9))}));
    // Only the enquiry became a row; both news mails are only kept.
    QCOMPARE(fx_->rows().size(), 1);
    MailArchive archive(kept_);
    QList<KeptMail> unmatched;
    Error e;
    QVERIFY(archive.unmatched(db::StarterTableName(), &unmatched, &e));
    QCOMPARE(unmatched.size(), 2);
    QList<qint64> serials;
    for (const KeptMail& m : unmatched) serials << m.serial;

    int stored = -1;
    // Nothing matches yet: nothing is stored and the list stays.
    QVERIFY(ReclassifyKept(fx_->control, fx_->data, db::StarterTableName(), serials, &stored, &e));
    // With no type matching, nothing is stored and the two mails stay in the unmatched list.
    QCOMPARE(stored, 0);

    const int news = fx_->addMailType(0, "news@", 0, QVariant());
    // The new type gets an お名前 rule so the reclassified rows carry a value to check.
    QVERIFY(fx_->addRule(news, "お名前", "お名前：", "\r\n"));
    QVERIFY2(ReclassifyKept(fx_->control, fx_->data, db::StarterTableName(), serials, &stored, &e),
             qPrintable(e.description));
    QCOMPARE(stored, 2);
    const QList<QVariantMap> rows = fx_->rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0]["ID"].toString(), QString("<7.enquiry@shop.example.jp>\r\n"));
    // The double space comes from the sample mail's name field, read by the new rule.
    QCOMPARE(rows[0]["お名前"].toString(), QString("山田  太郎7"));
    QCOMPARE(rows[0]["メールの種類"].toInt(), news);
    QVERIFY(archive.unmatched(db::StarterTableName(), &unmatched, &e));
    QVERIFY(unmatched.isEmpty());
    // Done twice, nothing is stored twice.
    QVERIFY(ReclassifyKept(fx_->control, fx_->data, db::StarterTableName(), serials, &stored, &e));
    // The second call finds rows with those IDs already present and stores none.
    QCOMPARE(stored, 0);
    QCOMPARE(fx_->rows().size(), 3);
}

// A real receive run of a mixed mailbox, a form edit, the rule fixed, the lost
// values found and repaired in one step.
void TestMailArchive::mixedMailboxRepairedAfterFormChange() {
    // Skipped without a local Dovecot, since this run goes through a real POP3 session.
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server.deliver("shop", MakeFormMail(OtherMail(2)));
    // The shop's form now puts a blank before the colon.
    server.deliver("shop", EditedFormMail(3, "電話番号　"));
    server.deliver("shop", EditedFormMail(4, "電話番号　"));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Host host;
    host.portText = QString::number(server.port());
    {
        MailStore s(fx_->control, fx_->data, db::StarterTableName());
        bool found = false;
        Error e;
        QVERIFY(s.loadMailTypes(&found, &e));
        Pop3Session session(host);
        session.setTimeoutMs(20000);
        ReceiveRun run(host, s, session);
        // On failure the Host's log from the run is printed.
        QVERIFY2(run.run(), qPrintable(host.log));
        QCOMPARE(run.receivedCount(), 3);
    }
    // The handled mails are gone from the server; every mail is kept.
    QCOMPARE(server.messageCount("shop"), 1);
    QCOMPARE(Count(kept_, "SELECT COUNT(*) FROM 受信メール"), 4);
    QList<QVariantMap> rows = fx_->rows();
    QCOMPARE(rows.size(), 3);
    // Row index 1 is mail 3, the first with the changed label.
    QVERIFY(rows[1]["TEL"].isNull());

    // The rule is made tolerant; the preview shows which rows lost the value.
    Error e;
    QVERIFY(
        SaveRuleTolerance(fx_->control, db::StarterTableName(), fx_->formType, "TEL", true, &e));
    ReextractRequest request;
    request.table = db::StarterTableName();
    request.columns = {"TEL"};
    // This MailStore has no clock set, so rows carry real receive times; the range reaches a day
    // past the real current time to include them.
    request.from = now_.addYears(-1);
    request.to = QDateTime::currentDateTime().addDays(1);
    ReextractPreview preview;
    QVERIFY2(PreviewReextract(fx_->control, fx_->data, request, &preview, &e),
             qPrintable(e.description));
    QCOMPARE(preview.changes.size(), 2);
    QCOMPARE(preview.changes[0].newValue.toString(), QString("03-1234-0003"));
    QCOMPARE(preview.changes[1].newValue.toString(), QString("03-1234-0004"));
    int written = 0;
    QVERIFY(ApplyReextract(fx_->data, request.table, preview.changes, false, &written, &e));
    QCOMPARE(written, 2);
    rows = fx_->rows();
    // The first row keeps the TEL it had, and the two empty cells are filled.
    QCOMPARE(rows[0]["TEL"].toString(), QString("03-1234-0001"));
    QCOMPARE(rows[1]["TEL"].toString(), QString("03-1234-0003"));
    QCOMPARE(rows[2]["TEL"].toString(), QString("03-1234-0004"));
}

QTEST_GUILESS_MAIN(TestMailArchive)
#include "tst_mailarchive.moc"
