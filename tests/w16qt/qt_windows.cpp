// Top-level windows on the Qt driver: title, menu bar, check marks, the class icon, placement,
// the window rectangle, and closing through the program.
#include "qt_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QWidget>

using namespace w16qt;

namespace {

// Two icons of one colour each: light red (C) and light blue (9).
std::string Icon(const char* name, char colour) {
    std::string s = std::string(name) + " ICON\nBEGIN\n";
    for (int row = 0; row < 32; row++)
        s += "\"" + std::string(32, colour) + "\"\n";
    return s + "END\n";
}

const std::string kResources = R"(
300 MENU
BEGIN
  POPUP "&File"
  BEGIN
    MENUITEM "&New", 560
    MENUITEM SEPARATOR
    MENUITEM "E&xit", 552, GRAYED
  END
  POPUP "&Options"
  BEGIN
    MENUITEM "Atom &Trace", 565
    MENUITEM "&Hex Dump", 522, CHECKED
    MENUITEM "&Press\tEnter", 201
  END
  MENUITEM "&Help", 512
END

STEP DIALOG 6, 18, 200, 40
STYLE WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SETFONT
CAPTION "Atom Single Step"
FONT 8, "MS Sans Serif"
BEGIN
  DEFPUSHBUTTON "Step", 4176, 4, 20, 40, 14, WS_TABSTOP
  PUSHBUTTON "Go", 4192, 50, 20, 40, 14, WS_TABSTOP
END
)" + Icon("400", 'C') + Icon("450", '9');

class QtWindows : public QtTest {
  protected:
    const char* Resources() override { return kResources.c_str(); }

    QMenuBar* Bar(HWND h) { return Window(h) ? Window(h)->MenuBar() : nullptr; }

    QAction* Item(HWND h, const QString& popup, const QString& text) {
        for (QAction* a : Bar(h)->actions())
            if (a->text() == popup && a->menu())
                for (QAction* i : a->menu()->actions())
                    if (i->text() == text) return i;
        return nullptr;
    }

    static QRgb IconColour(QWidget* w) {
        QImage icon = w->windowIcon().pixmap(32, 32).toImage();
        return icon.isNull() ? 0 : icon.pixel(16, 16) & 0xFFFFFF;
    }
    static QRgb Vga(int index) { return w16::qt::ColourOf(w16::VgaColour(index)).rgb() & 0xFFFFFF; }
};

TEST_F(QtWindows, MenuBarShowsTheTemplateWithMnemonicsSeparatorsAndStates) {
    HWND h = MakeMain();
    ASSERT_NE(Bar(h), nullptr);
    EXPECT_EQ(Window(h)->windowTitle(), QStringLiteral("Vexlo"));
    QStringList bar;
    for (QAction* a : Bar(h)->actions())
        bar << a->text();
    EXPECT_EQ(bar, QStringList({"&File", "&Options", "&Help"}));
    QList<QAction*> file = Bar(h)->actions()[0]->menu()->actions();
    ASSERT_EQ(file.size(), 3);
    EXPECT_EQ(file[0]->text(), QStringLiteral("&New"));
    EXPECT_TRUE(file[1]->isSeparator());
    EXPECT_EQ(file[2]->text(), QStringLiteral("E&xit"));
    EXPECT_FALSE(file[2]->isEnabled()); // GRAYED
    EXPECT_TRUE(Item(h, "&Options", "&Hex Dump")->isChecked());
    EXPECT_FALSE(Item(h, "&Options", "Atom &Trace")->isChecked());
    // The text after a tab is the item's shortcut column, shown and not a key of its own.
    QAction* press = Item(h, "&Options", "&Press\tEnter");
    ASSERT_NE(press, nullptr);
    EXPECT_TRUE(press->shortcut().isEmpty());
    QMenu* options = Bar(h)->actions()[1]->menu();
    options->popup(Window(h)->mapToGlobal(QPoint(0, 0)));
    Settle();
    QImage shown = options->grab().toImage();
    QRect row = options->actionGeometry(press);
    // The shortcut column: dark text in the right half of the row, no replacement glyph.
    QRect right(row.center().x(), row.top(), row.width() / 2, row.height());
    EXPECT_GT(PixelsNear(shown, right, qRgb(0, 0, 0)), 10);
    options->close();
}

TEST_F(QtWindows, ChoosingAnItemSendsItsCommandAndTheCheckMarkFollowsTheProgram) {
    HWND h = MakeMain();
    QAction* trace = Item(h, "&Options", "Atom &Trace");
    ASSERT_NE(trace, nullptr);
    trace->trigger();
    EXPECT_FALSE(trace->isChecked()); // the click alone puts no mark
    Settle();
    auto commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 565);

    HMENU options = GetSubMenu(GetMenu(h), 1);
    CheckMenuItem(options, 565, MF_CHECKED);
    CheckMenuItem(options, 522, MF_UNCHECKED);
    trace = Item(h, "&Options", "Atom &Trace");
    EXPECT_TRUE(trace->isChecked());
    EXPECT_FALSE(Item(h, "&Options", "&Hex Dump")->isChecked());
    trace->trigger(); // a checked item stays checked until the program takes the mark away
    EXPECT_TRUE(trace->isChecked());
    Settle();

    // A bar item of its own and a grayed one: the first sends, the second does not.
    Log().clear();
    Bar(h)->actions()[2]->trigger();
    Item(h, "&File", "E&xit")->trigger();
    Settle();
    commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 512);
}

TEST_F(QtWindows, MenusWorkWithTheKeyboardAlone) {
    HWND h = MakeMain();
    QWidget* client = Window(h)->Client();
    // Alt and the mnemonic open a popup; the arrows and Enter choose in it.
    QTest::keyClick(client, Qt::Key_O, Qt::AltModifier);
    QMenu* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->title(), QStringLiteral("&Options"));
    QTest::keyClick(popup, Qt::Key_Down); // from the first item to the second
    QTest::keyClick(popup, Qt::Key_Return);
    Settle();
    auto commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 522);

    // F10 only selects the menu bar, its first menu lit; Enter drops that menu, whose letters
    // choose.
    Log().clear();
    QTest::keyClick(client, Qt::Key_F10);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "F10 dropped a menu";
    QMenuBar* bar = Bar(h);
    ASSERT_NE(bar->activeAction(), nullptr);
    EXPECT_EQ(bar->activeAction()->text(), QStringLiteral("&File"));
    EXPECT_TRUE(SeenOf(WM_KEYDOWN).empty()) << "the keys went to the program";
    Shoot("w16qt-f10-menubar.png");
    // Escape leaves the bar; F10 again, and Enter drops the lit menu.
    QTest::keyClick(bar, Qt::Key_Escape);
    EXPECT_EQ(bar->activeAction(), nullptr);
    QTest::keyClick(client, Qt::Key_F10);
    ASSERT_NE(bar->activeAction(), nullptr);
    QTest::keyClick(bar, Qt::Key_Return);
    popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->title(), QStringLiteral("&File"));
    QTest::keyClick(popup, Qt::Key_N);
    Settle();
    commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 560);
}

TEST_F(QtWindows, ClassIconShowsAndItsChangeShowsAtOnce) {
    HWND h = MakeMain();
    EXPECT_EQ(IconColour(Window(h)), Vga(12));
    SetClassWord(h, GCW_HICON, LoadIcon(instance, MAKEINTRESOURCE(450)));
    EXPECT_EQ(IconColour(Window(h)), Vga(9));
    SetClassWord(h, GCW_HICON, LoadIcon(instance, MAKEINTRESOURCE(400)));
    EXPECT_EQ(IconColour(Window(h)), Vga(12));
}

TEST_F(QtWindows, DefaultPlacementIsASensibleSizeOnTheScreen) {
    HWND h = MakeMain();
    RECT r;
    GetWindowRect(h, &r);
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GE(r.right - r.left, screen.width() / 2);
    EXPECT_GE(r.bottom - r.top, screen.height() / 2);
    EXPECT_TRUE(screen.contains(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)));
    // The rectangle is the window's own, in screen coordinates, placed by its frame; the client
    // area lies below the menu.
    QRect g(Window(h)->pos(), Window(h)->size());
    EXPECT_EQ(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), g);
    RECT c;
    GetClientRect(h, &c);
    EXPECT_EQ(c.right, Window(h)->Client()->width());
    EXPECT_EQ(c.bottom, Window(h)->Client()->height());
    EXPECT_EQ(Window(h)->Client()->y(), Bar(h)->height());
}

TEST_F(QtWindows, GivenRectangleIsKeptAndFollowsMoves) {
    HWND h = MakeMain(50, 60, 400, 300);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.right, 450);
    EXPECT_EQ(r.bottom, 360);
    Window(h)->move(70, 90); // the person drags it
    Settle();
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, Window(h)->pos().x());
    EXPECT_EQ(r.top, Window(h)->pos().y());
    EXPECT_GE(r.left, 70);
    EXPECT_EQ(r.right - r.left, 400);
    Window(h)->resize(500, 320); // and makes it larger
    Settle();
    GetWindowRect(h, &r);
    EXPECT_EQ(r.right - r.left, 500);
    EXPECT_EQ(r.bottom - r.top, 320);
    auto sizes = SeenOf(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(LOWORD(sizes.back().lParam), Window(h)->Client()->width());
    EXPECT_EQ(HIWORD(sizes.back().lParam), Window(h)->Client()->height());
}

BOOL ModelessProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

// Where the window system delivers a key: the focus widget, else the active window.
QWidget* KeyTarget() {
    QWidget* w = QApplication::focusWidget();
    return w ? w : QApplication::activeWindow();
}
QString OpenMenuTitle() {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return popup ? popup->title() : QString();
}

TEST_F(QtWindows, F10AndAltLetterReachTheMenuFromTheProgramsDialogs) {
    HWND h = MakeMain();
    // The single-step dialog is active when the person comes back to the program at a stop.
    HWND step = CreateDialog(instance, "STEP", h, ModelessProc);
    ASSERT_NE(step, 0);
    Settle();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* menu;
    } cases[] = {{Qt::Key_O, Qt::AltModifier, "&Options"}, {Qt::Key_F, Qt::AltModifier, "&File"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        QApplication::setActiveWindow(Window(step));
        Window(step)->activateWindow();
        Settle();
        ASSERT_EQ(QApplication::activeWindow(), Window(step));
        QTest::keyClick(KeyTarget(), c.key, c.modifiers);
        EXPECT_EQ(OpenMenuTitle().toStdString(), c.menu);
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        Settle();
    }
    // F10 selects the owner's menu bar, and drops nothing.
    QApplication::setActiveWindow(Window(step));
    Window(step)->activateWindow();
    Settle();
    QTest::keyClick(KeyTarget(), Qt::Key_F10);
    EXPECT_EQ(OpenMenuTitle().toStdString(), "");
    ASSERT_NE(Bar(h)->activeAction(), nullptr);
    EXPECT_EQ(Bar(h)->activeAction()->text(), QStringLiteral("&File"));
    QTest::keyClick(Bar(h), Qt::Key_Escape);
    Settle();
    // Alt and a letter no menu has, and keys while the owner takes no input, open nothing.
    QApplication::setActiveWindow(Window(step));
    QTest::keyClick(KeyTarget(), Qt::Key_Q, Qt::AltModifier);
    EXPECT_EQ(OpenMenuTitle().toStdString(), "");
    EnableWindow(h, FALSE); // as a modal dialog of the program does
    Settle();
    QApplication::setActiveWindow(Window(step));
    QTest::keyClick(KeyTarget(), Qt::Key_F10);
    EXPECT_EQ(OpenMenuTitle().toStdString(), "");
    EnableWindow(h, TRUE);
    DestroyWindow(step);
}

TEST_F(QtWindows, CloseGoesToTheProgramWhichMayKeepTheWindow) {
    bool keep = true;
    Hook() = [&](HWND, UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
        handled = m == WM_CLOSE && keep;
        return 0;
    };
    HWND h = MakeMain();
    EXPECT_FALSE(Window(h)->close()); // the window system's close button
    Settle();
    EXPECT_EQ(SeenOf(WM_CLOSE).size(), 1u);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_TRUE(Window(h)->isVisible());
    keep = false; // now the default: the window goes
    Window(h)->close();
    Settle();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(Window(h), nullptr);
}

TEST_F(QtWindows, TitleFollowsSetWindowText) {
    HWND h = MakeMain();
    SetWindowText(h, "Vexlo \xE9t\xE9"); // Windows-1252 bytes
    EXPECT_EQ(Window(h)->windowTitle(), QString::fromUtf8("Vexlo été"));
}

} // namespace
