/*
 * Checks table and column names, then applies a designer session to the data database in one
 * transaction. SchemaApply::run first checks the staged columns, creates or renames tables and
 * drops tables no longer listed. It then rebuilds the selected table: it makes a scratch table
 * with the staged layout, copies each row across by stored column position, drops the old table
 * and renames the scratch table into its place. The free functions around it count what a deletion
 * would touch and carry column renames and drops over to the 項目振分 extraction rules in the control
 * database.
 */
#include "schemaapply.h"

#include <QSet>

#include "database.h"
#include "schema.h"

namespace qlt::tabledesigner {

namespace {

// Characters other screens put table and column names next to in their
// statements, and those the stored files never accepted in names.
bool IsUnsuitable(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\'' || c == u'"' || c == u'`' ||
           c == u'[' || c == u']' || c == u'.' || c == u'!';
}

// Builds the message for a name holding a character it may not have, and is also used when the
// database itself refuses a table name.
QString CharacterProblem(const QString& kind, const QString& name) {
    return kind + QStringLiteral("＝「") + name +
           QStringLiteral("」に使用してはならない文字が使用されたため処理を続行できません。");
}

// Checks run in order, so only the first problem is reported. A blank or whitespace-only name gets
// the must-enter message. A name with a leading or trailing blank gets the character message. The
// length check comes last, so a long name with a bad character reports the character. The 64 limit
// counts UTF-16 code units, because that is what QString::size returns.
QString NameProblem(const QString& kind, const QString& name) {
    if (name.trimmed().isEmpty()) return kind + QStringLiteral("には必ず何か入力してください。");
    // Blanks at either end would make two names that look alike.
    if (name.front().isSpace() || name.back().isSpace()) return CharacterProblem(kind, name);
    for (QChar c : name)
        if (IsUnsuitable(c)) return CharacterProblem(kind, name);
    if (name.size() > 64)
        return kind + QStringLiteral("＝「") + name +
               QStringLiteral("」は長すぎます。64文字以内にしてください。");
    return QString();
}

// Copying a column into one of another type must not lose or garble its
// values, so only widening is allowed: more room for text, or text to memo.
bool KeepsValues(const db::FieldInfo& from, int type, int size) {
    // When the type stays the same, only text columns can lose data, because of their size. A
    // requested size of 0 counts as 255. For example, a 50-character column into size 0 compares
    // 255 >= 50 and is kept, while a 100-character column into size 40 is refused.
    if (from.type == type) {
        if (type != db::adVarWChar) return true;
        return (size > 0 ? size : 255) >= from.definedSize;
    }
    // Between different types, the only change allowed is text to memo; any other change, memo to
    // text included, is refused.
    return from.type == db::adVarWChar && type == db::adLongVarWChar;
}

}  // namespace

QString ScratchTableName() { return QStringLiteral("ZULTEST"); }

// Applies the general name rules first and then the reserved names. The "MSys" prefix is compared
// with case, while the "sqlite_" prefix and the scratch name are compared without case.
QString TableNameProblem(const QString& name) {
    const QString kind = QStringLiteral("テーブル名");
    const QString problem = NameProblem(kind, name);
    if (!problem.isEmpty()) return problem;
    // The engine's own tables, and the scratch table of every rebuild.
    if (name.startsWith(QStringLiteral("MSys")) ||
        name.startsWith(QStringLiteral("sqlite_"), Qt::CaseInsensitive) ||
        name.compare(ScratchTableName(), Qt::CaseInsensitive) == 0)
        return kind + QStringLiteral("＝「") + name +
               QStringLiteral("」はシステムが使用する名前のため使用できません。");
    return QString();
}

QString FieldNameProblem(const QString& name) {
    return NameProblem(QStringLiteral("項目名"), name);
}

// Both overloads record the failure and return false, so a caller can write return fail(...) as
// its last step.
bool SchemaApply::fail(Failure kind, const QString& description) {
    failure_ = kind;
    error_ = Error::make(-1, description);
    return false;
}

// Errors passed up from the database layer are always classed as Other, so failedTable() stays at
// -1 for them.
bool SchemaApply::fail(const Error& e) {
    failure_ = Failure::Other;
    error_ = e;
    return false;
}

// The staged list must start with the fixed columns by exact name and in order. Those names skip
// FieldNameProblem but still take part in the duplicate check.
bool SchemaApply::checkFields(const QList<StagedField>& fields) {
    const QList<db::FieldInfo> fixed = db::FixedDataColumns();
    bool fixedKept = fields.size() >= fixed.size();
    for (int i = 0; fixedKept && i < fixed.size(); ++i) fixedKept = fields[i].name == fixed[i].name;
    if (!fixedKept)
        return fail(
            Failure::Other,
            QStringLiteral("先頭の5項目（ID、登録日時、更新日時、メールの種類、メールの件名）"
                           "は変更できません。"));
    if (fields.size() > kMaxColumns)
        return fail(Failure::Other,
                    QStringLiteral("1つのテーブルの項目は%1個までです。").arg(kMaxColumns));
    QSet<QString> seen;
    for (int i = 0; i < fields.size(); ++i) {
        const QString& name = fields[i].name;
        if (i >= fixed.size()) {
            const QString problem = FieldNameProblem(name);
            if (!problem.isEmpty()) return fail(Failure::Other, problem);
        }
        // The engine compares column names without regard to case.
        const QString key = name.toLower();
        // Because the keys are lowercased, "TEL" and "tel" count as the same name.
        if (seen.contains(key))
            return fail(Failure::Other, QStringLiteral("項目名＝「") + name +
                                            QStringLiteral("」が重複しています。"));
        seen.insert(key);
    }
    return true;
}

bool SchemaApply::run(QList<StagedTable>* tables, int selected, const QList<StagedField>& fields) {
    // Clears the state of a previous run, so that failure() and failedTable() describe only this
    // call.
    failure_ = Failure::None;
    failedTable_ = -1;
    error_.clear();
    if (selected < 0 || selected >= tables->size())
        return fail(Failure::Other, QStringLiteral("テーブルが選択されていません。"));
    if (!checkFields(fields)) return false;

    // The work is done on a copy, and *tables is written only after the commit, so a failed run
    // leaves the caller's list as it was.
    QList<StagedTable> staged = *tables;
    const QString target = staged[selected].name;
    // This is read before the rename loop fills in storedName, so it still tells whether the
    // target existed when the run began.
    const bool targetIsNew = staged[selected].storedName.isEmpty();
    // The target cannot be the scratch table itself, because the rebuild creates the scratch table
    // next to the target and then drops the target.
    if (target.compare(ScratchTableName(), Qt::CaseInsensitive) == 0) {
        failedTable_ = selected;
        return fail(Failure::TableName, TableNameProblem(target));
    }

    Error e;
    db::TransactionGuard trans(c_);
    if (!trans.begin(&e)) return fail(e);
    db::Catalog cat(c_);
    // On a shared server, a receive run or a clerk may be writing the table:
    // wait a little for them, then refuse rather than rebuild under them.
    if (c_.backend() == db::Backend::Postgres) {
        const QString stored = staged[selected].storedName;
        // SET LOCAL lasts only until the end of the transaction, so it must follow begin(). Any
        // failure of the LOCK, a timeout included, is reported as the table being in use.
        if (!c_.execute(QStringLiteral("SET LOCAL lock_timeout = '%1ms'").arg(lockWaitMs_), {}, &e))
            return fail(e);
        if (!stored.isEmpty() &&
            !c_.execute(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE")
                            .arg(db::QuoteIdentifier(stored)),
                        {}, &e))
            return fail(Failure::Other,
                        QStringLiteral("テーブル「") + stored +
                            QStringLiteral("」は他のユーザーが使用中のため変更できません。"
                                           "しばらくしてからやり直してください。"));
    }

    // Rows whose stored name already matches are skipped. The loop stops at the first table that
    // fails and records its row. Names that are already stored are committed only along with
    // everything else.
    for (int r = 0; r < staged.size(); ++r) {
        StagedTable& t = staged[r];
        if (t.storedName == t.name) continue;
        QString problem = TableNameProblem(t.name);
        // New tables get the fixed columns at once: the intake needs them, and
        // the designer could not add them later.
        const bool ok =
            problem.isEmpty() &&
            (t.storedName.isEmpty() ? cat.createTable(t.name, db::FixedDataColumns(), &e)
                                    : cat.renameTable(t.storedName, t.name, &e));
        if (!ok) {
            failedTable_ = r;
            if (problem.isEmpty()) problem = CharacterProblem(QStringLiteral("テーブル名"), t.name);
            return fail(Failure::TableName, problem);
        }
        t.storedName = t.name;
    }

    // listed holds the stored names after the renames, so any data table the user removed from the
    // list is dropped here. Tables of another type, such as views, and MSys tables are left alone,
    // while a leftover scratch table is dropped.
    QSet<QString> listed;
    for (const StagedTable& t : staged) listed.insert(t.storedName);
    QList<db::TableInfo> existing;
    if (!cat.tables(&existing, &e)) return fail(e);
    for (const db::TableInfo& t : existing) {
        if (t.name.startsWith(QStringLiteral("MSys")) || t.type != QStringLiteral("TABLE") ||
            listed.contains(t.name))
            continue;
        if (!cat.dropTable(t.name, &e)) return fail(e);
    }

    // Where each new column takes its values from: the stored column at its
    // recorded position. A table made in this run has no rows to copy.
    QList<db::FieldInfo> source;
    // The target is read under its new name, because the loop above has already renamed or created
    // it.
    if (!cat.columns(target, &source, &e)) return fail(e);
    QList<db::FieldInfo> layout;
    QStringList into, from;
    bool idMapped = false;
    for (const StagedField& f : fields) {
        db::FieldInfo col;
        col.name = f.name;
        col.type = f.type;
        col.definedSize = f.definedSize;
        col.nullable = true;
        layout << col;
        // A column is matched only when storedPos is exactly the decimal text of an index, so "5"
        // finds column 5 and "05" finds nothing. A column with no match joins the layout empty.
        if (targetIsNew || f.storedPos.isEmpty()) continue;
        int pos = -1;
        for (int i = 0; i < source.size() && pos < 0; ++i)
            if (QString::number(i) == f.storedPos) pos = i;
        if (pos < 0) continue;
        if (!KeepsValues(source[pos], f.type, f.definedSize))
            return fail(
                Failure::Other,
                QStringLiteral("項目「") + f.name +
                    QStringLiteral("」の型を変えるとデータが失われるため処理を続行できません。"));
        into << db::QuoteIdentifier(f.name);
        from << db::QuoteIdentifier(source[pos].name);
        // A row can be copied only if some source column feeds ID; this flag is checked once there
        // are rows to copy.
        idMapped = idMapped || f.name == QStringLiteral("ID");
    }
    const QString scratch = ScratchTableName();
    if (!cat.createTable(scratch, layout, &e)) return fail(e);

    int count = 0;
    {
        db::Recordset rs;
        if (!rs.open(c_, QStringLiteral("SELECT COUNT(*) FROM %1").arg(db::QuoteIdentifier(target)),
                     &e))
            return fail(e);
        count = rs.value(0).toInt();
    }
    // With no rows, max is 1, so the progress callback still runs from 0/1 to 1/1.
    const int max = count > 0 ? count : 1;
    if (progress_) progress_(0, max);
    if (count > 0) {
        // Without a source for ID every row would be lost.
        if (!idMapped)
            return fail(Failure::Other,
                        QStringLiteral("「ID」の元になる項目がないため処理を続行できません。"));
        const QString copy = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                                 .arg(db::QuoteIdentifier(scratch), into.join(u','),
                                      from.join(u','), db::QuoteIdentifier(target));
        int copied = 0;
        if (!c_.execute(copy, {}, &e, &copied)) return fail(e);
        // The affected-row count must equal the count taken before the copy, or the run stops
        // instead of dropping the old table.
        if (copied != count)
            return fail(Failure::Other,
                        QStringLiteral("%1件中%2件しか移せなかったため処理を中止しました。")
                            .arg(count)
                            .arg(copied));
    }
    if (progress_) progress_(max, max);

    // Short-circuit evaluation stops at the first step that fails, so the scratch table is never
    // renamed over a target that is still there.
    if (!cat.dropTable(target, &e) || !cat.renameTable(scratch, target, &e) || !trans.commit(&e))
        return fail(e);
    *tables = staged;
    return true;
}

namespace {

// Runs a single-value count query and reads 0 when it returns no row.
bool Count(db::Connection& c, const QString& sql, const QVariantList& params, qint64* out,
           Error* error) {
    db::Recordset rs;
    if (!rs.open(c, sql, params, db::Recordset::Cursor::ForwardOnly, error)) return false;
    *out = rs.eof() ? 0 : rs.value(0).toLongLong();
    return true;
}

// Counts only the rules whose start or end holds more than blanks. coalesce turns NULL into '' so
// trim can compare it.
const QString kSetRules = QStringLiteral(
    "SELECT count(*) FROM 項目振分 WHERE テーブル名 = ? AND 項目名 = ?"
    " AND (trim(coalesce(始, '')) <> '' OR trim(coalesce(終, '')) <> '')");

}  // namespace

// The result is reset first. Because of &&, if the data count fails then mailTypes stays 0 and the
// control query is not run.
bool TableUsage(db::Connection& control, db::Connection& data, const QString& table, Usage* out,
                Error* error) {
    *out = Usage();
    return Count(data, QStringLiteral("SELECT count(*) FROM ") + db::QuoteIdentifier(table), {},
                 &out->rows, error) &&
           Count(control, QStringLiteral("SELECT count(*) FROM メールの種類 WHERE テーブル名 = ?"),
                 {table}, &out->mailTypes, error);
}

// Values that are NULL or only blanks do not count as rows, so a row holding ' ' adds nothing to
// out->rows.
bool ColumnUsage(db::Connection& control, db::Connection& data, const QString& table,
                 const QString& column, Usage* out, Error* error) {
    *out = Usage();
    const QString c = db::QuoteIdentifier(column);
    return Count(data,
                 QStringLiteral("SELECT count(*) FROM ") + db::QuoteIdentifier(table) +
                     QStringLiteral(" WHERE trim(coalesce(") + c + QStringLiteral(", '')) <> ''"),
                 {}, &out->rows, error) &&
           Count(control, kSetRules, {table, column}, &out->rules, error);
}

// A field is treated as kept only if its storedPos parses to an index inside storedBefore. For
// example, with お名前 at index 5, a field with storedPos "5" named 氏名 gives the rename (お名前, 氏名).
// Any stored index that no field refers to is listed as dropped.
ColumnChanges ChangedColumns(const QStringList& storedBefore, const QList<StagedField>& fields) {
    ColumnChanges out;
    QSet<int> kept;
    for (const StagedField& f : fields) {
        bool ok = false;
        const int pos = f.storedPos.toInt(&ok);
        if (!ok || pos < 0 || pos >= storedBefore.size()) continue;
        kept.insert(pos);
        if (storedBefore[pos] != f.name) out.renamed.append({storedBefore[pos], f.name});
    }
    for (int i = 0; i < storedBefore.size(); ++i)
        if (!kept.contains(i)) out.dropped << storedBefore[i];
    return out;
}

bool FollowColumnChanges(db::Connection& control, const QString& table,
                         const ColumnChanges& changes, Error* error) {
    // Returns at once when there is nothing to change, without opening a transaction.
    if (changes.isEmpty()) return true;
    db::TransactionGuard guard(control);
    if (!guard.begin(error)) return false;
    const QString where = QStringLiteral(" WHERE テーブル名 = ? AND 項目名 = ?");
    for (const QString& name : changes.dropped)
        if (!control.execute(QStringLiteral("DELETE FROM 項目振分") + where, {table, name}, error))
            return false;
    // Through names no column has, so that swapped names never meet.
    const QString parked = QStringLiteral("\x01");
    // Swapping A and B first parks A as "\x01B" and B as "\x01A", then the second pass turns them
    // into B and A. Renaming directly would merge the two sets of rules at the first step.
    for (const auto& [from, to] : changes.renamed)
        if (!control.execute(QStringLiteral("UPDATE 項目振分 SET 項目名 = ?") + where,
                             {parked + to, table, from}, error))
            return false;
    for (const auto& [from, to] : changes.renamed)
        if (!control.execute(QStringLiteral("UPDATE 項目振分 SET 項目名 = ?") + where,
                             {to, table, parked + to}, error))
            return false;
    return guard.commit(error);
}

}  // namespace qlt::tabledesigner
