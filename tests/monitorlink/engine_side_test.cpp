// The engine side never trusts or waits on the monitor: it connects only to a socket in a private
// folder of its user, sends nothing but its hello until the monitor's hello has come, and drops a
// monitor that takes nothing of what it sends (past a bound, or for 5 s) instead of blocking.
#include "tests/monitorlink/link_fixture.h"

#include "keldra/monitorlink/endpoint.h"

#include <chrono>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace linktest {
namespace {

using Clock = std::chrono::steady_clock;

// A socket that listens but is no monitor: the test plays the other end by hand.
struct FakeMonitor {
    explicit FakeMonitor(const std::string& at) : path(at) {
        std::string why;
        listening = Listen(path, listener, why);
    }
    ~FakeMonitor() {
        if (peer >= 0) close(peer);
        CloseListener(listener);
    }
    bool Accept(int timeoutMs = 10000) {
        pollfd p{listener.fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        peer = AcceptFrom(listener.fd);
        return peer >= 0;
    }
    void Say(const std::vector<uint8_t>& bytes) const {
        ASSERT_EQ(WriteSome(peer, bytes.data(), bytes.size()), (ptrdiff_t)bytes.size());
    }
    // Everything that has come, waiting a little for more.
    std::vector<uint8_t> Heard(int ms = 200) const {
        std::vector<uint8_t> all;
        uint8_t bytes[4096];
        for (pollfd p{peer, POLLIN, 0}; poll(&p, 1, ms) > 0;) {
            ptrdiff_t n = ReadSome(peer, bytes, sizeof bytes);
            if (n <= 0) break;
            all.insert(all.end(), bytes, bytes + n);
        }
        return all;
    }
    std::string path;
    Listener listener;
    bool listening = false;
    int peer = -1;
};

// retryMs: how soon the link looks for a monitor again (by default not within the test).
EngineLinkOptions At(const std::string& path, int retryMs = 600000) {
    EngineLinkOptions options;
    options.socketPath = path;
    options.retryMs = retryMs;
    return options;
}

std::vector<uint8_t> MonitorHello(const Needs& needs) {
    std::vector<uint8_t> bytes;
    AppendHello(bytes, Role::Monitor);
    AppendNeeds(bytes, needs);
    return bytes;
}

// Polls the link until it lets the monitor go; the result says whether it did in time. A call
// that blocked would never come back (and the suite's time limit would end the test).
bool AwaitDropped(EngineLink& link, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        link.Poll();
        if (link.Fd() < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

using EngineSide = LinkTest;

TEST_F(EngineSide, NothingButTheHelloGoesBeforeTheMonitorsHello) {
    TempFolder folder;
    FakeMonitor monitor(folder / "monitor.sock");
    ASSERT_TRUE(monitor.listening);
    EngineLink link({}, At(monitor.path));
    ASSERT_TRUE(monitor.Accept());
    link.Send(Record(1, 1, 1));
    link.Debug("not yet\r\n");
    link.Poll();
    std::vector<uint8_t> hello;
    AppendHello(hello, Role::Engine, (uint32_t)getpid());
    EXPECT_EQ(monitor.Heard(), hello);
    EXPECT_FALSE(link.Attached()); // nobody is shown as attached yet

    // With the monitor's hello, what waited goes, in its order.
    monitor.Say(MonitorHello(Needs{}));
    link.Poll();
    EXPECT_TRUE(link.Attached());
    FrameReader reader;
    std::vector<uint8_t> heard = monitor.Heard();
    ASSERT_TRUE(reader.Feed(heard.data(), heard.size()));
    Frame atom, debug;
    ASSERT_TRUE(reader.Next(atom) && reader.Next(debug));
    EXPECT_EQ(atom.type, FrameType::Atom);
    EXPECT_EQ(debug.type, FrameType::Debug);
}

TEST_F(EngineSide, AMonitorWhoseHelloNeverComesIsDroppedAndItsAtomsRun) {
    TempFolder folder;
    FakeMonitor monitor(folder / "monitor.sock");
    EngineLink link({}, At(monitor.path));
    ASSERT_TRUE(monitor.Accept());
    std::vector<uint32_t> verdicts;
    link.OnVerdict([&](uint32_t, uint32_t verdict) { verdicts.push_back(verdict); });
    ASSERT_NE(link.Send(Record(1, 1, 1)), 0u);
    // 5 s without the hello; well before ten times that.
    EXPECT_TRUE(AwaitDropped(link, 25000));
    EXPECT_EQ(verdicts, std::vector<uint32_t>{ATOM_VERDICT_RUN});
}

struct FloodCase {
    const char* name;
    int requests;   // dump requests the monitor sends and never reads the answers of
    bool pastBound; // what is asked is more than the link holds unsent
};

void PrintTo(const FloodCase& c, std::ostream* out) {
    *out << c.name;
}

class MonitorThatStopsReading : public EngineSide,
                                public ::testing::WithParamInterface<FloodCase> {};

TEST_P(MonitorThatStopsReading, IsDroppedAndTheEngineRunsOn) {
    const FloodCase& c = GetParam();
    TempFolder folder;
    FakeMonitor monitor(folder / "monitor.sock");
    std::vector<uint8_t> record(1024, 'd');
    Put16(record.data() + CIRCDUMP_RECORD_KIND, 2050);
    Put16(record.data() + CIRCDUMP_RECORD_COUNT, (uint16_t)(record.size() - CIRCDUMP_RECORD_DATA));
    EngineLink link(
        [&](CircDumpCallback callback) {
            for (int i = 0; i < 64; ++i)
                callback(record.data(), nullptr);
        },
        At(monitor.path));
    ASSERT_TRUE(monitor.Accept());
    // The monitor asks for dump after dump and reads nothing more.
    std::vector<uint8_t> asks = MonitorHello(Needs{});
    for (int i = 1; i <= c.requests; ++i)
        AppendWord(asks, FrameType::DumpRequest, (uint32_t)i);
    monitor.Say(asks);
    link.Poll();
    EXPECT_TRUE(AwaitDropped(link, 25000));
    // Past the bound, the link lets go at once, before it has answered every request; within
    // it, after it has answered them all and waited.
    if (c.pastBound)
        EXPECT_LT(link.Counters().dumps, (uint64_t)c.requests);
    else
        EXPECT_EQ(link.Counters().dumps, (uint64_t)c.requests);
    // Unmonitored, an atom runs at once.
    EXPECT_EQ(link.Atom(Record(1, 1, 1)), ATOM_VERDICT_RUN);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorThatStopsReading,
    ::testing::Values(FloodCase{"PastTheBoundOfUnsentFrames", 200, true},  // 13 MiB asked
                      FloodCase{"FiveSecondsWithoutProgress", 20, false}), // 1.3 MiB asked
    [](const auto& info) { return std::string(info.param.name); });

// What a monitor may send, checked by the engine as the monitor checks the engine: each frame,
// with what the engine did before it, either keeps the monitor or drops it. A DumpRequest
// behind every frame tells when the engine has read that far.
struct MonitorFrameCase {
    const char* name;
    std::function<void(EngineLink&)> before; // what the engine has sent first
    bool greet;                              // the monitor's hello comes first
    std::function<std::vector<uint8_t>()> frame;
    bool kept;
};

std::vector<uint8_t> Bytes(FrameType type, size_t count, uint8_t fill = 0) {
    std::vector<uint8_t> body(count, fill), out;
    AppendFrame(out, type, body.data(), body.size());
    return out;
}

std::vector<uint8_t> VerdictFor(uint32_t ticket) {
    std::vector<uint8_t> out;
    AppendVerdict(out, ticket, ATOM_VERDICT_RUN);
    return out;
}

// The verdict of ticket 1 with its body `by` bytes longer (or shorter).
std::vector<uint8_t> VerdictResized(int by) {
    std::vector<uint8_t> out = VerdictFor(1);
    out.resize(out.size() + by, 0);
    Put32(out.data(), (uint32_t)(out.size() - kHeaderBytes));
    return out;
}

std::vector<uint8_t> NeedsWithFlags(uint16_t flags) {
    std::vector<uint8_t> out = Bytes(FrameType::Needs, kNeedsBody);
    Put16(out.data() + kHeaderBytes + 6, flags);
    return out;
}

std::vector<uint8_t> Twice(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> twice = bytes;
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    return twice;
}

std::vector<uint8_t> HelloWith(size_t at, uint16_t value) {
    std::vector<uint8_t> out;
    AppendHello(out, Role::Monitor);
    Put16(out.data() + kHeaderBytes + at, value);
    return out;
}

void SendsAnAtom(EngineLink& link) {
    ASSERT_EQ(link.Send(Record(1, 1, 1)), 1u);
}
void SendsADebugText(EngineLink& link) {
    link.Debug("shown?\r\n");
}

const MonitorFrameCase kMonitorFrames[] = {
    {"needs of their size", {}, true, [] { return Bytes(FrameType::Needs, kNeedsBody); }, true},
    {"needs a byte longer",
     {},
     true,
     [] { return Bytes(FrameType::Needs, kNeedsBody + 1); },
     false},
    {"needs a byte shorter",
     {},
     true,
     [] { return Bytes(FrameType::Needs, kNeedsBody - 1); },
     false},
    {"needs with pairs unused and streams",
     {},
     true,
     [] { return NeedsWithFlags(kNeedsPairsUnused | kNeedsStreams); },
     true},
    {"needs with an unknown flag",
     {},
     true,
     [] { return NeedsWithFlags(kNeedsStreams << 1); },
     false},
    {"the verdict of the atom sent", SendsAnAtom, true, [] { return VerdictFor(1); }, true},
    {"a verdict with ticket 0", SendsAnAtom, true, [] { return VerdictFor(0); }, false},
    {"a verdict for no atom sent", SendsAnAtom, true, [] { return VerdictFor(2); }, false},
    {"the verdict of the atom sent, twice", SendsAnAtom, true, [] { return Twice(VerdictFor(1)); },
     false},
    {"a verdict a byte longer", SendsAnAtom, true, [] { return VerdictResized(1); }, false},
    {"a verdict a byte shorter", SendsAnAtom, true, [] { return VerdictResized(-1); }, false},
    {"debug done for the text sent", SendsADebugText, true,
     [] { return Bytes(FrameType::DebugDone, 0); }, true},
    {"debug done for no text sent", {}, true, [] { return Bytes(FrameType::DebugDone, 0); }, false},
    {"debug done twice for one text", SendsADebugText, true,
     [] { return Twice(Bytes(FrameType::DebugDone, 0)); }, false},
    {"debug done with a body", SendsADebugText, true, [] { return Bytes(FrameType::DebugDone, 1); },
     false},
    {"a dump request a byte longer",
     {},
     true,
     [] { return Bytes(FrameType::DumpRequest, 5); },
     false},
    {"a dump request a byte shorter",
     {},
     true,
     [] { return Bytes(FrameType::DumpRequest, 3); },
     false},
    {"a second hello", {}, true, [] { return HelloWith(4, kVersion); }, false},
    {"an atom", {}, true, [] { return Bytes(FrameType::Atom, 140); }, false},
    {"a debug text", {}, true, [] { return Bytes(FrameType::Debug, 3, 'x'); }, false},
    {"a dump record", {}, true, [] { return Bytes(FrameType::DumpRecord, 20); }, false},
    {"a dump end", {}, true, [] { return Bytes(FrameType::DumpEnd, 4); }, false},
    {"a type past the last",
     {},
     true,
     [] { return Bytes((FrameType)((uint16_t)FrameType::DumpEnd + 1), 0); },
     false},
    {"type 0", {}, true, [] { return Bytes((FrameType)0, 0); }, false},
    {"flags",
     {},
     true,
     [] {
         std::vector<uint8_t> out = Bytes(FrameType::Needs, kNeedsBody);
         Put16(out.data() + 6, 1);
         return out;
     },
     false},
    {"a body longer than any",
     {},
     true,
     [] {
         std::vector<uint8_t> out = Bytes(FrameType::Needs, 0);
         Put32(out.data(), (uint32_t)kMaxBody + 1);
         return out;
     },
     false},
    // In place of the monitor's hello.
    {"needs before the hello",
     {},
     false,
     [] {
         std::vector<uint8_t> out = Bytes(FrameType::Needs, kNeedsBody);
         AppendHello(out, Role::Monitor);
         return out;
     },
     false},
    {"a hello of another version", {}, false, [] { return HelloWith(4, kVersion + 1); }, false},
    {"a hello of an engine", {}, false, [] { return HelloWith(6, (uint16_t)Role::Engine); }, false},
    {"a hello with another magic", {}, false, [] { return HelloWith(0, 0x4B4B); }, false},
    {"a hello a byte longer",
     {},
     false,
     [] {
         std::vector<uint8_t> out;
         AppendHello(out, Role::Monitor);
         out.push_back(0);
         Put32(out.data(), Get32(out.data()) + 1);
         return out;
     },
     false},
};

TEST_F(EngineSide, EveryFrameOfTheMonitorIsCheckedAndABadOneDropsIt) {
    for (const MonitorFrameCase& c : kMonitorFrames) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        FakeMonitor monitor(folder / "monitor.sock");
        ASSERT_TRUE(monitor.listening);
        EngineLink link({}, At(monitor.path));
        ASSERT_TRUE(monitor.Accept());
        if (c.before) c.before(link);
        std::vector<uint8_t> bytes;
        if (c.greet) AppendHello(bytes, Role::Monitor);
        std::vector<uint8_t> frame = c.frame();
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        AppendWord(bytes, FrameType::DumpRequest, 77);
        monitor.Say(bytes);
        auto end = Clock::now() + std::chrono::seconds(20);
        while (link.Fd() >= 0 && link.Counters().dumps == 0 && Clock::now() < end) {
            link.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (c.kept) {
            EXPECT_TRUE(link.Attached());
            EXPECT_EQ(link.Counters().dumps, 1u);
        } else {
            EXPECT_LT(link.Fd(), 0);
            EXPECT_EQ(link.Counters().dumps, 0u) << "nothing behind a bad frame is read";
        }
    }
}

// What the engine refuses to reach: it never connects, whatever listens there.
TEST_F(EngineSide, OnlyASocketInAPrivateFolderOfTheUserIsAMonitor) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> make; // a listener is at folder/real
        bool needsRoot;
    };
    const Case cases[] = {
        {"a folder everybody may enter", [](const std::string& f) { chmod(f.c_str(), 0777); },
         false},
        {"a folder of another user",
         [](const std::string& f) { ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0); }, true},
        {"a link to the socket",
         [](const std::string& f) {
             ASSERT_EQ(symlink((f + "/real").c_str(), (f + "/monitor.sock").c_str()), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        TempFolder base;
        std::string folder = base / "keldra";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        FakeMonitor real(folder + "/real");
        ASSERT_TRUE(real.listening);
        c.make(folder);
        std::string path = folder + "/monitor.sock";
        if (access(path.c_str(), F_OK) != 0) {
            // the socket itself at the path
            ASSERT_EQ(rename(real.path.c_str(), path.c_str()), 0);
        }
        EngineLink link({}, At(path, 0));
        for (int i = 0; i < 3; ++i)
            link.Poll();
        EXPECT_FALSE(link.Watching());
        EXPECT_EQ(link.Counters().attaches, 0u);
        EXPECT_FALSE(real.Accept(100)); // nobody knocked
    }
}

} // namespace
} // namespace linktest
