/*
 * Drives the table design window Frm01010 against fresh copies of the delivered control and data
 * databases in a temporary directory. Each test sets up rows or tables before open(), then clicks
 * buttons and grid cells and types into the name boxes. It then checks the grids, the messages
 * captured by MessageRecorder and the schema and rows actually stored. Answers for questions are
 * queued on the recorder before the click that asks. Grid coordinates in the tests are 1-based,
 * and column 5 of SSFld holds the column name.
 */
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "database.h"
#include "delivereddatabases.h"
#include "frm01010.h"
#include "messages.h"
#include "qltversion.h"
#include "schema.h"
#include "spreadgrid.h"

using namespace qlt;
using qlt::testing::OpenDeliveredDatabases;
using namespace qlt::tabledesigner;

class TestFrm01010 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void opensOnDataTables();
    void lastTableCannotGo();
    void newTableAndColumn();
    void moves_data();
    void moves();
    void fixedColumnsStay();
    void tableSelection();
    void applyFromWindow();
    void deletionsAskWithCounts();
    void refusedTableName();
    void refusedColumnName();
    void emptyNamesOnLeaving();
    void columnLimit();

private:
    void open();
    template <typename T>
    T* find(const QString& name) {
        return form_->findChild<T*>(name);
    }
    SpreadGrid* tbl() { return find<SpreadGrid>("SSTbl"); }
    SpreadGrid* fld() { return find<SpreadGrid>("SSFld"); }
    void click(const QString& button) { find<QPushButton>(button)->click(); }
    void clickRow(SpreadGrid* g, int row, int col);
    void leave(const QString& box);
    QStringList fieldNames();
    QStringList storedColumns(const QString& table);

    QTemporaryDir* dir_ = nullptr;
    db::Connection control_, data_;
    Frm01010* form_ = nullptr;
    MessageRecorder* rec_ = nullptr;
};

// A new directory and a new recorder for each test keep the tests from sharing databases or
// recorded messages.
void TestFrm01010::init() {
    dir_ = new QTemporaryDir;
    Error e;
    // If the databases cannot be opened, the test stops and shows the error description.
    QVERIFY2(OpenDeliveredDatabases(dir_->path(), control_, data_, &e), qPrintable(e.description));
    rec_ = new MessageRecorder;
}

// The form goes before the connections it uses, and the directory goes after they are closed.
void TestFrm01010::cleanup() {
    delete form_;
    form_ = nullptr;
    delete rec_;
    control_.close();
    data_.close();
    delete dir_;
}

// The form is made only here, so data a test inserts beforehand is what load() reads.
void TestFrm01010::open() {
    delete form_;
    form_ = new Frm01010(control_, data_, "問合せ", "テーブル設計", "Ver " QLT_VERSION_STRING);
    form_->load();
    form_->show();
}

void TestFrm01010::clickRow(SpreadGrid* g, int row, int col) {
    // Converts the 1-based grid coordinates to the model's 0-based index and clicks the centre of
    // that cell.
    const QRect r = g->visualRect(g->model()->index(row - 1, col - 1));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
}

void TestFrm01010::leave(const QString& box) {
    // Sends the focus-out event straight to the box, so its leave check runs without moving focus
    // anywhere.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(find<QLineEdit>(box), &out);
}

QStringList TestFrm01010::fieldNames() {
    QStringList out;
    for (int r = 1; r <= fld()->maxRows(); ++r) out << fld()->text(r, 5);
    return out;
}

// Any catalog error is ignored. refusedTableName expects an empty list for a table that was never
// created.
QStringList TestFrm01010::storedColumns(const QString& table) {
    QList<db::FieldInfo> cols;
    Error e;
    db::Catalog(data_).columns(table, &cols, &e);
    QStringList out;
    for (const auto& c : cols) out << c.name;
    return out;
}

void TestFrm01010::opensOnDataTables() {
    Error e;
    // A MSys table and a view are added next to a real table. The expected count of 2 rows shows
    // that only data tables are listed.
    QVERIFY(db::Catalog(data_).createTable("MSysAccess", {db::UserColumn("x")}, &e, ""));
    QVERIFY(data_.execute("CREATE VIEW 一覧 AS SELECT 1 AS x", {}, &e));
    QVERIFY(db::Catalog(data_).createTable("顧客", db::FixedDataColumns(), &e));
    open();
    QCOMPARE(form_->windowTitle(), QString("テーブル設計 — Quillet Ver " QLT_VERSION_STRING));
    QCOMPARE(find<QLabel>("lblTitle")->text(), QString("テーブル設計"));
    QCOMPARE(find<QLabel>("Label3")->text(), QString("テーブル名"));
    QCOMPARE(find<QLabel>("Label4")->text(), QString("項目名"));
    QCOMPARE(find<QPushButton>("cmdOK")->text(), QString("更新 (&O)"));
    QCOMPARE(find<QPushButton>("cmdUpDown(1)")->text(), QString("↓"));
    QCOMPARE(find<QPlainTextEdit>("Text1")->toPlainText(),
             QString("画面の情報をよく確認後、最後に「更新」ボタンをクリックしてください。\n\n"
                     "自信のないときは更新せずに「終了」ボタンをクリックしてください。\n"
                     "全ての操作がキャンセルされます。\n"));
    QCOMPARE(form_->y(), 0);
    QCOMPARE(tbl()->maxRows(), 2);
    QCOMPARE(tbl()->text(1, 1), QString("問合せ"));
    QCOMPARE(tbl()->text(2, 2), QString("顧客"));
    QCOMPARE(tbl()->headerText(2), QString("データベースのテーブル選択"));
    QCOMPARE(fld()->headerText(5), QString("データベースの項目"));
    QCOMPARE(find<QLineEdit>("txtTbl")->text(), QString("問合せ"));
    QCOMPARE(fld()->maxRows(), 14);
    // The window opens on row 6, the first column after the five fixed ones.
    QCOMPARE(fld()->activeRow(), 6);
    QCOMPARE(find<QLineEdit>("txtFld")->text(), QString("お名前"));
    QCOMPARE((QStringList{fld()->text(6, 1), fld()->text(6, 2), fld()->text(6, 3)}),
             (QStringList{"5", "203", QString::number(db::kMemoSize)}));
    QCOMPARE((QStringList{fld()->text(2, 2), fld()->text(2, 3)}), (QStringList{"7", "8"}));
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm01010::lastTableCannotGo() {
    open();
    // With only one table, the delete is refused and the table stays listed.
    click("cmdTblDel");
    QCOMPARE(rec_->texts(), QStringList{"テーブルを全て削除することはできません。"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::None);
    QCOMPARE(tbl()->maxRows(), 1);
}

void TestFrm01010::newTableAndColumn() {
    open();
    click("cmdTblAdd");
    QCOMPARE(tbl()->maxRows(), 2);
    QCOMPARE(tbl()->activeRow(), 2);
    QCOMPARE(find<QLineEdit>("txtTbl")->text(), QString());
    QCOMPARE(fieldNames(),
             (QStringList{"ID", "登録日時", "更新日時", "メールの種類", "メールの件名"}));
    QStringList cells;
    for (int r = 1; r <= 5; ++r)
        cells << QStringList{fld()->text(r, 1), fld()->text(r, 2), fld()->text(r, 3),
                             fld()->text(r, 4)}
                     .join(',');
    QCOMPARE(cells, (QStringList{"1,202,255,106", "2,7,8,122", "3,7,8,122", "4,3,4,122",
                                 "4,202,255,106"}));
    // The added column has an empty stored position, which marks it as new.
    click("cmdFldAdd");
    QCOMPARE(fld()->maxRows(), 6);
    QCOMPARE(fld()->activeRow(), 6);
    QCOMPARE((QStringList{fld()->text(6, 1), fld()->text(6, 2), fld()->text(6, 3),
                          fld()->text(6, 4), fld()->text(6, 5)}),
             (QStringList{"", "203", "536870910", "234", ""}));
    // Deleting the new table's row again brings back the stored table.
    click("cmdTblDel");
    QCOMPARE(tbl()->maxRows(), 1);
    QCOMPARE(fld()->maxRows(), 14);
}

// Rows 1 to 5 are fixed and row 14 is the last one. Moves that would cross either boundary must
// change nothing. A movedTo of 0 means the names stay as they were.
void TestFrm01010::moves_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("activeAfter");
    QTest::addColumn<int>("movedTo");  // 0: nothing moves
    QTest::newRow("first user column up") << 6 << 0 << 6 << 0;
    QTest::newRow("fixed column up") << 3 << 0 << 3 << 0;
    QTest::newRow("fixed column down") << 5 << 1 << 5 << 0;
    QTest::newRow("last column down") << 14 << 1 << 14 << 0;
    QTest::newRow("user column up") << 8 << 0 << 7 << 7;
    QTest::newRow("first user column down") << 6 << 1 << 7 << 7;
}

void TestFrm01010::moves() {
    QFETCH(int, row);
    QFETCH(int, button);
    QFETCH(int, activeAfter);
    QFETCH(int, movedTo);
    open();
    const QStringList before = fieldNames();
    clickRow(fld(), row, 5);
    click(QString("cmdUpDown(%1)").arg(button));
    QCOMPARE(fld()->activeRow(), activeAfter);
    if (movedTo == 0) {
        QCOMPARE(fieldNames(), before);
        return;
    }
    QCOMPARE(fld()->text(movedTo, 5), before[row - 1]);
    // The moved column keeps its 0-based stored position, row - 1, so the apply still copies its
    // values from the right place.
    QCOMPARE(fld()->text(movedTo, 1), QString::number(row - 1));
    QCOMPARE(fld()->text(row, 5), before[movedTo - 1]);
}

void TestFrm01010::fixedColumnsStay() {
    open();
    clickRow(fld(), 2, 5);
    QCOMPARE(find<QLineEdit>("txtFld")->text(), QString("登録日時"));
    // On a fixed row, typing into the box does not reach the grid.
    find<QLineEdit>("txtFld")->setText("受付日時");
    QCOMPARE(fld()->text(2, 5), QString("登録日時"));
    click("cmdFldDel");
    QCOMPARE(rec_->texts(),
             QStringList{"ID、登録日時、更新日時、メールの種類、メールの件名は削除できません。"});
    QCOMPARE(fld()->maxRows(), 14);

    // On a user row, the edit reaches the grid at once. After a delete, the box shows the name in
    // the new active row.
    clickRow(fld(), 7, 5);
    find<QLineEdit>("txtFld")->setText("カナ");
    QCOMPARE(fld()->text(7, 5), QString("カナ"));
    click("cmdFldDel");
    QCOMPARE(fld()->maxRows(), 13);
    QVERIFY(!fieldNames().contains("カナ"));
    QCOMPARE(find<QLineEdit>("txtFld")->text(), fld()->text(fld()->activeRow(), 5));
}

void TestFrm01010::tableSelection() {
    Error e;
    QVERIFY(db::Catalog(data_).createTable("顧客", db::FixedDataColumns(), &e));
    open();
    // A table rename shows in column 2 at once, while column 1 keeps the stored name.
    find<QLineEdit>("txtTbl")->setText("問い合わせ");
    QCOMPARE(tbl()->text(1, 2), QString("問い合わせ"));
    click("cmdFldAdd");
    find<QLineEdit>("txtFld")->setText("備考");
    clickRow(tbl(), 2, 2);
    QCOMPARE(find<QLineEdit>("txtTbl")->text(), QString("顧客"));
    QCOMPARE(fld()->maxRows(), 5);
    // Switching tables throws away the column edits that were staged for the one left behind.
    clickRow(tbl(), 1, 2);
    // Renamed but not applied: still the stored columns, the added one gone.
    QCOMPARE(find<QLineEdit>("txtTbl")->text(), QString("問い合わせ"));
    QCOMPARE(fieldNames(), storedColumns("問合せ"));
    // Arrow keys show the row the grid moves to.
    tbl()->setFocus();
    QTest::keyClick(tbl(), Qt::Key_Down);
    QCOMPARE(tbl()->activeRow(), 2);
    QCOMPARE(find<QLineEdit>("txtTbl")->text(), QString("顧客"));
    QCOMPARE(tbl()->text(1, 2), QString("問い合わせ"));
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm01010::applyFromWindow() {
    Error e;
    // One data row and one rule for お名前 are set up so the rename can be followed through the data
    // and the control database.
    QVERIFY(data_.execute(
        "INSERT INTO 問合せ (ID, お名前, フリガナ) VALUES ('<a@x>', '山田', 'ヤマダ')", {}, &e));
    QVERIFY(control_.execute(
        "INSERT INTO メールの種類 (テーブル名, メールの種類) VALUES ('問合せ', '業者')", {}, &e));
    QVERIFY(control_.execute(
        "INSERT INTO 項目振分 (テーブル名, メールの種類, 項目名) VALUES ('問合せ', 1, 'お名前')",
        {}, &e));
    open();
    find<QLineEdit>("txtTbl")->setText("受付");
    // The box starts on row 6, お名前, so this is a column rename and not a new column.
    find<QLineEdit>("txtFld")->setText("氏名");  // row 6, お名前
    click("cmdUpDown(1)");                       // 氏名 after フリガナ
    click("cmdFldAdd");
    find<QLineEdit>("txtFld")->setText("備考");
    click("cmdOK");
    QCOMPARE(rec_->texts(), QStringList{"更新終了！！"});
    // Positions 5 to 7 of the rebuilt table show the moved column after フリガナ, and the added column
    // comes last.
    QCOMPARE(storedColumns("受付").mid(5, 3), (QStringList{"フリガナ", "氏名", "メールアドレス"}));
    QCOMPARE(storedColumns("受付").last(), QString("備考"));
    db::Recordset rs;
    QVERIFY(rs.open(data_, "SELECT 氏名, フリガナ, 備考 FROM 受付", &e));
    QCOMPARE((QStringList{rs.value(0).toString(), rs.value(1).toString()}),
             (QStringList{"山田", "ヤマダ"}));
    // A column added in the apply has no source, so the copied row holds NULL there.
    QVERIFY(rs.value(2).isNull());
    rs.close();
    // The grids describe the stored table again.
    QCOMPARE(tbl()->text(1, 1), QString("受付"));
    QCOMPARE(fieldNames(), storedColumns("受付"));
    // The stored positions are reloaded, so the moved column now points at index 6 of the rebuilt
    // table.
    QCOMPARE(fld()->text(7, 1), QString("6"));
    // The control tables keep naming the table as before.
    QVERIFY(rs.open(control_, "SELECT テーブル名 FROM メールの種類", &e));
    // Table names in the control tables are not changed by the apply.
    QCOMPARE(rs.value(0).toString(), QString("問合せ"));
    rs.close();
    QVERIFY(rs.open(control_, "SELECT テーブル名, 項目名 FROM 項目振分", &e));
    QCOMPARE(rs.value(0).toString(), QString("問合せ"));
    // The renamed column's rule goes with it.
    QCOMPARE(rs.value(1).toString(), QString("氏名"));
    rs.close();

    // A second apply starts from the rebuilt table.
    rec_->clear();
    clickRow(fld(), 7, 5);
    rec_->answers << MsgAnswer::Yes;
    click("cmdFldDel");
    click("cmdOK");
    // The rule for 氏名 has no start or end set, so the question counts 0 rules, while the one
    // non-blank data row is counted.
    QCOMPARE(rec_->texts(),
             (QStringList{"項目「氏名」には、データ 1 件と項目振分の設定 0 件があります。\n"
                          "更新すると、これらも削除されます。削除してもよろしいですか？",
                          "更新終了！！"}));
    QVERIFY(!storedColumns("受付").contains("氏名"));
    QVERIFY(rs.open(data_, "SELECT フリガナ FROM 受付", &e));
    QCOMPARE(rs.value(0).toString(), QString("ヤマダ"));
}

void TestFrm01010::deletionsAskWithCounts() {
    Error e;
    // Row 'b' holds only a blank, so the question reports 1 data row out of 2.
    QVERIFY(
        data_.execute("INSERT INTO 問合せ (ID, お名前) VALUES ('a', '山田'), ('b', ' ')", {}, &e));
    QVERIFY(control_.execute(
        "INSERT INTO メールの種類 (テーブル名, メールの種類) VALUES ('問合せ', '業者')", {}, &e));
    // The rule for お名前 has a start set and counts. Both of 住所's rules are empty, so with no data
    // either, it is removed without a question.
    QVERIFY(
        control_.execute("INSERT INTO 項目振分 (テーブル名, メールの種類, 項目名, 始, 終) "
                         "VALUES ('問合せ', 1, 'お名前', 'お名前：', ''), "
                         "('問合せ', 1, '住所', '', '')",
                         {}, &e));
    QVERIFY(db::Catalog(data_).createTable("顧客", db::FixedDataColumns(), &e));
    open();

    // A column with data: No keeps it, Yes takes it out of the grid.
    const QString column =
        "項目「お名前」には、データ 1 件と項目振分の設定 1 件があります。\n"
        "更新すると、これらも削除されます。削除してもよろしいですか？";
    QCOMPARE(fld()->activeRow(), 6);
    // No answer is queued, so the column stays after the question.
    click("cmdFldDel");
    QCOMPARE(rec_->texts(), QStringList{column});
    QVERIFY(fieldNames().contains("お名前"));
    rec_->clear();
    rec_->answers << MsgAnswer::Yes;
    click("cmdFldDel");
    QCOMPARE(rec_->texts(), QStringList{column});
    QVERIFY(!fieldNames().contains("お名前"));
    // An empty column with only blank rules goes without a question.
    rec_->clear();
    clickRow(fld(), int(fieldNames().indexOf("住所")) + 1, 5);
    click("cmdFldDel");
    QVERIFY(rec_->calls.isEmpty());
    QVERIFY(!fieldNames().contains("住所"));

    // A table: its rows and the mail types that fill it.
    const QString table =
        "テーブル「問合せ」を削除してもよろしいですか？\n"
        "更新すると、データ 2 件も削除されます。\n"
        "このテーブルに取り込むメールの種類が 1 件あります。";
    // For a table, the question counts all rows, blank or not, and the mail types in the control
    // database that name the table.
    clickRow(tbl(), 1, 2);
    click("cmdTblDel");
    QCOMPARE(rec_->texts(), QStringList{table});
    QCOMPARE(tbl()->maxRows(), 2);
    rec_->clear();
    rec_->answers << MsgAnswer::Yes;
    click("cmdTblDel");
    QCOMPARE(tbl()->maxRows(), 1);
    QCOMPARE(tbl()->text(1, 1), QString("顧客"));
    // Nothing reaches the database before 更新.
    QCOMPARE(storedColumns("問合せ").size(), 14);
}

void TestFrm01010::refusedTableName() {
    Error e;
    QVERIFY(db::Catalog(data_).createTable("顧客", db::FixedDataColumns(), &e));
    open();
    clickRow(tbl(), 2, 2);
    // The dot makes the rename fail in run() on row 2, before row 3's new table is created. The
    // active row jumps to the failed table.
    find<QLineEdit>("txtTbl")->setText("顧客.旧");
    clickRow(tbl(), 1, 2);
    click("cmdTblAdd");
    find<QLineEdit>("txtTbl")->setText("新表");
    click("cmdOK");
    QCOMPARE(rec_->texts(),
             QStringList{"テーブル名＝「顧客."
                         "旧」に使用してはならない文字が使用されたため処理を続行できません。"});
    // A table-name failure shows without an icon.
    QCOMPARE(rec_->calls[0].icon, MsgIcon::None);
    QCOMPARE(tbl()->activeRow(), 2);
    QCOMPARE(tbl()->text(2, 1), QString("顧客"));
    QCOMPARE(fld()->maxRows(), 5);
    // Neither the rename nor the new table reaches the database.
    QCOMPARE(storedColumns("顧客").size(), 5);
    QVERIFY(storedColumns("新表").isEmpty());
}

void TestFrm01010::refusedColumnName() {
    open();
    click("cmdFldAdd");
    // TEL already exists among the stored columns, so checkFields refuses the duplicate. That kind
    // of failure comes with the エラー： prefix and the Critical icon.
    find<QLineEdit>("txtFld")->setText("TEL");
    click("cmdOK");
    QCOMPARE(rec_->texts(), QStringList{"エラー：項目名＝「TEL」が重複しています。"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    // The staged edits stay for the user to correct.
    QCOMPARE(fld()->maxRows(), 15);
    QCOMPARE(storedColumns("問合せ").size(), 14);
}

void TestFrm01010::emptyNamesOnLeaving() {
    open();
    click("cmdFldAdd");
    // Leaving the box of a freshly added column with no name asks for one.
    leave("txtFld");
    QCOMPARE(rec_->texts(), QStringList{"項目名には必ず何か入力してください。"});
    // The nameless column cannot be left.
    clickRow(fld(), 7, 5);
    // The click is refused, and the selection stays on the nameless row 15.
    QCOMPARE(fld()->activeRow(), 15);
    find<QLineEdit>("txtFld")->setText("備考");
    clickRow(fld(), 7, 5);
    QCOMPARE(fld()->activeRow(), 7);
    // A nameless column can still be deleted, or dropped with its table's edits.
    click("cmdFldAdd");
    click("cmdFldDel");
    QCOMPARE(fld()->maxRows(), 15);
    click("cmdFldAdd");
    // Adding a table throws away the nameless column with the other staged edits, so the first
    // table comes back with its stored 14 columns.
    click("cmdTblAdd");
    QCOMPARE(fld()->maxRows(), 5);
    clickRow(tbl(), 1, 2);
    QCOMPARE(fld()->maxRows(), 14);
    QCOMPARE(fld()->activeRow(), 6);

    rec_->clear();
    // A name made only of blanks counts as empty.
    find<QLineEdit>("txtTbl")->setText("  ");
    leave("txtTbl");
    QCOMPARE(rec_->texts(), QStringList{"テーブル名には必ず何か入力してください。"});
}

void TestFrm01010::columnLimit() {
    open();
    // Adds named columns until the grid holds kMaxColumns. Another add then has to be refused with
    // the limit message.
    for (int i = fld()->maxRows(); i < kMaxColumns; ++i) {
        click("cmdFldAdd");
        find<QLineEdit>("txtFld")->setText(QString("追加%1").arg(i));
    }
    QCOMPARE(fld()->maxRows(), 45);
    QVERIFY(rec_->calls.isEmpty());
    click("cmdFldAdd");
    QCOMPARE(rec_->texts(), QStringList{"1つのテーブルの項目は45個までです。"});
    QCOMPARE(fld()->maxRows(), 45);
}

QTEST_MAIN(TestFrm01010)
#include "tst_frm01010.moc"
