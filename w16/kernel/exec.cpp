// WinExec: finds the program in the caller's own folder, then on PATH (never in the current
// folder, so a file planted there is never run), and starts it detached, without a shell.
#include "w16/kernel/internal.h"
#include "w16/kernel/kernel.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr UINT Started = 33;
constexpr UINT NotFound = 2;
constexpr UINT CannotRun = 11;

// The non-empty runs of text between any of the separators.
std::vector<std::string> Split(const char* text, const char* separators) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text;; ++p) {
        if (*p == '\0' || std::strchr(separators, *p)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return words;
}

bool EndsWithExe(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// What the search found so far.
struct Search {
    std::string program;        // an executable file, once found
    bool sawUnrunnable = false; // a match that is not an executable file
};

// Looks in one folder for `name`, with or without ".exe", in any case. The exact spelling comes
// first, then the other matches in name order, so the choice does not depend on the folder's
// listing order.
void SearchFolder(const std::string& folder, const std::string& name, Search& search) {
    std::string stem = EndsWithExe(name) ? name.substr(0, name.size() - 4) : name;
    std::string withExe = stem + ".exe";
    std::vector<std::string> matches;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (strcasecmp(entry->d_name, stem.c_str()) == 0 ||
                strcasecmp(entry->d_name, withExe.c_str()) == 0)
                matches.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(matches.begin(), matches.end(), [&name](const std::string& a, const std::string& b) {
        if ((a == name) != (b == name)) return a == name;
        return a < b;
    });
    for (const std::string& match : matches) {
        std::string path = folder + "/" + match;
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(path.c_str(), X_OK) == 0) {
            search.program = path;
            return;
        }
        search.sawUnrunnable = true;
    }
}

// The program folder, then every absolute folder on PATH. Empty and relative entries of PATH
// name the current folder, which is never searched.
std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders{w16::kernel::ProgramFolder()};
    const char* path = std::getenv("PATH");
    for (const std::string& entry : Split(path ? path : "", ":"))
        if (entry[0] == '/') folders.push_back(entry);
    return folders;
}

// A name with a '/' is a path the caller chose: only its own folder is looked in.
Search Find(const std::string& name) {
    Search search;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        std::string folder = slash == 0 ? "/" : name.substr(0, slash);
        if (slash + 1 < name.size()) SearchFolder(folder, name.substr(slash + 1), search);
        return search;
    }
    for (const std::string& folder : SearchFolders()) {
        SearchFolder(folder, name, search);
        if (!search.program.empty()) break;
    }
    return search;
}

// Starts the program in a grandchild in its own session, so that it outlives us and leaves no
// zombie. A close-on-exec pipe tells whether exec worked: it closes empty on success, carries
// errno on failure. Everything the children need is made before fork.
bool Start(const std::string& program, const std::vector<std::string>& words, UINT show) {
    std::vector<std::string> environment;
    // The caller's script and event file are its own: a started program that read them would
    // play the caller's actions and write over its events.
    static const char* const ownVariables[] = {"W16_SHOW=", "W16_SCRIPT=", "W16_EVENTS="};
    for (char** e = environ; e && *e; ++e) {
        bool own = false;
        for (const char* v : ownVariables)
            own = own || std::strncmp(*e, v, std::strlen(v)) == 0;
        if (!own) environment.emplace_back(*e);
    }
    environment.push_back("W16_SHOW=" + std::to_string(show));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (size_t i = 1; i < words.size(); ++i)
        argv.push_back(const_cast<char*>(words[i].c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        close(report[0]);
        pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        setsid();
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0 && devNull != 0) {
            dup2(devNull, 0);
            close(devNull);
        }
        // The program gets SIGXFSZ as a shell would give it: w16 ignores it for itself only.
        signal(SIGXFSZ, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do
        n = read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return forked && n == 0;
}

} // namespace

UINT WinExec(LPCSTR commandLine, UINT show) {
    if (!commandLine) return NotFound;
    std::vector<std::string> words = Split(commandLine, " \t");
    if (words.empty()) return NotFound;
    Search search = Find(words[0]);
    if (search.program.empty()) return search.sawUnrunnable ? CannotRun : NotFound;
    return Start(search.program, words, show) ? Started : CannotRun;
}
