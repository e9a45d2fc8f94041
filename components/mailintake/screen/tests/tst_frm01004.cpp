/*
 * Exercises the mail-account window Frm01004 through its controls, which it looks up by object
 * name. The tests cover editing and storing accounts, importing accounts from a mail client's
 * settings, the checks made before receiving, and receive runs against a real POP3 server, a
 * scripted fake server and a token endpoint. init() builds a fresh IntakeFixture and
 * MessageRecorder for each test, open() creates the window again over the fixture's databases, and
 * cleanup() deletes all three. rec_ records each message the window raises (text, caption, icon,
 * buttons) and returns the answers queued in it. A test checks that rec_ is empty to prove that a
 * path raised no message. Tests that need an external program are skipped when it is missing.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "dovecotserver.h"
#include "fakepop3server.h"
#include "formmail.h"
#include "frm01004.h"
#include "intakefixture.h"
#include "messages.h"
#include "qltversion.h"
#include "scramble.h"
#include "signin.h"
#include "spreadgrid.h"
#include "testcertificates.h"
#include "tokenendpoint.h"

using namespace qlt;
using namespace qlt::mail;
using namespace qlt::testing;

// Drives the accounts window by the names of its controls.
class TestFrm01004 : public QObject {
    Q_OBJECT
private slots:
    // Each test gets its own fixture and recorder; if setUp() fails, the test fails before any
    // window exists.
    void init();
    void cleanup();

    void emptyTableShowsDefaultPort();
    void addUpdateAndReopen();
    void passwordLongerThanKeyIsRefused();
    void deleteLastAccountEmptiesBoxes();
    void arrowKeysAndHeadingClick();
    void receiveChecks_data();
    void receiveChecks();
    void importsMailClientAccounts();
    void missingMailClientIsReported();
    void receiveRunAgainstServer();
    void storeFailureIsShownAndKeepsMail();
    void connectionSettings_data();
    void connectionSettings();
    void securityFailureInErrorBox_data();
    void securityFailureInErrorBox();
    void stopWhileServerIsSilent();
    void stopBetweenMailsLosesNothing();
    void closingDuringRunAsksFirst_data();
    void closingDuringRunAsksFirst();
    void oauthSignInAndReceive_data();
    void oauthSignInAndReceive();
    void revokedSignInIsToldInErrorBox();
    void scrambledPasswordMovesToKeyring();

private:
    // Creates a new window each time, so a call in the middle of a test shows what was stored
    // rather than what the previous window held in memory.
    Frm01004* open();
    template <typename T>
    T* find(const char* name) {
        T* w = form_->findChild<T*>(QString::fromLatin1(name));
        if (!w) qWarning() << "no control" << name;
        return w;
    }
    QString text(const char* box) { return find<QLineEdit>(box)->text(); }
    void setText(const char* box, const QString& t) { find<QLineEdit>(box)->setText(t); }
    void click(const char* button) { find<QPushButton>(button)->click(); }
    // Starts a run and waits for its end, as the user does.
    void receive() {
        click("cmdRecv");
        // QTRY keeps the event loop running while it polls, which serves the run's blocking calls
        // into the window; the limit is 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(!form_->running(), 60000);
    }
    // Fills in the boxes a receive needs for the test server's port; deleting sets the
    // delete-from-server box.
    void fillAccount(quint16 port, bool deleting) {
        setText("txtServer", "127.0.0.1");
        setText("txtPort", QString::number(port));
        setText("txtUserId", "shop");
        setText("txtPass", "secret");
        find<QCheckBox>("chkDel")->setChecked(deleting);
    }

    IntakeFixture* fx_ = nullptr;
    Frm01004* form_ = nullptr;
    MessageRecorder* rec_ = nullptr;
};

void TestFrm01004::init() {
    fx_ = new IntakeFixture;
    QVERIFY(fx_->setUp());
    rec_ = new MessageRecorder;
}

// The window is deleted before fx_, because it was constructed over the fixture's connections.
void TestFrm01004::cleanup() {
    delete form_;
    form_ = nullptr;
    delete rec_;
    delete fx_;
}

// Deletes any window already open, so that reopening reads everything back from the tables and the
// secret file in the fixture's directory.
Frm01004* TestFrm01004::open() {
    delete form_;
    form_ = new Frm01004(fx_->control, fx_->data, db::StarterTableName(), "メール受信",
                         "Ver " QLT_VERSION_STRING);
    form_->setSecretFile(fx_->dir.filePath("settings/NEBU.secrets"), false);
    form_->load();
    form_->show();
    return form_;
}

// A window over an empty table has no grid rows, blank boxes, the port box at its default of 110,
// and a protocol log that begins with its heading line.
void TestFrm01004::emptyTableShowsDefaultPort() {
    open();
    QCOMPARE(form_->windowTitle(), QString("メール受信 — Quillet Ver " QLT_VERSION_STRING));
    QCOMPARE(find<QWidget>("lblTitle")->property("text").toString(),
             QString("【問合せ】メール受信"));
    QCOMPARE(find<SpreadGrid>("SS")->maxRows(), 0);
    QCOMPARE(text("txtPort"), QString("110"));
    QCOMPARE(text("txtServer"), QString());
    QVERIFY(form_->logText().startsWith("＊＊＊ メール送受信のプロトコルログです ＊＊＊\r\n"));
}

void TestFrm01004::addUpdateAndReopen() {
    open();
    click("cmdNew");
    SpreadGrid* grid = find<SpreadGrid>("SS");
    // cmdNew inserts at once: the grid shows row number 1, port 110 and delete flag 0, and the
    // table already holds the row.
    QCOMPARE(grid->maxRows(), 1);
    QCOMPARE(grid->text(1, 1), QString("1"));
    QCOMPARE(grid->text(1, 4), QString("110"));
    QCOMPARE(grid->text(1, 7), QString("0"));
    {
        db::Recordset fresh;
        Error e;
        QVERIFY(fresh.open(fx_->control, "SELECT * FROM メールアカウント", &e));
        QVERIFY(!fresh.value("アカウント名").isNull());  // empty text, not null
        QCOMPARE(fresh.value("アカウント名").toString(), QString());
        QCOMPARE(fresh.value("POP3ポート").toInt(), 110);
    }
    setText("txtAccount", "窓口");
    setText("txtServer", "pop.example.jp");
    setText("txtPort", "abc");  // not a number: 110 without a message
    setText("txtUserId", "info");
    setText("txtPass", "pa'ss");
    find<QCheckBox>("chkDel")->setChecked(true);
    // New accounts keep the password in the keyring; this one in the row.
    QCOMPARE(find<QComboBox>("cboSecretPlace")->currentIndex(), 1);
    find<QComboBox>("cboSecretPlace")->setCurrentIndex(0);
    click("cmdUpd");
    // No message at all: a non-numeric port is quietly replaced by 110 on update.
    QVERIFY(rec_->calls.isEmpty());
    QCOMPARE(text("txtPort"), QString("110"));
    QCOMPARE(grid->text(1, 6), QString("●●●●●●●●"));  // never shown in clear
    QCOMPARE(grid->text(1, 7), QString("1"));

    // Stored scrambled, back in its box after reopening.
    db::Recordset rs;
    Error e;
    QVERIFY(rs.open(fx_->control, "SELECT * FROM メールアカウント", &e));
    // The column holds the scrambled form because cboSecretPlace was set to index 0. The SMTP port
    // is stored as 25 although nothing set it.
    QCOMPARE(rs.value("パスワード").toString(), QString("ug/zx"));
    QCOMPARE(rs.value("SMTPポート").toInt(), 25);
    rs.close();
    // A new window, so the values below come from the table.
    open();
    QCOMPARE(find<SpreadGrid>("SS")->text(1, 6), QString("●●●●●●●●"));
    QCOMPARE(text("txtPass"), QString("pa'ss"));
    QCOMPARE(find<QLineEdit>("txtPass")->echoMode(), QLineEdit::Password);
    QCOMPARE(text("txtAccount"), QString("窓口"));
    QVERIFY(find<QCheckBox>("chkDel")->isChecked());
}

void TestFrm01004::passwordLongerThanKeyIsRefused() {
    open();
    click("cmdNew");
    // The limit is the scrambled row's; the keyring has none.
    find<QComboBox>("cboSecretPlace")->setCurrentIndex(0);
    setText("txtAccount", "before");
    click("cmdUpd");
    setText("txtAccount", "after");
    // 121 characters, one over the limit of 120 that the message names. The update is refused, so
    // the row keeps the name from the first update.
    setText("txtPass", QString(121, u'p'));
    click("cmdUpd");
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Exclamation);
    QVERIFY(rec_->calls[0].text.contains("120"));
    db::Recordset rs;
    Error e;
    QVERIFY(rs.open(fx_->control, "SELECT * FROM メールアカウント", &e));
    QCOMPARE(rs.value("アカウント名").toString(), QString("before"));
}

void TestFrm01004::deleteLastAccountEmptiesBoxes() {
    open();
    click("cmdNew");
    setText("txtServer", "pop.example.jp");
    setText("txtPort", "995");
    click("cmdUpd");
    // Deleting the only row clears the grid and resets the boxes as for an empty table, with the
    // port back at 110.
    click("cmdDel");
    QCOMPARE(find<SpreadGrid>("SS")->maxRows(), 0);
    QCOMPARE(text("txtServer"), QString());
    QCOMPARE(text("txtPort"), QString("110"));
    db::Recordset rs;
    Error e;
    QVERIFY(rs.open(fx_->control, "SELECT count(*) FROM メールアカウント", &e));
    QCOMPARE(rs.value(0).toInt(), 0);
    // Nothing left to delete.
    QVERIFY(!form_->FuncDelete());
}

void TestFrm01004::arrowKeysAndHeadingClick() {
    Error e;
    // Inserted in the order b, a, c, so before any sort the first row is b and the one below it is
    // a.
    for (const char* name : {"b", "a", "c"})
        QVERIFY(
            fx_->control.execute("INSERT INTO メールアカウント (アカウント名, POP3ポート, "
                                 "サーバから削除) VALUES (?, 110, 0)",
                                 {QString::fromLatin1(name)}, &e));
    open();
    SpreadGrid* grid = find<SpreadGrid>("SS");
    QCOMPARE(text("txtAccount"), QString("b"));
    grid->setFocus();
    // QTRY_COMPARE retries until the boxes follow the newly current row.
    QTest::keyClick(grid, Qt::Key_Down);
    QTRY_COMPARE(text("txtAccount"), QString("a"));
    QTest::keyClick(grid, Qt::Key_Up);
    QTRY_COMPARE(text("txtAccount"), QString("b"));
    emit grid->cellClicked(2, 0);  // heading of アカウント名
    // After the heading click the rows are sorted by that column, so a is in row 1 and c in row 3.
    QCOMPARE(grid->text(1, 2), QString("a"));
    QCOMPARE(grid->text(3, 2), QString("c"));
}

// Each row puts one bad value into the four boxes and names the expected message, the control that
// should get focus, and the port box's text afterwards.
void TestFrm01004::receiveChecks_data() {
    QTest::addColumn<QStringList>("boxes");  // server, port, user, password
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("portAfter");
    QTest::newRow("server") << QStringList{"  ", "110", "u", "p"}
                            << "メール受信サーバ(POP3サーバ)を指定してください。"
                            << "txtServer"
                            << "110";
    // A non-numeric port is both reported and reset to 110. The later rows use 995 to show that a
    // valid port is left as it is.
    QTest::newRow("port") << QStringList{"h", "1x", "u", "p"}
                          << "ポートには、整数を指定してください。規定値は110です。"
                          << "txtPort"
                          << "110";
    QTest::newRow("user") << QStringList{"h", "995", " ", "p"} << "ユーザIDを入力してください。"
                          << "txtUserId"
                          << "995";
    QTest::newRow("password") << QStringList{"h", "995", "u", "  "}
                              << "パスワードを入力してください。"
                              << "txtPass"
                              << "995";
    // Read from a stored account or pasted: such text would go out as commands.
    QTest::newRow("line break in the user name")
        << QStringList{"h", "110", "lab\r\nDELE 3", "p"}
        << "ユーザIDに改行または NUL 文字が含まれているため、サーバに送れません。"
        << "txtUserId"
        << "110";
    QTest::newRow("line break in the password")
        << QStringList{"h", "110", "u", "p\nDELE 3"}
        << "パスワードに改行または NUL 文字が含まれているため、サーバに送れません。"
        << "txtPass"
        << "110";
}

void TestFrm01004::receiveChecks() {
    QFETCH(QStringList, boxes);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    QFETCH(QString, portAfter);
    open();
    // Only the active window has a focus widget, so the window is made active before the checks
    // move focus.
    QApplication::setActiveWindow(form_);
    setText("txtServer", boxes[0]);
    setText("txtPort", boxes[1]);
    setText("txtUserId", boxes[2]);
    setText("txtPass", boxes[3]);
    click("cmdRecv");
    // Exactly one message, with the application's caption.
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].text, message);
    QCOMPARE(rec_->calls[0].caption, QString("Quillet"));
    QCOMPARE(text("txtPort"), portAfter);
    // Retried, because focus changes arrive through events.
    QTRY_COMPARE(
        QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
}

void TestFrm01004::importsMailClientAccounts() {
    open();
    // Replaces the account source with one that reads a client profile under the test data
    // directory; cmdOutlook imports from whatever source is set.
    form_->setAccountSource(std::make_unique<ThunderbirdAccounts>(
        QString::fromLocal8Bit(qgetenv("QLT_TEST_DATA")) + "/thunderbird"));
    click("cmdOutlook");
    QVERIFY2(rec_->calls.isEmpty(), qPrintable(rec_->texts().join('\n')));
    SpreadGrid* grid = find<SpreadGrid>("SS");
    QCOMPARE(grid->maxRows(), 2);
    // The default account first, then the others in the client's order.
    QCOMPARE(grid->text(1, 2), QString("お問合せ窓口"));
    QCOMPARE(grid->text(1, 3), QString("pop.shop.example.jp"));
    QCOMPARE(grid->text(1, 4), QString("995"));
    QCOMPARE(grid->text(1, 5), QString("info"));
    // No password is imported, so column 6 is blank rather than masked.
    QCOMPARE(grid->text(1, 6), QString());
    QCOMPARE(grid->text(2, 2), QString("\"Sales\" box"));
    QCOMPARE(grid->text(2, 3), QString("mail.example.com"));
    QCOMPARE(grid->text(2, 4), QString("110"));
    QCOMPARE(grid->text(2, 5), QString("sales"));
}

void TestFrm01004::missingMailClientIsReported() {
    open();
    QTemporaryDir none;
    // An empty temporary directory gives a source with no settings: one message and no rows.
    form_->setAccountSource(std::make_unique<ThunderbirdAccounts>(none.path()));
    click("cmdOutlook");
    QCOMPARE(rec_->texts(), QStringList{"Thunderbird の設定が見つかりません。"});
    QCOMPARE(find<SpreadGrid>("SS")->maxRows(), 0);
}

void TestFrm01004::receiveRunAgainstServer() {
    // Skipped rather than failed when the server program is absent.
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server.deliver("shop", MakeFormMail(SampleEnquiry(2)));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    open();
    // A fixed clock makes the timestamps in the log markers and the log file's name predictable.
    form_->setClock([] { return QDateTime(QDate(2026, 12, 12), QTime(8, 0, 5)); });
    setText("txtServer", "127.0.0.1");
    setText("txtPort", QString::number(server.port()));
    setText("txtUserId", "shop");
    setText("txtPass", "secret");
    find<QCheckBox>("chkDel")->setChecked(true);
    QPushButton* end = find<QPushButton>("cmdEnd");
    bool endDisabledDuringRun = false;
    QTimer probe;
    // Fires every millisecond during the run and records whether, at some moment while running,
    // the end and new buttons, the grid and the password box were all disabled at once.
    connect(&probe, &QTimer::timeout, this, [&] {
        endDisabledDuringRun |=
            form_->running() && !end->isEnabled() && !find<QPushButton>("cmdNew")->isEnabled() &&
            !find<SpreadGrid>("SS")->isEnabled() && !find<QLineEdit>("txtPass")->isEnabled();
    });
    probe.start(1);
    receive();
    probe.stop();

    QVERIFY(endDisabledDuringRun);
    QVERIFY(rec_->calls.isEmpty());
    QVERIFY(end->isEnabled());
    // No override cursor is left behind once the run is over.
    QVERIFY(!QApplication::overrideCursor());
    const QString log = form_->logText();
    QVERIFY2(log.contains("■接続開始■26/12/12 08:00:05 \r\n"), qPrintable(log));
    // USER goes into the log in clear, while the password is masked.
    QVERIFY(log.contains("> USER shop\r\n< +OK\r\n> PASS *********\r\n< +OK Logged in.\r\n"));
    QVERIFY(
        log.contains("■受信終了■26/12/12 08:00:05 "
                     "\r\n\r\n２件の対象メールを受信し、データベースに登録しました。\r\n\r\n"));
    // Both mails became rows and, with chkDel set, both were deleted from the server.
    QCOMPARE(fx_->rows().size(), 2);
    QCOMPARE(server.messageCount("shop"), 0);
    // The bar ends full, counting both mails and their bytes.
    auto* bar = find<QProgressBar>("prgRecv");
    QVERIFY2(bar->text().startsWith("2 / 2 件（"), qPrintable(bar->text()));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(!find<QPushButton>("cmdStop")->isEnabled());
    // The box shows the same text, caret at the end.
    auto* box = find<QPlainTextEdit>("txt");
    QVERIFY(box->toPlainText().contains("２件の対象メールを受信し、データベースに登録しました。"));
    // QTextDocument::characterCount() includes the final paragraph separator, so the last caret
    // position is one less.
    QCOMPARE(box->textCursor().position(), box->document()->characterCount() - 1);
    // The mails' ISO-2022-JP text reads as Japanese in the box, not as escapes.
    QVERIFY(box->toPlainText().contains("お名前：山田　太郎1"));
    QVERIFY(!box->toPlainText().contains(QChar(0x1b)));
    // The whole run is kept in a file of its own, as the box shows it.
    const QDir logs(fx_->dir.filePath("DB/log"));
    const QStringList files = logs.entryList({"受信-*.log"}, QDir::Files);
    // Exactly one log file, named after the fixed clock's time.
    QCOMPARE(files, QStringList{"受信-20261212-080005.log"});
    QFile f(logs.filePath(files[0]));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString kept = QString::fromUtf8(f.readAll());
    // The file has plain \n line ends where the box has \r\n, and it keeps the heading line.
    QVERIFY(kept.startsWith("＊＊＊ メール送受信のプロトコルログです ＊＊＊\n■接続開始■"));
    QVERIFY(kept.contains("> PASS *********\n"));
    QVERIFY(kept.contains("お名前：山田　太郎2"));
    // The account's password must not appear in the file.
    QVERIFY(!kept.contains("secret"));
}

void TestFrm01004::storeFailureIsShownAndKeepsMail() {
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // The mail types point at a table that is gone.
    QVERIFY(fx_->control.execute("UPDATE メールの種類 SET テーブル名='消えた表'", {}, nullptr));

    // Built directly rather than through open(), with the missing table's name as the target
    // table.
    form_ =
        new Frm01004(fx_->control, fx_->data, "消えた表", "メール受信", "Ver " QLT_VERSION_STRING);
    form_->setSecretFile(fx_->dir.filePath("settings/NEBU.secrets"), false);
    form_->load();
    setText("txtServer", "127.0.0.1");
    setText("txtPort", QString::number(server.port()));
    setText("txtUserId", "shop");
    setText("txtPass", "secret");
    find<QCheckBox>("chkDel")->setChecked(true);
    receive();

    // A failed store raises one critical message naming the table and leaves no transaction open.
    // The log records an abnormal end, and the mail stays on the server even though chkDel is set.
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QVERIFY(rec_->calls[0].text.startsWith("エラー："));
    QVERIFY(rec_->calls[0].text.contains("消えた表"));
    QVERIFY(find<QPushButton>("cmdEnd")->isEnabled());
    QVERIFY(!fx_->control.inTransaction());
    QVERIFY(form_->logText().contains("■受信異常終了■"));
    QCOMPARE(server.messageCount("shop"), 1);
}

void TestFrm01004::connectionSettings_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("pick");  // the item chosen in cboSecurity; -1: none
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    // With no pick, the protection shown follows the port (110 shows none, 995 shows SSL/TLS) and
    // nothing is stored. A pick is stored as its index.
    QTest::newRow("no choice, port 110") << "110" << -1 << QVariant() << "なし";
    QTest::newRow("no choice, port 995") << "995" << -1 << QVariant() << "SSL/TLS";
    QTest::newRow("STARTTLS on 110") << "110" << 1 << QVariant(1) << "STARTTLS";
    QTest::newRow("none chosen on 995") << "995" << 0 << QVariant(0) << "なし";
    QTest::newRow("SSL/TLS on another port") << "2995" << 2 << QVariant(2) << "SSL/TLS";
}

void TestFrm01004::connectionSettings() {
    QFETCH(QString, port);
    QFETCH(int, pick);
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    open();
    auto* security = find<QComboBox>("cboSecurity");
    // Beside the old controls, after them in the tab order.
    QWidget* last = find<QPlainTextEdit>("txt");
    QList<QWidget*> chain;
    // Walks the focus chain from txtAccount until it comes back round, which gives the tab order.
    for (QWidget* w = find<QLineEdit>("txtAccount"); w && !chain.contains(w);
         w = w->nextInFocusChain())
        chain << w;
    QVERIFY(chain.indexOf(last) < chain.indexOf(security));
    QVERIFY(chain.indexOf(security) < chain.indexOf(find<QLineEdit>("txtCaFile")));
    QVERIFY(chain.indexOf(find<QLineEdit>("txtCaFile")) <
            chain.indexOf(find<QPushButton>("cmdCaFile")));

    click("cmdNew");
    QCOMPARE(security->currentText(), QString("なし"));
    setText("txtPort", port);
    if (pick >= 0) {
        security->setCurrentIndex(pick);
        // activated is emitted only on user interaction, never by setCurrentIndex, so the test
        // emits it to make the window record an explicit pick.
        emit security->activated(pick);
    }
    QCOMPARE(security->currentText(), shown);
    // Replacing the picker lets cmdCaFile fill txtCaFile with a fixed path without opening a
    // dialog.
    form_->setFilePicker([](const QString&) { return QString("/etc/quillet/社内CA.pem"); });
    click("cmdCaFile");
    click("cmdUpd");
    QVERIFY2(rec_->calls.isEmpty(), qPrintable(rec_->texts().join('\n')));

    db::Recordset rs;
    Error e;
    QVERIFY(rs.open(fx_->control, "SELECT * FROM メールアカウント", &e));
    QCOMPARE(rs.value("接続の保護").isNull(), stored.isNull());
    if (!stored.isNull()) QCOMPARE(rs.value("接続の保護").toInt(), stored.toInt());
    QCOMPARE(rs.value("CAファイル").toString(), QString("/etc/quillet/社内CA.pem"));
    rs.close();

    open();
    security = find<QComboBox>("cboSecurity");
    QCOMPARE(security->currentText(), shown);
    QCOMPARE(text("txtCaFile"), QString("/etc/quillet/社内CA.pem"));
    // Grid column 8 shows the protection only when one was stored.
    QCOMPARE(find<SpreadGrid>("SS")->text(1, 8), stored.isNull() ? QString() : shown);
    // Without a choice of its own the account follows its port.
    setText("txtPort", port == "995" ? "110" : "995");
    QCOMPARE(security->currentText(),
             stored.isNull() ? QString(port == "995" ? "なし" : "SSL/TLS") : shown);
}

void TestFrm01004::securityFailureInErrorBox_data() {
    QTest::addColumn<bool>("tls");  // the server offers TLS
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("message");
    QTest::newRow("certificate of an unknown authority")
        << true << ""
        << "サーバの証明書の発行元(認証局)が信頼されていません。";
    // message is a piece the error text must contain, not the whole text.
    QTest::newRow("CA file missing") << true << "/nonexistent/ca.pem"
                                     << "CA ファイル";
    QTest::newRow("server without STARTTLS") << false << ""
                                             << "STLS";
}

void TestFrm01004::securityFailureInErrorBox() {
    QFETCH(bool, tls);
    QFETCH(QString, caFile);
    QFETCH(QString, message);
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
    if (!TestCertificates::available()) QSKIP("the openssl tool is not installed");
    TestCertificates certs;
    QString error;
    QVERIFY2(certs.makeAuthority("ca", &error), qPrintable(error));
    // A server certificate signed by the test authority; without a CA file the client does not
    // know that authority.
    QVERIFY2(certs.makeServer("server", "ca", {"127.0.0.1"}, false, &error), qPrintable(error));
    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    if (tls) server.enableTls(certs.certificate("server"), certs.key("server"));
    QVERIFY2(server.start(&error), qPrintable(error));

    open();
    setText("txtServer", "127.0.0.1");
    setText("txtPort", QString::number(server.port()));
    setText("txtUserId", "shop");
    setText("txtPass", "secret");
    setText("txtCaFile", caFile);
    auto* security = find<QComboBox>("cboSecurity");
    // Index 1 is STARTTLS, as the connection settings rows show; emitting activated makes it an
    // explicit pick.
    security->setCurrentIndex(1);
    emit security->activated(1);
    receive();

    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QVERIFY2(rec_->calls[0].text.contains(message), qPrintable(rec_->calls[0].text));
    const QString log = form_->logText();
    QVERIFY2(log.contains(message) && log.contains("■接続開始■"), qPrintable(log));
    // No credentials go out when the protected connection cannot be set up.
    QVERIFY(!log.contains("> USER") && !log.contains("> PASS"));
    QVERIFY(find<QPushButton>("cmdEnd")->isEnabled());
    QCOMPARE(fx_->rows().size(), 0);
    QCOMPARE(server.messageCount("shop"), 1);
}

namespace {

// Writes n in full-width digits, as the log writes its counts. Each ASCII digit is moved to the
// code points from U+FF10 (full-width zero) on, so 12 becomes １２. Only non-negative n is meant,
// since a minus sign would be shifted too.
QString FullWidth(qsizetype n) {
    QString text = QString::number(n);
    for (QChar& c : text) c = QChar(0xFF10 + (c.unicode() - u'0'));
    return text;
}

}  // namespace

void TestFrm01004::stopWhileServerIsSilent() {
    const QByteArray first = MakeFormMail(SampleEnquiry(1));
    const QByteArray second = MakeFormMail(SampleEnquiry(2));
    const auto size = [](const QByteArray& m) { return QByteArray::number(m.size()); };
    test::FakePop3Server server;
    // The script answers the greeting, the login, STAT and the first mail in full. It then sends
    // half of the second mail and falls silent.
    server.send("+OK ready\r\n")
        .expect("USER shop")
        .send("+OK\r\n")
        .expect("PASS secret")
        .send("+OK\r\n")
        .expect("STAT")
        .send("+OK 2 " + QByteArray::number(first.size() + second.size()) + "\r\n")
        .expect("LIST 1")
        .send("+OK 1 " + size(first) + "\r\n")
        .expect("RETR 1")
        .send("+OK\r\n" + first + ".\r\n")
        .expect("DELE 1")
        .send("+OK\r\n")
        .expect("LIST 2")
        .send("+OK 2 " + size(second) + "\r\n")
        .expect("RETR 2")
        .send("+OK\r\n" + second.left(second.size() / 2));  // and not a byte more

    open();
    fillAccount(server.port(), true);
    click("cmdRecv");
    // The window tells that it waits, and for how long, instead of freezing.
    auto* wait = find<QLabel>("lblWait");
    // The label counts the seconds of silence and reads 1 after one second, within the 5 s
    // allowed.
    QTRY_COMPARE_WITH_TIMEOUT(wait->text(), QString("応答待ち… 1 秒"), 5000);
    QVERIFY(form_->running());
    // The first mail is counted as done, and the second is the one being received.
    QVERIFY2(find<QProgressBar>("prgRecv")->text().startsWith("1 / 2 件（"),
             qPrintable(find<QProgressBar>("prgRecv")->text()));
    QVERIFY(find<QPushButton>("cmdStop")->isEnabled());
    click("cmdStop");
    QTRY_VERIFY_WITH_TIMEOUT(!form_->running(), 5000);

    QVERIFY2(rec_->calls.isEmpty(), qPrintable(rec_->texts().join('\n')));
    QVERIFY(find<QPushButton>("cmdEnd")->isEnabled());
    QVERIFY(!find<QPushButton>("cmdStop")->isEnabled());
    QCOMPARE(wait->text(), QString());
    const QString log = form_->logText();
    // Stopped while waiting: one mail stored, one left on the server, and the log says the stop
    // did not wait for the answer.
    QVERIFY2(log.contains("■受信中止■") &&
                 log.contains("１件の対象メールを受信し、データベースに登録しました。") &&
                 log.contains("未処理の１件のメールはサーバに残っています。") &&
                 log.contains("応答を待たずに中止したため"),
             qPrintable(log));
    // The first mail is stored; without QUIT the server deletes nothing.
    QCOMPARE(fx_->rows().size(), 1);
    QVERIFY(!server.received().contains("QUIT"));
    QVERIFY(!fx_->control.inTransaction());
}

void TestFrm01004::stopBetweenMailsLosesNothing() {
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
    // Twenty mails leave room for the stop to land between two of them.
    constexpr int kMails = 20;
    DovecotServer server;
    server.addUser("shop", "secret");
    for (int n = 1; n <= kMails; ++n) server.deliver("shop", MakeFormMail(SampleEnquiry(n)));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    open();
    fillAccount(server.port(), true);
    auto* bar = find<QProgressBar>("prgRecv");
    // 中止 as soon as the first mail is in.
    connect(bar, &QProgressBar::valueChanged, form_, [&] {
        // Clicks stop on the first value change whose text no longer starts with zero done.
        if (!bar->text().startsWith("0 / ")) click("cmdStop");
    });
    receive();

    const QString log = form_->logText();
    const qsizetype rows = fx_->rows().size();
    // The exact count depends on timing, so only the range is checked: at least the first mail,
    // and fewer than all.
    QVERIFY2(rows >= 1 && rows < kMails, qPrintable(log));
    // Every mail gone from the server is a row; every other one is still there.
    QCOMPARE(server.messageCount("shop"), kMails - rows);
    QVERIFY2(log.contains("■受信中止■"), qPrintable(log));
    QVERIFY(log.contains(FullWidth(rows) + "件の対象メールを受信し、データベースに登録しました。"));
    QVERIFY(
        log.contains("未処理の" + FullWidth(kMails - rows) + "件のメールはサーバに残っています。"));
    // A stop between mails still ends with QUIT, unlike a stop while waiting, so the server
    // carries out the deletions.
    QVERIFY(log.contains("> QUIT\r\n"));
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm01004::closingDuringRunAsksFirst_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("stay") << false;
    QTest::newRow("stop and close") << true;
}

void TestFrm01004::closingDuringRunAsksFirst() {
    QFETCH(bool, yes);
    test::FakePop3Server server;
    server.send("+OK ready\r\n").expect("USER shop");  // and then silence

    open();
    fillAccount(server.port(), false);
    click("cmdRecv");
    // Waits until the run has reached the server before trying to close.
    QTRY_VERIFY(server.received().contains("USER shop"));
    // The answer is queued before close(), so the recorder returns it to the question.
    rec_->answers = {yes ? MsgAnswer::Yes : MsgAnswer::No};
    // close() returns false either way: after Yes the window closes later, once the run has
    // stopped.
    QVERIFY(!form_->close());
    QCOMPARE(rec_->texts(), QStringList{"受信中です。受信を中止して閉じますか？"});
    QCOMPARE(rec_->calls[0].buttons, MsgButtons::YesNo);
    if (yes) {
        QTRY_VERIFY_WITH_TIMEOUT(!form_->isVisible(), 5000);
        QVERIFY(!form_->running());
    } else {
        // Long enough to see the window stay open and the run go on after No.
        QTest::qWait(700);
        QVERIFY(form_->isVisible());
        QVERIFY(form_->running());
        click("cmdStop");
        QTRY_VERIFY_WITH_TIMEOUT(!form_->running(), 5000);
        QVERIFY(form_->isVisible());
    }
    // Either way the run ends as stopped, and the close question is the only message.
    QVERIFY(form_->logText().contains("■受信中止■"));
    QCOMPARE(rec_->calls.size(), 1);
}

// Signed in through the browser or a device code, the account receives
// from a server that checks its tokens; no token shows in the window, the
// log, the databases or the settings file, and the refresh token is only in
// the secret file.
void TestFrm01004::oauthSignInAndReceive_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("browser") << "browser";
    QTest::newRow("device code") << "device";
    QTest::newRow("device code, cancelled") << "cancel";
}

void TestFrm01004::oauthSignInAndReceive() {
    QFETCH(QString, way);
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
    if (!TokenEndpoint::available()) QSKIP("python3 is not installed");
    TokenEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.start(&error), qPrintable(error));
    // The cancel row sets device_polls to 1000 instead of 1, so the device sign-in is still going
    // when the shown callback clicks cancel.
    QVERIFY(endpoint.set("device_polls", way == "cancel" ? "1000" : "1"));
    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server.deliver("shop", MakeFormMail(SampleEnquiry(2)));
    server.enableOAuth2(endpoint.url("/introspect"), "pop");
    QVERIFY2(server.start(&error), qPrintable(error));
    // Forgets cached access tokens, so no earlier test's token is reused.
    AccessTokens::forgetAll();

    open();
    form_->setBrowser([&](const QUrl& url) { return endpoint.openInBrowser(url); });
    QString shownInDialog;
    // Called when the device code is shown. It copies the dialog's text and, for the cancel row,
    // clicks cancel from inside that callback.
    form_->setDeviceCodeShown([&](const TokenClient::DeviceCode&) {
        shownInDialog = form_->signInDialog()->findChild<QLabel*>("lblSignInInfo")->text();
        if (way == "cancel")
            form_->signInDialog()->findChild<QPushButton*>("cmdSignInCancel")->click();
    });
    click("cmdNew");
    setText("txtAccount", "Microsoft 365 の窓口");
    setText("txtServer", "127.0.0.1");
    setText("txtPort", QString::number(server.port()));
    setText("txtUserId", "shop");
    find<QComboBox>("cboAuth")->setCurrentIndex(1);
    find<QComboBox>("cboProvider")->setCurrentIndex(2);
    setText("txtAuthUrl", endpoint.url("/authorize"));
    setText("txtTokenUrl", endpoint.url("/token"));
    setText("txtDeviceUrl", endpoint.url("/device"));
    setText("txtScopes", "pop offline_access");
    setText("txtClientId", "quillet");
    setText("txtClientSecret", "cs-of-the-office");
    click(way == "browser" ? "cmdSignIn" : "cmdDeviceSignIn");
    // The dialog is gone once the click returns, in every row.
    QVERIFY(!form_->signInDialog());
    if (way == "cancel") {
        QVERIFY(rec_->calls.isEmpty());
        QCOMPARE(find<QLabel>("lblSignIn")->text(), QString("未サインイン"));
        return;
    }
    QCOMPARE(rec_->calls.size(), 1);
    QVERIFY2(rec_->calls[0].text.startsWith("サインインしました。\nキーリングに接続できないため"),
             qPrintable(rec_->calls[0].text));
    QCOMPARE(find<QLabel>("lblSignIn")->text(), QString("サインイン済み"));
    // The user code the endpoint hands out must appear in the dialog.
    if (way == "device") QVERIFY2(shownInDialog.contains("WDJB-MJHT"), qPrintable(shownInDialog));
    rec_->clear();

    receive();
    QVERIFY2(rec_->calls.isEmpty(), qPrintable(rec_->texts().join('\n')));
    QCOMPARE(fx_->rows().size(), 2);
    // The log shows a placeholder where the access token went.
    QVERIFY2(form_->logText().contains("> (XOAUTH2 のアクセストークン)\r\n< +OK"),
             qPrintable(form_->logText()));

    // Reopened, the account is still signed in and its settings are back.
    open();
    QCOMPARE(find<QComboBox>("cboAuth")->currentIndex(), 1);
    QCOMPARE(text("txtClientSecret"), QString("cs-of-the-office"));
    QCOMPARE(find<QLabel>("lblSignIn")->text(), QString("サインイン済み"));

    QString shown;
    // Gathers the text of every box and label so that issued tokens can be looked for on screen.
    for (QLineEdit* box : form_->findChildren<QLineEdit*>()) shown += box->text() + '\n';
    for (QLabel* label : form_->findChildren<QLabel*>()) shown += label->text() + '\n';
    QStringList secrets = endpoint.issued();
    secrets << "cs-of-the-office";
    const QString secretFile = fx_->dir.filePath("settings/NEBU.secrets");
    QStringList files;
    // Every file under the fixture directory is searched, plus the settings file in the program
    // directory.
    QDirIterator it(fx_->dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files << QString::fromLocal8Bit(qgetenv("QLT_PROGRAM_DIR")) + "/NEBU.ini";
    for (const QString& secret : secrets) {
        QVERIFY2(!form_->logText().contains(secret), qPrintable(secret));
        // The client secret (cs- prefix) may show in its own box, but no issued token may show
        // anywhere on screen.
        QVERIFY2(secret.startsWith("cs-") || !shown.contains(secret), qPrintable(secret));
        for (const QString& path : files) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            const bool inFile = f.readAll().contains(secret.toUtf8());
            // Only the secret file may hold a secret, and never one that starts with at-.
            const bool allowed = path == secretFile && !secret.startsWith("at-");
            QVERIFY2(!inFile || allowed, qPrintable(path + ": " + secret));
        }
    }
}

void TestFrm01004::revokedSignInIsToldInErrorBox() {
    if (!DovecotServer::available()) QSKIP("dovecot is not installed");
    if (!TokenEndpoint::available()) QSKIP("python3 is not installed");
    TokenEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.start(&error), qPrintable(error));
    QVERIFY(endpoint.set("device_polls", "0"));
    DovecotServer server;
    server.addUser("shop", "secret");
    server.deliver("shop", MakeFormMail(SampleEnquiry(1)));
    server.enableOAuth2(endpoint.url("/introspect"), "pop");
    QVERIFY2(server.start(&error), qPrintable(error));
    AccessTokens::forgetAll();

    open();
    click("cmdNew");
    setText("txtServer", "127.0.0.1");
    setText("txtPort", QString::number(server.port()));
    setText("txtUserId", "shop");
    find<QComboBox>("cboAuth")->setCurrentIndex(1);
    find<QComboBox>("cboProvider")->setCurrentIndex(2);
    setText("txtAuthUrl", endpoint.url("/authorize"));
    setText("txtTokenUrl", endpoint.url("/token"));
    setText("txtDeviceUrl", endpoint.url("/device"));
    setText("txtClientId", "quillet");
    click("cmdDeviceSignIn");
    QCOMPARE(find<QLabel>("lblSignIn")->text(), QString("サインイン済み"));
    rec_->clear();
    // Revoking the refresh tokens and forgetting the cached access tokens makes the run ask for a
    // new token, and that request is refused.
    QVERIFY(endpoint.revokeRefreshTokens());
    AccessTokens::forgetAll();
    receive();
    // One critical message asking to sign in again; nothing is stored and the mail stays on the
    // server.
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QVERIFY2(rec_->calls[0].text.contains("もう一度サインインしてください"),
             qPrintable(rec_->calls[0].text));
    QCOMPARE(fx_->rows().size(), 0);
    QCOMPARE(server.messageCount("shop"), 1);
}

// An account from before the keyring keeps working, and its password moves
// out of the database when the user asks.
void TestFrm01004::scrambledPasswordMovesToKeyring() {
    QString stored;
    // Produces the scrambled form that rows from before the keyring hold.
    QVERIFY(ScramblePassword("old-secret", &stored));
    QVERIFY(fx_->control.execute(
        "INSERT INTO メールアカウント (アカウント名, POP3サーバ, POP3ポート, ユーザID, パスワード, "
        "SMTPポート, サーバから削除) VALUES ('窓口', 'pop.example.jp', 110, 'info', ?, 25, 0)",
        {stored}, nullptr));
    open();
    QCOMPARE(text("txtPass"), QString("old-secret"));
    // Index 0 means the password lives in the row, which is why the move button is enabled.
    QCOMPARE(find<QComboBox>("cboSecretPlace")->currentIndex(), 0);
    QVERIFY(find<QPushButton>("cmdMoveSecret")->isEnabled());
    click("cmdMoveSecret");
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Information);
    // No keyring here: where the password went is said, once.
    QVERIFY2(rec_->calls[0].text.contains("キーリングに接続できないため"),
             qPrintable(rec_->calls[0].text));
    // Disabled after the move, so the move cannot be repeated.
    QVERIFY(!find<QPushButton>("cmdMoveSecret")->isEnabled());
    rec_->clear();
    click("cmdUpd");
    QVERIFY(rec_->calls.isEmpty());

    db::Recordset rs;
    Error e;
    QVERIFY(rs.open(fx_->control, "SELECT パスワード, 秘密の保管先 FROM メールアカウント", &e));
    // After the update the row's password column is empty, and the place column holds 1, the
    // keyring's index in cboSecretPlace.
    QCOMPARE(rs.value(0).toString(), QString());
    QCOMPARE(rs.value(1).toInt(), 1);
    rs.close();
    open();
    // Reopened, the password still reads back, now from outside the row.
    QCOMPARE(text("txtPass"), QString("old-secret"));
    QCOMPARE(find<QComboBox>("cboSecretPlace")->currentIndex(), 1);
}

QTEST_MAIN(TestFrm01004)
#include "tst_frm01004.moc"
