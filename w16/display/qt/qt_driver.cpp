// The Qt driver: windows, controls, menus, scroll bars, drawing, and the wait for events.
#include "w16/display/qt/qt_driver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStyleOption>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <fcntl.h>

namespace w16::qt {

namespace {

// Set by the driver's constructor and cleared by its destructor. The free functions below reach
// the driver through it, and answer null or an empty list while there is none.
QtDriver* g_current = nullptr;

// Mirror calls change widgets; the signals those changes raise are not the person's doing.
int g_quiet = 0;
// Held as a local for the length of a mirror call, so an early return ends it too. As g_quiet is a
// count, one guard inside another does not end the silence too soon.
struct Quiet {
    Quiet() { g_quiet++; }
    ~Quiet() { g_quiet--; }
};

bool operator!=(const FrameInsets& a, const FrameInsets& b) {
    return a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom;
}

QRect RectOf(const RECT& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}
RECT RectOf(const QRect& r) {
    // A RECT's right and bottom lie one past the last pixel, while QRect::right() is the last
    // pixel itself. A left of 10 and a width of 100 must give 110, where right() would say 109.
    // The fields hold 16 bits, so coordinates have to fit that range.
    return RECT{(int16_t)r.left(), (int16_t)r.top(), (int16_t)(r.left() + r.width()),
                (int16_t)(r.top() + r.height())};
}

// Zero means that the key has no counterpart here; ForwardKey then leaves the event to Qt.
UINT VirtualKey(int key) {
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Pause:
        return 0x13;
    case Qt::Key_CapsLock:
        return 0x14;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return 0x2D;
    case Qt::Key_Delete:
        return 0x2E;
    default:
        break;
    }
    // Qt gives digits and capital letters their ASCII codes, and virtual keys use the same ones,
    // so the number passes through unchanged. Qt's function keys follow one another, which makes
    // F5 come out as VK_F1 + 4.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return (UINT)key; // '0'-'9'
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return (UINT)key; // 'A'-'Z'
    if (key >= Qt::Key_F1 && key <= Qt::Key_F16) return (UINT)(VK_F1 + (key - Qt::Key_F1));
    return 0;
}
constexpr UINT VK_F10 = VK_F1 + 9;

// Grayed and checked are left out of the comparison on purpose of SetMenu: those two can be
// changed on the actions already there by RefreshMenu. A difference in anything compared here, at
// any depth, calls for a new menu bar.
bool SameShape(const std::vector<MenuItemModel>& a, const std::vector<MenuItemModel>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        const MenuItemModel &x = a[i], &y = b[i];
        if (x.text != y.text || x.id != y.id || x.separator != y.separator || x.popup != y.popup ||
            !SameShape(x.items, y.items))
            return false;
    }
    return true;
}

void AddSeparator(QWidget* menu) {
    if (auto* m = qobject_cast<QMenu*>(menu)) m->addSeparator();
    // a separator on the bar itself shows nothing
}

QAction* AddMenu(QWidget* menu, QMenu* popup) {
    if (auto* m = qobject_cast<QMenu*>(menu)) return m->addMenu(popup);
    return static_cast<QMenuBar*>(menu)->addMenu(popup);
}

bool IsTop(NativeKind kind) {
    return kind == NativeKind::TopLevel || kind == NativeKind::Dialog;
}

int ComboClosedHeight(QComboBox* combo) {
    return combo->sizeHint().height();
}

} // namespace

QtDriver* Current() {
    return g_current;
}

WindowWidget* WindowOf(HWND hwnd) {
    Native* n = g_current ? g_current->Find(hwnd) : nullptr;
    return n ? n->window.data() : nullptr;
}

QWidget* ControlOf(HWND hwnd) {
    Native* n = g_current ? g_current->Find(hwnd) : nullptr;
    return n ? n->control.data() : nullptr;
}

std::vector<HWND> ChildrenOf(HWND hwnd) {
    return g_current ? g_current->Children(hwnd) : std::vector<HWND>{};
}

std::vector<HWND> QtDriver::Children(HWND hwnd) const {
    std::vector<std::pair<unsigned long, HWND>> found;
    for (const auto& [h, n] : natives_)
        if (n.desc.parent == hwnd && h != hwnd) found.push_back({n.made, h});
    // The pairs sort by their creation number first, so the children come out in the order they
    // were made and not in the order of their handles.
    std::sort(found.begin(), found.end());
    std::vector<HWND> out;
    for (auto& f : found)
        out.push_back(f.second);
    return out;
}

QtDriver::QtDriver() {
    g_current = this;
    Attach();
}

QtDriver::~QtDriver() {
    // The script goes first, while the windows still exist. The application object may already be
    // gone at this point, hence the test on qApp. Widgets that have a parent are skipped in the
    // loop, because Qt deletes them along with it.
    script_.reset();
    if (qApp) qApp->removeEventFilter(this);
    for (auto& [hwnd, n] : natives_) {
        if (n.window && !n.window->parentWidget()) delete n.window.data();
    }
    natives_.clear();
    if (g_current == this) g_current = nullptr;
}

// ---- Geometry and fonts.

RECT QtDriver::DefaultPlacement() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    int w = std::min(std::max(avail.width() * 3 / 4, std::min(avail.width(), 480)), 1280);
    int h = std::min(std::max(avail.height() * 3 / 4, std::min(avail.height(), 360)), 960);
    int step = 24 * (cascade_ % 6);
    int x = avail.x() + std::min(avail.width() / 16 + step, std::max(0, avail.width() - w));
    int y = avail.y() + std::min(avail.height() / 16 + step, std::max(0, avail.height() - h));
    lastDefault_ = RECT{(int16_t)x, (int16_t)y, (int16_t)(x + w), (int16_t)(y + h)};
    defaultAsked_ = true;
    return lastDefault_;
}

FrameInsets QtDriver::Frame(DWORD, bool hasMenu) {
    // Measured once, on a throwaway bar, and kept for the life of the process. The bar needs an
    // entry, as an empty one would not show the height of a line of text. Qt's application object
    // must exist by the first call.
    static int menuHeight = [] {
        QMenuBar probe;
        probe.addMenu(QStringLiteral("&File"));
        return probe.sizeHint().height();
    }();
    // Just the menu bar counts as frame; the caption and borders the window system draws lie
    // outside these numbers. Create copies lastFrame_ into the next top-level window, so this must
    // have been called for that window before it is created.
    lastFrame_ = FrameInsets{0, hasMenu ? menuHeight : 0, 0, 0};
    return lastFrame_;
}

bool QtDriver::MeasureFont(const LOGFONT& font, TEXTMETRIC& metrics) {
    const FontFace* face = FaceFor(font);
    if (!face) return false;
    metrics = face->metrics;
    return true;
}

// ---- Windows.

namespace {

// A top-level window's place. Where a window manager draws the frames (xcb, wayland), the
// window's rectangle is the window itself: the manager's frame lies around it, and the place
// given is the place the window lands on and the place read back, before the manager has
// framed it and after. (Qt's frame position changes meaning there when the frame becomes known,
// so a window placed at a frame position read back once would move by the frame at each
// start.) Elsewhere (offscreen) the position is that of Qt's frame (move, not setGeometry): a
// platform that keeps the inside of a window off the screen's edge by the frame's width then
// shifts no position. A window that would lie wholly outside every screen goes onto the
// nearest one, where the person can see it; the core hears of that as a move.
void PlaceTopLevel(QWidget* w, QRect rect, bool windowManager) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    bool seen = screens.isEmpty();
    QScreen* nearest = nullptr;
    long best = LONG_MAX;
    for (QScreen* screen : screens) {
        QRect area = screen->geometry();
        if (area.intersects(rect)) seen = true;
        QPoint d = area.center() - rect.center();
        long distance = (long)d.x() * d.x() + (long)d.y() * d.y();
        if (distance < best) best = distance, nearest = screen;
    }
    if (!seen && nearest) {
        QRect area = nearest->availableGeometry();
        rect.moveLeft(
            std::max(area.left(), std::min(rect.left(), area.right() + 1 - rect.width())));
        rect.moveTop(std::max(area.top(), std::min(rect.top(), area.bottom() + 1 - rect.height())));
    }
    if (windowManager) {
        w->setGeometry(rect);
        return;
    }
    w->resize(rect.size());
    w->move(rect.topLeft());
}

// The place PlaceTopLevel gives, as it is now.
QPoint PlaceOf(QWidget* w, bool windowManager) {
    return windowManager ? w->geometry().topLeft() : w->pos();
}

} // namespace

Native* QtDriver::Find(HWND hwnd) {
    auto it = natives_.find(hwnd);
    return it == natives_.end() ? nullptr : &it->second;
}

void QtDriver::Register(QWidget* widget, HWND hwnd) {
    byWidget_[widget] = hwnd;
    // The entry must go with the widget. The table is keyed by address, and a later widget
    // allocated at the same place would otherwise answer to the old handle.
    QObject::connect(widget, &QObject::destroyed, this,
                     [this, widget] { byWidget_.erase(widget); });
}

HWND QtDriver::HwndOf(const QObject* object) const {
    // Events often arrive at an inner part that was never registered, such as a list's viewport.
    // The climb finds the nearest registered ancestor; 0 means the object belongs to none of the
    // program's windows.
    for (; object; object = object->parent()) {
        auto it = byWidget_.find(object);
        if (it != byWidget_.end()) return it->second;
    }
    return 0;
}

QWidget* QtDriver::TopWidgetOf(HWND hwnd) {
    Native* n = Find(hwnd);
    QWidget* w = n ? (n->window ? (QWidget*)n->window.data() : n->control.data()) : nullptr;
    return w ? w->window() : nullptr;
}

QWidget* QtDriver::FocusTarget(Native& n) {
    // A window takes the keyboard in its client area, not in the outer widget that also holds the
    // menu and scroll bars.
    if (n.window) return n.window->Client();
    return n.control.data();
}

void QtDriver::Create(const NativeWindow& window) {
    Destroy(window.hwnd);
    Native& n = natives_[window.hwnd];
    n.desc = window;
    n.made = ++made_;
    n.rect = window.rect;
    HWND hwnd = window.hwnd;
    DWORD style = window.style;
    QRect rect = RectOf(window.rect);

    if (IsTop(window.kind)) {
        auto* w = new WindowWidget(this, hwnd, nullptr,
                                   FrameFlags(style, window.kind == NativeKind::Dialog));
        ApplyFrameHints(w, style);
        n.window = w;
        Register(w, hwnd);
        Register(w->Client(), hwnd);
        w->setWindowTitle(Glyphs(window.text));
        if (window.kind == NativeKind::Dialog)
            w->Client()->SetBackground(ColourOf(GetSysColor(COLOR_BTNFACE)));
        n.frame = lastFrame_;
        if (window.kind == NativeKind::Dialog) n.frame = FrameInsets{};
        n.client = QSize(rect.width() - n.frame.left - n.frame.right,
                         rect.height() - n.frame.top - n.frame.bottom);
        // Only a window whose program asked for the default place (just now, for this window)
        // is left to the window manager: a stored place that happens to equal it (0,0 above
        // all, which the default once stood for) is the place given, and is kept.
        bool byDefault = window.kind == NativeKind::TopLevel && defaultAsked_ &&
                         window.rect.left == lastDefault_.left &&
                         window.rect.top == lastDefault_.top;
        defaultAsked_ = false;
        n.defaultPlaced = byDefault && windowManager_;
        if (byDefault) cascade_++;
        // A dialog's place in its template is that of its frame, caption included, as on the
        // system the programs come from: under a window manager, whose frame lies around the
        // window, the dialog moves in by the owner's frame so that its caption does not cover
        // the owner's menu bar. The core hears of that as a move.
        Native* owner = Find(window.owner);
        if (window.kind == NativeKind::Dialog && windowManager_ && owner && owner->window &&
            owner->window->windowHandle()) {
            QMargins m = owner->window->windowHandle()->frameMargins();
            if (!m.isNull()) {
                rect.translate(m.left(), m.top());
                GeometryChanged(hwnd);
            }
        }
        if (n.defaultPlaced)
            w->resize(rect.size());
        else
            PlaceTopLevel(w, rect, windowManager_);
        if (!(style & WS_THICKFRAME)) w->setFixedSize(rect.size());
        if (owner && owner->window) {
            w->winId();
            owner->window->winId();
            if (w->windowHandle() && owner->window->windowHandle())
                w->windowHandle()->setTransientParent(owner->window->windowHandle());
        }
        w->Layout();
    } else if (window.kind == NativeKind::Child) {
        Native* parent = Find(window.parent);
        QWidget* host = parent && parent->window ? parent->window->Client() : nullptr;
        auto* w = new WindowWidget(this, hwnd, host, Qt::Widget);
        n.window = w;
        Register(w, hwnd);
        Register(w->Client(), hwnd);
        n.client = rect.size();
        w->setGeometry(rect);
        w->Layout();
    } else {
        MakeControl(n);
    }
    QWidget* widget = n.window ? (QWidget*)n.window.data() : n.control.data();
    if (widget) {
        if (style & WS_DISABLED) widget->setEnabled(false);
        if (style & WS_VISIBLE) widget->show();
    }
}

void QtDriver::MakeControl(Native& n) {
    const NativeWindow& d = n.desc;
    HWND hwnd = d.hwnd;
    Native* parent = Find(d.parent);
    QWidget* host = parent && parent->window ? parent->window->Client() : nullptr;
    if (parent) n.font = parent->font;
    QRect rect = RectOf(d.rect);
    QWidget* widget = nullptr;

    DWORD type = d.style & 0x0F;
    bool checkBox = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    switch (d.control) {
    case ControlKind::Button:
        if (checkBox || radio) {
            // The core checks and unchecks; the widget shows what it is told.
            QAbstractButton* b = checkBox
                                     ? (QAbstractButton*)new QCheckBox(Glyphs(d.text), host)
                                     : (QAbstractButton*)new QRadioButton(Glyphs(d.text), host);
            b->setAutoExclusive(false);
            QObject::connect(b, &QAbstractButton::clicked, this, [this, hwnd, b] {
                if (g_quiet) return;
                {
                    // Back to what the core holds until the click reaches it.
                    Quiet quiet;
                    b->setChecked(SendMessage(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED);
                }
                Queue([hwnd] {
                    input::ButtonClicked(hwnd);
                    return true;
                });
            });
            widget = b;
            break;
        }
        {
            auto* b = new QPushButton(Glyphs(d.text), host);
            b->setAutoDefault(false);
            b->setDefault((d.style & 0x0F) == BS_DEFPUSHBUTTON);
            QObject::connect(b, &QPushButton::clicked, this, [this, hwnd] {
                Queue([hwnd] {
                    input::ButtonClicked(hwnd);
                    return true;
                });
            });
            widget = b;
            break;
        }
    case ControlKind::Edit: {
        auto* e = new QLineEdit(Glyphs(d.text), host);
        QObject::connect(e, &QLineEdit::textEdited, this, [this, hwnd](const QString& text) {
            if (g_quiet) return;
            std::string bytes = Utf8ToAnsi(text.toStdString());
            Queue([hwnd, bytes] { return input::TextEdited(hwnd, bytes); });
        });
        widget = e;
        break;
    }
    case ControlKind::ComboBox: {
        auto* c = new QComboBox(host);
        QObject::connect(c, &QComboBox::activated, this, [this, hwnd](int index) {
            if (g_quiet) return;
            Queue([hwnd, index] {
                input::ItemPicked(hwnd, index);
                return true;
            });
        });
        widget = c;
        break;
    }
    case ControlKind::ListBox: {
        auto* l = new QListWidget(host);
        bool multiple = (d.style & LBS_MULTIPLESEL) != 0;
        l->setSelectionMode(multiple ? QAbstractItemView::MultiSelection
                                     : QAbstractItemView::SingleSelection);
        l->setFrameShape((d.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
        l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        l->setVerticalScrollBarPolicy((d.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                             : Qt::ScrollBarAlwaysOff);
        l->setUniformItemSizes(true);
        QObject::connect(
            l->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, hwnd, multiple](const QItemSelection& on, const QItemSelection& off) {
                if (g_quiet) return;
                std::vector<int> rows;
                for (const QModelIndex& i : on.indexes())
                    rows.push_back(i.row());
                if (multiple)
                    for (const QModelIndex& i : off.indexes())
                        rows.push_back(i.row());
                for (int row : rows)
                    Queue([hwnd, row] {
                        input::ItemPicked(hwnd, row);
                        return true;
                    });
            });
        widget = l;
        break;
    }
    default: {
        DWORD type = d.style & 0x0F;
        if (type == SS_BLACKRECT) {
            auto* rule = new QWidget(host);
            rule->setAutoFillBackground(true);
            QPalette p = rule->palette();
            p.setColor(QPalette::Window, Qt::black);
            rule->setPalette(p);
            widget = rule;
        } else {
            auto* label = new QLabel(host);
            if (type == SS_ICON) {
                rect.setSize(QSize(32, 32)); // an icon static takes the icon's size
            } else {
                label->setWordWrap(true);
                Qt::Alignment a = type == SS_CENTER  ? Qt::AlignHCenter
                                  : type == SS_RIGHT ? Qt::AlignRight
                                                     : Qt::AlignLeft;
                label->setAlignment(a | Qt::AlignTop);
            }
            widget = label;
        }
        break;
    }
    }
    n.control = widget;
    Register(widget, hwnd);
    if (d.control == ControlKind::Static || d.control == ControlKind::None) SetText(hwnd, d.text);
    SetGeometry(hwnd, RectOf(rect));
}

void QtDriver::Destroy(HWND hwnd) {
    auto it = natives_.find(hwnd);
    if (it == natives_.end()) return;
    // Children the core has not destroyed go with their parent's widget.
    std::vector<HWND> children;
    for (auto& [h, n] : natives_)
        if (n.desc.parent == hwnd && h != hwnd) children.push_back(h);
    for (HWND c : children)
        Destroy(c);
    it = natives_.find(hwnd);
    QWidget* widget =
        it->second.window ? (QWidget*)it->second.window.data() : it->second.control.data();
    // The record and the focus go before the widget does. Signals raised while the widget hides
    // and dies then find no window under this handle, and the calls they lead to return early.
    natives_.erase(it);
    painted_.erase(hwnd);
    drawCount_.erase(hwnd);
    if (focus_ == hwnd) focus_ = 0;
    if (widget) {
        widget->hide();
        delete widget;
    }
}

void QtDriver::Show(HWND hwnd, bool visible) {
    Native* n = Find(hwnd);
    if (!n) return;
    QWidget* w = n->window ? (QWidget*)n->window.data() : n->control.data();
    if (!w) return;
    if (IsTop(n->desc.kind) && windowManager_) {
        // A window that comes up while the person works in another program (the single-step
        // dialog at a stop) gives the keyboard back to that program's window when it goes,
        // and that window stays on top: this program's owner is not activated over it.
        if (visible) {
            unsigned long active = ActiveXWindow();
            n->handBackTo = active && !OwnsXWindow(active) ? active : 0;
        } else if (n->handBackTo && w->isActiveWindow()) {
            ActivateXWindow(n->handBackTo); // the person came to it: back where they were
            handingBack_ = true;
        } else if (n->handBackTo && !QGuiApplication::focusWindow()) {
            handingBack_ = true; // the person never left the other program: it stays on top
        }
    }
    w->setVisible(visible);
    if (visible && IsTop(n->desc.kind) && windowManager_) w->raise();
}

bool QtDriver::OwnsXWindow(unsigned long id) {
    for (auto& [hwnd, n] : natives_)
        if (n.window && IsTop(n.desc.kind) && n.window->internalWinId() == (WId)id) return true;
    return false;
}

void QtDriver::Enable(HWND hwnd, bool enabled) {
    Native* n = Find(hwnd);
    if (!n) return;
    QWidget* w = n->window ? (QWidget*)n->window.data() : n->control.data();
    if (w) w->setEnabled(enabled);
}

void QtDriver::SetText(HWND hwnd, const std::string& text) {
    Native* n = Find(hwnd);
    if (!n) return;
    n->desc.text = text;
    if (n->window) {
        if (IsTop(n->desc.kind)) n->window->setWindowTitle(Glyphs(text));
        return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(n->control)) {
        b->setText(Glyphs(text));
    } else if (auto* e = qobject_cast<QLineEdit*>(n->control)) {
        Quiet quiet;
        if (e->text() != Glyphs(text)) e->setText(Glyphs(text));
    } else if (auto* l = qobject_cast<QLabel*>(n->control)) {
        if ((n->desc.style & 0x0F) == SS_ICON) return;
        QString shown = Glyphs(text);
        if ((n->desc.style & SS_NOPREFIX) || !shown.contains(u'&')) {
            l->setTextFormat(Qt::PlainText);
            l->setText(shown);
        } else {
            l->setTextFormat(Qt::RichText);
            l->setText(MnemonicHtml(shown));
        }
    }
}

void QtDriver::SetIcon(HWND hwnd, const IconImage* icon) {
    Native* n = Find(hwnd);
    if (!n) return;
    // A null icon becomes an empty pixmap, which takes the picture off the window or label.
    QPixmap pixmap = icon ? QPixmap::fromImage(IconPicture(*icon)) : QPixmap();
    if (n->window && IsTop(n->desc.kind)) {
        n->window->setWindowIcon(icon ? QIcon(pixmap) : QIcon());
    } else if (auto* l = qobject_cast<QLabel*>(n->control)) {
        l->setPixmap(pixmap);
    }
}

// The height of one line of a list box, measured on an item as the list draws it.
static int ListLineHeight(QListWidget* list) {
    if (list->count() > 0) return list->sizeHintForRow(0);
    QSignalBlocker quiet(list);
    list->addItem(QStringLiteral("Xg"));
    int line = list->sizeHintForRow(0);
    delete list->takeItem(0);
    return line;
}

void QtDriver::SetGeometry(HWND hwnd, const RECT& rect) {
    Native* n = Find(hwnd);
    if (!n) return;
    QRect r = RectOf(rect);
    bool samePlace = rect.left == n->rect.left && rect.top == n->rect.top;
    n->rect = rect;
    if (n->window) {
        WindowWidget* w = n->window;
        if (IsTop(n->desc.kind)) {
            n->client = QSize(r.width() - n->frame.left - n->frame.right,
                              r.height() - n->frame.top - n->frame.bottom);
            if (!(n->desc.style & WS_THICKFRAME)) w->setFixedSize(r.size());
        } else {
            n->client = r.size();
        }
        // A window the window system is still to place keeps that to it, unless moved.
        if (n->defaultPlaced && samePlace) {
            w->resize(r.size());
        } else {
            n->defaultPlaced = false;
            if (IsTop(n->desc.kind))
                PlaceTopLevel(w, r, windowManager_);
            else
                w->setGeometry(r);
        }
        w->Layout();
        return;
    }
    QWidget* c = n->control;
    if (!c) return;
    if (auto* combo = qobject_cast<QComboBox*>(c)) {
        // The rectangle includes the dropped list; the closed box is as high as its font wants.
        int closed = ComboClosedHeight(combo);
        int itemHeight = std::max(1, combo->fontMetrics().height() + 2);
        combo->setMaxVisibleItems(std::max(1, (r.height() - closed) / itemHeight));
        r.setHeight(closed);
    } else if ((n->desc.style & 0x0F) == SS_ICON && n->desc.control == ControlKind::Static) {
        r.setSize(QSize(32, 32));
    } else if (auto* list = qobject_cast<QListWidget*>(c);
               list && !(n->desc.style & LBS_NOINTEGRALHEIGHT)) {
        // As the system's list boxes: as high as a whole number of lines, none shown in half.
        int frame = 2 * list->frameWidth();
        int line = ListLineHeight(list);
        if (line > 0 && r.height() - frame > line)
            r.setHeight(frame + (r.height() - frame) / line * line);
    }
    c->setGeometry(r);
}

static bool IsPushButton(const Native& n) {
    // Plain and default push buttons have the two lowest type values; check boxes, radio buttons
    // and group boxes come above them and never take the default look.
    return n.desc.control == ControlKind::Button && (n.desc.style & 0x0F) <= BS_DEFPUSHBUTTON;
}

void QtDriver::SetFocus(HWND hwnd) {
    // Set before Qt moves the focus. FocusMoved then sees the handle it already knows and does not
    // report the program's own request as the person's doing.
    focus_ = hwnd;
    Native* n = Find(hwnd);
    if (!n) return;
    QWidget* target = FocusTarget(*n);
    if (!target) return;
    if (n->desc.kind != NativeKind::Control) {
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A dialog always shows which control has the focus (the style draws the focus frame only
    // after a focus change by the keyboard), and the focused push button is the one Enter
    // presses, so it takes the default button's look from the template's default meanwhile.
    target->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    target->setFocus(Qt::TabFocusReason);
    // With the focus on a push button, that button alone is the default. With the focus on
    // anything else, each button returns to what its style says, so the template's default gets
    // its look back.
    bool onButton = IsPushButton(*n);
    for (HWND sibling : Children(n->desc.parent)) {
        Native* b = Find(sibling);
        if (!b || !IsPushButton(*b)) continue;
        if (auto* button = qobject_cast<QPushButton*>(b->control.data()))
            button->setDefault(onButton ? sibling == hwnd
                                        : (b->desc.style & 0x0F) == BS_DEFPUSHBUTTON);
    }
}

void QtDriver::SetActive(HWND hwnd) {
    if (std::exchange(handingBack_, false)) return; // the keyboard went back to another program
    QWidget* top = TopWidgetOf(hwnd);
    if (!top || !top->isVisible()) return;
    if (windowManager_) top->raise();
    top->activateWindow();
}

// ---- Menus.

// An item's text; what follows a tab is its shortcut column, as menus show it.
static QString MenuItemText(const std::string& bytes) {
    // "&Open\tCtrl+O" is split at its first tab, the two halves are converted on their own, and a
    // real tab is put back between them for Qt to align on.
    size_t tab = bytes.find('\t');
    if (tab == std::string::npos) return Glyphs(bytes);
    return Glyphs(bytes.substr(0, tab)) + QLatin1Char('\t') + Glyphs(bytes.substr(tab + 1));
}

void QtDriver::BuildMenu(HWND hwnd, QWidget* menu, const std::vector<MenuItemModel>& items) {
    for (const MenuItemModel& item : items) {
        if (item.separator) {
            AddSeparator(menu);
        } else if (item.popup) {
            // Each popup is owned by the menu it hangs in, so deleting the bar frees the whole
            // tree. The handle passed down is the window's at every depth, since that is where a
            // choice is reported.
            auto* popup = new QMenu(Glyphs(item.text), menu);
            BuildMenu(hwnd, popup, item.items);
            AddMenu(menu, popup)->setEnabled(!item.grayed);
        } else {
            auto* action = new QAction(MenuItemText(item.text), menu);
            action->setEnabled(!item.grayed);
            // An item is checkable just while it is checked. An unchecked one therefore cannot be
            // switched on by Qt when it is clicked, and a checked one is set back by the handler
            // below.
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
            action->setProperty("w16id", (uint)item.id);
            UINT id = item.id;
            QObject::connect(action, &QAction::triggered, this, [this, hwnd, id, action] {
                // The check mark is the program's to change, not the click's.
                if (action->isCheckable()) action->setChecked(true);
                Queue([hwnd, id] {
                    input::MenuChosen(hwnd, id);
                    return true;
                });
            });
            menu->addAction(action);
        }
    }
}

void QtDriver::RefreshMenu(QWidget* menu, const std::vector<MenuItemModel>& items) {
    QList<QAction*> actions = menu->actions();
    qsizetype a = 0;
    bool bar = qobject_cast<QMenuBar*>(menu) != nullptr;
    for (const MenuItemModel& item : items) {
        // BuildMenu adds no action for a separator on the bar, so none is used up here. Inside a
        // popup a separator does have an action, and it is stepped over. The two lists stay in
        // step because SetMenu calls this just for a menu of the same shape.
        if (item.separator && bar) continue;
        if (a >= actions.size()) return;
        QAction* action = actions[a++];
        if (item.separator) continue;
        action->setEnabled(!item.grayed);
        if (item.popup) {
            if (action->menu()) RefreshMenu(action->menu(), item.items);
        } else {
            action->setCheckable(item.checked);
            action->setChecked(item.checked);
        }
    }
}

namespace {

// The menu bar takes the keyboard as the system's did, whatever the desktop's style: once F10
// has lit a menu of it, Enter or Down drops that menu.
class MenuBarStyle : public QProxyStyle {
  public:
    // A lit menu shows as lit whether it is dropped or not.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_MenuBarItem && (option->state & State_Selected) &&
            (option->state & State_Enabled)) {
            if (auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                QStyleOptionMenuItem lit = *item;
                lit.state |= State_Sunken;
                QProxyStyle::drawControl(element, &lit, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

QStyle* MenuBarStyleOfTheApplication() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new MenuBarStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

void QtDriver::SetMenu(HWND hwnd, const std::vector<MenuItemModel>& bar) {
    Native* n = Find(hwnd);
    if (!n || !n->window) return;
    WindowWidget* w = n->window;
    if (bar.empty()) {
        w->SetMenuBar(nullptr);
    } else if (w->MenuBar() && SameShape(bar, n->menu)) {
        RefreshMenu(w->MenuBar(), bar);
    } else {
        auto* menuBar = new QMenuBar(w);
        menuBar->setNativeMenuBar(false); // in the window, as the program's users know it
        menuBar->setStyle(MenuBarStyleOfTheApplication());
        BuildMenu(hwnd, menuBar, bar);
        w->SetMenuBar(menuBar);
    }
    n->menu = bar;
}

// ---- Scroll bars.

void QtDriver::SetScrollBar(HWND hwnd, int bar, bool visible, int minPos, int maxPos, int pos) {
    Native* n = Find(hwnd);
    if (!n || !n->window || (bar != SB_HORZ && bar != SB_VERT)) return;
    WindowWidget* w = n->window;
    QScrollBar* sb = w->Bar(bar);
    if (w->FirstUseOfBar(bar)) {
        QObject::connect(sb, &QAbstractSlider::actionTriggered, this,
                         [this, hwnd, bar](int action) { Scrolled(hwnd, bar, action); });
        QObject::connect(sb, &QAbstractSlider::sliderMoved, this, [this, hwnd, bar](int value) {
            Queue([hwnd, bar, value] {
                input::Scrolled(hwnd, bar, SB_THUMBTRACK, value);
                return true;
            });
        });
        QObject::connect(sb, &QAbstractSlider::sliderReleased, this, [this, hwnd, bar, sb] {
            int value = sb->sliderPosition();
            Queue([hwnd, bar, value] {
                input::Scrolled(hwnd, bar, SB_THUMBPOSITION, value);
                input::Scrolled(hwnd, bar, SB_ENDSCROLL, 0);
                return true;
            });
            // The thumb goes where the program puts it.
            sb->setSliderPosition(sb->value());
        });
    }
    {
        Quiet quiet;
        sb->setRange(minPos, std::max(minPos, maxPos));
        if (!sb->isSliderDown()) sb->setValue(pos);
    }
    w->ShowBar(bar, visible);
}

void QtDriver::Scrolled(HWND hwnd, int bar, int action) {
    Native* n = Find(hwnd);
    if (!n || !n->window) return;
    QScrollBar* sb = n->window->Bar(bar);
    int code = -1, pos = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        code = SB_LINEUP;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        code = SB_LINEDOWN;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = SB_PAGEUP;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = SB_PAGEDOWN;
        break;
    case QAbstractSlider::SliderToMinimum:
        code = SB_TOP;
        break;
    case QAbstractSlider::SliderToMaximum:
        code = SB_BOTTOM;
        break;
    case QAbstractSlider::SliderMove:
        // Not a drag (that reports as it goes): a jump to where the person clicked.
        if (!sb->isSliderDown()) code = SB_THUMBPOSITION, pos = sb->sliderPosition();
        break;
    default:
        break;
    }
    // Qt emits actionTriggered after it has worked out the new slider position but before the
    // value follows. Setting the position back to the value cancels Qt's own step. The position of
    // a jump is read in the switch above, before it is lost here.
    if (!sb->isSliderDown()) sb->setSliderPosition(sb->value()); // the program moves the view
    if (code < 0) return;
    Queue([hwnd, bar, code, pos] {
        input::Scrolled(hwnd, bar, code, pos);
        return true;
    });
}

void QtDriver::Mouse(HWND hwnd, UINT message, QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    WORD keys = 0;
    if (event->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
    int x = at.x(), y = at.y();
    Queue([hwnd, message, x, y, keys] { return input::Mouse(hwnd, message, x, y, keys); });
}

void QtDriver::Wheel(HWND hwnd, QWheelEvent* event) {
    Native* n = Find(hwnd);
    if (!n || !n->window) return;
    QPoint delta = event->angleDelta();
    // A wheel turned with Shift held scrolls sideways even though its movement is vertical, so the
    // amount below falls back to the vertical part when there is no horizontal one.
    bool horizontal =
        std::abs(delta.x()) > std::abs(delta.y()) || (event->modifiers() & Qt::ShiftModifier);
    int bar = horizontal ? SB_HORZ : SB_VERT;
    if (!n->window->BarShown(bar) || !n->window->isEnabled()) return;
    int amount = horizontal ? (delta.x() ? delta.x() : delta.y()) : delta.y();
    // A full notch is 120, and touchpads send less at a time. Three events of 50 add up to 150:
    // the first two do nothing, the third gives one notch and leaves 30 for later. The division
    // rounds toward zero, so turning the other way works alike, with a negative rest.
    wheelRest_[bar] += amount;
    int notches = wheelRest_[bar] / 120;
    wheelRest_[bar] -= notches * 120;
    if (!notches) return;
    int lines = std::abs(notches) * std::max(1, QApplication::wheelScrollLines());
    int code = notches > 0 ? SB_LINEUP : SB_LINEDOWN;
    // Two notches at three lines each become six line messages and a single end of scrolling, all
    // in one report.
    Queue([hwnd, bar, code, lines] {
        for (int i = 0; i < lines; i++)
            input::Scrolled(hwnd, bar, code, 0);
        input::Scrolled(hwnd, bar, SB_ENDSCROLL, 0);
        return true;
    });
    event->accept();
}

void QtDriver::SetFont(HWND dialog, const LOGFONT& font) {
    Native* n = Find(dialog);
    const FontFace* face = FaceFor(font);
    if (!n || !n->window || !face) return;
    // The face's font is stored and given to the widget; if FaceFor finds none, the old font
    // stays.
    n->font = face->font;
    n->window->setFont(n->font); // the controls made after it take it from their parent
}

// ---- Items.

void QtDriver::ItemInserted(HWND control, int index, const std::string& text) {
    Native* n = Find(control);
    if (!n) return;
    Quiet quiet;
    if (auto* c = qobject_cast<QComboBox*>(n->control)) {
        c->insertItem(index, Glyphs(text));
    } else if (auto* l = qobject_cast<QListWidget*>(n->control)) {
        l->insertItem(index, Glyphs(text));
    }
}

void QtDriver::ItemDeleted(HWND control, int index) {
    Native* n = Find(control);
    if (!n) return;
    // Removing the selected row changes the selection, and the list signals that like a click.
    // Under the guard the handler set up in MakeControl ignores it.
    Quiet quiet;
    if (auto* c = qobject_cast<QComboBox*>(n->control)) {
        c->removeItem(index);
    } else if (auto* l = qobject_cast<QListWidget*>(n->control)) {
        // takeItem takes the item out of the list and leaves it to the caller to free. For an
        // index out of range it returns null, which delete accepts.
        delete l->takeItem(index);
    }
}

void QtDriver::ItemsCleared(HWND control) {
    Native* n = Find(control);
    if (!n) return;
    Quiet quiet;
    if (auto* c = qobject_cast<QComboBox*>(n->control))
        c->clear();
    else if (auto* l = qobject_cast<QListWidget*>(n->control))
        l->clear();
}

void QtDriver::ItemSelected(HWND control, int index, bool selected) {
    Native* n = Find(control);
    if (!n) return;
    Quiet quiet;
    // This covers list boxes; a combo box has a single current item, which is set through
    // CurrentItem.
    if (auto* l = qobject_cast<QListWidget*>(n->control))
        if (QListWidgetItem* item = l->item(index)) item->setSelected(selected);
}

void QtDriver::SetCheck(HWND button, bool checked) {
    Native* n = Find(button);
    if (!n) return;
    Quiet quiet;
    if (auto* b = qobject_cast<QAbstractButton*>(n->control)) b->setChecked(checked);
}

void QtDriver::CurrentItem(HWND control, int index) {
    Native* n = Find(control);
    if (!n) return;
    Quiet quiet;
    if (auto* c = qobject_cast<QComboBox*>(n->control)) {
        c->setCurrentIndex(index);
    } else if (auto* l = qobject_cast<QListWidget*>(n->control)) {
        if (l->selectionMode() == QAbstractItemView::MultiSelection) {
            // In a multiple-selection list the current row is just the one with the focus frame.
            // NoUpdate moves it and leaves the selected rows as they are; in the other kind
            // current and selected go together, and a negative index clears both.
            l->selectionModel()->setCurrentIndex(l->model()->index(index, 0),
                                                 QItemSelectionModel::NoUpdate);
        } else if (index < 0) {
            l->clearSelection();
            l->setCurrentRow(-1);
        } else {
            l->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        }
    }
}

// ---- Drawing.

void QtDriver::BeginDraw(HWND hwnd) {
    Native* n = Find(hwnd);
    if (n && n->window) n->window->Client()->BeginDraw();
}

void QtDriver::EndDraw(HWND hwnd) {
    Native* n = Find(hwnd);
    if (!n || !n->window) return;
    n->window->Client()->EndDraw();
    // Counts finished drawings of each window, for DrawCount to tell; Destroy drops the count with
    // the window.
    drawCount_[hwnd]++;
}

void QtDriver::FillRect(HWND hwnd, const RECT& rect, COLORREF colour) {
    Native* n = Find(hwnd);
    if (!n || !n->window) return;
    ClientArea* client = n->window->Client();
    QPainter* p = client->Painter();
    if (!p) return;
    // A rectangle given with its corners swapped is turned the right way round first, then cut to
    // the image. The image's size is taken in the program's units, since on a dense screen it has
    // more pixels than that.
    QRect r = RectOf(rect).normalized() &
              QRect(QPoint(0, 0), client->Image().deviceIndependentSize().toSize());
    if (r.isEmpty()) return;
    // The painter is shared by the calls of one drawing, and an earlier DrawText may have left its
    // clip on it.
    p->setClipping(false);
    p->fillRect(r, ColourOf(colour));
    client->Drawn(r);
}

void QtDriver::DrawText(HWND hwnd, const TextRun& run) {
    Native* n = Find(hwnd);
    if (!n || !n->window) return;
    ClientArea* client = n->window->Client();
    QPainter* p = client->Painter();
    if (!p) return;
    QRect clip =
        RectOf(run.clip) & QRect(QPoint(0, 0), client->Image().deviceIndependentSize().toSize());
    if (clip.isEmpty()) return;
    const FontFace* face = FaceFor(run.font);
    if (!face) face = FaceFor(LOGFONT{});
    if (!face) return;

    if (run.opaqueRect) {
        QRect r = RectOf(run.rect).normalized() & clip;
        p->setClipping(false);
        p->fillRect(r, ColourOf(run.background));
        client->Drawn(r);
    }
    // A byte without an advance counts as zero wide, here and in the loop below, so the total and
    // the placing of the glyphs agree.
    int width = 0;
    for (size_t i = 0; i < run.bytes.size(); i++)
        width += i < run.advance.size() ? run.advance[i] : 0;
    int height = run.metrics.tmHeight;
    QRect cells(run.x, run.y, width, height);
    // What the glyphs may cover: the cells, and a little more for an italic slant or an overhang.
    int spill = std::max<int>(2, run.metrics.tmMaxCharWidth / 2);
    QRect covered = cells.adjusted(-spill, 0, spill, 0) & clip;
    if (covered.isEmpty() || run.bytes.empty()) return;

    // A clip is set just when the glyphs could reach past the allowed area. When the widened cells
    // lie wholly inside, they cannot, and the painter goes without.
    bool clipped = !clip.contains(cells.adjusted(-spill, 0, spill, 0));
    if (clipped)
        p->setClipRect(clip);
    else
        p->setClipping(false);
    if (run.opaque) p->fillRect(cells & clip, ColourOf(run.background));

    // Static so that the lists keep their memory from one run to the next; they are emptied for
    // each. It also means that two threads must not draw at once.
    static QList<quint32> glyphs;
    static QList<QPointF> positions;
    glyphs.clear();
    positions.clear();
    QColor colour = ColourOf(run.foreground);
    qreal baseline = run.y + run.metrics.tmAscent;
    int x = run.x;
    for (size_t i = 0; i < run.bytes.size(); i++) {
        unsigned char b = (unsigned char)run.bytes[i];
        int advance = i < run.advance.size() ? run.advance[i] : 0;
        // Cells outside the covered strip are not drawn, but x moves on for each byte, so those
        // that follow still land in the right place.
        if (x + advance >= covered.left() && x <= covered.right()) {
            quint32 g = face->glyph[b];
            char32_t c = GlyphOf(b, run.font.lfCharSet);
            if (c == U'_') {
                // At the small sizes of a log font the font's own low line is hinted into a faint
                // smear; atom names are full of them, so draw it as a rule that always shows.
                qreal y = std::min<qreal>(baseline + 1, run.y + height - 1);
                p->fillRect(QRectF(x, y, advance, 1), colour);
            } else if (g) {
                if (c != U' ') {
                    glyphs.append(g);
                    positions.append(QPointF(x, baseline));
                }
            } else if (c && c != U' ') {
                // A glyph this font lacks: any font that has it.
                p->setFont(face->font);
                p->setPen(colour);
                p->drawText(QPointF(x, baseline), QString(QChar((char16_t)c)));
            }
        }
        x += advance;
    }
    if (!glyphs.isEmpty()) {
        QGlyphRun glyphRun;
        glyphRun.setRawFont(face->raw);
        glyphRun.setGlyphIndexes(glyphs);
        glyphRun.setPositions(positions);
        p->setPen(colour);
        p->drawGlyphRun(QPointF(0, 0), glyphRun);
    }
    // Drawn as one bar over the full width, so the line also passes under the spaces, for which no
    // glyph is drawn.
    if (run.font.lfUnderline)
        p->fillRect(QRectF(run.x, run.y + face->underlineY, width, face->lineWidth), colour);
    if (run.font.lfStrikeOut)
        p->fillRect(QRectF(run.x, run.y + face->strikeY, width, face->lineWidth), colour);
    client->Drawn(covered);
}

// ---- What the widgets report, and the wait that hands it to the core.

void QtDriver::Queue(std::function<bool()> report) {
    // A report returns whether it told the core anything. It may run much later than it was
    // queued, so it must look its window up again and not hold on to the record.
    pending_.push_back(std::move(report));
}

void QtDriver::GeometryChanged(HWND hwnd) {
    // The geometry is read when the report runs, not when the change happens. After several
    // changes in a row the first report tells the final state, and the others find no difference
    // and return false.
    Queue([this, hwnd] { return ReportGeometry(hwnd); });
}

void QtDriver::Placed(HWND hwnd) {
    Native* n = Find(hwnd);
    // Once the window is visible, its place is the window system's answer. Clearing the flag first
    // lets the report that follows tell the program where the window went.
    if (n && n->window && n->window->isVisible()) n->defaultPlaced = false;
    GeometryChanged(hwnd);
}

void QtDriver::Lost(HWND hwnd, const QRect& rect) {
    RECT r = RectOf(rect);
    Queue([hwnd, r] {
        input::Exposed(hwnd, r);
        return true;
    });
}

void QtDriver::CloseAsked(HWND hwnd) {
    Queue([hwnd] {
        input::CloseRequested(hwnd);
        return true;
    });
}

void QtDriver::Painted(HWND hwnd, const QRegion& region) {
    // Regions add up until TakePainted returns the sum and starts afresh.
    painted_[hwnd] += region;
}

QRegion QtDriver::TakePainted(HWND hwnd) {
    QRegion r = painted_[hwnd];
    painted_.erase(hwnd);
    return r;
}

int QtDriver::DrawCount(HWND hwnd) const {
    auto it = drawCount_.find(hwnd);
    return it == drawCount_.end() ? 0 : it->second;
}

bool QtDriver::ReportGeometry(HWND hwnd) {
    // Only top-level windows and dialogs are sized and moved by the person; a child keeps the
    // rectangle its program gave it (its scroll bars inside).
    Native* n = Find(hwnd);
    if (!n || !n->window || !IsTop(n->desc.kind)) return false;
    WindowWidget* w = n->window;
    bool reported = false;
    QSize client = w->Client()->size();
    FrameInsets f = w->Insets();
    QRect rect = RectOf(n->rect);
    if (f != n->frame) {
        n->frame = f;
        n->client = QSize(rect.width() - f.left - f.right, rect.height() - f.top - f.bottom);
        input::FrameChanged(hwnd, f);
        reported = true;
        if (!(n = Find(hwnd)) || !n->window) return reported;
    }
    // Where the window system put it; a window it has not placed yet has no place to tell.
    QPoint at = PlaceOf(w, windowManager_);
    if (!n->defaultPlaced && at != rect.topLeft()) {
        n->rect = RectOf(QRect(at, rect.size()));
        input::Moved(hwnd, at.x(), at.y());
        reported = true;
        if (!(n = Find(hwnd)) || !n->window) return reported;
    }
    if (client != n->client) {
        n->client = client;
        QRect rect = RectOf(n->rect);
        rect.setSize(QSize(client.width() + n->frame.left + n->frame.right,
                           client.height() + n->frame.top + n->frame.bottom));
        n->rect = RectOf(rect);
        input::Resized(hwnd, client.width(), client.height());
        reported = true;
    }
    return reported;
}

bool QtDriver::Flush() {
    bool any = false;
    while (!pending_.empty()) {
        std::vector<std::function<bool()>> batch;
        // Running a report can queue others, so the list is swapped out first and is not changed
        // while it is walked. New reports are taken on the next round of the outer loop. In the
        // inner loop the report stands before the or, so each one runs even after another has
        // returned true.
        batch.swap(pending_);
        for (auto& report : batch)
            any = report() || any;
    }
    return any;
}

void QtDriver::WatchFds(const std::vector<int>& fds) {
    // Notifiers for descriptors that are no longer asked for are dropped. The others are kept and
    // switched on again below, because Wait turns them all off when it ends.
    for (auto it = notifiers_.begin(); it != notifiers_.end();) {
        if (std::find(fds.begin(), fds.end(), it->first) == fds.end())
            it = notifiers_.erase(it);
        else
            ++it;
    }
    for (int fd : fds) {
        auto it = notifiers_.find(fd);
        if (it == notifiers_.end()) {
            if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
                // Not an open descriptor: its reader learns that by reading.
                if (!frames_.empty()) frames_.back()->ready.push_back(fd);
                continue;
            }
            auto notifier = std::make_unique<QSocketNotifier>((qintptr)fd, QSocketNotifier::Read);
            QSocketNotifier* raw = notifier.get();
            QObject::connect(raw, &QSocketNotifier::activated, this, [this, fd, raw] {
                // Level-triggered: quiet until the next wait asks again.
                raw->setEnabled(false);
                if (!frames_.empty()) {
                    // The innermost wait gets the descriptor, and gets it once.
                    auto& ready = frames_.back()->ready;
                    if (std::find(ready.begin(), ready.end(), fd) == ready.end())
                        ready.push_back(fd);
                }
            });
            it = notifiers_.emplace(fd, std::move(notifier)).first;
        }
        it->second->setEnabled(true);
    }
}

void QtDriver::Wait(int timeoutMs, const std::vector<int>& fds, std::vector<int>& ready) {
    ready.clear();
    // Reports that were already waiting end the call at once, with no descriptors ready, so the
    // program can act on them before it sleeps.
    if (Flush()) return;
    if (script_) {
        // The program is idle: what Qt has to do is done first, then the script's next action.
        QCoreApplication::processEvents();
        if (Flush()) return;
        if (ScriptTurn(timeoutMs)) {
            Flush();
            // The script has just done something, so the wait turns into a single look at the
            // events.
            timeoutMs = 0;
        }
    }
    // Waits can nest, so each has its own frame on a stack, and the notifiers report to the top
    // one. It lives in this call, so it must be popped before the function returns.
    WaitFrame frame;
    frames_.push_back(&frame);
    WatchFds(fds);
    bool timedOut = false;
    QTimer timer;
    // A positive timeout sets a limit, zero looks once and returns, and a negative one waits
    // without limit until a report or a descriptor arrives.
    if (timeoutMs > 0) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
        timer.start(timeoutMs);
    }
    bool handed = false;
    for (;;) {
        QCoreApplication::processEvents(timeoutMs == 0 ? QEventLoop::AllEvents
                                                       : QEventLoop::AllEvents |
                                                             QEventLoop::WaitForMoreEvents);
        // processEvents does not carry out deferred deletions, so objects given to deleteLater
        // would pile up while the program sits in this loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        handed = Flush();
        // Many Qt events mean nothing to the program. The loop goes back to waiting after those,
        // and ends for a handed report, a ready descriptor, the timeout or a plain look.
        if (handed || !frame.ready.empty() || timedOut || timeoutMs == 0) break;
    }
    frames_.pop_back();
    for (auto& [fd, notifier] : notifiers_)
        notifier->setEnabled(false);
    ready = frame.ready;
}

// ---- Keys and focus.

bool QtDriver::ForwardKey(QObject* watched, QKeyEvent* event) {
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    // The first delivery, and one more: a key that a control leaves alone travels on to its
    // parents, and once it reaches the control's window the program hears of it as the
    // control's (F3 or Ctrl+F on a dialog's field or button, which the program may use).
    bool leftByControl = focus && w != focus && w->isWindow() && focus->window() == w;
    if (focus ? w != focus && !leftByControl : !w->isWindow()) return false;
    if (QApplication::activePopupWidget()) return false;
    if (leftByControl) w = focus;
    for (QWidget* p = w; p; p = p->parentWidget())
        if (qobject_cast<QMenuBar*>(p)) return false;
    HWND hwnd = HwndOf(w);
    Native* n = Find(hwnd);
    if (!n) return false;
    UINT vk = VirtualKey(event->key());
    if (!vk) return false;
    bool down = event->type() == QEvent::KeyPress;
    bool modifier = vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU;
    bool dialogKey = vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE;
    bool control = n->desc.kind == NativeKind::Control;
    // Modifiers and the dialog keys were taken at the first delivery.
    if (leftByControl && (!control || modifier || dialogKey)) return false;
    if (!down && event->isAutoRepeat()) return true; // only the key-down repeats
    if (down && !leftByControl && OpenMenuByKey(hwnd, event)) return true;
    // A control works its own keys (space on a button, arrows in a list); the dialog keys are
    // the dialog's, which the program runs through IsDialogMessage.
    if (control && !dialogKey && !modifier && !leftByControl) return false;
    if (modifier) {
        modifiersDown_[vk - VK_SHIFT] = down;
    } else {
        // The core learns of a modifier it missed (held before the window had the keyboard).
        const Qt::KeyboardModifier held[3] = {Qt::ShiftModifier, Qt::ControlModifier,
                                              Qt::AltModifier};
        for (int i = 0; i < 3; i++) {
            bool want = (event->modifiers() & held[i]) != 0;
            if (want == modifiersDown_[i]) continue;
            modifiersDown_[i] = want;
            UINT key = (UINT)(VK_SHIFT + i);
            Queue([key, want] {
                input::Key(key, want);
                return true;
            });
        }
    }
    Queue([vk, down] {
        input::Key(vk, down);
        return true;
    });
    return !modifier; // Qt sees the modifiers too: Alt opens menus by their mnemonics
}

// The window whose menu bar the keyboard reaches from hwnd: its own top-level window's, else
// that of the window owning it (a modeless dialog's owner, such as the single-step dialog's
// main window) while the owner takes input; null when there is none.
WindowWidget* QtDriver::MenuWindowFor(HWND hwnd) {
    for (HWND h = hwnd; h;) {
        auto* top = dynamic_cast<WindowWidget*>(TopWidgetOf(h));
        if (!top) return nullptr;
        // The search stops at the first window that has a menu, even if that window is disabled;
        // the answer is then null and not a menu further up the chain of owners.
        if (top->MenuBar() && !top->MenuBar()->actions().isEmpty())
            return IsEnabledForInput(top->Hwnd()) ? top : nullptr;
        Native* n = Find(top->Hwnd());
        h = n ? n->desc.owner : 0;
    }
    return nullptr;
}

// The menu bar selected with its first menu lit and none dropped down, as F10 leaves it: the
// bar has the keyboard, the arrows move along it, Enter or Down drops the lit menu and Escape
// gives the keyboard back to the window. The bar lights a menu the way it does under the mouse.
void QtDriver::SelectMenuBar(WindowWidget* top, QAction* first) {
    QMenuBar* bar = top->MenuBar();
    bar->setFocus(Qt::MenuBarFocusReason);
    QPoint at = bar->actionGeometry(first).center();
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
}

// F10 selects the menu bar, Alt and a menu's underlined letter drops that menu: from any window
// of the program whose own or whose owner's menu bar takes input. Qt's own mnemonics reach only
// the active window's menu bar, so a key in a dialog reached nothing.
bool QtDriver::OpenMenuByKey(HWND hwnd, QKeyEvent* event) {
    Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    bool f10 = event->key() == Qt::Key_F10 && mods == Qt::NoModifier;
    bool letter = mods == Qt::AltModifier && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z;
    if (!f10 && !letter) return false;
    WindowWidget* top = MenuWindowFor(hwnd);
    if (!top) return false;
    bool own = top == TopWidgetOf(hwnd);
    if (letter && own) return false; // Qt's own mnemonic shortcuts serve the active window
    QChar wanted = QChar(u'a' + (event->key() - Qt::Key_A));
    for (QAction* a : top->MenuBar()->actions()) {
        if (!a->isEnabled() || a->isSeparator()) continue;
        QString text = a->text();
        qsizetype amp = text.indexOf(u'&');
        bool match =
            f10 || (amp >= 0 && amp + 1 < text.size() && text[amp + 1].toLower() == wanted);
        if (!match) continue;
        if (!own) {
            top->raise();
            top->activateWindow();
        }
        if (f10)
            SelectMenuBar(top, a);
        else
            top->MenuBar()->setActiveAction(a);
        return true;
    }
    return false;
}

void QtDriver::FocusMoved(QWidget* now) {
    // Null means that no widget of the program has the focus now, as when the person turns to
    // another program. focus_ is kept, so coming back to the same window is not reported as a
    // change.
    if (!now) return;
    for (QWidget* p = now; p; p = p->parentWidget())
        if (qobject_cast<QMenuBar*>(p)) return;
    HWND hwnd = HwndOf(now);
    // Also true after SetFocus, which stores the handle before it moves the focus.
    if (!hwnd || hwnd == focus_) return;
    focus_ = hwnd;
    Queue([hwnd] {
        input::Focused(hwnd);
        return true;
    });
}

bool QtDriver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        if (auto* bar = qobject_cast<QMenuBar*>(watched);
            bar && bar->activeAction() && !QApplication::activePopupWidget()) {
            // Escape leaves a selected menu bar: the window has the keyboard again.
            bar->setActiveAction(nullptr);
            if (auto* top = dynamic_cast<WindowWidget*>(bar->window())) top->Client()->setFocus();
            return true;
        }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        return ForwardKey(watched, static_cast<QKeyEvent*>(event));
    return false;
}

} // namespace w16::qt
