// The profile WIN.INI. Read afresh on every call, since another process may have written it;
// a write changes only the lines it must and replaces the file in one rename, so comments, order
// and unknown lines survive and a crash leaves either the old file or the new one.
#include "w16/kernel/kernel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ${XDG_CONFIG_HOME:-$HOME/.config}/w16; a relative XDG_CONFIG_HOME does not count.
std::string ProfileFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/w16";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : "/";
    }
    return std::string(home) + "/.config/w16";
}

std::string ProfilePath() {
    return ProfileFolder() + "/WIN.INI";
}

const char* const Blanks = " \t";

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(Blanks);
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(Blanks);
    return text.substr(first, last - first + 1);
}

// Names in the file are trimmed, so the caller's are too.
bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), Trim(b).c_str()) == 0;
}

// One line of the file, kept as written, with what it means.
struct Line {
    enum Kind { Other, Section, Entry } kind = Other;
    std::string text;  // the line as it stands in the file
    std::string name;  // section name or key, trimmed
    std::string value; // entry value, trimmed
};

Line ParseLine(std::string text) {
    Line line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    line.text = text;
    std::string trimmed = Trim(text);
    if (trimmed.empty() || trimmed[0] == ';') return line;
    if (trimmed[0] == '[') {
        size_t close = trimmed.find(']');
        if (close == std::string::npos) return line;
        line.kind = Line::Section;
        line.name = Trim(trimmed.substr(1, close - 1));
        return line;
    }
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) return line;
    line.kind = Line::Entry;
    line.name = Trim(trimmed.substr(0, equals));
    line.value = Trim(trimmed.substr(equals + 1));
    return line;
}

// The whole file, one Line each; a missing file is an empty profile. False when the file is
// there but cannot be read, so that a write never replaces what it could not see.
bool ReadProfile(std::vector<Line>& lines) {
    lines.clear();
    FILE* file = std::fopen(ProfilePath().c_str(), "re");
    if (!file) return errno == ENOENT;
    std::string current;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            lines.push_back(ParseLine(current));
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    if (!current.empty()) lines.push_back(ParseLine(current));
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// The lines [begin, end) of every section called `section`, first one first.
struct Range {
    size_t header, begin, end;
};
std::vector<Range> SectionRanges(const std::vector<Line>& lines, const char* section) {
    std::vector<Range> ranges;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Section || !SameName(lines[i].name, section)) continue;
        size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != Line::Section)
            ++end;
        ranges.push_back({i, i + 1, end});
    }
    return ranges;
}

// The value of the first matching key in the first matching section that has it.
const std::string* FindValue(const std::vector<Line>& lines, const char* section, const char* key) {
    for (const Range& range : SectionRanges(lines, section))
        for (size_t i = range.begin; i < range.end; ++i)
            if (lines[i].kind == Line::Entry && SameName(lines[i].name, key))
                return &lines[i].value;
    return nullptr;
}

// Copies at most size - 1 bytes and a zero; the count copied.
int CopyOut(const std::string& text, LPSTR out, int size) {
    size_t length = text.size() < static_cast<size_t>(size - 1) ? text.size() : size - 1;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return static_cast<int>(length);
}

// The keys of a section, each followed by a zero, and one more zero at the end; cut to fit.
int CopyKeys(const std::vector<Line>& lines, const char* section, LPSTR out, int size) {
    std::string list;
    for (const Range& range : SectionRanges(lines, section))
        for (size_t i = range.begin; i < range.end; ++i)
            if (lines[i].kind == Line::Entry) list += lines[i].name + '\0';
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    size_t length = list.size() < static_cast<size_t>(size - 2) ? list.size() : size - 2;
    std::memcpy(out, list.data(), length);
    out[length] = '\0';
    out[length + 1] = '\0';
    return static_cast<int>(length);
}

bool MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (errno != ENOENT) return false;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    return MakeFolder(path.substr(0, slash)) && mkdir(path.c_str(), 0700) == 0;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the lines to a temporary file next to WIN.INI, makes it durable, then renames it over.
bool ReplaceProfile(const std::vector<Line>& lines) {
    std::string folder = ProfileFolder();
    if (!MakeFolder(folder)) return false;
    std::string path = folder + "/WIN.INI";
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    std::string data;
    for (const Line& line : lines)
        data += line.text + '\n';
    bool written = WriteAll(fd, data) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd); // the rename itself survives a crash too
        close(folderFd);
    }
    return true;
}

// A name or value that would break the line structure of the file.
bool Unwritable(const char* text, const char* forbidden) {
    return text && std::strpbrk(text, forbidden) != nullptr;
}

// Sets, adds or (value null) removes one key. Whether the lines changed.
bool SetKey(std::vector<Line>& lines, const char* section, const char* key, const char* value) {
    std::vector<Range> ranges = SectionRanges(lines, section);
    if (!value) {
        bool changed = false;
        for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
            for (size_t i = range->end; i-- > range->begin;)
                if (lines[i].kind == Line::Entry && SameName(lines[i].name, key)) {
                    lines.erase(lines.begin() + static_cast<long>(i));
                    changed = true;
                }
        return changed;
    }
    for (const Range& range : ranges)
        for (size_t i = range.begin; i < range.end; ++i)
            if (lines[i].kind == Line::Entry && SameName(lines[i].name, key)) {
                if (lines[i].value == value) return false;
                // The key keeps its spelling and what stands before the '='.
                std::string head = lines[i].text.substr(0, lines[i].text.find('=') + 1);
                lines[i] = ParseLine(head + value);
                return true;
            }
    Line entry = ParseLine(std::string(key) + "=" + value);
    if (ranges.empty()) {
        if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back(ParseLine(""));
        lines.push_back(ParseLine("[" + std::string(section) + "]"));
        lines.push_back(entry);
        return true;
    }
    // A new key goes after the last line of the first such section that is not blank.
    size_t at = ranges[0].end;
    while (at > ranges[0].begin && Trim(lines[at - 1].text).empty())
        --at;
    lines.insert(lines.begin() + static_cast<long>(at), entry);
    return true;
}

bool RemoveSection(std::vector<Line>& lines, const char* section) {
    std::vector<Range> ranges = SectionRanges(lines, section);
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
        lines.erase(lines.begin() + static_cast<long>(range->header),
                    lines.begin() + static_cast<long>(range->end));
    return !ranges.empty();
}

} // namespace

int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    std::vector<Line> lines;
    if (section) ReadProfile(lines);
    if (section && !key) return CopyKeys(lines, section, out, size);
    const std::string* value = section ? FindValue(lines, section, key) : nullptr;
    return CopyOut(value ? *value : std::string(defaultValue ? defaultValue : ""), out, size);
}

UINT GetProfileInt(LPCSTR section, LPCSTR key, int defaultValue) {
    if (!section || !key) return static_cast<UINT>(defaultValue);
    std::vector<Line> lines;
    ReadProfile(lines);
    const std::string* value = FindValue(lines, section, key);
    if (!value) return static_cast<UINT>(defaultValue);
    // Leading digits with an optional sign; the rest of the value does not matter.
    const char* p = value->c_str();
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    unsigned long number = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        number = (number * 10 + static_cast<unsigned>(*p - '0')) & 0xFFFFFFFFul;
    if (negative) number = 0ul - number;
    return static_cast<UINT>(number); // 16 bits of it, so "-4" is 0xFFFC as it always was
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
    if (!section) return TRUE; // the old "flush the cache" call; nothing is cached here
    if (Unwritable(section, "]\r\n") || Unwritable(key, "=\r\n") || Unwritable(value, "\r\n"))
        return FALSE;
    std::string keyName = key ? Trim(key) : "";
    if (key && (keyName.empty() || keyName[0] == ';' || keyName[0] == '[')) return FALSE;
    std::vector<Line> lines;
    if (!ReadProfile(lines)) return FALSE;
    bool changed = key ? SetKey(lines, section, key, value) : RemoveSection(lines, section);
    if (!changed) return TRUE;
    return ReplaceProfile(lines) ? TRUE : FALSE;
}
