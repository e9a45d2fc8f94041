/*
 * Qt Test cases for the spreadsheet grid (SpreadGrid and its SpreadModel) and for the form helpers
 * around it. The cases cover sorting, row deletion, clipboard copy, column widths kept in the
 * settings file, item-data lookup, blank handling, message boxes and Japanese Qt texts. SortSpread
 * keeps one sort direction for the whole process, so init resets it before every case. The Fill
 * and Column helpers write and read 1-based cells. Cell texts and sizes go through the grid, while
 * the fill tests drive the model directly: between beginFill and endFill the model holds back what
 * views hear, then reports all the new rows at once.
 */
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLibraryInfo>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "appinfo.h"
#include "formsupport.h"
#include "gridlayout.h"
#include "ini.h"
#include "messages.h"
#include "routines.h"
#include "spreadgrid.h"
#include "widgetroutines.h"

using namespace qlt;

class TestGrid : public QObject {
    Q_OBJECT
private slots:
    // The sort direction is shared by every grid. Without the reset, a case's first SortSpread
    // could run descending because of an earlier case.
    void init() { ResetSortOrder(); }
    void modelIsConsistent();
    void sortAlternatesAcrossGrids();
    void sortOfEmptyGridKeepsDirection();
    void sortBlockUsesUpToThreeKeys();
    void deleteRowMovesRowsUp();
    void copiesSelectedBlock();
    void colWidthsSurviveNewColumns();
    void itemDataText();
    void nullToBlank_data();
    void nullToBlank();
    void errorBoxText();
    void qtTextsInJapanese();
    void hundredThousandRows();
    void fillTellsViewsOnce_data();
    void fillTellsViewsOnce();
    void longCellsKeepTheirPlace_data();
    void longCellsKeepTheirPlace();
};

namespace {
// The column count comes from the first row, so every row should be as wide as it. The grid is
// sized before any text is written, and the 0-based list indices become 1-based cells through r +
// 1 and c + 1.
void Fill(SpreadGrid& g, const QList<QStringList>& rows) {
    g.setMaxCols(rows.value(0).size());
    g.setMaxRows(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c) g.setText(r + 1, c + 1, rows[r][c]);
}
// Reads rows 1 through maxRows of one 1-based column, in row order.
QStringList Column(const SpreadGrid& g, int col) {
    QStringList out;
    for (int r = 1; r <= g.maxRows(); ++r) out << g.text(r, col);
    return out;
}
}  // namespace

// The tester checks every signal and count the model reports. Shrinking the row count keeps the
// rows that remain, but shrinking to one column and growing back leaves column 2 empty.
void TestGrid::modelIsConsistent() {
    SpreadModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.setMaxCols(3);
    m.setMaxRows(500);
    m.setText(2, 2, "x");
    m.setMaxRows(2);
    QCOMPARE(m.text(2, 2), QString("x"));
    QCOMPARE(m.text(3, 2), QString());  // outside: reads ""
    m.setMaxCols(1);
    m.setMaxCols(3);
    QCOMPARE(m.text(2, 2), QString());
}

// Flag 0 means sort. The first sort ascends and compares numbers as numbers, giving 1, 2, 10
// rather than 1, 10, 2. The second sort flips to descending, and sorting the other grid flips the
// shared direction back to ascending.
void TestGrid::sortAlternatesAcrossGrids() {
    SpreadGrid a, b;
    Fill(a, {{"2", "b"}, {"10", "a"}, {"1", "c"}});
    Fill(b, {{"y"}, {"x"}, {"z"}});
    SortSpread(&a, 1, 0);
    QCOMPARE(Column(a, 1), QStringList({"1", "2", "10"}));  // numbers as numbers
    QCOMPARE(Column(a, 2), QStringList({"c", "b", "a"}));   // whole rows move
    SortSpread(&a, 1, 0);
    QCOMPARE(Column(a, 1), QStringList({"10", "2", "1"}));
    SortSpread(&b, 1, 0);  // the direction is shared: ascending again
    QCOMPARE(Column(b, 1), QStringList({"x", "y", "z"}));
    SortSpread(&a, 2, 1);  // flag not 0: nothing
    QCOMPARE(Column(a, 1), QStringList({"10", "2", "1"}));
    QCOMPARE(SortOrder(), 1);
}

// Sorting a grid without rows leaves SortOrder at 0, so the next real sort still ascends.
void TestGrid::sortOfEmptyGridKeepsDirection() {
    SpreadGrid empty, g;
    empty.setMaxCols(2);
    Fill(g, {{"b"}, {"a"}});
    SortSpread(&empty, 1, 0);
    QCOMPARE(SortOrder(), 0);
    SortSpread(&g, 1, 0);
    QCOMPARE(Column(g, 1), QStringList({"a", "b"}));
}

// Keys are columns 1, 2 and 3 with orders 2, 1 and 1, where 2 descends and 1 ascends. The rows
// (1,b,x), (1,a,y), (0,c,z), (1,a,w) become (1,a,w), (1,a,y), (1,b,x), (0,c,z): the 1s come before
// 0, then a before b, then w before y.
void TestGrid::sortBlockUsesUpToThreeKeys() {
    SpreadGrid g;
    Fill(g, {{"1", "b", "x"}, {"1", "a", "y"}, {"0", "c", "z"}, {"1", "a", "w"}});
    SortSpreadBlock(&g, 1, 1, 3, 4, {1, 2, 3}, {2, 1, 1}, 3);
    QCOMPARE(Column(g, 3), QStringList({"w", "y", "x", "z"}));
    // Only rows 2..3 of the block move.
    SortSpreadBlock(&g, 1, 2, 3, 3, {3}, {2}, 1);
    // Rows 2 and 3 already descend by column 3 (y then x), so they stay.
    QCOMPARE(Column(g, 3), QStringList({"w", "y", "x", "z"}));
    SortSpreadBlock(&g, 1, 2, 3, 3, {3}, {1}, 1);
    // Ascending by column 3 swaps the block's two rows to x then y, while rows 1 and 4 stay put.
    QCOMPARE(Column(g, 3), QStringList({"w", "x", "y", "z"}));
}

// deleteRow shifts the rows below upward but keeps the row count, so the caller drops the leftover
// last row itself.
void TestGrid::deleteRowMovesRowsUp() {
    SpreadGrid g;
    Fill(g, {{"a"}, {"b"}, {"c"}});
    g.deleteRow(1);
    g.setMaxRows(g.maxRows() - 1);
    QCOMPARE(Column(g, 1), QStringList({"b", "c"}));
}

void TestGrid::copiesSelectedBlock() {
    SpreadGrid g;
    Fill(g, {{"a", "b", "c"}, {"d", "e\r\nf", "g"}, {"h", "i", "j"}});
    g.show();
    // Model indices are 0-based: (0,1) to (1,2) selects rows 1 and 2, columns 2 and 3.
    g.selectionModel()->select(QItemSelection(g.model()->index(0, 1), g.model()->index(1, 2)),
                               QItemSelectionModel::Select);
    g.setFocus();
    QTest::keyClick(&g, Qt::Key_C, Qt::ControlModifier);
    // Columns are joined by tabs and rows by a lone \n, while a cell's own CRLF is copied as it
    // stands.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("b\tc\ne\r\nf\tg"));
    g.setRowMode(true);
    g.setActiveCell(3, 1);
    // In row mode the active cell's whole row is the selection, whatever column the cell is in.
    QCOMPARE(g.selectedText(), QString("h\ti\tj"));  // row mode: the whole row
}

void TestGrid::colWidthsSurviveNewColumns() {
    QTemporaryDir dir;
    // Points the settings file into the temporary folder so saved widths land there and vanish
    // with it.
    SetProgramFolder(dir.path());
    SpreadGrid g;
    g.setMaxCols(2);
    g.setColWidth(1, 120);
    g.setColWidth(2, 80);
    SaveColWidth("【問合せ】データ検索", &g);
    // Each column is stored under the section as key COLn.
    QCOMPARE(GetIni(SettingsFilePath(), "【問合せ】データ検索", "COL2"), QString("80"));

    SpreadGrid wider;
    wider.setMaxCols(3);
    wider.setColWidth(3, 55);
    // Overwrites the saved COL1 with text that is not a number.
    PutIni(SettingsFilePath(), "【問合せ】データ検索", "COL1", "X");
    // Loading applies only stored, readable entries. Column 2 gets 80, column 3 has no entry and
    // keeps 55, and "X" for column 1 does not give 120.
    LoadColWidth("【問合せ】データ検索", &wider);
    QCOMPARE(wider.colWidth(2), 80.0);
    QCOMPARE(wider.colWidth(3), 55.0);    // not stored: keeps its width
    QVERIFY(wider.colWidth(1) != 120.0);  // "X" is not a width
    // Clears the program folder so later cases do not write into a removed directory.
    SetProgramFolder(QString());
}

// GetItemDataText returns the text of the item whose data equals the value, and an empty string
// when none does. Combo items carry their data directly and list items under Qt::UserRole.
void TestGrid::itemDataText() {
    QComboBox combo;
    combo.addItem("住宅", 7);
    combo.addItem("賃貸", 9);
    combo.addItem("なし");
    QCOMPARE(GetItemDataText(&combo, 9), QString("賃貸"));
    QCOMPARE(GetItemDataText(&combo, 8), QString());
    // The third item has no data, and a missing value does not match 0.
    QCOMPARE(GetItemDataText(&combo, 0), QString());  // no item data is not 0
    QListWidget list;
    auto* item = new QListWidgetItem("分譲", &list);
    item->setData(Qt::UserRole, 3);
    QCOMPARE(GetItemDataText(&list, 3), QString("分譲"));
    QCOMPARE(GetItemDataText(&list, 4), QString());
}

// Null, empty and ASCII-space-only values become a single space. Other texts lose only ASCII
// spaces at their ends, so a full-width space or a tab stays.
void TestGrid::nullToBlank_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("null") << QVariant() << " ";
    QTest::newRow("empty") << QVariant(QString("")) << " ";
    QTest::newRow("blanks") << QVariant(QString("   ")) << " ";
    QTest::newRow("trimmed") << QVariant(QString("  word  ")) << "word";
    QTest::newRow("full-width blank stays")
        << QVariant(QString("\u3000語\u3000")) << "\u3000語\u3000";
    QTest::newRow("tab is not a blank") << QVariant(QString("\tx")) << "\tx";
}

void TestGrid::nullToBlank() {
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QCOMPARE(NullToBlank(value), expected);
}

void TestGrid::qtTextsInJapanese() {
    // The case is skipped rather than failed where Qt's Japanese catalogue is absent.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ja.qm"))
        QSKIP("Qt's Japanese translations are not installed");
    QVERIFY(InstallQtJapanese());
    // The standard buttons under a message box read as the message does.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QString("はい(&Y)"));
    // DateLocale names weekdays in Japanese.
    QCOMPARE(DateLocale().toString(QDate(2026, 12, 12), "dddd"), QString("土曜日"));
}

void TestGrid::errorBoxText() {
    // The recorder captures each message call and its scripted answers in place of showing real
    // boxes.
    MessageRecorder rec;
    // ShowErr must clear a wait cursor, checked below, so the box is not shown under an hourglass.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // An error with an empty description still gives the bare prefix.
    ShowErr(Error{5, QString()});
    ShowErr(QString("ディスクがいっぱいです。"));
    QCOMPARE(rec.calls.size(), 2);
    QCOMPARE(rec.calls[0].text, QString("エラー："));
    QCOMPARE(rec.calls[1].text, QString("エラー：ディスクがいっぱいです。"));
    QCOMPARE(rec.calls[0].icon, MsgIcon::Critical);
    QCOMPARE(rec.calls[0].caption, QString("Quillet"));
    QVERIFY(!QApplication::overrideCursor());
    ShowWarn("なぜか？");
    QCOMPARE(rec.calls[2].icon, MsgIcon::Exclamation);
    rec.answers << MsgAnswer::Yes;
    QCOMPARE(AskYesNo("?"), MsgAnswer::Yes);
    // Scripted answers are used up in order, and No comes back once none remain.
    QCOMPARE(AskYesNo("?"), MsgAnswer::No);                             // no scripted answer left
    QCOMPARE(ShowOpenDialog(nullptr, "Excel|*.xlsx", "/"), QString());  // cancelled
}

// The grid has 100,000 rows of 45 columns, with every 997th row filled. Row 99701 is 1 + 100 ×
// 997, so it holds text and moves to 99700 when row 1 is deleted.
void TestGrid::hundredThousandRows() {
    SpreadGrid g;
    g.resize(800, 600);
    g.setMaxCols(45);
    g.setMaxRows(100000);
    for (int r = 1; r <= 100000; r += 997) g.setText(r, 45, QString::number(r));
    g.show();
    g.setActiveCell(99999, 45);
    QCOMPARE(g.activeRow(), 99999);
    QCOMPARE(g.text(99701, 45), QString("99701"));
    g.deleteRow(1);
    QCOMPARE(g.text(99700, 45), QString("99701"));
}

void TestGrid::fillTellsViewsOnce_data() {
    QTest::addColumn<int>("before");  // rows the grid had
    QTest::addColumn<int>("found");
    QTest::newRow("grows past the first 500") << 0 << 1234;
    QTest::newRow("fewer than the 500 set first") << 0 << 3;
    QTest::newRow("shrinks a fuller grid") << 2000 << 7;
}

// Rows set while filling reach the view in one insertion (or removal) and one
// change, and the model stays consistent for a view throughout.
void TestGrid::fillTellsViewsOnce() {
    QFETCH(int, before);
    QFETCH(int, found);
    SpreadGrid g;
    SpreadModel* m = g.spreadModel();
    QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    g.setMaxCols(3);
    g.setMaxRows(before);
    QSignalSpy inserted(m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    // From here the model keeps the view's picture unchanged until endFill.
    m->beginFill();
    // Rows grow in steps of 500, as for a reader that does not know the final count.
    g.setMaxRows(500);
    for (int r = 1; r <= found; ++r) {
        // At r = 500 the grid grows to 1000, so the check below, (r / 500 + 1) * 500, holds for
        // every r: 499 gives 500 and 500 gives 1000.
        if (r % 500 == 0) g.setMaxRows(g.maxRows() + 500);
        // The fourth cell is beyond the grid's columns and is dropped.
        const QString a = QString::number(r), b = QStringLiteral("名前%1").arg(r);
        // The row comes as one string plus each cell's end offset. For r = 12, "12" and "名前12"
        // give ends 2, 6, 8 and 9, which yield the cells "12", "名前12", "東京" and "x".
        m->setRowCells(r, a + b + QStringLiteral("東京x"),
                       {quint32(a.size()), quint32(a.size() + b.size()),
                        quint32(a.size() + b.size() + 2), quint32(a.size() + b.size() + 3)});
        QCOMPARE(g.maxRows(), (r / 500 + 1) * 500);
    }
    g.setMaxRows(found);
    // Until endFill the view still sees the row count from before the fill.
    QCOMPARE(m->rowCount(), before);  // the view has heard nothing yet
    m->endFill();
    QCOMPARE(m->rowCount(), found);
    // One insertion when the grid grows and one removal when it shrinks. dataChanged fires once
    // only when there were old rows whose contents were replaced: 2000 rows cut to 7 give a
    // removal and a change.
    QCOMPARE(inserted.size() + removed.size(), 1);
    QCOMPARE(changed.size(), before > 0 ? 1 : 0);
    QCOMPARE(g.text(found, 1), QString::number(found));
    QCOMPARE(g.text(found, 2), QStringLiteral("名前%1").arg(found));
    QCOMPARE(g.text(found, 3), QStringLiteral("東京"));
    QCOMPARE(g.text(found, 4), QString());
    g.show();
    g.setActiveCell(found, 3);
    QCOMPARE(g.activeRow(), found);
    // The row stays editable cell by cell after a fill.
    g.setText(found, 2, QStringLiteral("変更"));
    QCOMPARE(g.text(found, 2), QStringLiteral("変更"));
    QCOMPARE(g.text(found, 3), QStringLiteral("東京"));
}

// Lengths sit on either side of the step between 0x7fff and 0x8000 characters, plus empty and
// 200,000.
void TestGrid::longCellsKeepTheirPlace_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("longest short") << 0x7fff;
    QTest::newRow("shortest long") << 0x8000;
    QTest::newRow("memo") << 200000;
}

// Cells of any length, filled, edited and cut back by a column count,
// keep their neighbours' texts.
void TestGrid::longCellsKeepTheirPlace() {
    QFETCH(int, length);
    SpreadModel m;
    m.setMaxCols(3);
    m.setMaxRows(2);
    const QString big(length, QChar(u'あ'));
    m.setRowTexts(1, {QStringLiteral("a"), big, QStringLiteral("c")});
    // With length 2 the text is "ああbああ" and the ends are 2, 3 and 5.
    m.setRowCells(2, big + u'b' + big,
                  {quint32(length), quint32(length + 1), quint32(2 * length + 1)});
    QCOMPARE(m.text(1, 2), big);
    QCOMPARE(m.text(1, 3), QString("c"));
    QCOMPARE(m.text(2, 1), big);
    QCOMPARE(m.text(2, 2), QString("b"));
    QCOMPARE(m.text(2, 3), big);
    // Writing one long cell must not shift its neighbours in the same row.
    m.setText(1, 1, big);
    m.setText(2, 2, big);
    QCOMPARE(m.text(1, 1), big);
    QCOMPARE(m.text(1, 2), big);
    QCOMPARE(m.text(1, 3), QString("c"));
    QCOMPARE(m.text(2, 2), big);
    QCOMPARE(m.text(2, 3), big);
    // Cutting to two columns drops column 3, so it reads empty once regrown, while column 2
    // survives.
    m.setMaxCols(2);
    m.setMaxCols(3);
    QCOMPARE(m.text(2, 2), big);
    QCOMPARE(m.text(2, 3), QString());
    // Writing into the regrown column leaves the long first cell intact.
    m.setText(2, 3, QStringLiteral("z"));
    QCOMPARE(m.text(2, 1), big);
    QCOMPARE(m.text(2, 3), QString("z"));
}

QTEST_MAIN(TestGrid)
#include "tst_grid.moc"
