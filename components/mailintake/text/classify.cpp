/*
 * Decides which mail type a received message belongs to and pulls out the header values stored
 * with it. ClassifyMail walks the types in list order and stops at the first that matches. It
 * reads the From, To and Subject headers through HeaderValue only when a type first needs them,
 * and caches each one for the later types. It then takes the subject and an identifier line from
 * Message-ID or, failing that, Date; the match counts only when an identifier exists. HeaderValue
 * looks for the label anywhere in the text, not only at a line start.
 */
#include "classify.h"

#include <QLocale>

#include "mailtext.h"
#include "textsearch_p.h"

namespace qlt::mail {

namespace {

constexpr QLatin1String kFromLabel("FROM: ");
constexpr QLatin1String kToLabel("TO: ");
constexpr QLatin1String kSubjectLabel("SUBJECT: ");
constexpr QLatin1String kMessageIdLabel("MESSAGE-ID: ");
constexpr QLatin1String kDateLabel("DATE: ");

// The rest of the first line that carries label, CR LF included; the ID is
// stored exactly so, so that the same message is recognised again.
QString IdLine(QStringView message, QLatin1String label) {
    const qsizetype at = detail::IndexOfUpperAscii(message, label);
    if (at < 0) return {};
    const qsizetype start = at + label.size();
    const qsizetype crlf = detail::IndexOf(message, u"\r\n", start);
    // With "MESSAGE-ID: <a@b>\r\nX" the result is "<a@b>\r\n"; when no CR LF follows the label,
    // the rest of the message is taken.
    return (crlf < 0 ? message.mid(start) : message.mid(start, crlf + 2 - start)).toString();
}

// read marks that the header was looked up; found marks that it exists, so a missing header never
// matches an address type.
struct Address {
    bool read = false;
    bool found = false;
    QString text;
};

}  // namespace

QString AddressOf(const QString& value) {
    qsizetype open = value.indexOf(u'<');
    if (open < 0) open = value.indexOf(u'(');
    if (open < 0) return value.trimmed();
    // Up to the value's last character, which normally is the closing bracket.
    const qsizetype length = value.size() - 1 - (open + 1);
    return length > 0 ? value.mid(open + 1, length).trimmed() : QStringLiteral("");
}

QString HeaderValue(QStringView message, QLatin1String upperLabel, bool blankBetweenFoldedWords) {
    const qsizetype at = detail::IndexOfUpperAscii(message, upperLabel);
    if (at < 0) return {};

    // One pass: cut at the CR LF that ends the logical line, unfold the rest.
    const qsizetype n = message.size();
    QString line;
    line.reserve(128);
    // Only consecutive folds from the first break on get the blank; the first break that does not
    // lead into an encoded word clears it for the rest of the line.
    bool firstBreak = blankBetweenFoldedWords;
    for (qsizetype i = at + upperLabel.size(); i < n; ++i) {
        if (!detail::IsCrLfAt(message, i)) {
            line += message[i];
            continue;
        }
        // At the end of the message next is null, so a final CR LF ends the line.
        const QChar next = i + 2 < n ? message[i + 2] : QChar();
        // "=?A?=\r\n =?B?=" becomes "=?A?= =?B?=": the added blank replaces the fold's CR LF and
        // its leading space.
        if (firstBreak && next == u' ' && message.mid(i + 3).startsWith(u"=?")) {
            line += u' ';
            i += 2;
            continue;
        }
        firstBreak = false;
        // A CR LF not followed by a space or tab ends the logical line; for an ordinary fold,
        // skipping two places plus the loop's step drops the CR LF together with the first blank
        // of the next line.
        if (next != u' ' && next != u'\t') break;
        i += 2;
    }
    return DecodeMimeHeader(line);
}

bool ClassifyMail(const QString& message, const QList<MailType>& types, ClassifyResult* out) {
    *out = ClassifyResult{};

    Address addresses[2];  // sender, recipient; read when a type first needs one
    QString matchSubject;
    bool matchSubjectRead = false;
    const MailType* match = nullptr;

    for (const MailType& type : types) {
        if (type.mailOrSubject == MailType::kByAddress) {
            Address& a = addresses[type.fromOrTo == MailType::kFrom ? 0 : 1];
            if (!a.read) {
                const QString v =
                    HeaderValue(message, type.fromOrTo == MailType::kFrom ? kFromLabel : kToLabel);
                // Each side's header is read once, however many types compare against it; a null
                // value means the header is absent.
                a = {true, !v.isNull(), v.isNull() ? QString() : AddressOf(v)};
            }
            if (a.found && a.text.startsWith(type.address)) match = &type;
        } else if (type.mailOrSubject == MailType::kBySubject) {
            if (!matchSubjectRead) {
                matchSubject = HeaderValue(message, kSubjectLabel, true);
                matchSubjectRead = true;
            }
            // A substring test, so an empty type subject matches any message that has a Subject
            // header.
            if (!matchSubject.isNull() && matchSubject.contains(type.subject)) match = &type;
        }
        if (match) break;
    }
    if (!match) return false;

    out->mailTypeId = match->id;
    // A subject type reuses the value unfolded with blanks between encoded words; an address type
    // reads it afresh without that option, so the two can differ in those blanks.
    out->mailSubject = match->mailOrSubject == MailType::kBySubject
                           ? matchSubject
                           : HeaderValue(message, kSubjectLabel);
    // Empty rather than null, so the stored subject is never null.
    if (out->mailSubject.isNull()) out->mailSubject = QStringLiteral("");

    out->messageId = IdLine(message, kMessageIdLabel);
    // Date is tried only when the Message-ID label is absent; a present Message-ID label is kept
    // even if its value is only CR LF.
    if (out->messageId.isNull()) out->messageId = IdLine(message, kDateLabel);
    // out already holds the type id and subject here, so the caller can still log the message.
    if (out->messageId.isEmpty()) {
        out->messageIdMissing = true;
        return false;
    }
    return true;
}

QString MissingMessageIdLogEntry(const QDateTime& at) {
    // The C locale keeps the yy/MM/dd HH:mm:ss timestamp the same whatever the system locale is.
    return QStringLiteral(
               "×うっ、、Message-IDが付いてない！×　ので、顧客情報に書き込みませんでした。") +
           QLocale::c().toString(at, QStringLiteral("yy/MM/dd HH:mm:ss ")) + QStringLiteral("\r\n");
}

}  // namespace qlt::mail
