// vexlo's own engine link, controller, dialog and circular dump on the headless display, with
// the real engine attached to it in the same process, the shipped atom table loaded.
#pragma once
#include "circdump/circdump.h"
#include "engine/engine.h"
#include "keldra/engine.h"
#include "log/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace keldratest {

// The log: every line (the one still open last), trailing blanks cut; the lines ended so far.
std::vector<std::string> LogLines();
size_t LogLineCount();
bool Logged(const std::string& line);

class VexloMonitor : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the action at the next poll of whatever message loop runs (the single-step wait).
    void Plan(std::function<void()> action);
    // Presses a button of the single-step dialog as a click does.
    void PlanPress(int id);
    // Single step on, a breakpoint on (protocol, atom), the other entries on a pair no atom has.
    void BreakOn(uint16_t protocol, uint16_t atom);
    void Start(uint32_t id, const std::string& source);
    // Runs the engine until no stream is ready.
    void Run();

    std::string Field(int id) const; // a field of the single-step dialog

    keldra::Engine engine;
    int thunksAtStart = 0;
};

} // namespace keldratest
