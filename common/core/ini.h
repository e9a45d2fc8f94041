#pragma once

#include <QString>

namespace qlt {

// Private profile files: "[section]" lines followed by "key=value" lines,
// stored as UTF-8. Section and key names compare case-insensitively.

// Longest value in bytes of the stored text; longer values are cut at a
// character boundary.
constexpr int kIniValueMaxBytes = 254;

// Value of the key, or "X" when the file, the section or the key is missing.
QString GetIni(const QString& file, const QString& section, const QString& key);

// Writes the key, creating file and section as needed. Returns false when the
// file could not be written; callers that follow the original behaviour ignore it.
bool PutIni(const QString& file, const QString& section, const QString& key, const QString& value);

// Cuts text to at most maxBytes of UTF-8 without splitting a character.
QString CutToBytes(const QString& text, int maxBytes);

}  // namespace qlt
