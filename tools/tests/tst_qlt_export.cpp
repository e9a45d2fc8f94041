// qlt-export run on the delivered databases in a scratch working folder.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "database.h"
#include "delivereddatabases.h"
#include "xlsxbook.h"

using namespace qlt;

// Runs the built qlt-export program as a child process in a fresh scratch folder for each data
// row. It then compares the exit status, the one summary line on standard output and the cells of
// the workbook it wrote.
class TestQltExport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runs_data();
    void runs();

private:
    int run(const QStringList& args, QByteArray* out);
    // Created in init and deleted in cleanup, so each data row starts with new databases and no
    // o.xlsx.
    QTemporaryDir* dir_ = nullptr;
};

// The working directory is the scratch folder, so relative paths such as o.xlsx land there. A
// timeout after 60 seconds or a crash returns -1, which matches none of the expected statuses.
int TestQltExport::run(const QStringList& args, QByteArray* out) {
    QProcess p;
    p.setWorkingDirectory(dir_->path());
    p.start(QStringLiteral(QLT_EXPORT_PROGRAM), args);
    if (!p.waitForFinished(60000)) return -1;
    *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestQltExport::init() {
    dir_ = new QTemporaryDir;
    db::Connection control, data;
    Error e;
    // Opens the delivered databases inside the scratch folder; any failure text is shown as the
    // test message.
    QVERIFY2(testing::OpenDeliveredDatabases(dir_->path(), control, data, &e),
             qPrintable(e.description));
    // Mail type 7, named 資料請求, belongs to 問合せ. Rows 1 and 3 carry 7 and row 2 has none, so --type
    // 資料請求 finds two rows.
    QVERIFY(
        control.execute("INSERT INTO メールの種類 (ID, テーブル名, メールの種類, MailOrSubject) "
                        "VALUES (7, '問合せ', '資料請求', 1)",
                        {}, &e));
    // Row 3 holds a formula-like name that must come back as plain text, and a CRLF address that
    // the sheet must hold as a single \n.
    const QList<QVariantList> rows = {
        {"<1@x>", "2024-01-10 09:00:00", 7, "山田", "東京都渋谷区"},
        // A lone blank is an emptied field: an empty cell in the sheet.
        {"<2@x>", "2024-02-10 09:00:00", QVariant(), "佐藤", " "},
        {"<3@x>", "2024-03-10 09:00:00", 7, "=1+1", "東京都港区\r\n二行目"}};
    // 登録日時 and 更新日時 both get v[1]; the default-columns row expects these two columns first and the
    // date shown as 2024/01/10.
    for (const QVariantList& v : rows)
        QVERIFY2(
            data.execute("INSERT INTO 問合せ (ID, 登録日時, 更新日時, メールの種類, お名前, 住所) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {v[0], v[1], v[1], v[2], v[3], v[4]}, &e),
            qPrintable(e.description));
}

void TestQltExport::cleanup() { delete dir_; }

void TestQltExport::runs_data() {
    QTest::addColumn<int>("before");  // runs of the same export that come first
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("cells");  // sheet 'line' names, rows from 1, column A then B
    // The first six arguments; runs() repeats exactly these for its earlier runs through
    // args.mid(0, 6).
    const QStringList base = {"--table", "問合せ", "--out", "o.xlsx", "--columns", "お名前,住所"};
    QTest::newRow("all rows, new workbook")
        << 0 << base << 0 << "3 rows → o.xlsx (sheet 1)"
        << QStringList{"お名前", "住所", "山田", "東京都渋谷区",
                       "佐藤",   "",     "=1+1", "東京都港区\n二行目"};
    // One earlier run has already written o.xlsx with sheet 1, so this run appends sheet 2.
    QTest::newRow("second run adds a sheet")
        << 1 << base << 0 << "3 rows → o.xlsx (sheet 2)" << QStringList{"お名前", "住所", "山田"};
    // --where お名前=佐 keeps only 佐藤, and writing into sheet 1 again leaves just the header and that
    // row.
    QTest::newRow("into sheet 1 again")
        << 1 << base + QStringList{"--sheet", "1", "--where", "お名前=佐"} << 0
        << "1 rows → o.xlsx (sheet 1)" << QStringList{"お名前", "住所", "佐藤", ""};
    // The match is a substring match: 東京 is in the addresses of rows 1 and 3 but not in row 2's
    // single blank.
    QTest::newRow("where, contains")
        << 0 << base + QStringList{"--where", "住所=東京"} << 0 << "2 rows → o.xlsx (sheet 1)"
        << QStringList{"お名前", "住所", "山田", "東京都渋谷区"};
    QTest::newRow("mail type by name")
        << 0
        << QStringList{"--table", "問合せ",  "--out", "o.xlsx", "--columns", "メールの種類,お名前",
                       "--type",  "資料請求"}
        << 0 << "2 rows → o.xlsx (sheet 1)"
        << QStringList{"メールの種類", "お名前", "資料請求", "山田", "資料請求", "=1+1"};
    // Mixed separators in one range; only row 2, registered on 2024-02-10, falls between 02-01 and
    // 02-29.
    QTest::newRow("date range") << 0
                                << base + QStringList{"--from", "2024/02/01", "--to", "2024-02-29"}
                                << 0 << "1 rows → o.xlsx (sheet 1)"
                                << QStringList{"お名前", "住所", "佐藤"};
    // With no --to, everything from 02-11 on is kept, which is only row 3 (2024-03-10).
    QTest::newRow("open-ended date")
        << 0 << base + QStringList{"--from", "2024/02/11"} << 0 << "1 rows → o.xlsx (sheet 1)"
        << QStringList{"お名前", "住所", "=1+1"};
    // Even with no rows the header row is written; the third cell, A2, is empty.
    QTest::newRow("nothing found")
        << 0 << base + QStringList{"--where", "お名前=無"} << 0 << "0 rows → o.xlsx (sheet 1)"
        << QStringList{"お名前", "住所", ""};
    QTest::newRow("default columns")
        << 0 << QStringList{"--table", "問合せ", "--out", "o.xlsx"} << 0
        << "3 rows → o.xlsx (sheet 1)" << QStringList{"登録日時", "更新日時", "2024/01/10"};
    // After one earlier run the workbook has only sheet 1, so sheet 5 fails with 1. The next row
    // fails the same way when no workbook exists yet.
    QTest::newRow("no such sheet")
        << 1 << base + QStringList{"--sheet", "5"} << 1 << "" << QStringList();
    QTest::newRow("sheet of a new workbook")
        << 0 << base + QStringList{"--sheet", "2"} << 1 << "" << QStringList();
    QTest::newRow("unknown column")
        << 0 << base + QStringList{"--columns", "無い"} << 2 << "" << QStringList();
    QTest::newRow("unknown type") << 0 << base + QStringList{"--type", "無い"} << 2 << ""
                                  << QStringList();
    QTest::newRow("bad date") << 0 << base + QStringList{"--from", "2024/13/01"} << 2 << ""
                              << QStringList();
    QTest::newRow("where without =")
        << 0 << base + QStringList{"--where", "住所"} << 2 << "" << QStringList();
    QTest::newRow("no --out") << 0 << QStringList{"--table", "問合せ"} << 2 << "" << QStringList();
    QTest::newRow("no such table")
        << 0 << QStringList{"--table", "無い", "--out", "o.xlsx"} << 3 << "" << QStringList();
}

void TestQltExport::runs() {
    QFETCH(int, before);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, line);
    QFETCH(QStringList, cells);
    QByteArray out;
    for (int i = 0; i < before; ++i) QCOMPARE(run(args.mid(0, 6), &out), 0);
    const QString path = dir_->filePath("o.xlsx");
    QFile f(path);
    // The workbook's bytes before the run, or empty if there is none, so that a failed run can be
    // shown to have left it unchanged.
    const QByteArray old = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    f.close();
    QCOMPARE(run(args, &out), status);
    if (status != 0) {
        // A failed run leaves the workbook as it was, or makes none.
        QFile g(path);
        QCOMPARE(g.open(QIODevice::ReadOnly) ? g.readAll() : QByteArray(), old);
        return;
    }
    QCOMPARE(QString::fromUtf8(out).trimmed(), line);
    // Reads the sheet number from the summary: "3 rows → o.xlsx (sheet 2)" gives "2)" after "sheet
    // ", and chopped(1) leaves 2.
    const int sheet = line.section(QStringLiteral("sheet "), 1).chopped(1).toInt();
    xlsx::Workbook b;
    QString e;
    QVERIFY2(b.load(path, &e), qPrintable(e));
    // Cells are listed two to a row: entry i is at row 1 + i/2, column 1 + i%2, so i = 5 is row 3,
    // column B.
    for (int i = 0; i < cells.size(); ++i)
        QCOMPARE(b.cellText(sheet, 1 + i / 2, 1 + i % 2), cells[i]);
}

QTEST_GUILESS_MAIN(TestQltExport)
#include "tst_qlt_export.moc"
