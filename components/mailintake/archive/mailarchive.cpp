/*
 * Keeps received mails in a database of their own: each mail's bytes are compressed with zstd,
 * hashed with SHA-1 to spot repeats, and stored with their table, run number, row ID and mail
 * type. OpenMailArchive picks the store (a "mail" schema in a shared Postgres database, otherwise
 * a file beside the control database) and makes its tables. A MailArchive on that connection then
 * records runs with beginRun, stores mails with keep, reads them back through message and the list
 * filters, relinks them with link and trims them with prune. keep prepares its two statements on
 * first use and reuses them for as long as the object lives. Retention limits come from the
 * settings file, and extraction rules with their tolerance options from the control database.
 */
#include "mailarchive.h"

#include <zstd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>

#include "appinfo.h"
#include "ini.h"
#include "schema.h"

namespace qlt::mail {

namespace {

// The fastest level: form mail shrinks to about half already, and a receive
// run must hardly notice the keeping.
constexpr int kLevel = 1;

// The subject and sender columns hold 255 characters.
QString Cut(const QString& text) { return text.left(255); }

// A value that does not parse or is negative gives the fallback: "abc" or "-5" give fallback,
// while " 30 " is trimmed to 30.
int SettingOr(const QString& file, const QString& key, int fallback) {
    bool ok = false;
    const int v = GetIni(file, QStringLiteral("メール保管"), key).trimmed().toInt(&ok);
    return ok && v >= 0 ? v : fallback;
}

}  // namespace

// The size cap is read in MB and turned back into bytes. With the default, the fallback is
// 2147483648 / 1048576 = 2048. A setting of "500" gives 500 * 1024 * 1024 = 524288000, multiplied
// as qint64 so large values do not overflow int.
Retention RetentionFromSettings(const QString& settingsFile) {
    Retention r;
    r.keepDays = SettingOr(settingsFile, QStringLiteral("保管日数"), r.keepDays);
    r.maxBytes =
        qint64(SettingOr(settingsFile, QStringLiteral("上限MB"), int(r.maxBytes / (1024 * 1024)))) *
        1024 * 1024;
    return r;
}

// The output buffer is sized by ZSTD_compressBound, so the one-shot call cannot run out of room;
// it is then truncated to the frame's real length. An empty result marks failure, either no
// context or a compression error.
QByteArray CompressMail(QByteArrayView raw) {
    // A context is costly to set up; one per thread serves every mail.
    thread_local std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(),
                                                                            &ZSTD_freeCCtx);
    if (!context) return {};
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(raw.size()))), Qt::Uninitialized);
    const size_t n = ZSTD_compressCCtx(context.get(), out.data(), size_t(out.size()), raw.data(),
                                       size_t(raw.size()), kLevel);
    if (ZSTD_isError(n)) return {};
    out.truncate(qsizetype(n));
    return out;
}

// The frame must state its content size, which one-shot compression of a known input records.
// Claims over 64 MB are refused before any memory is allocated, leaving *raw untouched. A decode
// error, or a decoded length other than the stated one, clears *raw.
bool DecompressMail(QByteArrayView packed, QByteArray* raw) {
    const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), size_t(packed.size()));
    // Mails are at most 100 KB; a bigger claim is a damaged frame.
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
        size > 64ull * 1024 * 1024)
        return false;
    raw->resize(qsizetype(size));
    const size_t n =
        ZSTD_decompress(raw->data(), size_t(raw->size()), packed.data(), size_t(packed.size()));
    if (ZSTD_isError(n) || n != size) {
        raw->clear();
        return false;
    }
    return true;
}

// The file name comes from MailStoreFileName and sits in the same directory as the control
// database file.
QString MailArchivePath(const db::Connection& control) {
    return QFileInfo(control.path()).dir().filePath(MailStoreFileName());
}

// On Postgres the control's URL and password are reused with the "mail" schema. The schema is
// created before the tables are ensured, and the && chain stops at the first failure.
bool OpenMailArchive(const db::Connection& control, db::Connection* archive, Error* error) {
    if (control.backend() == db::Backend::Postgres) {
        // In the shared database, beside the control and data schemas.
        const QString schema = QStringLiteral("mail");
        return archive->openUrl(control.url(), schema, error, control.password(), true) &&
               archive->execute(
                   QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + db::QuoteIdentifier(schema), {},
                   error) &&
               db::EnsureMailStoreTables(*archive, error);
    }
    const QString path = MailArchivePath(control);
    if (!QFileInfo::exists(path)) {
        Error made;
        // Another program may make it at the same moment; then it is opened.
        if (!db::CreateDatabaseFile(path, &made) && !QFileInfo::exists(path)) {
            if (error) *error = made;
            return false;
        }
    }
    return archive->open(path, error) && db::EnsureMailStoreTables(*archive, error);
}

MailArchive::MailArchive(db::Connection& c) : c_(c) {}
MailArchive::~MailArchive() = default;

// The run number is read back as the highest 受信番号 of the table right after the insert. This takes
// the row just inserted to be that highest one.
bool MailArchive::beginRun(const QString& table, const QDateTime& start, qint64* runId,
                           Error* error) {
    if (!c_.execute(QStringLiteral("INSERT INTO 受信回 (テーブル名, 開始日時) VALUES (?, ?)"),
                    {table, db::DateTimeToStored(start)}, error))
        return false;
    db::Recordset rs;
    if (!rs.open(c_, QStringLiteral("SELECT MAX(受信番号) FROM 受信回 WHERE テーブル名 = ?"),
                 {table}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    *runId = rs.value(0).toLongLong();
    return true;
}

// Latin-1 turns each character back into its byte, so the hash and the stored body are over the
// exact bytes. Identical mails for the same table give the same hex SHA-1, and only the first is
// stored.
bool MailArchive::keep(const QString& table, qint64 runId, const QDateTime& received,
                       const QString& message, const QVariant& rowId, int mailTypeId,
                       const QString& sender, const QString& subject, Error* error) {
    // The reply reader hands over one character per byte: this is the mail
    // exactly as the server sent it.
    const QByteArray raw = message.toLatin1();
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(raw, QCryptographicHash::Sha1).toHex());
    const QByteArray packed = CompressMail(raw);
    // Compressing even an empty input yields a frame, so an empty result for non-empty bytes can
    // only be a failure.
    if (packed.isEmpty() && !raw.isEmpty()) {
        SetError(error, -1, QStringLiteral("メールを圧縮できません。"));
        return false;
    }
    // Prepared once: a receive run keeps thousands of mails. The probe and
    // the insert are apart: an INSERT that reads its own table in a
    // subquery costs the engine a temporary table per mail.
    if (!probe_) {
        auto probe = std::make_unique<QSqlQuery>(c_.database());
        auto insert = std::make_unique<QSqlQuery>(c_.database());
        if (!probe->prepare(
                QStringLiteral("SELECT 1 FROM 受信メール WHERE ハッシュ = ? AND テーブル名 = ?")) ||
            !insert->prepare(QStringLiteral(
                "INSERT INTO 受信メール (テーブル名, 受信番号, 受信日時, ID, メールの種類, "
                "差出人, 件名, サイズ, 圧縮サイズ, ハッシュ, 本文) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
            const QSqlError e =
                probe->lastError().isValid() ? probe->lastError() : insert->lastError();
            SetError(error, -1, e.text());
            return false;
        }
        // Both are stored only after both prepares succeed, so a half-prepared pair is never kept
        // and the next call tries again.
        probe_ = std::move(probe);
        insert_ = std::move(insert);
    }
    // Prefers the driver's own message, and finishes the query so the prepared statement can run
    // again on the next mail.
    const auto fail = [error](QSqlQuery& q) {
        const QSqlError e = q.lastError();
        SetError(error, -1, e.databaseText().isEmpty() ? e.text() : e.databaseText());
        q.finish();
        return false;
    };
    probe_->bindValue(0, hash);
    probe_->bindValue(1, table);
    if (!probe_->exec()) return fail(*probe_);
    const bool known = probe_->next();
    // Releases the probe's result set before the insert runs on the same connection.
    probe_->finish();
    int inserted = 0;
    if (!known) {
        const QVariantList values = {table,
                                     runId,
                                     db::DateTimeToStored(received),
                                     rowId,
                                     mailTypeId,
                                     Cut(sender),
                                     Cut(subject),
                                     qint64(raw.size()),
                                     qint64(packed.size()),
                                     hash,
                                     packed};
        for (int i = 0; i < values.size(); ++i) insert_->bindValue(i, values[i]);
        if (!insert_->exec()) return fail(*insert_);
        insert_->finish();
        inserted = 1;
    }
    // Ends here when a row was inserted, or when a repeat mail carries no row ID. For a repeat
    // with a row ID, only kept rows whose ID is still null are updated, so an existing link is
    // never overwritten.
    if (inserted > 0 || rowId.isNull()) return true;
    // Fetched again (left on the server) after a new mail type matched it.
    return c_.execute(QStringLiteral("UPDATE 受信メール SET ID = ?, メールの種類 = ? "
                                     "WHERE テーブル名 = ? AND ハッシュ = ? AND ID IS NULL"),
                      {rowId, mailTypeId, table, hash}, error);
}

// Looks the mail up by 連番. No row gives kErrNoCurrentRecord; a body that will not decompress gives
// -1 with the serial in the text. received is filled only when asked for.
bool MailArchive::message(qint64 serial, QString* message, Error* error, QDateTime* received) {
    db::Recordset rs;
    if (!rs.open(c_, QStringLiteral("SELECT 本文, 受信日時 FROM 受信メール WHERE 連番 = ?"),
                 {serial}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    if (rs.eof()) {
        SetError(error, db::kErrNoCurrentRecord,
                 QStringLiteral("保管されたメールが見つかりません。"));
        return false;
    }
    QByteArray raw;
    if (!DecompressMail(rs.value(0).toByteArray(), &raw)) {
        SetError(error, -1,
                 QStringLiteral("保管されたメールが壊れています（連番 %1）。").arg(serial));
        return false;
    }
    *message = MessageFromRaw(raw);
    if (received) *received = rs.value(1).toDateTime();
    return true;
}

bool MailArchive::messageForRow(const QString& table, const QString& rowId, QString* message,
                                bool* found, Error* error) {
    db::Recordset rs;
    // Sorted by 連番 descending, so the first row is the newest mail kept for that row ID.
    if (!rs.open(c_,
                 QStringLiteral("SELECT 連番 FROM 受信メール WHERE テーブル名 = ? AND ID = ? "
                                "ORDER BY 連番 DESC"),
                 {table, rowId}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    *found = !rs.eof();
    if (!*found) return true;
    const qint64 serial = rs.value(0).toLongLong();
    // Closed before message opens its own recordset on the same connection.
    rs.close();
    return this->message(serial, message, error);
}

// where is pasted into the SQL text and its placeholders are bound from params. A limit of 0 or
// less reads every row; limit 50 stops after 50, newest 連番 first.
bool MailArchive::list(const QString& where, const QVariantList& params, int limit,
                       QList<KeptMail>* out, Error* error) {
    out->clear();
    db::Recordset rs;
    if (!rs.open(c_,
                 QStringLiteral("SELECT 連番, テーブル名, 受信番号, 受信日時, ID, メールの種類, "
                                "差出人, 件名, サイズ FROM 受信メール WHERE %1 ORDER BY 連番 DESC")
                     .arg(where),
                 params, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    for (; !rs.eof() && (limit <= 0 || out->size() < limit); rs.moveNext()) {
        KeptMail m;
        m.serial = rs.value(0).toLongLong();
        m.table = rs.value(1).toString();
        m.runId = rs.value(2).toLongLong();
        m.received = rs.value(3).toDateTime();
        m.rowId = rs.value(4);
        m.mailTypeId = rs.value(5).toInt();
        m.sender = rs.value(6).toString();
        m.subject = rs.value(7).toString();
        m.size = rs.value(8).toLongLong();
        out->append(m);
    }
    return true;
}

// Mail type 0 with no row ID means the mail matched nothing and no row was stored.
bool MailArchive::unmatched(const QString& table, QList<KeptMail>* out, Error* error) {
    return list(QStringLiteral("テーブル名 = ? AND メールの種類 = 0 AND ID IS NULL"), {table}, 0,
                out, error);
}

bool MailArchive::ofMailType(const QString& table, int mailTypeId, int limit, QList<KeptMail>* out,
                             Error* error) {
    return list(QStringLiteral("テーブル名 = ? AND メールの種類 = ? AND ID IS NOT NULL"),
                {table, mailTypeId}, limit, out, error);
}

bool MailArchive::link(qint64 serial, const QString& rowId, int mailTypeId, Error* error) {
    return c_.execute(
        QStringLiteral("UPDATE 受信メール SET ID = ?, メールの種類 = ? WHERE 連番 = ?"),
        {rowId, mailTypeId, serial}, error);
}

// The age pass runs first and then the size pass; *removed is the sum of both. Example: maxBytes
// 100 and compressed sizes, newest first, of 40, 50, 30 and 20 give running totals 40, 90 and 120.
// The third mail's 受信日時 becomes the cut, and it and every older mail go, leaving 90. A mail that
// shares the cut time with kept ones also goes.
bool MailArchive::prune(const Retention& retention, const QDateTime& now, int* removed,
                        Error* error) {
    int gone = 0;
    if (retention.keepDays > 0) {
        if (!c_.execute(QStringLiteral("DELETE FROM 受信メール WHERE 受信日時 < ?"),
                        {db::DateTimeToStored(now.addDays(-retention.keepDays))}, error, &gone))
            return false;
    }
    if (retention.maxBytes > 0) {
        // Both reads are answered from the index on (受信日時, 圧縮サイズ), not
        // from the mails themselves.
        db::Recordset rs;
        if (!rs.open(c_, QStringLiteral("SELECT SUM(圧縮サイズ) FROM 受信メール"), error))
            return false;
        // The total is read first, so the ordered scan runs only when the cap is exceeded.
        const bool over = rs.value(0).toLongLong() > retention.maxBytes;
        rs.close();
        QVariant cut;
        if (over) {
            // Newest first: everything after the size is used up goes.
            if (!rs.open(c_,
                         QStringLiteral("SELECT 受信日時, 圧縮サイズ FROM 受信メール "
                                        "ORDER BY 受信日時 DESC"),
                         error))
                return false;
            qint64 total = 0;
            for (; !rs.eof(); rs.moveNext()) {
                total += rs.value(1).toLongLong();
                if (total > retention.maxBytes) {
                    // storedValue keeps the time in its stored form, so the DELETE compares it the
                    // same way the column is stored.
                    cut = rs.storedValue(0);
                    break;
                }
            }
            rs.close();
        }
        int beyond = 0;
        if (!cut.isNull() &&
            !c_.execute(QStringLiteral("DELETE FROM 受信メール WHERE 受信日時 <= ?"), {cut}, error,
                        &beyond))
            return false;
        gone += beyond;
    }
    if (removed) *removed = gone;
    return true;
}

// Reads each rule by column name, then marks tolerant every rule whose 項目名 has a non-zero 表記ゆれ
// option.
bool LoadRules(db::Connection& control, const QString& table, int mailTypeId,
               QList<ExtractionRule>* rules, Error* error) {
    rules->clear();
    db::Recordset rs;
    if (!rs.open(control,
                 QStringLiteral("SELECT * FROM 項目振分 WHERE テーブル名 = ? AND メールの種類=?"),
                 {table, mailTypeId}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    for (; !rs.eof(); rs.moveNext())
        rules->append({rs.value(QStringLiteral("項目名")).toString(),
                       rs.value(QStringLiteral("始")), rs.value(QStringLiteral("終"))});
    rs.close();
    // A database the options table was never added to has no tolerant rules.
    db::Recordset opt;
    Error missing;
    // A failure to read the options table goes into a local error and is not reported; the rules
    // are returned without tolerance.
    if (!opt.open(control,
                  QStringLiteral("SELECT 項目名 FROM 項目振分オプション WHERE テーブル名 = ? AND "
                                 "メールの種類 = ? AND 表記ゆれ <> 0"),
                  {table, mailTypeId}, db::Recordset::Cursor::ForwardOnly, &missing))
        return true;
    for (; !opt.eof(); opt.moveNext()) {
        const QString column = opt.value(0).toString();
        for (ExtractionRule& r : *rules)
            if (r.column == column) r.tolerant = true;
    }
    return true;
}

// Deletes any option row for the column first, so turning tolerance off just deletes, and turning
// it on leaves exactly one row from this function.
bool SaveRuleTolerance(db::Connection& control, const QString& table, int mailTypeId,
                       const QString& column, bool tolerant, Error* error) {
    if (!control.execute(QStringLiteral("DELETE FROM 項目振分オプション WHERE テーブル名 = ? AND "
                                        "メールの種類 = ? AND 項目名 = ?"),
                         {table, mailTypeId, column}, error))
        return false;
    if (!tolerant) return true;
    return control.execute(QStringLiteral("INSERT INTO 項目振分オプション (テーブル名, "
                                          "メールの種類, 項目名, 表記ゆれ) VALUES (?, ?, ?, 1)"),
                           {table, mailTypeId, column}, error);
}

}  // namespace qlt::mail
