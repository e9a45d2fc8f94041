#include <QDateTime>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "backendrows.h"
#include "database.h"
#include "databaseurl.h"
#include "ini.h"
#include "routines.h"
#include "schema.h"

using namespace qlt;
using namespace qlt::db;

// Each test gets two fresh databases, one like the control database, one
// like the data database: two files, or two schemas on a PostgreSQL server.
class TestDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { testing::AddBackendRows(); }
    void init();
    void cleanup();

    void translateSql_data();
    void translateSql();
    void translateSqlForServer_data();
    void translateSqlForServer();
    void openUrlRefuses_data();
    void openUrlRefuses();
    void databaseChoice_data();
    void databaseChoice();
    void openRefusesMissingAndDamagedFiles_data();
    void openRefusesMissingAndDamagedFiles();
    void quotesInTextStayData();
    void widthFoldingAlike_data();
    void widthFoldingAlike();
    void dateLiteralsCompareWithStoredDates();
    void transactionCoversOnlyItsConnection();
    void keysetAddReadsBackAssignedId();
    void keysetChangesAndRemovesRows();
    void keysetRefusesMisfits_data();
    void keysetRefusesMisfits();
    void emptyResultIsAtStartAndEnd();
    void catalogRoundTripsTypeCodes();
    void renameAndDropRollBack();
    void catalogListsTablesInCreationOrder();
    void compactWritesNewFile();
    void textRowsReadAsRecordsetShows_data();
    void textRowsReadAsRecordsetShows();
    void textRowsBindAndReportFailures();

private:
    QTemporaryDir* dir_ = nullptr;
    Connection control_;
    Connection data_;
    QString controlPath_, dataPath_;
    QString backend_, url_;
};

void TestDatabase::init() {
    QFETCH_GLOBAL(QString, backend);
    QLT_SKIP_WITHOUT_POSTGRES(backend);
    backend_ = backend;
    dir_ = new QTemporaryDir;
    if (backend == "postgresql") {
        Error e;
        QVERIFY2(testing::OpenDeliveredBackend(backend, dir_->path(), control_, data_, &url_, &e),
                 qPrintable(e.description));
        return;
    }
    controlPath_ = dir_->filePath("NEBU.mdb");
    dataPath_ = dir_->filePath("QLT.mdb");
    Error e;
    QVERIFY(CreateDatabaseFile(controlPath_, &e));
    QVERIFY(CreateDatabaseFile(dataPath_, &e));
    QVERIFY2(control_.open(controlPath_, &e), qPrintable(e.description));
    QVERIFY2(data_.open(dataPath_, &e), qPrintable(e.description));
    QVERIFY2(CreateControlSchema(control_, &e), qPrintable(e.description));
    QVERIFY2(CreateStarterDataTable(data_, &e), qPrintable(e.description));
}

void TestDatabase::cleanup() {
    control_.close();
    data_.close();
    delete dir_;
}

void TestDatabase::translateSql_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("day start") << "WHERE 登録日時 >= #2024/03/05 00:00:00#"
                               << "WHERE 登録日時 >= '2024-03-05 00:00:00'";
    QTest::newRow("day end with bracket") << "(登録日時 <= #2024/3/5 23:59:59#)"
                                          << "(登録日時 <= '2024-03-05 23:59:59')";
    QTest::newRow("date only") << "x = #2024/12/31#"
                               << "x = '2024-12-31 00:00:00'";
    QTest::newRow("hash inside text stays") << "x = '#2024/01/01#'"
                                            << "x = '#2024/01/01#'";
    QTest::newRow("quoted quote") << "x = 'it''s #1#' AND y > #2020/1/2 3:04:05#"
                                  << "x = 'it''s #1#' AND y > '2020-01-02 03:04:05'";
    QTest::newRow("impossible date stays") << "x = #2024/02/30#"
                                           << "x = #2024/02/30#";
    QTest::newRow("not a date") << "x = '#' OR y = #abc#"
                                << "x = '#' OR y = #abc#";
    QTest::newRow("carriage return between clauses")
        << "SELECT *\rFROM t\rWHERE d < #2001/2/3 4:5:6#"
        << "SELECT *\rFROM t\rWHERE d < '2001-02-03 04:05:06'";
}

void TestDatabase::translateSql() {
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QCOMPARE(TranslateSql(sql), expected);
}

void TestDatabase::translateSqlForServer_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("names keep their case")
        << "SELECT * FROM t_UI WHERE ID = ? AND メールの種類=1"
        << "SELECT * FROM \"t_UI\" WHERE \"ID\" = ? AND \"メールの種類\"=1";
    QTest::newRow("quoted and bracketed names") << "SELECT [UI-ID], \"a\"\"b\" FROM x"
                                                << "SELECT \"UI-ID\", \"a\"\"b\" FROM \"x\"";
    QTest::newRow("date literal and text")
        << "WHERE 登録日時 >= #2024/3/5# AND a = 'ID #1#'"
        << "WHERE \"登録日時\" >= '2024-03-05 00:00:00' AND \"a\" = 'ID #1#'";
    QTest::newRow("LIKE ignores case as in the files") << "AND \"お名前\" LIKE ? ESCAPE '\\'"
                                                       << "AND \"お名前\" ILIKE ? ESCAPE '\\'";
    QTest::newRow("declared types")
        << "CREATE TABLE x (a LONGTEXT, b DATETIME, c DOUBLE, d CURRENCY, e BIT, f VARCHAR(5))"
        << "CREATE TABLE \"x\" (\"a\" TEXT, \"b\" TIMESTAMP(0), \"c\" DOUBLE PRECISION, "
           "\"d\" NUMERIC(19,4), \"e\" SMALLINT, \"f\" VARCHAR(5))";
    QTest::newRow("counter column")
        << "CREATE TABLE y (ID INTEGER PRIMARY KEY AUTOINCREMENT, POP3ポート INTEGER)"
        << "CREATE TABLE \"y\" (\"ID\" INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
           "\"POP3ポート\" INTEGER)";
}

void TestDatabase::translateSqlForServer() {
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QCOMPARE(TranslateSql(sql, Backend::Postgres), expected);
}

void TestDatabase::openUrlRefuses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a URL") << "DB/QLT.mdb"
                               << "postgresql://";
    QTest::newRow("other scheme") << "mysql://u@h/db"
                                  << "postgresql://";
    QTest::newRow("password in the URL") << "postgresql://u:secret@127.0.0.1/db"
                                         << "~/.pgpass";
    QTest::newRow("no database name") << "postgresql://u@127.0.0.1:5432/"
                                      << "データベース名";
    QTest::newRow("nothing listening") << "postgresql://u@127.0.0.1:1/db"
                                       << "接続できません";
    QTest::newRow("no such schema") << "SERVER"
                                    << "qlt-createdb --database";
}

void TestDatabase::databaseChoice_data() {
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("settings");  // [Database] URL=, or empty for none
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("windows");  // what the windows use
    QTest::addColumn<QString>("tools");    // what a tool uses; "!" for a usage error
    const QString a = "postgresql://u@h:5432/a", b = "postgresql://u@h/b";
    QTest::newRow("nothing: the files") << ""
                                        << "" << QStringList{} << ""
                                        << "";
    QTest::newRow("settings file") << "" << a << QStringList{} << a << "";
    QTest::newRow("environment wins") << b << a << QStringList{} << b << b;
    QTest::newRow("option") << ""
                            << "" << QStringList{"--database", a, "x"} << "" << a;
    QTest::newRow("option with =") << b << "" << QStringList{"--database=" + a} << b << a;
    QTest::newRow("option without URL") << ""
                                        << "" << QStringList{"--database"} << ""
                                        << "!";
}

void TestDatabase::databaseChoice() {
    QFETCH(QString, environment);
    QFETCH(QString, settings);
    QFETCH(QStringList, args);
    QFETCH(QString, windows);
    QFETCH(QString, tools);
    const QString ini = dir_->filePath("NEBU.ini");
    if (!settings.isEmpty()) QVERIFY(PutIni(ini, "Database", "URL", settings));
    const QByteArray saved = qgetenv("QUILLET_DATABASE");
    qputenv("QUILLET_DATABASE", environment.toUtf8());
    QCOMPARE(ConfiguredDatabaseUrl(ini), windows);
    QString url, problem;
    const bool ok = TakeDatabaseOption(&args, &url, &problem);
    qputenv("QUILLET_DATABASE", saved);
    if (tools == "!") {
        QVERIFY(!ok);
        QVERIFY(problem.contains("--database"));
        return;
    }
    QVERIFY(ok);
    QCOMPARE(url, tools);
    QVERIFY(!args.join(' ').contains("--database"));
}

void TestDatabase::openUrlRefuses() {
    QFETCH(QString, url);
    QFETCH(QString, reason);
    if (url == "SERVER") {
        if (backend_ != "postgresql") return;
        url = url_;
    }
    Connection c;
    Error e;
    QVERIFY(!c.openUrl(url, "nothere", &e));
    QVERIFY(!c.isOpen());
    QVERIFY2(e.description.contains(reason), qPrintable(e.description));
    QVERIFY(!e.description.contains("secret"));
}

void TestDatabase::openRefusesMissingAndDamagedFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("number");
    QTest::newRow("missing") << QByteArray() << int(kErrFileNotFound);
    QTest::newRow("empty file") << QByteArray("") << int(kErrNotADatabase);
    QTest::newRow("text file") << QByteArray("[DEVELOPMENT]\r\ncboindex=1\r\n")
                               << int(kErrNotADatabase);
    QTest::newRow("damaged database")
        << QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xff')
        << -2;  // any engine error
}

void TestDatabase::openRefusesMissingAndDamagedFiles() {
    QFETCH(QByteArray, content);
    QFETCH(int, number);
    const QString path = dir_->filePath("bad.mdb");
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Connection c;
    Error e;
    QVERIFY(!c.open(path, &e));
    QVERIFY(!c.isOpen());
    QVERIFY(!e.description.isEmpty());
    if (number != -2)
        QCOMPARE(e.number, number);
    else
        QVERIFY(e.number != 0);
}

// The search's folding function folds on the server exactly as in the files.
void TestDatabase::widthFoldingAlike_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("digits and dash") << "０８０－１２３４－５６７８";
    QTest::newRow("letters") << "ＡＢＣ ａｂｃ";
    QTest::newRow("signs and quote") << "＄％＆＇（）＊＋，．／：；＜＝＞？＠［＼］＾＿｀｛｜｝～";
    QTest::newRow("half-width kana with marks") << "ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟ ｳﾞ ｱｲｳｴｵ ｯｬ ｰ";
    QTest::newRow("mark alone") << "ﾞﾟ";
    QTest::newRow("wide space and yen") << "　￥１，０００　￠￡￢";
    QTest::newRow("nothing to fold") << "お問合せ 080-1234 ABC";
}

void TestDatabase::widthFoldingAlike() {
    QFETCH(QString, text);
    Error e;
    Recordset rs;
    QVERIFY2(rs.open(data_, QStringLiteral("SELECT ") + QLatin1String(kFoldWidthFunction) + "(?)",
                     {text}, Recordset::Cursor::ForwardOnly, &e),
             qPrintable(e.description));
    QCOMPARE(rs.value(0).toString(), FoldWidth(text));
}

void TestDatabase::quotesInTextStayData() {
    const QString nasty = "O'Brien'); DROP TABLE 問合せ; --";
    Error e;
    QVERIFY2(
        data_.execute("INSERT INTO 問合せ (ID, メールの件名) VALUES (?, ?)", {nasty, "a'b"}, &e),
        qPrintable(e.description));
    Recordset rs;
    QVERIFY(rs.open(data_, "SELECT * FROM 問合せ WHERE ID=?", {nasty},
                    Recordset::Cursor::ForwardOnly, &e));
    QVERIFY(!rs.eof());
    QCOMPARE(rs.value("ID").toString(), nasty);
    QCOMPARE(rs.value("メールの件名").toString(), QString("a'b"));
    // A name with a quote is quoted, not spliced.
    QCOMPARE(QuoteIdentifier("a\"b"), QString("\"a\"\"b\""));
    QVERIFY(Catalog(data_).createTable("x\"y", FixedDataColumns(), &e));
    QList<FieldInfo> cols;
    QVERIFY(Catalog(data_).columns("x\"y", &cols, &e));
    QCOMPARE(cols.size(), 5);
}

void TestDatabase::dateLiteralsCompareWithStoredDates() {
    Error e;
    const QDateTime t(QDate(2024, 3, 5), QTime(10, 30, 0));
    QVERIFY(data_.execute("INSERT INTO 問合せ (ID, 登録日時) VALUES ('a', ?)", {t}, &e));
    QVERIFY(data_.execute("INSERT INTO 問合せ (ID, 登録日時) VALUES ('b', ?)", {t.addDays(1)}, &e));
    Recordset rs;
    QVERIFY2(rs.open(data_,
                     "SELECT * FROM 問合せ\rWHERE (登録日時 >= #2024/03/05 00:00:00#) AND "
                     "(登録日時 <= #2024/03/05 "
                     "23:59:59#)",
                     &e),
             qPrintable(e.description));
    QVERIFY(!rs.eof());
    QCOMPARE(rs.value("ID").toString(), QString("a"));
    QCOMPARE(rs.value("登録日時").toDateTime(), t);
    rs.moveNext();
    QVERIFY(rs.eof());
}

void TestDatabase::transactionCoversOnlyItsConnection() {
    Error e;
    QVERIFY(control_.beginTrans(&e));
    QVERIFY(control_.execute("INSERT INTO メールアカウント (アカウント名) VALUES ('a')", {}, &e));
    QVERIFY(data_.execute("INSERT INTO 問合せ (ID) VALUES ('kept')", {}, &e));
    QVERIFY(control_.rollbackTrans(&e));
    QVERIFY(!control_.inTransaction());

    Recordset rs;
    QVERIFY(rs.open(control_, "SELECT * FROM メールアカウント", &e));
    QVERIFY(rs.eof());
    QVERIFY(rs.open(data_, "SELECT * FROM 問合せ", &e));
    QVERIFY(!rs.eof());
    QCOMPARE(rs.value(0).toString(), QString("kept"));
    // Ending a transaction that is not open is reported, not ignored.
    QVERIFY(!control_.commitTrans(&e));
    QVERIFY(!e.description.isEmpty());
}

void TestDatabase::keysetAddReadsBackAssignedId() {
    Error e;
    Recordset rs;
    QVERIFY2(rs.open(control_, "SELECT * FROM メールアカウント WHERE 1=0", {},
                     Recordset::Cursor::Keyset, &e),
             qPrintable(e.description));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(rs.addNew(&e));
        QVERIFY(rs.setValue("アカウント名", QString("acc%1").arg(i), &e));
        QVERIFY(rs.setValue("POP3ポート", 110, &e));
        QVERIFY2(rs.update(&e), qPrintable(e.description));
        QCOMPARE(rs.value("ID").toInt(), i + 1);
        QCOMPARE(rs.value("アカウント名").toString(), QString("acc%1").arg(i));
    }
    QCOMPARE(rs.recordCount(), 2);
}

void TestDatabase::keysetChangesAndRemovesRows() {
    Error e;
    QVERIFY(control_.execute("INSERT INTO メールアカウント (アカウント名) VALUES ('a'), ('b')", {},
                             &e));
    Recordset rs;
    QVERIFY(rs.open(control_, "SELECT * FROM メールアカウント\rWHERE ID = ?", {2},
                    Recordset::Cursor::Keyset, &e));
    QCOMPARE(rs.recordCount(), 1);
    QVERIFY(rs.setValue("アカウント名", "b2", &e));
    QVERIFY(rs.update(&e));
    rs.close();
    QVERIFY(rs.open(control_, "SELECT * FROM メールアカウント", {}, Recordset::Cursor::Keyset, &e));
    QCOMPARE(rs.value("アカウント名").toString(), QString("a"));
    QVERIFY(rs.remove(&e));
    QVERIFY(rs.value("アカウント名").isNull());  // the deleted row is gone
    QVERIFY(rs.moveNext(&e));                    // and the next move lands on the row after it
    QCOMPARE(rs.value("アカウント名").toString(), QString("b2"));
    // Moving on stores a pending change.
    QVERIFY(rs.setValue("アカウント名", "b3", &e));
    QVERIFY(rs.moveNext(&e));
    QVERIFY(rs.eof());
    rs.close();
    QVERIFY(rs.open(control_, "SELECT * FROM メールアカウント", &e));
    QCOMPARE(rs.value("ID").toInt(), 2);
    QCOMPARE(rs.value("アカウント名").toString(), QString("b3"));
}

void TestDatabase::keysetRefusesMisfits_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("number");
    QTest::newRow("text in a number") << "メールの種類" << QVariant("abc") << int(kErrTypeMismatch);
    QTest::newRow("number too large")
        << "メールの種類" << QVariant(qint64(1) << 40) << int(kErrTypeMismatch);
    QTest::newRow("text too long")
        << "メールの件名" << QVariant(QString(256, u'x')) << int(kErrFieldTooSmall);
    QTest::newRow("not a date") << "登録日時" << QVariant("tomorrow") << int(kErrTypeMismatch);
    QTest::newRow("missing column") << "ないよ" << QVariant("x") << int(kErrItemNotFound);
}

void TestDatabase::keysetRefusesMisfits() {
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(int, number);
    Error e;
    Recordset rs;
    QVERIFY(rs.open(data_, "SELECT * FROM 問合せ WHERE 1=0", {}, Recordset::Cursor::Keyset, &e));
    QVERIFY(rs.addNew(&e));
    QVERIFY(!rs.setValue(column, value, &e));
    QCOMPARE(e.number, number);
    // The row still stores with what did fit.
    QVERIFY(rs.setValue("ID", "id1", &e));
    QVERIFY(rs.setValue("メールの件名", QString(255, u'y'), &e));
    QVERIFY(rs.update(&e));
}

void TestDatabase::emptyResultIsAtStartAndEnd() {
    Error e;
    Recordset rs;
    QVERIFY(rs.open(data_, "SELECT * FROM 問合せ WHERE 1=0", &e));
    QVERIFY(rs.eof());
    QVERIFY(rs.bof());  // an empty result is at start and end at once
    QCOMPARE(rs.fieldCount(), 14);
    QCOMPARE(rs.field(0).name, QString("ID"));
    QCOMPARE(rs.field(5).name, QString("お名前"));
    QVERIFY(!rs.moveNext(&e));
    QVERIFY(rs.value(0).isNull());
}

void TestDatabase::catalogRoundTripsTypeCodes() {
    Catalog cat(data_);
    QList<FieldInfo> in = FixedDataColumns();
    in << UserColumn("備考");
    Error e;
    QVERIFY2(cat.createTable("型", in, &e), qPrintable(e.description));
    QList<FieldInfo> out;
    QVERIFY(cat.columns("型", &out, &e));
    QCOMPARE(out.size(), in.size());
    const int types[] = {202, 7, 7, 3, 202, 203};
    const int sizes[] = {255, 8, 8, 4, 255, 536870910};
    const int attrs[] = {106, 122, 122, 122, 106, 234};
    for (int i = 0; i < out.size(); ++i) {
        QCOMPARE(out[i].name, in[i].name);
        QCOMPARE(out[i].type, types[i]);
        QCOMPARE(out[i].definedSize, sizes[i]);
        QCOMPARE(out[i].attributes, attrs[i]);
    }
    QVERIFY(!out[0].nullable);  // the key column
    QVERIFY(out[5].nullable);
    // The key refuses a second row with the same ID.
    QVERIFY(data_.execute("INSERT INTO 型 (ID) VALUES ('k')", {}, &e));
    QVERIFY(!data_.execute("INSERT INTO 型 (ID) VALUES ('k')", {}, &e));
    QVERIFY(e.number != 0);
    if (backend_ == "postgresql") return;
    QSqlQuery q(data_.database());
    QVERIFY(q.exec("SELECT sql FROM sqlite_master WHERE name='型'"));
    QVERIFY(q.next());
    QVERIFY(q.value(0).toString().contains("CONSTRAINT \"P1\" PRIMARY KEY"));
}

void TestDatabase::renameAndDropRollBack() {
    Catalog cat(data_);
    Error e;
    QVERIFY(data_.execute("INSERT INTO 問合せ (ID) VALUES ('r1')", {}, &e));
    QVERIFY(cat.createTable("ZULTEST", FixedDataColumns(), &e));
    QVERIFY(data_.beginTrans(&e));
    QVERIFY(cat.dropTable("問合せ", &e));
    QVERIFY(cat.renameTable("ZULTEST", "問合せ", &e));
    QVERIFY(data_.rollbackTrans(&e));
    QList<TableInfo> tables;
    QVERIFY(cat.tables(&tables, &e));
    QCOMPARE(tables.size(), 2);
    QCOMPARE(tables[0].name, QString("問合せ"));
    QCOMPARE(tables[1].name, QString("ZULTEST"));
    Recordset rs;
    QVERIFY(rs.open(data_, "SELECT * FROM 問合せ", &e));
    QCOMPARE(rs.value("ID").toString(), QString("r1"));
    QCOMPARE(rs.fieldCount(), 14);
    // Failures name the reason.
    QVERIFY(!cat.dropTable("ないテーブル", &e));
    QVERIFY(e.description.contains("ないテーブル"));
}

void TestDatabase::catalogListsTablesInCreationOrder() {
    Catalog cat(data_);
    Error e;
    QVERIFY(cat.createTable("B表", FixedDataColumns(), &e));
    QVERIFY(cat.createTable("A表", FixedDataColumns(), &e));
    QVERIFY(cat.renameTable("B表", "C表", &e));
    QVERIFY(data_.execute("CREATE VIEW v AS SELECT ID FROM A表", {}, &e));
    QList<TableInfo> tables;
    QVERIFY(cat.tables(&tables, &e));
    QStringList names, types;
    for (const TableInfo& t : tables) names << t.name, types << t.type;
    QCOMPARE(names, QStringList({"問合せ", "C表", "A表", "v"}));
    QCOMPARE(types, QStringList({"TABLE", "TABLE", "TABLE", "VIEW"}));
}

void TestDatabase::compactWritesNewFile() {
    Error e;
    if (backend_ == "postgresql") {
        // A server is backed up by a dump of both schemas instead.
        QVERIFY(data_.execute("INSERT INTO 問合せ (ID, お名前) VALUES ('c1', '山田')", {}, &e));
        const QString target = dir_->filePath("nebu日.dump");
        QVERIFY2(DumpServerDatabase(url_, target, &e), qPrintable(e.description));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.read(5), QByteArray("PGDMP"));
        f.close();
        // A failed dump keeps the previous one.
        QVERIFY(!DumpServerDatabase(url_ + "_none", target, &e));
        QVERIFY(e.description.contains("pg_dump"));
        QVERIFY(QFile::exists(target));
        QVERIFY(!QFile::exists(target + ".tmp"));
        return;
    }
    QVERIFY(data_.execute("INSERT INTO 問合せ (ID, お名前) VALUES ('c1', '山田')", {}, &e));
    data_.close();
    const QString target = dir_->filePath("WK.MDB");
    QVERIFY2(CompactDatabase(dataPath_, target, &e), qPrintable(e.description));
    QVERIFY(QFile::exists(dataPath_));
    Connection c;
    QVERIFY(c.open(target, &e));
    Recordset rs;
    QVERIFY(rs.open(c, "SELECT * FROM 問合せ", &e));
    QCOMPARE(rs.value("お名前").toString(), QString("山田"));
    rs.close();
    c.close();
    // The destination must not exist.
    QVERIFY(!CompactDatabase(dataPath_, target, &e));
    QCOMPARE(e.number, int(kErrFileExists));
    QVERIFY(!CompactDatabase(dir_->filePath("none.mdb"), dir_->filePath("x.mdb"), &e));
    QVERIFY(!QFile::exists(dir_->filePath("x.mdb")));
}

void TestDatabase::textRowsReadAsRecordsetShows_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("japanese") << QVariant(QStringLiteral("お名前：山田 太郎\r\n𠮷野家"));
    QTest::newRow("empty text") << QVariant(QString(""));
    QTest::newRow("null") << QVariant();
    QTest::newRow("integer") << QVariant(qlonglong(-42));
    QTest::newRow("whole real") << QVariant(100.0);
    QTest::newRow("fraction") << QVariant(0.1);
    QTest::newRow("large real") << QVariant(1e20);
    QTest::newRow("bytes") << QVariant(QByteArray("ab\xe3\x81\x82"));
}

// Showing a value through the engine's own text gives what a recordset's
// stored value shows, whatever the cell holds.
void TestDatabase::textRowsReadAsRecordsetShows() {
    QFETCH(QVariant, stored);
    Error e;
    // A server column holds one type; SQLite's holds any.
    QString type;
    if (backend_ == "postgresql") {
        const int id = stored.metaType().id();
        type = id == QMetaType::LongLong     ? " BIGINT"
               : id == QMetaType::Double     ? " DOUBLE PRECISION"
               : id == QMetaType::QByteArray ? " bytea"
                                             : " TEXT";
    }
    QVERIFY2(data_.execute("CREATE TABLE t (k TEXT, v" + type + ", d " +
                               (backend_ == "postgresql" ? "TIMESTAMP" : "DATETIME") + ")",
                           {}, &e),
             qPrintable(e.description));
    QVERIFY2(data_.execute("INSERT INTO t VALUES ('a', ?, NULL)", {stored}, &e),
             qPrintable(e.description));
    Recordset rs;
    QVERIFY(rs.open(data_, "SELECT v FROM t", &e));
    TextRows rows;
    QVERIFY2(rows.open(data_, "SELECT v, d FROM t", {}, &e), qPrintable(e.description));
    QCOMPARE(rows.fieldCount(), 2);
    QCOMPARE(rows.field(1).type, int(adDate));
    QVERIFY(rows.next(&e));
    QCOMPARE(rows.isNull(0), stored.isNull());
    QCOMPARE(rows.text(0), rs.storedValue(0).toString());
    QString buffer = QStringLiteral("前");
    rows.appendText(0, &buffer);
    QCOMPARE(buffer, QStringLiteral("前") + rs.storedValue(0).toString());
    if (stored.isNull())
        QVERIFY(rows.storedValue(0).isNull());
    else
        QCOMPARE(rows.storedValue(0), rs.storedValue(0));
    QVERIFY(!rows.next(&e));
    QVERIFY(!e.isSet());
}

void TestDatabase::textRowsBindAndReportFailures() {
    Error e;
    const QDateTime t(QDate(2024, 3, 5), QTime(10, 30, 0));
    QVERIFY(data_.execute("INSERT INTO 問合せ (ID, 登録日時) VALUES ('a', ?)", {t}, &e));
    QVERIFY(
        data_.execute("INSERT INTO 問合せ (ID, 登録日時) VALUES ('b''c', ?)", {t.addDays(1)}, &e));
    TextRows rows;
    QVERIFY2(rows.open(data_, "SELECT ID, 登録日時 FROM 問合せ WHERE 登録日時 > ? AND ID LIKE ?",
                       {t, QStringLiteral("%'%")}, &e),
             qPrintable(e.description));
    QVERIFY(rows.next(&e));
    QCOMPARE(rows.text(0), QString("b'c"));
    QVERIFY(rows.isText(1));
    QVERIFY(!rows.next(&e));
    QVERIFY(!e.isSet());
    // A statement the engine refuses fails at open with the engine's reason.
    QVERIFY(!rows.open(data_, "SELECT * FROM 無いテーブル", {}, &e));
    QVERIFY(e.description.contains("無いテーブル"));
    // A failure while stepping (a function that raises) ends the rows with the
    // reason; a server raises it before the first row.
    if (backend_ == "postgresql") return;
    e.clear();
    QVERIFY2(rows.open(data_, "SELECT abs(?) FROM 問合せ", {QVariant(qlonglong(LLONG_MIN))}, &e),
             qPrintable(e.description));
    QVERIFY(!rows.next(&e));
    QVERIFY(e.isSet());
    QVERIFY(e.description.contains("overflow"));
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
