/*
 * Tests GetIni and PutIni on INI files in a temporary folder. GetIni returns "X" for a missing
 * file, section or key, matches names without regard to case, and cuts a value to 254 bytes
 * without splitting a UTF-8 character. PutIni writes CRLF-separated entries, replaces a key
 * whatever its case while keeping the rest of the file, turns line breaks in a value into spaces,
 * and returns false when the file cannot be written.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ini.h"

using namespace qlt;

class TestIni : public QObject {
    Q_OBJECT
private slots:
    void getIni_data();
    void getIni();
    void putIni_data();
    void putIni();
    void putIniKeepsOtherEntries();
    void unwritableFileReportsFailure();
};

void TestIni::getIni_data() {
    QTest::addColumn<QByteArray>("content");  // nothing: no file at all
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // CRLF line ends, as the written files use.
    const QByteArray dev = "[DEVELOPMENT]\r\ncboindex=3\r\n";
    QTest::newRow("missing file") << QByteArray() << "DEVELOPMENT"
                                  << "cboindex"
                                  << "X";
    QTest::newRow("value") << dev << "DEVELOPMENT"
                           << "cboindex"
                           << "3";
    QTest::newRow("names ignore case") << dev << "development"
                                       << "CBOINDEX"
                                       << "3";
    QTest::newRow("missing section") << dev << "OTHER"
                                     << "cboindex"
                                     << "X";
    QTest::newRow("missing key") << dev << "DEVELOPMENT"
                                 << "other"
                                 << "X";
    // A key is looked up only inside its own section.
    QTest::newRow("key of another section") << QByteArray("[A]\nk=1\n[B]\nj=2\n") << "B"
                                            << "k"
                                            << "X";
    // A stored "X" reads the same as a missing key.
    QTest::newRow("stored X") << QByteArray("[S]\nk=X\n") << "S"
                              << "k"
                              << "X";
    // An empty value reads as "" and is not taken as missing.
    QTest::newRow("empty value") << QByteArray("[S]\nk=\n") << "S"
                                 << "k"
                                 << "";
    QTest::newRow("multibyte") << QByteArray("[【問合せ】検索]\nCOL1=12.5\n") << "【問合せ】検索"
                               << "COL1"
                               << "12.5";
    // 300 bytes of ASCII are cut to exactly 254 characters.
    QTest::newRow("cut at 254 bytes") << QByteArray("[S]\nk=") + QByteArray(300, 'a') << "S"
                                      << "k" << QString(254, u'a');
    // 100 three-byte characters: the cut keeps 84 whole characters (252 bytes).
    QTest::newRow("cut keeps characters whole")
        << QByteArray("[S]\nk=") + QString(100, QChar(0x3042)).toUtf8() << "S"
        << "k" << QString(84, QChar(0x3042));
}

void TestIni::getIni() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString file = dir.filePath("NEBU.ini");
    // An empty content column means no file is created, so the "missing file" row reads a path
    // that does not exist.
    if (!content.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QCOMPARE(GetIni(file, section, key), expected);
}

void TestIni::putIni_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("number") << "-1"
                            << "-1";
    QTest::newRow("japanese") << "検索結果"
                              << "検索結果";
    QTest::newRow("long value is cut") << QString(300, u'b') << QString(254, u'b');
    // CR and LF each become a space, so the value cannot start a new entry: "a\r\nb=c" reads back
    // as "a  b=c" with two spaces.
    QTest::newRow("line break cannot split the entry") << "a\r\nb=c"
                                                       << "a  b=c";
}

void TestIni::putIni() {
    QFETCH(QString, value);
    QFETCH(QString, readBack);
    QTemporaryDir dir;
    const QString file = dir.filePath("sub.ini");
    QVERIFY(PutIni(file, "DEVELOPMENT", "cboindex", value));
    QCOMPARE(GetIni(file, "DEVELOPMENT", "cboindex"), readBack);
    // The "b=c" inside the value did not become a key of its own.
    QCOMPARE(GetIni(file, "DEVELOPMENT", "b"), QString("X"));
}

void TestIni::putIniKeepsOtherEntries() {
    QTemporaryDir dir;
    const QString file = dir.filePath("NEBU.ini");
    PutIni(file, "A", "COL1", "10");
    PutIni(file, "B", "COL1", "20");
    PutIni(file, "A", "COL2", "11");
    // Lower-case names hit the existing [A] COL1 entry. Its key takes the newly written spelling
    // while the section header keeps the old one.
    PutIni(file, "a", "col1", "12");
    QCOMPARE(GetIni(file, "A", "COL1"), QString("12"));
    QCOMPARE(GetIni(file, "A", "COL2"), QString("11"));
    QCOMPARE(GetIni(file, "B", "COL1"), QString("20"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Sections are separated by a blank line, and every line ends in CRLF.
    QCOMPARE(f.readAll(), QByteArray("[A]\r\ncol1=12\r\nCOL2=11\r\n\r\n[B]\r\nCOL1=20\r\n"));
}

void TestIni::unwritableFileReportsFailure() {
    QTemporaryDir dir;
    // Missing parent folders are not created, so the write fails.
    QVERIFY(!PutIni(dir.filePath("missing/folder/NEBU.ini"), "S", "k", "v"));
}

QTEST_GUILESS_MAIN(TestIni)
#include "tst_ini.moc"
