// The log test program on the headless display: the saved file, byte for byte.
#include "log_fixture.h"

#ifdef LOGSAVE_PROGRAM

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

// These tests run the log program as a separate process and judge it by its wait status and the
// files it leaves. Run writes the script that answers the dialogs, builds an environment pointing
// into a fresh temporary folder, starts the program and waits for it. The log and the events file
// may be read only after that, and before TearDown removes the folder.
extern char** environ;

namespace {

// The date and time are those Run sets in W16_CLOCK, 1994-03-07 09:05:00; change both together.
const char Marker[] = "%----------------------03/07/94 - 09:05:00----------------------%\r\n";

class ScriptedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/logrun.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder + "/config");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Runs the program with a script; its wait status.
    int Run(const std::string& script, const char* argument) {
        WriteFile(folder + "/script", script);
        std::vector<std::string> variables = {"W16_DISPLAY=headless",
                                              "W16_SCRIPT=" + folder + "/script",
                                              "W16_EVENTS=" + folder + "/events",
                                              "W16_CLOCK=1994-03-07 09:05:00",
                                              "XDG_CONFIG_HOME=" + folder + "/config",
                                              "HOME=" + folder};
        for (char** e = environ; *e; e++) {
            std::string variable = *e;
            // The caller's own values of these variables are left out, so they can't compete with
            // the ones set above or steer the run.
            if (variable.rfind("W16_", 0) != 0 && variable.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                variable.rfind("HOME=", 0) != 0)
                variables.push_back(variable);
        }
        // The pointers refer to the strings' own storage, so they are collected only once the list
        // has stopped growing.
        std::vector<char*> env;
        for (std::string& v : variables)
            env.push_back(v.data());
        env.push_back(nullptr);
        std::string program = LOGSAVE_PROGRAM;
        std::vector<char*> argv = {program.data()};
        // This copy has to live until the spawn, because argv points into it.
        std::string arg = argument ? argument : "";
        if (argument) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // This is the raw status; the tests decode it with WIFEXITED or WIFSIGNALED.
        return status;
    }

    std::string folder;
};

} // namespace

TEST_F(ScriptedRun, SavedFileHoldsTheMarkerAndEveryEndedLine) {
    std::string log = folder + "/run.log";
    int status = Run("save " + log + "\n", nullptr);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(log), std::string(Marker) + "first line\r\nsecond\r\nthird, unended\r\n");
    // One dialog: the second save used the name the first one stored.
    EXPECT_EQ(ReadFile(folder + "/events"),
              "save \"Vexlo Save Buffer\" \"*.log\" -> \"" + log + "\"\n");
}

// A crash-mode run that is killed keeps every line that was ended before the kill.
TEST_F(ScriptedRun, KilledCrashModeRunLosesNoEndedLine) {
    std::string log = folder + "/crash.log";
    int status = Run("save " + log + "\n", "crash");
    // The run has to end by a signal; a normal exit would prove nothing about lines surviving a
    // kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(ReadFile(log), std::string(Marker) + "first line\r\nsecond\r\n");
}

#endif
