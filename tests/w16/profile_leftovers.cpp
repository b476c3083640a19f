// What other writers leave in the profile's folder and file: the temporaries of a writer killed
// in the middle of its write, and a WIN.INI whose lines end with CR alone. Through the small
// programs that read and write the profile as processes of their own.
#include "profile_home.h"
#include "w16/windows.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ProfileLeftovers : public ProfileHome {
  protected:
    void SetUp() override {
        ProfileHome::SetUp();
        fs::create_directories(Folder());
    }
    // Every name in the folder that begins "WIN.INI." (what a write leaves beside the file).
    std::vector<std::string> Beside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder())) {
            std::string name = entry.path().filename();
            if (name.rfind("WIN.INI.", 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

pid_t Start(const std::vector<std::string>& arguments) {
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int Finish(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A writer killed while it writes its temporary leaves it behind; the next write, under the
// lock, removes every such leftover, and nothing else beside the file.
TEST_F(ProfileLeftovers, TheNextWriteRemovesWhatAKilledWriterLeft) {
    std::string big = "[Big]\n";
    for (int i = 0; big.size() < (20u << 20); i++)
        big += "Key" + std::to_string(i) + "=" + std::string(100, 'v') + "\n";
    WriteTextFile(Path(), big);
    std::string setter = Program("w16_profile_set");
    for (int tries = 0; tries < 50 && Beside().empty(); tries++) {
        pid_t writer = Start({setter, "Vexlo", "Killed", "1"});
        // Killed the moment its temporary is there, before it can be renamed.
        bool ended = false;
        while (!ended && Beside().empty()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ended = waitpid(writer, nullptr, WNOHANG) == writer;
        }
        if (!ended) {
            kill(writer, SIGKILL);
            Finish(writer);
        }
        WriteTextFile(Path(), big); // a writer that got through changed it
    }
    ASSERT_GE(Beside().size(), 1u) << "no write was caught in the middle";
    // Names that are not the temporaries' own stay.
    WriteTextFile(Folder() + "/WIN.INI.backup", "mine");
    WriteTextFile(Folder() + "/WIN.INI.new.keep", "mine");

    ASSERT_EQ(Finish(Start({setter, "Vexlo", "After", "1"})), 0);
    EXPECT_EQ(Beside(), (std::vector<std::string>{"WIN.INI.backup", "WIN.INI.new.keep"}));
    std::string now = ReadTextFile(Path());
    EXPECT_EQ(now, big + "\n[Vexlo]\nAfter0=0\n");
}

std::string Read(const std::string& section, const std::string& key) {
    std::string command = Program("w16_profile_get") + " " + section + " " + key;
    FILE* out = popen(command.c_str(), "r");
    char line[256] = {};
    if (!out || !fgets(line, sizeof line, out)) line[0] = 0;
    if (out) pclose(out);
    std::string value = line;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// A file whose lines end with CR alone reads as lines, and a write keeps it so: one copy of
// each section, every line ended by CR as before.
TEST_F(ProfileLeftovers, AProfileWithCrLineEndsReadsAndKeepsThem) {
    struct Case {
        const char *before, *left, *after;
    } cases[] = {
        {"[Vexlo]\rTop=5\rLeft=7\r\r[Kessa]\rWireDelay=3\r", "7",
         "[Vexlo]\rTop=5\rLeft=7\rSet0=0\r\r[Kessa]\rWireDelay=3\r"},
        {"; mine\r[Vexlo]\rLeft=7", "7", "; mine\r[Vexlo]\rLeft=7\rSet0=0\r"},
        // A lone CR inside a file of LF lines is part of its line, as it always was.
        {"[Vexlo]\nLeft=7\rx\n", "7\rx", "[Vexlo]\nLeft=7\rx\nSet0=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        WriteTextFile(Path(), c.before);
        EXPECT_EQ(Read("Vexlo", "Left"), c.left);
        ASSERT_EQ(Finish(Start({Program("w16_profile_set"), "Vexlo", "Set", "1"})), 0);
        EXPECT_EQ(ReadTextFile(Path()), c.after);
    }
}

} // namespace
