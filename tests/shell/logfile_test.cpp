// The log file as a user may set it: no file hangs vexlo or ends it, every line is either in the
// file once or still in the log, and a save that fails is told over the main window.
#include "vexlo_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace vexlotest;

namespace {

namespace fs = std::filesystem;

const char ClearStats[] = "menu 569\n"; // adds the red line below
const char Save[] = "menu 548\n";
const char New[] = "menu 560\n";
const std::string ClearLine = "*** Cleared Atom Stats by request ***";

std::string Times(int count, const std::string& text) {
    std::string all;
    for (int i = 0; i < count; i++)
        all += text;
    return all;
}

std::string Lines(std::initializer_list<std::string> lines) {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\r\n";
    return all;
}

// The event of the box a failed save shows, and of the one at the shut-down.
std::string NotSaved(const std::string& file, const std::string& reason) {
    return "messagebox \"Vexlo\" \"The log could not be saved to " + file + ":\\n" + reason +
           ".\\n\\nThe lines not saved stay in the log for the next save.\" -> 1";
}
std::string Lost(const std::string& file, const std::string& reason, int lines) {
    return "messagebox \"Vexlo\" \"The log could not be saved to " + file + ":\\n" + reason +
           ".\\n\\n" + std::to_string(lines) + " lines that were not saved are lost.\" -> 1";
}

std::string Profile(const std::string& file) {
    return "[Vexlo]\nlogfile=" + file + "\n";
}

} // namespace

// ulimit -f 1: the save that passes 1024 bytes fails like a full disk instead of ending vexlo
// by SIGXFSZ, and the file ends with the last whole line. The shut-down save fails at the same
// line and counts the lines that are then lost.
TEST(LogFile, SavePastTheFileSizeLimitFailsAndTheProgramGoesOn) {
    VexloRun run(Times(30, ClearStats) + Save);
    run.fileSizeLimit = 1024;
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    // The marker (67 bytes with its CR LF) and 24 lines of 39 fill 1003 bytes; the 25th does
    // not fit.
    EXPECT_EQ(result.File("vexlo.log"),
              std::string(MarkerLine) + "\r\n" + Times(24, ClearLine + "\r\n"));
    EXPECT_EQ(result.events, (std::vector<std::string>{
                                 NotSaved("$DIR/vexlo.log", "File too large"),
                                 Lost("$DIR/vexlo.log", "File too large", 6),
                             }));
}

struct HostileCase {
    const char* name;
    const char* logfile;
    void (*arrange)(const std::string& base);
    const char* reason;
    const char* readOnlyFolder;
};

const HostileCase HostileCases[] = {
    {"FullDevice", "/dev/full", nullptr, "No space left on device", ""},
    {"Folder", "$DIR/dir.log",
     [](const std::string& base) { fs::create_directory(base + "/run/dir.log"); }, "Is a directory",
     ""},
    {"LinkToAFolder", "$DIR/link.log",
     [](const std::string& base) {
         fs::create_directory(base + "/run/real");
         fs::create_directory_symlink(base + "/run/real", base + "/run/link.log");
     },
     "Is a directory", ""},
    {"NamedPipe", "$DIR/fifo.log",
     [](const std::string& base) { mkfifo((base + "/run/fifo.log").c_str(), 0600); },
     "It is a named pipe, not a file", ""},
    {"ReadOnlyFileSystem", "$DIR/ro/vexlo.log", nullptr, "Read-only file system", "ro"},
};

class HostileLogFile : public ::testing::TestWithParam<HostileCase> {};

// Save tells once; the second Save and New's save say nothing more; New's clear says in red how
// many lines went unsaved; the shut-down says how many are lost, before the window goes.
TEST_P(HostileLogFile, NeverHangsAndEveryFailureIsTold) {
    const HostileCase& c = GetParam();
    if (c.readOnlyFolder[0] && !CanMountReadOnly())
        GTEST_SKIP() << "this machine gives a test no mount namespace of its own";
    VexloRun run(std::string(ClearStats) + ClearStats + Save + ClearStats + Save + New +
                     "screen $DIR/new.pic\n",
                 Profile(c.logfile));
    run.arrange = c.arrange;
    run.readOnlyFolder = c.readOnlyFolder;
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.events, (std::vector<std::string>{
                                 NotSaved(c.logfile, c.reason),
                                 Lost(c.logfile, c.reason, 2),
                             }));
    std::string picture = result.File("new.pic");
    EXPECT_NE(PictureLine(picture, MarkerLine), "") << picture;
    EXPECT_NE(PictureLine(picture, "*** 4 lines discarded without being saved ***"), "") << picture;
    EXPECT_EQ(PictureLine(picture, ClearLine), "") << picture;
    EXPECT_EQ(result.files.count("vexlo.log"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileLogFile, ::testing::ValuesIn(HostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The shut-down save runs while the window is still on the screen, and its box is owned by it.
TEST(LogFile, ShutDownSaveThatFailsIsToldOverTheWindow) {
    VexloRun run(ClearStats, Profile("/dev/full"));
    run.where = Where::ThisProcess;
    VexloResult result = RunVexlo(run);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.events,
              std::vector<std::string>{Lost("/dev/full", "No space left on device", 2)});
    EXPECT_EQ(result.boxOwners, std::vector<std::string>{"main shown"});
    EXPECT_EQ(result.blocksLeft, 0);
}

// With the newline flag on, the CR LF of a line ends two lines, but the marker line that New
// writes is one line.
TEST(LogFile, MarkerAfterNewIsOneLineWithTheNewlineFlagOn) {
    VexloResult result =
        RunVexlo(VexloRun(std::string("menu 518\n") + ClearStats + New + ClearStats));
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.File("vexlo.log"),
              Lines({MarkerLine, ClearLine, "", MarkerLine, ClearLine, ""}));
    EXPECT_TRUE(result.events.empty());
}

// logfile= is at most 255 characters, the size of the name vexlo keeps: a longer one is refused
// and said, never cut (the cut name is another file), and WIN.INI keeps it as it was.
TEST(LogFile, ALogFileNameLongerThan255IsRefusedAndWinIniKeepsIt) {
    std::string folder = (fs::temp_directory_path() / "vexlo-name-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::string fits = folder + "/" + std::string(255 - folder.size() - 1, 'n');
    ASSERT_EQ(fits.size(), 255u);
    std::string tooLong = fits + "x";

    VexloResult saved = RunVexlo(VexloRun(std::string(ClearStats) + Save, Profile(fits)));
    ASSERT_EQ(saved.status, 0) << saved.errors;
    EXPECT_TRUE(saved.events.empty()) << saved.events[0];
    EXPECT_TRUE(fs::exists(fits));
    fs::remove(fits);

    VexloResult refused = RunVexlo(VexloRun(std::string(ClearStats) + Save, Profile(tooLong)));
    ASSERT_EQ(refused.status, 0) << refused.errors;
    const std::string why = "The log could not be saved:\\nThe log file that logfile= in [Vexlo] "
                            "of WIN.INI names is longer than 255 characters; WIN.INI is left as "
                            "it is.\\n\\n";
    EXPECT_EQ(refused.events,
              (std::vector<std::string>{
                  "messagebox \"Vexlo\" \"" + why +
                      "The lines not saved stay in the log for the next save.\" -> 1",
                  "messagebox \"Vexlo\" \"" + why + "2 lines that were not saved are lost.\" -> 1",
              }));
    EXPECT_FALSE(fs::exists(fits)) << "the cut name is not written";
    EXPECT_NE(refused.profile.find("\nlogfile=" + tooLong + "\n"), std::string::npos)
        << refused.profile;
    fs::remove_all(folder);
}
