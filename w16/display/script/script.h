// The script language of user actions that both displays play (README.md beside this file).
#pragma once
#include "w16/display/driver.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace w16::script {

enum class ActionKind {
    Menu,
    Key,
    Click,
    Pick,
    Scroll,
    Size,
    Save,
    Font,
    Message,
    Wait,
    Idle,
    Close,
    Screen,
    Await,
    Mouse,     // the left button pressed, released or the mouse moved over the main window
    Clipboard, // another program puts a text on the clipboard
    Type,      // the person types a text into an edit control, in place of what it held
    Popup,     // the person opens a popup of the main window's menu bar (shown until the next)
    Places     // the places of the windows on the screen, as text to a file (Qt display only)
};

struct Action {
    ActionKind kind = ActionKind::Idle;
    int line = 0;
    int number = 0;      // menu id, control id, wait ms, message button (0: default), await ms
    int index = -1;      // pick by index (or -1 with text)
    std::string text;    // pick text, save path, font face, screen or places path, key name
    bool cancel = false; // save cancel, font cancel
    bool file = false;   // await a file (text: its path) rather than a text on the screen
    bool gone = false;   // await the text's absence from the screen
    int bar = 0, code = 0, pos = 0;
    bool hasPos = false;
    int width = 0, height = 0;                   // size; font height
    unsigned colour = 0;                         // font colour as COLORREF 0x00BBGGRR
    std::vector<std::pair<unsigned, bool>> keys; // virtual key, down
    UINT mouse = 0;                              // WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE
    int x = 0, y = 0;                            // client coordinates of the main window
    WORD mouseKeys = 0;                          // MK_SHIFT, MK_CONTROL held
    // menu, click, pick by name: the menu item's text path or the control's name, found when
    // the action's turn comes (ResolveName), in place of the number.
    std::string name;
};

// The text of the script file W16_SCRIPT names; false with "cannot read the script
// W16_SCRIPT=PATH: REASON" (the system's reason; a folder, a pipe or a file over the size
// limit is refused too).
bool ReadScript(const char* path, std::string& text, std::string& error);
// Parses a whole script; false with "line N: what". Line numbers start at firstLine.
bool ParseScript(const std::string& text, std::vector<Action>& out, std::string& error,
                 int firstLine = 1);
// Turns an action's name into its number, from what the program shows now: a menu item of
// the main window by the texts of its popups and itself ("File > Save As..."), a control of the
// active window by its caption, a list or combo box also by the label in front of it or, when
// it is the window's only one, by the dialog's template name or caption. Texts match without
// '&', an accelerator text or a closing "...", in any case. false with `error` saying why.
bool ResolveName(Action& action, std::string& error);
// The key presses of a name such as "Tab", "Shift+Tab", "Ctrl+A", "F1"; false if unknown.
bool ParseKey(const std::string& name, std::vector<std::pair<unsigned, bool>>& keys);

// The answer a dialog or message box of this kind takes: the earliest one given before and not
// yet used, else the next script line when that is an answer of its kind (which it uses up).
bool TakeAnswer(const std::vector<Action>& script, size_t& next, std::deque<Action>& answers,
                ActionKind kind, Action& out);
// A font answer on the font the program started the dialog from.
void AnswerFont(const Action& answer, const LOGFONT& start, LOGFONT& font, COLORREF& colour);
// The button of a message box of this style that an answer presses (its default button for
// none, or for number 0); false, with the default, when the box has no such button.
bool AnswerButton(const Action* answer, UINT style, int& button);

} // namespace w16::script
