#include "mailtext.h"

#include <array>

#include "cp932table_p.h"
#include "textsearch_p.h"

namespace qlt::mail {

namespace {

using detail::Cp932DoubleByte;
using detail::Cp932SingleByte;
using detail::IsCp932Lead;
using detail::IsCp932Trail;

constexpr char16_t kEsc = 27;
constexpr char16_t kFullWidthSpace = 0x3000;
constexpr QLatin1String kEncodedWordStart("=?ISO-2022-JP?B?");

// The character of a JIS X 0208 pair, 0 when the bytes are not a JIS code.
inline char16_t JisPairChar(int j1, int j2) {
    if (j1 <= 31 || j2 <= 31) return 0;
    int p = j1 - 32;
    int q = j2 - 32;
    // 0x20 is no more a JIS byte in the second place than in the first.
    if (p == 0 || p >= 95 || q == 0 || q >= 95) return 0;
    if (p % 2 == 0) q += 94;
    p = (p - 1) / 2;
    const unsigned lead = p <= 30 ? p + 129 : p + 193;
    const unsigned trail = q <= 63 ? q + 63 : q + 64;
    return Cp932DoubleByte(lead, trail);
}

enum class Escape { None, ToKanji, ToAscii };

template <typename Unit>
Escape EscapeAt(const Unit* s, qsizetype n, qsizetype i) {
    if (i + 2 >= n || s[i] != kEsc) return Escape::None;
    const unsigned c1 = s[i + 1];
    const unsigned c2 = s[i + 2];
    if (c1 == '$' && c2 == 'B') return Escape::ToKanji;
    if (c1 == '(' && (c2 == 'B' || c2 == 'J')) return Escape::ToAscii;
    return Escape::None;
}

// ISO-2022-JP decoding shared by text and byte input; writes at most one
// character per unit to out and returns the end. Escapes are recognised in
// every mode; a pair cut short by an escape or the end is lost.
template <typename Unit, typename AsciiChar>
char16_t* DecodeJis(const Unit* s, qsizetype n, bool stopAtNul, char16_t* out, bool& kanjiSeen,
                    AsciiChar asciiChar) {
    bool kanji = false;
    qsizetype i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (stopAtNul && c == 0) break;
        if (c == kEsc) {
            const Escape e = EscapeAt(s, n, i);
            if (e != Escape::None) {
                kanji = e == Escape::ToKanji;
                kanjiSeen = kanjiSeen || kanji;
                i += 3;
                continue;
            }
        }
        if (!kanji) {
            *out++ = asciiChar(c);
            ++i;
            continue;
        }
        if (i + 1 >= n) break;
        const unsigned c2 = s[i + 1];
        if (stopAtNul && c2 == 0) break;
        if (c2 == kEsc && EscapeAt(s, n, i + 1) != Escape::None) {
            ++i;
            continue;
        }
        // NUL in stored text would cut it short in exports and C strings.
        const char16_t decoded = JisPairChar(int(c), int(c2));
        *out++ = decoded != 0 ? decoded : char16_t(0xFFFD);
        i += 2;
    }
    return out;
}

// Text of at most capacity characters, written straight into its buffer.
template <typename Write>
QString Written(qsizetype capacity, Write write) {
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
    for (int& x : v) x = kNotBase64;
    for (int i = 0; i < 26; ++i) {
        v['A' + i] = i;
        v['a' + i] = 26 + i;
    }
    for (int i = 0; i < 10; ++i) v['0' + i] = 52 + i;
    v['+'] = 62;
    v['/'] = 63;
    v['='] = kPadding;
    return v;
}
constexpr std::array<int, 256> kBase64Values = MakeBase64Values();

int Base64Value(char16_t c) { return c < 256 ? kBase64Values[c] : kNotBase64; }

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
    for (int i = 0; kFull[i] != 0; ++i) t[kFull[i] - 0x3000] = {char16_t(0xFF61 + i), 0};
    constexpr char16_t kVoicedMark = 0xFF9E;
    constexpr char16_t kSemiVoicedMark = 0xFF9F;
    // A voiced katakana follows its base letter; a semi-voiced one follows two
    // after it (ハ バ パ).
    constexpr char16_t kVoicedBases[] = u"カキクケコサシスセソタチツテトハヒフヘホ";
    for (int i = 0; kVoicedBases[i] != 0; ++i) {
        const char16_t base = kVoicedBases[i];
        t[base + 1 - 0x3000] = {t[base - 0x3000].first, kVoicedMark};
    }
    constexpr char16_t kSemiVoicedBases[] = u"ハヒフヘホ";
    for (int i = 0; kSemiVoicedBases[i] != 0; ++i) {
        const char16_t base = kSemiVoicedBases[i];
        t[base + 2 - 0x3000] = {t[base - 0x3000].first, kSemiVoicedMark};
    }
    t[u'ヴ' - 0x3000] = {t[u'ウ' - 0x3000].first, kVoicedMark};
    t[0x3000 - 0x3000] = {u' ', 0};
    t[u'〜' - 0x3000] = {u'~', 0};
    return t;
}
constexpr std::array<HalfWidth, 256> kCjkHalfWidths = MakeCjkHalfWidths();

}  // namespace

QChar JisPairToSjis(int j1, int j2) { return QChar(JisPairChar(j1, j2)); }

QString JisToSjis(QStringView text) {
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
    return kanjiSeen ? text : Cp932ToText(bytes);
}

QByteArray Base64Decode(QStringView text) {
    const qsizetype n = text.size();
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
        const qsizetype pos = r + s;
        if (pos >= n) break;
        const int v = Base64Value(text[pos].unicode());
        if (v == kNotBase64) {
            ++r;
            continue;
        }
        const bool bothData = v != kPadding && previous != kPadding;
        switch (++s) {
            case 1:
                a = unsigned(v) * 4;
                break;
            case 2:
                if (bothData) put(a | unsigned(v) / 16);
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
        slot = (slot + 1) % 4;
        ++pos;
    }
    return JisBytesToText(bytes);
}

QString DecodeMimeHeader(QStringView value) {
    qsizetype m = detail::IndexOfUpperAscii(value, kEncodedWordStart);
    if (m < 0) return JisToSjis(value);

    QString out;
    out.reserve(value.size());
    qsizetype p = 0;
    while (m >= 0) {
        // A folded line break between two words goes; a blank on one line stays.
        if (m > p && value[p] != detail::kCr) out += value.mid(p, m - p);
        const qsizetype t = m + kEncodedWordStart.size();
        const qsizetype close = detail::IndexOf(value, u"?=", t);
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
        if (!IsBlankLine(text.mid(p, e - p))) out += text.mid(p, e + 2 - p);
        p = e + 2;
    }
    out += text.mid(p);
    return out;
}

void Zen2HanSpace(QString& text) {
    if (text.contains(QChar(kFullWidthSpace)))
        text.replace(QChar(kFullWidthSpace), QStringLiteral("  "));
}

QString ZenToHan(QStringView text) {
    QString out;
    out.reserve(text.size() + 8);
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c >= 0xFF01 && c <= 0xFF5E) {
            out += QChar(char16_t(c - 0xFF01 + 0x21));
        } else if (c >= 0x3000 && c <= 0x30FF) {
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
    QString out = QString::number(number);
    for (QChar& c : out) {
        if (c >= u'0' && c <= u'9')
            c = QChar(char16_t(0xFF10 + (c.unicode() - u'0')));
        else if (c == u'-')
            c = QChar(char16_t(0xFF0D));
    }
    return out;
}

}  // namespace qlt::mail
