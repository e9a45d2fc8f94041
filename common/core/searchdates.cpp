#include "searchdates.h"

namespace qlt::search {

QString GeneralDateText(const QDateTime& dt) {
    return dt.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QDate MonthBefore(const QDate& today) {
    return QDate(today.year(), today.month(), 1).addMonths(-1).addDays(today.day() - 1);
}

}  // namespace qlt::search
