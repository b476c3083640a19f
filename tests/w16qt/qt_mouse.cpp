// The left button on a client area: press, drag and release reach the window procedure with
// client coordinates and the keys held, as the log's selection needs them.
#include "qt_fixture.h"

#include <QTest>

using namespace w16qt;

namespace {

class QtMouse : public QtTest {};

TEST_F(QtMouse, PressDragAndReleaseComeWithTheirPlaceAndKeys) {
    HWND h = MakeWindow();
    Settle();
    QWidget* client = Window(h)->Client();
    // Creating and settling the window records messages of its own, so the log is emptied just
    // before the input.
    Log().clear();
    QTest::mousePress(client, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 20));
    // A move has no button of its own, so the held left button goes in the buttons argument, the
    // source of MK_LBUTTON.
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 44), client->mapToGlobal(QPointF(30, 44)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(client, &move);
    QTest::mouseRelease(client, Qt::LeftButton, Qt::ControlModifier, QPoint(30, 44));
    Settle();
    // The release expects MK_CONTROL alone, since the left button is already up by then.
    struct Want {
        UINT message;
        WPARAM keys;
        int x, y;
    } wanted[] = {{WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 10, 20},
                  {WM_MOUSEMOVE, MK_LBUTTON, 30, 44},
                  {WM_LBUTTONUP, MK_CONTROL, 30, 44}};
    // Order and count both matter here: a second move recorded for this window would fail the
    // test.
    std::vector<Seen> seen;
    for (const Seen& s : Log())
        if (s.hwnd == h &&
            (s.message == WM_LBUTTONDOWN || s.message == WM_MOUSEMOVE || s.message == WM_LBUTTONUP))
            seen.push_back(s);
    // Fatal, because the loop below indexes three entries.
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(seen[i].message, wanted[i].message) << i;
        EXPECT_EQ(seen[i].wParam, wanted[i].keys) << i;
        // Each half is a signed 16-bit coordinate: without the cast, -5 would read as 65531.
        EXPECT_EQ((int16_t)LOWORD(seen[i].lParam), wanted[i].x) << i;
        EXPECT_EQ((int16_t)HIWORD(seen[i].lParam), wanted[i].y) << i;
    }
}

} // namespace
