#pragma once

#include <QString>

#include "error.h"

namespace qlt {

// Passwords of メールアカウント are stored shifted position by position by
// the digits of a fixed key; the key's length bounds a password's length.
constexpr int kMaxPasswordLength = 120;

// False (and nothing stored) for a password longer than the key.
bool ScramblePassword(const QString& clear, QString* stored, Error* error = nullptr);
QString UnscramblePassword(const QString& stored);

}  // namespace qlt
