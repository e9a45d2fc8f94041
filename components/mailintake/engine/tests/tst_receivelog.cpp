// The file each receive run leaves behind, and that only the newest stay.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "receivelog.h"

using namespace qlt::mail;

class TestReceiveLog : public QObject {
    Q_OBJECT
private slots:
    void keepsTheNewestRuns();
};

// Writes kKeptRuns + 5 run logs a minute apart from 09:00, adds a file that is not a run log, then
// opens one more run at 10:00.
void TestReceiveLog::keepsTheNewestRuns() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("DB/log");
    const QDateTime first(QDate(2026, 12, 1), QTime(9, 0, 0));
    for (int run = 0; run < ReceiveLogFile::kKeptRuns + 5; ++run) {
        ReceiveLogFile log;
        QVERIFY(log.open(folder, first.addSecs(run * 60)));
        log.write(QString::fromLatin1("\x1b$B$*L>A0\x1b(B\r\n"));
    }
    QFile other(QDir(folder).filePath("memo.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    ReceiveLogFile last;
    QVERIFY(last.open(folder, first.addSecs(3600)));
    last.close();

    // Run log names carry the start time, so sorting by name puts the oldest first and the 10:00
    // run last.
    const QStringList kept = QDir(folder).entryList({"受信-*.log"}, QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), ReceiveLogFile::kKeptRuns);
    QCOMPARE(kept.last(), QString("受信-20261201-100000.log"));
    QVERIFY(QFile::exists(QDir(folder).filePath("memo.txt")));  // only run logs go
    // The oldest kept file is read back as UTF-8 and must hold exactly the expected line, ending
    // in a bare LF.
    QFile f(QDir(folder).filePath(kept.first()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), QString("お名前\n"));
}

QTEST_GUILESS_MAIN(TestReceiveLog)
#include "tst_receivelog.moc"
