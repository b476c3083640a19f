// What a target's inputs reach, for the check that its seeds still get past their first steps:
// with VEXLO_FUZZ_SEED_REACH=1 in the environment, the harness marks the places it names as an
// input reaches them, each place counted once an input, and at exit the counts are printed on
// standard error; the process then fails (status 1) when no input reached one of the places.
// Without the variable every call returns at once, so fuzzing pays nothing for it.
#pragma once
#include <cstddef>
#include <initializer_list>

// The target's name and its places, from LLVMFuzzerInitialize or its first run; at most 64.
void FuzzSeedReachStart(const char* target, std::initializer_list<const char*> places);
void FuzzSeedReachInput();          // an input begins
void FuzzSeedReached(size_t place); // the input has reached places[place]
