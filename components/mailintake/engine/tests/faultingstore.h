#pragma once

#include <functional>

#include "mailstore.h"

namespace qlt::testing {

// The real store, with a fault set off right after the given mail is handed
// over.
class FaultingStore final : public mail::MessageStore {
public:
    FaultingStore(mail::MailStore& store, int afterMail, std::function<void()> fault)
        : store_(store), afterMail_(afterMail), fault_(std::move(fault)) {}

    bool beginTransaction(QString* e) override { return store_.beginTransaction(e); }
    bool commitTransaction(QString* e) override { return store_.commitTransaction(e); }
    bool rollbackTransaction(QString* e) override { return store_.rollbackTransaction(e); }
    bool storeMessage(const QString& message, Outcome* outcome, QString* error) override {
        const bool ok = store_.storeMessage(message, outcome, error);
        if (++calls_ == afterMail_ && fault_) fault_();
        return ok;
    }
    bool makeDurable(QString* e) override { return store_.makeDurable(e); }
    qint32 lostRows() const override { return store_.lostRows(); }

private:
    mail::MailStore& store_;
    int afterMail_;
    std::function<void()> fault_;
    int calls_ = 0;
};

// No page beyond those the data file has now: the next row that needs one
// finds the disk full.
inline bool FillDisk(db::Connection& data) {
    QSqlQuery q(data.database());
    if (!q.exec(QStringLiteral("PRAGMA page_count")) || !q.next()) return false;
    return q.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(q.value(0).toLongLong()));
}

}  // namespace qlt::testing
