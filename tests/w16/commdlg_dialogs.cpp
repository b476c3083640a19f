// The save and font dialogs and message boxes on the headless display: answers from the script,
// the checks the core makes, and the event lines.
#include "user_fixture.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace w16test;

namespace {

class CommonDialogs : public W16Test {
  protected:
    void SetUp() override {
        W16Test::SetUp();
        char pattern[] = "/tmp/w16-commdlg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        rmdir(folder.c_str());
        W16Test::TearDown();
    }
    BOOL Save(char* file, DWORD size, DWORD flags = OFN_PATHMUSTEXIST) {
        OPENFILENAME ofn{};
        ofn.lStructSize = 72;
        ofn.lpstrFile = file;
        ofn.nMaxFile = size;
        ofn.lpstrTitle = "Vexlo Save Buffer";
        ofn.Flags = flags;
        ofn.lpstrDefExt = "log";
        return GetSaveFileName(&ofn);
    }
    std::string folder;
};

TEST_F(CommonDialogs, SaveAddsTheDefaultExtension) {
    Push("save " + folder + "/run one\n");
    char file[256] = "*.log";
    ASSERT_TRUE(Save(file, sizeof file));
    EXPECT_EQ(std::string(file), folder + "/run one.log");
    std::vector<std::string> events = w16::headless::Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "save \"Vexlo Save Buffer\" \"*.log\" -> \"" + folder + "/run one\"");
}

TEST_F(CommonDialogs, SaveKeepsAGivenExtension) {
    Push("save \"" + folder + "/x.txt\"\n");
    char file[256] = "*.log";
    ASSERT_TRUE(Save(file, sizeof file));
    EXPECT_EQ(std::string(file), folder + "/x.txt");
}

TEST_F(CommonDialogs, PathTooLongFailsCleanly) {
    Push("save " + folder + "/a-rather-long-name\n");
    char file[16] = "*.log";
    EXPECT_FALSE(Save(file, sizeof file));
    EXPECT_STREQ(file, "*.log"); // nothing written
    EXPECT_EQ(CommDlgExtendedError(), 0x3003u);
}

TEST_F(CommonDialogs, MissingFolderIsRefusedAndTheNextAnswerTaken) {
    Push("save /no/such/folder/x.log\nsave " + folder + "/y.log\n");
    char file[256] = "*.log";
    ASSERT_TRUE(Save(file, sizeof file));
    EXPECT_EQ(std::string(file), folder + "/y.log");
    std::vector<std::string> events = w16::headless::Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[1].find("refused \"/no/such/folder/x.log\""), std::string::npos) << events[1];
    // Without the flag the folder is not looked at.
    Push("save /no/such/folder/x.log\n");
    EXPECT_TRUE(Save(file, sizeof file, 0));
}

TEST_F(CommonDialogs, NoAnswerOrCancelGivesZero) {
    char file[256] = "*.log";
    Push("save cancel\n");
    EXPECT_FALSE(Save(file, sizeof file));
    EXPECT_FALSE(Save(file, sizeof file)); // nothing left to answer with
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_STREQ(file, "*.log");
}

TEST_F(CommonDialogs, AnswersOfAnotherKindWait) {
    // A font answer given first waits for the font dialog; the save dialog takes its own.
    Push("font Courier 16 00FF00\nsave " + folder + "/z\n");
    // Let the first line run (it only stores the answer): the save answer is the next line.
    char file[256] = "*.log";
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE)); // the idle program runs the font line
    ASSERT_TRUE(Save(file, sizeof file));
    LOGFONT lf{};
    lf.lfHeight = 12;
    lf.lfCharSet = OEM_CHARSET;
    CHOOSEFONT cf{};
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS | CF_FIXEDPITCHONLY;
    cf.rgbColors = 0x00FF0000;
    ASSERT_TRUE(ChooseFont(&cf));
    EXPECT_STREQ(lf.lfFaceName, "Courier");
    EXPECT_EQ(lf.lfHeight, 16);
    EXPECT_EQ(lf.lfCharSet, OEM_CHARSET); // the rest of the font stays
    EXPECT_EQ(cf.rgbColors, RGB(0, 0xFF, 0));
    std::vector<std::string> events = w16::headless::Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "font \"\" 12 0000FF -> \"Courier\" 16 00FF00");
    // Cancelled: nothing changes.
    EXPECT_FALSE(ChooseFont(&cf));
    EXPECT_STREQ(lf.lfFaceName, "Courier");
}

TEST_F(CommonDialogs, MessageBoxTakesTheDefaultOrTheGivenButton) {
    EXPECT_EQ(MessageBox(0, "The atom table (file ATOMS.BIN) is missing.", "Vexlo", MB_OK), IDOK);
    Push("message 7\n");
    EXPECT_EQ(MessageBox(0, "Really?", "Ask", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(0, "Again?", "Ask", MB_YESNO), IDYES);
    MessageBeep(0);
    std::vector<std::string> events = w16::headless::Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0],
              "messagebox \"Vexlo\" \"The atom table (file ATOMS.BIN) is missing.\" -> 1");
    EXPECT_EQ(events[1], "messagebox \"Ask\" \"Really?\" -> 7");
    EXPECT_EQ(events[3], "beep 0");
}

} // namespace
