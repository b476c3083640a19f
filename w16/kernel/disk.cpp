// Putting a whole file on the disk: the few calls a safe replace is made of, in one place so
// that a test can record the order they came in (W16RecordFileCalls).
#include "w16/kernel/internal.h"
#include "w16/testing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::mutex recordLock;
bool recording = false;
std::string recorded;
std::map<int, std::string> names; // what each file descriptor was opened as

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Record(const std::string& call) {
    std::lock_guard guard(recordLock);
    if (recording) recorded += call + "\n";
}

std::string NameOf(int fd) {
    std::lock_guard guard(recordLock);
    auto it = names.find(fd);
    return it == names.end() ? "?" : it->second;
}

} // namespace

namespace w16::kernel {

int MakeTemporaryFile(std::string& path) {
    path += ".XXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    {
        std::lock_guard guard(recordLock);
        names[fd] = BaseName(path);
    }
    Record("make " + BaseName(path));
    return fd;
}

bool WriteWhole(int fd, const std::string& data) {
    Record("write " + NameOf(fd));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // a full disk, or past the file-size limit
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WritePieces(int fd, const std::vector<std::string_view>& pieces) {
    Record("write " + NameOf(fd));
    // Gathered into writes of up to IOV_MAX pieces and RunBytes; a short write goes on where it
    // stopped. Every RunBytes written is handed to the disk at once, so the sync that follows
    // finds a large file mostly on its way there (a 23 MB profile: ~25 ms against ~33).
    constexpr size_t RunBytes = size_t{4} << 20;
    size_t next = 0, taken = 0; // the piece, and how much of it earlier writes took
    off_t written = 0, sent = 0;
    std::vector<iovec> batch;
    while (next < pieces.size()) {
        batch.clear();
        size_t bytes = 0;
        for (; next < pieces.size() && batch.size() < IOV_MAX && bytes < RunBytes; ++next) {
            size_t length = std::min(pieces[next].size() - taken, RunBytes - bytes);
            if (length > 0)
                batch.push_back({const_cast<char*>(pieces[next].data() + taken), length});
            bytes += length;
            taken += length;
            if (taken < pieces[next].size()) break; // the rest of it starts the next write
            taken = 0;
        }
        size_t first = 0;
        while (first < batch.size()) {
            ssize_t n = writev(fd, batch.data() + first, static_cast<int>(batch.size() - first));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false; // a full disk, or past the file-size limit
            size_t done = static_cast<size_t>(n);
            while (first < batch.size() && done >= batch[first].iov_len)
                done -= batch[first++].iov_len;
            if (first < batch.size()) {
                batch[first].iov_base = static_cast<char*>(batch[first].iov_base) + done;
                batch[first].iov_len -= done;
            }
        }
        written += static_cast<off_t>(bytes);
        // Only a start: where it cannot start (not every file system can), the sync does it all.
        if (written - sent >= static_cast<off_t>(RunBytes)) {
            sync_file_range(fd, sent, written - sent, SYNC_FILE_RANGE_WRITE);
            sent = written;
        }
    }
    return true;
}

bool SyncFile(int fd) {
    Record("sync " + NameOf(fd));
    return fsync(fd) == 0;
}

bool CloseFile(int fd) {
    Record("close " + NameOf(fd));
    {
        std::lock_guard guard(recordLock);
        names.erase(fd);
    }
    bool closed = close(fd) == 0 || errno == EINTR;
    if (closed && CloseIsToFail()) {
        errno = EIO; // as a network file system says when the data did not get there
        return false;
    }
    return closed;
}

bool RenameFile(const std::string& from, const std::string& to) {
    Record("rename " + BaseName(from) + " " + BaseName(to));
    return rename(from.c_str(), to.c_str()) == 0;
}

void SyncFolder(const std::string& folder) {
    Record("sync folder");
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace w16::kernel

void W16RecordFileCalls(BOOL on) {
    std::lock_guard guard(recordLock);
    recording = on != FALSE;
    recorded.clear();
}

const char* W16RecordedFileCalls(void) {
    static std::string copy;
    std::lock_guard guard(recordLock);
    copy = recorded;
    return copy.c_str();
}
