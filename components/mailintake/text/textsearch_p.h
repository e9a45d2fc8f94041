#pragma once

#include <QLatin1String>
#include <QStringView>

namespace qlt::mail::detail {

inline constexpr char16_t kCr = u'\r';
inline constexpr char16_t kLf = u'\n';

// The labels and markers looked for are ASCII and written upper-case; the text
// is compared as if upper-cased. Only ASCII letters are folded, so positions in
// the folded text are positions in the original (a full Unicode upper-casing
// can change the length, e.g. "ß" -> "SS").
inline qsizetype IndexOfUpperAscii(QStringView text, QLatin1String upperNeedle,
                                   qsizetype from = 0) {
    const qsizetype n = text.size();
    const qsizetype m = upperNeedle.size();
    if (from < 0) from = 0;
    if (m == 0) return from <= n ? from : -1;
    const char16_t* s = text.utf16();
    const char* k = upperNeedle.data();
    const char16_t first = char16_t(k[0]);
    for (qsizetype i = from; i + m <= n; ++i) {
        char16_t c = s[i];
        if (c >= u'a' && c <= u'z') c -= 32;
        if (c != first) continue;
        qsizetype j = 1;
        for (; j < m; ++j) {
            char16_t d = s[i + j];
            if (d >= u'a' && d <= u'z') d -= 32;
            if (d != char16_t(k[j])) break;
        }
        if (j == m) return i;
    }
    return -1;
}

// Exact search: the first character by Qt's vectorised scan, then the rest.
// Several times faster than QStringView::indexOf for the short needles of
// rules and markers in long bodies.
inline qsizetype IndexOf(QStringView text, QStringView needle, qsizetype from = 0) {
    const qsizetype n = text.size();
    const qsizetype m = needle.size();
    if (from < 0) from = 0;
    if (m == 0) return from <= n ? from : -1;
    const QChar first = needle.front();
    const QStringView rest = needle.mid(1);
    for (qsizetype at = text.indexOf(first, from); at >= 0 && at + m <= n;
         at = text.indexOf(first, at + 1)) {
        if (text.mid(at + 1, m - 1) == rest) return at;
    }
    return -1;
}

inline bool IsCrLfAt(QStringView text, qsizetype i) {
    return i >= 0 && i + 1 < text.size() && text[i] == kCr && text[i + 1] == kLf;
}

}  // namespace qlt::mail::detail
