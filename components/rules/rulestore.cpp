/*
 * Reads and writes the 項目振分 rules of one data table in the control database, and lists the data
 * table's columns and the table's mail types. addMissing() and write() begin a TransactionGuard
 * and open the mail type's rules with a keyset cursor, so that records can be added or updated in
 * place. On any failure they return before commit() is reached. rules() reads the same query
 * forward-only and then lays the 表記ゆれ flags from 項目振分オプション over the result. write() replaces those
 * flags by deleting the old option record and inserting a new one.
 */
#include "rulestore.h"

#include <QSet>
#include <algorithm>

#include "database.h"

namespace qlt::rules {

namespace {

const QString kRulesOfType =
    QStringLiteral("SELECT * FROM 項目振分 WHERE テーブル名 = ? AND メールの種類=?");
const QString kOptionsOfType = QStringLiteral(
    "SELECT 項目名, 表記ゆれ FROM 項目振分オプション WHERE テーブル名 = ? AND メールの種類 = ?");

// A null field becomes an empty QString, so a missing name compares equal to "" in the sets and
// lookups below.
QString Text(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

}  // namespace

bool RuleStore::columns(QStringList* out, Error* error) const {
    return db::Catalog(data_).columnNames(table_, out, error);
}

bool RuleStore::mailTypes(QList<MailTypeChoice>* out, Error* error) const {
    out->clear();
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールの種類 WHERE テーブル名 = ?"),
                 {table_}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    for (; !rs.eof(); rs.moveNext())
        out->append(
            {rs.value(QStringLiteral("ID")), Text(rs.value(QStringLiteral("メールの種類")))});
    return true;
}

bool RuleStore::addMissing(const QVariant& mailType, const QStringList& columns, Error* error) {
    db::TransactionGuard transaction(control_);
    db::Recordset rs;
    if (!transaction.begin(error) ||
        !rs.open(control_, kRulesOfType, {table_, mailType}, db::Recordset::Cursor::Keyset, error))
        return false;
    QSet<QString> stored;
    // Existing names are collected first, so each column gets at most one new record. The insert
    // into stored below also drops repeats within columns: given {A, B, A} with A already stored,
    // only B is added.
    for (; !rs.eof(); rs.moveNext()) stored.insert(Text(rs.value(QStringLiteral("項目名"))));
    for (const QString& column : columns) {
        if (stored.contains(column)) continue;
        // A new record gets null start and end, which rules() returns as unset. The chain stops at
        // the first step that fails.
        const bool added = rs.addNew(error) &&
                           rs.setValue(QStringLiteral("テーブル名"), table_, error) &&
                           rs.setValue(QStringLiteral("メールの種類"), mailType, error) &&
                           rs.setValue(QStringLiteral("項目名"), column, error) &&
                           rs.setValue(QStringLiteral("始"), QVariant(), error) &&
                           rs.setValue(QStringLiteral("終"), QVariant(), error) && rs.update(error);
        // The half-filled new record is discarded before returning, and commit() is never reached.
        if (!added) {
            rs.cancelUpdate();
            return false;
        }
        stored.insert(column);
    }
    rs.close();
    return transaction.commit(error);
}

bool RuleStore::rules(const QVariant& mailType, QList<Rule>* out, Error* error) const {
    out->clear();
    db::Recordset rs;
    if (!rs.open(control_, kRulesOfType, {table_, mailType}, db::Recordset::Cursor::ForwardOnly,
                 error))
        return false;
    for (; !rs.eof(); rs.moveNext())
        out->append({Text(rs.value(QStringLiteral("項目名"))), rs.value(QStringLiteral("始")),
                     rs.value(QStringLiteral("終")), false});
    rs.close();
    // A database without the options table has no tolerant rules.
    db::Recordset opt;
    // The open is given no error pointer, so a failure here is not reported and the rules already
    // read are returned as success.
    if (!opt.open(control_, kOptionsOfType, {table_, mailType}, db::Recordset::Cursor::ForwardOnly,
                  nullptr))
        return true;
    for (; !opt.eof(); opt.moveNext()) {
        const QString column = Text(opt.value(0));
        for (Rule& r : *out)
            if (r.column == column) r.tolerant = opt.value(1).toInt() != 0;
    }
    return true;
}

bool RuleStore::write(const QVariant& mailType, const QList<Rule>& rules, bool* found,
                      Error* error) {
    *found = false;
    db::TransactionGuard transaction(control_);
    db::Recordset rs;
    if (!transaction.begin(error) ||
        !rs.open(control_, kRulesOfType, {table_, mailType}, db::Recordset::Cursor::Keyset, error))
        return false;
    // With no stored rules at all, the call succeeds with *found false. Nothing is written and
    // commit() is never called.
    if (rs.eof()) return true;
    *found = true;
    for (; !rs.eof(); rs.moveNext()) {
        const QString column = Text(rs.value(QStringLiteral("項目名")));
        // Each stored record takes the first rule with its column name. A record with no matching
        // rule keeps its start and end, and a rule with no stored record is skipped here.
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const Rule& r) { return r.column == column; });
        if (rule == rules.end()) continue;
        if (!rs.setValue(QStringLiteral("始"), rule->start, error) ||
            !rs.setValue(QStringLiteral("終"), rule->end, error) || !rs.update(error)) {
            rs.cancelUpdate();
            return false;
        }
    }
    rs.close();
    for (const Rule& r : rules) {
        // Only rules whose tolerant is set touch the options table. The old record is deleted
        // first and a new one is inserted only for true, so false is stored as no record. These
        // writes share the transaction with the start and end updates, and they run even for a
        // rule that has no stored record.
        if (!r.tolerant) continue;
        if (!control_.execute(QStringLiteral("DELETE FROM 項目振分オプション WHERE テーブル名 = ? "
                                             "AND メールの種類 = ? AND 項目名 = ?"),
                              {table_, mailType, r.column}, error))
            return false;
        if (*r.tolerant &&
            !control_.execute(QStringLiteral("INSERT INTO 項目振分オプション (テーブル名, "
                                             "メールの種類, 項目名, 表記ゆれ) VALUES (?, ?, ?, 1)"),
                              {table_, mailType, r.column}, error))
            return false;
    }
    return transaction.commit(error);
}

}  // namespace qlt::rules
