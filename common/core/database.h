#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVector>
#include <memory>

#include "error.h"

namespace qlt::db {

// Column type codes as the screens and the table designs know them.
enum AdoType : int {
    adSmallInt = 2,
    adInteger = 3,
    adSingle = 4,
    adDouble = 5,
    adCurrency = 6,
    adDate = 7,
    adBoolean = 11,
    adVarWChar = 202,
    adLongVarWChar = 203,
};

// Defined size reported for memo columns.
constexpr int kMemoSize = 536870910;

// Failure numbers of our own, for failures that do not come from the engine.
enum ErrorNumber : int {
    kErrFileNotFound = 3024,
    kErrNotADatabase = 3343,
    kErrItemNotFound = 3265,
    kErrTypeMismatch = 3421,
    kErrFieldTooSmall = 3163,
    kErrNoCurrentRecord = 3021,
    kErrNotUpdatable = 3251,
    kErrFileExists = 3204,
    kErrRowChanged = 3197,
    kErrTableInUse = 3211,
    kErrPasswordNeeded = 3029,
};

// Where the tables live: the two SQLite files, or two schemas of one
// PostgreSQL database shared by several PCs.
enum class Backend { Sqlite, Postgres };

struct FieldInfo {
    QString name;
    int type = adLongVarWChar;
    int definedSize = kMemoSize;
    int attributes = 0;
    bool nullable = true;
};

// Declared SQL type for a type code and size, and back.
QString DeclaredType(int type, int definedSize);
FieldInfo FieldFromDeclaredType(const QString& name, const QString& declared);

// Whether v can be stored in the column; the reason goes into *error.
bool ValueFits(const FieldInfo& field, const QVariant& v, Error* error);
// v converted to what the column stores (numbers, dates as QDateTime, text).
QVariant ValueForColumn(const FieldInfo& field, const QVariant& v);
// v as it is bound to a statement (dates in the stored text form).
QVariant BindableValue(const QVariant& v);

// "name" with embedded quotes doubled: table and column names never go into
// a statement unquoted.
QString QuoteIdentifier(const QString& name);

// Turns the SQL dialect the screens write into the engine's: "#yyyy/mm/dd
// hh:nn:ss#" date literals become text literals in the stored date format.
// Text inside quotes is left alone. For PostgreSQL, names keep their case
// (they are quoted), [name] becomes "name", LIKE ignores case as it does in
// the files, and the declared types become the server's.
QString TranslateSql(const QString& sql, Backend backend = Backend::Sqlite);

// Stored form of dates and times; text of this shape sorts correctly.
QString DateTimeToStored(const QDateTime& dt);
QDateTime DateTimeFromStored(const QString& text);

class Connection final {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens an existing database file; a missing or damaged file fails.
    bool open(const QString& path, Error* error);
    // Opens one schema of a PostgreSQL database ("postgresql://USER@HOST:PORT/DBNAME").
    // An empty password leaves it to libpq (PGPASSWORD, ~/.pgpass).
    // A missing schema fails unless allowMissingSchema is set (to create it).
    bool openUrl(const QString& url, const QString& schema, Error* error,
                 const QString& password = QString(), bool allowMissingSchema = false);
    void close();
    bool isOpen() const;
    // The file; empty for a server.
    QString path() const { return path_; }
    Backend backend() const { return backend_; }
    QString url() const { return url_; }
    QString schema() const { return schema_; }
    // As given to openUrl; kept in memory only, so that a second schema of
    // the same server can be opened without asking again.
    QString password() const { return password_; }

    // Runs one statement; values are bound to its "?" placeholders.
    bool execute(const QString& sql, const QVariantList& params = {}, Error* error = nullptr,
                 int* rowsAffected = nullptr);

    // Transactions cover only work done on this connection.
    bool beginTrans(Error* error = nullptr);
    bool commitTrans(Error* error = nullptr);
    bool rollbackTrans(Error* error = nullptr);
    bool inTransaction() const { return inTransaction_; }
    // Whether the engine still holds the transaction begun here: some
    // failures (disk full, I/O errors) make it roll back on its own.
    bool engineInTransaction() const;

    QSqlDatabase database() const;

private:
    QString name_;
    QString path_;
    QString url_;
    QString schema_;
    QString password_;
    Backend backend_ = Backend::Sqlite;
    bool open_ = false;
    bool inTransaction_ = false;
};

// Runs the transaction guard pattern: rolls back unless committed.
class TransactionGuard final {
public:
    explicit TransactionGuard(Connection& c) : c_(c) {}
    ~TransactionGuard() {
        if (active_) c_.rollbackTrans();
    }
    bool begin(Error* e) { return active_ = c_.beginTrans(e); }
    bool commit(Error* e) {
        if (!c_.commitTrans(e)) return false;
        active_ = false;
        return true;
    }

private:
    Connection& c_;
    bool active_ = false;
};

class Recordset final {
public:
    enum class Cursor { ForwardOnly, Keyset };

    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // ForwardOnly streams rows in engine order. Keyset reads the rows of a
    // "SELECT * FROM table ..." statement so they can be changed and added to.
    bool open(Connection& c, const QString& sql, const QVariantList& params, Cursor cursor,
              Error* error);
    bool open(Connection& c, const QString& sql, Error* error) {
        return open(c, sql, {}, Cursor::ForwardOnly, error);
    }
    void close();
    bool isOpen() const;

    bool eof() const;
    bool bof() const;
    bool moveNext(Error* error = nullptr);
    bool moveFirst(Error* error = nullptr);
    int recordCount() const;  // Keyset only; -1 otherwise

    int fieldCount() const;
    const FieldInfo& field(int index) const;
    int fieldIndex(const QString& name) const;  // -1 when missing
    QVariant value(int index) const;
    QVariant value(const QString& name) const;
    // The value as the engine holds it: dates stay their stored text, so that
    // a reader who only shows them pays for no date conversion.
    QVariant storedValue(int index) const;

    // Keyset only. On a server, rows read inside a transaction stay locked
    // until it ends, and a row another user changed or deleted since it was
    // read is not overwritten (kErrRowChanged).
    bool addNew(Error* error = nullptr);
    bool setValue(int index, const QVariant& v, Error* error = nullptr);
    bool setValue(const QString& name, const QVariant& v, Error* error = nullptr);
    bool update(Error* error = nullptr);
    bool cancelUpdate();
    bool remove(Error* error = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A forward-only pass over a SELECT for readers that only show its values:
// each cell as text, the way QVariant::toString() would give the stored value.
// On SQLite connections the rows are read from the engine's own statement,
// without a QVariant per cell; other drivers go through a Recordset.
class TextRows final {
public:
    TextRows();
    ~TextRows();
    TextRows(const TextRows&) = delete;
    TextRows& operator=(const TextRows&) = delete;

    bool open(Connection& c, const QString& sql, const QVariantList& params, Error* error);
    int fieldCount() const;
    const FieldInfo& field(int index) const;
    // Steps to the next row: false at the end, and on a failure, which then
    // goes into *error (left clear at the end).
    bool next(Error* error);

    bool isNull(int index) const;
    // Whether the cell holds text as stored (not a number or bytes).
    bool isText(int index) const;
    // Appends the cell's text to *buffer, with no string of its own in between.
    void appendText(int index, QString* buffer) const;
    QString text(int index) const;
    // The cell as Recordset::storedValue gives it.
    QVariant storedValue(int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

struct TableInfo {
    QString name;
    QString type;  // "TABLE", "VIEW", "SYSTEM TABLE"
};

class Catalog final {
public:
    explicit Catalog(Connection& c) : c_(c) {}

    // Tables in catalog (creation) order.
    bool tables(QList<TableInfo>* out, Error* error) const;
    bool columns(const QString& table, QList<FieldInfo>* out, Error* error) const;
    // Just the names, in table order.
    bool columnNames(const QString& table, QStringList* out, Error* error) const;
    // Columns in the given order; primary key "P1" on primaryKey when it is not empty.
    bool createTable(const QString& name, const QList<FieldInfo>& columns, Error* error,
                     const QString& primaryKey = QStringLiteral("ID"));
    bool renameTable(const QString& from, const QString& to, Error* error);
    bool dropTable(const QString& name, Error* error);

private:
    Connection& c_;
};

// Forces a file, or a folder's entries, onto disk.
bool SyncToDisk(const QString& path, Error* error = nullptr);

// Writes a compact copy of a closed database file; the destination must not
// exist. The copy is on disk when this returns.
bool CompactDatabase(const QString& source, const QString& destination, Error* error);

}  // namespace qlt::db
