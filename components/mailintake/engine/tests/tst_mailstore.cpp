#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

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
    void runDoesNotBlockOtherWriters();

private:
    Outcome furiwake(MailStore& store, const QByteArray& raw);

    IntakeFixture* fx_ = nullptr;
    QStringList log_;
    const QDateTime now_ = QDateTime(QDate(2026, 12, 12), QTime(9, 30, 15));
};

void TestMailStore::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    log_.clear();
}

void TestMailStore::cleanup() { delete fx_; }

Outcome TestMailStore::furiwake(MailStore& store, const QByteArray& raw) {
    store.setLog([this](const QString& t) { log_ << t; });
    store.setClock([this] { return now_; });
    bool found = false;
    Error e;
    if (!store.LoadMailTypes(&found, &e)) qWarning() << e.description;
    Outcome out = Outcome::NotTarget;
    QString error;
    if (!store.FuncFuriwake(Received(raw), &out, &error)) qWarning() << error;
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
    QCOMPARE(furiwake(store, mail), Outcome::Duplicate);
    QCOMPARE(fx_->rows().size(), 1);
}

void TestMailStore::messagesThatAreNotStored_data() {
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<bool>("logged");
    FormMail other = SampleEnquiry(2);
    other.from = "someone@else.example.com";
    QTest::newRow("no matching type") << MakeFormMail(other) << false;
    FormMail noId = SampleEnquiry(3);
    noId.messageId.clear();
    noId.date.clear();
    QByteArray mail = MakeFormMail(noId).replace("Date: \r\n", "");
    QTest::newRow("neither Message-ID nor Date") << mail << true;
}

void TestMailStore::messagesThatAreNotStored() {
    QFETCH(QByteArray, mail);
    QFETCH(bool, logged);
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(store, mail), Outcome::NotTarget);
    QCOMPARE(fx_->rows().size(), 0);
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
    QVERIFY(fx_->addRule(fx_->formType, "ない項目", "お名前：", "\r\n"));
    QVERIFY(fx_->addRule(fx_->formType, "メールの種類", "住所：", "\r\n"));  // text into a number
    QVERIFY(fx_->addRule(fx_->formType, "FAX", QVariant(), "\r\n"));         // null start: unused
    QVERIFY(fx_->addRule(fx_->formType, "備考", "ＦＡＸ：", "\r\n"));  // start not in the body
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(5))), Outcome::Stored);
    const QVariantMap r = fx_->rows().value(0);
    QCOMPARE(r["メールの種類"].toInt(), fx_->formType);
    QCOMPARE(r["TEL"].toString(), QString("03-1234-0005"));
    QVERIFY(r["FAX"].isNull());
}

void TestMailStore::nullsInMailTypesReadAsEmpty() {
    QVERIFY(fx_->control.execute("DELETE FROM メールの種類", {}, nullptr));
    const int t = fx_->addMailType(1, QVariant(), 0, QVariant());  // subject mode, null Subject
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(store.LoadMailTypes(&found, &e));
    QVERIFY(found);
    QCOMPARE(store.mailTypes().value(0).id, t);
    QCOMPARE(store.mailTypes().value(0).subject, QString());
    // An empty Subject matches every message.
    QCOMPARE(furiwake(store, MakeFormMail(SampleEnquiry(8))), Outcome::Stored);

    // A row whose mode was never set matches nothing, even with an empty address.
    QVERIFY(fx_->control.execute("DELETE FROM メールの種類", {}, nullptr));
    fx_->addMailType(0, QVariant(), 0, QVariant());
    QVERIFY(fx_->control.execute("UPDATE メールの種類 SET MailOrSubject=NULL", {}, nullptr));
    MailStore unset(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(unset, MakeFormMail(SampleEnquiry(9))), Outcome::NotTarget);
}

void TestMailStore::longSubjectIsCut() {
    FormMail m = SampleEnquiry(9);
    m.subject = QString(300, QChar(0x3042));
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    QCOMPARE(furiwake(store, MakeFormMail(m)), Outcome::Stored);
    QCOMPARE(fx_->rows().value(0)["メールの件名"].toString(), QString(255, QChar(0x3042)));
}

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
    QVERIFY(fx_->control.execute("UPDATE メールの種類 SET テーブル名='消えた表'", {}, nullptr));
    MailStore store(fx_->control, fx_->data, "消えた表");
    bool found = false;
    Error e;
    QVERIFY(store.LoadMailTypes(&found, &e));
    Outcome out;
    QString error;
    QVERIFY(!store.FuncFuriwake(Received(MakeFormMail(SampleEnquiry(12))), &out, &error));
    QVERIFY(error.contains("消えた表"));
}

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
