// A screenshot of a log window of several colours, written as PNG under the build folder (the
// monitor's own windows are shot by vexlo/).
#include "qt_fixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <fstream>
#include <sstream>

using namespace w16qt;

namespace {

// Writes the icon as resource script text, one quoted string of 32 characters per row and one
// character per pixel. The margin is tested first, so rows 0 and 30 stay transparent although they
// are multiples of 5; the rules fall on rows 5, 10, 15, 20 and 25, from column 6 to 25.
std::string Icon(const char* name) {
    // A blue page with red rules, on a transparent ground.
    std::string s = std::string(name) + " ICON\nBEGIN\n";
    for (int y = 0; y < 32; y++) {
        std::string row;
        for (int x = 0; x < 32; x++)
            row += (x < 3 || x > 28 || y < 2 || y > 29) ? '.'
                   : (y % 5 == 0 && x > 5 && x < 26)    ? 'C'
                                                        : 'F';
        s += "\"" + row + "\"\n";
    }
    return s + "END\n";
}

// Kept at namespace scope because Resources() hands out a pointer into it. The name is the number
// that LoadIcon asks for below.
const std::string kResources = Icon("400");

class QtScreenshots : public QtTest {
  protected:
    const char* Resources() override { return kResources.c_str(); }
};

TEST_F(QtScreenshots, LogWindowOfSeveralColours) {
    HWND log = MakeLog(720, 300);
    SetClassWord(log, GCW_HICON, LoadIcon(instance, MAKEINTRESOURCE(400)));
    View().Add(log, "%---------------------- 03/14/95 10:42:07 ----------------------%",
               RGB(255, 0, 0));
    View().Add(log, "Engine attached: kessa 1.0 (stream 3)", RGB(0, 0, 255));
    View().Add(log, "*** Starting circular dump ***", 0);
    View().Add(log, "TX DATA  'S1' sid 3  len 24  tx 5 rx 4  crc 9A1C", RGB(0, 0, 255));
    View().Add(log, "  0000: 53 31 00 03 01 05 00 0C  68 65 6C 6C 6F 00 00 00  S1......hello...",
               RGB(0, 0, 255));
    View().Add(log, "  <1, 5> PRINT 'hello'", RGB(0, 0, 255));
    View().Add(log, "    <1, 9> NESTED [stream 4]", RGB(0, 0, 255));
    // The blank after \xBB also ends the escape: a hexadecimal digit directly behind it would be
    // read as part of the number.
    View().Add(log, "      \xC9\xCD\xCD\xCD\xBB box drawing of code page 437: \xB0\xB1\xB2\xDB",
               RGB(0, 128, 0));
    View().Add(log, "*** Cleared Atom Stats by request ***", RGB(255, 0, 0));
    View().Add(log, "a line in a colour of its own", RGB(128, 0, 128));
    for (int i = 0; i < 30; i++)
        View().Add(log, "debug message " + std::to_string(i) + " from the engine", RGB(0, 0, 255));
    // Forty lines are more than 300 pixels hold, at most 25 of 12 pixels. Going to the top brings
    // the first ten, which carry the four colours checked below, into the picture.
    SendMessage(log, WM_VSCROLL, SB_TOP, 0);
    Settle();
    Shoot("w16qt-log.png");
    // The picture shows the window where it is, in the lines' colours.
    QImage screen = w16::qt::ScreenPicture();
    QRect window = Window(log)->geometry();
    // A missing colour does not end the loop, and its value is printed in hexadecimal, so one run
    // names each colour that failed.
    for (QRgb colour : {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 128, 0), qRgb(128, 0, 128)})
        EXPECT_GT(PixelsNear(screen, window, colour), 20) << std::hex << colour;
    // The strip to the left of the window must hold no blue, which shows that the text was drawn
    // at the window's place and not at the screen's edge.
    EXPECT_EQ(PixelsNear(screen, QRect(0, 0, window.left() - 2, screen.height()), qRgb(0, 0, 255)),
              0);
}

// kessa's own menu, from its resource script.
class QtKessaMenu : public QtTest {
  protected:
    const char* Resources() override {
        // Read once, on the first call, and static so that the returned pointer stays valid. If
        // the script cannot be opened the string is empty, and the test then finds no menu to
        // open.
        static std::string script = [] {
            std::ifstream in(QT_TESTCASE_SOURCEDIR "/../../kessa/resources/kessa.rc");
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }();
        return script.c_str();
    }
};

TEST_F(QtKessaMenu, TriggerMenuShowsEachKeyInItsShortcutColumn) {
    HWND h = MakeMain(40, 40, 420, 240);
    SetWindowText(h, "Kessa");
    Settle();
    // The key goes to the client area and not to the menu bar, as it would while the person works
    // in the window.
    QTest::keyClick(Window(h)->Client(), Qt::Key_T, Qt::AltModifier);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* a : menu->actions())
        items << a->text();
    // The part before the tab is the label with its mnemonic, the part after it the key shown in
    // the right-hand column.
    EXPECT_EQ(items, QStringList({"&Press\tEnter", "&Next\tTab", "P&revious\tShift+Tab"}));
    Shoot("kessa-trigger-menu.png");
    // Closed only after the picture is taken, and before the window goes at the end of the test.
    menu->close();
}

} // namespace
