/*
 * Runs programs as child processes inside a temporary folder tree and reads back what they leave
 * there. A Place makes the tree and puts its folder in for "$DIR"; a Process writes its script
 * there, builds the child's environment, forks, and later collects the exit status. The two sides
 * meet only in files, so the waiting helpers poll for them and the picture helpers pick text out
 * of them. A Process keeps a reference to its Place, which must outlive it, and two processes in
 * one place need different names or they overwrite each other's files.
 */
#include "tests/e2e/programs.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

const char* const Vexlo = VEXLO_PROGRAM;
const char* const Kessa = KESSA_PROGRAM;
const char* const DeskScenario = DESK_SCENARIO;
const char* const ReplayScenario = REPLAY_SCENARIO;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A missing file and an empty one both give "", so a caller that must tell them apart asks Exists.
// Binary mode keeps CR LF as written.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at LF alone and keeps a CR, unlike LinesOf. A final line end adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the loop would never end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Variables the run sets itself; the rest of the test's environment goes to the programs.
bool OwnedByTheRun(const char* variable) {
    static const char* const prefixes[] = {"W16_",
                                           "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "KELDRA_"};
    for (const char* prefix : prefixes)
        if (std::strncmp(variable, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// ---- The place.

Place::Place() {
    // mkdtemp writes the unique name over the X's, so it needs a writable string, which then holds
    // the real path.
    std::string pattern = (fs::temp_directory_path() / "kessa-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    dir_ = base_ + "/dir";
    runtime_ = base_ + "/runtime";
    config_ = base_ + "/config";
    fs::create_directories(dir_);
    fs::create_directories(config_ + "/w16");
    fs::create_directories(runtime_);
    // A runtime folder under the XDG rules belongs to its owner alone; create_directories leaves
    // the mode to the umask.
    chmod(runtime_.c_str(), 0700);
}

Place::~Place() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

std::string Place::Read(const std::string& name) const {
    return ReadAll(Path(name));
}
bool Place::Exists(const std::string& name) const {
    return fs::exists(Path(name));
}
std::string Place::Expand(const std::string& text) const {
    return Replace(text, "$DIR", dir_);
}

void Place::Write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is out of its buffer
    // before a program is started on it.
    std::ofstream(Path(name), std::ios::binary) << Expand(text);
}

void Place::Profile(const std::string& winIni) const {
    std::ofstream(config_ + "/w16/WIN.INI", std::ios::binary) << Expand(winIni);
}

bool Place::AwaitMonitor(int timeoutMs) const {
    std::string socket = MonitorSocket();
    for (auto end = Clock::now() + std::chrono::milliseconds(timeoutMs); Clock::now() < end;
         Sleep(10))
        if (fs::is_socket(socket)) return true;
    return false;
}

// ---- Programs.

Process::Process(const Place& place, const std::string& program, const std::string& name,
                 const std::string& script, const std::vector<std::string>& more,
                 long fileSizeLimit, const std::vector<std::string>& arguments,
                 long descriptorLimit)
    : place_(place), name_(name) {
    place.Write(name + ".script", script);
    std::vector<std::string> environment;
    // Inherited settings of the display, the profile or the engine would otherwise leak into the
    // test.
    for (char** variable = environ; *variable; ++variable)
        if (!OwnedByTheRun(*variable)) environment.push_back(*variable);
    environment.push_back("W16_DISPLAY=headless");
    environment.push_back("W16_SCRIPT=" + place.Path(name + ".script"));
    environment.push_back("W16_EVENTS=" + place.Path(name + ".events"));
    environment.push_back("XDG_CONFIG_HOME=" + place.Config());
    environment.push_back("XDG_RUNTIME_DIR=" + place.Runtime());
    for (const std::string& variable : more) {
        // The name is cut with its "=", so "W16_DISPLAY=qt" removes the "W16_DISPLAY=headless"
        // entry before it is added. An entry has to contain "=": without one the name is empty and
        // matches every variable.
        std::string name = variable.substr(0, variable.find('=') + 1);
        std::erase_if(environment, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        environment.push_back(variable);
    }
    // These pointers lead into the strings of the vector, which must not change from here to
    // execve. Everything is built before the fork, so the child has nothing to allocate.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string path = program;
    std::vector<std::string> words = arguments;
    std::vector<char*> argv = {path.data()};
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string errors = place.Path(name + ".stderr");

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A failure in the child shows up as its exit status: 120 for stderr or the folder, 122
        // for a limit, 121 when the program could not be executed. _exit leaves the buffers and
        // destructors copied from the test alone.
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, 2) < 0 || chdir(place.Dir().c_str()) != 0) _exit(120);
        if (fileSizeLimit >= 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit changes; a value above the hard limit makes setrlimit fail.
            limit.rlim_cur = static_cast<rlim_t>(fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        if (descriptorLimit >= 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(descriptorLimit);
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(122);
        }
        execve(path.c_str(), argv.data(), envp.data());
        _exit(121);
    }
    started_ = pid_;
}

Process::~Process() {
    if (pid_ > 0) Kill();
}

// Once the child is collected, further calls return the stored status.
int Process::Wait(int timeoutMs) {
    if (pid_ <= 0) return status_;
    // The child is polled before the clock is checked, so even a timeout of 0 collects one that
    // has already ended.
    for (auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);; Sleep(10)) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
            pid_ = -1;
            peakKb_ = usage.ru_maxrss;
            // Death by a signal is reported as a shell does it: SIGSEGV, 11, gives 139.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (Clock::now() >= end) break;
    }
    Kill();
    // Replaces the 137 that Kill stored, so running out of time differs from being killed.
    status_ = -1;
    return status_;
}

void Process::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // After the wait the system may reuse the id; clearing it keeps a later Kill or Signal from
    // hitting a stranger.
    pid_ = -1;
    status_ = 128 + SIGKILL;
}

void Process::Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
}

std::vector<std::string> Process::Events() const {
    return Lines(place_.Read(name_ + ".events"));
}
std::string Process::Errors() const {
    return place_.Read(name_ + ".stderr");
}

// ---- Files the scripts write.

bool Await(const std::function<bool()>& done, int timeoutMs) {
    for (auto end = Clock::now() + std::chrono::milliseconds(timeoutMs); Clock::now() < end;
         Sleep(20))
        if (done()) return true;
    return false;
}

bool AwaitFile(const Place& place, const std::string& name,
               const std::function<bool(const std::string&)>& check, int timeoutMs) {
    // The file may still be half written when it appears; the check runs again on fresh text at
    // each poll.
    return Await([&] { return place.Exists(name) && (!check || check(place.Read(name))); },
                 timeoutMs);
}

std::string ShotScript(const std::string& prefix, int count, int periodMs) {
    std::string script;
    char name[64];
    for (int i = 1; i <= count; ++i) {
        // Three digits make the order of names the order of writing, up to 999, which Shots relies
        // on when it sorts.
        std::snprintf(name, sizeof name, "%s-%03d.pic", prefix.c_str(), i);
        script += "screen $DIR/" + std::string(name) + "\nwait " + std::to_string(periodMs) + "\n";
    }
    return script;
}

int64_t WrittenAt(const Place& place, const std::string& name) {
    struct stat st;
    if (stat(place.Path(name).c_str(), &st) != 0) return -1;
    // The cast comes first so that the multiplication is done in 64 bits.
    return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

std::vector<Shot> Shots(const Place& place, const std::string& prefix) {
    std::vector<Shot> shots;
    for (const auto& entry : fs::directory_iterator(place.Dir())) {
        std::string name = entry.path().filename().string();
        // The dash keeps prefix "k" from also taking "kb-001.pic".
        if (name.rfind(prefix + "-", 0) != 0 || entry.path().extension() != ".pic") continue;
        shots.push_back(Shot{name, WrittenAt(place, name), place.Read(name)});
    }
    std::sort(shots.begin(), shots.end(),
              [](const Shot& a, const Shot& b) { return a.name < b.name; });
    return shots;
}

std::string NewestShot(const Place& place, const std::string& prefix) {
    std::vector<Shot> shots = Shots(place, prefix);
    return shots.empty() ? "" : shots.back().picture;
}

bool AwaitShot(const Place& place, const std::string& prefix, const std::string& part,
               int timeoutMs) {
    return Await([&] { return Has(NewestShot(place, prefix), part); }, timeoutMs);
}

// ---- Pictures.

std::string WindowText(const std::string& picture, const std::string& head) {
    std::vector<std::string> lines = Lines(picture);
    std::string text;
    bool inWindow = false, inText = false;
    for (const std::string& line : lines) {
        // An unindented line starts a new item and decides afresh whether the following lines
        // belong to a wanted window. Rows of several matching windows are joined.
        bool top = !line.empty() && line[0] != ' ';
        if (top) {
            inWindow = line.find(head) != std::string::npos;
            inText = false;
            continue;
        }
        if (!inWindow) continue;
        if (line == "  text") {
            inText = true;
            continue;
        }
        size_t bar = line.find('|');
        // A row is spaces, at least one digit, then the bar: in "    12|abc" the digits start at 4
        // and end at the bar at 6, so "abc" is taken. Another line ends the text section.
        bool row = bar != std::string::npos && bar > 4 && line.find_first_not_of(' ') < bar &&
                   line.find_first_not_of("0123456789", line.find_first_not_of(' ')) == bar;
        if (inText && row) {
            text += line.substr(bar + 1) + "\n";
            continue;
        }
        inText = false;
    }
    return text;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool HasLine(const std::string& text, const std::string& line) {
    // The added line end lets the first line match too. A last line without a line end does not
    // match, nor does one ending in CR LF unless the CR is passed along.
    return Has("\n" + text, "\n" + line + "\n");
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace e2e
