/*
 * Tests qlt::xlsx::Workbook as it creates, loads, edits, streams rows into and saves xlsx files.
 * Each test follows the same order of calls: createNew or load, then setCell, addSheet, or a
 * beginRows…appendRow/mergeRow…endRows run, then activate and save. Results are read back with a
 * second Workbook. When python3-openpyxl is installed, the pyxlsx helpers also run Python scripts
 * that build input files or dump saved files as JSON. Refusals are checked by the error text and
 * by the file's hash staying the same; each test function works in its own temporary directory.
 */
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "pyxlsx.h"
#include "xlsxbook.h"

using qlt::xlsx::Workbook;

namespace {

// Returns the SHA-256 of the file's whole contents; tests compare it before and after a refused
// operation to show the file on disk kept its exact bytes.
QByteArray Hash(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Puts arbitrary bytes at a path, so the loader can be handed input that is not a workbook at all.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Three sheets; the second has a block of old values, a number, a formula
// and values outside the block; the third has italic cells.
const char* const kMakeExisting = R"(
import sys, openpyxl
from openpyxl.styles import Font
wb = openpyxl.Workbook()
wb.active.title = "一"
wb.active["A1"] = "first sheet"
ws = wb.create_sheet("二")
for r in range(1, 6):
    for c in range(1, 4):
        ws.cell(row=r, column=c, value="old%d%d" % (r, c))
ws["D2"] = 42
ws["B2"] = "=1+1"
ws["E1"] = "keep"
ws["A10"] = "below"
ws3 = wb.create_sheet("三")
ws3["A1"] = "slanted"
ws3["A1"].font = Font(italic=True)
ws3["D5"] = "aside"
ws3["D5"].font = Font(italic=True)
wb.save(sys.argv[1])
print("ok")
)";

}  // namespace

// Sheets, rows and columns are numbered from 1 in every Workbook call used here, and each call
// that can fail reports through a QString* error argument.
class TestXlsxBook : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init before and cleanup after every test function, and again for every data
    // row, so each run starts with a new, empty temporary directory that is deleted along with its
    // files.
    void init();
    void cleanup();
    void newWorkbook();
    void existingWorkbook();
    void autoFormatAndFreeze();
    void refusesWhatIsNoWorkbook_data();
    void refusesWhatIsNoWorkbook();
    void failedSaveKeepsTarget();
    void refusesCellsItWouldBreak();
    void cellReference_data();
    void cellReference();
    void streamedCell_data();
    void streamedCell();
    void streamedSheetBesideOthers();
    void addedSheetTakesTheSelection();
    void largeStreamedSheet();
    void mergedIntoRows_data();
    void mergedIntoRows();
    void mergedIntoHandMadeSheet();
    void mergeRefusesWhatItWouldBreak_data();
    void mergeRefusesWhatItWouldBreak();
    void largeMerge();
    void untouchedPartsCopiedAsStored();

private:
    // Checks that need Python to read a file back call QSKIP when pyxlsx::Interpreter() returns an
    // empty string; any checks that come before the skip still run.
    bool haveOpenpyxl() const { return !pyxlsx::Interpreter().isEmpty(); }
    // Created in init and deleted in cleanup, so it is valid only while a test function runs.
    QTemporaryDir* dir_ = nullptr;
};

void TestXlsxBook::init() { dir_ = new QTemporaryDir; }
void TestXlsxBook::cleanup() { delete dir_; }

// A new workbook starts with one sheet named Sheet1; the test writes awkward texts and reads them
// back both through Workbook and through openpyxl.
void TestXlsxBook::newWorkbook() {
    const QString path = dir_->filePath("new.xlsx");
    const QString multi = QStringLiteral("一行目\n\n三行目");
    const QString blanks = QStringLiteral("  前後に空白  ");
    // An escape character, a carriage return and a literal _x0041_ must all come back unchanged,
    // not dropped or decoded.
    const QString control = QStringLiteral("a\x1b b _x0041_ c\rd");
    Workbook b;
    b.createNew();
    QCOMPARE(b.sheetCount(), 1);
    QString e;
    QVERIFY(b.setCell(1, 1, 1, "見出し", &e));
    QVERIFY(b.setCell(1, 1, 3, "C1", &e));
    QVERIFY(b.setCell(1, 1, 2, "B1", &e));  // written out of order, stored in order
    QVERIFY(b.setCell(1, 2, 1, multi, &e));
    QVERIFY(b.setCell(1, 3, 28, blanks, &e));
    QVERIFY(b.setCell(1, 4, 1, control, &e));
    QVERIFY(b.setCell(1, 5, 1, "", &e));
    // Row 1048577 is one past the last row, 1048576, so the write is refused. Sheet 2 does not
    // exist in a new workbook, so the next write is refused too.
    QVERIFY(!b.setCell(1, 1048577, 1, "x", &e));
    QVERIFY(!b.setCell(2, 1, 1, "x", &e));
    // Saving under umask 022 means the ReadOther check below can fail only if save chose narrower
    // permissions itself; the old mask is restored right after.
    const mode_t mask = ::umask(022);
    QVERIFY(b.save(path, &e));
    ::umask(mask);
    // A new workbook gets the permissions of any new file, not private ones.
    QVERIFY(QFile::permissions(path) & QFileDevice::ReadOther);
    // Only the target is in the folder afterwards, so save leaves no temporary or hidden file
    // beside it.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"new.xlsx"});

    Workbook r;
    QVERIFY2(r.load(path, &e), qPrintable(e));
    QCOMPARE(r.sheetNames(), QStringList{"Sheet1"});
    QCOMPARE(r.cellText(1, 1, 1), QString("見出し"));
    QCOMPARE(r.cellText(1, 1, 2), QString("B1"));
    QCOMPARE(r.cellText(1, 2, 1), multi);
    QCOMPARE(r.cellText(1, 3, 28), blanks);
    QCOMPARE(r.cellText(1, 4, 1), control);

    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QJsonObject all = pyxlsx::Dump(path);
    QCOMPARE(all["sheets"].toArray().toVariantList(), QVariantList{"Sheet1"});
    const QJsonObject cells = all["Sheet1"].toObject()["cells"].toObject();
    // The empty string given for A5 stores no cell, so A5 is missing. The keys sort as strings,
    // which puts AB3 (row 3, column 28) before B1.
    QCOMPARE(cells.keys(), (QStringList{"A1", "A2", "A4", "AB3", "B1", "C1"}));
    QCOMPARE(cells["A1"].toString(), QString("見出し"));
    QCOMPARE(cells["A2"].toString(), multi);
    QCOMPARE(cells["AB3"].toString(), blanks);
}

// Edits a workbook made by openpyxl and checks that everything not written to survives a save:
// other sheets, cells outside the rewritten ones, number types and fonts.
void TestXlsxBook::existingWorkbook() {
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("old.xlsx");
    QVERIFY(pyxlsx::Run(kMakeExisting, {path}).startsWith("ok"));

    Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    QCOMPARE(b.sheetNames(), (QStringList{"一", "二", "三"}));
    // openpyxl stores this text as a shared string and D2 as a number, and cellText returns both
    // as text ("42").
    QCOMPARE(b.cellText(2, 1, 1), QString("old11"));  // from the shared strings
    QCOMPARE(b.cellText(2, 2, 4), QString("42"));
    for (int c = 1; c <= 3; ++c) {
        QVERIFY(b.setCell(2, 1, c, QStringLiteral("新%1").arg(c), &e));
        QVERIFY(b.setCell(2, 2, c, QStringLiteral("値%1").arg(c), &e));
    }
    // An empty string removes the cell instead of storing empty text, so the dump below has no A3.
    QVERIFY(b.setCell(2, 3, 1, "", &e));  // empties the old cell
    // addSheet returns the 1-based index of the new sheet, which is named Sheet4 after the three
    // existing ones.
    QCOMPARE(b.addSheet(), 4);
    QVERIFY(b.setCell(4, 1, 1, "added", &e));
    QVERIFY(b.activate(4, &e));
    QVERIFY(b.save(path, &e));

    Workbook r;
    QVERIFY2(r.load(path, &e), qPrintable(e));
    QCOMPARE(r.sheetNames(), (QStringList{"一", "二", "三", "Sheet4"}));
    QCOMPARE(r.cellText(2, 2, 2), QString("値2"));
    QCOMPARE(r.cellText(2, 5, 3), QString("old53"));

    const QJsonObject all = pyxlsx::Dump(path);
    QCOMPARE(all["sheets"].toArray().toVariantList(), (QVariantList{"一", "二", "三", "Sheet4"}));
    QCOMPARE(all["active"].toString(), QString("Sheet4"));
    QCOMPARE(all["一"].toObject()["cells"].toObject()["A1"].toString(), QString("first sheet"));
    const QJsonObject two = all["二"].toObject()["cells"].toObject();
    QCOMPARE(two["A1"].toString(), QString("新1"));
    // Text written over B2 replaces the formula openpyxl put there.
    QCOMPARE(two["B2"].toString(), QString("値2"));  // the formula is replaced
    QVERIFY(!two.contains("A3"));
    QCOMPARE(two["B3"].toString(), QString("old32"));
    QCOMPARE(two["C5"].toString(), QString("old53"));
    // D2 was never written, so it is still a number and not text.
    QCOMPARE(two["D2"].toInt(), 42);
    QCOMPARE(two["E1"].toString(), QString("keep"));
    QCOMPARE(two["A10"].toString(), QString("below"));
    const QJsonObject three = all["三"].toObject();
    QCOMPARE(three["cells"].toObject()["A1"].toString(), QString("slanted"));
    // Sheet 三 is untouched, so both of its italic cells keep their font.
    QCOMPARE(three["italic"].toArray().toVariantList(), (QVariantList{"A1", "D5"}));
    QCOMPARE(all["Sheet4"].toObject()["cells"].toObject()["A1"].toString(), QString("added"));
}

// autoFormat(3, 3, 2) formats the 3 rows by 2 columns starting at A1 of sheet 3. That puts thin
// borders on 6 cells and bolds the heading row A1:B1, which replaces A1's italic while D5, outside
// the block, keeps it. freezeHeading freezes below row 1, so the frozen cell is A2.
void TestXlsxBook::autoFormatAndFreeze() {
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("fmt.xlsx");
    QVERIFY(pyxlsx::Run(kMakeExisting, {path}).startsWith("ok"));
    QString e;
    // The second pass loads a file that already carries these styles and must end with the same
    // result, not with doubled styles.
    for (int pass = 0; pass < 2; ++pass) {  // a second export reuses the styles
        Workbook b;
        QVERIFY2(b.load(path, &e), qPrintable(e));
        QVERIFY(b.setCell(3, 2, 1, "見出し", &e));
        QVERIFY(b.setCell(3, 2, 2, "長い見出しの項目名です", &e));
        QVERIFY(b.setCell(3, 3, 2, "x", &e));
        QVERIFY(b.autoFormat(3, 3, 2, &e));
        QVERIFY(b.freezeHeading(3, &e));
        QVERIFY(b.save(path, &e));
    }
    const QJsonObject s = pyxlsx::Dump(path)["三"].toObject();
    QCOMPARE(s["freeze"].toString(), QString("A2"));
    QCOMPARE(s["bold"].toArray().toVariantList(), (QVariantList{"A1", "B1"}));
    QCOMPARE(s["italic"].toArray().toVariantList(), QVariantList{"D5"});  // outside the block
    QCOMPARE(s["thin"].toArray().size(), 6);
    const QJsonObject w = s["widths"].toObject();
    // Widths follow the text in each column, so B, with the long heading, is wider than A, and A
    // still gets at least 6.
    QVERIFY(w["B"].toDouble() > w["A"].toDouble());
    QVERIFY(w["A"].toDouble() >= 6);
    QCOMPARE(s["cells"].toObject()["A1"].toString(), QString("slanted"));
    QCOMPARE(s["cells"].toObject()["D5"].toString(), QString("aside"));
}

// Each row is content the loader must reject: a binary header padded with 504 zero bytes, CSV
// text, an empty file, and a zip local-file signature followed by junk.
void TestXlsxBook::refusesWhatIsNoWorkbook_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("binary xls") << QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0');
    QTest::newRow("text") << QByteArray("ID,お名前\r\n1,山田\r\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated zip") << QByteArray("PK\x03\x04garbage", 11);
}

void TestXlsxBook::refusesWhatIsNoWorkbook() {
    QFETCH(QByteArray, bytes);
    const QString path = dir_->filePath("bad.xlsx");
    WriteFile(path, bytes);
    Workbook b;
    QString e;
    // A failed load names the file in its message and leaves the workbook with no sheets. The save
    // that follows is refused, so the bad file keeps its bytes.
    QVERIFY(!b.load(path, &e));
    QVERIFY2(e.contains("bad.xlsx"), qPrintable(e));
    QCOMPARE(b.sheetCount(), 0);
    QVERIFY(!b.save(path, &e));
    QCOMPARE(Hash(path), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// Saves to a missing folder and onto a directory must both fail with a message and leave the
// directory as it was.
void TestXlsxBook::failedSaveKeepsTarget() {
    Workbook b;
    b.createNew();
    QString e;
    QVERIFY(!b.save(dir_->filePath("no/such/folder/x.xlsx"), &e));
    QVERIFY(!e.isEmpty());
    // A folder in the way of the target: nothing replaces it, no scraps are left.
    QVERIFY(QDir(dir_->path()).mkdir("taken.xlsx"));
    QVERIFY(!b.save(dir_->filePath("taken.xlsx"), &e));
    QVERIFY(QFileInfo(dir_->filePath("taken.xlsx")).isDir());
    // Not even a temporary file from the failed attempt is left behind.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Columns become base-26 letters: 26 is Z, 27 is AA, and 52 = 1×26 + 26 is AZ. 16384 gives XFD,
// paired here with the last row, 1048576.
void TestXlsxBook::cellReference_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("ref");
    QTest::newRow("A1") << 1 << 1 << "A1";
    QTest::newRow("Z") << 2 << 26 << "Z2";
    QTest::newRow("AA") << 3 << 27 << "AA3";
    QTest::newRow("AZ") << 4 << 52 << "AZ4";
    QTest::newRow("last") << 1048576 << 16384 << "XFD1048576";
}

void TestXlsxBook::cellReference() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, ref);
    QCOMPARE(qlt::xlsx::CellReference(row, column), ref);
}

// A table on sheet 1 and a shared formula defined in B2 of sheet 2.
const char* const kMakeShared = R"(
import sys, zipfile, shutil, openpyxl
from openpyxl.worksheet.table import Table
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["名前", "値"])
ws.append(["a", 1])
ws.add_table(Table(displayName="T1", ref="A1:B2"))
ws2 = wb.create_sheet("式")
ws2["A2"] = 1
ws2["A3"] = 2
ws2["B2"] = "=A2*2"
ws2["B3"] = "=A3*2"
wb.save(sys.argv[1] + ".tmp")
src = zipfile.ZipFile(sys.argv[1] + ".tmp")
out = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
for item in src.infolist():
    data = src.read(item.filename)
    if item.filename == "xl/worksheets/sheet2.xml":
        data = data.replace(b"<f>A2*2</f>", b'<f t="shared" ref="B2:B3" si="0">A2*2</f>')
        data = data.replace(b"<f>A3*2</f>", b'<f t="shared" si="0"/>')
    out.writestr(item, data)
out.close()
print("ok")
)";

// kMakeShared's file has a table on sheet 1 and, on sheet 2, a shared formula that B2 defines and
// B3 uses.
void TestXlsxBook::refusesCellsItWouldBreak() {
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("shared.xlsx");
    QVERIFY(pyxlsx::Run(kMakeShared, {path}).startsWith("ok"));
    const QByteArray before = Hash(path);
    Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    // Every cell of a sheet that holds a table is refused, not only cells inside the table's range
    // A1:B2.
    QVERIFY(!b.setCell(1, 1, 1, "x", &e));  // the sheet holds a table
    QVERIFY(e.contains("テーブル"));
    // B3 only refers to the shared formula, so overwriting it is allowed.
    QVERIFY(b.setCell(2, 3, 2, "y", &e));   // a cell that only uses the formula
    // Overwriting B2, which defines the shared formula, is refused, and the message names that
    // cell.
    QVERIFY(!b.setCell(2, 2, 2, "z", &e));  // the cell that defines it
    QVERIFY(e.contains("B2"));
    // No save was made, and the file still has its exact bytes after the refusals.
    QCOMPARE(Hash(path), before);
}

// text is what gets streamed and stored is what must come back. They differ only in "too long",
// where 40000 characters are cut to 32767.
void TestXlsxBook::streamedCell_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "山田太郎"
                           << "山田太郎";
    QTest::newRow("lines") << "一行目\n\n三行目"
                           << "一行目\n\n三行目";
    QTest::newRow("blanks at the ends") << "  前後に空白\n"
                                        << "  前後に空白\n";
    QTest::newRow("control and CR") << "a\x1b b\rc\x01"
                                    << "a\x1b b\rc\x01";
    // Strings shaped like _xHHHH_ escapes, valid or not, come back literally.
    QTest::newRow("literal escape") << "_x0041_ _xZZZZ_ _x00"
                                    << "_x0041_ _xZZZZ_ _x00";
    QTest::newRow("markup") << "<b>&amp;</b> \"q\""
                            << "<b>&amp;</b> \"q\"";
    // A leading = is stored as text, not turned into a formula.
    QTest::newRow("formula text") << "=SUM(A1:A2)"
                                  << "=SUM(A1:A2)";
    QTest::newRow("non-characters") << QString(QChar(0xFFFE)) + QChar(0xFFFF) + u'x'
                                    << QString(QChar(0xFFFE)) + QChar(0xFFFF) + u'x';
    QTest::newRow("outside the BMP") << "😀𠮷"
                                     << "😀𠮷";
    QTest::newRow("too long") << QString(40000, u'長') << QString(32767, u'長');
    QTest::newRow("empty") << ""
                           << "";
}

// Whatever a cell holds comes back as written, as text and never as a formula.
void TestXlsxBook::streamedCell() {
    QFETCH(QString, text);
    QFETCH(QString, stored);
    const QString path = dir_->filePath("s.xlsx");
    Workbook b;
    b.createNew();
    QString e;
    // canStream is true for a new sheet that has no rows and false once rows have been streamed
    // into it.
    QVERIFY(b.canStream(1));
    // Streams into sheet 1 with three columns and no formatting; every row goes through appendRow,
    // and endRows must come before save.
    QVERIFY2(b.beginRows(1, 3, false, &e), qPrintable(e));
    QVERIFY(b.appendRow({"見出し", "値", "後"}, &e));
    QVERIFY(b.appendRow({"k", text, "after"}, &e));
    QVERIFY(b.endRows(&e));
    QVERIFY(!b.canStream(1));
    QVERIFY2(b.save(path, &e), qPrintable(e));
    Workbook r;
    QVERIFY2(r.load(path, &e), qPrintable(e));
    QCOMPARE(r.cellText(1, 2, 2), stored);
    QCOMPARE(r.cellText(1, 2, 3), QString("after"));
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    // The script prints B2's openpyxl data type and value. Non-empty text must come back as type
    // "s", and an empty string as no cell at all, which reads as type "n" with value None.
    const QByteArray got = pyxlsx::Run(R"(
import sys, openpyxl
c = openpyxl.load_workbook(sys.argv[1]).active["B2"]
print(c.data_type, repr(c.value))
)",
                                       {path});
    QVERIFY2(got.startsWith(stored.isEmpty() ? "n None" : "s "), got.constData());
}

// A sheet added to an existing workbook: every other part stays byte for
// byte; the new one is formatted as autoFormat and freezeHeading make it.
void TestXlsxBook::streamedSheetBesideOthers() {
    // Builds the three-sheet file, records a hash for each worksheet part, adds a fourth sheet by
    // streaming, and compares.
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("old.xlsx");
    QVERIFY(pyxlsx::Run(kMakeExisting, {path}).startsWith("ok"));
    const char* const parts = R"(
import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
for n in sorted(z.namelist()):
    if n.startswith("xl/worksheets/sheet"):
        print(n, hashlib.sha256(z.read(n)).hexdigest())
)";
    const QByteArray before = pyxlsx::Run(parts, {path});
    Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    // Sheet 2 already has rows, so canStream is false; the rows go to a new sheet instead.
    QVERIFY(!b.canStream(2));  // has rows
    QCOMPARE(b.addSheet(), 4);
    // Sheet 4, two columns, formatted as autoFormat and freezeHeading would format it.
    QVERIFY2(b.beginRows(4, 2, true, &e), qPrintable(e));
    QVERIFY(b.appendRow({"見出し", "長い見出しの項目名です"}, &e));
    QVERIFY(b.appendRow({"x", ""}, &e));
    // A row shorter than the column count: B3 gets no cell, yet the formatting still spans 3 rows
    // × 2 columns, giving the 6 thin-bordered cells checked below.
    QVERIFY(b.appendRow({"y"}, &e));
    QVERIFY(b.endRows(&e));
    QVERIFY(b.activate(4, &e));
    QVERIFY2(b.save(path, &e), qPrintable(e));

    const QByteArray after = pyxlsx::Run(parts, {path});
    // The three old sheet parts sort first and must match line for line; the new sheet4 line
    // follows them.
    QVERIFY2(after.startsWith(before), after.constData());
    const QJsonObject all = pyxlsx::Dump(path);
    QCOMPARE(all["sheets"].toArray().toVariantList(), (QVariantList{"一", "二", "三", "Sheet4"}));
    QCOMPARE(all["active"].toString(), QString("Sheet4"));
    QCOMPARE(all["二"].toObject()["cells"].toObject()["C5"].toString(), QString("old53"));
    const QJsonObject s = all["Sheet4"].toObject();
    // Row 2's "x" is written and its "" is not, so B2 is missing.
    QCOMPARE(s["cells"].toObject().keys(), (QStringList{"A1", "A2", "A3", "B1"}));
    QCOMPARE(s["freeze"].toString(), QString("A2"));
    QCOMPARE(s["bold"].toArray().toVariantList(), (QVariantList{"A1", "B1"}));
    QCOMPARE(s["thin"].toArray().size(), 6);
    const QJsonObject w = s["widths"].toObject();
    QVERIFY(w["B"].toDouble() > w["A"].toDouble());
    QVERIFY(w["A"].toDouble() >= 6);
}

// A sheet added beside a selected one takes the selection over, or a
// spreadsheet program would open the two grouped.
void TestXlsxBook::addedSheetTakesTheSelection() {
    // Saves a one-sheet workbook with sheet 1 active, then adds and activates a second sheet, and
    // checks the selection mark in the raw sheet XML.
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("selected.xlsx");
    QString e;
    {
        Workbook b;
        b.createNew();
        QVERIFY(b.setCell(1, 1, 1, "old", &e));
        QVERIFY(b.activate(1, &e));
        QVERIFY2(b.save(path, &e), qPrintable(e));
    }
    const char* const selected = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print("tabSelected" in z.read("xl/worksheets/sheet1.xml").decode())
)";
    // After activate(1) and save, sheet1's XML contains tabSelected.
    QCOMPARE(pyxlsx::Run(selected, {path}), QByteArray("True\n"));
    Workbook b;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    const int added = b.addSheet();
    QVERIFY2(b.beginRows(added, 1, false, &e), qPrintable(e));
    QVERIFY(b.appendRow({"new"}, &e));
    QVERIFY(b.endRows(&e));
    QVERIFY(b.activate(added, &e));
    QVERIFY2(b.save(path, &e), qPrintable(e));
    // Activating the added sheet removes tabSelected from sheet1's XML.
    QCOMPARE(pyxlsx::Run(selected, {path}), QByteArray("False\n"));
    QCOMPARE(pyxlsx::Dump(path)["active"].toString(), QString("Sheet2"));
}

// Rows beyond what one write buffer holds arrive complete and in order.
void TestXlsxBook::largeStreamedSheet() {
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("big.xlsx");
    // 30000 rows, the heading included, so the last data row is numbered 30000.
    const int rows = 30000;
    Workbook b;
    b.createNew();
    QString e;
    QVERIFY(b.beginRows(1, 5, false, &e));
    QVERIFY(b.appendRow({"a", "b", "c", "d", "e"}, &e));
    for (int r = 2; r <= rows; ++r) {
        const QString n = QString::number(r);
        QVERIFY(b.appendRow({n, "住所" + n, "", "memo\n" + n, n + "<&>"}, &e));
    }
    QVERIFY(b.endRows(&e));
    QVERIFY2(b.save(path, &e), qPrintable(e));
    const QByteArray got = pyxlsx::Run(R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True).active
rows = list(ws.iter_rows(values_only=True))
print(len(rows), rows[1][1], repr(rows[17000][3]), rows[-1][0], rows[-1][4], rows[-1][2])
)",
                                       {path});
    // rows[17000] is the 17001st row, so its memo is 17001. The last row's third column is None
    // because "" writes no cell, and "<&>" survives escaping.
    QCOMPARE(QString::fromUtf8(got).trimmed(),
             QString("30000 住所2 'memo\\n17001' 30000 30000<&> None"));
}

// A one-sheet package ("P") around the worksheet text given, and the
// sheet's relationships when given; no styles.
const char* const kMakeAround = R"(
import sys, zipfile
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % rel)
z.writestr("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="%s"><sheets><sheet name="P" sheetId="1" r:id="rId1"/></sheets></workbook>' % rel)
z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/></Relationships>' % rel)
z.writestr("xl/worksheets/sheet1.xml", sys.argv[2])
if len(sys.argv) > 3:
    z.writestr("xl/worksheets/_rels/sheet1.xml.rels", sys.argv[3])
z.close()
print("ok")
)";

// Prints each worksheet part in name order with whether its XML contains tabSelected.
const char* const kSheetParts = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for n in sorted(z.namelist()):
    if n.startswith("xl/worksheets/sheet"):
        print(n, "tabSelected" in z.read(n).decode())
)";

// Runs mergedIntoRows once without formatting and once with it.
void TestXlsxBook::mergedIntoRows_data() {
    QTest::addColumn<bool>("format");
    QTest::newRow("plain") << false;
    QTest::newRow("formatted") << true;
}

// Rows streamed into a sheet that has rows: the block is replaced, a left
// cell keeps its old value, everything outside the block stays, and the
// sheet becomes the one selected.
void TestXlsxBook::mergedIntoRows() {
    QFETCH(bool, format);
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("old.xlsx");
    QVERIFY(pyxlsx::Run(kMakeExisting, {path}).startsWith("ok"));
    Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    QVERIFY(!b.canStream(2));
    // beginRows on a sheet that already has rows merges into them. With three columns and three
    // rows written, the block is A1:C3.
    QVERIFY2(b.beginRows(2, 3, format, &e), qPrintable(e));
    // appendRow sets every cell of its row within the block, so old11..old13 are gone while E1,
    // outside the block, stays.
    QVERIFY(b.appendRow({"見出し", "長い見出しの項目名です", "三"}, &e));
    // In mergeRow a value overwrites its cell, std::nullopt keeps the old cell (C2 stays old23),
    // and an empty string removes it (A3 next).
    QVERIFY2(b.mergeRow({QString("値1"), QString("値2"), std::nullopt}, &e), qPrintable(e));
    QVERIFY(b.mergeRow({QString(""), std::nullopt, QString("  空白  ")}, &e));
    // save is refused between beginRows and endRows.
    QVERIFY(!b.save(path, &e));  // not while rows are being written
    QVERIFY(b.endRows(&e));
    QVERIFY(b.activate(2, &e));
    QVERIFY2(b.save(path, &e), qPrintable(e));

    const QJsonObject all = pyxlsx::Dump(path);
    QCOMPARE(all["active"].toString(), QString("二"));
    QCOMPARE(all["一"].toObject()["cells"].toObject()["A1"].toString(), QString("first sheet"));
    const QJsonObject two = all["二"].toObject();
    const QJsonObject cells = two["cells"].toObject();
    const QJsonObject want{{"A1", "見出し"}, {"B1", "長い見出しの項目名です"},
                           {"C1", "三"},     {"E1", "keep"},
                           {"A2", "値1"},    {"B2", "値2"},
                           {"C2", "old23"},  {"D2", 42},
                           {"B3", "old32"},  {"C3", "  空白  "},
                           {"A4", "old41"},  {"B4", "old42"},
                           {"C4", "old43"},  {"A5", "old51"},
                           {"B5", "old52"},  {"C5", "old53"},
                           {"A10", "below"}};
    // A3 is missing because of the empty string. Rows 4 and 5, D2, E1 and A10 lie outside the
    // written rows or columns and keep their old values and types.
    QCOMPARE(cells, want);
    // After activate(2), only sheet2's part carries tabSelected.
    QCOMPARE(pyxlsx::Run(kSheetParts, {path}),
             QByteArray("xl/worksheets/sheet1.xml False\nxl/worksheets/sheet2.xml True\n"
                        "xl/worksheets/sheet3.xml False\n"));
    if (!format) {
        QCOMPARE(two["freeze"].toString(), QString());
        return;
    }
    QCOMPARE(two["freeze"].toString(), QString("A2"));
    QCOMPARE(two["bold"].toArray().toVariantList(), (QVariantList{"A1", "B1", "C1"}));
    // 3 rows × 3 columns gives 9 thin-bordered cells.
    QCOMPARE(two["thin"].toArray().size(), 9);
    const QJsonObject w = two["widths"].toObject();
    QVERIFY(w["B"].toDouble() > w["C"].toDouble());
    // The kept old23 counts for its column's width.
    QVERIFY(w["C"].toDouble() >= 8);
}

// Element prefixes, row and cell numbers left implied, empty rows: the
// merged sheet reads back as written.
void TestXlsxBook::mergedIntoHandMadeSheet() {
    // Merges into a hand-written sheet that openpyxl would never produce, to check that the row
    // parser follows the numbering rules.
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("hand.xlsx");
    // Elements use an x: prefix. The first row and its cells have no r, so they count as row 1
    // with A1 and B1. Row 3 is empty, and whitespace and a comment sit between rows. The
    // unnumbered row after row 3 is row 4, and its cell is D4.
    const char* const sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<x:dimension ref="A1:D4"/><x:sheetData>)"
        R"(<x:row><x:c t="inlineStr"><x:is><x:t>a1</x:t></x:is></x:c><x:c><x:v>2</x:v></x:c></x:row>)"
        "\n  "
        R"(<x:row r="3"/><!-- note --><x:row><x:c r="D4" t="inlineStr"><x:is><x:t>far &amp; away</x:t></x:is></x:c></x:row>)"
        R"(</x:sheetData></x:worksheet>)";
    QVERIFY(pyxlsx::Run(kMakeAround, {path, sheet}).startsWith("ok"));
    Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    QVERIFY2(b.beginRows(1, 2, false, &e), qPrintable(e));
    QVERIFY(b.appendRow({"h1", "h2"}, &e));
    // Row 2 has no old row. nullopt in column A leaves A2 missing, and b2 goes to B2.
    QVERIFY(b.mergeRow({std::nullopt, QString("b2")}, &e));
    // QString() is empty, so B3 gets no cell while c3 goes to A3.
    QVERIFY(b.mergeRow({QString("c3"), QString()}, &e));
    QVERIFY2(b.endRows(&e), qPrintable(e));
    QVERIFY2(b.save(path, &e), qPrintable(e));
    const QJsonObject cells = pyxlsx::Dump(path)["P"].toObject()["cells"].toObject();
    const QJsonObject want{
        {"A1", "h1"}, {"B1", "h2"}, {"B2", "b2"}, {"A3", "c3"}, {"D4", "far & away"}};
    // The old number in B1 is replaced by h2, and D4, outside the block, keeps its text with the
    // &amp; entity decoded.
    QCOMPARE(cells, want);
    const QByteArray dimension = pyxlsx::Run(R"py(
import sys, zipfile, re
print(re.search(r'dimension ref="([^"]*)"', zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml").decode()).group(1))
)py",
                                             {path});
    // Every written cell lies inside A1:D4, so the dimension element keeps its old range.
    QCOMPARE(dimension, QByteArray("A1:D4\n"));
}

// Each row describes a sheet a merge must refuse: the sheetData content, what follows sheetData,
// the relationships part, and text the error message must contain.
void TestXlsxBook::mergeRefusesWhatItWouldBreak_data() {
    QTest::addColumn<QString>("rows");    // the sheetData's content
    QTest::addColumn<QString>("after");   // what follows it
    QTest::addColumn<QString>("rels");    // the sheet's relationships
    QTest::addColumn<QString>("reason");  // a part of the message
    const QString two = R"(<row r="2"><c r="B2"><v>1</v></c></row>)";
    const QString table = R"(<tableParts count="1"><tablePart r:id="rId9"/></tableParts>)";
    QTest::newRow("table")
        << two << table
        << R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" Target="../tables/table1.xml"/></Relationships>)"
        << "テーブル";
    // A tablePart whose relationships part is missing is refused the same way as a complete table.
    QTest::newRow("table, relationship missing") << two << table << ""
                                                 << "テーブル";
    // Row 5 comes before row 2.
    QTest::newRow("rows out of order") << R"(<row r="5"/>)" + two << ""
                                       << ""
                                       << "順序";
    // The <v> element is closed by </c>.
    QTest::newRow("mismatched tags") << R"(<row r="1"><c r="A1"><v>1</c></row>)"
                                     << ""
                                     << ""
                                     << "シート「P」";
    // The rows end inside a cell tag; for this row the test also drops the closing tags of the
    // sheet.
    QTest::newRow("cut short") << R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r)"
                               << ""
                               << ""
                               << "シート「P」";
    // B2 defines a shared formula inside the A1:C3 block that the merge would overwrite, and the
    // message names B2.
    QTest::newRow("shared formula in the block")
        << R"(<row r="2"><c r="B2"><f t="shared" ref="B2:B3" si="0">A2*2</f><v>2</v></c></row>)"
           R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>4</v></c></row>)"
        << ""
        << ""
        << "B2";
}

// A sheet whose rows cannot be merged is refused with its reason, and the
// file stays as it was.
void TestXlsxBook::mergeRefusesWhatItWouldBreak() {
    QFETCH(QString, rows);
    QFETCH(QString, after);
    QFETCH(QString, rels);
    QFETCH(QString, reason);
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("refused.xlsx");
    QString sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<sheetData>)" +
        rows + "</sheetData>" + after + "</worksheet>";
    // The "cut short" sheet is only an opening worksheet and sheetData followed by the rows, so
    // the XML ends in the middle of a tag.
    if (QTest::currentDataTag() == QByteArray("cut short"))
        sheet = R"(<worksheet><sheetData>)" + rows;
    QStringList args = {path, sheet};
    // An empty rels value leaves out the relationships part, because kMakeAround writes it only
    // when a third argument is given.
    if (!rels.isEmpty()) args << rels;
    QVERIFY(pyxlsx::Run(kMakeAround, args).startsWith("ok"));
    const QByteArray before = Hash(path);
    Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    // The refusal may come from beginRows, from any appendRow or from endRows. The chain stops at
    // the first false, and e keeps that call's message.
    bool written = b.beginRows(1, 3, true, &e);
    for (int r = 1; written && r <= 3; ++r) written = b.appendRow({"x", "y", "z"}, &e);
    if (written) written = b.endRows(&e);
    QVERIFY(!written);
    QVERIFY2(e.contains(reason), qPrintable(e));
    // Nothing was saved, so the file keeps its bytes.
    QCOMPARE(Hash(path), before);
}

// Old rows past what one read or write buffer holds, before, inside and
// after the written block, come out complete and in order.
void TestXlsxBook::largeMerge() {
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("bigold.xlsx");
    QString e;
    {
        Workbook b;
        b.createNew();
        QVERIFY(b.beginRows(1, 4, false, &e));
        for (int r = 1; r <= 40000; ++r) {
            const QString n = QString::number(r);
            // Column B's "" writes no cell, so none of the old rows has anything in B.
            QVERIFY(b.appendRow({"旧" + n, "", "old\n" + n, n}, &e));
        }
        QVERIFY(b.endRows(&e));
        QVERIFY(b.save(path, &e));
    }
    Workbook b;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    // Only columns A and B are in the block, so C and D keep their old values in every row.
    QVERIFY2(b.beginRows(1, 2, false, &e), qPrintable(e));
    for (int r = 1; r <= 25000; ++r) {
        const QString n = QString::number(r);
        // Odd rows pass nullopt for B and keep the missing cell (None); even rows write "x" + n.
        QVERIFY(b.mergeRow({"新" + n, r % 2 ? std::optional<QString>() : "x" + n}, &e));
    }
    QVERIFY2(b.endRows(&e), qPrintable(e));
    QVERIFY2(b.save(path, &e), qPrintable(e));
    const QByteArray got = pyxlsx::Run(R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True).active
rows = list(ws.iter_rows(values_only=True))
print(len(rows), rows[0], rows[1], rows[24999], rows[25000], rows[-1])
)",
                                       {path});
    // rows[24999] is the last merged row and rows[25000] is the first row left untouched, 旧25001;
    // all 40000 rows remain.
    QCOMPARE(QString::fromUtf8(got).trimmed(),
             QString("40000 ('新1', None, 'old\\n1', '1') ('新2', 'x2', 'old\\n2', '2') "
                     "('新25000', 'x25000', 'old\\n25000', '25000') "
                     "('旧25001', None, 'old\\n25001', '25001') "
                     "('旧40000', None, 'old\\n40000', '40000')"));
}

// Parts nobody writes to are copied across as they are stored, not unpacked
// and packed again; a sheet that only loses its selection is rewritten.
void TestXlsxBook::untouchedPartsCopiedAsStored() {
    if (!haveOpenpyxl()) QSKIP("python3-openpyxl is not installed");
    const QString path = dir_->filePath("stored.xlsx");
    QVERIFY(pyxlsx::Run(kMakeExisting, {path}).startsWith("ok"));
    // Rewrites the archive so each entry with "sheet" in its name is stored uncompressed and the
    // rest deflated, and marks sheet1 as tabSelected.
    const char* const store = R"(
import sys, zipfile, shutil
src = zipfile.ZipFile(sys.argv[1])
items = [(i, src.read(i.filename)) for i in src.infolist()]
src.close()
out = zipfile.ZipFile(sys.argv[1], "w")
for i, data in items:
    i.compress_type = zipfile.ZIP_STORED if "sheet" in i.filename else zipfile.ZIP_DEFLATED
    if i.filename == "xl/worksheets/sheet1.xml":
        data = data.replace(b"<sheetView ", b'<sheetView tabSelected="1" ', 1)
    out.writestr(i, data)
out.close()
print("ok")
)";
    QVERIFY(pyxlsx::Run(store, {path}).startsWith("ok"));
    const char* const parts = R"(
import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
for i in sorted(z.infolist(), key=lambda i: i.filename):
    if i.filename.startswith("xl/worksheets/sheet"):
        print(i.filename, i.compress_type, hashlib.sha256(z.read(i.filename)).hexdigest()[:12])
)";
    // Splitting on '\n' leaves an empty last entry after the final newline, so three sheet lines
    // give 4 entries and four give 5.
    const QList<QByteArray> before = pyxlsx::Run(parts, {path}).split('\n');
    QCOMPARE(before.size(), 4);
    Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    const int added = b.addSheet();
    QVERIFY(b.beginRows(added, 1, false, &e));
    QVERIFY(b.appendRow({"new"}, &e));
    QVERIFY(b.endRows(&e));
    QVERIFY(b.activate(added, &e));
    QVERIFY2(b.save(path, &e), qPrintable(e));
    const QList<QByteArray> after = pyxlsx::Run(parts, {path}).split('\n');
    QCOMPARE(after.size(), 5);
    // sheet1 loses its tabSelected, so it is rewritten and comes back deflated (zipfile type 8)
    // rather than stored.
    QVERIFY2(after[0].startsWith("xl/worksheets/sheet1.xml 8 "), after[0].constData());
    QCOMPARE(after[1], before[1]);  // unchanged: still stored, same bytes
    QCOMPARE(after[2], before[2]);
    QCOMPARE(pyxlsx::Run(kSheetParts, {path}),
             QByteArray("xl/worksheets/sheet1.xml False\nxl/worksheets/sheet2.xml False\n"
                        "xl/worksheets/sheet3.xml False\nxl/worksheets/sheet4.xml True\n"));
    QCOMPARE(pyxlsx::Dump(path)["一"].toObject()["cells"].toObject()["A1"].toString(),
             QString("first sheet"));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI. The moc include
// supplies the meta-object for TestXlsxBook, since the class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestXlsxBook)
#include "tst_xlsxbook.moc"
