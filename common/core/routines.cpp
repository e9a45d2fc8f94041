/*
 * Text helpers: NullToBlank turns database values into display text, IsNumeric checks number
 * syntax, and FoldWidth maps full-width ASCII, the ideographic space, full-width signs and
 * half-width katakana to their common forms. FoldWidthServerFunction derives a PostgreSQL function
 * from FoldWidth itself by feeding it every foldable character, so the server folds text with the
 * same mapping as the program.
 */
#include "routines.h"

#include <QRegularExpression>

namespace qlt {

QString NullToBlank(const QVariant& value) {
    // Null or invalid values, and text of nothing but spaces, all become a single space, never an
    // empty string.
    if (value.isNull() || !value.isValid()) return QStringLiteral(" ");
    const QString text = value.toString();
    // Only U+0020 is trimmed; tabs and other whitespace stay, so "  ab " gives "ab".
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b) == u' ') ++b;
    while (e > b && text.at(e - 1) == u' ') --e;
    return b == e ? QStringLiteral(" ") : text.mid(b, e - b);
}

bool IsNumeric(const QString& text, double* value) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!re.match(text).hasMatch()) return false;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // value may be null when only the check is wanted.
    if (ok && value) *value = v;
    return ok;
}

namespace {

// Half-width katakana and signs U+FF61 … U+FF9F as full-width.
constexpr char16_t kWideKana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};
// Full-width signs U+FFE0 … U+FFE6 as their usual forms.
constexpr char16_t kNarrowSigns[] = {0x00A2, 0x00A3, 0x00AC, 0x00AF, 0x00A6, 0x00A5, 0x20A9};

bool Folds(char16_t c) {
    return (c >= 0xFF01 && c <= 0xFF5E) || c == 0x3000 || (c >= 0xFF61 && c <= 0xFF9F) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

// The kana with the voiced (ﾞ) or semi-voiced (ﾟ) mark joined, or 0.
char16_t Voiced(char16_t kana, char16_t mark) {
    const bool hRow =
        kana == 0x30CF || kana == 0x30D2 || kana == 0x30D5 || kana == 0x30D8 || kana == 0x30DB;
    // A semi-voiced mark joins only the ha row, at +2: 0x30CF becomes 0x30D1.
    if (mark == 0xFF9F) return hRow ? char16_t(kana + 2) : 0;
    if (hRow) return char16_t(kana + 1);
    if (kana == 0x30A6) return 0x30F4;  // ヴ
    if (kana == 0x30EF) return 0x30F7;  // ヷ
    if (kana == 0x30F2) return 0x30FA;  // ヺ
    // カ … ト take the next code point, except ッ and its neighbours.
    if ((kana >= 0x30AB && kana <= 0x30C1 && (kana - 0x30AB) % 2 == 0) || kana == 0x30C4 ||
        kana == 0x30C6 || kana == 0x30C8)
        return char16_t(kana + 1);
    return 0;
}

}  // namespace

QString FoldWidth(const QString& text) {
    const qsizetype n = text.size();
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    while (i < n && !Folds(in[i])) ++i;
    // Most texts need nothing; they are handed back without a copy.
    if (i == n) return text;
    QString out;
    out.reserve(n);
    out.append(QStringView(in, i));
    for (; i < n; ++i) {
        const char16_t c = in[i];
        if (c >= 0xFF01 && c <= 0xFF5E) {
            // Shifts full-width ASCII down by a fixed offset: U+FF21 becomes U+0041.
            out.append(QChar(char16_t(c - 0xFF01 + 0x21)));
        } else if (c == 0x3000) {
            out.append(u' ');
        } else if (c >= 0xFFE0 && c <= 0xFFE6) {
            out.append(QChar(kNarrowSigns[c - 0xFFE0]));
        } else if (c >= 0xFF61 && c <= 0xFF9F) {
            const char16_t wide = kWideKana[c - 0xFF61];
            const char16_t next = i + 1 < n ? in[i + 1] : 0;
            // A sound mark joins only a preceding kana, not another mark; when Voiced gives 0, the
            // mark stays and is folded on its own in the next pass.
            const char16_t joined =
                (next == 0xFF9E || next == 0xFF9F) && c < 0xFF9E ? Voiced(wide, next) : 0;
            if (joined) {
                out.append(QChar(joined));
                // Skips the mark that was merged.
                ++i;
            } else {
                out.append(QChar(wide));
            }
        } else {
            out.append(QChar(c));
        }
    }
    return out;
}

QString FoldWidthServerFunction() {
    const auto literal = [](const QString& text) {
        return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
    };
    QString from;
    QString to;
    const auto add = [&](char16_t c) {
        const QString one(QChar{c});
        const QString folded = FoldWidth(one);
        // Only characters that fold to one different character go into translate's lists, which
        // pair characters by position.
        if (folded.size() == 1 && folded != one) {
            from += one;
            to += folded;
        }
    };
    for (char16_t c = 0xFF01; c <= 0xFF5E; ++c) add(c);
    add(0x3000);
    for (char16_t c = 0xFFE0; c <= 0xFFE6; ++c) add(c);
    // The marks themselves are included, so a mark that can't join still folds.
    for (char16_t c = 0xFF61; c <= 0xFF9F; ++c) add(c);
    // Kana with a sound mark first: they become one character.
    QString expr = QStringLiteral("$1");
    // Pairs are replaced before translate runs because translate works character by character and
    // would fold the two halves apart.
    for (char16_t c = 0xFF61; c < 0xFF9E; ++c)
        for (char16_t mark : {char16_t(0xFF9E), char16_t(0xFF9F)}) {
            const QString pair = QString(QChar{c}) + QChar{mark};
            const QString folded = FoldWidth(pair);
            if (folded.size() == 1)
                expr =
                    QStringLiteral("replace(%1, %2, %3)").arg(expr, literal(pair), literal(folded));
        }
    // STRICT returns null for null input, and IMMUTABLE lets the server use the function in index
    // expressions. The body is dollar-quoted so the single-quoted literals inside need no further
    // escaping.
    return QStringLiteral(
               "CREATE FUNCTION %1(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT "
               "AS $fold$ SELECT translate(%2, %3, %4) $fold$")
        .arg(QLatin1String(kFoldWidthFunction), expr, literal(from), literal(to));
}

}  // namespace qlt
