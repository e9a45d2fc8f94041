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
    QString out(2 * n, Qt::Uninitialized);
    char16_t* begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* w = begin;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c == detail::kCr || c == detail::kLf) {
            *w++ = detail::kCr;
            *w++ = detail::kLf;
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
        out += Base64ToJisText(QStringView(text).mid(t, close - t));
        p = close + 2;
    }
    return out;
}

}  // namespace

bool IsHalfWidthColumn(const QString& column) {
    static const std::array<QString, 7> kColumns = {QStringLiteral("メールアドレス"),
                                                    QStringLiteral("年齢"),
                                                    QStringLiteral("郵便番号"),
                                                    QStringLiteral("TEL"),
                                                    QStringLiteral("FAX"),
                                                    QStringLiteral("入居予定人数"),
                                                    QStringLiteral("子供人数")};
    return std::find(kColumns.begin(), kColumns.end(), column) != kColumns.end();
}

QString PrepareBody(const QString& message) {
    const QString text = DecodeEncodedWords(DecodeJisText(message));
    const qsizetype blankLine = detail::IndexOf(text, u"\r\n\r\n");
    if (blankLine < 0) return {};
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
        if (rule.start.isNull() || rule.end.isNull()) continue;
        QString start = rule.start.toString();
        QString end = rule.end.toString();
        SplitFullWidthSpaces(start);
        SplitFullWidthSpaces(end);

        const qsizetype a = detail::IndexOf(body, start);
        if (a < 0) continue;
        const qsizetype from = a + start.size();
        const qsizetype b = detail::IndexOf(body, end, from);
        if (b < 0) continue;
        const QString text = RemoveBlankLines(QStringView(body).mid(from, b - from));

        QVariant found;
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
    if (IsHalfWidthColumn(column) || current.isNull()) return value;
    const QString old = current.toString();
    if (old.trimmed().isEmpty()) return value;
    return QString(old + QStringLiteral("\r\n") + value.toString());
}

}  // namespace qlt::mail
