// The profile WIN.INI: case-insensitive names, signed numbers, lines and line ends kept across a
// write, deletion, symbolic links, another process reading what was written, groups of writes,
// two writers at once and the lock, and the atomic rewrite: synced before the rename, and
// nothing replaced when the new file cannot be written whole.
#include "profile_home.h"
#include "w16/windows.h"

#include "w16/testing.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class KernelProfile : public ProfileHome {
  protected:
    void Seed(const std::string& text) {
        std::filesystem::create_directories(Folder());
        WriteTextFile(Path(), text);
    }
    std::string Get(const char* section, const char* key, const char* fallback = "<none>") {
        char out[256];
        GetProfileString(section, key, fallback, out, sizeof out);
        return out;
    }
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

TEST_F(KernelProfile, AnotherProfileFileTakesEveryReadAndWriteAndWIN_INIStaysAsItWas) {
    Seed("[Vexlo]\nTop=1\n");
    std::string other = temp / "other.ini";
    WriteTextFile(other, "[Vexlo]\nTop=2\n");
    EXPECT_EQ(Get("Vexlo", "Top"), "1");
    // A relative path is the current folder's, made whole (the programs started later have
    // another current folder).
    std::string here = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    ASSERT_TRUE(W16SetProfileFile("other.ini"));
    std::filesystem::current_path(here);
    EXPECT_STREQ(std::getenv("W16_PROFILE"), other.c_str());
    EXPECT_EQ(Get("Vexlo", "Top"), "2");
    ASSERT_TRUE(WriteProfileString("Vexlo", "Left", "3"));
    EXPECT_EQ(ReadTextFile(other), "[Vexlo]\nTop=2\nLeft=3\n");
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=1\n");
    EXPECT_FALSE(W16SetProfileFile(""));
    unsetenv("W16_PROFILE");
    ASSERT_TRUE(WriteProfileString("Vexlo", "Left", "4"));
    EXPECT_EQ(Get("Vexlo", "Top"), "1") << "WIN.INI again once the variable is gone";
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=1\nLeft=4\n");
}

// Which lines head a section: the first non-blank is a '[' with a ']' after it, the name
// between them trimmed and in any case; a '[' anywhere else heads nothing.
TEST_F(KernelProfile, HeadersAreTheLinesThatOpenWithABracket) {
    struct Case {
        const char* header;
        bool heads; // whether "key" below it reads as a key of [Vexlo]
    } cases[] = {
        {"[Vexlo]", true},          {"[VEXLO]", true},    {"  \t[ Vexlo\t]", true},
        {"[Vexlo] trailing", true}, {"[Vexlo]=x", true},  {"[Vexlo", false},
        {"x=[Vexlo]", false},       {"; [Vexlo]", false}, {"[Vexlo2]", false},
        {"[Vex lo]", false},        {"[ ]", false},       {"[Vexlo]]", true},
    };
    for (const Case& c : cases) {
        Seed(std::string("[Other]\nkey=other\n") + c.header + "\r\nkey=mine\n[Next]\nkey=next\n");
        EXPECT_EQ(Get("vexlo", "KEY"), c.heads ? "mine" : "<none>") << c.header;
        // A write lands in the section the read found, and the rest of the file stays as it was.
        ASSERT_TRUE(WriteProfileString("Vexlo", "key", "new"));
        std::string file = ReadTextFile(Path());
        std::string before = std::string("[Other]\nkey=other\n") + c.header + "\r\n";
        if (c.heads)
            EXPECT_EQ(file, before + "key=new\n[Next]\nkey=next\n") << c.header;
        else
            EXPECT_EQ(file, before + "key=mine\n[Next]\nkey=next\n\n[Vexlo]\nkey=new\n")
                << c.header;
    }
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
// are root: 0 when it succeeded, 1 when it failed, 2 when that user cannot even reach `folder`
// (a private TMPDIR), so that a failure for that reason is not taken for the one tested.
template <typename Write> int AsOrdinaryUser(const std::string& folder, Write write) {
    if (geteuid() != 0) return access(folder.c_str(), W_OK | X_OK) != 0 ? 2 : write() ? 0 : 1;
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(access(folder.c_str(), W_OK | X_OK) != 0 ? 2 : write() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST_F(KernelProfile, AFileThatCannotBeReadIsNotReplaced) {
    Seed("[Vexlo]\nTop=1\n");
    // Everyone may write in the folder, nobody may read the file: a write must not replace
    // what it could not read.
    chmod(temp.path().c_str(), 0755);
    chmod(Folder().c_str(), 0777);
    chmod(Path().c_str(), 0);
    int written = AsOrdinaryUser(Folder(), [] { return WriteProfileString("Vexlo", "Left", "2"); });
    chmod(Path().c_str(), 0600);
    if (written == 2) GTEST_SKIP() << "the ordinary user cannot reach " << Folder();
    EXPECT_EQ(written, 1);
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
    std::string program = Program("w16_profile_get");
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

// The picture of the file is made again whenever the file changed behind our back, however it
// changed: in place at the same size, with its modification time put back (cp -p from a copy,
// so that only its change time tells), replaced by another file, grown, removed. Many rounds,
// each change within a tick of the file times' clock after the read before it.
TEST_F(KernelProfile, AFileChangedBehindOurBackIsReadAgain) {
    const struct {
        const char* name;
        std::function<void(const std::string& path, const std::string& spare)> change;
        const char* after; // Top's value then
    } cases[] = {
        {"in place at the same size",
         [](const std::string& path, const std::string&) {
             WriteTextFile(path, "[Vexlo]\nTop=b\n");
         },
         "b"},
        {"in place, its modification time put back",
         [](const std::string& path, const std::string&) {
             struct stat before {};
             ASSERT_EQ(stat(path.c_str(), &before), 0);
             WriteTextFile(path, "[Vexlo]\nTop=b\n");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         "b"},
        {"replaced by a file of the same size and times",
         [](const std::string& path, const std::string& spare) {
             struct stat before {};
             ASSERT_EQ(stat(path.c_str(), &before), 0);
             WriteTextFile(spare, "[Vexlo]\nTop=b\n");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, spare.c_str(), times, 0), 0);
             ASSERT_EQ(rename(spare.c_str(), path.c_str()), 0);
         },
         "b"},
        {"grown",
         [](const std::string& path, const std::string&) {
             WriteTextFile(path, "[Vexlo]\nTop=bigger\n");
         },
         "bigger"},
        {"removed", [](const std::string& path, const std::string&) { unlink(path.c_str()); },
         "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 100; round++) {
            Seed("[Vexlo]\nTop=a\n");
            ASSERT_EQ(Get("Vexlo", "Top"), "a");
            c.change(Path(), temp / "spare.ini");
            ASSERT_EQ(Get("Vexlo", "Top"), c.after) << "round " << round;
        }
    }
}

// Each line keeps the end it has; new lines take the file's own.
TEST_F(KernelProfile, LineEndsOfTheFileAreKept) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"[Other]\r\nk=v\r\n[Vexlo]\r\nTop=1\r\n",
         "[Other]\r\nk=v\r\n[Vexlo]\r\nTop=2\r\nLeft=3\r\n\r\n[New]\r\nx=1\r\n"},
        {"[Vexlo]\nTop=1\n", "[Vexlo]\nTop=2\nLeft=3\n\n[New]\nx=1\n"},
        {"[Vexlo]\r\nTop=1\nkeep=lf\n",
         "[Vexlo]\r\nTop=2\nkeep=lf\nLeft=3\r\n\r\n[New]\r\nx=1\r\n"},
        {"[Vexlo]\r\nTop=1", "[Vexlo]\r\nTop=2\r\nLeft=3\r\n\r\n[New]\r\nx=1\r\n"},
    };
    for (const auto& c : cases) {
        Seed(c.before);
        ASSERT_TRUE(WriteProfileString("Vexlo", "Top", "2"));
        ASSERT_TRUE(WriteProfileString("Vexlo", "Left", "3"));
        ASSERT_TRUE(WriteProfileString("New", "x", "1"));
        EXPECT_EQ(ReadTextFile(Path()), c.after) << c.before;
    }
}

// A WIN.INI that is a symbolic link stays one: its target gets the change.
TEST_F(KernelProfile, AWriteGoesThroughASymbolicLink) {
    std::filesystem::create_directories(Folder());
    std::filesystem::create_directories(temp / "kept");
    for (std::string link : {temp / "kept/real.ini", std::string("../kept/real.ini")}) {
        WriteTextFile(temp / "kept/real.ini", "[Vexlo]\nTop=1\n");
        std::filesystem::remove(Path());
        std::filesystem::create_symlink(link, Path());
        ASSERT_TRUE(WriteProfileString("Vexlo", "Top", "2")) << link;
        EXPECT_TRUE(std::filesystem::is_symlink(Path())) << link;
        EXPECT_EQ(std::filesystem::read_symlink(Path()), link);
        EXPECT_EQ(ReadTextFile(temp / "kept/real.ini"), "[Vexlo]\nTop=2\n") << link;
    }
    // A link to a file that is not there yet makes the file.
    std::filesystem::remove(temp / "kept/real.ini");
    ASSERT_TRUE(WriteProfileString("Vexlo", "Left", "3"));
    EXPECT_TRUE(std::filesystem::is_symlink(Path()));
    EXPECT_EQ(ReadTextFile(temp / "kept/real.ini"), "[Vexlo]\nLeft=3\n");
}

// The calls of one replace, as the file layer recorded them.
std::vector<std::string> RecordedCalls() {
    std::vector<std::string> calls;
    std::istringstream in(W16RecordedFileCalls());
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

size_t IndexOf(const std::vector<std::string>& calls, const std::string& call) {
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i] == call) return i;
    return calls.size();
}

// The new data is on the disk before the rename puts it in the old file's place, and the
// rename is on the disk before the write reports success.
TEST_F(KernelProfile, TheDataIsSyncedBeforeTheRename) {
    Seed("[Vexlo]\nTop=1\n");
    W16RecordFileCalls(TRUE);
    ASSERT_TRUE(WriteProfileString("Vexlo", "Top", "2"));
    std::vector<std::string> calls = RecordedCalls();
    W16RecordFileCalls(FALSE);
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls[0].rfind("make WIN.INI.", 0), 0u) << calls[0];
    std::string temporary = calls[0].substr(5);
    size_t write = IndexOf(calls, "write " + temporary), sync = IndexOf(calls, "sync " + temporary),
           close = IndexOf(calls, "close " + temporary),
           rename = IndexOf(calls, "rename " + temporary + " WIN.INI"),
           folder = IndexOf(calls, "sync folder");
    EXPECT_LT(write, sync);
    EXPECT_LT(sync, close);
    EXPECT_LT(close, rename);
    EXPECT_LT(rename, folder);
    EXPECT_LT(folder, calls.size());
}

// A write goes to the disk in runs of 4 MiB, and a stretch of the file left as it was is one
// piece, cut across runs wherever a run ends: before and after the touched section, at sizes
// on both sides of a run's edge, every byte lands once and in place.
TEST_F(KernelProfile, ALargeStretchLeftAsItWasIsWrittenWhole) {
    const size_t run = size_t{4} << 20;
    auto filler = [](size_t bytes) { // a section of comment lines, exactly `bytes` long
        std::string text = "[Big]\n";
        while (bytes - text.size() > 101)
            text += ";" + std::string(98, 'f') + "\n";
        return text + ";" + std::string(bytes - text.size() - 2, 'g') + "\n";
    };
    for (size_t big : {run - 1, run, run + 1, 2 * run + 7})
        for (bool vexloFirst : {false, true}) {
            std::string stretch = filler(big);
            ASSERT_EQ(stretch.size(), big);
            auto file = [&](const char* top) {
                std::string vexlo = std::string("[Vexlo]\nTop=") + top + "\n";
                return vexloFirst ? vexlo + stretch : stretch + vexlo;
            };
            Seed(file("1"));
            ASSERT_TRUE(WriteProfileString("Vexlo", "Top", "2"));
            std::string now = ReadTextFile(Path()), expected = file("2");
            auto differ = std::mismatch(now.begin(), now.end(), expected.begin(), expected.end());
            EXPECT_TRUE(now == expected)
                << big << " bytes, [Vexlo] " << (vexloFirst ? "first" : "last") << ": "
                << now.size() << " bytes written, first difference at byte "
                << (differ.first - now.begin());
        }
}

// Runs `body` in a child process that cannot make a file larger than `limit` bytes; a write
// past it fails (EFBIG) instead of ending the process, as in the programs. The body's result.
template <typename Body> bool WithFileSizeLimit(rlim_t limit, Body body) {
    pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        _exit(setrlimit(RLIMIT_FSIZE, &r) == 0 && body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// On a full disk (here: a file-size limit) nothing of a write lands, and the caller is told.
TEST_F(KernelProfile, AWriteThatCannotBeWrittenWholeChangesNothing) {
    const std::string before = "[Other]\n" + std::string(4000, ';') + "\n[Vexlo]\nTop=1\n";
    auto one = [] { return WriteProfileString("Vexlo", "Left", "-4") != FALSE; };
    auto group = [] {
        W16BeginProfileGroup();
        WriteProfileString("Vexlo", "Top", "2");
        WriteProfileString("Vexlo", "Left", "-4");
        return W16EndProfileGroup() != FALSE;
    };
    const std::string after = "[Other]\n" + std::string(4000, ';') + "\n[Vexlo]\nTop=1\nLeft=-4\n";
    for (auto body : {std::function<bool()>(one), std::function<bool()>(group)}) {
        Seed(before);
        EXPECT_FALSE(WithFileSizeLimit(after.size() - 1, body));
        EXPECT_EQ(ReadTextFile(Path()), before) << "byte for byte";
        // At the limit itself the same write fits.
        EXPECT_TRUE(WithFileSizeLimit(after.size() + 3, body));
        EXPECT_NE(ReadTextFile(Path()), before);
    }
}

TEST_F(KernelProfile, AGroupLandsInOneReplaceAndItsReadsSeeIt) {
    Seed("[Vexlo]\nTop=1\nBottom=9\n[Gone]\nx=1\n");
    W16RecordFileCalls(TRUE);
    W16BeginProfileGroup();
    EXPECT_TRUE(WriteProfileString("Vexlo", "Top", "2"));
    EXPECT_TRUE(WriteProfileString("Vexlo", "Left", "3"));
    EXPECT_TRUE(WriteProfileString("vexlo", "BOTTOM", nullptr));
    EXPECT_TRUE(WriteProfileString("Gone", nullptr, nullptr));
    EXPECT_FALSE(WriteProfileString("Vexlo", "a=b", "1")) << "texts are still checked";
    W16BeginProfileGroup(); // nested: only the outermost end writes
    EXPECT_TRUE(WriteProfileString("Vexlo", "Right", "4"));
    EXPECT_TRUE(W16EndProfileGroup());
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=1\nBottom=9\n[Gone]\nx=1\n") << "held";
    EXPECT_EQ(Get("Vexlo", "Top"), "2");
    EXPECT_EQ(Get("Vexlo", "Bottom"), "<none>");
    EXPECT_EQ(Get("Gone", "x"), "<none>");
    char keys[64];
    int length = GetProfileString("Vexlo", nullptr, "", keys, sizeof keys);
    EXPECT_EQ(std::string(keys, length), std::string("Top\0Left\0Right\0", 15));
    EXPECT_TRUE(W16EndProfileGroup());
    std::vector<std::string> calls = RecordedCalls();
    W16RecordFileCalls(FALSE);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("rename ", 0) == 0; }),
              1);
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=2\nLeft=3\nRight=4\n");
}

// Two programs writing the same profile at once: every key of both lands.
TEST_F(KernelProfile, TwoProcessesWritingAtOnceLoseNothing) {
    Seed("[Vexlo]\nTop=1\n");
    const int count = 60;
    std::string setter = Program("w16_profile_set");
    ASSERT_TRUE(std::filesystem::exists(setter)) << setter;
    pid_t writers[2];
    const char* prefixes[2] = {"A", "B"};
    for (int i = 0; i < 2; i++) {
        writers[i] = fork();
        if (writers[i] == 0) {
            execl(setter.c_str(), setter.c_str(), "Vexlo", prefixes[i],
                  std::to_string(count).c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int missing = 0;
    for (const char* prefix : prefixes)
        for (int i = 0; i < count; i++)
            if (Get("Vexlo", (prefix + std::to_string(i)).c_str()) != std::to_string(i)) missing++;
    EXPECT_EQ(missing, 0);
}

// Another process holds the profile's lock: a write waits for it, but not for ever.
TEST_F(KernelProfile, AWriteWaitsForTheLockForAWhile) {
    Seed("[Vexlo]\nTop=1\n");
    auto holdLock = [this](int seconds) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        if (holder == 0) {
            int fd = open(Folder().c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            sleep(static_cast<unsigned>(seconds));
            _exit(0);
        }
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        return holder;
    };
    auto finish = [](pid_t holder) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    };

    // Held for a second: the write waits and lands.
    pid_t brief = holdLock(1);
    EXPECT_TRUE(WriteProfileString("Vexlo", "Top", "2"));
    finish(brief);
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=2\n");

    // Held by a process that hangs: the write gives up after its patience of 5 seconds, well
    // before six times as long, and the file stays as it was.
    pid_t hung = holdLock(600);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WriteProfileString("Vexlo", "Top", "3"));
    auto waited = std::chrono::steady_clock::now() - start;
    finish(hung);
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_GE(waited, std::chrono::seconds(5)) << "its whole patience";
    EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=2\n");
}

// A write that fails at its last step (the close of the new file reports an error, as on a
// network file system) is not renamed over the profile, says so, and leaves what this program
// reads as the file says, alone or in a group.
TEST_F(KernelProfile, AWriteThatFailsAtTheCloseChangesNothingThatIsRead) {
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "a group" : "one write");
        Seed("[Vexlo]\nTop=1\n");
        ASSERT_EQ(Get("Vexlo", "Top"), "1");
        W16FailCloses(1);
        if (group) W16BeginProfileGroup();
        BOOL written = WriteProfileString("Vexlo", "Top", "2");
        if (group) written = W16EndProfileGroup();
        W16FailCloses(0);
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadTextFile(Path()), "[Vexlo]\nTop=1\n");
        EXPECT_EQ(Get("Vexlo", "Top"), "1") << "not the value that never reached the file";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"WIN.INI"});
        // The next write, with nothing failing, lands.
        EXPECT_TRUE(WriteProfileString("Vexlo", "Top", "3"));
        EXPECT_EQ(Get("Vexlo", "Top"), "3");
    }
}

// The file keeps the mode it has; a write never widens or narrows who may read it.
TEST_F(KernelProfile, AWriteKeepsTheFilesMode) {
    for (mode_t mode : {0600, 0640, 0644, 0400}) {
        SCOPED_TRACE(mode);
        Seed("[Vexlo]\nTop=1\n");
        ASSERT_EQ(chmod(Path().c_str(), mode), 0);
        if (mode == 0400 && geteuid() != 0) continue; // only root may read it back to write it
        EXPECT_TRUE(WriteProfileString("Vexlo", "Top", "2"));
        struct stat info {};
        ASSERT_EQ(stat(Path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
}

// A group applies its changes in order to the file as it stands, whatever they touch: keys set
// around a section removed before or after them are all kept.
TEST_F(KernelProfile, EveryChangeOfAGroupLands) {
    struct Change {
        const char* section;
        const char* key; // null: the section goes
        const char* value;
    };
    const struct {
        const char* before;
        std::vector<Change> changes;
        const char* after;
    } cases[] = {
        {"[Vexlo]\nTop=1\n[Other]\nx=1\n[Last]\ny=1\n",
         {{"Vexlo", "New", "1"}, {"Other", nullptr, nullptr}},
         "[Vexlo]\nTop=1\nNew=1\n[Last]\ny=1\n"},
        {"[Other]\nx=1\n[Vexlo]\nTop=1\n",
         {{"Vexlo", "New", "1"}, {"Other", nullptr, nullptr}},
         "[Vexlo]\nTop=1\nNew=1\n"},
        {"[Other]\nx=1\n[Vexlo]\nTop=1\n",
         {{"Other", nullptr, nullptr}, {"Vexlo", "New", "1"}, {"Vexlo", "Top", "2"}},
         "[Vexlo]\nTop=2\nNew=1\n"},
        {"[Vexlo]\nTop=1\n[Other]\nx=1\n",
         {{"Fresh", "a", "1"},
          {"Other", nullptr, nullptr},
          {"Vexlo", "Top", nullptr},
          {"Fresh", "b", "2"}},
         "[Vexlo]\n[Fresh]\na=1\nb=2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Seed(c.before);
        W16BeginProfileGroup();
        for (const Change& change : c.changes)
            EXPECT_TRUE(WriteProfileString(change.section, change.key, change.value));
        EXPECT_TRUE(W16EndProfileGroup());
        EXPECT_EQ(ReadTextFile(Path()), c.after);
    }
}

// A key written twice, or a section that comes twice: the first copy that has the key is the
// one read and the one a write changes; the others stay as they are.
TEST_F(KernelProfile, TheFirstCopyOfARepeatedKeyIsReadAndWritten) {
    const struct {
        const char* before;
        const char* read;  // Top before the write
        const char* after; // the file after Top=9
    } cases[] = {
        {"[Vexlo]\nTop=1\nTop=2\n", "1", "[Vexlo]\nTop=9\nTop=2\n"},
        {"[Vexlo]\nTop=1\n[Other]\nTop=5\n[Vexlo]\nTop=2\n", "1",
         "[Vexlo]\nTop=9\n[Other]\nTop=5\n[Vexlo]\nTop=2\n"},
        {"[Vexlo]\nLeft=1\n[Other]\nx=1\n[Vexlo]\nRight=2\n", "<none>",
         "[Vexlo]\nLeft=1\nTop=9\n[Other]\nx=1\n[Vexlo]\nRight=2\n"}, // new: in the first
        {"[Vexlo]\nLeft=1\n[vexlo]\nTOP=2\nTop=3\n", "2",
         "[Vexlo]\nLeft=1\n[vexlo]\nTOP=9\nTop=3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Seed(c.before);
        EXPECT_EQ(Get("Vexlo", "Top"), c.read);
        EXPECT_TRUE(WriteProfileString("Vexlo", "Top", "9"));
        EXPECT_EQ(ReadTextFile(Path()), c.after);
        EXPECT_EQ(Get("Vexlo", "Top"), "9");
    }
}

// A named pipe in WIN.INI's place is no profile: reads give the defaults and writes are refused,
// at once (a plain open would wait for a writer for good). In a child that an alarm ends.
TEST_F(KernelProfile, ANamedPipeInPlaceOfTheFileIsNotWaitedFor) {
    std::filesystem::create_directories(Folder());
    ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0);
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        char out[16];
        GetProfileString("Vexlo", "Top", "none", out, sizeof out);
        bool ok = std::string(out) == "none" && GetProfileInt("Vexlo", "Top", 7) == 7 &&
                  !WriteProfileString("Vexlo", "Top", "1");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(std::filesystem::is_fifo(Path()));
}

} // namespace
