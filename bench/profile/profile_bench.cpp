// Start plus exit of the built vexlo (headless, nothing to do) with a large WIN.INI, against the
// target of 0.5 s: a 20 MB profile of other programs' sections with [Vexlo] first, and a [Vexlo]
// of 100,000 keys of its own. Every run starts from the same file, without vexlo's keys, so
// that its shut-down adds all 38 of them (the slowest case: the file is rewritten whole).
#include "tests/e2e/programs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr double TargetSeconds = 0.5;

// Other programs' sections, with comments and blank lines, to about `bytes`.
std::string LargeProfile(size_t bytes) {
    std::string text = "[Vexlo]\nlogfile=$DIR/vexlo.log\n";
    for (int section = 0; text.size() < bytes; section++) {
        text += "\n; settings of program " + std::to_string(section) + "\n[Program" +
                std::to_string(section) + "]\n";
        for (int key = 0; key < 40; key++)
            text += "Key" + std::to_string(key) + "=a value of some length, " +
                    std::to_string(section * 40 + key) + "\n";
    }
    return text;
}

std::string ManyKeys(int count) {
    std::string text = "[Other]\nkeep=me\n\n[Vexlo]\nlogfile=$DIR/vexlo.log\n";
    for (int key = 0; key < count; key++)
        text += "Extra" + std::to_string(key) + "=" + std::to_string(key) + "\n";
    return text;
}

void StartAndExit(benchmark::State& state, const std::string& profile) {
    e2e::Place place;
    double total = 0;
    for (auto _ : state) {
        place.Profile(profile);
        auto start = std::chrono::steady_clock::now();
        e2e::Process vexlo(place, e2e::Vexlo, "vexlo", "");
        int status = vexlo.Wait(60000);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) return state.SkipWithError("vexlo did not end well");
        state.SetIterationTime(seconds);
        total += seconds;
    }
    double mean = total / static_cast<double>(state.iterations());
    state.counters["seconds"] = mean;
    state.counters["target seconds"] = TargetSeconds;
    state.counters["% of target"] = 100 * mean / TargetSeconds;
    state.counters["profile MB"] = static_cast<double>(profile.size()) / 1e6;
}

void BM_VexloStartAndExit_20MBProfile_Target500ms(benchmark::State& state) {
    StartAndExit(state, LargeProfile(20'000'000));
}
BENCHMARK(BM_VexloStartAndExit_20MBProfile_Target500ms)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_VexloStartAndExit_100000Keys_Target500ms(benchmark::State& state) {
    StartAndExit(state, ManyKeys(100'000));
}
BENCHMARK(BM_VexloStartAndExit_100000Keys_Target500ms)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
