#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "error.h"

namespace qlt::db {
class Connection;
}

namespace qlt::rules {

struct MailTypeChoice {
    QVariant id;
    QString name;
};

// The rule of one column for one mail type, as stored: null when not set.
// tolerant: whether the strings match across widths and hyphen signs; unset
// leaves the stored setting alone when written.
struct Rule {
    QString column;
    QVariant start;
    QVariant end;
    std::optional<bool> tolerant;
};

// The extraction rules of one data table (項目振分) and what they refer to:
// the table's columns and its mail types.
class RuleStore final {
public:
    RuleStore(db::Connection& control, db::Connection& data, const QString& table)
        : control_(control), data_(data), table_(table) {}

    // The data table's columns, in table order.
    bool columns(QStringList* out, Error* error) const;
    // The table's mail types, in stored order.
    bool mailTypes(QList<MailTypeChoice>* out, Error* error) const;

    // Gives every one of columns that has no rule for the mail type an empty
    // one; all are added or none.
    bool addMissing(const QVariant& mailType, const QStringList& columns, Error* error);
    // The mail type's rules.
    bool rules(const QVariant& mailType, QList<Rule>* out, Error* error) const;
    // Overwrites the start and end of the stored rules named in rules; rules
    // not named stay as they are. All are written or none. *found is false
    // when the mail type has no rules at all (nothing is written then).
    bool write(const QVariant& mailType, const QList<Rule>& rules, bool* found, Error* error);

private:
    db::Connection& control_;
    db::Connection& data_;
    QString table_;
};

}  // namespace qlt::rules
