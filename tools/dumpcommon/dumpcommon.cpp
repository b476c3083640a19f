// The dump tools run vexlo's own code: the session block, LogAddText and its save. A private
// profile names a capture file as the log file, and the log saves into it as vexlo saves: at
// its limit of 16000 lines (then it clears itself and starts again with a marker line), and
// once more at the end. After every record whatever the log has saved is copied to standard
// output, each line ended by LF instead of CR LF, and the capture file is emptied, so that
// memory and the file stay small however long the output is and no line is dropped or
// reordered. Only the marker lines are left out, since the tools print nothing but the lines
// that the run adds.
#include "tools/dumpcommon/dumpcommon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "atoms/atoms.h"
#include "log/log.h"
#include "tools/toolio/toolio.h"
#include "w16/testing.h"

namespace fs = std::filesystem;

// ---- Standard output, buffered here and checked at every write.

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

// ---- The private folder: the profile and the capture file.

static std::string Folder;
static std::string CapturePath;

static void RemoveFolder(void) {
    if (Folder.empty()) return;
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
    Folder.clear();
}

// A helper process waits for this one to end, however it ends (a signal, SIGKILL included),
// and then removes the folder. It holds nothing of ours open but its end of a pipe, and it
// leaves the session so that a signal to the terminal's process group leaves it alone.
static void StartSweeper(const std::string& folder) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return; // the folder is still removed on every own end
    pid_t child = fork();
    if (child == 0) {
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            signal(sig, SIG_IGN);
        int null = open("/dev/null", O_RDWR);
        dup2(ends[0], 3);
        for (int fd = 0; fd < 3; fd++)
            dup2(null, fd);
        close_range(4, ~0U, 0);
        char byte;
        while (read(3, &byte, 1) < 0 && errno == EINTR) {
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        _exit(0);
    }
    close(ends[0]); // the write end stays open until this process ends
}

static int MakeFolder(const char* program) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + program + ".XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back(0);
    if (mkdtemp(folder.data()) == nullptr) {
        fprintf(stderr, "%s: cannot make a private folder from %s: %s\n", program, pattern.c_str(),
                strerror(errno));
        return 0;
    }
    Folder = folder.data();
    StartSweeper(Folder);
    return 1;
}

// ---- The log, and what it saves.

static int CaptureFd = -1;    // the capture file, as the tool reads and empties it
static int CaptureNext = 0;   // the log line that the capture file's next line holds
static bool LineZeroIsMarker; // once the log has been cleared, its line 0 is the marker

static void StopLog(void) {
    if (Session != nullptr) SessionBlockRelease();
    if (MainWindow != 0) DestroyWindow(MainWindow);
    MainWindow = 0;
    if (CaptureFd >= 0) close(CaptureFd);
    CaptureFd = -1;
    RemoveFolder();
}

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

// w16 with a main window and the session block, the profile's log file the capture file.
static int StartLog(const char* program) {
    if (!MakeFolder(program)) return 0;
    // The log's save writes its file name to the profile: keep the user's own profile out of it.
    setenv("XDG_CONFIG_HOME", Folder.c_str(), 1);
    // ATOMS.BIN is then found in the current folder first, then beside the program.
    AppInstance = W16TestStart("");
    MainWindow = W16TestMainWindow(AppInstance, program, nullptr);
    CaptureFd = OpenCapture();
    if (MainWindow == 0 || !SessionBlockCreate() || CaptureFd < 0 ||
        !WriteProfileString("Vexlo", "logfile", CapturePath.c_str())) {
        fprintf(stderr, "%s: cannot set up the log\n", program);
        StopLog();
        return 0;
    }
    CaptureNext = 0;
    LineZeroIsMarker = false;
    return 1;
}

static int LoadTable(const char* program, const char* file) {
    const char* name = file != nullptr ? file : "ATOMS.BIN";
    if (AtomTableLoad(name)) return 1;
    fprintf(stderr, "%s: cannot load the atom table %s\n", program, name);
    return 0;
}

// The dated line that a clear of the log writes: "%", 22 "-", date " - " time, 22 "-", "%".
static bool IsMarkerLine(std::string_view line) {
    const std::string_view dashes = "----------------------";
    return line.size() == 65 && line[0] == '%' && line.substr(1, 22) == dashes &&
           line.substr(42, 22) == dashes && line[64] == '%';
}

// Copies the `size` bytes of the capture file to standard output, line by line, leaving out
// the marker lines. A save at the limit writes up to line 15999; the clear behind it puts its
// marker in line 0, which the next save writes first. Result 0 when a line there is no
// marker, or the file ends inside a line: a save failed, and the log lost lines; -1 when the
// file cannot be read.
static int CopyCapture(const char* program, off_t size) {
    void* mapped = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED | MAP_POPULATE, CaptureFd, 0);
    if (mapped == MAP_FAILED) {
        fprintf(stderr, "%s: cannot read %s: %s\n", program, CapturePath.c_str(), strerror(errno));
        return -1;
    }
    bool whole = true;
    const char* line = (const char*)mapped;
    const char* end = line + size;
    const char* lf;
    while (OutError == 0 && (lf = (const char*)memchr(line, '\n', (size_t)(end - line)))) {
        const char* textEnd = lf > line && lf[-1] == '\r' ? lf - 1 : lf;
        if (CaptureNext == 0 && LineZeroIsMarker)
            whole = whole && IsMarkerLine(std::string_view(line, (size_t)(textEnd - line)));
        else
            OutPutLine(line, (size_t)(textEnd - line));
        if (++CaptureNext == LOG_LINES) {
            CaptureNext = 0;
            LineZeroIsMarker = true;
        }
        line = lf + 1;
    }
    munmap(mapped, (size_t)size);
    return whole && (line == end || OutError != 0);
}

// Copies what the log has saved since the last call to standard output and empties the
// capture file. The log's first unsaved line must be the one after the last line taken;
// otherwise a save failed and the log lost lines.
static int TakeSaved(const char* program) {
    struct stat st;
    if (fstat(CaptureFd, &st) != 0) {
        fprintf(stderr, "%s: cannot read %s: %s\n", program, CapturePath.c_str(), strerror(errno));
        return 0;
    }
    int whole = 1;
    if (st.st_size > 0) {
        whole = CopyCapture(program, st.st_size);
        if (whole < 0) return 0;
        if (ftruncate(CaptureFd, 0) != 0) {
            fprintf(stderr, "%s: cannot empty %s: %s\n", program, CapturePath.c_str(),
                    strerror(errno));
            return 0;
        }
    }
    if (OutError != 0) return 0;
    if (!whole || CaptureNext != Session->firstUnsaved) {
        fprintf(stderr, "%s: the log lost lines at its limit of %d lines\n", program, LOG_LINES);
        return 0;
    }
    return 1;
}

// The last save, and what it wrote.
static int TakeTheRest(const char* program) {
    if (!LogSave(MainWindow, 0)) {
        fprintf(stderr, "%s: cannot save the log to %s\n", program, CapturePath.c_str());
        return 0;
    }
    return TakeSaved(program);
}

// ---- The run.

static int Failed(const char* program, const DumpFault& fault) {
    fprintf(stderr, "%s: %s\n", program, fault.message.c_str());
    return fault.status;
}

int DumpList(const char* program, const DumpOptions& options, DumpFormat& format) {
    ToolIgnoreBrokenPipe();
    DumpInput input;
    DumpFault fault;
    if (!input.Open(options.file, fault)) return Failed(program, fault);
    int read;
    while ((read = format.Read(input, fault)) > 0) {
    }
    if (read < 0) return Failed(program, fault);
    if (!input.Rewind(fault)) return Failed(program, fault);

    if (!StartLog(program)) return DUMP_EXIT_FAILED;
    if (!LoadTable(program, options.table)) {
        StopLog();
        return DUMP_EXIT_FAILED;
    }
    format.Prepare();
    int status = DUMP_EXIT_OK;
    while (status == DUMP_EXIT_OK && (read = format.Read(input, fault)) > 0) {
        format.Show();
        if (!TakeSaved(program)) status = DUMP_EXIT_FAILED;
    }
    // The input changed between the two readings.
    if (status == DUMP_EXIT_OK && read < 0) status = Failed(program, fault);
    if (status == DUMP_EXIT_OK && !TakeTheRest(program)) status = DUMP_EXIT_FAILED;
    if (!OutFlush()) {
        ToolReportOutputError(program, OutError);
        status = DUMP_EXIT_FAILED;
    }
    StopLog();
    return status;
}

// ---- The command line.

int DumpParseOptions(int argc, char** argv, const std::vector<std::string>& known,
                     const char* usage, DumpOptions& options, int& status) {
    const char* program = argv[0];
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            ToolIgnoreBrokenPipe();
            status = ToolPrint(program, usage) ? DUMP_EXIT_OK : DUMP_EXIT_FAILED;
            return 0;
        }
        status = DUMP_EXIT_USAGE;
        if (arg == "--table" || arg.rfind("--table=", 0) == 0) {
            if (arg == "--table" && i + 1 >= argc) {
                fprintf(stderr, "%s: --table needs a file name\n", program);
                return 0;
            }
            options.table = arg == "--table" ? argv[++i] : argv[i] + strlen("--table=");
            continue;
        }
        bool isSwitch = false;
        for (const std::string& name : known)
            isSwitch = isSwitch || arg == name;
        if (isSwitch) {
            options.switches.push_back(arg);
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "%s: unknown option %s (try --help)\n", program, arg.c_str());
            return 0;
        }
        if (options.file != nullptr) {
            fprintf(stderr, "%s: only one input file, not %s and %s\n", program, options.file,
                    argv[i]);
            return 0;
        }
        options.file = argv[i];
    }
    status = DUMP_EXIT_OK;
    return 1;
}

bool DumpHasSwitch(const DumpOptions& options, const char* name) {
    for (const std::string& s : options.switches) {
        if (s == name) return true;
    }
    return false;
}
