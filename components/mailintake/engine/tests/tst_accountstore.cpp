// The stored POP3 accounts without any window: what the accounts screen and
// qlt-receive read and write.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "accountstore.h"
#include "intakefixture.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;

// Drives AccountStore directly on the fixture's control database: a full round trip, lookup by
// name or ID, refused updates, and secrets kept outside the row.
class TestAccountStore : public QObject {
    Q_OBJECT
private slots:
    void addUpdateFindRemove();
    void findsByNameOrId_data();
    void findsByNameOrId();
    void refusedWritesChangeNothing_data();
    void refusedWritesChangeNothing();
    void secretsLeaveTheRow();
};

// A new account starts with port 110 and deletion off; after one update with every field set, the
// data reads back unchanged, the stored password column differs from the clear text, and after
// remove, an update reports not found instead of failing.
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
    // The quote checks that the password reaches SQL as a bound value and not as pasted text.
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
    // Only checks that the column is not the clear text; the stored form itself is not compared.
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
    // For a removed account update still succeeds with found false: a missing row is not an error.
    QVERIFY(store.update(a, &saved, &found, &e));
    QVERIFY(!found);
}

// Each key may match by name or by ID; the last one would match every row if it were pasted into
// SQL, so it has to find nothing.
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
    // got starts as the opposite of the expected result, so the comparison proves that find wrote
    // it.
    bool got = !found;
    Error e;
    QVERIFY(AccountStore(fx.control).find(key, &a, &got, &e));
    QCOMPARE(got, found);
    if (found) QCOMPARE(a.server.toString(), QString("h"));
}

// Both rows give a value the store must refuse; the update has to fail with a description and
// leave the row as it was added.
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
    // Both fields are still empty, so a refused update writes neither of them, not even the one
    // that was valid.
    QCOMPARE(all[0].name.toString(), QString(""));
    QCOMPARE(all[0].password, QString(""));
}

// Kept in the keyring (here its fallback file), the password and the client
// secret are nowhere in the database; moved back, the password is in the row
// again and gone from the file; a removed account leaves no secret.
void TestAccountStore::secretsLeaveTheRow() {
    IntakeFixture fx;
    QVERIFY(fx.setUp());
    QTemporaryDir dir;
    SecretStore secrets(dir.filePath("NEBU.secrets"));
    // With the keyring off, the store keeps secrets in the file given above, which the test can
    // read.
    secrets.setKeyringEnabled(false);
    AccountStore store(fx.control, &secrets);
    Error e;
    Account a;
    QVERIFY(store.add(&a, &e));
    a.userId = "info@example.jp";
    a.password = "pw-in-keyring";
    a.authMethod = 1;
    a.provider = int(OAuthProvider::Generic);
    a.tokenUrl = "https://idp.example.jp/token";
    a.clientId = "client";
    a.clientSecret = "cs-in-keyring";
    a.secretPlace = int(SecretPlace::Keyring);
    Account saved;
    bool found = false;
    QVERIFY2(store.update(a, &saved, &found, &e), qPrintable(e.description));

    // Joins every column of the first row, to search the row as plain text.
    const auto rowText = [&] {
        db::Recordset rs;
        QString all;
        if (rs.open(fx.control, "SELECT * FROM メールアカウント", &e))
            for (int c = 0; c < rs.fieldCount(); ++c) all += rs.value(c).toString() + '|';
        return all;
    };
    // Both secret values contain "keyring", so its absence rules out both at once, while the
    // client ID must still be in the row.
    QVERIFY(!rowText().contains("keyring"));
    QVERIFY(rowText().contains("client"));
    QFile file(dir.filePath("NEBU.secrets"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    file.close();
    QVERIFY(kept.contains("pw-in-keyring") && kept.contains("cs-in-keyring"));

    Account read;
    QVERIFY(store.find("1", &read, &found, &e));
    QCOMPARE(read.password, QString("pw-in-keyring"));
    QCOMPARE(read.clientSecret, QString("cs-in-keyring"));
    QVERIFY(read.usesOAuth());
    QCOMPARE(read.oauthConfig().tokenUrl, QString("https://idp.example.jp/token"));

    // Back into the row.
    read.secretPlace = int(SecretPlace::Database);
    QVERIFY(store.update(read, &saved, &found, &e));
    QVERIFY(store.find("1", &read, &found, &e));
    QCOMPARE(read.password, QString("pw-in-keyring"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("pw-in-keyring"));
    file.close();

    // Removing the account also wipes its secrets from the file.
    QVERIFY(store.remove(1, &e));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("keyring"));
    file.close();

    // Without a place for secrets such an account cannot be read whole.
    QVERIFY(AccountStore(fx.control).add(&a, &e));
    a.secretPlace = int(SecretPlace::Keyring);
    QVERIFY(!AccountStore(fx.control).update(a, &saved, &found, &e));
}

QTEST_GUILESS_MAIN(TestAccountStore)
#include "tst_accountstore.moc"
