// Start plus exit of the built vexlo (headless, nothing to do) with a large WIN.INI, against the
// target of 0.5 s: a 20 MB profile of other programs' sections with [Vexlo] first, and a [Vexlo]
// of 100,000 keys of its own. Every run starts from the same file, without vexlo's keys, so
// that its shut-down adds all 38 of them (the slowest case: the file is rewritten whole).
// Beside them: a 20 MB profile of 400,000 short sections against an empty one, run in turn
// (targets: at most 3 times the empty one's time, and at most 0.3 s), and the peak memory of
// vexlo with a 200 MB profile of short lines (target: at most twice the file).
#include <sys/resource.h>

#include "tests/e2e/programs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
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

// `sections` sections of one short key each, [Vexlo] first.
std::string ManySections(int sections) {
    std::string text = "[Vexlo]\nlogfile=$DIR/vexlo.log\n";
    for (int section = 0; section < sections; section++)
        text += "\n[Program" + std::to_string(section) + "]\nSetting=value " +
                std::to_string(section) + "\n; a note of its own\n";
    return text;
}

// Short lines to about `bytes`: sections of 40 keys "kN=v".
std::string ShortLines(size_t bytes) {
    std::string text = "[Vexlo]\nlogfile=$DIR/vexlo.log\n";
    text.reserve(bytes + 64);
    for (int section = 0; text.size() < bytes; section++) {
        text += "[s" + std::to_string(section) + "]\n";
        for (int key = 0; key < 40; key++)
            text += "k" + std::to_string(key) + "=v\n";
    }
    return text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double RunOnce(e2e::Place& place, const std::string& profile) {
    place.Profile(profile);
    auto start = std::chrono::steady_clock::now();
    e2e::Process vexlo(place, e2e::Vexlo, "vexlo", "");
    int status = vexlo.Wait(120000);
    if (status != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `settled`: each file already holds what vexlo's shut-down writes (the same values), so
// nothing is written; otherwise each run starts from the file without them and the shut-down
// rewrites it whole, which on a slow disk costs the time to put 20 MB on it.
void StartAndExitAgainstEmpty(benchmark::State& state, bool settled) {
    const double targetRatio = 3, targetSeconds = 0.3;
    std::string large = ManySections(400'000);
    e2e::Place place;
    std::string settledLarge, settledEmpty;
    if (settled) {
        RunOnce(place, large);
        settledLarge = ReadTextFile(place.Config() + "/w16/WIN.INI");
        RunOnce(place, "");
        settledEmpty = ReadTextFile(place.Config() + "/w16/WIN.INI");
    }
    double total = 0, empty = 0;
    for (auto _ : state) {
        double e = RunOnce(place, settled ? settledEmpty : "");
        double t = RunOnce(place, settled ? settledLarge : large);
        if (t < 0 || e < 0) return state.SkipWithError("vexlo did not end well");
        state.SetIterationTime(t);
        total += t;
        empty += e;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["seconds"] = total / n;
    state.counters["empty profile seconds"] = empty / n;
    state.counters["ratio"] = total / empty;
    state.counters["target ratio"] = targetRatio;
    state.counters["target seconds"] = targetSeconds;
    state.counters["profile MB"] = static_cast<double>(large.size()) / 1e6;
}

void BM_VexloStartAndExit_400000Sections_AgainstEmpty(benchmark::State& state) {
    StartAndExitAgainstEmpty(state, false);
}
BENCHMARK(BM_VexloStartAndExit_400000Sections_AgainstEmpty)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_VexloStartAndExit_400000Sections_SettingsThere_AgainstEmpty(benchmark::State& state) {
    StartAndExitAgainstEmpty(state, true);
}
BENCHMARK(BM_VexloStartAndExit_400000Sections_SettingsThere_AgainstEmpty)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The peak resident memory of the largest child reaped so far: this benchmark's vexlo, which
// holds far more than any run before it.
void BM_VexloPeakMemory_200MBShortLines(benchmark::State& state) {
    const double targetTimesTheFile = 2;
    std::string profile = ShortLines(200'000'000);
    e2e::Place place;
    for (auto _ : state)
        if (RunOnce(place, profile) < 0) return state.SkipWithError("vexlo did not end well");
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    double peak = static_cast<double>(usage.ru_maxrss) * 1024;
    state.counters["peak MB"] = peak / 1e6;
    state.counters["profile MB"] = static_cast<double>(profile.size()) / 1e6;
    state.counters["times the file"] = peak / static_cast<double>(profile.size());
    state.counters["target times the file"] = targetTimesTheFile;
}
BENCHMARK(BM_VexloPeakMemory_200MBShortLines)->Unit(benchmark::kMillisecond)->Iterations(1);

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
