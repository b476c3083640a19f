// Shared set-up of the Qt driver tests: w16 started in this process on the Qt driver (Qt's
// offscreen platform), a window class that records its messages, a log window that paints
// coloured fixed-pitch lines and scrolls as the monitor's log does, and helpers that act as
// the person at the screen.
#pragma once
#include "w16/display/qt/qt_driver.h"
#include "w16/windows.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace w16qt {

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen>& Log();
std::vector<Seen> SeenOf(UINT message);
// What the recording procedure does beyond recording, set per test.
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)>& Hook();

// The log window's lines and view, as the monitor keeps them.
struct LogLine {
    std::string text;
    COLORREF colour;
};
struct LogView {
    std::vector<LogLine> lines;
    LOGFONT font{};
    HFONT hfont = 0;
    int charWidth = 8, lineHeight = 12, rows = 0, cols = 0, top = 0, left = 0;
    int paints = 0;
    void Add(HWND window, const std::string& text, COLORREF colour);
};
LogView& View();

// Acts on the visible top-level widget of that object name as soon as it shows (from inside
// the loop of a dialog that the driver runs). A dialog still up 30 seconds after that is
// rejected, so that a failing test ends.
void WhenShown(const char* objectName, std::function<void(QWidget*)> act);

class QtTest : public ::testing::Test {
  protected:
    virtual const char* Resources() { return ""; }
    void SetUp() override;
    void TearDown() override;

    HWND MakeWindow(const char* title = "Test", DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                    int x = 10, int y = 20, int width = 300, int height = 200);
    // The program's main window: the recording procedure, icon 400 and menu 300 of the test's
    // resources, shown.
    HWND MakeMain(int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int width = 0, int height = 0);
    // The log window: lines of 96 columns in a 12-pixel OEM fixed font, as the monitor's.
    HWND MakeLog(int width = 480, int height = 300);
    // Runs the program's messages and Qt's events until both are quiet.
    void Settle();
    QImage Client(HWND hwnd); // the client area as it shows
    w16::qt::WindowWidget* Window(HWND hwnd) { return w16::qt::WindowOf(hwnd); }

    w16::qt::QtDriver* driver = nullptr;
    HINSTANCE instance = 1;
};

// Pixels of an image region whose colour is near `colour` (each channel within 40).
int PixelsNear(const QImage& image, const QRect& area, QRgb colour);

// A control's place in a dialog template, in dialog units.
struct Place {
    int x, y, cx, cy;
};
// Every control of the dialog, in template order, stands at the pixels of its dialog units in
// the template's font (FONT points, "face"); an icon takes 32 x 32, a combo box its closed height.
void ExpectLaidOut(HWND dialog, const std::vector<Place>& places, int points, const char* face);
// Chooses the menu item of that command in the window's menu bar, as a click on it does.
void Choose(HWND window, UINT id);
// Writes what the screen shows to the screenshot folder of the build.
void Shoot(const char* name);

} // namespace w16qt
