#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

#include "error.h"

namespace qlt::db {
class Connection;
}

namespace qlt::tabledesigner {

// A data table as the designer lists it: the name it has in the database
// ("" while it does not exist yet) and the name the user gave it.
struct StagedTable {
    QString storedName;
    QString name;
};

// A column of the selected table: its 0-based position in the stored table
// as decimal text ("" for a new column), type code, defined size, attributes
// and name.
struct StagedField {
    QString storedPos;
    int type = 0;
    int definedSize = 0;
    int attributes = 0;
    QString name;
};

// The scratch table every rebuild goes through.
QString ScratchTableName();
// Columns a data table may have, the five fixed ones included.
constexpr int kMaxColumns = 45;
constexpr int kFixedColumns = 5;

// Why a table or column name cannot be used; "" when it can.
QString TableNameProblem(const QString& name);
QString FieldNameProblem(const QString& name);

// What deleting a stored table or column touches: its rows (for a column,
// the rows where it holds more than blanks), the mail types naming the table,
// and the column's extraction rules with a start or end set.
struct Usage {
    qint64 rows = 0;
    qint64 mailTypes = 0;
    qint64 rules = 0;
};
bool TableUsage(db::Connection& control, db::Connection& data, const QString& table, Usage* out,
                Error* error);
bool ColumnUsage(db::Connection& control, db::Connection& data, const QString& table,
                 const QString& column, Usage* out, Error* error);

// The column renames (old name, new name) and drops that an apply made to a
// table, as its stored columns before and the staged ones give them.
struct ColumnChanges {
    QList<QPair<QString, QString>> renamed;
    QStringList dropped;
    bool isEmpty() const { return renamed.isEmpty() && dropped.isEmpty(); }
};
ColumnChanges ChangedColumns(const QStringList& storedBefore, const QList<StagedField>& fields);
// Moves the extraction rules of the table's renamed columns to the new names
// and removes those of dropped columns, all or nothing, so the next receive
// fills the columns as before.
bool FollowColumnChanges(db::Connection& control, const QString& table,
                         const ColumnChanges& changes, Error* error);

// Turns the staged tables and the columns of the selected table into the
// data database: creates, renames and drops tables and rebuilds the selected
// one with its rows copied. Everything happens in one transaction, so a
// failure leaves the database as it was.
class SchemaApply final {
public:
    enum class Failure { None, TableName, Other };

    explicit SchemaApply(db::Connection& c) : c_(c) {}

    // value of max records copied; called before and after the copy.
    void setProgress(std::function<void(int value, int max)> f) { progress_ = std::move(f); }
    // How long a rebuild on a server waits for other users of the table.
    void setLockWait(int ms) { lockWaitMs_ = ms; }

    // selected: 0-based index into tables. On success the stored names in
    // tables are the names the database now has; on failure tables is
    // unchanged.
    bool run(QList<StagedTable>* tables, int selected, const QList<StagedField>& fields);

    Failure failure() const { return failure_; }
    // 0-based row of tables that failed (Failure::TableName).
    int failedTable() const { return failedTable_; }
    // The table-name message, or the description of any other failure.
    const Error& error() const { return error_; }

private:
    bool fail(Failure kind, const QString& description);
    bool fail(const Error& e);
    bool checkFields(const QList<StagedField>& fields);

    db::Connection& c_;
    std::function<void(int, int)> progress_;
    int lockWaitMs_ = 3000;
    Failure failure_ = Failure::None;
    int failedTable_ = -1;
    Error error_;
};

}  // namespace qlt::tabledesigner
