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

// The text with full-width and half-width forms made one, as a search
// compares them: full-width letters, digits and signs become half-width,
// half-width katakana and signs become full-width (ｶﾞ becomes ガ), the
// full-width space a blank. Nothing else changes.
QString FoldWidth(const QString& text);

// Name of the SQL function that applies FoldWidth, on every connection.
inline constexpr char kFoldWidthFunction[] = "qlt_fold";

// The same function for a PostgreSQL schema, as one CREATE FUNCTION made from
// FoldWidth itself, so the server folds exactly as the files do.
QString FoldWidthServerFunction();

}  // namespace qlt
