#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace qlt::mail {

// A fetched message read once, into the text that mail-type classification
// (ClassifyMail) and extraction (PrepareBody, ApplyRules) read.
struct ParsedMail {
    // Classic mail (one 7-bit text/plain part in ISO-2022-JP or without a
    // charset, encoded-words only in ISO-2022-JP B form) is read as received,
    // so it gives exactly the rows it always gave. Any other mail becomes its
    // header fields, unfolded and decoded, one to a line; a blank line; and the
    // chosen body as text with CR LF line ends.
    QString text;
    bool classic = true;
};

// received holds one character per byte, as the POP3 reply reader hands it
// over. The body is the first text/plain part that is no attachment, else the
// first HTML part turned into text; format=flowed lines are joined. Linear in
// the size; deep nesting and thousands of parts are cut off, never followed.
ParsedMail ParseMail(const QString& received);

bool IsClassicMail(QStringView received);

// HTML to plain text: line breaks for <br>, block elements, table rows and
// cells; entities decoded; scripts, styles and the head left out.
QString HtmlToText(const QString& html);

// Joins the soft line breaks of a format=flowed text (RFC 3676).
QString UnflowText(const QString& text, bool deleteSpace);

}  // namespace qlt::mail
