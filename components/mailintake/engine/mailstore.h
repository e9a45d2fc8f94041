#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "classify.h"
#include "database.h"
#include "extract.h"
#include "mailarchive.h"
#include "receiverun.h"

namespace qlt::mail {

// Classifies received messages against the mail types of one data table and
// stores each target mail as a row of that table. Made for one receive run.
//
// Rows go over the data connection in batches of their own transaction,
// committed every few hundred rows or every second, by makeDurable() and
// whenever the run's control transaction ends; so every row the run reports
// as stored is on disk before a mail is deleted, and a row is never half
// written. A batch whose commit fails is rolled back whole and its rows are
// counted in lostRows().
class MailStore final : public MessageStore {
public:
    MailStore(db::Connection& control, db::Connection& data, const QString& tableName);
    ~MailStore() override;

    // Where the entry for a matching message without an ID goes.
    void setLog(std::function<void(const QString&)> log) { log_ = std::move(log); }
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }
    // Every fetched mail is kept as received, in the mail archive beside the
    // control database, unless this is turned off. The kept mails are
    // committed with the rows, so none is missing when mails are deleted.
    void setKeepMails(bool keep) { keepMails_ = keep; }
    void setRetention(const Retention& r) { retention_ = r; }
    // The number of this run among the kept mails; 0 before the first mail.
    qint64 runId() const { return runId_; }

    // Reads the mail types of the table; *found is false when it has none.
    bool loadMailTypes(bool* found, Error* error);
    const QList<MailType>& mailTypes() const { return types_; }

    bool beginTransaction(QString* error) override;
    bool commitTransaction(QString* error) override;
    bool rollbackTransaction(QString* error) override;
    bool storeMessage(const QString& message, Outcome* outcome, QString* error) override;
    bool makeDurable(QString* error) override;
    qint32 lostRows() const override { return lostRows_; }
    bool lastUnmatched(QString* sender, QString* subject) const override;

    // Values of the last classified message.
    const ClassifyResult& lastMessage() const { return last_; }

private:
    bool prepare(Error* error);
    bool rulesFor(int mailTypeId, const QList<ExtractionRule>** rules, Error* error);
    bool endDataTransaction(Error* error);
    bool keepMessage(const QString& message, const QVariant& rowId, int mailTypeId, Error* error);
    bool endKeepTransaction(Error* error);

    db::Connection& control_;  // mail types and rules
    db::Connection& data_;     // the data table
    QString table_;
    QList<MailType> types_;
    ClassifyResult last_;
    QString lastText_;  // the last message as classification read it
    QDateTime messageTime_;
    std::function<void(const QString&)> log_;
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTime(); };

    bool prepared_ = false;
    QList<db::FieldInfo> fields_;
    QHash<QString, int> fieldIndex_;
    std::unique_ptr<QSqlQuery> dupQuery_;
    std::unique_ptr<QSqlQuery> insertQuery_;
    bool insertTellsDuplicates_ = false;  // the insert skips a row whose ID is stored
    QHash<int, QList<ExtractionRule>> rules_;
    bool dataTransaction_ = false;
    static constexpr int kBatchRows = 500;
    static constexpr qint64 kBatchMs = 1000;
    int pendingRows_ = 0;  // rows of the open batch
    // On a server: the values of the open batch's rows, to write them again
    // when a mail at fault has made the server undo the batch.
    QList<QVariantList> batchRows_;
    bool replayBatch();
    qint32 lostRows_ = 0;
    // Set by the first failed write or commit: rows may be missing from then
    // on, so nothing can be called durable again.
    QString writeFailure_;
    QElapsedTimer batchTimer_;

    bool keepMails_ = true;
    std::optional<Retention> retention_;
    std::unique_ptr<db::Connection> keepConnection_;
    std::unique_ptr<MailArchive> archive_;
    qint64 runId_ = 0;
    bool keepTransaction_ = false;
    // Nobody else writes the kept mails while a run keeps them, and a mail
    // is deleted from the server only after makeDurable: the batches can be
    // long, which saves most of the syncs keeping would cost.
    static constexpr int kKeepBatchRows = 2000;
    static constexpr qint64 kKeepBatchMs = 10000;
    int keptPending_ = 0;
    QElapsedTimer keepTimer_;
};

}  // namespace qlt::mail
