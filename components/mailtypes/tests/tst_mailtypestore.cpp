/*
 * Tests MailTypeStore directly against the control database, with no form. Each test gets newly
 * opened delivered databases in a temporary directory, seeds rows with addType, and reads them
 * back column by column with stored() or counts them with count(). The tests cover how list reads
 * the mode and direction codes, which columns update writes for each mode, and that insert, update
 * and remove leave every row as it was when the database refuses the write.
 */
#include <QTemporaryDir>
#include <QTest>

#include "database.h"
#include "delivereddatabases.h"
#include "mailtypestore.h"

using namespace qlt;
using qlt::testing::OpenDeliveredDatabases;
using namespace qlt::mailtypes;

namespace {
// Every store here is built for this table, so rows of other tables must stay out of its results.
const QString kTable = QStringLiteral("問合せ");
}  // namespace

class TestMailTypeStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void listReadsModes_data();
    void listReadsModes();
    void listKeepsOrderAndTable();
    void insertStoresBlanks();
    void update_data();
    void update();
    void updateOfVanishedType();
    void refusedWritesLeaveRowsAlone_data();
    void refusedWritesLeaveRowsAlone();
    void removeTakesOneType();

private:
    qint64 addType(const QString& table, const QVariant& name, const QVariant& mode,
                   const QVariant& fromOrTo);
    // Every column of the row as text, <null> for null; empty when missing.
    QStringList stored(qint64 id);
    int count();

    QTemporaryDir* dir_ = nullptr;
    db::Connection control_, data_;
};

void TestMailTypeStore::init() {
    dir_ = new QTemporaryDir;
    Error e;
    QVERIFY2(OpenDeliveredDatabases(dir_->path(), control_, data_, &e), qPrintable(e.description));
}

void TestMailTypeStore::cleanup() {
    control_.close();
    data_.close();
    delete dir_;
}

// Address and subject are always form@ and 資料, while name, mode and direction may be null through
// QVariant(). The ID is read as max(ID), which holds as rows are added one by one.
qint64 TestMailTypeStore::addType(const QString& table, const QVariant& name, const QVariant& mode,
                                  const QVariant& fromOrTo) {
    Error e;
    control_.execute(
        "INSERT INTO メールの種類 (テーブル名, メールの種類, MailOrSubject, メールアドレス, "
        "FromOrTo, Subject) VALUES (?, ?, ?, 'form@', ?, '資料')",
        {table, name, mode, fromOrTo}, &e);
    db::Recordset rs;
    rs.open(control_, "SELECT max(ID) FROM メールの種類", &e);
    return rs.value(0).toLongLong();
}

QStringList TestMailTypeStore::stored(qint64 id) {
    Error e;
    db::Recordset rs;
    rs.open(control_,
            "SELECT テーブル名, メールの種類, MailOrSubject, メールアドレス, FromOrTo, Subject "
            "FROM メールの種類 WHERE ID=?",
            {id}, db::Recordset::Cursor::ForwardOnly, &e);
    // Columns come in a fixed order: テーブル名, name, mode, address, direction, subject, matching the
    // expected lists below.
    QStringList out;
    for (int i = 0; !rs.eof() && i < rs.fieldCount(); ++i)
        out << (rs.value(i).isNull() ? QStringLiteral("<null>") : rs.value(i).toString());
    return out;
}

int TestMailTypeStore::count() {
    Error e;
    db::Recordset rs;
    rs.open(control_, "SELECT count(*) FROM メールの種類", &e);
    return rs.value(0).toInt();
}

void TestMailTypeStore::listReadsModes_data() {
    QTest::addColumn<QVariant>("mode");
    QTest::addColumn<QVariant>("fromOrTo");
    QTest::addColumn<bool>("byAddress");
    QTest::addColumn<bool>("sender");
    // Only 0 picks address mode and only 0 the sender: direction 7 or null reads as recipient, and
    // mode 2 or null reads as subject.
    QTest::newRow("address, sender") << QVariant(0) << QVariant(0) << true << true;
    QTest::newRow("address, recipient") << QVariant(0) << QVariant(1) << true << false;
    QTest::newRow("other direction is recipient") << QVariant(0) << QVariant(7) << true << false;
    QTest::newRow("no direction is recipient") << QVariant(0) << QVariant() << true << false;
    QTest::newRow("subject") << QVariant(1) << QVariant(0) << false << true;
    QTest::newRow("other mode is subject") << QVariant(2) << QVariant(0) << false << true;
    QTest::newRow("no mode is subject") << QVariant() << QVariant(0) << false << true;
}

void TestMailTypeStore::listReadsModes() {
    QFETCH(QVariant, mode);
    QFETCH(QVariant, fromOrTo);
    QFETCH(bool, byAddress);
    QFETCH(bool, sender);
    const qint64 id = addType(kTable, "業者A", mode, fromOrTo);
    MailTypeStore store(control_, kTable);
    Error e;
    QList<MailType> types;
    QVERIFY2(store.list(&types, &e), qPrintable(e.description));
    QCOMPARE(types.size(), 1);
    QCOMPARE(types[0].id, id);
    QCOMPARE(types[0].name, QString("業者A"));
    QCOMPARE(types[0].byAddress, byAddress);
    QCOMPARE(types[0].sender, sender);
    QCOMPARE(types[0].address, QString("form@"));
    QCOMPARE(types[0].subject, QString("資料"));
}

void TestMailTypeStore::listKeepsOrderAndTable() {
    const qint64 b = addType(kTable, "B", 0, 0);
    addType("別表", "他", 0, 0);
    // The 別表 row in between is skipped. The unnamed row's null name comes back empty, in stored
    // order after B.
    const qint64 unnamed = addType(kTable, QVariant(), 0, 0);
    MailTypeStore store(control_, kTable);
    Error e;
    QList<MailType> types;
    QVERIFY(store.list(&types, &e));
    QCOMPARE(types.size(), 2);
    QCOMPARE(types[0].id, b);
    QCOMPARE(types[1].id, unnamed);
    QCOMPARE(types[1].name, QString());

    // With the table renamed away the SELECT fails, so list must return false with e set.
    QVERIFY(control_.execute("ALTER TABLE メールの種類 RENAME TO 旧種類", {}, &e));
    QVERIFY(!store.list(&types, &e));
    QVERIFY(e.isSet());
}

void TestMailTypeStore::insertStoresBlanks() {
    MailTypeStore store(control_, kTable);
    Error e;
    qint64 id = 0;
    QVERIFY2(store.insert(&id, &e), qPrintable(e.description));
    QVERIFY(id > 0);
    // Each text column holds one space and both codes are 0, that is, address mode and the sender.
    QCOMPARE(stored(id), (QStringList{kTable, " ", "0", " ", "0", " "}));
}

void TestMailTypeStore::update_data() {
    QTest::addColumn<bool>("byAddress");
    QTest::addColumn<bool>("sender");
    QTest::addColumn<QStringList>("after");
    // Stored before: 旧, subject mode, form@, recipient, 資料.
    QTest::newRow("address, sender")
        << true << true << QStringList{kTable, "新", "0", "new@", "0", "資料"};
    QTest::newRow("address, recipient")
        << true << false << QStringList{kTable, "新", "0", "new@", "1", "資料"};
    // Worked through for subject mode: the mode becomes 1 and Subject becomes 件名, while address
    // form@ and FromOrTo 1 stay as stored even though t carries new@ and sender true.
    QTest::newRow("subject keeps the address")
        << false << true << QStringList{kTable, "新", "1", "form@", "1", "件名"};
}

void TestMailTypeStore::update() {
    QFETCH(bool, byAddress);
    QFETCH(bool, sender);
    QFETCH(QStringList, after);
    const qint64 id = addType(kTable, "旧", 1, 1);
    // A second row checks that update touches only the row with t.id.
    const qint64 other = addType(kTable, "他", 1, 1);
    const QStringList untouched = stored(other);
    MailTypeStore store(control_, kTable);
    MailType t{id, "新", byAddress, "new@", sender, "件名"};
    Error e;
    bool found = false;
    QVERIFY2(store.update(t, &found, &e), qPrintable(e.description));
    QVERIFY(found);
    QCOMPARE(stored(id), after);
    QCOMPARE(stored(other), untouched);
}

void TestMailTypeStore::updateOfVanishedType() {
    MailTypeStore store(control_, kTable);
    Error e;
    bool found = true;
    // ID 42 on an empty table succeeds with found false, no error set and no row created.
    QVERIFY(store.update(MailType{42, "新", true, "a@", true, " "}, &found, &e));
    QVERIFY(!found);
    QVERIFY(!e.isSet());
    QCOMPARE(count(), 0);
}

void TestMailTypeStore::refusedWritesLeaveRowsAlone_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    const QString refuse =
        "CREATE TRIGGER 拒否 BEFORE %1 ON メールの種類 "
        "BEGIN SELECT RAISE(ABORT, '書込み拒否'); END";
    QTest::newRow("refused") << refuse.arg("UPDATE") << "新"
                             << "書込み拒否";
    // No trigger here: the 256-character name is expected to be refused by the database itself,
    // and the empty message matches any description.
    QTest::newRow("name longer than its column") << QString() << QString(256, u'長') << "";
    QTest::newRow("refused insert") << refuse.arg("INSERT") << QString() << "書込み拒否";
    QTest::newRow("refused delete") << refuse.arg("DELETE") << QString() << "書込み拒否";
}

// A refused write reports why and leaves every stored column as it was.
void TestMailTypeStore::refusedWritesLeaveRowsAlone() {
    QFETCH(QString, setup);
    QFETCH(QString, name);
    QFETCH(QString, message);
    const qint64 id = addType(kTable, "旧", 1, 1);
    const QStringList before = stored(id);
    Error e;
    // The trigger aborts the named statement with 書込み拒否, which the store must pass on in
    // e.description.
    if (!setup.isEmpty()) QVERIFY2(control_.execute(setup, {}, &e), qPrintable(e.description));
    MailTypeStore store(control_, kTable);
    bool ok = true;
    // The setup text picks the call: INSERT tests insert, DELETE tests remove, and anything else,
    // the empty setup too, tests update.
    if (setup.contains("INSERT")) {
        qint64 added = 0;
        ok = store.insert(&added, &e);
    } else if (setup.contains("DELETE")) {
        ok = store.remove(id, &e);
    } else {
        bool found = false;
        ok = store.update(MailType{id, name, true, "new@", true, "件名"}, &found, &e);
        QVERIFY(found);
    }
    QVERIFY(!ok);
    QVERIFY(e.isSet());
    QVERIFY2(e.description.contains(message), qPrintable(e.description));
    // A single row shows that a refused insert added nothing and a refused delete removed nothing.
    // Unchanged columns show that nothing was half-written.
    QCOMPARE(count(), 1);
    QCOMPARE(stored(id), before);
}

void TestMailTypeStore::removeTakesOneType() {
    const qint64 a = addType(kTable, "A", 0, 0);
    const qint64 b = addType(kTable, "B", 0, 0);
    MailTypeStore store(control_, kTable);
    Error e;
    QVERIFY2(store.remove(a, &e), qPrintable(e.description));
    QVERIFY(stored(a).isEmpty());
    QVERIFY(!stored(b).isEmpty());
    // Removing what is gone already is no failure.
    QVERIFY(store.remove(a, &e));
}

QTEST_GUILESS_MAIN(TestMailTypeStore)
#include "tst_mailtypestore.moc"
