/*
 * Puts Qt SQL connections to SQLite files or to a PostgreSQL schema behind one recordset-style
 * interface. Connection opens and owns a named QSqlDatabase. Recordset either reads forward
 * through a live query or, for keyset cursors, copies every row with its rowid or ctid so single
 * rows can be edited, added or deleted. TextRows steps SQLite rows straight from a statement, and
 * Catalog lists and changes tables. Statements written in the files' dialect pass through
 * TranslateSql; values pass through StoredValue on binding and ReadValue on reading, so dates are
 * stored as text and read back as local QDateTime.
 */
#include "database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>

#include "databaseurl.h"
#include "routines.h"

namespace qlt::db {

namespace {

// Every date bound as a parameter or written by DateTimeToStored uses this text form, which also
// sorts as text in date order.
const QString kStoredFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Copies a Qt SQL error into out; a missing or zero native code becomes -1, and when the driver
// gives no text the fallback (callers pass the statement) is used. A null out does nothing.
void SetSqlError(Error* out, const QSqlError& e, const QString& fallback = QString()) {
    if (!out) return;
    bool ok = false;
    int number = e.nativeErrorCode().toInt(&ok);
    if (!ok || number == 0) number = -1;
    QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    if (text.trimmed().isEmpty()) text = fallback;
    *out = Error{number, text};
}

int AttributesFor(int type) {
    // May defer | unknown updatable | is nullable | may be null, plus fixed
    // for fixed-size types and long for memo.
    constexpr int base = 0x02 | 0x08 | 0x20 | 0x40;
    switch (type) {
        case adLongVarWChar:
            return base | 0x80;
        case adVarWChar:
            return base;
        default:
            return base | 0x10;
    }
}

// Converts what a bind would store badly: QDateTime and QDate become stored text, a date as its
// midnight, and bool becomes 1 or 0; every other value is bound as it is.
QVariant StoredValue(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::QDateTime:
            return DateTimeToStored(v.toDateTime());
        case QMetaType::QDate:
            return DateTimeToStored(v.toDate().startOfDay());
        case QMetaType::Bool:
            return v.toBool() ? 1 : 0;
        default:
            return v;
    }
}

// Reports kErrRowChanged, telling the user that someone else changed or deleted the record after
// it was shown and that they should search again.
void RowChanged(Error* error) {
    SetError(error, kErrRowChanged,
             QStringLiteral("このレコードは、表示した後に他のユーザーが変更または削除しました。"
                            "検索し直してから、もう一度操作してください。"));
}

// Matches the server's message text; openUrl turns either phrase into kErrPasswordNeeded instead
// of a plain -1.
bool IsPasswordMissing(const QSqlError& e) {
    return e.databaseText().contains(QStringLiteral("no password supplied")) ||
           e.databaseText().contains(QStringLiteral("password authentication failed"));
}

// Runs sql on q after TranslateSql for the backend, binding params in order through StoredValue.
// On failure error gets the driver's message, or the statement itself when the driver gives none.
bool BindAndExec(QSqlQuery& q, const QString& sql, const QVariantList& params, Error* error,
                 Backend backend) {
    // The server prepares only queries and row changes, not DDL.
    if (backend == Backend::Postgres && params.isEmpty()) {
        if (!q.exec(TranslateSql(sql, backend))) {
            SetSqlError(error, q.lastError(), sql);
            return false;
        }
        return true;
    }
    if (!q.prepare(TranslateSql(sql, backend))) {
        SetSqlError(error, q.lastError(), sql);
        return false;
    }
    for (const QVariant& p : params) q.addBindValue(StoredValue(p));
    if (!q.exec()) {
        SetSqlError(error, q.lastError(), sql);
        return false;
    }
    return true;
}

// Reaches the raw sqlite3 statement behind a Qt query by checking the handle's type name; null for
// any other driver or before the query has a result.
sqlite3_stmt* StatementOf(const QSqlQuery& q) {
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
        return *static_cast<sqlite3_stmt* const*>(h.constData());
    return nullptr;
}

// The declared type a server column would have had in a file, from its type
// number and length.
QString DeclaredFromServerField(const QSqlField& f) {
    switch (f.typeID()) {
        case 1043:  // varchar
        case 1042:  // char
            // A char or varchar of unknown length gets no declared type and so becomes memo, as
            // any other unlisted type does.
            return f.length() > 0 ? QStringLiteral("VARCHAR(%1)").arg(f.length()) : QString();
        case 20:
        case 23:
            return QStringLiteral("INTEGER");
        case 21:
            return QStringLiteral("SMALLINT");
        case 16:
            return QStringLiteral("BIT");
        case 700:
            return QStringLiteral("REAL");
        case 701:
            return QStringLiteral("DOUBLE");
        case 1700:
            return QStringLiteral("CURRENCY");
        case 1082:
        case 1114:
        case 1184:
            return QStringLiteral("DATETIME");
        default:
            return QString();  // text: memo
    }
}

// Describes the result columns from index skip onward; keyset reads pass 1 to hide their leading
// rowid or ctid column. Types come from the server's field types or from SQLite's declared column
// types, and a column without one, such as an expression, becomes memo.
QList<FieldInfo> FieldsOf(const QSqlQuery& q, int skip) {
    QList<FieldInfo> out;
    const QSqlRecord rec = q.record();
    sqlite3_stmt* stmt = StatementOf(q);
    const bool server = q.driver() && q.driver()->dbmsType() == QSqlDriver::PostgreSQL;
    for (int i = skip; i < rec.count(); ++i) {
        QString declared;
        if (server) {
            declared = DeclaredFromServerField(rec.field(i));
        } else if (stmt) {
            if (const char* d = sqlite3_column_decltype(stmt, i)) declared = QString::fromUtf8(d);
        }
        out.append(FieldFromDeclaredType(rec.fieldName(i), declared));
    }
    return out;
}

// Turns a value read from a driver into what callers see: NULL becomes an invalid QVariant, date
// columns stored as text become QDateTime, and other values pass through.
QVariant ReadValue(const QVariant& raw, const FieldInfo& f) {
    if (raw.isNull()) return QVariant();
    if (f.type == adDate && raw.metaType().id() == QMetaType::QString) {
        // Text that matches none of DateTimeFromStored's formats is handed back unchanged as text.
        const QDateTime dt = DateTimeFromStored(raw.toString());
        if (dt.isValid()) return dt;
    }
    // The server's dates carry no zone; its driver reads them as UTC, but
    // they are the same wall-clock times the files hold.
    if (raw.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = raw.toDateTime();
        // Rebuilding from date and time drops the UTC spec, so 10:00 read as UTC stays 10:00 local
        // time instead of being shifted by the zone offset.
        if (dt.timeSpec() != Qt::LocalTime) return QDateTime(dt.date(), dt.time());
    }
    return raw;
}

// Checks that v fits the column the way the engine of the stored files
// refuses values, so callers learn about a misfit instead of storing junk.
bool CheckFits(const FieldInfo& f, const QVariant& v, Error* error) {
    // Null and invalid values always pass here.
    if (v.isNull() || !v.isValid()) return true;
    switch (f.type) {
        case adInteger:
        case adSmallInt:
        case adBoolean: {
            bool ok = false;
            // Integers are judged by their text, so "42" and 42 both pass while "4.2" fails.
            // Booleans use the 16-bit range; for example, 40000 fits adInteger but not adSmallInt.
            const qlonglong n = v.toString().trimmed().toLongLong(&ok);
            const bool range = f.type == adInteger ? (n >= INT32_MIN && n <= INT32_MAX)
                                                   : (n >= INT16_MIN && n <= INT16_MAX);
            if (ok && range) return true;
            break;
        }
        case adSingle:
        case adDouble:
        case adCurrency: {
            bool ok = false;
            // Any text that parses as a double passes, including a number given as a string.
            v.toString().trimmed().toDouble(&ok);
            if (ok) return true;
            break;
        }
        case adDate: {
            const int t = v.metaType().id();
            if (t == QMetaType::QDateTime || t == QMetaType::QDate) return true;
            // A string passes only when one of DateTimeFromStored's formats reads it.
            if (DateTimeFromStored(v.toString()).isValid()) return true;
            break;
        }
        case adVarWChar:
            // Length counts QString units, that is UTF-16 code units, against definedSize.
            if (v.toString().size() <= f.definedSize) return true;
            SetError(
                error, kErrFieldTooSmall,
                QStringLiteral("フィールド '%1' のサイズが小さすぎるため、値を格納できません。")
                    .arg(f.name));
            return false;
        default:
            return true;
    }
    SetError(error, kErrTypeMismatch,
             QStringLiteral("フィールド '%1' のデータ型が一致しません。").arg(f.name));
    return false;
}

// Gives the value in the column's own type. setValue calls it only after CheckFits; on its own, a
// non-number becomes 0 and an unreadable date an invalid QDateTime.
QVariant NormalizedForColumn(const FieldInfo& f, const QVariant& v) {
    if (v.isNull() || !v.isValid()) return QVariant();
    switch (f.type) {
        case adInteger:
        case adSmallInt:
        case adBoolean:
            return v.toString().trimmed().toLongLong();
        case adSingle:
        case adDouble:
        case adCurrency:
            return v.toString().trimmed().toDouble();
        case adDate: {
            const int t = v.metaType().id();
            if (t == QMetaType::QDateTime || t == QMetaType::QDate) return v;
            return DateTimeFromStored(v.toString());
        }
        default: {
            // A null string inside a value still means text: store "" for it.
            const QString text = v.toString();
            // A null QString in a valid QVariant becomes an empty string rather than SQL NULL.
            return text.isNull() ? QStringLiteral("") : text;
        }
    }
}

// "yyyy/m/d[ h:m[:s]]" as stored text, or "" when it is no date. Built from
// the parts, so no time zone can make a literal invalid.
QString StoredLiteral(const QString& text) {
    // Accepts / or - between the date parts and an optional h:m or h:m:s. One-digit parts are
    // padded to two, and missing seconds or a missing time capture as empty and read as 0.
    static const QRegularExpression shape(
        QStringLiteral("^\\s*(\\d{4})[/-](\\d{1,2})[/"
                       "-](\\d{1,2})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
    const auto m = shape.match(text);
    if (!m.hasMatch()) return QString();
    // Out-of-range parts such as month 13 or minute 61 make QDate or QTime invalid, so the text is
    // not treated as a date.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return QString();
    return date.toString(QStringLiteral("yyyy-MM-dd")) + u' ' +
           time.toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

// ---------------------------------------------------------------------------

bool ValueFits(const FieldInfo& field, const QVariant& v, Error* error) {
    // Public entry points over the file-local helpers, so code outside this file applies the same
    // fit checks and conversions as Recordset.
    return CheckFits(field, v, error);
}
QVariant ValueForColumn(const FieldInfo& field, const QVariant& v) {
    return NormalizedForColumn(field, v);
}
QVariant BindableValue(const QVariant& v) { return StoredValue(v); }

// The declared type written into CREATE TABLE for a field type; FieldFromDeclaredType maps each
// result back to the same type. A text field without a positive size gets 255.
QString DeclaredType(int type, int definedSize) {
    switch (type) {
        case adVarWChar:
            return QStringLiteral("VARCHAR(%1)").arg(definedSize > 0 ? definedSize : 255);
        case adInteger:
            return QStringLiteral("INTEGER");
        case adSmallInt:
            return QStringLiteral("SMALLINT");
        case adSingle:
            return QStringLiteral("REAL");
        case adDouble:
            return QStringLiteral("DOUBLE");
        case adCurrency:
            return QStringLiteral("CURRENCY");
        case adDate:
            return QStringLiteral("DATETIME");
        case adBoolean:
            return QStringLiteral("BIT");
        default:
            return QStringLiteral("LONGTEXT");  // memo; keeps text affinity
    }
}

// The inverse of DeclaredType, also applied to types read from existing files and server columns;
// it trims and ignores case. Example: " nvarchar(40) " gives adVarWChar of size 40, "BIGINT" gives
// adInteger of size 4, and "" or an unknown name gives memo.
FieldInfo FieldFromDeclaredType(const QString& name, const QString& declared) {
    FieldInfo f;
    f.name = name;
    const QString d = declared.trimmed().toUpper();
    static const QRegularExpression sized(
        QStringLiteral("^(N?VARCHAR|N?CHAR|TEXT)\\s*\\((\\d+)\\)$"));
    const auto m = sized.match(d);
    if (m.hasMatch()) {
        f.type = adVarWChar;
        f.definedSize = m.captured(2).toInt();
    } else if (d == u"INTEGER" || d == u"INT" || d == u"LONG" || d == u"BIGINT") {
        f.type = adInteger, f.definedSize = 4;
    } else if (d == u"SMALLINT") {
        f.type = adSmallInt, f.definedSize = 2;
    } else if (d == u"REAL" || d == u"SINGLE") {
        f.type = adSingle, f.definedSize = 4;
    } else if (d == u"DOUBLE" || d == u"FLOAT") {
        f.type = adDouble, f.definedSize = 8;
    } else if (d == u"CURRENCY") {
        f.type = adCurrency, f.definedSize = 8;
    } else if (d == u"DATETIME" || d == u"DATE") {
        f.type = adDate, f.definedSize = 8;
    } else if (d == u"BIT" || d == u"BOOLEAN") {
        f.type = adBoolean, f.definedSize = 2;
    } else {
        f.type = adLongVarWChar, f.definedSize = kMemoSize;
    }
    f.attributes = AttributesFor(f.type);
    return f;
}

// Embedded double quotes are doubled: a"b becomes "a""b".
QString QuoteIdentifier(const QString& name) {
    QString n = name;
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

QString DateTimeToStored(const QDateTime& dt) { return dt.toString(kStoredFormat); }

// Tries the formats in order and keeps the first that parses; the result has no zone and so is
// local time. None fitting gives an invalid QDateTime, which callers take to mean the text is not
// a date.
QDateTime DateTimeFromStored(const QString& text) {
    const QString t = text.trimmed();
    for (const char* f : {"yyyy-MM-dd HH:mm:ss", "yyyy/M/d H:m:s", "yyyy-MM-ddTHH:mm:ss",
                          "yyyy-MM-dd", "yyyy/M/d", "yyyy-MM-dd HH:mm:ss.zzz", "yyyy/M/d H:m"}) {
        QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(f));
        if (dt.isValid()) return dt;
    }
    return QDateTime();
}

namespace {

// Words the statements use that are SQL, not names; anything else outside
// quotes is a name and gets quoted so that the server keeps its case.
bool IsSqlWord(const QString& upper) {
    // Built once on first call; callers look up the upper-cased word, so the case written in the
    // statement does not matter.
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* w :
             {"SELECT",    "FROM",      "WHERE",       "AND",           "OR",        "NOT",
              "NULL",      "IS",        "IN",          "LIKE",          "ILIKE",     "ESCAPE",
              "INSERT",    "INTO",      "VALUES",      "DEFAULT",       "UPDATE",    "SET",
              "DELETE",    "CREATE",    "TABLE",       "ALTER",         "RENAME",    "TO",
              "DROP",      "ADD",       "COLUMN",      "CONSTRAINT",    "PRIMARY",   "KEY",
              "UNIQUE",    "ORDER",     "BY",          "ASC",           "DESC",      "AS",
              "ON",        "COUNT",     "MAX",         "MIN",           "SUM",       "AVG",
              "DISTINCT",  "LIMIT",     "OFFSET",      "GROUP",         "HAVING",    "JOIN",
              "LEFT",      "RIGHT",     "INNER",       "OUTER",         "CROSS",     "BETWEEN",
              "EXISTS",    "CASE",      "WHEN",        "THEN",          "ELSE",      "END",
              "INTEGER",   "INT",       "SMALLINT",    "BIGINT",        "VARCHAR",   "CHAR",
              "TEXT",      "REAL",      "DOUBLE",      "PRECISION",     "NUMERIC",   "DECIMAL",
              "TIMESTAMP", "BOOLEAN",   "DATE",        "TIME",          "GENERATED", "ALWAYS",
              "IDENTITY",  "RETURNING", "FOR",         "SHARE",         "NOWAIT",    "LOCK",
              "ROW",       "EXCLUSIVE", "MODE",        "ACCESS",        "IF",        "TRUE",
              "FALSE",     "SCHEMA",    "TRUNCATE",    "BEGIN",         "COMMIT",    "ROLLBACK",
              "WITH",      "CAST",      "INDEX",       "CASCADE",       "SKIP",      "LOCKED",
              "CONFLICT",  "DO",        "NOTHING",     "UNION",         "ALL",       "ANY",
              "COALESCE",  "LOWER",     "UPPER",       "LENGTH",        "SAVEPOINT", "RELEASE",
              "WITHOUT",   "ZONE",      "CHECK",       "REFERENCES",    "FOREIGN",   "USING",
              "ONLY",      "OF",        "VIEW",        "EXCEPT",        "INTERSECT", "VARYING",
              "CHARACTER", "LOCAL",     "TRANSACTION", "CURRENT_SCHEMA"})
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    return words.contains(upper);
}

bool StartsName(QChar c) {
    // Non-ASCII characters that are not spaces start names, so Japanese column names are treated
    // as names and quoted.
    return c.isLetter() || c == u'_' || (c.unicode() > 0x7f && !c.isSpace());
}
// Digits and $ may continue a name but not start one.
bool InName(QChar c) { return StartsName(c) || c.isDigit() || c == u'$'; }

// The files' type names as the server spells them.
QString ServerType(const QString& upper, bool precisionFollows) {
    // Returns the server spelling of a file type name, or empty when the word needs no change.
    // DOUBLE already followed by PRECISION is left as it is, so it never becomes DOUBLE PRECISION
    // PRECISION.
    if (upper == u"LONGTEXT") return QStringLiteral("TEXT");
    if (upper == u"DATETIME") return QStringLiteral("TIMESTAMP(0)");
    if (upper == u"CURRENCY") return QStringLiteral("NUMERIC(19,4)");
    if (upper == u"BIT") return QStringLiteral("SMALLINT");
    if (upper == u"BLOB") return QStringLiteral("BYTEA");
    if (upper == u"DOUBLE" && !precisionFollows) return QStringLiteral("DOUBLE PRECISION");
    return QString();
}

// Rewrites a files-dialect statement for the server in one left-to-right pass, after turning the
// autoincrement key into an identity column. Quoted strings and identifiers pass through
// untouched, [name] becomes a quoted identifier, #date# becomes a quoted timestamp literal, and
// digits and dots are copied as numbers. File type names map to server types, LIKE becomes ILIKE,
// SQL words stay as typed, and every other bare word is quoted.
QString TranslateForServer(const QString& input) {
    static const QRegularExpression counter(
        QStringLiteral("\\bINTEGER\\s+PRIMARY\\s+KEY\\s+AUTOINCREMENT\\b"),
        QRegularExpression::CaseInsensitiveOption);
    QString sql = input;
    sql.replace(counter, QStringLiteral("INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    QString out;
    out.reserve(sql.size() + 16);
    for (qsizetype i = 0; i < sql.size();) {
        const QChar c = sql.at(i);
        // A quote without its closing mate copies the rest of the statement unchanged.
        if (c == u'\'' || c == u'"') {
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? sql.size() : end + 1;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u'[') {
            const qsizetype end = sql.indexOf(u']', i + 1);
            // An unclosed bracket copies the remainder unchanged and ends the pass.
            if (end < 0) {
                out += QStringView(sql).mid(i);
                break;
            }
            out += QuoteIdentifier(sql.mid(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == u'#') {
            const qsizetype end = sql.indexOf(u'#', i + 1);
            const QString literal =
                end > i ? StoredLiteral(sql.mid(i + 1, end - i - 1)) : QString();
            // A # that does not open a readable date literal is copied on its own, and scanning
            // resumes right after it.
            if (literal.isEmpty()) {
                out += c;
                ++i;
            } else {
                out += u'\'' + literal + u'\'';
                i = end + 1;
            }
        } else if (c.isDigit()) {
            while (i < sql.size() && (sql.at(i).isDigit() || sql.at(i) == u'.')) out += sql.at(i++);
        } else if (StartsName(c)) {
            qsizetype end = i;
            while (end < sql.size() && InName(sql.at(end))) ++end;
            const QString word = sql.mid(i, end - i);
            const QString upper = word.toUpper();
            // Looks past spaces to see whether PRECISION follows, which ServerType needs for
            // DOUBLE.
            qsizetype next = end;
            while (next < sql.size() && sql.at(next).isSpace()) ++next;
            const bool precisionFollows =
                QStringView(sql).mid(next, 9).compare(u"PRECISION", Qt::CaseInsensitive) == 0;
            const QString type = ServerType(upper, precisionFollows);
            // Example: CREATE TABLE t (Name DATETIME) becomes CREATE TABLE "t" ("Name"
            // TIMESTAMP(0)).
            if (!type.isEmpty())
                out += type;
            else if (upper == u"LIKE")
                out += QStringLiteral("ILIKE");
            else if (IsSqlWord(upper))
                out += word;
            else
                out += QuoteIdentifier(word);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace

QString TranslateSql(const QString& sql, Backend backend) {
    if (backend == Backend::Postgres) return TranslateForServer(sql);
    // For SQLite only #...# date literals change, and only outside quotes and brackets; a
    // statement without any # is returned as it is.
    if (!sql.contains(u'#')) return sql;
    QString out;
    out.reserve(sql.size());
    QChar quote;  // inside '...', "..." or [...]
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            out += c;
            // The matching closing mark ends the quoted run; for a bracket that mark is ].
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'[') {
            quote = u']';
        } else if (c == u'#') {
            const qsizetype end = sql.indexOf(u'#', i + 1);
            // A #...# whose inside StoredLiteral can read becomes '...' in stored form; otherwise
            // the # is copied as ordinary text.
            if (end > i) {
                const QString literal = StoredLiteral(sql.mid(i + 1, end - i - 1));
                if (!literal.isEmpty()) {
                    out += u'\'' + literal + u'\'';
                    i = end;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

// ---------------------------------------------------------------------------

namespace {

// The SQL function registered as kFoldWidthFunction: NULL gives NULL, anything else gives
// FoldWidth of its text read as UTF-16.
void FoldWidthSql(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const void* text = sqlite3_value_text16(argv[0]);
    const int bytes = sqlite3_value_bytes16(argv[0]);
    // Read in place: the text is copied only when something folds.
    const QString in = QString::fromRawData(reinterpret_cast<const QChar*>(text), bytes / 2);
    const QString folded = FoldWidth(in);
    // When folding changed nothing, the original value is returned, which spares copying the text
    // back into the engine.
    if (folded.isSharedWith(in) || folded.constData() == in.constData())
        sqlite3_result_value(context, argv[0]);
    else
        sqlite3_result_text16(context, folded.utf16(), int(folded.size() * 2), SQLITE_TRANSIENT);
}

// Registers the width-folding function on SQLite connections; connections through other drivers
// are left as they are and count as success.
bool AddSqlFunctions(const QSqlDatabase& db, Error* error) {
    const QVariant h = db.driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0) return true;
    sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
    // Marked deterministic, so the engine may use it in index expressions and reuse results for
    // the same input.
    if (sqlite3_create_function_v2(handle, kFoldWidthFunction, 1,
                                   SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, FoldWidthSql,
                                   nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    SetError(error, -1, QString::fromUtf8(sqlite3_errmsg(handle)));
    return false;
}

}  // namespace

// Each Connection gets a distinct Qt connection name from a process-wide atomic counter, so
// several can be open at once.
Connection::Connection() {
    static QAtomicInt counter;
    name_ = QStringLiteral("qlt-connection-%1").arg(counter.fetchAndAddRelaxed(1));
}

Connection::~Connection() { close(); }

// Opens an existing SQLite file. close() runs first, so any failure leaves the object closed, and
// the file must exist and start with the SQLite header before the driver touches it.
bool Connection::open(const QString& path, Error* error) {
    close();
    QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        SetError(error, kErrFileNotFound,
                 QStringLiteral("ファイル '%1' が見つかりません。").arg(info.absoluteFilePath()));
        return false;
    }
    // The engine would happily treat any file as an empty database; refuse
    // what is not one of ours instead of writing into it.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        SetError(error, f.error(),
                 QStringLiteral("ファイル '%1' を開けません。%2")
                     .arg(info.absoluteFilePath(), f.errorString()));
        return false;
    }
    const QByteArray header = f.read(16);
    f.close();
    // The comparison includes the trailing NUL, so only the 16 header bytes of a SQLite 3 file
    // match; an empty or short file fails here.
    if (header != QByteArray("SQLite format 3\0", 16)) {
        SetError(error, kErrNotADatabase,
                 QStringLiteral("ファイル '%1' はデータベースの形式として認識できません。")
                     .arg(info.absoluteFilePath()));
        return false;
    }
    {
        // The inner scope makes the local QSqlDatabase handle die before removeDatabase runs; on
        // failure every handle is dropped first for the same reason.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        // Waits up to five seconds for a lock held by another process before a statement fails as
        // busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            SetSqlError(error, db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name_);
            return false;
        }
        // q holds the connection too, so it is reset before the database is closed and removed on
        // failure.
        QSqlQuery q(db);
        // Reading the schema proves the file is not damaged.
        if (!q.exec(QStringLiteral("PRAGMA foreign_keys=OFF")) ||
            !q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
            SetSqlError(error, q.lastError());
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name_);
            return false;
        }
        // Write-ahead logging lets the window and a scheduled receive run
        // read while the other writes; every commit still reaches the disk.
        // A file on a medium without shared memory keeps its journal mode.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        if (!AddSqlFunctions(db, error)) {
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name_);
            return false;
        }
    }
    // State is set only after every step has succeeded, so isOpen stays false on any failure.
    path_ = path;
    backend_ = Backend::Sqlite;
    open_ = true;
    return true;
}

// Connects to the PostgreSQL database the url names and makes schema the search path; url,
// password and schema are kept only on success. allowMissingSchema skips the check that the schema
// exists.
bool Connection::openUrl(const QString& url, const QString& schema, Error* error,
                         const QString& password, bool allowMissingSchema) {
    close();
    DatabaseUrl target;
    if (!ParseDatabaseUrl(url, &target, error)) return false;
    // Without the Qt PostgreSQL driver plugin the user is told which package to install.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        SetError(error, -1,
                 QStringLiteral("PostgreSQL のドライバがありません（libqt6sql6-psql をインストール"
                                "してください）。"));
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setHostName(target.host);
        if (target.port > 0) db.setPort(target.port);
        db.setUserName(target.user);
        db.setDatabaseName(target.name);
        if (!password.isEmpty()) db.setPassword(password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=Quillet"));
        if (!db.open()) {
            const QSqlError e = db.lastError();
            // The message shows the url only through RedactedUrl, followed by the server's own
            // text.
            SetError(error, IsPasswordMissing(e) ? kErrPasswordNeeded : -1,
                     QStringLiteral("データベース '%1' に接続できません。%2")
                         .arg(RedactedUrl(url), e.databaseText().trimmed()));
        } else {
            QSqlQuery q(db);
            // The schema name is quoted so its case and any character survive in SET search_path.
            const QString quoted = QuoteIdentifier(schema);
            ok = q.exec(QStringLiteral("SET search_path TO %1").arg(quoted)) &&
                 q.exec(QStringLiteral("SET client_min_messages TO warning"));
            if (!ok) SetSqlError(error, q.lastError());
            if (ok && !allowMissingSchema) {
                // A schema missing from the search path leaves no current schema.
                ok = q.exec(QStringLiteral("SELECT current_schema()")) && q.next() &&
                     !q.value(0).isNull();
                if (!ok)
                    SetError(error, kErrFileNotFound,
                             QStringLiteral("データベース '%1' にスキーマ '%2' がありません"
                                            "（qlt-createdb --database で作成してください）。")
                                 .arg(RedactedUrl(url), schema));
            }
            // The search's width folding, made once per schema; without the
            // right to create it only folded searches fail, with the server's word.
            if (ok &&
                q.exec(QStringLiteral("SELECT current_schema() IS NOT NULL AND NOT EXISTS "
                                      "(SELECT 1 FROM pg_proc WHERE proname = '%1' AND "
                                      "pronamespace = to_regnamespace(current_schema()))")
                           .arg(QLatin1String(kFoldWidthFunction))) &&
                q.next() && q.value(0).toBool())
                q.exec(FoldWidthServerFunction());
            // q is released before db leaves scope, so removeDatabase below finds no live query.
            q = QSqlQuery();
            if (!ok) db.close();
        }
    }
    if (!ok) {
        QSqlDatabase::removeDatabase(name_);
        return false;
    }
    url_ = url;
    password_ = password;
    schema_ = schema;
    backend_ = Backend::Postgres;
    open_ = true;
    return true;
}

// Rolls back an open transaction before closing, then drops the named connection and clears all
// state; calling it on a closed object returns at once.
void Connection::close() {
    if (!open_ && !QSqlDatabase::contains(name_)) return;
    {
        // Passing false fetches the named connection without opening it again.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen()) {
            if (inTransaction_) db.rollback();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name_);
    path_.clear();
    url_.clear();
    schema_.clear();
    password_.clear();
    open_ = false;
    inTransaction_ = false;
}

bool Connection::isOpen() const { return open_; }

// Returns the named connection without opening it; callers check isOpen first.
QSqlDatabase Connection::database() const { return QSqlDatabase::database(name_, false); }

// Runs one statement with params; rowsAffected, when given, gets the driver's count.
bool Connection::execute(const QString& sql, const QVariantList& params, Error* error,
                         int* rowsAffected) {
    if (!isOpen()) {
        SetError(error, -1, QStringLiteral("データベースが開かれていません。"));
        return false;
    }
    QSqlQuery q(database());
    if (!BindAndExec(q, sql, params, error, backend_)) return false;
    if (rowsAffected) *rowsAffected = q.numRowsAffected();
    return true;
}

bool Connection::beginTrans(Error* error) {
    if (!isOpen()) {
        SetError(error, -1, QStringLiteral("データベースが開かれていません。"));
        return false;
    }
    // Only one transaction at a time: a second beginTrans fails instead of nesting.
    if (inTransaction_) {
        SetError(error, -1, QStringLiteral("トランザクションは既に開始されています。"));
        return false;
    }
    QSqlDatabase db = database();
    if (!db.transaction()) {
        SetSqlError(error, db.lastError());
        return false;
    }
    inTransaction_ = true;
    return true;
}

bool Connection::commitTrans(Error* error) {
    if (!inTransaction_) {
        SetError(error, -1, QStringLiteral("トランザクションが開始されていません。"));
        return false;
    }
    QSqlDatabase db = database();
    if (!db.commit()) {
        SetSqlError(error, db.lastError());
        return false;
    }
    inTransaction_ = false;
    return true;
}

// For SQLite this asks the engine whether it is outside autocommit, which also sees a BEGIN sent
// through execute; other drivers fall back to the flag kept by beginTrans.
bool Connection::engineInTransaction() const {
    const QVariant h = isOpen() ? database().driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0) return inTransaction_;
    sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
    return handle && sqlite3_get_autocommit(handle) == 0;
}

bool Connection::rollbackTrans(Error* error) {
    if (!inTransaction_) {
        SetError(error, -1, QStringLiteral("トランザクションが開始されていません。"));
        return false;
    }
    QSqlDatabase db = database();
    // The flag is cleared before the rollback, so even a failed rollback leaves the object out of
    // its transaction.
    inTransaction_ = false;
    if (!db.rollback()) {
        SetSqlError(error, db.lastError());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

struct Recordset::Impl {
    // The Connection read through; null means the recordset is closed.
    Connection* connection = nullptr;
    Cursor cursor = Cursor::ForwardOnly;
    QList<FieldInfo> fields;
    // Forward-only
    std::unique_ptr<QSqlQuery> query;
    // The forward-only position: atEnd once next() has found no further row.
    bool atEnd = true;
    bool beforeStart = false;
    // Keyset
    QString table;
    struct Row {
        QVariant rowid;  // the file's rowid, or the server's ctid
        QVector<QVariant> values;
    };
    // The keyset rows are copied in full at open; current indexes them and equals rows.size() at
    // eof.
    QVector<Row> rows;
    int current = 0;
    // While editing, edit holds a copy of the current row, or a blank row when adding, with
    // changes not yet written.
    bool editing = false;
    // Set when the forward-only query had no first row; bof reports it.
    bool emptyResult = false;
    // The current row was deleted; the next move lands on the row after it.
    bool deletedCurrent = false;
    bool adding = false;
    Row edit;
    // The columns setValue changed; update writes only these.
    QVector<bool> touched;

    // Returns column i from the pending edit, then the live forward-only row, then the keyset row,
    // in that order. An out-of-range index, eof or a just-deleted row gives an invalid QVariant.
    QVariant get(int i) const {
        if (i < 0 || i >= fields.size() || deletedCurrent) return QVariant();
        if (editing) return edit.values.value(i);
        if (cursor == Cursor::ForwardOnly) {
            if (atEnd || !query) return QVariant();
            return ReadValue(query->value(i), fields[i]);
        }
        if (current < 0 || current >= rows.size()) return QVariant();
        return rows[current].values.value(i);
    }

    bool server() const { return connection->backend() == Backend::Postgres; }
    // SQLite's rowid, or the server's ctid, is how a single row is reloaded, updated and deleted.
    QString rowKey() const { return server() ? QStringLiteral("ctid") : QStringLiteral("rowid"); }

    // Rereads one row by its key into out; a key that matches nothing reports no current record.
    bool loadRow(const QVariant& rowid, Row* out, Error* error) {
        QSqlQuery q(connection->database());
        q.setForwardOnly(true);
        const QString sql =
            QStringLiteral("SELECT %2, * FROM %1 WHERE %2=?").arg(QuoteIdentifier(table), rowKey());
        if (!q.prepare(sql)) return SetSqlError(error, q.lastError()), false;
        q.addBindValue(rowid);
        if (!q.exec()) return SetSqlError(error, q.lastError()), false;
        if (!q.next()) {
            SetError(error, kErrNoCurrentRecord, QStringLiteral("カレント レコードがありません。"));
            return false;
        }
        out->rowid = q.value(0);
        out->values.resize(fields.size());
        for (int i = 0; i < fields.size(); ++i)
            out->values[i] = ReadValue(q.value(i + 1), fields[i]);
        return true;
    }
};

Recordset::Recordset() : d(std::make_unique<Impl>()) {}
Recordset::~Recordset() { close(); }

// A forward-only cursor keeps a live query and stands on its first row after open. A keyset cursor
// accepts only SELECT * FROM table followed by anything, reads every row at once with its row key
// put in front, and can then be edited.
bool Recordset::open(Connection& c, const QString& sql, const QVariantList& params, Cursor cursor,
                     Error* error) {
    close();
    if (!c.isOpen()) {
        SetError(error, -1, QStringLiteral("データベースが開かれていません。"));
        return false;
    }
    d->connection = &c;
    d->cursor = cursor;
    if (cursor == Cursor::ForwardOnly) {
        d->query = std::make_unique<QSqlQuery>(c.database());
        d->query->setForwardOnly(true);
        if (!BindAndExec(*d->query, sql, params, error, c.backend())) {
            close();
            return false;
        }
        d->fields = FieldsOf(*d->query, 0);
        // Fetching the first row here lets eof() answer before any move.
        d->atEnd = !d->query->next();
        d->emptyResult = d->atEnd;
        return true;
    }

    // Captures the table name, whether double-quoted with doubled quotes, bracketed, or bare up to
    // a space or semicolon, and the rest of the statement, such as WHERE or ORDER BY, as written.
    static const QRegularExpression shape(
        QStringLiteral(
            "^\\s*SELECT\\s+\\*\\s+FROM\\s+(\"(?:[^\"]|\"\")+\"|\\[[^\\]]+\\]|[^\\s;]+)(.*)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const auto m = shape.match(sql);
    if (!m.hasMatch()) {
        SetError(error, kErrNotUpdatable,
                 QStringLiteral("この SQL からは更新可能なレコードセットを開けません。"));
        close();
        return false;
    }
    QString table = m.captured(1);
    // Unquotes the name: "a""b" becomes a"b and [x y] becomes x y.
    if (table.startsWith(u'"'))
        table =
            table.mid(1, table.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    else if (table.startsWith(u'['))
        table = table.mid(1, table.size() - 2);
    d->table = table;
    QSqlQuery q(c.database());
    q.setForwardOnly(true);
    // On a server, rows read for change inside a transaction are locked, so
    // two users cannot both change what each of them read (the ID counter).
    const bool lock = d->server() && c.inTransaction();
    // The table text and the tail are reused as written, so TranslateSql still sees the original
    // quoting and any #date# literals.
    if (!BindAndExec(q,
                     QStringLiteral("SELECT ") + d->rowKey() + QStringLiteral(", * FROM ") +
                         m.captured(1) + m.captured(2) +
                         (lock ? QStringLiteral(" FOR UPDATE") : QString()),
                     params, error, c.backend())) {
        close();
        return false;
    }
    d->fields = FieldsOf(q, 1);
    while (q.next()) {
        Impl::Row row;
        row.rowid = q.value(0);
        row.values.resize(d->fields.size());
        for (int i = 0; i < d->fields.size(); ++i)
            row.values[i] = ReadValue(q.value(i + 1), d->fields[i]);
        d->rows.append(std::move(row));
    }
    // On an empty result current 0 already equals rows.size(), so eof() is true at once.
    d->current = 0;
    return true;
}

// Leaves the recordset ready for another open; edit and touched are overwritten by the next addNew
// or setValue.
void Recordset::close() {
    d->query.reset();
    d->connection = nullptr;
    d->fields.clear();
    d->rows.clear();
    d->current = 0;
    d->deletedCurrent = d->emptyResult = false;
    d->atEnd = true;
    d->editing = d->adding = false;
}

bool Recordset::isOpen() const { return d->connection != nullptr; }

// A closed recordset reports both eof and bof.
bool Recordset::eof() const {
    if (!isOpen()) return true;
    if (d->cursor == Cursor::ForwardOnly) return d->atEnd;
    return d->current >= d->rows.size();
}

bool Recordset::bof() const {
    if (!isOpen()) return true;
    // Forward-only bof is true only for an empty result, because the cursor stands on its first
    // row right after open.
    if (d->cursor == Cursor::ForwardOnly) return d->emptyResult;
    return d->rows.isEmpty() || d->current < 0;
}

bool Recordset::moveNext(Error* error) {
    // After remove() the later rows shift down, so the row after the deleted one is already at
    // current; this move only clears the flag.
    if (d->deletedCurrent) {
        d->deletedCurrent = false;
        return true;
    }
    // Moving on stores a pending change instead of losing it.
    if (d->editing && !update(error)) return false;
    if (eof()) {
        SetError(error, kErrNoCurrentRecord, QStringLiteral("カレント レコードがありません。"));
        return false;
    }
    if (d->cursor == Cursor::ForwardOnly) {
        d->atEnd = !d->query->next();
    } else {
        d->editing = d->adding = false;
        ++d->current;
    }
    return true;
}

// Only keyset cursors can go back; a pending edit is dropped here, not written.
bool Recordset::moveFirst(Error* error) {
    if (d->cursor == Cursor::ForwardOnly) {
        SetError(error, kErrNotUpdatable,
                 QStringLiteral("前方スクロール専用のレコードセットです。"));
        return false;
    }
    d->editing = d->adding = false;
    d->current = 0;
    d->deletedCurrent = false;
    return true;
}

int Recordset::recordCount() const {
    // Forward-only gives -1, because its rows are not counted until read.
    return d->cursor == Cursor::Keyset ? int(d->rows.size()) : -1;
}

int Recordset::fieldCount() const { return int(d->fields.size()); }

const FieldInfo& Recordset::field(int index) const {
    static const FieldInfo none;
    // An out-of-range index yields a shared default FieldInfo instead of failing.
    return index >= 0 && index < d->fields.size() ? d->fields[index] : none;
}

int Recordset::fieldIndex(const QString& name) const {
    // Ignores case and searches linearly; when names differ only in case, the first match wins.
    for (int i = 0; i < d->fields.size(); ++i)
        if (d->fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QVariant Recordset::value(int index) const { return d->get(index); }
QVariant Recordset::storedValue(int index) const {
    // For a live forward-only row this returns the driver's value without ReadValue, so date text
    // stays text and server dates are turned back into stored text; every other case matches
    // value().
    if (d->cursor == Cursor::ForwardOnly && !d->editing && !d->deletedCurrent && !d->atEnd &&
        d->query && index >= 0 && index < d->fields.size()) {
        QVariant raw = d->query->value(index);
        // A server hands dates over converted; give them their stored text.
        if (raw.metaType().id() == QMetaType::QDateTime && !raw.isNull())
            return DateTimeToStored(ReadValue(raw, d->fields[index]).toDateTime());
        return raw;
    }
    return d->get(index);
}
QVariant Recordset::value(const QString& name) const { return d->get(fieldIndex(name)); }

// Starts a blank row with no column touched; update inserts only the touched columns, so the
// others get the table's defaults.
bool Recordset::addNew(Error* error) {
    if (!isOpen() || d->cursor != Cursor::Keyset) {
        SetError(error, kErrNotUpdatable, QStringLiteral("このレコードセットは更新できません。"));
        return false;
    }
    d->editing = d->adding = true;
    d->deletedCurrent = false;
    d->edit = Impl::Row{};
    d->edit.values.resize(d->fields.size());
    d->touched.fill(false, d->fields.size());
    return true;
}

// The first setValue on a row copies it into edit, and later calls change that copy. A value
// CheckFits refuses leaves the edit as it was and sets error.
bool Recordset::setValue(int index, const QVariant& v, Error* error) {
    if (!isOpen() || d->cursor != Cursor::Keyset) {
        SetError(error, kErrNotUpdatable, QStringLiteral("このレコードセットは更新できません。"));
        return false;
    }
    if (index < 0 || index >= d->fields.size()) {
        SetError(error, kErrItemNotFound,
                 QStringLiteral(
                     "要求された名前、または序数に対応する項目がコレクションで見つかりません。"));
        return false;
    }
    if (!d->editing) {
        if (eof()) {
            SetError(error, kErrNoCurrentRecord, QStringLiteral("カレント レコードがありません。"));
            return false;
        }
        d->editing = true;
        d->adding = false;
        d->edit = d->rows[d->current];
        d->touched.fill(false, d->fields.size());
    }
    if (!CheckFits(d->fields[index], v, error)) return false;
    d->edit.values[index] = NormalizedForColumn(d->fields[index], v);
    d->touched[index] = true;
    return true;
}

bool Recordset::setValue(const QString& name, const QVariant& v, Error* error) {
    const int i = fieldIndex(name);
    if (i < 0) {
        SetError(error, kErrItemNotFound,
                 QStringLiteral("項目 '%1' はこのコレクションにありません。").arg(name));
        return false;
    }
    return setValue(i, v, error);
}

// Writes the pending edit. A new row becomes an INSERT, using DEFAULT VALUES when nothing was set;
// a changed row becomes an UPDATE of the touched columns by row key. The row is then read again so
// values the engine filled in become visible. With no edit pending it succeeds without doing
// anything.
bool Recordset::update(Error* error) {
    if (!d->editing) return true;
    QStringList names, marks;
    QVariantList params;
    for (int i = 0; i < d->fields.size(); ++i) {
        if (!d->touched[i]) continue;
        names << QuoteIdentifier(d->fields[i].name);
        marks << QStringLiteral("?");
        params << StoredValue(d->edit.values[i]);
    }
    QSqlQuery q(d->connection->database());
    const QString table = QuoteIdentifier(d->table);
    QString sql;
    if (d->adding) {
        sql = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
                              : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(table, names.join(u','), marks.join(u','));
    } else {
        // An edit that touched nothing ends without a statement.
        if (names.isEmpty()) return d->editing = false, true;
        QStringList sets;
        for (const QString& n : names) sets << n + QStringLiteral("=?");
        sql =
            QStringLiteral("UPDATE %1 SET %2 WHERE %3=?").arg(table, sets.join(u','), d->rowKey());
        params << d->edit.rowid;
    }
    // A server moves a row when it changes: its new place comes back.
    if (d->server()) sql += QStringLiteral(" RETURNING ctid");
    if (!q.prepare(TranslateSql(sql, d->connection->backend())))
        return SetSqlError(error, q.lastError()), false;
    for (const QVariant& p : params) q.addBindValue(p);
    if (!q.exec()) return SetSqlError(error, q.lastError()), false;
    QVariant rowid;
    if (d->server()) {
        // No returned row means the UPDATE matched no ctid, because someone changed or deleted the
        // row after it was read.
        if (!q.next()) return RowChanged(error), false;
        rowid = q.value(0);
    } else {
        // SQLite keeps a row's rowid on update, so only an insert needs the new id.
        rowid = d->adding ? q.lastInsertId() : d->edit.rowid;
    }

    // Read the row back so engine-assigned values (the ID) are visible.
    Impl::Row fresh;
    if (!d->loadRow(rowid, &fresh, error)) return false;
    if (d->adding) {
        // A new row is appended to the keyset and becomes current.
        d->rows.append(fresh);
        d->current = int(d->rows.size()) - 1;
    } else {
        d->rows[d->current] = fresh;
    }
    d->editing = d->adding = false;
    return true;
}

// Drops the pending edit; the stored row and the keyset stay as they were.
bool Recordset::cancelUpdate() {
    d->editing = d->adding = false;
    return true;
}

// Deletes the current row by its key and removes it from the keyset, which leaves current on the
// following row.
bool Recordset::remove(Error* error) {
    if (!isOpen() || d->cursor != Cursor::Keyset || eof()) {
        SetError(error, kErrNoCurrentRecord, QStringLiteral("カレント レコードがありません。"));
        return false;
    }
    QSqlQuery q(d->connection->database());
    if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=?")
                       .arg(QuoteIdentifier(d->table), d->rowKey())))
        return SetSqlError(error, q.lastError()), false;
    q.addBindValue(d->rows[d->current].rowid);
    if (!q.exec()) return SetSqlError(error, q.lastError()), false;
    // On the server a zero count means the ctid no longer names the row; the SQLite count is not
    // checked.
    if (d->server() && q.numRowsAffected() == 0) return RowChanged(error), false;
    d->rows.removeAt(d->current);
    d->editing = d->adding = false;
    d->deletedCurrent = true;
    return true;
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

struct TextRows::Impl {
    QList<FieldInfo> fields;
    // The SQLite path: a statement of our own on the connection's handle.
    sqlite3* handle = nullptr;
    // The statement belongs to this Impl and is finalized in ~Impl; finalizing a null statement
    // does nothing.
    sqlite3_stmt* stmt = nullptr;
    // Any other driver.
    Recordset rs;
    // Whether next() has run once; the recordset path needs it because open already fetched the
    // first row.
    bool started = false;

    ~Impl() { sqlite3_finalize(stmt); }

    // SQLite reports integers and floats apart; integers stay qlonglong so large ids keep all
    // their digits.
    static QVariant Number(sqlite3_stmt* st, int i) {
        return sqlite3_column_type(st, i) == SQLITE_INTEGER
                   ? QVariant(qlonglong(sqlite3_column_int64(st, i)))
                   : QVariant(sqlite3_column_double(st, i));
    }

    // Reads the last message on the shared handle; an empty message falls back to the statement
    // text, and a zero code falls back to -1.
    void fail(Error* error, const QString& sql) const {
        QString text = QString::fromUtf8(sqlite3_errmsg(handle));
        if (text.trimmed().isEmpty()) text = sql;
        SetError(error, sqlite3_errcode(handle) ? sqlite3_errcode(handle) : -1, text);
    }

    // Binds params by position from 1 after StoredValue, so dates arrive as text and bools as
    // integers. Text is bound as UTF-16, and the engine copies text and blobs (SQLITE_TRANSIENT).
    bool bind(const QVariantList& params, Error* error, const QString& sql) {
        for (int i = 0; i < params.size(); ++i) {
            const QVariant v = StoredValue(params[i]);
            int rc = SQLITE_OK;
            if (v.isNull()) {
                rc = sqlite3_bind_null(stmt, i + 1);
            } else {
                switch (v.metaType().id()) {
                    case QMetaType::Int:
                    case QMetaType::UInt:
                    case QMetaType::LongLong:
                    case QMetaType::Long:
                    case QMetaType::Short:
                        rc = sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
                        break;
                    case QMetaType::Double:
                    case QMetaType::Float:
                        rc = sqlite3_bind_double(stmt, i + 1, v.toDouble());
                        break;
                    case QMetaType::QByteArray: {
                        const QByteArray b = v.toByteArray();
                        rc = sqlite3_bind_blob(stmt, i + 1, b.constData(), int(b.size()),
                                               SQLITE_TRANSIENT);
                        break;
                    }
                    default: {
                        const QString t = v.toString();
                        rc = sqlite3_bind_text16(stmt, i + 1, t.utf16(), int(t.size() * 2),
                                                 SQLITE_TRANSIENT);
                    }
                }
            }
            if (rc != SQLITE_OK) {
                fail(error, sql);
                return false;
            }
        }
        return true;
    }
};

TextRows::TextRows() : d(std::make_unique<Impl>()) {}
TextRows::~TextRows() = default;

// Reopening replaces Impl, which finalizes any earlier statement. On SQLite the statement is
// prepared straight on the connection's handle; any other driver goes through a forward-only
// Recordset.
bool TextRows::open(Connection& c, const QString& sql, const QVariantList& params, Error* error) {
    d = std::make_unique<Impl>();
    if (!c.isOpen()) {
        SetError(error, -1, QStringLiteral("データベースが開かれていません。"));
        return false;
    }
    const QVariant h = c.database().driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return d->rs.open(c, sql, params, Recordset::Cursor::ForwardOnly, error);
    d->handle = *static_cast<sqlite3* const*>(h.constData());
    const QString translated = TranslateSql(sql);
    // The length is given in bytes, two per UTF-16 unit.
    if (sqlite3_prepare16_v2(d->handle, translated.utf16(), int(translated.size() * 2), &d->stmt,
                             nullptr) != SQLITE_OK) {
        d->fail(error, sql);
        return false;
    }
    if (!d->bind(params, error, sql)) return false;
    // Column names and declared types are known right after prepare, before the first step.
    const int n = sqlite3_column_count(d->stmt);
    for (int i = 0; i < n; ++i) {
        const char* declared = sqlite3_column_decltype(d->stmt, i);
        d->fields.append(FieldFromDeclaredType(QString::fromUtf8(sqlite3_column_name(d->stmt, i)),
                                               declared ? QString::fromUtf8(declared) : QString()));
    }
    return true;
}

int TextRows::fieldCount() const { return d->stmt ? int(d->fields.size()) : d->rs.fieldCount(); }

const FieldInfo& TextRows::field(int index) const {
    return d->stmt ? d->fields[index] : d->rs.field(index);
}

// Moves to the next row and says whether there is one; call it once before reading the first row.
// On SQLite, false with no error means the rows are done, and false with an error means the step
// failed.
bool TextRows::next(Error* error) {
    if (!d->stmt) {
        // The recordset already stands on its first row.
        if (d->started && !d->rs.moveNext(error)) return false;
        d->started = true;
        return d->rs.isOpen() && !d->rs.eof();
    }
    const int rc = sqlite3_step(d->stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) d->fail(error, QString());
    return false;
}

bool TextRows::isNull(int index) const {
    return d->stmt ? sqlite3_column_type(d->stmt, index) == SQLITE_NULL
                   : d->rs.storedValue(index).isNull();
}

bool TextRows::isText(int index) const {
    return d->stmt ? sqlite3_column_type(d->stmt, index) == SQLITE_TEXT
                   : d->rs.storedValue(index).metaType().id() == QMetaType::QString;
}

// Appends the cell's text to buffer; a cell that is not text goes through text().
void TextRows::appendText(int index, QString* buffer) const {
    if (!d->stmt || sqlite3_column_type(d->stmt, index) != SQLITE_TEXT) {
        buffer->append(text(index));
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(d->stmt, index));
    const int size = sqlite3_column_bytes(d->stmt, index);
    // UTF-8 never takes fewer bytes than UTF-16 code units, so the cell fits;
    // decoding straight into the buffer spares a string per cell.
    const qsizetype at = buffer->size();
    // Grows by the byte count as an upper bound, then truncates to what the decoder wrote.
    // Example: a cell of 6 UTF-8 bytes holding two kana reserves 6 units and keeps 2.
    buffer->resize(at + size);
    // A stateless decoder treats each cell on its own, with no carry-over between cells.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QChar* end = utf8.appendToBuffer(buffer->data() + at, QByteArrayView(bytes, size));
    buffer->truncate(end - buffer->constData());
}

// Text cells decode from UTF-8 directly; numbers, blobs and NULL go through storedValue, so NULL
// becomes an empty string.
QString TextRows::text(int index) const {
    if (d->stmt && sqlite3_column_type(d->stmt, index) == SQLITE_TEXT)
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(d->stmt, index)),
                                 sqlite3_column_bytes(d->stmt, index));
    return storedValue(index).toString();
}

QVariant TextRows::storedValue(int index) const {
    if (!d->stmt) return d->rs.storedValue(index);
    switch (sqlite3_column_type(d->stmt, index)) {
        case SQLITE_NULL:
            return QVariant();
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return Impl::Number(d->stmt, index);
        case SQLITE_BLOB:
            return QByteArray(static_cast<const char*>(sqlite3_column_blob(d->stmt, index)),
                              sqlite3_column_bytes(d->stmt, index));
        default:
            return text(index);
    }
}

// Lists tables and views, ordered by oid on the server and by rowid in sqlite_master for a file.
// SQLite's own sqlite_ tables are reported as SYSTEM TABLE.
bool Catalog::tables(QList<TableInfo>* out, Error* error) const {
    out->clear();
    if (c_.backend() == Backend::Postgres) {
        QSqlQuery q(c_.database());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral(
                "SELECT c.relname, CASE c.relkind WHEN 'v' THEN 'VIEW' ELSE 'TABLE' END "
                "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                "WHERE n.nspname = current_schema() AND c.relkind IN ('r','p','v') "
                "ORDER BY c.oid")))
            return SetSqlError(error, q.lastError()), false;
        while (q.next()) out->append({q.value(0).toString(), q.value(1).toString()});
        return true;
    }
    Recordset rs;
    if (!rs.open(c_,
                 QStringLiteral("SELECT name, type FROM sqlite_master WHERE type IN "
                                "('table','view') ORDER BY rowid"),
                 error))
        return false;
    for (; !rs.eof(); rs.moveNext()) {
        const QString name = rs.value(0).toString();
        QString type = rs.value(1).toString().toUpper();
        if (name.startsWith(QStringLiteral("sqlite_"), Qt::CaseInsensitive))
            type = QStringLiteral("SYSTEM TABLE");
        out->append({name, type});
    }
    return true;
}

// Takes the types from an empty SELECT * result (WHERE 1=0 reads no rows), then fills nullable
// from the catalog; a failing catalog query leaves nullable at its default and still returns true.
bool Catalog::columns(const QString& table, QList<FieldInfo>* out, Error* error) const {
    out->clear();
    Recordset rs;
    if (!rs.open(c_, QStringLiteral("SELECT * FROM %1 WHERE 1=0").arg(QuoteIdentifier(table)),
                 error))
        return false;
    for (int i = 0; i < rs.fieldCount(); ++i) out->append(rs.field(i));
    QSqlQuery q(c_.database());
    if (c_.backend() == Backend::Postgres) {
        q.prepare(
            QStringLiteral("SELECT attnotnull FROM pg_attribute WHERE attrelid = "
                           "CAST(? AS regclass) AND attnum > 0 AND NOT attisdropped "
                           "ORDER BY attnum"));
        // CAST(? AS regclass) resolves the quoted name through the search path, that is in the
        // connection's schema.
        q.addBindValue(QuoteIdentifier(table));
        if (q.exec())
            for (int i = 0; q.next() && i < out->size(); ++i)
                (*out)[i].nullable = !q.value(0).toBool();
    } else if (q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QuoteIdentifier(table)))) {
        while (q.next()) {
            const int cid = q.value(0).toInt();
            if (cid >= 0 && cid < out->size()) (*out)[cid].nullable = q.value(3).toInt() == 0;
        }
    }
    return true;
}

bool Catalog::columnNames(const QString& table, QStringList* out, Error* error) const {
    out->clear();
    QList<FieldInfo> fields;
    if (!columns(table, &fields, error)) return false;
    for (const FieldInfo& f : fields) out->append(f.name);
    return true;
}

// Builds CREATE TABLE from fields with DeclaredType. The column whose name matches primaryKey,
// ignoring case, is forced NOT NULL and becomes the key, and a primaryKey that matches no column
// adds no key.
bool Catalog::createTable(const QString& name, const QList<FieldInfo>& columns, Error* error,
                          const QString& primaryKey) {
    QStringList defs;
    bool hasKey = false;
    for (const FieldInfo& f : columns) {
        QString def = QuoteIdentifier(f.name) + u' ' + DeclaredType(f.type, f.definedSize);
        const bool isKey =
            !primaryKey.isEmpty() && f.name.compare(primaryKey, Qt::CaseInsensitive) == 0;
        hasKey = hasKey || isKey;
        if (!f.nullable || isKey) def += QStringLiteral(" NOT NULL");
        defs << def;
    }
    // Constraint names are per schema on a server: it names the key itself.
    if (hasKey && c_.backend() == Backend::Postgres)
        defs << QStringLiteral("PRIMARY KEY (%1)").arg(QuoteIdentifier(primaryKey));
    else if (hasKey)
        defs << QStringLiteral("CONSTRAINT \"P1\" PRIMARY KEY (%1)")
                    .arg(QuoteIdentifier(primaryKey));
    return c_.execute(QStringLiteral("CREATE TABLE %1 (%2)")
                          .arg(QuoteIdentifier(name), defs.join(QStringLiteral(", "))),
                      {}, error);
}

// Both names are quoted, so case and spaces survive the rename.
bool Catalog::renameTable(const QString& from, const QString& to, Error* error) {
    return c_.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                          .arg(QuoteIdentifier(from), QuoteIdentifier(to)),
                      {}, error);
}

bool Catalog::dropTable(const QString& name, Error* error) {
    return c_.execute(QStringLiteral("DROP TABLE %1").arg(QuoteIdentifier(name)), {}, error);
}

// Flushes a file's data to disk with fsync through a read-only descriptor; the descriptor is
// closed on every path, and errno with its message becomes the error.
bool SyncToDisk(const QString& path, Error* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        SetError(error, err, QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    ::close(fd);
    return true;
}

// Writes a compacted copy of source to destination with VACUUM INTO; an existing destination is
// refused before anything opens. A failed copy or sync removes the destination file.
bool CompactDatabase(const QString& source, const QString& destination, Error* error) {
    if (QFileInfo::exists(destination)) {
        SetError(error, kErrFileExists,
                 QStringLiteral("ファイル '%1' は既に存在します。").arg(destination));
        return false;
    }
    Connection c;
    if (!c.open(source, error)) return false;
    bool ok = c.execute(QStringLiteral("VACUUM INTO ?"),
                        {QFileInfo(destination).absoluteFilePath()}, error);
    c.close();
    if (ok) ok = SyncToDisk(destination, error);
    if (!ok) QFile::remove(destination);
    return ok;
}

}  // namespace qlt::db
