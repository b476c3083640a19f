// Start plus exit of the built vexlo (headless, nothing to do) with a large WIN.INI, against the
// target of 0.5 s: a 20 MB profile of other programs' sections with [Vexlo] first, and a [Vexlo]
// of 100,000 keys of its own. Every run starts from the same file, without vexlo's keys, so
// that its shut-down adds all 38 of them (the slowest case: the file is rewritten whole).
// Beside them: a 20 MB profile of 400,000 short sections against an empty one, run in turn
// (targets: at most 3 times the empty one's time, and at most 0.3 s), and the peak memory of
// vexlo with a 200 MB profile of short lines (target: at most twice the file).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tests/e2e/programs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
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

// A person's WIN.INI has long been on the disk; one just written is still being put there, and
// that writing would share the disk with the run's own (an fsync of the rewrite took ~55 ms
// instead of ~33 here).
void PutProfile(e2e::Place& place, const std::string& profile) {
    place.Profile(profile);
    int fd = open((place.Config() + "/w16/WIN.INI").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

double RunOnce(e2e::Place& place, const std::string& profile) {
    PutProfile(place, profile);
    auto start = std::chrono::steady_clock::now();
    e2e::Process vexlo(place, e2e::Vexlo, "vexlo", "");
    int status = vexlo.Wait(120000);
    if (status != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peer of a rewriting run: the file read whole, written beside itself, put on the disk and
// renamed over itself, with no program around it: what any atomic rewrite of it costs here.
double ReplaceAlone(e2e::Place& place, const std::string& profile) {
    PutProfile(place, profile);
    std::string folder = place.Config() + "/w16", path = folder + "/WIN.INI",
                temporary = path + ".peer";
    auto start = std::chrono::steady_clock::now();
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<char[]> bytes(new char[profile.size()]);
    bool ok =
        in >= 0 && read(in, bytes.get(), profile.size()) == static_cast<ssize_t>(profile.size());
    if (in >= 0) close(in);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok = ok && fd >= 0 &&
         write(fd, bytes.get(), profile.size()) == static_cast<ssize_t>(profile.size()) &&
         fsync(fd) == 0;
    if (fd >= 0) close(fd);
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    if (!ok) return -1;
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
    double total = 0, empty = 0, alone = 0;
    for (auto _ : state) {
        double e = RunOnce(place, settled ? settledEmpty : "");
        double t = RunOnce(place, settled ? settledLarge : large);
        if (t < 0 || e < 0) return state.SkipWithError("vexlo did not end well");
        state.SetIterationTime(t);
        total += t;
        empty += e;
        if (!settled) {
            state.PauseTiming();
            double a = ReplaceAlone(place, large);
            state.ResumeTiming();
            if (a < 0) return state.SkipWithError("the file could not be replaced");
            alone += a;
        }
    }
    double n = static_cast<double>(state.iterations());
    state.counters["seconds"] = total / n;
    state.counters["empty profile seconds"] = empty / n;
    state.counters["ratio"] = total / empty;
    if (!settled) {
        // An empty start plus the bare replace: the least a rewriting run can cost, as a ratio.
        state.counters["replace alone seconds"] = alone / n;
        state.counters["floor ratio"] = (empty + alone) / empty;
    }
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
        PutProfile(place, profile);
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
