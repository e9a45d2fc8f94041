#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace qlt::xlsx {

// An .xlsx workbook package: a new one, or an existing file of which only
// the parts that are written to change. Parts of an existing file are read
// when they are needed and the others copied across unread when it is saved. Sheets are numbered
// from 1 in workbook order; rows and columns from 1.
class Workbook final {
public:
    Workbook();
    ~Workbook();
    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;

    // A new workbook with one empty sheet.
    void createNew();
    // Reads an existing package; anything that is not an .xlsx workbook is
    // refused with the reason in *error.
    bool load(const QString& path, QString* error);

    int sheetCount() const;
    QStringList sheetNames() const;

    // Appends an empty worksheet after the last sheet; returns its number.
    int addSheet();

    // Writes text as a string cell (line feeds kept); an empty text leaves
    // the cell without a value. The cell keeps its format.
    bool setCell(int sheet, int row, int column, const QString& text, QString* error);
    // The cell's text as stored (strings and numbers), "" when empty.
    QString cellText(int sheet, int row, int column) const;
    // Whether any cell of the sheet holds a value or a formula; formatting
    // alone does not count.
    bool hasValues(int sheet) const;

    // Bold, bordered heading row and bordered body over rows 1 … lastRow and
    // columns 1 … lastColumn, with column widths that fit the texts.
    bool autoFormat(int sheet, int lastRow, int lastColumn, QString* error);
    // Keeps row 1 in view while scrolling.
    bool freezeHeading(int sheet, QString* error);
    // Makes the sheet the one shown when the workbook is opened, with A1 current.
    bool activate(int sheet, QString* error);

    // Whole-sheet writing, row by row from row 1: the rows go to a temporary
    // file as they come and the sheet's old rows are read and merged one at
    // a time, so memory is bounded by the columns, not the rows. A cell of
    // the written block gets its text (an empty text leaves it without a
    // value); mergeRow's nullopt leaves the old cell as it is. Old rows and
    // cells outside the block stay. With autoFormat the result is what
    // autoFormat and freezeHeading give over the block. A sheet with a table
    // is refused, a cell defining a shared formula when it is reached.
    // cellText and setCell do not see a streamed sheet.
    // canStream: the sheet has no rows yet.
    bool canStream(int sheet);
    bool beginRows(int sheet, int columns, bool autoFormat, QString* error);
    bool appendRow(const QStringList& cells, QString* error);
    bool mergeRow(const std::vector<std::optional<QString>>& cells, QString* error);
    bool endRows(QString* error);

    // Writes the package to a temporary file beside path and puts it in
    // place only once it is complete.
    bool save(const QString& path, QString* error) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// "A1" style reference.
QString CellReference(int row, int column);

}  // namespace qlt::xlsx
