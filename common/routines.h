#pragma once

#include <QString>
#include <QVariant>

class QComboBox;
class QListWidget;

namespace qlt {

// Trim-or-blank rule for stored texts: half-width blanks are trimmed (the
// full-width space stays); null or an all-blank value becomes one blank " ".
QString NullToBlank(const QVariant& value);

// Text of the first entry whose item data (Qt::UserRole) equals number; "" when none.
QString GetItemDataText(const QComboBox* box, int number);
QString GetItemDataText(const QListWidget* box, int number);

// The numeric test of the settings and input checks: optional blanks, sign,
// digits with an optional fraction. Sets *value when given.
bool IsNumeric(const QString& text, double* value = nullptr);

}  // namespace qlt
