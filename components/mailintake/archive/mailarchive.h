#pragma once

// The received mails kept as they came from the server (compressed), in a
// database file of their own beside the control database (so a receive run
// never holds the control database), so that a mail type or rule changed
// later can still be applied to them.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

#include "database.h"
#include "extract.h"

class QSqlQuery;

namespace qlt::mail {

// How long kept mails stay: older ones, and the oldest beyond the size cap,
// are removed at the end of every receive run. 0 means no limit.
struct Retention {
    int keepDays = 730;
    qint64 maxBytes = qint64(2048) * 1024 * 1024;
};

// [メール保管] 保管日数= and 上限MB= of the settings file; the defaults where a
// key is missing or not a number.
Retention RetentionFromSettings(const QString& settingsFile);

struct KeptMail {
    qint64 serial = 0;  // 連番
    QString table;
    qint64 runId = 0;
    QDateTime received;
    QVariant rowId;      // the data row's ID; null when no row was stored
    int mailTypeId = 0;  // 0: matched no mail type
    QString sender;
    QString subject;
    qint64 size = 0;
};

// zstd frames; decompress fails on anything else.
QByteArray CompressMail(QByteArrayView raw);
bool DecompressMail(QByteArrayView packed, QByteArray* raw);

// The text a fetched message is handed over as: one character per byte.
inline QString MessageFromRaw(const QByteArray& raw) { return QString::fromLatin1(raw); }

// Opens *archive on the kept mails of the databases control belongs to,
// making the file and its tables when missing.
bool OpenMailArchive(const db::Connection& control, db::Connection* archive, Error* error);
QString MailArchivePath(const db::Connection& control);

class MailArchive final {
public:
    // c: a connection opened by OpenMailArchive. Transactions are the caller's.
    explicit MailArchive(db::Connection& c);
    ~MailArchive();

    // Records the start of a receive run into table; its number goes to *runId.
    bool beginRun(const QString& table, const QDateTime& start, qint64* runId, Error* error);

    // Keeps message unless the same bytes are kept for the table already;
    // then only a row ID not known before is added to the kept one.
    bool keep(const QString& table, qint64 runId, const QDateTime& received, const QString& message,
              const QVariant& rowId, int mailTypeId, const QString& sender, const QString& subject,
              Error* error);

    bool message(qint64 serial, QString* message, Error* error, QDateTime* received = nullptr);
    // The newest mail kept for a data row; *found false when there is none.
    bool messageForRow(const QString& table, const QString& rowId, QString* message, bool* found,
                       Error* error);

    // Mails of the table that matched no mail type, newest first.
    bool unmatched(const QString& table, QList<KeptMail>* out, Error* error);
    // The newest limit mails of a mail type that became rows, newest first.
    bool ofMailType(const QString& table, int mailTypeId, int limit, QList<KeptMail>* out,
                    Error* error);
    // A kept mail now stored as a row.
    bool link(qint64 serial, const QString& rowId, int mailTypeId, Error* error);

    // Removes what the retention no longer keeps; *removed counts them.
    bool prune(const Retention& retention, const QDateTime& now, int* removed, Error* error);

private:
    bool list(const QString& where, const QVariantList& params, int limit, QList<KeptMail>* out,
              Error* error);

    db::Connection& c_;
    std::unique_ptr<QSqlQuery> probe_;
    std::unique_ptr<QSqlQuery> insert_;
};

// The rules of a mail type, with their options, in the order the intake
// applies them.
bool LoadRules(db::Connection& control, const QString& table, int mailTypeId,
               QList<ExtractionRule>* rules, Error* error);

// Saves whether a rule's strings match tolerantly.
bool SaveRuleTolerance(db::Connection& control, const QString& table, int mailTypeId,
                       const QString& column, bool tolerant, Error* error);

}  // namespace qlt::mail
