// The two dialog templates as the program's resource script gives them to the system: every
// control with its id, class, text, place, size and style.
#include "engine_fixture.h"

#include "w16/user/resources.h"

extern "C" const char W16_RESOURCE_SCRIPT[];

namespace {

struct Control {
    int id;
    const char* className;
    const char* text;
    int x, y, cx, cy;
    DWORD style; // WS_CHILD and WS_VISIBLE come on top of it
};

constexpr DWORD Label = SS_LEFT;
constexpr DWORD Rule = SS_BLACKRECT;
constexpr DWORD Button = BS_PUSHBUTTON | WS_TABSTOP;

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

template <size_t N>
void ExpectControls(const w16::DialogTemplate& dialog, const Control (&expected)[N]) {
    ASSERT_EQ(dialog.controls.size(), N);
    for (size_t i = 0; i < N; i++) {
        const w16::ControlTemplate& c = dialog.controls[i];
        const Control& e = expected[i];
        SCOPED_TRACE("control " + std::to_string(e.id));
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.className, e.className);
        EXPECT_EQ(c.text, e.text);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
        EXPECT_EQ(c.style, e.style | WS_CHILD | WS_VISIBLE);
    }
}

w16::DialogTemplate Template(const w16::Resources& resources, const char* name) {
    auto it = resources.dialogs.find(w16::ResNameOf(name));
    return it == resources.dialogs.end() ? w16::DialogTemplate{} : it->second;
}

TEST(DialogTemplates, AtomSingleStep) {
    w16::Resources resources;
    std::string error;
    ASSERT_TRUE(w16::ParseResources(W16_RESOURCE_SCRIPT, resources, error)) << error;
    w16::DialogTemplate dialog = Template(resources, "AtomSingleStep");
    EXPECT_EQ(dialog.caption, "Atom Single Step");
    EXPECT_EQ(dialog.style, 0x96C00040u); // no system menu, so no Close
    EXPECT_EQ(dialog.pointSize, 7);
    EXPECT_EQ(dialog.face, "Small Fonts");
    EXPECT_EQ(dialog.x, 6);
    EXPECT_EQ(dialog.y, 18);
    EXPECT_EQ(dialog.cx, 336);
    EXPECT_EQ(dialog.cy, 88);
    ExpectControls(dialog, SingleStepControls);
}

TEST(DialogTemplates, SetBreakpoint) {
    w16::Resources resources;
    std::string error;
    ASSERT_TRUE(w16::ParseResources(W16_RESOURCE_SCRIPT, resources, error)) << error;
    w16::DialogTemplate dialog = Template(resources, "SetBreakpoint");
    EXPECT_EQ(dialog.caption, "Set Breakpoint");
    EXPECT_EQ(dialog.style, 0x90C800C0u);
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.face, "MS Sans Serif");
    EXPECT_EQ(dialog.x, 127);
    EXPECT_EQ(dialog.y, 78);
    EXPECT_EQ(dialog.cx, 263);
    EXPECT_EQ(dialog.cy, 158);
    ExpectControls(dialog, BreakpointControls);
}

} // namespace
