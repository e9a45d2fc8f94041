#pragma once

#include <QString>
#include <QVector>

namespace qlt {

class SpreadGrid;

// Column widths of a grid, kept in the settings file under the grid-layout key.
void LoadColWidth(const QString& layoutKey, SpreadGrid* grid);
void SaveColWidth(const QString& layoutKey, SpreadGrid* grid);

// Sorts all rows by one column, alternating ascending and descending. The
// direction is shared by every grid of the program.
void SortSpread(SpreadGrid* grid, int col, int flag);
void SortSpreadBlock(SpreadGrid* grid, int firstCol, int firstRow, int lastCol, int lastRow,
                     const QVector<int>& keys, const QVector<int>& orders, int keyCount);

// 0 before the first sort, 1 ascending, 2 descending.
int SortOrder();
void ResetSortOrder();

}  // namespace qlt
