// Where the monitor listens and how both ends open their sockets: a Unix domain socket in a
// folder that only this user can enter, and a peer check on every connection.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace keldra::monitorlink {

// ${XDG_RUNTIME_DIR}/keldra when that variable holds an absolute path (and the socket path
// fits), otherwise /tmp/keldra-<uid>.
std::string MonitorFolder();
std::string MonitorSocketPath(); // MonitorFolder() + "/monitor.sock"

// Makes the folder (mode 0700) when it is missing. False, with the reason, when it cannot be
// made or when what stands there is not a folder of this user that nobody else may enter.
bool PrivateFolder(const std::string& folder, std::string& why);
// What an engine checks before it connects: the folder as above (but never made), and at path
// a socket itself, not a link to one.
bool PrivateSocket(const std::string& path, std::string& why);

// A listening socket (non-blocking, mode 0600) at path, whose folder must be private. A socket
// file whose connection is refused (a monitor that died) is replaced; one that answers, or
// that cannot be told dead (a full queue, any other error), is left alone and the result is
// false. The device and inode of the socket file are kept, so that it can be removed
// later only while it is still this listener's.
struct Listener {
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};
bool Listen(const std::string& path, Listener& listener, std::string& why);
void CloseListener(Listener& listener);

// A non-blocking connection to path, or -1 (with errno's value in *error when asked).
int ConnectTo(const std::string& path, int* error = nullptr);
// The peer runs under this process's user id.
bool PeerIsThisUser(int fd);
// The peer's process id, 0 when it cannot be had.
uint32_t PeerProcess(int fd);
// A connection taken from the listener (non-blocking), or -1 when none is waiting.
int AcceptFrom(int listenFd);

// Reads what is there without waiting: the count, 0 at the end of the stream, -1 when nothing
// is there (EAGAIN), -2 on an error.
ptrdiff_t ReadSome(int fd, uint8_t* into, size_t room);
// Writes what the socket takes without waiting: the count (0 when it takes nothing now), -1 on
// an error (the peer is gone). Never raises SIGPIPE.
ptrdiff_t WriteSome(int fd, const uint8_t* bytes, size_t count);

} // namespace keldra::monitorlink
