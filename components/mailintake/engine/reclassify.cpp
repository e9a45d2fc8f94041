/*
 * Runs archived mails, chosen by serial, through a fresh MailStore for one table, then links each
 * mail that was stored or matched an existing row to that row's ID, but only after makeDurable has
 * put the rows on disk.
 */
#include "reclassify.h"

#include <QDateTime>

#include "mailarchive.h"
#include "mailstore.h"

namespace qlt::mail {

bool ReclassifyKept(db::Connection& control, db::Connection& data, const QString& table,
                    const QList<qint64>& serials, int* stored, Error* error) {
    if (stored) *stored = 0;
    MailStore store(control, data, table);
    // They are kept already.
    store.setKeepMails(false);
    bool found = false;
    if (!store.loadMailTypes(&found, error)) return false;
    // Without mail types nothing can match, so this is reported as a failure instead of
    // reclassifying nothing.
    if (!found) {
        SetError(error, -1,
                 QStringLiteral("テーブル '%1' にはメールの種類がありません。").arg(table));
        return false;
    }
    db::Connection kept;
    if (!OpenMailArchive(control, &kept, error)) return false;
    MailArchive archive(kept);
    struct Link {
        qint64 serial;
        QString rowId;
        int mailTypeId;
    };
    QList<Link> links;
    int added = 0;
    for (qint64 serial : serials) {
        QString message, failure;
        QDateTime received;
        // One unreadable serial stops the call before any link is written.
        if (!archive.message(serial, &message, error, &received)) return false;
        // The row is dated when its mail came, as if it had matched then.
        store.setClock([received] { return received; });
        MessageStore::Outcome outcome;
        if (!store.storeMessage(message, &outcome, &failure)) {
            SetError(error, -1, failure);
            return false;
        }
        if (outcome == MessageStore::Outcome::Stored) ++added;
        // A duplicate is linked too, since its row already holds that ID; rejected and unmatched
        // mails stay unlinked.
        if (outcome == MessageStore::Outcome::Stored || outcome == MessageStore::Outcome::Duplicate)
            links.append({serial, store.lastMessage().messageId, store.lastMessage().mailTypeId});
    }
    QString failure;
    if (!store.makeDurable(&failure)) {
        SetError(error, -1, failure);
        return false;
    }
    // Linked only once the rows are on disk.
    db::TransactionGuard guard(kept);
    if (!guard.begin(error)) return false;
    for (const Link& l : links)
        if (!archive.link(l.serial, l.rowId, l.mailTypeId, error)) return false;
    if (!guard.commit(error)) return false;
    // Counts new rows only: two stored and one duplicate give 2, yet three links.
    if (stored) *stored = added;
    return true;
}

}  // namespace qlt::mail
