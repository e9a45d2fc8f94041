#pragma once

#include <QList>
#include <QString>

#include "database.h"
#include "mailarchive.h"

namespace qlt::unmatched {

// A kept mail as the user reads it: the header fields that matter and the
// body, decoded.
struct ReadableMail {
    QString from;
    QString to;
    QString subject;
    QString date;
    QString body;
    QString senderAddress;  // from, as mail types compare it
    QString recipientAddress;
};

// The kept mails of a data table that matched no mail type, and what turns
// them into rows.
class UnmatchedStore final {
public:
    UnmatchedStore(db::Connection& control, db::Connection& data, const QString& table)
        : control_(control), data_(data), table_(table) {}

    // Newest first.
    bool list(QList<mail::KeptMail>* out, Error* error);
    bool read(qint64 serial, ReadableMail* out, Error* error);
    // A mail type recognising mails by an address prefix of the sender
    // (sender true) or recipient, or by text in the subject (address empty).
    bool addMailType(const QString& name, const QString& address, bool sender,
                     const QString& subject, qint64* id, Error* error);
    // Classifies the mails again and stores the rows of those that match now.
    bool reclassify(const QList<qint64>& serials, int* stored, Error* error);

private:
    bool archive(Error* error);

    db::Connection& control_;
    db::Connection& data_;
    QString table_;
    db::Connection kept_;
};

}  // namespace qlt::unmatched
