/*
 * Qt tests for the low-level text helpers used on received mail. They cover JIS code pairs and
 * ISO-2022-JP runs to Unicode, code page 932 bytes to text, Base64 and encoded-word decoding,
 * header decoding, blank-line removal, full-width to half-width conversion and full-width digits.
 * Each helper gets a data table with edge cases such as cut pairs, stray padding and empty input.
 * Two slots sweep wider ground: every prefix of a header value must decode and return, and every
 * two-byte code page 932 code is compared with Qt's windows-31j decoder when the build has one.
 */
#include <QStringDecoder>
#include <QTest>

#include "mailtext.h"

using namespace qlt::mail;

namespace {

// Mail text as received: one character per byte.
QString Raw(const char* bytes) { return QString::fromLatin1(bytes); }

// Builds a string from UTF-16 units, for expectations such as U+FFFD that a literal would not show
// clearly.
QString Chars(std::initializer_list<char16_t> codes) {
    QString s;
    for (char16_t c : codes) s += QChar(c);
    return s;
}

const QString kWordInquiry =
    QStringLiteral("=?ISO-2022-JP?B?GyRCJCpMZCQkOWckbyQ7GyhC?=");  // お問い合わせ
const QString kWordDesu = QStringLiteral("=?ISO-2022-JP?B?GyRCJEckORsoQg==?=");  // です

}  // namespace

class TestMailText final : public QObject {
    Q_OBJECT

private slots:
    void jisPairToSjis_data();
    void jisPairToSjis();
    void jisToSjis_data();
    void jisToSjis();
    void jisBytesToText_data();
    void jisBytesToText();
    void base64Decode_data();
    void base64Decode();
    void base64ToJisText_data();
    void base64ToJisText();
    void decodeMimeHeader_data();
    void decodeMimeHeader();
    void decodeMimeHeaderOnEveryPrefix();
    void removeBlankLines_data();
    void removeBlankLines();
    void zen2HanSpace_data();
    void zen2HanSpace();
    void zenToHan_data();
    void zenToHan();
    void toFullWidthDigits_data();
    void toFullWidthDigits();
    void codePage932AgreesWithSystemDecoder();
};

void TestMailText::jisPairToSjis_data() {
    // j1 and j2 are the two JIS bytes; expected is the UTF-16 unit, with 0xFFFD for an unassigned
    // cell and 0 for any byte outside 0x21..0x7E.
    QTest::addColumn<int>("j1");
    QTest::addColumn<int>("j2");
    QTest::addColumn<int>("expected");

    QTest::newRow("hiragana a") << 0x24 << 0x22 << 0x3042;
    QTest::newRow("ideographic space") << 0x21 << 0x21 << 0x3000;
    // In Shift_JIS an odd row's trail byte is j2 + 0x1F, so 0x5F gives 0x7E, and 0x60 would give
    // 0x7F, which is skipped to 0x80. Row 0x5F is the first whose lead, (j1 + 1) / 2 + 0x70 =
    // 0xA0, must move up by 0x40 to 0xE0.
    QTest::newRow("odd row, last trail below 0x7F") << 0x21 << 0x5F << 0x00D7;
    QTest::newRow("odd row, first trail above 0x7F") << 0x21 << 0x60 << 0x00F7;
    QTest::newRow("even row, last cell") << 0x22 << 0x7E << 0x25EF;
    QTest::newRow("first row past lead 0x9F") << 0x5F << 0x21 << 0x6F3E;
    // Code page 932 maps this cell to FULLWIDTH TILDE, and the expectation follows code page 932.
    QTest::newRow("code page 932 wave dash") << 0x21 << 0x41 << 0xFF5E;
    // NEC row 13 and the NEC-selected IBM rows are code page 932 extensions beyond JIS X 0208.
    QTest::newRow("NEC row 13 circled one") << 0x2D << 0x21 << 0x2460;
    QTest::newRow("NEC row 13 roman one") << 0x2D << 0x35 << 0x2160;
    QTest::newRow("NEC-selected IBM kanji") << 0x79 << 0x21 << 0x7E8A;
    QTest::newRow("unassigned row 9") << 0x29 << 0x21 << 0xFFFD;
    QTest::newRow("control byte") << 0x1B << 0x24 << 0;
    QTest::newRow("first byte 0x20") << 0x20 << 0x21 << 0;
    QTest::newRow("second byte 0x20, odd row") << 0x21 << 0x20 << 0;
    QTest::newRow("second byte 0x20, even row") << 0x22 << 0x20 << 0;
    QTest::newRow("first byte 0x7F") << 0x7F << 0x21 << 0;
    QTest::newRow("second byte 0x7F") << 0x21 << 0x7F << 0;
    QTest::newRow("beyond a byte") << 0x130 << 0x21 << 0;
}

void TestMailText::jisPairToSjis() {
    QFETCH(int, j1);
    QFETCH(int, j2);
    QFETCH(int, expected);
    QCOMPARE(int(JisPairToChar(j1, j2).unicode()), expected);
}

void TestMailText::jisToSjis_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // ESC $ B opens a two-byte run, and ESC ( B or ESC ( J goes back to one byte per character.
    QTest::newRow("kanji between ascii") << Raw("A\x1b$B$\"$$\x1b(BZ") << QStringLiteral("AあいZ");
    QTest::newRow("back by ESC (J") << Raw("\x1b$B$\"\x1b(Jx") << QStringLiteral("あx");
    // A pair cut by an escape or by the end of the text is dropped; an escape too short to read,
    // or one not recognised, stays as text.
    QTest::newRow("pair cut by escape") << Raw("\x1b$B$\x1b(Bx") << QStringLiteral("x");
    QTest::newRow("pair cut by end") << Raw("\x1b$B$\"$") << QStringLiteral("あ");
    QTest::newRow("escape too short at end") << Raw("ab\x1b$") << Raw("ab\x1b$");
    QTest::newRow("other escape kept") << Raw("\x1bKx") << Raw("\x1bKx");
    // Bytes above 0x7F outside a JIS run pass through unchanged.
    QTest::newRow("8-bit characters kept") << Raw("\xe9t\xe9") << Raw("\xe9t\xe9");
    // An invalid pair yields U+FFFD instead of disappearing.
    QTest::newRow("invalid pair") << Raw("\x1b$B\x20\x21\x1b(B") << Chars({0xFFFD});
    QTest::newRow("empty") << QString() << QString();
}

void TestMailText::jisToSjis() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(DecodeJisText(text), expected);
}

void TestMailText::jisBytesToText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("kanji") << QByteArray("\x1b$B$\"\x1b(B") << QStringLiteral("あ");
    // The explicit length keeps the NUL and the bytes after it in the array, so the row can show
    // that decoding stops at the NUL.
    QTest::newRow("stops at NUL") << QByteArray("\x1b$B$\"\x1b(Bab\0cd", 12)
                                  << QStringLiteral("あab");
    // 0xB1 outside the JIS run is half-width katakana in code page 932.
    QTest::newRow("half-width kana byte with kanji")
        << QByteArray("\x1b$B$\"\x1b(B\xb1") << QStringLiteral("あｱ");
    // Without an escape, the bytes are read as code page 932.
    QTest::newRow("no kanji: code page 932")
        << QByteArray("\x82\xa0\x87\x40\xb1") << QStringLiteral("あ①ｱ");
    QTest::newRow("IBM extension rows") << QByteArray("\xfa\x40\xfa\x5c") << QStringLiteral("ⅰ纊");
    // A lead byte with no valid trail becomes U+FFFD, and an ASCII byte after it stays a character
    // of its own.
    QTest::newRow("lead byte without trail") << QByteArray("\x82") << Chars({0xFFFD});
    QTest::newRow("lead byte before ascii") << QByteArray("\x82\x20") << Chars({0xFFFD, u' '});
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestMailText::jisBytesToText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(JisBytesToText(bytes), expected);
}

void TestMailText::base64Decode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("escape to kanji") << QStringLiteral("GyRC") << QByteArray("\x1b$B");
    QTest::newRow("two padding") << QStringLiteral("QQ==") << QByteArray("A");
    QTest::newRow("one padding") << QStringLiteral("QUI=") << QByteArray("AB");
    QTest::newRow("plus and slash") << QStringLiteral("+/8=") << QByteArray("\xfb\xff");
    // Blanks and line breaks between characters are skipped.
    QTest::newRow("line breaks passed over") << QStringLiteral("QU\r\n JD") << QByteArray("ABC");
    // QUJD gives ABC, and the two-character rest RA still yields one byte, D.
    QTest::newRow("incomplete group") << QStringLiteral("QUJDRA") << QByteArray("ABCD");
    // A single character before the padding carries only 6 bits, too few for a byte, so nothing
    // comes out.
    QTest::newRow("stray padding") << QStringLiteral("Q===") << QByteArray();
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestMailText::base64Decode() {
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(Base64Decode(text), expected);
}

void TestMailText::base64ToJisText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Unlike Base64Decode, decoding stops at padding or at a character outside the alphabet, and
    // the bytes are then read as JIS text.
    QTest::newRow("kanji word") << QStringLiteral("GyRCJCIbKEI=") << QStringLiteral("あ");
    // Pz8/ gives three 0x3F bytes, and the QUJD after the = is ignored.
    QTest::newRow("slash is 63, padding ends")
        << QStringLiteral("Pz8/=QUJD") << QStringLiteral("???");
    QTest::newRow("other character ends") << QStringLiteral("QUJD*QUJD") << QStringLiteral("ABC");
    QTest::newRow("ascii-only word keeps its end")
        << QStringLiteral("SGVsbG8=") << QStringLiteral("Hello");
    QTest::newRow("one byte") << QStringLiteral("QQ==") << QStringLiteral("A");
    // A backslash followed by r or n, written out as text, is skipped even in the middle of a
    // group; any other backslash ends decoding.
    QTest::newRow("written CR LF between groups")
        << QStringLiteral("GyRC\\r\\nJCIbKEI=") << QStringLiteral("あ");
    QTest::newRow("written LF inside a group")
        << QStringLiteral("GyRCJC\\nIbKEI=") << QStringLiteral("あ");
    QTest::newRow("lone backslash ends") << QStringLiteral("QUJD\\QUJD") << QStringLiteral("ABC");
    QTest::newRow("empty") << QString() << QString();
}

void TestMailText::base64ToJisText() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Base64ToJisText(text), expected);
}

void TestMailText::decodeMimeHeader_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain ascii") << QStringLiteral("Hello") << QStringLiteral("Hello");
    QTest::newRow("raw ISO-2022-JP") << Raw("\x1b$B$\"\x1b(B!") << QStringLiteral("あ!");
    QTest::newRow("one word") << kWordInquiry << QStringLiteral("お問い合わせ");
    // The encoded-word marker is matched regardless of case.
    QTest::newRow("lower-case marker")
        << QStringLiteral("=?iso-2022-jp?b?GyRCJEckORsoQg==?=") << QStringLiteral("です");
    QTest::newRow("text around a word")
        << "Re: " + kWordInquiry + " (2)" << QStringLiteral("Re: お問い合わせ (2)");
    // Words folded with CR LF and a blank join with nothing between them; on one line, the blank
    // between them stays.
    QTest::newRow("two words folded")
        << kWordInquiry + "\r\n " + kWordDesu << QStringLiteral("お問い合わせです");
    QTest::newRow("two words on one line")
        << kWordInquiry + " " + kWordDesu << QStringLiteral("お問い合わせ です");
    QTest::newRow("text between words")
        << kWordInquiry + "abc" + kWordDesu << QStringLiteral("お問い合わせabcです");
    // A word with no closing escape in its bytes still decodes.
    QTest::newRow("last word without closing escape")
        << QStringLiteral("=?ISO-2022-JP?B?QUJD?= x") << QStringLiteral("ABC x");
    // A word missing its ?= is decoded up to the end of the value.
    QTest::newRow("word never closed")
        << QStringLiteral("=?ISO-2022-JP?B?GyRCJCIbKEI=") << QStringLiteral("あ");
    // A marker with no payload gives empty text.
    QTest::newRow("marker only") << QStringLiteral("=?ISO-2022-JP?B?") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestMailText::decodeMimeHeader() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(DecodeMimeHeader(value), expected);
}

// Header values get cut anywhere by broken senders; decoding must end and
// never read past the value.
void TestMailText::decodeMimeHeaderOnEveryPrefix() {
    const QString value = "Re: " + kWordInquiry + "\r\n " + kWordDesu + " x";
    // first(n) gives views of each prefix. The results are not compared: each call only has to
    // return without reading past its view.
    for (qsizetype n = 0; n <= value.size(); ++n) DecodeMimeHeader(QStringView(value).first(n));
    QCOMPARE(DecodeMimeHeader(value), QStringLiteral("Re: お問い合わせです x"));
}

void TestMailText::removeBlankLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // A line is blank when it holds only ASCII or full-width spaces. Tabs do not count, only CR LF
    // ends a line, and a final line without CR LF is never removed.
    QTest::newRow("full-width spaces only")
        << QStringLiteral("a\r\n　　\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("one visible character")
        << QStringLiteral("a\r\n　x\r\nb") << QStringLiteral("a\r\n　x\r\nb");
    QTest::newRow("empty and blank lines")
        << QStringLiteral("\r\n  \r\na\r\n\r\n") << QStringLiteral("a\r\n");
    QTest::newRow("last line stays") << QStringLiteral("a\r\n   ") << QStringLiteral("a\r\n   ");
    QTest::newRow("tab is not blank") << QStringLiteral("\t\r\na") << QStringLiteral("\t\r\na");
    QTest::newRow("lone LF is no line end")
        << QStringLiteral(" \n \r\na") << QStringLiteral(" \n \r\na");
    QTest::newRow("only blank lines") << QStringLiteral(" \r\n\r\n") << QString();
}

void TestMailText::removeBlankLines() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(RemoveBlankLines(text), expected);
}

void TestMailText::zen2HanSpace_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The string is changed in place: each full-width space becomes two blanks, and other text is
    // left alone.
    QTest::newRow("after full-width letters")
        << QStringLiteral("ＡＢ　") << QStringLiteral("ＡＢ  ");
    QTest::newRow("consecutive") << QStringLiteral("　　x") << QStringLiteral("    x");
    QTest::newRow("none") << QStringLiteral("a b") << QStringLiteral("a b");
}

void TestMailText::zen2HanSpace() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    SplitFullWidthSpaces(text);
    QCOMPARE(text, expected);
}

void TestMailText::zenToHan_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Full-width ASCII forms, katakana and the listed punctuation become half-width, with voiced
    // katakana split into the base form plus a sound mark.
    QTest::newRow("telephone") << QStringLiteral("０３－１２３４－５６７８")
                               << QStringLiteral("03-1234-5678");
    QTest::newRow("mail address") << QStringLiteral("ｔａｒｏ＠ｅｘａｍｐｌｅ．ｊｐ")
                                  << QStringLiteral("taro@example.jp");
    QTest::newRow("voiced and semi-voiced") << QStringLiteral("ガパヴ") << QStringLiteral("ｶﾞﾊﾟｳﾞ");
    QTest::newRow("small kana, long mark") << QStringLiteral("ショー") << QStringLiteral("ｼｮｰ");
    QTest::newRow("punctuation") << QStringLiteral("「ア」、。・") << QStringLiteral("｢ｱ｣､｡･");
    // A full-width space becomes a single blank here, unlike in SplitFullWidthSpaces.
    QTest::newRow("full-width space") << QStringLiteral("１　２") << QStringLiteral("1 2");
    QTest::newRow("yen sign") << QStringLiteral("￥１") << QStringLiteral("¥1");
    // Hiragana, kanji and ヶ have no half-width form and stay as they are.
    QTest::newRow("hiragana and kanji kept")
        << QStringLiteral("あ漢ヶ") << QStringLiteral("あ漢ヶ");
    QTest::newRow("half-width kept") << QStringLiteral("a-ｱ") << QStringLiteral("a-ｱ");
}

void TestMailText::zenToHan() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(ToHalfWidth(text), expected);
}

void TestMailText::toFullWidthDigits_data() {
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one digit") << qint64(3) << QStringLiteral("３");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("０");
    QTest::newRow("several digits") << qint64(120) << QStringLiteral("１２０");
}

void TestMailText::toFullWidthDigits() {
    QFETCH(qint64, number);
    QFETCH(QString, expected);
    QCOMPARE(ToFullWidthDigits(number), expected);
}

// The generated table against an independent converter, code by code.
void TestMailText::codePage932AgreesWithSystemDecoder() {
    // Skipped when the Qt build has no windows-31j codec.
    if (!QStringDecoder("windows-31j").isValid()) QSKIP("no windows-31j decoder in this Qt");
    int compared = 0;
    // Leads 0x81–0x9F (31) and 0xE0–0xFC (29) with trails 0x40–0xFC except 0x7F (188) give the 60
    // × 188 codes counted at the end.
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            const char code[2] = {char(lead), char(trail)};
            // A fresh decoder for each code, so an error on one code leaves no state for the next.
            QStringDecoder decoder("windows-31j");
            const QString system = decoder.decode(QByteArrayView(code, 2));
            // Codes that the system decoder rejects, or turns into more than one unit, are
            // expected as U+FFFD from JisBytesToText.
            const QString expected =
                decoder.hasError() || system.size() != 1 ? Chars({0xFFFD}) : system;
            const QString ours = JisBytesToText(QByteArrayView(code, 2));
            // The message gives the code and the first unit of each result in hex, with 0 when
            // ours is empty.
            if (ours != expected)
                QFAIL(qPrintable(QStringLiteral("code %1: U+%2, expected U+%3")
                                     .arg(lead * 256 + trail, 4, 16)
                                     .arg(ours.isEmpty() ? 0 : ours[0].unicode(), 4, 16)
                                     .arg(expected[0].unicode(), 4, 16)));
            ++compared;
        }
    }
    // Confirms that every code in the range was compared.
    QCOMPARE(compared, 60 * 188);
}

QTEST_APPLESS_MAIN(TestMailText)
#include "tst_mailtext.moc"
