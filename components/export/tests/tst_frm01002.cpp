/*
 * Tests the export window against the delivered databases, set up in a fresh temporary folder for
 * each test function. init and cleanup rebuild the folder, the connections and the
 * MessageRecorder, which captures every message and supplies Yes/No answers and file names. open()
 * builds the window with a hook that records which paths would be opened. Results are read back
 * with xlsx::Workbook and, when Python has openpyxl, with an independent reader through pyxlsx.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "appinfo.h"
#include "database.h"
#include "delivereddatabases.h"
#include "frm01002.h"
#include "messages.h"
#include "pyxlsx.h"
#include "qltversion.h"
#include "schema.h"
#include "xlsxbook.h"

using namespace qlt;
using qlt::exporter::Frm01002;
using qlt::testing::OpenDeliveredDatabases;

namespace {
// The form's message texts, repeated here so the recorded texts can be compared exactly.
const QString kNoItem = QStringLiteral("Excelファイルへ書き込む項目は1つは選択してください。");
const QString kNoRows = QStringLiteral("対象のデータがありません。");
const QString kNoSheet =
    QStringLiteral("指定されたExcelファイルにはそんなにシートはありませんよ。");
const QString kFailed =
    QStringLiteral("Excelがインストールされていないか、Excelの操作中にエラーが発生しました。");
const QString kCreate = QStringLiteral("というファイルが存在しません。\n新規に作成しますか？");

// The report after a write; Done(3, path, "Sheet1") is the text for three rows written into
// Sheet1.
QString Done(int rows, const QString& path, const QString& sheet) {
    return QStringLiteral("%1 件のデータを書き込みました。\nファイル：%2\nシート：%3")
        .arg(rows)
        .arg(path, sheet);
}
const QString kNotOpened = QStringLiteral(
    "\n\nこのファイルを開く表計算ソフトが見つからないため、開けませんでした。"
    "ファイルは保存されています。");
QString Overwrite(const QString& sheet) {
    return QStringLiteral(
               "シート「%1」には既にデータがあります。\n"
               "同じ位置のセルは上書きされます。書き込んでもよろしいですか？")
        .arg(sheet);
}

// SHA-256 of the file's bytes; equal hashes before and after show that an export left the file
// untouched.
QByteArray Hash(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}
}  // namespace

class TestFrm01002 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowSetup();
    void listHandling();
    void sheetNumberChecks_data();
    void sheetNumberChecks();
    void sheetKeyFilter();
    void relativePathAndNo();
    void exportNewWorkbook();
    void noRowsWritesHeading();
    void existingWorkbook_data();
    void existingWorkbook();
    void sheetWithDataAsksFirst_data();
    void sheetWithDataAsksFirst();
    void reportWhenNothingOpensIt();
    void browseTakesTheChosenName();
    void invalidFileUntouched();
    void autoFormat();

private:
    int addType(const QString& table, const QString& name);
    void addRow(const QVariantList& v);  // ID, 登録日時, メールの種類, お名前, 住所
    void open();
    // Runs the export into path answering Yes to "create?"; the texts shown.
    QStringList exportTo(const QString& path);
    template <typename T>
    T* find(const QString& name) {
        T* w = form_->findChild<T*>(name);
        if (!w) qWarning() << "no control" << name;
        return w;
    }
    QListWidget* list() { return find<QListWidget>("lstFields"); }
    QStringList selected();

    QTemporaryDir* dir_ = nullptr;
    db::Connection control_, data_;
    Frm01002* form_ = nullptr;
    MessageRecorder* rec_ = nullptr;
    // Paths the window asked to open, in order.
    QStringList opened_;
};

// The program folder is the temporary folder, so relative workbook names land there, as
// relativePathAndNo checks.
void TestFrm01002::init() {
    dir_ = new QTemporaryDir;
    SetProgramFolder(dir_->path());
    Error e;
    QVERIFY2(OpenDeliveredDatabases(dir_->path(), control_, data_, &e), qPrintable(e.description));
    rec_ = new MessageRecorder;
    opened_.clear();
}

// The form holds references to both connections, so it is deleted before they are closed.
void TestFrm01002::cleanup() {
    delete form_;
    form_ = nullptr;
    delete rec_;
    control_.close();
    data_.close();
    delete dir_;
}

// Inserts a type for the given table and returns the highest ID as the new one; errors are not
// checked.
int TestFrm01002::addType(const QString& table, const QString& name) {
    Error e;
    control_.execute(
        "INSERT INTO メールの種類 (テーブル名, メールの種類, MailOrSubject) VALUES (?, ?, 1)",
        {table, name}, &e);
    db::Recordset rs;
    rs.open(control_, "SELECT max(ID) FROM メールの種類", &e);
    return rs.value(0).toInt();
}

// The same value fills both stamps, and every row gets the same subject.
void TestFrm01002::addRow(const QVariantList& v) {
    Error e;
    QVERIFY2(data_.execute("INSERT INTO 問合せ (ID, 登録日時, 更新日時, メールの種類, お名前, "
                           "住所, メールの件名) VALUES (?, ?, ?, ?, ?, ?, '件名')",
                           {v[0], v[1], v[1], v[2], v[3], v[4]}, &e),
             qPrintable(e.description));
}

// Any earlier window is replaced. The hook records the path and reports success, so the not-opened
// note appears only where a test swaps the hook.
void TestFrm01002::open() {
    delete form_;
    form_ = new Frm01002(control_, data_, "問合せ", "Excel出力", "Ver " QLT_VERSION_STRING);
    form_->setOpenWorkbook([this](const QString& p) {
        opened_ << p;
        return true;
    });
    QVERIFY(form_->load());
    form_->show();
}

// The recorder is cleared first, so the returned texts belong to this export only.
QStringList TestFrm01002::exportTo(const QString& path) {
    rec_->clear();
    rec_->answers = {MsgAnswer::Yes};
    find<QLineEdit>("txtFPath")->setText(path);
    find<QPushButton>("cmdExcel")->click();
    return rec_->texts();
}

QStringList TestFrm01002::selected() {
    QStringList out;
    for (int i = 0; i < list()->count(); ++i)
        if (list()->item(i)->isSelected()) out << list()->item(i)->text();
    return out;
}

void TestFrm01002::windowSetup() {
    addType("問合せ", "業者A");
    const int other = addType("別表", "他の表の種類");
    open();
    // The window title joins the given sheet name and the version string.
    QCOMPARE(form_->windowTitle(), QString("Excel出力 — Quillet Ver " QLT_VERSION_STRING));
    QCOMPARE(find<QLabel>("lblTitle")->text(), QString("【問合せ】Excel出力"));
    const QList<std::pair<const char*, const char*>> captions = {
        {"Label1", "書き込む Excel ファイル"},
        {"cmdLook", "参照(&L)..."},
        {"optSheet(0)", "　　　シート目に書き込み"},
        {"optSheet(1)", "追加したシートに書き込み"},
        {"Label2", "書き込む項目選択"},
        {"cmdUpDown(0)", "↑"},
        {"cmdUpDown(1)", "↓"},
        {"cmdFilelds(0)", "全件選択 (&S)"},
        {"cmdFilelds(1)", "全件解除 (&C)"},
        {"Label3", "書き込む情報の絞込み(含まれる文字)"},
        {"chkAuto", "オートフォーマット"},
        {"cmdExcel", "Excelファイルへ書き込み... (&W)"},
        {"cmdEnd", "終了 (&Q)"}};
    for (const auto& [name, text] : captions) {
        QWidget* w = find<QWidget>(name);
        QVERIFY2(w, name);
        QCOMPARE(w->property("text").toString(), QString::fromUtf8(text));
    }
    QCOMPARE(find<QLineEdit>("txtSheet")->text(), QString("1"));
    QVERIFY(find<QRadioButton>("optSheet(0)")->isChecked());
    // The data table has 14 columns; all but the first, ID, start selected.
    QCOMPARE(list()->count(), 14);
    QCOMPARE(list()->item(0)->text(), QString("ID"));
    QCOMPARE(selected().size(), 13);
    QVERIFY(!list()->item(0)->isSelected());
    // Every table's mail types; slots labelled from the first column, but
    // only those from the mail type on can be used.
    QComboBox* cbo = find<QComboBox>("cbo(4)");
    QCOMPARE(cbo->count(), 2);
    QCOMPARE(cbo->itemData(1).toInt(), other);
    QCOMPARE(find<QCheckBox>("chk(1)")->text(), QString("ID:"));
    QVERIFY(find<QCheckBox>("chk(1)")->isHidden());
    QVERIFY(!find<QCheckBox>("chk(4)")->isHidden());
    QVERIFY(find<QCheckBox>("chk(15)")->isHidden());
    // Setting the window up shows no message.
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm01002::listHandling() {
    open();
    QListWidget* l = list();
    // Select-all and then clear-all; with nothing selected, the export refuses before any file is
    // made.
    find<QPushButton>("cmdFilelds(0)")->click();
    QCOMPARE(selected().size(), 14);
    find<QPushButton>("cmdFilelds(1)")->click();
    QVERIFY(selected().isEmpty());
    QCOMPARE(exportTo(dir_->filePath("x.xlsx")), QStringList{kNoItem});
    QVERIFY(!QFile::exists(dir_->filePath("x.xlsx")));

    // Edges do nothing.
    l->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    find<QPushButton>("cmdUpDown(0)")->click();
    QCOMPARE(l->item(0)->text(), QString("ID"));
    // Row 13 is the last of the 14 entries.
    l->setCurrentRow(13, QItemSelectionModel::NoUpdate);
    find<QPushButton>("cmdUpDown(1)")->click();
    QCOMPARE(l->item(13)->text(), QString("お問合せ内容"));
    // A moved entry keeps its selection and stays current.
    l->item(2)->setSelected(true);
    l->setCurrentRow(2, QItemSelectionModel::NoUpdate);
    find<QPushButton>("cmdUpDown(0)")->click();
    // Entry 2 moved up is now at row 1 and still selected, and the entry pushed down keeps its own
    // unselected state.
    QCOMPARE(l->item(1)->text(), QString("更新日時"));
    QVERIFY(l->item(1)->isSelected());
    QVERIFY(!l->item(2)->isSelected());
    QCOMPARE(l->currentRow(), 1);
    // Two moves down from row 1 leave the entry at row 3, still the only selected one.
    find<QPushButton>("cmdUpDown(1)")->click();
    find<QPushButton>("cmdUpDown(1)")->click();
    QCOMPARE(l->item(3)->text(), QString("更新日時"));
    QCOMPARE(selected(), QStringList{"更新日時"});
}

void TestFrm01002::sheetNumberChecks_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("message");
    const QString notNumber = QStringLiteral("シートの数には、数値を入力して下さい。");
    const QString belowOne = QStringLiteral("シートの数には、１以上の値を入力して下さい。");
    QTest::newRow("empty") << "" << notNumber;
    QTest::newRow("letters") << "abc" << notNumber;
    QTest::newRow("zero") << "0" << belowOne;
    QTest::newRow("negative") << "-3" << belowOne;
    // 0.4 is numeric but rounds to 0.
    QTest::newRow("rounds to zero") << "0.4" << belowOne;
    // 70000 passes both number checks and fails only because the newly created workbook has too
    // few sheets.
    QTest::newRow("beyond 16 bits") << "70000" << kNoSheet;
}

void TestFrm01002::sheetNumberChecks() {
    QFETCH(QString, number);
    QFETCH(QString, message);
    open();
    find<QLineEdit>("txtSheet")->setText(number);
    const QString path = dir_->filePath("n.xlsx");
    // The number is checked before the workbook is touched, except in the 70000 case, where the
    // workbook is created first.
    const QStringList shown = exportTo(path);
    QCOMPARE(shown.last(), message);
    // Only a workbook that was reached is shown.
    QCOMPARE(opened_.size(), message == kNoSheet ? 1 : 0);
    opened_.clear();
    // With the added sheet the box is not looked at.
    QFile::remove(path);
    find<QRadioButton>("optSheet(1)")->setChecked(true);
    // No rows exist, so the export creates the file, writes into an added sheet and reports no
    // data.
    QCOMPARE(exportTo(path), (QStringList{path + kCreate, kNoRows}));
    QCOMPARE(qlt::xlsx::Workbook().load(path, nullptr), true);
    QCOMPARE(opened_, QStringList{path});
}

void TestFrm01002::sheetKeyFilter() {
    open();
    QLineEdit* t = find<QLineEdit>("txtSheet");
    t->clear();
    // Letters, the minus sign, the point and the space are dropped; a full-width letter lies
    // beyond ASCII and passes.
    QTest::keyClicks(t, "1a-2. 3");
    QKeyEvent wide(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("Ｘ"));
    QApplication::sendEvent(t, &wide);
    QCOMPARE(t->text(), QString("123Ｘ"));
}

void TestFrm01002::relativePathAndNo() {
    open();
    // No to creating: the first notice is the folder, the second the question, and nothing is
    // written or opened.
    rec_->answers = {MsgAnswer::No};
    find<QLineEdit>("txtFPath")->setText("data.xlsx");
    find<QPushButton>("cmdExcel")->click();
    const QString full = ProgramFolder() + "/data.xlsx";
    QCOMPARE(rec_->texts(), (QStringList{ProgramFolder(), full + kCreate}));
    QCOMPARE(rec_->calls[1].icon, MsgIcon::None);
    QCOMPARE(rec_->calls[1].buttons, MsgButtons::YesNo);
    QCOMPARE(rec_->calls[1].caption, QString("Quillet"));
    QVERIFY(!QFile::exists(full));
    QVERIFY(opened_.isEmpty());
}

void TestFrm01002::exportNewWorkbook() {
    const int a = addType("問合せ", "業者A");
    // m1 has a type of this table and a name with CRLF pairs, m2 a NULL type and name, and m3 no
    // stamp and an id that no type has.
    addRow({"m1", QDateTime(QDate(2003, 1, 15), QTime(10, 20, 30)), a, "山田\r\n\r\n太郎", "東京"});
    addRow({"m2", QDateTime(QDate(2003, 2, 1), QTime(0, 0)), QVariant(), QVariant(), "大阪"});
    addRow({"m3", QVariant(), 9999, "佐藤", QVariant()});
    open();
    // Columns in a chosen order: ID, 住所, 登録日時, メールの種類, お名前.
    find<QPushButton>("cmdFilelds(1)")->click();
    for (const char* name : {"ID", "登録日時", "メールの種類", "お名前", "住所"})
        list()->findItems(QString::fromUtf8(name), Qt::MatchExactly).first()->setSelected(true);
    // Row 11 is 住所 in the default order; ten moves up put it at row 1, right after ID.
    list()->setCurrentRow(11, QItemSelectionModel::NoUpdate);  // 住所
    for (int i = 0; i < 10; ++i) find<QPushButton>("cmdUpDown(0)")->click();

    const QString path = dir_->filePath("out.xlsx");
    QCOMPARE(exportTo(path), (QStringList{path + kCreate, Done(3, path, "Sheet1")}));
    QCOMPARE(rec_->calls[0].icon, MsgIcon::None);
    QCOMPARE(opened_, QStringList{path});

    const QStringList heading = {"ID", "住所", "登録日時", "メールの種類", "お名前"};
    // Stamps keep only the date, CRLF becomes LF, and NULL or unknown types read as empty.
    const QList<QStringList> rows = {{"m1", "東京", "2003/01/15", "業者A", "山田\n\n太郎"},
                                     {"m2", "大阪", "2003/02/01", "", ""},
                                     {"m3", "", "", "", "佐藤"}};
    qlt::xlsx::Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    QCOMPARE(b.sheetCount(), 1);
    for (int c = 0; c < heading.size(); ++c) QCOMPARE(b.cellText(1, 1, c + 1), heading[c]);
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < heading.size(); ++c) QCOMPARE(b.cellText(1, r + 2, c + 1), rows[r][c]);

    // The independent reader is optional; without it the rest of the test is skipped.
    if (pyxlsx::Interpreter().isEmpty()) QSKIP("python3-openpyxl is not installed");
    const QJsonObject cells = pyxlsx::Dump(path)["Sheet1"].toObject()["cells"].toObject();
    QCOMPARE(cells["E2"].toString(), QString("山田\n\n太郎"));
    QCOMPARE(cells["C2"].toString(), QString("2003/01/15"));
    QCOMPARE(cells["D2"].toString(), QString("業者A"));
    QVERIFY(!cells.contains("D3"));  // no type
    QVERIFY(!cells.contains("D4"));  // a type that is not in the list
}

void TestFrm01002::noRowsWritesHeading() {
    addRow({"m1", QDateTime(QDate(2003, 1, 15), QTime(10, 0)), QVariant(), "山田", "東京"});
    open();
    // A condition on slot 12 that no row meets leaves no rows. The heading is still written,
    // starting with 登録日時 because ID is unselected.
    find<QCheckBox>("chk(12)")->click();
    find<QLineEdit>("txt(12)")->setText("名古屋");
    const QString path = dir_->filePath("empty.xlsx");
    QCOMPARE(exportTo(path), (QStringList{path + kCreate, kNoRows}));
    QCOMPARE(opened_, QStringList{path});
    qlt::xlsx::Workbook b;
    QVERIFY(b.load(path, nullptr));
    QCOMPARE(b.cellText(1, 1, 1), QString("登録日時"));
    // Column 13 holds the last of the 13 selected columns.
    QCOMPARE(b.cellText(1, 1, 13), QString("お問合せ内容"));
    QCOMPARE(b.cellText(1, 2, 1), QString());
}

void TestFrm01002::existingWorkbook_data() {
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("target");  // 0: nothing written
    QTest::newRow("last sheet") << false << "2" << 2;
    // The workbook has two sheets, so 3 is one past the last and nothing is written.
    QTest::newRow("one past the last") << false << "3" << 0;
    // The empty box is ignored with the added sheet, which becomes sheet 3.
    QTest::newRow("added sheet, empty box") << true << "" << 3;
}

void TestFrm01002::existingWorkbook() {
    QFETCH(bool, added);
    QFETCH(QString, number);
    QFETCH(int, target);
    addRow({"m1", QDateTime(QDate(2003, 1, 15), QTime(10, 0)), QVariant(), "山田", "東京"});
    // Two sheets, the second with more old rows than there are new ones.
    const QString path = dir_->filePath("old.xlsx");
    {
        qlt::xlsx::Workbook b;
        b.createNew();
        b.addSheet();
        // Sheet 2 gets four rows by fifteen columns of old text, more than the heading plus one
        // row by thirteen columns that the export writes.
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 15; ++c) QVERIFY(b.setCell(2, r, c, "old", nullptr));
        QVERIFY(b.save(path, nullptr));
    }
    const QByteArray before = Hash(path);
    open();
    find<QRadioButton>(added ? "optSheet(1)" : "optSheet(0)")->setChecked(true);
    find<QLineEdit>("txtSheet")->setText(number);
    const QStringList shown = exportTo(path);
    qlt::xlsx::Workbook b;
    QVERIFY(b.load(path, nullptr));
    if (!target) {
        QCOMPARE(shown, QStringList{kNoSheet});
        // The refused workbook keeps its bytes but is still shown.
        QCOMPARE(Hash(path), before);
        QCOMPARE(opened_, QStringList{path});  // shown unchanged
        return;
    }
    const QString done = Done(1, path, b.sheetNames().value(target - 1));
    // Only writing into sheet 2 asks before overwriting.
    QCOMPARE(shown, added ? QStringList{done} : (QStringList{Overwrite("Sheet2"), done}));
    QCOMPARE(b.sheetCount(), added ? 3 : 2);
    QCOMPARE(b.cellText(target, 1, 4), QString("メールの件名"));
    QCOMPARE(b.cellText(target, 2, 5), QString("山田"));
    QCOMPARE(b.cellText(target, 1, 13), QString("お問合せ内容"));
    QCOMPARE(b.cellText(target, 2, 3), QString(added ? "" : "old"));  // NULL mail type: unwritten
    // Old contents outside the written block stay.
    QCOMPARE(b.cellText(2, 3, 1), QString("old"));
    QCOMPARE(b.cellText(2, 4, 15), QString("old"));
    // Column 14 lies right of the thirteen written columns.
    QCOMPARE(b.cellText(2, 1, 14), QString("old"));
}

void TestFrm01002::sheetWithDataAsksFirst_data() {
    QTest::addColumn<QString>("content");  // of A1 in the first sheet
    QTest::addColumn<bool>("answer");
    QTest::newRow("data, No") << "old" << false;
    QTest::newRow("data, Yes") << "old" << true;
    // An empty A1 counts as no data, so no question is asked.
    QTest::newRow("empty sheet") << "" << true;
}

void TestFrm01002::sheetWithDataAsksFirst() {
    QFETCH(QString, content);
    QFETCH(bool, answer);
    addRow({"m1", QDateTime(QDate(2003, 1, 15), QTime(10, 0)), QVariant(), "山田", "東京"});
    const QString path = dir_->filePath("old.xlsx");
    {
        qlt::xlsx::Workbook b;
        b.createNew();
        QVERIFY(b.setCell(1, 1, 1, content, nullptr));
        QVERIFY(b.save(path, nullptr));
    }
    const QByteArray before = Hash(path);
    open();
    rec_->answers = {answer ? MsgAnswer::Yes : MsgAnswer::No};
    find<QLineEdit>("txtFPath")->setText(path);
    find<QPushButton>("cmdExcel")->click();
    if (content.isEmpty()) {
        QCOMPARE(rec_->texts(), QStringList{Done(1, path, "Sheet1")});
        return;
    }
    QCOMPARE(rec_->texts().value(0), Overwrite("Sheet1"));
    if (!answer) {
        // Nothing written, nothing shown.
        QCOMPARE(rec_->texts().size(), 1);
        QCOMPARE(Hash(path), before);
        QVERIFY(opened_.isEmpty());
        return;
    }
    QCOMPARE(rec_->texts().value(1), Done(1, path, "Sheet1"));
    qlt::xlsx::Workbook b;
    QVERIFY(b.load(path, nullptr));
    // After Yes, the heading is written over the old A1.
    QCOMPARE(b.cellText(1, 1, 1), QString("登録日時"));
}

void TestFrm01002::reportWhenNothingOpensIt() {
    addRow({"m1", QDateTime(QDate(2003, 1, 15), QTime(10, 0)), QVariant(), "山田", "東京"});
    open();
    // The hook now reports failure, so each report gets the not-opened note.
    form_->setOpenWorkbook([](const QString&) { return false; });
    const QString path = dir_->filePath("out.xlsx");
    QCOMPARE(exportTo(path), (QStringList{path + kCreate, Done(1, path, "Sheet1") + kNotOpened}));
    qlt::xlsx::Workbook b;
    QVERIFY(b.load(path, nullptr));
    QCOMPARE(b.cellText(1, 2, 5), QString("山田"));

    // No rows: the same note after the usual message.
    find<QCheckBox>("chk(12)")->click();
    find<QLineEdit>("txt(12)")->setText("名古屋");
    // The second export finds data in Sheet1, and the queued Yes answers the overwrite question.
    QCOMPARE(exportTo(path), QStringList{Overwrite("Sheet1")} << kNoRows + kNotOpened);
}

void TestFrm01002::browseTakesTheChosenName() {
    open();
    const QString chosen = dir_->filePath("新しいブック.xlsx");
    // The recorder returns this name from the save dialog and records the dialog's filter as a
    // text.
    rec_->fileNames << chosen;
    find<QPushButton>("cmdLook")->click();
    QCOMPARE(find<QLineEdit>("txtFPath")->text(), chosen);
    QCOMPARE(rec_->texts(), QStringList{"Excelファイル(*.xlsx)|*.xlsx"});
    // The chosen name need not exist: the export offers to create it.
    rec_->answers = {MsgAnswer::Yes};
    rec_->clear();
    find<QPushButton>("cmdExcel")->click();
    QCOMPARE(rec_->texts(), (QStringList{chosen + kCreate, kNoRows}));
    QVERIFY(QFile::exists(chosen));
}

void TestFrm01002::invalidFileUntouched() {
    open();
    const QString path = dir_->filePath("old.xls");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Fixed leading bytes padded with zeros; the load must fail and the bytes must stay as
    // written.
    f.write(QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(1000, '\0'));
    f.close();
    const QByteArray before = Hash(path);
    const QStringList shown = exportTo(path);
    QCOMPARE(shown.size(), 1);
    // The fixed failure text may be followed by the library's reason, hence startsWith.
    QVERIFY2(shown[0].startsWith(kFailed), qPrintable(shown[0]));
    QCOMPARE(Hash(path), before);
    QVERIFY(opened_.isEmpty());
}

void TestFrm01002::autoFormat() {
    addRow({"m1", QDateTime(QDate(2003, 1, 15), QTime(10, 0)), QVariant(), "山田", "東京"});
    open();
    find<QCheckBox>("chkAuto")->setChecked(true);
    const QString path = dir_->filePath("fmt.xlsx");
    QCOMPARE(exportTo(path), (QStringList{path + kCreate, Done(1, path, "Sheet1")}));
    if (pyxlsx::Interpreter().isEmpty()) QSKIP("python3-openpyxl is not installed");
    const QJsonObject s = pyxlsx::Dump(path)["Sheet1"].toObject();
    // The heading row is frozen, and the 13 heading cells are bold. 26 cells are thin-bordered,
    // for the heading and one data row across 13 columns, and 13 widths are set.
    QCOMPARE(s["freeze"].toString(), QString("A2"));
    QCOMPARE(s["bold"].toArray().size(), 13);
    QCOMPARE(s["thin"].toArray().size(), 26);
    QCOMPARE(s["widths"].toObject().size(), 13);
}

QTEST_MAIN(TestFrm01002)
#include "tst_frm01002.moc"
