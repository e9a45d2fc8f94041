// Header search and mail-type classification of any message.
#include <QList>
#include <QString>

#include "classify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt::mail;
    // fromLatin1 maps each byte to one character, so every input becomes a message.
    const QString message =
        QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    // Built once and shared by all runs. The types cover an address matched on the sender, an
    // address with direction value 1, a subject text, and a null subject text.
    static const QList<MailType> types = [] {
        QList<MailType> t;
        t.append({1, MailType::kByAddress, QStringLiteral("form@shop"), MailType::kFrom, {}});
        t.append({2, MailType::kByAddress, QStringLiteral("info@"), 1, {}});
        t.append({3, MailType::kBySubject, {}, MailType::kFrom, QStringLiteral("お問合せ")});
        t.append({4, MailType::kBySubject, {}, MailType::kFrom, QString()});
        return t;
    }();
    ClassifyResult result;
    ClassifyMail(message, types, &result);
    // The subject search also runs on the raw message, apart from classification.
    HeaderValue(message, QLatin1String("SUBJECT: "));
    return 0;
}
