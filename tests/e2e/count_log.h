// The log of a counting trace (tests/e2e/count.atoms, bench/kessa): every pass of the loop leaves
// the same trace lines around a debug line of its own, "Reg A: N ...". The check finds every
// pass's debug line exactly once and in order, and the same lines between each two of them, so a
// trace line lost, doubled or out of place anywhere shows.
#pragma once
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// The lines of a saved log, CR LF ends taken off, the marker lines (a new log, a clear at the
// line limit) left out.
inline std::vector<std::string> LogLinesWithoutMarkers(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("%---", 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

// What the trace of the counting stream of `passes` passes shows, line by line.
inline std::vector<std::string> CountingTrace(int passes) {
    std::vector<std::string> lines = {"reg_set_number <A, 0>", "strm_label <1>"};
    std::string compare = "reg_compare <A, " + std::to_string(passes) + ">";
    for (int pass = 1; pass <= passes; pass++) {
        for (std::string line : {"reg_add <A, 1>", "dbg_print_regs <A>"})
            lines.push_back(line);
        lines.push_back("Reg A: " + std::to_string(pass) + " \"\"");
        lines.push_back(compare);
        lines.push_back("strm_jump_if <2>");
        if (pass < passes) lines.push_back("strm_jump <1>");
    }
    for (std::string line : {"dbg_print \"count: done\"", "count: done", "strm_done <0>"})
        lines.push_back(line);
    return lines;
}

// "" when the log holds passes 1 to `passes` as described; otherwise what is wrong.
inline std::string CheckCountLog(const std::vector<std::string>& lines, int passes) {
    std::vector<size_t> at; // the line of each pass's debug line
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind("Reg A: ", 0) != 0) continue;
        std::string expected = "Reg A: " + std::to_string(at.size() + 1) + " ";
        if (lines[i].rfind(expected, 0) != 0)
            return "line " + std::to_string(i + 1) + " is \"" + lines[i] + "\", not pass " +
                   std::to_string(at.size() + 1);
        at.push_back(i);
    }
    if ((int)at.size() != passes)
        return std::to_string(at.size()) + " passes listed of " + std::to_string(passes);
    if (passes < 2) return "";
    std::vector<std::string> between(lines.begin() + (long)at[0] + 1, lines.begin() + (long)at[1]);
    if (between.empty()) return "no trace line between two passes";
    for (size_t k = 1; k + 1 < at.size(); k++) {
        std::vector<std::string> here(lines.begin() + (long)at[k] + 1,
                                      lines.begin() + (long)at[k + 1]);
        if (here != between)
            return "the lines between passes " + std::to_string(k + 1) + " and " +
                   std::to_string(k + 2) + " differ from those between passes 1 and 2";
    }
    return "";
}

// "" when a saved log's text holds the counting stream's trace of `passes` passes, every line
// once and in order, each log of it (the first, and one after every save at the limit of 16000
// lines) starting with its marker; otherwise what is wrong.
inline std::string CheckSavedCountingTrace(const std::string& text, int passes) {
    constexpr size_t kLogLines = 16000; // a log's lines, its marker one of them
    std::vector<std::string> log = LogLinesWithoutMarkers(text);
    std::string fault = CheckCountLog(log, passes);
    if (!fault.empty()) return fault;
    std::vector<std::string> expected = CountingTrace(passes);
    if (log.size() != expected.size())
        return std::to_string(log.size()) + " lines, not " + std::to_string(expected.size());
    for (size_t i = 0; i < log.size(); i++)
        if (log[i] != expected[i])
            return "line " + std::to_string(i + 1) + " (markers not counted) is \"" + log[i] +
                   "\", not \"" + expected[i] + "\"";
    size_t markers = 0;
    for (size_t at = text.find("%---"); at != std::string::npos; at = text.find("\n%---", at + 1))
        markers++;
    size_t logs = (expected.size() + kLogLines - 2) / (kLogLines - 1);
    if (markers != logs) return std::to_string(markers) + " markers, not " + std::to_string(logs);
    return "";
}

} // namespace e2e
