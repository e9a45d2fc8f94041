#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace qlt::testing {

// Text in ISO-2022-JP, as Japanese mail carries it.
QByteArray ToJis(const QString& text);
// "=?ISO-2022-JP?B?...?=" for a header value.
QByteArray EncodedWord(const QString& text);

// A web-form enquiry mail: one "label：value" line per field.
struct FormMail {
    QString from = QStringLiteral("\"フォーム\" <form@shop.example.jp>");
    QString to = QStringLiteral("info@shop.example.jp");
    QString subject = QStringLiteral("お問合せ");
    QString messageId;  // without brackets; empty: no Message-ID line
    QString date = QStringLiteral("Sat, 12 Dec 2026 10:00:00 +0900");
    QList<QPair<QString, QString>> fields;
};

QByteArray MakeFormMail(const FormMail& mail);

// A realistic enquiry for the n-th customer.
FormMail SampleEnquiry(int n);

}  // namespace qlt::testing
