// ./run where there is no X or Wayland display: the program shows on a private X server that
// a VNC client of this machine reaches on 127.0.0.1 only, with real frames. A VNC client
// (vncsnapshot) takes the picture a person would see and it must show the main window's title
// bar: the window manager's navy bar of the active window with the white title text in it.
#include "../../w16/temp_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The listening TCP sockets on `port`, as "ADDRESS" hex words of /proc/net/tcp and tcp6.
std::vector<std::string> ListeningOn(int port) {
    std::vector<std::string> out;
    char want[16];
    std::snprintf(want, sizeof want, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string slot, local, remote, state;
            words >> slot >> local >> remote >> state;
            size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == want)
                out.push_back(local.substr(0, colon));
        }
    }
    return out;
}

// The title bar of an active window: a run of at least 200 navy pixels in a row, and white
// text pixels on the rows of that bar.
bool ShowsActiveTitle(const QImage& image) {
    auto navy = [](QRgb p) { return qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) > 90; };
    auto white = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; };
    for (int y = 0; y < image.height(); y++) {
        int run = 0;
        for (int x = 0; x < image.width(); x++) {
            run = navy(image.pixel(x, y)) ? run + 1 : 0;
            if (run < 200) continue;
            int text = 0;
            for (int dy = 0; dy < 12 && y + dy < image.height(); dy++)
                for (int tx = x - run; tx <= x; tx++)
                    text += white(image.pixel(tx, y + dy));
            if (text >= 20) return true;
            break;
        }
    }
    return false;
}

TEST(VncDesktop, RunWithoutADisplayShowsFramedWindowsToAVncClientOnThisMachineOnly) {
    int argc = 1;
    char name[] = "vnc_desktop";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
    if (!qApp) app = std::make_unique<QGuiApplication>(argc, argv); // to read the JPEG

    TempFolder folder;
    std::string script = folder / "script.txt";
    std::ofstream(script) << "wait 90000\n";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        setenv("W16_SCRIPT", script.c_str(), 1);
        // A profile and a monitor socket of its own: the other tests' programs neither meet
        // this vexlo nor its settings.
        std::string config = folder / "config", runtime = folder / "runtime";
        if (mkdir(config.c_str(), 0700) != 0 || mkdir(runtime.c_str(), 0700) != 0) _exit(126);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (chdir(folder.path().c_str()) != 0) _exit(126);
        execl("/bin/bash", "bash", W16QT_RUN, (char*)nullptr);
        _exit(127);
    }
    setpgid(run, run);
    close(out[1]);
    auto stop = [&] {
        kill(-run, SIGTERM);
        int status = 0;
        waitpid(run, &status, 0);
    };

    // "... shows on a VNC display at 127.0.0.1:PORT (this machine only)."
    FILE* said = fdopen(out[0], "r");
    int port = 0;
    char line[512];
    while (!port && std::fgets(line, sizeof line, said)) {
        const char* at = std::strstr(line, "VNC display at 127.0.0.1:");
        if (at) port = std::atoi(at + std::strlen("VNC display at 127.0.0.1:"));
    }
    if (port < 5900) {
        stop();
        FAIL() << "./run did not say where the VNC display is";
    }

    // Wait for the picture, not for a time: the program, the window manager and the frame come
    // in their own order. The bound is only there for a program that never shows.
    std::string capture = folder / "capture.jpg";
    // Raw pixels: this client is on the same machine, and it loses count of the rectangles of
    // an update when the server sends it the compressed encodings.
    std::string command = "timeout 20 vncsnapshot -quiet -encodings raw -nocursor 127.0.0.1:" +
                          std::to_string(port - 5900) + " " + capture + " >/dev/null 2>&1";
    QImage image;
    bool titled = false;
    for (auto until = Clock::now() + std::chrono::seconds(60); !titled && Clock::now() < until;) {
        if (std::system(command.c_str()) == 0 && image.load(QString::fromStdString(capture)))
            titled = ShowsActiveTitle(image);
        if (!titled) usleep(200 * 1000);
    }
    std::vector<std::string> listening = ListeningOn(port);
    stop();
    fclose(said);

    ASSERT_FALSE(image.isNull()) << "no VNC client could take a picture on port " << port;
    QDir().mkpath(QStringLiteral(W16QT_SCREENSHOTS));
    EXPECT_TRUE(image.save(QStringLiteral(W16QT_SCREENSHOTS "/vnc-main.png")));
    EXPECT_TRUE(titled) << "the picture shows no window with a title bar";
    // Only the loopback address listens (IPv4 127.0.0.1, or IPv6 ::1).
    EXPECT_FALSE(listening.empty());
    for (const std::string& address : listening)
        EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000")
            << "listening on " << address;
}

// ./run without a display answers --help, --version and a wrong option as the program does,
// and starts no desktop for them: nothing is said of a VNC display.
TEST(VncDesktop, TheCommandLineIsAnsweredWithoutADesktop) {
    const struct {
        std::vector<std::string> words;
        int status;
        const char *out, *err; // what each begins with
    } cases[] = {
        {{"--help"}, 0, "Usage: vexlo [OPTION]...", ""},
        {{"--version"}, 0, "vexlo ", ""},
        {{"-t", "--bogus"}, 2, "", "vexlo: unknown option '--bogus'"},
        {{"--log"}, 2, "", "vexlo: option '--log' needs a value"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        std::string out = folder / "out", err = folder / "err";
        pid_t run = fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
                _exit(126);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            std::vector<char*> argv = {const_cast<char*>("bash"), const_cast<char*>(W16QT_RUN)};
            for (const std::string& word : c.words)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv("/bin/bash", argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(run, &status, 0);
        std::string said = ReadTextFile(out), told = ReadTextFile(err);
        std::string name = c.words.back();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << name << ": " << status;
        EXPECT_EQ(said.rfind(c.out, 0), 0u) << name << ": " << said;
        EXPECT_EQ(told.rfind(c.err, 0), 0u) << name << ": " << told;
        EXPECT_EQ((said + told).find("VNC"), std::string::npos) << name << ": " << said << told;
    }
}

// ./run with the script and the profile given, in its own process group, its stdout and stderr
// on one pipe (read end in `out`).
pid_t StartRun(const std::string& folder, const std::string& script, const std::string& config,
               int& out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    pid_t run = fork();
    if (run == 0) {
        setpgid(0, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        setenv("W16_SCRIPT", script.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        std::string runtime = folder + "/run";
        if (mkdir(runtime.c_str(), 0700) != 0) _exit(126);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execl("/bin/bash", "bash", W16QT_RUN, (char*)nullptr);
        _exit(127);
    }
    if (run > 0) setpgid(run, run);
    close(pipeFds[1]);
    out = pipeFds[0];
    return run;
}

// Closing vexlo on its private desktop closes the kessa it started as kessa's own File > Exit
// would: the recording is written whole and no program says that its display went away.
TEST(VncDesktop, ClosingVexloClosesTheProgramsOnItsDesktopThenTheDesktop) {
    TempFolder folder;
    std::string config = folder / "config";
    std::string recording = folder / "link.pcapng";
    std::string go = folder / "go";
    std::filesystem::create_directories(config + "/w16");
    std::ofstream(config + "/w16/WIN.INI") << "[Kessa]\nRecord=" << recording << "\n";
    std::string script = folder / "script.txt";
    std::ofstream(script) << "menu 564\nawait file " << go << " 120000\n"; // File > Start Kessa
    int out = -1;
    pid_t run = StartRun(folder.path(), script, config, out);
    ASSERT_GT(run, 0);
    // kessa runs once its recording has its first packets.
    auto until = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < until &&
           !(std::filesystem::exists(recording) && std::filesystem::file_size(recording) > 200))
        usleep(100 * 1000);
    bool recorded = std::filesystem::exists(recording);
    std::ofstream(go) << "\n"; // vexlo's script ends: it closes as File > Exit
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;)
        said.append(buffer, (size_t)n);
    close(out);
    int status = 0;
    waitpid(run, &status, 0);
    ASSERT_TRUE(recorded) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    // Only the three lines of where the desktop is.
    std::istringstream lines(said);
    std::string line;
    int count = 0;
    for (; std::getline(lines, line); count++)
        EXPECT_TRUE(line.find("VNC") != std::string::npos ||
                    line.find("ssh -L") != std::string::npos)
            << "an error line: " << line;
    EXPECT_EQ(count, 3) << said;
    std::string check = std::string(W16QT_LINKDUMP) + " " + recording + " >/dev/null 2>" +
                        (folder / "linkdump.txt");
    EXPECT_EQ(std::system(check.c_str()), 0) << "the recording is not whole";
}

} // namespace
