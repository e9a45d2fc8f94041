// Extraction with rules taken from the input: "start\x01end\x01body".
#include <QList>
#include <QString>
#include <QVariant>

#include "extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt::mail;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Splits on \x01. For example, "A\x01B\x01C\x01D" gives start "A", end "B" and body "C\x01D",
    // because the parts after the second are joined again.
    const QStringList parts = input.split(QChar(1));
    const QString start = parts.value(0);
    // Without a second part the end is a null QVariant, so rules with no end are reached too.
    const QVariant end = parts.size() > 1 ? QVariant(parts[1]) : QVariant();
    // With fewer than three parts the whole input is the body.
    const QString body = PrepareBody(parts.size() > 2 ? parts.mid(2).join(QChar(1)) : input);
    // The rules use the input's start and end, the start with no end, and a fixed "〒" start with
    // the input's end.
    const QList<ExtractionRule> rules{{QStringLiteral("お名前"), start, end},
                                      {QStringLiteral("TEL"), start, QVariant()},
                                      {QStringLiteral("郵便番号"), QStringLiteral("〒"), end}};
    for (const ColumnValue& v : ApplyRules(body, rules)) {
        // Combined against a null existing value, for each extracted column.
        CombinedColumnValue(v.column, QVariant(), v.value);
        IsHalfWidthColumn(v.column);
    }
    return 0;
}
