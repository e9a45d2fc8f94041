#include "scramble.h"

namespace qlt {

namespace {
constexpr char kKey[] =
    "5687536965455014171004689974023381379147094446396091765483977367240679420283245312470351367947"
    "54668377577342683547556669";
static_assert(sizeof(kKey) - 1 == kMaxPasswordLength);

QString Shift(const QString& text, int sign) {
    QString out = text;
    for (qsizetype i = 0; i < out.size() && i < kMaxPasswordLength; ++i)
        out[i] = QChar(char16_t(out[i].unicode() + sign * (kKey[i] - '0')));
    return out;
}
}  // namespace

bool ScramblePassword(const QString& clear, QString* stored, Error* error) {
    if (clear.size() > kMaxPasswordLength) {
        SetError(
            error, 5,
            QStringLiteral("パスワードは %1 文字以内で入力してください。").arg(kMaxPasswordLength));
        return false;
    }
    *stored = Shift(clear, +1);
    return true;
}

QString UnscramblePassword(const QString& stored) { return Shift(stored, -1); }

}  // namespace qlt
