// Reading mail as sent today: charsets and labels, encoded-words in any
// form, HTML and flowed bodies, which mail counts as classic, and hostile
// structure.
#include <QElapsedTimer>
#include <QTest>

#include "classify.h"
#include "mailtext.h"
#include "mimemail.h"

using namespace qlt::mail;

namespace {

// Builds a B-form encoded-word from the charset and the base64 of the bytes: Word("UTF-8", "x")
// gives "=?UTF-8?B?eA==?=".
QByteArray Word(const char* charset, const QByteArray& bytes) {
    return QByteArray("=?") + charset + "?B?" + bytes.toBase64() + "?=";
}

// The rest of the message after a Content-Type header and a blank line.
QString Mail(const QByteArray& contentType, const QByteArray& body,
             const QByteArray& extraHeaders = {}) {
    // extraHeaders must end each header with CRLF. fromLatin1 turns each byte into one character,
    // so 8-bit and NUL bytes in the body reach the parser one character per byte.
    return QString::fromLatin1("From: a@example.jp\r\nSubject: s\r\nMessage-ID: <1@x>\r\n" +
                               extraHeaders + "Content-Type: " + contentType + "\r\n\r\n" + body);
}

QString BodyOf(const QString& text) {
    // The body starts after the first blank line, 4 characters past its CRLF CRLF. An empty result
    // can mean either no blank line or an empty body.
    const qsizetype blank = text.indexOf(u"\r\n\r\n");
    return blank < 0 ? QString() : text.mid(blank + 4);
}

}  // namespace

class TestMimeMail final : public QObject {
    Q_OBJECT

private slots:
    void decodeCharset_data();
    void decodeCharset();
    void decodeHeaderText_data();
    void decodeHeaderText();
    void classicMail_data();
    void classicMail();
    void bodyChoice_data();
    void bodyChoice();
    void htmlToText_data();
    void htmlToText();
    void unflow_data();
    void unflow();
    void logTextForDisplay_data();
    void logTextForDisplay();
    void hostileStructureIsBounded_data();
    void hostileStructureIsBounded();
};

// Every row must decode to its expected text. Rows with a UTF-8 label that does not match the
// bytes still expect the UTF-8 reading, rows with no label expect the charset to be found from the
// bytes, and "another charset" shows that a label is honoured for bytes that are not valid UTF-8.
void TestMimeMail::decodeCharset_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("expected");

    // The Shift_JIS row's name says this text includes code page 932 signs, so a decoder that
    // knows only plain Shift_JIS would fail that row.
    const QString text = QStringLiteral("お名前：髙橋①㈱");
    QTest::newRow("UTF-8") << text.toUtf8() << QByteArray("utf-8") << text;
    QTest::newRow("Shift_JIS with code page 932 signs")
        << QByteArray("\x82\xa8\x96\xbc\x91\x4f\x81\x46\xfb\xfc\x8b\xb4\x87\x40\x87\x8a")
        << QByteArray("Shift_JIS") << text;
    QTest::newRow("EUC-JP with half-width katakana and JIS X 0212")
        << QByteArray("\xa4\xa2\x8e\xb1\x8f\xb0\xa1") << QByteArray("EUC-JP")
        << QStringLiteral("あｱ丂");
    QTest::newRow("ISO-2022-JP, half-width katakana and JIS X 0212")
        << QByteArray("\x1b$B$\"\x1b(I1\x1b$(D0!\x1b(Bx") << QByteArray("iso-2022-jp")
        << QStringLiteral("あｱ丂x");
    // A charset parameter may keep its quotes, and the decoder has to accept them.
    QTest::newRow("quoted label") << QByteArray("\xe3\x81\x82") << QByteArray("\"UTF-8\"")
                                  << QStringLiteral("あ");
    QTest::newRow("UTF-8 labelled ISO-2022-JP")
        << text.toUtf8() << QByteArray("ISO-2022-JP") << text;
    QTest::newRow("UTF-8 labelled Latin-1") << text.toUtf8() << QByteArray("iso-8859-1") << text;
    QTest::newRow("UTF-8 labelled Shift_JIS")
        << QString("あいう").toUtf8() << QByteArray("shift_jis") << QStringLiteral("あいう");
    QTest::newRow("JIS escapes without a label")
        << QByteArray("\x1b$B$\"\x1b(B") << QByteArray() << QStringLiteral("あ");
    QTest::newRow("Shift_JIS without a label")
        << QByteArray("\x82\xa0\x82\xa2\x82\xa4") << QByteArray() << QStringLiteral("あいう");
    QTest::newRow("EUC-JP without a label") << QByteArray("\xa4\xa2\xa4\xa4\xa4\xa6\xb0\xa1")
                                            << QByteArray() << QStringLiteral("あいう亜");
    QTest::newRow("another charset")
        << QByteArray("caf\xe9") << QByteArray("windows-1252") << QStringLiteral("café");
    // One invalid byte becomes one U+FFFD, and the character before it is kept.
    QTest::newRow("broken UTF-8 keeps the rest")
        << QByteArray("\xe3\x81\x82\xff") << QByteArray("utf-8") << QStringLiteral("あ\uFFFD");
}

void TestMimeMail::decodeCharset() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, charset);
    QFETCH(QString, expected);
    QCOMPARE(DecodeCharset(bytes, charset), expected);
}

void TestMimeMail::decodeHeaderText_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");

    const QByteArray a = QString("あ").toUtf8();
    QTest::newRow("B, UTF-8") << Word("UTF-8", QString("お問合せ").toUtf8())
                              << QStringLiteral("お問合せ");
    // In the Q form an underscore is a space and =XX is one byte, so =C3=A9 is the UTF-8 for é.
    QTest::newRow("Q with underscores and hex")
        << QByteArray("=?utf-8?q?caf=C3=A9_au_lait?=") << QStringLiteral("café au lait");
    // The three UTF-8 bytes are split 2 + 1 across two words, so neither word is valid alone. The
    // bytes of adjacent words in the same charset must be joined before decoding.
    QTest::newRow("character split between two words")
        << QByteArray("=?UTF-8?B?" + a.left(2).toBase64() + "?= =?UTF-8?B?" + a.mid(2).toBase64() +
                      "?=")
        << QStringLiteral("あ");
    // The two spaces between adjacent words vanish, but the spaces around the plain c stay.
    QTest::newRow("blank between words goes, text between stays")
        << QByteArray("=?utf-8?q?a?=  =?utf-8?q?b?= c =?utf-8?q?d?=") << QStringLiteral("ab c d");
    // Each word is decoded with its own charset, and the space between them is still dropped.
    QTest::newRow("two charsets side by side")
        << QByteArray(Word("ISO-2022-JP", "\x1b$B$\"\x1b(B") + " " + Word("Shift_JIS", "\x87\x40"))
        << QStringLiteral("あ①");
    // A language after '*' in the charset is ignored.
    QTest::newRow("language suffix")
        << QByteArray("=?UTF-8*ja?Q?=E3=81=82?=") << QStringLiteral("あ");
    QTest::newRow("raw 8-bit UTF-8")
        << QByteArray("\xe3\x81\x82 <a@b>") << QStringLiteral("あ <a@b>");
    // Text that only looks like an encoded-word, or one missing its closing ?=, is kept as it
    // stands.
    QTest::newRow("no word at all") << QByteArray("=? not a word ?=") << "=? not a word ?=";
    QTest::newRow("word without its end") << QByteArray("x =?utf-8?b?44GC") << "x =?utf-8?b?44GC";
}

void TestMimeMail::decodeHeaderText() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    QCOMPARE(DecodeHeaderText(raw), expected);
}

// Classic mail is ISO-2022-JP text/plain, or mail with no Content-Type at all, with the label
// possibly folded and quoted. UTF-8 or Q-form words, a UTF-8 charset, a transfer encoding,
// multipart, 8-bit bytes or format=flowed each make a mail non-classic.
void TestMimeMail::classicMail_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("classic");

    const QByteArray jis = "\x1b$B$\"\x1b(B\r\n";
    QTest::newRow("ISO-2022-JP") << Mail("text/plain; charset=ISO-2022-JP", jis) << true;
    QTest::newRow("no Content-Type")
        << QString::fromLatin1("Subject: " + Word("ISO-2022-JP", "x") + "\r\n\r\n" + jis) << true;
    QTest::newRow("folded Content-Type")
        << Mail("text/plain;\r\n\tcharset=\"iso-2022-jp\"", jis) << true;
    QTest::newRow("UTF-8 word") << Mail("text/plain", "x", "Subject: =?UTF-8?B?44GC?=\r\n")
                                << false;
    // The Q form alone makes the mail non-classic, even with an ISO-2022-JP charset.
    QTest::newRow("Q-encoded ISO-2022-JP word")
        << Mail("text/plain", "x", "Subject: =?ISO-2022-JP?Q?=1B$B$\"=1B(B?=\r\n") << false;
    QTest::newRow("UTF-8 body") << Mail("text/plain; charset=utf-8", "x") << false;
    QTest::newRow("quoted-printable")
        << Mail("text/plain; charset=iso-2022-jp", "x", "Content-Transfer-Encoding: base64\r\n")
        << false;
    QTest::newRow("multipart") << Mail("multipart/alternative; boundary=b", "--b\r\n") << false;
    QTest::newRow("8-bit byte") << Mail("text/plain", "\xe3\x81\x82") << false;
    QTest::newRow("flowed") << Mail("text/plain; format=flowed", "x") << false;
}

// IsClassicMail and ParseMail must agree.
void TestMimeMail::classicMail() {
    QFETCH(QString, message);
    QFETCH(bool, classic);
    QCOMPARE(IsClassicMail(message), classic);
    const ParsedMail parsed = ParseMail(message);
    QCOMPARE(parsed.classic, classic);
    // Only classic mail must come back unchanged. Other mail is rebuilt, as bodyChoice checks.
    if (classic) QCOMPARE(parsed.text, message);
}

void TestMimeMail::bodyChoice_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("body");

    // The trailing '=' is a quoted-printable soft break, so both encoded characters end up on one
    // line.
    const QByteArray plain =
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n=E3=81=82=\r\n=E3=81=84\r\n";
    const QByteArray html = "Content-Type: text/html; charset=utf-8\r\n\r\n<p>html</p>\r\n";
    const QByteArray attached =
        "Content-Type: text/plain\r\nContent-Disposition: attachment; "
        "filename=a.txt\r\n\r\nattached\r\n";
    // The plain part wins even though HTML comes first.
    QTest::newRow("plain before HTML") << Mail("multipart/alternative; boundary=b",
                                               "--b\r\n" + html + "--b\r\n" + plain + "--b--\r\n")
                                       << "あい\r\n";
    // A text/plain part with an attachment disposition is skipped, so the HTML part is converted
    // to text.
    QTest::newRow("HTML when there is no plain part")
        << Mail("multipart/mixed; boundary=b",
                "--b\r\n" + attached + "--b\r\n" + html + "--b--\r\n")
        << "html\r\n";
    QTest::newRow("attachments are never the body")
        << Mail("multipart/mixed; boundary=b", "--b\r\n" + attached + "--b--\r\n") << "";
    // A base64 body must be decoded and end with CRLF.
    QTest::newRow("base64 UTF-8 body") << Mail("text/plain; charset=utf-8", "44GC44GE\r\n",
                                               "Content-Transfer-Encoding: base64\r\n")
                                       << "あい\r\n";
    QTest::newRow("line ends added at the end")
        << Mail("text/plain; charset=utf-8", "\xe3\x81\x82") << "あ\r\n";
}

void TestMimeMail::bodyChoice() {
    QFETCH(QString, message);
    QFETCH(QString, body);
    const ParsedMail parsed = ParseMail(message);
    QVERIFY(!parsed.classic);
    QCOMPARE(BodyOf(parsed.text), body);
    // The label is upper-case while the header is written "Message-ID", so HeaderValue must match
    // regardless of case. The header also has to survive the rebuild.
    QCOMPARE(HeaderValue(parsed.text, QLatin1String("MESSAGE-ID: ")), "<1@x>");
}

// br, p, table rows and cells each end a line with CRLF. Entities are decoded and &nbsp; becomes a
// space. Runs of ASCII blanks fold to one space while U+3000 is kept. head, style and script
// content is dropped.
void TestMimeMail::htmlToText_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("line breaks and paragraphs") << "<p>お名前：山田<br>電話：03</p><p>次</p>"
                                                << "お名前：山田\r\n電話：03\r\n次\r\n";
    QTest::newRow("table rows and cells")
        << "<table><tr><th>お名前</th><td>山田</td></tr><tr><td>TEL</td><td>03</td></tr></table>"
        << "お名前\r\n山田\r\nTEL\r\n03\r\n";
    QTest::newRow("entities") << "<p>A&amp;B &lt;x&gt; &#x3042;&nbsp;C</p>"
                              << "A&B <x> あ C\r\n";
    // The space, newline and tab fold into one space, and the full-width space after them stays.
    QTest::newRow("blanks folded, full-width space kept") << "<p>山田 \n\t　太郎</p>"
                                                          << "山田 　太郎\r\n";
    QTest::newRow("script, style and head left out")
        << "<html><head><title>t</title><style>p{}</style></head><body>x<script>y()</script></body>"
        << "x\r\n";
    // Input without tags only gets a CRLF appended.
    QTest::newRow("not HTML at all") << "お名前：山田"
                                     << "お名前：山田\r\n";
}

void TestMimeMail::htmlToText() {
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(HtmlToText(html), text);
}

void TestMimeMail::unflow_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("deleteSpace");
    QTest::addColumn<QString>("expected");

    // A line ending in a space is soft and joins the next line. deleteSpace also removes that
    // space, and a leading stuffing space is removed.
    QTest::newRow("soft break kept blank") << "a \r\nb\r\n" << false << "a b\r\n";
    QTest::newRow("soft break, blank deleted") << "あ \r\nい\r\n" << true << "あい\r\n";
    QTest::newRow("space-stuffed") << " From x\r\n" << false << "From x\r\n";
    // The "-- " signature line is not soft despite its trailing space. A soft last line has
    // nothing to join and is kept.
    QTest::newRow("signature stays") << "-- \r\nsig\r\n" << false << "-- \r\nsig\r\n";
    QTest::newRow("last line soft") << "a \r\n" << false << "a \r\n";
}

void TestMimeMail::unflow() {
    QFETCH(QString, text);
    QFETCH(bool, deleteSpace);
    QFETCH(QString, expected);
    QCOMPARE(UnflowText(text, deleteSpace), expected);
}

// fromLatin1 stands for raw server bytes, one character per byte, which must be decoded from
// ISO-2022-JP or UTF-8. CRLF and a lone CR both become LF.
void TestMimeMail::logTextForDisplay_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ISO-2022-JP from the server")
        << QString::fromLatin1("\x1b$B$*L>A0\x1b(B\r\n") << "お名前\n";
    QTest::newRow("UTF-8 from the server")
        << QString::fromLatin1(QString("お名前").toUtf8()) << "お名前";
    // Text that already holds non-Latin-1 characters only has its line end changed.
    QTest::newRow("the run's own line") << "■受信終了■26/01/02 03:04:05 \r\n"
                                        << "■受信終了■26/01/02 03:04:05 \n";
    QTest::newRow("plain protocol line") << "< +OK 2 300\r\n"
                                         << "< +OK 2 300\n";
    QTest::newRow("lone CR of a reply's last line") << "body\r"
                                                    << "body\n";
}

void TestMimeMail::logTextForDisplay() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(LogTextForDisplay(text), shown);
}

void TestMimeMail::hostileStructureIsBounded_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("body");

    // Each level opens a new multipart with its own boundary, 3000 deep. The expected empty body
    // means the text/plain at the bottom is not reached.
    QByteArray deep;
    for (int i = 0; i < 3000; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) +
                "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    deep += "Content-Type: text/plain\r\n\r\ndeep\r\n";
    QTest::newRow("3000 levels of nesting")
        << QString::fromLatin1("Subject: s\r\nMIME-Version: 1.0\r\n" + deep) << "";
    QByteArray many;
    // 5000 image parts come before the single text/plain part, and the expected empty body means
    // it is not taken.
    for (int i = 0; i < 5000; ++i) many += "--b\r\nContent-Type: image/png\r\n\r\nx\r\n";
    many += "--b\r\nContent-Type: text/plain\r\n\r\nlast\r\n--b--\r\n";
    QTest::newRow("5000 parts") << Mail("multipart/mixed; boundary=b", many) << "";
    // A header value of 102400 bytes must not stop the body being found.
    QTest::newRow("100 KB header") << Mail("text/plain; charset=utf-8", "body\r\n",
                                           "X-Long: " + QByteArray(100 * 1024, 'h') + "\r\n")
                                   << "body\r\n";
    // The explicit lengths 5 and 10 keep the NUL bytes, which the char* constructor would stop at.
    // The NUL in the body survives as QChar(0).
    QTest::newRow("NUL bytes") << Mail("text/plain; charset=utf-8", QByteArray("a\0b\r\n", 5),
                                       QByteArray("X-Nul: \0\r\n", 10))
                               << QString("a") + QChar(0) + "b\r\n";
}

// Each row must finish and come out non-classic with the expected body.
void TestMimeMail::hostileStructureIsBounded() {
    QFETCH(QString, message);
    QFETCH(QString, body);
    const ParsedMail parsed = ParseMail(message);
    QVERIFY(!parsed.classic);
    QCOMPARE(BodyOf(parsed.text), body);
}

QTEST_GUILESS_MAIN(TestMimeMail)
#include "tst_mimemail.moc"
