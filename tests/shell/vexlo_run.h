// Whole-program runs of vexlo on the headless display: a script, a profile and the program's
// folder in, everything the run left behind out. A run goes either to the built program in a
// process of its own, or to WinMain in this process, where a test can make the system or the
// engine stand-in fail first.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexlotest {

enum class AtomFile {
    Shipped, // the ATOMS.BIN built beside the program
    Missing, // none anywhere the program looks
    Faulty,  // a file that is not an atom table, in the folder the program runs in
};

enum class Where { OwnProcess, ThisProcess };

// A profile that sends the log to vexlo.log in the run's folder, so that no save dialog comes.
extern const char* const LogToFolder;

struct VexloRun {
    explicit VexloRun(std::string script_, std::string profile_ = LogToFolder)
        : script(std::move(script_)), profile(std::move(profile_)) {}
    std::string script;  // "$DIR" stands for the run's own folder
    std::string profile; // WIN.INI before the run ("$DIR" too); empty: there is none
    AtomFile atoms = AtomFile::Shipped;
    std::vector<std::string> arguments; // OwnProcess: the command line ("$DIR" too)
    // W16_VERSION, W16_WINFLAGS, W16_FREESPACE, ... (W16_CLOCK has a fixed default)
    std::vector<std::pair<std::string, std::string>> environment;
    // Executable files put beside the program (a copy of it in OwnProcess), "$DIR" in their
    // texts too: a stand-in kessa for File > Start Kessa, say.
    std::vector<std::pair<std::string, std::string>> programFiles;
    // A file the run's programs leave behind later (one started detached): waited for, up to
    // ten seconds, after the program has ended.
    std::string awaitFile;
    Where where = Where::OwnProcess;
    std::string display = "headless"; // OwnProcess: W16_DISPLAY ("qt" for the Qt display)
    // OwnProcess: run as an ordinary user (nobody) even when the tests run as root, so that a
    // file without read permission cannot be read.
    bool ordinaryUser = false;
    void (*prepare)() = nullptr; // ThisProcess: called just before WinMain
    // Makes files before the run, once the profile is written; it is given the run's base folder
    // (the profile in config/w16/WIN.INI, the program's folder "$DIR" in run/).
    void (*arrange)(const std::string& base) = nullptr;
    // OwnProcess: the program's file-size limit in bytes (as `ulimit -f` sets it), -1 for none.
    // The program starts with SIGXFSZ at its default, as from a shell.
    long long fileSizeLimit = -1;
    // OwnProcess: a folder of the run's folder that the program sees as an empty, read-only
    // file system (a tmpfs in a mount namespace of its own); "" for none.
    std::string readOnlyFolder;
};

// Whether this machine lets a test give a program a read-only file system of its own.
bool CanMountReadOnly();

struct VexloResult {
    int status = -1;                          // the exit code (WinMain's result)
    bool hasProfile = false;                  // WIN.INI exists after the run
    bool profileIsLink = false;               // WIN.INI is a symbolic link after the run
    std::string profile;                      // WIN.INI after the run, "$DIR" put back
    std::vector<std::string> events;          // the headless driver's event lines, "$DIR" put back
    std::map<std::string, std::string> files; // every file the run left in its folder
    std::string errors;                       // what the program wrote to stderr
    int blocksLeft = 0;                       // ThisProcess: global blocks not freed by the run
    int engineReleases = 0;                   // ThisProcess: release calls the engine saw
    // ThisProcess: the owner of each message box: "main shown", "main hidden", "none", "other".
    std::vector<std::string> boxOwners;
    std::string File(const std::string& name) const;
};

// The marker line of every run, at the fixed clock the runner sets (1994-03-07 09:05:00).
extern const char* const MarkerLine;

VexloResult RunVexlo(const VexloRun& run);

// Pieces of a screen picture: the block of lines that starts with the line holding `head` and
// runs while lines are indented deeper than it; "" when there is none.
std::string PictureBlock(const std::string& picture, const std::string& head);
// The line of the picture that contains the text, or "".
std::string PictureLine(const std::string& picture, const std::string& text);
// Every line of the picture that contains the text, in order.
std::vector<std::string> PictureLines(const std::string& picture, const std::string& text);

// The items of the seven options in the picture's menu, in menu order; and the lines that they
// should read with the given commands checked.
std::vector<std::string> OptionItems(const std::string& picture);
std::vector<std::string> OptionItemsChecked(const std::vector<int>& checked);

// The profile a run leaves when the set-up read everything: the given lines first (the log file
// key and the rectangle), then the two options and the 16 breakpoints as "protocol,atom" pairs
// (entries not given are empty).
std::string WrittenProfile(const std::string& head, int hexDump, int atomDump,
                           const std::vector<std::pair<int, int>>& breakpoints = {});

} // namespace vexlotest
