/*
 * Decodes the Japanese mail encodings the intake receives and converts text between widths.
 * ISO-2022-JP decoding is one template, DecodeJis, shared by text input (DecodeJisText, one byte
 * per QChar) and byte input (JisBytesToText). JIS X 0208 pairs are mapped arithmetically onto the
 * code page 932 table, and JIS X 0212 pairs go through a lazily built EUC-JP table. Base64 comes
 * in two forms: a lenient one for MIME header words and one for body encoded-words that stops at
 * the first non-Base64 character. DecodeCharset and DecodeHeaderText choose a decoder from a
 * charset label, and fall back to scoring UTF-8, CP932 and EUC-JP by a penalty when the label is
 * missing, vague or wrong.
 */
#include "mailtext.h"

#include <QStringDecoder>
#include <array>
#include <vector>

#include "cp932table_p.h"
#include "textsearch_p.h"

namespace qlt::mail {

namespace {

using detail::Cp932DoubleByte;
using detail::Cp932SingleByte;
using detail::IsCp932Lead;
using detail::IsCp932Trail;
using detail::kNoCharacter;

constexpr char16_t kEsc = 27;
constexpr char16_t kFullWidthSpace = 0x3000;
constexpr QLatin1String kEncodedWordStart("=?ISO-2022-JP?B?");

// The character of a JIS X 0208 pair, 0 when the bytes are not a JIS code.
inline char16_t JisPairChar(int j1, int j2) {
    // Bytes of 31 or less are control codes and never half of a pair.
    if (j1 <= 31 || j2 <= 31) return 0;
    int p = j1 - 32;
    int q = j2 - 32;
    // 0x20 is no more a JIS byte in the second place than in the first.
    if (p == 0 || p >= 95 || q == 0 || q >= 95) return 0;
    // The pair maps to a CP932 lead and trail byte: JIS 0x30 0x21 gives p 16 and q 1; p is even,
    // so q becomes 95 and p becomes 7; that yields lead 136 (0x88) and trail 159 (0x9F).
    if (p % 2 == 0) q += 94;
    p = (p - 1) / 2;
    // CP932 leads skip 0xA0..0xDF: rows 0..30 map to 0x81..0x9F, and row 31 starts again at 224
    // (0xE0).
    const unsigned lead = p <= 30 ? p + 129 : p + 193;
    // Trail bytes skip 0x7F: q up to 63 gives 0x40..0x7E, and from 64 on the trail is 0x80 or
    // more.
    const unsigned trail = q <= 63 ? q + 63 : q + 64;
    return Cp932DoubleByte(lead, trail);
}

// A JIS X 0212 pair through the converter's EUC-JP, built once: the table is
// large and the code points are needed only for the rare supplementary kanji.
char16_t Jis0212PairChar(unsigned j1, unsigned j2) {
    if (j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E) return 0;
    // Built on the first call by decoding every 0x8F-prefixed three-byte EUC-JP sequence; without
    // an EUC-JP decoder every entry stays the replacement character.
    static const std::vector<char16_t> table = [] {
        std::vector<char16_t> t(94 * 94, kNoCharacter);
        QStringDecoder euc("EUC-JP", QStringDecoder::Flag::Stateless);
        if (!euc.isValid()) return t;
        for (unsigned a = 0; a < 94; ++a) {
            for (unsigned b = 0; b < 94; ++b) {
                const char bytes[3] = {char(0x8F), char(0xA1 + a), char(0xA1 + b)};
                const QString c = euc(QByteArrayView(bytes, 3));
                // Only results that are a single UTF-16 unit and not the replacement character are
                // stored.
                if (c.size() == 1 && c[0] != QChar(kNoCharacter)) t[a * 94 + b] = c[0].unicode();
            }
        }
        return t;
    }();
    // Both bytes lie in 0x21..0x7E here, so the index stays within 0..8835.
    return table[(j1 - 0x21) * 94 + (j2 - 0x21)];
}

enum class Mode { Ascii, Kanji, Kana, Supplement };

struct Escape {
    bool found = false;
    Mode mode = Mode::Ascii;
    int length = 0;
};

template <typename Unit>
Escape EscapeAt(const Unit* s, qsizetype n, qsizetype i) {
    // At least two units must follow ESC; the four-unit escapes check for a third below.
    if (i + 2 >= n || s[i] != kEsc) return {};
    const unsigned c1 = s[i + 1];
    const unsigned c2 = s[i + 2];
    if (c1 == '$' && (c2 == 'B' || c2 == '@')) return {true, Mode::Kanji, 3};
    if (c1 == '(' && (c2 == 'B' || c2 == 'J')) return {true, Mode::Ascii, 3};
    if (c1 == '(' && c2 == 'I') return {true, Mode::Kana, 3};
    if (c1 == '$' && c2 == '(' && i + 3 < n) {
        const unsigned c3 = s[i + 3];
        if (c3 == 'D') return {true, Mode::Supplement, 4};
        // JIS X 0213 plane 1 holds JIS X 0208 as it is.
        if (c3 == 'B' || c3 == 'Q' || c3 == 'O') return {true, Mode::Kanji, 4};
    }
    return {};
}

// ISO-2022-JP decoding shared by text and byte input; writes at most one
// character per unit to out and returns the end. Besides JIS X 0208 it reads
// half-width katakana (ESC ( I) and JIS X 0212 (ESC $ ( D). Escapes are
// recognised in every mode; a pair cut short by an escape or the end is lost.
template <typename Unit, typename AsciiChar>
char16_t* DecodeJis(const Unit* s, qsizetype n, bool stopAtNul, char16_t* out, bool& kanjiSeen,
                    AsciiChar asciiChar) {
    Mode mode = Mode::Ascii;
    qsizetype i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (stopAtNul && c == 0) break;
        if (c == kEsc) {
            const Escape e = EscapeAt(s, n, i);
            if (e.found) {
                mode = e.mode;
                // Set by any escape into a non-ASCII mode, even when no character follows it.
                kanjiSeen = kanjiSeen || mode != Mode::Ascii;
                i += e.length;
                continue;
            }
        }
        if (mode == Mode::Ascii) {
            *out++ = asciiChar(c);
            ++i;
            continue;
        }
        if (mode == Mode::Kana) {
            *out++ = c >= 0x21 && c <= 0x5F ? char16_t(0xFF61 + (c - 0x21)) : asciiChar(c);
            ++i;
            continue;
        }
        // A lone last unit in a double-byte mode is dropped.
        if (i + 1 >= n) break;
        const unsigned c2 = s[i + 1];
        if (stopAtNul && c2 == 0) break;
        // Only the first unit is skipped, so the next pass meets the escape at i + 1.
        if (c2 == kEsc && EscapeAt(s, n, i + 1).found) {
            ++i;
            continue;
        }
        // NUL in stored text would cut it short in exports and C strings.
        const char16_t decoded =
            mode == Mode::Kanji ? JisPairChar(int(c), int(c2)) : Jis0212PairChar(c, c2);
        *out++ = decoded != 0 ? decoded : char16_t(0xFFFD);
        i += 2;
    }
    return out;
}

// Text of at most capacity characters, written straight into its buffer.
template <typename Write>
QString Written(qsizetype capacity, Write write) {
    // capacity is an upper bound; write returns its end pointer and the string shrinks to it.
    QString out(capacity, Qt::Uninitialized);
    char16_t* begin = reinterpret_cast<char16_t*>(out.data());
    out.truncate(write(begin) - begin);
    return out;
}

QString Cp932ToText(QByteArrayView bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    return Written(n, [&](char16_t* out) {
        for (qsizetype i = 0; i < n; ++i) {
            const unsigned b = s[i];
            // A lead byte followed by a valid trail decodes as a pair; a lead without one is
            // decoded alone and gives U+FFFD.
            if (IsCp932Lead(b) && i + 1 < n && IsCp932Trail(s[i + 1])) {
                *out++ = Cp932DoubleByte(b, s[i + 1]);
                ++i;
            } else {
                *out++ = Cp932SingleByte(b);
            }
        }
        return out;
    });
}

constexpr int kNotBase64 = -1;
constexpr int kPadding = 255;

constexpr std::array<int, 256> MakeBase64Values() {
    std::array<int, 256> v{};
    // Every entry starts as not-Base64, so any character outside the alphabet and '=' is skipped
    // or stops decoding.
    for (int& x : v) x = kNotBase64;
    for (int i = 0; i < 26; ++i) {
        v['A' + i] = i;
        v['a' + i] = 26 + i;
    }
    for (int i = 0; i < 10; ++i) v['0' + i] = 52 + i;
    v['+'] = 62;
    v['/'] = 63;
    // '=' gets its own marker, 255, so the decoders can tell padding from data.
    v['='] = kPadding;
    return v;
}
constexpr std::array<int, 256> kBase64Values = MakeBase64Values();

// Characters above 0xFF are never Base64.
int Base64Value(char16_t c) { return c < 256 ? kBase64Values[c] : kNotBase64; }

// A backslash followed by one of r, n, t, b, a, f or v: a C escape written out as two characters.
bool IsWrittenEscape(QStringView text, qsizetype i) {
    if (i + 1 >= text.size() || text[i] != u'\\') return false;
    switch (text[i + 1].unicode()) {
        case u'r':
        case u'n':
        case u't':
        case u'b':
        case u'a':
        case u'f':
        case u'v':
            return true;
        default:
            return false;
    }
}

// Only spaces and full-width spaces count, so an empty line is blank and a line with a tab is not.
bool IsBlankLine(QStringView line) {
    for (QChar c : line)
        if (c != u' ' && c != QChar(kFullWidthSpace)) return false;
    return true;
}

// Half-width forms of U+3000-U+30FF: up to two characters each, 0 = keep.
struct HalfWidth {
    char16_t first = 0;
    char16_t second = 0;
};

constexpr std::array<HalfWidth, 256> MakeCjkHalfWidths() {
    std::array<HalfWidth, 256> t{};
    // The half-width katakana block U+FF61-U+FF9F in order, full-width side.
    constexpr char16_t kFull[] =
        u"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノ"
        u"ハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
    // The loop stops at the literal's terminating 0; each character maps to the half-width code at
    // the same position, so 。 at index 0 maps to U+FF61.
    for (int i = 0; kFull[i] != 0; ++i) t[kFull[i] - 0x3000] = {char16_t(0xFF61 + i), 0};
    constexpr char16_t kVoicedMark = 0xFF9E;
    constexpr char16_t kSemiVoicedMark = 0xFF9F;
    // A voiced katakana follows its base letter; a semi-voiced one follows two
    // after it (ハ バ パ).
    constexpr char16_t kVoicedBases[] = u"カキクケコサシスセソタチツテトハヒフヘホ";
    for (int i = 0; kVoicedBases[i] != 0; ++i) {
        const char16_t base = kVoicedBases[i];
        // ガ, at カ + 1, maps to the half-width カ followed by the half-width voiced mark.
        t[base + 1 - 0x3000] = {t[base - 0x3000].first, kVoicedMark};
    }
    constexpr char16_t kSemiVoicedBases[] = u"ハヒフヘホ";
    for (int i = 0; kSemiVoicedBases[i] != 0; ++i) {
        const char16_t base = kSemiVoicedBases[i];
        // パ sits at ハ + 2 and maps to the half-width ハ and the semi-voiced mark.
        t[base + 2 - 0x3000] = {t[base - 0x3000].first, kSemiVoicedMark};
    }
    t[u'ヴ' - 0x3000] = {t[u'ウ' - 0x3000].first, kVoicedMark};
    // The ideographic space becomes one half-width space, unlike SplitFullWidthSpaces, which makes
    // two.
    t[0x3000 - 0x3000] = {u' ', 0};
    t[u'〜' - 0x3000] = {u'~', 0};
    return t;
}
constexpr std::array<HalfWidth, 256> kCjkHalfWidths = MakeCjkHalfWidths();

}  // namespace

// QChar(0) when the bytes are not a JIS pair.
QChar JisPairToChar(int j1, int j2) { return QChar(JisPairChar(j1, j2)); }

QString DecodeJisText(QStringView text) {
    bool kanjiSeen = false;
    return Written(text.size(), [&](char16_t* out) {
        return DecodeJis(text.utf16(), text.size(), false, out, kanjiSeen,
                         [](unsigned c) { return char16_t(c); });
    });
}

QString JisBytesToText(QByteArrayView bytes) {
    bool kanjiSeen = false;
    QString text = Written(bytes.size(), [&](char16_t* out) {
        return DecodeJis(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true,
                         out, kanjiSeen, [](unsigned c) { return Cp932SingleByte(c); });
    });
    // With no escape into a non-ASCII mode the bytes are read again as CP932, so Shift-JIS bytes
    // sent without escapes still decode.
    return kanjiSeen ? text : Cp932ToText(bytes);
}

QByteArray Base64Decode(QStringView text) {
    const qsizetype n = text.size();
    // The output cannot be longer than the input: four characters give at most three bytes.
    QByteArray out(n, Qt::Uninitialized);
    qsizetype emitted = 0;
    auto put = [&](unsigned byte) { out[emitted++] = char(byte & 0xFF); };

    qsizetype r = 0;
    int s = 0;
    unsigned a = 0;
    int previous = 0;
    // A byte is made of two sextets; it is emitted only when both are data, so
    // padding or a stray "=" never produces a byte.
    for (;;) {
        // r is where the current quartet starts and s is how many of its sextets have been read; a
        // skipped character moves r on, so the next character fills the same slot.
        const qsizetype pos = r + s;
        if (pos >= n) break;
        const int v = Base64Value(text[pos].unicode());
        if (v == kNotBase64) {
            ++r;
            continue;
        }
        // "QQ==" emits 'A' from Q and Q (64 | 1 = 65) and nothing from the two padding characters.
        const bool bothData = v != kPadding && previous != kPadding;
        switch (++s) {
            case 1:
                a = unsigned(v) * 4;
                break;
            case 2:
                if (bothData) put(a | unsigned(v) / 16);
                // The low four bits of the second sextet start the next byte.
                a = (unsigned(v) & 15) * 16;
                break;
            case 3:
                if (bothData) put(a | unsigned(v) / 4);
                a = (unsigned(v) & 3) * 64;
                break;
            case 4:
                if (bothData) put(a | unsigned(v));
                r += 4;
                s = 0;
                break;
        }
        previous = v;
    }
    out.truncate(emitted);
    return out;
}

QString Base64ToJisText(QStringView text) {
    const qsizetype n = text.size();
    QByteArray bytes;
    bytes.reserve(n * 3 / 4 + 3);
    int slot = 0;
    unsigned a = 0;
    for (qsizetype pos = 0; pos < n;) {
        // Written-out escapes are noise between groups, not data; giving them
        // sextet slots would shift every following byte.
        if (IsWrittenEscape(text, pos)) {
            pos += 2;
            continue;
        }
        const int v = Base64Value(text[pos].unicode());
        // Decoding stops at the first padding or non-Base64 character.
        if (v == kNotBase64 || v == kPadding) break;
        const unsigned u = unsigned(v);
        switch (slot) {
            case 0:
                a = u * 4;
                break;
            case 1:
                bytes += char((a | u / 16) & 0xFF);
                a = (u & 15) * 16;
                break;
            case 2:
                bytes += char((a | u / 4) & 0xFF);
                a = (u & 3) * 64;
                break;
            case 3:
                bytes += char((a | u) & 0xFF);
                break;
        }
        // Every fourth sextet completes a group; a partial last group keeps the bytes it has
        // already produced.
        slot = (slot + 1) % 4;
        ++pos;
    }
    // JisBytesToText reads the bytes as ISO-2022-JP, or as CP932 when they contain no mode
    // escapes.
    return JisBytesToText(bytes);
}

QString DecodeMimeHeader(QStringView value) {
    qsizetype m = detail::IndexOfUpperAscii(value, kEncodedWordStart);
    // A value without an encoded-word is read as ISO-2022-JP text.
    if (m < 0) return DecodeJisText(value);

    QString out;
    out.reserve(value.size());
    qsizetype p = 0;
    while (m >= 0) {
        // A folded line break between two words goes; a blank on one line stays.
        if (m > p && value[p] != detail::kCr) out += value.mid(p, m - p);
        const qsizetype t = m + kEncodedWordStart.size();
        const qsizetype close = detail::IndexOf(value, u"?=", t);
        // An unclosed word takes the rest of the value, and decoding ends there.
        const qsizetype end = close < 0 ? value.size() : close;
        out += JisBytesToText(Base64Decode(value.mid(t, end - t)));
        if (close < 0) return out;
        p = close + 2;
        m = detail::IndexOfUpperAscii(value, kEncodedWordStart, p);
    }
    out += value.mid(p);
    return out;
}

QString RemoveBlankLines(QStringView text) {
    QString out;
    out.reserve(text.size());
    qsizetype p = 0;
    for (;;) {
        const qsizetype e = detail::IndexOf(text, u"\r\n", p);
        if (e < 0) break;
        // Kept lines keep their CR LF; the tail after the last CR LF is always kept, even if it is
        // blank.
        if (!IsBlankLine(text.mid(p, e - p))) out += text.mid(p, e + 2 - p);
        p = e + 2;
    }
    out += text.mid(p);
    return out;
}

void SplitFullWidthSpaces(QString& text) {
    // Each U+3000 becomes two ASCII spaces, so the text grows by one character per full-width
    // space.
    if (text.contains(QChar(kFullWidthSpace)))
        text.replace(QChar(kFullWidthSpace), QStringLiteral("  "));
}

QString ToHalfWidth(QStringView text) {
    QString out;
    out.reserve(text.size() + 8);
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c >= 0xFF01 && c <= 0xFF5E) {
            out += QChar(char16_t(c - 0xFF01 + 0x21));
        } else if (c >= 0x3000 && c <= 0x30FF) {
            // CJK symbols and katakana go through the table; entries left at 0, such as hiragana,
            // are kept as they are.
            const HalfWidth h = kCjkHalfWidths[c - 0x3000];
            if (h.first == 0) {
                out += qc;
            } else {
                out += QChar(h.first);
                if (h.second != 0) out += QChar(h.second);
            }
        } else {
            switch (c) {
                case 0xFFE0:
                    out += QChar(0x00A2);
                    break;  // ￠
                case 0xFFE1:
                    out += QChar(0x00A3);
                    break;  // ￡
                case 0xFFE2:
                    out += QChar(0x00AC);
                    break;  // ￢
                case 0xFFE3:
                    out += QChar(0x00AF);
                    break;  // ￣
                case 0xFFE4:
                    out += QChar(0x00A6);
                    break;  // ￤
                case 0xFFE5:
                    out += QChar(0x00A5);
                    break;  // ￥
                case 0x2212:
                    out += u'-';
                    break;  // − as other decoders give 0x817C
                case 0x2019:
                    out += u'\'';
                    break;  // ’
                case 0x201D:
                    out += u'"';
                    break;  // ”
                default:
                    out += qc;
                    break;
            }
        }
    }
    return out;
}

QString ToFullWidthDigits(qint64 number) {
    // Digits and the minus sign become full width: -12 gives "－１２".
    QString out = QString::number(number);
    for (QChar& c : out) {
        if (c >= u'0' && c <= u'9')
            c = QChar(char16_t(0xFF10 + (c.unicode() - u'0')));
        else if (c == u'-')
            c = QChar(char16_t(0xFF0D));
    }
    return out;
}

namespace {

bool IsJisLabel(QByteArrayView n) {
    // Any label that starts with iso-2022-jp counts, whatever suffix it has.
    return n.startsWith("iso-2022-jp") || n == "csiso2022jp" || n == "jis" || n == "x-jis";
}
bool IsSjisLabel(QByteArrayView n) {
    return n == "shift_jis" || n == "shift-jis" || n == "sjis" || n == "x-sjis" || n == "cp932" ||
           n == "windows-31j" || n == "ms932" || n == "ms_kanji" || n == "csshiftjis" ||
           n == "x-ms-cp932";
}
bool IsEucLabel(QByteArrayView n) {
    return n == "euc-jp" || n == "x-euc-jp" || n == "eucjp" || n == "cseucpkdfmtjapanese" ||
           n == "euc-jp-ms";
}
// Labels that mean "no particular charset": text in them is read by its bytes.
bool IsPlainLabel(QByteArrayView n) {
    return n.isEmpty() || n == "us-ascii" || n == "ascii" || n == "iso-8859-1" || n == "latin1" ||
           n == "unknown-8bit" || n == "x-unknown" || n == "8bit";
}

bool HasHighBytes(QByteArrayView bytes) {
    for (char c : bytes)
        if (uchar(c) >= 0x80) return true;
    return false;
}

bool HasJisEscape(QByteArrayView bytes) {
    // Only escapes that enter a double-byte or kana mode count; an ESC ( B alone does not.
    return bytes.contains("\x1b$B") || bytes.contains("\x1b$@") || bytes.contains("\x1b(I") ||
           bytes.contains("\x1b$(");
}

bool DecodeUtf8(QByteArrayView bytes, QString* out) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *out = utf8(bytes);
    // The whole buffer is decoded statelessly, and any invalid sequence sets the error flag.
    return !utf8.hasError();
}

QString Latin1(QByteArrayView bytes) { return QString::fromLatin1(bytes); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

qsizetype Undecodable(const QString& text) { return text.count(QChar(kNoCharacter)); }

enum class Guess { Utf8, Cp932, EucJp };

QString DecodedAs(QByteArrayView bytes, Guess guess) {
    switch (guess) {
        case Guess::Utf8: {
            QString text;
            DecodeUtf8(bytes, &text);
            return text;
        }
        case Guess::Cp932:
            return Cp932ToText(bytes);
        case Guess::EucJp:
            return EucJpToText(bytes);
    }
    return {};
}

// Undecodable bytes weigh most; half-width katakana, rare in form mail, is
// what the other two encodings' text looks like when read as the wrong one.
qsizetype Penalty(const QString& text) {
    qsizetype halfWidthKana = 0;
    for (QChar c : text)
        if (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F) ++halfWidthKana;
    // One undecodable character and three half-width kana give a penalty of 13.
    return Undecodable(text) * 10 + halfWidthKana;
}

// Bytes whose label is missing, says nothing, or lies: read as whichever
// encoding fits them best, the preferred one on a tie.
QString DetectedText(QByteArrayView bytes, Guess preferred = Guess::Utf8) {
    // Input with no high bytes is ISO-2022-JP when it holds a mode escape; otherwise it is read
    // byte for byte.
    if (!HasHighBytes(bytes)) return HasJisEscape(bytes) ? JisBytesToText(bytes) : Latin1(bytes);
    QString best = DecodedAs(bytes, preferred);
    qsizetype bestPenalty = Penalty(best);
    for (Guess guess : {Guess::Utf8, Guess::Cp932, Guess::EucJp}) {
        // A zero penalty ends the search, and only a strictly lower penalty replaces the current
        // choice, so ties keep the preferred decoding.
        if (guess == preferred || bestPenalty == 0) continue;
        QString text = DecodedAs(bytes, guess);
        const qsizetype penalty = Penalty(text);
        if (penalty < bestPenalty) {
            best = std::move(text);
            bestPenalty = penalty;
        }
    }
    return best;
}

// Bytes in the encoding their label names, unless they cannot be.
QString LabelledText(QByteArrayView bytes, Guess label) {
    // 7-bit bytes with mode escapes are taken as ISO-2022-JP whatever the label says.
    if (!HasHighBytes(bytes) && HasJisEscape(bytes)) return JisBytesToText(bytes);
    QString text = DecodedAs(bytes, label);
    // Scoring is used only when the labelled decoding leaves replacement characters.
    if (Undecodable(text) == 0) return text;
    return DetectedText(bytes, label);
}

}  // namespace

QString EucJpToText(QByteArrayView bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    const auto inRange = [](unsigned b) { return b >= 0xA1 && b <= 0xFE; };
    return Written(n, [&](char16_t* out) {
        for (qsizetype i = 0; i < n; ++i) {
            const unsigned b = s[i];
            if (b < 0x80) {
                *out++ = char16_t(b);
            } else if (b == 0x8E && i + 1 < n && s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF) {
                *out++ = char16_t(0xFF61 + (s[++i] - 0xA1));
            } else if (b == 0x8F && i + 2 < n && inRange(s[i + 1]) && inRange(s[i + 2])) {
                // 0x8F starts a JIS X 0212 triple; clearing the high bits gives the 0x21..0x7E
                // pair.
                const char16_t c = Jis0212PairChar(s[i + 1] & 0x7F, s[i + 2] & 0x7F);
                *out++ = c ? c : kNoCharacter;
                i += 2;
            } else if (inRange(b) && i + 1 < n && inRange(s[i + 1])) {
                // Two bytes in 0xA1..0xFE are a JIS X 0208 pair once their high bits are cleared.
                const char16_t c = JisPairChar(int(b & 0x7F), int(s[++i] & 0x7F));
                *out++ = c ? c : kNoCharacter;
            } else {
                *out++ = kNoCharacter;
            }
        }
        return out;
    });
}

QString DecodeCharset(QByteArrayView bytes, QByteArrayView charset) {
    QByteArray name = charset.trimmed().toByteArray().toLower();
    // A quoted label such as "\"utf-8\"" loses its quotes and any blanks inside them.
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
        name = name.mid(1, name.size() - 2).trimmed();
    const bool high = HasHighBytes(bytes);
    // A JIS label on bytes of 0x80 or more cannot describe 7-bit ISO-2022-JP, so those bytes are
    // scored instead.
    if (IsJisLabel(name)) return high ? DetectedText(bytes) : JisBytesToText(bytes);
    if (IsSjisLabel(name)) return LabelledText(bytes, Guess::Cp932);
    if (IsEucLabel(name)) return LabelledText(bytes, Guess::EucJp);
    if (name == "utf-8" || name == "utf8") return LabelledText(bytes, Guess::Utf8);
    if (IsPlainLabel(name)) return DetectedText(bytes);
    // Any other label goes to Qt's decoder by name, and a name it does not know leads to scoring.
    QStringDecoder named(name.constData(), QStringDecoder::Flag::Stateless);
    if (!named.isValid()) return DetectedText(bytes);
    // A western label on UTF-8 bytes is a mislabel, not Latin text.
    QString utf8;
    if (high && DecodeUtf8(bytes, &utf8)) return utf8;
    return named(bytes);
}

QString DecodeHeaderText(QByteArrayView raw) {
    QString out;
    out.reserve(raw.size());
    QByteArray pendingCharset;  // words of one charset are joined before decoding
    QByteArray pendingBytes;
    const auto flush = [&] {
        // A null pendingCharset means nothing is pending; an empty charset is stored as "", so it
        // still counts as pending.
        if (pendingCharset.isNull()) return;
        out += DecodeCharset(pendingBytes, pendingCharset);
        pendingCharset = QByteArray();
        pendingBytes.clear();
    };
    qsizetype p = 0;
    const qsizetype n = raw.size();
    while (p < n) {
        // "=?charset?B|Q?text?=" with nothing but blanks between two words.
        const qsizetype start = raw.indexOf("=?", p);
        // shaped requires a non-empty charset followed by ?B? or ?Q? in either case.
        qsizetype q1 = start < 0 ? -1 : raw.indexOf('?', start + 2);
        const bool shaped = q1 > start + 2 && q1 + 2 < n && raw[q1 + 2] == '?' &&
                            QByteArrayView("bBqQ").contains(raw[q1 + 1]);
        const qsizetype end = shaped ? raw.indexOf("?=", q1 + 3) : -1;
        // Anything that is not a complete encoded-word ends the word scanning, and the rest is
        // decoded by detection.
        if (start < 0 || !shaped || end < 0) {
            flush();
            out += DetectedText(raw.sliced(p));
            break;
        }
        const QByteArrayView between = raw.sliced(p, start - p);
        // Blanks between two encoded-words are dropped; any other text between them flushes the
        // pending run first.
        if (!(pendingCharset.isNull() || between.trimmed().isEmpty())) flush();
        // With nothing pending, the text before the word is decoded and output, even when it is
        // only blanks.
        if (pendingCharset.isNull() && !between.isEmpty()) out += DetectedText(between);
        QByteArray charset = raw.sliced(start + 2, q1 - start - 2).toByteArray().toLower();
        // A language suffix is cut off, so "utf-8*ja" becomes "utf-8".
        if (const qsizetype star = charset.indexOf('*'); star >= 0) charset.truncate(star);
        const QByteArrayView text = raw.sliced(q1 + 3, end - q1 - 3);
        QByteArray bytes;
        if (raw[q1 + 1] == 'b' || raw[q1 + 1] == 'B') {
            bytes = QByteArray::fromBase64(text.toByteArray());
        } else {
            bytes.reserve(text.size());
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char c = text[i];
                int hi = -1, lo = -1;
                if (c == '=' && i + 2 < text.size()) {
                    hi = HexValue(text[i + 1]);
                    lo = HexValue(text[i + 2]);
                }
                if (hi >= 0 && lo >= 0) {
                    bytes += char(hi * 16 + lo);
                    i += 2;
                } else {
                    // In Q encoding '_' is a space and "=XX" is a hex byte; an '=' not followed by
                    // two hex digits stays literal.
                    bytes += c == '_' ? ' ' : c;
                }
            }
        }
        // Consecutive words in one charset collect their bytes, so a multi-byte character split
        // across two words decodes whole.
        if (!pendingCharset.isNull() && pendingCharset != charset) flush();
        if (pendingCharset.isNull()) pendingCharset = charset.isNull() ? QByteArray("") : charset;
        pendingBytes += bytes;
        p = end + 2;
    }
    flush();
    return out;
}

QString LogTextForDisplay(const QString& text) {
    bool bytes = true;
    bool encoded = false;
    for (QChar c : text) {
        // Any character above 0xFF means the text is already real Unicode, and it is shown as it
        // is.
        if (c.unicode() > 0xFF) {
            bytes = false;
            break;
        }
        // Only text made of bytes that include a byte of 0x80 or more or an ESC is decoded again
        // by detection.
        if (c.unicode() >= 0x80 || c.unicode() == kEsc) encoded = true;
    }
    QString shown = bytes && encoded ? DetectedText(text.toLatin1()) : text;
    // CR LF and a lone CR both become LF for display.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    return shown;
}

}  // namespace qlt::mail
