// Adds a full log of 60-character lines; once per 16000 lines the log reaches its limit and
// is saved to a file and cleared, as in a long session.
#include "log/log.h"
#include "w16/testing.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

// The log's window on the headless display, its font made, a client area of width x height.
static bool StartLog(benchmark::State& state, WORD width, WORD height) {
    AppInstance = W16TestStart("");
    MainWindow = W16TestMainWindow(AppInstance, "Log bench", nullptr);
    if (!MainWindow || !SessionBlockCreate()) {
        state.SkipWithError("no window or session");
        return false;
    }
    LogCreateFont(MainWindow);
    LogResize(MainWindow, width, height);
    return true;
}

static void AddFullLog(benchmark::State& state) {
    char pattern[] = "/tmp/logbench.XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string folder = pattern;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    if (!StartLog(state, 640, 480)) return;
    std::string file = folder + "/bench.log";
    WriteProfileString("Vexlo", "logfile", file.c_str());

    const std::string line = std::string(60, 'x') + "\r\n";
    int saves = 0;
    for (auto _ : state) {
        for (int i = 0; i < LOG_LINES; i++) {
            int before = Session->currentLine;
            LogAddText(MainWindow, LOG_BLUE, line.data(), (int16_t)line.size());
            saves += Session->currentLine < before;
        }
    }
    int64_t lines = (int64_t)state.iterations() * LOG_LINES;
    state.SetItemsProcessed(lines);
    state.counters["s_per_line"] = benchmark::Counter(
        (double)lines, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["saves_at_limit"] = saves;
    state.SetLabel("target: 16000 lines well under 1 s");

    SessionBlockRelease();
    DestroyWindow(MainWindow);
    W16TestReset();
    std::filesystem::remove_all(folder);
}

BENCHMARK(AddFullLog)
    ->Name("LogAddText/16000_lines_of_60_with_the_save_at_the_limit")
    ->Unit(benchmark::kMillisecond);

// One paint of a full window of 36 lines of 60 characters, as every new line and scroll step
// makes: plain, and with each of the log's line options on. Its figure beside the plain one
// is what the option costs a repaint.
enum class PaintWith { Nothing, TimeStampsAndSources, EightHighlights, Selection };

static void PaintFullWindow(benchmark::State& state, PaintWith with) {
    if (!StartLog(state, 632, 432)) return;
    const std::string line = std::string(60, 'x') + "\r\n";
    LogSource previous = LogSetSource(LOG_SOURCE_STREAM, 1, 4711, 100);
    for (int i = 0; i < 100; i++)
        LogAddText(MainWindow, LOG_BLUE, line.data(), (int16_t)line.size());
    LogRestoreSource(previous);
    LogVScroll(MainWindow, SB_TOP, 0);
    if (with == PaintWith::TimeStampsAndSources) Session->timeStamps = Session->showSources = 1;
    if (with == PaintWith::EightHighlights)
        for (LogHighlight& rule : Session->highlights) // none matches: every rule is tried
            lstrcpy(rule.text, "no such text");
    if (with == PaintWith::Selection) LogSelectAll(MainWindow);
    for (auto _ : state) {
        InvalidateRect(MainWindow, 0, TRUE);
        LogPaint(MainWindow);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    SessionBlockRelease();
    DestroyWindow(MainWindow);
    W16TestReset();
}

BENCHMARK_CAPTURE(PaintFullWindow, plain, PaintWith::Nothing)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PaintFullWindow, time_stamps_and_sources, PaintWith::TimeStampsAndSources)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PaintFullWindow, eight_highlights, PaintWith::EightHighlights)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PaintFullWindow, all_selected, PaintWith::Selection)
    ->Unit(benchmark::kMicrosecond);
