/*
 * Builds raw test mails in ISO-2022-JP, the form Japanese web-form mails take. ToJis converts text
 * with iconv, and EncodedWord wraps the result for headers. MakeFormMail assembles CRLF-ended
 * headers and a body with one line per field from a FormMail. SampleEnquiry fills a FormMail with
 * numbered full-width Japanese sample data, so many distinct mails can be made.
 */
#include "formmail.h"

#include <iconv.h>

#include <QRegularExpression>

namespace qlt::testing {

QByteArray ToJis(const QString& text) {
    // JIS X 0208 knows these signs under their older code points; Windows
    // forms send the same codes, which read back as the full-width forms.
    QString t = text;
    t.replace(QChar(0xFF0D), QChar(0x2212)).replace(QChar(0xFF5E), QChar(0x301C));
    const QByteArray in = t.toUtf8();
    iconv_t cd = iconv_open("ISO-2022-JP", "UTF-8");
    // Without an iconv converter, the UTF-8 bytes are returned unchanged.
    if (cd == iconv_t(-1)) return in;
    // Allows four output bytes per input byte plus 16 for escape sequences; e.g. 10 input bytes
    // give a 56-byte buffer, trimmed afterwards.
    QByteArray out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = size_t(in.size());
    char* dst = out.data();
    size_t dstLeft = size_t(out.size());
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Flushing the state appends the escape back to ASCII, so every converted piece ends in ASCII.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // back to ASCII at the end
    iconv_close(cd);
    // dstLeft is the unused tail, so cutting it off leaves exactly the bytes written.
    out.truncate(out.size() - qsizetype(dstLeft));
    return out;
}

QByteArray EncodedWord(const QString& text) {
    // Base64 of the JIS bytes, placed between the encoded-word markers with charset ISO-2022-JP
    // and B encoding.
    return "=?ISO-2022-JP?B?" + ToJis(text).toBase64() + "?=";
}

QByteArray MakeFormMail(const FormMail& m) {
    QByteArray out;
    const auto header = [&out](const char* name, const QByteArray& value) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    };
    // A display name in Japanese goes out as an encoded-word.
    QString from = m.from;
    const qsizetype lt = from.indexOf(u'<');
    QByteArray fromBytes = from.toUtf8();
    // Encodes only a display name (text before '<' at a position above 0) that holds a non-ASCII
    // character; quotes are dropped, and the address part stays ASCII. The default sender
    // therefore becomes an encoded-word, a space and the bracketed address.
    if (lt > 0 && from.left(lt).contains(QRegularExpression(QStringLiteral("[^\\x00-\\x7f]"))))
        fromBytes =
            EncodedWord(from.left(lt).remove(u'"').trimmed()) + ' ' + from.mid(lt).toLatin1();
    header("Return-Path", "<form@shop.example.jp>");
    header("From", fromBytes);
    header("To", m.to.toLatin1());
    header("Subject", EncodedWord(m.subject));
    header("Date", m.date.toLatin1());
    if (!m.messageId.isEmpty()) header("Message-ID", '<' + m.messageId.toLatin1() + '>');
    header("MIME-Version", "1.0");
    header("Content-Type", "text/plain; charset=ISO-2022-JP");
    header("Content-Transfer-Encoding", "7bit");
    // The empty line ends the headers.
    out += "\r\n";
    out += ToJis(QStringLiteral("以下の内容でお問合せがありました。")) + "\r\n\r\n";
    for (const auto& [label, value] : m.fields)
        out += ToJis(label + QStringLiteral("：") + value) + "\r\n";
    out += "\r\n" + ToJis(QStringLiteral("――――――――――――")) + "\r\n";
    return out;
}

// n varies the Message-ID, subject, name, mail address and phone; the phone's last group is n
// modulo 10000 padded to four ASCII digits, e.g. n = 7 gives 0007.
FormMail SampleEnquiry(int n) {
    FormMail m;
    m.messageId = QStringLiteral("%1.enquiry@shop.example.jp").arg(n);
    m.subject = QStringLiteral("資料請求 No.%1").arg(n);
    m.fields = {
        {QStringLiteral("お名前"), QStringLiteral("山田　太郎%1").arg(n)},
        {QStringLiteral("フリガナ"), QStringLiteral("ヤマダ　タロウ")},
        {QStringLiteral("メールアドレス"),
         QStringLiteral("ｔａｒｏ%1＠ｅｘａｍｐｌｅ．ｊｐ").arg(n)},
        {QStringLiteral("電話番号"),
         QStringLiteral("０３－１２３４－%1").arg(n % 10000, 4, 10, QLatin1Char('0'))},
        {QStringLiteral("郵便番号"), QStringLiteral("１００－０００１")},
        {QStringLiteral("住所"), QStringLiteral("東京都千代田区千代田１－１")},
        {QStringLiteral("年齢"), QStringLiteral("３５")},
        {QStringLiteral("お問合せ内容"), QStringLiteral("パンフレットを送ってください。")},
    };
    return m;
}

}  // namespace qlt::testing
