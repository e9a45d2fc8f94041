// The screen of received mails that matched no mail type, on kept mails that
// a receive run left.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "formmail.h"
#include "frm01003.h"
#include "intakefixture.h"
#include "mailstore.h"
#include "messages.h"
#include "spreadgrid.h"

using namespace qlt;
using namespace qlt::testing;
using namespace qlt::unmatched;

// Each test gets a fresh intake fixture holding three stored mails. Mails 1 and 3 come from a
// partner address with a catalog subject, so only mail 2 matches a starter mail type, and the form
// lists two mails.
class TestFrm01003 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listsAndShowsUnmatchedMails();
    void refusesAMailTypeThatTakesEveryMail_data();
    void refusesAMailTypeThatTakesEveryMail();
    void mailTypeFromAMailThenRowsFromTheList();

private:
    // Finds a widget of the form by its object name; qFatal stops the run when none exists.
    template <typename T>
    T* child(const QString& name) {
        T* w = form_->findChild<T*>(name);
        if (!w) qFatal("no %s", qPrintable(name));
        return w;
    }
    // A query error is ignored here.
    int mailTypeCount();

    IntakeFixture* fx_ = nullptr;
    Frm01003* form_ = nullptr;
    // Collects the messages the form shows, so the tests can check their count and text.
    MessageRecorder* rec_ = nullptr;
};

void TestFrm01003::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    mail::MailStore store(fx_->control, fx_->data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(store.loadMailTypes(&found, &e));
    // A fixed clock gives every mail a received time of 2026-12-01 08:15, which is shown in the
    // grid and later stored as 登録日時.
    store.setClock([] { return QDateTime(QDate(2026, 12, 1), QTime(8, 15)); });
    for (int n : {1, 2, 3}) {
        FormMail m = SampleEnquiry(n);
        if (n != 2) {
            m.from = QStringLiteral("\"資料請求\" <catalog@partner.example.jp>");
            m.subject = QStringLiteral("カタログ請求 %1").arg(n);
        }
        mail::MessageStore::Outcome out;
        QString error;
        QVERIFY(store.storeMessage(Received(MakeFormMail(m)), &out, &error));
    }
    QString error;
    QVERIFY(store.makeDurable(&error));
    rec_ = new MessageRecorder;
    form_ = new Frm01003(fx_->control, fx_->data, db::StarterTableName(),
                         "振り分けられなかったメール", "Ver 1");
    // load lists the unmatched mails and shows the one in row 1.
    QVERIFY(form_->load());
}

void TestFrm01003::cleanup() {
    delete form_;
    delete rec_;
    delete fx_;
}

int TestFrm01003::mailTypeCount() {
    db::Recordset rs;
    Error e;
    rs.open(fx_->control, "SELECT COUNT(*) FROM メールの種類", &e);
    return rs.value(0).toInt();
}

void TestFrm01003::listsAndShowsUnmatchedMails() {
    auto* ss = child<SpreadGrid>("SS");
    QCOMPARE(ss->maxRows(), 2);
    QCOMPARE(ss->text(1, 1), QString("2026/12/01 08:15:00"));
    // The grid shows the sender without the quotes around the display name.
    QCOMPARE(ss->text(1, 2), QString("資料請求 <catalog@partner.example.jp>"));
    // Row 1 holds mail 3; row 2, selected below, holds mail 1.
    QCOMPARE(ss->text(1, 3), QString("カタログ請求 3"));
    QCOMPARE(child<QLabel>("lblCount")->text(),
             QString("メールの種類に当てはまらなかったメール：2 件"));
    // The mail reads decoded, and offers its sender for a mail type.
    const QString text = child<QPlainTextEdit>("txtMail")->toPlainText();
    QVERIFY2(text.contains("Subject: カタログ請求 3\n"), qPrintable(text));
    QVERIFY2(text.contains("お名前：山田  太郎3\n"), qPrintable(text));
    QCOMPARE(child<QLineEdit>("txtMAddr")->text(), QString("catalog@partner.example.jp"));
    ss->setActiveCell(2, 1);
    QCOMPARE(child<QLineEdit>("txtSubject")->text(), QString("カタログ請求 1"));
    // Switching to recipient mode refills the address with the mail's To address.
    child<QRadioButton>("optF(1)")->setChecked(true);
    QCOMPARE(child<QLineEdit>("txtMAddr")->text(), QString("info@shop.example.jp"));
    // Listing and reading showed no message.
    QVERIFY(rec_->calls.isEmpty());
}

// mode is the optF index. In "no address" and "no subject" the text is blank only, so trimming
// leaves nothing.
void TestFrm01003::refusesAMailTypeThatTakesEveryMail_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no name") << "" << 0 << "a@"
                             << "メールの種類名を入力してください。";
    QTest::newRow("no address") << "提携" << 0 << "  "
                                << "メールアドレスを入力してください。";
    QTest::newRow("no subject") << "提携" << 2 << " "
                                << "件名に含まれる文字を入力してください。";
}

void TestFrm01003::refusesAMailTypeThatTakesEveryMail() {
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const int before = mailTypeCount();
    child<QLineEdit>("txtGyo")->setText(name);
    child<QRadioButton>(QString("optF(%1)").arg(mode))->setChecked(true);
    child<QLineEdit>(mode == 2 ? "txtSubject" : "txtMAddr")->setText(text);
    QTest::mouseClick(child<QPushButton>("cmdIns"), Qt::LeftButton);
    // Exactly one message is shown, and no mail type is added.
    QCOMPARE(rec_->texts(), QStringList{message});
    QCOMPARE(mailTypeCount(), before);
}

// Uses the default sender mode, whose address was taken from the mail in row 1. After the mail
// type is created, a rule that reads お名前 from "お名前：" up to CRLF is added. Running again stores
// both listed mails, empties the list and disables cmdRun. The data table then has three rows:
// mail 2 from the receive run plus the two reclassified ones.
void TestFrm01003::mailTypeFromAMailThenRowsFromTheList() {
    child<QLineEdit>("txtGyo")->setText("提携先");
    QTest::mouseClick(child<QPushButton>("cmdIns"), Qt::LeftButton);
    QCOMPARE(rec_->calls.size(), 1);
    QVERIFY2(rec_->calls[0].text.startsWith("メールの種類「提携先」を作成しました。"),
             qPrintable(rec_->calls[0].text));
    db::Recordset rs;
    Error e;
    QVERIFY(rs.open(fx_->control, "SELECT * FROM メールの種類 WHERE メールの種類 = '提携先'", &e));
    // Sender-address mode stores 0 in both MailOrSubject and FromOrTo, with the mail's address.
    QCOMPARE(rs.value("MailOrSubject").toInt(), 0);
    QCOMPARE(rs.value("メールアドレス").toString(), QString("catalog@partner.example.jp"));
    QCOMPARE(rs.value("FromOrTo").toInt(), 0);
    QVERIFY(fx_->addRule(rs.value("ID").toInt(), "お名前", "お名前：", "\r\n"));
    rs.close();

    rec_->clear();
    QTest::mouseClick(child<QPushButton>("cmdRun"), Qt::LeftButton);
    QCOMPARE(rec_->texts(), QStringList{"2 件のメールを登録しました。"});
    QCOMPARE(child<SpreadGrid>("SS")->maxRows(), 0);
    QVERIFY(!child<QPushButton>("cmdRun")->isEnabled());
    const QList<QVariantMap> rows = fx_->rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0]["お名前"].toString(), QString("山田  太郎1"));
    QCOMPARE(rows[2]["メールの件名"].toString(), QString("カタログ請求 3"));
    // Dated when the mail came, not when it was sorted again.
    QCOMPARE(rows[0]["登録日時"].toDateTime(), QDateTime(QDate(2026, 12, 1), QTime(8, 15)));
}

// A full application object, since the form creates widgets.
QTEST_MAIN(TestFrm01003)
#include "tst_frm01003.moc"
