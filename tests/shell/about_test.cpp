// The About box: the Windows version and mode and the free memory, as the system reports them.
#include "vexlo_run.h"

#include <gtest/gtest.h>

using namespace vexlotest;

namespace {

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

std::string Dialog(const std::string& picture) {
    return PictureBlock(picture, "dialog \"About the Vexlo Application\"");
}

TEST_P(AboutBox, ShowsVersionModeAndMemory) {
    const AboutCase& c = GetParam();
    VexloRun run("menu 512\nscreen about.pic\nclick 1\nscreen closed.pic\n");
    run.environment = {{"W16_VERSION", c.version}, {"W16_WINFLAGS", c.flags},
                       {"W16_FREESPACE", c.freeSpace}};
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    std::string dialog = Dialog(result.File("about.pic"));
    std::string lines = dialog.substr(dialog.find('\n', dialog.find("  rect ")) + 1);
    EXPECT_EQ(lines, std::string("  static 528 icon 400\n") +
                         "  static 530 \"" + c.windows + "\"\n" +
                         "  static 532 \"Vexlo Application v.01.00.012\"\n"
                         "  static -1 \"Copyright (c) the Vexlo developers\"\n"
                         "  static 534 \"Written by the Vexlo developers\"\n"
                         "  static -1 blackrect\n"
                         "  static 536 \"" + c.mode + "\"\n" +
                         "  static -1 \"Memory:\"\n"
                         "  static 544 \"" + c.memory + "\"\n" +
                         "  button 1 \"OK\" default focus\n");
    EXPECT_EQ(Dialog(result.File("closed.pic")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Systems, AboutBox,
    ::testing::Values(
        AboutCase{"Windows310Enhanced", "3.10", "0x25", "1535", "Windows v.3.1",
                  "386 Enhanced mode", "1 KB Free"},
        AboutCase{"Minor11ShowsZero", "3.11", "0x20", "1024", "Windows v.3.0", "386 Enhanced mode",
                  "1 KB Free"},
        AboutCase{"Windows30", "3.0", "0x20", "1023", "Windows v.3.0", "386 Enhanced mode",
                  "0 KB Free"},
        AboutCase{"EnhancedWinsOverStandard", "3.10", "0x8030", "0", "Windows v.3.1",
                  "386 Enhanced mode", "0 KB Free"},
        AboutCase{"Standard", "3.10", "0x8011", "2097152", "Windows v.3.1", "Standard mode",
                  "2048 KB Free"},
        AboutCase{"Wlo", "3.10", "0x8001", "0xFFFFFFFF", "Windows v.3.1",
                  "WLO Compatibilty mode", "4194303 KB Free"},
        AboutCase{"Undefined", "3.10", "0x0", "1535", "Windows v.3.1", "Undefined mode",
                  "1 KB Free"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only OK, by a click or by Enter for the default button, ends the box; Escape's command 2 does not.
TEST(AboutBoxKeys, EscapeKeepsItOpenEnterAndOkClose) {
    VexloResult result = RunVexlo(VexloRun("menu 512\nkey Escape\nscreen escape.pic\n"
                                           "key Enter\nscreen enter.pic\n"
                                           "menu 512\nclick 1\nscreen ok.pic\nmenu 569\n"));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(Dialog(result.File("escape.pic")), "");
    EXPECT_EQ(Dialog(result.File("enter.pic")), "");
    EXPECT_EQ(Dialog(result.File("ok.pic")), "");
    // The main window works again once the box has gone.
    EXPECT_EQ(result.File("vexlo.log"), std::string(MarkerLine) + "\r\n" +
                                            "*** Cleared Atom Stats by request ***\r\n");
}

} // namespace
