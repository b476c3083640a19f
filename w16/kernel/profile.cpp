// The profile WIN.INI. Calls read a picture of the file kept in memory and indexed, made again
// whenever the file on the disk has changed, since another process may have written it. A write
// takes the file's lock, applies its changes to the file as it stands then, and replaces the
// file in one rename (through a symbolic link, onto its target); comments, order, line ends and
// unknown lines survive, two writers never lose each other's change, and a crash leaves either
// the old file or the new one. A group of writes (W16BeginProfileGroup) lands in one replace.
#include "w16/kernel/internal.h"
#include "w16/kernel/kernel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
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

const char* const Blanks = " \t";

std::string_view Trim(std::string_view text) {
    size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(Blanks);
    return text.substr(first, last - first + 1);
}

// Names are compared without case (ASCII, as the system always did) and trimmed, the caller's
// too; the lower-case form is the key of the indexes.
std::string Lower(std::string_view text) {
    std::string lower(Trim(text));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// One line of the file, kept as written (its text lives in the picture), with what it means.
struct Line {
    enum Kind : uint8_t { Other, Section, Entry };
    const char* data;
    size_t length;
    Kind kind;
    bool crlf; // ended by CR LF in the file
    std::string_view Text() const { return {data, length}; }
};

Line::Kind KindOf(std::string_view text) {
    std::string_view trimmed = Trim(text);
    if (trimmed.empty() || trimmed[0] == ';') return Line::Other;
    if (trimmed[0] == '[')
        return trimmed.find(']') == std::string_view::npos ? Line::Other : Line::Section;
    return trimmed.find('=') == std::string_view::npos ? Line::Other : Line::Entry;
}

// A section's name or an entry's key, trimmed.
std::string_view NameOf(const Line& line) {
    std::string_view trimmed = Trim(line.Text());
    if (line.kind == Line::Section) return Trim(trimmed.substr(1, trimmed.find(']') - 1));
    return Trim(trimmed.substr(0, trimmed.find('=')));
}

std::string_view ValueOf(const Line& line) {
    std::string_view trimmed = Trim(line.Text());
    return Trim(trimmed.substr(trimmed.find('=') + 1));
}

// What tells one version of the file from another: a write by anybody changes one of these.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const Stamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Stamp StampOf(const struct stat& info) {
    Stamp s;
    s.exists = true;
    s.device = info.st_dev;
    s.inode = info.st_ino;
    s.size = info.st_size;
    s.modified = info.st_mtim;
    s.changed = info.st_ctim;
    return s;
}

struct KeyPlace {
    size_t header; // position in Picture::headers
    size_t below;  // lines below the header
};

// The file as this program last read or wrote it.
struct Picture {
    bool loaded = false;
    std::string path;
    Stamp stamp;
    std::string data;              // the file's bytes
    std::deque<std::string> texts; // lines changed or added since, until the next write
    std::vector<Line> lines;
    bool crlf = false;           // the line end new lines get: the file's own
    bool crOnly = false;         // the file ends its lines with CR alone, and keeps doing so
    std::vector<size_t> headers; // the line of every section header, in file order
    // Each section's headers (positions in `headers`), by lower-case name.
    std::unordered_map<std::string, std::vector<size_t>> sections;
    // The first line of each key of a section, by lower-case section and key; made when asked.
    // A line is kept as its section header's position in `headers` and its place below the
    // header, so that a line put in elsewhere moves only the headers.
    std::unordered_map<std::string, std::unordered_map<std::string, KeyPlace>> keys;
};

std::mutex profileLock;
Picture picture;

void Index(Picture& p) {
    p.headers.clear();
    p.sections.clear();
    p.keys.clear();
    for (size_t i = 0; i < p.lines.size(); ++i) {
        if (p.lines[i].kind != Line::Section) continue;
        p.sections[Lower(NameOf(p.lines[i]))].push_back(p.headers.size());
        p.headers.push_back(i);
    }
}

// Lines of `data`, each ended by LF or CR LF; a last line without an end counts too. A file
// with no LF at all whose lines end with CR alone (as old Macintosh editors wrote) has its lines
// ended by CR, and keeps them so when it is written: read any other way it would be one line,
// no key would be found, and a write would add a second copy of every section it sets.
void Parse(Picture& p) {
    p.texts.clear();
    p.lines.clear();
    const char* at = p.data.data();
    const char* end = at + p.data.size();
    p.crOnly = !p.data.empty() && !std::memchr(at, '\n', p.data.size()) &&
               std::memchr(at, '\r', p.data.size());
    const char separator = p.crOnly ? '\r' : '\n';
    while (at < end) {
        const char* lf = static_cast<const char*>(std::memchr(at, separator, end - at));
        const char* stop = lf ? lf : end;
        Line line{at, static_cast<size_t>(stop - at), Line::Other, false};
        if (!p.crOnly && line.length > 0 && at[line.length - 1] == '\r') {
            line.crlf = true;
            --line.length;
        }
        line.kind = KindOf(line.Text());
        p.lines.push_back(line);
        at = lf ? lf + 1 : end;
    }
    p.crlf = !p.lines.empty() && p.lines.front().crlf;
    // A last line without an end gets the file's own when it is written.
    if (!p.data.empty() && p.data.back() != separator) p.lines.back().crlf |= p.crlf;
    Index(p);
}

// Reads the file again when it changed. False when it is there but cannot be read (the
// picture is then empty and not kept), so that a write never replaces what it could not see.
bool Load(Picture& p, const std::string& path) {
    struct stat info {};
    Stamp now;
    if (stat(path.c_str(), &info) == 0) now = StampOf(info);
    if (p.loaded && p.path == path && p.stamp == now) return true;
    p.loaded = false;
    p.path = path;
    p.data.clear();
    // Never waits: a named pipe in the file's place is no profile.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        bool missing = errno == ENOENT;
        Parse(p);
        p.stamp = Stamp{};
        p.loaded = missing;
        return missing;
    }
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) now = StampOf(info);
    char buffer[65536];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        p.data.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (!ok) p.data.clear();
    Parse(p);
    p.stamp = now;
    p.loaded = ok;
    return ok;
}

struct Range {
    size_t header, begin, end;
};

Range RangeOf(const Picture& p, size_t position) {
    size_t header = p.headers[position];
    size_t end = position + 1 < p.headers.size() ? p.headers[position + 1] : p.lines.size();
    return {header, header + 1, end};
}

const std::vector<size_t>* SectionsNamed(const Picture& p, const std::string& lowerSection) {
    auto it = p.sections.find(lowerSection);
    return it == p.sections.end() ? nullptr : &it->second;
}

std::unordered_map<std::string, KeyPlace>& KeysOf(Picture& p, const std::string& lowerSection) {
    auto made = p.keys.find(lowerSection);
    if (made != p.keys.end()) return made->second;
    auto& keys = p.keys[lowerSection];
    if (const std::vector<size_t>* positions = SectionsNamed(p, lowerSection))
        for (size_t position : *positions) {
            Range r = RangeOf(p, position);
            for (size_t i = r.begin; i < r.end; ++i)
                if (p.lines[i].kind == Line::Entry)
                    keys.emplace(Lower(NameOf(p.lines[i])), KeyPlace{position, i - r.header});
        }
    return keys;
}

// The line of the first matching key in the first matching section that has it.
std::optional<size_t> FindEntry(Picture& p, const char* section, const char* key) {
    std::string lowerSection = Lower(section);
    if (!SectionsNamed(p, lowerSection)) return std::nullopt;
    auto& keys = KeysOf(p, lowerSection);
    auto it = keys.find(Lower(key));
    if (it == keys.end()) return std::nullopt;
    return p.headers[it->second.header] + it->second.below;
}

// The keys of a section, as written, in file order.
std::vector<std::string> KeyList(const Picture& p, const char* section) {
    std::vector<std::string> list;
    if (const std::vector<size_t>* positions = SectionsNamed(p, Lower(section)))
        for (size_t position : *positions) {
            Range r = RangeOf(p, position);
            for (size_t i = r.begin; i < r.end; ++i)
                if (p.lines[i].kind == Line::Entry) list.emplace_back(NameOf(p.lines[i]));
        }
    return list;
}

Line NewLine(Picture& p, std::string text, bool crlf) {
    p.texts.push_back(std::move(text));
    const std::string& kept = p.texts.back();
    return Line{kept.data(), kept.size(), KindOf(kept), crlf};
}

// Puts a line in at `at`, below the last entry of a section (only blank lines of it follow);
// the indexes follow it.
void Insert(Picture& p, size_t at, const Line& line) {
    p.lines.insert(p.lines.begin() + static_cast<long>(at), line);
    for (size_t& header : p.headers)
        if (header >= at) ++header;
}

// Sets, adds or (value null) removes one key. Whether the lines changed.
bool SetKey(Picture& p, const char* section, const char* key, const char* value) {
    std::string lowerSection = Lower(section);
    const std::vector<size_t>* positions = SectionsNamed(p, lowerSection);
    if (!value) {
        if (!positions) return false;
        std::string lowerKey = Lower(key);
        bool changed = false;
        for (auto position = positions->rbegin(); position != positions->rend(); ++position) {
            Range r = RangeOf(p, *position);
            for (size_t i = r.end; i-- > r.begin;)
                if (p.lines[i].kind == Line::Entry && Lower(NameOf(p.lines[i])) == lowerKey) {
                    p.lines.erase(p.lines.begin() + static_cast<long>(i));
                    changed = true;
                }
        }
        if (changed) Index(p);
        return changed;
    }
    if (std::optional<size_t> found = FindEntry(p, section, key)) {
        Line& line = p.lines[*found];
        if (ValueOf(line) == value) return false;
        // The key keeps its spelling and what stands before the '='.
        std::string_view text = line.Text();
        std::string changed(text.substr(0, text.find('=') + 1));
        line = NewLine(p, changed + value, line.crlf);
        return true;
    }
    Line entry = NewLine(p, std::string(key) + "=" + value, p.crlf);
    if (!positions) {
        if (!p.lines.empty() && !Trim(p.lines.back().Text()).empty())
            p.lines.push_back(NewLine(p, "", p.crlf));
        p.sections[lowerSection].push_back(p.headers.size());
        p.headers.push_back(p.lines.size());
        p.lines.push_back(NewLine(p, "[" + std::string(section) + "]", p.crlf));
        p.lines.push_back(entry);
        p.keys.erase(lowerSection);
        return true;
    }
    // A new key goes after the last line of the first such section that is not blank.
    Range first = RangeOf(p, positions->front());
    size_t at = first.end;
    while (at > first.begin && Trim(p.lines[at - 1].Text()).empty())
        --at;
    Insert(p, at, entry);
    auto made = p.keys.find(lowerSection);
    if (made != p.keys.end())
        made->second.emplace(Lower(key), KeyPlace{positions->front(), at - first.header});
    return true;
}

bool RemoveSection(Picture& p, const char* section) {
    const std::vector<size_t>* positions = SectionsNamed(p, Lower(section));
    if (!positions) return false;
    for (auto position = positions->rbegin(); position != positions->rend(); ++position) {
        Range r = RangeOf(p, *position);
        p.lines.erase(p.lines.begin() + static_cast<long>(r.header),
                      p.lines.begin() + static_cast<long>(r.end));
    }
    Index(p);
    return true;
}

std::string Serialise(const Picture& p) {
    size_t size = 0;
    for (const Line& line : p.lines)
        size += line.length + 2;
    std::string data;
    data.reserve(size);
    for (const Line& line : p.lines) {
        data.append(line.data, line.length);
        data += p.crOnly ? "\r" : line.crlf ? "\r\n" : "\n";
    }
    return data;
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

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write replaces: the path itself, or the target its symbolic links lead to (made
// if it is not there yet), so that the link stays a link. Empty for a loop of links.
std::string WriteTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        ssize_t length = readlink(path.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<size_t>(length) >= link.size()) return "";
        std::string target(link.data(), static_cast<size_t>(length));
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    return "";
}

// Writers of the same profile take turns: the lock of the folder the file is replaced in (the
// file itself is replaced, so it cannot hold a lock). A writer that holds it for long (a hung
// process) is waited for a while, not for ever.
const auto LockPatience = std::chrono::seconds(5);

class FolderLock {
  public:
    explicit FolderLock(const std::string& folder) {
        fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        auto deadline = std::chrono::steady_clock::now() + LockPatience;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            // A file system without locks: writing unlocked beats never writing.
            if (errno != EWOULDBLOCK) {
                held_ = true;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        held_ = exclusive_ = true;
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_); // and the lock with it
    }
    bool Held() const { return held_; }
    bool Exclusive() const { return exclusive_; } // no other writer can be at work now

  private:
    int fd_ = -1;
    bool held_ = false, exclusive_ = false;
};

// The temporaries of a write are named TARGET.new.XXXXXX (six letters and digits).
const char TemporaryMark[] = ".new";

// A writer killed between making its temporary file and the rename leaves the temporary
// behind (as large as the profile). Under the lock no other writer has one open, so every
// file named as Replace names its temporaries is such a leftover and goes.
void RemoveStaleTemporaries(const std::string& target) {
    std::string folder = FolderOf(target);
    std::string prefix = target.substr(target.rfind('/') + 1) + TemporaryMark + ".";
    DIR* listing = opendir(folder.c_str());
    if (!listing) return;
    while (const dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
        std::string_view suffix = name.substr(prefix.size());
        if (!std::all_of(suffix.begin(), suffix.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        struct stat info {};
        if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == geteuid())
            unlinkat(dirfd(listing), entry->d_name, 0);
    }
    closedir(listing);
}

// Writes the data to a temporary file beside the target, puts it on the disk, then renames it
// over the target, so that the target is either what it was or all of the data.
bool Replace(const std::string& target, const std::string& data) {
    std::string temporary = target + TemporaryMark;
    int fd = w16::kernel::MakeTemporaryFile(temporary);
    if (fd < 0) return false;
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    bool written = w16::kernel::WriteWhole(fd, data) && w16::kernel::SyncFile(fd);
    written = w16::kernel::CloseFile(fd) && written;
    if (!written || !w16::kernel::RenameFile(temporary, target)) {
        unlink(temporary.c_str());
        return false;
    }
    w16::kernel::SyncFolder(FolderOf(target)); // the rename itself survives a crash too
    return true;
}

// One held change: a key set or removed (value null), or a section removed (key null).
struct Change {
    std::string section;
    std::optional<std::string> key, value;
};

int groupDepth = 0;
std::vector<Change> held;

// Applies the changes to the file as it stands, under its lock, in one replace.
bool Commit(const std::vector<Change>& changes) {
    if (changes.empty()) return true;
    std::string folder = ProfileFolder();
    if (!MakeFolder(folder)) return false;
    std::string path = folder + "/WIN.INI";
    std::string target = WriteTarget(path);
    if (target.empty()) return false;
    FolderLock lock(FolderOf(target));
    if (!lock.Held() || !Load(picture, path)) return false;
    if (lock.Exclusive()) RemoveStaleTemporaries(target);
    bool changed = false;
    for (const Change& c : changes) {
        const char* key = c.key ? c.key->c_str() : nullptr;
        const char* value = c.value ? c.value->c_str() : nullptr;
        changed = (key ? SetKey(picture, c.section.c_str(), key, value)
                       : RemoveSection(picture, c.section.c_str())) ||
                  changed;
    }
    if (!changed) return true;
    std::string data = Serialise(picture);
    picture.loaded = false; // read again next time unless the write lands
    if (!Replace(target, data)) return false;
    picture.data = std::move(data);
    Parse(picture);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        picture.stamp = StampOf(info);
        picture.loaded = true;
    }
    return true;
}

// What the held changes of a group say about a key: nullopt when they do not touch it, a null
// value when they removed it.
std::optional<std::optional<std::string>> HeldValue(const char* section, const char* key) {
    std::string lowerSection = Lower(section), lowerKey = Lower(key);
    for (auto c = held.rbegin(); c != held.rend(); ++c) {
        if (Lower(c->section) != lowerSection) continue;
        if (!c->key) return std::optional<std::string>();
        if (Lower(*c->key) == lowerKey) return c->value;
    }
    return std::nullopt;
}

std::vector<std::string> HeldKeyList(std::vector<std::string> list, const char* section) {
    std::string lowerSection = Lower(section);
    for (const Change& c : held) {
        if (Lower(c.section) != lowerSection) continue;
        if (!c.key) {
            list.clear();
            continue;
        }
        std::string lowerKey = Lower(*c.key);
        auto same = [&](const std::string& name) { return Lower(name) == lowerKey; };
        if (!c.value) {
            std::erase_if(list, same);
        } else if (std::none_of(list.begin(), list.end(), same)) {
            list.emplace_back(Trim(*c.key));
        }
    }
    return list;
}

// The value of a key as this program sees it: its held change, or the file's.
std::optional<std::string> Value(const char* section, const char* key) {
    if (auto change = HeldValue(section, key)) return *change;
    Load(picture, ProfileFolder() + "/WIN.INI");
    std::optional<size_t> line = FindEntry(picture, section, key);
    if (!line) return std::nullopt;
    return std::string(ValueOf(picture.lines[*line]));
}

// Copies at most size - 1 bytes and a zero; the count copied.
int CopyOut(std::string_view text, LPSTR out, int size) {
    size_t length = text.size() < static_cast<size_t>(size - 1) ? text.size() : size - 1;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return static_cast<int>(length);
}

// The keys of a section, each followed by a zero, and one more zero at the end; cut to fit.
int CopyKeys(const char* section, LPSTR out, int size) {
    Load(picture, ProfileFolder() + "/WIN.INI");
    std::string list;
    for (const std::string& key : HeldKeyList(KeyList(picture, section), section))
        list += key + '\0';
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

// A name or value that would break the line structure of the file.
bool Unwritable(const char* text, const char* forbidden) {
    return text && std::strpbrk(text, forbidden) != nullptr;
}

} // namespace

int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    std::lock_guard guard(profileLock);
    if (section && !key) return CopyKeys(section, out, size);
    std::optional<std::string> value = section ? Value(section, key) : std::nullopt;
    return CopyOut(value ? *value : std::string(defaultValue ? defaultValue : ""), out, size);
}

UINT GetProfileInt(LPCSTR section, LPCSTR key, int defaultValue) {
    if (!section || !key) return static_cast<UINT>(defaultValue);
    std::optional<std::string> value;
    {
        std::lock_guard guard(profileLock);
        value = Value(section, key);
    }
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
    if (!section) return TRUE; // the old "flush the cache" call; every write is on the disk
    if (Unwritable(section, "]\r\n") || Unwritable(key, "=\r\n") || Unwritable(value, "\r\n"))
        return FALSE;
    std::string_view keyName = key ? Trim(key) : "";
    if (key && (keyName.empty() || keyName[0] == ';' || keyName[0] == '[')) return FALSE;
    Change change{section, key ? std::optional<std::string>(key) : std::nullopt,
                  value ? std::optional<std::string>(value) : std::nullopt};
    std::lock_guard guard(profileLock);
    if (groupDepth > 0) {
        held.push_back(std::move(change));
        return TRUE;
    }
    return Commit({change}) ? TRUE : FALSE;
}

void W16BeginProfileGroup(void) {
    std::lock_guard guard(profileLock);
    ++groupDepth;
}

BOOL W16EndProfileGroup(void) {
    std::lock_guard guard(profileLock);
    if (groupDepth == 0) return TRUE;
    if (--groupDepth > 0) return TRUE;
    std::vector<Change> changes = std::move(held);
    held.clear();
    return Commit(changes) ? TRUE : FALSE;
}
