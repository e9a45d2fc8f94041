// qlt-reextract on the delivered databases in a scratch working folder, with
// rows stored from kept mails as a receive run leaves them.
#include <QProcess>
#include <QTest>

#include "formmail.h"
#include "intakefixture.h"
#include "mailstore.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;

class TestQltReextract : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void usageAndSetupErrors_data();
    void usageAndSetupErrors();
    void dryRunPrintsAndWritesNothing();
    void writesChangesAndKeepsHandEdits();

private:
    int run(const QStringList& args, QString* out, QString* err = nullptr);
    IntakeFixture* fx_ = nullptr;
};

// Runs the tool in the fixture's folder and returns its exit code, or -1 if it has not finished
// within 60 s or did not exit normally; stdout is read only when it finished, and stderr only when
// err is given.
int TestQltReextract::run(const QStringList& args, QString* out, QString* err) {
    QProcess p;
    p.setWorkingDirectory(fx_->dir.path());
    p.start(QStringLiteral(QLT_REEXTRACT_PROGRAM), args);
    if (!p.waitForFinished(60000)) return -1;
    *out = QString::fromUtf8(p.readAllStandardOutput());
    if (err) *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Qt calls this before each test function, so every test starts from a fresh fixture holding the
// same three stored rows.
void TestQltReextract::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    MailStore store(fx_->control, fx_->data, db::StarterTableName());
    bool found = false;
    Error e;
    QVERIFY(store.loadMailTypes(&found, &e));
    // A fixed clock dates all three rows 2026-03-10, which is why the dry run's window of that
    // single day finds them and --from 2026-03-11 finds none.
    store.setClock([] { return QDateTime(QDate(2026, 3, 10), QTime(9, 0)); });
    // Mail 2 and 3 come from a form that renamed the phone label.
    for (int n = 1; n <= 3; ++n) {
        FormMail m = SampleEnquiry(n);
        if (n > 1) m.fields[3].first = QStringLiteral("ご連絡先電話");
        MessageStore::Outcome out;
        QString error;
        QVERIFY(store.storeMessage(Received(MakeFormMail(m)), &out, &error));
        QCOMPARE(out, MessageStore::Outcome::Stored);
    }
    QString error;
    QVERIFY(store.makeDurable(&error));
    // Changes the TEL rule in 項目振分 only after the rows are stored, so re-extracting from the kept
    // mails now yields phone numbers that the stored rows lack.
    QVERIFY(fx_->control.execute("UPDATE 項目振分 SET 始 = '電話：' WHERE 項目名 = 'TEL'", {}, &e));
    // Gives mail 3's row a TEL that differs from what its kept mail yields; the tool reports this
    // row as corrected by hand and leaves it alone unless --overwrite-edited is passed.
    QVERIFY(
        fx_->data.execute("UPDATE 問合せ SET TEL = '0120', 更新日時 = 登録日時 WHERE ID LIKE "
                          "'<3.%'",
                          {}, &e));
}

// Deleting the fixture after each test pairs with the fresh one made in init.
void TestQltReextract::cleanup() { delete fx_; }

// Exit code 2 marks bad arguments, 3 a table or column that does not exist, and 1 a column that
// exists but is not taken from mail.
void TestQltReextract::usageAndSetupErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("message");
    QTest::newRow("no table") << QStringList{"--columns", "TEL"} << 2 << "--table";
    QTest::newRow("bad date") << QStringList{"-t", "問合せ", "-c", "TEL", "--from", "昨日"} << 2
                              << "--from is not a date";
    QTest::newRow("dates reversed")
        << QStringList{"-t", "問合せ", "-c", "TEL", "--from", "2026-03-11", "--to", "2026-03-10"}
        << 2 << "--from is after --to";
    QTest::newRow("no such table") << QStringList{"-t", "ない", "-c", "TEL"} << 3 << "no table";
    QTest::newRow("no such column")
        << QStringList{"-t", "問合せ", "-c", "TEL,ない"} << 3 << "has no column ない";
    QTest::newRow("fixed column") << QStringList{"-t", "問合せ", "-c", "メールの件名"} << 1
                                  << "メールから取り出す項目ではありません";
}

void TestQltReextract::usageAndSetupErrors() {
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, message);
    QString out, err;
    QCOMPARE(run(args, &out, &err), exit);
    // Only part of stderr is matched; on failure the whole of stderr is shown.
    QVERIFY2(err.contains(message), qPrintable(err));
}

void TestQltReextract::dryRunPrintsAndWritesNothing() {
    QString out;
    QCOMPARE(run({"--table", "問合せ", "--columns", "TEL", "--from", "2026/03/10", "--to",
                  "2026-03-10", "--dry-run"},
                 &out),
             0);
    // Each change line holds the quoted ID with its escaped CRLF, the column, the old value and
    // the new value, tab-separated. Row 2 goes from null to 03-1234-0002, while row 3 keeps 0120
    // and is counted as a hand edit. The --from value uses slashes here and is still accepted.
    QCOMPARE(out, QString("\"<2.enquiry@shop.example.jp>\\r\\n\"\tTEL\t(null)\t\"03-1234-0002\"\n"
                          "\"<3.enquiry@shop.example.jp>\\r\\n\"\tTEL\t\"0120\"\t\"03-1234-0003\"\t"
                          "kept: corrected by hand\n"
                          "3 row(s) read, 0 without a kept mail; 1 cell(s) to change, 1 row(s) "
                          "corrected by hand kept\n"
                          "dry run: nothing written\n"));
    // rows()[1] is mail 2, and it is still null, which shows the dry run wrote nothing.
    QVERIFY(fx_->rows()[1]["TEL"].isNull());
    // Another day: no rows.
    QCOMPARE(run({"-t", "問合せ", "-c", "TEL", "--from", "2026-03-11", "--dry-run"}, &out), 0);
    QVERIFY2(out.startsWith("0 row(s) read"), qPrintable(out));
}

void TestQltReextract::writesChangesAndKeepsHandEdits() {
    QString out;
    // Without --overwrite-edited, only row 2 changes and row 3 keeps its hand-set 0120.
    QCOMPARE(run({"-t", "問合せ", "-c", "TEL"}, &out), 0);
    QVERIFY2(out.endsWith("1 cell(s) written\n"), qPrintable(out));
    QList<QVariantMap> rows = fx_->rows();
    QCOMPARE(rows[1]["TEL"].toString(), QString("03-1234-0002"));
    QCOMPARE(rows[2]["TEL"].toString(), QString("0120"));
    // With --overwrite-edited, row 3 is rewritten; the count is again 1, because row 2 already
    // matches its mail.
    QCOMPARE(run({"-t", "問合せ", "-c", "TEL", "--overwrite-edited"}, &out), 0);
    QVERIFY2(out.endsWith("1 cell(s) written\n"), qPrintable(out));
    rows = fx_->rows();
    QCOMPARE(rows[2]["TEL"].toString(), QString("03-1234-0003"));
}

QTEST_GUILESS_MAIN(TestQltReextract)
#include "tst_qlt_reextract.moc"
