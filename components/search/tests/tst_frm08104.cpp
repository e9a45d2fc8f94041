/*
 * Drives the search window (Frm08104) and the record editor it opens (Frm08105) through their
 * controls, against databases built fresh in a temporary folder for each test. init opens the
 * control and data connections and a MessageRecorder, which records each message shown and takes
 * the answers to questions from rec_->answers, queued before the click that asks. cleanup deletes
 * the form before closing the connections it was built on. The helpers insert mail types and rows
 * straight into the databases and read back stored rows and the ID採番 counter, so each test
 * compares what the controls show with what was written. search() clicks the find button and fixes
 * the editor's clock to kNow.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "appinfo.h"
#include "database.h"
#include "delivereddatabases.h"
#include "frm08104.h"
#include "frm08105.h"
#include "gridlayout.h"
#include "messages.h"
#include "qltversion.h"
#include "schema.h"
#include "spreadgrid.h"

using namespace qlt;
using qlt::testing::OpenDeliveredDatabases;
using namespace qlt::search;

namespace {
// The title label of both the search window and the editor shows this text.
const QString kTitle = QStringLiteral("【問合せ】データ検索");
// Set as the editor's clock, so saved and added rows get a known stamp; it has no milliseconds, so
// the whole-second stamp the store writes equals it exactly.
const QDateTime kNow(QDate(2026, 5, 6), QTime(7, 8, 9));
}  // namespace

class TestFrm08104 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowSetup();
    void tableLayouts_data();
    void tableLayouts();
    void monthBeforeRollsOver_data();
    void monthBeforeRollsOver();
    void searchThroughControls_data();
    void searchThroughControls();
    void widthsMatchUnlessExact();
    void searchFillsEditor();
    void fiveHundredRows();
    void refusedConditions_data();
    void refusedConditions();

    void editAndSave();
    void saveWritesOnlyChangedFields();
    void failedSaveWritesNothing();
    void vanishedRowWarns();
    void insertTakesCounterNumbers();
    void insertCollisionKeepsCounter();
    void failedInsertKeepsCounter();
    void deleteRows();
    void rowChangeAsksFirst();
    void closingAsksAndKeepsWidths();
    void escapeClosesAsking();
    void headingSortsBothWays();
    void reextractTakesTheFoundRows();

private:
    int addType(const QString& name);
    void addRow(const QVariantList& values);  // ID, 登録日時, メールの種類, お名前, 住所
    QVariantMap stored(const QString& id);
    QVariant counter(const QString& column);
    void open(const QString& table = QStringLiteral("問合せ"));
    Frm08105* search();  // search with the current conditions; the editor shown
    template <typename T>
    T* find(const QString& name) {
        T* w = form_->findChild<T*>(name);
        if (!w) qWarning() << "no control" << name;
        return w;
    }
    QLineEdit* field(int i) {
        return form_->editor()->findChild<QLineEdit*>(QStringLiteral("txt(%1)").arg(i));
    }
    QPushButton* button(const QString& name) {
        return form_->editor()->findChild<QPushButton*>(name);
    }
    SpreadGrid* grid() { return form_->editor()->grid(); }

    QTemporaryDir* dir_ = nullptr;
    db::Connection control_, data_;
    Frm08104* form_ = nullptr;
    MessageRecorder* rec_ = nullptr;
};

void TestFrm08104::init() {
    dir_ = new QTemporaryDir;
    // Points the program folder at the temporary folder that the databases below are opened in.
    SetProgramFolder(dir_->path());
    Error e;
    // Each test gets its own delivered control and data databases; a failure stops the test with
    // the error's description.
    QVERIFY2(OpenDeliveredDatabases(dir_->path(), control_, data_, &e), qPrintable(e.description));
    rec_ = new MessageRecorder;
    ResetSortOrder();
}

void TestFrm08104::cleanup() {
    // The form is deleted first because it was built on control_ and data_, which are closed after
    // it; the folder goes last.
    delete form_;
    form_ = nullptr;
    delete rec_;
    control_.close();
    data_.close();
    delete dir_;
}

int TestFrm08104::addType(const QString& name) {
    Error e;
    // Errors are ignored. The new type's ID is read back as max(ID), which assumes that IDs only
    // grow.
    control_.execute(
        "INSERT INTO メールの種類 (テーブル名, メールの種類, MailOrSubject) VALUES ('問合せ', ?, "
        "1)",
        {name}, &e);
    db::Recordset rs;
    rs.open(control_, "SELECT max(ID) FROM メールの種類", &e);
    return rs.value(0).toInt();
}

// The second value fills both 登録日時 and 更新日時, so a row that was never saved has an update time
// equal to its registration time; the subject is always 件名 and the other columns stay null.
void TestFrm08104::addRow(const QVariantList& v) {
    Error e;
    QVERIFY2(
        data_.execute(
            "INSERT INTO 問合せ (ID, 登録日時, 更新日時, メールの種類, お名前, 住所, メールの件名) "
            "VALUES (?, ?, ?, ?, ?, ?, '件名')",
            {v[0], v[1], v[1], v[2], v[3], v[4]}, &e),
        qPrintable(e.description));
}

QVariantMap TestFrm08104::stored(const QString& id) {
    QVariantMap m;
    Error e;
    db::Recordset rs;
    rs.open(data_, "SELECT * FROM 問合せ WHERE ID=?", {id}, db::Recordset::Cursor::ForwardOnly, &e);
    // Maps column names to the values of the one row; the map is empty when no row has the ID,
    // which is how the tests check a deletion.
    for (int i = 0; !rs.eof() && i < rs.fieldCount(); ++i) m.insert(rs.field(i).name, rs.value(i));
    return m;
}

QVariant TestFrm08104::counter(const QString& column) {
    Error e;
    db::Recordset rs;
    rs.open(control_, "SELECT * FROM ID採番", &e);
    // A null QVariant means ID採番 has no row yet, so no number has ever been drawn.
    return rs.eof() ? QVariant() : rs.value(column);
}

void TestFrm08104::open(const QString& table) {
    // Deleting any previous form lets one test open another table.
    delete form_;
    form_ = new Frm08104(control_, data_, table, "データ検索", "Ver " QLT_VERSION_STRING);
    form_->load();
    form_->show();
}

Frm08105* TestFrm08104::search() {
    // The editor opens only when the search finds rows. The clock is set after the editor is
    // shown, so only later saves and adds are stamped with kNow.
    find<QPushButton>("cmdFind")->click();
    Frm08105* ed = form_->editor();
    if (ed) {
        ed->setClock([] { return kNow; });
        if (!ed->isVisible()) qWarning() << "editor not shown";
    }
    return ed;
}

void TestFrm08104::windowSetup() {
    // Types are added before open so the combo lists them in insertion order, with their IDs as
    // item data.
    const int a = addType("業者A");
    const int b = addType("業者B");
    open();
    QCOMPARE(form_->windowTitle(), QString("データ検索 — Quillet Ver " QLT_VERSION_STRING));
    QCOMPARE(find<QLabel>("lblTitle")->text(), kTitle);
    QCOMPARE(find<QCheckBox>("chk(4)")->text(), QString("メールの種類:"));
    QCOMPARE(find<QCheckBox>("chk(12)")->text(), QString("住所:"));
    QCOMPARE(find<QCheckBox>("chk(14)")->text(), QString("お問合せ内容:"));
    QVERIFY(!find<QCheckBox>("chk(14)")->isHidden());
    // The 問合せ table has 14 columns, so the slots from 15 on are hidden.
    QVERIFY(find<QCheckBox>("chk(15)")->isHidden());
    QVERIFY(find<QLineEdit>("txt(15)")->isHidden());
    QComboBox* cbo = find<QComboBox>("cbo(4)");
    QCOMPARE(cbo->count(), 2);
    QCOMPARE(cbo->itemText(1), QString("業者B"));
    QCOMPARE(cbo->itemData(0).toInt(), a);
    QCOMPARE(cbo->itemData(1).toInt(), b);
    // No type is chosen at first.
    QCOMPARE(cbo->currentIndex(), -1);

    QLineEdit* t = find<QLineEdit>("txt(12)");
    QVERIFY(!t->isEnabled());
    // Checking a slot's box enables its text field, and unchecking disables it again.
    find<QCheckBox>("chk(12)")->click();
    QVERIFY(t->isEnabled());
    find<QCheckBox>("chk(12)")->click();
    QVERIFY(!t->isEnabled());

    QVERIFY(find<QGroupBox>("fraD")->isHidden());
    find<QCheckBox>("chkD")->click();
    QVERIFY(!find<QGroupBox>("fraD")->isHidden());
    QCOMPARE(find<QDateEdit>("dt(0)")->text(), QDate::currentDate().toString("yyyy/MM/dd"));
    QVERIFY(find<QRadioButton>("optDt(0)")->isChecked());
    QVERIFY(find<QDateEdit>("dt(1)")->isHidden());
    // Turning on the range shows the end date and sets the start to MonthBefore of today and the
    // end to today.
    find<QCheckBox>("chkDH")->click();
    QVERIFY(!find<QDateEdit>("dt(1)")->isHidden());
    QVERIFY(!find<QLabel>("lblD")->isHidden());
    QVERIFY(!find<QPushButton>("cmdD(1)")->isHidden());
    QCOMPARE(find<QDateEdit>("dt(0)")->date(), MonthBefore(QDate::currentDate()));
    QCOMPARE(find<QDateEdit>("dt(1)")->date(), QDate::currentDate());
    find<QCheckBox>("chkDH")->click();
    QVERIFY(find<QDateEdit>("dt(1)")->isHidden());
    // None of these steps raises a message.
    QVERIFY(rec_->calls.isEmpty());
}

// Too few columns leaves every condition slot hidden and shows no message. A mail type column
// outside the fourth place is refused with a message and no slots. Forty-six columns give a
// message but still fill the 42 slots from 4 to 45.
void TestFrm08104::tableLayouts_data() {
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("visibleSlots");
    QTest::newRow("three columns") << QStringList{"ID", "登録日時", "更新日時"} << QString() << 0;
    QTest::newRow("mail type elsewhere")
        << QStringList{"ID", "登録日時", "更新日時", "件名", "メールの種類"}
        << "エラー：「メールの種類」の項目が4番目にないため、検索条件を設定できません。" << 0;
    QStringList many{"ID", "登録日時", "更新日時", "メールの種類"};
    // Adds 項目5 to 項目46, 46 columns in all, one more than kMaxFields.
    for (int i = 5; i <= 46; ++i) many << QStringLiteral("項目%1").arg(i);
    QTest::newRow("46 columns")
        << many << "エラー：項目数が多すぎます。検索条件に使える項目は45個までです。" << 42;
}

void TestFrm08104::tableLayouts() {
    QFETCH(QStringList, columns);
    QFETCH(QString, error);
    QFETCH(int, visibleSlots);
    QList<db::FieldInfo> fields;
    for (const QString& c : columns) fields << db::UserColumn(c);
    Error e;
    // Each row builds its own table 別表 in the data database before the window opens on it.
    QVERIFY(db::Catalog(data_).createTable("別表", fields, &e, QString()));
    open("別表");
    QCOMPARE(rec_->texts(), error.isEmpty() ? QStringList{} : QStringList{error});
    int visible = 0;
    // Slots 4 to 45 are counted, so the count is 42 at most.
    for (int c = 4; c <= 45; ++c)
        visible += find<QCheckBox>(QStringLiteral("chk(%1)").arg(c))->isHidden() ? 0 : 1;
    QCOMPARE(visible, visibleSlots);
}

// MonthBefore keeps the day of the month and lets an overflow roll into the next month. A 31st
// after a 28-day February lands on the 3rd of the same month, and a 31st after a 30-day month
// lands on the 1st; January goes back into the previous year.
void TestFrm08104::monthBeforeRollsOver_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("first");
    QTest::newRow("plain") << QDate(2003, 5, 15) << QDate(2003, 4, 15);
    QTest::newRow("january") << QDate(2003, 1, 10) << QDate(2002, 12, 10);
    QTest::newRow("31st after february") << QDate(2003, 3, 31) << QDate(2003, 3, 3);
    QTest::newRow("31st after 30 days") << QDate(2003, 5, 31) << QDate(2003, 5, 1);
}

void TestFrm08104::monthBeforeRollsOver() {
    QFETCH(QDate, today);
    QFETCH(QDate, first);
    QCOMPARE(MonthBefore(today), first);
}

// A text condition is trimmed and matched inside the stored text (" 東京 " finds 東京都). An empty text
// finds rows whose address is blank or null, and an empty mail type finds rows with no type. A
// single date covers its whole day, and a range covers both end days whole.
void TestFrm08104::searchThroughControls_data() {
    QTest::addColumn<int>("slot");  // 0: none
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("from");  // "" no date condition
    QTest::addColumn<QString>("to");    // "" one day
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("no condition") << 0 << ""
                                  << ""
                                  << "" << QStringList{"m1", "m2", "m3"};
    QTest::newRow("text") << 12 << " 東京 "
                          << ""
                          << "" << QStringList{"m1"};
    QTest::newRow("empty text") << 12 << ""
                                << ""
                                << "" << QStringList{"m2", "m3"};
    QTest::newRow("mail type") << 4 << "業者A"
                               << ""
                               << "" << QStringList{"m1", "m3"};
    QTest::newRow("no mail type") << 4 << ""
                                  << ""
                                  << "" << QStringList{"m2"};
    QTest::newRow("one day") << 0 << ""
                             << "2003/01/31"
                             << "" << QStringList{"m2"};
    QTest::newRow("range") << 0 << ""
                           << "2003/01/01"
                           << "2003/01/31" << QStringList{"m1", "m2"};
}

void TestFrm08104::searchThroughControls() {
    QFETCH(int, slot);
    QFETCH(QString, text);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, ids);
    const int a = addType("業者A");
    // m2 sits at the last second of its day and m3 at the first second of the next, so the date
    // rows test both edges.
    addRow({"m1", "2003-01-01 00:00:00", a, "甲", "東京都"});
    addRow({"m2", "2003-01-31 23:59:59", QVariant(), "乙", " "});
    addRow({"m3", "2003-02-01 00:00:00", a, "丙", QVariant()});
    open();
    if (slot == 4) {
        find<QCheckBox>("chk(4)")->click();
        // The type is chosen by its text in the combo.
        find<QComboBox>("cbo(4)")->setCurrentIndex(find<QComboBox>("cbo(4)")->findText(text));
    } else if (slot) {
        find<QCheckBox>(QStringLiteral("chk(%1)").arg(slot))->click();
        find<QLineEdit>(QStringLiteral("txt(%1)").arg(slot))->setText(text);
    }
    if (!from.isEmpty()) {
        find<QCheckBox>("chkD")->click();
        if (!to.isEmpty()) {
            // The range is turned on before either date is set, because turning it on resets both
            // dates.
            find<QCheckBox>("chkDH")->click();
            find<QDateEdit>("dt(1)")->setDate(QDate::fromString(to, "yyyy/MM/dd"));
        }
        find<QDateEdit>("dt(0)")->setDate(QDate::fromString(from, "yyyy/MM/dd"));
    }
    QVERIFY(search());
    QStringList found;
    // Only the ID column is read and then sorted, so the grid's row order does not matter here.
    for (int r = 1; r <= grid()->maxRows(); ++r) found << grid()->text(r, 1);
    found.sort();
    QCOMPARE(found, ids);
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm08104::widthsMatchUnlessExact() {
    addRow({"m1", "2003-01-01 00:00:00", QVariant(), "ＡＢＣ商事", "東京都"});
    addRow({"m2", "2003-01-02 00:00:00", QVariant(), "abc商事", "東京都"});
    addRow({"m3", "2003-01-03 00:00:00", QVariant(), "ｱｲｳ商事", "東京都"});
    open();
    // Each search closes its editor and flushes deferred deletes, so the next click builds a new
    // editor with a new grid.
    auto foundFor = [this](const QString& text) {
        find<QLineEdit>("txt(6)")->setText(text);
        QStringList found;
        if (Frm08105* ed = search()) {
            for (int r = 1; r <= grid()->maxRows(); ++r) found << grid()->text(r, 1);
            ed->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        found.sort();
        return found;
    };
    find<QCheckBox>("chk(6)")->click();
    QCheckBox* exact = find<QCheckBox>("chkExact");
    QVERIFY(!exact->isChecked());
    // Without exact matching, full-width and half-width forms and letter case are not told apart:
    // ABC finds both ＡＢＣ and abc, and アイウ finds ｱｲｳ.
    QCOMPARE(foundFor("ABC"), (QStringList{"m1", "m2"}));
    QCOMPARE(foundFor("アイウ"), QStringList{"m3"});
    exact->click();
    // With exact matching, width counts but letter case still does not: ABC finds only the
    // half-width lowercase abc, and アイウ finds nothing.
    QCOMPARE(foundFor("ABC"), QStringList{"m2"});
    QCOMPARE(foundFor("アイウ"), QStringList{});
    // Only the last search found nothing, so exactly one not-found message was shown.
    QCOMPARE(rec_->texts(), QStringList{"検索条件に該当するデータが存在しません。"});
}

void TestFrm08104::searchFillsEditor() {
    const int a = addType("業者A");
    addRow({"m1", "2003-01-02 03:04:05", a, "甲", "東京都"});
    addRow({"m2", "2003-01-03 00:00:00", QVariant(), "乙", " "});
    // a + 100 is a type ID that no row of メールの種類 has.
    addRow({"m3", "2003-01-04 00:00:00", a + 100, "丙", QVariant()});
    open();
    Frm08105* ed = search();
    QVERIFY(ed);
    QCOMPARE(ed->windowTitle(), QString("データの修正・追加 — Quillet Ver " QLT_VERSION_STRING));
    QCOMPARE(ed->findChild<QLabel*>("lblTitle")->text(), kTitle);
    QVERIFY(ed->isModal());
    SpreadGrid* ss = grid();
    QCOMPARE(ss->maxRows(), 3);
    QCOMPARE(ss->maxCols(), 14);
    QCOMPARE(ss->headerText(1), QString("ID"));
    QCOMPARE(ss->headerText(14), QString("お問合せ内容"));
    QCOMPARE(ed->findChild<QLabel*>("lbl(14)")->text(), QString("お問合せ内容:"));
    QVERIFY(ed->findChild<QLineEdit*>("txt(15)")->isHidden());
    QCOMPARE(ss->text(1, 2), QString("2003/01/02 03:04:05"));
    QCOMPARE(ss->text(1, 4), QString("業者A"));
    // Column 4 shows the type's name: a null type shows as one blank, and an unknown type shows as
    // empty.
    QCOMPARE(ss->text(2, 4), QString(" "));  // no type stored
    QCOMPARE(ss->text(3, 4), QString());     // a type that no longer exists
    // A null address shows empty, and a one-blank address keeps its blank.
    QCOMPARE(ss->text(3, 12), QString());
    QCOMPARE(ss->text(2, 12), QString(" "));
    // The fields show the active row.
    QCOMPARE(ss->activeRow(), 1);
    QCOMPARE(field(1)->text(), QString("m1"));
    QCOMPARE(field(6)->text(), QString("甲"));
    // Right after the editor fills, nothing differs from the grid.
    QCOMPARE(ed->GetChangedFields(1), QString());

    // Closing the editor discards it; the next search builds a new one.
    button("cmdEnd")->click();
    QVERIFY(!ed->isVisible());
    // The editor is deleted later, so deferred deletes are flushed before checking that it is
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form_->editor());
    QVERIFY(search());
    QCOMPARE(grid()->maxRows(), 3);
}

void TestFrm08104::fiveHundredRows() {
    // All 500 inserts run in one transaction on the data connection.
    QVERIFY(data_.beginTrans());
    for (int i = 1; i <= 500; ++i)
        addRow({QString::number(100000 + i), "2003-01-02 03:04:05", 0, "甲", ""});
    QVERIFY(data_.commitTrans());
    open();
    QVERIFY(search());
    QCOMPARE(grid()->maxRows(), 500);
    // The IDs are numbers stored as text, and the last grid row holds the last one inserted.
    QCOMPARE(grid()->text(500, 1), QString("100500"));
}

// Each refused search shows one exclamation message, opens no editor and leaves the conditions as
// set. A reversed date range is not refused up front; it runs and finds nothing.
void TestFrm08104::refusedConditions_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing found") << 0 << "検索条件に該当するデータが存在しません。";
    QTest::newRow("range ends before it starts finds nothing")
        << 2 << "検索条件に該当するデータが存在しません。";
    QTest::newRow("typed mail type not in the list")
        << 3 << "メールの種類は一覧から選んでください。";
}

void TestFrm08104::refusedConditions() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    addType("業者A");
    addRow({"m1", "2003-01-02 03:04:05", 1, "甲", "東京都"});
    open();
    find<QCheckBox>("chk(12)")->click();
    // 大阪 matches no row and 東京 matches m1, so kinds 2 and 3 fail only through the date range or
    // the mail type.
    find<QLineEdit>("txt(12)")->setText(kind == 0 ? "大阪" : "東京");
    if (kind == 2) {
        find<QCheckBox>("chkD")->click();
        find<QCheckBox>("chkDH")->click();
        find<QDateEdit>("dt(0)")->setDate(QDate(2003, 1, 2));
        find<QDateEdit>("dt(1)")->setDate(QDate(2003, 1, 1));
    }
    if (kind == 3) {
        find<QCheckBox>("chk(4)")->click();
        // Text typed into the combo that matches no item in its list.
        find<QComboBox>("cbo(4)")->setEditText("業者Z");
    }
    find<QPushButton>("cmdFind")->click();
    QCOMPARE(rec_->texts(), QStringList{message});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Exclamation);
    QVERIFY(!form_->editor());
    // The conditions stay as they were.
    QVERIFY(find<QCheckBox>("chk(12)")->isChecked());
    QCOMPARE(find<QLineEdit>("txt(12)")->text(), kind == 0 ? QString("大阪") : QString("東京"));
}

void TestFrm08104::editAndSave() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    addRow({"m2", "2003-01-03 00:00:00", 0, "乙", "大阪"});
    open();
    QVERIFY(search());
    // Moving the grid to row 2 reloads the fields from that row.
    grid()->setActiveCell(2, 1);
    QCOMPARE(field(1)->text(), QString("m2"));

    // Saving with no field changed shows a message and asks nothing.
    button("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList{"どこも書き換わっていません。"});
    rec_->clear();

    field(1)->setText("m1");  // the row is the grid's, not whatever the ID field says
    field(4)->setText("9");
    field(6)->setText("  丁  ");
    field(12)->setText("   ");
    // The ID, the mail type and two data fields were changed; they are listed in column order,
    // each name followed by a colon.
    QCOMPARE(form_->editor()->GetChangedFields(2), QString("ID:メールの種類:お名前:住所:"));
    // The answer is queued before the click, for the confirmation that the save asks.
    rec_->answers << MsgAnswer::Yes;
    button("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList{"更新してもよろしいですか？"});
    const QVariantMap m = stored("m2");
    // The name is stored trimmed and the blanks-only address as one blank. The type stays
    // unchanged, since the first four columns are never written.
    QCOMPARE(m["お名前"].toString(), QString("丁"));
    QCOMPARE(m["住所"].toString(), QString(" "));
    QCOMPARE(m["メールの種類"].toInt(), 0);
    // The update time comes from the set clock; the registration time is untouched.
    QCOMPARE(m["更新日時"].toDateTime(), kNow);
    QCOMPARE(m["登録日時"].toDateTime(), QDateTime(QDate(2003, 1, 3), QTime(0, 0)));
    // Changing the ID field did not send the save to m1.
    QCOMPARE(stored("m1")["お名前"].toString(), QString("甲"));
    QCOMPARE(grid()->text(2, 6), QString("丁"));
    QCOMPARE(grid()->text(2, 12), QString(" "));
    // The grid and the box show the stored update time.
    QCOMPARE(grid()->text(2, 3), QString("2026/05/06 07:08:09"));
    QCOMPARE(field(3)->text(), QString("2026/05/06 07:08:09"));
    // Only the first four columns still differ from the grid.
    QCOMPARE(form_->editor()->GetChangedFields(2), QString("ID:メールの種類:"));

    // Answering No stores nothing.
    rec_->clear();
    field(6)->setText("戊");
    rec_->answers << MsgAnswer::No;
    // Answering No to the confirmation stores nothing.
    button("cmdUpd")->click();
    QCOMPARE(stored("m2")["お名前"].toString(), QString("丁"));
}

void TestFrm08104::saveWritesOnlyChangedFields() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    const QString enquiry = QStringLiteral("  　先頭に空白のある問合せ  ");
    // Gives every row an enquiry with leading blanks, one of them full-width, and a one-blank FAX.
    QVERIFY(data_.execute("UPDATE 問合せ SET お問合せ内容 = ?, FAX = ' '", {enquiry}, nullptr));
    open();
    QVERIFY(search());
    // The fields that are never stored cannot be typed into.
    for (int i = 1; i <= 4; ++i)
        QVERIFY2(field(i)->isReadOnly(), qPrintable(field(i)->objectName()));
    // Fields 1 to 4 are the columns that updateColumns never writes.
    QVERIFY(!field(5)->isReadOnly());

    field(10)->setText("03-1234-5678");
    rec_->answers << MsgAnswer::Yes;
    button("cmdUpd")->click();
    const QVariantMap m = stored("m1");
    QCOMPARE(m["FAX"].toString(), QString("03-1234-5678"));
    // Only the changed FAX is written: the enquiry keeps its leading blanks, and the null フリガナ
    // stays null rather than becoming an empty text.
    QCOMPARE(m["お問合せ内容"].toString(), enquiry);
    QVERIFY(m["フリガナ"].isNull());
    QCOMPARE(m["メールの件名"].toString(), QString("件名"));
    QCOMPARE(grid()->text(1, 14), enquiry);
    QCOMPARE(form_->editor()->GetChangedFields(1), QString());
}

void TestFrm08104::failedSaveWritesNothing() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    open();
    QVERIFY(search());
    // The subject is too long to store, so the save fails within the same update that sets the
    // name.
    field(5)->setText(QString(256, u'長'));  // longer than the subject column holds
    field(6)->setText("乙");
    rec_->answers << MsgAnswer::Yes;
    button("cmdUpd")->click();
    // Two messages are shown: the confirmation, then the critical error.
    QCOMPARE(rec_->calls.size(), 2);
    QCOMPARE(rec_->calls[1].icon, MsgIcon::Critical);
    QVERIFY(rec_->calls[1].text.startsWith("エラー："));
    const QVariantMap m = stored("m1");
    QCOMPARE(m["メールの件名"].toString(), QString("件名"));
    QCOMPARE(m["お名前"].toString(), QString("甲"));
    // Neither the name nor the update time was written, because the failed save rolled back
    // entirely. The grid still shows the stored name, while the field keeps what was typed.
    QCOMPARE(m["更新日時"].toDateTime(), QDateTime(QDate(2003, 1, 2), QTime(3, 4, 5)));
    QCOMPARE(grid()->text(1, 6), QString("甲"));
    QCOMPARE(field(6)->text(), QString("乙"));  // the typed text is kept
    // No transaction is left open on the data connection.
    QVERIFY(!data_.inTransaction());
}

void TestFrm08104::vanishedRowWarns() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    open();
    QVERIFY(search());
    // The row is deleted after the search, behind the editor.
    QVERIFY(data_.execute("DELETE FROM 問合せ", {}, nullptr));
    field(6)->setText("乙");
    rec_->answers << MsgAnswer::Yes;
    button("cmdUpd")->click();
    // The save finds no row, shows a warning and leaves the grid as it was.
    QCOMPARE(rec_->texts().last(), QString("なぜか？更新対象の顧客がデータベースにありません。"));
    QCOMPARE(rec_->calls.last().icon, MsgIcon::Exclamation);
    QCOMPARE(grid()->text(1, 6), QString("甲"));
}

void TestFrm08104::insertTakesCounterNumbers() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    open();
    QVERIFY(search());
    // The counter starts with no row; the first add creates it and draws 1.
    QVERIFY(counter("ID").isNull());
    button("cmdNew")->click();
    // Adding when nothing has changed asks nothing.
    QVERIFY(rec_->calls.isEmpty());
    QCOMPARE(counter("ID").toInt(), 1);
    QCOMPARE(counter("テーブル名").toString(), QString("問合せ"));
    QCOMPARE(counter("更新日時").toDateTime(), kNow);
    const QVariantMap m = stored("1");
    QCOMPARE(m["メールの件名"].toString(), QString("パソコンからの追加データ"));
    QCOMPARE(m["登録日時"].toDateTime(), kNow);
    QCOMPARE(m["更新日時"].toDateTime(), kNow);
    QVERIFY(m["お名前"].isNull());
    // The added row is appended and becomes the active row. The grid shows its ID and stamp, and
    // the fields show its ID and subject.
    QCOMPARE(grid()->maxRows(), 2);
    QCOMPARE(grid()->activeRow(), 2);
    QCOMPARE(grid()->text(2, 1), QString("1"));
    QCOMPARE(grid()->text(2, 3), QString("2026/05/06 07:08:09"));
    QCOMPARE(field(1)->text(), QString("1"));
    QCOMPARE(field(5)->text(), QString("パソコンからの追加データ"));

    // The counter is shared by every table: another table's numbering continues it.
    QVERIFY(control_.execute("UPDATE ID採番 SET ID = 41, テーブル名 = '別表'", {}, nullptr));
    // An unsaved change makes the add ask first, and No leaves the counter untouched.
    field(6)->setText("未保存");
    rec_->answers << MsgAnswer::No;
    button("cmdNew")->click();
    QCOMPARE(rec_->texts(),
             QStringList{"お名前:\r\n が書き換わっています。\r\n更新しないでよろしいのですか？"});
    QCOMPARE(counter("ID").toInt(), 41);
    rec_->answers << MsgAnswer::Yes;
    // Yes discards the change and draws 42 for the new row, which becomes grid row 3.
    button("cmdNew")->click();
    QCOMPARE(counter("ID").toInt(), 42);
    QVERIFY(!stored("42").isEmpty());
    QCOMPARE(grid()->text(3, 1), QString("42"));
}

void TestFrm08104::insertCollisionKeepsCounter() {
    // Row 1 already exists while the counter is empty, so the first number drawn collides with it.
    addRow({"1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    open();
    QVERIFY(search());
    button("cmdNew")->click();
    QCOMPARE(rec_->texts(), QStringList{"なぜか？テーブルに、ID=1 のレコードが既に存在します。"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Exclamation);
    // After the collision the counter still has no row, the existing row is unchanged and neither
    // connection is left in a transaction.
    QVERIFY(counter("ID").isNull());
    QCOMPARE(stored("1")["お名前"].toString(), QString("甲"));
    QCOMPARE(grid()->maxRows(), 1);
    QVERIFY(!control_.inTransaction());
    QVERIFY(!data_.inTransaction());
}

void TestFrm08104::failedInsertKeepsCounter() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    QVERIFY(
        control_.execute("INSERT INTO ID採番 (ID, テーブル名) VALUES (5, '問合せ')", {}, nullptr));
    // A SQLite trigger aborts every insert into 問合せ, so the row write fails after the counter has
    // been moved inside its transaction.
    QVERIFY(
        data_.execute("CREATE TRIGGER refuse BEFORE INSERT ON 問合せ BEGIN SELECT RAISE(ABORT, "
                      "'書込み拒否'); END",
                      {}, nullptr));
    open();
    QVERIFY(search());
    button("cmdNew")->click();
    QCOMPARE(rec_->texts().size(), 1);
    QVERIFY(rec_->texts()[0].startsWith("エラー："));
    QVERIFY(rec_->texts()[0].contains("書込み拒否"));
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    // The counter stays at 5, the error carries the trigger's text and no transaction stays open.
    QCOMPARE(counter("ID").toInt(), 5);
    QCOMPARE(grid()->maxRows(), 1);
    QVERIFY(!control_.inTransaction());
    QVERIFY(!data_.inTransaction());
}

void TestFrm08104::deleteRows() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    addRow({"m2", "2003-01-03 00:00:00", 0, "乙", "大阪"});
    open();
    QVERIFY(search());
    // Answering No to the confirmation deletes nothing.
    rec_->answers << MsgAnswer::No;
    button("cmdDel")->click();
    QCOMPARE(rec_->texts(), QStringList{"削除してもよろしいですか？"});
    QVERIFY(!stored("m1").isEmpty());
    QCOMPARE(grid()->maxRows(), 2);

    // The active grid row (m1) is deleted, not the row the ID field names; the fields then show
    // the remaining row.
    field(1)->setText("m2");  // the grid's row goes, not the one the ID field names
    rec_->answers << MsgAnswer::Yes;
    button("cmdDel")->click();
    QVERIFY(stored("m1").isEmpty());
    QVERIFY(!stored("m2").isEmpty());
    QCOMPARE(grid()->maxRows(), 1);
    QCOMPARE(field(1)->text(), QString("m2"));

    rec_->answers << MsgAnswer::Yes;
    button("cmdDel")->click();
    QVERIFY(stored("m2").isEmpty());
    QCOMPARE(grid()->maxRows(), 0);
    // Deleting the last row empties all 14 fields.
    for (int i = 1; i <= 14; ++i) QCOMPARE(field(i)->text(), QString());

    rec_->clear();
    // With no rows left, delete asks nothing.
    button("cmdDel")->click();
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm08104::rowChangeAsksFirst() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    addRow({"m2", "2003-01-03 00:00:00", 0, "乙", "大阪"});
    open();
    QVERIFY(search());
    field(6)->setText("丙");
    rec_->answers << MsgAnswer::No;
    // Moving to another row with an unsaved change asks first, without an icon.
    grid()->setActiveCell(2, 1);
    QCOMPARE(rec_->texts(),
             QStringList{"お名前:\r\n が書き換わっています。\r\n更新しないでよろしいのですか？"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::None);
    // No keeps row 1 active and leaves the typed text in place.
    QCOMPARE(grid()->activeRow(), 1);
    QCOMPARE(field(6)->text(), QString("丙"));
    rec_->answers << MsgAnswer::Yes;
    // Yes moves to row 2 and shows its stored values; the discarded change was never written to
    // m1.
    grid()->setActiveCell(2, 1);
    QCOMPARE(grid()->activeRow(), 2);
    QCOMPARE(field(6)->text(), QString("乙"));
    QCOMPARE(stored("m1")["お名前"].toString(), QString("甲"));
}

void TestFrm08104::closingAsksAndKeepsWidths() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    open();
    Frm08105* ed = search();
    QVERIFY(ed);
    // A column width set in this editor carries over to the next editor.
    grid()->setColWidth(2, 177);
    field(6)->setText("乙");
    rec_->answers << MsgAnswer::No;
    // Closing with an unsaved change asks in the closing wording, and No keeps the editor open.
    button("cmdEnd")->click();
    QCOMPARE(rec_->texts(),
             QStringList{
                 "お名前:\r\n が書き換わっています。\r\n更新しないで終了してよろしいのですか？"});
    QVERIFY(ed->isVisible());
    rec_->answers << MsgAnswer::Yes;
    button("cmdEnd")->click();
    QVERIFY(!ed->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(search());
    QCOMPARE(grid()->colWidth(2), 177.0);

    // In cell mode closing reloads the fields from the grid first, so nothing is asked.
    rec_->clear();
    // Clicking the mode box takes the grid out of row mode.
    form_->editor()->findChild<QCheckBox*>("chkMode")->click();
    QVERIFY(!grid()->rowMode());
    field(6)->setText("丙");
    button("cmdEnd")->click();
    QVERIFY(rec_->calls.isEmpty());
    // The editor may already be gone or only hidden.
    QVERIFY(!form_->editor() || !form_->editor()->isVisible());
}

void TestFrm08104::escapeClosesAsking() {
    addRow({"m1", "2003-01-02 03:04:05", 0, "甲", "東京都"});
    open();
    Frm08105* ed = search();
    QVERIFY(ed);
    // The editor must be the active window for the key clicks to reach it.
    QVERIFY(QTest::qWaitForWindowActive(ed));
    field(6)->setText("乙");
    rec_->answers << MsgAnswer::No;
    // Escape in a field asks just as the close button does.
    QTest::keyClick(field(6), Qt::Key_Escape);
    QCOMPARE(rec_->texts(),
             QStringList{
                 "お名前:\r\n が書き換わっています。\r\n更新しないで終了してよろしいのですか？"});
    QVERIFY(ed->isVisible());
    rec_->answers << MsgAnswer::Yes;
    QTest::keyClick(field(6), Qt::Key_Escape);
    QVERIFY(!ed->isVisible());
    // The search window stays; its own Escape closes it.
    QVERIFY(form_->isVisible());
}

void TestFrm08104::headingSortsBothWays() {
    // The rows are added out of ID order.
    addRow({"m2", "2003-01-02 03:04:05", 0, "乙", ""});
    addRow({"m1", "2003-01-03 00:00:00", 0, "甲", ""});
    addRow({"m3", "2003-01-04 00:00:00", 0, "丙", ""});
    open();
    QVERIFY(search());
    // The first heading click sorts ascending by ID, and a second click sorts descending.
    emit grid()->cellClicked(1, 0);
    QCOMPARE((QStringList{grid()->text(1, 1), grid()->text(2, 1), grid()->text(3, 1)}),
             (QStringList{"m1", "m2", "m3"}));
    emit grid()->cellClicked(1, 0);
    QCOMPARE((QStringList{grid()->text(1, 1), grid()->text(2, 1), grid()->text(3, 1)}),
             (QStringList{"m3", "m2", "m1"}));
    // After sorting, the fields show the active row.
    QCOMPARE(field(1)->text(), grid()->text(grid()->activeRow(), 1));
}

// The rows the conditions find, not a date range, are what the
// re-extraction from kept mails works on.
void TestFrm08104::reextractTakesTheFoundRows() {
    open();
    // When no rows are found nothing is re-extracted, and a message says so.
    QVERIFY(!form_->FuncReextract());
    QCOMPARE(rec_->texts(), QStringList{"検索条件に当てはまるデータがありません。"});
    rec_->clear();

    addRow({"m1", "2003-01-02 03:04:05", QVariant(), "甲", "東京都"});
    addRow({"m2", "2003-01-03 00:00:00", QVariant(), "乙", "大阪府"});
    QString rows;
    QStringList columns;
    // The timer fires inside the modal dialog's event loop. It reads the row count label and the
    // column list, then rejects the dialog so FuncReextract returns.
    QTimer::singleShot(0, this, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        rows = dialog->findChild<QLabel*>("lblRows")->text();
        auto* list = dialog->findChild<QListWidget*>("lstCols");
        for (int i = 0; i < list->count(); ++i) columns << list->item(i)->text();
        static_cast<QDialog*>(dialog)->reject();
    });
    // FuncReextract returns true once the dialog has opened, even though the dialog was rejected.
    QVERIFY(form_->FuncReextract());
    QCOMPARE(rows, QString("検索で見つかった 2 行が対象です。"));
    QCOMPARE(columns.first(), QString("お名前"));
    // The column list starts with お名前 and leaves out ID.
    QVERIFY(!columns.contains("ID"));
    QVERIFY(rec_->calls.isEmpty());
}

// QTEST_MAIN creates the application object the widgets need and runs every slot; the moc include
// is needed because the test class is declared in this file.
QTEST_MAIN(TestFrm08104)
#include "tst_frm08104.moc"
