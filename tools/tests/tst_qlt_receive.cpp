// The command-line receive tool as cron runs it: a working folder, a stored
// account or options, the protocol log on standard output, the exit status.
#include <QProcess>
#include <QTest>

#include "dovecotserver.h"
#include "formmail.h"
#include "intakefixture.h"
#include "scramble.h"

using namespace qlt;
using namespace qlt::testing;

class TestQltReceive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void runs_data();
    void runs();

private:
    IntakeFixture* fx_ = nullptr;
    DovecotServer* server_ = nullptr;
};

void TestQltReceive::initTestCase() {
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
}

void TestQltReceive::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    server_ = new DovecotServer;
    server_->addUser("shop", "secret");
    server_->deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server_->deliver("shop", MakeFormMail(SampleEnquiry(2)));
    QString error;
    QVERIFY2(server_->start(&error), qPrintable(error));
    QString stored;
    QVERIFY(ScramblePassword("secret", &stored));
    QVERIFY(
        fx_->control.execute("INSERT INTO メールアカウント (アカウント名, POP3サーバ, POP3ポート, "
                             "ユーザID, パスワード, SMTPポート, サーバから削除) "
                             "VALUES ('窓口', '127.0.0.1', ?, 'shop', ?, 25, 1)",
                             {server_->port(), stored}, nullptr));
}

void TestQltReceive::cleanup() {
    delete server_;
    delete fx_;
}

void TestQltReceive::runs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("leftOnServer");
    QTest::newRow("stored account by name, its delete setting")
        << QStringList{"--table", "問合せ", "--account", "窓口"} << QByteArray() << 0 << 2 << 0;
    QTest::newRow("stored account by ID, kept on request")
        << QStringList{"--table", "問合せ", "--account", "1", "--keep"} << QByteArray() << 0 << 2
        << 2;
    QTest::newRow("server options, password on standard input")
        << QStringList{"--table", "問合せ", "--server", "127.0.0.1",
                       "--port",  "PORT",   "--user",   "shop"}
        << QByteArray("secret\n") << 0 << 2 << 2;
    QTest::newRow("wrong password")
        << QStringList{"-t", "問合せ", "-s", "127.0.0.1", "-p", "PORT", "-u", "shop"}
        << QByteArray("nope\n") << 1 << 0 << 2;
    QTest::newRow("no such account")
        << QStringList{"--table", "問合せ", "--account", "ない"} << QByteArray() << 3 << 0 << 2;
    QTest::newRow("table missing")
        << QStringList{"--account", "窓口"} << QByteArray() << 2 << 0 << 2;
    QTest::newRow("both ways at once")
        << QStringList{"--table", "問合せ", "--account", "窓口", "--user", "x"} << QByteArray() << 2
        << 0 << 2;
}

void TestQltReceive::runs() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(int, rows);
    QFETCH(int, leftOnServer);
    args.replaceInStrings("PORT", QString::number(server_->port()));
    QProcess p;
    p.setWorkingDirectory(fx_->dir.path());
    p.start(QString::fromLocal8Bit(qgetenv("QLT_PROGRAM_DIR")) + "/qlt-receive", args);
    QVERIFY(p.waitForStarted());
    p.write(input);
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == exitCode, qPrintable(out + err));
    QCOMPARE(fx_->rows().size(), rows);
    QCOMPARE(server_->messageCount("shop"), leftOnServer);
    if (exitCode == 0) {
        QVERIFY(out.startsWith("＊＊＊ メール送受信のプロトコルログです ＊＊＊\n"));
        QVERIFY(out.contains("２件の対象メールを受信し、データベースに登録しました。"));
        QVERIFY(out.contains("> PASS *********"));
        QVERIFY(!out.contains("secret"));
    } else if (exitCode == 1) {
        QVERIFY(out.contains("■受信異常終了■"));
        QVERIFY(err.contains("POP3 NOT +OK to PASS"));
    }
}

QTEST_GUILESS_MAIN(TestQltReceive)
#include "tst_qlt_receive.moc"
