// Dialogs from templates on the Qt driver: controls where their dialog units put them in the
// template's font, the default button, Tab order, Enter and Escape, modal and modeless owners,
// the drop-down combo box and the sorted multiple-selection list box.
#include "qt_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>

using namespace w16qt;

namespace {

// Builds the resource script by hand so the icon can be checked by pixel. Each icon row is 32
// colour digits: rows 0 to 15 are 'C' (VGA colour 12) and rows 16 to 31 are '9', which the first
// test reads back at y 5 and y 25. The id 400 is the one that control 10 of TESTDLG names.
std::string Resources() {
    std::string icon = "400 ICON\nBEGIN\n";
    for (int row = 0; row < 32; row++)
        icon += "\"" + std::string(32, row < 16 ? 'C' : '9') + "\"\n";
    icon += "END\n";
    return icon + R"(
TESTDLG DIALOG 6, 18, 200, 120
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SETFONT
CAPTION "Test Dialog"
FONT 8, "MS Sans Serif"
BEGIN
  CONTROL "400", 10, "static", SS_ICON, 4, 4, 18, 20
  LTEXT "&Name:", 11, 30, 6, 40, 8
  CONTROL "A & B", 12, "static", SS_LEFT | SS_NOPREFIX, 30, 16, 60, 8
  CONTROL "", 13, "static", SS_BLACKRECT, 30, 28, 160, 1
  COMBOBOX 20, 30, 34, 100, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP
  LISTBOX 21, 30, 52, 100, 40, LBS_NOTIFY | LBS_SORT | LBS_MULTIPLESEL | WS_BORDER | WS_VSCROLL | WS_TABSTOP
  DEFPUSHBUTTON "OK", 1, 150, 34, 40, 14
  PUSHBUTTON "Cancel", 2, 150, 52, 40, 14
END

STEPDLG DIALOG 6, 18, 240, 40
STYLE WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | DS_SETFONT
CAPTION "Stepping"
FONT 8, "MS Sans Serif"
BEGIN
  LTEXT "Atom:", 101, 4, 6, 40, 8
  DEFPUSHBUTTON "Step", 41, 4, 20, 40, 14, WS_TABSTOP
  PUSHBUTTON "Go", 42, 50, 20, 40, 14, WS_TABSTOP
  PUSHBUTTON "Trace", 43, 96, 20, 40, 14, WS_TABSTOP
  PUSHBUTTON "Kill", 44, 142, 20, 40, 14, WS_TABSTOP
  PUSHBUTTON "Skip", 45, 188, 20, 40, 14, WS_TABSTOP
END
)";
}
// Kept for the whole run because the fixture hands out its c_str(), so the text must outlive the
// call that asks for it.
const std::string kResources = Resources();

// A control of TESTDLG in dialog units, as the template writes them, not in pixels.
struct Control {
    int id, x, y, cx, cy;
};
// Repeats the numbers of TESTDLG in template order. A change to the template has to be made here
// too, or the layout test fails on the control whose id SCOPED_TRACE shows.
const Control kControls[] = {{10, 4, 4, 18, 20},   {11, 30, 6, 40, 8},    {12, 30, 16, 60, 8},
                             {13, 30, 28, 160, 1}, {20, 30, 34, 100, 60}, {21, 30, 52, 100, 40},
                             {1, 150, 34, 40, 14}, {2, 150, 52, 40, 14}};

// Logs first, so that commands it does not act on still show in Commands(). OK ends the dialog
// with 1, the value the modal test expects back from DialogBox. Returning TRUE for WM_INITDIALOG
// leaves the first focus to the dialog manager, which puts it on the first tab stop.
BOOL DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back({dialog, message, wParam, lParam});
    if (message == WM_COMMAND && wParam == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
    }
    return message == WM_INITDIALOG; // Escape's IDCANCEL is ignored: the dialog stays
}

class QtDialogs : public QtTest {
  protected:
    // Gives QtTest::SetUp() the templates. Inside the class this name hides the free function that
    // built kResources.
    const char* Resources() override { return kResources.c_str(); }
    // The base set-up has to run first: it starts the system and registers the TestWindow class
    // that MakeWindow uses.
    void SetUp() override {
        QtTest::SetUp();
        owner = MakeWindow("Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 30, 500, 400);
        Settle();
    }
    // The loop of a program with a modeless dialog: its messages go through IsDialogMessage.
    void SettleDialog(HWND dialog) {
        // Ends after three rounds in a row without a message. Qt events handled in one round can
        // post messages for the next, so a busy round sets the count back to 0.
        for (int quiet = 0; quiet < 3;) {
            bool any = false;
            MSG m;
            while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
                any = true;
                // IsWindow is asked for each message, because handling the one before may have
                // destroyed the dialog. Messages that IsDialogMessage takes are already dealt with
                // and must not be dispatched again.
                if (!IsWindow(dialog) || !IsDialogMessage(dialog, &m)) {
                    TranslateMessage(&m);
                    DispatchMessage(&m);
                }
            }
            QCoreApplication::processEvents();
            quiet = any ? 0 : quiet + 1;
        }
    }
    // The template font's metrics, as the core measures them.
    TEXTMETRIC TemplateFont(LOGFONT& lf) {
        // The height is negative to ask for a character height rather than a cell height: 8 * 96 /
        // 72 is 10.67, rounded to 11.
        lf = LOGFONT{};
        lf.lfHeight = -11; // 8 points at 96 dots per inch
        lf.lfWeight = FW_NORMAL;
        std::strcpy(lf.lfFaceName, "MS Sans Serif");
        TEXTMETRIC tm{};
        EXPECT_TRUE(driver->MeasureFont(lf, tm));
        return tm;
    }
    // Goes from the control's id to its handle and on to the Qt widget behind it, so a test can
    // compare what the core says with what Qt shows.
    QWidget* Item(HWND dialog, int id) { return w16::qt::ControlOf(GetDlgItem(dialog, id)); }
    // The ids from the logged WM_COMMAND messages, oldest first. Tests clear Log() before the key
    // they study, so that earlier commands do not count.
    std::vector<WPARAM> Commands() {
        std::vector<WPARAM> out;
        for (const Seen& s : SeenOf(WM_COMMAND))
            out.push_back(s.wParam);
        return out;
    }
    HWND owner = 0;
};

TEST_F(QtDialogs, ControlsStandWhereTheirDialogUnitsPutThemInTheTemplateFont) {
    HWND dialog = CreateDialog(instance, "TESTDLG", owner, DialogProc);
    ASSERT_NE(dialog, 0);
    SettleDialog(dialog);
    LOGFONT lf;
    TEXTMETRIC tm = TemplateFont(lf);
    // A horizontal unit is a quarter of the average character width and a vertical one an eighth
    // of the height. Multiplying before dividing keeps the precision, and the division cuts off:
    // with an average width of 5, px(30) is 150 / 4 = 37.
    auto px = [&](int v) { return v * tm.tmAveCharWidth / 4; };
    auto py = [&](int v) { return v * tm.tmHeight / 8; };
    EXPECT_EQ(Window(dialog)->Client()->size(), QSize(px(200), py(120)));
    EXPECT_EQ(Window(dialog)->windowTitle(), QStringLiteral("Test Dialog"));
    // Placed relative to the owner's client area.
    QPoint client = Window(owner)->Client()->mapToGlobal(QPoint(0, 0));
    // 6 and 18 are the position in the template's DIALOG line, converted like any other dialog
    // units.
    EXPECT_EQ(Window(dialog)->geometry().topLeft(), client + QPoint(px(6), py(18)));

    for (const Control& c : kControls) {
        SCOPED_TRACE(c.id);
        QWidget* w = Item(dialog, c.id);
        // Stops the test here, since the checks below go through the pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->pos(), QPoint(px(c.x), py(c.y)));
        if (c.id == 10) {
            EXPECT_EQ(w->size(), QSize(32, 32)); // an icon takes its own size
        } else if (c.id == 20) {
            EXPECT_EQ(w->width(), px(c.cx)); // the closed box: its own height, the list drops below
            EXPECT_GE(static_cast<QComboBox*>(w)->maxVisibleItems(), 2);
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            // As high as whole lines go within the template's height: none shows in half.
            EXPECT_EQ(w->width(), px(c.cx));
            EXPECT_LE(w->height(), py(c.cy));
            // sizeHintForRow needs a row to measure, and the list is still empty. The line goes
            // straight into the Qt widget, not through LB_ADDSTRING.
            list->addItem(QStringLiteral("line"));
            int line = list->sizeHintForRow(0);
            // One more line would go over the template's height, so the list was cut by less than
            // a line.
            EXPECT_GT(w->height() + line, py(c.cy));
            EXPECT_EQ(list->viewport()->height() % line, 0);
            // takeItem hands the item over to the caller, so it has to be deleted here.
            delete list->takeItem(0);
        } else {
            EXPECT_EQ(w->size(), QSize(px(c.cx), py(c.cy)));
        }
        // The template's font, which the dialog units were measured in.
        EXPECT_EQ(w->font().family(), w16::qt::FaceFor(lf)->font.family());
        EXPECT_EQ(w->font().pixelSize(), w16::qt::FaceFor(lf)->font.pixelSize());
    }
    auto* ok = static_cast<QPushButton*>(Item(dialog, 1));
    auto* cancel = static_cast<QPushButton*>(Item(dialog, 2));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    // The & of "&Name:" turns into an underline in rich text, while SS_NOPREFIX on control 12
    // keeps its & as a plain character.
    EXPECT_EQ(static_cast<QLabel*>(Item(dialog, 11))->text(), QStringLiteral("<u>N</u>ame:"));
    EXPECT_EQ(static_cast<QLabel*>(Item(dialog, 12))->text(), QStringLiteral("A & B"));
    QImage icon = static_cast<QLabel*>(Item(dialog, 10))->pixmap().toImage();
    // The mask drops the alpha byte, so just red, green and blue are compared. Row 5 lies in the
    // 'C' half of the icon and row 25 in the '9' half.
    EXPECT_EQ(icon.pixel(5, 5) & 0xFFFFFF, w16::qt::ColourOf(w16::VgaColour(12)).rgb() & 0xFFFFFF);
    EXPECT_EQ(icon.pixel(5, 25) & 0xFFFFFF, w16::qt::ColourOf(w16::VgaColour(9)).rgb() & 0xFFFFFF);
    // The rule is one dialog unit high, perhaps a pixel or two, so the top row is the one to read.
    QImage rule = Item(dialog, 13)->grab().toImage();
    EXPECT_EQ(rule.pixel(rule.width() / 2, 0) & 0xFFFFFF, 0u); // black
    Shoot("w16qt-dialog.png");
}

TEST_F(QtDialogs, TabFollowsTheTemplateAndEnterAndEscapeAreTheDialogsKeys) {
    HWND dialog = CreateDialog(instance, "TESTDLG", owner, DialogProc);
    SettleDialog(dialog);
    // Focus starts on the first tab stop, and Tab walks the tab stops in template order.
    int order[] = {20, 21, 1, 2, 20};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QApplication::focusWidget(), Item(dialog, order[i]));
        // The core and Qt each keep a focus of their own, and the two have to agree after every
        // step.
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, order[i]));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        SettleDialog(dialog);
    }
    // Shift+Tab goes back, and round from the first to the last.
    for (int id : {20, 2}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        SettleDialog(dialog);
        EXPECT_EQ(QApplication::focusWidget(), Item(dialog, id));
    }

    Log().clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    SettleDialog(dialog);
    EXPECT_EQ(Commands(), std::vector<WPARAM>{IDCANCEL});
    EXPECT_TRUE(IsWindow(dialog)); // the program ignored it
    EXPECT_TRUE(Window(dialog)->isVisible());

    Log().clear();
    // Focus goes to the list because Enter on a focused push button would press that button. From
    // the list it has to reach the default one, OK.
    SetFocus(GetDlgItem(dialog, 21));
    QTest::keyClick(Item(dialog, 21), Qt::Key_Return); // the default button's id
    SettleDialog(dialog);
    EXPECT_EQ(Commands(), std::vector<WPARAM>{IDOK});
    // A modeless dialog is ended by DestroyWindow, whatever EndDialog did with it before.
    DestroyWindow(dialog);
}

TEST_F(QtDialogs, FocusShowsOnTheButtonTheKeysActOn) {
    HWND dialog = CreateDialog(instance, "STEPDLG", owner, DialogProc);
    SettleDialog(dialog);
    const int buttons[] = {41, 42, 43, 44, 45};
    auto picture = [&] { return Window(dialog)->grab().toImage(); };
    auto button = [&](int id) { return qobject_cast<QPushButton*>(Item(dialog, id)); };
    // One picture of the dialog for each button with the focus, one under the other.
    QImage first = picture();
    // Room for five pictures of the same size, so the dialog must not change size while the focus
    // moves.
    QImage sheet(first.width(), first.height() * 5, QImage::Format_RGB32);
    QImage before = first;
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        int id = buttons[i];
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, id));
        EXPECT_EQ(QApplication::focusWidget(), Item(dialog, id));
        // The focused button looks so, and is the one Enter presses: it has the default look.
        for (int other : buttons)
            EXPECT_EQ(button(other)->isDefault(), other == id) << other;
        QImage now = picture();
        // The first button has no earlier picture to be compared with.
        if (i > 0) {
            // The picture is of the whole window widget, so the button's place is mapped to that
            // widget and not just to its parent.
            auto place = [&](int b) {
                QWidget* w = Item(dialog, b);
                return QRect(w->mapTo(Window(dialog), QPoint(0, 0)), w->size());
            };
            QRect was = place(buttons[i - 1]), is = place(id);
            // Both places are cut from the same two pictures: the button that lost the focus must
            // be drawn differently, and so must the one that gained it.
            EXPECT_NE(now.copy(was), before.copy(was)) << "the button left shows no change";
            EXPECT_NE(now.copy(is), before.copy(is)) << "the focused button shows no change";
        }
        QPainter(&sheet).drawImage(0, first.height() * i, now);
        before = now;
        // No Tab after the last button, so focus stays on Skip (45) for the steps below.
        if (i < 4) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            SettleDialog(dialog);
        }
    }
    QDir().mkpath(QStringLiteral(W16QT_SCREENSHOTS));
    EXPECT_TRUE(sheet.save(QStringLiteral(W16QT_SCREENSHOTS "/w16qt-dialog-focus.png")));

    // Shift+Tab back to Kill; Space and Enter press the button that shows the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    SettleDialog(dialog);
    // Cleared before each key, so that the one command expected comes from that key alone.
    Log().clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    SettleDialog(dialog);
    EXPECT_EQ(Commands(), std::vector<WPARAM>{44});
    Log().clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    SettleDialog(dialog);
    EXPECT_EQ(Commands(), std::vector<WPARAM>{44});
    // Round to Step again: the template's default is the default once more.
    for (int i = 0; i < 2; i++) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        SettleDialog(dialog);
    }
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 41));
    EXPECT_TRUE(button(41)->isDefault());
    DestroyWindow(dialog);
}

TEST_F(QtDialogs, ModalDialogDisablesItsOwnerAndModelessDoesNot) {
    bool ownerEnabled = true, shown = false;
    // DialogBox does not return until the dialog ends, so the checks have to run from a timer
    // inside its message loop. The click on OK is what ends it. The captured locals are still
    // there, since the test is waiting in DialogBox.
    QTimer::singleShot(50, [&] {
        HWND dialog = GetActiveWindow();
        shown = Window(dialog) && Window(dialog)->isVisible();
        ownerEnabled = Window(owner)->isEnabled();
        static_cast<QPushButton*>(Item(dialog, 1))->click();
    });
    EXPECT_EQ(DialogBox(instance, "TESTDLG", owner, DialogProc), 1);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(ownerEnabled);
    // The owner must be enabled again once the modal dialog is gone.
    EXPECT_TRUE(Window(owner)->isEnabled());

    HWND modeless = CreateDialog(instance, "TESTDLG", owner, DialogProc);
    SettleDialog(modeless);
    EXPECT_TRUE(Window(owner)->isEnabled());
    DestroyWindow(modeless);
}

TEST_F(QtDialogs, ComboBoxDropsItsListAndReportsThePick) {
    HWND dialog = CreateDialog(instance, "TESTDLG", owner, DialogProc);
    for (const char* s : {"first atom line", "second atom line", "third atom line"})
        SendDlgItemMessage(dialog, 20, CB_ADDSTRING, 0, (LPARAM)s);
    // Picks index 0, so that Down below has a next line to go to.
    SendDlgItemMessage(dialog, 20, CB_SETCURSEL, 0, 0);
    SettleDialog(dialog);
    auto* combo = static_cast<QComboBox*>(Item(dialog, 20));
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), QStringLiteral("first atom line"));

    // Drops whatever filling the box and setting the selection logged, so the count of one below
    // is for the key alone.
    Log().clear();
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down); // the keyboard's pick, as a click in the list would
    SettleDialog(dialog);
    EXPECT_EQ(SendDlgItemMessage(dialog, 20, CB_GETCURSEL, 0, 0), 1);
    auto commands = SeenOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    // In the 16-bit packing wParam holds just the control's id, and the notification code is the
    // high word of lParam.
    EXPECT_EQ(commands[0].wParam, 20);
    EXPECT_EQ(HIWORD(commands[0].lParam), CBN_SELCHANGE);

    combo->showPopup();
    EXPECT_TRUE(combo->view()->isVisible());
    combo->hidePopup();
    DestroyWindow(dialog);
}

TEST_F(QtDialogs, SortedMultipleSelectionListTogglesByClickAndBySpace) {
    HWND dialog = CreateDialog(instance, "TESTDLG", owner, DialogProc);
    for (const char* s : {"PRINT", "beta", "Alpha", "gamma"})
        SendDlgItemMessage(dialog, 21, LB_ADDSTRING, 0, (LPARAM)s);
    // The index counts in sorted order. Case is ignored in sorting: by character codes PRINT would
    // come before beta, and index 2 would be beta.
    SendDlgItemMessage(dialog, 21, LB_SETSEL, 1,
                       2); // "gamma"... after sorting: Alpha beta gamma PRINT
    SettleDialog(dialog);
    auto* list = static_cast<QListWidget*>(Item(dialog, 21));
    QStringList shown;
    for (int i = 0; i < list->count(); i++)
        shown << list->item(i)->text();
    EXPECT_EQ(shown, QStringList({"Alpha", "beta", "gamma", "PRINT"}));
    EXPECT_TRUE(list->item(2)->isSelected());

    // visualItemRect is in the viewport's coordinates, which is why the clicks go to the viewport
    // and not to the list.
    QPoint beta = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, beta);
    SettleDialog(dialog);
    EXPECT_EQ(SendDlgItemMessage(dialog, 21, LB_GETSEL, 1, 0), 1);
    EXPECT_EQ(SendDlgItemMessage(dialog, 21, LB_GETSEL, 2, 0), 1); // the others stay as they were
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, beta);
    SettleDialog(dialog);
    EXPECT_EQ(SendDlgItemMessage(dialog, 21, LB_GETSEL, 1, 0), 0);
    EXPECT_FALSE(list->item(1)->isSelected());

    // With the keyboard alone: Down moves to an item, Space toggles it.
    list->setFocus();
    // NoUpdate moves the current row without touching the selection. Three Downs then lead from
    // row 0 to row 3, PRINT.
    list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    SettleDialog(dialog);
    EXPECT_EQ(SendDlgItemMessage(dialog, 21, LB_GETSEL, 3, 0), 1);
    // gamma, set by LB_SETSEL at the start, and PRINT. beta was switched off by the second click,
    // and moving with Down selected nothing.
    EXPECT_EQ(SendDlgItemMessage(dialog, 21, LB_GETSELCOUNT, 0, 0), 2);
    EXPECT_FALSE(SeenOf(WM_COMMAND).empty()); // LBN_SELCHANGE
    DestroyWindow(dialog);
}

} // namespace
