/*
 * Turns stored values into sheet text and streams a query's rows into one sheet of a workbook.
 * WriteSheet runs the statement forward-only and maps each chosen column to a field. It then
 * drives the workbook through beginRows, the heading via appendRow, one mergeRow per row, endRows
 * and activate, in that order. CellValue decides each cell, and MailTypes reads the type list from
 * the control database.
 */
#include "sheetexport.h"

#include <QDateTime>

#include "database.h"
#include "searchdates.h"
#include "xlsxbook.h"

namespace qlt::exporter {

namespace {
const QString kMailType = QStringLiteral("メールの種類");
// The row's own stamps are written as days only.
bool IsStampColumn(const QString& column) {
    return column == QStringLiteral("登録日時") || column == QStringLiteral("更新日時");
}

}  // namespace

// The mail type column yields nothing for NULL, so the merge leaves the old cell; otherwise it
// yields the name for the id. Other NULLs become an empty string. The two stamp columns show the
// date only, so 2003-01-15 10:20:30 becomes "2003/01/15"; an unreadable stamp falls through to the
// general text. CRLF becomes LF: "a\r\n\r\nb" becomes "a\n\nb".
std::optional<QString> CellValue(const QString& column, const QVariant& value,
                                 const std::function<QString(int)>& mailTypeName) {
    if (column == kMailType) {
        if (value.isNull()) return std::nullopt;
        return mailTypeName(value.toInt());
    }
    if (value.isNull()) return QString();
    const bool dateValue = value.metaType().id() == QMetaType::QDateTime;
    if (IsStampColumn(column)) {
        const QDateTime dt =
            dateValue ? value.toDateTime() : db::DateTimeFromStored(value.toString());
        if (dt.isValid()) return dt.date().toString(QStringLiteral("yyyy/MM/dd"));
    }
    QString text = dateValue ? search::GeneralDateText(value.toDateTime()) : value.toString();
    // A lone blank is how an emptied field is stored: in the sheet it is empty.
    if (text == u" ") return QString();
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

bool MailTypes(db::Connection& control, QList<QPair<int, QString>>* out, Error* error) {
    // Cleared first, so a failed query leaves an empty list; a NULL name becomes an empty string.
    out->clear();
    db::Recordset rs;
    if (!rs.open(control, QStringLiteral("SELECT * FROM メールの種類"), error)) return false;
    for (; !rs.eof(); rs.moveNext()) {
        const QVariant name = rs.value(kMailType);
        out->append(
            {rs.value(QStringLiteral("ID")).toInt(), name.isNull() ? QString() : name.toString()});
    }
    return true;
}

bool WriteSheet(xlsx::Workbook& book, int target, db::Connection& data, const SheetExport& job,
                int* rows, QString* error) {
    *rows = 0;
    const int k = int(job.columns.size());
    Error e;
    db::Recordset rs;
    if (!rs.open(data, job.statement.sql, job.statement.params, db::Recordset::Cursor::ForwardOnly,
                 &e)) {
        if (error) *error = e.description;
        return false;
    }
    QList<int> fields;
    QList<bool> dateFields;
    for (const QString& c : job.columns) {
        // A column the recordset lacks gets index -1 and is written as if its value were NULL.
        fields << rs.fieldIndex(c);
        dateFields << (fields.last() >= 0 && rs.field(fields.last()).type == db::adDate);
    }
    const auto value = [&](int c) -> std::optional<QString> {
        if (fields[c] < 0) return CellValue(job.columns[c], QVariant(), job.mailTypeName);
        // Dates in their stored form are written without a date conversion.
        if (dateFields[c]) {
            // A date field whose stored form is text is formatted from that text, and stamp
            // columns keep only its first ten characters; anything else goes through CellValue.
            const QVariant stored = rs.storedValue(fields[c]);
            if (stored.metaType().id() == QMetaType::QString) {
                bool isDate = false;
                const QString text = search::GeneralDateTextFromStored(stored.toString(), &isDate);
                if (isDate) return IsStampColumn(job.columns[c]) ? text.left(10) : text;
            }
        }
        return CellValue(job.columns[c], rs.value(fields[c]), job.mailTypeName);
    };
    // An empty result is never formatted.
    const bool format = job.autoFormat && !rs.eof();
    // Streamed whatever the sheet holds: its old rows are merged as the new
    // ones come, and what lies outside the written block is kept.
    if (!book.beginRows(target, k, format, error) || !book.appendRow(job.columns, error))
        return false;
    std::vector<std::optional<QString>> cells(static_cast<size_t>(k));
    // *rows counts each merged row; a failed merge or move aborts, leaving the count reached so
    // far.
    for (; !rs.eof(); ++*rows) {
        for (int c = 0; c < k; ++c) cells[size_t(c)] = value(c);
        if (!book.mergeRow(cells, error)) return false;
        if (!rs.moveNext(&e)) {
            if (error) *error = e.description;
            return false;
        }
    }
    if (!book.endRows(error)) return false;
    rs.close();
    return book.activate(target, error);
}

}  // namespace qlt::exporter
