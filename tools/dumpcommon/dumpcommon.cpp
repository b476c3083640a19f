// The dump tools run vexlo's own code: the session block, LogAddText and its save. Every line
// the log is given is taken through the log's own save path: the private profile names a
// capture file as the log file, each drain saves the finished lines into it and copies them to
// standard output. The save that the log makes by itself at its 16000-line limit lands in the
// same file, in order, so no line is dropped or reordered however long the output is; only
// the marker line that the clear after such a save writes as line 0 is left out, since the
// tools print nothing but the lines that the run adds.
#include "tools/dumpcommon/dumpcommon.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "atoms/atoms.h"
#include "log/log.h"
#include "w16/testing.h"

namespace fs = std::filesystem;

static std::string PrivateFolder; // holds the private profile and the capture file
static std::string CapturePath;
static int CaptureFirst = 0; // the log line that the next drain's first saved line had

void DumpStop(void) {
    if (Session != nullptr) SessionBlockRelease();
    if (MainWindow != 0) DestroyWindow(MainWindow);
    MainWindow = 0;
    if (!PrivateFolder.empty()) {
        std::error_code ignored;
        fs::remove_all(PrivateFolder, ignored);
        PrivateFolder.clear();
    }
}

int DumpStart(const char* program) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + program + ".XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back(0);
    if (mkdtemp(folder.data()) == nullptr) {
        fprintf(stderr, "%s: cannot make a private folder from %s: %s\n", program, pattern.c_str(),
                strerror(errno));
        return 0;
    }
    PrivateFolder = folder.data();
    CapturePath = PrivateFolder + "/capture.log";
    // The log's save writes its file name to the profile: keep the user's own profile out of it.
    setenv("XDG_CONFIG_HOME", PrivateFolder.c_str(), 1);

    // ATOMS.BIN is then found in the current folder first, then beside the program.
    AppInstance = W16TestStart("");

    MainWindow = W16TestMainWindow(AppInstance, program, nullptr);
    std::ofstream(CapturePath, std::ios::binary | std::ios::trunc);
    if (MainWindow == 0 || !SessionBlockCreate() || !fs::exists(CapturePath) ||
        !WriteProfileString("Vexlo", "logfile", CapturePath.c_str())) {
        fprintf(stderr, "%s: cannot set up the log\n", program);
        DumpStop();
        return 0;
    }
    CaptureFirst = 0;
    return 1;
}

int DumpLoadTable(const char* program, const char* file) {
    const char* name = file != nullptr ? file : "ATOMS.BIN";
    if (AtomTableLoad(name)) return 1;
    fprintf(stderr, "%s: cannot load the atom table %s\n", program, name);
    DumpStop();
    return 0;
}

// The dated line that a clear of the log writes: "%", 22 "-", date " - " time, 22 "-", "%".
static bool IsMarkerLine(std::string_view line) {
    const std::string_view dashes = "----------------------";
    return line.size() == 65 && line[0] == '%' && line.substr(1, 22) == dashes &&
           line.substr(42, 22) == dashes && line[64] == '%';
}

int DumpDrain(const char* program, FILE* out) {
    if (!LogSave(MainWindow, 0)) {
        fprintf(stderr, "%s: cannot save the log to %s\n", program, CapturePath.c_str());
        return 0;
    }
    std::ifstream in(CapturePath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    // A save at the limit writes up to line 15999; the clear behind it puts its marker in
    // line 0, which the next save (at the limit again, or this drain's) writes first. A line
    // there that is no marker means that a save at the limit failed and the log lost lines.
    long firstMarker = LOG_LINES - CaptureFirst;
    long index = 0;
    size_t pos = 0;
    size_t end;
    int whole = 1;
    while ((end = text.find("\r\n", pos)) != std::string::npos) {
        std::string_view line(text.data() + pos, end - pos);
        if (index >= firstMarker && (index - firstMarker) % LOG_LINES == 0) {
            whole = whole && IsMarkerLine(line);
        } else {
            fwrite(line.data(), 1, line.size(), out);
            fputc('\n', out);
        }
        pos = end + 2;
        index++;
    }
    if (!whole) {
        fprintf(stderr, "%s: the log lost lines at its limit of %d lines\n", program, LOG_LINES);
        return 0;
    }
    std::error_code error;
    fs::resize_file(CapturePath, 0, error);
    if (error) {
        fprintf(stderr, "%s: cannot empty %s: %s\n", program, CapturePath.c_str(),
                error.message().c_str());
        return 0;
    }
    CaptureFirst = Session->firstUnsaved;
    return 1;
}

int DumpFinish(const char* program, FILE* out) {
    int drained = DumpDrain(program, out);
    DumpStop();
    if (fflush(out) != 0 || ferror(out)) {
        fprintf(stderr, "%s: cannot write the output: %s\n", program, strerror(errno));
        return DUMP_EXIT_FAILED;
    }
    return drained ? DUMP_EXIT_OK : DUMP_EXIT_FAILED;
}

int DumpReadInput(const char* program, const char* file, std::string& out) {
    if (file == nullptr || strcmp(file, "-") == 0) {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot open %s: %s\n", program, file, strerror(errno));
        return 0;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        fprintf(stderr, "%s: cannot read %s\n", program, file);
        return 0;
    }
    return 1;
}

int DumpParseOptions(int argc, char** argv, const std::vector<std::string>& known,
                     const char* usage, DumpOptions& options) {
    const char* program = argv[0];
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(usage, stdout);
            return 0;
        }
        if (arg == "--table" || arg.rfind("--table=", 0) == 0) {
            if (arg == "--table" && i + 1 >= argc) {
                fprintf(stderr, "%s: --table needs a file name\n", program);
                return -1;
            }
            options.table = arg == "--table" ? argv[++i] : argv[i] + strlen("--table=");
            continue;
        }
        bool isSwitch = false;
        for (const std::string& name : known)
            isSwitch = isSwitch || arg == name;
        if (isSwitch) {
            options.switches.push_back(arg);
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "%s: unknown option %s (try --help)\n", program, arg.c_str());
            return -1;
        }
        if (options.file != nullptr) {
            fprintf(stderr, "%s: only one input file, not %s and %s\n", program, options.file,
                    argv[i]);
            return -1;
        }
        options.file = argv[i];
    }
    return 1;
}

bool DumpHasSwitch(const DumpOptions& options, const char* name) {
    for (const std::string& s : options.switches) {
        if (s == name) return true;
    }
    return false;
}

std::string DumpInputName(const DumpOptions& options) {
    if (options.file == nullptr || strcmp(options.file, "-") == 0) return "standard input";
    return options.file;
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

int DumpParseHex(const std::string& text, std::vector<BYTE>& out, std::string& error) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            i++;
            continue;
        }
        int high = HexValue(text[i]);
        int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            size_t bad = high < 0 ? i : i + 1;
            if (bad < text.size() && !IsBlank(text[bad]))
                error = std::string("'") + text[bad] + "' is not a hexadecimal digit";
            else
                error = "hexadecimal digits must come in pairs";
            return 0;
        }
        out.push_back((BYTE)(high * 16 + low));
        i += 2;
    }
    return 1;
}

std::string DumpStripLine(const std::string& line) {
    std::string text = line.substr(0, line.find('#'));
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        first++;
    size_t last = text.size();
    while (last > first && IsBlank(text[last - 1]))
        last--;
    return text.substr(first, last - first);
}

std::vector<std::string> DumpSplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}
