// A w16 system on the headless display with a main window, a session block, a small atom table,
// the engine stand-in linked, and a queue of actions that run one per poll of a wait.
#pragma once
#include "engine/engine.h"
#include "keldra/standin.h"
#include "log/log.h"
#include "w16/display/driver.h"
#include "w16/testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace enginetest {

// Atoms of the test table (kind 2 unless noted).
constexpr WORD DemoProtocol = 1;
constexpr WORD DemoBegin = 1;    // value type 2, opens a level
constexpr WORD DemoFlag = 2;     // value type 4
constexpr WORD DemoEnd = 3;      // value type 2, closes a level
constexpr WORD DemoHidden = 4;   // value type 14
constexpr WORD DemoText = 5;     // value type 3
constexpr WORD ListProtocol = 3; // atoms 1 to 18, named out of number order
constexpr WORD ListAtoms = 18;
constexpr WORD TwinProtocol = 2; // two entries of atom 7, "Twin_A" and "Twin_B"
constexpr WORD TwinAtom = 7;
// Also: kind 1, protocol 1, atom 9 "Other_Kind"; kind 2, protocol 0, atom 0 "Null_Atom".

// The name of list atom i (1 to 18).
std::string ListAtomName(WORD atom);

// Presses a button of a dialog the way a click does.
void ClickButton(HWND dialog, int id);

keldra::standin::Atom MakeAtom(uint32_t streamId, WORD protocol, WORD atom,
                               std::vector<uint8_t> argument = {});

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // The program's resources; a test of what happens without them gives less.
    virtual const char* ResourceScript() const;
    void TearDown() override;

    // Runs the action at the next poll of whatever loop is running (the wait, a modal loop).
    void Plan(std::function<void()> action);
    // Presses a button of the single-step dialog as a person would; the state seen just before
    // the press is noted in pressedIn.
    void PlanPress(int id);
    int PlannedLeft() const;
    // Runs queued messages until nothing is queued (the planned actions among them), without
    // the wait in which the driver would run the next script line.
    void Drain();

    // Single step on, a breakpoint on (protocol, atom) in entry 0, every other entry full of a
    // pair that no test uses, so that the empty pair 0/0 does not count.
    void SingleStepOn(WORD protocol, WORD atom);

    std::vector<std::string> LogLines() const; // every line of the log, trailing spaces cut
    std::vector<std::string> History() const;  // the dialog's history, item 0 first
    std::string Field(int id) const;           // a field of the single-step dialog
    LRESULT HistorySelection() const;
    // Runs queued messages until the quit message comes (true, its code in code) or nothing is
    // left (false).
    bool TakeQuit(WPARAM* code);

    std::vector<WORD> pressedIn;
    int blocksAtStart = 0;
    int thunksAtStart = 0;
};

} // namespace enginetest
