/*
 * Tests FrmDlgBackup on real database files. Each test starts in a fresh temporary working folder
 * holding the delivered databases with one row added, and queued answers in MessageRecorder
 * replace the user. run pins the clock and drops the finished pause before calling DoBackup. Each
 * test can then check which files exist in DB, what each message said and whether the connections
 * ended closed.
 */
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "frmdlgbackup.h"
#include "messages.h"
#include "schema.h"

using namespace qlt;
using namespace qlt::shell;

// Runs in a temporary working folder holding DB/NEBU.mdb and DB/QLT.mdb.
class TestBackup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void noTouchesNothing();
    void yesCompactsAndCopies();
    void sameWeekdayOverwritesOtherDaysAdd();
    void compactionFailureKeepsDatabase();
    void copyFailureIsReportedAfterBothCopies();
    void missingDbFolderFails();
    void progressTextsShownWhole();
    void keptMailsAreBackedUp();

private:
    // Queues the answer for the backup question, pins the clock to when and calls DoBackup with
    // base name nebu. The connections are reopened first when an earlier run left the control
    // connection closed.
    bool run(MsgAnswer answer,
             const QDateTime& when = QDateTime(QDate(2026, 12, 12), QTime(10, 0)));
    QStringList dbFiles() const { return QDir("DB").entryList(QDir::Files, QDir::Name); }

    QTemporaryDir* dir_ = nullptr;
    QString saved_;
    ShellContext* ctx_ = nullptr;
    MessageRecorder* rec_ = nullptr;
};

// Switches into a new temporary folder because the context's database paths are relative to the
// working folder. The delivered databases are created there, both are opened, and one row goes
// into 問合せ so the copies can be checked for it.
void TestBackup::init() {
    dir_ = new QTemporaryDir;
    saved_ = QDir::currentPath();
    QDir::setCurrent(dir_->path());
    Error e;
    QVERIFY(db::CreateDeliveredDatabases(".", nullptr, &e));
    ctx_ = new ShellContext;
    InitGlobals(*ctx_);
    QVERIFY(OpenDatabases(*ctx_, &e));
    QVERIFY(ctx_->DataConnection.execute("INSERT INTO 問合せ (ID, お名前) VALUES ('b1', '佐藤')",
                                         {}, &e));
    rec_ = new MessageRecorder;
}

// Tears down in reverse order: the recorder, then the context, then the working folder is restored
// before the temporary folder it pointed into is deleted.
void TestBackup::cleanup() {
    delete rec_;
    delete ctx_;
    QDir::setCurrent(saved_);
    delete dir_;
}

bool TestBackup::run(MsgAnswer answer, const QDateTime& when) {
    rec_->answers << answer;
    FrmDlgBackup dialog(*ctx_);
    dialog.now = [when] { return when; };
    dialog.finishedDisplayMs = 0;
    if (!ctx_->ControlConnection.isOpen()) {
        Error e;
        OpenDatabases(*ctx_, &e);
    }
    return dialog.DoBackup("nebu");
}

void TestBackup::noTouchesNothing() {
    // Closing a connection folds its log into the file; compare after that.
    ctx_->DataConnection.close();
    QFile f("DB/QLT.mdb");
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // After No, both connections are closed all the same. The file is unchanged byte for byte, and
    // neither WK.MDB nor any copy appears.
    QVERIFY(run(MsgAnswer::No));
    QVERIFY(!ctx_->ControlConnection.isOpen());
    QVERIFY(!ctx_->DataConnection.isOpen());
    QCOMPARE(dbFiles(), QStringList({"NEBU.mdb", "QLT.mdb"}));
    QVERIFY(!QFile::exists("WK.MDB"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // Only the question was shown, with fixed text, Yes/No/Cancel buttons and the question icon.
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].text,
             QString("終了前に、データベースのバックアップを行いますか？\r\n「はい」を選ぶとバック"
                     "アップを行ってから終了します。"
                     "\r\n「いいえ」を選ぶとバックアップを行わずに終了します。"
                     "\r\n「キャンセル」を選ぶと終了せずにメニューに戻ります。"));
    QCOMPARE(rec_->calls[0].buttons, MsgButtons::YesNoCancel);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Question);
}

void TestBackup::yesCompactsAndCopies() {
    // Unlike run, this keeps the connections exactly as init opened them.
    FrmDlgBackup dialog(*ctx_);
    const QDateTime when(QDate(2026, 12, 12), QTime(10, 0));
    dialog.now = [when] { return when; };
    dialog.finishedDisplayMs = 0;
    rec_->answers << MsgAnswer::Yes;
    QVERIFY(dialog.DoBackup("nebu"));
    // DayName follows the system locale, so expected names are built with it rather than written
    // out.
    const QString day = DayName(when.date());
    QCOMPARE(dialog.windowTitle(), "BACKUP " + day);
    QCOMPARE(dialog.findChild<QLabel*>("Label2")->text(), QString("バックアップが終了しました"));
    QCOMPARE(dialog.findChild<QLabel*>("Label1")->text(), QString());
    QCOMPARE(rec_->calls.size(), 1);
    QVERIFY(!QFile::exists("WK.MDB"));
    // Copies sit next to the originals in DB, named by the lower-case base name plus the weekday,
    // with an .MDB ending.
    QStringList expected = {"NEBU.mdb", "QLT.mdb", "nebu" + day + ".MDB", "qlt" + day + ".MDB"};
    expected.sort();
    QCOMPARE(dbFiles(), expected);
    // The compacted database and its copy still hold the row.
    for (const QString& path : {QString("DB/QLT.mdb"), "DB/qlt" + day + ".MDB"}) {
        db::Connection c;
        Error e;
        QVERIFY2(c.open(path, &e), qPrintable(e.description));
        db::Recordset rs;
        QVERIFY(rs.open(c, "SELECT * FROM 問合せ", &e));
        QCOMPARE(rs.value("お名前").toString(), QString("佐藤"));
    }
}

// Two runs a week apart reuse one weekday's names, giving 2 originals + 2 copies = 4 files. The
// six other weekdays then add 12 more, so 2 + 14 = 16 files in all.
void TestBackup::sameWeekdayOverwritesOtherDaysAdd() {
    const QDateTime sat(QDate(2026, 12, 12), QTime(9, 0));
    QVERIFY(run(MsgAnswer::Yes, sat));
    QVERIFY(run(MsgAnswer::Yes, sat.addDays(7)));
    QCOMPARE(dbFiles().size(), 4);
    for (int d = 1; d < 7; ++d) QVERIFY(run(MsgAnswer::Yes, sat.addDays(d)));
    QCOMPARE(dbFiles().size(), 2 + 14);
}

void TestBackup::compactionFailureKeepsDatabase() {
    // The data connection is closed first so the file can be replaced.
    ctx_->DataConnection.close();
    QFile f("DB/QLT.mdb");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A 16-byte database header plus 4080 filler bytes makes a 4096-byte file that opens as a
    // database file but fails compaction.
    f.write("SQLite format 3\0", 16);
    f.write(QByteArray(4080, '\xee'));
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    QVERIFY(!run(MsgAnswer::Yes));
    // Two messages: the question, then a critical box with an error number. The damaged file keeps
    // its bytes, and neither WK.MDB nor any copy is left behind.
    QCOMPARE(rec_->calls.size(), 2);
    QCOMPARE(rec_->calls[1].icon, MsgIcon::Critical);
    QVERIFY(rec_->calls[1].text.contains("エラー番号"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QVERIFY(!QFile::exists("WK.MDB"));
    QCOMPARE(dbFiles(), QStringList({"NEBU.mdb", "QLT.mdb"}));
}

void TestBackup::copyFailureIsReportedAfterBothCopies() {
    const QDateTime when(QDate(2026, 12, 12), QTime(10, 0));
    const QString day = DayName(when.date());
    // A folder where the copy wants to write makes the first copy fail.
    QVERIFY(QDir().mkpath("DB/nebu" + day + ".MDB.tmp/x"));
    // The run fails as a whole, yet the second copy is still made and both originals remain; the
    // failure is reported once, as the second message.
    QVERIFY(!run(MsgAnswer::Yes, when));
    QCOMPARE(rec_->calls.size(), 2);
    QCOMPARE(rec_->calls[1].icon, MsgIcon::Critical);
    QVERIFY(!rec_->calls[1].text.isEmpty());
    QVERIFY(QFile::exists("DB/qlt" + day + ".MDB"));  // the second copy was made
    QVERIFY(QFile::exists("DB/NEBU.mdb"));
    QVERIFY(QFile::exists("DB/QLT.mdb"));
}

void TestBackup::missingDbFolderFails() {
    ctx_->ControlConnection.close();
    ctx_->DataConnection.close();
    QVERIFY(QDir("DB").removeRecursively());
    Error e;
    // Without the folder, reopening fails, which leaves both connections closed for the dialog.
    QVERIFY(!OpenDatabases(*ctx_, &e));
    // Connections closed: the dialog does nothing at all.
    FrmDlgBackup dialog(*ctx_);
    dialog.BackupDatabase("nebu");
    QCOMPARE(rec_->calls.size(), 0);
}

// While the files are worked on, the dialog is on screen with both texts
// whole, and cannot be closed half way.
void TestBackup::progressTextsShownWhole() {
    FrmDlgBackup dialog(*ctx_);
    dialog.finishedDisplayMs = 0;
    // setAnswer stands in for the question, so the recorder must stay empty through the whole run.
    dialog.setAnswer(MsgAnswer::Yes);
    auto* first = dialog.findChild<QLabel*>("Label1");
    auto* second = dialog.findChild<QLabel*>("Label2");
    QStringList seen;
    bool whole = true;
    bool stayedOpen = true;
    // A zero-interval timer fires whenever the event loop runs during the work. While the dialog
    // is working, each tick records both texts, checks that each label is visible and wide and
    // tall enough for its text, that the progress bar is visible and that close() is refused.
    QTimer probe;
    connect(&probe, &QTimer::timeout, &dialog, [&] {
        if (!dialog.working()) return;
        seen << first->text() + " / " + second->text();
        for (QLabel* label : {first, second})
            whole &= label->isVisible() &&
                     label->fontMetrics().horizontalAdvance(label->text()) <=
                         label->contentsRect().width() &&
                     label->fontMetrics().height() <= label->contentsRect().height();
        whole &= dialog.findChild<QProgressBar*>("prgBusy")->isVisible();
        stayedOpen &= !dialog.close() && dialog.isVisible();
    });
    probe.start(0);
    // BackupDatabase returns only after the work, so everything in seen was gathered while it ran.
    dialog.BackupDatabase("nebu");
    probe.stop();

    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first(), QString("バックアップ実行中 / しばらくお待ちください"));
    QVERIFY(whole);
    QVERIFY(stayedOpen);
    QCOMPARE(second->text(), QString("バックアップが終了しました"));
    // The clock was not pinned, so the copy carries today's weekday.
    QVERIFY(QFile::exists("DB/qlt" + DayName(QDate::currentDate()) + ".MDB"));
    QVERIFY(rec_->calls.isEmpty());
}

// A third file, QLTMAIL.mdb, holding one stored mail, is also copied as qltmail plus the weekday,
// and the copy still holds the mail.
void TestBackup::keptMailsAreBackedUp() {
    Error e;
    {
        QVERIFY(db::CreateDatabaseFile("DB/QLTMAIL.mdb", &e));
        db::Connection c;
        QVERIFY(c.open("DB/QLTMAIL.mdb", &e));
        QVERIFY(db::EnsureMailStoreTables(c, &e));
        QVERIFY(c.execute("INSERT INTO 受信メール (テーブル名, 件名) VALUES ('問合せ', '保管')", {},
                          &e));
    }
    const QDateTime when(QDate(2026, 12, 12), QTime(10, 0));
    QVERIFY(run(MsgAnswer::Yes, when));
    const QString copy = "DB/qltmail" + DayName(when.date()) + ".MDB";
    db::Connection c;
    QVERIFY2(c.open(copy, &e), qPrintable(e.description));
    db::Recordset rs;
    QVERIFY(rs.open(c, "SELECT 件名 FROM 受信メール", &e));
    QCOMPARE(rs.value(0).toString(), QString("保管"));
}

QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
