// A same-user program on vexlo's socket is still outside input. Against the real vexlo, a peer
// written here floods it with atoms, answers a dump without end, opens silent connections, or
// fills its accept queue; after each, vexlo is still there and a kessa that starts then stops at
// its breakpoint.
#include "tests/e2e/e2e_fixture.h"

#include "keldra/monitorlink/endpoint.h"
#include "keldra/monitorlink/wire.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

using namespace keldra::monitorlink;
using Clock = std::chrono::steady_clock;

// One connection to vexlo's socket, spoken frame by frame; every wait is bounded.
class Peer {
  public:
    Peer(const Place& place, bool hello) : fd_(ConnectTo(place.MonitorSocket())) {
        if (hello) {
            std::vector<uint8_t> bytes;
            AppendHello(bytes, Role::Engine);
            Send(bytes);
        }
    }
    ~Peer() {
        if (fd_ >= 0) close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    // A debug text and its answer: vexlo has read everything before it.
    bool Greeted() {
        std::vector<uint8_t> bytes;
        AppendDebug(bytes, "hostile peer here\r\n");
        return Send(bytes) && Await(FrameType::DebugDone, 30000).has_value();
    }
    // False when vexlo closed the connection before it took everything.
    bool Send(const std::vector<uint8_t>& bytes, int timeoutMs = 30000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (size_t at = 0; at < bytes.size();) {
            ptrdiff_t n = WriteSome(fd_, bytes.data() + at, bytes.size() - at);
            if (n < 0 || Clock::now() > end) return false;
            at += (size_t)n;
            Drain(); // what vexlo answers meanwhile
            if (n == 0) Wait(POLLOUT, 10);
        }
        return true;
    }
    // The next frame of the given type, skipping the others.
    std::optional<Frame> Await(FrameType type, int timeoutMs) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            Frame frame;
            while (reader_.Next(frame))
                if (frame.type == type) return frame;
            if (!Wait(POLLIN, 20) || !ReadMore()) return std::nullopt;
        }
        return std::nullopt;
    }
    bool AwaitClosed(int timeoutMs) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end)
            if (Wait(POLLIN, 20) && !ReadMore()) return true;
        return false;
    }

  private:
    bool Wait(short events, int ms) {
        pollfd p{fd_, events, 0};
        return poll(&p, 1, ms) >= 0;
    }
    bool ReadMore() {
        uint8_t bytes[65536];
        ptrdiff_t n = ReadSome(fd_, bytes, sizeof bytes);
        if (n == 0 || n == -2) return false;
        if (n > 0) reader_.Feed(bytes, (size_t)n);
        return true;
    }
    void Drain() {
        while (ReadMore() && reader_.Buffered() < (1u << 20)) {
            Frame frame;
            while (reader_.Next(frame)) {
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
        }
    }
    int fd_;
    FrameReader reader_;
};

AtomRecord TitleAtom(uint32_t stream) {
    AtomRecord r{};
    r.eventKind = 1;
    r.protocol = (uint16_t)kSetTitle.protocol;
    r.atom = (uint16_t)kSetTitle.atom;
    r.streamId = stream;
    return r;
}

// What an attack leaves behind for the checks after kessa's stop.
struct Aftermath {
    std::vector<std::unique_ptr<Peer>> peers;
    std::thread server;
    std::atomic<bool> stop{false};
    Clock::time_point requested{}; // a dump request reached the peer
    std::atomic<bool> wasRequested{false};
    bool dumpAnswered = false; // the attack answers the dump itself
    ~Aftermath() {
        stop = true;
        if (server.joinable()) server.join();
    }
};

struct AttackCase {
    const char* name;
    void (*attack)(const Place& place, Aftermath& after);
};

void PrintTo(const AttackCase& c, std::ostream* out) {
    *out << c.name;
}

// 13,400 atoms of the held stream without waiting for a verdict: the second one breaks the
// protocol, and the peer is dropped (its stream ends, closing the stop its first atom opened).
void AtomFlood(const Place& place, Aftermath& after) {
    auto peer = std::make_unique<Peer>(place, true);
    ASSERT_TRUE(peer->Greeted());
    std::vector<uint8_t> bytes;
    for (uint32_t ticket = 1; ticket <= 13400; ++ticket)
        AppendAtom(bytes, ticket, TitleAtom(100));
    peer->Send(bytes);
    EXPECT_TRUE(peer->AwaitClosed(30000)) << "the flooding peer is still connected";
    after.peers.push_back(std::move(peer));
}

// A dump answered with one record a second and empty debug frames in between, never ended.
void EndlessDump(const Place& place, Aftermath& after) {
    auto peer = std::make_shared<Peer>(place, true);
    after.dumpAnswered = true;
    ASSERT_TRUE(peer->Greeted()); // so that the dump asks it
    after.server = std::thread([peer, &after] {
        std::optional<Frame> request = peer->Await(FrameType::DumpRequest, 60000);
        if (!request) return;
        after.requested = Clock::now();
        after.wasRequested = true;
        uint32_t dump = Get32(request->body.data());
        uint8_t record[CIRCDUMP_RECORD_DATA + 4] = {};
        Put16(record + CIRCDUMP_RECORD_KIND, 2051);
        Put16(record + CIRCDUMP_RECORD_COUNT, 4);
        while (!after.stop) {
            std::vector<uint8_t> bytes;
            AppendDumpRecord(bytes, dump, record, nullptr);
            for (int i = 0; i < 10000; ++i)
                AppendFrame(bytes, FrameType::Debug, nullptr, 0);
            if (!peer->Send(bytes, 5000)) return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
}

// 64 connections that never say hello: they neither lock kessa out nor stay.
void SilentConnections(const Place& place, Aftermath& after) {
    for (int i = 0; i < 64; ++i) {
        after.peers.push_back(std::make_unique<Peer>(place, false));
        ASSERT_TRUE(after.peers.back()->Connected());
    }
}

class Attacks : public EndToEnd, public ::testing::WithParamInterface<AttackCase> {};

TEST_P(Attacks, LeaveVexloServingTheNextKessa) {
    const AttackCase& c = GetParam();
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    Process vexlo(place, Vexlo, "vexlo",
                  "menu 568\n"
                  "await file $DIR/attacked\n"
                  "menu 524\n" // a dump, of whatever is attached
                  "screen $DIR/v-dumped.pic\n"
                  "await \"dialog \\\"Atom Single Step\\\"\"\n"
                  "screen $DIR/v-held.pic\n"
                  "click 4192\n"
                  "await file $DIR/done\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Aftermath after;
    c.attack(place, after);
    place.Write("attacked", "");

    // One engine's dump ends 3 s after its request; well before ten times that.
    ASSERT_TRUE(AwaitFile(place, "v-dumped.pic", {}, 15000)) << vexlo.Errors();
    EXPECT_EQ(after.wasRequested, after.dumpAnswered);
    if (after.wasRequested) {
        EXPECT_LT(Clock::now() - after.requested, std::chrono::seconds(15));
    }
    after.stop = true;
    // Connections that never said hello are closed, well before ten times their 2 s.
    for (auto& peer : after.peers)
        EXPECT_TRUE(peer->AwaitClosed(10000));

    Process kessa(place, Kessa, "kessa", "await \"second line\"\nscreen $DIR/k-end.pic\n");
    ASSERT_TRUE(AwaitFile(place, "v-held.pic", {}, 60000)) << vexlo.Errors();
    std::string held = place.Read("v-held.pic");
    EXPECT_TRUE(Has(held, "combobox 4128 \"[pid " + kessa.PidText() +
                              "] form_set_title \\\"Desk ready\\\"\" sel 0 of 1"))
        << held;
    ASSERT_TRUE(AwaitFile(place, "k-end.pic", {}, 60000));
    place.Write("done", "");
    EXPECT_EQ(kessa.Wait(60000), 0) << kessa.Errors();
    EXPECT_EQ(vexlo.Wait(60000), 0) << vexlo.Errors();
}

INSTANTIATE_TEST_SUITE_P(Cases, Attacks,
                         ::testing::Values(AttackCase{"AtomFlood", AtomFlood},
                                           AttackCase{"EndlessDump", EndlessDump},
                                           AttackCase{"SilentConnections", SilentConnections}),
                         [](const auto& info) { return std::string(info.param.name); });

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A vexlo that cannot accept (stopped here) has a full queue: connect says EAGAIN. A second
// vexlo must take that for a live one, say so in its window, and leave the socket alone.
TEST_F(EndToEnd, AFullAcceptQueueIsALiveVexloNotADeadOne) {
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    Process first(place, Vexlo, "vexlo1",
                  "menu 568\n"
                  "await file $DIR/attacked\n"
                  "await \"dialog \\\"Atom Single Step\\\"\"\n"
                  "screen $DIR/v-held.pic\n"
                  "click 4192\n"
                  "await file $DIR/done\n");
    ASSERT_TRUE(place.AwaitMonitor());
    ino_t socket = InodeOf(place.MonitorSocket());
    first.Signal(SIGSTOP);
    std::vector<int> queued;
    int error = 0;
    for (int i = 0; i < 4096 && error != EAGAIN; ++i) {
        int fd = ConnectTo(place.MonitorSocket(), &error);
        if (fd >= 0) queued.push_back(fd);
    }
    ASSERT_EQ(error, EAGAIN) << "the queue never filled";

    Process second(place, Vexlo, "vexlo2", "screen $DIR/v2.pic\n");
    EXPECT_EQ(second.Wait(60000), 0) << second.Errors();
    std::vector<std::string> events = second.Events();
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0].rfind(
                  "messagebox \"Vexlo\" \"No engine can attach to Vexlo: " + place.MonitorSocket() +
                      ": another monitor may be listening there",
                  0),
              0u)
        << events[0];
    EXPECT_EQ(InodeOf(place.MonitorSocket()), socket);

    first.Signal(SIGCONT);
    for (int fd : queued)
        close(fd);
    place.Write("attacked", "");
    Process kessa(place, Kessa, "kessa", "await \"second line\"\nscreen $DIR/k-end.pic\n");
    ASSERT_TRUE(AwaitFile(place, "v-held.pic", {}, 60000)) << first.Errors();
    EXPECT_TRUE(Has(place.Read("v-held.pic"), "[pid " + kessa.PidText() + "] form_set_title"));
    ASSERT_TRUE(AwaitFile(place, "k-end.pic", {}, 60000));
    place.Write("done", "");
    EXPECT_EQ(kessa.Wait(60000), 0) << kessa.Errors();
    EXPECT_EQ(first.Wait(60000), 0) << first.Errors();
}

} // namespace
} // namespace e2e
