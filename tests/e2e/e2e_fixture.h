// What the end-to-end tests share: a private place per test, and the profiles of the two
// programs (both sections live in the one WIN.INI of the place).
#pragma once
#include "tests/e2e/programs.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {

struct Pair {
    int protocol, atom;
};
constexpr Pair kSetTitle = {2, 1}; // Form_Set_Title, once in the desk's stream
constexpr Pair kNoBreakpoint = {-1, -1};

// vexlo saves its log into the place when it closes; the breakpoint is the table's first entry
// (the other 15 are empty: the pair 0/0, which is no atom of ours).
inline std::string VexloProfile(Pair breakpoint = kNoBreakpoint) {
    std::string profile = "[Vexlo]\nlogfile=$DIR/vexlo.log\n";
    if (breakpoint.protocol >= 0)
        profile += "BreakProto0=" + std::to_string(breakpoint.protocol) +
                   "\nBreakAtom0=" + std::to_string(breakpoint.atom) + "\n";
    return profile;
}

// kessa plays the desk; no packet is damaged unless asked.
inline std::string KessaProfile(const std::string& more = "") {
    return std::string("[Kessa]\nScenario=") + DeskScenario + "\nCorruptEvery=0\n" + more;
}

class EndToEnd : public ::testing::Test {
  protected:
    Place place;
};

} // namespace e2e
