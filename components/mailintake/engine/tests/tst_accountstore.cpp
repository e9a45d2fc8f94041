// The stored POP3 accounts without any window: what the accounts screen and
// qlt-receive read and write.
#include <QTest>

#include "accountstore.h"
#include "intakefixture.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;

class TestAccountStore : public QObject {
    Q_OBJECT
private slots:
    void addUpdateFindRemove();
    void findsByNameOrId_data();
    void findsByNameOrId();
    void refusedWritesChangeNothing_data();
    void refusedWritesChangeNothing();
};

void TestAccountStore::addUpdateFindRemove() {
    IntakeFixture fx;
    QVERIFY(fx.setUp());
    AccountStore store(fx.control);
    Error e;
    Account added;
    QVERIFY2(store.add(&added, &e), qPrintable(e.description));
    QCOMPARE(added.port.toInt(), 110);
    QCOMPARE(added.deleteFromServer.toInt(), 0);
    QVERIFY(added.security.isNull());  // by the port

    Account a = added;
    a.name = "窓口";
    a.server = "pop.example.jp";
    a.port = 995;
    a.userId = "info";
    a.password = "pa'ss";
    a.deleteFromServer = 1;
    a.security = 1;
    a.caFile = "/etc/ca.pem";
    Account saved;
    bool found = false;
    QVERIFY2(store.update(a, &saved, &found, &e), qPrintable(e.description));
    QVERIFY(found);
    QCOMPARE(saved.password, QString("pa'ss"));
    QCOMPARE(saved.security.toInt(), 1);

    // Never stored in clear.
    db::Recordset rs;
    QVERIFY(rs.open(fx.control, "SELECT パスワード FROM メールアカウント", &e));
    QVERIFY(rs.value(0).toString() != "pa'ss");
    rs.close();

    QList<Account> all;
    QVERIFY(store.list(&all, &e));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].name.toString(), QString("窓口"));
    QCOMPARE(all[0].password, QString("pa'ss"));
    QCOMPARE(all[0].caFile.toString(), QString("/etc/ca.pem"));

    QVERIFY(store.remove(added.id.toLongLong(), &e));
    QVERIFY(store.list(&all, &e));
    QVERIFY(all.isEmpty());
    QVERIFY(store.update(a, &saved, &found, &e));
    QVERIFY(!found);
}

void TestAccountStore::findsByNameOrId_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");

    QTest::newRow("by name") << "窓口" << true;
    QTest::newRow("by ID") << "1" << true;
    QTest::newRow("no such name") << "ない" << false;
    QTest::newRow("no such ID") << "99" << false;
    QTest::newRow("quote in the name") << "x' OR '1'='1" << false;
}

void TestAccountStore::findsByNameOrId() {
    QFETCH(QString, key);
    QFETCH(bool, found);
    IntakeFixture fx;
    QVERIFY(fx.setUp());
    QVERIFY(fx.control.execute(
        "INSERT INTO メールアカウント (ID, アカウント名, POP3サーバ) VALUES (1, '窓口', 'h')", {},
        nullptr));
    Account a;
    bool got = !found;
    Error e;
    QVERIFY(AccountStore(fx.control).find(key, &a, &got, &e));
    QCOMPARE(got, found);
    if (found) QCOMPARE(a.server.toString(), QString("h"));
}

void TestAccountStore::refusedWritesChangeNothing_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("name");

    QTest::newRow("password too long") << QString(121, 'p') << "窓口";
    QTest::newRow("name longer than its column") << "p" << QString(300, u'名');
}

void TestAccountStore::refusedWritesChangeNothing() {
    QFETCH(QString, password);
    QFETCH(QString, name);
    IntakeFixture fx;
    QVERIFY(fx.setUp());
    AccountStore store(fx.control);
    Error e;
    Account a;
    QVERIFY(store.add(&a, &e));
    a.password = password;
    a.name = name;
    Account saved;
    bool found = false;
    QVERIFY(!store.update(a, &saved, &found, &e));
    QVERIFY(!e.description.isEmpty());
    QList<Account> all;
    QVERIFY(store.list(&all, &e));
    QCOMPARE(all[0].name.toString(), QString(""));
    QCOMPARE(all[0].password, QString(""));
}

QTEST_GUILESS_MAIN(TestAccountStore)
#include "tst_accountstore.moc"
