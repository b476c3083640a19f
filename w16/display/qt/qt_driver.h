// The Qt display driver. The core owns all state; this side owns the widgets that show it.
//
// Everything a person does on a widget (a menu choice, a click, a key, a resize) is queued here
// and handed to the core only from Wait (or, while a native dialog runs, from its pump), so no
// core code ever runs inside a Qt event handler and a widget may be deleted the moment the core
// destroys its window.
#pragma once
#include "w16/display/driver.h"
#include "w16/display/script/script.h"

#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRawFont>
#include <QRegion>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QComboBox;
class QKeyEvent;
class QDialog;
class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QPainter;
class QPushButton;
class QScrollBar;
class QSocketNotifier;
class QTimer;

namespace w16::qt {

// The pixels per logical inch that font point sizes are taken at, as the system's screens had.
constexpr int LogicalDpi = 96;

// ---- Texts: the program's single bytes as the glyphs they show.
QString Glyphs(const std::string& bytes, BYTE charSet = ANSI_CHARSET);
// A label's text with "&x" shown as an underlined x ("&&" is one "&"), as rich text.
QString MnemonicHtml(const QString& text);
// A file path: bytes as the file system has them.
QString PathText(const std::string& bytes);
std::string PathBytes(const QString& path);

// ---- Fonts.
struct FontFace {
    QFont font;   // for native widgets (underline and strike-out included)
    QRawFont raw; // for drawing text runs glyph by glyph
    TEXTMETRIC metrics{};
    quint32 glyph[256] = {}; // the glyph of each byte in the font's character set, 0: none
    qreal underlineY = 0, strikeY = 0, lineWidth = 1; // below the top of the cell
};
// The face for a LOGFONT, made once; null when no such font can be made.
const FontFace* FaceFor(const LOGFONT& font);
// The LOGFONT that shows `font`, based on `base` for what a QFont does not say (character set).
LOGFONT LogFontOf(const QFont& font, const LOGFONT& base);
// The QFont for the font dialog (in points) from a LOGFONT.
QFont DialogFontOf(const LOGFONT& font);
void ForgetFonts();

// ---- Frames (qt_frames.cpp): the window flags of a style, and on X the window manager hints
// that give the frame only the buttons and functions the style asks for.
Qt::WindowFlags FrameFlags(DWORD style, bool dialog);
void ApplyFrameHints(QWidget* window, DWORD style);
// The X window that the window manager has active (0: none, or not on X), and a request to the
// manager to activate (and raise) one, as a task bar asks.
unsigned long ActiveXWindow();
void ActivateXWindow(unsigned long window);

QColor ColourOf(COLORREF colour);
QImage IconPicture(const IconImage& icon);

class QtDriver;

// The client area of a window: a backing image that the program's drawing lands in.
class ClientArea : public QWidget {
  public:
    ClientArea(QtDriver* driver, HWND hwnd, QWidget* parent);
    ~ClientArea() override;
    const QImage& Image() const { return image_; }
    void SetBackground(const QColor& colour) { background_ = colour; }
    void Grow(); // the image covers the widget; new pixels are reported as lost
    // Drawing: between the two, Painter() draws into the image; EndDraw shows what changed.
    void BeginDraw();
    QPainter* Painter() { return painter_.get(); }
    void Drawn(const QRect& rect); // rect (client coordinates) has new pixels
    void EndDraw();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QtDriver* driver_;
    HWND hwnd_;
    QImage image_;
    QSize shown_; // the size the program last had the chance to paint
    QColor background_;
    std::unique_ptr<QPainter> painter_;
    int drawDepth_ = 0;
    bool growLater_ = false;
    QRect dirty_;
};

// A TopLevel, Dialog or Child window: menu bar, client area and the two scroll bars.
class WindowWidget : public QWidget {
  public:
    WindowWidget(QtDriver* driver, HWND hwnd, QWidget* parent, Qt::WindowFlags flags);
    HWND Hwnd() const { return hwnd_; }
    ClientArea* Client() const { return client_; }
    QMenuBar* MenuBar() const { return menuBar_; }
    QScrollBar* Bar(int bar) const { return bars_[bar]; }
    bool BarShown(int bar) const { return barShown_[bar]; }
    // True the first time only: the caller connects the bar's signals then.
    bool FirstUseOfBar(int bar) { return !std::exchange(barUsed_[bar], true); }
    void ShowBar(int bar, bool shown);
    void SetMenuBar(QMenuBar* menuBar); // null: none; the old one is deleted
    void Layout();
    FrameInsets Insets() const { return insets_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QtDriver* driver_;
    HWND hwnd_;
    QMenuBar* menuBar_ = nullptr;
    ClientArea* client_;
    QScrollBar* bars_[2];
    bool barShown_[2] = {false, false};
    bool barUsed_[2] = {false, false};
    QWidget* corner_;
    FrameInsets insets_;
};

// One native window and what the core was told of it.
struct Native {
    NativeWindow desc;
    QPointer<WindowWidget> window; // TopLevel, Dialog, Child
    QPointer<QWidget> control;     // Control
    QFont font;                    // what the texts show in
    std::vector<MenuItemModel> menu;
    std::vector<bool> selected;   // list box items, as the core has them
    bool defaultPlaced = false;   // left to the window system to place
    unsigned long handBackTo = 0; // another program's X window, active when this one showed
    unsigned long made = 0;       // when it was made, among all windows
    // The geometry the core knows: the window rectangle, its frame and the client size.
    RECT rect{};
    FrameInsets frame;
    QSize client;
};

class QtDriver final : public Driver, public QObject {
  public:
    QtDriver();
    ~QtDriver() override;
    const char* Name() const override { return "qt"; }
    bool Start(std::string& error, int& status) override;

    RECT DefaultPlacement() override;
    FrameInsets Frame(DWORD style, bool hasMenu) override;
    bool MeasureFont(const LOGFONT& font, TEXTMETRIC& metrics) override;

    void Create(const NativeWindow& window) override;
    void Destroy(HWND hwnd) override;
    void Show(HWND hwnd, bool visible) override;
    void Enable(HWND hwnd, bool enabled) override;
    void SetText(HWND hwnd, const std::string& text) override;
    void SetIcon(HWND hwnd, const IconImage* icon) override;
    void SetGeometry(HWND hwnd, const RECT& rect) override;
    void SetFocus(HWND hwnd) override;
    void SetActive(HWND hwnd) override;
    void SetMenu(HWND hwnd, const std::vector<MenuItemModel>& bar) override;
    void SetScrollBar(HWND hwnd, int bar, bool visible, int minPos, int maxPos, int pos) override;
    void SetFont(HWND dialog, const LOGFONT& font) override;

    void ItemInserted(HWND control, int index, const std::string& text) override;
    void ItemDeleted(HWND control, int index) override;
    void ItemsCleared(HWND control) override;
    void ItemSelected(HWND control, int index, bool selected) override;
    void CurrentItem(HWND control, int index) override;

    void BeginDraw(HWND hwnd) override;
    void FillRect(HWND hwnd, const RECT& rect, COLORREF colour) override;
    void DrawText(HWND hwnd, const TextRun& run) override;
    void EndDraw(HWND hwnd) override;

    bool RunSaveDialog(const SaveDialogRequest& request, std::string& path) override;
    void SaveRefused(const SaveDialogRequest& request, const std::string& path,
                     const std::string& reason) override;
    bool RunFontDialog(const FontDialogRequest& request, LOGFONT& font, COLORREF& colour) override;
    int RunMessageBox(const MessageBoxRequest& request) override;
    void Beep(UINT type) override;
    void SetCheck(HWND button, bool checked) override;
    void SetClipboardText(const std::string& text) override;
    bool ClipboardText(std::string& text) override;

    void Wait(int timeoutMs, const std::vector<int>& fds, std::vector<int>& ready) override;
    bool TakeInput() override { return Flush(); }

    // ---- From the widgets: all of it is queued for the core.
    void Queue(std::function<bool()> report);
    // The left button on a client area: WM_LBUTTONDOWN, WM_LBUTTONUP or WM_MOUSEMOVE.
    void Mouse(HWND hwnd, UINT message, QMouseEvent* event);
    void GeometryChanged(HWND hwnd);
    void Placed(HWND hwnd); // the window system moved the window (or put it in its first place)
    void Lost(HWND hwnd, const QRect& rect);
    void CloseAsked(HWND hwnd);
    void Wheel(HWND hwnd, QWheelEvent* event);
    void Painted(HWND hwnd, const QRegion& region);

    Native* Find(HWND hwnd);
    std::vector<HWND> Children(HWND hwnd) const;
    HWND HwndOf(const QObject* object) const; // the window a widget belongs to, 0: none
    QWidget* TopWidgetOf(HWND hwnd);          // the native window that shows hwnd
    QRegion TakePainted(HWND hwnd);
    int DrawCount(HWND hwnd) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The script of W16_SCRIPT (qt_script.cpp).
    struct Script {
        std::vector<script::Action> actions;
        size_t next = 0;
        std::deque<script::Action> answers;
        std::chrono::steady_clock::time_point waitUntil{}, endedAt{};
        bool awaiting = false; // an "await file" in progress
        std::string awaitPath;
        int awaitLine = 0;
        std::chrono::steady_clock::time_point awaitUntil{};
        bool ended = false, quitPosted = false;
        bool failed = false; // an action could not be done
    };
    bool ScriptFailed() const override { return script_ && script_->failed; }
    bool LoadScript(const char* path, std::string& error);
    bool ScriptTurn(int& timeoutMs); // true: an action ran; else timeoutMs is cut to the next one
    void RunAction(const script::Action& action);
    bool TakeAnswer(script::ActionKind kind, script::Action& out);
    bool ScriptSave(std::string& path);
    bool ScriptFont(const FontDialogRequest& request, LOGFONT& font, COLORREF& colour);
    int ScriptMessage(const MessageBoxRequest& request);
    void ScriptFault(int line, const std::string& what);
    std::unique_ptr<Script> script_;

    struct WaitFrame {
        std::vector<int> ready;
    };
    bool Flush(); // hands the queued reports to the core; true when any
    bool ReportGeometry(HWND hwnd);
    int RunNative(QDialog& dialog); // a native dialog's loop, with the core's queue served
    void Pump();
    void WatchFds(const std::vector<int>& fds);
    void MakeControl(Native& n);
    void Register(QWidget* widget, HWND hwnd);
    void BuildMenu(HWND hwnd, QWidget* menu, const std::vector<MenuItemModel>& items);
    void RefreshMenu(QWidget* menu, const std::vector<MenuItemModel>& items);
    void Scrolled(HWND hwnd, int bar, int action);
    bool ForwardKey(QObject* watched, QKeyEvent* event);
    WindowWidget* MenuWindowFor(HWND hwnd);
    bool OpenMenuByKey(HWND hwnd, QKeyEvent* event);
    void SelectMenuBar(WindowWidget* top, QAction* first);
    bool OwnsXWindow(unsigned long id); // one of this program's top-level windows
    void FocusMoved(QWidget* now);
    void Attach(); // to the application: its key filter, focus changes, platform
    QWidget* DialogParent(HWND owner);
    QWidget* FocusTarget(Native& n);

    std::map<HWND, Native> natives_;
    unsigned long made_ = 0; // windows made so far: the order of creation
    std::map<const QObject*, HWND> byWidget_;
    std::vector<std::function<bool()>> pending_;
    std::vector<WaitFrame*> frames_;
    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers_;
    bool attached_ = false;
    bool handingBack_ = false; // the keyboard went back to another program just now
    std::map<HWND, QRegion> painted_;
    std::map<HWND, int> drawCount_;
    QTimer* pumpTimer_ = nullptr;
    int nativeDepth_ = 0;
    bool pumping_ = false;
    HWND focus_ = 0;
    FrameInsets lastFrame_;
    RECT lastDefault_{};
    bool defaultAsked_ = false; // DefaultPlacement since the last top-level window was made
    int cascade_ = 0;
    bool windowManager_ = false; // the platform places windows itself (xcb, wayland)
    int wheelRest_[2] = {0, 0};
    bool modifiersDown_[3] = {false, false, false}; // Shift, Control, Alt as the core has them
    std::string refusedPath_;
};

// ---- For tests and screenshots: the driver that runs now and its widgets.
QtDriver* Current();
WindowWidget* WindowOf(HWND hwnd); // TopLevel, Dialog, Child
QWidget* ControlOf(HWND hwnd);
std::vector<HWND> ChildrenOf(HWND hwnd); // in the order they were made
// Every visible window as a person sees them (the screen itself on a window system).
QImage ScreenPicture();
QString WindowPlaces(); // the script's "places" (qt_screen.cpp)

} // namespace w16::qt
