// The end of a program that the system asks for: SIGTERM (kill, a shut-down), SIGHUP (a
// logout, a closed terminal) and SIGINT (Ctrl+C) close the main window as its own Exit does,
// so that it saves and writes what it keeps. The handler only writes a byte to a pipe that the
// message loop watches; the close itself runs on the loop. From then on nobody is there to
// answer a message box: its text goes to stderr and the box takes the answer that ends it.
// A second signal ends the program at once, in case the close is what hangs.
#include "w16/user/core.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace w16 {

namespace {

const int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};
int endPipe[2] = {-1, -1};
volatile sig_atomic_t caught = 0;
bool ending = false;

void OnEndSignal(int signal) {
    int saved = errno;
    caught = signal;
    char byte = 1;
    ssize_t written = write(endPipe[1], &byte, 1); // a full pipe holds one already
    (void)written;
    errno = saved;
}

} // namespace

void CatchEndSignals() {
    if (endPipe[0] >= 0 || pipe2(endPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : EndSignals)
        sigaction(signal, &action, nullptr);
}

int EndSignalFd() {
    return endPipe[0];
}

void TakeEndSignal() {
    char bytes[64];
    while (read(endPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (!caught || ending) return;
    ending = true;
    for (int signal : EndSignals)
        std::signal(signal, SIG_DFL);
    if (Find(Sys().main))
        PostMessage(Sys().main, WM_CLOSE, 0, 0);
    else
        PostQuitMessage(128 + caught);
}

bool NobodyToAnswer() {
    return ending;
}

int AnswerUnattended(LPCSTR text, LPCSTR caption, UINT style) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
    std::fflush(stderr);
    switch (style & 0x000F) {
    case MB_OKCANCEL:
    case 0x0003: // Yes, No, Cancel
    case 0x0005: // Retry, Cancel: a retry would ask again
        return IDCANCEL;
    case 0x0002: // Abort, Retry, Ignore
        return IDABORT;
    case MB_YESNO:
        return IDYES;
    default:
        return IDOK;
    }
}

} // namespace w16
