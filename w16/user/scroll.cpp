// The scroll bars of a window: range and position in the core, shown by the driver.
#include "w16/user/core.h"

#include <algorithm>

using namespace w16;

namespace {

// Null for a window that is gone and for a bar such as SB_CTL, which would index past the two
// entries used here.
ScrollBar* BarOf(HWND hwnd, int bar) {
    Window* w = Find(hwnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
    return &w->bars[bar];
}

// Expects a window that BarOf has just found; the result of Find is used without a check.
void Mirror(HWND hwnd, int bar) {
    const ScrollBar& b = Find(hwnd)->bars[bar];
    Drv().SetScrollBar(hwnd, bar, b.Visible(), b.minPos, b.maxPos, b.pos);
}

// std::clamp needs its low bound first, and a range may be set reversed: with 10 to 0, position 15
// becomes 10.
int Clamp(const ScrollBar& b, int pos) {
    return std::clamp(pos, std::min(b.minPos, b.maxPos), std::max(b.minPos, b.maxPos));
}

} // namespace

void SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL) {
    ScrollBar* b = BarOf(hwnd, bar);
    if (!b) return;
    b->minPos = minPos;
    b->maxPos = maxPos;
    // The new range is already stored here: position 80 under a new range of 0 to 50 becomes 50.
    b->pos = b->Visible() ? Clamp(*b, b->pos) : minPos;
    Mirror(hwnd, bar);
}

void GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    ScrollBar* b = BarOf(hwnd, bar);
    if (minPos) *minPos = b ? b->minPos : 0;
    if (maxPos) *maxPos = b ? b->maxPos : 0;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL) {
    ScrollBar* b = BarOf(hwnd, bar);
    if (!b) return 0;
    int old = b->pos;
    b->pos = Clamp(*b, pos);
    Mirror(hwnd, bar);
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    ScrollBar* b = BarOf(hwnd, bar);
    return b ? b->pos : 0;
}
