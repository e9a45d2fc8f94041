#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace qlt::search {

// Date and time as the grid shows them.
QString GeneralDateText(const QDateTime& dt);

// The first day of a range that ends today: one month back, with the
// calendar's rollover (the 31st after a 30-day month runs into this month).
QDate MonthBefore(const QDate& today);

}  // namespace qlt::search
