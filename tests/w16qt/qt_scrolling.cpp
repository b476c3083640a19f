// Scroll bars and keys on the Qt driver: bars that appear with a range, the scroll actions as
// WM_VSCROLL / WM_HSCROLL codes, the thumb's tracking and release, the wheel, the eight keys.
#include "qt_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using namespace w16qt;

namespace {

class QtScrolling : public QtTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, since MakeLog creates a window on the driver.
        QtTest::SetUp();
        log = MakeLog();
    }
    void Fill(int lines) {
        for (int i = 0; i < lines; i++)
            View().Add(log, "line " + std::to_string(i) + " of the log",
                       i % 7 == 1 ? RGB(255, 0, 0) : 0);
        View().top = 0;
        SendMessage(log, WM_VSCROLL, SB_TOP, 0);
        Settle();
        Log().clear();
    }
    QScrollBar* Bar(int bar) { return Window(log)->Bar(bar); }
    // The scroll messages the window got, as (code, position) pairs.
    std::vector<std::pair<int, int>> Scrolls(UINT message) {
        // The code is the whole of wParam and the position the low word of lParam, as 16-bit
        // Windows packs them.
        std::vector<std::pair<int, int>> out;
        for (const Seen& s : SeenOf(message))
            out.push_back({s.wParam, LOWORD(s.lParam)});
        return out;
    }
    // Delivers the event before it returns. `buttons` is the state after the event, so a release
    // passes Qt::NoButton.
    void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Asks the style where it draws the thumb, in the bar's own coordinates. The option is filled
    // by hand from the bar's public values because QScrollBar keeps its own function for this
    // protected. Range, page step and slider position together decide the thumb's length and
    // place.
    QRect Thumb(QScrollBar* bar) {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        if (bar->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                            QStyle::SC_ScrollBarSlider, bar);
    }
    HWND log = 0;
};

TEST_F(QtScrolling, BarsAppearWithARangeAndTakeTheirRoomFromTheClientArea) {
    View().Add(log, "one line", 0);
    Settle();
    EXPECT_FALSE(Bar(SB_VERT)->isVisible()); // 0 ... 0 - rows: empty
    EXPECT_TRUE(Bar(SB_HORZ)->isVisible());  // 0 ... 95
    RECT before;
    GetWindowRect(log, &before);
    // Measured while the vertical bar is hidden, to be compared once it has appeared.
    int width = Window(log)->Client()->width();

    Fill(100);
    EXPECT_TRUE(Bar(SB_VERT)->isVisible());
    RECT after, client;
    GetWindowRect(log, &after);
    GetClientRect(log, &client);
    // The outer size must not change: the bar's room comes out of the client area, by exactly the
    // bar's width.
    EXPECT_EQ(std::make_pair(after.right - after.left, after.bottom - after.top),
              std::make_pair(before.right - before.left, before.bottom - before.top));
    EXPECT_EQ(client.right, Window(log)->Client()->width());
    EXPECT_EQ(client.bottom, Window(log)->Client()->height());
    EXPECT_EQ(Window(log)->Client()->width(), width - Bar(SB_VERT)->width());
    // A column cut off at the right edge does not count: 470 pixels at 8 per character make 58
    // columns.
    EXPECT_EQ(View().cols, client.right / View().charWidth); // the program was told
    // There are 101 lines by now, the first one and the hundred from Fill, so the maximum is 100
    // less the visible rows.
    EXPECT_EQ(Bar(SB_VERT)->maximum(), (int)View().lines.size() - 1 - View().rows);
}

TEST_F(QtScrolling, BarActionsArriveAsTheirCodes) {
    Fill(100);
    // The order matters, as each `top` follows from the row before it: 0, 1, 2, back to 1, a page
    // down and up again, then the end and the start.
    struct Case {
        QAbstractSlider::SliderAction action;
        int code;
        int top; // the view's first line after it
    } cases[] = {
        {QAbstractSlider::SliderSingleStepAdd, SB_LINEDOWN, 1},
        {QAbstractSlider::SliderSingleStepAdd, SB_LINEDOWN, 2},
        {QAbstractSlider::SliderSingleStepSub, SB_LINEUP, 1},
        {QAbstractSlider::SliderPageStepAdd, SB_PAGEDOWN, 1 + View().rows},
        {QAbstractSlider::SliderPageStepSub, SB_PAGEUP, 1},
        {QAbstractSlider::SliderToMaximum, SB_BOTTOM, 99 - View().rows},
        {QAbstractSlider::SliderToMinimum, SB_TOP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Log().clear();
        Bar(SB_VERT)->triggerAction(c.action);
        // Checked before Settle, so a bar that moved itself ahead of the program would show here.
        EXPECT_EQ(Bar(SB_VERT)->value(), GetScrollPos(log, SB_VERT)); // the program moves the bar
        Settle();
        auto scrolls = Scrolls(WM_VSCROLL);
        // Exactly one message: an action triggered this way brings no SB_ENDSCROLL, unlike the
        // wheel and the released thumb.
        ASSERT_EQ(scrolls.size(), 1u);
        EXPECT_EQ(scrolls[0].first, c.code);
        EXPECT_EQ(View().top, c.top);
        EXPECT_EQ(Bar(SB_VERT)->value(), c.top);
    }
    Log().clear();
    Bar(SB_HORZ)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    Settle();
    // The horizontal bar uses the same numbers, so a step to the right arrives as SB_LINEDOWN.
    EXPECT_EQ(Scrolls(WM_HSCROLL), (std::vector<std::pair<int, int>>{{SB_LINEDOWN, 0}}));
    EXPECT_EQ(View().left, 1);
}

TEST_F(QtScrolling, ScrollingMovesThePicture) {
    Fill(100);
    QImage before = Client(log);
    Bar(SB_VERT)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    Settle();
    QImage after = Client(log);
    int h = View().lineHeight, w = Window(log)->Client()->width();
    // Line 1 (red) was the second band and is now the first.
    EXPECT_EQ(PixelsNear(before, QRect(0, 0, w, h), qRgb(255, 0, 0)), 0);
    EXPECT_GT(PixelsNear(before, QRect(0, h, w, h), qRgb(255, 0, 0)), 20);
    // Compared pixel for pixel, which holds only if the scroll moved by a whole line height and
    // left no remains of the old first line.
    EXPECT_EQ(after.copy(0, 0, w, h), before.copy(0, h, w, h));
}

TEST_F(QtScrolling, ThumbTracksWhileDraggedAndPositionsOnRelease) {
    Fill(100);
    QScrollBar* bar = Bar(SB_VERT);
    QPoint from = Thumb(bar).center();
    QPoint to = from + QPoint(0, bar->height() / 3);
    Mouse(bar, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // A stop halfway makes the drag arrive in more than one step, as a hand would make it.
    Mouse(bar, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    Mouse(bar, QEvent::MouseMove, to, Qt::LeftButton);
    Settle();
    auto scrolls = Scrolls(WM_VSCROLL);
    ASSERT_FALSE(scrolls.empty());
    for (auto& s : scrolls)
        EXPECT_EQ(s.first, SB_THUMBTRACK);
    EXPECT_EQ(View().top, 0); // tracking moves nothing
    // The last position reported during the drag. The release happens at the same point, so it
    // must report this number again.
    int tracked = scrolls.back().second;
    EXPECT_GT(tracked, 10);

    Log().clear();
    Mouse(bar, QEvent::MouseButtonRelease, to, Qt::NoButton);
    Settle();
    scrolls = Scrolls(WM_VSCROLL);
    // The order is part of the check: first the final position, on which the program moves the
    // view and the bar, then the end of the scroll.
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[0], std::make_pair((int)SB_THUMBPOSITION, tracked));
    EXPECT_EQ(scrolls[1].first, SB_ENDSCROLL);
    EXPECT_EQ(View().top, tracked);
    EXPECT_EQ(bar->value(), tracked);
}

TEST_F(QtScrolling, WheelScrollsByLines) {
    Fill(100);
    QWidget* client = Window(log)->Client();
    // An angle of -120 is one notch of the wheel towards the person, which scrolls down. It is
    // sent to the client area, so the window has to pass it on to its bar.
    QWheelEvent down(QPointF(10, 10), client->mapToGlobal(QPointF(10, 10)), QPoint(),
                     QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(client, &down);
    Settle();
    auto scrolls = Scrolls(WM_VSCROLL);
    int lines = QApplication::wheelScrollLines();
    // One SB_LINEDOWN for each line of the system's wheel setting and one SB_ENDSCROLL: a setting
    // of 3 gives 4 messages.
    ASSERT_EQ((int)scrolls.size(), lines + 1);
    EXPECT_EQ(scrolls[0].first, SB_LINEDOWN);
    EXPECT_EQ(scrolls.back().first, SB_ENDSCROLL);
    EXPECT_EQ(View().top, lines);
}

TEST_F(QtScrolling, TheEightKeysReachTheWindow) {
    Fill(100);
    QWidget* client = Window(log)->Client();
    ASSERT_TRUE(client->hasFocus());
    struct Case {
        Qt::Key key;
        UINT vk;
    } cases[] = {{Qt::Key_PageUp, VK_PRIOR}, {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_End, VK_END},
                 {Qt::Key_Home, VK_HOME},    {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},
                 {Qt::Key_Right, VK_RIGHT},  {Qt::Key_Down, VK_DOWN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        // Cleared for each key, so that the counts below belong to this key alone.
        Log().clear();
        QTest::keyClick(client, c.key);
        Settle();
        auto downs = SeenOf(WM_KEYDOWN);
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(downs[0].wParam, c.vk);
        EXPECT_EQ(SeenOf(WM_KEYUP).size(), 1u);
    }
    // The keys above have moved the view about, so End is pressed once more to show that the
    // program acts on it: the last of 100 lines is 99.
    QTest::keyClick(client, Qt::Key_End);
    Settle();
    EXPECT_EQ(View().top, 99 - View().rows);
}

} // namespace

namespace {

// Without the log window of QtScrolling, as the test makes its own parent and child.
class QtChildScrolling : public QtTest {};

TEST_F(QtChildScrolling, ChildWindowKeepsItsRectangleWhenItsBarAppears) {
    HWND top = MakeWindow("Parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300);
    HWND child = CreateWindow("TestWindow", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 100, top,
                              (HMENU)7, instance, nullptr);
    ASSERT_NE(child, 0);
    Settle();
    // A range that is not empty is what makes the bar appear.
    SetScrollRange(child, SB_VERT, 0, 10, TRUE);
    Settle();
    EXPECT_TRUE(Window(child)->Bar(SB_VERT)->isVisible());
    // In the parent's coordinates, as given to CreateWindow. The client rectangle stays at 200 by
    // 100 as well, unlike that of the log window, which gives up the bar's width.
    EXPECT_EQ(Window(child)->geometry(), QRect(10, 10, 200, 100));
    RECT r;
    GetClientRect(child, &r);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 100);
}

} // namespace
