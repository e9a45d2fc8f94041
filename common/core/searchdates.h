#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace qlt::search {

// Date and time as the grid shows them.
QString GeneralDateText(const QDateTime& dt);
// The same text from a date column's stored text, without a date conversion
// for the stored form itself; other text that reads as a date is converted,
// anything else is shown as it is.
// *isDate tells which of the two it was.
QString GeneralDateTextFromStored(const QString& stored, bool* isDate = nullptr);

// The first day of a range that ends today: one month back, with the
// calendar's rollover (the 31st after a 30-day month runs into this month).
QDate MonthBefore(const QDate& today);

}  // namespace qlt::search
