// Runs one of the command-line tools as its own process and collects what it wrote; the
// temporary files around it.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "w16/windows.h"

struct ToolRun {
    int status = -1; // the exit code, or -1 when it did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out;
    std::string err;
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string TempPath(const std::string& name) {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + "." +
           std::to_string(getpid());
}

inline void WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A tool's run may take this much processor time: far more than any run needs, so that a tool
// that reads an endless input without stopping fails its test instead of hanging it.
#define TOOL_CPU_SECONDS 120

// The process that runs the tool, after fork: its limit, its TMPDIR ("" to keep it), and
// SIGPIPE as a shell leaves it, whatever this process does with it.
inline void PrepareToolProcess(const std::string& tmpdir) {
    signal(SIGPIPE, SIG_DFL);
    struct rlimit cpu = {TOOL_CPU_SECONDS, TOOL_CPU_SECONDS};
    setrlimit(RLIMIT_CPU, &cpu);
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
}

// `input`: the file that becomes standard input ("" for none); `folder`: where it runs ("" for
// here); `output`: the file standard output goes to ("" for one whose text comes back);
// `tmpdir`: its TMPDIR ("" for this process's).
inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = "", const std::string& folder = "",
                       const std::string& output = "", const std::string& tmpdir = "") {
    static int runs = 0;
    std::string base = TempPath("tool-run") + "." + std::to_string(runs++);
    std::string outPath = base + ".out", errPath = base + ".err";
    pid_t child = fork();
    if (child == 0) {
        PrepareToolProcess(tmpdir);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        int out = output.empty() ? open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                 : open(output.c_str(), O_WRONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = ReadWhole(outPath);
    run.err = ReadWhole(errPath);
    remove(outPath.c_str());
    remove(errPath.c_str());
    return run;
}

// Lines joined with LF, each ended by it.
inline std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}
