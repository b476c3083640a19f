// The launched kessa of vexlo-dap in the fuzz target: never started, so that no input makes
// the fuzzer run a program.
#include "vexlo-dap/launch.h"

namespace dap {

bool StartKessa(const LaunchSettings&, Child&, std::string& error) {
    error = "no kessa is started in a fuzz run";
    return false;
}
void EndKessa(Child&) {}
bool ChildEnded(Child&, int&) {
    return false;
}

} // namespace dap
