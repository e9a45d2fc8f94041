#pragma once

// Which mail type a received message is, and the header values every stored
// row carries. Messages are the text as received (one character per byte,
// lines ending in CR LF).

#include <QDateTime>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringView>

namespace qlt::mail {

// A row of メールの種類.
struct MailType {
    static constexpr int kByAddress = 0;
    static constexpr int kBySubject = 1;  // any other value never matches
    static constexpr int kFrom = 0;       // any other value means the recipient

    int id = 0;
    int mailOrSubject = kByAddress;
    QString address;  // prefix of the sender's or recipient's address
    int fromOrTo = kFrom;
    QString subject;  // text the subject must contain
};

struct ClassifyResult {
    int mailTypeId = 0;
    QString mailSubject;
    QString messageId;  // the Message-ID (else Date) line's value with its CR LF
    // A type matched but the message carries neither header; the caller logs
    // MissingMessageIdLogEntry() and does not store the message.
    bool messageIdMissing = false;
};

// Value of the header whose upper-cased label (e.g. "SUBJECT: ") occurs first
// anywhere in the message: the logical line unfolded and decoded. With
// blankBetweenFoldedWords, encoded-words folded onto the next lines keep one
// blank between them. A null string when the label does not occur.
QString HeaderValue(QStringView message, QLatin1String upperLabel,
                    bool blankBetweenFoldedWords = false);

// The address in a From or To value ("name <address>"), as classification
// compares it.
QString AddressOf(const QString& value);

// Finds the first of types (in list order) that the message matches. True when
// one matched and the message has an ID; out is filled as far as it got.
bool ClassifyMail(const QString& message, const QList<MailType>& types, ClassifyResult* out);

// The protocol log entry, CR LF included, for a message that matched a type
// but has no ID.
QString MissingMessageIdLogEntry(const QDateTime& at);

}  // namespace qlt::mail
