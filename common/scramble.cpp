#include "scramble.h"

namespace qlt {

namespace {
constexpr char kKey[] =
    "568753696545501417100468997402338137914709444639609176548397736724067942028324531247035136794754668377577342683547556669";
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
        SetError(error, 5, QStringLiteral("パスワードは %1 文字以内で入力してください。").arg(kMaxPasswordLength));
        return false;
    }
    *stored = Shift(clear, +1);
    return true;
}

QString UnscramblePassword(const QString& stored) { return Shift(stored, -1); }

}  // namespace qlt
