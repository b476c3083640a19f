// Adds a full log of 60-character lines; once per 16000 lines the log reaches its limit and
// is saved to a file and cleared, as in a long session.
#include "log/log.h"
#include "w16/testing.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

// Times the log's append path against a real window and session, with the setup and teardown
// outside the timed loop. Each iteration adds LOG_LINES lines and nothing resets the log in
// between, so its fill level carries over to the next iteration.
static void AddFullLog(benchmark::State& state) {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/logbench.XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string folder = pattern;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    AppInstance = W16TestStart("");
    MainWindow = W16TestMainWindow(AppInstance, "Log bench", nullptr);
    if (!MainWindow || !SessionBlockCreate()) {
        state.SkipWithError("no window or session");
        return;
    }
    LogCreateFont(MainWindow);
    LogResize(MainWindow, 640, 480);
    std::string file = folder + "/bench.log";
    WriteProfileString("Vexlo", "logfile", file.c_str());

    const std::string line = std::string(60, 'x') + "\r\n";
    int saves = 0;
    for (auto _ : state) {
        for (int i = 0; i < LOG_LINES; i++) {
            int before = Session->currentLine;
            LogAddText(MainWindow, LOG_BLUE, line.data(), (int16_t)line.size());
            // A drop in currentLine across one call marks a save and clear; the comparison adds 1
            // then and 0 otherwise.
            saves += Session->currentLine < before;
        }
    }
    int64_t lines = (int64_t)state.iterations() * LOG_LINES;
    state.SetItemsProcessed(lines);
    // The rate is lines per second and kInvert turns it over: 16000 lines in 0.8 s show as 0.00005
    // s.
    state.counters["s_per_line"] = benchmark::Counter(
        (double)lines, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["saves_at_limit"] = saves;
    state.SetLabel("target: 16000 lines well under 1 s");

    SessionBlockRelease();
    DestroyWindow(MainWindow);
    W16TestReset();
    // Comes last, since the log file set above lies in this folder.
    std::filesystem::remove_all(folder);
}

BENCHMARK(AddFullLog)
    ->Name("LogAddText/16000_lines_of_60_with_the_save_at_the_limit")
    ->Unit(benchmark::kMillisecond);
