// Starting Qt for the program, and the driver's registration.
#include "w16/display/qt/qt_driver.h"

#include <QApplication>
#include <QFontDatabase>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace w16::qt {

namespace {

// Brings up Qt for the driver and offers the driver for registration under the name "qt". Start
// makes the QApplication unless one exists, attaches the driver to it, and then loads a script if
// the environment names one. On the VNC platform it also moves the listening sockets to the
// loopback address, which must happen before the event loop runs. A step that fails leaves its
// text in error and an exit status, 1 for the display and 2 for the script.
bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Qt's VNC platform listens on every interface, without a password. Its listening sockets are
// moved to 127.0.0.1 (same port) before the event loop ever polls them, so that only this
// machine can see and drive the program; from elsewhere, an ssh tunnel reaches it.
bool KeepVncLocal(std::string& error) {
    // The server starts listening from a queued call: run that (and no socket) first.
    QCoreApplication::sendPostedEvents();
    // Descriptors are collected first and replaced afterwards, so the directory is not being read
    // while its entries change.
    std::vector<int> listeners;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
            int fd = std::atoi(e->d_name);
            // Skips the standard streams and the descriptor of this directory walk. The entries
            // "." and ".." read as 0 and drop out here as well.
            if (fd <= 2 || fd == dirfd(dir)) continue;
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            // Fails for a descriptor that is not a socket, which sorts out files and pipes.
            if (getsockname(fd, (sockaddr*)&address, &length) != 0) continue;
            int type = 0, accepting = 0;
            socklen_t size = sizeof type;
            if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
                continue;
            size = sizeof accepting;
            // SO_ACCEPTCONN is nonzero only for a socket that is listening, so connections already
            // made are left alone.
            if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || !accepting)
                continue;
            if (address.ss_family == AF_INET || address.ss_family == AF_INET6)
                listeners.push_back(fd);
        }
        closedir(dir);
    }
    if (listeners.empty()) {
        error = "the VNC display could not listen (is its port in use?)";
        return false;
    }
    for (int fd : listeners) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        getsockname(fd, (sockaddr*)&address, &length);
        // Read before dup2 below closes the old socket. The port stays in network byte order, so
        // it goes into the new address unconverted; only the messages need ntohs.
        uint16_t port = address.ss_family == AF_INET ? ((sockaddr_in*)&address)->sin_port
                                                     : ((sockaddr_in6*)&address)->sin6_port;
        int local = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // dup2 puts the new socket under the old number, so Qt, which knows the socket by that
        // number, goes on with the new one.
        if (local < 0 || dup2(local, fd) < 0) {
            error = std::string("the VNC display could not be kept to this machine: ") +
                    std::strerror(errno);
            return false;
        }
        close(local);
        // dup2 does not carry the close-on-exec flag over, so it is set again. The non-blocking
        // mode belongs to the socket itself and survives.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        int on = 1;
        // Has to come before bind, which could otherwise refuse the port while old connections on
        // it linger.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_port = port;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, (sockaddr*)&loopback, sizeof loopback) != 0 || listen(fd, 8) != 0) {
            error = "the VNC display could not listen on 127.0.0.1:" + std::to_string(ntohs(port)) +
                    ": " + std::strerror(errno);
            return false;
        }
        std::fprintf(stderr, "w16: VNC display on 127.0.0.1:%u (this machine only)\n", ntohs(port));
    }
    return true;
}

std::unique_ptr<Driver> MakeQtDriver() {
    return std::make_unique<QtDriver>();
}

} // namespace

bool QtDriver::Start(std::string& error, int& status) {
    if (!QApplication::instance()) {
        if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
            error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (set QT_QPA_PLATFORM, "
                    "for one vnc or offscreen, or W16_DISPLAY=headless)";
            status = 1;
            return false;
        }
        // Static because QApplication keeps references to argc and argv, which must stay valid as
        // long as it exists.
        static char name[] = "vexlo";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        if (const char* self = program_invocation_short_name) {
            std::snprintf(name, sizeof name, "%s", self);
        }
        new QApplication(argc, argv); // lives as long as the process
    }
    // Comes before the script is loaded, and does nothing if the driver is already attached.
    Attach();
    if (QGuiApplication::platformName() == QLatin1String("vnc") && !KeepVncLocal(error)) {
        status = 1;
        return false;
    }
    if (Set("W16_SCRIPT") && !LoadScript(std::getenv("W16_SCRIPT"), error)) {
        status = 2;
        return false;
    }
    return true;
}

// Runs its body once, and not before an application exists; a call made too early changes nothing
// and can be repeated.
void QtDriver::Attach() {
    if (attached_ || !qApp) return;
    attached_ = true;
    auto* app = static_cast<QApplication*>(QCoreApplication::instance());
    // Whether the program ends is its own decision, so Qt must not quit when the last window
    // closes.
    app->setQuitOnLastWindowClosed(false);
    app->installEventFilter(this);
    QObject::connect(app, &QApplication::focusChanged, this,
                     [this](QWidget*, QWidget* now) { FocusMoved(now); });
    QString platform = QGuiApplication::platformName();
    windowManager_ =
        platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    if (!QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans Mono")))
        std::fprintf(stderr,
                     "w16: the font DejaVu Sans Mono is missing (Debian: fonts-dejavu-core); "
                     "fixed-pitch text uses the system's fixed font\n");
}

} // namespace w16::qt

// Registers the function that makes a driver, not a driver, so nothing of Qt is started here. C
// linkage gives the symbol a plain name.
extern "C" void W16RegisterQtDriver(void) {
    w16::RegisterDriver("qt", &w16::qt::MakeQtDriver);
}
