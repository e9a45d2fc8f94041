#include "searchsql.h"

#include "database.h"
#include "routines.h"

namespace qlt::search {

namespace {
const QChar kCr = u'\r';
const QChar kEscape = u'\\';
}  // namespace

QString TrimBlanks(const QString& text) {
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first) == u' ') ++first;
    while (last > first && text.at(last - 1) == u' ') --last;
    return text.mid(first, last - first);
}

QString ContainsPattern(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'%';
    for (const QChar c : text) {
        if (c == u'%' || c == u'_' || c == kEscape) out += kEscape;
        out += c;
    }
    out += u'%';
    return out;
}

SearchStatement BuildSearchSql(const QString& table, const QList<SlotCondition>& conditions,
                               const std::optional<DateRange>& dates, TextMatch match) {
    SearchStatement s;
    s.sql = QStringLiteral("SELECT * FROM ") + db::QuoteIdentifier(table) +
            QStringLiteral(" WHERE 1=1");
    for (const SlotCondition& c : conditions) {
        const QString n = db::QuoteIdentifier(c.column);
        if (c.mailType) {
            if (!c.typeId)
                s.sql += kCr + QStringLiteral("AND (") + n + QStringLiteral(" = 0") + kCr +
                         QStringLiteral("OR ") + n + QStringLiteral(" IS NULL)");
            else
                s.sql += kCr + QStringLiteral("AND ") + n + QStringLiteral(" = ") +
                         QString::number(*c.typeId);
            continue;
        }
        const QString text = TrimBlanks(c.text);
        if (text.isEmpty()) {
            // Editors store an emptied field as one blank; other rows may hold "" or NULL.
            s.sql += kCr + QStringLiteral("AND (") + n + QStringLiteral(" = ' '") + kCr +
                     QStringLiteral("OR ") + n + QStringLiteral(" = ''") + kCr +
                     QStringLiteral("OR ") + n + QStringLiteral(" IS NULL)");
        } else if (match == TextMatch::FoldWidth) {
            s.sql += kCr + QStringLiteral("AND ") + QLatin1String(kFoldWidthFunction) + u'(' + n +
                     QStringLiteral(") LIKE ? ESCAPE '\\'");
            // Folded before escaping: a full-width ％ becomes a literal %.
            s.params << ContainsPattern(FoldWidth(text));
        } else {
            s.sql += kCr + QStringLiteral("AND ") + n + QStringLiteral(" LIKE ? ESCAPE '\\'");
            s.params << ContainsPattern(text);
        }
    }
    if (dates) {
        const QString d = db::QuoteIdentifier(dates->column);
        s.sql += kCr + QStringLiteral("AND (") + d + QStringLiteral(">=#") +
                 dates->first.toString(QStringLiteral("yyyy/MM/dd")) +
                 QStringLiteral(" 00:00:00#") + kCr + QStringLiteral("AND ") + d +
                 QStringLiteral("<=#") + dates->last.toString(QStringLiteral("yyyy/MM/dd")) +
                 QStringLiteral(" 23:59:59#)");
    }
    return s;
}

}  // namespace qlt::search
