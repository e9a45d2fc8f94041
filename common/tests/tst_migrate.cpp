/*
 * End-to-end test of MigrateToServer, which moves the two file databases, control and data, into a
 * PostgreSQL database. init gives each case a fresh temporary folder and a new server database,
 * and skips the case when PostgreSQL is not installed. A case creates the delivered files, fills
 * them through fill, and records every table with Dump. It then closes the connections, migrates,
 * reopens through the server URL and compares the dumps. Failures must leave the server without
 * either schema, and a second move into the same database is refused.
 */
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "database.h"
#include "databaseurl.h"
#include "migrate.h"
#include "postgresserver.h"
#include "schema.h"

using namespace qlt;
using namespace qlt::db;

namespace {

// Every row of every table of a connection, as text.
QStringList Dump(Connection& c) {
    // Each table contributes a header line of name:type:size per column and then one line per row,
    // so column types and sizes must survive the move as well as the values.
    QStringList out;
    Error e;
    QList<TableInfo> tables;
    Catalog(c).tables(&tables, &e);
    for (const TableInfo& t : tables) {
        // Only plain tables are compared.
        if (t.type != "TABLE") continue;  // the engine's own
        Recordset rs;
        // Sorting by the first three columns gives the same row order on both backends.
        rs.open(c, "SELECT * FROM " + QuoteIdentifier(t.name) + " ORDER BY 1, 2, 3", &e);
        QStringList head;
        for (int i = 0; i < rs.fieldCount(); ++i)
            head << QString("%1:%2:%3")
                        .arg(rs.field(i).name)
                        .arg(rs.field(i).type)
                        .arg(rs.field(i).definedSize);
        out << t.name + " " + head.join(',');
        for (; !rs.eof(); rs.moveNext()) {
            QStringList row;
            for (int i = 0; i < rs.fieldCount(); ++i) {
                const QVariant v = rs.value(i);
                // Nulls show as "<null>" so they differ from empty text, and datetimes use one
                // fixed format so both drivers print them alike.
                row << (v.isNull() ? "<null>"
                        : v.metaType().id() == QMetaType::QDateTime
                            ? v.toDateTime().toString("yyyy/MM/dd HH:mm:ss")
                            : v.toString());
            }
            out << row.join('|');
        }
    }
    return out;
}

}  // namespace

class TestMigrate : public QObject {
    Q_OBJECT
private slots:
    void init();
    void copiesEverythingOnce();
    void refusedRowLeavesServerEmpty();

private:
    void fill(Connection& control, Connection& data);
    std::unique_ptr<QTemporaryDir> dirHolder_;
    QString dirPath_;
    QString url_;
};

void TestMigrate::init() {
    // A new folder per case keeps each case's files apart.
    dirHolder_ = std::make_unique<QTemporaryDir>();
    dirPath_ = dirHolder_->path();
    QString why;
    testing::PostgresServer* server = testing::SharedPostgres(&why);
    // An empty bin folder means PostgreSQL is absent, which skips the case. A server that exists
    // but fails to start is a failure.
    if (!server && testing::PostgresServer::binFolder().isEmpty())
        QSKIP("PostgreSQL is not installed (scripts/install-deps.sh installs it)");
    QVERIFY2(server, qPrintable(why));
    // Each case gets its own database on the shared server.
    url_ = server->newDatabase(&why);
    QVERIFY2(!url_.isEmpty(), qPrintable(why));
}

void TestMigrate::fill(Connection& control, Connection& data) {
    Error e;
    const QDateTime t(QDate(2025, 4, 1), QTime(9, 30, 5));
    // The doubled quote checks that an apostrophe in text survives the move.
    QVERIFY(
        control.execute("INSERT INTO メールアカウント (ID, アカウント名, POP3ポート) VALUES "
                        "(3, '窓口', 110), (7, 'it''s', 995)",
                        {}, &e));
    QVERIFY(
        control.execute("INSERT INTO メールの種類 (ID, テーブル名, メールの種類, MailOrSubject) "
                        "VALUES (4, '問合せ', 'フォーム', 0)",
                        {}, &e));
    // A CRLF value goes in as a parameter, so the line break is stored as it stands.
    QVERIFY(control.execute("INSERT INTO 項目振分 VALUES ('問合せ', 4, 'TEL', '電話：', ?)",
                            {"\r\n"}, &e));
    QVERIFY(control.execute("INSERT INTO ID採番 VALUES (12, '問合せ', ?)", {t}, &e));
    // 30 rows with IDs "<n@x>" and times t plus n seconds. The count is checked against the
    // migration's progress lines.
    for (int n = 1; n <= 30; ++n)
        QVERIFY(data.execute(
            "INSERT INTO 問合せ (ID, 登録日時, メールの種類, お名前) VALUES (?, ?, 4, ?)",
            {QString("<%1@x>").arg(n), t.addSecs(n), QString("山田%1").arg(n)}, &e));
    // The extra table is built from the fixed data columns plus a user column, and holds a NULL.
    QList<FieldInfo> cols = FixedDataColumns();
    cols << UserColumn("備考");
    QVERIFY(Catalog(data).createTable("顧客", cols, &e));
    QVERIFY(data.execute("INSERT INTO 顧客 (ID, 備考) VALUES ('1', NULL)", {}, &e));
}

void TestMigrate::copiesEverythingOnce() {
    Error e;
    QVERIFY(CreateDeliveredDatabases(dirPath_, nullptr, &e));
    QStringList before[2];
    {
        Connection control, data;
        QVERIFY(OpenDatabases(QString(), dirPath_, control, data, &e));
        fill(control, data);
        before[0] = Dump(control), before[1] = Dump(data);
    }
    QStringList lines;
    // The callback collects progress lines of the form "schema.table: rows".
    QVERIFY2(MigrateToServer(
                 dirPath_, url_, [&](const QString& l) { lines << l; }, &e),
             qPrintable(e.description));
    QVERIFY(lines.contains("data.問合せ: 30"));
    QVERIFY(lines.contains("control.メールアカウント: 2"));

    Connection control, data;
    QVERIFY2(OpenDatabases(url_, QString(), control, data, &e), qPrintable(e.description));
    QCOMPARE(Dump(control), before[0]);
    QCOMPARE(Dump(data), before[1]);
    // The server numbers the next account after the ones moved.
    Recordset rs;
    QVERIFY(rs.open(control, "SELECT * FROM メールアカウント WHERE 1=0", {},
                    Recordset::Cursor::Keyset, &e));
    QVERIFY(rs.addNew(&e) && rs.setValue("アカウント名", "新", &e) && rs.update(&e));
    // The highest moved ID is 7, so the server hands out 8.
    QCOMPARE(rs.value("ID").toInt(), 8);
    rs.close();
    // A second move into the same database is refused and changes nothing.
    const QStringList moved = Dump(data);
    QVERIFY(!MigrateToServer(dirPath_, url_, {}, &e));
    // The refusal reports kErrFileExists and leaves the moved data unchanged.
    QCOMPARE(e.number, int(kErrFileExists));
    QCOMPARE(Dump(data), moved);
}

// A value the server cannot hold (text in a number column, which the files
// accept) stops the move with the table and row named; nothing stays behind.
void TestMigrate::refusedRowLeavesServerEmpty() {
    Error e;
    QVERIFY(CreateDeliveredDatabases(dirPath_, nullptr, &e));
    {
        Connection control, data;
        QVERIFY(OpenDatabases(QString(), dirPath_, control, data, &e));
        fill(control, data);
        QVERIFY(
            data.execute("INSERT INTO 問合せ (ID, メールの種類) VALUES ('bad', 'abc')", {}, &e));
    }
    QVERIFY(!MigrateToServer(dirPath_ + "/DB", url_, {}, &e));
    QVERIFY2(e.description.contains("問合せ"), qPrintable(e.description));
    Connection c;
    // Neither schema exists after the failed move, so opening either one fails.
    QVERIFY(!c.openUrl(url_, ControlSchemaName(), &e));
    QVERIFY(!c.openUrl(url_, DataSchemaName(), &e));
}

QTEST_GUILESS_MAIN(TestMigrate)
#include "tst_migrate.moc"
