#pragma once

#include <QString>
#include <QVariant>

namespace qlt {

// Trim-or-blank rule for stored texts: half-width blanks are trimmed (the
// full-width space stays); null or an all-blank value becomes one blank " ".
QString NullToBlank(const QVariant& value);

// The numeric test of the settings and input checks: optional blanks, sign,
// digits with an optional fraction. Sets *value when given.
bool IsNumeric(const QString& text, double* value = nullptr);

}  // namespace qlt
