/*
 * Reads and writes the rows of one data table for the search window and the record editor, through
 * the db layer's recordsets. The three search variants run the same statement and hand each row to
 * a callback: as values, as display texts, or packed into one reused buffer. Each fills *columns
 * first and stops at the first read error, after any rows already delivered. insert draws the next
 * number from the shared ID採番 counter on the control connection before adding the row on the data
 * connection. update funnels into updateColumns, which refuses a row that changed since it was
 * shown; remove deletes by ID with one statement.
 */
#include "recordstore.h"

#include <algorithm>

#include "database.h"
#include "searchdates.h"

namespace qlt::search {

namespace {

// The columns before these are the ID, the two times and the mail type.
constexpr int kFirstEditedColumn = 4;

// The statement that finds one data row by its ID.
QString RowById(const QString& table) {
    // The table name goes through db::QuoteIdentifier and the ID is bound as a parameter, so
    // neither is spliced into the text; the \r only separates the two clauses.
    return QStringLiteral("SELECT * FROM ") + db::QuoteIdentifier(table) +
           QStringLiteral("\rWHERE ID = ?");
}

// Whether the stored row differs from what the editor showed: the update
// time, which every save sets, or any column from the fifth on (two saves
// within one second).
bool ChangedSinceShown(const db::Recordset& rs, const QStringList& shown) {
    // fieldIndex gives -1 when the table has no 更新日時 column, and then only the columns from the
    // fifth on are compared; the bound check also covers shown texts shorter than the row.
    const int stamp = rs.fieldIndex(QStringLiteral("更新日時"));
    if (stamp >= 0 && stamp < shown.size()) {
        const QVariant v = rs.value(stamp);
        // A null update time compares as a null text, like the grid's text for a null cell; any
        // other value is formatted with GeneralDateText so it matches what the grid shows.
        const QString text = v.isNull() ? QString() : GeneralDateText(v.toDateTime());
        if (text != shown[stamp]) return true;
    }
    // Index 4 is 0-based, so ID, both times and the mail type are skipped; the grid shows the mail
    // type as the type's name, not the stored number. Both sides go through TrimBlanks, so
    // whatever TrimBlanks removes does not count as a change; the loop stops at the shorter of the
    // row and shown.
    for (int i = kFirstEditedColumn; i < rs.fieldCount() && i < shown.size(); ++i)
        if (TrimBlanks(rs.value(i).toString()) != TrimBlanks(shown[i])) return true;
    return false;
}

}  // namespace

QString HandAddedSubject() { return QStringLiteral("パソコンからの追加データ"); }

bool RecordStore::columns(QStringList* out, Error* error) const {
    return db::Catalog(data_).columnNames(table_, out, error);
}

bool RecordStore::search(const SearchStatement& statement, QStringList* columns,
                         const std::function<void(const QVariantList&)>& row, Error* error) const {
    // Cleared before open, so a failed open leaves *columns empty rather than holding an earlier
    // search's names.
    columns->clear();
    db::Recordset rs;
    if (!rs.open(data_, statement.sql, statement.params, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    const int count = rs.fieldCount();
    for (int j = 0; j < count; ++j) *columns << rs.field(j).name;
    QVariantList values;
    while (!rs.eof()) {
        values.clear();
        for (int j = 0; j < count; ++j) values << rs.value(j);
        // values is reused for every row, so a callback that keeps a row must copy it; an empty
        // result never calls row and still returns true with the column names filled.
        row(values);
        if (!rs.moveNext(error)) return false;
    }
    return true;
}

bool RecordStore::searchTexts(const SearchStatement& statement, QStringList* columns,
                              const std::function<void(const QStringList&)>& row,
                              Error* error) const {
    columns->clear();
    db::Recordset rs;
    if (!rs.open(data_, statement.sql, statement.params, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    const int count = rs.fieldCount();
    QList<bool> isDate;
    for (int j = 0; j < count; ++j) {
        *columns << rs.field(j).name;
        // The date flag is worked out once per column instead of once per cell.
        isDate << (rs.field(j).type == db::adDate);
    }
    QStringList texts;
    while (!rs.eof()) {
        texts.clear();
        for (int j = 0; j < count; ++j) {
            // storedValue gives the value as the backend holds it: a date kept as text is
            // formatted from that text by GeneralDateTextFromStored, and any other stored date
            // goes through value(j) as a QDateTime.
            const QVariant v = rs.storedValue(j);
            if (v.isNull())
                texts << QString();
            else if (isDate[j] && v.metaType().id() == QMetaType::QString)
                texts << GeneralDateTextFromStored(v.toString());
            else if (isDate[j])
                texts << GeneralDateText(rs.value(j).toDateTime());
            else
                texts << v.toString();
        }
        row(texts);
        if (!rs.moveNext(error)) return false;
    }
    return true;
}

bool RecordStore::searchRows(const SearchStatement& statement, QStringList* columns,
                             const QString& mapped,
                             const std::function<QString(const QString& stored)>& map,
                             const std::function<void(const RowTexts&)>& row, Error* error) const {
    columns->clear();
    db::TextRows rs;
    if (!rs.open(data_, statement.sql, statement.params, error)) return false;
    const int count = rs.fieldCount();
    enum class Kind { Plain, Date, Mapped };
    std::vector<Kind> kinds;
    for (int j = 0; j < count; ++j) {
        *columns << rs.field(j).name;
        // The name test comes first, so a date column named mapped is mapped rather than
        // formatted; the name must match exactly.
        kinds.push_back(rs.field(j).name == mapped       ? Kind::Mapped
                        : rs.field(j).type == db::adDate ? Kind::Date
                                                         : Kind::Plain);
    }
    RowTexts texts;
    // ends is sized once, and every row overwrites all count entries, so no entry survives from
    // the previous row.
    texts.ends.resize(size_t(count));
    Error failed;
    // next returns false both at the end and on a read error; only whether failed is set tells
    // them apart.
    while (rs.next(&failed)) {
        texts.text.truncate(0);  // keeps the capacity for the next row
        for (int j = 0; j < count; ++j) {
            // A null cell appends nothing unless it is mapped, so its end equals the previous end
            // and the cell reads as empty. Example: cells m1, null, 甲 give the text "m1甲" and ends
            // {2, 2, 3}, so cell 1 is text[2..2).
            if (rs.isNull(j)) {
                if (kinds[size_t(j)] == Kind::Mapped) texts.text += map(QString());
            } else if (kinds[size_t(j)] == Kind::Plain) {
                rs.appendText(j, &texts.text);
            } else if (kinds[size_t(j)] == Kind::Mapped) {
                texts.text += map(rs.text(j));
            } else if (rs.isText(j)) {
                texts.text += GeneralDateTextFromStored(rs.text(j));
            } else {
                texts.text += GeneralDateText(rs.storedValue(j).toDateTime());
            }
            texts.ends[size_t(j)] = quint32(texts.text.size());
        }
        // row gets the shared buffer, which the next row truncates; a callback must copy what it
        // keeps.
        row(texts);
    }
    if (!failed.isSet()) return true;
    if (error) *error = failed;
    return false;
}

bool RecordStore::insert(const QDateTime& now, QString* id, QDateTime* stamp, bool* taken,
                         Error* error) {
    *taken = false;
    // The counter's transaction keeps two adders from drawing the same
    // number, and the row is committed only after the counter, so a failure
    // leaves at worst an unused number, never a row the counter would hand
    // out again.
    db::TransactionGuard counter(control_);
    db::TransactionGuard data(data_);
    qint64 n = 0;
    {
        db::Recordset rs;
        // On a server the first number drawn has no counter row to lock yet:
        // adders take turns on the table instead, readers are not held up.
        const bool server = control_.backend() == db::Backend::Postgres;
        if (!counter.begin(error) ||
            (server &&
             !control_.execute(QStringLiteral("LOCK TABLE ID採番 IN EXCLUSIVE MODE"), {}, error)) ||
            !rs.open(control_, QStringLiteral("SELECT * FROM ID採番"), {},
                     db::Recordset::Cursor::Keyset, error))
            return false;
        // An empty counter table gets its one row here with ID 0, so the first number drawn is 1.
        // テーブル名 is written only when the row is created, and later draws leave it as it is.
        if (rs.eof() && !(rs.addNew(error) && rs.setValue(QStringLiteral("ID"), 0, error) &&
                          rs.setValue(QStringLiteral("テーブル名"), table_, error)))
            return false;
        // Example: a counter at 41 gives n = 42 and the new row's ID "42", whichever table drew
        // last.
        n = rs.value(QStringLiteral("ID")).toLongLong() + 1;
        // Milliseconds are dropped, so the same whole-second stamp goes to the counter and the
        // row, and a clock reading with no milliseconds is stored unchanged.
        const QDateTime second(now.date(),
                               QTime(now.time().hour(), now.time().minute(), now.time().second()));
        if (!rs.setValue(QStringLiteral("ID"), n, error) ||
            !rs.setValue(QStringLiteral("更新日時"), second, error) || !rs.update(error))
            return false;
        *stamp = rs.value(QStringLiteral("更新日時")).toDateTime();
    }
    *id = QString::number(n);
    {
        db::Recordset rs;
        // The data transaction starts only after the counter row is written, while the counter
        // transaction is still open.
        if (!data.begin(error) ||
            !rs.open(data_, RowById(table_), {*id}, db::Recordset::Cursor::Keyset, error))
            return false;
        // The number is already in use: nothing is committed, so the counter keeps its old value
        // and the caller reports the clash.
        if (!rs.eof()) {
            *taken = true;
            return true;
        }
        // Only ID, subject and both times are set; every other column keeps whatever the table
        // gives a new row.
        if (!rs.addNew(error) || !rs.setValue(QStringLiteral("ID"), *id, error) ||
            !rs.setValue(QStringLiteral("メールの件名"), HandAddedSubject(), error) ||
            !rs.setValue(QStringLiteral("登録日時"), *stamp, error) ||
            !rs.setValue(QStringLiteral("更新日時"), *stamp, error) || !rs.update(error))
            return false;
    }
    // When the counter commit fails, && skips the data commit and false is returned.
    return counter.commit(error) && data.commit(error);
}

bool RecordStore::update(const QString& id, QStringList* values, const QDateTime& now, bool* found,
                         Error* error, const QStringList* shown) {
    // Positions are 1-based and start at 5: values {a, b} become {5: a, 6: b}, which are the
    // 0-based columns 4 and 5.
    QMap<int, QString> byPosition;
    for (int i = 0; i < values->size(); ++i)
        byPosition.insert(kFirstEditedColumn + 1 + i, values->at(i));
    QDateTime stamp;
    // The stamp read back by updateColumns is not passed on by this overload.
    if (!updateColumns(id, &byPosition, now, found, &stamp, error, shown)) return false;
    // The keys run consecutively from 5, so any positions dropped are the highest, and cutting
    // values to the kept count leaves exactly the ones written. Example: with six columns and four
    // values, positions 5 and 6 are kept and values keeps two entries. A failure or a missing row
    // leaves values as given.
    if (values->size() > byPosition.size())
        values->erase(values->begin() + byPosition.size(), values->end());
    return true;
}

bool RecordStore::updateColumns(const QString& id, QMap<int, QString>* values, const QDateTime& now,
                                bool* found, QDateTime* stamp, Error* error,
                                const QStringList* shown) {
    *found = false;
    // One statement writes the row; the transaction keeps a failed save from
    // leaving part of it behind.
    db::TransactionGuard data(data_);
    db::Recordset rs;
    if (!data.begin(error) ||
        !rs.open(data_, RowById(table_), {id}, db::Recordset::Cursor::Keyset, error))
        return false;
    // No row: found stays false and true is returned, and the transaction is never committed.
    if (rs.eof()) return true;
    *found = true;
    // The check runs before any value is set, so a refused save writes nothing.
    if (shown && ChangedSinceShown(rs, *shown)) {
        SetError(error, db::kErrRowChanged,
                 QStringLiteral("このレコードは、表示した後に他のユーザーが変更しました。"
                                "検索し直してから、もう一度修正してください。"));
        return false;
    }
    for (auto it = values->begin(); it != values->end();) {
        // Positions 1 to 4 (ID, both times, mail type) and positions past the row's last column
        // are removed from the caller's map, which then tells the caller which ones were written.
        if (it.key() <= kFirstEditedColumn || it.key() > rs.fieldCount())
            it = values->erase(it);
        else
            ++it;
    }
    for (auto it = values->cbegin(); it != values->cend(); ++it)
        if (!rs.setValue(it.key() - 1, it.value(), error)) return false;
    const QDateTime second(now.date(),
                           QTime(now.time().hour(), now.time().minute(), now.time().second()));
    // The update time is written even when no position remains, so every successful save moves it.
    if (!rs.setValue(QStringLiteral("更新日時"), second, error) || !rs.update(error)) return false;
    *stamp = rs.value(QStringLiteral("更新日時")).toDateTime();
    return data.commit(error);
}

bool RecordStore::remove(const QString& id, Error* error) {
    // An ID that matches nothing is not an error here: the statement simply deletes no row.
    return data_.execute(QStringLiteral("DELETE FROM ") + db::QuoteIdentifier(table_) +
                             QStringLiteral("\rWHERE ID = ?"),
                         {id}, error);
}

}  // namespace qlt::search
