// vexlo-dap's command line: standard input and output, or one connection on 127.0.0.1.
#include "vexlo-dap/adapter.h"
#include "w16/cmdline/cmdline.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The editor's end may close while a reply is written: that ends the adapter, not a signal.
int Listen(int port, std::string& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons((uint16_t)port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // this machine only: the protocol has no login
    if (bind(fd, (sockaddr*)&at, sizeof at) != 0 || listen(fd, 1) != 0) {
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    static const CmdProgram program = {"vexlo-dap", dap::kUsage, {{"port", 0, "N"}}, 0};
    CmdArgs args;
    if (int status = CmdRead(argc, argv, program, args); status != CMD_RUN) return status;
    int port = -1;
    if (const char* value = CmdValue(args, "port")) {
        char* end = nullptr;
        long n = std::strtol(value, &end, 10);
        if (!*value || *end || n < 1 || n > 65535)
            return CmdUsageError("vexlo-dap",
                                 std::string("'") + value + "' is not a port (1 to 65535)");
        port = (int)n;
    }
    int in = 0, out = 1;
    if (port > 0) {
        std::string error;
        int listener = Listen(port, error);
        if (listener < 0) {
            std::fprintf(stderr, "vexlo-dap: cannot listen on 127.0.0.1:%d: %s\n", port,
                         error.c_str());
            return 1;
        }
        std::fprintf(stderr, "vexlo-dap: waiting on 127.0.0.1:%d\n", port);
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        if (connection < 0) {
            std::fprintf(stderr, "vexlo-dap: accept: %s\n", std::strerror(errno));
            return 1;
        }
        in = out = connection;
    }
    dap::AdapterStart(in, out);
    return dap::AdapterRun();
}
