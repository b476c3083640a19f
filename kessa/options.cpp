// kessa's command line: the settings a person gives from a shell for one run, each the same as
// its key of [Kessa] in the profile, which it takes the place of and never changes.
#include "kessa/kessa.h"
#include "w16/app.h"
#include "w16/cmdline/cmdline.h"

#include <cstring>
#include <string>

namespace {

const char Usage[] =
    "Usage: kessa [OPTION]...\n"
    "The client program: its engine (keldra) runs a session with a simulated service and shows\n"
    "its work to a vexlo of the same user; its window has a button for every trigger.\n"
    "\n"
    "  --scenario FILE      play FILE (atomasm's output) instead of the built-in session\n"
    "                       (the Scenario key of [Kessa] in WIN.INI)\n"
    "  --record FILE        record every link packet into the pcapng FILE (Record)\n"
    "  --replay FILE        play the service side of the recording FILE (Replay)\n"
    "  --replay-speed N     1 the recorded pace, N times as fast, 0 as fast as it goes\n"
    "                       (ReplaySpeed)\n"
    "  --corrupt-every N    damage every Nth packet each way, 0 for none (CorruptEvery)\n"
    "  --wire-delay MS      milliseconds a packet takes on the wire (WireDelay)\n"
    "  -p, --profile FILE   read FILE instead of WIN.INI\n"
    "  -h, --help           show this text\n"
    "      --version        show the version\n"
    "\n"
    "A value given here is for this run only; the profile is not changed.\n"
    "Exit status: 0 when the window was closed; 2 for a wrong command line.\n"
    "See kessa(1).\n";

// Each option and the key it stands for.
const struct {
    const char* option;
    const char* key;
    bool number; // a whole number (the key's own range applies as for the profile's value)
} Keys[] = {{"scenario", "Scenario", false},
            {"record", "Record", false},
            {"replay", "Replay", false},
            {"replay-speed", "ReplaySpeed", true},
            {"corrupt-every", "CorruptEvery", true},
            {"wire-delay", "WireDelay", true}};
const int KeyCount = sizeof Keys / sizeof Keys[0];

const CmdProgram Program = {"kessa",
                            Usage,
                            {{"scenario", 0, "FILE"},
                             {"record", 0, "FILE"},
                             {"replay", 0, "FILE"},
                             {"replay-speed", 0, "N"},
                             {"corrupt-every", 0, "N"},
                             {"wire-delay", 0, "MS"},
                             {"profile", 'p', "FILE"}},
                            0};

// The values given, by key.
std::string Given[KeyCount];
bool IsGiven[KeyCount];

} // namespace

int KessaSetting(LPCSTR key, LPSTR out, int size) {
    for (int i = 0; i < KeyCount; i++) {
        if (!IsGiven[i] || strcmp(Keys[i].key, key) != 0) continue;
        // The caller's buffer holds any value the command line took (see below).
        int length = (int)Given[i].size() < size ? (int)Given[i].size() : size - 1;
        memcpy(out, Given[i].data(), (size_t)length);
        out[length] = 0;
        return length;
    }
    return GetProfileString(KESSA_SECTION, key, "", out, size);
}

int W16ReadCommandLine(int argc, char** argv) {
    CmdArgs args;
    int status = CmdRead(argc, argv, Program, args);
    if (status != CMD_RUN) return status;
    for (int i = 0; i < KeyCount; i++) {
        const char* value = CmdValue(args, Keys[i].option);
        if (!value) continue;
        // A path or number cut to fit would be another one: refused instead.
        if (!*value || strlen(value) >= KESSA_SETTING_SIZE)
            return CmdUsageError(Program.name,
                                 std::string("--") + Keys[i].option + " needs a value of 1 to " +
                                     std::to_string(KESSA_SETTING_SIZE - 1) + " characters");
        if (Keys[i].number && (strspn(value, "0123456789") != strlen(value) || strlen(value) > 9))
            return CmdUsageError(Program.name, std::string("--") + Keys[i].option +
                                                   " needs a whole number, not '" + value + "'");
        Given[i] = value;
        IsGiven[i] = true;
    }
    if (const char* profile = CmdValue(args, "profile")) {
        if (!W16SetProfileFile(profile))
            return CmdUsageError(Program.name, "--profile needs a file name");
    }
    return -1;
}
