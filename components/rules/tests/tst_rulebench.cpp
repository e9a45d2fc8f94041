// The rule editor's workbench: the rules on screen tried on kept mails, live,
// and their effect on stored rows checked before they are saved.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include "dlgreextract.h"
#include "formmail.h"
#include "frm01001.h"
#include "intakefixture.h"
#include "mailstore.h"
#include "messages.h"

using namespace qlt;
using namespace qlt::testing;
using namespace qlt::rules;

class TestRuleBench : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checkCountsWhatTheRulesWouldChange();
    void workbenchShowsValuesAndReasonsLive();
    void tolerantFlagIsSavedWithTheRules();
    void reextractDialogPreviewsAndApplies();

private:
    template <typename T>
    T* child(const QString& name) {
        T* w = form_->findChild<T*>(name);
        if (!w) qFatal("no %s", qPrintable(name));
        return w;
    }
    void openForm();
    // Row of a column in the editor: its index among the table's columns.
    int row(const QString& column);

    IntakeFixture* fx_ = nullptr;
    Frm01001* form_ = nullptr;
    MessageRecorder* rec_ = nullptr;
};

void TestRuleBench::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    mail::MailStore store(fx_->control, fx_->data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(store.loadMailTypes(&found, &e));
    // Mails 1 and 2 from the old form; 3 after a blank crept in before the
    // colon of the phone label.
    for (int n : {1, 2, 3}) {
        FormMail m = SampleEnquiry(n);
        if (n == 3) m.fields[3].first = QStringLiteral("電話番号　");
        mail::MessageStore::Outcome out;
        QString error;
        QVERIFY(store.storeMessage(Received(MakeFormMail(m)), &out, &error));
    }
    QString error;
    QVERIFY(store.makeDurable(&error));
    rec_ = new MessageRecorder;
}

void TestRuleBench::cleanup() {
    delete form_;
    form_ = nullptr;
    delete rec_;
    delete fx_;
}

void TestRuleBench::openForm() {
    form_ =
        new Frm01001(fx_->control, fx_->data, db::StarterTableName(), "項目振分の設定", "Ver 1");
    QVERIFY(form_->load());
    auto* types = child<QComboBox>("cboGyo");
    types->setCurrentIndex(types->findData(fx_->formType));
    QTest::mouseClick(child<QPushButton>("cmdFind"), Qt::LeftButton);
    QVERIFY2(rec_->calls.isEmpty(), qPrintable(rec_->texts().join('\n')));
}

int TestRuleBench::row(const QString& column) {
    QStringList names;
    Error e;
    db::Catalog(fx_->data).columnNames(db::StarterTableName(), &names, &e);
    return int(names.indexOf(column)) + 1;
}

void TestRuleBench::checkCountsWhatTheRulesWouldChange() {
    RuleBench bench(fx_->control, fx_->data, db::StarterTableName());
    const mail::ExtractionRule tel{"TEL", "電話番号：", "\r\n", false};
    const mail::ExtractionRule name{"お名前", "お名前：", "\r\n", false};
    RuleBench::Check c;
    Error e;
    // The saved rules change nothing.
    QVERIFY2(bench.check(fx_->formType, {tel, name}, 100, &c, &e), qPrintable(e.description));
    QCOMPARE(c.mails, 3);
    QCOMPARE(c.changedValues, 0);
    // Tolerant, the phone rule finds mail 3's number too.
    mail::ExtractionRule tolerant = tel;
    tolerant.tolerant = true;
    QVERIFY(bench.check(fx_->formType, {tolerant, name}, 100, &c, &e));
    QCOMPARE(c.changedMails, 1);
    QCOMPARE(c.changedValues, 1);
    QCOMPARE(c.byColumn.value("TEL"), 1);
    // A rule that no longer finds a value counts too: the value would be lost.
    const mail::ExtractionRule broken{"お名前", "氏名：", "\r\n", false};
    QVERIFY(bench.check(fx_->formType, {broken}, 2, &c, &e));
    QCOMPARE(c.mails, 2);
    QCOMPARE(c.changedValues, 2);
    QCOMPARE(c.byColumn.value("お名前"), 2);
}

void TestRuleBench::workbenchShowsValuesAndReasonsLive() {
    openForm();
    auto* samples = child<QComboBox>("cboSample");
    QCOMPARE(samples->count(), 3);
    // Newest first: mail 3, whose label the rule misses.
    QVERIFY(samples->currentText().endsWith("資料請求 No.3"));
    const QString tel = QString("(%1)").arg(row("TEL"));
    const QString name = QString("(%1)").arg(row("お名前"));
    QCOMPARE(child<QLabel>("lblV" + tel)->text(), QString("開始文字列が見つかりません。"));
    QCOMPARE(child<QLabel>("lblV" + name)->text(), QString("山田  太郎3"));
    QVERIFY(child<QTextEdit>("txtSample")->toPlainText().contains("お名前：山田  太郎3\n"));
    // Start and value are marked in the mail.
    QVERIFY(child<QTextEdit>("txtSample")->extraSelections().size() >= 2);

    // Changed, not saved: the row shows at once what the rule would store.
    child<QCheckBox>("chkT" + tel)->setChecked(true);
    QCOMPARE(child<QLabel>("lblV" + tel)->text(), QString("03-1234-0003"));
    child<QCheckBox>("chkF" + name)->setChecked(true);
    child<QPlainTextEdit>("txt2" + name)->setPlainText("おわり");
    QCOMPARE(child<QLabel>("lblV" + name)->text(), QString("終了文字列が見つかりません。"));

    // The check counts over the stored rows before anything is saved.
    child<QSpinBox>("txtLast")->setValue(10);
    QTest::mouseClick(child<QPushButton>("cmdChk"), Qt::LeftButton);
    QCOMPARE(child<QLabel>("lblChk")->text(),
             QString("直近 3 件のメールのうち 3 件で、登録済みの値が 4 個変わります。"
                     "（お名前：3、TEL：1）"));
    QVERIFY(rec_->calls.isEmpty());
}

void TestRuleBench::tolerantFlagIsSavedWithTheRules() {
    openForm();
    const QString tel = QString("(%1)").arg(row("TEL"));
    QVERIFY(!child<QCheckBox>("chkT" + tel)->isChecked());
    child<QCheckBox>("chkT" + tel)->setChecked(true);
    QTest::mouseClick(child<QPushButton>("cmdUpd"), Qt::LeftButton);
    QVERIFY2(rec_->calls.isEmpty(), qPrintable(rec_->texts().join('\n')));
    QList<mail::ExtractionRule> saved;
    Error e;
    QVERIFY(mail::LoadRules(fx_->control, db::StarterTableName(), fx_->formType, &saved, &e));
    QVERIFY(!saved.isEmpty());
    for (const mail::ExtractionRule& r : saved) QCOMPARE(r.tolerant, r.column == "TEL");
    // Called up again, the box shows it.
    delete form_;
    form_ = nullptr;
    openForm();
    QVERIFY(child<QCheckBox>("chkT" + tel)->isChecked());
}

// After the rule is fixed: which rows lost the value, the repair previewed,
// then applied in one step; a row corrected by hand is left alone.
void TestRuleBench::reextractDialogPreviewsAndApplies() {
    Error e;
    QVERIFY(
        fx_->data.execute("UPDATE 問合せ SET TEL = '0120', 更新日時 = 登録日時 WHERE ID LIKE "
                          "'<2.%'",
                          {}, &e));
    reextract::DlgReextract dialog(fx_->control, fx_->data, db::StarterTableName(),
                                   {"お名前", "TEL"});
    const auto find = [&dialog](const char* name) {
        QWidget* w = dialog.findChild<QWidget*>(name);
        if (!w) qFatal("no %s", name);
        return w;
    };
    auto* preview = static_cast<QPushButton*>(find("cmdPre"));
    auto* apply = static_cast<QPushButton*>(find("cmdUpd"));
    QTest::mouseClick(preview, Qt::LeftButton);
    QCOMPARE(rec_->texts(), QStringList{"振分をやり直す項目を選んでください。"});
    rec_->clear();

    QVERIFY(mail::SaveRuleTolerance(fx_->control, db::StarterTableName(), fx_->formType, "TEL",
                                    true, &e));
    static_cast<QListWidget*>(find("lstCols"))->item(1)->setCheckState(Qt::Checked);
    static_cast<QDateEdit*>(find("dtFrom"))->setDate(QDate(2000, 1, 1));
    static_cast<QDateEdit*>(find("dtTo"))->setDate(QDate::currentDate().addDays(1));
    QTest::mouseClick(preview, Qt::LeftButton);
    QVERIFY2(rec_->calls.isEmpty(), qPrintable(rec_->texts().join('\n')));
    auto* grid = static_cast<QTableWidget*>(find("SS"));
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->item(0, 0)->text(), QString("<2.enquiry@shop.example.jp>"));
    QCOMPARE(grid->item(0, 3)->text(), QString("03-1234-0002（手で修正済みのため変更しません）"));
    QCOMPARE(grid->item(1, 0)->text(), QString("<3.enquiry@shop.example.jp>"));
    QCOMPARE(grid->item(1, 2)->text(), QString("（空）"));
    QCOMPARE(grid->item(1, 3)->text(), QString("03-1234-0003"));
    QCOMPARE(
        static_cast<QLabel*>(find("lblSum"))->text(),
        QString("3 行を調べました。1 個の値が変わります。手で修正した 1 行はそのままにします。"));
    QVERIFY(apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(rec_->texts(), QStringList{"1 個の値を書き換えました。"});
    QVERIFY(!apply->isEnabled());
    const QList<QVariantMap> rows = fx_->rows();
    QCOMPARE(rows[1]["TEL"].toString(), QString("0120"));
    QCOMPARE(rows[2]["TEL"].toString(), QString("03-1234-0003"));
}

QTEST_MAIN(TestRuleBench)
#include "tst_rulebench.moc"
