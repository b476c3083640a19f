// Files: OpenFile with the search for bare names, and the _l calls over file descriptors. No
// buffering here: what _lwrite accepted is in the kernel when it returns.
#include "w16/kernel/internal.h"
#include "w16/kernel/kernel.h"
#include "w16/testing.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Why the last failed file call of this thread failed, in the system's words.
thread_local std::string lastError;

void Failed(int error) {
    lastError = std::strerror(error);
}

std::atomic<int> closesToFail{0};

std::mutex programFolderLock;
std::string programFolder; // empty: not set, use /proc/self/exe

std::mutex filesLock;
std::vector<int> fileTable; // HFILE n is fileTable[n - 1]; -1 is a free slot

HFILE AddFile(int fd) {
    std::lock_guard guard(filesLock);
    for (size_t i = 0; i < fileTable.size(); ++i) {
        if (fileTable[i] < 0) {
            fileTable[i] = fd;
            return static_cast<HFILE>(i + 1);
        }
    }
    if (fileTable.size() >= SHRT_MAX) return HFILE_ERROR;
    fileTable.push_back(fd);
    return static_cast<HFILE>(fileTable.size());
}

int FdOf(HFILE file) {
    std::lock_guard guard(filesLock);
    if (file < 1 || static_cast<size_t>(file) > fileTable.size()) return -1;
    return fileTable[file - 1];
}

// Frees the handle and closes its descriptor: 0, or the error the close reported.
int Release(HFILE file) {
    int fd;
    {
        std::lock_guard guard(filesLock);
        if (file < 1 || static_cast<size_t>(file) > fileTable.size() || fileTable[file - 1] < 0)
            return EBADF;
        fd = fileTable[file - 1];
        fileTable[file - 1] = -1;
    }
    // Linux frees the descriptor even when close reports an error; never close it twice.
    if (close(fd) == 0 || errno == EINTR) return 0;
    return errno;
}

// The DOS error number OFSTRUCT.nErrCode carries.
WORD DosError(int error) {
    switch (error) {
    case ENOENT:
        return 2; // file not found
    case ENOTDIR:
    case ENAMETOOLONG:
        return 3; // path not found
    case EMFILE:
    case ENFILE:
        return 4; // too many open files
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return 5; // access denied
    default:
        return 31; // general failure
    }
}

std::string CurrentFolder() {
    std::vector<char> buffer(PATH_MAX);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string Join(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// What a path that is no file to write to is, in words; null for a regular file or a
// character device (/dev/null, a terminal), which a user names on purpose.
const char* NotAFile(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(mode)) return "It is a named pipe, not a file";
    if (S_ISSOCK(mode)) return "It is a socket, not a file";
    if (S_ISBLK(mode)) return "It is a block device, not a file";
    return nullptr;
}

// Opens one path without ever waiting (a named pipe with no writer would hold a plain open for
// good), and only a file or a character device. Returns the fd, or -1 with errno set and, for
// a path that is there but of another kind, `refusal` in words.
int OpenPath(const std::string& path, int flags, std::string& refusal) {
    int fd;
    do
        fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info {};
    const char* kind = fstat(fd, &info) == 0 ? NotAFile(info.st_mode) : std::strerror(errno);
    if (kind) {
        close(fd);
        refusal = kind;
        errno = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
        return -1;
    }
    // A file waits for nothing anyway; a device keeps O_NONBLOCK, so a write to a terminal
    // that does not drain fails instead of holding the program.
    if (S_ISREG(info.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int OpenFlags(UINT style) {
    int access = O_RDONLY;
    if (style & OF_READWRITE)
        access = O_RDWR;
    else if (style & OF_WRITE)
        access = O_WRONLY;
    if (style & OF_CREATE) return (access == O_RDONLY ? O_RDWR : access) | O_CREAT | O_TRUNC;
    return access;
}

// Where a name is looked for: a path as given; a bare name in the current folder, the
// program's folder, then its data folder. A bare name to create is made in the current folder.
std::vector<std::string> Candidates(LPCSTR name, UINT style) {
    std::string current = CurrentFolder();
    if (std::strchr(name, '/')) return {name[0] == '/' ? std::string(name) : Join(current, name)};
    if (style & OF_CREATE) return {Join(current, name)};
    std::string program = w16::kernel::ProgramFolder();
    return {Join(current, name), Join(program, name), Join(program + "/../share/w16", name)};
}

void CopyPathName(OFSTRUCT* of, const std::string& path) {
    size_t length = path.size() < OFS_MAXPATHNAME - 1 ? path.size() : OFS_MAXPATHNAME - 1;
    std::memcpy(of->szPathName, path.data(), length);
    of->szPathName[length] = '\0';
}

} // namespace

namespace w16::kernel {

std::string ProgramFolder() {
    {
        std::lock_guard guard(programFolderLock);
        if (!programFolder.empty()) return programFolder;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return CurrentFolder();
    std::string exe(buffer.data(), static_cast<size_t>(length));
    size_t slash = exe.rfind('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

} // namespace w16::kernel

void W16SetProgramFolder(const char* path) {
    std::lock_guard guard(programFolderLock);
    programFolder = path ? path : "";
}

HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style) {
    OFSTRUCT scratch{};
    if (!of) of = &scratch;
    std::memset(of, 0, sizeof *of);
    of->cBytes = sizeof *of;
    of->fFixedDisk = 1;
    if (!name || !*name) {
        of->nErrCode = DosError(ENOENT);
        Failed(ENOENT);
        return HFILE_ERROR;
    }
    int flags = OpenFlags(style);
    int firstError = 0; // the first failure other than "not there", if any
    std::string firstText;
    for (const std::string& path : Candidates(name, style)) {
        std::string refusal;
        int fd = OpenPath(path, flags, refusal);
        if (fd < 0) {
            if (errno != ENOENT && firstError == 0) {
                firstError = errno;
                firstText = refusal.empty() ? std::strerror(errno) : refusal;
            }
            continue;
        }
        CopyPathName(of, path);
        HFILE file = AddFile(fd);
        if (file == HFILE_ERROR) {
            close(fd);
            of->nErrCode = DosError(EMFILE);
            Failed(EMFILE);
            return HFILE_ERROR;
        }
        if (style & OF_EXIST) Release(file); // found; the number is the answer, not an open file
        return file;
    }
    of->nErrCode = DosError(firstError ? firstError : ENOENT);
    lastError = firstError ? firstText : std::strerror(ENOENT);
    return HFILE_ERROR;
}

UINT _lread(HFILE file, void* buffer, UINT count) {
    int fd = FdOf(file);
    if (fd < 0 || (!buffer && count > 0)) {
        Failed(EBADF);
        return static_cast<UINT>(-1);
    }
    UINT done = 0;
    while (done < count) {
        ssize_t n = read(fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Failed(errno);
            return static_cast<UINT>(-1);
        }
        if (n == 0) break; // end of file
        done = static_cast<UINT>(done + n);
    }
    return done;
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
    int fd = FdOf(file);
    if (fd < 0 || (!buffer && count > 0)) {
        Failed(EBADF);
        return static_cast<UINT>(-1);
    }
    if (count == 0) {
        // The old convention: a write of nothing sets the file's end at the current position.
        off_t position = lseek(fd, 0, SEEK_CUR);
        if (position < 0 || ftruncate(fd, position) != 0) {
            Failed(errno);
            return static_cast<UINT>(-1);
        }
        return 0;
    }
    UINT done = 0;
    while (done < count) {
        ssize_t n = write(fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { // a full disk, for one: the caller must know
            Failed(n < 0 ? errno : ENOSPC);
            return static_cast<UINT>(-1);
        }
        done = static_cast<UINT>(done + n);
    }
    return done;
}

int64_t _llseek64(HFILE file, int64_t offset, int origin) {
    int fd = FdOf(file);
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fd < 0 || origin < 0 || origin > 2) {
        Failed(fd < 0 ? EBADF : EINVAL);
        return -1;
    }
    off_t position = lseek(fd, static_cast<off_t>(offset), whence[origin]);
    if (position < 0) {
        Failed(errno);
        return -1;
    }
    return static_cast<int64_t>(position);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    int64_t position = _llseek64(file, offset, origin);
    if (position > INT32_MAX) {
        Failed(EOVERFLOW);
        return -1;
    }
    return static_cast<LONG>(position);
}

bool w16::kernel::CloseIsToFail() {
    for (int left = closesToFail; left > 0;)
        if (closesToFail.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

HFILE _lclose(HFILE file) {
    int error = Release(file);
    if (error == 0 && w16::kernel::CloseIsToFail())
        error = EIO; // what a network file system says when the data did not get there
    if (error == 0) return 0;
    Failed(error);
    return HFILE_ERROR;
}

LPCSTR W16FileErrorText(void) {
    return lastError.c_str();
}

void W16FailCloses(int count) {
    closesToFail = count > 0 ? count : 0;
}
