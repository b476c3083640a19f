// vexlo-dap's command line: standard input and output, or one connection on 127.0.0.1.
#include "vexlo-dap/adapter.h"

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
    int port = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(dap::kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "--version") {
            std::fputs(dap::kVersionText, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        std::string value;
        if (arg == "--port" && i + 1 < argc)
            value = argv[++i];
        else if (arg.rfind("--port=", 0) == 0)
            value = arg.substr(7);
        else {
            std::fprintf(stderr, "vexlo-dap: unrecognized option '%s'\n", argv[i]);
            std::fprintf(stderr, "Try 'vexlo-dap --help'.\n");
            return 2;
        }
        char* end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 1 || n > 65535) {
            std::fprintf(stderr, "vexlo-dap: '%s' is not a port (1 to 65535)\n", value.c_str());
            std::fprintf(stderr, "Try 'vexlo-dap --help'.\n");
            return 2;
        }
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
