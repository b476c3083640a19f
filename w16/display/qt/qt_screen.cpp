// A picture of the screen: what a person sees of the program's windows, for screenshots; and
// where those windows are, for tests that measure them.
#include "w16/display/qt/qt_driver.h"

#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace w16::qt {

namespace {
// A window of the program that the person sees: not a menu, not a tip.
bool Shown(const QWidget* w) {
    return w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip;
}
} // namespace

QImage ScreenPicture() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect desk = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    QString platform = QGuiApplication::platformName();
    if (screen && (platform == QLatin1String("xcb"))) return screen->grabWindow(0).toImage();

    // Without a window system to ask: every visible window, dialogs over the others and the
    // active one on top, in a frame with its caption.
    QImage image(desk.size(), QImage::Format_RGB32);
    image.fill(ColourOf(GetSysColor(1))); // the desktop's colour
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (Shown(w)) windows.push_back(w);
    auto rank = [](QWidget* w) {
        return (w == QApplication::activeModalWidget() ? 4 : 0) + (w->isActiveWindow() ? 2 : 0) +
               (w->windowType() == Qt::Dialog ? 1 : 0);
    };
    std::stable_sort(windows.begin(), windows.end(),
                     [&](QWidget* a, QWidget* b) { return rank(a) < rank(b); });
    QPainter p(&image);
    const int caption = 20;
    for (QWidget* w : windows) {
        QRect g = w->geometry().translated(-desk.topLeft());
        QRect frame = g.adjusted(-1, -caption - 1, 1, 1);
        p.fillRect(frame, Qt::black);
        QRect bar(g.left(), g.top() - caption, g.width(), caption);
        p.fillRect(bar, w->isActiveWindow() ? QColor(0, 0, 128) : QColor(128, 128, 128));
        if (!w->windowIcon().isNull())
            p.drawPixmap(bar.left() + 2, bar.top() + 2, w->windowIcon().pixmap(16, 16));
        p.setPen(Qt::white);
        p.setFont(QApplication::font());
        p.drawText(bar.adjusted(22, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, w->windowTitle());
        p.drawPixmap(g.topLeft(), w->grab());
    }
    // Open menus on top of everything, as they are.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Popup)
            p.drawPixmap(w->geometry().topLeft() - desk.topLeft(), w->grab());
    return image;
}

// One line for each visible window of the program, in screen coordinates:
//   "TITLE" frame X Y W H client X Y W H [menu X Y W H]
// the frame as the window manager drew it (the window itself without one), the client the
// window inside it, and the menu bar where there is one.
QString WindowPlaces() {
    QString out;
    auto rect = [](const QRect& r) {
        return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!Shown(w)) continue;
        QString title = w->windowTitle();
        title.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        title.replace(QLatin1Char('"'), QLatin1String("\\\""));
        out += QLatin1Char('"') + title + QLatin1String("\" frame ") + rect(w->frameGeometry()) +
               QLatin1String(" client ") + rect(w->geometry());
        auto* window = dynamic_cast<WindowWidget*>(w);
        QMenuBar* bar = window ? window->MenuBar() : nullptr;
        if (bar && bar->isVisible())
            out +=
                QLatin1String(" menu ") + rect(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()));
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace w16::qt
