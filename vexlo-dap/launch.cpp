// A launch's settings, checked before anything is started with them.
#include "vexlo-dap/launch.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dap {

namespace {

// The cast is needed because isalnum is undefined for negative char values, which bytes above 127
// can be.
bool PlainKey(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
        if (!std::isalnum((unsigned char)c) && c != '_') return false;
    return true;
}

} // namespace

// Stops at the first problem and puts it in `error`. Whether the program can be executed is left
// to StartKessa, which knows the default path.
bool CheckSettings(const LaunchSettings& s, std::string& error) {
    for (const auto& [key, value] : s.keys) {
        if (!PlainKey(key)) {
            error = "the setting name '" + key.substr(0, 64) +
                    "' is not a WIN.INI key (letters, digits and '_', at most 64)";
            return false;
        }
        // StartKessa writes each pair as key=value on one line, so a value such as "1\r\nReplay=x"
        // would add a second key.
        if (value.find_first_of("\r\n") != std::string::npos ||
            value.find('\0') != std::string::npos) {
            error = "the setting '" + key + "' holds a line break, which would reach past its line";
            return false;
        }
    }
    for (const std::string* path : {&s.scenario, &s.replay, &s.program})
        if (path->find_first_of("\r\n") != std::string::npos) {
            error = "a file name with a line break";
            return false;
        }
    if (s.scenario.empty() && s.replay.empty()) {
        error = "a launch needs a \"scenario\" (atomasm output) or a \"replay\" (a recording)";
        return false;
    }
    // Either path may be empty, but each one given must be readable, even the scenario that
    // StartKessa passes over when a replay is also set.
    for (const std::string* path : {&s.scenario, &s.replay})
        if (!path->empty() && access(path->c_str(), R_OK) != 0) {
            error = "cannot read " + *path + ": " + std::strerror(errno);
            return false;
        }
    return true;
}

} // namespace dap
