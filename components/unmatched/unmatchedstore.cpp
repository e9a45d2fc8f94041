/*
 * Gives access to the mails of one data table that were kept because no mail type matched them. It
 * can list them, decode one for reading, add a mail type for them and classify chosen ones again.
 * The mail archive connection kept_ is opened on first need and reused by list and read.
 * addMailType writes through the control connection, and reclassify hands both the control and
 * data connections on.
 */
#include "unmatchedstore.h"

#include "classify.h"
#include "extract.h"
#include "mimemail.h"
#include "reclassify.h"

namespace qlt::unmatched {

bool UnmatchedStore::archive(Error* error) {
    // Opens the archive only when kept_ is not already open, so later calls reuse the same
    // connection; if opening fails, error is set and the caller stops.
    return kept_.isOpen() || mail::OpenMailArchive(control_, &kept_, error);
}

bool UnmatchedStore::list(QList<mail::KeptMail>* out, Error* error) {
    out->clear();
    // out is cleared before anything can fail, so a failing call leaves the caller an empty list
    // rather than stale entries.
    return archive(error) && mail::MailArchive(kept_).unmatched(table_, out, error);
}

bool UnmatchedStore::read(qint64 serial, ReadableMail* out, Error* error) {
    QString message;
    if (!archive(error) || !mail::MailArchive(kept_).message(serial, &message, error)) return false;
    // The text classification and extraction read.
    const QString text = mail::ParseMail(message).text;
    *out = ReadableMail{};
    out->from = mail::HeaderValue(text, QLatin1String("FROM: "));
    out->to = mail::HeaderValue(text, QLatin1String("TO: "));
    out->subject = mail::HeaderValue(text, QLatin1String("SUBJECT: "), true);
    out->date = mail::HeaderValue(text, QLatin1String("DATE: "));
    out->body = mail::PrepareBody(text);
    // A From header that HeaderValue returned as null leaves senderAddress null instead of passing
    // it to AddressOf; the same rule applies to To below.
    out->senderAddress = out->from.isNull() ? QString() : mail::AddressOf(out->from);
    out->recipientAddress = out->to.isNull() ? QString() : mail::AddressOf(out->to);
    return true;
}

bool UnmatchedStore::addMailType(const QString& name, const QString& address, bool sender,
                                 const QString& subject, qint64* id, Error* error) {
    // A non-empty address makes an address type. For example, "info@" gives MailOrSubject 0 with
    // the address stored and Subject " ". An empty address gives MailOrSubject 1, address " " and
    // the subject stored.
    const bool byAddress = !address.isEmpty();
    // The insert and the read-back of its ID run inside one transaction begun here; any early
    // return leaves it uncommitted.
    db::TransactionGuard guard(control_);
    if (!guard.begin(error)) return false;
    if (!control_.execute(
            QStringLiteral("INSERT INTO メールの種類 (テーブル名, メールの種類, "
                           "MailOrSubject, メールアドレス, FromOrTo, Subject) "
                           "VALUES (?, ?, ?, ?, ?, ?)"),
            {table_, name, byAddress ? 0 : 1, byAddress ? address : QStringLiteral(" "),
             sender ? 0 : 1, byAddress ? QStringLiteral(" ") : subject},
            error))
        return false;
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT MAX(ID) FROM メールの種類 WHERE テーブル名 = ?"),
                 {table_}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    // The new type's id is taken as the highest ID for this table.
    const qint64 made = rs.value(0).toLongLong();
    rs.close();
    if (!guard.commit(error)) return false;
    // id may be null; it is written only after the commit succeeded.
    if (id) *id = made;
    return true;
}

bool UnmatchedStore::reclassify(const QList<qint64>& serials, int* stored, Error* error) {
    // Forwards to ReclassifyKept with both connections and this store's table.
    return mail::ReclassifyKept(control_, data_, table_, serials, stored, error);
}

}  // namespace qlt::unmatched
