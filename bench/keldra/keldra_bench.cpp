// Atoms a second of the machine. Targets: 5 million a second with no monitor, 1 million under
// vexlo's callback with the trace off, 100 thousand with the trace on (a log line an atom), and
// with the trace on the same again with the log's time stamps and sources on.
#include "bench/common/counting_stream.h"
#include "engine/engine.h"
#include "keldra/engine.h"
#include "log/log.h"
#include "w16/testing.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

void RunStreams(benchmark::State& state, keldra::MonitorPort* monitor) {
    const std::vector<uint8_t> stream = CountingStream(KELDRA_BENCH_TABLE, 1000);
    keldra::Engine engine;
    engine.AttachMonitor(monitor);
    uint64_t before = engine.Counters().atoms;
    for (auto _ : state) {
        engine.StartStream(1, stream.data(), stream.size());
        while (engine.Step(0)) {
        }
    }
    state.counters["atoms/s"] = benchmark::Counter(
        static_cast<double>(engine.Counters().atoms - before), benchmark::Counter::kIsRate);
    engine.AttachMonitor(nullptr);
}

void BM_AtomsNoMonitor_Target5M(benchmark::State& state) {
    RunStreams(state, nullptr);
}
BENCHMARK(BM_AtomsNoMonitor_Target5M);

// A monitor callback in this process that answers "run" at once: the cost of the record and
// the call alone.
uint32_t RunEverything(const AtomRecord*) {
    return ATOM_VERDICT_RUN;
}
uint16_t NoMessage(uint16_t, const char*) {
    return 0;
}

void BM_AtomsEmptyCallback(benchmark::State& state) {
    static const CallbackTable table{NoMessage, nullptr, RunEverything};
    KeldraRegisterMonitor(&table);
    RunStreams(state, &keldra::LocalMonitor());
    KeldraReleaseMonitor();
}
BENCHMARK(BM_AtomsEmptyCallback);

// vexlo's engine link on the headless display, its log saving into a temporary folder.
class Vexlo {
  public:
    bool Start() {
        char pattern[] = "/tmp/keldrabench.XXXXXX";
        if (!mkdtemp(pattern)) return false;
        folder_ = pattern;
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        AppInstance = W16TestStart("");
        MainWindow = W16TestMainWindow(AppInstance, "keldra bench", nullptr);
        if (!MainWindow || !AtomTableLoad(SHIPPED_TABLE) || !SessionBlockCreate()) return false;
        WriteProfileString("Vexlo", "logfile", (folder_ + "/bench.log").c_str());
        return EngineLinkRegister();
    }
    ~Vexlo() {
        EngineLinkRelease();
        if (Session) SessionBlockRelease();
        if (MainWindow) DestroyWindow(MainWindow);
        W16TestReset();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

  private:
    std::string folder_;
};

void BM_AtomsVexloTraceOff_Target1M(benchmark::State& state) {
    Vexlo vexlo;
    if (!vexlo.Start()) return state.SkipWithError("vexlo did not start");
    Session->atomTrace = 0;
    RunStreams(state, &keldra::LocalMonitor());
}
BENCHMARK(BM_AtomsVexloTraceOff_Target1M);

void BM_AtomsVexloTraceOn_Target100k(benchmark::State& state) {
    Vexlo vexlo;
    if (!vexlo.Start()) return state.SkipWithError("vexlo did not start");
    Session->atomTrace = 1;
    Session->atomDump = 1;
    RunStreams(state, &keldra::LocalMonitor());
}
BENCHMARK(BM_AtomsVexloTraceOn_Target100k);

// The trace with the log's line options on, against the trace above in the same run: the time
// and source kept beside every line are there with the options off too; on, the saves at the
// log's limit write the prefixes. Highlight rules cost only the paint (bench/log).
void TraceWithOptions(benchmark::State& state, bool timeStamps, bool sources) {
    Vexlo vexlo;
    if (!vexlo.Start()) return state.SkipWithError("vexlo did not start");
    Session->atomTrace = 1;
    Session->atomDump = 1;
    Session->timeStamps = timeStamps;
    Session->showSources = sources;
    RunStreams(state, &keldra::LocalMonitor());
}

void BM_AtomsVexloTraceOn_TimeStamps(benchmark::State& state) {
    TraceWithOptions(state, true, false);
}
BENCHMARK(BM_AtomsVexloTraceOn_TimeStamps);

void BM_AtomsVexloTraceOn_Sources(benchmark::State& state) {
    TraceWithOptions(state, false, true);
}
BENCHMARK(BM_AtomsVexloTraceOn_Sources);

void BM_AtomsVexloTraceOn_TimeStampsAndSources(benchmark::State& state) {
    TraceWithOptions(state, true, true);
}
BENCHMARK(BM_AtomsVexloTraceOn_TimeStampsAndSources);

} // namespace
