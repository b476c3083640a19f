// Atoms a second of kessa's engine, run as kessa runs it (its session, its monitor port), with
// a real vexlo in another process attached through the monitor link. Targets: with the atom
// trace off the fast path keeps at least 90% of the unmonitored rate; with the trace on every
// atom makes the round trip to vexlo and a log line there, and the cost of one is shown.
#include "bench/common/counting_stream.h"
#include "keldra/monitorlink/engine_port.h"
#include "kessa/objects.h"
#include "kessa/session.h"
#include "tests/e2e/programs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A vexlo in a place of its own, the atom trace on or off, running until the benchmark is done
// with it: on the headless display, or on Qt's (offscreen, as on a desktop without showing).
struct RunningVexlo {
    RunningVexlo(bool trace, const std::vector<std::string>& display) {
        place.Profile("[Vexlo]\nlogfile=$DIR/vexlo.log\n");
        process = std::make_unique<e2e::Process>(
            place, e2e::Vexlo, "vexlo", std::string(trace ? "menu 565\n" : "") + "wait 3600000\n",
            display);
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

    // Runs the stream to its end as kessa's message loop would: the session's turns, and the
    // port's socket read when a verdict is awaited.
    uint64_t RunStream(const std::vector<uint8_t>& stream) {
        keldra::Engine& engine = session.Engine();
        uint64_t before = engine.Counters().atoms;
        engine.StartStream(1, stream.data(), stream.size());
        while (engine.InProgress(1)) {
            session.Run(0);
            if (port && port->Held()) {
                pollfd p{port->Link().Fd(), POLLIN, 0};
                if (p.fd >= 0) poll(&p, 1, 1);
                port->Poll();
            }
        }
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
void Compare(benchmark::State& state, bool trace, int passes,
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
    state.counters["unmonitored atoms/s"] = aloneRate;
    state.counters["attached atoms/s"] = watchedRate;
    state.counters["attached % of unmonitored"] = 100.0 * watchedRate / aloneRate;
    state.counters["us per atom over unmonitored"] = 1e6 * (1 / watchedRate - 1 / aloneRate);
    state.counters["round trips"] = static_cast<double>(watched.port->Link().Counters().roundTrips);
    if (!watched.Attached()) state.SkipWithError("vexlo went away during the run");
}

void BM_KessaWithVexloTraceOff_Target90PercentOfUnmonitored(benchmark::State& state) {
    Compare(state, false, 20000);
}
BENCHMARK(BM_KessaWithVexloTraceOff_Target90PercentOfUnmonitored)->Unit(benchmark::kMillisecond);

// With the trace on, a traced atom costs the round trip, vexlo's trace line, and vexlo's
// repainting of its log: the headless display keeps a text picture of every cell, which makes
// that last part the largest.
void BM_KessaWithVexloTraceOn_CostPerTracedAtom(benchmark::State& state) {
    Compare(state, true, 200);
}
BENCHMARK(BM_KessaWithVexloTraceOn_CostPerTracedAtom)->Unit(benchmark::kMillisecond);

#ifdef KESSA_BENCH_QT
void BM_KessaWithVexloOnQtTraceOn_CostPerTracedAtom(benchmark::State& state) {
    Compare(state, true, 200, {"W16_DISPLAY=qt", "QT_QPA_PLATFORM=offscreen"});
}
BENCHMARK(BM_KessaWithVexloOnQtTraceOn_CostPerTracedAtom)->Unit(benchmark::kMillisecond);
#endif

} // namespace
