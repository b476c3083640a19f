// The dump tools run vexlo's own code: the session block, LogAddText and its save. A private
// profile names a capture file as the log file, and the log saves into it as vexlo saves: at
// its limit of 16000 lines (then it clears itself and starts again with a marker line), and
// once more at the end. A writer process copies what the log has saved to standard output,
// each line ended by LF instead of CR LF, while the log goes on; the writer gives back the
// capture file's pages as it copies them, and the file is emptied now and then when the writer
// has caught up, so that memory and the file stay small however long the output is, and no
// line is dropped or reordered. Only the marker lines are left out, since
// the tools print nothing but the lines that the run adds.
#include "tools/dumpcommon/dumplog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "atoms/atoms.h"
#include "log/log.h"
#include "tools/dumpcommon/dumpcommon.h"
#include "tools/toolio/toolio.h"
#include "w16/testing.h"

namespace fs = std::filesystem;

// ---- Standard output, buffered here and checked at every write; the writer's alone.

static char OutBuffer[64 * 1024];
static size_t OutUsed = 0;
static int OutError = 0; // the errno of the first failed write

static int OutFlush(void) {
    if (OutError == 0 && OutUsed > 0 && !ToolWriteAll(1, OutBuffer, OutUsed)) OutError = errno;
    OutUsed = 0;
    return OutError == 0;
}

// One line of at most a log line's length, and its LF.
static void OutPutLine(const char* text, size_t size) {
    if (OutUsed + size + 1 > sizeof OutBuffer && !OutFlush()) return;
    memcpy(OutBuffer + OutUsed, text, size);
    OutBuffer[OutUsed + size] = '\n';
    OutUsed += size + 1;
}

// ---- The private folder, for the profile (and the capture file where it cannot be in memory).

static std::string Folder;

static void RemoveFolder(void) {
    if (Folder.empty()) return;
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
    Folder.clear();
}

// A helper process makes the private folder and, once this process has ended, however it
// ends (a signal, SIGKILL included), removes it: made by the helper, the folder never exists
// without somebody to remove it. The helper holds nothing of ours open but its end of a pipe,
// and it leaves the session so that a signal to the terminal's process group leaves it alone.
// It is made before any other thread, so that the copy of this process that it is can do
// anything.
static int MakeFolder(const char* program, std::string& error) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + program + ".XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back(0);
    int life[2], told[2];
    if (pipe2(life, O_CLOEXEC) != 0) {
        error = std::string("cannot start the helper of the private folder: ") + strerror(errno);
        return 0;
    }
    if (pipe2(told, O_CLOEXEC) != 0) {
        error = std::string("cannot start the helper of the private folder: ") + strerror(errno);
        close(life[0]);
        close(life[1]);
        return 0;
    }
    pid_t child = fork();
    if (child == 0) {
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            signal(sig, SIG_IGN);
        int made = mkdtemp(folder.data()) != nullptr ? 0 : errno;
        // The answer: the error (0 when made), then the folder's name, as long as the pattern.
        ToolWriteAll(told[1], (const char*)&made, sizeof made);
        ToolWriteAll(told[1], folder.data(), folder.size());
        if (made != 0) _exit(0);
        int null = open("/dev/null", O_RDWR);
        dup2(life[0], 3);
        for (int fd = 0; fd < 3; fd++)
            dup2(null, fd);
        close_range(4, ~0U, 0);
        char byte;
        while (read(3, &byte, 1) < 0 && errno == EINTR) {
        }
        std::error_code ignored;
        fs::remove_all(folder.data(), ignored);
        _exit(0);
    }
    close(life[0]); // the write end stays open until this process ends
    close(told[1]);
    int made = -1;
    std::string answer;
    char piece[256];
    ssize_t n;
    while (child > 0 && (n = read(told[0], piece, sizeof piece)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(piece, (size_t)n);
    }
    close(told[0]);
    bool heard = answer.size() == sizeof made + folder.size();
    if (heard) memcpy(&made, answer.data(), sizeof made);
    if (!heard || made != 0) {
        close(life[1]);
        error = "cannot make a private folder from " + pattern + ": " +
                (heard ? strerror(made) : "its helper did not start");
        return 0;
    }
    Folder = answer.c_str() + sizeof made; // the name, up to its zero
    return 1;
}

// ---- The capture file and the writer.

static std::string CapturePath;
static int CaptureFd = -1;

// The capture file: in memory, without a name, when the system has such files (the log opens
// it by its path under /proc/self/fd); otherwise in the private folder.
static int OpenCapture(void) {
    int fd = memfd_create("capture.log", MFD_CLOEXEC);
    if (fd >= 0) {
        CapturePath = "/proc/self/fd/" + std::to_string(fd);
        if (access(CapturePath.c_str(), R_OK | W_OK) == 0) return fd;
        close(fd);
    }
    CapturePath = Folder + "/capture.log";
    return open(CapturePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// The writer is a process of its own, so that this one keeps to one thread (and its locks
// cost nothing). This process tells it, through a pipe, how far the log has saved the capture
// file; it copies that far to standard output while the log goes on, and answers how far it
// got. Both count bytes within a generation of the file: this process empties the file only
// when the writer has taken all of it, and a new generation starts from the file's start.
struct WriterOrder {
    uint64_t generation;
    uint64_t published; // the bytes of the capture file the log has saved
    int32_t release;    // 0 while the input is being checked: nothing goes out yet
    int32_t spare;
};
struct WriterAnswer {
    uint64_t generation;
    uint64_t taken;     // the bytes copied out
    int32_t failed;     // the output failed or the file could not be read: no more is taken
    int32_t last;       // the writer's last answer, once this process has closed its orders
    int32_t outError;   // errno of the failed write, or 0
    int32_t readError;  // errno of the failed read of the capture file, or 0
    int32_t linesLost;  // a line where a marker belongs is none, or a save was cut
    int32_t lineNumber; // the log line that the file's next line would hold
};

static pid_t Writer = -1;
static int ToWriter = -1;
static int FromWriter = -1;
static uint64_t Generation = 0;
static uint64_t Published = 0;
static uint64_t Taken = 0;
static WriterAnswer Last{};       // the newest answer
static DumpCheck Check = nullptr; // while the output is held back for the input's check

// The capture file may hold this much that the writer has not taken before the log waits for
// it, so that the file stays small whatever the output's reader does.
#define CAPTURE_BACKLOG (8u << 20)
// The room the writer keeps ready beyond the file's end: more than one save writes (16000
// lines of at most 130 bytes).
#define CAPTURE_AHEAD (4u << 20)
// The file is emptied once the writer has taken all of it and it has grown this long: its
// pages are given back as they are copied, but where they cannot be, this bounds the file.
#define CAPTURE_RECYCLE (64u << 20)

// Its length counts against a limit on the size of files (ulimit -f): under a limit that is
// not well above that length, the file is emptied whenever the writer has caught up.
static uint64_t RecycleLength(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 2 * (rlim_t)CAPTURE_RECYCLE
               ? CAPTURE_RECYCLE
               : 1;
}

// The dated line that a clear of the log writes: "%", 22 "-", date " - " time, 22 "-", "%".
static bool IsMarkerLine(std::string_view line) {
    const std::string_view dashes = "----------------------";
    return line.size() == 65 && line[0] == '%' && line.substr(1, 22) == dashes &&
           line.substr(42, 22) == dashes && line[64] == '%';
}

// The writer's copy of the bytes `from` ... `to` of the capture file (whole lines), without
// the marker lines. A save at the limit writes up to line 15999; the clear behind it puts its
// marker in line 0, which the next save writes first. A line there that is no marker, or a
// piece that ends inside a line, means that a save failed and the log lost lines.
static void CopyCapture(uint64_t from, uint64_t to, WriterAnswer& state, bool& lineZeroIsMarker) {
    uint64_t start = from - from % (uint64_t)sysconf(_SC_PAGESIZE);
    size_t size = (size_t)(to - start);
    void* mapped =
        mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, CaptureFd, (off_t)start);
    if (mapped == MAP_FAILED) {
        state.readError = errno;
        return;
    }
    const char* line = (const char*)mapped + (from - start);
    const char* end = (const char*)mapped + size;
    const char* lf;
    while (OutError == 0 && (lf = (const char*)memchr(line, '\n', (size_t)(end - line)))) {
        const char* textEnd = lf > line && lf[-1] == '\r' ? lf - 1 : lf;
        if (state.lineNumber == 0 && lineZeroIsMarker) {
            if (!IsMarkerLine(std::string_view(line, (size_t)(textEnd - line))))
                state.linesLost = 1;
        } else {
            OutPutLine(line, (size_t)(textEnd - line));
        }
        if (++state.lineNumber == LOG_LINES) {
            state.lineNumber = 0;
            lineZeroIsMarker = true;
        }
        line = lf + 1;
    }
    if (line != end && OutError == 0) state.linesLost = 1;
    munmap(mapped, size);
}

// Reads exactly `size` bytes; false at the end of the pipe or on an error.
static bool ReadWhole(int fd, void* out, size_t size) {
    char* into = (char*)out;
    while (size > 0) {
        ssize_t n = read(fd, into, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= (size_t)n;
    }
    return true;
}

// The capture file's pages are the writer's business, so that the log's saves only copy bytes:
// the writer gives back the pages it has copied out and has pages ready where the log writes
// next, beyond the file's end (which stays where the log put it). Where the file system cannot
// do either, the file simply takes and frees its pages itself.
struct CapturePages {
    uint64_t freedTo = 0; // the pages before this are given back
    uint64_t readyTo = 0; // the pages from the file's end up to this are there
};

static void TendPages(CapturePages& pages, uint64_t taken, uint64_t published) {
    uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    uint64_t copied = taken - taken % page; // a page the log still writes into stays
    if (copied > pages.freedTo &&
        fallocate(CaptureFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)pages.freedTo,
                  (off_t)(copied - pages.freedTo)) == 0)
        pages.freedTo = copied;
    if (published + CAPTURE_AHEAD / 2 > pages.readyTo) {
        uint64_t from = std::max(published, pages.readyTo);
        if (fallocate(CaptureFd, FALLOC_FL_KEEP_SIZE, (off_t)from,
                      (off_t)(published + CAPTURE_AHEAD - from)) == 0)
            pages.readyTo = published + CAPTURE_AHEAD;
    }
}

// The writer's life: orders in, lines out, answers back, until this process closes the pipe.
[[noreturn]] static void RunWriter(int orders, int answers) {
    WriterAnswer state{};
    bool lineZeroIsMarker = false;
    CapturePages pages;
    TendPages(pages, 0, 0);
    WriterOrder order;
    while (ReadWhole(orders, &order, sizeof order)) {
        if (order.generation != state.generation) {
            state.generation = order.generation;
            state.taken = 0;
            pages = CapturePages{}; // the file was emptied: every page went with it
        }
        if (order.release && !state.failed && order.published > state.taken) {
            CopyCapture(state.taken, order.published, state, lineZeroIsMarker);
            state.taken = order.published;
            state.failed = OutError != 0 || state.readError != 0;
        }
        TendPages(pages, state.taken, order.published);
        if (!ToolWriteAll(answers, (const char*)&state, sizeof state)) _exit(1);
    }
    OutFlush();
    state.outError = OutError;
    state.failed = state.failed || OutError != 0;
    state.last = 1;
    ToolWriteAll(answers, (const char*)&state, sizeof state);
    _exit(0);
}

// Started before w16, so that the writer is a small copy of this process with nothing of w16.
static int StartWriter(void) {
    int orders[2], answers[2];
    if (pipe2(orders, O_CLOEXEC) != 0) return 0;
    if (pipe2(answers, O_CLOEXEC) != 0) {
        close(orders[0]);
        close(orders[1]);
        return 0;
    }
    Writer = fork();
    if (Writer == 0) {
        close(orders[1]);
        close(answers[0]);
        RunWriter(orders[0], answers[1]);
    }
    close(orders[0]);
    close(answers[1]);
    if (Writer < 0) {
        close(orders[1]);
        close(answers[0]);
        return 0;
    }
    ToWriter = orders[1];
    FromWriter = answers[0];
    return 1;
}

// What HearWriter waits for.
enum Hearing { HEAR_WHAT_IS_THERE, HEAR_ALL_TAKEN, HEAR_THE_LAST };

// Takes the writer's answers until `until`. Result false when the writer is gone (it then
// counts as failed).
static bool HearWriter(Hearing until) {
    for (;;) {
        struct pollfd ready = {FromWriter, POLLIN, 0};
        int n = poll(&ready, 1, until == HEAR_WHAT_IS_THERE ? 0 : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return true;
        WriterAnswer answer;
        if (n < 0 || !ReadWhole(FromWriter, &answer, sizeof answer)) {
            Last.failed = 1;
            return false;
        }
        Last = answer;
        if (answer.generation == Generation) Taken = answer.taken;
        if (answer.last || (until == HEAR_ALL_TAKEN && (Taken == Published || answer.failed)))
            return true;
    }
}

void DumpLogHold(DumpCheck check) {
    Check = check;
}

// Asks the check, if the output is held: result false when the input is not sound.
static bool Checked(bool wait) {
    if (Check == nullptr) return true;
    int found = Check(wait);
    if (found > 0) Check = nullptr;
    return found >= 0;
}

static int Order(uint64_t published) {
    WriterOrder order{Generation, published, Check == nullptr ? 1 : 0, 0};
    if (!ToolWriteAll(ToWriter, (const char*)&order, sizeof order)) return 0;
    Published = published;
    return 1;
}

int DumpLogTake(const char* program) {
    off_t size = lseek(CaptureFd, 0, SEEK_END); // what the log has saved so far
    if (size < 0) {
        fprintf(stderr, "%s: cannot read %s: %s\n", program, CapturePath.c_str(), strerror(errno));
        return 0;
    }
    bool full = (uint64_t)size - Taken > CAPTURE_BACKLOG;
    if (Check != nullptr) {
        if (!Checked(full)) return 0;
        // Released now: the writer takes what was held back.
        if (Check == nullptr && Published > Taken && !Order(Published)) return 0;
    }
    if ((uint64_t)size > Published && !Order((uint64_t)size)) return 0;
    if (Check == nullptr && Taken != Published)
        HearWriter(full ? HEAR_ALL_TAKEN : HEAR_WHAT_IS_THERE);
    if (Last.failed) return 0;
    // The log saves only inside this process's calls, and the writer has taken all there is.
    static const uint64_t recycle = RecycleLength();
    if (Taken == Published && Published >= recycle) {
        if (ftruncate(CaptureFd, 0) != 0) {
            fprintf(stderr, "%s: cannot empty %s: %s\n", program, CapturePath.c_str(),
                    strerror(errno));
            return 0;
        }
        Generation++;
        Published = Taken = 0;
    }
    return 1;
}

// Closes the orders and takes the writer's last answer; it has written everything by then.
static void EndWriter(void) {
    if (Writer <= 0) return;
    close(ToWriter);
    ToWriter = -1;
    while (!Last.last && HearWriter(HEAR_THE_LAST)) {
    }
    close(FromWriter);
    FromWriter = -1;
    while (waitpid(Writer, nullptr, 0) < 0 && errno == EINTR) {
    }
    Writer = -1;
}

// ---- The log.

static void StopLog(void) {
    EndWriter();
    if (Session != nullptr) SessionBlockRelease();
    if (MainWindow != 0) DestroyWindow(MainWindow);
    MainWindow = 0;
    if (CaptureFd >= 0) close(CaptureFd);
    CaptureFd = -1;
    RemoveFolder();
}

int DumpLogStart(const char* program, const char* table, std::string& error) {
    if (!MakeFolder(program, error)) return 0;
    CaptureFd = OpenCapture();
    if (CaptureFd < 0 || !StartWriter()) {
        error = std::string("cannot set up the log's capture: ") + strerror(errno);
        StopLog();
        return 0;
    }
    // The log's save writes its file name to the profile: keep the user's own profile out of it.
    setenv("XDG_CONFIG_HOME", Folder.c_str(), 1);
    // ATOMS.BIN is then found in the current folder first, then beside the program.
    AppInstance = W16TestStart("");
    MainWindow = W16TestMainWindow(AppInstance, program, nullptr);
    if (MainWindow == 0 || !SessionBlockCreate() ||
        !WriteProfileString("Vexlo", "logfile", CapturePath.c_str())) {
        error = "cannot set up the log";
        StopLog();
        return 0;
    }
    const char* name = table != nullptr ? table : "ATOMS.BIN";
    if (!AtomTableLoad(name)) {
        // The table is found as vexlo finds it; what was wrong is the file's reason, or its
        // contents.
        OFSTRUCT found;
        bool there = OpenFile(name, &found, OF_EXIST) != HFILE_ERROR;
        error = std::string("cannot load the atom table ") + (there ? found.szPathName : name) +
                ": " + (there ? "not a sound atom table" : W16FileErrorText());
        StopLog();
        return 0;
    }
    return 1;
}

int DumpLogFinish(const char* program, bool whole) {
    if (!Checked(true)) {
        StopLog(); // the writer never wrote a line
        return -1;
    }
    int status = DUMP_EXIT_OK;
    if (whole && !LogSave(MainWindow, 0)) {
        fprintf(stderr, "%s: cannot save the log to %s\n", program, CapturePath.c_str());
        status = DUMP_EXIT_FAILED;
    }
    if (whole && status == DUMP_EXIT_OK && !DumpLogTake(program)) status = DUMP_EXIT_FAILED;
    int firstUnsaved = Session->firstUnsaved;
    StopLog(); // the writer has written everything now
    if (Last.outError != 0) {
        ToolReportOutputError(program, Last.outError);
        return DUMP_EXIT_FAILED;
    }
    if (Last.readError != 0) {
        fprintf(stderr, "%s: cannot read %s: %s\n", program, CapturePath.c_str(),
                strerror(Last.readError));
        return DUMP_EXIT_FAILED;
    }
    if (Last.failed) {
        fprintf(stderr, "%s: the output's writer ended early\n", program);
        return DUMP_EXIT_FAILED;
    }
    if (whole && status == DUMP_EXIT_OK && (Last.linesLost || Last.lineNumber != firstUnsaved)) {
        fprintf(stderr, "%s: the log lost lines at its limit of %d lines\n", program, LOG_LINES);
        return DUMP_EXIT_FAILED;
    }
    return status;
}
