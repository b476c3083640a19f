// Payload bytes a second that linkdump and atomdump list, each run as a program over 20,000
// packets or streams of 1000 random bytes (20 MB), and xxd over the same bytes, the two in
// turn in every iteration, both writing to /dev/null. Targets: linkdump --no-atoms lists at
// least 3 times as many bytes a second as xxd dumps, atomdump --hex at least 5 times; the run
// with atoms and hex is shown the same way.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kRecords = 20000;
const int kBytes = 1000;

// The inputs, made once: the tool's text and the raw bytes for xxd.
struct Inputs {
    std::string folder;
    std::string tool;
    std::string raw;
    long long payload = 0;
};

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

void Write(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
}

// kind: "packets" (random packets, the header included), "streams" (data packets of the
// token "at" whose payload is a random atom stream), "atoms" (bare random streams).
Inputs Make(const std::string& kind) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/toolsbench.XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back(0);
    Inputs in;
    if (!mkdtemp(folder.data())) return in;
    in.folder = folder.data();
    std::mt19937 random(20000);
    std::string text, raw;
    for (int i = 0; i < kRecords; i++) {
        std::vector<unsigned char> bytes(kBytes);
        for (unsigned char& b : bytes)
            b = (unsigned char)random();
        if (kind == "streams") {
            const unsigned char head[] = {0x00, 0x12, 0x34, 0x03, 0xF0, 0x01, 0x02,
                                          0x20, 'a',  't',  0x00, 0x00, 0x01, 0x02};
            std::copy(std::begin(head), std::end(head), bytes.begin());
            bytes.back() = 0x0D;
        }
        raw.append(bytes.begin(), bytes.end());
        text += (kind == "atoms" ? "" : "IN ") + Hex(bytes) + "\n";
    }
    in.tool = in.folder + "/input.txt";
    in.raw = in.folder + "/input.bin";
    Write(in.tool, text);
    Write(in.raw, raw);
    in.payload = (long long)raw.size();
    return in;
}

// Seconds that one run of the program took, its output thrown away; negative when it failed.
double Run(const std::vector<std::string>& args) {
    Clock::time_point start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void AgainstXxd(benchmark::State& state, const std::string& kind, std::vector<std::string> tool,
                const char* target) {
    Inputs in = Make(kind);
    if (in.folder.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    tool.push_back(in.tool);
    double toolSeconds = 0, xxdSeconds = 0;
    for (auto _ : state) {
        double t = Run(tool);
        double x = Run({"xxd", in.raw});
        if (t < 0 || x < 0) {
            state.SkipWithError(t < 0 ? "the tool failed" : "xxd failed (is it installed?)");
            break;
        }
        state.SetIterationTime(t);
        toolSeconds += t;
        xxdSeconds += x;
    }
    std::filesystem::remove_all(in.folder);
    if (toolSeconds <= 0 || xxdSeconds <= 0) return;
    double n = (double)state.iterations();
    double toolRate = (double)in.payload * n / toolSeconds / 1e6;
    double xxdRate = (double)in.payload * n / xxdSeconds / 1e6;
    state.counters["tool_MB_per_s"] = toolRate;
    state.counters["xxd_MB_per_s"] = xxdRate;
    state.counters["tool_over_xxd"] = toolRate / xxdRate;
    state.SetBytesProcessed((int64_t)(in.payload * (long long)n));
    state.SetLabel(target);
}

void LinkdumpNoAtoms(benchmark::State& state) {
    AgainstXxd(state, "packets", {LINKDUMP, "--table", SHIPPED_TABLE, "--no-atoms"},
               "target: tool_over_xxd >= 3");
}
void LinkdumpAtomsAndHex(benchmark::State& state) {
    AgainstXxd(state, "streams", {LINKDUMP, "--table", SHIPPED_TABLE},
               "shown beside xxd (more lines a byte than xxd writes)");
}
void Atomdump(benchmark::State& state) {
    AgainstXxd(state, "atoms", {ATOMDUMP, "--table", SHIPPED_TABLE, "--hex"},
               "target: tool_over_xxd >= 5");
}

} // namespace

BENCHMARK(LinkdumpNoAtoms)
    ->Name("linkdump_--no-atoms_vs_xxd/20000_packets_of_1000")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LinkdumpAtomsAndHex)
    ->Name("linkdump_atoms_and_hex_vs_xxd/20000_stream_packets_of_1000")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Atomdump)
    ->Name("atomdump_--hex_vs_xxd/20000_streams_of_1000")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
