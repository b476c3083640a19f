// Starting kessa for a launch: the scenario or recording as its options, the other [Kessa]
// settings in a private profile of its own (a WIN.INI in a folder made for this launch, given
// with --profile), so the person's own profile is neither read for them nor changed.
#pragma once
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace dap {

struct LaunchSettings {
    std::string scenario, replay; // the [Kessa] keys Scenario and Replay
    std::string program;          // kessa itself (default: beside vexlo-dap)
    std::vector<std::pair<std::string, std::string>> keys; // more [Kessa] keys
};

struct Child {
    pid_t pid = 0;
    std::string folder;  // the private profile's folder, removed when kessa has ended
    bool ending = false; // told to end
};

// False with the reason when a key or value could reach past its line of the profile.
bool CheckSettings(const LaunchSettings& settings, std::string& error);
// child.cpp: the launched kessa as a child process.
bool StartKessa(const LaunchSettings& settings, Child& child, std::string& error);
// Ends kessa as its File > Exit does (SIGTERM).
void EndKessa(Child& child);
// True once, when kessa has ended; `status` is its exit status (128 + signal when killed).
bool ChildEnded(Child& child, int& status);

} // namespace dap
