// vexlo-dap's reader and the requests it dispatches, on any bytes from an editor: the input's
// first byte picks the size of the pieces the rest arrives in (0: all at once), so headers and
// bodies are cut anywhere, as a pipe may cut them. No kessa is started (the launch's child is a
// stand-in that refuses); an attach makes the monitor socket in the target's private folder.
// Whatever comes, every message the adapter writes is whole, JSON, numbered 1, 2, 3, ... and a
// response or an event of the protocol's shape; a failed response says why.
#include "fuzz/common/fuzz_files.h"
#include "fuzz/common/fuzz_require.h"
#include "fuzz/common/seed_reach.h"
#include "vexlo-dap/adapter.h"
#include "vexlo-dap/wire.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;

namespace {

int out = -1; // what the adapter writes, in memory

// What the seeds must reach (fuzz/common/seed_reach.h), seen in the adapter's answers: past
// initialize, the monitor taken by an attach and a launch, breakpoints answered, arguments
// refused by name, and bytes the reader could not read as a message.
enum Place : size_t {
    kInitialized,
    kAttached,
    kLaunched,
    kBreakpointsAnswered,
    kArgumentsRefused,
    kUnreadable,
};

void Reached(const json& response) {
    std::string command = response["command"].get<std::string>();
    if (response["success"].get<bool>()) {
        if (command == "initialize") FuzzSeedReached(kInitialized);
        if (command == "attach") FuzzSeedReached(kAttached);
        if (command == "launch") FuzzSeedReached(kLaunched);
        if (command == "setBreakpoints" || command == "setFunctionBreakpoints")
            FuzzSeedReached(kBreakpointsAnswered);
        return;
    }
    std::string message = response["message"].get<std::string>();
    if (message.find("': the argument") != std::string::npos) FuzzSeedReached(kArgumentsRefused);
    if (message.find("could not read a message") != std::string::npos) FuzzSeedReached(kUnreadable);
}

void CheckWhatWasWritten() {
    off_t size = lseek(out, 0, SEEK_END);
    FUZZ_REQUIRE(size >= 0);
    std::string bytes((size_t)size, '\0');
    FUZZ_REQUIRE(pread(out, bytes.data(), bytes.size(), 0) == (ssize_t)bytes.size());
    dap::Reader reader;
    reader.Feed(bytes.data(), bytes.size());
    dap::Incoming in;
    int seq = 0;
    while (reader.Next(in)) {
        FUZZ_REQUIRE(in.ok);
        const json& m = in.message;
        FUZZ_REQUIRE(m.value("seq", json()) == ++seq);
        std::string type = m.value("type", std::string());
        FUZZ_REQUIRE(type == "response" || type == "event");
        if (type == "event") {
            FUZZ_REQUIRE(m.contains("event") && m["event"].is_string());
            continue;
        }
        FUZZ_REQUIRE(m.contains("request_seq") && m["request_seq"].is_number_integer());
        FUZZ_REQUIRE(m.contains("success") && m["success"].is_boolean());
        FUZZ_REQUIRE(m.contains("command") && m["command"].is_string());
        if (!m["success"].get<bool>())
            FUZZ_REQUIRE(m.contains("message") && m["message"].is_string() &&
                         !m["message"].get<std::string>().empty());
        Reached(m);
    }
    FUZZ_REQUIRE(ftruncate(out, 0) == 0);
    FUZZ_REQUIRE(lseek(out, 0, SEEK_SET) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string run = FuzzFolder() + "/run";
    mkdir(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    out = memfd_create("vexlo-dap-out", MFD_CLOEXEC);
    FUZZ_REQUIRE(out >= 0);
    FUZZ_REQUIRE(dap::AdapterOpen());
    FuzzSeedReachStart("dapreader", {"initialized", "attached", "launched", "breakpoints answered",
                                     "arguments refused", "unreadable"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSeedReachInput();
    dap::AdapterReset(out);
    size_t piece = size && data[0] ? data[0] : size;
    const char* at = (const char*)data + (size ? 1 : 0);
    size_t left = size ? size - 1 : 0;
    while (left) {
        size_t n = std::min(piece ? piece : left, left);
        dap::AdapterTake(at, n);
        at += n;
        left -= n;
    }
    CheckWhatWasWritten();
    return 0;
}
