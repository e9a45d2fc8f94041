#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

#include "error.h"
#include "searchsql.h"

namespace qlt::db {
class Connection;
}
namespace qlt::xlsx {
class Workbook;
}

namespace qlt::exporter {

// A stored value as the sheet shows it, by column name; nothing for a cell
// that is left as it is.
std::optional<QString> CellValue(const QString& column, const QVariant& value,
                                 const std::function<QString(int)>& mailTypeName);

// The mail types (ID, name) in table order, as the export's type list shows them.
bool MailTypes(db::Connection& control, QList<QPair<int, QString>>* out, Error* error);

struct SheetExport {
    QStringList columns;
    search::SearchStatement statement;
    bool autoFormat = false;
    std::function<QString(int)> mailTypeName;
};

// The heading and the rows the statement finds, written into sheet target
// of book (not saved): streamed when the sheet has no rows yet, else merged
// cell by cell. Formats when asked and rows were found, and makes the sheet
// the active one. *rows gets the number of rows found.
bool WriteSheet(xlsx::Workbook& book, int target, db::Connection& data, const SheetExport& job,
                int* rows, QString* error);

}  // namespace qlt::exporter
