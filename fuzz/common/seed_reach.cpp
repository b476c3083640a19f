#include "fuzz/common/seed_reach.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

struct Reach {
    const char* target = "";
    std::vector<const char*> places;
    std::vector<size_t> counts;
    size_t inputs = 0;
    uint64_t now = 0; // the places the current input has reached
};
Reach* reach = nullptr; // set only when the count was asked for

void Flush() {
    for (size_t i = 0; i < reach->places.size(); ++i)
        if (reach->now >> i & 1) ++reach->counts[i];
    reach->now = 0;
}

void Report() {
    Flush();
    std::fprintf(stderr, "%s: %zu inputs", reach->target, reach->inputs);
    for (size_t i = 0; i < reach->places.size(); ++i)
        std::fprintf(stderr, "%s %s %zu", i ? "," : ";", reach->places[i], reach->counts[i]);
    std::fprintf(stderr, "\n");
    bool missing = false;
    for (size_t i = 0; i < reach->places.size(); ++i) {
        if (reach->counts[i]) continue;
        std::fprintf(stderr, "%s: no input reaches %s\n", reach->target, reach->places[i]);
        missing = true;
    }
    std::fflush(stderr);
    if (missing) _exit(1);
}

} // namespace

void FuzzSeedReachStart(const char* target, std::initializer_list<const char*> places) {
    const char* asked = std::getenv("VEXLO_FUZZ_SEED_REACH");
    if (reach || !asked || std::strcmp(asked, "1") != 0) return;
    if (places.size() > 64) std::abort();
    reach = new Reach{target, places, std::vector<size_t>(places.size()), 0, 0};
    std::atexit(Report);
}

void FuzzSeedReachInput() {
    if (!reach) return;
    Flush();
    ++reach->inputs;
}

void FuzzSeedReached(size_t place) {
    if (reach && place < reach->places.size()) reach->now |= uint64_t{1} << place;
}
