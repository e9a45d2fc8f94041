#pragma once

// Decoders for Japanese web-form mail. Mail as received is held one character
// per byte (every character below 256); decoded text is ordinary Unicode.
// Shift_JIS codes resolve through code page 932 (Windows-31J); a code with no
// character there becomes U+FFFD.

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <QStringView>

namespace qlt::mail {

// One JIS X 0208 pair (rows 1-94) to its character; U+0000 for a pair that is
// not a JIS code.
QChar JisPairToChar(int j1, int j2);

// ISO-2022-JP text to Unicode. Bytes outside kanji mode are kept as they are;
// a pair that is not a JIS code becomes U+FFFD.
QString DecodeJisText(QStringView text);

// ISO-2022-JP bytes to Unicode; bytes without any ESC "$B" are read as code
// page 932 instead.
QString JisBytesToText(QByteArrayView bytes);

// Characters outside the base64 alphabet are passed over.
QByteArray Base64Decode(QStringView text);

// Base64 of ISO-2022-JP bytes to Unicode. Decoding ends at "=" or any other
// character outside the alphabet; the two-character escapes "\r", "\n", "\t",
// "\b", "\a", "\f" and "\v" written out in the text are passed over.
QString Base64ToJisText(QStringView text);

// Header value with "=?ISO-2022-JP?B?...?=" words to Unicode. Never fails.
QString DecodeMimeHeader(QStringView value);

// Drops every CR LF-terminated line that holds only blanks (U+0020, U+3000)
// or nothing; the text after the last CR LF always stays.
QString RemoveBlankLines(QStringView text);

// Each full-width space becomes two half-width spaces, so that texts typed with
// either kind of space line up.
void SplitFullWidthSpaces(QString& text);

// Full-width letters, digits, symbols, katakana and the full-width space to
// their half-width forms; voiced and semi-voiced katakana become the base kana
// followed by U+FF9E / U+FF9F. Anything else is kept.
QString ToHalfWidth(QStringView text);

// Bytes labelled with a MIME charset to Unicode. Japanese charsets go through
// code page 932 (ISO-2022-JP with half-width katakana and JIS X 0212,
// Shift_JIS, EUC-JP), others through the system's converters. A label that is
// missing or lies (UTF-8 labelled ISO-2022-JP, escapes without a label) is
// overruled by what the bytes are; text is never read as Latin-1 in silence.
// Undecodable bytes become U+FFFD.
QString DecodeCharset(QByteArrayView bytes, QByteArrayView charset);

// EUC-JP bytes, with half-width katakana and JIS X 0212, to Unicode.
QString EucJpToText(QByteArrayView bytes);

// An unfolded header value to Unicode: encoded-words in any charset, B or Q;
// adjacent words of one charset are joined before decoding, so a character
// split between two words survives; 8-bit text outside words is read by what
// it is. Linear in the length; never fails.
QString DecodeHeaderText(QByteArrayView raw);

// A piece of the protocol log as a person reads it: text received from the
// server (one character per byte) decoded by what its bytes are, so that
// ISO-2022-JP, Shift_JIS or UTF-8 mail shows as text; the run's own lines stay
// as they are. Line ends become LF.
QString LogTextForDisplay(const QString& text);

// Decimal number in full-width digits, as the receive summary shows counts.
QString ToFullWidthDigits(qint64 number);

}  // namespace qlt::mail
