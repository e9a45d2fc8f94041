/*
 * Tests the Frm08101 mail-type form end to end. Each test gets newly opened copies of the
 * delivered control and data databases in a temporary directory, seeds rows directly through SQL,
 * and then opens the form on table 問合せ with open(). Results are checked two ways: through the
 * form's widgets, looked up by object name, and through stored(), which reads the row back from
 * the control database. The MessageRecorder keeps each message the form shows and gives back the
 * answers queued in answers, so tests assert on its calls.
 */
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "database.h"
#include "delivereddatabases.h"
#include "frm08101.h"
#include "gridlayout.h"
#include "messages.h"
#include "qltversion.h"
#include "schema.h"
#include "spreadgrid.h"

using namespace qlt;
using qlt::testing::OpenDeliveredDatabases;
using namespace qlt::mailtypes;

class TestFrm08101 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void emptyTable();
    void storedRowsAreShown_data();
    void storedRowsAreShown();
    void insertStoresDefaults();
    void updateWritesModes();
    void emptyMatchIsRefused_data();
    void emptyMatchIsRefused();
    void unsavedNewTypeIsDropped_data();
    void unsavedNewTypeIsDropped();
    void blankNameIsRefused();
    void vanishedRowWarns();
    void deleteRemovesRow();
    void headingSortsBothWays();

private:
    int addType(const QString& table, const QString& name, const QVariant& mode,
                const QString& address, const QVariant& fromOrTo, const QString& subject);
    QVariantMap stored(int id);
    void open();
    template <typename T>
    T* find(const QString& name) {
        return form_->findChild<T*>(name);
    }
    // Reads one cell of the SpreadGrid named SS. Rows start at 1, and columns 1 to 6 hold ID,
    // name, mode, address, direction and subject, as the checks below read them.
    QString grid(int row, int col) { return find<SpreadGrid>("SS")->text(row, col); }

    QTemporaryDir* dir_ = nullptr;
    db::Connection control_, data_;
    Frm08101* form_ = nullptr;
    MessageRecorder* rec_ = nullptr;
};

void TestFrm08101::init() {
    dir_ = new QTemporaryDir;
    Error e;
    // Failing here stops the test before any form is built on unopened connections.
    QVERIFY2(OpenDeliveredDatabases(dir_->path(), control_, data_, &e), qPrintable(e.description));
    rec_ = new MessageRecorder;
    ResetSortOrder();
}

// The form is built over control_ and data_, so it is deleted before they are closed. rec_ is
// deleted here and made anew by init for the next test.
void TestFrm08101::cleanup() {
    delete form_;
    form_ = nullptr;
    delete rec_;
    control_.close();
    data_.close();
    delete dir_;
}

// Errors are not checked. The new row's ID is taken as max(ID), which holds while rows are added
// one at a time as here.
int TestFrm08101::addType(const QString& table, const QString& name, const QVariant& mode,
                          const QString& address, const QVariant& fromOrTo,
                          const QString& subject) {
    Error e;
    control_.execute(
        "INSERT INTO メールの種類 (テーブル名, メールの種類, MailOrSubject, メールアドレス, "
        "FromOrTo, Subject) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {table, name, mode, address, fromOrTo, subject}, &e);
    db::Recordset rs;
    rs.open(control_, "SELECT max(ID) FROM メールの種類", &e);
    return rs.value(0).toInt();
}

// Maps column name to value. The eof check leaves the map empty when the row is gone, which the
// delete checks rely on.
QVariantMap TestFrm08101::stored(int id) {
    QVariantMap m;
    Error e;
    db::Recordset rs;
    rs.open(control_, "SELECT * FROM メールの種類 WHERE ID=?", {id},
            db::Recordset::Cursor::ForwardOnly, &e);
    for (int i = 0; !rs.eof() && i < rs.fieldCount(); ++i) m.insert(rs.field(i).name, rs.value(i));
    return m;
}

// Deletes any earlier form, so a test may reopen. load() runs before show(), so the grid is filled
// when first shown.
void TestFrm08101::open() {
    delete form_;
    form_ =
        new Frm08101(control_, data_, "問合せ", "メールの種類の設定", "Ver " QLT_VERSION_STRING);
    form_->load();
    form_->show();
}

void TestFrm08101::emptyTable() {
    // The only row belongs to 別表, so the form on 問合せ lists nothing, starts in address mode and
    // FuncDelete finds nothing to delete. stored(1) then shows that the row is still there after
    // load.
    addType("別表", "他", 0, "a@", 0, " ");
    open();
    QCOMPARE(form_->windowTitle(), QString("メールの種類の設定 — Quillet Ver " QLT_VERSION_STRING));
    QCOMPARE(find<QWidget>("lblTitle")->property("text").toString(),
             QString("【問合せ】メールの種類の設定"));
    QCOMPARE(find<SpreadGrid>("SS")->maxRows(), 0);
    QCOMPARE(find<QLineEdit>("txtGyo")->text(), QString());
    QVERIFY(find<QRadioButton>("optF(0)")->isChecked());
    QVERIFY(find<QGroupBox>("fra(0)")->isEnabled());
    QVERIFY(!find<QGroupBox>("fra(1)")->isEnabled());
    QVERIFY(!form_->FuncDelete());
    QCOMPARE(stored(1)["テーブル名"].toString(), QString("別表"));
}

void TestFrm08101::storedRowsAreShown_data() {
    QTest::addColumn<QVariant>("mode");
    QTest::addColumn<QVariant>("fromOrTo");
    QTest::addColumn<QStringList>("cells");  // columns 3 to 6
    QTest::addColumn<bool>("subjectMode");
    QTest::addColumn<bool>("recipient");
    // The inactive mode's cells show " ": with mode 0 the subject cell is blank, otherwise the
    // address and direction cells are. Direction 7 reads like 1, and modes 2 and null read like 1.
    QTest::newRow("address, sender")
        << QVariant(0) << QVariant(0) << QStringList{"メールアドレス", "form@", "送信元", " "}
        << false << false;
    QTest::newRow("address, recipient")
        << QVariant(0) << QVariant(1) << QStringList{"メールアドレス", "form@", "宛先", " "}
        << false << true;
    QTest::newRow("address, other value is recipient")
        << QVariant(0) << QVariant(7) << QStringList{"メールアドレス", "form@", "宛先", " "}
        << false << true;
    QTest::newRow("subject") << QVariant(1) << QVariant(0)
                             << QStringList{"Subject", " ", " ", "資料"} << true << false;
    QTest::newRow("other mode value is subject")
        << QVariant(2) << QVariant(0) << QStringList{"Subject", " ", " ", "資料"} << true << false;
    QTest::newRow("empty mode is subject")
        << QVariant() << QVariant(0) << QStringList{"Subject", " ", " ", "資料"} << true << false;
}

void TestFrm08101::storedRowsAreShown() {
    QFETCH(QVariant, mode);
    QFETCH(QVariant, fromOrTo);
    QFETCH(QStringList, cells);
    QFETCH(bool, subjectMode);
    QFETCH(bool, recipient);
    // Both address and subject are stored in every case, so the editor checks show that only the
    // active mode's text reaches its field.
    const int id = addType("問合せ", "業者A", mode, "form@", fromOrTo, "資料");
    open();
    QCOMPARE(grid(1, 1), QString::number(id));
    QCOMPARE(grid(1, 2), QString("業者A"));
    QCOMPARE((QStringList{grid(1, 3), grid(1, 4), grid(1, 5), grid(1, 6)}), cells);
    QCOMPARE(find<QLineEdit>("txtGyo")->text(), QString("業者A"));
    QCOMPARE(find<QRadioButton>("optF(1)")->isChecked(), subjectMode);
    QCOMPARE(find<QGroupBox>("fra(1)")->isEnabled(), subjectMode);
    QCOMPARE(find<QLineEdit>("txtMAddr")->text(), subjectMode ? QString() : QString("form@"));
    QCOMPARE(find<QLineEdit>("txtSubject")->text(), subjectMode ? QString("資料") : QString());
    // The direction buttons are checked only in address mode, where FromOrTo decides them.
    if (!subjectMode) QCOMPARE(find<QRadioButton>("opt(1)")->isChecked(), recipient);
}

void TestFrm08101::insertStoresDefaults() {
    open();
    find<QPushButton>("cmdNew")->click();
    QCOMPARE(find<SpreadGrid>("SS")->maxRows(), 1);
    // The ID comes from the grid because the form, not the test, inserted the row.
    const int id = grid(1, 1).toInt();
    QVERIFY(id > 0);
    QCOMPARE(grid(1, 3), QString());
    const QVariantMap m = stored(id);
    QCOMPARE(m["テーブル名"].toString(), QString("問合せ"));
    QCOMPARE(m["メールの種類"].toString(), QString(" "));
    QCOMPARE(m["MailOrSubject"].toInt(), 0);
    QCOMPARE(m["メールアドレス"].toString(), QString(" "));
    QCOMPARE(m["FromOrTo"].toInt(), 0);
    QCOMPARE(m["Subject"].toString(), QString(" "));
    // The new row's empty mode cell shows subject mode with an empty name.
    QVERIFY(find<QRadioButton>("optF(1)")->isChecked());
    QCOMPARE(find<QLineEdit>("txtGyo")->text(), QString());
}

void TestFrm08101::updateWritesModes() {
    const int id = addType("問合せ", "旧", 0, "old@", 1, "件名");
    open();
    // The padded name and address show that both are trimmed before being written. opt(0) picks
    // the sender, so FromOrTo goes from 1 to 0.
    find<QLineEdit>("txtGyo")->setText("  業者B  ");
    find<QLineEdit>("txtMAddr")->setText(" new@ ");
    find<QRadioButton>("opt(0)")->setChecked(true);
    find<QPushButton>("cmdUpd")->click();
    QVariantMap m = stored(id);
    QCOMPARE(m["メールの種類"].toString(), QString("業者B"));
    QCOMPARE(m["メールアドレス"].toString(), QString("new@"));
    QCOMPARE(m["FromOrTo"].toInt(), 0);
    QCOMPARE(m["Subject"].toString(), QString("件名"));  // left as stored
    QCOMPARE(grid(1, 5), QString("送信元"));

    // To subject mode: address and sender stay as stored, the grid shows blanks.
    find<QLineEdit>("txtMAddr")->setText("kept@");
    find<QRadioButton>("optF(1)")->setChecked(true);
    find<QLineEdit>("txtSubject")->setText("見積");
    find<QPushButton>("cmdUpd")->click();
    m = stored(id);
    QCOMPARE(m["MailOrSubject"].toInt(), 1);
    QCOMPARE(m["Subject"].toString(), QString("見積"));
    QCOMPARE(m["メールアドレス"].toString(), QString("new@"));
    QCOMPARE((QStringList{grid(1, 3), grid(1, 4), grid(1, 5), grid(1, 6)}),
             (QStringList{"Subject", " ", " ", "見積"}));
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm08101::emptyMatchIsRefused_data() {
    QTest::addColumn<bool>("bySubject");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focus");

    // An address of only spaces is refused like an empty subject.
    QTest::newRow("address mode, blank address") << false << "   "
                                                 << "txtMAddr";
    QTest::newRow("subject mode, empty subject") << true << ""
                                                 << "txtSubject";
}

void TestFrm08101::emptyMatchIsRefused() {
    QFETCH(bool, bySubject);
    QFETCH(QString, text);
    QFETCH(QString, focus);
    const int id = addType("問合せ", "元", 0, "a@", 0, "件名");
    open();
    // The form is made the active window so focus can be checked. QTRY_COMPARE retries because
    // focus may move only after events are processed.
    QApplication::setActiveWindow(form_);
    find<QRadioButton>(bySubject ? "optF(1)" : "optF(0)")->setChecked(true);
    find<QLineEdit>(bySubject ? "txtSubject" : "txtMAddr")->setText(text);
    find<QPushButton>("cmdUpd")->click();
    // Exactly one message is shown, and the stored row keeps mode 0 and address a@.
    QCOMPARE(rec_->calls.size(), 1);
    QVERIFY(rec_->calls[0].text.contains("すべてのメールがこのメールの種類になります。"));
    QCOMPARE(stored(id)["MailOrSubject"].toInt(), 0);
    QCOMPARE(stored(id)["メールアドレス"].toString(), QString("a@"));
    QTRY_COMPARE(
        QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
}

void TestFrm08101::unsavedNewTypeIsDropped_data() {
    QTest::addColumn<QString>("leaving");  // how the user leaves the new row
    QTest::addColumn<bool>("saved");

    // Only the last row saves the new type before leaving; the other three leave it unsaved.
    QTest::newRow("closes the window") << "close" << false;
    QTest::newRow("goes to another row") << "row" << false;
    QTest::newRow("presses 新規 again") << "new" << false;
    QTest::newRow("saves, then closes") << "close" << true;
}

void TestFrm08101::unsavedNewTypeIsDropped() {
    QFETCH(QString, leaving);
    QFETCH(bool, saved);
    addType("問合せ", "元", 0, "a@", 0, " ");
    open();
    find<QPushButton>("cmdNew")->click();
    QCOMPARE(find<SpreadGrid>("SS")->maxRows(), 2);
    if (saved) {
        find<QLineEdit>("txtGyo")->setText("新しい種類");
        find<QRadioButton>("optF(0)")->setChecked(true);
        find<QLineEdit>("txtMAddr")->setText("new@");
        find<QPushButton>("cmdUpd")->click();
        // Prints the recorded messages if the save was unexpectedly refused.
        QVERIFY2(rec_->calls.isEmpty(), qPrintable(rec_->texts().join('\n')));
    }
    if (leaving == "close") form_->close();
    if (leaving == "row") find<SpreadGrid>("SS")->setActiveCell(1, 1);
    if (leaving == "new") find<QPushButton>("cmdNew")->click();

    db::Recordset rs;
    Error e;
    QVERIFY(rs.open(control_, "SELECT count(*) FROM メールの種類", &e));
    // "new" leaves the second new row, still unsaved, in place of the first.
    const int expected = saved || leaving == "new" ? 2 : 1;
    QCOMPARE(rs.value(0).toInt(), expected);
    // The grid is not checked after close, since the form is gone.
    if (leaving != "close") QCOMPARE(find<SpreadGrid>("SS")->maxRows(), expected);
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm08101::blankNameIsRefused() {
    const int id = addType("問合せ", "元", 0, "a@", 0, " ");
    open();
    // A name of only spaces is refused with a critical message before anything is written, so the
    // address change is neither stored nor shown in the grid.
    find<QLineEdit>("txtGyo")->setText("   ");
    find<QLineEdit>("txtMAddr")->setText("changed@");
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList{"メールの種類名は必ず入力してください。"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QCOMPARE(stored(id)["メールアドレス"].toString(), QString("a@"));
    QCOMPARE(grid(1, 4), QString("a@"));
}

void TestFrm08101::vanishedRowWarns() {
    const int id = addType("問合せ", "元", 0, "a@", 0, " ");
    open();
    // The row is deleted behind the form's back, so the update finds nothing to write and warns
    // instead.
    QVERIFY(control_.execute("DELETE FROM メールの種類 WHERE ID=?", {id}, nullptr));
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList{"なぜか？更新対象の業者がデータベースにありません。"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Exclamation);
}

void TestFrm08101::deleteRemovesRow() {
    const int a = addType("問合せ", "A", 0, "a@", 0, " ");
    const int b = addType("問合せ", "B", 1, " ", 0, "件");
    Error e;
    // A gets two rules, one with a start and one with neither, and B gets one. The question
    // therefore counts one rule of A and the one data row m1.
    QVERIFY(
        control_.execute("INSERT INTO 項目振分 (テーブル名, メールの種類, 項目名, 始, 終) VALUES "
                         "('問合せ', ?, 'お名前', 'お名前：', ''), ('問合せ', ?, '住所', '', ''),"
                         " ('問合せ', ?, 'お名前', '名前：', '')",
                         {a, a, b}, &e));
    QVERIFY(data_.execute("INSERT INTO 問合せ (ID, メールの種類) VALUES ('m1', ?), ('m2', ?)",
                          {a, b}, &e));
    open();
    // No keeps the type and its rules.
    find<QPushButton>("cmdDel")->click();
    const QString question =
        "メールの種類「A」を削除してもよろしいですか？\n項目振分の設定 1 件も削除されます。\n"
        "この種類で取り込んだデータ 1 件は残りますが、メールの種類は空欄になります。";
    QCOMPARE(rec_->texts(), QStringList{question});
    QCOMPARE(find<SpreadGrid>("SS")->maxRows(), 2);
    QVERIFY(!stored(a).isEmpty());
    rec_->clear();
    // With Yes queued, the second delete goes through, and B, now the only row, is shown in the
    // editors.
    rec_->answers << MsgAnswer::Yes;
    find<QPushButton>("cmdDel")->click();
    QCOMPARE(rec_->texts(), QStringList{question});
    QCOMPARE(find<SpreadGrid>("SS")->maxRows(), 1);
    QCOMPARE(grid(1, 2), QString("B"));
    QCOMPARE(find<QLineEdit>("txtGyo")->text(), QString("B"));
    QVERIFY(stored(a).isEmpty());
    QVERIFY(!stored(b).isEmpty());
    // The type's rules go with it; the other type's stay.
    db::Recordset rs;
    QVERIFY(rs.open(control_, "SELECT メールの種類 FROM 項目振分", &e));
    QList<int> left;
    for (; !rs.eof(); rs.moveNext()) left << rs.value(0).toInt();
    QCOMPARE(left, QList<int>{b});
}

void TestFrm08101::headingSortsBothWays() {
    // Added as b, a, c, so the first sort must reorder them.
    addType("問合せ", "b", 0, "a@", 0, " ");
    addType("問合せ", "a", 0, "a@", 0, " ");
    addType("問合せ", "c", 0, "a@", 0, " ");
    open();
    SpreadGrid* ss = find<SpreadGrid>("SS");
    // Emitting cellClicked with 2 and 0 clicks the name column's heading. The first click sorts
    // ascending, and a second click on the same heading reverses the order.
    emit ss->cellClicked(2, 0);
    QCOMPARE((QStringList{grid(1, 2), grid(2, 2), grid(3, 2)}), (QStringList{"a", "b", "c"}));
    emit ss->cellClicked(2, 0);
    QCOMPARE((QStringList{grid(1, 2), grid(2, 2), grid(3, 2)}), (QStringList{"c", "b", "a"}));
    // After sorting, the name editor still matches the active row.
    QCOMPARE(find<QLineEdit>("txtGyo")->text(), grid(ss->activeRow(), 2));
}

QTEST_MAIN(TestFrm08101)
#include "tst_frm08101.moc"
