/*
 * Data-driven Qt tests for mail-type classification. Each getIdx row builds a raw message with
 * Message, StandardHeader and Replaced, runs ClassifyMail against an ordered list of MailType
 * rules, and compares the returned flag and every ClassifyResult field. headerValue calls
 * HeaderValue directly to check unfolding, case-insensitive labels and the null result for an
 * absent label. formMail runs a stored sample from the directory named by QLT_TEST_DATA through
 * address and subject rules. missingMessageIdLogEntry pins the exact log line. The helpers only
 * build inputs; the slots share no state.
 */
#include <QFile>
#include <QTest>

#include "classify.h"

using namespace qlt::mail;

// Needed so QTest::addColumn and QFETCH can carry a list of MailType as a data column.
Q_DECLARE_METATYPE(QList<qlt::mail::MailType>)

namespace {

const QString kWordInquiry =
    QStringLiteral("=?ISO-2022-JP?B?GyRCJCpMZCQkOWckbyQ7GyhC?=");  // お問い合わせ
const QString kWordDesu = QStringLiteral("=?ISO-2022-JP?B?GyRCJEckORsoQg==?=");  // です
// The expected messageId keeps its CR LF, so both constants end in one; kDateLine is what the
// result carries when the message has no Message-ID field.
const QString kMessageIdLine = QStringLiteral("<20240101100000.1234@form.example.jp>\r\n");
const QString kDateLine = QStringLiteral("Mon, 01 Jan 2024 10:00:00 +0900\r\n");

// A message as the multi-line reply hands it over: CR LF lines, a lone CR at
// the end.
QString Message(const QStringList& header, const QString& body = QStringLiteral("body")) {
    // Example: header {"A: 1", "B: 2"} with the default body gives "A: 1\r\nB: 2\r\n\r\nbody\r",
    // with the blank line before the body and the lone CR after it.
    return header.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") + body + u'\r';
}

// The five fields come in a fixed order, so each row can change just one field through Replaced
// and keep the rest.
QStringList StandardHeader() {
    return {QStringLiteral("Message-ID: <20240101100000.1234@form.example.jp>"),
            QStringLiteral("Date: Mon, 01 Jan 2024 10:00:00 +0900"),
            QStringLiteral("From: \"Form\" <form@form.example.jp>"),
            QStringLiteral("To: info@example.co.jp"), "Subject: " + kWordInquiry};
}

// Swaps every line that starts with name, case-sensitively; passing an empty line drops the field,
// because removeAll then removes all empty entries. Example: Replaced(StandardHeader(), "Date:",
// "") leaves four lines.
QStringList Replaced(QStringList header, const QString& name, const QString& line) {
    for (QString& h : header)
        if (h.startsWith(name)) h = line;
    if (line.isEmpty()) header.removeAll(QString());
    return header;
}

// fromOrTo defaults to MailType::kFrom; the rows pick the recipient with kFrom + 1 or the literal
// 1.
MailType ByAddress(int id, const QString& address, int fromOrTo = MailType::kFrom) {
    return {id, MailType::kByAddress, address, fromOrTo, QString()};
}

// The address stays empty and the direction kFrom, so only the subject text sets such a rule
// apart.
MailType BySubject(int id, const QString& subject) {
    return {id, MailType::kBySubject, QString(), MailType::kFrom, subject};
}

}  // namespace

class TestClassify final : public QObject {
    Q_OBJECT

private slots:
    void getIdx_data();
    void getIdx();
    void headerValue_data();
    void headerValue();
    void formMail();
    void missingMessageIdLogEntry();
};

// The last five columns are the expected return and result fields; rows that expect no match
// expect id 0 and empty subject and id.
void TestClassify::getIdx_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<MailType>>("types");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("mailTypeId");
    QTest::addColumn<QString>("mailSubject");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<bool>("messageIdMissing");

    const QString standard = Message(StandardHeader());
    const QString inquiry = QStringLiteral("お問い合わせ");

    // "form@" is a prefix of the address inside the angle brackets; the next row shows the
    // comparison keeps case.
    QTest::newRow("sender in angle brackets") << standard << QList{ByAddress(1, "form@")} << true
                                              << 1 << inquiry << kMessageIdLine << false;
    QTest::newRow("address prefix is case-sensitive")
        << standard << QList{ByAddress(1, "FORM@")} << false << 0 << QString() << QString()
        << false;
    QTest::newRow("recipient") << standard << QList{ByAddress(2, "info@", MailType::kFrom + 1)}
                               << true << 2 << inquiry << kMessageIdLine << false;
    // Reply-To comes first, and the expected id 3 shows the recipient is taken from the first
    // "TO:" text, here inside Reply-To, and not from the To field.
    QTest::newRow("first TO: anywhere, even in Reply-To")
        << Message(QStringList{"Reply-To: reply@example.jp"} + StandardHeader())
        << QList{ByAddress(2, "info@", 1), ByAddress(3, "reply@", 1)} << true << 3 << inquiry
        << kMessageIdLine << false;
    QTest::newRow("sender in parentheses")
        << Message(Replaced(StandardHeader(), "From:", "From: Form (form@form.example.jp)"))
        << QList{ByAddress(4, "form@form.example.jp")} << true << 4 << inquiry << kMessageIdLine
        << false;
    QTest::newRow("bare sender trimmed")
        << Message(Replaced(StandardHeader(), "From:", "From:   form@form.example.jp  "))
        << QList{ByAddress(5, "form@form.example.jp")} << true << 5 << inquiry << kMessageIdLine
        << false;
    // An empty address is expected to match any mail.
    QTest::newRow("empty address matches")
        << standard << QList{ByAddress(6, "")} << true << 6 << inquiry << kMessageIdLine << false;
    QTest::newRow("lower-case header names")
        << Message({"message-id: <a@b>", "from: form@x.jp", "subject: hi"})
        << QList{ByAddress(7, "form@")} << true << 7 << "hi"
        << "<a@b>\r\n"
        << false;

    QTest::newRow("subject contains") << standard << QList{BySubject(10, "問い")} << true << 10
                                      << inquiry << kMessageIdLine << false;
    // A one-blank subject rule matches only a subject that holds a blank; the next row has none
    // and gets no match.
    QTest::newRow("single-blank subject, subject with a blank")
        << Message(Replaced(StandardHeader(), "Subject:", "Subject: a b"))
        << QList{BySubject(11, " ")} << true << 11 << "a b" << kMessageIdLine << false;
    QTest::newRow("single-blank subject, subject without")
        << standard << QList{BySubject(11, " ")} << false << 0 << QString() << QString() << false;
    QTest::newRow("first match wins")
        << standard << QList{ByAddress(20, "nobody@"), BySubject(21, "問い"), ByAddress(22, "")}
        << true << 21 << inquiry << kMessageIdLine << false;
    // The rule with mode 2 is expected never to match, so rule 31, whose empty subject matches,
    // decides.
    QTest::newRow("unknown mode never matches")
        << standard << QList{MailType{30, 2, "", 0, ""}, BySubject(31, "")} << true << 31 << inquiry
        << kMessageIdLine << false;

    // The subject is folded across two encoded-words. The subject returned depends on the kind of
    // rule that matched: a blank between the words for a subject rule, none for an address rule.
    const QString folded = Message(
        Replaced(StandardHeader(), "Subject:", "Subject: " + kWordInquiry + "\r\n " + kWordDesu));
    QTest::newRow("folded words keep a blank when matching by subject")
        << folded << QList{BySubject(40, "せ で")} << true << 40 << "お問い合わせ です"
        << kMessageIdLine << false;
    QTest::newRow("folded words joined when matched by address")
        << folded << QList{ByAddress(41, "form@")} << true << 41 << "お問い合わせです"
        << kMessageIdLine << false;

    // Without Message-ID, the result carries the Date line, CR LF included.
    QTest::newRow("no Message-ID: the Date line")
        << Message(Replaced(StandardHeader(), "Message-ID:", "")) << QList{ByAddress(50, "form@")}
        << true << 50 << inquiry << kDateLine << false;
    // With both fields gone, ClassifyMail is expected to return false yet still fill the type id
    // and subject and set messageIdMissing.
    QTest::newRow("neither Message-ID nor Date")
        << Message(Replaced(Replaced(StandardHeader(), "Message-ID:", ""), "Date:", ""))
        << QList{ByAddress(51, "form@")} << false << 51 << inquiry << QString() << true;
    // "Subject:x" has no blank after the colon, so the "Subject: " label is not found and the
    // subject rule cannot match.
    QTest::newRow("label without blank is missing")
        << Message(Replaced(StandardHeader(), "Subject:", "Subject:x")) << QList{BySubject(52, "x")}
        << false << 0 << QString() << QString() << false;
    QTest::newRow("no types") << standard << QList<MailType>{} << false << 0 << QString()
                              << QString() << false;
}

void TestClassify::getIdx() {
    QFETCH(QString, message);
    QFETCH(QList<MailType>, types);
    QFETCH(bool, ok);
    QFETCH(int, mailTypeId);
    QFETCH(QString, mailSubject);
    QFETCH(QString, messageId);
    QFETCH(bool, messageIdMissing);

    // A fresh result for each row, so no field carries over from an earlier row.
    ClassifyResult result;
    QCOMPARE(ClassifyMail(message, types, &result), ok);
    QCOMPARE(result.mailTypeId, mailTypeId);
    QCOMPARE(result.mailSubject, mailSubject);
    QCOMPARE(result.messageId, messageId);
    QCOMPARE(result.messageIdMissing, messageIdMissing);
}

void TestClassify::headerValue_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("blankBetweenFoldedWords");
    QTest::addColumn<QString>("expected");

    // The label is upper-case against "Subject" in the text, so the lookup ignores case; folds
    // with a tab or a blank join with nothing between them.
    QTest::newRow("folded with tab and blank") << "Subject: a\r\n\tb\r\n c\r\nX: y\r\n"
                                               << "SUBJECT: " << false << "abc";
    QTest::newRow("at end without line break") << "X: y\r\nSubject: abc"
                                               << "SUBJECT: " << false << "abc";
    // Even with blanks requested, the expected text has a blank only at the first fold; the later
    // folds join directly.
    QTest::newRow("blank only between words at the first breaks")
        << "Subject: " + kWordInquiry + "\r\n " + kWordDesu + "\r\n\t" + kWordDesu + "\r\n " +
               kWordDesu + "\r\n"
        << "SUBJECT: " << true << "お問い合わせ ですですです";
    // A fold followed by plain text gets no blank, even when blanks are requested.
    QTest::newRow("no blank before plain text") << "Subject: " + kWordInquiry + "\r\n abc\r\n"
                                                << "SUBJECT: " << true << "お問い合わせabc";
}

void TestClassify::headerValue() {
    QFETCH(QString, message);
    QFETCH(QString, label);
    QFETCH(bool, blankBetweenFoldedWords);
    QFETCH(QString, expected);
    const QByteArray latin = label.toLatin1();
    QCOMPARE(HeaderValue(message, QLatin1String(latin), blankBetweenFoldedWords), expected);
    // A label absent from the message must give a null string, not only an empty one.
    QVERIFY(HeaderValue(message, QLatin1String("REPLY-TO: ")).isNull());
}

void TestClassify::formMail() {
    QFile file(qEnvironmentVariable("QLT_TEST_DATA") + "/form_mail.eml");
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    // fromLatin1 keeps one character per byte, the form in which the reply reader hands messages
    // over.
    QString message = QString::fromLatin1(file.readAll());
    message.chop(1);  // the reply ends after the CR of its last line

    ClassifyResult result;
    QVERIFY(ClassifyMail(message, {ByAddress(1, "form@form.example.jp")}, &result));
    QCOMPARE(result.mailSubject, QStringLiteral("【入居申込】山田太郎様"));
    QCOMPARE(result.messageId, QStringLiteral("<20240415093012.4711@form.example.jp>\r\n"));

    // The same message matched by subject: the expected subject gains a blank at the fold, so the
    // rule text containing a blank matches.
    QVERIFY(ClassifyMail(message, {BySubject(2, "】 山田")}, &result));
    QCOMPARE(result.mailTypeId, 2);
    QCOMPARE(result.mailSubject, QStringLiteral("【入居申込】 山田太郎様"));
}

void TestClassify::missingMessageIdLogEntry() {
    // The expected line ends with the time as two-digit year/month/day and hour:minute:second, a
    // blank, then CR LF.
    const QDateTime at(QDate(2024, 1, 2), QTime(3, 4, 5));
    QCOMPARE(
        MissingMessageIdLogEntry(at),
        QStringLiteral("×うっ、、Message-IDが付いてない！×　ので、顧客情報に書き込みませんでした。"
                       "24/01/02 03:04:05 \r\n"));
}

QTEST_APPLESS_MAIN(TestClassify)
#include "tst_classify.moc"
