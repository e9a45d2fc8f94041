// A substring search over N rows, texts matched as typed and with full-width
// and half-width forms alike, on a short column and on a multi-line memo:
//   bench_widthsearch [rows ...]   (default 100000)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "database.h"
#include "schema.h"
#include "searchsql.h"

namespace {

// Every row is inserted in one transaction. Names cycle through four spellings that mix full-width
// and half-width forms, and every row gets the same multi-line memo.
bool MakeRows(qlt::db::Connection& data, int rows) {
    qlt::Error e;
    if (!data.beginTrans(&e)) return false;
    const QStringList names = {"山田太郎", "ﾔﾏﾀﾞﾀﾛｳ", "ＳＡＴＯ花子", "sato花子"};
    const QString memo = QStringLiteral(
        "駅からの距離を教えてください。\r\n駐車場の空きはありますか？\r\n"
        "電話番号は０９０－１２３４－５６７８です。");
    for (int r = 0; r < rows; ++r)
        if (!data.execute(QStringLiteral("INSERT INTO 問合せ (ID, お名前, お問合せ内容) "
                                         "VALUES (?, ?, ?)"),
                          {QString::number(r), names[r % names.size()], memo}, &e))
            return false;
    return data.commitTrans(&e);
}

// Seconds for the statement, and the rows it found.
double Run(qlt::db::Connection& data, const QString& column, const QString& text,
           qlt::search::TextMatch match, int* found) {
    qlt::search::SlotCondition c;
    c.column = column;
    c.text = text;
    const qlt::search::SearchStatement s =
        qlt::search::BuildSearchSql(QStringLiteral("問合せ"), {c}, {}, match);
    QElapsedTimer t;
    t.start();
    qlt::db::Recordset rs;
    qlt::Error e;
    *found = 0;
    // A forward-only cursor is used. If the statement fails to open, the function returns -1 and
    // found stays 0.
    if (!rs.open(data, s.sql, s.params, qlt::db::Recordset::Cursor::ForwardOnly, &e)) return -1;
    // Counting every row puts the fetch of all matches inside the timed span.
    for (; !rs.eof(); rs.moveNext()) ++*found;
    return t.elapsed() / 1000.0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (const QString& a : app.arguments().mid(1)) sizes << a.toInt();
    if (sizes.isEmpty()) sizes << 100000;
    for (const int n : sizes) {
        QTemporaryDir dir;
        qlt::Error e;
        qlt::db::Connection data;
        // The rows go into the 問合せ table of DB/QLT.mdb in the delivered databases. Any failure
        // prints the error description and exits with 1.
        if (!qlt::db::CreateDeliveredDatabases(dir.path(), nullptr, &e) ||
            !data.open(dir.filePath(QStringLiteral("DB/QLT.mdb")), &e) || !MakeRows(data, n)) {
            std::fprintf(stderr, "%s\n", qPrintable(e.description));
            return 1;
        }
        std::printf("%d rows\n", n);
        for (const auto& [column, text] :
             {std::pair{QStringLiteral("お名前"), QStringLiteral("ヤマダ")},
              // The same rows either way: the difference is the folding alone.
              std::pair{QStringLiteral("お問合せ内容"), QStringLiteral("駐車場")},
              std::pair{QStringLiteral("お問合せ内容"), QStringLiteral("090-1234")}}) {
            // Each search runs twice, first as typed and then with widths folded, so each pair
            // differs only in how text is matched.
            int exact = 0, folded = 0;
            const double a = Run(data, column, text, qlt::search::TextMatch::Exact, &exact);
            const double b = Run(data, column, text, qlt::search::TextMatch::FoldWidth, &folded);
            std::printf("  %s「%s」: as typed %.3f s (%d rows), widths alike %.3f s (%d rows)\n",
                        qPrintable(column), qPrintable(text), a, exact, b, folded);
        }
    }
    return 0;
}
