#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <QVector>
#include <functional>
#include <vector>

namespace qlt {

// Text cells of a grid: rows 1..maxRows, columns 1..maxCols, row 0 the heading.
class SpreadModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SpreadModel(QObject* parent = nullptr);

    int maxRows() const { return rows_; }
    int maxCols() const { return cols_; }
    void setMaxRows(int n);
    void setMaxCols(int n);

    QString text(int row, int col) const;
    void setText(int row, int col, const QString& text);
    // All cells of a row at once, from column 1; what filling a grid uses.
    void setRowTexts(int row, const QStringList& texts);
    // A row given as one buffer: cell c (from 1) is text[ends[c - 2] .. ends[c - 1]).
    void setRowCells(int row, QStringView text, const std::vector<quint32>& ends);
    // Filling many rows: between these views hear nothing of rows added or
    // cells set, and endFill tells them once, so a large result costs no
    // signal per row. Rows are neither inserted nor deleted meanwhile.
    void beginFill();
    void endFill();
    void deleteRow(int row);
    void insertRowAt(int row);
    // Sorts rows firstRow..lastRow by up to three key columns (order 1 ascending, 2 descending).
    void sortBlock(int firstRow, int lastRow, const QVector<int>& keys, const QVector<int>& orders);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setEditable(bool on) { editable_ = on; }

private:
    int rows_ = 0;
    int cols_ = 0;
    bool editable_ = false;
    bool filling_ = false;
    int shown_ = 0;  // the row count views know of while filling
    // A row's cells in one string: the cell count, each cell's length (one
    // unit, two from 0x8000 on), then the texts back to back. A large result
    // costs one allocation per row, not one per cell. Rows short of cols_
    // are padded lazily.
    struct Row {
        QString data;
        QStringView cell(int col) const;
        void set(int col, QStringView t);
        // Builds the row from cells laid back to back, cell c ending at ends[c].
        void assign(QStringView text, const quint32* ends, int count);
        void truncate(int cols);
        std::vector<quint32> ends() const;
    };
    QVector<QString> heading_;  // index = column - 1
    QVector<Row> cells_;        // [row - 1]
};

// The grid of every record list: a table view over SpreadModel with the
// operations the screens use (counts, cell texts, active cell, deletion,
// sorting, widths, row mode) and their notifications.
class SpreadGrid : public QTableView {
    Q_OBJECT
public:
    explicit SpreadGrid(QWidget* parent = nullptr);

    SpreadModel* spreadModel() const { return model_; }
    int maxRows() const { return model_->maxRows(); }
    int maxCols() const { return model_->maxCols(); }
    void setMaxRows(int n) { model_->setMaxRows(n); }
    void setMaxCols(int n) { model_->setMaxCols(n); }
    QString text(int row, int col) const { return model_->text(row, col); }
    void setText(int row, int col, const QString& t) { model_->setText(row, col, t); }
    void setRowTexts(int row, const QStringList& t) { model_->setRowTexts(row, t); }
    QString headerText(int col) const { return model_->text(0, col); }
    void setHeaderText(int col, const QString& t) { model_->setText(0, col, t); }

    int activeRow() const;
    int activeCol() const;
    void setActiveCell(int row, int col);
    void deleteRow(int row) { model_->deleteRow(row); }

    // Widths in pixels; column 1 is the first data column.
    double colWidth(int col) const;
    void setColWidth(int col, double width);

    void setRowMode(bool on);
    // Text of the selected block: rows on lines, cells separated by tabs.
    QString selectedText() const;
    bool rowMode() const { return rowMode_; }

signals:
    // row 0: a click on the heading row.
    void cellClicked(int col, int row);
    void keyPressed(int key);
    // The active row is about to move from oldRow to newRow; set *cancel to keep it.
    void activeRowAboutToChange(int oldRow, int newRow, bool* cancel);
    // The active row moved, by mouse, keyboard or program.
    void activeRowChanged(int row);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    SpreadModel* model_;
    bool rowMode_ = false;
    bool reverting_ = false;
};

}  // namespace qlt

namespace qlt {

// The record lists' shared behaviour: a heading click sorts by that column
// (alternating direction), every click shows the active row, and every move
// of the active row shows the row it moved to.
void ConnectRecordGrid(SpreadGrid* grid, QObject* context, std::function<void(int row)> showRow);

}  // namespace qlt
