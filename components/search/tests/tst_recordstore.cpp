#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

#include "backendrows.h"
#include "database.h"
#include "delivereddatabases.h"
#include "recordstore.h"
#include "schema.h"

using namespace qlt;
using qlt::testing::OpenDeliveredDatabases;
using namespace qlt::search;

namespace {

// Fixed columns, then 名前 and 住所.
const QString kTable = QStringLiteral("顧客");
const QDateTime kNow(QDate(2026, 5, 6), QTime(7, 8, 9, 345));
const QDateTime kSecond(QDate(2026, 5, 6), QTime(7, 8, 9));
const QDateTime kOld(QDate(2003, 1, 2), QTime(3, 4, 5));

// Null apart from text; times to the millisecond.
QString Shown(const QVariant& v) {
    if (v.isNull()) return QStringLiteral("<null>");
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"));
    return v.toString();
}

// Runs a set-up statement; a trigger that refuses a write is written in the
// server's own language there.
bool Setup(db::Connection& c, const QString& sql, Error* e) {
    static const QRegularExpression trigger(
        "^CREATE TRIGGER (\\S+) BEFORE (\\w+) ON (\\S+) BEGIN SELECT RAISE\\(ABORT, '([^']*)'\\); "
        "END$");
    const auto m = trigger.match(sql);
    if (c.backend() == db::Backend::Sqlite || !m.hasMatch()) return c.execute(sql, {}, e);
    QSqlQuery q(c.database());
    if (q.exec(QString("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$BEGIN RAISE EXCEPTION '%1'; END$$")
                   .arg(m.captured(4))) &&
        q.exec(QString("CREATE TRIGGER %1 BEFORE %2 ON %3 FOR EACH ROW EXECUTE FUNCTION refuse()")
                   .arg(db::QuoteIdentifier(m.captured(1)), m.captured(2),
                        db::QuoteIdentifier(m.captured(3)))))
        return true;
    SetError(e, -1, q.lastError().text());
    return false;
}

}  // namespace

class TestRecordStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { testing::AddBackendRows(); }
    void init();
    void cleanup();

    void searchHandsOverRows();
    void insert_data();
    void insert();
    void insertOntoTakenNumber();
    void refusedInsertWritesNothing_data();
    void refusedInsertWritesNothing();
    void update_data();
    void update();
    void updateOfVanishedRow();
    void refusedUpdateWritesNothing_data();
    void refusedUpdateWritesNothing();
    void removeTakesOneRow();
    void simultaneousAddsGetDistinctNumbers();
    void saveRefusesRowChangedSinceShown_data();
    void saveRefusesRowChangedSinceShown();

private:
    void addRow(const QString& id, const QString& name);
    // 名前, 住所, 更新日時 and メールの件名 of the row; empty when missing.
    QStringList stored(const QString& id);
    QStringList counter();
    int rowCount();

    QTemporaryDir* dir_ = nullptr;
    db::Connection control_, data_;
    QString url_;
};

void TestRecordStore::init() {
    QFETCH_GLOBAL(QString, backend);
    QLT_SKIP_WITHOUT_POSTGRES(backend);
    dir_ = new QTemporaryDir;
    Error e;
    QVERIFY2(testing::OpenDeliveredBackend(backend, dir_->path(), control_, data_, &url_, &e),
             qPrintable(e.description));
    QList<db::FieldInfo> columns = db::FixedDataColumns();
    columns << db::UserColumn("名前") << db::UserColumn("住所");
    QVERIFY2(db::Catalog(data_).createTable(kTable, columns, &e), qPrintable(e.description));
}

void TestRecordStore::cleanup() {
    control_.close();
    data_.close();
    delete dir_;
}

void TestRecordStore::addRow(const QString& id, const QString& name) {
    Error e;
    QVERIFY2(data_.execute("INSERT INTO 顧客 (ID, 登録日時, 更新日時, メールの種類, メールの件名, "
                           "名前, 住所) VALUES (?, ?, ?, 0, '件名', ?, '東京')",
                           {id, db::BindableValue(kOld), db::BindableValue(kOld), name}, &e),
             qPrintable(e.description));
}

QStringList TestRecordStore::stored(const QString& id) {
    Error e;
    db::Recordset rs;
    rs.open(data_, "SELECT 名前, 住所, 更新日時, メールの件名, 登録日時 FROM 顧客 WHERE ID=?", {id},
            db::Recordset::Cursor::ForwardOnly, &e);
    QStringList out;
    for (int i = 0; !rs.eof() && i < rs.fieldCount(); ++i) out << Shown(rs.value(i));
    return out;
}

QStringList TestRecordStore::counter() {
    Error e;
    db::Recordset rs;
    rs.open(control_, "SELECT ID, テーブル名, 更新日時 FROM ID採番", &e);
    QStringList out;
    for (int i = 0; !rs.eof() && i < rs.fieldCount(); ++i) out << Shown(rs.value(i));
    return out;
}

int TestRecordStore::rowCount() {
    Error e;
    db::Recordset rs;
    rs.open(data_, "SELECT count(*) FROM 顧客", &e);
    return rs.value(0).toInt();
}

void TestRecordStore::searchHandsOverRows() {
    addRow("m1", "甲");
    addRow("m2", QString());
    RecordStore store(control_, data_, kTable);
    Error e;
    QStringList columns;
    QList<QVariantList> rows;
    const auto collect = [&](const QVariantList& r) { rows << r; };
    QVERIFY2(store.search({"SELECT ID, 名前 FROM 顧客 WHERE ID LIKE ? ORDER BY ID", {"m%"}},
                          &columns, collect, &e),
             qPrintable(e.description));
    QCOMPARE(columns, (QStringList{"ID", "名前"}));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], (QVariantList{"m1", "甲"}));
    QVERIFY(rows[1][1].isNull());

    rows.clear();
    QVERIFY(store.search({"SELECT * FROM 顧客 WHERE ID = ?", {"無"}}, &columns, collect, &e));
    QVERIFY(rows.isEmpty());
    QCOMPARE(columns.size(), 7);

    QVERIFY(!store.search({"SELECT * FROM 無い表", {}}, &columns, collect, &e));
    QVERIFY(e.isSet());

    QVERIFY(store.columns(&columns, &e));
    QCOMPARE(columns.mid(5), (QStringList{"名前", "住所"}));
}

void TestRecordStore::insert_data() {
    QTest::addColumn<QString>("before");  // the counter row to start from, "" for none
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("first number") << QString() << "1"
                                  << QStringList{"1", kTable, "2026/05/06 07:08:09.000"};
    QTest::newRow("another table's numbering continues")
        << "INSERT INTO ID採番 VALUES (41, '別表', NULL)"
        << "42" << QStringList{"42", "別表", "2026/05/06 07:08:09.000"};
}

void TestRecordStore::insert() {
    QFETCH(QString, before);
    QFETCH(QString, id);
    QFETCH(QStringList, after);
    Error e;
    if (!before.isEmpty()) QVERIFY2(control_.execute(before, {}, &e), qPrintable(e.description));
    RecordStore store(control_, data_, kTable);
    QString added;
    QDateTime stamp;
    bool taken = true;
    QVERIFY2(store.insert(kNow, &added, &stamp, &taken, &e), qPrintable(e.description));
    QVERIFY(!taken);
    QCOMPARE(added, id);
    QCOMPARE(stamp, kSecond);
    QCOMPARE(counter(), after);
    QCOMPARE(stored(id), (QStringList{"<null>", "<null>", after[2], HandAddedSubject(), after[2]}));
    QVERIFY(!control_.inTransaction());
    QVERIFY(!data_.inTransaction());
}

void TestRecordStore::insertOntoTakenNumber() {
    addRow("1", "甲");
    RecordStore store(control_, data_, kTable);
    Error e;
    QString id;
    QDateTime stamp;
    bool taken = false;
    QVERIFY2(store.insert(kNow, &id, &stamp, &taken, &e), qPrintable(e.description));
    QVERIFY(taken);
    QCOMPARE(id, QString("1"));
    QVERIFY(counter().isEmpty());
    QCOMPARE(stored("1")[0], QString("甲"));
    QCOMPARE(rowCount(), 1);
    QVERIFY(!control_.inTransaction());
    QVERIFY(!data_.inTransaction());
}

void TestRecordStore::refusedInsertWritesNothing_data() {
    QTest::addColumn<bool>("onControl");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("row refused")
        << false
        << "CREATE TRIGGER 拒否 BEFORE INSERT ON 顧客 BEGIN SELECT RAISE(ABORT, '書込み拒否'); END"
        << "書込み拒否";
    QTest::newRow("counter refused")
        << true
        << "CREATE TRIGGER 拒否 BEFORE UPDATE ON ID採番 BEGIN SELECT RAISE(ABORT, '採番拒否'); END"
        << "採番拒否";
    QTest::newRow("data table missing") << false << "DROP TABLE 顧客"
                                        << "";
}

// A failure at either step leaves the counter where it was and adds no row.
void TestRecordStore::refusedInsertWritesNothing() {
    QFETCH(bool, onControl);
    QFETCH(QString, setup);
    QFETCH(QString, message);
    Error e;
    QVERIFY(control_.execute("INSERT INTO ID採番 VALUES (5, '顧客', NULL)", {}, &e));
    QVERIFY2(Setup(onControl ? control_ : data_, setup, &e), qPrintable(e.description));
    RecordStore store(control_, data_, kTable);
    QString id;
    QDateTime stamp;
    bool taken = false;
    QVERIFY(!store.insert(kNow, &id, &stamp, &taken, &e));
    QVERIFY(e.isSet());
    QVERIFY2(e.description.contains(message), qPrintable(e.description));
    QCOMPARE(counter(), (QStringList{"5", kTable, "<null>"}));
    if (!setup.startsWith("DROP")) QCOMPARE(rowCount(), 0);
    QVERIFY(!control_.inTransaction());
    QVERIFY(!data_.inTransaction());
}

void TestRecordStore::update_data() {
    QTest::addColumn<QStringList>("values");  // from the fifth column on
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("after");  // 名前, 住所, メールの件名
    QTest::newRow("every column") << QStringList{"新件名", "乙", "大阪"}
                                  << QStringList{"新件名", "乙", "大阪"}
                                  << QStringList{"乙", "大阪", "新件名"};
    QTest::newRow("fewer values") << QStringList{"新件名"} << QStringList{"新件名"}
                                  << QStringList{"甲", "東京", "新件名"};
    QTest::newRow("more values than columns")
        << QStringList{"新件名", "乙", "大阪", "余り"} << QStringList{"新件名", "乙", "大阪"}
        << QStringList{"乙", "大阪", "新件名"};
}

void TestRecordStore::update() {
    QFETCH(QStringList, values);
    QFETCH(QStringList, written);
    QFETCH(QStringList, after);
    addRow("m1", "甲");
    addRow("m2", "丙");
    RecordStore store(control_, data_, kTable);
    Error e;
    bool found = false;
    QVERIFY2(store.update("m1", &values, kNow, &found, &e), qPrintable(e.description));
    QVERIFY(found);
    QCOMPARE(values, written);
    const QStringList row = stored("m1");
    QCOMPARE((QStringList{row[0], row[1], row[3]}), after);
    // Stored to the second.
    QCOMPARE(row[2], QString("2026/05/06 07:08:09.000"));
    QCOMPARE(stored("m2")[0], QString("丙"));
    QVERIFY(!data_.inTransaction());
}

void TestRecordStore::updateOfVanishedRow() {
    RecordStore store(control_, data_, kTable);
    Error e;
    bool found = true;
    QStringList values{"件名"};
    QVERIFY(store.update("m1", &values, kNow, &found, &e));
    QVERIFY(!found);
    QVERIFY(!e.isSet());
    QCOMPARE(rowCount(), 0);
    QVERIFY(!data_.inTransaction());
}

void TestRecordStore::refusedUpdateWritesNothing_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("message");
    QTest::newRow("value longer than its column")
        << QString() << QStringList{QString(256, u'長'), "乙"} << "";
    QTest::newRow("statement refused")
        << "CREATE TRIGGER 拒否 BEFORE UPDATE ON 顧客 BEGIN SELECT RAISE(ABORT, '書込み拒否'); END"
        << QStringList{"新件名", "乙"} << "書込み拒否";
    QTest::newRow("table missing") << "DROP TABLE 顧客" << QStringList{"新件名"} << "";
}

void TestRecordStore::refusedUpdateWritesNothing() {
    QFETCH(QString, setup);
    QFETCH(QStringList, values);
    QFETCH(QString, message);
    addRow("m1", "甲");
    const QStringList before = stored("m1");
    Error e;
    if (!setup.isEmpty()) QVERIFY2(Setup(data_, setup, &e), qPrintable(e.description));
    RecordStore store(control_, data_, kTable);
    bool found = false;
    QVERIFY(!store.update("m1", &values, kNow, &found, &e));
    QVERIFY(e.isSet());
    QVERIFY2(e.description.contains(message), qPrintable(e.description));
    if (!setup.startsWith("DROP")) QCOMPARE(stored("m1"), before);
    QVERIFY(!data_.inTransaction());
}

void TestRecordStore::removeTakesOneRow() {
    addRow("m1", "甲");
    addRow("m2", "乙");
    RecordStore store(control_, data_, kTable);
    Error e;
    QVERIFY2(store.remove("m1", &e), qPrintable(e.description));
    QVERIFY(stored("m1").isEmpty());
    QVERIFY(!stored("m2").isEmpty());
    QVERIFY(Setup(data_,
                  "CREATE TRIGGER 拒否 BEFORE DELETE ON 顧客 BEGIN SELECT "
                  "RAISE(ABORT, '削除拒否'); END",
                  &e));
    QVERIFY(!store.remove("m2", &e));
    QVERIFY(e.description.contains("削除拒否"));
    QVERIFY(!stored("m2").isEmpty());
}

// Two clerks add rows at the same moment, each on a connection of their own.
void TestRecordStore::simultaneousAddsGetDistinctNumbers() {
    constexpr int kEach = 15;
    QStringList ids[2];
    int failures[2] = {0, 0};
    const QString folder = dir_->path(), url = url_;
    const auto add = [&](int who) {
        db::Connection control, data;
        Error e;
        if (!db::OpenDatabases(url, folder, control, data, &e)) {
            failures[who] = kEach;
            return;
        }
        RecordStore store(control, data, kTable);
        for (int i = 0; i < kEach; ++i) {
            QString id;
            QDateTime stamp;
            bool taken = false;
            if (store.insert(kNow, &id, &stamp, &taken, &e) && !taken)
                ids[who] << id;
            else
                ++failures[who];
        }
    };
    std::unique_ptr<QThread> first(QThread::create(add, 0)), second(QThread::create(add, 1));
    first->start();
    second->start();
    QVERIFY(first->wait(QDeadlineTimer(60000)));
    QVERIFY(second->wait(QDeadlineTimer(60000)));
    const QStringList all = ids[0] + ids[1];
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
    QCOMPARE(rowCount(), all.size());
    // The files let one writer through at a time and turn the other away;
    // the server makes the second wait for the counter's row.
    if (!url_.isEmpty()) {
        QCOMPARE(failures[0] + failures[1], 0);
        QCOMPARE(counter().value(0), QString::number(2 * kEach));
    }
}

void TestRecordStore::saveRefusesRowChangedSinceShown_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("saved by another clerk")
        << "UPDATE 顧客 SET 名前='佐藤', 更新日時=? WHERE ID='m1'";
    QTest::newRow("changed in the same second")
        << "UPDATE 顧客 SET 住所='大阪' WHERE ID='m1' AND 1=?";
}

void TestRecordStore::saveRefusesRowChangedSinceShown() {
    QFETCH(QString, change);
    addRow("m1", "山田");
    RecordStore store(control_, data_, kTable);
    const auto shownRow = [&] {
        QStringList columns, shown;
        Error e;
        store.searchTexts(
            BuildSearchSql(kTable, {}, std::nullopt), &columns,
            [&](const QStringList& row) { shown = row; }, &e);
        return shown;
    };
    const QStringList shown = shownRow();
    Error e;
    QVERIFY(
        data_.execute(change, {change.contains("更新日時") ? QVariant(kSecond) : QVariant(1)}, &e));
    const QStringList before = stored("m1");
    QStringList values{"件名", "鈴木", "京都"};
    bool found = false;
    QVERIFY(!store.update("m1", &values, kNow, &found, &e, &shown));
    QCOMPARE(e.number, int(db::kErrRowChanged));
    QVERIFY(e.description.contains("他のユーザーが変更しました"));
    QCOMPARE(stored("m1"), before);
    QVERIFY(!data_.inTransaction());
    // Shown afresh, the row saves.
    const QStringList again = shownRow();
    QVERIFY2(store.update("m1", &values, kNow, &found, &e, &again), qPrintable(e.description));
    QCOMPARE(stored("m1").value(0), QString("鈴木"));
}

QTEST_GUILESS_MAIN(TestRecordStore)
#include "tst_recordstore.moc"
