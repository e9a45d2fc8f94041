#include "spreadgrid.h"

#include <QClipboard>
#include <QCollator>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace qlt {

SpreadModel::SpreadModel(QObject* parent) : QAbstractTableModel(parent) {}

void SpreadModel::setMaxRows(int n) {
    n = std::max(0, n);
    if (n == rows_) return;
    if (n > rows_) {
        beginInsertRows({}, rows_, n - 1);
        rows_ = n;
        endInsertRows();
    } else {
        beginRemoveRows({}, n, rows_ - 1);
        rows_ = n;
        if (cells_.size() > n) cells_.resize(n);
        endRemoveRows();
    }
}

void SpreadModel::setMaxCols(int n) {
    n = std::max(0, n);
    if (n == cols_) return;
    if (n > cols_) {
        beginInsertColumns({}, cols_, n - 1);
        cols_ = n;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, n, cols_ - 1);
        cols_ = n;
        if (heading_.size() > n) heading_.resize(n);
        for (auto& r : cells_)
            if (r.size() > n) r.resize(n);
        endRemoveColumns();
    }
}

QString SpreadModel::text(int row, int col) const {
    if (col < 1 || col > cols_ || row < 0 || row > rows_) return QString();
    if (row == 0) return heading_.value(col - 1);
    if (row - 1 >= cells_.size()) return QString();
    return cells_[row - 1].value(col - 1);
}

void SpreadModel::setText(int row, int col, const QString& t) {
    if (col < 1 || col > cols_ || row < 0 || row > rows_) return;
    if (row == 0) {
        if (heading_.size() < col) heading_.resize(col);
        heading_[col - 1] = t;
        emit headerDataChanged(Qt::Horizontal, col - 1, col - 1);
        return;
    }
    if (cells_.size() < row) cells_.resize(row);
    auto& r = cells_[row - 1];
    if (r.size() < col) r.resize(col);
    r[col - 1] = t;
    const QModelIndex i = index(row - 1, col - 1);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

void SpreadModel::deleteRow(int row) {
    if (row < 1 || row > rows_) return;
    // The rows below move up; the count stays until the caller lowers it.
    if (row - 1 < cells_.size()) cells_.remove(row - 1);
    emit dataChanged(index(row - 1, 0), index(rows_ - 1, std::max(0, cols_ - 1)));
}

void SpreadModel::insertRowAt(int row) {
    if (row < 1 || row > rows_ + 1) return;
    beginInsertRows({}, row - 1, row - 1);
    if (cells_.size() >= row - 1) cells_.insert(row - 1, QVector<QString>());
    ++rows_;
    endInsertRows();
}

namespace {
// Empty cells first, then numbers by value, then text: one consistent
// order whatever the column mixes.
int CompareCells(const QString& a, const QString& b, const QCollator& collator) {
    const auto rank = [](const QString& s, double* value) {
        if (s.isEmpty()) return 0;
        bool ok = false;
        *value = s.trimmed().toDouble(&ok);
        return ok && std::isfinite(*value) ? 1 : 2;
    };
    double x = 0, y = 0;
    const int ra = rank(a, &x), rb = rank(b, &y);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 1) return x < y ? -1 : x > y ? 1 : 0;
    return ra == 0 ? 0 : collator.compare(a, b);
}
}  // namespace

void SpreadModel::sortBlock(int firstRow, int lastRow, const QVector<int>& keys,
                            const QVector<int>& orders) {
    firstRow = std::max(1, firstRow);
    lastRow = std::min(rows_, lastRow);
    if (lastRow <= firstRow || keys.isEmpty()) return;
    if (cells_.size() < lastRow) cells_.resize(lastRow);
    QCollator collator;
    collator.setNumericMode(true);
    emit layoutAboutToBeChanged();
    std::stable_sort(cells_.begin() + (firstRow - 1), cells_.begin() + lastRow,
                     [&](const QVector<QString>& a, const QVector<QString>& b) {
                         for (qsizetype k = 0; k < keys.size() && k < 3; ++k) {
                             const int c = keys[k] - 1;
                             const int r = CompareCells(a.value(c), b.value(c), collator);
                             if (r != 0) return orders.value(k, 1) == 2 ? r > 0 : r < 0;
                         }
                         return false;
                     });
    emit layoutChanged();
}

int SpreadModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int SpreadModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant SpreadModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return QVariant();
    return text(index.row() + 1, index.column() + 1);
}

QVariant SpreadModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    if (o == Qt::Vertical) return section + 1;
    const QString h = heading_.value(section);
    return h;
}

bool SpreadModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    setText(index.row() + 1, index.column() + 1, value.toString());
    return true;
}

Qt::ItemFlags SpreadModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (editable_) f |= Qt::ItemIsEditable;
    return f;
}

// ---------------------------------------------------------------------------

SpreadGrid::SpreadGrid(QWidget* parent) : QTableView(parent), model_(new SpreadModel(this)) {
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Cell mode selects blocks, which Ctrl+C copies.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    // Fixed row heights keep 100,000 rows cheap to lay out.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int logical) { emit cellClicked(logical + 1, 0); });
    connect(this, &QTableView::clicked, this,
            [this](const QModelIndex& i) { emit cellClicked(i.column() + 1, i.row() + 1); });
}

int SpreadGrid::activeRow() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() + 1 : (maxRows() > 0 ? 1 : 0);
}

int SpreadGrid::activeCol() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.column() + 1 : 1;
}

void SpreadGrid::setActiveCell(int row, int col) {
    const QModelIndex i = model_->index(row - 1, std::max(0, col - 1));
    if (!i.isValid()) return;
    setCurrentIndex(i);
    scrollTo(i);
}

double SpreadGrid::colWidth(int col) const { return columnWidth(col - 1); }

void SpreadGrid::setColWidth(int col, double width) {
    if (col >= 1 && col <= maxCols() && width >= 0) setColumnWidth(col - 1, int(width + 0.5));
}

void SpreadGrid::setRowMode(bool on) {
    rowMode_ = on;
    setSelectionMode(on ? QAbstractItemView::SingleSelection
                        : QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

QString SpreadGrid::selectedText() const {
    const QModelIndexList cells = selectionModel()->selectedIndexes();
    if (cells.isEmpty()) return QString();
    int top = INT_MAX, left = INT_MAX, bottom = -1, right = -1;
    for (const QModelIndex& i : cells) {
        top = std::min(top, i.row()), bottom = std::max(bottom, i.row());
        left = std::min(left, i.column()), right = std::max(right, i.column());
    }
    // Rows on lines, cells separated by tabs: what spreadsheets paste.
    QStringList lines;
    for (int r = top; r <= bottom; ++r) {
        QStringList row;
        for (int c = left; c <= right; ++c) row << text(r + 1, c + 1);
        lines << row.join(u'\t');
    }
    return lines.join(u'\n');
}

void SpreadGrid::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(selectedText());
        e->accept();
        return;
    }
    emit keyPressed(e->key() == Qt::Key_Up ? 38 : e->key() == Qt::Key_Down ? 40 : e->key());
    QTableView::keyPressEvent(e);
}

void SpreadGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (!reverting_ && previous.isValid() && current.isValid() && current.row() != previous.row()) {
        bool cancel = false;
        emit activeRowAboutToChange(previous.row() + 1, current.row() + 1, &cancel);
        if (cancel) {
            reverting_ = true;
            setCurrentIndex(previous);
            reverting_ = false;
            return;
        }
    }
    QTableView::currentChanged(current, previous);
    if (!reverting_ && current.isValid() &&
        (!previous.isValid() || current.row() != previous.row()))
        emit activeRowChanged(current.row() + 1);
}

}  // namespace qlt
