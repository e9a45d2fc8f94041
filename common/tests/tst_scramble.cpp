/*
 * Tests ScramblePassword and UnscramblePassword. Each data row gives a clear text and its exact
 * stored form; the forward call must produce that form and the reverse call must restore the clear
 * text. Texts longer than 120 characters are refused, and the output is left untouched.
 */
#include <QTest>

#include "scramble.h"

using namespace qlt;

class TestScramble : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void tooLongIsRefused();
};

void TestScramble::roundTrip_data() {
    QTest::addColumn<QString>("clear");
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << ""
                           << "";
    // key digits 5, 6, 8, 7
    QTest::newRow("ascii") << "pass"
                           << "ug{z";
    QTest::newRow("digits and signs") << "0!~"
                                      << "5'\u0086";
    QString longest(120, u'a'), shifted;
    const char* key =
        "568753696545501417100468997402338137914709444639609176548397736724067942028324531247035136"
        "794754668377577342683547556669";
    // The expected form of 120 'a's adds each key digit, in turn, to 'a'.
    for (int i = 0; i < 120; ++i) shifted += QChar(u'a' + (key[i] - '0'));
    QTest::newRow("120 characters") << longest << shifted;
}

void TestScramble::roundTrip() {
    QFETCH(QString, clear);
    QFETCH(QString, stored);
    QString out;
    QVERIFY(ScramblePassword(clear, &out));
    QCOMPARE(out, stored);
    QCOMPARE(UnscramblePassword(stored), clear);
}

void TestScramble::tooLongIsRefused() {
    QString out = "unchanged";
    Error e;
    // 121 characters go one past the limit, so the call fails, the output keeps its old text and
    // the error names 120.
    QVERIFY(!ScramblePassword(QString(121, u'x'), &out, &e));
    QCOMPARE(out, QString("unchanged"));
    QVERIFY(e.description.contains("120"));
}

QTEST_GUILESS_MAIN(TestScramble)
#include "tst_scramble.moc"
