// The profile WIN.INI: case-insensitive names, signed numbers, lines kept across a write,
// deletion, another process reading what was written, and the atomic rewrite.
#include "temp_folder.h"
#include "w16/windows.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class KernelProfile : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld = old != nullptr;
        if (old) oldConfig = old;
        setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld)
            setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    std::string Folder() const { return temp / "w16"; }
    std::string Path() const { return temp / "w16/WIN.INI"; }
    void Seed(const std::string& text) {
        std::filesystem::create_directories(Folder());
        WriteTextFile(Path(), text);
    }
    std::string Get(const char* section, const char* key, const char* fallback = "<none>") {
        char out[256];
        GetProfileString(section, key, fallback, out, sizeof out);
        return out;
    }

    TempFolder temp;
    bool hadOld = false;
    std::string oldConfig;
};

TEST_F(KernelProfile, SectionsAndKeysIgnoreCase) {
    Seed("[Vexlo]\nHexDump=0\nlogfile = C:\\LOGS\\A.LOG \n");
    EXPECT_EQ(Get("VEXLO", "hexdump"), "0");
    EXPECT_EQ(Get("vexlo", "LOGFILE"), "C:\\LOGS\\A.LOG") << "blanks around the value dropped";
    EXPECT_EQ(Get("Other", "HexDump"), "<none>");
    ASSERT_TRUE(WriteProfileString("VEXLO", "HEXDUMP", "1"));
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nHexDump=1\nlogfile = C:\\LOGS\\A.LOG \n")
        << "the existing line is changed, not a second one added";
}

TEST_F(KernelProfile, FirstWriteMakesAPrivateFolderAndTheFile) {
    ASSERT_FALSE(std::filesystem::exists(Folder()));
    ASSERT_TRUE(WriteProfileString("Vexlo", "Top", "10"));
    struct stat info {};
    ASSERT_EQ(stat(Folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=10\n");
}

struct IntCase {
    const char* value; // nullptr: no such key
    int defaultValue;
    UINT expected;
};

std::ostream& operator<<(std::ostream& out, const IntCase& c) {
    return out << (c.value ? c.value : "(missing)") << " default " << c.defaultValue;
}

class KernelProfileInt : public KernelProfile, public ::testing::WithParamInterface<IntCase> {};

TEST_P(KernelProfileInt, ReadsTheLeadingSignedNumber) {
    const IntCase& c = GetParam();
    if (c.value) {
        ASSERT_TRUE(WriteProfileString("Vexlo", "Left", c.value));
    }
    EXPECT_EQ(GetProfileInt("Vexlo", "Left", c.defaultValue), c.expected)
        << (c.value ? c.value : "missing");
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelProfileInt,
                         ::testing::Values(IntCase{"-4", 7, 0xFFFC}, IntCase{"120", 7, 120},
                                           IntCase{"+5", 7, 5}, IntCase{"-32768", 0, 0x8000},
                                           IntCase{"65537", 0, 1}, IntCase{"12abc", 7, 12},
                                           IntCase{"abc", 7, 0}, IntCase{"", 7, 0},
                                           IntCase{nullptr, 7, 7}, IntCase{nullptr, -1, 0xFFFF}));

TEST_F(KernelProfile, ANegativeNumberWrittenWithPercentDReadsBack) {
    char text[16];
    wsprintf(text, "%d", -4);
    ASSERT_TRUE(WriteProfileString("Vexlo", "Left", text));
    EXPECT_EQ(static_cast<int16_t>(GetProfileInt("Vexlo", "Left", 0)), -4);
}

TEST_F(KernelProfile, CommentsOrderAndUnknownLinesSurviveAWrite) {
    const std::string before = "; written by hand\n"
                               "[Other]\n"
                               "keep=me\n"
                               "a line without an equals sign\n"
                               "\n"
                               "[Vexlo]\n"
                               "; the window\n"
                               "Top=1\n"
                               "Left=2\n"
                               "\n"
                               "[Last]\n"
                               "x=y\n";
    Seed(before);
    ASSERT_TRUE(WriteProfileString("Vexlo", "Left", "20"));
    ASSERT_TRUE(WriteProfileString("Vexlo", "Right", "30"));
    ASSERT_TRUE(WriteProfileString("New", "k", "v"));
    EXPECT_EQ(ReadTextFile(Path()), "; written by hand\n"
                                    "[Other]\n"
                                    "keep=me\n"
                                    "a line without an equals sign\n"
                                    "\n"
                                    "[Vexlo]\n"
                                    "; the window\n"
                                    "Top=1\n"
                                    "Left=20\n"
                                    "Right=30\n"
                                    "\n"
                                    "[Last]\n"
                                    "x=y\n"
                                    "\n"
                                    "[New]\n"
                                    "k=v\n");
}

TEST_F(KernelProfile, WindowsLineEndsAreRead) {
    Seed("[Vexlo]\r\nTop=5\r\n");
    EXPECT_EQ(GetProfileInt("Vexlo", "Top", 0), 5u);
    EXPECT_EQ(Get("Vexlo", "Top"), "5");
}

TEST_F(KernelProfile, NullValueDeletesTheKeyAndNullKeyTheSection) {
    Seed("[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nx=4\n");
    ASSERT_TRUE(WriteProfileString("a", "X", nullptr));
    EXPECT_EQ(ReadTextFile(Path()), "[A]\ny=2\n[B]\nz=3\n[a]\n")
        << "from every copy of the section";
    EXPECT_EQ(Get("A", "x"), "<none>");
    ASSERT_TRUE(WriteProfileString("A", nullptr, nullptr));
    EXPECT_EQ(ReadTextFile(Path()), "[B]\nz=3\n");
    EXPECT_TRUE(WriteProfileString("Missing", "k", nullptr)) << "deleting nothing is fine";
}

TEST_F(KernelProfile, StringsAreCutToTheBuffer) {
    Seed("[Vexlo]\nlogfile=/home/user/logs/session.log\n");
    char out[8];
    EXPECT_EQ(GetProfileString("Vexlo", "logfile", "*.log", out, sizeof out), 7);
    EXPECT_STREQ(out, "/home/u");
    EXPECT_EQ(GetProfileString("Vexlo", "missing", "*.log", out, sizeof out), 5);
    EXPECT_STREQ(out, "*.log");
    EXPECT_EQ(GetProfileString("Vexlo", "missing", "a default too long", out, 1), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(KernelProfile, NullKeyListsTheKeys) {
    Seed("[Vexlo]\nTop=1\nLeft=2\n");
    char out[32];
    int length = GetProfileString("Vexlo", nullptr, "", out, sizeof out);
    EXPECT_EQ(std::string(out, length), std::string("Top\0Left\0", 9));
    EXPECT_EQ(out[length], '\0') << "one more zero ends the list";
}

TEST_F(KernelProfile, TextsThatWouldBreakTheFileAreRefused) {
    Seed("[Vexlo]\nTop=1\n");
    EXPECT_FALSE(WriteProfileString("Vexlo", "Top", "1\nInjected=1"));
    EXPECT_FALSE(WriteProfileString("Vexlo", "a=b", "1"));
    EXPECT_FALSE(WriteProfileString("Ve]xlo", "a", "1"));
    EXPECT_FALSE(WriteProfileString("Vexlo", ";comment", "1"));
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=1\n");
}

TEST_F(KernelProfile, ARewriteLeavesNoTemporaryFile) {
    for (int i = 0; i < 5; ++i) {
        std::string key = "Key" + std::to_string(i);
        ASSERT_TRUE(WriteProfileString("Vexlo", key.c_str(), "value"));
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"WIN.INI"});
}

// Runs `write` as a user other than root (root reads every file), in a child process when we
// are root; its result.
template <typename Write> bool AsOrdinaryUser(Write write) {
    if (geteuid() != 0) return write();
    pid_t child = fork();
    if (child == 0) _exit(setuid(65534) == 0 && write() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(KernelProfile, AFileThatCannotBeReadIsNotReplaced) {
    Seed("[Vexlo]\nTop=1\n");
    // Everyone may write in the folder, nobody may read the file: a write must not replace
    // what it could not read.
    chmod(temp.path().c_str(), 0755);
    chmod(Folder().c_str(), 0777);
    chmod(Path().c_str(), 0);
    EXPECT_FALSE(AsOrdinaryUser([] { return WriteProfileString("Vexlo", "Left", "2") != FALSE; }));
    chmod(Path().c_str(), 0600);
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=1\n");
}

TEST_F(KernelProfile, AWriteThatCannotMakeTheFolderFails) {
    WriteTextFile(temp / "w16", "a file where the folder should be");
    EXPECT_FALSE(WriteProfileString("Vexlo", "Top", "1"));
}

// The value is read afresh, whoever wrote it: another process reads what we wrote, and we read
// what was written behind our back.
TEST_F(KernelProfile, AnotherProcessReadsWhatWasWritten) {
    ASSERT_TRUE(WriteProfileString("Vexlo", "logfile", "/tmp/session one.log"));
    std::string program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "w16_profile_get";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    std::string command = "'" + program + "' vexlo LOGFILE";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_STREQ(line, "/tmp/session one.log\n");

    WriteTextFile(Path(), "[Vexlo]\nlogfile=changed.log\n");
    EXPECT_EQ(Get("Vexlo", "logfile"), "changed.log");
}

} // namespace
