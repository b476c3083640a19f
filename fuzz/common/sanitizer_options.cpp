// AddressSanitizer's defaults for every fuzz target. A run's blocks live for one run, so a
// quarantine of 64 MiB still catches any use after a free within it (and across many runs),
// while it keeps the resident size flat at a fraction of the default's 256 MiB; allocation
// stacks of 8 frames name the caller without unwinding the whole fuzzer on every line.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=64:malloc_context_size=8";
}
