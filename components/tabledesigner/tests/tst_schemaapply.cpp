/*
 * Tests that SchemaApply rebuilds the data database from a staged table list and a staged field
 * list. Each test runs once per backend row, in a fresh temporary directory whose delivered
 * databases init opens into control_ and data_, and cleanup closes. Helpers build the staged
 * fields from the catalog, stage table renames from "stored>edited" strings, insert records and
 * snapshot every table's definition and rows. The failure tests compare a snapshot from before the
 * run with one from after to show that nothing changed. The file also covers FollowColumnChanges
 * on rule rows, the name checks, and a table held by another connection's open transaction.
 */
#include <QTemporaryDir>
#include <QTest>

#include "backendrows.h"
#include "database.h"
#include "schema.h"
#include "schemaapply.h"

using namespace qlt;
using namespace qlt::tabledesigner;

using Failure = SchemaApply::Failure;
// Registering Failure as a metatype lets failureRollsBack_data use it as a QTest data column.
Q_DECLARE_METATYPE(qlt::tabledesigner::SchemaApply::Failure)

class TestSchemaApply : public QObject {
    Q_OBJECT
private slots:
    // Every test function runs once per row added here, and init reads that row's "backend" value
    // with QFETCH_GLOBAL.
    void initTestCase_data() { testing::AddBackendRows(); }
    void init();
    void cleanup();

    void freshTableTypes();
    void columnEdits_data();
    void columnEdits();
    void tableListChanges_data();
    void tableListChanges();
    void failureRollsBack_data();
    void failureRollsBack();
    void nameChecks_data();
    void nameChecks();
    void rulesFollowColumns_data();
    void rulesFollowColumns();
    void tableInUseIsLeftAlone();

private:
    QList<StagedField> fieldsOf(const QString& table);
    QStringList dataTables();
    QStringList snapshot();
    QList<StagedTable> staged(const QStringList& rows);
    void addRecord(const QString& id, int type, const QString& subject);

    // Created in init and deleted in cleanup, so each test row starts from freshly delivered
    // database files.
    QTemporaryDir* dir_ = nullptr;
    // Opened by OpenDeliveredBackend, which also fills url_; tableInUseIsLeftAlone opens a second
    // pair of connections from url_ and the directory.
    db::Connection control_, data_;
    QString url_;
};

// Rule rows are bound to column names and must follow each stored column by its position. In
// "swapped", staged "0:B" means stored column 0 (A, rule a) is now named B, so the rule becomes
// B=a; "1:A" turns stored B's rule into A=b. In "dropped, its name taken", B's rule b goes with B,
// and C, renamed to B, keeps c. A column with no stored position gets no rule.
void TestSchemaApply::rulesFollowColumns_data() {
    QTest::addColumn<QStringList>("staged");  // "stored position:name", "" position for a new one
    QTest::addColumn<QStringList>("rules");   // "column=start" of table T afterwards
    // Stored columns A, B, C with rules A=a, B=b, C=c.
    QTest::newRow("nothing changed")
        << QStringList{"0:A", "1:B", "2:C"} << QStringList{"A=a", "B=b", "C=c"};
    QTest::newRow("renamed") << QStringList{"0:A", "1:B2", "2:C"}
                             << QStringList{"A=a", "B2=b", "C=c"};
    QTest::newRow("dropped") << QStringList{"0:A", "2:C"} << QStringList{"A=a", "C=c"};
    QTest::newRow("swapped") << QStringList{"0:B", "1:A", "2:C"}
                             << QStringList{"A=b", "B=a", "C=c"};
    QTest::newRow("dropped, its name taken")
        << QStringList{"0:A", "2:B"} << QStringList{"A=a", "B=c"};
    QTest::newRow("new column") << QStringList{"0:A", "1:B", "2:C", ":D"}
                                << QStringList{"A=a", "B=b", "C=c"};
}

// Opens its own connection to the control file in the temporary directory and seeds rule rows
// there.
void TestSchemaApply::rulesFollowColumns() {
    QFETCH(QStringList, staged);
    QFETCH(QStringList, rules);
    db::Connection control;
    Error e;
    QVERIFY(control.open(dir_->filePath("DB/NEBU.mdb"), &e));
    const QString insert =
        "INSERT INTO 項目振分 (テーブル名, メールの種類, 項目名, 始, 終) VALUES (?, 1, ?, ?, '')";
    // Each stored column's start value is its name in lower case, so A starts with the rule A=a.
    for (const char* c : {"A", "B", "C"})
        QVERIFY(control.execute(insert, {"T", c, QString(c).toLower()}, &e));
    // A rule of another table with the same column name, which must come through untouched
    // (checked last).
    QVERIFY(control.execute(insert, {"他", "A", "x"}, &e));
    QList<StagedField> fields;
    for (const QString& f : staged)
        fields.append({f.section(u':', 0, 0), db::adLongVarWChar, 0, 0, f.section(u':', 1)});
    // ChangedColumns pairs the stored names A, B, C with the staged fields by their stored
    // positions.
    QVERIFY2(FollowColumnChanges(control, "T", ChangedColumns({"A", "B", "C"}, fields), &e),
             qPrintable(e.description));
    QStringList after, other;
    db::Recordset rs;
    QVERIFY(rs.open(control, "SELECT テーブル名, 項目名, 始 FROM 項目振分", &e));
    // Splits the rule rows by table: rows of T go to after, all others to other.
    for (; !rs.eof(); rs.moveNext())
        (rs.value(0).toString() == "T" ? after : other)
            << rs.value(1).toString() + u'=' + rs.value(2).toString();
    // The query has no ORDER BY, so the result is sorted to match the sorted expected list.
    after.sort();
    QCOMPARE(after, rules);
    QCOMPARE(other, QStringList{"A=x"});
}

void TestSchemaApply::init() {
    // The backend for this row comes from the global data set in initTestCase_data.
    QFETCH_GLOBAL(QString, backend);
    QLT_SKIP_WITHOUT_POSTGRES(backend);
    dir_ = new QTemporaryDir;
    Error e;
    QVERIFY2(testing::OpenDeliveredBackend(backend, dir_->path(), control_, data_, &url_, &e),
             qPrintable(e.description));
}

// Runs after every test row, so the next row reopens new connections on a new directory.
void TestSchemaApply::cleanup() {
    control_.close();
    data_.close();
    delete dir_;
}

// The field grid as the designer fills it from the stored table.
QList<StagedField> TestSchemaApply::fieldsOf(const QString& table) {
    // A catalog error is ignored and gives an empty field list.
    QList<db::FieldInfo> cols;
    Error e;
    db::Catalog(data_).columns(table, &cols, &e);
    QList<StagedField> out;
    // storedPos is the column's index as text, so SchemaApply treats every field as a kept column
    // at its stored position.
    for (int i = 0; i < cols.size(); ++i)
        out.append({QString::number(i), cols[i].type, cols[i].definedSize, cols[i].attributes,
                    cols[i].name});
    return out;
}

// Table names in catalog order; freshTableTypes compares this order directly, and tableListChanges
// sorts it first.
QStringList TestSchemaApply::dataTables() {
    QList<db::TableInfo> all;
    Error e;
    db::Catalog(data_).tables(&all, &e);
    QStringList out;
    for (const auto& t : all) out << t.name;
    return out;
}

// Every table's definition and every row, to tell whether anything changed.
QStringList TestSchemaApply::snapshot() {
    QStringList out;
    Error e;
    for (const QString& t : dataTables()) {
        db::Recordset rs;
        // On this branch rs stays closed until the row query below reuses it.
        if (data_.backend() == db::Backend::Postgres) {
            QList<db::FieldInfo> cols;
            db::Catalog(data_).columns(t, &cols, &e);
            for (const db::FieldInfo& f : cols)
                out << QString("%1 %2 %3 %4")
                           .arg(f.name)
                           .arg(f.type)
                           .arg(f.definedSize)
                           .arg(f.nullable);
        } else {
            rs.open(data_, "SELECT sql FROM sqlite_master WHERE name=?", {t},
                    db::Recordset::Cursor::ForwardOnly, &e);
            out << rs.value(0).toString();
            rs.close();
        }
        // A table whose rows cannot be read adds only its definition.
        if (!rs.open(data_, "SELECT * FROM " + db::QuoteIdentifier(t) + " ORDER BY 1", &e))
            continue;
        for (; !rs.eof(); rs.moveNext()) {
            QStringList row;
            for (int i = 0; i < rs.fieldCount(); ++i) row << rs.value(i).toString();
            out << row.join('|');
        }
    }
    return out;
}

// "stored>edited"; a name alone is both.
QList<StagedTable> TestSchemaApply::staged(const QStringList& rows) {
    // The first member is the stored name and the second the edited name: ">顧客" gives stored "" (a
    // new table) and name "顧客", while "問合せ" gives both as "問合せ".
    QList<StagedTable> out;
    for (const QString& r : rows) {
        const QStringList p = r.split('>');
        out.append({p[0], p.value(1, p[0])});
    }
    return out;
}

// Fills the fixed columns it names, then each user column from kFixedColumns on with id plus its
// position. For example, "<a@x>" puts "<a@x>5" into column 5, so columnEdits can trace where each
// value lands.
void TestSchemaApply::addRecord(const QString& id, int type, const QString& subject) {
    QVariantList values{id, "2024/05/01 10:00:00", type, subject};
    QStringList cols{"ID", "登録日時", "メールの種類", "メールの件名"};
    const QList<StagedField> fields = fieldsOf("問合せ");
    for (int i = kFixedColumns; i < fields.size(); ++i) {
        cols << db::QuoteIdentifier(fields[i].name);
        values << id + QString::number(i);
    }
    Error e;
    // One "?" per value, so the fixed and user columns bind in order.
    QVERIFY2(data_.execute("INSERT INTO 問合せ (" + cols.join(',') + ") VALUES (" +
                               QStringList(values.size(), "?").join(',') + ")",
                           values, &e),
             qPrintable(e.description));
}

// Stages a list with the stored table plus two new ones and applies the field list to index 1, the
// new 顧客. Afterwards both new tables have their stored names filled in. 顧客 has the fixed columns
// followed by 備考 and a non-null ID, and on SQLite a primary key constraint named P1 on ID.
void TestSchemaApply::freshTableTypes() {
    // What the designer stages for a new table: the fixed rows and one column.
    QList<StagedField> fields;
    // Each fixed column is staged with a non-empty storedPos, taking its type and size from
    // FixedDataColumns.
    for (const db::FieldInfo& f : db::FixedDataColumns())
        fields.append({"1", f.type, f.definedSize, 0, f.name});
    // An empty storedPos marks a column to add.
    fields.append({"", db::adLongVarWChar, db::kMemoSize, 234, "備考"});
    QList<StagedTable> tables = staged({"問合せ", ">顧客", ">予備"});
    QList<QPair<int, int>> progress;
    SchemaApply apply(data_);
    apply.setProgress([&](int v, int m) { progress.append({v, m}); });
    QVERIFY2(apply.run(&tables, 1, fields), qPrintable(apply.error().description));
    QCOMPARE(tables[1].storedName, QString("顧客"));
    QCOMPARE(tables[2].storedName, QString("予備"));
    // The callback fires exactly twice, with (0, 1) and then (1, 1).
    QCOMPARE(progress, (QList<QPair<int, int>>{{0, 1}, {1, 1}}));
    QCOMPARE(dataTables(), (QStringList{"問合せ", "予備", "顧客"}));

    QList<db::FieldInfo> cols;
    Error e;
    QVERIFY(db::Catalog(data_).columns("顧客", &cols, &e));
    QList<QPair<int, int>> types;
    for (const auto& c : cols) types.append({c.type, c.definedSize});
    // One pair of type code and defined size per column, in order: the fixed columns, then 備考 as a
    // memo of kMemoSize.
    QCOMPARE(types, (QList<QPair<int, int>>{
                        {202, 255}, {7, 8}, {7, 8}, {3, 4}, {202, 255}, {203, db::kMemoSize}}));
    QCOMPARE(cols[5].name, QString("備考"));
    db::Recordset rs;
    if (data_.backend() == db::Backend::Sqlite) {
        QVERIFY(rs.open(data_, "SELECT sql FROM sqlite_master WHERE name='顧客'", &e));
        QVERIFY(rs.value(0).toString().contains("CONSTRAINT \"P1\" PRIMARY KEY (\"ID\")"));
        rs.close();
    }
    QVERIFY(!cols[0].nullable);
    // A table that was not selected still gets the columns the intake needs.
    QVERIFY(db::Catalog(data_).columns("予備", &cols, &e));
    QCOMPARE(cols.size(), kFixedColumns);
    // The scratch table used during the rebuild must not remain after success.
    QVERIFY(!dataTables().contains("ZULTEST"));
}

// The stored table has user columns at positions 5 to 13. "moved" swaps 5 with 6 and 12 with 13.
// In "renamed onto a deleted name", column 5 (stored as お名前) is dropped while column 6 takes its
// name. "all user columns gone" leaves only the fixed columns.
void TestSchemaApply::columnEdits_data() {
    // User rows as "position" (kept), "position:new name" or ":name" (added).
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("unchanged") << QStringList{"5", "6", "7", "8", "9", "10", "11", "12", "13"};
    QTest::newRow("renamed") << QStringList{"5:氏名", "6", "7", "8", "9", "10", "11", "12", "13"};
    QTest::newRow("moved") << QStringList{"6", "5", "7", "8", "9", "10", "11", "13", "12"};
    QTest::newRow("deleted") << QStringList{"5", "7", "13"};
    QTest::newRow("added") << QStringList{"5", ":新項目", "6",  "7",  "8",
                                          "9", "10",      "11", "12", "13"};
    QTest::newRow("renamed onto a deleted name") << QStringList{"6:お名前", "7"};
    QTest::newRow("all user columns gone") << QStringList{};
}

// Builds the staged field list from the stored fixed columns plus the parsed rows. expectedA
// records which value record A should hold in each user column afterwards: "<a@x>" plus the stored
// position for a kept column, and empty for an added one.
void TestSchemaApply::columnEdits() {
    QFETCH(QStringList, rows);
    addRecord("<a@x>", 1, "件名A");
    addRecord("<b@x>", 2, "件名B");
    const QList<StagedField> stored = fieldsOf("問合せ");
    // Five fixed columns plus nine user columns, at positions 5 to 13 as the data rows use.
    QCOMPARE(stored.size(), 14);
    QList<StagedField> fields = stored.mid(0, kFixedColumns);
    QStringList names, expectedA;
    for (const QString& r : rows) {
        const QString pos = r.section(':', 0, 0);
        // An added column is a memo with empty storedPos and the same attributes the other tests
        // give new columns.
        StagedField f = pos.isEmpty() ? StagedField{"", db::adLongVarWChar, db::kMemoSize, 234, ""}
                                      : stored[pos.toInt()];
        if (r.contains(':')) f.name = r.section(':', 1);
        fields << f;
        names << f.name;
        expectedA << (pos.isEmpty() ? QString() : "<a@x>" + pos);
    }
    QList<StagedTable> tables = staged({"問合せ"});
    int lastMax = 0;
    SchemaApply apply(data_);
    apply.setProgress([&](int, int m) { lastMax = m; });
    QVERIFY2(apply.run(&tables, 0, fields), qPrintable(apply.error().description));
    // The last progress maximum equals the two records inserted above.
    QCOMPARE(lastMax, 2);

    const QList<StagedField> after = fieldsOf("問合せ");
    QStringList afterNames;
    for (const auto& f : after.mid(kFixedColumns)) afterNames << f.name;
    // The user columns come out in the staged order, under the staged names.
    QCOMPARE(afterNames, names);
    Error e;
    db::Recordset rs;
    QVERIFY(rs.open(data_, "SELECT * FROM 問合せ ORDER BY ID", &e));
    // ORDER BY ID puts "<a@x>" first; its fixed columns must survive the rebuild unchanged.
    QCOMPARE(rs.value("ID").toString(), QString("<a@x>"));
    QCOMPARE(rs.value("登録日時").toDateTime(), QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    QCOMPARE(rs.value("メールの種類").toInt(), 1);
    QCOMPARE(rs.value("メールの件名").toString(), QString("件名A"));
    QStringList valuesA;
    for (int i = kFixedColumns; i < rs.fieldCount(); ++i) valuesA << rs.value(i).toString();
    // Each user value must have followed its stored column through renames and moves, and added
    // columns must be empty.
    QCOMPARE(valuesA, expectedA);
    QVERIFY(rs.moveNext());
    QCOMPARE(rs.value("メールの件名").toString(), QString("件名B"));
    // Exactly two records remain after the copy.
    QVERIFY(rs.moveNext() && rs.eof());
    rs.close();
    // Only the data table is left, so the scratch table has been dropped.
    QCOMPARE(dataTables(), QStringList{"問合せ"});
}

// The expected table names are compared after sorting. Rows that drop tables keep the engine table
// MSysObjects and the view 一覧, because neither is treated as a data table. The rows that only
// rename drop both before the run.
void TestSchemaApply::tableListChanges_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("rename the selected table")
        << QStringList{"問合せ>問い合わせ", "旧表"} << 0 << QStringList{"旧表", "問い合わせ"};
    QTest::newRow("rename another table")
        << QStringList{"問合せ", "旧表>新表"} << 0 << QStringList{"新表", "問合せ"};
    QTest::newRow("drop removed tables")
        << QStringList{"問合せ"} << 0 << QStringList{"MSysObjects", "問合せ", "一覧"};
    QTest::newRow("add, rename and drop at once")
        << QStringList{">追加表", "問合せ>受付"} << 1
        << QStringList{"MSysObjects", "一覧", "追加表", "受付"};
}

void TestSchemaApply::tableListChanges() {
    QFETCH(QStringList, rows);
    QFETCH(int, selected);
    QFETCH(QStringList, after);
    Error e;
    addRecord("<a@x>", 1, "件名A");
    // A second data table with one row, to check that renames keep rows.
    QVERIFY(db::Catalog(data_).createTable("旧表", db::FixedDataColumns(), &e));
    QVERIFY(data_.execute("INSERT INTO 旧表 (ID) VALUES ('old')", {}, &e));
    // Neither the engine's tables nor views are data tables.
    QVERIFY(db::Catalog(data_).createTable("MSysObjects", {db::UserColumn("x")}, &e, ""));
    QVERIFY(data_.execute("CREATE VIEW 一覧 AS SELECT 1 AS x", {}, &e));
    // The rename rows remove the view and the engine table again, so only the two data tables
    // stay.
    if (QString(QTest::currentDataTag()).startsWith("rename")) {
        QVERIFY(data_.execute("DROP VIEW 一覧", {}, &e));
        QVERIFY(data_.execute("DROP TABLE MSysObjects", {}, &e));
    }
    QList<StagedTable> tables = staged(rows);
    const QString target = tables[selected].name;
    SchemaApply apply(data_);
    // The field list comes from the selected row's stored table, or from 問合せ when that row is a
    // new table.
    QVERIFY2(
        apply.run(&tables, selected,
                  fieldsOf(tables[selected].storedName.isEmpty() ? "問合せ"
                                                                 : tables[selected].storedName)),
        qPrintable(apply.error().description));
    QStringList sorted = dataTables();
    sorted.sort();
    after.sort();
    QCOMPARE(sorted, after);
    // After success every staged row's storedName equals its edited name.
    for (const StagedTable& t : tables) QCOMPARE(t.storedName, t.name);
    // The renamed table must carry over its row 'old'.
    if (after.contains("新表")) {
        db::Recordset rs;
        QVERIFY(rs.open(data_, "SELECT ID FROM 新表", &e));
        QCOMPARE(rs.value(0).toString(), QString("old"));
    }
    // The selected table, whether kept or renamed, still holds the record added before the run.
    if (target != "追加表") {
        db::Recordset rs;
        QVERIFY(rs.open(data_, "SELECT ID FROM " + db::QuoteIdentifier(target), &e));
        QCOMPARE(rs.value(0).toString(), QString("<a@x>"));
    }
}

// Each row gives the staged table rows, a change to the field list, the expected Failure kind, the
// failed table index and the message. Table-name problems report TableName with the offending
// row's index, 1 in every row here. Field problems report Other with -1. A message starting with
// '*' only has to appear inside the engine's own description.
void TestSchemaApply::failureRollsBack_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("change");  // what is done to the field list
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("failedTable");
    QTest::addColumn<QString>("message");
    const QStringList edits{"問合せ>受付", ">新表", "旧表>別表"};  // rename, add; 予備 dropped
    const QString chars = "」に使用してはならない文字が使用されたため処理を続行できません。";
    QTest::newRow("quote in a table name")
        << QStringList{"問合せ>受付", "旧表>a'b"} << "" << Failure::TableName << 1
        << "テーブル名＝「a'b" + chars;
    QTest::newRow("table name taken") << QStringList{"問合せ", "旧表>予備", "予備"} << ""
                                      << Failure::TableName << 1 << "テーブル名＝「予備" + chars;
    QTest::newRow("scratch table name")
        << QStringList{"問合せ", ">zultest"} << "" << Failure::TableName << 1
        << "テーブル名＝「zultest」はシステムが使用する名前のため使用できません。";
    QTest::newRow("engine table name")
        << QStringList{"問合せ", ">MSysX"} << "" << Failure::TableName << 1
        << "テーブル名＝「MSysX」はシステムが使用する名前のため使用できません。";
    QTest::newRow("empty table name") << QStringList{"問合せ", "旧表> "} << "" << Failure::TableName
                                      << 1 << "テーブル名には必ず何か入力してください。";
    QTest::newRow("duplicate column")
        << edits << "dup" << Failure::Other << -1 << "項目名＝「TEL」が重複しています。";
    QTest::newRow("empty column name")
        << edits << "empty" << Failure::Other << -1 << "項目名には必ず何か入力してください。";
    QTest::newRow("bracket in a column name")
        << edits << "bracket" << Failure::Other << -1 << "項目名＝「[x]" + chars;
    QTest::newRow("fixed column renamed")
        << edits << "fixed" << Failure::Other << -1
        << "先頭の5項目（ID、登録日時、更新日時、メールの種類、メールの件名）は変更できません。";
    QTest::newRow("too many columns")
        << edits << "many" << Failure::Other << -1 << "1つのテーブルの項目は45個までです。";
    QTest::newRow("memo narrowed")
        << edits << "narrow" << Failure::Other << -1
        << "項目「お名前」の型を変えるとデータが失われるため処理を続行できません。";
    QTest::newRow("copy fails half way") << edits << "copy" << Failure::Other << -1 << "*ZULTEST";
}

// Sets up two records with the same subject plus the tables 旧表 and 予備, and takes a snapshot. It
// then applies one bad change to the stored field list, and requires that the run fail with the
// expected failure, index and message and leave no trace behind.
void TestSchemaApply::failureRollsBack() {
    QFETCH(QStringList, rows);
    QFETCH(QString, change);
    QFETCH(Failure, failure);
    QFETCH(int, failedTable);
    QFETCH(QString, message);
    Error e;
    addRecord("<a@x>", 1, "件名A");
    addRecord("<b@x>", 1, "件名A");
    QVERIFY(db::Catalog(data_).createTable("旧表", db::FixedDataColumns(), &e));
    QVERIFY(db::Catalog(data_).createTable("予備", db::FixedDataColumns(), &e));
    const QStringList before = snapshot();

    QList<StagedField> fields = fieldsOf("問合せ");
    // Gives field 6 the name TEL, which the expected message reports as duplicated.
    if (change == "dup") fields[6].name = "TEL";
    if (change == "empty") fields.append({"", 203, db::kMemoSize, 234, ""});
    if (change == "bracket") fields[7].name = "[x]";
    if (change == "fixed") fields[1].name = "受付日時";
    // Appends memo columns until the list exceeds kMaxColumns.
    if (change == "many")
        while (fields.size() <= kMaxColumns)
            fields.append({"", 203, db::kMemoSize, 234, QString("追加%1").arg(fields.size())});
    // The comma operator sets both the type and the size of お名前, narrowing a memo to a size-10
    // text column.
    if (change == "narrow") fields[5].type = db::adVarWChar, fields[5].definedSize = 10;
    // Both records share their subject, so it cannot become the key: the
    // copy itself is refused, after the scratch table was made.
    if (change == "copy") fields[0].storedPos = "4";

    QList<StagedTable> tables = staged(rows);
    // A copy of the staged list, to show that a failed run leaves every storedName as it was.
    const QList<StagedTable> staged = tables;
    SchemaApply apply(data_);
    QVERIFY(!apply.run(&tables, 0, fields));
    QCOMPARE(apply.failure(), failure);
    QCOMPARE(apply.failedTable(), failedTable);
    // "*text": the engine's own description, which names text.
    if (message.startsWith('*'))
        QVERIFY2(apply.error().description.contains(message.mid(1)),
                 qPrintable(apply.error().description));
    else
        QCOMPARE(apply.error().description, message);
    // Rollback leaves every definition and row as before, drops the scratch table and closes the
    // transaction.
    QCOMPARE(snapshot(), before);
    QVERIFY(!dataTables().contains("ZULTEST"));
    QVERIFY(!data_.inTransaction());
    for (int i = 0; i < tables.size(); ++i) QCOMPARE(tables[i].storedName, staged[i].storedName);
}

// Table names refuse ., !, `, ", tab, leading or trailing blanks (full-width included), the
// sqlite_ prefix in any case, the scratch name and more than 64 characters. A lower-case msys
// prefix is accepted. Column names may contain inner blanks or the scratch name, but not a quote,
// and may not be blank only.
void TestSchemaApply::nameChecks_data() {
    QTest::addColumn<bool>("table");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("japanese table") << true << "顧客一覧２" << true;
    QTest::newRow("lower-case msys is a user name") << true << "msysdata" << true;
    QTest::newRow("full stop") << true << "a.b" << false;
    QTest::newRow("exclamation mark") << true << "a!b" << false;
    QTest::newRow("back quote") << true << "a`b" << false;
    QTest::newRow("double quote") << true << "a\"b" << false;
    QTest::newRow("tab") << true << "a\tb" << false;
    QTest::newRow("leading blank") << true << " 顧客" << false;
    QTest::newRow("trailing full-width blank") << true << "顧客　" << false;
    QTest::newRow("engine prefix") << true << "sqlite_x" << false;
    QTest::newRow("engine prefix, other case") << true << "SQLite_x" << false;
    QTest::newRow("scratch table") << true << "ZULTEST" << false;
    QTest::newRow("65 characters") << true << QString(65, u'表') << false;
    QTest::newRow("64 characters") << true << QString(64, u'表') << true;
    QTest::newRow("column with blank inside") << false << "お問合せ 内容" << true;
    QTest::newRow("column named like the scratch table") << false << "ZULTEST" << true;
    QTest::newRow("column with quote") << false << "a'b" << false;
    QTest::newRow("blank column") << false << "　" << false;
}

void TestSchemaApply::nameChecks() {
    QFETCH(bool, table);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    // An empty problem text means the name is accepted.
    const QString problem = table ? TableNameProblem(name) : FieldNameProblem(name);
    QCOMPARE(problem.isEmpty(), accepted);
    // A refusal names what was checked by starting with "テーブル名" or "項目名".
    if (!accepted) QVERIFY(problem.startsWith(table ? "テーブル名" : "項目名"));
}

// Another user's open write transaction on the table (a receive run's batch,
// a clerk saving): the rebuild gives up instead of waiting without end or
// changing the table under them.
void TestSchemaApply::tableInUseIsLeftAlone() {
    // A second pair of connections, opened from url_, begins a transaction and updates the table,
    // holding it. With the lock wait set to 300, the run must give up rather than block. The exact
    // message is checked only when url_ is not empty. Afterwards no transaction is left open on
    // data_, and the other commit succeeds.
    addRecord("<a@x>", 1, "件名A");
    const QStringList before = snapshot();
    db::Connection other, otherControl;
    Error e;
    QVERIFY2(db::OpenDatabases(url_, dir_->path(), otherControl, other, &e),
             qPrintable(e.description));
    QVERIFY(other.beginTrans(&e));
    QVERIFY(other.execute("UPDATE 問合せ SET メールの件名 = '別' WHERE ID = '<a@x>'", {}, &e));

    QList<StagedField> fields = fieldsOf("問合せ");
    fields.append({"", db::adLongVarWChar, db::kMemoSize, 234, "備考"});
    QList<StagedTable> tables = staged({"問合せ"});
    SchemaApply apply(data_);
    apply.setLockWait(300);
    QVERIFY(!apply.run(&tables, 0, fields));
    if (!url_.isEmpty())
        QCOMPARE(apply.error().description,
                 QString("テーブル「問合せ」は他のユーザーが使用中のため変更できません。"
                         "しばらくしてからやり直してください。"));
    QVERIFY(!data_.inTransaction());
    // The other user's work goes through; the table is as it was.
    QVERIFY2(other.commitTrans(&e), qPrintable(e.description));
    QStringList after = snapshot();
    // Only sizes are compared, because the other connection's committed update changes a subject
    // value.
    QCOMPARE(after.size(), before.size());
    QVERIFY(!dataTables().contains("ZULTEST"));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestSchemaApply)
#include "tst_schemaapply.moc"
