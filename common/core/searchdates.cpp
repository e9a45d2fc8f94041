#include "searchdates.h"

#include "database.h"

namespace qlt::search {

QString GeneralDateText(const QDateTime& dt) {
    return dt.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString GeneralDateTextFromStored(const QString& stored, bool* isDate) {
    if (isDate) *isDate = true;
    // "yyyy-MM-dd HH:mm:ss": only the date separators differ.
    static constexpr char16_t kShape[] = u"0000-00-00 00:00:00";
    bool canonical = stored.size() == 19;
    for (qsizetype i = 0; canonical && i < 19; ++i) {
        const char16_t c = stored[i].unicode();
        canonical = kShape[i] == u'0' ? (c >= u'0' && c <= u'9') : c == kShape[i];
    }
    const auto number = [&stored](qsizetype at, qsizetype digits) {
        int n = 0;
        for (qsizetype i = at; i < at + digits; ++i) n = n * 10 + (stored[i].unicode() - u'0');
        return n;
    };
    // A date that does not exist is shown as stored, as a failed conversion is.
    if (canonical && QDate::isValid(number(0, 4), number(5, 2), number(8, 2)) &&
        QTime::isValid(number(11, 2), number(14, 2), number(17, 2))) {
        QString text = stored;
        text[4] = text[7] = u'/';
        return text;
    }
    const QDateTime dt = db::DateTimeFromStored(stored);
    if (dt.isValid()) return GeneralDateText(dt);
    if (isDate) *isDate = false;
    return stored;
}

QDate MonthBefore(const QDate& today) {
    return QDate(today.year(), today.month(), 1).addMonths(-1).addDays(today.day() - 1);
}

}  // namespace qlt::search
