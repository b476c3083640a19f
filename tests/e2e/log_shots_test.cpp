// Screenshots of the log as people work with it, on the Qt display (offscreen) beside a
// headless kessa: the Edit menu, time stamps and sources, a selection, the highlight rules and
// the Find dialog, into build/screenshots for a person to look at.
#include "tests/e2e/e2e_fixture.h"

#include <filesystem>
#include <fstream>

namespace e2e {
namespace {

#ifdef VEXLO_WITH_QT
// The buffer starts zeroed, and a missing file or one under eight bytes leaves the stream failed,
// so both give false. Only the PNG signature is compared; a picture cut off behind it still
// passes.
bool IsPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    return in && std::string(head, 8) == "\x89PNG\r\n\x1a\n";
}
#endif

TEST_F(EndToEnd, ScreenshotsOfTheLogAtWork) {
#ifndef VEXLO_WITH_QT
    GTEST_SKIP() << "built without the Qt display";
#else
    const std::string shots = VEXLO_SCREENSHOTS;
    std::filesystem::create_directories(shots);
    const char* const names[] = {"vexlo-log-prefixes.png",  "vexlo-edit-menu.png",
                                 "vexlo-log-selection.png", "vexlo-highlight-dialog.png",
                                 "vexlo-log-highlight.png", "vexlo-find-dialog.png",
                                 "vexlo-log-found.png"};
    // The folder outlives the run, so a picture left by an earlier one would satisfy the check at
    // the end even if this script never wrote it.
    for (const char* name : names)
        std::filesystem::remove(shots + "/" + name);
    place.Profile(VexloProfile() + KessaProfile());
    const std::string s = shots + "/";
    // The script first waits for the file kessa writes once its desk shows the second line, and
    // writes done.png last, which lets kessa end. The W16_DISPLAY entry replaces the headless
    // default that Process sets.
    Process vexlo(place, Vexlo, "vexlo",
                  "menu 576\nmenu 577\nmenu 565\nawait file $DIR/built\nwait 300\n"
                  "screen " +
                      s +
                      "vexlo-log-prefixes.png\n"
                      "popup 1\nscreen " +
                      s +
                      "vexlo-edit-menu.png\n"
                      "mouse down 5 40\nmouse move 5 90\nmouse up 5 90\n"
                      "screen " +
                      s +
                      "vexlo-log-selection.png\n"
                      "menu 571\nmenu 578\n"
                      "type 4400 \"desk:\"\npick 4402 \"Green\"\n"
                      "type 4404 \"form_\"\npick 4406 \"Purple\"\n"
                      "screen " +
                      s +
                      "vexlo-highlight-dialog.png\n"
                      "click 1\nscreen " +
                      s +
                      "vexlo-log-highlight.png\n"
                      "menu 573\ntype 1152 \"second line\"\n"
                      "screen " +
                      s +
                      "vexlo-find-dialog.png\n"
                      "click 1\nscreen " +
                      s +
                      "vexlo-log-found.png\nclick 2\n"
                      "screen $DIR/done.png\n",
                  {"W16_DISPLAY=qt", "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa",
                  "await \"second line\"\nscreen $DIR/built\nawait file $DIR/done.png 60000\n");
    // vexlo is waited for first because kessa's script ends only once done.png exists. If this
    // fails the test returns, and the destructors kill whichever program still runs.
    ASSERT_EQ(vexlo.Wait(90000), 0) << vexlo.Errors();
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();
    EXPECT_EQ(vexlo.Errors().find("script line"), std::string::npos) << vexlo.Errors();
    // EXPECT carries on after a failure, so one run names each picture that is missing or not a
    // PNG.
    for (const char* name : names)
        EXPECT_TRUE(IsPng(s + name)) << name;
#endif
}

} // namespace
} // namespace e2e
