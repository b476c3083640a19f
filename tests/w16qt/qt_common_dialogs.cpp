// The dialogs the Qt driver runs: the save dialog, the font and colour dialog, message boxes.
// Each is answered as a person would, from inside its own loop.
#include "qt_fixture.h"
#include "w16/testing.h"

#include "../w16/temp_folder.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <unistd.h>

using namespace w16qt;

namespace {

// The person clicks into the file name field and pastes the name. (QFileDialog::selectFile
// leaves the field alone once it has the focus, which it gets whenever the window system
// activates the dialog first: a test that used it lost that race on a busy machine.)
void TypeFileName(QFileDialog* dialog, const QString& name) {
    // Finds the field by the object name Qt gives it in its own file dialog. A failed ASSERT
    // leaves only this helper, not the test that called it.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    dialog->activateWindow();
    field->setFocus(Qt::MouseFocusReason);
    field->setText(name);
}

// Gives the tests a log window to own the dialogs and a temporary folder to save in. The dialog
// calls block until the dialog closes, so a test first hands its answer to WhenShown and then
// makes the call; the answer runs inside the dialog's loop and may use the test's locals by
// reference, since they outlive that call.
class QtCommonDialogs : public QtTest {
  protected:
    void SetUp() override {
        QtTest::SetUp();
        log = MakeLog();
    }
    // The save dialog as the monitor asks for it.
    BOOL Save(char* file, DWORD size = 256) {
        // The file buffer goes both ways: it brings the pattern in, and on success it takes the
        // full path out. The size is a separate argument so that a test can state less room than
        // its array has.
        OPENFILENAME ofn{};
        ofn.lStructSize = 72;
        ofn.hwndOwner = log;
        ofn.lpstrFile = file;
        ofn.nMaxFile = size;
        ofn.lpstrInitialDir = folder.path().c_str();
        ofn.lpstrTitle = "Vexlo Save Buffer";
        ofn.Flags = OFN_PATHMUSTEXIST;
        ofn.lpstrDefExt = "log";
        return GetSaveFileName(&ofn);
    }
    // The font dialog as the log asks for it.
    CHOOSEFONT FontRequest(LOGFONT& lf, COLORREF colour) {
        // The request keeps a pointer to the caller's LOGFONT, and ChooseFont writes the choice
        // through it. So lf must live as long as the returned structure is in use.
        CHOOSEFONT cf{};
        cf.lStructSize = 46;
        cf.hwndOwner = log;
        cf.lpLogFont = &lf;
        cf.Flags = 0x4141;
        cf.rgbColors = colour;
        return cf;
    }
    // Owner of the save and font dialogs, made in SetUp once the base fixture is ready.
    HWND log = 0;
    // A new one for each test, because gtest builds a new fixture object every time; files from
    // one test cannot affect the next.
    TempFolder folder;
};

TEST_F(QtCommonDialogs, SaveDialogStartsFromThePatternAndAddsTheDefaultExtension) {
    bool checked = false;
    // Must come before Save, which does not return while the dialog is up.
    WhenShown("w16save", [&](QWidget* w) {
        auto* d = static_cast<QFileDialog*>(w);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Vexlo Save Buffer"));
        EXPECT_EQ(d->nameFilters().value(0), QStringLiteral("*.log"));
        EXPECT_EQ(d->directory().absolutePath(), QString::fromStdString(folder.path()));
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        // Shows that the answer really ran; without it, the checks above could be skipped
        // unnoticed.
        checked = true;
        TypeFileName(d, QStringLiteral("run1"));
        // QFileDialog makes accept() protected, so the call goes through QDialog, where it is
        // public. It is virtual, so the file dialog's own version still runs, with its checks of
        // the name.
        static_cast<QDialog*>(d)->accept(); // as the Save button does
    });
    char file[256] = "*.log";
    ASSERT_TRUE(Save(file));
    EXPECT_TRUE(checked);
    // Only "run1" was typed: the folder comes from the initial directory and the ending from
    // lpstrDefExt.
    EXPECT_EQ(std::string(file), folder / "run1.log");
}

TEST_F(QtCommonDialogs, ExistingFileIsChosenWithoutAnOverwriteQuestion) {
    // The file must be there before the dialog opens, or this would be the same as choosing a new
    // name. The request does not set OFN_OVERWRITEPROMPT.
    WriteTextFile(folder / "old.log", "kept\r\n");
    WhenShown("w16save", [&](QWidget* w) {
        auto* d = static_cast<QFileDialog*>(w);
        TypeFileName(d, QString::fromStdString(folder / "old.log"));
        static_cast<QDialog*>(d)->accept(); // as the Save button does // a question would keep the
                                            // dialog up, and the watch would fail the test
    });
    char file[256] = "*.log";
    ASSERT_TRUE(Save(file));
    EXPECT_EQ(std::string(file), folder / "old.log");
}

TEST_F(QtCommonDialogs, FolderThatDoesNotExistIsRefusedAndAskedAgain) {
    std::string missing = folder / "no-such-folder/x.log";
    QString refusal, again;
    WhenShown("w16save", [&](QWidget* w) {
        // One Save call goes through three windows: the save dialog, the refusal and the save
        // dialog again. Each answer sets the watch for the next window before it does what brings
        // that window up, so the inner watches stand ahead of the accept() and the click.
        WhenShown("w16refused", [&](QWidget* box) {
            refusal = static_cast<QMessageBox*>(box)->text();
            WhenShown("w16save", [&](QWidget* second) {
                auto* d = static_cast<QFileDialog*>(second);
                again = d->directory().absolutePath();
                // Cancelling the second dialog ends the whole call, so Save returns FALSE and the
                // buffer keeps its pattern.
                d->reject();
            });
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        auto* d = static_cast<QFileDialog*>(w);
        TypeFileName(d, QString::fromStdString(missing));
        static_cast<QDialog*>(d)->accept(); // as the Save button does
    });
    char file[256] = "*.log";
    EXPECT_FALSE(Save(file));
    EXPECT_TRUE(refusal.contains(QStringLiteral("folder does not exist"))) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QString::fromStdString(missing)));
    EXPECT_EQ(again, QString::fromStdString(folder.path())); // the nearest folder that is there
    EXPECT_STREQ(file, "*.log");
}

TEST_F(QtCommonDialogs, PathLongerThanTheBufferFailsCleanly) {
    WhenShown("w16save", [&](QWidget* w) {
        auto* d = static_cast<QFileDialog*>(w);
        TypeFileName(d, QStringLiteral("a-name-long-enough-to-overflow"));
        static_cast<QDialog*>(d)->accept(); // as the Save button does
    });
    // The array has 40 bytes but Save is told 20. The typed name alone has 30 characters, so the
    // path is too long whatever the temporary folder is called, and the spare bytes keep the
    // buffer larger than the size stated.
    char file[40] = "*.log";
    EXPECT_FALSE(Save(file, 20));
    EXPECT_EQ(CommDlgExtendedError(), 0x3003u); // FNERR_BUFFERTOOSMALL
    // The buffer keeps its old text rather than a path cut short.
    EXPECT_STREQ(file, "*.log");
}

TEST_F(QtCommonDialogs, WindowsGoOnPaintingWhileTheDialogIsUp) {
    int lines = 0, paints = 0;
    WhenShown("w16save", [&](QWidget* w) {
        // Holds the count at the start for now; the timer below turns it into the number of paints
        // since.
        paints = View().paints;
        // A posted message waits in the queue, so it reaches the log only if the dialog's own loop
        // dispatches it.
        PostMessage(log, WM_USER, 1, 7); // as an engine message arrives
        // The wait gives the loop time to deliver the message and paint. With w as the context
        // object the timer is dropped if the dialog goes first. The pointer w is captured by value
        // because the parameter ends with this callback, while the counters belong to the test.
        QTimer::singleShot(200, w, [&, w] {
            lines = (int)View().lines.size();
            paints = View().paints - paints;
            static_cast<QFileDialog*>(w)->reject();
        });
    });
    char file[256] = "*.log";
    EXPECT_FALSE(Save(file));
    // Counted before the dialog was closed, so a line added only after Save returned would not
    // pass.
    EXPECT_EQ(lines, 1);
    EXPECT_GE(paints, 1);
}

// A client's link to its monitor must go on while the person looks at a message box.
LRESULT CountDescriptorMessages(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The window procedure gets the address of the test's counter in the lParam of WM_USER and
    // keeps it between calls. Until then the pointer is null and ready messages go uncounted. The
    // counter is a local of the test, so the window must be destroyed before the test ends.
    static int* seen = nullptr;
    if (message == WM_USER) seen = reinterpret_cast<int*>(lParam);
    if (message == WM_W16_FDREADY && seen) ++*seen;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(QtCommonDialogs, WatchedDescriptorsAreServedWhileAMessageBoxIsUp) {
    HWND h = W16TestMainWindow(1, "watch", CountDescriptorMessages);
    ASSERT_NE(h, 0);
    // Starts at -1, so that a failure tells an answer that never ran from one that ran and saw no
    // message, which would give 0.
    int seen = 0, seenWhileUp = -1;
    // SendMessage returns only after the procedure has run, so the counter is in place before the
    // descriptor is watched.
    SendMessage(h, WM_USER, 0, reinterpret_cast<LPARAM>(&seen));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UINT watch = W16WatchFd(h, fds[0]);
    WhenShown("w16message", [&](QWidget* w) {
        // Makes the read end ready while the box is up. Nothing here reads the byte, so the
        // descriptor stays readable and more than one message may come; the check therefore asks
        // for at least one.
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        QTimer::singleShot(200, w, [&, w] {
            seenWhileUp = seen;
            static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
        });
    });
    EXPECT_EQ(MessageBox(0, "Waiting", "Kessa", MB_OK), IDOK);
    EXPECT_GE(seenWhileUp, 1);
    // The watch ends before its descriptor is closed, since a closed number can be given to
    // another file. The window that receives the messages goes last.
    W16UnwatchFd(watch);
    close(fds[0]);
    close(fds[1]);
    DestroyWindow(h);
}

TEST_F(QtCommonDialogs, FontDialogOffersFixedPitchFontsAndWritesTheChoiceBack) {
    // Starting from the log's font matters for the checks below: the OEM character set must come
    // through although another face is chosen.
    LOGFONT lf = View().font; // 12 pixels, OEM, fixed pitch
    QStringList families;
    QString startFamily;
    WhenShown("w16font", [&](QWidget* w) {
        auto* fonts = w->findChild<QFontDialog*>(QStringLiteral("fonts"));
        auto* colour = w->findChild<QComboBox*>(QStringLiteral("colour"));
        ASSERT_NE(fonts, nullptr);
        ASSERT_NE(colour, nullptr);
        // Read before the font is changed, so it is the family the dialog opened on.
        startFamily = fonts->currentFont().family();
        // The first list view is the families. Its rows are copied out because the dialog is gone
        // when they are checked.
        QAbstractItemModel* model = fonts->findChildren<QListView*>().value(0)->model();
        for (int i = 0; i < model->rowCount(); i++)
            families << model->index(i, 0).data().toString();
        QFont chosen(QStringLiteral("DejaVu Sans Mono"));
        chosen.setPointSize(12);
        chosen.setBold(true);
        chosen.setUnderline(true);
        chosen.setStrikeOut(true);
        fonts->setCurrentFont(chosen);
        colour->setCurrentIndex(colour->findText(QStringLiteral("Red")));
        qobject_cast<QDialog*>(w)->accept();
    });
    CHOOSEFONT cf = FontRequest(lf, 0);
    ASSERT_TRUE(ChooseFont(&cf));
    EXPECT_EQ(startFamily, QStringLiteral("DejaVu Sans Mono"));
    ASSERT_FALSE(families.isEmpty());
    for (const QString& f : families)
        EXPECT_TRUE(QFontDatabase::isFixedPitch(f)) << f.toStdString();
    // DejaVu Sans is proportional, so it must not be among the families offered.
    EXPECT_FALSE(families.contains(QStringLiteral("DejaVu Sans")));
    EXPECT_STREQ(lf.lfFaceName, "DejaVu Sans Mono");
    // At 96 pixels to the inch, 12 points are 12 * 96 / 72 = 16 pixels. The minus sign means the
    // height of the characters without internal leading, not of the whole cell.
    EXPECT_EQ(lf.lfHeight, -16); // 12 points
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_EQ(lf.lfUnderline, 1);
    EXPECT_EQ(lf.lfStrikeOut, 1);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_EQ(lf.lfCharSet, OEM_CHARSET); // the glyphs stay those of code page 437
    EXPECT_EQ(lf.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
    EXPECT_EQ(cf.rgbColors, RGB(255, 0, 0));

    // The choice makes a font of that size.
    HFONT font = CreateFontIndirect(&lf);
    ASSERT_NE(font, 0);
    TEXTMETRIC tm;
    ASSERT_TRUE(driver->MeasureFont(lf, tm));
    // The cell height less its internal leading is what a negative lfHeight asks for, so -16 must
    // measure as 16.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 16);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    DeleteObject(font);
}

TEST_F(QtCommonDialogs, FontDialogStartsFromTheColourAndCancelChangesNothing) {
    LOGFONT lf = View().font;
    // A copy of the whole structure, so that the byte comparison after Cancel also covers fields
    // the dialog does not show.
    LOGFONT before = lf;
    QString start;
    WhenShown("w16font", [&](QWidget* w) {
        // The request's RGB(0, 0, 128) must already be picked in the list, under its name.
        start = w->findChild<QComboBox*>(QStringLiteral("colour"))->currentText();
        qobject_cast<QDialog*>(w)->reject();
    });
    CHOOSEFONT cf = FontRequest(lf, RGB(0, 0, 128));
    EXPECT_FALSE(ChooseFont(&cf));
    EXPECT_EQ(start, QStringLiteral("Navy"));
    EXPECT_EQ(std::memcmp(&lf, &before, sizeof lf), 0);
    EXPECT_EQ(cf.rgbColors, RGB(0, 0, 128));
}

// Enter in any field of the font dialog is OK and Escape is Cancel, as in every dialog; the
// font lists stay as they were until the dialog closes.
TEST_F(QtCommonDialogs, FontDialogTakesEnterAsOkAndEscapeAsCancelInEveryField) {
    // The key to press and what ChooseFont must return for it. Three keys in three fields open
    // nine dialogs, each with a fresh copy of the log's font.
    struct Case {
        const char* what;
        Qt::Key key;
        bool chosen;
    } cases[] = {{"Return", Qt::Key_Return, true},
                 {"Enter", Qt::Key_Enter, true},
                 {"Escape", Qt::Key_Escape, false}};
    for (const Case& c : cases) {
        for (int field = 0; field < 3; field++) { // font name, style, size
            SCOPED_TRACE(std::string(c.what) + " in field " + std::to_string(field));
            LOGFONT lf = View().font;
            bool listsShownAtTheKey = false, closedByTheKey = false;
            WhenShown("w16font", [&](QWidget* w) {
                auto* fonts = w->findChild<QFontDialog*>(QStringLiteral("fonts"));
                ASSERT_NE(fonts, nullptr);
                QList<QLineEdit*> edits = fonts->findChildren<QLineEdit*>();
                ASSERT_GT(edits.size(), field);
                edits[field]->setFocus();
                // The key event is handled before this returns, so the lines below see what the
                // key did to the dialog.
                QTest::keyClick(edits[field], c.key);
                // A child of a hidden dialog is not visible either, so hidden lists count as a
                // fault only while the dialog itself is still shown.
                listsShownAtTheKey = fonts->isVisible() || !w->isVisible();
                closedByTheKey = !w->isVisible();
                // If the key did not close the dialog, this does, so that ChooseFont returns and
                // the failure is reported instead of the test hanging.
                if (w->isVisible()) qobject_cast<QDialog*>(w)->reject();
            });
            CHOOSEFONT cf = FontRequest(lf, 0);
            bool chosen = ChooseFont(&cf);
            EXPECT_TRUE(closedByTheKey) << "the dialog stayed open";
            EXPECT_EQ(chosen, c.chosen);
            EXPECT_TRUE(listsShownAtTheKey) << "the font lists went away";
        }
    }
}

TEST_F(QtCommonDialogs, MessageBoxesShowTheirButtonsAndGiveTheOnePressed) {
    struct Case {
        UINT style;
        // With Escape a box that has only OK gives IDOK, and one with OK and Cancel gives
        // IDCANCEL.
        QMessageBox::StandardButton press; // NoButton: Escape
        int result;
        QMessageBox::Icon icon;
    } cases[] = {
        {MB_OK, QMessageBox::Ok, IDOK, QMessageBox::NoIcon},
        {MB_OK, QMessageBox::NoButton, IDOK, QMessageBox::NoIcon},
        {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::NoButton, IDCANCEL, QMessageBox::Question},
        {MB_YESNO | MB_ICONEXCLAMATION, QMessageBox::No, IDNO, QMessageBox::Warning},
        {MB_YESNO | MB_ICONHAND, QMessageBox::Yes, IDYES, QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenShown("w16message", [&](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            // Text, title and icon are copied while the box exists; they are compared after
            // MessageBox has returned.
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            if (c.press == QMessageBox::NoButton) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // Sent straight to the box and handled at once, so it does not depend on which
                // window has the keyboard focus.
                QApplication::sendEvent(box, &escape);
            } else {
                box->button(c.press)->click();
            }
        });
        EXPECT_EQ(MessageBox(0, "All breakpoints have been cleared.", "Atom Breakpoint", c.style),
                  c.result);
        EXPECT_EQ(text, QStringLiteral("All breakpoints have been cleared."));
        EXPECT_EQ(title, QStringLiteral("Atom Breakpoint"));
        EXPECT_EQ(icon, c.icon);
    }
}

// What the font dialog shows of its font: the style picked in its list and its point size.
struct FontShown {
    // The style stays empty when the style list has no current row, so a dialog that opens with
    // nothing picked there fails the comparison.
    QString family, style;
    int points = 0;
    bool underline = false, strikeOut = false;
};
// Family, size and effects come from the dialog's current font, but the style is read from the
// list itself, because that is what the person sees picked.
FontShown ShownIn(QFontDialog* fonts) {
    QFont f = fonts->currentFont();
    QList<QListView*> lists = fonts->findChildren<QListView*>();
    FontShown s;
    s.family = f.family();
    // The lists are family, style and size, in that order.
    if (lists.size() >= 2 && lists[1]->currentIndex().isValid())
        s.style = lists[1]->currentIndex().data().toString();
    s.points = f.pointSize();
    s.underline = f.underline();
    s.strikeOut = f.strikeOut();
    return s;
}

TEST_F(QtCommonDialogs, FontDialogOpensOnTheCurrentFontAndOkUntouchedKeepsIt) {
    // A font to open on and the style name the list must show for it. The first case has no face
    // name and a positive height, yet the dialog must show a real family for it.
    struct Case {
        const char* what;
        const char* face;
        int16_t height, weight;
        BYTE italic, underline, strikeOut;
        const char* style; // what the style list shows
    } cases[] = {
        {"the log's own font", "", 12, 0, 0, 0, 0, "Book"},
        {"a size in points", "DejaVu Sans Mono", -16, FW_NORMAL, 0, 0, 0, "Book"},
        {"bold", "DejaVu Sans Mono", -13, FW_BOLD, 0, 0, 0, "Bold"},
        {"oblique", "DejaVu Sans Mono", -15, FW_NORMAL, 1, 0, 0, "Oblique"},
        {"bold oblique with effects", "DejaVu Sans Mono", -11, FW_BOLD, 1, 1, 1, "Bold Oblique"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LOGFONT lf = View().font;
        std::strcpy(lf.lfFaceName, c.face);
        lf.lfHeight = c.height;
        lf.lfWeight = c.weight;
        lf.lfItalic = c.italic;
        lf.lfUnderline = c.underline;
        lf.lfStrikeOut = c.strikeOut;
        // Taken after the case's fields are filled in. OK without a change must give back these
        // same bytes, so the first case keeps its empty face name and its height of 12.
        LOGFONT before = lf;
        FontShown shown;
        WhenShown("w16font", [&](QWidget* w) {
            shown = ShownIn(w->findChild<QFontDialog*>(QStringLiteral("fonts")));
            // Compares addresses to take the picture for the first case only.
            if (&c == &cases[0]) Shoot("w16qt-font-dialog.png");
            qobject_cast<QDialog*>(w)->accept();
        });
        CHOOSEFONT cf = FontRequest(lf, RGB(0, 0, 255));
        ASSERT_TRUE(ChooseFont(&cf));
        EXPECT_EQ(shown.family.toStdString(), "DejaVu Sans Mono");
        EXPECT_EQ(shown.style.toStdString(), c.style);
        EXPECT_EQ(shown.underline, c.underline != 0);
        EXPECT_EQ(shown.strikeOut, c.strikeOut != 0);
        // Only a negative height turns directly into points; a positive one is a cell height with
        // the leading in it. Adding 48, half of 96, rounds to the nearest: for -13, (13 * 72 + 48)
        // / 96 = 984 / 96, which gives 10.
        if (c.height < 0) {
            EXPECT_EQ(shown.points, (-c.height * 72 + 48) / 96);
        }
        EXPECT_EQ(std::memcmp(&lf, &before, sizeof lf), 0) << "OK untouched changed the font";
        EXPECT_EQ(cf.rgbColors, RGB(0, 0, 255));
    }
}

TEST_F(QtCommonDialogs, FontSizeChosenInPointsOpensAgainOnTheSameSize) {
    for (int points : {6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 28}) {
        SCOPED_TRACE(points);
        LOGFONT lf = View().font;
        lf.lfHeight = -48; // 36 points, so that every size is a change
        // One request serves both dialogs. It points to lf, so the second dialog opens on what the
        // first one wrote there.
        CHOOSEFONT cf = FontRequest(lf, 0);
        WhenShown("w16font", [&](QWidget* w) {
            auto* fonts = w->findChild<QFontDialog*>(QStringLiteral("fonts"));
            QFont f = fonts->currentFont();
            f.setPointSize(points);
            fonts->setCurrentFont(f);
            qobject_cast<QDialog*>(w)->accept();
        });
        ASSERT_TRUE(ChooseFont(&cf));
        // Points to pixels, rounded to the nearest by adding 36, half of 72: 7 points give (672 +
        // 36) / 72 = 9, so the height is -9. Back again, 9 pixels are 6.75 points, which round to
        // 7.
        EXPECT_EQ(lf.lfHeight, -((points * 96 + 36) / 72));
        LOGFONT chosen = lf;
        int shown = 0;
        WhenShown("w16font", [&](QWidget* w) {
            shown = ShownIn(w->findChild<QFontDialog*>(QStringLiteral("fonts"))).points;
            qobject_cast<QDialog*>(w)->accept();
        });
        ASSERT_TRUE(ChooseFont(&cf));
        EXPECT_EQ(shown, points);
        // Opening on a rounded size and pressing OK must not shift the height, or the font would
        // drift a little each time.
        EXPECT_EQ(std::memcmp(&lf, &chosen, sizeof lf), 0);
    }
}

} // namespace
