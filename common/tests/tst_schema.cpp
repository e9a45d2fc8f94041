/*
 * Tests creation of the delivered databases and the control schema's behaviour on both backends.
 * initTestCase_data adds a sqlite and a postgresql row, so every case runs once per backend, and
 * init skips the postgresql row where the server is absent. OPEN_DELIVERED declares a temporary
 * folder, both connections, the URL and an Error in the calling case's scope, and fails the case
 * when the databases cannot be made. The cases check the starter data table, the seven main-menu
 * UI rows, IDs assigned by the database, the unique rule on field mappings, and the account-table
 * upgrade from an older layout.
 */
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "backendrows.h"
#include "database.h"
#include "databaseurl.h"
#include "schema.h"

using namespace qlt;
using namespace qlt::db;

class TestSchema : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { testing::AddBackendRows(); }
    void init() {
        QFETCH_GLOBAL(QString, backend);
        QLT_SKIP_WITHOUT_POSTGRES(backend);
    }
    void createsBothFilesOnce();
    void controlTablesBehave();
    void starterTableHasFixedColumns();
    void accountConnectionColumns();
};

// The delivered databases made afresh on the backend of the current row.
#define OPEN_DELIVERED(control, data)                                                            \
    QTemporaryDir dir;                                                                           \
    Connection control, data;                                                                    \
    QString url;                                                                                 \
    Error e;                                                                                     \
    QVERIFY2(testing::OpenDeliveredBackend(testing::CurrentBackend(), dir.path(), control, data, \
                                           &url, &e),                                            \
             qPrintable(e.description));

void TestSchema::createsBothFilesOnce() {
    // On the server, the databases just opened already exist, so a second CreateServerDatabases
    // creates nothing. After the control schema is dropped, only it is recreated. The data schema
    // still exists, so it is left alone and stays without its dropped table, while the new control
    // schema comes back with its 5 tables.
    if (testing::CurrentBackend() == "postgresql") {
        // Each schema is made once with its contents; an existing one is left alone.
        OPEN_DELIVERED(control, data);
        QStringList created;
        QVERIFY(CreateServerDatabases(url, &created, &e));
        QVERIFY(created.isEmpty());
        QVERIFY(data.execute("DROP TABLE 問合せ", {}, &e));
        QVERIFY(control.execute("DROP SCHEMA control CASCADE", {}, &e));
        QVERIFY2(CreateServerDatabases(url, &created, &e), qPrintable(e.description));
        QCOMPARE(created, QStringList({url + "#control"}));
        QList<TableInfo> tables;
        QVERIFY(Catalog(data).tables(&tables, &e));
        QVERIFY(tables.isEmpty());
        Connection again;
        QVERIFY2(again.openUrl(url, ControlSchemaName(), &e), qPrintable(e.description));
        QVERIFY(Catalog(again).tables(&tables, &e));
        QCOMPARE(tables.size(), 5);
        return;
    }
    // File backend: both files appear under DB, and no NEBU.mdb.new is left behind.
    QTemporaryDir dir;
    QStringList created;
    Error e;
    QVERIFY2(CreateDeliveredDatabases(dir.path(), &created, &e), qPrintable(e.description));
    QCOMPARE(created.size(), 2);
    QVERIFY(QFile::exists(dir.filePath("DB/NEBU.mdb")));
    QVERIFY(QFile::exists(dir.filePath("DB/QLT.mdb")));
    QVERIFY(!QFile::exists(dir.filePath("DB/NEBU.mdb.new")));

    // An existing file is never overwritten, even a foreign one.
    QFile::remove(dir.filePath("DB/QLT.mdb"));
    QFile f(dir.filePath("DB/NEBU.mdb"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("mine");
    f.close();
    created.clear();
    // Only the removed QLT.mdb is made again, and NEBU.mdb keeps the foreign bytes.
    QVERIFY(CreateDeliveredDatabases(dir.path(), &created, &e));
    QCOMPARE(created, QStringList({dir.filePath("DB/QLT.mdb")}));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("mine"));
}

void TestSchema::controlTablesBehave() {
    OPEN_DELIVERED(c, data);

    Recordset rs;
    // Rows with a main-menu position above 0 are the menu entries; exactly these seven UI-IDs must
    // be present, in any order.
    QVERIFY(rs.open(c,
                    "SELECT * FROM t_UI WHERE メインメニュー位置 > 0 ORDER BY "
                    "メインメニュー位置,サブメニュー位置",
                    &e));
    QSet<QString> ids;
    for (; !rs.eof(); rs.moveNext()) ids.insert(rs.value("UI-ID").toString());
    QCOMPARE(ids, QSet<QString>({"01004", "01003", "08101", "01001", "01010", "08104", "01002"}));

    // IDs come from the database.
    QVERIFY(rs.open(c, "SELECT * FROM メールの種類 WHERE 1=0", {}, Recordset::Cursor::Keyset, &e));
    QVERIFY(rs.addNew(&e));
    QVERIFY(rs.setValue("テーブル名", "問合せ", &e));
    QVERIFY(rs.update(&e));
    // On the empty table the first ID assigned is 1.
    QCOMPARE(rs.value("ID").toInt(), 1);

    // One rule per table, mail type and column.
    const QString insert =
        "INSERT INTO 項目振分 (テーブル名, メールの種類, 項目名, 始, 終) VALUES (?, ?, ?, ?, ?)";
    QVERIFY(c.execute(insert, {"問合せ", 1, "TEL", "TEL：", "\r\n"}, &e));
    QVERIFY(c.execute(insert, {"問合せ", 2, "TEL", "TEL：", "\r\n"}, &e));
    // A second rule for the same table, mail type and column is refused with a description, even
    // with different text.
    QVERIFY(!c.execute(insert, {"問合せ", 1, "TEL", "電話：", "\r\n"}, &e));
    QVERIFY(!e.description.isEmpty());

    QList<FieldInfo> cols;
    QVERIFY(Catalog(c).columns("ID採番", &cols, &e));
    // The third column of ID採番 is a date column, and the table starts empty.
    QCOMPARE(cols[2].type, int(adDate));
    QVERIFY(rs.open(c, "SELECT * FROM ID採番", &e));
    QVERIFY(rs.eof());
}

void TestSchema::starterTableHasFixedColumns() {
    OPEN_DELIVERED(control, c);
    QList<TableInfo> tables;
    QVERIFY(Catalog(c).tables(&tables, &e));
    // The data database starts with exactly one table, whose first five columns come in this
    // order.
    QCOMPARE(tables.size(), 1);
    QCOMPARE(tables[0].name, StarterTableName());
    QCOMPARE(tables[0].type, QString("TABLE"));
    QList<FieldInfo> cols;
    QVERIFY(Catalog(c).columns(StarterTableName(), &cols, &e));
    QStringList names;
    for (const FieldInfo& f : cols) names << f.name;
    QCOMPARE(names.mid(0, 5),
             QStringList({"ID", "登録日時", "更新日時", "メールの種類", "メールの件名"}));
    QVERIFY(names.contains("TEL"));
    QVERIFY(names.contains("メールアドレス"));
}

// New files have the connection settings; a file of the older layout gets
// them at the end, with its accounts intact and the settings NULL.
void TestSchema::accountConnectionColumns() {
    const QStringList older = {"ID",       "アカウント名", "POP3サーバ", "POP3ポート",
                               "ユーザID", "パスワード",   "SMTPポート", "サーバから削除"};
    const QStringList current =
        older + QStringList{"接続の保護",     "CAファイル", "認証方式",    "OAuthプロバイダ",
                            "テナント",       "認可URL",    "トークンURL", "デバイス認可URL",
                            "クライアントID", "スコープ",   "秘密の保管先"};
    OPEN_DELIVERED(c, data);
    QStringList names;
    QVERIFY(Catalog(c).columnNames("メールアカウント", &names, &e));
    QCOMPARE(names, current);

    QVERIFY(c.execute("DROP TABLE メールアカウント", {}, &e));
    QVERIFY(
        c.execute("CREATE TABLE メールアカウント (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "アカウント名 VARCHAR(255), POP3サーバ VARCHAR(255), POP3ポート INTEGER, "
                  "ユーザID VARCHAR(255), パスワード VARCHAR(255), SMTPポート INTEGER, "
                  "サーバから削除 INTEGER)",
                  {}, &e));
    QVERIFY(
        c.execute("INSERT INTO メールアカウント VALUES (7, '窓口', 'pop.example.jp', 995, "
                  "'info', 'x', 25, 1)",
                  {}, &e));
    // Running the upgrade twice shows that a second run changes nothing. The eight old columns
    // keep their values, and the eleven added ones are NULL.
    for (int pass = 0; pass < 2; ++pass) {
        QVERIFY2(UpgradeControlSchema(c, &e), qPrintable(e.description));
        QVERIFY(Catalog(c).columnNames("メールアカウント", &names, &e));
        QCOMPARE(names, current);
    }
    Recordset rs;
    QVERIFY(rs.open(c, "SELECT * FROM メールアカウント", &e));
    QCOMPARE(rs.value("ID").toInt(), 7);
    QCOMPARE(rs.value("POP3サーバ").toString(), QString("pop.example.jp"));
    QCOMPARE(rs.value("POP3ポート").toInt(), 995);
    QVERIFY(rs.value("接続の保護").isNull());
    QVERIFY(rs.value("CAファイル").isNull());
    QVERIFY(rs.value("認証方式").isNull());
    QVERIFY(rs.value("秘密の保管先").isNull());
}

QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
