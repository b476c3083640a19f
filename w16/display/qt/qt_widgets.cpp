// The widgets of a window: the client area with its backing image, and the frame around it
// (menu bar and scroll bars).
#include "w16/display/qt/qt_driver.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace w16::qt {

// Keeps the picture of a window's client area in an image, copies it to the screen when Qt asks,
// and lays the menu bar and scroll bars around it. Drawing happens between BeginDraw and EndDraw,
// which may nest: the outermost pair opens and closes the painter on the image, Drawn gathers the
// touched rectangles, and the last EndDraw asks Qt to repaint them. The frame's Layout divides the
// space and then has the client area fit its image to the new size. Input, moves and close
// requests go on to the driver with the window's handle.
ClientArea::ClientArea(QtDriver* driver, HWND hwnd, QWidget* parent)
    : QWidget(parent), driver_(driver), hwnd_(hwnd), background_(Qt::white) {
    // paintEvent covers the whole exposed region itself, so Qt need not erase first, which would
    // flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
}

ClientArea::~ClientArea() {
    // A painter must end before its image dies; doing it here does not depend on the order in
    // which the members are destroyed.
    if (painter_) painter_->end();
}

void ClientArea::Grow() {
    if (drawDepth_ > 0) {
        growLater_ = true; // the image is being drawn into; it grows once that ends
        return;
    }
    // What was not shown before holds no picture of the program's.
    QRegion lost = QRegion(rect()) - QRegion(QRect(QPoint(0, 0), shown_));
    // A shrink is recorded too, so a strip hidden and uncovered again is reported as lost although
    // the image still has pixels there. From 100x100 to 150x100, the lost part is x 100 to 149.
    shown_ = size();
    for (const QRect& r : lost)
        driver_->Lost(hwnd_, r);

    qreal ratio = devicePixelRatioF();
    QSize have = image_.isNull() ? QSize(0, 0) : image_.deviceIndependentSize().toSize();
    // An image made for another pixel ratio cannot be reused: a size of zero forces a new one
    // without copying, and the whole area is reported lost.
    if (!image_.isNull() && image_.devicePixelRatio() != ratio) {
        have = QSize(0, 0);
        driver_->Lost(hwnd_, rect());
    }
    QSize want = size();
    if (want.width() <= have.width() && want.height() <= have.height()) return;
    // Grown in steps, so that dragging a window's edge does not copy the image at every pixel.
    auto step = [](int n) { return (n + 127) / 128 * 128; };
    // Neither side gets smaller than it was. A wanted width of 300 becomes (300 + 127) / 128 * 128
    // = 384, and at a ratio of 1.25 that takes 480 image pixels.
    QSize logical(step(std::max(want.width(), have.width())),
                  step(std::max(want.height(), have.height())));
    QImage grown(
        QSize((int)std::ceil(logical.width() * ratio), (int)std::ceil(logical.height() * ratio)),
        QImage::Format_RGB32);
    grown.setDevicePixelRatio(ratio);
    grown.fill(background_);
    if (!have.isEmpty()) {
        QPainter p(&grown);
        p.drawImage(0, 0, image_);
    }
    image_ = grown;
}

void ClientArea::BeginDraw() {
    if (drawDepth_++ > 0) return;
    Grow();
    // A painter cannot begin on a null image, so one pixel takes its place.
    if (image_.isNull()) {
        image_ = QImage(1, 1, QImage::Format_RGB32);
        image_.fill(background_);
    }
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHint(QPainter::TextAntialiasing);
    dirty_ = QRect();
}

void ClientArea::Drawn(const QRect& rect) {
    dirty_ |= rect;
}

void ClientArea::EndDraw() {
    // An EndDraw without a BeginDraw is ignored, and inner ones just lower the depth.
    if (drawDepth_ == 0 || --drawDepth_ > 0) return;
    painter_->end();
    painter_.reset();
    if (!dirty_.isEmpty()) update(dirty_ & rect());
    dirty_ = QRect();
    // This comes after the painter is gone, as Grow replaces the image it was drawing on.
    if (growLater_) {
        growLater_ = false;
        Grow();
    }
}

void ClientArea::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    qreal ratio = image_.devicePixelRatio();
    for (const QRect& r : event->region()) {
        // The source rectangle counts image pixels, the target logical ones: at a ratio of 1.5, x
        // 10 and width 20 read from x 15, width 30.
        QRectF source(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
        if (image_.isNull())
            p.fillRect(r, background_);
        else
            p.drawImage(QRectF(r), image_, source);
    }
    driver_->Painted(hwnd_, event->region());
}

void ClientArea::resizeEvent(QResizeEvent*) {
    Grow();
}

void ClientArea::wheelEvent(QWheelEvent* event) {
    driver_->Wheel(hwnd_, event);
}

void ClientArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) driver_->Mouse(hwnd_, WM_LBUTTONDOWN, event);
}

void ClientArea::mouseMoveEvent(QMouseEvent* event) {
    // In a move event button() is empty; the held buttons are in buttons(). Moves without the left
    // button are dropped.
    if (event->buttons() & Qt::LeftButton) driver_->Mouse(hwnd_, WM_MOUSEMOVE, event);
}

void ClientArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) driver_->Mouse(hwnd_, WM_LBUTTONUP, event);
}

namespace {

// A scroll bar that leaves the wheel to the window, as the whole window scrolls by it.
class ScrollBar : public QScrollBar {
  public:
    ScrollBar(QtDriver* driver, HWND hwnd, Qt::Orientation orientation, QWidget* parent)
        : QScrollBar(orientation, parent), driver_(driver), hwnd_(hwnd) {
        setFocusPolicy(Qt::NoFocus);
        setContextMenuPolicy(Qt::PreventContextMenu);
        // While the thumb is dragged, valueChanged waits for its release.
        setTracking(false);
        setPageStep(0); // the thumb of the time: one size, whatever the range
    }

  protected:
    void wheelEvent(QWheelEvent* event) override { driver_->Wheel(hwnd_, event); }

  private:
    QtDriver* driver_;
    HWND hwnd_;
};

} // namespace

WindowWidget::WindowWidget(QtDriver* driver, HWND hwnd, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), driver_(driver), hwnd_(hwnd) {
    client_ = new ClientArea(driver, hwnd, this);
    bars_[SB_HORZ] = new ScrollBar(driver, hwnd, Qt::Horizontal, this);
    bars_[SB_VERT] = new ScrollBar(driver, hwnd, Qt::Vertical, this);
    // Children not hidden explicitly would appear together with their parent.
    bars_[SB_HORZ]->hide();
    bars_[SB_VERT]->hide();
    corner_ = new QWidget(this);
    corner_->setAutoFillBackground(true);
    corner_->hide();
}

void WindowWidget::ShowBar(int bar, bool shown) {
    if (barShown_[bar] == shown) return;
    barShown_[bar] = shown;
    bars_[bar]->setVisible(shown);
    Layout();
}

void WindowWidget::SetMenuBar(QMenuBar* menuBar) {
    // Without this test, setting the same bar again would delete it and then use it.
    if (menuBar == menuBar_) return;
    delete menuBar_;
    menuBar_ = menuBar;
    if (menuBar_) menuBar_->show();
    Layout();
}

// For 640x480 with a menu 22 high and bars 16 thick, the client area is 624x442 at (0, 22) and the
// corner 16x16 at (624, 464).
void WindowWidget::Layout() {
    int w = width(), h = height(), top = 0;
    if (menuBar_) {
        int mh = menuBar_->heightForWidth(w);
        if (mh <= 0) mh = menuBar_->sizeHint().height();
        menuBar_->setGeometry(0, 0, w, mh);
        top = mh;
    }
    int vw = barShown_[SB_VERT] ? bars_[SB_VERT]->sizeHint().width() : 0;
    int hh = barShown_[SB_HORZ] ? bars_[SB_HORZ]->sizeHint().height() : 0;
    int cw = std::max(0, w - vw), ch = std::max(0, h - top - hh);
    client_->setGeometry(0, top, cw, ch);
    if (vw) bars_[SB_VERT]->setGeometry(cw, top, vw, ch);
    if (hh) bars_[SB_HORZ]->setGeometry(0, top + ch, cw, hh);
    corner_->setGeometry(cw, top + ch, vw, hh);
    corner_->setVisible(vw && hh);
    insets_ = FrameInsets{0, top, vw, hh};
    // Qt holds back the resize event of a widget that is not visible, so the image is fitted here
    // directly. The driver is told last, when geometry and insets agree.
    client_->Grow();
    driver_->GeometryChanged(hwnd_);
}

void WindowWidget::resizeEvent(QResizeEvent*) {
    Layout();
}

void WindowWidget::moveEvent(QMoveEvent*) {
    driver_->Placed(hwnd_);
}

void WindowWidget::closeEvent(QCloseEvent* event) {
    // The program decides (WM_CLOSE); the window goes only when the core destroys it.
    event->ignore();
    driver_->CloseAsked(hwnd_);
}

} // namespace w16::qt
