// Prints how the record grid copes with 100,000 rows of 45 columns: filling,
// sorting, and painting while scrolling through it.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QScrollBar>
#include <cstdio>

#include "gridlayout.h"
#include "spreadgrid.h"

namespace {
// The second field of /proc/self/statm is the resident page count, taken here as 4096 bytes per
// page. For example, 51200 pages gives 200 MiB. The function returns 0 when the file can't be
// read.
double RssMiB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readAll().split(' ').value(1).toDouble() * 4096.0 / (1024 * 1024);
}
}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = 100000, cols = 45;
    qlt::SpreadGrid grid;
    grid.resize(1200, 800);
    // Showing the grid under the offscreen platform gives it a size, a scroll range and something
    // to render.
    grid.show();

    QElapsedTimer t;
    t.start();
    // The sizes are set before filling, and cells are then addressed from 1 up to these sizes.
    grid.setMaxCols(cols);
    grid.setMaxRows(rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            grid.setText(r, c, QStringLiteral("値%1-%2").arg(r * 7919 % rows).arg(c));
    std::printf("fill %d x %d cells: %lld ms, RSS %.0f MiB\n", rows, cols, t.elapsed(), RssMiB());

    t.restart();
    qlt::SortSpread(&grid, 1, 0);
    std::printf("sort by one column: %lld ms\n", t.elapsed());

    // Paint the visible part at 200 positions across the whole grid.
    QPixmap pixmap(grid.size());
    QScrollBar* bar = grid.verticalScrollBar();
    t.restart();
    const int frames = 200;
    for (int i = 0; i < frames; ++i) {
        // The positions are spaced evenly from 0 to the maximum: i = 0 gives the top and i = 199
        // gives the maximum.
        bar->setValue(bar->maximum() * i / (frames - 1));
        grid.render(&pixmap);
    }
    const double perFrame = double(t.elapsed()) / frames;
    std::printf("scroll and paint: %.2f ms per frame (%.0f frames/s)\n", perFrame,
                1000.0 / perFrame);

    t.restart();
    // The four steps here are timed together and printed as one figure.
    grid.setActiveCell(rows - 1, cols);
    grid.deleteRow(1);
    grid.setMaxRows(rows - 1);
    std::printf("jump to the end and delete the first row: %lld ms\n", t.elapsed());
    return 0;
}
