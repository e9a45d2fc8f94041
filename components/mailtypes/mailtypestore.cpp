/*
 * Reads and writes the rows of the メールの種類 table that belong to one data table, and every query and
 * new row carries that table's name in テーブル名. list turns each row into a MailType. insert adds a
 * row of blanks and returns its ID. update writes only the columns of the chosen mode, and remove
 * deletes a type together with its 項目振分 rules inside one transaction. usage counts what a removal
 * would touch, and reads the data database only when that connection was given.
 */
#include "mailtypestore.h"

#include "database.h"

namespace qlt::mailtypes {

namespace {

// A single space, not an empty string, is what insert stores in each text column of a new row.
const QString kBlank = QStringLiteral(" ");

// A null column becomes an empty QString, so a type stored with no name lists with an empty name
// rather than failing.
QString Text(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

}  // namespace

bool MailTypeStore::list(QList<MailType>* out, Error* error) const {
    out->clear();
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールの種類 WHERE テーブル名=?"),
                 {table_}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    for (; !rs.eof(); rs.moveNext()) {
        MailType t;
        t.id = rs.value(QStringLiteral("ID")).toLongLong();
        t.name = Text(rs.value(QStringLiteral("メールの種類")));
        const QVariant mode = rs.value(QStringLiteral("MailOrSubject"));
        // Only a non-null 0 means address mode: a stored mode of 1, 2 or null reads as subject
        // mode.
        t.byAddress = !mode.isNull() && mode.toInt() == 0;
        t.address = Text(rs.value(QStringLiteral("メールアドレス")));
        const QVariant to = rs.value(QStringLiteral("FromOrTo"));
        // The direction follows the same rule: FromOrTo 1, 7 or null gives sender false, that is
        // the recipient.
        t.sender = !to.isNull() && to.toInt() == 0;
        t.subject = Text(rs.value(QStringLiteral("Subject")));
        out->append(t);
    }
    return true;
}

// The WHERE 1=0 query opens an empty keyset recordset only so one row can be added through it. Any
// failing step stops the chain, so *id is set only after update succeeds, and it is read from the
// same recordset as the ID the database gave the row.
bool MailTypeStore::insert(qint64* id, Error* error) {
    db::Recordset rs;
    const bool ok = rs.open(control_, QStringLiteral("SELECT * FROM メールの種類 WHERE 1=0"), {},
                            db::Recordset::Cursor::Keyset, error) &&
                    rs.addNew(error) && rs.setValue(QStringLiteral("テーブル名"), table_, error) &&
                    rs.setValue(QStringLiteral("メールの種類"), kBlank, error) &&
                    rs.setValue(QStringLiteral("MailOrSubject"), 0, error) &&
                    rs.setValue(QStringLiteral("メールアドレス"), kBlank, error) &&
                    rs.setValue(QStringLiteral("FromOrTo"), 0, error) &&
                    rs.setValue(QStringLiteral("Subject"), kBlank, error) && rs.update(error);
    if (!ok) return false;
    *id = rs.value(QStringLiteral("ID")).toLongLong();
    return true;
}

bool MailTypeStore::update(const MailType& type, bool* found, Error* error) {
    *found = false;
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールの種類\rWHERE ID = ?"), {type.id},
                 db::Recordset::Cursor::Keyset, error))
        return false;
    // A missing row is not an error: the call succeeds with *found still false and nothing
    // written.
    if (rs.eof()) return true;
    *found = true;
    // One row, written by one statement: nothing is left half-written.
    bool ok = rs.setValue(QStringLiteral("メールの種類"), type.name, error);
    // The inactive mode's columns are never written, so a switch to subject keeps the stored
    // address and FromOrTo for a later switch back.
    if (type.byAddress)
        ok = ok && rs.setValue(QStringLiteral("MailOrSubject"), 0, error) &&
             rs.setValue(QStringLiteral("メールアドレス"), type.address, error) &&
             rs.setValue(QStringLiteral("FromOrTo"), type.sender ? 0 : 1, error);
    else
        ok = ok && rs.setValue(QStringLiteral("MailOrSubject"), 1, error) &&
             rs.setValue(QStringLiteral("Subject"), type.subject, error);
    if (ok && rs.update(error)) return true;
    // Discards the values set so far, so none of them is written after a refused or failed step.
    rs.cancelUpdate();
    return false;
}

bool MailTypeStore::remove(qint64 id, Error* error) {
    // Rules of a type that is gone would only be found again by a new type
    // that happened to get its number.
    db::TransactionGuard guard(control_);
    // The rules are deleted first, then the type. If either delete fails, commit is never reached
    // and false is returned.
    return guard.begin(error) &&
           control_.execute(
               QStringLiteral("DELETE FROM 項目振分 WHERE テーブル名 = ? AND メールの種類 = ?"),
               {table_, id}, error) &&
           control_.execute(QStringLiteral("DELETE FROM メールの種類\rWHERE ID = ?"), {id},
                            error) &&
           guard.commit(error);
}

bool MailTypeStore::usage(qint64 id, qint64* rules, qint64* rows, Error* error) const {
    *rules = *rows = 0;
    db::Recordset rs;
    // Only rules whose start or end holds more than blanks are counted. trim(coalesce(...)) turns
    // both null and spaces into '', so a rule with 始 'お名前：' counts and one with both set to ''
    // does not.
    if (!rs.open(
            control_,
            QStringLiteral("SELECT count(*) FROM 項目振分 WHERE テーブル名 = ? AND メールの種類 = ?"
                           " AND (trim(coalesce(始, '')) <> '' OR trim(coalesce(終, '')) <> '')"),
            {table_, id}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    *rules = rs.value(0).toLongLong();
    // Closed before the same recordset is reopened on the data connection.
    rs.close();
    // A table that is gone has no rows to tell of; its types must still go.
    if (data_ && rs.open(*data_,
                         QStringLiteral("SELECT count(*) FROM ") + db::QuoteIdentifier(table_) +
                             QStringLiteral(" WHERE メールの種類 = ?"),
                         {id}, db::Recordset::Cursor::ForwardOnly, nullptr))
        *rows = rs.value(0).toLongLong();
    return true;
}

}  // namespace qlt::mailtypes
