// Program start: the marker line first, the default placement, and the missing atom table.
#include "vexlo_run.h"

#include <gtest/gtest.h>

using namespace vexlotest;

namespace {

TEST(ProgramStart, FirstLineIsTheRedMarker) {
    VexloResult result = RunVexlo(VexloRun("screen start.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string text = PictureBlock(result.File("start.pic"), "  text");
    EXPECT_EQ(text, std::string("  text\n     0|") + MarkerLine + "\n     1|\n");
    std::string colours = PictureBlock(result.File("start.pic"), "  colours");
    EXPECT_EQ(PictureLine(colours, "   0|"), "     0| 0-105 #FF0000 on #FFFFFF");
    EXPECT_EQ(result.File("vexlo.log"), std::string(MarkerLine) + "\r\n");
    EXPECT_TRUE(result.events.empty());
}

// Without stored keys the window goes where the system puts a window of unknown place and size
// (40,40 and 640 x 480 on the headless display); the shut-down keeps that rectangle and writes
// every key, in order, after the ones already there.
TEST(ProgramStart, NoStoredRectangleTakesTheSystemPlacement) {
    VexloResult result = RunVexlo(VexloRun("screen start.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(PictureLine(result.File("start.pic"), "  rect "),
              "  rect 40,40 680,520 client 632x432");
    EXPECT_EQ(result.profile,
              WrittenProfile(std::string(LogToFolder) + "Top=40\nLeft=40\nRight=680\nBottom=520\n",
                             1, 1));
}

// The menu bar as a person sees it at start: every popup and item with its mnemonic, the
// separators, and the two kept options checked by their profile defaults.
TEST(ProgramStart, MenuBarIsMenu300) {
    struct Item {
        int id; // 0: a popup's title, -1: a separator
        const char* text;
    };
    const Item items[] = {
        {0, "&File"},
        {560, "&New"},
        {548, "&Save"},
        {550, "S&ave As..."},
        {-1, ""},
        {564, "S&tart Kessa"},
        {-1, ""},
        {552, "E&xit"},
        {0, "&Edit"},
        {571, "&Copy\\tCtrl+C"},
        {572, "Select &All\\tCtrl+A"},
        {-1, ""},
        {573, "&Find...\\tCtrl+F"},
        {574, "Find &Next\\tF3"},
        {575, "Find &Previous\\tShift+F3"},
        {0, "&Options"},
        {565, "Atom &Trace"},
        {-1, ""},
        {570, "&Print Atom Stats"},
        {569, "Clear Atom &Stats"},
        {-1, ""},
        {516, "&Autowrap"},
        {518, "&Newline"},
        {521, "&Crash Mode"},
        {-1, ""},
        {576, "T&ime Stamps"},
        {577, "Show S&ources"},
        {578, "&Highlight..."},
        {-1, ""},
        {520, "&Font..."},
        {-1, ""},
        {562, "&Mark..."},
        {0, "&CircDump"},
        {522, "&Hex Dump"},
        {523, "Decompile &Atoms"},
        {-1, ""},
        {524, "Circular Dump"},
        {0, "&Single Step"},
        {566, "&Breakpoints..."},
        {567, "&Clear all breakpoints"},
        {-1, ""},
        {568, "&Single step"},
        {0, "&Help"},
        {512, "&About..."},
    };
    std::string expected = "  menu\n";
    for (const Item& item : items) {
        if (item.id == 0)
            expected += std::string("    popup \"") + item.text + "\"\n";
        else if (item.id < 0)
            expected += "      separator\n";
        else
            expected += "      item " + std::to_string(item.id) + " \"" + item.text + "\"" +
                        (item.id == 522 || item.id == 523 ? " checked" : "") + "\n";
    }
    VexloResult result = RunVexlo(VexloRun("screen start.pic\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(PictureBlock(result.File("start.pic"), "  menu"), expected);
}

struct AtomTableCase {
    const char* name;
    AtomFile atoms;
};

// Cases show by name in test listings.
void PrintTo(const AtomTableCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingAtomTable : public ::testing::TestWithParam<AtomTableCase> {};

TEST_P(MissingAtomTable, EndsWithItsMessageBeforeAnyWindow) {
    VexloRun run("screen start.pic\nmenu 569\n");
    run.atoms = GetParam().atoms;
    VexloResult result = RunVexlo(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.events,
              (std::vector<std::string>{"messagebox \"Vexlo\" \"The atom table (file ATOMS.BIN) is "
                                        "missing.\" -> 1"}));
    // No window: nothing to picture, no log, and no shut-down wrote the profile.
    EXPECT_EQ(result.File("start.pic"), "");
    EXPECT_EQ(result.files.count("vexlo.log"), 0u);
    EXPECT_EQ(result.profile, "[Vexlo]\nlogfile=$DIR/vexlo.log\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingAtomTable,
                         ::testing::Values(AtomTableCase{"Missing", AtomFile::Missing},
                                           AtomTableCase{"Faulty", AtomFile::Faulty}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
