/*
 * Turns a received form mail into column values. PrepareBody converts the ISO-2022-JP text,
 * decodes encoded-words, cuts the header off at the first blank line, normalises line ends and
 * splits full-width spaces. ApplyRules then runs each rule through MatchRule, which uses
 * FindMarker to locate the start string and then the end string after it, and merges the text
 * between them into the row with CombinedColumnValue. Tolerant rules search a folded copy of the
 * text and map the positions they find back through a per-character index list, so the positions
 * they report refer to the unfolded body.
 */
#include "extract.h"

#include <algorithm>
#include <array>

#include "mailtext.h"
#include "textsearch_p.h"

namespace qlt::mail {

namespace {

constexpr QLatin1String kEncodedWordStart("=?ISO-2022-JP?B?");

// Form mail is not always sent with CR LF; the rules' end strings count on it.
QString WithCrLfLineEnds(QStringView text) {
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    // Two output units per input unit are the most needed, when every character is a lone CR or
    // LF; the string is cut down to what was written.
    QString out(2 * n, Qt::Uninitialized);
    char16_t* begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* w = begin;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c == detail::kCr || c == detail::kLf) {
            *w++ = detail::kCr;
            *w++ = detail::kLf;
            // CR LF stays one break, while a lone CR and a lone LF each become CR LF, so "a\rb\nc"
            // gives "a\r\nb\r\nc".
            if (c == detail::kCr && i + 1 < n && s[i + 1] == detail::kLf) ++i;
        } else {
            *w++ = c;
        }
    }
    out.truncate(w - begin);
    return out;
}

// The whole text with its encoded-words decoded. As many words are decoded as
// the header has characters beyond 16, which also means a message without a
// blank line yields nothing.
QString DecodeEncodedWords(const QString& text) {
    const qsizetype headerEnd = detail::IndexOf(text, u"\r\n\r\n");
    // A blank line starting at index 30 allows 30 + 1 - 16 = 15 words.
    const qsizetype maxWords = headerEnd + 1 - 16;

    QString out;
    out.reserve(text.size());
    qsizetype p = 0;
    for (qsizetype words = 0; words < maxWords; ++words) {
        const qsizetype m = detail::IndexOfUpperAscii(text, kEncodedWordStart, p);
        const qsizetype close =
            m < 0 ? -1 : detail::IndexOf(text, u"?=", m + kEncodedWordStart.size());
        if (close < 0) {
            // The reply ends in a lone CR, which is not part of the message.
            qsizetype end = text.size();
            if (end > p && text[end - 1] == detail::kCr) --end;
            out += QStringView(text).mid(p, end - p);
            break;
        }
        out += QStringView(text).mid(p, m - p);
        const qsizetype t = m + kEncodedWordStart.size();
        // The word's text runs from after "B?" to "?=" and is decoded as Base64 of ISO-2022-JP
        // bytes.
        out += Base64ToJisText(QStringView(text).mid(t, close - t));
        // Once the loop has decoded maxWords words it ends without appending the text that
        // follows, since only the branch above appends the tail.
        p = close + 2;
    }
    return out;
}

// Half-width katakana U+FF61..U+FF9F as full-width forms.
constexpr char16_t kHalfKana[] = {
    u'。', u'「', u'」', u'、', u'・', u'ヲ', u'ァ', u'ィ', u'ゥ', u'ェ', u'ォ', u'ャ', u'ュ',
    u'ョ', u'ッ', u'ー', u'ア', u'イ', u'ウ', u'エ', u'オ', u'カ', u'キ', u'ク', u'ケ', u'コ',
    u'サ', u'シ', u'ス', u'セ', u'ソ', u'タ', u'チ', u'ツ', u'テ', u'ト', u'ナ', u'ニ', u'ヌ',
    u'ネ', u'ノ', u'ハ', u'ヒ', u'フ', u'ヘ', u'ホ', u'マ', u'ミ', u'ム', u'メ', u'モ', u'ヤ',
    u'ユ', u'ヨ', u'ラ', u'リ', u'ル', u'レ', u'ロ', u'ワ', u'ン', u'゛', u'゜'};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\x3000'; }

// One character in the form tolerant markers compare: half-width ASCII,
// full-width katakana, one sign for all hyphens, dashes and long vowels.
char16_t Folded(char16_t c) {
    // Full-width ASCII U+FF01..U+FF5E moves down by 0xFEE0, so U+FF21 becomes 'A'.
    if (c >= 0xFF01 && c <= 0xFF5E) c = char16_t(c - 0xFEE0);
    // Half-width kana is widened first so that it then folds like the full-width form: U+FF70
    // becomes the long-vowel sign and the switch below turns that into '-'.
    if (c >= 0xFF61 && c <= 0xFF9F) c = kHalfKana[c - 0xFF61];
    switch (c) {
        case u'\x2010':
        case u'\x2011':
        case u'\x2012':
        case u'\x2013':
        case u'\x2014':
        case u'\x2015':
        case u'\x2212':
        case u'\x30FC':
        case u'\xFE63':
        case u'\x2500':
            return u'-';
        default:
            return c;
    }
}

// text folded, with each folded character's position in text. A sound mark
// joins its kana; blanks next to a colon are left out.
QString FoldForSearch(QStringView text, QList<qsizetype>* at) {
    QString out;
    out.reserve(text.size());
    if (at) at->clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = Folded(text[i].unicode());
        // A sound mark is composed with the kana before it through NFC (for example カ with U+3099
        // gives ガ); when no single composed character exists, the mark stays a character of its
        // own.
        if ((c == u'゛' || c == u'゜') && !out.isEmpty()) {
            const QString joined = (QString(out.back()) + QChar(c == u'゛' ? 0x3099 : 0x309A))
                                       .normalized(QString::NormalizationForm_C);
            if (joined.size() == 1) {
                out.back() = joined.front();
                continue;
            }
        }
        if (IsBlank(c)) {
            // The whole run of blanks from i is measured so it can be skipped in one step.
            qsizetype j = i;
            while (j < text.size() && IsBlank(text[j].unicode())) ++j;
            const bool colonAfter = j < text.size() && Folded(text[j].unicode()) == u':';
            // Blanks right before or right after a colon are dropped, so "Name : x" folds to
            // "Name:x"; a full-width colon folds to ':' first.
            if (colonAfter || (!out.isEmpty() && out.back() == u':')) {
                i = j - 1;
                continue;
            }
        }
        out += QChar(c);
        // at[k] is the index in text of folded character k; joined sound marks and dropped blanks
        // get no entry of their own.
        if (at) at->append(i);
    }
    return out;
}

}  // namespace

qsizetype FindMarker(const QString& text, const QString& marker, qsizetype from, bool tolerant,
                     qsizetype* foundEnd) {
    if (!tolerant) {
        // An exact search; foundEnd lies just after the marker.
        const qsizetype a = detail::IndexOf(text, marker, from);
        if (foundEnd) *foundEnd = a < 0 ? -1 : a + marker.size();
        return a;
    }
    QList<qsizetype> at;
    // Only the text from from on is folded, so at holds offsets relative to from and every result
    // adds from back.
    const QString folded = FoldForSearch(QStringView(text).mid(from), &at);
    const QString needle = FoldForSearch(marker, nullptr);
    const qsizetype a = detail::IndexOf(folded, needle);
    if (a < 0) {
        if (foundEnd) *foundEnd = -1;
        return -1;
    }
    const qsizetype b = a + needle.size();
    // Blanks left out after a colon belong to the marker, not to the value.
    if (foundEnd) *foundEnd = from + (b < at.size() ? at[b] : text.size() - from);
    // An empty needle is found at folded position 0, which may lie past the last entry of at.
    if (needle.isEmpty()) return from + (a < at.size() ? at[a] : text.size() - from);
    return from + at[a];
}

RuleMatch MatchRule(const QString& body, const ExtractionRule& rule) {
    RuleMatch m;
    if (rule.start.isNull() || rule.end.isNull()) return m;
    QString start = rule.start.toString();
    QString end = rule.end.toString();
    // The strings get their full-width spaces split just as PrepareBody splits them in the body,
    // so both sides compare alike.
    SplitFullWidthSpaces(start);
    SplitFullWidthSpaces(end);
    m.startAt = FindMarker(body, start, 0, rule.tolerant, &m.valueFrom);
    if (m.startAt < 0) {
        m.status = RuleMatch::Status::StartMissing;
        return m;
    }
    // The end string is searched for only from where the value begins, so it cannot be found
    // inside the start string.
    m.valueTo = FindMarker(body, end, m.valueFrom, rule.tolerant, &m.endTo);
    m.status = m.valueTo < 0 ? RuleMatch::Status::EndMissing : RuleMatch::Status::Found;
    return m;
}

QString RuleMatchReason(RuleMatch::Status status) {
    switch (status) {
        case RuleMatch::Status::Found:
            return {};
        case RuleMatch::Status::Unused:
            return QStringLiteral("開始文字列または終了文字列が設定されていません。");
        case RuleMatch::Status::StartMissing:
            return QStringLiteral("開始文字列が見つかりません。");
        case RuleMatch::Status::EndMissing:
            return QStringLiteral("終了文字列が見つかりません。");
    }
    // Reached only for a value outside the enum's named cases.
    return {};
}

bool IsHalfWidthColumn(const QString& column) {
    static const std::array<QString, 7> kColumns = {QStringLiteral("メールアドレス"),
                                                    QStringLiteral("年齢"),
                                                    QStringLiteral("郵便番号"),
                                                    QStringLiteral("TEL"),
                                                    QStringLiteral("FAX"),
                                                    QStringLiteral("入居予定人数"),
                                                    QStringLiteral("子供人数")};
    // Exact equality: a column name that differs in width or blanks is not a half-width column.
    return std::find(kColumns.begin(), kColumns.end(), column) != kColumns.end();
}

QString PrepareBody(const QString& message) {
    // JIS decoding runs over the whole message before the encoded-words are decoded, so each
    // word's bytes are converted on their own by Base64ToJisText.
    const QString text = DecodeEncodedWords(DecodeJisText(message));
    const qsizetype blankLine = detail::IndexOf(text, u"\r\n\r\n");
    if (blankLine < 0) return {};
    // Adding 4 steps over the blank line's CR LF CR LF.
    QString body = WithCrLfLineEnds(QStringView(text).mid(blankLine + 4));
    SplitFullWidthSpaces(body);
    return body;
}

QList<ColumnValue> ApplyRules(const QString& body, const QList<ExtractionRule>& rules) {
    QList<ColumnValue> row;
    auto cellOf = [&row](const QString& column) -> ColumnValue* {
        for (ColumnValue& cell : row)
            if (cell.column == column) return &cell;
        return nullptr;
    };

    for (const ExtractionRule& rule : rules) {
        const RuleMatch m = MatchRule(body, rule);
        // Unused rules and rules that miss a string leave the row untouched, so a column appears
        // only when some rule found both of its strings.
        if (m.status != RuleMatch::Status::Found) continue;
        const QString text =
            RemoveBlankLines(QStringView(body).mid(m.valueFrom, m.valueTo - m.valueFrom));

        QVariant found;
        // An empty find stays a null QVariant: the first one adds the column as null, and a later
        // one leaves an existing value alone.
        if (!text.isEmpty()) found = IsHalfWidthColumn(rule.column) ? ToHalfWidth(text) : text;
        if (ColumnValue* cell = cellOf(rule.column))
            cell->value = CombinedColumnValue(rule.column, cell->value, found);
        else
            row.append({rule.column, found});
    }
    return row;
}

QVariant CombinedColumnValue(const QString& column, const QVariant& current,
                             const QVariant& value) {
    // Only a column that nothing has filled yet becomes null.
    if (value.isNull()) return current;
    // Half-width columns take the newest non-null value, and a column holding null takes any
    // value.
    if (IsHalfWidthColumn(column) || current.isNull()) return value;
    const QString old = current.toString();
    // A current value of only blanks is replaced rather than joined.
    if (old.trimmed().isEmpty()) return value;
    // Current "A" and value "B" give "A\r\nB".
    return QString(old + QStringLiteral("\r\n") + value.toString());
}

}  // namespace qlt::mail
