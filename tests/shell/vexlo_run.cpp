// The runner behind every whole-program test.
#include "vexlo_run.h"

#include "atoms/atoms.h"
#include "keldra/standin.h"
#include "log/log.h"
#include "w16/app.h"
#include "w16/display/headless/headless.h"
#include "w16/testing.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the whole program once for a test and gathers what it left behind: exit status, events,
// profile and files. A run gets temporary folders of its own, is prepared there, goes either
// through fork and execve or through a direct call of WinMain, and is collected before the folders
// are deleted. Paths are written as $DIR in requests and in the collected profile and events, so
// expected texts do not depend on the random folder name. The functions at the end cut lines and
// blocks out of a picture's text and build the texts that tests compare them with.
extern char** environ;

namespace vexlotest {

// Must agree with FixedClock, which both kinds of run set: 1994-03-07 09:05:00 there reads
// 03/07/94 - 09:05:00 here.
const char* const MarkerLine = "%----------------------03/07/94 - 09:05:00----------------------%";
const char* const LogToFolder = "[Vexlo]\nlogfile=$DIR/vexlo.log\n";

namespace {

namespace fs = std::filesystem;

const char* const FixedClock = "1994-03-07 09:05:00";

// A file that is missing or cannot be opened reads as "", so callers need not check first; a run
// that wrote no events simply has none.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A newline at the end adds no empty line: "a\n\nb\n" gives "a", "", "b", and "" gives no lines at
// all.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The folders of one run: the profile's, the one the program runs in, and a spare program
// folder with no atom table in it.
class RunFolders {
  public:
    RunFolders() {
        // mkdtemp overwrites the six X in place, so the string holds the real folder name
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "vexlo-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        base = pattern;
        run = base / "run";
        bare = base / "bin";
        profile = base / "config" / "w16" / "WIN.INI";
        fs::create_directories(base / "config" / "w16");
        fs::create_directories(base / "runtime");
        // A runtime folder is to be open to its owner alone, whatever the umask gave it.
        fs::permissions(base / "runtime", fs::perms::owner_all);
        fs::create_directories(run);
        fs::create_directories(bare);
    }
    ~RunFolders() {
        // The error code keeps remove_all from throwing for file system errors, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    fs::path base;
    fs::path run;     // the program's current folder
    fs::path bare;    // a program folder without an atom table
    fs::path profile; // WIN.INI
};

// An empty profile text writes no WIN.INI, so the run starts without one. `arrange` comes after
// the profile and script are written and can therefore change or replace them; it gets the base
// folder, not the current one.
void Prepare(const VexloRun& request, const RunFolders& folders) {
    std::string dir = folders.run.string();
    if (!request.profile.empty()) WriteFile(folders.profile, Replace(request.profile, "$DIR", dir));
    WriteFile(folders.base / "script.txt", Replace(request.script, "$DIR", dir));
    // The faulty table goes into the program's current folder; the one in the program folder is
    // left as it is.
    if (request.atoms == AtomFile::Faulty)
        WriteFile(folders.run / "ATOMS.BIN", "not an atom table");
    if (request.arrange) request.arrange(folders.base.string());
    // The folder has to exist before the run, because a mount needs a mount point.
    if (!request.readOnlyFolder.empty())
        fs::create_directories(folders.run / request.readOnlyFolder);
}

// Opens without O_CREAT, since its targets are existing /proc files. The text goes out in one
// write because the kernel takes an id map only as a whole; a short write counts as failure.
bool WriteText(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return written;
}

// In a child process: a user and mount namespace of its own (the same user inside), with an
// empty read-only tmpfs over `folder`. False when the system does not allow it.
bool MountReadOnly(const std::string& folder) {
    // Read before unshare: in the new namespace the ids show as the overflow id until the maps are
    // written.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Without privilege the kernel refuses a gid_map until setgroups has been denied.
    WriteText("/proc/self/setgroups", "deny");
    // A map line is inside id, outside id, count: "1000 1000 1" keeps user 1000 as 1000 and maps
    // nobody else.
    if (!WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return false;
    // Makes every mount private first, so that the tmpfs does not spread back to the system's own
    // mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("vexlo-test", folder.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
}

// Waits for the child, killing it once `seconds` have passed; its wait status.
int WaitBounded(pid_t child, int seconds) {
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; waited++) {
        // One poll takes about 10 ms, so 45 seconds are 4500 polls. The second waitpid blocks
        // until the killed child is reaped, and the status then reports SIGKILL.
        if (waited == seconds * 100) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        usleep(10000);
    }
    return status;
}

const uid_t Nobody = 65534;

// The run's folders become the ordinary user's, when we are root.
void HandOver(const fs::path& base) {
    // mkdtemp leaves the base folder open to its owner alone, so a child that gave up root could
    // not even enter it without this. lchown changes a symbolic link itself and not the file it
    // points to.
    if (geteuid() != 0) return;
    if (chown(base.c_str(), Nobody, Nobody) != 0) throw std::runtime_error("chown failed");
    for (const auto& entry : fs::recursive_directory_iterator(base))
        if (lchown(entry.path().c_str(), Nobody, Nobody) != 0)
            throw std::runtime_error("chown failed");
}

// Must run while the folders still exist. Only files directly in the current folder are kept, with
// their text unchanged: $DIR is put back in the profile and the events, not in these.
void Collect(const RunFolders& folders, VexloResult& result) {
    std::string dir = folders.run.string();
    // exists follows a link and is_symlink does not, so a profile link whose target is gone gives
    // hasProfile false and profileIsLink true.
    result.hasProfile = fs::exists(folders.profile);
    result.profileIsLink = fs::is_symlink(folders.profile);
    if (result.hasProfile) result.profile = Replace(ReadFile(folders.profile), dir, "$DIR");
    for (std::string& line : result.events)
        line = Replace(line, dir, "$DIR");
    for (const auto& entry : fs::directory_iterator(folders.run))
        if (entry.is_regular_file())
            result.files[entry.path().filename().string()] = ReadFile(entry.path());
}

// Entries have the form NAME=value. "W16_" and "KELDRA_" drop whole families of names; the two
// with "=" match just that one variable.
bool OwnedByTheRunner(const char* variable) {
    static const char* const prefixes[] = {"W16_",
                                           "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=", "KELDRA_"};
    for (const char* prefix : prefixes)
        if (std::strncmp(variable, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// The program's folder for the run: the build's own, or, without the atom table or with files
// of the run's own beside the program, the spare folder with the table (unless it is missing)
// and those files.
fs::path ProgramFolder(const VexloRun& request, const RunFolders& folders) {
    fs::path built = fs::path(VEXLO_PROGRAM).parent_path();
    if (request.atoms != AtomFile::Missing && request.programFiles.empty()) return built;
    if (request.atoms != AtomFile::Missing)
        fs::copy_file(built / "ATOMS.BIN", folders.bare / "ATOMS.BIN");
    for (const auto& [name, text] : request.programFiles) {
        WriteFile(folders.bare / name, Replace(text, "$DIR", folders.run.string()));
        // Gives the execute right too, so that a script among these files can be started.
        fs::permissions(folders.bare / name, fs::perms::owner_all);
    }
    return folders.bare;
}

// Everything the child needs is built before the fork. The child's own failures come back as exit
// codes: 120 for stderr or the current folder, 121 for execve, 122 for the size limit, 123 for the
// change of user or the read-only mount. `prepare` is not called here, and blocksLeft,
// engineReleases and boxOwners are not filled in.
void RunOwnProcess(const VexloRun& request, const RunFolders& folders, VexloResult& result) {
    fs::path program = VEXLO_PROGRAM;
    fs::path programFolder = ProgramFolder(request, folders);
    if (programFolder != program.parent_path()) {
        fs::copy_file(program, programFolder / "vexlo");
        program = programFolder / "vexlo";
    }
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (!OwnedByTheRunner(*variable)) environment.push_back(*variable);
    environment.push_back("W16_DISPLAY=" + request.display);
    environment.push_back("W16_SCRIPT=" + (folders.base / "script.txt").string());
    environment.push_back("W16_EVENTS=" + (folders.base / "events.txt").string());
    environment.push_back("XDG_CONFIG_HOME=" + (folders.base / "config").string());
    // A private runtime folder: the monitor's socket of one run never meets another's.
    environment.push_back("XDG_RUNTIME_DIR=" + (folders.base / "runtime").string());
    environment.push_back(std::string("W16_CLOCK=") + FixedClock);
    for (const auto& [name, value] : request.environment)
        environment.push_back(name + "=" + value);
    // Pointers are taken only once the list of strings is complete, since a later push_back could
    // move the strings and leave them dangling. The arguments below follow the same order.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    std::vector<std::string> arguments;
    for (const std::string& argument : request.arguments)
        arguments.push_back(Replace(argument, "$DIR", folders.run.string()));
    std::vector<char*> argv = {path.data()};
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string errors = (folders.base / "stderr.txt").string();
    if (request.ordinaryUser) {
        // Made before the hand-over, so that it changes owner with the rest and the child can open
        // it after giving up root.
        WriteFile(errors, "");
        HandOver(folders.base);
    }

    std::string readOnly =
        request.readOnlyFolder.empty() ? "" : (folders.run / request.readOnlyFolder).string();

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Groups first and the user last: once setuid has given up root, the other two calls would
        // be refused.
        if (request.ordinaryUser && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0))
            _exit(123);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, 2) < 0 || chdir(folders.run.c_str()) != 0) _exit(120);
        // An ignored signal stays ignored across execve, so without this the test process's
        // setting would decide what happens when the program passes the size limit.
        signal(SIGXFSZ, SIG_DFL);
        // Negative means no limit, while 0 is a real one. Only the soft limit is lowered; the hard
        // one keeps the value just read.
        if (request.fileSizeLimit >= 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = (rlim_t)request.fileSizeLimit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        // Comes after the change of user, so that the namespace maps the user the program will run
        // as.
        if (!readOnly.empty() && !MountReadOnly(readOnly)) _exit(123);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only if execve failed. _exit skips the exit handlers and buffered output that
        // the child inherited from the test process.
        _exit(121);
    }
    // A healthy run ends within seconds (the headless display ends it ten seconds after its
    // script at the latest); one that hangs is ended here.
    int status = WaitBounded(child, 45);
    // A signal shows as 128 plus its number, so a run killed for hanging gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.errors = ReadFile(errors);
    result.events = Lines(ReadFile(folders.base / "events.txt"));
    if (!request.awaitFile.empty()) {
        // Waits at most 1000 times 10 ms, about ten seconds, for a file that may appear after the
        // program itself has ended. It has to be there before Collect reads the folder.
        for (int i = 0; i < 1000 && !fs::exists(folders.run / request.awaitFile); i++)
            usleep(10000);
        usleep(10000); // lets the writer finish the file it has just made
    }
}

// Sets or restores environment variables for the life of the object.
class Environment {
  public:
    void Set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        // Copies the old value before setenv can invalidate the pointer. `had` tells a variable
        // that was not set from one set to "".
        saved_.push_back({name, old != nullptr, old ? old : ""});
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~Environment() {
        // Newest first, so that a name set twice ends with its first value: x, set to 1 and then
        // 2, goes back to 1 and then to x.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

  private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

void RunThisProcess(const VexloRun& request, const RunFolders& folders, VexloResult& result) {
    Environment environment;
    environment.Set("XDG_CONFIG_HOME", (folders.base / "config").c_str());
    // Cleared before the request's variables are set; the other way round, a request that sets one
    // of these would lose it.
    for (const char* fact : {"W16_VERSION", "W16_WINFLAGS", "W16_FREESPACE"})
        environment.Set(fact, nullptr);
    for (const auto& [name, value] : request.environment)
        environment.Set(name, value.c_str());
    fs::path folder = fs::current_path();
    fs::current_path(folders.run);

    HINSTANCE instance = W16TestStart(W16_RESOURCE_SCRIPT);
    W16ClearFacts();
    W16SetClock(FixedClock);
    W16SetProgramFolder(ProgramFolder(request, folders).c_str());
    keldra::standin::Reset();
    std::string error;
    if (!w16::headless::PushScript(ReadFile(folders.base / "script.txt"), error))
        throw std::runtime_error("script: " + error);
    // The table is there before the run, so that the blocks counted after it are the run's own.
    AtomTableLoad((fs::path(VEXLO_PROGRAM).parent_path() / "ATOMS.BIN").c_str());
    int blocks = W16LiveBlocks();
    // Last step before WinMain, so that a failure it arms meets the run and not the set-up above.
    if (request.prepare) request.prepare();

    result.status = WinMain(instance, 0, const_cast<char*>(""), SW_SHOWNORMAL);

    // The owners are compared with MainWindow, and the counts below are read, before the resets
    // wipe the run's state.
    for (const w16::headless::BoxOwner& owner : w16::headless::MessageBoxOwners())
        result.boxOwners.push_back(owner.window == 0            ? "none"
                                   : owner.window != MainWindow ? "other"
                                   : owner.shown                ? "main shown"
                                                                : "main hidden");
    W16FailAllocations(0, 0);
    result.blocksLeft = W16LiveBlocks() - blocks;
    result.events = w16::headless::Events();
    result.engineReleases = keldra::standin::ReleaseCalls();
    keldra::standin::Reset();
    W16TestReset();
    W16SetProgramFolder(nullptr);
    // Leaves the run's folder before RunVexlo deletes it.
    fs::current_path(folder);
}

} // namespace

bool CanMountReadOnly() {
    char pattern[] = "/tmp/vexlo-ro.XXXXXX";
    if (!mkdtemp(pattern)) return false;
    pid_t child = fork();
    // The folder was just made by this same user and is writable, so a refused access shows that
    // the read-only mount is in force. The mount is made in the child and leaves the test
    // process's own view alone.
    if (child == 0) _exit(MountReadOnly(pattern) && access(pattern, W_OK) != 0 ? 0 : 1);
    int status = child > 0 ? WaitBounded(child, 45) : -1;
    rmdir(pattern);
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A missing file and an empty one both give ""; look in `files` to tell them apart.
std::string VexloResult::File(const std::string& name) const {
    auto it = files.find(name);
    return it == files.end() ? "" : it->second;
}

VexloResult RunVexlo(const VexloRun& request) {
    // Declared first and destroyed on return, after Collect has copied everything into the result;
    // an exception on the way removes the folders too.
    RunFolders folders;
    Prepare(request, folders);
    VexloResult result;
    if (request.where == Where::OwnProcess)
        RunOwnProcess(request, folders, result);
    else
        RunThisProcess(request, folders, result);
    Collect(folders, result);
    return result;
}

// A line that is empty or all spaces gives npos, which is greater than any real indent, so
// PictureBlock takes it as part of the block.
static size_t Indent(const std::string& line) {
    return line.find_first_not_of(' ');
}

// Takes the first line that contains `head` and the lines after it that are indented deeper. With
// "  text" at indent 2, rows such as "     0|" at 5 belong to it and "  colours" at 2 ends it. No
// match gives "".
std::string PictureBlock(const std::string& picture, const std::string& head) {
    std::vector<std::string> lines = Lines(picture);
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(head) == std::string::npos) continue;
        std::string block = lines[i] + "\n";
        size_t indent = Indent(lines[i]);
        for (size_t j = i + 1; j < lines.size() && Indent(lines[j]) > indent; j++)
            block += lines[j] + "\n";
        return block;
    }
    return "";
}

std::string PictureLine(const std::string& picture, const std::string& text) {
    std::vector<std::string> lines = PictureLines(picture, text);
    return lines.empty() ? "" : lines.front();
}

std::vector<std::string> PictureLines(const std::string& picture, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(picture))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

// OptionItems and OptionItemsChecked both go through this table, so their results line up entry by
// entry.
static const struct {
    int command;
    const char* text;
} OptionMenuItems[] = {
    {565, "Atom &Trace"}, {516, "&Autowrap"},        {518, "&Newline"},     {521, "&Crash Mode"},
    {522, "&Hex Dump"},   {523, "Decompile &Atoms"}, {568, "&Single step"},
};

std::vector<std::string> OptionItems(const std::string& picture) {
    std::vector<std::string> items;
    for (const auto& item : OptionMenuItems)
        items.push_back(PictureLine(picture, "item " + std::to_string(item.command) + " "));
    return items;
}

// The order of `checked` does not matter, and ids that are not in the table are ignored.
std::vector<std::string> OptionItemsChecked(const std::vector<int>& checked) {
    std::vector<std::string> items;
    for (const auto& item : OptionMenuItems) {
        bool on = std::find(checked.begin(), checked.end(), item.command) != checked.end();
        items.push_back("      item " + std::to_string(item.command) + " \"" + item.text + "\"" +
                        (on ? " checked" : ""));
    }
    return items;
}

// `head` must end with a newline, as the next key follows it directly. Sixteen breakpoint pairs
// are always written: those not given are 0 and 0, and any beyond the sixteenth are dropped.
std::string WrittenProfile(const std::string& head, int hexDump, int atomDump,
                           const std::vector<std::pair<int, int>>& breakpoints) {
    std::string text = head + "HexDump=" + std::to_string(hexDump) +
                       "\nAtomDump=" + std::to_string(atomDump) + "\n";
    for (size_t i = 0; i < 16; i++) {
        std::pair<int, int> entry = i < breakpoints.size() ? breakpoints[i] : std::pair{0, 0};
        text += "BreakProto" + std::to_string(i) + "=" + std::to_string(entry.first) + "\n";
        text += "BreakAtom" + std::to_string(i) + "=" + std::to_string(entry.second) + "\n";
    }
    return text;
}

} // namespace vexlotest
