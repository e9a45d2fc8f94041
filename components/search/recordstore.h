#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <vector>

#include "error.h"
#include "searchsql.h"

namespace qlt::db {
class Connection;
}

namespace qlt::search {

// The subject of rows added by hand.
QString HandAddedSubject();

// The rows of one data table as the search and the record editor read and
// change them, and the counter (ID採番) that numbers rows added by hand.
class RecordStore final {
public:
    RecordStore(db::Connection& control, db::Connection& data, const QString& table)
        : control_(control), data_(data), table_(table) {}

    // The data table's columns, in table order.
    bool columns(QStringList* out, Error* error) const;

    // Runs a search statement. *columns gets the names of the result's
    // columns before row is called with the values of each row found.
    bool search(const SearchStatement& statement, QStringList* columns,
                const std::function<void(const QVariantList&)>& row, Error* error) const;
    // The same, with each row's values as the grid shows them: null as a null
    // text, dates as GeneralDateText. Large results fill the grid fast this way.
    bool searchTexts(const SearchStatement& statement, QStringList* columns,
                     const std::function<void(const QStringList&)>& row, Error* error) const;

    // One found row as the grid shows it: cell j (from 0) is
    // text[ends[j - 1] .. ends[j]), so a row costs one string, not one per cell.
    struct RowTexts {
        QString text;
        std::vector<quint32> ends;
    };
    // The same as searchTexts, each row in one buffer that is reused for the
    // next row. The cells of the column named mapped go through map (a null
    // value as a null text) instead of showing the stored value.
    bool searchRows(const SearchStatement& statement, QStringList* columns, const QString& mapped,
                    const std::function<QString(const QString& stored)>& map,
                    const std::function<void(const RowTexts&)>& row, Error* error) const;

    // Adds a row under the next number of the counter every table shares,
    // stamped now to the second: the number in *id, the stamp in *stamp.
    // Counter and row are written together or not at all. *taken is true
    // when a row has that number already (nothing is written then).
    bool insert(const QDateTime& now, QString* id, QDateTime* stamp, bool* taken, Error* error);

    // Writes *values into the columns from the fifth on and now as the
    // update time, all or nothing. A row with fewer columns takes fewer
    // values; *values keeps the ones written. *found is false when there is
    // no row with the ID (nothing is written then). With shown (the row's
    // texts as the grid showed them, from the ID on), a row that another user
    // changed since is not overwritten: the error says so (kErrRowChanged).
    bool update(const QString& id, QStringList* values, const QDateTime& now, bool* found,
                Error* error, const QStringList* shown = nullptr);
    // Writes only the given columns (by position from 1; the first four are
    // never written) and now as the update time, all or nothing; the stored
    // update time comes back in *stamp. Positions beyond the row's columns
    // are dropped from *values. With shown (the row as the grid showed it), a
    // row another user changed since is refused with kErrRowChanged.
    bool updateColumns(const QString& id, QMap<int, QString>* values, const QDateTime& now,
                       bool* found, QDateTime* stamp, Error* error,
                       const QStringList* shown = nullptr);

    bool remove(const QString& id, Error* error);

private:
    db::Connection& control_;
    db::Connection& data_;
    QString table_;
};

}  // namespace qlt::search
