// Atoms a second of kessa's engine, run as kessa runs it (its session, its monitor port), with
// a real vexlo in another process attached through the monitor link. Each figure is printed
// beside its target:
// - trace off: the fast path keeps at least 98% of the unmonitored rate;
// - trace on: at least 100,000 traced atoms a second, counted until vexlo has shown the last
//   one, with vexlo on the headless display and on Qt's (offscreen);
// - a breakpoint on a source line through vexlo-dap that the run never hits: at least 90% of
//   the rate with vexlo-dap attached and no breakpoint (the trace off);
// - a sustained trace of 1,000,000 atoms: at least 1,000,000 traced atoms a second reach the
//   saved log, vexlo's peak RSS under 100 MB, its saved log holds every line once and in order,
//   it repaints at least 10 times a second and carries out a menu command chosen during the
//   trace within 100 ms;
// - the kessa program tracing 1,000,000 atoms to vexlo: no CPU while vexlo takes nothing (its
//   stream waits; at most 1% of a core, a clock tick of its once-a-second timers), and over the
//   trace no more than twice the CPU an atom of the work it sends (running the atom, building
//   its record, batching it, writing it) measured in this process.
#include "bench/common/counting_stream.h"
#include "keldra/monitorlink/engine_port.h"
#include "kessa/objects.h"
#include "kessa/session.h"
#include "tests/e2e/count_log.h"
#include "tests/e2e/programs.h"
#include "tools/atomasm/assembler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A vexlo in a place of its own, the atom trace on or off, running its script: on the headless
// display, or on Qt's (offscreen, as on a desktop without showing).
struct RunningVexlo {
    RunningVexlo(bool trace, const std::vector<std::string>& display,
                 const std::string& script = "wait 3600000\n") {
        place.Profile("[Vexlo]\nlogfile=$DIR/vexlo.log\n");
        process = std::make_unique<e2e::Process>(
            place, e2e::Vexlo, "vexlo", std::string(trace ? "menu 565\n" : "") + script, display);
        ready = place.AwaitMonitor();
    }
    std::string Socket() const { return place.Runtime() + "/keldra/monitor.sock"; }
    e2e::Place place;
    std::unique_ptr<e2e::Process> process;
    bool ready = false;
};

// Kessa's engine in its session, and its port to vexlo when there is one.
struct Kessa {
    explicit Kessa(const RunningVexlo* vexlo) : session(kessa::SessionSettings{}, &objects) {
        session.Start(0);
        if (!vexlo) return;
        keldra::monitorlink::EngineLinkOptions options;
        options.socketPath = vexlo->Socket();
        port = std::make_unique<keldra::monitorlink::MonitorLinkPort>(session.Engine(), options);
        session.Engine().AttachMonitor(port.get());
        // Attached; then a moment for vexlo to say what it needs to see.
        for (auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
            port->Poll();
            if (port->Link().Attached()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (auto end = Clock::now() + std::chrono::milliseconds(300); Clock::now() < end;)
            port->Poll();
    }
    ~Kessa() { session.Engine().AttachMonitor(nullptr); }

    // Reads vexlo's answers, waiting up to a millisecond for them.
    void AwaitVexlo() {
        pollfd p{port->Link().Fd(), POLLIN, 0};
        if (p.fd >= 0) poll(&p, 1, 1);
        port->Poll();
    }

    // Runs the stream to its end as kessa's message loop would (the session's turns, and the
    // port's socket read when a verdict is awaited), then until vexlo has shown everything.
    uint64_t RunStream(const std::vector<uint8_t>& stream) {
        keldra::Engine& engine = session.Engine();
        uint64_t before = engine.Counters().atoms;
        engine.StartStream(1, stream.data(), stream.size());
        while (engine.InProgress(1)) {
            session.Run(0);
            if (port && port->Held()) AwaitVexlo();
        }
        while (port && port->Link().Attached() && port->Link().Unshown())
            AwaitVexlo();
        return engine.Counters().atoms - before;
    }

    bool Attached() const { return port && port->Link().Attached(); }

    kessa::Objects objects;
    kessa::Session session;
    std::unique_ptr<keldra::monitorlink::MonitorLinkPort> port;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The same stream on an unmonitored kessa and on one attached to vexlo, in turns, so that
// both rates come from the same moments of the machine.
void Compare(benchmark::State& state, bool trace, int passes, double target,
             const std::vector<std::string>& display = {}) {
    RunningVexlo vexlo(trace, display);
    if (!vexlo.ready) return state.SkipWithError("vexlo did not start");
    Kessa alone(nullptr), watched(&vexlo);
    if (!watched.Attached()) return state.SkipWithError("kessa did not attach to vexlo");
    const std::vector<uint8_t> stream = CountingStream(ATOM_TABLE_SOURCE, passes);
    double aloneSeconds = 0, watchedSeconds = 0;
    uint64_t aloneAtoms = 0, watchedAtoms = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        aloneAtoms += alone.RunStream(stream);
        auto t1 = Clock::now();
        watchedAtoms += watched.RunStream(stream);
        auto t2 = Clock::now();
        aloneSeconds += Seconds(t1 - t0);
        watchedSeconds += Seconds(t2 - t1);
    }
    double aloneRate = aloneAtoms / aloneSeconds, watchedRate = watchedAtoms / watchedSeconds;
    const keldra::monitorlink::EngineLinkCounters& link = watched.port->Link().Counters();
    state.counters["unmonitored atoms/s"] = aloneRate;
    state.counters["round trips"] = static_cast<double>(link.roundTrips);
    if (trace) {
        state.counters["traced atoms/s"] = watchedRate;
        state.counters["target traced atoms/s"] = target;
        state.counters["shown without a wait"] = static_cast<double>(link.shown);
    } else {
        state.counters["attached atoms/s"] = watchedRate;
        state.counters["attached of unmonitored"] = watchedRate / aloneRate;
        state.counters["target of unmonitored"] = target;
    }
    if (!watched.Attached()) state.SkipWithError("vexlo went away during the run");
}

void BM_KessaWithVexloTraceOff_Target98PercentOfUnmonitored(benchmark::State& state) {
    Compare(state, false, 20000, 0.98);
}
BENCHMARK(BM_KessaWithVexloTraceOff_Target98PercentOfUnmonitored)->Unit(benchmark::kMillisecond);

// A traced atom costs vexlo its trace line and its share of one repaint per burst.
void BM_KessaWithVexloTraceOn_Target100kTracedAtomsPerSecond(benchmark::State& state) {
    Compare(state, true, 20000, 100000);
}
BENCHMARK(BM_KessaWithVexloTraceOn_Target100kTracedAtomsPerSecond)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

#ifdef KESSA_BENCH_QT
void BM_KessaWithVexloOnQtTraceOn_Target100kTracedAtomsPerSecond(benchmark::State& state) {
    Compare(state, true, 20000, 100000, {"W16_DISPLAY=qt", "QT_QPA_PLATFORM=offscreen"});
}
BENCHMARK(BM_KessaWithVexloOnQtTraceOn_Target100kTracedAtomsPerSecond)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

// vexlo-dap in a place of its own, attached as the monitor, told by DAP over a pipe on its
// standard input; what it answers goes nowhere.
struct RunningAdapter {
    RunningAdapter() {
        int in[2];
        if (pipe(in) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(in[1]);
            setenv("XDG_RUNTIME_DIR", place.Runtime().c_str(), 1);
            setenv("XDG_CONFIG_HOME", place.Config().c_str(), 1);
            execl(VEXLO_DAP_PROGRAM, VEXLO_DAP_PROGRAM, (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        to = in[1];
        // The scenario of the breakpoint's source, with its line table.
        atomasm::Table table;
        std::string error, source;
        std::ifstream file(DAP_FIXTURE);
        std::stringstream text;
        text << file.rdbuf();
        source = text.str();
        atomasm::Program program;
        atomasm::Fault fault;
        if (!atomasm::LoadTable(ATOM_TABLE_SOURCE, table, error) ||
            !atomasm::Assemble(table, source, program, fault))
            return;
        place.Write("steps.scn", atomasm::ScenarioText(program) +
                                     atomasm::LineTableText(program, DAP_FIXTURE, source));
        Request("initialize", R"({"adapterID": "bench"})");
        Request("attach", R"({"lineTables": [")" + place.Path("steps.scn") + R"("]})");
        ready = place.AwaitMonitor();
    }
    ~RunningAdapter() {
        if (to >= 0) close(to); // its input ends: it ends
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    void Request(const std::string& command, const std::string& arguments) {
        std::string body = R"({"seq": )" + std::to_string(++seq) +
                           R"(, "type": "request", "command": ")" + command +
                           R"(", "arguments": )" + arguments + "}";
        std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (write(to, frame.data(), frame.size()) != (ssize_t)frame.size()) ready = false;
    }
    // A breakpoint on the line of Reg_Add in the nested stream of stream 41: the counting
    // stream the engine runs never comes near it.
    void SetBreakpoint() {
        Request("setBreakpoints", R"({"source": {"path": ")" + std::string(DAP_FIXTURE) +
                                      R"("}, "breakpoints": [{"line": 11}]})");
    }
    std::string Socket() const { return place.Runtime() + "/keldra/monitor.sock"; }
    e2e::Place place;
    pid_t pid = 0;
    int to = -1;
    int seq = 0;
    bool ready = false;
};

// The engine with vexlo-dap attached: first with no breakpoint (the trace off: nothing goes
// over), then with a source breakpoint the run never hits, in turns of the same stream.
void BM_KessaWithDapBreakpointNeverHit_Target90PercentOfTraceOff(benchmark::State& state) {
    RunningAdapter adapter;
    if (!adapter.ready) return state.SkipWithError("vexlo-dap did not start");
    RunningVexlo* none = nullptr;
    Kessa plain(none);
    // Kessa's port finds the adapter's socket as it finds vexlo's.
    keldra::monitorlink::EngineLinkOptions options;
    options.socketPath = adapter.Socket();
    keldra::monitorlink::MonitorLinkPort port(plain.session.Engine(), options);
    plain.session.Engine().AttachMonitor(&port);
    plain.port.reset();
    auto settle = [&](int ms) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
            port.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    settle(300);
    if (!port.Link().Attached()) return state.SkipWithError("kessa did not attach to vexlo-dap");
    const std::vector<uint8_t> stream = CountingStream(ATOM_TABLE_SOURCE, 20000);
    keldra::Engine& engine = plain.session.Engine();
    auto run = [&] {
        uint64_t before = engine.Counters().atoms;
        auto t0 = Clock::now();
        engine.StartStream(1, stream.data(), stream.size());
        while (engine.InProgress(1))
            plain.session.Run(0);
        return std::make_pair(engine.Counters().atoms - before, Seconds(Clock::now() - t0));
    };
    double offSeconds = 0, bpSeconds = 0;
    uint64_t offAtoms = 0, bpAtoms = 0, trips = 0;
    for (auto _ : state) {
        adapter.Request("setBreakpoints", R"({"source": {"path": ")" + std::string(DAP_FIXTURE) +
                                              R"("}, "breakpoints": []})");
        settle(50);
        auto [a, s] = run();
        offAtoms += a;
        offSeconds += s;
        adapter.SetBreakpoint();
        settle(50);
        uint64_t tripsBefore = port.Link().Counters().roundTrips;
        auto [b, t] = run();
        trips += port.Link().Counters().roundTrips - tripsBefore;
        bpAtoms += b;
        bpSeconds += t;
    }
    double off = offAtoms / offSeconds, bp = bpAtoms / bpSeconds;
    state.counters["trace off atoms/s"] = off;
    state.counters["breakpoint atoms/s"] = bp;
    state.counters["breakpoint of trace off"] = bp / off;
    state.counters["target of trace off"] = 0.9;
    state.counters["round trips"] = static_cast<double>(trips);
    engine.AttachMonitor(nullptr);
}
BENCHMARK(BM_KessaWithDapBreakpointNeverHit_Target90PercentOfTraceOff)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20); // in turns of the two, so that a busy moment of the machine meets both

// The peak resident size of this process's child that runs the program, in MB (0: not found).
double ChildPeakMb(const std::string& program) {
    std::string name = program.substr(program.find_last_of('/') + 1);
    DIR* proc = opendir("/proc");
    double mb = 0;
    for (dirent* e; proc && (e = readdir(proc));) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string pid, comm, state;
        long parent = 0;
        if (!(stat >> pid >> comm >> state >> parent) || parent != getpid() ||
            comm != "(" + name.substr(0, 15) + ")")
            continue;
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) mb = std::stod(line.substr(6)) / 1024;
    }
    if (proc) closedir(proc);
    return mb;
}

// The stream of the sustained trace: a debug line of its own every pass (5 atoms a pass).
std::vector<uint8_t> NumberedStream(int passes) {
    atomasm::Table atoms;
    std::string error;
    atomasm::LoadTable(ATOM_TABLE_SOURCE, atoms, error);
    atomasm::Program program;
    atomasm::Fault fault;
    std::string source = "Reg_Set_Number A, 0\nStrm_Label 1\n  Reg_Add A, 1\n  Dbg_Print_Regs A\n"
                         "  Reg_Compare A, " +
                         std::to_string(passes) + "\n  Strm_Jump_If 2\nStrm_Jump 1\nStrm_Label 2\n";
    if (!atomasm::Assemble(atoms, source, program, fault))
        std::fprintf(stderr, "line %d: %s\n", fault.line, fault.message.c_str());
    return program.stream;
}

int64_t WallNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One million traced atoms, vexlo with its log file set. Its script takes
// a picture every 50 ms (a changed picture is a repaint seen) and chooses Mark once during the
// trace between two pictures (the time between them is the command's).
void SustainedTrace(benchmark::State& state, const std::vector<std::string>& display) {
    constexpr int kPasses = 200000, kShots = 240, kMarkAt = 40;
    std::string script = e2e::ShotScript("shot", kMarkAt, 50) +
                         "screen $DIR/mark-0.pic\nmenu 562\nscreen $DIR/mark-1.pic\n" +
                         e2e::ShotScript("late", kShots - kMarkAt, 50);
    for (auto _ : state) {
        RunningVexlo vexlo(true, display, script);
        if (!vexlo.ready) return state.SkipWithError("vexlo did not start");
        Kessa watched(&vexlo);
        if (!watched.Attached()) return state.SkipWithError("kessa did not attach to vexlo");
        const std::vector<uint8_t> stream = NumberedStream(kPasses);
        int64_t startedAt = WallNanos();
        auto t0 = Clock::now();
        uint64_t atoms = watched.RunStream(stream);
        double seconds = Seconds(Clock::now() - t0);
        int64_t endedAt = WallNanos();
        double peakMb = ChildPeakMb(e2e::Vexlo);
        if (vexlo.process->Wait(60000) != 0) return state.SkipWithError("vexlo did not end well");
        std::vector<std::string> log = e2e::LogLinesWithoutMarkers(vexlo.place.Read("vexlo.log"));
        std::string fault = e2e::CheckCountLog(log, kPasses);
        if (!fault.empty()) std::fprintf(stderr, "sustained trace: %s\n", fault.c_str());

        // Pictures taken while the trace ran, and how many of them show a repaint.
        std::vector<e2e::Shot> shots = e2e::Shots(vexlo.place, "shot");
        for (e2e::Shot& s : e2e::Shots(vexlo.place, "late"))
            shots.push_back(std::move(s));
        int during = 0, changed = 0;
        int64_t from = 0, to = 0;
        for (size_t i = 1; i < shots.size(); i++) {
            if (shots[i].written < startedAt || shots[i].written > endedAt) continue;
            if (!during++) from = shots[i - 1].written;
            to = shots[i].written;
            changed += shots[i].picture != shots[i - 1].picture;
        }
        double markMs = (e2e::WrittenAt(vexlo.place, "mark-1.pic") -
                         e2e::WrittenAt(vexlo.place, "mark-0.pic")) /
                        1e6;
        state.counters["traced atoms"] = static_cast<double>(atoms);
        state.counters["traced atoms/s"] = atoms / seconds;
        state.counters["target traced atoms/s"] = 1e6;
        state.counters["peak RSS MB"] = peakMb;
        state.counters["target peak RSS MB"] = 100;
        state.counters["log holds every line once"] = fault.empty() ? 1 : 0;
        state.counters["repaints seen/s"] = to > from ? changed / ((to - from) / 1e9) : 0;
        state.counters["target repaints/s"] = 10;
        state.counters["pictures during the trace"] = during;
        // Each changed picture is a repaint at least; a figure as high as this one is held back
        // by the pictures, not by the repaints.
        state.counters["pictures/s"] = to > from ? during / ((to - from) / 1e9) : 0;
        state.counters["menu command ms"] = markMs;
        state.counters["target menu command ms"] = 100;
    }
}
void BM_KessaWithVexloSustainedTrace_MillionAtoms(benchmark::State& state) {
    SustainedTrace(state, {});
}
BENCHMARK(BM_KessaWithVexloSustainedTrace_MillionAtoms)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

#ifdef KESSA_BENCH_QT
// The same on Qt's display: its pictures are PNG screenshots.
void BM_KessaWithVexloOnQtSustainedTrace_MillionAtoms(benchmark::State& state) {
    SustainedTrace(state, {"W16_DISPLAY=qt", "QT_QPA_PLATFORM=offscreen"});
}
BENCHMARK(BM_KessaWithVexloOnQtSustainedTrace_MillionAtoms)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#endif

// ---- The kessa program while its trace waits for vexlo.

// CPU seconds a process has used so far (user and system), from /proc; -1 once it is gone.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')'); // the name may hold spaces
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++)
        if (i >= 14) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A monitor port that does what kessa's does for a traced atom, without a monitor: the record
// goes into a batch, a debug text into a frame, and every 64 KiB of frames into a socket whose
// other end a thread reads and drops.
class BatchingSink final : public keldra::MonitorPort {
  public:
    BatchingSink() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
        reader_ = std::thread([fd = fds_[1]] {
            std::vector<uint8_t> sink(1 << 16);
            while (read(fd, sink.data(), sink.size()) > 0) {
            }
        });
    }
    ~BatchingSink() override {
        batch_.Take(frames_);
        Write();
        if (fds_[0] >= 0) close(fds_[0]);
        if (reader_.joinable()) reader_.join();
        if (fds_[1] >= 0) close(fds_[1]);
    }
    bool Watching() const override { return true; }
    int64_t Atom(const AtomRecord& record, uint64_t) override {
        Keep(record);
        return ATOM_VERDICT_RUN;
    }
    void StreamEnded(const AtomRecord& record) override { Keep(record); }
    void Debug(const char* text) override {
        batch_.Take(frames_);
        line_.assign(text);
        line_ += "\r\n";
        keldra::monitorlink::AppendDebug(frames_, line_);
        if (frames_.size() >= kRun) Write();
    }

  private:
    static constexpr size_t kRun = 64 << 10;
    void Keep(const AtomRecord& record) {
        if (batch_.Add(record)) return;
        batch_.Take(frames_);
        Write();
        batch_.Add(record);
    }
    void Write() {
        for (size_t at = 0; at < frames_.size() && fds_[0] >= 0;) {
            ssize_t n = write(fds_[0], frames_.data() + at, frames_.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        frames_.clear();
    }
    keldra::monitorlink::AtomBatchBuilder batch_;
    std::vector<uint8_t> frames_;
    std::string line_;
    int fds_[2] = {-1, -1};
    std::thread reader_;
};

// CPU seconds an atom of the stream costs this thread with every traced atom batched and sent.
double WorkPerAtom(const std::vector<uint8_t>& stream) {
    keldra::Engine engine;
    double atoms = 0, seconds = 0;
    {
        BatchingSink sink;
        engine.AttachMonitor(&sink);
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        engine.StartStream(1, stream.data(), stream.size());
        while (engine.Step(0)) {
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                  static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
        atoms = static_cast<double>(engine.Counters().atoms);
        engine.AttachMonitor(nullptr);
    }
    return seconds / atoms;
}

std::string StreamPacket(const std::string& body) {
    atomasm::Table atoms;
    std::string error;
    atomasm::LoadTable(ATOM_TABLE_SOURCE, atoms, error);
    atomasm::Program program;
    atomasm::Fault fault;
    if (!atomasm::Assemble(atoms, "stream at 300 {\n" + body + "}\n", program, fault))
        std::fprintf(stderr, "line %d: %s\n", fault.line, fault.message.c_str());
    return atomasm::ScenarioText(program);
}

// Kessa plays the counting stream of the sustained trace (5 atoms and a debug line a pass) as
// its scenario, vexlo traces it. Once the trace runs, vexlo is stopped for a second: the stream
// waits for room, and kessa should use no CPU. Then the trace runs to its end.
void BM_KessaProgramTracing_CpuWhileItsStreamWaitsTarget1Percent_CpuAnAtomTarget2xItsWork(
    benchmark::State& state) {
    constexpr int kPasses = 200000;
    for (auto _ : state) {
        RunningVexlo vexlo(true, {});
        if (!vexlo.ready) return state.SkipWithError("vexlo did not start");
        std::string source = "Reg_Set_Number A, 0\nStrm_Label 1\n  Reg_Add A, 1\n"
                             "  Dbg_Print_Regs A\n  Reg_Compare A, " +
                             std::to_string(kPasses) +
                             "\n  Strm_Jump_If 2\nStrm_Jump 1\nStrm_Label 2\n";
        vexlo.place.Write("million.scenario", StreamPacket(source));
        vexlo.place.Profile("[Vexlo]\nlogfile=$DIR/vexlo.log\n[Kessa]\n"
                            "Scenario=$DIR/million.scenario\nCorruptEvery=0\n");
        e2e::Process kessa(vexlo.place, e2e::Kessa, "kessa", "wait 600000\n");
        pid_t v = vexlo.process->Pid(), k = kessa.Pid();
        auto sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };

        // The trace under way: vexlo has worked for a tenth of a second.
        double v0 = CpuSeconds(v); // about its start-up: the trace has not begun
        for (auto end = Clock::now() + std::chrono::seconds(20);
             CpuSeconds(v) < v0 + 0.1 && Clock::now() < end;)
            sleep(5);

        vexlo.process->Signal(SIGSTOP);
        sleep(300); // kessa fills what waits for vexlo and its stream stops
        double k1 = CpuSeconds(k);
        auto t1 = Clock::now();
        sleep(1000);
        double k2 = CpuSeconds(k);
        double waited = Seconds(Clock::now() - t1);
        vexlo.process->Signal(SIGCONT);

        // The end of the trace: neither program uses CPU for half a second.
        double kLast = CpuSeconds(k), vLast = CpuSeconds(v);
        auto still = Clock::now();
        for (auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end;) {
            sleep(20);
            double kNow = CpuSeconds(k), vNow = CpuSeconds(v);
            if (kNow != kLast || vNow != vLast) {
                kLast = kNow;
                vLast = vNow;
                still = Clock::now();
            } else if (Clock::now() - still > std::chrono::milliseconds(500)) {
                break;
            }
        }
        // Over the whole run (kessa's start-up counts to its side), but for the stop.
        double atoms = 5.0 * kPasses;
        double kessaPerAtom = (kLast - (k2 - k1)) / atoms;
        // The median of three, so that one run slowed by the machine does not set the figure.
        std::vector<uint8_t> stream = NumberedStream(kPasses);
        double works[3] = {WorkPerAtom(stream), WorkPerAtom(stream), WorkPerAtom(stream)};
        std::sort(works, works + 3);
        double work = works[1];
        state.counters["kessa CPU while vexlo takes nothing, % of a core"] =
            100 * (k2 - k1) / waited;
        // Nothing but its once-a-second timers: at most one clock tick (10 ms) of the second.
        state.counters["target % of a core while it waits"] = 1;
        state.counters["kessa CPU ns a traced atom"] = 1e9 * kessaPerAtom;
        state.counters["vexlo CPU ns a traced atom"] = 1e9 * (vLast - v0) / atoms;
        state.counters["work ns an atom sends (engine, record, batch, write)"] = 1e9 * work;
        state.counters["kessa CPU of its work"] = kessaPerAtom / work;
        state.counters["target kessa CPU of its work"] = 2;
    }
}
BENCHMARK(BM_KessaProgramTracing_CpuWhileItsStreamWaitsTarget1Percent_CpuAnAtomTarget2xItsWork)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
