// Limits a long run meets outside the link, through the real programs: ids that go round after
// 65,535 connections, the signals of a logout or a kill, a process out of descriptors, and a
// recording that another program cuts.
#include "tests/e2e/e2e_fixture.h"

#include "keldra/monitorlink/wire.h"
#include "keldra/pcapng.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {
namespace {

using namespace keldra::monitorlink;
using Clock = std::chrono::steady_clock;

// A blocking connection, as plain as an engine's first step: while vexlo's accept queue is
// full it waits (30 s at most), so a loop of them goes at vexlo's pace.
int Connect(const Place& place) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval patience{30, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = place.MonitorSocket();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, (sockaddr*)&address, sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

enum class Heard { Hello, Closed, Nothing };

// What vexlo says first on the connection within the time: its hello, a close, or nothing.
Heard FirstWord(int fd, int timeoutMs) {
    FrameReader reader;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t bytes[4096];
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n <= 0) return Heard::Closed;
        reader.Feed(bytes, (size_t)n);
        Frame frame;
        if (reader.Next(frame))
            return frame.type == FrameType::Hello ? Heard::Hello : Heard::Nothing;
    }
    return Heard::Nothing;
}

bool Answered(const Place& place) {
    int fd = Connect(place);
    bool hello = fd >= 0 && FirstWord(fd, 30000) == Heard::Hello;
    if (fd >= 0) close(fd);
    return hello;
}

// A whole engine's hello, so that vexlo keeps the connection as an engine's.
void SayHello(int fd) {
    std::vector<uint8_t> bytes;
    AppendHello(bytes, Role::Engine);
    // vexlo may have closed it already: no SIGPIPE for the test.
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)n;
}

// The processor time the process has had, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i == 14) user = std::stol(field);
        if (i == 15) system = std::stol(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Every connection takes a descriptor watch of its own; the ids are 16 bits. Once they have
// gone round, no connection may get the id of the listener (whose watch its close would take
// away): vexlo answers an engine at every point of the way.
TEST_F(EndToEnd, VexloAnswersEngineAfterEngineLongAfterTheWatchIdsHaveGoneRound) {
    place.Profile(VexloProfile());
    Process vexlo(place, Vexlo, "vexlo", "wait 600000\n");
    ASSERT_TRUE(place.AwaitMonitor());
#if defined(__SANITIZE_ADDRESS__)
    const int connections = 140000; // the ids go round twice
#else
    const int connections = 300000; // four times
#endif
    for (int i = 1; i <= connections; i++) {
        int fd = Connect(place);
        ASSERT_GE(fd, 0) << "connection " << i;
        close(fd);
        if (i % 20000 == 0) {
            ASSERT_TRUE(Answered(place)) << "after " << i << " connections";
        }
    }
    EXPECT_TRUE(Answered(place));
    vexlo.Signal(SIGTERM);
    EXPECT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
}

// A logout (SIGHUP), a kill (SIGTERM) or Ctrl+C (SIGINT) closes vexlo as File > Exit does: the
// unsaved lines are saved, the settings written, the socket released.
TEST_F(EndToEnd, EachEndSignalClosesVexloAsExitDoes) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Place here;
        here.Profile(VexloProfile());
        std::string script;
        for (int i = 0; i < 200; i++)
            script += "menu 569\n"; // Clear Atom Stats: a line each
        script += "screen $DIR/ready.pic\nwait 600000\n";
        Process vexlo(here, Vexlo, "vexlo", script);
        ASSERT_TRUE(AwaitFile(here, "ready.pic"));
        ASSERT_TRUE(here.AwaitMonitor());
        vexlo.Signal(signal);
        EXPECT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
        std::string log = here.Read("vexlo.log");
        size_t lines = 0;
        for (size_t at = log.find("*** Cleared Atom Stats by request ***\r\n");
             at != std::string::npos; at = log.find("*** Cleared", at + 1))
            lines++;
        EXPECT_EQ(lines, 200u) << log;
        std::ifstream profile(here.Config() + "/w16/WIN.INI");
        std::string settings((std::istreambuf_iterator<char>(profile)),
                             std::istreambuf_iterator<char>());
        EXPECT_TRUE(Has(settings, "\nTop=")) << settings;
        EXPECT_TRUE(Has(settings, "\nBreakAtom15=")) << settings;
        struct stat info;
        EXPECT_NE(stat(here.MonitorSocket().c_str(), &info), 0) << "the socket is released";
        EXPECT_EQ(vexlo.Errors(), "");
    }
}

// After the signal nobody is there to answer a box: the failure of the last save goes to
// stderr and vexlo still ends, its lines said to be lost.
TEST_F(EndToEnd, ASaveThatFailsAfterTheSignalIsToldOnStderrAndVexloEnds) {
    place.Profile("[Vexlo]\nlogfile=$DIR\n"); // a folder: no save can work
    Process vexlo(place, Vexlo, "vexlo", "menu 569\nscreen $DIR/ready.pic\nwait 600000\n");
    ASSERT_TRUE(AwaitFile(place, "ready.pic"));
    vexlo.Signal(SIGTERM);
    EXPECT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
    std::string errors = vexlo.Errors();
    EXPECT_TRUE(Has(errors, "Vexlo: The log could not be saved to " + place.Dir())) << errors;
    EXPECT_TRUE(Has(errors, "lines that were not saved are lost.")) << errors;
    for (const std::string& event : vexlo.Events())
        EXPECT_FALSE(Has(event, "messagebox")) << event;
}

// kessa ends on the signal as on File > Exit: its link goes down and its recording ends on a
// whole block.
TEST_F(EndToEnd, EachEndSignalClosesKessaWithItsRecordingWhole) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Place here;
        here.Profile(KessaProfile("Monitor=0\nRecord=$DIR/kessa.pcapng\nWireDelay=0\n"));
        Process kessa(here, Kessa, "kessa", "wait 1000\nscreen $DIR/ready.pic\nwait 600000\n");
        ASSERT_TRUE(AwaitFile(here, "ready.pic"));
        kessa.Signal(signal);
        EXPECT_EQ(kessa.Wait(), 0) << kessa.Errors();
        EXPECT_EQ(kessa.Errors(), "");
        size_t packets = 0, truncated = 1;
        std::string error;
        EXPECT_TRUE(keldra::ReadPcapngFile(
            here.Path("kessa.pcapng"), [&](keldra::RecordedPacket&) { packets++; }, error,
            &truncated))
            << error;
        EXPECT_GT(packets, 0u);
        EXPECT_EQ(truncated, 0u);
    }
}

// Under `ulimit -n` the connections past the last descriptor are taken and closed at once
// (their engines come again later) instead of keeping the listener ready and the loop spinning;
// once descriptors are free, engines are answered again.
TEST_F(EndToEnd, OutOfDescriptorsVexloNeitherSpinsNorLeavesEnginesWaitingAndRecovers) {
    place.Profile(VexloProfile());
    Process vexlo(place, Vexlo, "vexlo", "wait 600000\n", {}, -1, {}, 24);
    ASSERT_TRUE(place.AwaitMonitor());
    std::vector<int> engines;
    int closed = 0;
    for (int i = 0; i < 40; i++) {
        int fd = Connect(place);
        ASSERT_GE(fd, 0);
        SayHello(fd);
        Heard heard = FirstWord(fd, 30000);
        if (heard == Heard::Closed) {
            closed++;
            close(fd);
            continue;
        }
        ASSERT_EQ(heard, Heard::Hello) << "engine " << i << " was left waiting";
        engines.push_back(fd);
    }
    EXPECT_GT(closed, 0) << "24 descriptors cannot hold 40 engines";
    EXPECT_GT(engines.size(), 5u);

    // Out of descriptors, with the listener's queue holding one more that it cannot take.
    int waiting = Connect(place);
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(FirstWord(waiting, 30000), Heard::Closed);
    close(waiting);
    double before = CpuSeconds(vexlo.Pid());
    auto start = Clock::now();
    usleep(2000000);
    double busy = CpuSeconds(vexlo.Pid()) - before;
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(busy, wall / 2) << "vexlo spins while out of descriptors";

    for (int fd : engines)
        close(fd);
    bool answered = false;
    for (auto end = Clock::now() + std::chrono::seconds(30); !answered && Clock::now() < end;)
        answered = Answered(place);
    EXPECT_TRUE(answered);
    vexlo.Signal(SIGTERM);
    EXPECT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
}

// Another program empties the recording while kessa records: kessa stops it with the reason,
// in its status line too, and writes nothing more into the file.
TEST_F(EndToEnd, ARecordingCutByAnotherProgramStopsWithTheReason) {
    place.Profile(KessaProfile("Monitor=0\nRecord=$DIR/kessa.pcapng\n"));
    Process kessa(place, Kessa, "kessa",
                  "wait 1000\nscreen $DIR/before.pic\nawait file $DIR/cut\n"
                  "click 1001\nwait 1500\nscreen $DIR/after.pic\n");
    ASSERT_TRUE(AwaitFile(place, "before.pic"));
    EXPECT_TRUE(Has(place.Read("before.pic"), "Recording to " + place.Path("kessa.pcapng")));
    ASSERT_EQ(truncate(place.Path("kessa.pcapng").c_str(), 0), 0);
    place.Write("cut", "");
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();
    std::string after = WindowText(place.Read("after.pic"), KessaWindow);
    EXPECT_TRUE(Has(after, " Recording stopped: another program changed the file (0 bytes, not "))
        << after;
    EXPECT_EQ(place.Read("kessa.pcapng"), "") << "nothing is written after the cut";
}

} // namespace
} // namespace e2e
