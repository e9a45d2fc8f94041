/*
 * Keeps each grid's column widths in the settings file as COL1..COLn under a layout key, and sorts
 * grids by a clicked heading column. The sort direction lives in one file-level variable, so all
 * grids share and toggle it. ConnectRecordGrid ties a grid's clicks and active-row moves to the
 * caller's showRow, so a heading click sorts first and then shows the active row.
 */
#include "gridlayout.h"

#include <QLocale>

#include "appinfo.h"
#include "ini.h"
#include "routines.h"
#include "spreadgrid.h"

namespace qlt {

namespace {
int g_sortOrder = 0;
}

int SortOrder() { return g_sortOrder; }
void ResetSortOrder() { g_sortOrder = 0; }

void LoadColWidth(const QString& layoutKey, SpreadGrid* grid) {
    const QString file = SettingsFilePath();
    for (int i = 1; i <= grid->maxCols(); ++i) {
        const QString v = GetIni(file, layoutKey, QStringLiteral("COL%1").arg(i));
        bool ok = false;
        // The current locale is tried first and plain C parsing second; unparsable values and
        // widths outside 0..100000 leave the column as it is.
        double w = QLocale().toDouble(v.trimmed(), &ok);
        if (!ok) w = v.trimmed().toDouble(&ok);
        if (ok && w >= 0 && w <= 100000) grid->setColWidth(i, w);
    }
}

void SaveColWidth(const QString& layoutKey, SpreadGrid* grid) {
    const QString file = SettingsFilePath();
    for (int i = 1; i <= grid->maxCols(); ++i)
        PutIni(file, layoutKey, QStringLiteral("COL%1").arg(i),
               QLocale().toString(grid->colWidth(i)));
}

void SortSpread(SpreadGrid* grid, int col, int flag) {
    // An empty grid or a nonzero flag neither sorts nor toggles the direction.
    if (grid->maxRows() == 0 || flag != 0) return;
    // 0 or 2 becomes 1 (ascending) and 1 becomes 2, so repeated clicks alternate.
    g_sortOrder = g_sortOrder == 1 ? 2 : 1;
    SortSpreadBlock(grid, 1, 1, grid->maxCols(), grid->maxRows(), {col}, {g_sortOrder}, 1);
}

void SortSpreadBlock(SpreadGrid* grid, int firstCol, int firstRow, int lastCol, int lastRow,
                     const QVector<int>& keys, const QVector<int>& orders, int keyCount) {
    Q_UNUSED(firstCol);
    Q_UNUSED(lastCol);
    // At most three keys, fewer when keyCount or keys is smaller: keyCount 5 with two keys gives
    // 2. The column range is ignored, so whole rows move.
    const int k = std::min({keyCount, 3, int(keys.size())});
    if (k <= 0) return;
    grid->spreadModel()->sortBlock(firstRow, lastRow, keys.mid(0, k), orders.mid(0, k));
}

}  // namespace qlt

namespace qlt {

void ConnectRecordGrid(SpreadGrid* grid, QObject* context, std::function<void(int row)> showRow) {
    QObject::connect(grid, &SpreadGrid::cellClicked, context, [grid, showRow](int col, int row) {
        if (row == 0) SortSpread(grid, col, 0);
        showRow(grid->activeRow());
    });
    // Whatever moves the active row (keys, mouse, program), the edit
    // controls follow it, so they never show one row while another is active.
    QObject::connect(grid, &SpreadGrid::activeRowChanged, context,
                     [showRow](int row) { showRow(row); });
}

}  // namespace qlt
