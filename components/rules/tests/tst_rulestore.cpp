/*
 * Qt Test suite for RuleStore, run against a fresh pair of databases in a temporary directory for
 * each test function: init opens them and cleanup closes them and deletes the directory. The
 * helpers addType and addRule insert rows straight into the control database's メールの種類 and 項目振分
 * tables, and stored reads one type's rules for kTable back as sorted "column=start..end" strings.
 * Data-driven tests cover listing columns and mail types, adding missing rules, reading one type's
 * rules and writing rules. They also check that a refused add or write keeps the rules as they
 * were and leaves no transaction open, and that another type's rules stay untouched throughout.
 */
#include <QTemporaryDir>
#include <QTest>

#include "database.h"
#include "delivereddatabases.h"
#include "rulestore.h"

using namespace qlt;
using qlt::testing::OpenDeliveredDatabases;
using namespace qlt::rules;

namespace {

// Data table that every store under test is built on; it is also the テーブル名 value written into each
// rule row.
const QString kTable = QStringLiteral("問合せ");
// A default-constructed QVariant is null, so passing this stores SQL NULL rather than empty text.
const QVariant kNull;

// Null and text apart, so that a null never passes for "".
QString Shown(const QVariant& v) { return v.isNull() ? QStringLiteral("<null>") : v.toString(); }

}  // namespace

// Each private slot runs between init and cleanup, so every test function and every data row
// starts from newly opened databases.
class TestRuleStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void listsColumnsAndMailTypes();
    void addMissing_data();
    void addMissing();
    void refusedAddWritesNothing_data();
    void refusedAddWritesNothing();
    void readsOneMailTypesRules();
    void write_data();
    void write();
    void refusedWriteWritesNothing_data();
    void refusedWriteWritesNothing();

private:
    // A null name is stored as NULL, not as empty text. The result is the highest ID in the table,
    // which is the row just inserted as long as IDs grow with each insert.
    int addType(const QString& table, const QString& name);
    // Values go in positional order (table, type, column, start, end) because the INSERT names no
    // columns. A failed QVERIFY2 here returns from this helper only, but QTest still records the
    // failure.
    void addRule(int type, const QString& column, const QVariant& start, const QVariant& end);
    // "column=start..end" for every rule of the type, in column order.
    QStringList stored(int type);

    // Created in init and deleted in cleanup; the database files live inside it and go away with
    // it.
    QTemporaryDir* dir_ = nullptr;
    // Every helper reads and writes control_; data_ is only handed on to each RuleStore.
    db::Connection control_, data_;
};

void TestRuleStore::init() {
    dir_ = new QTemporaryDir;
    Error e;
    QVERIFY2(OpenDeliveredDatabases(dir_->path(), control_, data_, &e), qPrintable(e.description));
}

void TestRuleStore::cleanup() {
    control_.close();
    data_.close();
    delete dir_;
}

int TestRuleStore::addType(const QString& table, const QString& name) {
    Error e;
    // The null check makes the NULL explicit instead of relying on how a null QString converts.
    control_.execute("INSERT INTO メールの種類 (テーブル名, メールの種類) VALUES (?, ?)",
                     {table, name.isNull() ? QVariant() : QVariant(name)}, &e);
    db::Recordset rs;
    rs.open(control_, "SELECT max(ID) FROM メールの種類", &e);
    return rs.value(0).toInt();
}

void TestRuleStore::addRule(int type, const QString& column, const QVariant& start,
                            const QVariant& end) {
    Error e;
    QVERIFY2(control_.execute("INSERT INTO 項目振分 VALUES (?, ?, ?, ?, ?)",
                              {kTable, type, column, start, end}, &e),
             qPrintable(e.description));
}

// Only rows of kTable and the given type are read, so rules of other types or tables never appear.
// With a rule 住所 = "x".."y" and a rule お名前 with both ends NULL, the result is
// {"お名前=<null>..<null>", "住所=x..y"}.
QStringList TestRuleStore::stored(int type) {
    Error e;
    db::Recordset rs;
    rs.open(control_,
            "SELECT 項目名, 始, 終 FROM 項目振分 WHERE テーブル名=? AND メールの種類=? "
            "ORDER BY 項目名",
            {kTable, type}, db::Recordset::Cursor::ForwardOnly, &e);
    QStringList out;
    // A forward-only cursor is read once until eof; Shown keeps NULL and "" apart in each part.
    for (; !rs.eof(); rs.moveNext())
        out << Shown(rs.value(0)) + "=" + Shown(rs.value(1)) + ".." + Shown(rs.value(2));
    return out;
}

// The type added to 別表 must be left out of the list. The other three come back in the order they
// were added, by ID, not by name.
void TestRuleStore::listsColumnsAndMailTypes() {
    addType("別表", "他");
    const int b = addType(kTable, "業者B");
    const int a = addType(kTable, "業者A");
    const int unnamed = addType(kTable, QString());
    RuleStore store(control_, data_, kTable);
    Error e;
    QList<MailTypeChoice> types;
    QVERIFY2(store.mailTypes(&types, &e), qPrintable(e.description));
    // Three, not four, because the 別表 type belongs to another table.
    QCOMPARE(types.size(), 3);
    // 業者B was added before 業者A and is listed first, so the list follows ID rather than name order.
    QCOMPARE((QList<int>{types[0].id.toInt(), types[1].id.toInt(), types[2].id.toInt()}),
             (QList<int>{b, a, unnamed}));
    QCOMPARE(types[0].name, QString("業者B"));
    QCOMPARE(types[2].name, QString());

    QStringList columns;
    QVERIFY(store.columns(&columns, &e));
    // Only the leading six columns are checked; the table may have more after them.
    QCOMPARE(columns.mid(0, 6),
             (QStringList{"ID", "登録日時", "更新日時", "メールの種類", "メールの件名", "お名前"}));

    // A store on a table that does not exist must fail columns and set the error.
    RuleStore missing(control_, data_, "無い表");
    QVERIFY(!missing.columns(&columns, &e));
    QVERIFY(e.isSet());
}

// Each row adds rules "x".."y" for the columns in before, asks addMissing for the columns in
// columns, then expects stored(a) to equal after. The rows cover: new rules get NULL at both ends,
// existing rules keep their texts, rules for columns not asked for stay, and an empty request
// writes nothing.
void TestRuleStore::addMissing_data() {
    QTest::addColumn<QStringList>("before");  // columns with a rule "x".."y"
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("none stored") << QStringList() << QStringList{"お名前", "住所"}
                                 << QStringList{"お名前=<null>..<null>", "住所=<null>..<null>"};
    QTest::newRow("stored rules keep their texts")
        << QStringList{"住所"} << QStringList{"お名前", "住所"}
        << QStringList{"お名前=<null>..<null>", "住所=x..y"};
    QTest::newRow("all stored") << QStringList{"お名前", "住所"} << QStringList{"お名前", "住所"}
                                << QStringList{"お名前=x..y", "住所=x..y"};
    QTest::newRow("rules of gone columns stay")
        << QStringList{"旧項目"} << QStringList{"お名前"}
        << QStringList{"お名前=<null>..<null>", "旧項目=x..y"};
    QTest::newRow("nothing asked") << QStringList() << QStringList() << QStringList();
}

// Type other already has a rule for お名前, which must survive even when a's request includes お名前.
void TestRuleStore::addMissing() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, after);
    const int a = addType(kTable, "業者A");
    const int other = addType(kTable, "業者B");
    addRule(other, "お名前", "o", "p");
    for (const QString& c : before) addRule(a, c, "x", "y");
    RuleStore store(control_, data_, kTable);
    Error e;
    QVERIFY2(store.addMissing(a, columns, &e), qPrintable(e.description));
    QCOMPARE(stored(a), after);
    QCOMPARE(stored(other), QStringList{"お名前=o..p"});
    // addMissing must close any transaction it opens, on success as well.
    QVERIFY(!control_.inTransaction());
}

// setup is SQL run before the store is built, and message must appear in the error. An empty
// message matches any description, because QString::contains("") is true.
void TestRuleStore::refusedAddWritesNothing_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QString>("message");
    // The trigger aborts only on 住所, the second of three columns, so お名前 would already be inserted
    // when the failure hits; nothing may remain afterwards.
    QTest::newRow("statement refused")
        << "CREATE TRIGGER 拒否 BEFORE INSERT ON 項目振分 WHEN NEW.項目名 = '住所' "
           "BEGIN SELECT RAISE(ABORT, '住所は書けません'); END"
        << QStringList{"お名前", "住所", "電話"} << "住所は書けません";
    // The test expects a 256-character column name to be refused after お名前 was already added.
    QTest::newRow("name longer than its column")
        << QString() << QStringList{"お名前", QString(256, u'長')} << "";
    // Renaming the table makes every insert into 項目振分 fail.
    QTest::newRow("rule table missing")
        << "ALTER TABLE 項目振分 RENAME TO 項目振分旧" << QStringList{"お名前"} << "";
}

// A failure in the middle leaves none of the rules added before it.
void TestRuleStore::refusedAddWritesNothing() {
    QFETCH(QString, setup);
    QFETCH(QStringList, columns);
    QFETCH(QString, message);
    const int a = addType(kTable, "業者A");
    Error e;
    // setup is empty for the long-name row, which needs no preparation.
    if (!setup.isEmpty()) QVERIFY2(control_.execute(setup, {}, &e), qPrintable(e.description));
    RuleStore store(control_, data_, kTable);
    QVERIFY(!store.addMissing(a, columns, &e));
    QVERIFY(e.isSet());
    QVERIFY2(e.description.contains(message), qPrintable(e.description));
    QVERIFY(!control_.inTransaction());
    // After the rename the rule table is gone, so stored could not read it and the check is
    // skipped.
    if (!setup.startsWith("ALTER")) QCOMPARE(stored(a), QStringList());
}

// Rules of type b and of another table must not appear. An empty start stays "" and a NULL end
// stays NULL.
void TestRuleStore::readsOneMailTypesRules() {
    const int a = addType(kTable, "業者A");
    const int b = addType(kTable, "業者B");
    addRule(a, "住所", "住所：", "\r\n");
    addRule(a, "お名前", "", kNull);
    addRule(b, "お名前", "b", "b");
    RuleStore store(control_, data_, kTable);
    Error e;
    QList<Rule> rules;
    QVERIFY2(store.rules(a, &rules, &e), qPrintable(e.description));
    QCOMPARE(rules.size(), 2);
    QStringList shown;
    for (const Rule& r : rules) shown << r.column + "=" + Shown(r.start) + ".." + Shown(r.end);
    // The order of the returned rules is not part of what is checked, so they are sorted first.
    shown.sort();
    QCOMPARE(shown, (QStringList{"お名前=..<null>", "住所=住所：..\r\n"}));

    // Type a's rules are filed under kTable, so a store on 別表 finds none. rules held two entries
    // before this call and must come back empty, so rules() replaces its output list rather than
    // appending to it.
    RuleStore otherTable(control_, data_, "別表");
    QVERIFY(otherTable.rules(a, &rules, &e));
    QVERIFY(rules.isEmpty());
}

// written uses the same "column=start..end" form as stored, with <null> for NULL. found is the
// value write must report, and after is the expected stored(a).
void TestRuleStore::write_data() {
    QTest::addColumn<QStringList>("before");   // columns with a rule "x".."y"
    QTest::addColumn<QStringList>("written");  // "column=start..end", <null> for null
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("after");
    // The rows cover: named rules are overwritten, rules left out of written stay, NULLs replace
    // the texts, a column without a stored rule gets no new row, and a type with no rules reports
    // not found and stores nothing.
    QTest::newRow("named rules are written")
        << QStringList{"お名前", "住所"} << QStringList{"お名前=A：..\r\n", "住所=B：..終"} << true
        << QStringList{"お名前=A：..\r\n", "住所=B：..終"};
    QTest::newRow("unnamed rules stay")
        << QStringList{"お名前", "住所"} << QStringList{"住所=B：..<null>"} << true
        << QStringList{"お名前=x..y", "住所=B：..<null>"};
    QTest::newRow("nulls clear a rule")
        << QStringList{"お名前"} << QStringList{"お名前=<null>..<null>"} << true
        << QStringList{"お名前=<null>..<null>"};
    QTest::newRow("rules without a record are not added")
        << QStringList{"お名前"} << QStringList{"お名前=A..B", "電話=C..D"} << true
        << QStringList{"お名前=A..B"};
    QTest::newRow("no rules stored")
        << QStringList() << QStringList{"お名前=A..B"} << false << QStringList();
}

void TestRuleStore::write() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, written);
    QFETCH(bool, found);
    QFETCH(QStringList, after);
    const int a = addType(kTable, "業者A");
    const int other = addType(kTable, "業者B");
    addRule(other, "お名前", "o", "p");
    for (const QString& c : before) addRule(a, c, "x", "y");
    QList<Rule> rules;
    for (const QString& w : written) {
        // For "住所=B：..<null>" the column is 住所 and the values are {"B：", "<null>"}, so the rule's
        // start is "B：" and its end is NULL.
        const QString column = w.section('=', 0, 0);
        const QStringList values = w.section('=', 1).split("..");
        auto value = [](const QString& s) { return s == "<null>" ? kNull : QVariant(s); };
        rules.append({column, value(values[0]), value(values[1])});
    }
    RuleStore store(control_, data_, kTable);
    Error e;
    // Starting from the opposite of the expected value proves that write actually sets the flag.
    bool wasFound = !found;
    QVERIFY2(store.write(a, rules, &wasFound, &e), qPrintable(e.description));
    QCOMPARE(wasFound, found);
    QCOMPARE(stored(a), after);
    QCOMPARE(stored(other), QStringList{"お名前=o..p"});
    QVERIFY(!control_.inTransaction());
}

void TestRuleStore::refusedWriteWritesNothing_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    // The trigger refuses the update of 住所, the second rule written, after お名前 has already been
    // updated.
    QTest::newRow("statement refused")
        << "CREATE TRIGGER 拒否 BEFORE UPDATE ON 項目振分 WHEN NEW.項目名 = '住所' "
           "BEGIN SELECT RAISE(ABORT, '住所は書けません'); END"
        << "住所は書けません";
    QTest::newRow("rule table missing") << "ALTER TABLE 項目振分 RENAME TO 項目振分旧"
                                        << "";
}

// The rules of a mail type are written together: one refused leaves the
// others as they were.
void TestRuleStore::refusedWriteWritesNothing() {
    QFETCH(QString, setup);
    QFETCH(QString, message);
    const int a = addType(kTable, "業者A");
    addRule(a, "お名前", "x", "y");
    addRule(a, "住所", "x", "y");
    Error e;
    QVERIFY2(control_.execute(setup, {}, &e), qPrintable(e.description));
    RuleStore store(control_, data_, kTable);
    bool found = false;
    // Both rules are written in a single call; the refusal of the second must also undo the first.
    QVERIFY(!store.write(a, {{"お名前", "A", "B"}, {"住所", "C", "D"}}, &found, &e));
    QVERIFY(e.isSet());
    QVERIFY2(e.description.contains(message), qPrintable(e.description));
    QVERIFY(!control_.inTransaction());
    // Both rules still read "x".."y", so the update of お名前 was not kept.
    if (!setup.startsWith("ALTER")) QCOMPARE(stored(a), (QStringList{"お名前=x..y", "住所=x..y"}));
}

// Builds a main() around QCoreApplication, because these tests need no widgets.
QTEST_GUILESS_MAIN(TestRuleStore)
#include "tst_rulestore.moc"
