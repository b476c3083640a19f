// WinExec: where programs are found (and where never), how they are started.
#include "temp_folder.h"
#include "w16/testing.h"
#include "w16/windows.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// WinExec's own convention is that a value above 31 means the program was started and lower values
// are error codes, so the tests compare with exact numbers.
constexpr UINT Started = 33, NotFound = 2, CannotRun = 11;

// Started programs run on their own, so a test learns what happened only from the files they leave
// in marks. bin serves as the program folder, path as the sole PATH entry, and work as the usual
// current folder.
class KernelExec : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"bin", "work", "path", "marks"})
            std::filesystem::create_directories(root / folder);
        W16SetProgramFolder((root / "bin").c_str());
        // getenv gives null for an unset variable, which a std::string cannot be built from, hence
        // the check below. PATH and the program folder hold for the whole process, so TearDown has
        // to put both back.
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        setenv("PATH", (root / "path").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        W16SetProgramFolder(nullptr);
    }

    // A program that writes what it was started with to marks/<mark>, all at once.
    void Plant(const std::string& path, const std::string& mark, mode_t mode = 0755) {
        std::string marks = root / "marks";
        // The script sets its own PATH because the one from SetUp holds none of the tools it
        // calls. The final mv stays within one folder and so is a plain rename: WaitForMark cannot
        // see a half-written mark. Field 6 of /proc/$$/stat is the session id, counted by spaces,
        // so the planted file's name must contain none. Neither may the marks path, which goes
        // into the script unquoted.
        WriteTextFile(path, "#!/bin/sh\n"
                            "PATH=/usr/bin:/bin\n"
                            "{ echo \"show=$W16_SHOW\"; echo \"args=$*\";"
                            " echo \"script=$W16_SCRIPT events=$W16_EVENTS\";"
                            " echo \"stdin=$(readlink /proc/$$/fd/0)\";"
                            " echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\";"
                            " echo \"ignored=$(grep SigIgn /proc/$$/status | cut -f2)\"; } > " +
                                marks + "/" + mark + ".tmp && mv " + marks + "/" + mark + ".tmp " +
                                marks + "/" + mark + "\n");
        // Setting the mode separately keeps it independent of the umask and of how the file was
        // written.
        chmod(path.c_str(), mode);
    }

    // What the program wrote, once it has run; "" if it never does within a generous while.
    std::string WaitForMark(const std::string& mark) {
        std::string path = root / "marks" / mark;
        // At most 1000 rounds of 10 ms, so about ten seconds before giving up; a mark that appears
        // ends the wait at the next round.
        for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(path) ? ReadTextFile(path) : "";
    }

    // Looks once without waiting, so a negative answer means little by itself; the tests pair it
    // with WinExec's return value or with a wait for another mark.
    bool Marked(const std::string& mark) { return std::filesystem::exists(root / "marks" / mark); }

    // Has to stay above root, which is initialised from it: members are built in the order they
    // are declared.
    TempFolder temp;
    std::filesystem::path root = temp.path();
    std::string oldPath;
};

// onDisk is the file name planted in bin; command is the program name handed to WinExec, before
// arguments are added.
struct FindCase {
    const char* name;
    const char* onDisk;
    const char* command;
};

std::ostream& operator<<(std::ostream& out, const FindCase& c) {
    return out << c.name;
}

class KernelExecFind : public KernelExec, public ::testing::WithParamInterface<FindCase> {};

// The work and path folders are empty here, so a start can only come from the program folder.
TEST_P(KernelExecFind, FindsTheProgramInItsFolderInAnyCase) {
    const FindCase& c = GetParam();
    Plant(root / "bin" / c.onDisk, "ran");
    InFolder inWork((root / "work").string());
    std::string command = std::string(c.command) + " one two";
    // A failed start ends the test here, before the long wait for a mark that would not come.
    ASSERT_EQ(WinExec(command.c_str(), 5), Started);
    std::string mark = WaitForMark("ran");
    EXPECT_NE(mark.find("show=5\n"), std::string::npos) << mark;
    EXPECT_NE(mark.find("args=one two\n"), std::string::npos) << mark;
}

// The .exe ending may be added or dropped as well as the case changed: "kessa" has to find
// Kessa.exe, and "KESSA.EXE" has to find a plain kessa.
INSTANTIATE_TEST_SUITE_P(Cases, KernelExecFind,
                         ::testing::Values(FindCase{"exeAskedPlainOnDisk", "kessa", "Kessa.exe"},
                                           FindCase{"exeAskedCapitalOnDisk", "Kessa", "Kessa.exe"},
                                           FindCase{"exeOnDiskPlainAsked", "KESSA.EXE", "kessa"},
                                           FindCase{"exeBothInOtherCase", "kessa.exe",
                                                    "KESSA.EXE"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelExec, AProgramPlantedInTheCurrentFolderIsNeverRun) {
    Plant(root / "work/kessa", "planted");
    Plant(root / "work/Kessa.exe", "planted");
    // The text splits at the colons into ".", an empty entry and the path folder. A search that
    // took PATH literally would reach the planted files through either of the first two.
    setenv("PATH", (".::" + std::string(root / "path")).c_str(),
           1); // "." and "" name the current folder
    InFolder inWork((root / "work").string());
    EXPECT_EQ(WinExec("Kessa.exe", 5), NotFound);
    EXPECT_EQ(WinExec("kessa", 5), NotFound);
    EXPECT_FALSE(Marked("planted"));
}

// Counterpart of the test above: leaving out the current folder must not also leave out the
// program folder when both are the same place.
TEST_F(KernelExec, TheCurrentFolderCountsWhenItIsTheProgramsOwn) {
    Plant(root / "bin/kessa", "ran");
    InFolder inBin((root / "bin").string());
    EXPECT_EQ(WinExec("Kessa.exe", 1), Started);
    EXPECT_NE(WaitForMark("ran"), "");
}

TEST_F(KernelExec, ProgramFolderComesBeforePath) {
    Plant(root / "path/kessa", "fromPath");
    InFolder inWork((root / "work").string());
    EXPECT_EQ(WinExec("Kessa.exe", 5), Started) << "found on PATH";
    EXPECT_NE(WaitForMark("fromPath"), "");

    Plant(root / "bin/kessa", "fromProgramFolder");
    // With the first mark removed, finding it again at the end would mean that the PATH copy ran a
    // second time.
    std::filesystem::remove(root / "marks/fromPath");
    EXPECT_EQ(WinExec("Kessa.exe", 5), Started);
    EXPECT_NE(WaitForMark("fromProgramFolder"), "");
    EXPECT_FALSE(Marked("fromPath"));
}

TEST_F(KernelExec, MissingAndUnrunnablePrograms) {
    InFolder inWork((root / "work").string());
    EXPECT_EQ(WinExec("Kessa.exe", 5), NotFound);
    EXPECT_EQ(WinExec("", 5), NotFound);
    EXPECT_EQ(WinExec("   ", 5), NotFound);
    EXPECT_EQ(WinExec(nullptr, 5), NotFound);
    Plant(root / "bin/kessa", "ran", 0644);
    EXPECT_EQ(WinExec("Kessa.exe", 5), CannotRun) << "there but not executable";
    // With no "#!" line, exec refuses the file. execvp or a shell would then try it as a shell
    // script, which would count as a start here.
    WriteTextFile(root / "bin/broken", "not a program at all");
    chmod((root / "bin/broken").c_str(), 0755);
    EXPECT_EQ(WinExec("broken", 5), CannotRun) << "executable bit but no format exec knows";
    // Folders normally carry execute bits too, so looking at the permission bits is not enough to
    // tell that this cannot run.
    std::filesystem::create_directories(root / "bin/folder");
    EXPECT_EQ(WinExec("folder", 5), CannotRun);
    EXPECT_FALSE(Marked("ran"));
}

TEST_F(KernelExec, StartedDetachedWithoutAShell) {
    Plant(root / "bin/kessa", "ran");
    InFolder inWork((root / "work").string());
    // A shell would run the touch.
    setenv("W16_SCRIPT", "/tmp/caller.script", 1);
    setenv("W16_EVENTS", "/tmp/caller.events", 1);
    // A shell would end the command at the semicolon, create "injected" in the work folder and
    // expand $HOME. Here all of it must arrive as plain argument text.
    ASSERT_EQ(WinExec("kessa one;touch injected $HOME", 3), Started);
    unsetenv("W16_SCRIPT");
    unsetenv("W16_EVENTS");
    std::string mark = WaitForMark("ran");
    EXPECT_NE(mark.find("args=one;touch injected $HOME\n"), std::string::npos) << mark;
    EXPECT_NE(mark.find("show=3\n"), std::string::npos) << mark;
    EXPECT_NE(mark.find("script= events=\n"), std::string::npos) << "the caller's own: " << mark;
    EXPECT_FALSE(std::filesystem::exists(root / "work/injected"));
    EXPECT_NE(mark.find("stdin=/dev/null\n"), std::string::npos) << mark;
    // getsid(0) is the session of the test itself; finding the same number in the mark would mean
    // that the program still shares it.
    EXPECT_EQ(mark.find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos)
        << "runs in a session of its own: " << mark;
    int status;
    // waitpid gives -1 with ECHILD only if this process has no children at all. A child still
    // running would give 0, and an ended one not yet collected would give its process id.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "no child of ours is left behind";
    EXPECT_EQ(errno, ECHILD);
}

// Every w16 program ignores SIGXFSZ for itself (a write past the file-size limit then fails
// instead of ending it); a program it starts gets the signal back at its default.
TEST_F(KernelExec, StartedProgramDoesNotInheritTheIgnoredFileSizeSignal) {
    Plant(root / "bin/kessa", "signals");
    // An ignored signal stays ignored across exec, unlike a handler, so the test sets up the very
    // state that would otherwise be passed on.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    UINT started = WinExec("kessa", 1);
    // Restored before the assertion, which may leave the test early.
    signal(SIGXFSZ, previous);
    ASSERT_EQ(started, Started);
    std::string mark = WaitForMark("signals");
    size_t at = mark.find("ignored=");
    ASSERT_NE(at, std::string::npos) << mark;
    unsigned long long ignored = std::stoull(mark.substr(at + 8), nullptr, 16);
    // SigIgn is a hexadecimal mask with signal n at bit n - 1. Where SIGXFSZ is 25, as on x86
    // Linux, the bit tested is 24, or 0x1000000.
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << mark;
}

// The case and .exe rules still apply to the last part of the path: path/tool.exe finds path/Tool.
// The second request names a folder without such a file and must fail, although PATH holds a
// match.
TEST_F(KernelExec, ANameWithAFolderIsLookedForThereOnly) {
    Plant(root / "path/Tool", "ran");
    InFolder inWork((root / "work").string());
    std::string command = std::string(root / "path/tool.exe") + " x";
    EXPECT_EQ(WinExec(command.c_str(), 5), Started);
    EXPECT_NE(WaitForMark("ran"), "");
    std::string elsewhere = std::string(root / "marks/tool");
    EXPECT_EQ(WinExec(elsewhere.c_str(), 5), NotFound);
}

} // namespace
