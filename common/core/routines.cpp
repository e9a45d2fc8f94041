#include "routines.h"

#include <QRegularExpression>

namespace qlt {

QString NullToBlank(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return QStringLiteral(" ");
    const QString text = value.toString();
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
    if (ok && value) *value = v;
    return ok;
}

QString FoldWidth(const QString& text) {
    // Compatibility composition is exactly the width folding a clerk expects
    // of a search; plain texts skip the work.
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return text.normalized(QString::NormalizationForm_KC);
    return text;
}

}  // namespace qlt
