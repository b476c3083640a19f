// The monitor's own dialog templates laid out by the Qt driver, and screenshots of a coloured
// log window and of each dialog, written as PNG under the build folder.
#include "qt_fixture.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cstring>

using namespace w16qt;

namespace {

std::string Icon(const char* name) {
    // A blue page with red rules, on a transparent ground.
    std::string s = std::string(name) + " ICON\nBEGIN\n";
    for (int y = 0; y < 32; y++) {
        std::string row;
        for (int x = 0; x < 32; x++)
            row += (x < 3 || x > 28 || y < 2 || y > 29) ? '.' : (y % 5 == 0 && x > 5 && x < 26) ? 'C' : 'F';
        s += "\"" + row + "\"\n";
    }
    return s + "END\n";
}

const std::string kResources = Icon("400") + R"(
300 MENU
BEGIN
  POPUP "&File"
  BEGIN
    MENUITEM "&New", 560
    MENUITEM "&Save", 548
    MENUITEM "S&ave As...", 550
    MENUITEM SEPARATOR
    MENUITEM "S&tart Kessa", 564
    MENUITEM SEPARATOR
    MENUITEM "E&xit", 552
  END
  POPUP "&Options"
  BEGIN
    MENUITEM "Atom &Trace", 565
  END
  POPUP "&CircDump"
  BEGIN
    MENUITEM "&Hex Dump", 522, CHECKED
    MENUITEM "Decompile &Atoms", 523, CHECKED
  END
  POPUP "&Single Step"
  BEGIN
    MENUITEM "&Breakpoints...", 566
  END
  POPUP "&Help"
  BEGIN
    MENUITEM "&About...", 512
  END
END

100 DIALOG 10, 25, 220, 100
STYLE 0x80C800C0
CAPTION "About the Vexlo Application"
FONT 8, "Helv"
BEGIN
  CONTROL "400", 528, "static", SS_ICON, 10, 5, 18, 20
  CONTROL "Windows v.3.1", 530, "static", SS_LEFT | SS_NOPREFIX, 45, 5, 127, 10
  CONTROL "Vexlo Application v.01.00.012", 532, "static", SS_LEFT | SS_NOPREFIX, 45, 15, 120, 10
  CONTROL "Copyright the Vexlo team", -1, "static", SS_LEFT | SS_NOPREFIX, 45, 25, 145, 10
  CONTROL "Written by the Vexlo team", 534, "static", SS_LEFT | SS_NOPREFIX, 45, 35, 145, 20
  CONTROL "", -1, "static", SS_BLACKRECT, 45, 60, 172, 1
  CONTROL "386 Enhanced Mode", 536, "static", SS_LEFT | SS_NOPREFIX, 45, 65, 150, 10
  CONTROL "Memory:", -1, "static", SS_LEFT | SS_NOPREFIX, 45, 75, 70, 10
  CONTROL "15360 KB Free", 544, "static", SS_LEFT | SS_NOPREFIX, 120, 75, 74, 10
  DEFPUSHBUTTON "OK", 1, 177, 5, 40, 14
END

SetBreakpoint DIALOG 127, 78, 263, 158
STYLE 0x90C800C0
CAPTION "Set Breakpoint"
FONT 8, "MS Sans Serif"
BEGIN
  LISTBOX 4112, 5, 10, 253, 116, LBS_NOTIFY | LBS_SORT | LBS_MULTIPLESEL | WS_BORDER | WS_VSCROLL | WS_TABSTOP
  DEFPUSHBUTTON "OK", 4113, 65, 130, 40, 14
  PUSHBUTTON "Cancel", 4114, 175, 130, 40, 14
END

AtomSingleStep DIALOG 6, 18, 336, 88
STYLE 0x96C00040
CAPTION "Atom Single Step"
FONT 7, "Small Fonts"
BEGIN
  LTEXT "Atom:", 101, 1, 6, 24, 8
  LTEXT "lValue:", 103, 1, 73, 24, 8
  DEFPUSHBUTTON "Step", 4176, 127, 71, 40, 14
  PUSHBUTTON "Go", 4192, 253, 71, 40, 14
  PUSHBUTTON "Trace", 4240, 167, 71, 40, 14
  PUSHBUTTON "Kill", 4224, 293, 71, 40, 14
  PUSHBUTTON "Skip", 4208, 206, 71, 40, 14
  LTEXT "12", 4160, 24, 73, 42, 8
  LTEXT "SID:", 110, 70, 73, 20, 8
  LTEXT "3", 4256, 85, 73, 37, 8
  LTEXT "Num:", 401, 1, 33, 20, 8
  LTEXT "42", 4352, 20, 33, 73, 8
  LTEXT "Str:", 403, 1, 43, 20, 8
  LTEXT "hello", 4368, 20, 43, 76, 8
  LTEXT "Data:", 405, 1, 53, 24, 8
  LTEXT "01 02 03", 4384, 20, 53, 76, 8
  LTEXT "Reg A", 413, 20, 23, 26, 8
  CONTROL "", 414, "static", SS_BLACKRECT, 20, 31, 74, 1
  LTEXT "Reg B", 421, 99, 23, 26, 8
  LTEXT "0", 4400, 99, 33, 74, 8
  LTEXT "", 4416, 99, 43, 74, 8
  CONTROL "", 601, "static", SS_BLACKRECT, 99, 31, 74, 1
  LTEXT "", 4432, 99, 53, 73, 8
  CONTROL "", 602, "static", SS_BLACKRECT, 178, 31, 74, 1
  LTEXT "Reg C", 603, 178, 23, 26, 8
  LTEXT "Reg D", 604, 257, 23, 26, 8
  CONTROL "", 605, "static", SS_BLACKRECT, 257, 31, 74, 1
  LTEXT "", 4448, 178, 33, 74, 8
  LTEXT "", 4464, 178, 43, 74, 8
  LTEXT "", 4480, 178, 53, 74, 8
  LTEXT "", 4496, 257, 33, 74, 8
  LTEXT "", 4512, 257, 43, 74, 8
  LTEXT "", 4528, 257, 53, 74, 8
  COMBOBOX 4128, 27, 4, 306, 64, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP
END
)";

struct Place {
    int x, y, cx, cy;
};
const Place kAbout[] = {{10, 5, 18, 20},  {45, 5, 127, 10}, {45, 15, 120, 10}, {45, 25, 145, 10},
                        {45, 35, 145, 20}, {45, 60, 172, 1}, {45, 65, 150, 10}, {45, 75, 70, 10},
                        {120, 75, 74, 10}, {177, 5, 40, 14}};
const Place kBreakpoint[] = {{5, 10, 253, 116}, {65, 130, 40, 14}, {175, 130, 40, 14}};
const Place kSingleStep[] = {
    {1, 6, 24, 8},     {1, 73, 24, 8},   {127, 71, 40, 14}, {253, 71, 40, 14}, {167, 71, 40, 14},
    {293, 71, 40, 14}, {206, 71, 40, 14}, {24, 73, 42, 8},  {70, 73, 20, 8},   {85, 73, 37, 8},
    {1, 33, 20, 8},    {20, 33, 73, 8},  {1, 43, 20, 8},    {20, 43, 76, 8},   {1, 53, 24, 8},
    {20, 53, 76, 8},   {20, 23, 26, 8},  {20, 31, 74, 1},   {99, 23, 26, 8},   {99, 33, 74, 8},
    {99, 43, 74, 8},   {99, 31, 74, 1},  {99, 53, 73, 8},   {178, 31, 74, 1},  {178, 23, 26, 8},
    {257, 23, 26, 8},  {257, 31, 74, 1}, {178, 33, 74, 8},  {178, 43, 74, 8},  {178, 53, 74, 8},
    {257, 33, 74, 8},  {257, 43, 74, 8}, {257, 53, 74, 8},  {27, 4, 306, 64}};

BOOL Quiet(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && (wParam == 1 || wParam == 4113)) EndDialog(dialog, 1);
    return message == WM_INITDIALOG;
}

class QtScreenshots : public QtTest {
  protected:
    const char* Resources() override { return kResources.c_str(); }

    // Every control of the dialog stands at the pixels of its dialog units in the template font.
    void ExpectLaidOut(HWND dialog, const Place* places, size_t count, int points, const char* face) {
        LOGFONT lf{};
        lf.lfHeight = (int16_t)-((points * 96 + 36) / 72);
        lf.lfWeight = FW_NORMAL;
        std::strcpy(lf.lfFaceName, face);
        TEXTMETRIC tm;
        ASSERT_TRUE(driver->MeasureFont(lf, tm));
        auto px = [&](int v) { return v * tm.tmAveCharWidth / 4; };
        auto py = [&](int v) { return v * tm.tmHeight / 8; };
        std::vector<HWND> children = w16::qt::ChildrenOf(dialog);
        ASSERT_EQ(children.size(), count);
        for (size_t i = 0; i < count; i++) {
            SCOPED_TRACE(GetDlgCtrlID(children[i]));
            QWidget* w = w16::qt::ControlOf(children[i]);
            ASSERT_NE(w, nullptr);
            const Place& p = places[i];
            EXPECT_EQ(w->pos(), QPoint(px(p.x), py(p.y)));
            EXPECT_EQ(w->width(), GetDlgCtrlID(children[i]) == 528 ? 32 : px(p.cx));
            if (!w->inherits("QComboBox") && GetDlgCtrlID(children[i]) != 528) {
                EXPECT_EQ(w->height(), py(p.cy));
            }
            EXPECT_TRUE(w->isVisible());
            // A text fits its control in the template's font.
            if (auto* b = qobject_cast<QPushButton*>(w)) {
                EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), w->width());
            }
        }
    }

    void Shoot(const char* name) {
        QDir().mkpath(QStringLiteral(W16QT_SCREENSHOTS));
        QString path = QStringLiteral(W16QT_SCREENSHOTS "/") + QString::fromLatin1(name);
        ASSERT_TRUE(w16::qt::ScreenPicture().save(path)) << path.toStdString();
        EXPECT_GT(QImage(path).width(), 0);
    }
};

TEST_F(QtScreenshots, LogWindowOfSeveralColours) {
    HWND main = MakeMain(30, 40, 560, 220);
    DestroyWindow(main);
    HWND log = MakeLog(720, 300);
    SetClassWord(log, GCW_HICON, LoadIcon(instance, MAKEINTRESOURCE(400)));
    View().Add(log, "%---------------------- 03/14/95 10:42:07 ----------------------%", RGB(255, 0, 0));
    View().Add(log, "Engine attached: kessa 1.0 (stream 3)", RGB(0, 0, 255));
    View().Add(log, "*** Starting circular dump ***", 0);
    View().Add(log, "TX DATA  'S1' sid 3  len 24  tx 5 rx 4  crc 9A1C", RGB(0, 0, 255));
    View().Add(log, "  0000: 53 31 00 03 01 05 00 0C  68 65 6C 6C 6F 00 00 00  S1......hello...", RGB(0, 0, 255));
    View().Add(log, "  <1, 5> PRINT 'hello'", RGB(0, 0, 255));
    View().Add(log, "    <1, 9> NESTED [stream 4]", RGB(0, 0, 255));
    View().Add(log, "      \xC9\xCD\xCD\xCD\xBB box drawing of code page 437: \xB0\xB1\xB2\xDB", RGB(0, 128, 0));
    View().Add(log, "*** Cleared Atom Stats by request ***", RGB(255, 0, 0));
    View().Add(log, "a line in a colour of its own", RGB(128, 0, 128));
    for (int i = 0; i < 30; i++) View().Add(log, "debug message " + std::to_string(i) + " from the engine", RGB(0, 0, 255));
    SendMessage(log, WM_VSCROLL, SB_TOP, 0);
    Settle();
    Shoot("w16qt-log.png");
}

TEST_F(QtScreenshots, AboutBoxIsLaidOutFromItsTemplate) {
    HWND main = MakeMain(30, 40, 560, 220);
    bool checked = false;
    QTimer::singleShot(50, [&] {
        HWND dialog = GetActiveWindow();
        ExpectLaidOut(dialog, kAbout, std::size(kAbout), 8, "Helv");
        Shoot("w16qt-about.png");
        checked = true;
        static_cast<QPushButton*>(w16::qt::ControlOf(GetDlgItem(dialog, 1)))->click();
    });
    EXPECT_EQ(DialogBox(instance, MAKEINTRESOURCE(100), main, Quiet), 1);
    EXPECT_TRUE(checked);
}

TEST_F(QtScreenshots, SetBreakpointIsLaidOutFromItsTemplate) {
    HWND main = MakeMain(30, 40, 560, 220);
    bool checked = false;
    QTimer::singleShot(50, [&] {
        HWND dialog = GetActiveWindow();
        for (const char* name : {"PRINT", "SEND", "NESTED", "LOOP", "END_STREAM", "SET_A", "WINDOW"})
            SendDlgItemMessage(dialog, 4112, LB_ADDSTRING, 0, (LPARAM)name);
        SendDlgItemMessage(dialog, 4112, LB_SETSEL, 1, 1);
        Settle();
        ExpectLaidOut(dialog, kBreakpoint, std::size(kBreakpoint), 8, "MS Sans Serif");
        Shoot("w16qt-setbreakpoint.png");
        checked = true;
        static_cast<QPushButton*>(w16::qt::ControlOf(GetDlgItem(dialog, 4113)))->click();
    });
    EXPECT_EQ(DialogBox(instance, "SetBreakpoint", main, Quiet), 1);
    EXPECT_TRUE(checked);
}

TEST_F(QtScreenshots, AtomSingleStepIsLaidOutFromItsTemplate) {
    HWND main = MakeMain(30, 40, 560, 220);
    HWND dialog = CreateDialog(instance, "AtomSingleStep", main, Quiet);
    ASSERT_NE(dialog, 0);
    SendDlgItemMessage(dialog, 4128, CB_INSERTSTRING, 0, (LPARAM) "  <1, 5> PRINT 'hello'");
    SendDlgItemMessage(dialog, 4128, CB_SETCURSEL, 0, 0);
    Settle();
    ExpectLaidOut(dialog, kSingleStep, std::size(kSingleStep), 7, "Small Fonts");
    EXPECT_FALSE(Window(dialog)->windowFlags() & Qt::WindowCloseButtonHint); // no system menu
    Shoot("w16qt-singlestep.png");
}

} // namespace
