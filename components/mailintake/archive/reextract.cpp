/*
 * Re-reads the kept mails of rows already stored and works out, cell by cell, what the current
 * extraction rules would now put in the chosen columns, then writes those cells. PreviewReextract
 * checks the requested columns against the data table's catalog and walks the matching rows in
 * 登録日時, ID order. For each row it fetches the kept message through a MailArchive opened from the
 * control connection and runs only the rules for the chosen columns through ExtractFromMessage.
 * Each differing value that fits becomes a CellChange, flagged when the row's 更新日時 is set.
 * ApplyReextract takes such a list and issues one UPDATE per cell inside a single transaction.
 */
#include "reextract.h"

#include <QSet>

#include "mailarchive.h"
#include "mimemail.h"

namespace qlt::mail {

namespace {

const QString kId = QStringLiteral("ID");
const QString kEdited = QStringLiteral("更新日時");

// Nulls match only each other, so a NULL cell facing a found value is always a change. Non-null
// values are compared through the text of their db::BindableValue form rather than by QVariant
// type.
bool SameValue(const QVariant& a, const QVariant& b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    return db::BindableValue(a).toString() == db::BindableValue(b).toString();
}

}  // namespace

// Counts the cells not flagged handEdited. A preview with three changes, one of them on a
// hand-corrected row, gives 2. A preview made with overwriteEdited never sets the flag, so all of
// its changes count.
int ReextractPreview::changesToApply() const {
    int n = 0;
    for (const CellChange& c : changes) n += c.handEdited ? 0 : 1;
    return n;
}

QHash<QString, QVariant> ExtractFromMessage(const QString& message,
                                            const QList<ExtractionRule>& rules) {
    // The same reading the receive run gives the mail.
    const QString body = PrepareBody(ParseMail(message).text);
    // If two rules yield the same column, the later one in ApplyRules' output wins, since insert
    // replaces the earlier entry.
    QHash<QString, QVariant> out;
    for (const ColumnValue& v : ApplyRules(body, rules)) out.insert(v.column, v.value);
    return out;
}

bool PreviewReextract(db::Connection& control, db::Connection& data,
                      const ReextractRequest& request, ReextractPreview* preview, Error* error) {
    *preview = ReextractPreview{};
    QList<db::FieldInfo> fields;
    // The catalog is read before the column list is checked, so an unreadable table fails here
    // even when no columns were chosen.
    if (!db::Catalog(data).columns(request.table, &fields, error)) return false;
    QHash<QString, db::FieldInfo> byName;
    for (const db::FieldInfo& f : fields) byName.insert(f.name, f);
    if (request.columns.isEmpty()) {
        SetError(error, -1, QStringLiteral("項目を選んでください。"));
        return false;
    }
    // The first unknown or header-filled column stops the whole preview with nothing read; the
    // header-filled ones are ID, 更新日時, 登録日時, メールの種類 and メールの件名.
    for (const QString& c : request.columns) {
        if (!byName.contains(c)) {
            SetError(
                error, db::kErrItemNotFound,
                QStringLiteral("テーブル '%1' に項目 '%2' がありません。").arg(request.table, c));
            return false;
        }
        // The fixed columns come from the header, not from rules.
        if (c == kId || c == kEdited || c == u"登録日時" || c == u"メールの種類" ||
            c == u"メールの件名") {
            SetError(error, -1,
                     QStringLiteral("項目 '%1' はメールから取り出す項目ではありません。").arg(c));
            return false;
        }
    }
    // Used below to keep only the rules whose column was asked for.
    const QSet<QString> chosen(request.columns.begin(), request.columns.end());

    // SELECT * lets the loop read each chosen column's old value, ID, メールの種類 and 更新日時 by name.
    QString sql = QStringLiteral("SELECT * FROM %1").arg(db::QuoteIdentifier(request.table));
    QVariantList params;
    QStringList where;
    // Either bound may be invalid and is then left out; with neither, every row of the table is
    // read. The comma operator appends the condition and its parameter together, so they stay in
    // step.
    if (request.from.isValid())
        where << QStringLiteral("登録日時 >= ?"), params << db::DateTimeToStored(request.from);
    if (request.to.isValid())
        where << QStringLiteral("登録日時 <= ?"), params << db::DateTimeToStored(request.to);
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // This order is the order of the changes list, so changes for an earlier 登録日時 come first and
    // ties fall back to ID.
    sql += QStringLiteral(" ORDER BY 登録日時, ID");
    // rowIds are not put into the SQL; the loop filters on them, on top of any date range.
    const QSet<QString> ids(request.rowIds.begin(), request.rowIds.end());

    db::Connection kept;
    // The archive connection is opened once here and serves every row of the loop.
    if (!OpenMailArchive(control, &kept, error)) return false;
    MailArchive archive(kept);
    db::Recordset rs;
    if (!rs.open(data, sql, params, db::Recordset::Cursor::ForwardOnly, error)) return false;
    // A copy of the request's override rules that also caches saved rules. Each mail type missing
    // from it is loaded from the control database at most once and inserted.
    QHash<int, QList<ExtractionRule>> rulesByType = request.rules;
    for (; !rs.eof(); rs.moveNext()) {
        const QString rowId = rs.value(kId).toString();
        // Rows skipped by the ID filter are not counted in rowsRead.
        if (!ids.isEmpty() && !ids.contains(rowId)) continue;
        ++preview->rowsRead;
        QString message;
        bool found = false;
        // A failed archive read aborts the whole preview. A row with no kept mail is only counted
        // and skipped.
        if (!archive.messageForRow(request.table, rowId, &message, &found, error)) return false;
        if (!found) {
            ++preview->rowsWithoutMail;
            continue;
        }
        const int type = rs.value(QStringLiteral("メールの種類")).toInt();
        auto rules = rulesByType.find(type);
        if (rules == rulesByType.end()) {
            QList<ExtractionRule> loaded;
            if (!LoadRules(control, request.table, type, &loaded, error)) return false;
            rules = rulesByType.insert(type, loaded);
        }
        // Only the chosen columns' rules run, so other columns are never touched even if their
        // rules would now find something.
        QList<ExtractionRule> wanted;
        for (const ExtractionRule& r : *rules)
            if (chosen.contains(r.column)) wanted << r;
        const QHash<QString, QVariant> values = ExtractFromMessage(message, wanted);
        const bool edited = !rs.value(kEdited).isNull();
        bool counted = false;
        for (const QString& column : request.columns) {
            const auto v = values.find(column);
            // A column the rules found nothing for, or found NULL, keeps its stored value and
            // yields no change.
            if (v == values.end() || v->isNull()) continue;
            const db::FieldInfo& f = byName[column];
            // A value the column cannot hold is skipped without an error.
            if (!db::ValueFits(f, *v, nullptr)) continue;
            // Converted to the column's stored form before comparing, so a value equal to the
            // stored one after conversion is not listed.
            const QVariant now = db::ValueForColumn(f, *v);
            const QVariant old = rs.value(column);
            if (SameValue(old, now)) continue;
            const bool leftAlone = edited && !request.overwriteEdited;
            preview->changes.append({rowId, column, old, now, leftAlone});
            // editedRowsKept counts rows, not cells. A hand-corrected row with both TEL and お名前
            // differing adds two changes but 1 here, because counted is set after the first.
            if (leftAlone && !counted) ++preview->editedRowsKept, counted = true;
        }
    }
    return true;
}

bool ApplyReextract(db::Connection& data, const QString& table, const QList<CellChange>& changes,
                    bool overwriteEdited, int* written, Error* error) {
    // Zeroed before anything can fail, so a caller sees 0 after any failure.
    if (written) *written = 0;
    // Each early return below skips commit, and written is set only after a successful commit.
    db::TransactionGuard guard(data);
    if (!guard.begin(error)) return false;
    int total = 0;
    for (const CellChange& c : changes) {
        // Same rule as changesToApply: flagged cells are written only when overwriteEdited is
        // true.
        if (c.handEdited && !overwriteEdited) continue;
        QString sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE ID = ?")
                          .arg(db::QuoteIdentifier(table), db::QuoteIdentifier(c.column));
        // The 更新日時 IS NULL guard also covers rows corrected by hand after the preview was made.
        // Such a row matches nothing, and its 0 is added to total.
        if (!overwriteEdited) sql += QStringLiteral(" AND 更新日時 IS NULL");
        int n = 0;
        // n is the number of rows the UPDATE changed, so total can end below changesToApply when
        // rows were edited or deleted in between.
        if (!data.execute(sql, {db::BindableValue(c.newValue), c.rowId}, error, &n)) return false;
        total += n;
    }
    if (!guard.commit(error)) return false;
    if (written) *written = total;
    return true;
}

}  // namespace qlt::mail
