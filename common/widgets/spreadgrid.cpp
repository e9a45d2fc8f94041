/*
 * Holds a grid's texts in SpreadModel and shows them in SpreadGrid, a table view owning the model.
 * Rows and columns count from 1, row 0 being the heading, mapped to Qt's 0-based indexes; each
 * row's cells are packed into one string, and rows past the stored ones read as empty until
 * written. Between beginFill and endFill views see the old row count and no per-row signals;
 * endFill announces the change once. SpreadGrid turns clicks into 1-based cellClicked signals,
 * Ctrl+C into tab-separated text, and row moves into a cancellable activeRowAboutToChange then
 * activeRowChanged.
 */
#include "spreadgrid.h"

#include <QClipboard>
#include <QCollator>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace qlt {

SpreadModel::SpreadModel(QObject* parent) : QAbstractTableModel(parent) {}

namespace {
// The high bit of a length unit marks a length that takes two units.
constexpr ushort kLongCell = 0x8000;

// A unit without the flag is the length itself; otherwise its other 15 bits are the high part and
// the next unit holds the low 15 bits. Example: 40000 is written as 0x8001 then 7232 and reads
// back as (1 << 15) | 7232.
qsizetype ReadLength(const QChar* p, qsizetype* at) {
    const ushort u = p[(*at)++].unicode();
    if (!(u & kLongCell)) return u;
    return (qsizetype(u & ~kLongCell) << 15) | p[(*at)++].unicode();
}

void WriteLength(QString* out, qsizetype n) {
    if (n < kLongCell) {
        out->append(QChar(ushort(n)));
    } else {
        out->append(QChar(ushort(kLongCell | (n >> 15))));
        out->append(QChar(ushort(n & (kLongCell - 1))));
    }
}
}  // namespace

// The data is the count, then one or two units per length, then the texts. The walk reads every
// length so at ends on the first text, while from sums the lengths before col. For cells "ab", "",
// "xyz" the data is 3, 2, 0, 3, "abxyz", and cell(3) is mid(4 + 2, 3) = "xyz". Columns past the
// stored count give an empty view.
QStringView SpreadModel::Row::cell(int col) const {
    if (data.isEmpty() || col < 1 || col > data[0].unicode()) return {};
    const QChar* p = data.constData();
    const int n = p[0].unicode();
    qsizetype at = 1, from = 0, length = 0;
    for (int c = 1; c <= n; ++c) {
        const qsizetype l = ReadLength(p, &at);
        if (c < col) from += l;
        if (c == col) length = l;
    }
    return QStringView(data).mid(at + from, length);
}

// Running end offsets within the text part: the row above gives {2, 2, 5}; an empty row gives
// none.
std::vector<quint32> SpreadModel::Row::ends() const {
    std::vector<quint32> out;
    if (data.isEmpty()) return out;
    const QChar* p = data.constData();
    qsizetype at = 1, end = 0;
    for (int c = 1; c <= p[0].unicode(); ++c) out.push_back(quint32(end += ReadLength(p, &at)));
    return out;
}

void SpreadModel::Row::assign(QStringView text, const quint32* ends, int count) {
    QString out;
    // Only the text up to the last end is kept, which is what lets truncate drop trailing cells; a
    // count of 0 leaves the row empty.
    const qsizetype length = count > 0 ? qsizetype(ends[count - 1]) : 0;
    out.reserve(1 + 2 * count + length);
    out.append(QChar(ushort(count)));
    quint32 from = 0;
    for (int c = 0; c < count; ++c) {
        WriteLength(&out, qsizetype(ends[c] - from));
        from = ends[c];
    }
    out.append(text.first(length));
    data = count > 0 ? out : QString();
}

void SpreadModel::Row::set(int col, QStringView t) {
    // Columns past the stored ones are padded with empty cells ending at the current text end,
    // then the cell is replaced in place and every later end shifts. Example: ends {2, 2, 5} over
    // "abxyz" with set(2, "Q") gives "abQxyz" and ends {2, 3, 6}.
    std::vector<quint32> e = ends();
    QString text =
        data.isEmpty() ? QString() : QStringView(data).last(e.empty() ? 0 : e.back()).toString();
    if (e.size() < size_t(col)) e.resize(size_t(col), quint32(text.size()));
    const quint32 from = col == 1 ? 0 : e[size_t(col - 2)];
    const quint32 old = e[size_t(col - 1)] - from;
    text.replace(from, old, t.data(), t.size());
    const qint64 shift = qint64(t.size()) - qint64(old);
    for (size_t i = size_t(col - 1); i < e.size(); ++i) e[i] = quint32(e[i] + shift);
    assign(text, e.data(), int(e.size()));
}

void SpreadModel::Row::truncate(int cols) {
    const std::vector<quint32> e = ends();
    // A row already no longer than cols is left as it is; cols 0 empties it.
    if (e.size() <= size_t(cols)) return;
    const QString text = QStringView(data).last(e.back()).toString();
    assign(text, e.data(), cols);
}

void SpreadModel::setMaxRows(int n) {
    n = std::max(0, n);
    if (n == rows_) return;
    // While filling only the count changes, and stored rows past n are dropped; views learn of the
    // new count in endFill.
    if (filling_) {
        rows_ = n;
        if (cells_.size() > n) cells_.resize(n);
        return;
    }
    // Growing adds no storage, since rows not yet stored read as empty.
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
        // Shrinking cuts the heading and every stored row to n columns.
        beginRemoveColumns({}, n, cols_ - 1);
        cols_ = n;
        if (heading_.size() > n) heading_.resize(n);
        for (Row& r : cells_) r.truncate(n);
        endRemoveColumns();
    }
}

QString SpreadModel::text(int row, int col) const {
    if (col < 1 || col > cols_ || row < 0 || row > rows_) return QString();
    // Row 0 is the heading; rows counted but not yet stored read as empty.
    if (row == 0) return heading_.value(col - 1);
    if (row - 1 >= cells_.size()) return QString();
    return cells_[row - 1].cell(col).toString();
}

void SpreadModel::setText(int row, int col, const QString& t) {
    if (col < 1 || col > cols_ || row < 0 || row > rows_) return;
    if (row == 0) {
        if (heading_.size() < col) heading_.resize(col);
        heading_[col - 1] = t;
        // Heading changes are announced even while filling.
        emit headerDataChanged(Qt::Horizontal, col - 1, col - 1);
        return;
    }
    // Storage grows up to the row written, adding empty rows above it.
    if (cells_.size() < row) cells_.resize(row);
    cells_[row - 1].set(col, t);
    if (filling_) return;
    const QModelIndex i = index(row - 1, col - 1);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

void SpreadModel::setRowTexts(int row, const QStringList& texts) {
    if (row < 1 || row > rows_ || cols_ < 1) return;
    if (cells_.size() < row) cells_.resize(row);
    // Texts past the last column are dropped; the rest are joined with their running ends, so
    // {"ab", "xyz"} gives "abxyz" with ends {2, 5}.
    const qsizetype n = std::min(texts.size(), qsizetype(cols_));
    QString text;
    std::vector<quint32> ends(static_cast<size_t>(n));
    for (qsizetype c = 0; c < n; ++c) {
        text += texts[c];
        ends[size_t(c)] = quint32(text.size());
    }
    cells_[row - 1].assign(text, ends.data(), int(n));
    if (filling_) return;
    emit dataChanged(index(row - 1, 0), index(row - 1, int(n) - 1), {Qt::DisplayRole});
}

void SpreadModel::setRowCells(int row, QStringView text, const std::vector<quint32>& ends) {
    if (row < 1 || row > rows_ || cols_ < 1) return;
    if (cells_.size() < row) cells_.resize(row);
    // Ends past the last column are cut off.
    const size_t n = std::min(ends.size(), size_t(cols_));
    cells_[row - 1].assign(text, ends.data(), int(n));
    if (filling_ || n == 0) return;
    emit dataChanged(index(row - 1, 0), index(row - 1, int(n) - 1), {Qt::DisplayRole});
}

void SpreadModel::beginFill() {
    if (filling_) return;
    filling_ = true;
    // The count views know of, which rowCount keeps reporting until endFill.
    shown_ = rows_;
}

void SpreadModel::endFill() {
    if (!filling_) return;
    const int before = shown_;
    // filling_ is cleared before each end call so rowCount already gives the new count when views
    // react. Example: 10 rows shown and 25 now inserts rows 10 to 24 (0-based), then rows 0 to 9
    // get one dataChanged, since their texts may have changed silently.
    if (rows_ > before) {
        beginInsertRows({}, before, rows_ - 1);
        shown_ = rows_;
        filling_ = false;
        endInsertRows();
    } else if (rows_ < before) {
        beginRemoveRows({}, rows_, before - 1);
        shown_ = rows_;
        filling_ = false;
        endRemoveRows();
    }
    filling_ = false;
    const int changed = std::min(before, rows_);
    if (changed > 0 && cols_ > 0) emit dataChanged(index(0, 0), index(changed - 1, cols_ - 1));
}

void SpreadModel::deleteRow(int row) {
    if (row < 1 || row > rows_) return;
    // The rows below move up; the count stays until the caller lowers it.
    if (row - 1 < cells_.size()) cells_.remove(row - 1);
    // Every row from the deleted one down is redrawn; the last counted row then reads as empty.
    emit dataChanged(index(row - 1, 0), index(rows_ - 1, std::max(0, cols_ - 1)));
}

void SpreadModel::insertRowAt(int row) {
    if (row < 1 || row > rows_ + 1) return;
    beginInsertRows({}, row - 1, row - 1);
    // Storage only shifts when it reaches this row; a row beyond it already reads as empty.
    if (cells_.size() >= row - 1) cells_.insert(row - 1, Row());
    ++rows_;
    endInsertRows();
}

namespace {
// Empty cells first, then numbers by value, then text: one consistent
// order whatever the column mixes. Keys are made once per row, so a sort
// compares numbers and collation keys, not texts.
struct CellKey {
    // 0 empty, 1 number, 2 text; compared before anything else.
    int rank = 0;
    double value = 0;
    std::optional<QCollatorSortKey> text;
};

CellKey KeyOf(QStringView s, const QCollator& collator) {
    CellKey k;
    if (s.isEmpty()) return k;
    bool ok = false;
    // Surrounding spaces are ignored for numbers, which are parsed in the C locale; infinities and
    // NaN rank as text.
    k.value = s.trimmed().toDouble(&ok);
    if (ok && std::isfinite(k.value)) {
        k.rank = 1;
        return k;
    }
    k.rank = 2;
    k.text = collator.sortKey(s.toString());
    return k;
}

int CompareKeys(const CellKey& a, const CellKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.rank == 1) return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
    // Two empty cells are equal, so the stable sort keeps their order.
    return a.rank == 0 ? 0 : a.text->compare(*b.text);
}
}  // namespace

void SpreadModel::sortBlock(int firstRow, int lastRow, const QVector<int>& keys,
                            const QVector<int>& orders) {
    // The range is clamped to the counted rows; fewer than two rows, or no keys, leaves nothing to
    // sort.
    firstRow = std::max(1, firstRow);
    lastRow = std::min(rows_, lastRow);
    if (lastRow <= firstRow || keys.isEmpty()) return;
    // Makes every row in the range addressable, padding with empty rows.
    if (cells_.size() < lastRow) cells_.resize(lastRow);
    QCollator collator;
    // Numeric collation orders "item2" before "item10" among texts.
    collator.setNumericMode(true);
    const qsizetype nKeys = std::min(keys.size(), qsizetype(3));
    const size_t n = size_t(lastRow - firstRow + 1);
    // Keys are built once per row and key column, for up to three columns; a column past a row's
    // cells gives an empty key.
    std::vector<std::vector<CellKey>> table(static_cast<size_t>(nKeys));
    for (qsizetype k = 0; k < nKeys; ++k) {
        table[size_t(k)].reserve(n);
        for (size_t i = 0; i < n; ++i)
            table[size_t(k)].push_back(
                KeyOf(cells_[qsizetype(firstRow - 1 + qsizetype(i))].cell(keys[k]), collator));
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    emit layoutAboutToBeChanged();
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        for (qsizetype k = 0; k < nKeys; ++k) {
            const int r = CompareKeys(table[size_t(k)][a], table[size_t(k)][b]);
            // The first unequal key decides; order 2 reverses it and anything else, or a missing
            // order, is ascending. Descending over 3, empty, "a" gives "a", 3, empty.
            if (r != 0) return orders.value(k, 1) == 2 ? r > 0 : r < 0;
        }
        return false;
    });
    QVector<Row> sorted;
    sorted.reserve(qsizetype(n));
    // Rows are moved out in sorted order and back over the same range, so storage outside the
    // range stays in place.
    for (size_t i : order) sorted.append(std::move(cells_[qsizetype(firstRow - 1 + qsizetype(i))]));
    std::move(sorted.begin(), sorted.end(), cells_.begin() + (firstRow - 1));
    emit layoutChanged();
}

int SpreadModel::rowCount(const QModelIndex& parent) const {
    // While filling, views keep seeing the count they were last told.
    return parent.isValid() ? 0 : filling_ ? shown_ : rows_;
}
int SpreadModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cols_;
}

QVariant SpreadModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return QVariant();
    return text(index.row() + 1, index.column() + 1);
}

QVariant SpreadModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    // The vertical heading shows row numbers from 1.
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
    // The model is a child of the grid and is destroyed with it.
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Cell mode selects blocks, which Ctrl+C copies.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    // Fixed row heights keep 100,000 rows cheap to lay out.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are the font's height plus 6 pixels.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    // The last column takes the room left, so the grid fills its width.
    horizontalHeader()->setStretchLastSection(true);
    // Heading clicks report row 0; cell clicks report their 1-based column and row.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int logical) { emit cellClicked(logical + 1, 0); });
    connect(this, &QTableView::clicked, this,
            [this](const QModelIndex& i) { emit cellClicked(i.column() + 1, i.row() + 1); });
}

int SpreadGrid::activeRow() const {
    const QModelIndex i = currentIndex();
    // With no current cell the first row counts as active, or 0 when the grid is empty.
    return i.isValid() ? i.row() + 1 : (maxRows() > 0 ? 1 : 0);
}

int SpreadGrid::activeCol() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.column() + 1 : 1;
}

void SpreadGrid::setActiveCell(int row, int col) {
    // Columns below 1 go to the first; a row outside 1..maxRows does nothing.
    const QModelIndex i = model_->index(row - 1, std::max(0, col - 1));
    if (!i.isValid()) return;
    setCurrentIndex(i);
    scrollTo(i);
}

double SpreadGrid::colWidth(int col) const { return columnWidth(col - 1); }

void SpreadGrid::setColWidth(int col, double width) {
    // Rounded to the nearest pixel, so 80.6 gives 81; negative widths and columns outside
    // 1..maxCols are ignored.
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
    // The bounding rectangle of the selected cells, which with contiguous selection is the
    // selection itself; a 2x2 block gives two lines of two tab-separated texts.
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
    // Ctrl+C copies the selected block instead of reaching the view.
    if (e->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(selectedText());
        e->accept();
        return;
    }
    // Listeners hear the key before the view acts on it, so activeRow still gives the row before
    // the move.
    emit keyPressed(e->key() == Qt::Key_Up ? 38 : e->key() == Qt::Key_Down ? 40 : e->key());
    QTableView::keyPressEvent(e);
}

void SpreadGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Only moves to another row are asked about, not column moves within the row. A cancelled move
    // sets the previous cell back with reverting_ raised, so the nested currentChanged neither
    // asks nor announces, and the base call for the rejected move is skipped.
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
    // The first current cell, with no previous one, also counts as a row move.
    if (!reverting_ && current.isValid() &&
        (!previous.isValid() || current.row() != previous.row()))
        emit activeRowChanged(current.row() + 1);
}

}  // namespace qlt
