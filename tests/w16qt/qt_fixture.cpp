// The Qt driver tests' set-up, log window and helpers, and their main().
#include "qt_fixture.h"

#include "w16/user/core.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace w16qt {

// One log for the whole program, made on first use and handed out by reference. The window
// procedures append to it, and SetUp and TearDown clear it.
std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}

// Returns copies in the order of arrival, so a result stays as it is when more messages are logged
// or the log is cleared.
std::vector<Seen> SeenOf(UINT message) {
    std::vector<Seen> out;
    for (const Seen& s : Log())
        if (s.message == message) out.push_back(s);
    return out;
}

// A test's own handler for RecordingProc. Its return value counts only if it sets the bool to
// true; an empty function means no handler.
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)>& Hook() {
    static std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)> hook;
    return hook;
}

namespace {

// Logs before asking the hook, so messages the hook handles are recorded as well. What it leaves
// unhandled goes on to DefWindowProc.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back({hwnd, message, wParam, lParam});
    if (Hook()) {
        bool handled = false;
        LRESULT r = Hook()(hwnd, message, wParam, lParam, handled);
        if (handled) return r;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Brings the bars in line with View(). The vertical range ends where Scroll stops: 100 lines with
// 20 rows give 99 - 20 = 79.
void UpdateBars(HWND window) {
    LogView& v = View();
    int last = (int)v.lines.size() - 1;
    SetScrollRange(window, SB_VERT, 0, last - v.rows, TRUE);
    SetScrollPos(window, SB_VERT, v.top, FALSE);
    SetScrollRange(window, SB_HORZ, 0, 95, TRUE);
    SetScrollPos(window, SB_HORZ, v.left, FALSE);
}

// Moves position, which is View()'s top or left, and redraws. step is the size of a page and limit
// the highest position. Codes not listed change nothing and cause no redraw.
void Scroll(HWND window, int& position, int code, int thumb, int step, int limit) {
    switch (code) {
    case SB_LINEUP:
        position -= 1;
        break;
    case SB_LINEDOWN:
        position += 1;
        break;
    case SB_PAGEUP:
        position -= step;
        break;
    case SB_PAGEDOWN:
        position += step;
        break;
    case SB_THUMBPOSITION:
        position = thumb;
        break;
    case SB_TOP:
        position = 0;
        break;
    case SB_BOTTOM:
        position = limit;
        break;
    default:
        return;
    }
    // The upper bound comes first, then zero, because limit can be negative. With 5 lines and 20
    // rows it is 5 - 1 - 20 = -16, and the second check brings the position back to 0.
    if (position > limit) position = limit;
    if (position < 0) position = 0;
    UpdateBars(window);
    InvalidateRect(window, nullptr, TRUE);
}

// Painted as the monitor paints its log: every line from the first shown one, in its colour,
// on an opaque window-coloured background.
LRESULT LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The state is in View() and not in the window, so two log windows at once would share it.
    LogView& v = View();
    Log().push_back({window, message, wParam, lParam});
    switch (message) {
    case WM_CREATE: {
        // The font is measured here because WM_SIZE divides by lineHeight and charWidth, which
        // have to be set by then.
        v.hfont = CreateFontIndirect(&v.font);
        HDC dc = GetDC(window);
        SelectObject(dc, v.hfont);
        TEXTMETRIC tm;
        GetTextMetrics(dc, &tm);
        ReleaseDC(window, dc);
        v.charWidth = tm.tmAveCharWidth;
        v.lineHeight = tm.tmHeight + tm.tmExternalLeading;
        return 0;
    }
    case WM_SIZE:
        // The low word of lParam is the client width and the high word its height. The division
        // counts whole lines and columns only.
        v.rows = HIWORD(lParam) / v.lineHeight;
        v.cols = LOWORD(lParam) / v.charWidth;
        UpdateBars(window);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_PAINT: {
        v.paints++;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        HGDIOBJ old = SelectObject(dc, v.hfont);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetBkMode(dc, OPAQUE);
        for (int i = v.top; i < (int)v.lines.size(); i++) {
            const LogLine& line = v.lines[i];
            SetTextColor(dc, line.colour);
            // A line shorter than the scroll position is cut at its end and not past it: with left
            // at 10, a text of 4 characters gives from = 4 and a length of 0.
            int from = std::min<int>(v.left, (int)line.text.size());
            ExtTextOut(dc, 0, (i - v.top) * v.lineHeight, 0, nullptr, line.text.c_str() + from,
                       (UINT)(line.text.size() - from), nullptr);
        }
        SelectObject(dc, old);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_VSCROLL:
        // wParam is the scroll code itself, and the thumb position is the low word of lParam.
        Scroll(window, v.top, wParam, LOWORD(lParam), v.rows, (int)v.lines.size() - 1 - v.rows);
        return 0;
    case WM_HSCROLL:
        Scroll(window, v.left, wParam, LOWORD(lParam), v.cols, 95 - v.cols);
        return 0;
    case WM_KEYDOWN: {
        // Keys are turned into scroll messages, so keyboard and scroll bars share one path through
        // Scroll. The lParam of 0 does no harm, as no entry uses SB_THUMBPOSITION.
        static const struct {
            UINT key, message, code;
        } keys[] = {{VK_PRIOR, WM_VSCROLL, SB_PAGEUP},   {VK_NEXT, WM_VSCROLL, SB_PAGEDOWN},
                    {VK_END, WM_VSCROLL, SB_BOTTOM},     {VK_HOME, WM_VSCROLL, SB_TOP},
                    {VK_LEFT, WM_HSCROLL, SB_LINEUP},    {VK_UP, WM_VSCROLL, SB_LINEUP},
                    {VK_RIGHT, WM_HSCROLL, SB_LINEDOWN}, {VK_DOWN, WM_VSCROLL, SB_LINEDOWN}};
        for (const auto& k : keys)
            if (k.key == wParam) SendMessage(window, k.message, (WPARAM)k.code, 0);
        return 0;
    }
    case WM_USER: // a line from elsewhere, as the engine's messages come
        // lParam is the number shown in the text. Any wParam but 0 makes the line blue.
        v.Add(window, "posted line " + std::to_string(lParam),
              (COLORREF)wParam ? RGB(0, 0, 255) : 0);
        return 0;
    case WM_DESTROY:
        // The handle is set to 0 after the delete, so View(), which outlives the window, does not
        // keep a dead one.
        if (v.hfont) DeleteObject(v.hfont);
        v.hfont = 0;
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

} // namespace

// Keeps the newest line in reach: with rows 10 and top 0, the twelfth line makes 11 > 10 and top
// becomes 1. This also happens after the user has scrolled up. While rows is still 0, before the
// first WM_SIZE, top stays put. With a window of 0 the lines are stored without touching any bars.
void LogView::Add(HWND window, const std::string& text, COLORREF colour) {
    lines.push_back({text, colour});
    if ((int)lines.size() - 1 - top > rows && rows > 0) top = (int)lines.size() - 1 - rows;
    if (window) {
        UpdateBars(window);
        InvalidateRect(window, nullptr, TRUE);
    }
}

LogView& View() {
    static LogView view;
    return view;
}

// Looks every 10 ms for a visible top-level widget of that name and calls act on it once. Call it
// before the code that opens a modal dialog: the timer then fires inside the dialog's own loop.
// The name's pointer is kept for the failure text, so it must stay valid while the timer lives, as
// a literal does.
void WhenShown(const char* objectName, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    // Shared pointers, because the lambda holds its captures as constant copies and still has to
    // remember from one tick to the next.
    auto acted = std::make_shared<bool>(false);
    auto actedAt = std::make_shared<std::chrono::steady_clock::time_point>();
    QString name = QString::fromLatin1(objectName);
    QObject::connect(timer, &QTimer::timeout, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != name || !w->isVisible()) continue;
            // The flag is set before act runs, since act may start an event loop in which this
            // timer fires again.
            if (!*acted) {
                *acted = true;
                *actedAt = std::chrono::steady_clock::now();
                act(w);
                return;
            }
            // Counted from the answer, and long: only a dialog that ignored it is still up.
            if (std::chrono::steady_clock::now() - *actedAt > std::chrono::seconds(30)) {
                ADD_FAILURE() << objectName << " did not go away";
                // Closes the dialog, so that a test waiting in its loop fails and does not hang.
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            }
            return;
        }
        // Reached when no widget of that name is visible. Before the answer it means keep waiting;
        // after it the work is done.
        if (*acted) timer->deleteLater();
    });
    timer->start(10);
}

// Counts pixels whose red, green and blue are each within 40 of the colour, so 200 accepts 160 to
// 240. The area is cut to the image first, and one wholly outside gives 0. The loops run to <=
// because QRect's right and bottom are the last pixels inside.
int PixelsNear(const QImage& image, const QRect& area, QRgb colour) {
    int n = 0;
    QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); y++)
        for (int x = r.left(); x <= r.right(); x++) {
            QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) <= 40 &&
                std::abs(qGreen(p) - qGreen(colour)) <= 40 &&
                std::abs(qBlue(p) - qBlue(colour)) <= 40)
                n++;
        }
    return n;
}

// Checks the children of a dialog against places, which must list them in the order ChildrenOf
// gives. face has to fit lfFaceName with its terminator.
void ExpectLaidOut(HWND dialog, const std::vector<Place>& places, int points, const char* face) {
    LOGFONT lf{};
    // Adding 36, half of 72, rounds to the nearest pixel: 8 points give (768 + 36) / 72 = 11, so
    // the height is -11.
    lf.lfHeight = (int16_t) - ((points * 96 + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    std::strcpy(lf.lfFaceName, face);
    TEXTMETRIC tm;
    ASSERT_TRUE(w16::qt::Current()->MeasureFont(lf, tm));
    auto px = [&](int v) { return v * tm.tmAveCharWidth / 4; };
    auto py = [&](int v) { return v * tm.tmHeight / 8; };
    std::vector<HWND> children = w16::qt::ChildrenOf(dialog);
    ASSERT_EQ(children.size(), places.size());
    for (size_t i = 0; i < places.size(); i++) {
        SCOPED_TRACE(GetDlgCtrlID(children[i]));
        QWidget* w = w16::qt::ControlOf(children[i]);
        ASSERT_NE(w, nullptr);
        const Place& p = places[i];
        // The low style bits mean other things for other classes: 3 is SS_ICON for a static but
        // BS_AUTOCHECKBOX for a button. Hence the check for a QLabel.
        bool icon =
            (GetWindowLong(children[i], GWL_STYLE) & 0x0F) == SS_ICON && w->inherits("QLabel");
        EXPECT_EQ(w->pos(), QPoint(px(p.x), py(p.y)));
        EXPECT_EQ(w->width(), icon ? 32 : px(p.cx));
        if (auto* list = qobject_cast<QListWidget*>(w);
            list && !(GetWindowLong(children[i], GWL_STYLE) & LBS_NOINTEGRALHEIGHT)) {
            // A list box is cut to whole lines within its template height.
            EXPECT_LE(w->height(), py(p.cy));
            EXPECT_GT(w->height(), py(p.cy) - list->fontMetrics().height() - 8);
        } else if (!w->inherits("QComboBox")) {
            // Combo boxes are left out, because their template height includes the dropped list.
            EXPECT_EQ(w->height(), icon ? 32 : py(p.cy));
        }
        EXPECT_TRUE(w->isVisible());
        // A button's text fits it in the template's font.
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), w->width());
        }
    }
}

namespace {
// Searches the menus depth first. An entry that opens a submenu is searched but not matched
// itself. An action without the property reads as 0, so 0 is no id to look for.
QAction* ActionOf(const QList<QAction*>& actions, UINT id) {
    for (QAction* a : actions) {
        if (a->menu()) {
            if (QAction* found = ActionOf(a->menu()->actions(), id)) return found;
        } else if (a->property("w16id").toUInt() == id) {
            return a;
        }
    }
    return nullptr;
}
} // namespace

// Picks a menu entry through its QAction, without opening the menu. The window needs a menu bar
// that holds the id, or the test fails here.
void Choose(HWND window, UINT id) {
    w16::qt::WindowWidget* w = w16::qt::WindowOf(window);
    ASSERT_TRUE(w && w->MenuBar());
    QAction* action = ActionOf(w->MenuBar()->actions(), id);
    ASSERT_NE(action, nullptr) << id;
    action->trigger();
}

// Saves a picture of the whole screen, not of one window, and makes the folder if it is not there
// yet.
void Shoot(const char* name) {
    QDir().mkpath(QStringLiteral(W16QT_SCREENSHOTS));
    QString path = QStringLiteral(W16QT_SCREENSHOTS "/") + QString::fromLatin1(name);
    EXPECT_TRUE(w16::qt::ScreenPicture().save(path)) << path.toStdString();
}

void QtTest::SetUp() {
    Log().clear();
    Hook() = nullptr;
    // The shared state is reset before the system starts, so nothing is carried over from the test
    // before.
    View() = LogView{};
    View().font.lfHeight = 12;
    View().font.lfCharSet = OEM_CHARSET;
    View().font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    auto d = std::make_unique<w16::qt::QtDriver>();
    // StartSystem takes over the driver, so this plain pointer is taken before the move. It is
    // good until StopSystem, after which TearDown clears it.
    driver = d.get();
    std::string error;
    ASSERT_TRUE(w16::StartSystem(std::move(d), Resources(), error)) << error;
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = instance;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "TestWindow";
    ASSERT_NE(RegisterClass(&wc), 0);
    // The same structure is used again, so TestLog differs from TestWindow just in its procedure
    // and name.
    wc.lpfnWndProc = LogProc;
    wc.lpszClassName = "TestLog";
    ASSERT_NE(RegisterClass(&wc), 0);
}

void QtTest::TearDown() {
    // Cleared first: closing down can still send messages, and a hook may refer to locals of a
    // test that has already returned.
    Hook() = nullptr;
    w16::StopSystem();
    driver = nullptr;
    // No event loop runs between tests, so objects waiting on deleteLater are deleted here and do
    // not linger into the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Log().clear();
}

HWND QtTest::MakeWindow(const char* title, DWORD style, int x, int y, int width, int height) {
    return CreateWindow("TestWindow", title, style, x, y, width, height, 0, 0, instance, nullptr);
}

// Needs icon 400 and menu 300 in the test's Resources(). Returns 0 if the class cannot be
// registered.
HWND QtTest::MakeMain(int x, int y, int width, int height) {
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, MAKEINTRESOURCE(400));
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCE(300);
    wc.lpszClassName = "MainClass";
    if (!RegisterClass(&wc)) return 0;
    HWND h = CreateWindow("MainClass", "Vexlo", WS_OVERLAPPEDWINDOW, x, y, width, height, 0, 0,
                          instance, nullptr);
    ShowWindow(h, SW_SHOW);
    Settle();
    return h;
}

HWND QtTest::MakeLog(int width, int height) {
    HWND h = CreateWindow("TestLog", "Log", WS_OVERLAPPEDWINDOW, 40, 40, width, height, 0, 0,
                          instance, nullptr);
    ShowWindow(h, SW_SHOW);
    UpdateWindow(h);
    Settle();
    return h;
}

// Runs messages and Qt events until three rounds in a row bring no message, as either kind can
// cause the other. WM_QUIT is dropped, so a program's quit does not end the test's loop.
void QtTest::Settle() {
    for (int quiet = 0; quiet < 3;) {
        bool any = false;
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            any = true;
            if (m.message == WM_QUIT) continue;
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        QCoreApplication::processEvents();
        quiet = any ? 0 : quiet + 1;
    }
}

// The client area as pixels without alpha, ready to compare. A handle without a widget gives a
// null image.
QImage QtTest::Client(HWND hwnd) {
    w16::qt::WindowWidget* w = Window(hwnd);
    if (!w) return QImage();
    return w->Client()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace w16qt

int main(int argc, char** argv) {
    // The tests draw off screen whatever display there is, unless a test program asks for a
    // real one (W16QT_PLATFORM, as the frame tests on Xvfb do).
    const char* platform = std::getenv("W16QT_PLATFORM");
    // Has to come before QApplication, which chooses its platform when constructed. An empty
    // W16QT_PLATFORM counts as unset, and the 1 replaces a QT_QPA_PLATFORM that is already there.
    setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
