// The system classes: static, button, combobox, listbox (and the dialog class). Their state is
// kept here and mirrored to the driver.
#include "w16/user/core.h"

#include <algorithm>
#include <cstring>

using namespace w16;

namespace {

// Style bits are reused from class to class, so the kind is tested before the bit; a combo box
// answers false whatever its style holds.
bool Multiple(const Window& w) {
    return w.control == ControlKind::ListBox && (w.style & LBS_MULTIPLESEL);
}

// Failure in the numbering of the control's own class, which lets the list code below serve both
// kinds.
LRESULT Err(const Window& w) {
    return w.control == ControlKind::ComboBox ? CB_ERR : LB_ERR;
}

// Takes the low 16 bits as a signed number, so a program's 0xFFFF arrives as -1, which Insert
// reads as "at the end" and a set-selection message as "none".
int IndexArg(WPARAM wParam) {
    return (int)(int16_t)wParam;
}

// Takes -1 or a position from 0 to the count: with 3 items, 3 appends just as -1 does and 4 fails.
// A null text becomes an empty item.
LRESULT Insert(Window& w, int index, const char* text) {
    if (!text) text = "";
    int count = (int)w.items.size();
    if (index == -1) index = count;
    if (index < 0 || index > count) return Err(w);
    // With at most 32767 items the highest index is 32766, which still fits the signed 16 bits
    // IndexArg reads.
    if (count >= 32767) return w.control == ControlKind::ComboBox ? CB_ERRSPACE : LB_ERRSPACE;
    ListItem item;
    item.text = text;
    w.items.insert(w.items.begin() + index, item);
    // The current item keeps its identity, not its number: with item 2 current, an insertion at 1
    // or 2 makes it 3. No current item (-1) stays -1, since index is at least 0 here.
    if (w.current >= index) w.current++;
    HWND h = w.hwnd;
    Drv().ItemInserted(h, index, text);
    return index;
}

// Sorting applies to a list box with LBS_SORT; a combo box appends.
LRESULT Add(Window& w, const char* text) {
    if (!text) text = "";
    int index = (int)w.items.size();
    if (w.control == ControlKind::ListBox && (w.style & LBS_SORT)) {
        std::string s = text;
        index = 0;
        // The scan passes equal texts too, so a new item lands behind its equals: "b" added to
        // "a", "B", "c" gets index 2. The list is taken to be in order already; items placed by
        // Insert directly can break that order.
        while (index < (int)w.items.size() && TextCompareNoCase(w.items[index].text, s) <= 0)
            index++;
    }
    return Insert(w, index, text);
}

// Answers the number of items left, not an index.
LRESULT Delete(Window& w, int index) {
    if (index < 0 || index >= (int)w.items.size()) return Err(w);
    w.items.erase(w.items.begin() + index);
    // Deleting the current item leaves none current; deleting one before it moves its number down,
    // so current 4 becomes 3 when item 2 goes.
    if (w.current == index)
        w.current = -1;
    else if (w.current > index)
        w.current--;
    Drv().ItemDeleted(w.hwnd, index);
    return (LRESULT)w.items.size();
}

void Reset(Window& w) {
    w.items.clear();
    w.current = -1;
    Drv().ItemsCleared(w.hwnd);
}

// Stores the index unchecked, so callers pass a valid one or -1. The parent hears nothing from
// here; Pick does the notifying for the user's choices.
void SetCurrent(Window& w, int index) {
    w.current = index;
    Drv().CurrentItem(w.hwnd, index);
}

// The index must be in range. An unchanged state returns early and spares the driver a call.
void SetSelected(Window& w, int index, bool selected) {
    if (w.items[index].selected == selected) return;
    w.items[index].selected = selected;
    Drv().ItemSelected(w.hwnd, index, selected);
}

// Messages both list boxes and combo boxes understand, in their own numbers.
LRESULT ListMessage(Window& w, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    bool combo = w.control == ControlKind::ComboBox;
    handled = true;
    // Worked out before the message is known; for messages whose wParam is no index, both values
    // simply go unused.
    int index = IndexArg(wParam);
    bool valid = index >= 0 && index < (int)w.items.size();
    // The two classes number the same requests differently, so the numbers are chosen once per
    // call and compared in turn; being variables, they cannot be case labels.
    UINT add = combo ? CB_ADDSTRING : LB_ADDSTRING,
         insert = combo ? CB_INSERTSTRING : LB_INSERTSTRING,
         del = combo ? CB_DELETESTRING : LB_DELETESTRING,
         reset = combo ? CB_RESETCONTENT : LB_RESETCONTENT,
         count = combo ? CB_GETCOUNT : LB_GETCOUNT, getText = combo ? CB_GETLBTEXT : LB_GETTEXT,
         getLen = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN,
         getData = combo ? CB_GETITEMDATA : LB_GETITEMDATA,
         setData = combo ? CB_SETITEMDATA : LB_SETITEMDATA,
         getCur = combo ? CB_GETCURSEL : LB_GETCURSEL, setCur = combo ? CB_SETCURSEL : LB_SETCURSEL;
    if (message == add) return Add(w, (const char*)lParam);
    if (message == insert) return Insert(w, index, (const char*)lParam);
    if (message == del) return Delete(w, index);
    if (message == reset) return Reset(w), 0;
    if (message == count) return (LRESULT)w.items.size();
    if (message == getText) {
        if (!valid || !lParam) return Err(w);
        // The message carries no buffer size: the caller must have room for the length getLen
        // reports plus the closing zero.
        std::memcpy((char*)lParam, w.items[index].text.c_str(), w.items[index].text.size() + 1);
        return (LRESULT)w.items[index].text.size();
    }
    if (message == getLen) return valid ? (LRESULT)w.items[index].text.size() : Err(w);
    if (message == getData) return valid ? w.items[index].data : Err(w);
    if (message == setData) {
        if (!valid) return Err(w);
        w.items[index].data = lParam;
        return 0;
    }
    if (message == getCur) return w.current >= 0 ? w.current : Err(w);
    if (message == setCur) {
        if (Multiple(w)) return LB_ERR;
        // An index out of range, -1 included, clears the selection and still answers the error
        // value, so that answer does not mean nothing changed.
        SetCurrent(w, valid ? index : -1);
        return valid ? index : Err(w);
    }
    // Tells ListProc to go on with the message itself; the 0 returned beside it is not an answer.
    handled = false;
    return 0;
}

// A choice made by the user, from WM_W16_PICK or an arrow key. Unlike the set-selection message it
// takes the focus and notifies the parent.
void Pick(Window& w, int index) {
    HWND h = w.hwnd;
    if (index < 0 || index >= (int)w.items.size()) return;
    if (GetFocus() != h) SetFocus(h);
    // Moving the focus can run the program's code, which may destroy the control or shorten its
    // list, so both the window and the index are checked again and w is no longer used.
    Window* c = Find(h);
    if (!c || index >= (int)c->items.size()) return;
    if (Multiple(*c)) {
        SetSelected(*c, index, !c->items[index].selected);
        SetCurrent(*c, index);
    } else {
        // Picking the current item of a single-selection list box again changes nothing and is not
        // reported; a combo box does report it.
        if (c->current == index && c->control == ControlKind::ListBox) return;
        SetCurrent(*c, index);
    }
    // The notification comes last because the parent's handler may destroy the control. A combo
    // box reports each pick that gets here, a list box just those made with LBS_NOTIFY.
    if (c->control == ControlKind::ComboBox)
        NotifyParent(h, CBN_SELCHANGE);
    else if (c->style & LBS_NOTIFY)
        NotifyParent(h, LBN_SELCHANGE);
}

// Window procedure of both list classes. ListMessage has the first say; what it leaves is handled
// here, and a break leads on to DefWindowProc.
LRESULT ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    bool handled = false;
    LRESULT r = ListMessage(*w, message, wParam, lParam, handled);
    if (handled) return r;
    bool combo = w->control == ControlKind::ComboBox;
    int index = IndexArg(wParam);
    switch (message) {
    case WM_W16_PICK:
        Pick(*w, index);
        return 0;
    case WM_KEYDOWN:
        if (!Multiple(*w) && (wParam == VK_UP || wParam == VK_DOWN) && !w->items.empty()) {
            // With nothing current, either arrow starts at item 0. Up from item 0 gives -1 and
            // Down from the last gives the count; the range test below drops both, so the
            // selection does not wrap.
            int next = w->current < 0 ? 0 : w->current + (wParam == VK_DOWN ? 1 : -1);
            if (next >= 0 && next < (int)w->items.size() && next != w->current) Pick(*w, next);
        }
        return 0;
    case WM_GETTEXT:
        if (!combo) break;
        if (!lParam || !wParam) return 0;
        // A combo box's window text is that of its current item, empty when there is none, cut to
        // the caller's size.
        CopyText(w->current >= 0 ? w->items[w->current].text : "", (LPSTR)lParam, wParam);
        return (LRESULT)std::strlen((LPSTR)lParam);
    case WM_GETTEXTLENGTH:
        if (!combo) break;
        return w->current >= 0 ? (LRESULT)w->items[w->current].text.size() : 0;
    case WM_SETTEXT:
        if (combo) return CB_ERR; // a drop-down list shows its selected item
        break;
    }
    if (!combo) {
        switch (message) {
        case LB_SETSEL: {
            if (!Multiple(*w)) return LB_ERR;
            // Here wParam is the new state and the index sits in the low word of lParam; 0xFFFF
            // there becomes -1 and means every item.
            int i = (int)(int16_t)LOWORD(lParam);
            if (i == -1) {
                for (int k = 0; k < (int)w->items.size(); k++)
                    SetSelected(*w, k, wParam != 0);
                return 0;
            }
            if (i < 0 || i >= (int)w->items.size()) return LB_ERR;
            SetSelected(*w, i, wParam != 0);
            return 0;
        }
        case LB_GETSEL:
            if (index < 0 || index >= (int)w->items.size()) return LB_ERR;
            // In a single-selection list the selected item is the current one; the items' own
            // flags count just in a multiple-selection list.
            return Multiple(*w) ? (w->items[index].selected ? 1 : 0)
                                : (w->current == index ? 1 : 0);
        case LB_GETSELCOUNT:
            if (!Multiple(*w)) return LB_ERR;
            return std::count_if(w->items.begin(), w->items.end(),
                                 [](const ListItem& i) { return i.selected; });
        case LB_GETSELITEMS: {
            if (!Multiple(*w)) return LB_ERR;
            int* out = (int*)lParam;
            // The caller's array has room for wParam entries. Indexes come in ascending order:
            // with 1, 3 and 5 selected and room for 2, it gets 1 and 3 and the answer is 2.
            int room = (int)wParam, n = 0;
            if (!out) return LB_ERR;
            for (int k = 0; k < (int)w->items.size() && n < room; k++)
                if (w->items[k].selected) out[n++] = k;
            return n;
        }
        }
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The low four bits are a number, not flags, so it must be compared whole: BS_AUTORADIOBUTTON (9)
// also has the bit of BS_DEFPUSHBUTTON (1) set.
DWORD ButtonType(const Window& w) {
    return w.style & 0x0F;
}

bool IsRadio(const Window& w) {
    DWORD type = ButtonType(w);
    return w.control == ControlKind::Button &&
           (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON);
}

void SetChecked(Window& w, bool checked) {
    if (w.checked == checked) return;
    w.checked = checked;
    Drv().SetCheck(w.hwnd, checked);
}

// An automatic radio button is checked and the others of its group (the siblings from the one
// before it with WS_GROUP up to the next one with WS_GROUP) are not.
void CheckInGroup(Window& chosen) {
    // The group is defined by the parent's list of children, so without a live parent nothing is
    // changed.
    Window* parent = Find(chosen.parent);
    if (!parent) return;
    const std::vector<HWND>& siblings = parent->children;
    size_t at = 0;
    while (at < siblings.size() && siblings[at] != chosen.hwnd)
        at++;
    size_t first = at;
    // Walks back to the nearest sibling with WS_GROUP, which may be the chosen button itself, or
    // to the first child. If the button is not in the list, first equals the size and neither loop
    // runs.
    while (first > 0 && first < siblings.size()) {
        Window* s = Find(siblings[first]);
        if (s && (s->style & WS_GROUP)) break;
        first--;
    }
    for (size_t i = first; i < siblings.size(); i++) {
        Window* s = Find(siblings[i]);
        if (!s) continue;
        // The group's own first member also carries WS_GROUP, hence i > first. With A (group), B,
        // C (group), D and B chosen, the sweep clears A, checks B and stops at C.
        if (i > first && (s->style & WS_GROUP)) break;
        if (IsRadio(*s)) SetChecked(*s, s == &chosen);
    }
}

// Mouse and space bar both end here. The automatic types change their check before the parent is
// told, so a handler of BN_CLICKED reads the new state; the other types leave checking to the
// program.
void Click(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || !IsEnabledForInput(hwnd)) return;
    if (ButtonType(*w) == BS_AUTOCHECKBOX) SetChecked(*w, !w->checked);
    if (ButtonType(*w) == BS_AUTORADIOBUTTON) CheckInGroup(*w);
    NotifyParent(hwnd, BN_CLICKED);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (message) {
    case WM_LBUTTONDOWN:
        w->pressed = true;
        if (GetFocus() != hwnd) SetFocus(hwnd);
        return 0;
    case WM_LBUTTONUP:
        // A release counts as a click when the press began on this button and the focus was not
        // lost in between.
        if (!w->pressed) return 0;
        // Cleared before Click, whose handler may destroy the window; w must not be touched after
        // it.
        w->pressed = false;
        Click(hwnd);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE) w->pressed = true;
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE && w->pressed) {
            w->pressed = false;
            Click(hwnd);
        }
        return 0;
    case WM_KILLFOCUS:
        w->pressed = false;
        return 0;
    case BM_GETCHECK:
        return w->checked ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        // A button has just two states here, so any value but BST_UNCHECKED checks it.
        SetChecked(*w, wParam != BST_UNCHECKED);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The longest text an edit control holds when the program sets no limit.
constexpr int kEditTextMost = 30000;

int EditLimit(const Window& w) {
    return w.textLimit > 0 ? w.textLimit : kEditTextMost;
}

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (message) {
    case EM_LIMITTEXT:
        // 0 stands for the system's limit, so a request of 0 or of 30000 and more ends as 30000 in
        // EditLimit, while 29999 is kept as given. Text already held is not cut.
        w->textLimit = wParam > 0 && wParam < kEditTextMost ? (int)wParam : 0;
        return 0;
    case WM_SETTEXT: {
        std::string text = lParam ? (const char*)lParam : "";
        // Cut before it is stored, so that the core and the driver hold the same text.
        if ((int)text.size() > EditLimit(*w)) text.resize((size_t)EditLimit(*w));
        w->text = text;
        Drv().SetText(hwnd, w->text);
        return TRUE;
    }
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (message == STM_SETICON) {
        HICON old = w->icon;
        // A handle that names no icon is stored as 0; the caller gets the icon held before.
        w->icon = IconImageOf(wParam) ? wParam : 0;
        Drv().SetIcon(hwnd, IconImageOf(w->icon));
        return old;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void AddSystemClass(const char* name, WNDPROC proc, ControlKind control) {
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClass(&wc);
    // Classes are kept under their upper-cased names, so the key must be spelled the same way to
    // reach the entry just registered; another spelling would create an empty one.
    std::string key;
    for (const char* p = name; *p; p++)
        key += (char)std::toupper((unsigned char)*p);
    WindowClass& c = Sys().classes[key];
    c.system = true;
    c.control = control;
}

} // namespace

namespace w16 {

// Sends WM_COMMAND with the id in wParam, the control in the low word of lParam and the code in
// the high word. The parent's handler has run by the time this returns, so a caller must look its
// window up again before using it.
void NotifyParent(HWND control, WORD code) {
    Window* w = Find(control);
    if (!w) return;
    SendMessage(w->parent, WM_COMMAND, (WPARAM)(WORD)w->id, MAKELONG(control, code));
}

bool EditTextChanged(HWND edit, const std::string& text) {
    Window* w = Find(edit);
    if (!w || w->control != ControlKind::Edit) return false;
    w->text = text;
    if ((int)w->text.size() > EditLimit(*w)) w->text.resize((size_t)EditLimit(*w));
    if (w->text != text) Drv().SetText(edit, w->text); // what did not fit is gone there too
    // Posted, unlike NotifyParent's send: the handler runs later from the message queue, when the
    // stored text is already the cut one.
    PostMessage(w->parent, WM_COMMAND, (WPARAM)(WORD)w->id, MAKELONG(edit, EN_CHANGE));
    return true;
}

void RegisterSystemClasses() {
    AddSystemClass("static", StaticProc, ControlKind::Static);
    AddSystemClass("button", ButtonProc, ControlKind::Button);
    // Combo and list box share ListProc and are told apart by the control kind set here.
    AddSystemClass("combobox", ListProc, ControlKind::ComboBox);
    AddSystemClass("listbox", ListProc, ControlKind::ListBox);
    AddSystemClass("edit", EditProc, ControlKind::Edit);
    AddSystemClass("#32770", DialogWindowProc, ControlKind::None);
}

} // namespace w16
