// The process entry: picks the display driver, reads the resource script, finds the program's
// folder, then runs the program's WinMain.
#include "w16/app.h"
#include "w16/display/driver.h"
#include "w16/testing.h"
#include "w16/user/core.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#ifdef W16_HAVE_QT
extern "C" void W16RegisterQtDriver(void);
#endif

namespace {

// The exit status of a run whose script had an action that could not be done (2 is a script
// that cannot be read, 3 a faulty resource script, 4 a program that did not end after its
// script).
const int W16_EXIT_SCRIPT_FAILED = 5;

std::string ProgramFolder(const char* argv0) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe = n > 0 ? std::string(path, (size_t)n) : std::string(argv0 ? argv0 : "");
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : exe.substr(0, slash));
}

} // namespace

__attribute__((weak)) int W16ReadCommandLine(int, char**) {
    return -1;
}

int main(int argc, char** argv) {
    // A write past the file-size limit (ulimit -f) must fail as on a full disk, where the
    // program can keep its unsaved data and say so, rather than end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (int status = W16ReadCommandLine(argc, argv); status >= 0) return status;
    w16::CatchEndSignals();
#ifdef W16_HAVE_QT
    W16RegisterQtDriver();
#endif
    std::string error;
    std::unique_ptr<w16::Driver> driver = w16::MakeDriver(std::getenv("W16_DISPLAY"), error);
    if (!driver) {
        std::fprintf(stderr, "w16: %s\n", error.c_str());
        return 2;
    }
    int status = 1;
    if (!driver->Start(error, status)) {
        std::fprintf(stderr, "w16: %s\n", error.c_str());
        return status;
    }
    if (!w16::StartSystem(std::move(driver), W16_RESOURCE_SCRIPT, error)) {
        std::fprintf(stderr, "w16: %s\n", error.c_str());
        return 3;
    }
    W16SetProgramFolder(ProgramFolder(argc > 0 ? argv[0] : nullptr).c_str());

    std::string commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    int result = WinMain(1, 0, commandLine.data(), SW_SHOWNORMAL);
    // A script that could not be played through is no successful run, whatever the program says.
    if (w16::Drv().ScriptFailed()) result = W16_EXIT_SCRIPT_FAILED;
    std::fflush(nullptr);
    w16::StopSystem();
    return result;
}
