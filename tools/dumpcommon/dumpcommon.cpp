// The run of a dump tool over its input, and its command line.
#include "tools/dumpcommon/dumpcommon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/dumpcommon/dumplog.h"
#include "tools/toolio/toolio.h"

// ---- The run.

static int Failed(const char* program, const DumpFault& fault) {
    fprintf(stderr, "%s: %s\n", program, fault.message.c_str());
    return fault.status;
}

// The check of a file that can be read twice runs in a process of its own, over its own
// opening of the file, while the listing goes on; its answer is the fault it found, if any.
static pid_t Checker = -1;
static int CheckAnswer = -1;
static DumpFault CheckFault;

static int StartCheck(const DumpInput& input, DumpFormat& format, DumpFault& fault) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fault = {1, std::string("cannot check the input: ") + strerror(errno)};
        return 0;
    }
    Checker = fork();
    if (Checker == 0) {
        close(ends[0]);
        DumpInput own;
        DumpFault found;
        int read = own.OpenAgain(input, found) ? 1 : -1;
        while (read > 0)
            read = format.Read(own, found);
        std::string answer = std::to_string(read < 0 ? found.status : 0) + " " + found.message;
        ToolWriteAll(ends[1], answer.data(), answer.size());
        _exit(0);
    }
    close(ends[1]);
    if (Checker < 0) {
        close(ends[0]);
        fault = {1, std::string("cannot check the input: ") + strerror(errno)};
        return 0;
    }
    CheckAnswer = ends[0];
    return 1;
}

// The check's answer, once it is there (or, `wait`, once it comes): 1 the input is sound;
// 0 no answer yet; -1 with CheckFault set.
static int CheckFound = 0; // the answer, once heard

static int HearCheck(bool wait) {
    if (CheckFound != 0) return CheckFound;
    struct pollfd ready = {CheckAnswer, POLLIN, 0};
    int n;
    while ((n = poll(&ready, 1, wait ? -1 : 0)) < 0 && errno == EINTR) {
    }
    if (n == 0) return 0;
    std::string answer;
    char piece[4096];
    ssize_t got;
    while ((got = read(CheckAnswer, piece, sizeof piece)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        answer.append(piece, (size_t)got);
    }
    close(CheckAnswer);
    CheckAnswer = -1;
    while (waitpid(Checker, nullptr, 0) < 0 && errno == EINTR) {
    }
    Checker = -1;
    size_t blank = answer.find(' ');
    int status = blank == std::string::npos ? -1 : atoi(answer.c_str());
    if (status == 0) return CheckFound = 1;
    CheckFault = status > 0 ? DumpFault{status, answer.substr(blank + 1)}
                            : DumpFault{DUMP_EXIT_FAILED, "the input's check ended early"};
    return CheckFound = -1;
}

int DumpList(const char* program, const DumpOptions& options, DumpFormat& format) {
    ToolIgnoreBrokenPipe();
    DumpInput input;
    DumpFault fault;
    if (!input.Open(options.file, fault)) return Failed(program, fault);
    int read;
    bool checking = input.Rereadable();
    if (checking) {
        if (!StartCheck(input, format, fault)) return Failed(program, fault);
    } else {
        // Read through once and kept: every record is checked before any is shown.
        while ((read = format.Read(input, fault)) > 0) {
        }
        if (read < 0) return Failed(program, fault);
        if (!input.Rewind(fault)) return Failed(program, fault);
    }

    std::string error;
    if (!DumpLogStart(program, options.table, error)) {
        // The input is judged first, as if it had been read through before.
        if (checking && HearCheck(true) < 0) return Failed(program, CheckFault);
        return Failed(program, {DUMP_EXIT_FAILED, error});
    }
    if (checking) DumpLogHold(HearCheck);
    format.Prepare();
    bool going = true;
    while (going && (read = format.Read(input, fault)) > 0) {
        format.Show();
        going = DumpLogTake(program);
    }
    int status = DumpLogFinish(program, going && read == 0);
    if (status < 0) return Failed(program, CheckFault);
    // A fault now means that the input changed while it was read.
    if (going && read < 0) return Failed(program, fault);
    return status;
}

bool DumpHasSwitch(const DumpOptions& options, const char* name) {
    for (const std::string& s : options.switches) {
        if (s == name) return true;
    }
    return false;
}
