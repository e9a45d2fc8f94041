/*
 * Uses the kept-mail archive to sample a mail type's kept mails, to give one mail's body as the
 * rules see it, and to count what unsaved rules would change in the data table's rows. The archive
 * connection kept_ is opened lazily by archive(), and samples(), body() and check() each call it
 * before building a MailArchive on kept_. check() takes its mails from samples(), reads each
 * mail's row by ID from the data connection, re-extracts the message with the given rules and
 * compares the result column by column with what the row holds.
 */
#include "rulebench.h"

#include <QSet>

#include "mimemail.h"
#include "reextract.h"

namespace qlt::rules {

bool RuleBench::archive(Error* error) {
    // Once kept_ is open, later calls return true without touching control_ or error.
    return kept_.isOpen() || mail::OpenMailArchive(control_, &kept_, error);
}

bool RuleBench::samples(int mailTypeId, int limit, QList<mail::KeptMail>* out, Error* error) {
    // Cleared first, so a failed open leaves out empty rather than holding an earlier call's
    // mails.
    out->clear();
    return archive(error) &&
           mail::MailArchive(kept_).ofMailType(table_, mailTypeId, limit, out, error);
}

bool RuleBench::body(qint64 serial, QString* out, Error* error) {
    QString message;
    if (!archive(error) || !mail::MailArchive(kept_).message(serial, &message, error)) return false;
    *out = mail::PrepareBody(mail::ParseMail(message).text);
    return true;
}

bool RuleBench::check(int mailTypeId, const QList<mail::ExtractionRule>& rules, int limit,
                      Check* out, Error* error) {
    *out = Check{};
    QList<mail::KeptMail> mails;
    if (!samples(mailTypeId, limit, &mails, error)) return false;
    QList<db::FieldInfo> fields;
    if (!db::Catalog(data_).columns(table_, &fields, error)) return false;
    QSet<QString> columns;
    // Only columns some rule names are compared; every other column of the table is skipped.
    for (const mail::ExtractionRule& r : rules) columns.insert(r.column);
    const QString select =
        QStringLiteral("SELECT * FROM %1 WHERE ID = ?").arg(db::QuoteIdentifier(table_));
    mail::MailArchive archive(kept_);
    for (const mail::KeptMail& m : mails) {
        db::Recordset row;
        if (!row.open(data_, select, {m.rowId}, db::Recordset::Cursor::ForwardOnly, error))
            return false;
        if (row.eof()) continue;  // the row was deleted since
        QString message;
        if (!archive.message(m.serial, &message, error)) return false;
        // Counted only once both the row and the message were read, so mails is the number of
        // mails actually compared.
        ++out->mails;
        const QHash<QString, QVariant> values = mail::ExtractFromMessage(message, rules);
        bool changed = false;
        for (const db::FieldInfo& f : fields) {
            if (!columns.contains(f.name)) continue;
            const QVariant now = values.value(f.name);
            const QVariant stored = row.value(f.name);
            // Null, "" and the lone blank an emptied field is stored as all
            // mean empty.
            const auto shown = [](const QVariant& v) {
                const QString t = v.isNull() ? QString() : db::BindableValue(v).toString();
                return t.trimmed().isEmpty() ? QString() : t;
            };
            // A found value is first converted to the column's type, and a value not found stays
            // null. Both sides then go through shown(). A rule that finds nothing where the row
            // holds a value therefore counts as a change (the value would be emptied), while a
            // stored " " against a null extraction does not.
            if (shown(now.isNull() ? now : db::ValueForColumn(f, now)) == shown(stored)) continue;
            ++out->changedValues;
            ++out->byColumn[f.name];
            changed = true;
        }
        if (changed) ++out->changedMails;
    }
    return true;
}

}  // namespace qlt::rules
