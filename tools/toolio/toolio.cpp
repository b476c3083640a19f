// Files and output of the command-line tools.
#include "tools/toolio/toolio.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps the POSIX file calls so that a failed read or write ends as a result of 0 with its reason.
// Reads and writes loop over short transfers and interrupted calls; ToolReadFile builds on
// ToolReadStart, and ToolWriteFile and ToolPrint on ToolWriteAll. errno is fragile, so it is saved
// or turned into text before close or another call can replace it.
std::string ToolReason(int error) {
    return strerror(error);
}

int ToolReadStart(const char* path, size_t limit, std::string& data, std::string& error) {
    bool standardInput = path == nullptr || strcmp(path, "-") == 0;
    int fd = standardInput ? 0 : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = ToolReason(errno);
        return 0;
    }
    data.clear();
    char chunk[65536];
    int ok = 1;
    for (;;) {
        // With a limit of 100000 the first read asks for 65536 bytes and, if it gets them, the
        // next for 34464. A limit of 0 succeeds without reading.
        size_t want = limit - data.size();
        if (want == 0) break;
        ssize_t n = read(fd, chunk, want < sizeof chunk ? want : sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = ToolReason(errno);
            ok = 0;
            break;
        }
        if (n == 0) break;
        data.append(chunk, (size_t)n);
    }
    if (!standardInput) close(fd);
    return ok;
}

int ToolReadFile(const char* path, size_t limit, std::string& data, std::string& error) {
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    if (!ToolReadStart(path, limit + 1, data, error)) return 0;
    if (data.size() <= limit) return 1;
    error = "more than " + std::to_string(limit) + " bytes";
    return 0;
}

int ToolWriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, and trying again could loop for ever.
            if (n == 0) errno = EIO;
            return 0;
        }
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

int ToolWriteFile(const char* path, const std::string& data, std::string& error) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = ToolReason(errno);
        return 0;
    }
    int written = ToolWriteAll(fd, data.data(), data.size());
    int failure = written ? 0 : errno;
    // Some file systems report a failed write only at close; an earlier write error keeps its own
    // reason.
    if (close(fd) != 0 && written) {
        written = 0;
        failure = errno;
    }
    if (written) return 1;
    error = ToolReason(failure);
    struct stat st;
    // lstat does not follow a symbolic link, so a link is left in place.
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
    return 0;
}

void ToolIgnoreBrokenPipe(void) {
    signal(SIGPIPE, SIG_IGN);
}

void ToolReportOutputError(const char* program, int error) {
    if (error == EPIPE) return;
    fprintf(stderr, "%s: cannot write the output: %s\n", program, ToolReason(error).c_str());
}

int ToolPrint(const char* program, const std::string& text) {
    if (ToolWriteAll(1, text.data(), text.size())) return 1;
    ToolReportOutputError(program, errno);
    return 0;
}
