// The built programs, vexlo and kessa, run as processes of their own on the headless display,
// each with its script, in one private place per test: a runtime folder that the programs of the
// test share (so that they find each other) and nobody else does, a profile folder, and a folder
// for what the scripts and the programs write ("$DIR" in scripts and profiles).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

class Place {
  public:
    Place();
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    const std::string& Dir() const { return dir_; }
    const std::string& Runtime() const { return runtime_; }
    const std::string& Config() const { return config_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Read(const std::string& name) const; // "" when there is no such file
    bool Exists(const std::string& name) const;
    void Write(const std::string& name, const std::string& text) const; // "$DIR" put in
    void Profile(const std::string& winIni) const;                      // "$DIR" put in
    std::string Expand(const std::string& text) const;                  // "$DIR" put in
    // Where vexlo listens for engines, in this place's runtime folder.
    std::string MonitorSocket() const { return runtime_ + "/keldra/monitor.sock"; }
    // vexlo's listening socket is there: an engine that starts now finds it.
    bool AwaitMonitor(int timeoutMs = 10000) const;

  private:
    std::string base_, dir_, runtime_, config_;
};

// One program on the headless display. Its script, events and stderr are kept in the place's
// folder under its name. "NAME=VALUE" entries of `environment` come on top (another display).
class Process {
  public:
    // A fileSizeLimit of 0 or more is the child's RLIMIT_FSIZE in bytes (as `ulimit -f` sets it);
    // the arguments are its command line; a descriptorLimit of 0 or more is its RLIMIT_NOFILE
    // (as `ulimit -n` sets it).
    Process(const Place& place, const std::string& program, const std::string& name,
            const std::string& script, const std::vector<std::string>& environment = {},
            long fileSizeLimit = -1, const std::vector<std::string>& arguments = {},
            long descriptorLimit = -1);
    ~Process(); // ends it (SIGKILL) when it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Its exit status, or -1 when it did not end in time (it is killed then).
    int Wait(int timeoutMs = 30000);
    void Kill();                           // SIGKILL, and waits for it
    void Signal(int signal);               // any other signal (SIGSTOP, SIGCONT)
    pid_t Pid() const { return started_; } // its process id, also after it ended
    std::string PidText() const { return std::to_string(started_); }
    std::vector<std::string> Events() const; // the headless driver's event lines
    std::string Errors() const;
    long PeakResidentKb() const { return peakKb_; } // once it has ended: its largest resident size

  private:
    const Place& place_;
    std::string name_;
    pid_t pid_ = -1, started_ = -1;
    int status_ = -1;
    long peakKb_ = -1;
};

extern const char* const Vexlo; // the built programs
extern const char* const Kessa;
extern const char* const DeskScenario;   // tests/e2e/desk.atoms, assembled
extern const char* const ReplayScenario; // tests/e2e/replay.atoms, assembled

// Waits until done() holds; false when the time is up first.
bool Await(const std::function<bool()>& done, int timeoutMs = 15000);
// Waits until the file is there and its text passes the check (any text without one).
bool AwaitFile(const Place& place, const std::string& name,
               const std::function<bool(const std::string&)>& check = {}, int timeoutMs = 15000);

// Screens a script writes one after the other: "screen $DIR/PREFIX-NNN.pic" every periodMs.
std::string ShotScript(const std::string& prefix, int count, int periodMs);
struct Shot {
    std::string name;
    int64_t written = 0; // modification time, nanoseconds
    std::string picture;
};
std::vector<Shot> Shots(const Place& place, const std::string& prefix); // in the order written
int64_t WrittenAt(const Place& place, const std::string& name);         // -1 when not there
// The newest of the shots that exist now ("" when none), and a wait until it shows the part.
std::string NewestShot(const Place& place, const std::string& prefix);
bool AwaitShot(const Place& place, const std::string& prefix, const std::string& part,
               int timeoutMs = 15000);

// Pieces of a picture: the text rows of the window whose first line holds `head` (every row
// after "|", one a line), and whether a line of the picture holds the text.
std::string WindowText(const std::string& picture, const std::string& head);
// The head of kessa's main window in a picture: its title names its process id.
inline constexpr const char* KessaWindow = "window \"Kessa (pid ";
bool Has(const std::string& text, const std::string& part);
bool HasLine(const std::string& text, const std::string& line); // a whole line of the text
std::vector<std::string> LinesOf(const std::string& text);      // CR LF or LF line ends

} // namespace e2e
