/*
 * Qt tests for body extraction. PrepareBody turns a received message into body text. ApplyRules
 * runs a list of ExtractionRule over that text and returns the column values in order. MatchRule
 * together with RuleMatchReason reports where one rule matched or why it did not. Most rows run
 * against kBody, which is already in the shape PrepareBody leaves. formMail chains PrepareBody and
 * ApplyRules on a stored sample, and tolerantMarkers runs each rule once tolerant and once exact
 * to show which form edits only a tolerant rule survives.
 */
#include <QFile>
#include <QTest>

#include "extract.h"

using namespace qlt::mail;

// Lets a list of ExtractionRule travel as a QTest data column.
Q_DECLARE_METATYPE(QList<qlt::mail::ExtractionRule>)

namespace {

// The blank line that ends the header is what PrepareBody looks for; the "no blank line" row shows
// that a message without it gives empty text.
const QString kHeader = QStringLiteral("Message-ID: <a@b>\r\nSubject: x\r\n\r\n");

// "column=value" per column, "column=(null)" for a null.
QStringList Written(const QList<ColumnValue>& row) {
    QStringList out;
    // The list keeps the order of the row, so the rows also check column order. A null value
    // prints as (null) to keep it apart from an empty string.
    for (const ColumnValue& cell : row)
        out += cell.column + u'=' +
               (cell.value.isNull() ? QStringLiteral("(null)") : cell.value.toString());
    return out;
}

// start and end are QVariant so that rows can pass a null to mark a rule as unset.
ExtractionRule Rule(const QString& column, const QVariant& start, const QVariant& end) {
    return {column, start, end};
}

// A body as PrepareBody leaves it: CR LF lines, full-width spaces doubled.
const QString kBody = QStringLiteral(
    "お名前：山田  太郎\r\n"
    "フリガナ：ヤマダ タロウ\r\n"
    "ご住所  ：東京都\r\n"
    "TEL：０３－１２３４－５６７８\r\n"
    "ご要望：\r\n"
    "    \r\n"
    "\r\n"
    "備考：駅近希望\r\n"
    "備考：南向き\r\n"
    "以上\r\n");

}  // namespace

class TestExtract final : public QObject {
    Q_OBJECT

private slots:
    void prepareBody_data();
    void prepareBody();
    void applyRules_data();
    void applyRules();
    void formMail();
    void tolerantMarkers_data();
    void tolerantMarkers();
    void whyNothingWasFound_data();
    void whyNothingWasFound();
};

void TestExtract::prepareBody_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    // The body is raw ISO-2022-JP, one character per byte. It is expected to come out decoded,
    // with the lone CR that ends the reply dropped.
    QTest::newRow("ISO-2022-JP body")
        << kHeader + QString::fromLatin1("\x1b$B$\"\x1b(B\r\n\r") << QStringLiteral("あ\r\n");
    // Encoded-words are decoded in the body too, not only in headers.
    QTest::newRow("encoded-word in body")
        << kHeader + "X: =?ISO-2022-JP?B?GyRCJCIbKEI=?= y\r\n\r" << QStringLiteral("X: あ y\r\n");
    // An encoded-word with no closing ?= stays exactly as received.
    QTest::newRow("encoded-word never closed") << kHeader + "=?ISO-2022-JP?B?GyRC\r\nz\r\n\r"
                                               << "=?ISO-2022-JP?B?GyRC\r\nz\r\n";
    // LF, CR and mixed line ends all become CR LF, and the final lone CR is dropped. In the mixed
    // row, "d\r" therefore ends as "d" with no line end.
    QTest::newRow("LF line ends") << kHeader + "a\nb\n\r"
                                  << "a\r\nb\r\n";
    QTest::newRow("CR line ends") << kHeader + "a\rb\r\r"
                                  << "a\r\nb\r\n";
    QTest::newRow("mixed line ends") << kHeader + "a\r\nb\nc\rd\r"
                                     << "a\r\nb\r\nc\r\nd";
    // The full-width space inside the JIS run comes out as two blanks, which is why kBody shows
    // doubled blanks.
    QTest::newRow("full-width space")
        << kHeader + QString::fromLatin1("a\x1b$B!!\x1b(Bb\r\n\r") << "a  b\r\n";
    QTest::newRow("last character kept unless CR") << kHeader + "ab"
                                                   << "ab";
    // Without a blank line after the header, the expected body is empty.
    QTest::newRow("no blank line") << "Subject: x\r\nbody\r\n\r" << QString();
}

void TestExtract::prepareBody() {
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QCOMPARE(PrepareBody(message), expected);
}

void TestExtract::applyRules_data() {
    QTest::addColumn<QList<ExtractionRule>>("rules");
    QTest::addColumn<QStringList>("expected");

    const QString crlf = QStringLiteral("\r\n");
    const QVariant null;

    // The CR LF end string is not part of the value.
    QTest::newRow("one line, CR LF as end")
        << QList{Rule("名前", "お名前：", crlf)} << QStringList{"名前=山田  太郎"};
    // With the next label as the end, the value runs up to that label and so keeps the CR LF
    // before it.
    QTest::newRow("next label as end keeps the line break")
        << QList{Rule("名前", "お名前：", "フリガナ：")} << QStringList{"名前=山田  太郎\r\n"};
    // Both rules write 備考. The second value, 南向き, is appended to the first after a CR LF.
    QTest::newRow("two rules for one column accumulate")
        << QList{Rule("備考", "備考：", crlf), Rule("備考", "希望\r\n備考：", crlf)}
        << QStringList{"備考=駅近希望\r\n南向き"};
    // The first rule finds the single blank between ヤマダ and タロウ. That blank value is replaced, not
    // appended to, by the name found next.
    QTest::newRow("blank old text is replaced")
        << QList{Rule("名前", "ヤマダ", "タロウ"), Rule("名前", "お名前：", crlf)}
        << QStringList{"名前=山田  太郎"};
    // TEL is a half-width column, so full-width digits and dashes are converted.
    QTest::newRow("half-width column")
        << QList{Rule("TEL", "TEL：", crlf)} << QStringList{"TEL=03-1234-5678"};
    // For TEL, a second rule overwrites instead of appending, and the katakana also becomes
    // half-width.
    QTest::newRow("half-width column takes the last value")
        << QList{Rule("TEL", "TEL：", crlf), Rule("TEL", "フリガナ：", crlf)}
        << QStringList{"TEL=ﾔﾏﾀﾞ ﾀﾛｳ"};
    // Only the exact name TEL converts; tel keeps the full-width text.
    QTest::newRow("column names compared exactly")
        << QList{Rule("tel", "TEL：", crlf)} << QStringList{"tel=０３－１２３４－５６７８"};
    // The value between the two markers is only blanks and CR LF, so it is written as null.
    QTest::newRow("blank lines only become null")
        << QList{Rule("要望", "ご要望：\r\n", "備考：")} << QStringList{"要望=(null)"};
    // An empty end string still writes the column, with a null value.
    QTest::newRow("empty end string gives null")
        << QList{Rule("名前", "お名前：", "")} << QStringList{"名前=(null)"};
    // The second rule finds only blanks and line ends, which keeps the earlier text instead of
    // nulling it.
    QTest::newRow("empty find keeps an earlier value")
        << QList{Rule("備考", "備考：", crlf), Rule("備考", "ご要望：\r\n", "備考：")}
        << QStringList{"備考=駅近希望"};
    // The full-width space in the rule matches the two blanks that PrepareBody left in kBody.
    QTest::newRow("full-width space in start string")
        << QList{Rule("住所", "ご住所　：", crlf)} << QStringList{"住所=東京都"};
    // A null start or end leaves the rule out and writes no column, unlike the empty end string
    // above.
    QTest::newRow("null start or end: rule unused")
        << QList{Rule("名前", null, crlf), Rule("名前", "お名前：", null)} << QStringList{};
    // The end is searched for only after the start: お名前： occurs only before 以上, so the second rule
    // finds nothing.
    QTest::newRow("strings not found: rule skipped")
        << QList{Rule("名前", "氏名：", crlf), Rule("名前", "以上", "お名前：")} << QStringList{};
    // The first b rule finds an empty value after 以上 and so fixes b's place first. The third rule
    // then fills b, which stays ahead of a.
    QTest::newRow("columns in the order first set")
        << QList{Rule("b", "以上", crlf), Rule("a", "お名前：", crlf), Rule("b", "備考：", crlf)}
        << QStringList{"b=駅近希望", "a=山田  太郎"};
}

void TestExtract::applyRules() {
    QFETCH(QList<ExtractionRule>, rules);
    QFETCH(QStringList, expected);
    QCOMPARE(Written(ApplyRules(kBody, rules)), expected);
}

void TestExtract::formMail() {
    QFile file(qEnvironmentVariable("QLT_TEST_DATA") + "/form_mail.eml");
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QString message = QString::fromLatin1(file.readAll());
    message.chop(1);  // the reply ends after the CR of its last line

    const QString crlf = QStringLiteral("\r\n");
    // Several rules write 要望, and by the accumulation shown in applyRules their values join with
    // CR LF into the two-line expectation.
    const QList<ExtractionRule> rules = {
        Rule("名前", "お名前　：", crlf),
        Rule("メールアドレス", "メールアドレス：", crlf),
        Rule("TEL", "電話番号：", crlf),
        Rule("年齢", "年齢：", crlf),
        Rule("住所", "住所：", crlf),
        Rule("入居予定人数", "入居予定人数：", crlf),
        Rule("要望", "ご要望：\r\n", "ご要望："),
        Rule("要望", "\r\n\r\nご要望：", crlf),
        Rule("要望", "向き\r\nご要望：", crlf),
        Rule("備考", "Note: ", crlf),
    };
    QCOMPARE(Written(ApplyRules(PrepareBody(message), rules)),
             (QStringList{"名前=山田  太郎", "メールアドレス=taro.yamada@example.jp",
                          "TEL=03-1234-5678", "年齢=35", "住所=東京都千代田区①丁目",
                          "入居予定人数=2", "要望=南向き\r\n駅から近い", "備考=メール便可"}));
}

// A small edit of the web form must not empty a column whose rule is
// tolerant; an exact rule keeps finding only what it always found.
void TestExtract::tolerantMarkers_data() {
    // Each row runs twice, tolerant and exact; the last two columns hold the expected value for
    // each run.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("tolerant");  // the value found, "(none)" when nothing
    QTest::addColumn<QString>("exact");

    const QString crlf = QStringLiteral("\r\n");
    QTest::newRow("same marker") << "電話番号：03\r\n"
                                 << "電話番号：" << crlf << "03"
                                 << "03";
    // A half-width colon, blanks around the colon or in the rule, full-width letters, half-width
    // katakana and dash-written long marks match only when the rule is tolerant.
    QTest::newRow("half-width colon") << "電話番号:03\r\n"
                                      << "電話番号：" << crlf << "03"
                                      << "(none)";
    QTest::newRow("blanks around the colon") << "電話番号  ：  03\r\n"
                                             << "電話番号：" << crlf << "03"
                                             << "(none)";
    QTest::newRow("blank in the rule, none in the form") << "電話番号：03\r\n"
                                                         << "電話番号 ： " << crlf << "03"
                                                         << "(none)";
    QTest::newRow("full-width letters") << "ＴＥＬ：03\r\n"
                                        << "TEL：" << crlf << "03"
                                        << "(none)";
    QTest::newRow("half-width katakana with sound mark") << "ﾒｰﾙｱﾄﾞﾚｽ：a@b\r\n"
                                                         << "メールアドレス：" << crlf << "a@b"
                                                         << "(none)";
    QTest::newRow("long vowel written as a dash") << "メ－ルアドレス：a@b\r\n"
                                                  << "メールアドレス：" << crlf << "a@b"
                                                  << "(none)";
    // Hyphen variants in the body match the ASCII dashes of the end string only in tolerant mode.
    QTest::newRow("hyphen variants in the end string") << "住所：東京\r\n‐‐‐\r\n"
                                                       << "住所："
                                                       << "\r\n---"
                                                       << "東京"
                                                       << "(none)";
    // The tolerant match accepts "TEL :". The value is converted only because TEL is a half-width
    // column, not by the tolerance.
    QTest::newRow("value keeps its own widths") << "TEL : ０３－１\r\n"
                                                << "TEL：" << crlf << "03-1"
                                                << "(none)";
    // Tolerance does not reach a different word, nor a blank inside the label itself.
    QTest::newRow("other text still not found") << "氏名：山田\r\n"
                                                << "お名前：" << crlf << "(none)"
                                                << "(none)";
    QTest::newRow("blank inside a label still counts") << "お名 前：山田\r\n"
                                                       << "お名前：" << crlf << "(none)"
                                                       << "(none)";
}

void TestExtract::tolerantMarkers() {
    QFETCH(QString, body);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, tolerant);
    QFETCH(QString, exact);
    // TEL is a half-width column: its value is converted; the others not.
    const QString column = start.startsWith(u"TEL") || start.startsWith(u"電話") ? "TEL" : "X";
    for (bool t : {true, false}) {
        ExtractionRule rule = Rule(column, start, end);
        rule.tolerant = t;
        const QList<ColumnValue> row = ApplyRules(body, {rule});
        // An empty row means nothing was found, and "(none)" keeps that case apart from an empty
        // value.
        const QString got = row.isEmpty() ? QStringLiteral("(none)") : row[0].value.toString();
        QCOMPARE(got, t ? tolerant : exact);
    }
}

void TestExtract::whyNothingWasFound_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QVariant>("end");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("marked");  // the start, the value, the end

    // marked shows kBody cut at startAt, valueFrom, valueTo and endTo: brackets around the matched
    // start and end, braces around the value, which is not converted here.
    QTest::newRow("found") << "TEL：" << QVariant("\r\n") << QString()
                           << "[TEL：]{０３－１２３４－５６７８}[\r\n]";
    QTest::newRow("start missing")
        << "氏名：" << QVariant("\r\n") << "開始文字列が見つかりません。" << QString();
    QTest::newRow("end missing") << "お名前：" << QVariant("以下略")
                                 << "終了文字列が見つかりません。" << QString();
    // A null end is reported as start or end not set.
    QTest::newRow("no end string")
        << "お名前：" << QVariant() << "開始文字列または終了文字列が設定されていません。"
        << QString();
}

void TestExtract::whyNothingWasFound() {
    QFETCH(QString, start);
    QFETCH(QVariant, end);
    QFETCH(QString, reason);
    QFETCH(QString, marked);
    const RuleMatch m = MatchRule(kBody, Rule("X", start, end));
    QCOMPARE(RuleMatchReason(m.status), reason);
    // The offsets are compared only when the status is Found.
    if (m.status != RuleMatch::Status::Found) return;
    const QString shown = QStringLiteral("[%1]{%2}[%3]")
                              .arg(kBody.mid(m.startAt, m.valueFrom - m.startAt),
                                   kBody.mid(m.valueFrom, m.valueTo - m.valueFrom),
                                   kBody.mid(m.valueTo, m.endTo - m.valueTo));
    QCOMPARE(shown, marked);
}

QTEST_APPLESS_MAIN(TestExtract)
#include "tst_extract.moc"
