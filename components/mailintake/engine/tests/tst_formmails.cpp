// Today's form mails (UTF-8, multipart, HTML, Shift_JIS, EUC-JP, labels that
// lie, ...) fill the same columns with the same values as the classic
// ISO-2022-JP form of the same enquiry, by address and by subject.
#include <QFile>
#include <QTest>

#include "formmail.h"
#include "intakefixture.h"
#include "mailstore.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;

using Row = QMap<QString, QString>;
// Registers Row with the meta-type system so that QTest can hold it in a data column.
Q_DECLARE_METATYPE(Row)

namespace {

// Reads a file under QLT_TEST_DATA/forms; a missing or unreadable file gives an empty array, and
// the test then fails naming the file.
QByteArray Fixture(const QString& name) {
    QFile f(QString::fromLocal8Bit(qgetenv("QLT_TEST_DATA")) + "/forms/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The enquiry as the classic form mail stores it.
Row Enquiry() {
    // The ID keeps the trailing CR LF with which it is stored, and the names keep their double
    // space, so comparisons must be exact.
    return {{"ID", "<1.form@shop.example.jp>\r\n"},
            {"メールの件名", "お問合せ（資料請求）"},
            {"お名前", "山田  太郎"},
            {"フリガナ", "ヤマダ  タロウ"},
            {"メールアドレス", "taro@example.jp"},
            {"TEL", "03-1234-5678"},
            {"郵便番号", "100-0001"},
            {"住所", "東京都千代田区千代田一丁目一番"},
            {"年齢", "35"},
            {"お問合せ内容", "パンフレットを送ってください。"}};
}

// Copies the row with the given keys overwritten or added.
Row With(Row row, const Row& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) row[it.key()] = it.value();
    return row;
}

}  // namespace

class TestFormMails : public QObject {
    Q_OBJECT
private slots:
    void sameRowsAsClassicMail_data();
    void sameRowsAsClassicMail();
    void unmatchedMailIsDescribed();
};

void TestFormMails::sameRowsAsClassicMail_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<Row>("expected");

    const Row enquiry = Enquiry();
    // Each of these files carries the same enquiry in another encoding or structure and must give
    // exactly the classic row.
    for (const char* file :
         {"classic-iso-2022-jp.eml", "utf8-qp.eml", "utf8-base64.eml", "multipart-alternative.eml",
          "multipart-mixed-attachment.eml", "html-only.eml", "html-single-part.eml",
          "shift_jis-8bit.eml", "euc-jp-8bit.eml", "utf8-format-flowed.eml", "utf8-raw-headers.eml",
          "utf8-labelled-iso-2022-jp.eml", "iso-2022-jp-without-label.eml"})
        QTest::newRow(file) << QString(file) << enquiry;
    // A long encoded subject: the expected value is the base subject, an ideographic space and the
    // phrase four times, so every piece of it must be decoded and joined.
    QTest::newRow("utf8-q-subject.eml")
        << "utf8-q-subject.eml"
        << With(enquiry, {{"メールの件名", "お問合せ（資料請求）　" +
                                               QString("資料をお送りください").repeated(4)}});
    // Half-width katakana and characters outside the basic set must come through unchanged.
    QTest::newRow("iso-2022-jp-kana-0212.eml")
        << "iso-2022-jp-kana-0212.eml"
        << With(enquiry, {{"フリガナ", "ﾔﾏﾀﾞ ﾀﾛｳ"}, {"住所", "東京都千代田区丂町"}});
    QTest::newRow("cp932-signs.eml")
        << "cp932-signs.eml" << With(enquiry, {{"住所", "千代田区髙島①㈱"}});
    QTest::newRow("euc-jp-0212.eml")
        << "euc-jp-0212.eml" << With(enquiry, {{"住所", "東京都千代田区丂町"}});
}

void TestFormMails::sameRowsAsClassicMail() {
    QFETCH(QString, file);
    QFETCH(Row, expected);
    const QByteArray raw = Fixture(file);
    QVERIFY2(!raw.isEmpty(), qPrintable(file));

    // Every file runs twice on a fresh database each time, once matched by the sender's address
    // and once by the subject.
    for (const bool bySubject : {false, true}) {
        IntakeFixture fx;
        QVERIFY(fx.setUp());
        if (bySubject)
            QVERIFY(fx.control.execute(
                "UPDATE メールの種類 SET MailOrSubject=1, Subject='資料請求', メールアドレス=NULL",
                {}, nullptr));
        MailStore store(fx.control, fx.data, db::StarterTableName());
        bool found = false;
        Error e;
        QVERIFY(store.loadMailTypes(&found, &e));
        // Starts at NotTarget, so comparing with Stored proves that storeMessage set it.
        auto outcome = MessageStore::Outcome::NotTarget;
        QString error;
        QVERIFY2(store.storeMessage(Received(raw), &outcome, &error), qPrintable(error));
        QCOMPARE(outcome, MessageStore::Outcome::Stored);
        QString sender, subject;
        QVERIFY(!store.lastUnmatched(&sender, &subject));
        // Makes the row durable before reading it back through a separate query.
        QVERIFY(store.makeDurable(&error));

        const QList<QVariantMap> rows = fx.rows();
        QCOMPARE(rows.size(), 1);
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(rows[0][it.key()].toString(), it.value());
        // The fixture has no rule for FAX, so it must stay null and not become an empty string.
        QCOMPARE(rows[0]["FAX"], QVariant());
    }
}

// With the type's address set to one the sample sender never contains, both mails are turned away;
// each one's decoded sender and subject are reported, and no row is written.
void TestFormMails::unmatchedMailIsDescribed() {
    IntakeFixture fx;
    QVERIFY(fx.setUp());
    QVERIFY(fx.control.execute("UPDATE メールの種類 SET メールアドレス='orders@'", {}, nullptr));
    MailStore store(fx.control, fx.data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(store.loadMailTypes(&found, &e));
    for (const char* file : {"utf8-q-subject.eml", "classic-iso-2022-jp.eml"}) {
        auto outcome = MessageStore::Outcome::Stored;
        QString error;
        QVERIFY(store.storeMessage(Received(Fixture(file)), &outcome, &error));
        QCOMPARE(outcome, MessageStore::Outcome::NotTarget);
        QString sender, subject;
        QVERIFY(store.lastUnmatched(&sender, &subject));
        // The sender is reported with its display name decoded, ahead of the address.
        QCOMPARE(sender, QString("フォーム <form@shop.example.jp>"));
        QVERIFY2(subject.startsWith("お問合せ（資料請求）"), qPrintable(subject));
    }
    QVERIFY(fx.rows().isEmpty());
}

QTEST_GUILESS_MAIN(TestFormMails)
#include "tst_formmails.moc"
