#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "database.h"
#include "extract.h"
#include "mailarchive.h"

namespace qlt::rules {

// How rules not yet saved would work on real mail: sample mails of a mail
// type from the kept mails, and a check of what the rules would change in the
// rows of the latest ones.
class RuleBench final {
public:
    RuleBench(db::Connection& control, db::Connection& data, const QString& table)
        : control_(control), data_(data), table_(table) {}

    // The newest kept mails of the mail type that became rows.
    bool samples(int mailTypeId, int limit, QList<mail::KeptMail>* out, Error* error);
    // The body as the rules see it.
    bool body(qint64 serial, QString* out, Error* error);

    struct Check {
        int mails = 0;          // kept mails looked at
        int changedMails = 0;   // of them, those with a value that would change
        int changedValues = 0;  // values that would change, emptied ones included
        QHash<QString, int> byColumn;
    };
    // What the rules would store for the newest limit mails of the mail type,
    // compared with what their rows hold now.
    bool check(int mailTypeId, const QList<mail::ExtractionRule>& rules, int limit, Check* out,
               Error* error);

private:
    bool archive(Error* error);

    db::Connection& control_;
    db::Connection& data_;
    QString table_;
    db::Connection kept_;
};

}  // namespace qlt::rules
