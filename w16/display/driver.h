// The one interface between the w16 core and a display driver.
//
// The core (w16/user, w16/gdi, w16/commdlg) owns every piece of state: windows, their texts,
// control items and selections, scroll ranges, menus, focus, the message queue. A driver owns
// only the native side: it is told about every change (the "mirror" calls below) and shows it,
// and it turns what a person (or a script) does into calls of w16::input, which post or send the
// matching messages in the core. Everything runs on the program's one thread.
//
// Painting: the core decides when a window is painted (WM_PAINT when its update region is not
// empty and nothing else is queued). The program's drawing reaches the driver as FillRect and
// DrawText calls in client coordinates, always between BeginDraw and EndDraw. A pixel driver
// keeps a backing image per window, draws into it and blits it when the native widget asks; when
// the native side loses pixels (an expose it cannot serve from the image), it calls
// input::Exposed and the core repaints through the program.
//
// Selection: MakeDriver picks a driver by the name in W16_DISPLAY ("headless", "qt"); with no
// name, "qt" when a Qt driver is registered, else "headless". A Qt driver is its own library
// (w16/display/qt, CMake target w16_qt) that defines
//     extern "C" void W16RegisterQtDriver(void);   // calls w16::RegisterDriver("qt", ...)
// w16_main calls it when w16_qt is linked; the core never includes Qt.
#pragma once
#include "w16/windows.h"

#include <memory>
#include <string>
#include <vector>

namespace w16 {

enum class NativeKind {
    TopLevel, // a window without WS_CHILD (the program's main window among them)
    Dialog,   // a dialog made from a template
    Control,  // a child of the system classes: static, button, combobox, listbox
    Child     // a child window of a program's own class
};

enum class ControlKind { None, Static, Button, ComboBox, ListBox };

// A 32 x 32 icon: each pixel one of the 16 standard VGA colours (0-15), or IconTransparent.
constexpr uint8_t IconTransparent = 0xFF;
struct IconImage {
    std::string name; // the resource name: a number ("400") or a name as written
    uint8_t pixels[32][32];
};
// 0x00BBGGRR of VGA colour 0-15 (black, blue, green, cyan, red, magenta, brown, light grey,
// dark grey, light blue, ...).
COLORREF VgaColour(int index);

// The glyph that a byte shows in a font of the given character set (lfCharSet): code page 437
// for OEM_CHARSET, Windows-1252 for every other. Shared by every driver so they show the same.
char32_t GlyphOf(BYTE byte, BYTE charSet);
// The glyph as UTF-8.
std::string GlyphUtf8(BYTE byte, BYTE charSet);

struct NativeWindow {
    HWND hwnd = 0;
    HWND parent = 0; // the parent of a Control or Child
    HWND owner = 0;  // the owner of a TopLevel or Dialog (0: none)
    NativeKind kind = NativeKind::TopLevel;
    ControlKind control = ControlKind::None;
    std::string className;
    std::string text;
    DWORD style = 0;
    int id = 0;        // the control id of a Control or Child (a signed 16-bit number)
    RECT rect{};       // TopLevel and Dialog: the window rectangle in screen coordinates, frame
                       // included; Control and Child: the rectangle in the parent's client area
    bool main = false; // the program's main window
};

// The room that a native frame takes around the client area.
struct FrameInsets {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct MenuItemModel {
    std::string text;
    UINT id = 0;
    bool separator = false;
    bool checked = false;
    bool grayed = false;
    bool popup = false;
    std::vector<MenuItemModel> items; // of a popup
};

struct TextRun {
    int x = 0, y = 0;         // client coordinates of the top left of the first character
    std::string bytes;        // single-byte text
    std::vector<int> advance; // the pixel advance of each byte (the font's, or the dx array's)
    LOGFONT font{};           // as the program described it
    TEXTMETRIC metrics{};     // as MeasureFont gave them
    COLORREF foreground = 0;
    COLORREF background = 0;
    bool opaque = false;     // OPAQUE background mode: each drawn cell is filled first
    bool opaqueRect = false; // ETO_OPAQUE: fill rect (clipped) with the background first
    RECT rect{};
    RECT clip{}; // nothing outside it is drawn (client area, paint area, ETO_CLIPPED)
};

struct SaveDialogRequest {
    HWND owner = 0;
    std::string title; // lpstrTitle, or "Save As"
    std::string file;  // the starting name or pattern in lpstrFile
    std::string initialDir;
    std::string defExt;
    DWORD flags = 0;
};

struct FontDialogRequest {
    HWND owner = 0;
    LOGFONT font{}; // the starting font (CF_INITTOLOGFONTSTRUCT) or a zero one
    COLORREF colour = 0;
    DWORD flags = 0;
};

struct MessageBoxRequest {
    HWND owner = 0;
    std::string text;
    std::string caption;
    UINT style = 0;
};
// The button a message box of this style takes by default (its first button).
int DefaultMessageBoxButton(UINT style);
// The buttons a message box of this style shows, in order.
std::vector<int> MessageBoxButtons(UINT style);

class Driver {
  public:
    virtual ~Driver() = default;
    virtual const char* Name() const = 0;
    // Called once before the program runs. A failure ends the process with `status` and the
    // error on stderr.
    virtual bool Start(std::string& error, int& status) {
        (void)error;
        (void)status;
        return true;
    }

    // ---- Geometry and fonts.
    // Where a top-level window goes when the program says CW_USEDEFAULT, and the size it gets
    // when it also gives 0 x 0 (or CW_USEDEFAULT as the width): screen coordinates, frame
    // included.
    virtual RECT DefaultPlacement() = 0;
    // The frame around the client area of a top-level window or dialog of this style.
    virtual FrameInsets Frame(DWORD style, bool hasMenu) = 0;
    // Metrics of a font; false when no such font can be made (CreateFontIndirect gives 0).
    virtual bool MeasureFont(const LOGFONT& font, TEXTMETRIC& metrics) = 0;

    // ---- The native side of windows. Create comes after the core has the window, with its
    // first text and geometry; the window starts hidden and enabled unless the style says
    // otherwise. Destroy comes for children before their parent.
    virtual void Create(const NativeWindow& window) = 0;
    virtual void Destroy(HWND hwnd) = 0;
    virtual void Show(HWND hwnd, bool visible) = 0;
    virtual void Enable(HWND hwnd, bool enabled) = 0;
    virtual void SetText(HWND hwnd, const std::string& text) = 0;
    // The icon of a top-level window (its class icon) or of an SS_ICON static; null: none.
    virtual void SetIcon(HWND hwnd, const IconImage* icon) = 0;
    virtual void SetGeometry(HWND hwnd, const RECT& rect) = 0; // as NativeWindow::rect
    virtual void SetFocus(HWND hwnd) = 0;                      // 0: no window has the focus
    virtual void SetActive(HWND hwnd) = 0;                     // the active top-level or dialog
    virtual void SetMenu(HWND hwnd, const std::vector<MenuItemModel>& bar) = 0; // empty: none
    // bar SB_HORZ or SB_VERT; hidden when the range is empty (max <= min).
    virtual void SetScrollBar(HWND hwnd, int bar, bool visible, int minPos, int maxPos,
                              int pos) = 0;
    // The font a dialog's texts show in: its template's (DS_SETFONT) or the system font. Comes
    // after the dialog's Create, before its controls'.
    virtual void SetFont(HWND dialog, const LOGFONT& font) {
        (void)dialog;
        (void)font;
    }

    // ---- Items of a list box or combo box, and their selection.
    virtual void ItemInserted(HWND control, int index, const std::string& text) = 0;
    virtual void ItemDeleted(HWND control, int index) = 0;
    virtual void ItemsCleared(HWND control) = 0;
    virtual void ItemSelected(HWND control, int index, bool selected) = 0; // multiple selection
    virtual void CurrentItem(HWND control, int index) = 0;                 // -1: none

    // ---- Drawing into a window's client area.
    virtual void BeginDraw(HWND hwnd) = 0;
    virtual void FillRect(HWND hwnd, const RECT& rect, COLORREF colour) = 0;
    virtual void DrawText(HWND hwnd, const TextRun& run) = 0;
    virtual void EndDraw(HWND hwnd) = 0;

    // ---- Dialogs run by the driver; each returns when the person (or script) has answered.
    // A save dialog gives the chosen path, or false when cancelled.
    virtual bool RunSaveDialog(const SaveDialogRequest& request, std::string& path) = 0;
    // The core refused the path the last RunSaveDialog gave (the reason in words); it asks again.
    virtual void SaveRefused(const SaveDialogRequest& request, const std::string& path,
                             const std::string& reason) = 0;
    virtual bool RunFontDialog(const FontDialogRequest& request, LOGFONT& font,
                               COLORREF& colour) = 0;
    virtual int RunMessageBox(const MessageBoxRequest& request) = 0; // the button's id
    virtual void Beep(UINT type) = 0;

    // ---- Waiting. Called when the program waits for a message and nothing is queued: returns
    // after at most timeoutMs (-1: no limit) or as soon as input was handed to the core (through
    // w16::input) or one of fds is readable (then listed in ready). A driver may return early.
    virtual void Wait(int timeoutMs, const std::vector<int>& fds, std::vector<int>& ready) = 0;

    // Whether an action of the script (W16_SCRIPT) could not be done: the run was ended there,
    // and the process ends with a status that says so.
    virtual bool ScriptFailed() const { return false; }
};

// What a driver calls in the core. Each acts as the person's action would: input to a disabled
// window (or one whose top-level window is disabled) is ignored, and every call is safe with a
// handle that is no longer a window.
// Each result says whether the action was taken.
namespace input {
bool MenuChosen(HWND window, UINT id);    // posts WM_COMMAND(id, 0) when the item is enabled
bool Key(UINT virtualKey, bool down);     // posted to the focus window
bool ButtonClicked(HWND button);          // the button notifies its parent
bool ItemPicked(HWND control, int index); // select (toggle in a multiple-selection list box)
bool Scrolled(HWND window, int bar, int code, int pos);       // posts WM_HSCROLL / WM_VSCROLL
bool Resized(HWND window, int clientWidth, int clientHeight); // sends WM_SIZE
bool Moved(HWND window, int x, int y); // new top left of the window rectangle, screen
// The native frame around a TopLevel's or Dialog's client area changed (a scroll bar shown or
// hidden, a menu bar wrapped to two lines): the window rectangle stays, the client area is what
// the new frame leaves (WM_SIZE when its size changed).
bool FrameChanged(HWND window, const FrameInsets& frame);
bool CloseRequested(HWND window);            // posts WM_CLOSE (also to a disabled window)
bool Exposed(HWND window, const RECT& rect); // invalidates (with erase) for a repaint
bool Focused(HWND window);                   // the person put the focus on the window
void DispatchPending();                      // runs everything queued, paints included
// While a native dialog runs: DispatchPending, and also the watched descriptors and due timers.
void ServeWhileNative();
} // namespace input

// What a driver may ask of the core.
HWND MainWindow();                 // the first top-level window the program created, while it lives
HWND ActiveWindow();               // the active top-level window or dialog
bool IsEnabledForInput(HWND hwnd); // the window and its top-level window are enabled

using DriverFactory = std::unique_ptr<Driver> (*)();
void RegisterDriver(const char* name, DriverFactory factory);
// The driver named (case-insensitive), or the default for null or ""; null with an error when
// there is no such driver.
std::unique_ptr<Driver> MakeDriver(const char* name, std::string& error);

} // namespace w16
