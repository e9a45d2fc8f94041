#pragma once

#include <QList>
#include <QString>

#include "error.h"

namespace qlt::db {
class Connection;
}

namespace qlt::mailtypes {

// How a mail is recognised as one of a data table's mail types.
struct MailType {
    qint64 id = 0;
    QString name;
    // By an address of the sender or recipient, else by text in the subject.
    bool byAddress = true;
    QString address;
    bool sender = true;
    QString subject;
};

// The mail types (メールの種類) of one data table.
class MailTypeStore final {
public:
    MailTypeStore(db::Connection& control, const QString& table)
        : control_(control), table_(table) {}
    // With the data database, usage() can count the table's rows too.
    MailTypeStore(db::Connection& control, db::Connection& data, const QString& table)
        : control_(control), data_(&data), table_(table) {}

    // In stored order. Only a mode of 0 counts as by address and only 0 as
    // the sender; any other value or none means the other.
    bool list(QList<MailType>* out, Error* error) const;
    // Adds a mail type of blanks, recognised by the sender's address.
    bool insert(qint64* id, Error* error);
    // Writes the name and the settings of the chosen mode; those of the
    // other mode stay as stored. *found is false when there is no such
    // mail type (nothing is written then).
    bool update(const MailType& type, bool* found, Error* error);
    // Removes the mail type with its extraction rules, all or nothing.
    bool remove(qint64 id, Error* error);
    // What removing the mail type touches: its extraction rules with a start
    // or end set, and the data rows stored as that type (0 without the data
    // database).
    bool usage(qint64 id, qint64* rules, qint64* rows, Error* error) const;

private:
    db::Connection& control_;
    db::Connection* data_ = nullptr;
    QString table_;
};

}  // namespace qlt::mailtypes
