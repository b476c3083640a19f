// The About box: the Windows version and mode and the free memory, as the system reports them.
#include "vexlo_run.h"

#include "w16/user/resources.h"

#include <gtest/gtest.h>

#include <tuple>

// Checks the box first as a template and then as a running dialog. The template test parses the
// resource script linked in below and compares dialog 100 with a table, without starting the
// program. The other tests run the program on a script of menu, key, click and screen commands,
// then cut the dialog's block out of the saved pictures. The parameterised test feeds system
// values in through environment variables and compares the texts that the box makes from them.
extern "C" const char W16_RESOURCE_SCRIPT[];

using namespace vexlotest;

namespace {

// One simulated system and the texts expected from it. The first three values after the name go in
// as environment strings, so numbers stay in the form the run receives, decimal or hex; the last
// three are compared exactly.
struct AboutCase {
    const char* name;
    const char* version;   // W16_VERSION
    const char* flags;     // W16_WINFLAGS
    const char* freeSpace; // W16_FREESPACE
    const char* windows;   // what control 530 shows
    const char* mode;      // control 536
    const char* memory;    // control 544
};

// Cases show by name in test listings.
void PrintTo(const AboutCase& c, std::ostream* out) {
    *out << c.name;
}

class AboutBox : public ::testing::TestWithParam<AboutCase> {};

// Dialog 100 as the program's resource script gives it to the system: the labels that are
// format texts, and every control's place, size and style.
TEST(AboutBoxTemplate, EveryControlAsTheProgramDefinesIt) {
    constexpr DWORD Label = SS_LEFT | SS_NOPREFIX;
    // Rows stand in the order of the resource script, because the loop below pairs them by index.
    // An id could not serve as the key: three controls share -1.
    const struct {
        int id;
        const char* className;
        const char* text; // nullptr: the implementer's own text
        int x, y, cx, cy;
        DWORD style; // WS_CHILD and WS_VISIBLE come on top of it
    } controls[] = {
        {528, "static", "400", 10, 5, 18, 20, SS_ICON},
        {530, "static", "Windows v.%d.%d", 45, 5, 127, 10, Label},
        {532, "static", "Vexlo Application v.%02d.%02d.%03d", 45, 15, 120, 10, Label},
        {-1, "static", nullptr, 45, 25, 145, 10, Label},
        {534, "static", "", 45, 35, 145, 20, Label},
        {-1, "static", "", 45, 60, 172, 1, SS_BLACKRECT},
        {536, "static", "386 Enhanced Mode", 45, 65, 150, 10, Label},
        {-1, "static", "Memory:", 45, 75, 70, 10, Label},
        {544, "static", "%lu KB Free", 120, 75, 74, 10, Label},
        {1, "button", "OK", 177, 5, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    };
    w16::Resources resources;
    std::string error;
    ASSERT_TRUE(w16::ParseResources(W16_RESOURCE_SCRIPT, resources, error)) << error;
    auto found = resources.dialogs.find(w16::ResNameOf(MAKEINTRESOURCE(100)));
    // Stops the test here, since the next line dereferences the iterator.
    ASSERT_NE(found, resources.dialogs.end());
    const w16::DialogTemplate& dialog = found->second;
    EXPECT_EQ(dialog.caption, "About the Vexlo Application");
    EXPECT_EQ(dialog.style, 0x80C800C0u);
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.face, "Helv");
    EXPECT_EQ(std::tie(dialog.x, dialog.y, dialog.cx, dialog.cy),
              std::make_tuple(10, 25, 220, 100));
    // Must end the test on a mismatch: the loop indexes both lists up to the table's length, so a
    // shorter dialog would be read past its end.
    ASSERT_EQ(dialog.controls.size(), std::size(controls));
    for (size_t i = 0; i < std::size(controls); i++) {
        const w16::ControlTemplate& c = dialog.controls[i];
        SCOPED_TRACE("control " + std::to_string(i));
        EXPECT_EQ(c.id, controls[i].id);
        EXPECT_EQ(c.className, controls[i].className);
        // The row with a null text still has its id, class, place and style checked; only its
        // wording is left free.
        if (controls[i].text) {
            EXPECT_EQ(c.text, controls[i].text);
        }
        EXPECT_EQ(std::tie(c.x, c.y, c.cx, c.cy),
                  std::tie(controls[i].x, controls[i].y, controls[i].cx, controls[i].cy));
        EXPECT_EQ(c.style, controls[i].style | WS_CHILD | WS_VISIBLE);
    }
}

// Gives the box's part of a picture. The tests take an empty result to mean that the box is not on
// the screen.
std::string Dialog(const std::string& picture) {
    return PictureBlock(picture, "dialog \"About the Vexlo Application\"");
}

TEST_P(AboutBox, ShowsVersionModeAndMemory) {
    const AboutCase& c = GetParam();
    // One run covers opening and closing: the first picture is taken with the box up, the second
    // after the click on control 1, the OK button.
    VexloRun run("menu 512\nscreen about.pic\nclick 1\nscreen closed.pic\n");
    run.environment = {
        {"W16_VERSION", c.version}, {"W16_WINFLAGS", c.flags}, {"W16_FREESPACE", c.freeSpace}};
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string dialog = Dialog(result.File("about.pic"));
    // Skips everything through the end of the "rect" line, so only the control lines are compared.
    // If no such line is found, npos + 1 wraps to 0 and the whole block is compared, which then
    // shows up in the failure message.
    std::string lines = dialog.substr(dialog.find('\n', dialog.find("  rect ")) + 1);
    // Control 536 tells whether the program set its text: the template says "386 Enhanced Mode",
    // the running box "386 Enhanced mode".
    EXPECT_EQ(lines, std::string("  static 528 icon 400\n") + "  static 530 \"" + c.windows +
                         "\"\n" +
                         "  static 532 \"Vexlo Application v.01.00.012\"\n"
                         "  static -1 \"Copyright (c) the Vexlo developers\"\n"
                         "  static 534 \"Written by the Vexlo developers\"\n"
                         "  static -1 blackrect\n"
                         "  static 536 \"" +
                         c.mode + "\"\n" +
                         "  static -1 \"Memory:\"\n"
                         "  static 544 \"" +
                         c.memory + "\"\n" + "  button 1 \"OK\" default focus\n");
    EXPECT_EQ(Dialog(result.File("closed.pic")), "");
}

// Memory is whole kilobytes rounded down: 1535 / 1024 gives 1, 1023 gives 0, and 0xFFFFFFFF gives
// 4194303, which needs unsigned arithmetic. The flags fix an order of precedence: 0x8030 holds
// 0x20, 0x10 and 0x8000 and shows enhanced, 0x8011 lacks 0x20 and shows standard, and 0x8001 is
// left with the WLO text.
INSTANTIATE_TEST_SUITE_P(
    Systems, AboutBox,
    ::testing::Values(AboutCase{"Windows310Enhanced", "3.10", "0x25", "1535", "Windows v.3.1",
                                "386 Enhanced mode", "1 KB Free"},
                      AboutCase{"Minor11ShowsZero", "3.11", "0x20", "1024", "Windows v.3.0",
                                "386 Enhanced mode", "1 KB Free"},
                      AboutCase{"Windows30", "3.0", "0x20", "1023", "Windows v.3.0",
                                "386 Enhanced mode", "0 KB Free"},
                      AboutCase{"EnhancedWinsOverStandard", "3.10", "0x8030", "0", "Windows v.3.1",
                                "386 Enhanced mode", "0 KB Free"},
                      AboutCase{"Standard", "3.10", "0x8011", "2097152", "Windows v.3.1",
                                "Standard mode", "2048 KB Free"},
                      AboutCase{"Wlo", "3.10", "0x8001", "0xFFFFFFFF", "Windows v.3.1",
                                "WLO Compatibilty mode", "4194303 KB Free"},
                      AboutCase{"Undefined", "3.10", "0x0", "1535", "Windows v.3.1",
                                "Undefined mode", "1 KB Free"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only OK, by a click or by Enter for the default button, ends the box; Escape's command 2 does
// not.
TEST(AboutBoxKeys, EscapeKeepsItOpenEnterAndOkClose) {
    // The box is opened a second time because Enter has already closed the first one; this way OK
    // is tested on its own. The closing menu 569 leaves a log line that shows commands still reach
    // the main window.
    VexloResult result = RunVexlo(VexloRun("menu 512\nkey Escape\nscreen escape.pic\n"
                                           "key Enter\nscreen enter.pic\n"
                                           "menu 512\nclick 1\nscreen ok.pic\nmenu 569\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(Dialog(result.File("escape.pic")), "");
    EXPECT_EQ(Dialog(result.File("enter.pic")), "");
    EXPECT_EQ(Dialog(result.File("ok.pic")), "");
    // The main window works again once the box has gone.
    EXPECT_EQ(result.File("vexlo.log"),
              std::string(MarkerLine) + "\r\n" + "*** Cleared Atom Stats by request ***\r\n");
}

} // namespace
