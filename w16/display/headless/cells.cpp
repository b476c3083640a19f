/*
 * Stores drawn character cells in rows that grow on demand, and erases them by pixel rectangle.
 * Put keeps a count of drawn cells and a bounding extent for each row, which let Clear skip or
 * drop a whole row without visiting its cells. A row with a count of 0 may still hold old cells,
 * so the count must be checked before the cells are read.
 */
#include "w16/display/headless/cells.h"

#include <algorithm>

namespace w16::headless {

bool Overlap(const RECT& a, const RECT& b) {
    // Edges are half-open: rectangles that merely touch do not overlap, so erasing one cell spares
    // its neighbour.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

void CellGrid::Put(int row, int column, const Cell& cell) {
    if (row < 0 || column < 0) return;
    if ((size_t)row >= rows_.size()) rows_.resize((size_t)row + 1);
    Row& r = rows_[(size_t)row];
    // Cells left by a whole-row erase still have their drawn flag set and would reappear if they
    // were not dropped here.
    if (r.drawn == 0) {
        r.cells.clear();
        r.first = column;
        r.extent = cell.pixels;
    }
    if (column < r.first) {
        // With first at 5, a Put at column 3 inserts two undrawn cells in front.
        r.cells.insert(r.cells.begin(), (size_t)(r.first - column), Cell{});
        r.first = column;
    }
    size_t at = (size_t)(column - r.first);
    if (at >= r.cells.size()) r.cells.resize(at + 1);
    Cell& target = r.cells[at];
    // Tested before the overwrite, so redrawing a cell does not count it twice.
    if (!target.drawn) r.drawn++;
    target = cell;
    target.drawn = true;
    // The extent only grows while the row has drawn cells. It may be larger than what remains
    // after a partial erase, which costs Clear a scan but misses nothing.
    r.extent.left = std::min(r.extent.left, cell.pixels.left);
    r.extent.top = std::min(r.extent.top, cell.pixels.top);
    r.extent.right = std::max(r.extent.right, cell.pixels.right);
    r.extent.bottom = std::max(r.extent.bottom, cell.pixels.bottom);
}

const Cell* CellGrid::Find(int row, int column) const {
    if (row < 0 || (size_t)row >= rows_.size()) return nullptr;
    const Row& r = rows_[(size_t)row];
    if (r.drawn == 0 || column < r.first || column - r.first >= (int)r.cells.size()) return nullptr;
    const Cell& c = r.cells[(size_t)(column - r.first)];
    return c.drawn ? &c : nullptr;
}

void CellGrid::Clear(const RECT& rect) {
    for (Row& r : rows_) {
        if (r.drawn == 0 || !Overlap(r.extent, rect)) continue;
        bool covered = rect.left <= r.extent.left && rect.top <= r.extent.top &&
                       rect.right >= r.extent.right && rect.bottom >= r.extent.bottom;
        if (covered) {
            r.drawn = 0; // the whole row goes (an erase of the window)
            continue;
        }
        for (Cell& c : r.cells)
            if (c.drawn && Overlap(c.pixels, rect)) {
                c.drawn = false;
                r.drawn--;
            }
    }
}

} // namespace w16::headless
