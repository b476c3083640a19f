// A launched kessa as a child process: started with its private profile, told to end, and
// waited for without waiting.
#include "vexlo-dap/launch.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dap {

namespace {

// readlink gives no terminating zero, so the string is built from the returned length. A program
// at /opt/k/vexlo-dap yields /opt/k, and a failed read yields the current folder.
std::string OwnFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, (size_t)n);
    return exe.substr(0, exe.rfind('/'));
}

// rmdir takes only empty folders, so the files go first, then w16, then the folder around it. The
// empty check matters: without it the paths would start at /w16 in the root. Results are ignored,
// so a subfolder in w16 would leave the folders behind.
void RemoveFolder(const std::string& folder) {
    if (folder.empty()) return;
    unlink((folder + "/w16/WIN.INI").c_str());
    // kessa may leave a temporary of its own write beside it: whatever else is in w16/ goes too.
    if (DIR* d = opendir((folder + "/w16").c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                unlink((folder + "/w16/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir((folder + "/w16").c_str());
    rmdir(folder.c_str());
}

} // namespace

// `child` is filled in only after a successful spawn. Every failure once the folder exists removes
// it again.
bool StartKessa(const LaunchSettings& s, Child& child, std::string& error) {
    std::string program = s.program.empty() ? OwnFolder() + "/kessa" : s.program;
    if (access(program.c_str(), X_OK) != 0) {
        error = "cannot start " + program + ": " + std::strerror(errno);
        return false;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && runtime[0] == '/' ? runtime : "/tmp";
    std::string folder = base + "/vexlo-dap-XXXXXX";
    // mkdtemp replaces the six X's in place, so from here on `folder` is the real name.
    if (!mkdtemp(folder.data())) {
        error = "cannot make a private profile folder in " + base + ": " + std::strerror(errno);
        return false;
    }
    mkdir((folder + "/w16").c_str(), 0700);
    {
        std::ofstream ini(folder + "/w16/WIN.INI", std::ios::binary);
        ini << "[Kessa]\r\n";
        for (const auto& [key, value] : s.keys)
            ini << key << "=" << value << "\r\n";
        if (!ini) {
            error = "cannot write the private profile in " + folder;
            RemoveFolder(folder);
            return false;
        }
    }
    // What to play goes as kessa's options, the other keys in the profile it is given.
    std::vector<std::string> words = {program, "--profile", folder + "/w16/WIN.INI"};
    if (!s.replay.empty())
        words.insert(words.end(), {"--replay", s.replay});
    else
        words.insert(words.end(), {"--scenario", s.scenario});
    // These pointers lead into the strings of `words`, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // kessa must not read the editor's messages or write into them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // What kessa prints to stdout comes out on the adapter's stderr.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (rc != 0) {
        error = "cannot start " + program + ": " + std::strerror(rc);
        RemoveFolder(folder);
        return false;
    }
    child.pid = pid;
    child.folder = folder;
    return true;
}

// Only sends the signal. ChildEnded must still be called until it returns true, to reap the
// process and remove its folder. The pid check also keeps kill from getting 0, which would signal
// the adapter's own process group.
void EndKessa(Child& child) {
    if (child.pid <= 0) return;
    kill(child.pid, SIGTERM);
    child.ending = true;
}

bool ChildEnded(Child& child, int& status) {
    if (child.pid <= 0) return false;
    int raw = 0;
    pid_t got = waitpid(child.pid, &raw, WNOHANG);
    // With WNOHANG, 0 means still running and -1 an error; both are reported as not ended.
    if (got != child.pid) return false;
    // An exit code passes through as it is; death by SIGTERM (15) gives 143.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // With the pid cleared, later calls return false and EndKessa does nothing, so a process that
    // reuses the number is not signalled.
    child.pid = 0;
    RemoveFolder(child.folder);
    child.folder.clear();
    return true;
}

} // namespace dap
