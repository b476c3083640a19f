// Sockets of the monitor link.
#include "keldra/monitorlink/endpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace keldra::monitorlink {

namespace {

// Opens and checks the Unix domain sockets that join a monitor to its engines, and moves bytes
// over them without waiting. The monitor side goes through Listen, AcceptFrom and CloseListener;
// the engine side checks the path with PrivateSocket, then uses ConnectTo and PeerIsThisUser
// before it sends its hello. Access rests on the folder's owner and mode as well as on the peer's
// user id. Failures come back as a reason text, an errno value or a negative count.
constexpr const char* kSocketName = "/monitor.sock";
constexpr int kBacklog = 128; // room for every engine and every connection in its hello

bool FitsSocketPath(const std::string& path) {
    // Strictly less, because the terminating zero must fit too: with Linux's 108-byte sun_path, a
    // path of 107 characters passes and one of 108 does not.
    return path.size() < sizeof(sockaddr_un{}.sun_path);
}

bool Address(const std::string& path, sockaddr_un& address) {
    if (!FitsSocketPath(path)) return false;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // A slash at index 0 keeps one character, so "/a" gives "/", while "/a/b" gives "/a" and a
    // bare "a" gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

int NewSocket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

} // namespace

std::string MonitorFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string folder = std::string(runtime) + "/keldra";
        if (FitsSocketPath(folder + kSocketName)) return folder;
    }
    return "/tmp/keldra-" + std::to_string(geteuid());
}

std::string MonitorSocketPath() {
    return MonitorFolder() + kSocketName;
}

namespace {

// A folder of this user that nobody else may enter, and not a link to one.
bool FolderIsPrivate(const std::string& folder, std::string& why) {
    struct stat st;
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
    if (lstat(folder.c_str(), &st) != 0) {
        why = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = folder + " is not a folder";
        return false;
    }
    // The mask 077 picks the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
    // and is refused.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, " is not private (owner %u, mode %04o)",
                      (unsigned)st.st_uid, (unsigned)(st.st_mode & 07777));
        why = folder + text;
        return false;
    }
    return true;
}

} // namespace

bool PrivateFolder(const std::string& folder, std::string& why) {
    // An existing entry is no error here; FolderIsPrivate then decides whether it is acceptable.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = folder + ": " + std::strerror(errno);
        return false;
    }
    return FolderIsPrivate(folder, why);
}

bool PrivateSocket(const std::string& path, std::string& why) {
    if (!FolderIsPrivate(FolderOf(path), why)) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = path + " is not a socket";
        return false;
    }
    return true;
}

bool Listen(const std::string& path, Listener& listener, std::string& why) {
    sockaddr_un address;
    if (!Address(path, address)) {
        why = path + ": too long for a socket";
        return false;
    }
    if (!PrivateFolder(FolderOf(path), why)) return false;

    // A monitor that answers keeps its socket, and so does one that may be alive: only a
    // refused connection says that nobody listens there (a full queue says EAGAIN).
    int error = 0;
    int probe = ConnectTo(path, &error);
    if (probe >= 0) {
        close(probe);
        why = path + ": another monitor is listening there";
        return false;
    }
    if (error != ENOENT && error != ECONNREFUSED) {
        why = path + ": another monitor may be listening there (" + std::strerror(error) + ")";
        return false;
    }

    // The socket is made under a name of its own and then renamed over the old one, so that
    // its mode is 0600 before anybody can connect and the path is never missing.
    std::string fresh = path + "." + std::to_string(getpid());
    sockaddr_un freshAddress;
    if (!Address(fresh, freshAddress)) {
        why = fresh + ": too long for a socket";
        return false;
    }
    int fd = NewSocket();
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // bind fails if the name exists, so a leftover from an earlier process with the same id has to
    // go first.
    unlink(fresh.c_str());
    struct stat st;
    // The chain stops at the first failure, which leaves that call's errno for the message. The
    // rename comes after listen, so whoever finds the socket at path can already connect. The
    // final lstat records the identity that CloseListener compares.
    if (bind(fd, reinterpret_cast<sockaddr*>(&freshAddress), sizeof freshAddress) != 0 ||
        chmod(fresh.c_str(), 0600) != 0 || listen(fd, kBacklog) != 0 ||
        rename(fresh.c_str(), path.c_str()) != 0 || lstat(path.c_str(), &st) != 0) {
        // The text is built before close and unlink, since either may change errno.
        why = path + ": " + std::strerror(errno);
        close(fd);
        unlink(fresh.c_str());
        return false;
    }
    listener.fd = fd;
    listener.path = path;
    listener.device = st.st_dev;
    listener.inode = st.st_ino;
    return true;
}

void CloseListener(Listener& listener) {
    if (listener.fd < 0) return;
    close(listener.fd);
    struct stat st;
    // Another monitor may have put its own socket at this path since; a different device or inode
    // means the file is left in place.
    if (lstat(listener.path.c_str(), &st) == 0 && st.st_dev == listener.device &&
        st.st_ino == listener.inode)
        unlink(listener.path.c_str());
    listener = Listener{};
}

int ConnectTo(const std::string& path, int* error) {
    int ignored = 0;
    int& why = error ? *error : ignored;
    // Set beforehand because Address fails without setting errno.
    why = ENAMETOOLONG;
    sockaddr_un address;
    if (!Address(path, address)) return -1;
    int fd = NewSocket();
    why = errno;
    if (fd < 0) return -1;
    // A Unix socket connects at once or not at all; EAGAIN (a full backlog) counts as not.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = errno;
        close(fd);
        return -1;
    }
    why = 0;
    return fd;
}

bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The call's result and size are tested before the uid, since a zeroed ucred would otherwise
    // read as user 0.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == geteuid();
}

uint32_t PeerProcess(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return 0;
    return (uint32_t)peer.pid;
}

int AcceptFrom(int listenFd) {
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

ptrdiff_t ReadSome(int fd, uint8_t* into, size_t room) {
    for (;;) {
        ssize_t n = recv(fd, into, room, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

ptrdiff_t WriteSome(int fd, const uint8_t* bytes, size_t count) {
    for (;;) {
        ssize_t n = send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
        // The count may be less than asked; the caller keeps the rest, as EngineLink::Flush does
        // by advancing outAt_.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

} // namespace keldra::monitorlink
