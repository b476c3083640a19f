// The two dialog templates as the program's resource script gives them to the system: every
// control with its id, class, text, place, size and style.
#include "engine_fixture.h"

#include "w16/user/resources.h"

#include <iterator>
#include <tuple>

// The extern is needed because a const array at namespace scope would otherwise be private to its
// translation unit, and C linkage keeps the name unmangled, so the definition must be declared the
// same way.
extern "C" const char W16_RESOURCE_SCRIPT[];

namespace {

// One expected control. The rows below fill it by position, so reordering the fields silently
// changes the meaning of the numbers in both tables.
struct Control {
    int id;
    const char* className;
    const char* text;
    int x, y, cx, cy;
    DWORD style; // WS_CHILD and WS_VISIBLE come on top of it
};

// SS_LEFT is 0, so a label ends up with nothing but the child and visible bits that the test adds.
constexpr DWORD Label = SS_LEFT;
constexpr DWORD Rule = SS_BLACKRECT;
// BS_PUSHBUTTON is 0 too. The default buttons spell out their own style, since BS_DEFPUSHBUTTON is
// a different button type and not a bit to add to this one.
constexpr DWORD Button = BS_PUSHBUTTON | WS_TABSTOP;

// The rows stand in the order of the parsed controls, not in screen order: Go at x 253 comes
// before Trace at x 167. The test compares by index, so a moved row fails even if its values are
// right.
const Control SingleStepControls[] = {
    {101, "static", "Atom:", 1, 6, 24, 8, Label},
    {103, "static", "lValue:", 1, 73, 24, 8, Label},
    {4176, "button", "Step", 127, 71, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {4192, "button", "Go", 253, 71, 40, 14, Button},
    {4240, "button", "Trace", 167, 71, 40, 14, Button},
    {4224, "button", "Kill", 293, 71, 40, 14, Button},
    {4208, "button", "Skip", 206, 71, 40, 14, Button},
    {4160, "static", "", 24, 73, 42, 8, Label},
    {110, "static", "SID:", 70, 73, 20, 8, Label},
    {4256, "static", "", 85, 73, 37, 8, Label},
    {401, "static", "Num:", 1, 33, 20, 8, Label},
    {4352, "static", "", 20, 33, 73, 8, Label},
    {403, "static", "Str:", 1, 43, 20, 8, Label},
    {4368, "static", "", 20, 43, 76, 8, Label},
    {405, "static", "Data:", 1, 53, 24, 8, Label},
    {4384, "static", "", 20, 53, 76, 8, Label},
    {413, "static", "Reg A", 20, 23, 26, 8, Label},
    {414, "static", "", 20, 31, 74, 1, Rule},
    {421, "static", "Reg B", 99, 23, 26, 8, Label},
    {4400, "static", "", 99, 33, 74, 8, Label},
    {4416, "static", "", 99, 43, 74, 8, Label},
    {601, "static", "", 99, 31, 74, 1, Rule},
    {4432, "static", "", 99, 53, 73, 8, Label},
    {602, "static", "", 178, 31, 74, 1, Rule},
    {603, "static", "Reg C", 178, 23, 26, 8, Label},
    {604, "static", "Reg D", 257, 23, 26, 8, Label},
    {605, "static", "", 257, 31, 74, 1, Rule},
    {4448, "static", "", 178, 33, 74, 8, Label},
    {4464, "static", "", 178, 43, 74, 8, Label},
    {4480, "static", "", 178, 53, 74, 8, Label},
    {4496, "static", "", 257, 33, 74, 8, Label},
    {4512, "static", "", 257, 43, 74, 8, Label},
    {4528, "static", "", 257, 53, 74, 8, Label},
    {4128, "combobox", "", 27, 4, 306, 64, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
};

const Control BreakpointControls[] = {
    {4112, "listbox", "", 5, 10, 253, 116,
     LBS_NOTIFY | LBS_SORT | LBS_MULTIPLESEL | WS_BORDER | WS_VSCROLL | WS_TABSTOP},
    {4113, "button", "OK", 65, 130, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {4114, "button", "Cancel", 175, 130, 40, 14, Button},
};

// Pointer and count stand in for the control array, because the two tables have different lengths
// and so different types.
struct Dialog {
    const char* name;
    const char* caption;
    DWORD style;
    int points;
    const char* face;
    int x, y, cx, cy;
    const Control* controls;
    size_t count;
};

const Dialog Dialogs[] = {
    // No system menu, so no Close command.
    {"AtomSingleStep", "Atom Single Step", 0x96C00040, 7, "Small Fonts", 6, 18, 336, 88,
     SingleStepControls, std::size(SingleStepControls)},
    {"SetBreakpoint", "Set Breakpoint", 0x90C800C0, 8, "MS Sans Serif", 127, 78, 263, 158,
     BreakpointControls, std::size(BreakpointControls)},
};

// The script is parsed once and each dialog is then looked up by name, so the order of the dialogs
// in the script does not matter.
TEST(DialogTemplates, EveryControlAsTheProgramDefinesIt) {
    w16::Resources resources;
    std::string error;
    ASSERT_TRUE(w16::ParseResources(W16_RESOURCE_SCRIPT, resources, error)) << error;
    for (const Dialog& expected : Dialogs) {
        SCOPED_TRACE(expected.name);
        auto found = resources.dialogs.find(w16::ResNameOf(expected.name));
        // This has to stop the test, as the next line dereferences the iterator.
        ASSERT_NE(found, resources.dialogs.end());
        const w16::DialogTemplate& dialog = found->second;
        EXPECT_EQ(dialog.caption, expected.caption);
        EXPECT_EQ(dialog.style, expected.style);
        EXPECT_EQ(dialog.pointSize, expected.points);
        EXPECT_EQ(dialog.face, expected.face);
        // Tying the four numbers compares position and size in one go, and a failure prints all of
        // them.
        EXPECT_EQ(std::tie(dialog.x, dialog.y, dialog.cx, dialog.cy),
                  std::tie(expected.x, expected.y, expected.cx, expected.cy));
        // The loop below indexes the parsed controls up to the expected count, so a shorter list
        // must end the test here.
        ASSERT_EQ(dialog.controls.size(), expected.count);
        for (size_t i = 0; i < expected.count; i++) {
            const w16::ControlTemplate& c = dialog.controls[i];
            const Control& e = expected.controls[i];
            SCOPED_TRACE("control " + std::to_string(e.id));
            EXPECT_EQ(c.id, e.id);
            EXPECT_EQ(c.className, e.className);
            EXPECT_EQ(c.text, e.text);
            EXPECT_EQ(std::tie(c.x, c.y, c.cx, c.cy), std::tie(e.x, e.y, e.cx, e.cy));
            // Both common bits are added on the expected side, so a control that lacks either one,
            // or carries an extra bit, fails.
            EXPECT_EQ(c.style, e.style | WS_CHILD | WS_VISIBLE);
        }
    }
}

} // namespace
