#pragma once

// Cutting the values of a form mail's body into columns by the start and end
// strings of the rules in 項目振分. Pure text work; the caller writes the row.

#include <QList>
#include <QString>
#include <QVariant>

namespace qlt::mail {

// A row of 項目振分; a null start or end leaves the rule unused. A tolerant
// rule finds its strings also when the form writes them in other widths,
// other hyphen or long-vowel signs, or with blanks around the colon.
struct ExtractionRule {
    QString column;
    QVariant start;
    QVariant end;
    bool tolerant = false;
};

// Where one rule's strings were found in a body, or why nothing was.
struct RuleMatch {
    enum class Status { Found, Unused, StartMissing, EndMissing };
    Status status = Status::Unused;
    qsizetype startAt = -1;  // the start string
    qsizetype valueFrom = -1;
    qsizetype valueTo = -1;  // where the end string begins
    qsizetype endTo = -1;    // after the end string
};

RuleMatch MatchRule(const QString& body, const ExtractionRule& rule);

// Why a rule found nothing, as the user reads it; empty when it found text.
QString RuleMatchReason(RuleMatch::Status status);

// Position of marker in text from from, or -1; a tolerant search also gives
// where the found text ends, which may differ in length from marker.
qsizetype FindMarker(const QString& text, const QString& marker, qsizetype from, bool tolerant,
                     qsizetype* foundEnd);

// A null value means the column is to be set to null.
struct ColumnValue {
    QString column;
    QVariant value;
};

// The body of a received message (text as received, ending in the lone CR
// that the multi-line reply leaves) ready for the rules: converted from
// ISO-2022-JP, encoded-words decoded, every line ending in CR LF, full-width
// spaces as two half-width spaces. Empty when the message has no blank line
// after its header.
QString PrepareBody(const QString& message);

// Columns whose values are stored in half-width forms, replacing what an
// earlier rule put there.
bool IsHalfWidthColumn(const QString& column);

// The value of each column that a rule found text for, in the order the
// columns were first set. Several rules for one ordinary column accumulate one
// per line; the half-width columns (メールアドレス, 年齢, 郵便番号, TEL, FAX,
// 入居予定人数, 子供人数) take the last value found.
QList<ColumnValue> ApplyRules(const QString& body, const QList<ExtractionRule>& rules);

// What a column holds after a rule found value (null for an empty find) when
// it held current: the half-width columns take the new value, the others
// accumulate; an empty find never wipes what an earlier rule stored. For
// callers that write rule by rule.
QVariant CombinedColumnValue(const QString& column, const QVariant& current, const QVariant& value);

}  // namespace qlt::mail
