// Prints time and peak memory (VmHWM) of the big-table paths over a generated
// table of N rows x 20 columns: export into a new workbook, into a new sheet
// of an existing workbook and into an existing sheet with rows; search into
// the record grid; sorting it. Each runs in a process of its own so that its
// peak is its own; the sqlite3 shell's time for the same SELECT is the reference.
// When built with libxlsxwriter, the same export written by its constant-memory
// mode (rows read through the sqlite3 C interface) is the export's reference.
//   bench_bigtables [ROWS ...]     (default 100000)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#ifdef QLT_HAVE_XLSXWRITER
#include <sqlite3.h>
#include <xlsxwriter.h>
#endif

#include "appinfo.h"
#include "database.h"
#include "frm08104.h"
#include "frm08105.h"
#include "gridlayout.h"
#include "schema.h"
#include "searchsql.h"
#include "sheetexport.h"
#include "spreadgrid.h"
#include "xlsxbook.h"

namespace {

// The table every mode reads and exports. MakeTable writes the same name as a literal inside its
// SQL, so a rename has to change both places.
const QString kTable = QStringLiteral("顧客情報");

// Reads VmHWM, the process's peak resident memory, from /proc/self/status. The value there is in
// kB, so dividing by 1024 gives MiB: "VmHWM:   204800 kB" gives 200. It returns 0 when the file
// can't be opened or has no such line.
double PeakMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024;
    return 0;
}

// 20 columns shaped like form mail: the five fixed ones, then names,
// addresses, numbers and multi-line memos.
bool MakeTable(const QString& folder, int rows) {
    qlt::Error e;
    // The delivered database files are created in the folder first, so the data database path
    // exists before open(). On any failure only false comes back; the Error filled in here is not
    // reported.
    if (!qlt::db::CreateDeliveredDatabases(folder, nullptr, &e)) return false;
    qlt::db::Connection data;
    if (!data.open(QDir(folder).filePath(qlt::DataDatabasePath()), &e)) return false;
    // The five fixed columns come first and ID is the first of them. The export mode in RunOne
    // drops the first catalog column, so ID stays out of the sheet.
    QString create = QStringLiteral(
        "CREATE TABLE 顧客情報 (ID TEXT PRIMARY KEY, 登録日時 DATETIME, 更新日時 DATETIME, "
        "メールの種類 INTEGER, メールの件名 TEXT");
    const QStringList names = {"お名前",       "フリガナ", "会社名", "郵便番号",         "住所",
                               "TEL",          "携帯電話", "FAX",    "メールアドレス",   "年齢",
                               "入居予定人数", "物件名",   "希望日", "お問い合わせ内容", "備考"};
    // The 15 names plus the five fixed columns make 20 columns. The insert below has 20
    // placeholders and each row list has 20 values, so a new name needs both a placeholder and a
    // value.
    for (const QString& n : names) create += QStringLiteral(", ") + n + QStringLiteral(" TEXT");
    create += u')';
    // Dropping first lets a rerun over the same folder start from an empty table. All the inserts
    // then share one transaction, which is committed once after the loop.
    if (!data.execute(QStringLiteral("DROP TABLE IF EXISTS 顧客情報"), {}, &e) ||
        !data.execute(create, {}, &e) || !data.beginTrans(&e))
        return false;
    const QStringList family = {"山田", "佐藤", "鈴木", "高橋", "田中", "伊藤"};
    const QStringList places = {"東京都渋谷区神宮前", "大阪府大阪市北区梅田",
                                "愛知県名古屋市中区栄"};
    const QStringList sentences = {"駅からの距離を教えてください。", "駐車場の空きはありますか？",
                                   "ペット可の物件を探しています。", "見学を希望します。"};
    QString insert = QStringLiteral("INSERT INTO 顧客情報 VALUES (?");
    // One placeholder plus 19 more gives 20, one for each column.
    for (int i = 1; i < 20; ++i) insert += QStringLiteral(", ?");
    insert += u')';
    // The fixed seed makes every run build the same table for the same row count. Each next()
    // advances a 32-bit state (unsigned wrap-around is defined) and returns bits 16 to 30, a value
    // from 0 to 32767.
    quint32 seed = 1;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int r = 0; r < rows; ++r) {
        // The month cycles through 1 to 12, the day through 1 to 28 (valid in every month) and the
        // minute through 0 to 59, all zero-padded. For example, r = 13 gives "2024-02-14
        // 10:13:00".
        const QString day = QStringLiteral("2024-%1-%2 10:%3:00")
                                .arg(1 + r % 12, 2, 10, QChar(u'0'))
                                .arg(1 + r % 28, 2, 10, QChar(u'0'))
                                .arg(r % 60, 2, 10, QChar(u'0'));
        QString memo;
        // The count n is drawn once, from 1 to 4, and each sentence takes another draw. Joining
        // with CR LF makes the memo span several lines.
        for (quint32 k = 0, n = 1 + next() % 4; k < n; ++k)
            memo += (k ? QStringLiteral("\r\n") : QString()) + sentences[int(next() % 4)];
        const QString who = family[int(next() % 6)];
        // The values are in column order. The first one contains r, so the primary key never
        // repeats. The last column gets the memo only when r % 3 == 0 and is empty otherwise. A
        // braced list is evaluated left to right, so the sequence of next() draws is fixed.
        const QVariantList v = {QStringLiteral("<%1.%2@mail.example.jp>").arg(r).arg(next()),
                                day,
                                day,
                                int(1 + next() % 4),
                                QStringLiteral("【資料請求】お問い合わせ %1").arg(r),
                                who + QStringLiteral("太郎"),
                                QStringLiteral("ヤマダタロウ"),
                                QStringLiteral("㈱サンプル商事"),
                                QStringLiteral("150-%1").arg(next() % 10000, 4, 10, QChar(u'0')),
                                places[int(next() % 3)] + QString::number(next() % 50),
                                QStringLiteral("03-%1-%2").arg(next() % 10000).arg(next() % 10000),
                                QStringLiteral("090-%1-%2").arg(next() % 10000).arg(next() % 10000),
                                QStringLiteral("03-1234-5678"),
                                QStringLiteral("user%1@example.jp").arg(r),
                                QString::number(20 + next() % 50),
                                QString::number(1 + next() % 5),
                                QStringLiteral("サンプルレジデンス３０２号室"),
                                QStringLiteral("2024/05/01"),
                                memo,
                                r % 3 ? QString() : memo};
        if (!data.execute(insert, v, &e)) return false;
    }
    return data.commitTrans(&e);
}

// The SELECT over the whole table, with both lists empty. The sqlite3 shell reference, the export
// and the libxlsxwriter path all run it, so they read the same rows.
qlt::search::SearchStatement AllRows() { return qlt::search::BuildSearchSql(kTable, {}, {}); }

#ifdef QLT_HAVE_XLSXWRITER
// The export's sheet as libxlsxwriter writes it in constant-memory mode: the
// same columns, texts, bold bordered heading, bordered wrapped body and
// frozen heading (no fitted widths: that mode cannot go back to them).
bool XlsxwriterExport(const QString& db, const QString& out, int* rows) {
    sqlite3* con = nullptr;
    sqlite3_stmt* st = nullptr;
    // The database is opened read-only. If opening or preparing fails, the function returns before
    // any workbook exists.
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &con, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(con, AllRows().sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        return false;
    // In constant-memory mode libxlsxwriter writes each row out once a later row starts. Rows must
    // therefore go in ascending order, which is why the heading row is written before the loop.
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(QFile::encodeName(out).constData(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_border(head, LXW_BORDER_THIN);
    format_set_align(head, LXW_ALIGN_VERTICAL_TOP);
    lxw_format* body = workbook_add_format(wb);
    format_set_border(body, LXW_BORDER_THIN);
    format_set_align(body, LXW_ALIGN_VERTICAL_TOP);
    format_set_text_wrap(body);
    // Freezes row 0 so the heading stays in view while scrolling.
    worksheet_freeze_panes(ws, 1, 0);
    // Statement column 0 is skipped and statement column c goes to sheet column c - 1, so column 1
    // lands in column A. Column names are available before the first step, so the heading can be
    // written first.
    const int k = sqlite3_column_count(st);
    for (int c = 1; c < k; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c - 1), sqlite3_column_name(st, c), head);
    // One buffer is reused for every cell.
    std::string text;
    lxw_row_t r = 0;
    // r counts data rows from 1, below the heading in row 0. After the loop it is the number of
    // rows written.
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++r;
        for (int c = 1; c < k; ++c) {
            const std::string_view name = sqlite3_column_name(st, c);
            // sqlite3_column_text returns null for SQL NULL; null and empty text both become
            // empty.
            const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            text = v ? v : "";
            // The mail type is written as its integer. This matches the mailTypeName in RunOne,
            // which returns the id as text.
            if (name == "メールの種類") {
                text = v ? std::to_string(sqlite3_column_int(st, c)) : "";
            } else if (name == "登録日時" || name == "更新日時") {
                // Dates keep their first ten characters, with '-' turned into '/'. For example,
                // "2024-02-14 10:13:00" becomes "2024/02/14".
                text = text.substr(0, 10);
                std::replace(text.begin(), text.end(), '-', '/');
            } else {
                // Erases the CR of each CR LF pair, so the line breaks in a cell are bare LFs.
                // Each search restarts from the beginning, so every pair is removed.
                for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
            }
            // Empty text or a single space becomes a blank cell that still carries the bordered
            // body format.
            if (text.empty() || text == " ")
                worksheet_write_blank(ws, r, lxw_col_t(c - 1), body);
            else
                worksheet_write_string(ws, r, lxw_col_t(c - 1), text.c_str(), body);
        }
    }
    *rows = int(r);
    // The statement is finalized and the connection closed before the workbook is closed.
    // workbook_close writes the file, and its result is what the function returns.
    sqlite3_finalize(st);
    sqlite3_close(con);
    return workbook_close(wb) == LXW_NO_ERROR;
}
#endif

// One measurement in this process; prints "seconds peakMiB rows".
int RunOne(const QString& mode, const QString& folder, const QString& book) {
    // Both databases are opened before the timer starts, so opening is untimed but still counts
    // toward the peak. Only the search modes read the control database.
    qlt::db::Connection data, control;
    qlt::Error e;
    if (!data.open(QDir(folder).filePath(qlt::DataDatabasePath()), &e) ||
        !control.open(QDir(folder).filePath(qlt::ControlDatabasePath()), &e))
        return 1;
    QElapsedTimer t;
    int rows = 0;
#ifdef QLT_HAVE_XLSXWRITER
    // This path reads rows through its own sqlite3 connection, so the connections above sit unused
    // here.
    if (mode == u"xlsxwriter") {
        t.start();
        if (!XlsxwriterExport(QDir(folder).filePath(qlt::DataDatabasePath()), book, &rows))
            return 1;
        // main splits this line on spaces and reads seconds, peak and rows in that order.
        std::printf("%.3f %.0f %d\n", t.elapsed() / 1000.0, PeakMiB(), rows);
        return 0;
    }
#endif
    // All three export modes share one job. They differ only in which workbook is written and
    // which sheet is the target.
    if (mode.startsWith(u"export")) {
        QStringList all;
        qlt::db::Catalog(data).columnNames(kTable, &all, &e);
        qlt::exporter::SheetExport job;
        job.columns = all.mid(1);
        job.statement = AllRows();
        job.autoFormat = true;
        // The mail type is written as its plain number, the same as the libxlsxwriter path writes
        // it.
        job.mailTypeName = [](int id) { return QString::number(id); };
        // Timing starts before the workbook is created or loaded. For export-added and
        // export-into, loading the existing book is therefore part of the measured time.
        t.start();
        qlt::xlsx::Workbook b;
        QString why;
        // Sheet 1 is the target for export-new and export-into. Those two modes load book.xlsx,
        // which exists only because export-new saved it in an earlier child run. Export-into
        // therefore writes over a sheet that already holds rows.
        int target = 1;
        if (mode == u"export-new") {
            b.createNew();
        } else if (!b.load(book, &why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        } else if (mode == u"export-added") {
            target = b.addSheet();
        }
        // Saving the book falls inside the timed span.
        if (!qlt::exporter::WriteSheet(b, target, data, job, &rows, &why) || !b.save(book, &why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
    } else {
        // The program folder is set to the generated one before the search form is built.
        qlt::SetProgramFolder(folder);
        qlt::search::Frm08104 search(control, data, kTable, QStringLiteral("検索"), QString());
        // load() runs before the timer, so only FuncSerch and the grid it fills are timed.
        search.load();
        t.start();
        if (!search.FuncSerch()) return 1;
        // The reported row count is the grid's maxRows after the search.
        qlt::SpreadGrid* grid = search.findChild<qlt::search::Frm08105*>()->grid();
        rows = grid->maxRows();
        // Sort mode runs the search first in the same process, then restarts the timer so only the
        // sort is reported. The search's memory still counts in this mode's peak.
        if (mode == u"sort") {
            t.restart();
            qlt::SortSpread(grid, 6, 0);  // お名前
        }
    }
    std::printf("%.3f %.0f %d\n", t.elapsed() / 1000.0, PeakMiB(), rows);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The offscreen platform lets widgets work without a display. It must be set before
    // QApplication reads it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // main launches itself with --one MODE FOLDER BOOK for each measurement. That branch runs a
    // single mode and prints one line.
    if (args.value(0) == u"--one") return RunOne(args.value(1), args.value(2), args.value(3));

    QList<int> sizes;
    // Arguments that are not numbers convert to 0 through toInt, which gives an empty table.
    for (const QString& a : args) sizes << a.toInt();
    if (sizes.isEmpty()) sizes << 100000;
    for (const int n : sizes) {
        QTemporaryDir dir;
        // Kept for profiling one path by hand: bench_bigtables --one MODE DIR BOOK.
        dir.setAutoRemove(qEnvironmentVariableIsEmpty("QLT_BENCH_KEEP"));
        // The directory is kept when QLT_BENCH_KEEP is set to a non-empty value.
        if (!dir.autoRemove()) std::printf("tables kept in %s\n", qPrintable(dir.path()));
        QElapsedTimer t;
        t.start();
        // The time to build the table is printed but is not part of any measurement.
        if (!MakeTable(dir.path(), n)) return 1;
        std::printf("%d rows x 20 columns (table made in %.1f s)\n", n, t.elapsed() / 1000.0);
        const QString db = QDir(dir.path()).filePath(qlt::DataDatabasePath());
        t.restart();
        QProcess sq;
        // The shell's output goes to the null device. Its time covers start-up, running the query
        // and writing the rows there.
        sq.setStandardOutputFile(QProcess::nullDevice());
        // Carriage returns in the SQL become spaces, and a semicolon is appended. The result is
        // passed to the shell as a single argument.
        sq.start(QStringLiteral("sqlite3"), {db, AllRows().sql.replace(u'\r', u' ') + u';'});
        // waitForFinished(-1) waits with no limit. If the shell cannot start, haveSqlite is false
        // and every ratio prints as 0.
        const bool haveSqlite = sq.waitForFinished(-1) && sq.exitCode() == 0;
        const double ref = t.elapsed() / 1000.0;
        if (haveSqlite)
            std::printf("  %-34s %8.3f s\n", "sqlite3 shell, same SELECT", ref);
        else
            std::printf("  sqlite3 shell not found (scripts/install-deps.sh installs it)\n");
        const QString book = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
        // The modes run in this order, and export-added and export-into depend on the book that
        // export-new saved before them. Only the libxlsxwriter run writes to lxw.xlsx instead.
        const QList<QPair<QString, QString>> runs = {
#ifdef QLT_HAVE_XLSXWRITER
            {"xlsxwriter", "libxlsxwriter constant memory"},
#endif
            {"export-new", "export, new workbook"},
            {"export-added", "export, new sheet of that workbook"},
            {"export-into", "export, into its sheet 1 (rows)"},
            {"search", "search into the record grid"},
            {"sort", "sort the grid by one column"}};
        // lxw stays 0 unless the libxlsxwriter run succeeded. In that case the comparison line
        // after export-new is not printed.
        double lxw = 0;
        for (const auto& [mode, title] : runs) {
            QProcess p;
            const QString out = mode == u"xlsxwriter"
                                    ? QDir(dir.path()).filePath(QStringLiteral("lxw.xlsx"))
                                    : book;
            // Each mode runs in a fresh child process of this same executable, so each VmHWM
            // belongs to that mode alone.
            p.start(app.applicationFilePath(), {QStringLiteral("--one"), mode, dir.path(), out});
            p.waitForFinished(-1);
            const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
            // A child that failed, or printed fewer than three fields, is reported with its stderr
            // and skipped.
            if (p.exitCode() != 0 || f.size() < 3) {
                std::printf("  %-34s failed: %s\n", qPrintable(title),
                            p.readAllStandardError().constData());
                continue;
            }
            const double s = f[0].toDouble();
            // The ratio divides by the shell's time: 1.2 s against 0.4 s prints 3.0x. It prints 0
            // when there is no shell reference.
            std::printf("  %-34s %8.3f s %6.0f MiB peak  (%s rows; %.1fx the sqlite3 shell)\n",
                        qPrintable(title), s, f[1].toDouble(), f[2].constData(),
                        haveSqlite && ref > 0 ? s / ref : 0.0);
            if (mode == u"xlsxwriter") lxw = s;
            if (mode == u"export-new" && lxw > 0)
                std::printf("  %-34s %8.2fx libxlsxwriter constant memory\n", "", s / lxw);
        }
    }
    return 0;
}
