// Any message through the MIME reader, then classification and extraction on
// what it gives.
#include <QList>
#include <QString>

#include "classify.h"
#include "extract.h"
#include "mimemail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt::mail;
    const QString message =
        QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    // Classification, body preparation and extraction below all read the parsed text, not the raw
    // message.
    const ParsedMail parsed = ParseMail(message);
    // Built once for all runs: one subject type and one sender address type.
    static const QList<MailType> types{
        {1, MailType::kBySubject, {}, MailType::kFrom, QStringLiteral("お問合せ")},
        {2, MailType::kByAddress, QStringLiteral("form@"), MailType::kFrom, {}}};
    ClassifyResult result;
    ClassifyMail(parsed.text, types, &result);
    const QString body = PrepareBody(parsed.text);
    // One rule whose value runs from "お名前：" to the next CRLF.
    ApplyRules(body,
               {{QStringLiteral("お名前"), QStringLiteral("お名前："), QStringLiteral("\r\n")}});
    // HTML conversion gets the raw message.
    HtmlToText(message);
    return 0;
}
