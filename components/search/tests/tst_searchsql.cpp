/*
 * Exercises BuildSearchSql, FoldWidth and GeneralDateTextFromStored through Qt Test data-driven
 * slots. initTestCase builds the delivered databases in a temporary directory, opens DB/QLT.mdb
 * and seeds five 問合せ rows and a 幅 table. Every later database test reads that data, so it has to
 * run first, as QTest arranges. statementShape compares the exact SQL text and parameter list,
 * while findsRows and widthFolding run the built statement against the seeded rows and compare the
 * sorted IDs found. foldWidth and storedDateAsShown test the pure text helpers.
 */
#include <QTemporaryDir>
#include <QTest>

#include "database.h"
#include "routines.h"
#include "schema.h"
#include "searchdates.h"
#include "searchsql.h"

using namespace qlt;
using namespace qlt::search;

// Registers the condition and optional range types with the meta-type system so QTest data columns
// can hold them and QFETCH can read them back.
Q_DECLARE_METATYPE(qlt::search::SlotCondition)
Q_DECLARE_METATYPE(std::optional<qlt::search::DateRange>)

namespace {

// Builds a text condition on one column; the expected SQL shows the text trimmed, so blank input
// becomes the empty-value test rather than a LIKE.
SlotCondition Text(const QString& column, const QString& text) {
    SlotCondition c;
    c.column = column;
    c.text = text;
    return c;
}

// Builds a mail-type condition: an id gives an equality test on メールの種類, while std::nullopt asks
// for rows with no type, which the expected SQL writes as 0 or NULL.
SlotCondition Type(std::optional<qint64> id) {
    SlotCondition c;
    c.column = QStringLiteral("メールの種類");
    c.mailType = true;
    c.typeId = id;
    return c;
}

// Both days are parsed as yyyy/MM/dd; the expected SQL widens the range to 00:00:00 of the first
// day and 23:59:59 of the last.
std::optional<DateRange> Days(const QString& column, const QString& first, const QString& last) {
    return DateRange{column, QDate::fromString(first, "yyyy/MM/dd"),
                     QDate::fromString(last, "yyyy/MM/dd")};
}

}  // namespace

class TestSearchSql : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void statementShape_data();
    void statementShape();
    void findsRows_data();
    void findsRows();
    void foldWidth_data();
    void foldWidth();
    void widthFolding_data();
    void widthFolding();
    void storedDateAsShown_data();
    void storedDateAsShown();

private:
    // Declared before data_, so it is destroyed after the connection that has a file open inside
    // it.
    QTemporaryDir dir_;
    db::Connection data_;
};

void TestSearchSql::initTestCase() {
    Error e;
    QVERIFY(db::CreateDeliveredDatabases(dir_.path(), nullptr, &e));
    QVERIFY(data_.open(dir_.filePath("DB/QLT.mdb"), &e));
    const QString insert =
        "INSERT INTO 問合せ (ID, 登録日時, 更新日時, メールの種類, お名前, フリガナ, 住所) VALUES "
        "(?, ?, ?, ?, ?, ?, ?)";
    // Each row feeds cases in findsRows: a and e share type 3, b has type 0 and c none; 住所 covers
    // a single space, an empty string and NULL; the names hold a quote, % and _; e's フリガナ holds a
    // literal backslash; the 登録日時 values sit on both sides of January 2003's edges, and e has no
    // dates.
    const QList<QVariantList> rows = {
        {"a", "2003-01-01 00:00:00", "2003-02-01 10:00:00", 3, "O'Brien", "x", "東京都港区"},
        {"b", "2003-01-31 23:59:59", "2003-01-31 10:00:00", 0, "100%達成", "x", " "},
        {"c", "2003-02-01 00:00:00", "2003-02-02 10:00:00", QVariant(), "100円", "x", ""},
        {"d", "2002-12-31 23:59:59", "2003-02-02 10:00:00", 5, "a_b", "x", QVariant()},
        {"e", QVariant(), QVariant(), 3, "axb", "C:\\tmp", "大阪"},
    };
    for (const QVariantList& r : rows)
        QVERIFY2(data_.execute(insert, r, &e), qPrintable(e.description));
    // Full-width and half-width forms side by side.
    QVERIFY2(data_.execute("CREATE TABLE 幅 (ID TEXT, 値 TEXT)", {}, &e),
             qPrintable(e.description));
    // The values become f1 to f8 in order, so f1/f2, f3/f4 and f5/f6 are the same text in two
    // widths; f9 is NULL and is never expected in any result.
    const QStringList values = {"080-1234-5678", "０８０－１２３４－５６７８",
                                "ABC商事",       "ＡＢＣ商事",
                                "ｶﾅｶﾞﾜ",         "カナガワ",
                                "１００％",      "東京　都"};
    for (int i = 0; i < values.size(); ++i)
        QVERIFY(data_.execute("INSERT INTO 幅 VALUES (?, ?)",
                              {QStringLiteral("f%1").arg(i + 1), values[i]}, &e));
    QVERIFY(data_.execute("INSERT INTO 幅 VALUES ('f9', NULL)", {}, &e));
}

void TestSearchSql::cleanupTestCase() { data_.close(); }

void TestSearchSql::statementShape_data() {
    QTest::addColumn<QList<SlotCondition>>("conditions");
    QTest::addColumn<std::optional<DateRange>>("dates");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("params");
    // With no conditions only the base remains; the always-true 1=1 lets every condition be
    // appended as its own \r-separated AND clause.
    QTest::newRow("nothing") << QList<SlotCondition>{} << std::optional<DateRange>()
                             << "SELECT * FROM \"T\" WHERE 1=1" << QVariantList{};
    // The type id is written into the SQL as a number, but the text goes in as a bound LIKE
    // parameter, trimmed and wrapped in % for a substring match; the date range is inclusive, from
    // midnight of the first day to the last second of the last.
    QTest::newRow("type, text, range")
        << QList<SlotCondition>{Type(3), Text("住所", " 東京 ")}
        << Days("登録日時", "2003/01/01", "2003/01/31")
        << "SELECT * FROM \"T\" WHERE 1=1\rAND \"メールの種類\" = 3\rAND \"住所\" LIKE ? ESCAPE "
           "'\\'\r"
           "AND (\"登録日時\">=#2003/01/01 00:00:00#\rAND \"登録日時\"<=#2003/01/31 23:59:59#)"
        << QVariantList{"%東京%"};
    // Blank text is no LIKE: it matches a single space, an empty string or NULL, and adds no
    // parameter.
    QTest::newRow("no type, empty text")
        << QList<SlotCondition>{Type(std::nullopt), Text("住所", "  ")}
        << std::optional<DateRange>()
        << "SELECT * FROM \"T\" WHERE 1=1\rAND (\"メールの種類\" = 0\rOR \"メールの種類\" IS "
           "NULL)\r"
           "AND (\"住所\" = ' '\rOR \"住所\" = ''\rOR \"住所\" IS NULL)"
        << QVariantList{};
    // The column name is quoted with its double quote doubled; in the value, %, _ and the
    // backslash each get a backslash before them to fit ESCAPE '\', while the single quote stays
    // as it is because the value is bound, not spliced.
    QTest::newRow("wildcards and quotes stay in the value")
        << QList<SlotCondition>{Text("a\"b", "1'0%_\\")} << std::optional<DateRange>()
        << "SELECT * FROM \"T\" WHERE 1=1\rAND \"a\"\"b\" LIKE ? ESCAPE '\\'"
        << QVariantList{"%1'0\\%\\_\\\\%"};
}

void TestSearchSql::statementShape() {
    QFETCH(QList<SlotCondition>, conditions);
    QFETCH(std::optional<DateRange>, dates);
    QFETCH(QString, sql);
    QFETCH(QVariantList, params);
    // Table "T" need not exist here; only the built text is compared.
    const SearchStatement s = BuildSearchSql("T", conditions, dates);
    QCOMPARE(s.sql, sql);
    QCOMPARE(s.params, params);
}

void TestSearchSql::findsRows_data() {
    QTest::addColumn<QList<SlotCondition>>("conditions");
    QTest::addColumn<std::optional<DateRange>>("dates");
    QTest::addColumn<QStringList>("ids");
    const std::optional<DateRange> none;
    QTest::newRow("no condition") << QList<SlotCondition>{} << none
                                  << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("substring, blanks dropped")
        << QList<SlotCondition>{Text("住所", " 東京 ")} << none << QStringList{"a"};
    // Empty and blank text both find b, c and d: the single-space, empty and NULL addresses.
    QTest::newRow("empty text") << QList<SlotCondition>{Text("住所", "")} << none
                                << QStringList{"b", "c", "d"};
    QTest::newRow("blank text") << QList<SlotCondition>{Text("住所", "   ")} << none
                                << QStringList{"b", "c", "d"};
    QTest::newRow("mail type") << QList<SlotCondition>{Type(3)} << none << QStringList{"a", "e"};
    // Type 0 (b) and no type (c) both count as no mail type; the 3s and d's 5 are left out.
    QTest::newRow("no mail type") << QList<SlotCondition>{Type(std::nullopt)} << none
                                  << QStringList{"b", "c"};
    QTest::newRow("type and text")
        << QList<SlotCondition>{Type(3), Text("住所", "大阪")} << none << QStringList{"e"};
    QTest::newRow("quote") << QList<SlotCondition>{Text("お名前", "O'B")} << none
                           << QStringList{"a"};
    QTest::newRow("percent is literal")
        << QList<SlotCondition>{Text("お名前", "100%")} << none << QStringList{"b"};
    QTest::newRow("underscore is literal")
        << QList<SlotCondition>{Text("お名前", "a_b")} << none << QStringList{"d"};
    // The literal is a backslash followed by t, found in e's C:\tmp only because the backslash is
    // escaped rather than read as an escape.
    QTest::newRow("backslash is literal")
        << QList<SlotCondition>{Text("フリガナ", "\\t")} << none << QStringList{"e"};
    // The quotes stay inside the bound value, so this text is searched for as it is and no row
    // holds it.
    QTest::newRow("no injection") << QList<SlotCondition>{Text("お名前", "' OR '1'='1")} << none
                                  << QStringList{};
    // a at 00:00:00 on the day is in; d, one second earlier, is out.
    QTest::newRow("one day from midnight")
        << QList<SlotCondition>{} << Days("登録日時", "2003/01/01", "2003/01/01")
        << QStringList{"a"};
    // b at 23:59:59 is in; c at midnight of the next day is out.
    QTest::newRow("one day to its last second")
        << QList<SlotCondition>{} << Days("登録日時", "2003/01/31", "2003/01/31")
        << QStringList{"b"};
    QTest::newRow("range") << QList<SlotCondition>{} << Days("登録日時", "2003/01/01", "2003/01/31")
                           << QStringList{"a", "b"};
    // Only c and d were updated on 2 February; e's NULL date never falls in a range.
    QTest::newRow("update date") << QList<SlotCondition>{}
                                 << Days("更新日時", "2003/02/02", "2003/02/02")
                                 << QStringList{"c", "d"};
}

void TestSearchSql::findsRows() {
    QFETCH(QList<SlotCondition>, conditions);
    QFETCH(std::optional<DateRange>, dates);
    QFETCH(QStringList, ids);
    const SearchStatement s = BuildSearchSql("問合せ", conditions, dates);
    Error e;
    db::Recordset rs;
    QVERIFY2(rs.open(data_, s.sql, s.params, db::Recordset::Cursor::ForwardOnly, &e),
             qPrintable(e.description));
    QStringList found;
    // Rows come in no set order, so the IDs read from column 0 are sorted before they are compared
    // with the sorted expectation.
    for (; !rs.eof(); rs.moveNext()) found << rs.value(0).toString();
    found.sort();
    QCOMPARE(found, ids);
}

void TestSearchSql::foldWidth_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("plain text stays") << "山田 太郎 abc"
                                      << "山田 太郎 abc";
    QTest::newRow("full-width letters, digits, signs") << "ＡＢｃ０９－＠～"
                                                       << "ABc09-@~";
    QTest::newRow("full-width space") << "東京　都"
                                      << "東京 都";
    QTest::newRow("half-width kana") << "ｱｲｳｴｵｰｯｬ"
                                     << "アイウエオーッャ";
    // A half-width kana followed by a voiced or semi-voiced mark folds into the single full-width
    // letter.
    QTest::newRow("voiced marks joined") << "ｶﾞｷﾞﾂﾞﾄﾞﾊﾞﾊﾟｳﾞﾜﾞｦﾞ"
                                         << "ガギヅドバパヴヷヺ";
    // A mark after a letter that has no such form, or after another mark, stays as its own
    // full-width mark.
    QTest::newRow("marks that join nothing") << "ｱﾞｶﾟﾞ"
                                             << "ア゛カ゜゛";
    QTest::newRow("half-width signs") << "｡｢｣､･"
                                      << "。「」、・";
    QTest::newRow("full-width currency") << "￥１００"
                                         << "¥100";
}

void TestSearchSql::foldWidth() {
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(FoldWidth(text), folded);
}

void TestSearchSql::widthFolding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("exact");
    QTest::addColumn<QStringList>("folded");
    // Exact matching finds only the row written in the typed width, while FoldWidth finds both;
    // "abc" finding ABC商事 shows case is ignored in both modes.
    QTest::newRow("half-width digits") << "080" << QStringList{"f1"} << QStringList{"f1", "f2"};
    QTest::newRow("full-width digits") << "０８０" << QStringList{"f2"} << QStringList{"f1", "f2"};
    QTest::newRow("letters, any case") << "abc" << QStringList{"f3"} << QStringList{"f3", "f4"};
    QTest::newRow("half-width kana, voiced")
        << "ｶﾞﾜ" << QStringList{"f5"} << QStringList{"f5", "f6"};
    QTest::newRow("full-width kana") << "ガワ" << QStringList{"f6"} << QStringList{"f5", "f6"};
    // The % is matched literally, so exact search finds nothing; once folded, f7's full-width １００％
    // contains 0%.
    QTest::newRow("percent stays literal") << "0%" << QStringList{} << QStringList{"f7"};
    QTest::newRow("full-width percent too") << "０％" << QStringList{"f7"} << QStringList{"f7"};
    QTest::newRow("full-width blank") << "東京　都" << QStringList{"f8"} << QStringList{"f8"};
}

void TestSearchSql::widthFolding() {
    QFETCH(QString, text);
    QFETCH(QStringList, exact);
    QFETCH(QStringList, folded);
    Error e;
    // Each case runs the same text through both modes and expects the exact or the folded list.
    for (const TextMatch match : {TextMatch::Exact, TextMatch::FoldWidth}) {
        const SearchStatement s = BuildSearchSql("幅", {Text("値", text)}, {}, match);
        db::Recordset rs;
        QVERIFY2(rs.open(data_, s.sql, s.params, db::Recordset::Cursor::ForwardOnly, &e),
                 qPrintable(e.description));
        QStringList found;
        for (; !rs.eof(); rs.moveNext()) found << rs.value(0).toString();
        found.sort();
        QCOMPARE(found, match == TextMatch::Exact ? exact : folded);
    }
}

void TestSearchSql::storedDateAsShown_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");

    // Stored text in the dash or the older slash form is shown as yyyy/MM/dd HH:mm:ss, with a
    // missing time as midnight and missing zeros added; text that is no valid date, such as 30
    // February, comes back unchanged.
    QTest::newRow("stored form") << "2026-12-12 09:30:15"
                                 << "2026/12/12 09:30:15";
    QTest::newRow("date only") << "2026-12-12"
                               << "2026/12/12 00:00:00";
    QTest::newRow("older slash form") << "2026/1/2 3:4:5"
                                      << "2026/01/02 03:04:05";
    QTest::newRow("impossible date kept") << "2026-02-30 00:00:00"
                                          << "2026-02-30 00:00:00";
    QTest::newRow("not a date") << "いつか"
                                << "いつか";
}

void TestSearchSql::storedDateAsShown() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(GeneralDateTextFromStored(stored), shown);
}

QTEST_MAIN(TestSearchSql)
#include "tst_searchsql.moc"
