// The headless display driver: no pixels, a text picture of every window, user actions from a
// script, answers for dialogs from the same script (README.md beside this file). The hooks below
// let tests in the same process drive it; they act on the driver that runs now.
#pragma once
#include "w16/display/driver.h"

#include <string>
#include <vector>

namespace w16 {

std::unique_ptr<Driver> MakeHeadlessDriver();

namespace headless {

// Appends script lines after those not yet run; false with "line N: what" (N counted in text).
bool PushScript(const std::string& text, std::string& error);
bool ScriptDone(); // every line has run
// The picture of one window with its controls, or of every visible window.
std::string Picture(HWND hwnd);
std::string Screen();
// Event lines (message boxes, beeps, dialogs, script faults) since the start or the last clear.
std::vector<std::string> Events();
// The owner of every message box since the start or the last clear (0: none), and whether that
// window was on the screen when the box came.
struct BoxOwner {
    HWND window = 0;
    bool shown = false;
};
std::vector<BoxOwner> MessageBoxOwners();
void ClearEvents(); // the owners too
// The script's actions, at once; false when they cannot be done (no such control, disabled).
bool Click(int id);           // a button of the active window
bool Pick(int id, int index); // an item of a list box or combo box of the active window
bool PickText(int id, const std::string& text);
bool Key(const std::string& name);          // "Tab", "Shift+Tab", "Enter", "A", ...
bool Type(int id, const std::string& text); // an edit control of the active window
// Runs until nothing is queued and nothing is left to paint (no script line is run).
void RunUntilIdle();

} // namespace headless
} // namespace w16
