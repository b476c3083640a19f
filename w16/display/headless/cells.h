// The text picture of one window: what ExtTextOut drew, one cell per byte, kept as rows of cells
// that are indexed directly, so that a whole repaint (an erase and a row of text per line) costs
// a few stores per character and never a node of a tree.
#pragma once
#include "w16/windows.h"

#include <cstddef>
#include <vector>

namespace w16::headless {

struct Cell {
    BYTE byte = 0;    // what was drawn; the glyph is looked up when the picture is written
    BYTE charSet = 0; // of the font that drew it
    bool drawn = false;
    bool hasBackground = false;
    COLORREF foreground = 0, background = 0;
    RECT pixels{}; // where it was drawn, client coordinates
};

bool Overlap(const RECT& a, const RECT& b);

// Cells by (row, column). A row holds the span of columns from its first drawn cell to its last,
// so its memory follows what was drawn in it.
class CellGrid {
  public:
    // Draws the cell at the place (row and column >= 0), over whatever was there.
    void Put(int row, int column, const Cell& cell);
    // The drawn cell at the place, or null.
    const Cell* Find(int row, int column) const;
    // Every drawn cell whose pixels overlap the rectangle becomes undrawn.
    void Clear(const RECT& rect);
    int Rows() const { return (int)rows_.size(); }
    // The drawn cells of a row, in column order: f(column, cell).
    template <typename F> void ForRow(int row, F f) const {
        const Row& r = rows_[(size_t)row];
        if (r.drawn == 0) return; // its cells are left from before an erase
        for (size_t i = 0; i < r.cells.size(); i++)
            if (r.cells[i].drawn) f(r.first + (int)i, r.cells[i]);
    }

  private:
    struct Row {
        int first = 0; // column of cells[0]
        std::vector<Cell> cells;
        size_t drawn = 0; // of them
        RECT extent{};    // holds the pixels of every drawn cell (while drawn > 0)
    };
    std::vector<Row> rows_;
};

} // namespace w16::headless
