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
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/mman.h>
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

// The profile file: W16_PROFILE when it names one by a whole path (W16SetProfileFile sets it),
// else WIN.INI in the profile folder.
std::string ProfilePath() {
    const char* chosen = std::getenv("W16_PROFILE");
    if (chosen && chosen[0] == '/') return chosen;
    return ProfileFolder() + "/WIN.INI";
}

std::string FolderOfPath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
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

// Keys compared without case, as texts of the file or of the caller, without a lower-case copy.
char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
struct NoCaseHash {
    size_t operator()(std::string_view text) const {
        uint64_t hash = 14695981039346656037ull;
        for (char c : text)
            hash = (hash ^ static_cast<unsigned char>(LowerChar(c))) * 1099511628211ull;
        return static_cast<size_t>(hash);
    }
};
struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (LowerChar(a[i]) != LowerChar(b[i])) return false;
        return true;
    }
};
// By a key's trimmed text, which must outlive the map.
template <typename T>
using KeyMap = std::unordered_map<std::string_view, T, NoCaseHash, NoCaseEqual>;

// One line of the file, kept as written (its text lives in the picture or in the texts of an
// edit), with what it means.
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

// The file's bytes, read into memory that nothing fills first. A large file's bytes go into
// memory mapped for themselves in huge pages where the system has them: faulting in 4 KiB pages
// one by one cost more than the read itself (a 23 MB file: ~25 ms against ~4).
class Bytes {
  public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { Clear(); }
    const char* data() const { return bytes_; }
    char* data() { return bytes_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char back() const { return bytes_[size_ - 1]; }
    char operator[](size_t i) const { return bytes_[i]; }
    void Clear() {
        Release(bytes_, room_);
        bytes_ = nullptr;
        size_ = room_ = 0;
    }
    // Room for `room` bytes, the ones there kept.
    void Reserve(size_t room) {
        if (room <= room_) return;
        char* more = Allocate(room);
        if (size_ > 0) std::memcpy(more, bytes_, size_);
        Release(bytes_, room_);
        bytes_ = more;
        room_ = room;
    }
    size_t Room() const { return room_; }
    void SetSize(size_t size) { size_ = size; }

  private:
    static constexpr size_t HugePage = size_t{2} << 20;
    static size_t Mapped(size_t room) { return (room + HugePage - 1) / HugePage * HugePage; }
    static char* Allocate(size_t room) {
        if (room < HugePage) return new char[room];
        void* at =
            mmap(nullptr, Mapped(room), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        madvise(at, Mapped(room), MADV_HUGEPAGE); // a hint: without it the pages are small
        return static_cast<char*>(at);
    }
    static void Release(char* bytes, size_t room) {
        if (!bytes) return;
        if (room < HugePage)
            delete[] bytes;
        else
            munmap(bytes, Mapped(room));
    }
    char* bytes_ = nullptr;
    size_t size_ = 0, room_ = 0;
};

// A stretch of the file's bytes: a section from its header line to the next header (or the end).
struct Span {
    size_t begin, end;
};

// The sections of one name, found when that name is first asked for, and the first line of
// each of their keys, made when a key is first asked for. Kept while the file stays the same.
struct Named {
    std::vector<Span> spans; // in file order
    bool keysMade = false;
    struct Place {
        size_t begin;   // where the key's line begins in the file
        size_t span;    // its section: a position in `spans`
        size_t ordinal; // its line among those below the section's header, from 0
    };
    KeyMap<Place> keys; // the first line of each key, by the key as the file spells it
};

// The file as this program last read or wrote it: its bytes, and what has been looked up in
// them. Nothing is made for a line or a section that nobody asks about, so that memory
// follows the file's size.
struct Picture {
    bool loaded = false;
    std::string path;
    Stamp stamp;
    Bytes data;          // the file's bytes
    bool crlf = false;   // the line end new lines get: the file's own (its first line's)
    bool crOnly = false; // the file ends its lines with CR alone (held here with LF instead)
    std::unordered_map<std::string, Named> named; // by lower-case section name
};

std::mutex profileLock;
Picture picture;

// The line that begins at `at` of `data`, ended by LF or CR LF (or the end of the data, where
// a last line without its end gets the file's own when it is written). `next`: where the line
// after it begins.
Line LineAt(const Bytes& data, size_t at, size_t& next, bool fileCrlf) {
    const char* begin = data.data() + at;
    const char* end = data.data() + data.size();
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    const char* stop = lf ? lf : end;
    Line line{begin, static_cast<size_t>(stop - begin), Line::Other, false};
    if (line.length > 0 && begin[line.length - 1] == '\r') {
        line.crlf = true;
        --line.length;
    }
    if (!lf) line.crlf |= fileCrlf;
    line.kind = KindOf(line.Text());
    next = lf ? static_cast<size_t>(lf + 1 - data.data()) : data.size();
    return line;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Whether the '[' at `at` is the first non-blank of its line; `start`: where the line begins.
bool StartsLine(const Bytes& data, size_t at, size_t& start) {
    start = at;
    while (start > 0 && IsBlank(data[start - 1]))
        --start;
    return start == 0 || data[start - 1] == '\n';
}

// Where the next section header begins from `from` on (a line whose first non-blank is a '['
// with a ']' after it), or the data's size. Only '[' bytes are looked at closely.
size_t NextHeader(const Bytes& data, size_t from) {
    const char* base = data.data();
    size_t size = data.size();
    while (from < size) {
        const char* bracket = static_cast<const char*>(std::memchr(base + from, '[', size - from));
        if (!bracket) return size;
        size_t at = static_cast<size_t>(bracket - base), start, next;
        if (StartsLine(data, at, start) && LineAt(data, start, next, false).kind == Line::Section)
            return start;
        from = at + 1;
    }
    return size;
}

// Whether the '[' at `at` opens a header of the name `lower`: blanks, the name in any case,
// blanks, ']' (what NameOf finds in such a line), read without making a line of it.
bool OpensHeaderOf(const Bytes& data, size_t at, const std::string& lower) {
    const char* p = data.data() + at + 1;
    const char* end = data.data() + data.size();
    while (p < end && IsBlank(*p))
        ++p;
    if (static_cast<size_t>(end - p) < lower.size()) return false;
    for (char want : lower) {
        char c = *p++;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want) return false;
    }
    while (p < end && IsBlank(*p))
        ++p;
    return p < end && *p == ']';
}

// The sections named `lowerSection`, found once while the file stays the same. Only the '['
// bytes of the file are looked at, and only one of the right name is read as a line.
Named& NamedOf(Picture& p, const std::string& lowerSection) {
    auto made = p.named.find(lowerSection);
    if (made != p.named.end()) return made->second;
    Named& named = p.named[lowerSection];
    // No header's name holds a line end or a ']'.
    if (lowerSection.find_first_of("\n]") != std::string::npos) return named;
    const char* base = p.data.data();
    size_t size = p.data.size();
    for (size_t from = 0; from < size;) {
        const char* bracket = static_cast<const char*>(std::memchr(base + from, '[', size - from));
        if (!bracket) break;
        size_t at = static_cast<size_t>(bracket - base), start;
        if (!StartsLine(p.data, at, start) || !OpensHeaderOf(p.data, at, lowerSection)) {
            from = at + 1;
            continue;
        }
        size_t next;
        LineAt(p.data, start, next, p.crlf);
        size_t end = NextHeader(p.data, next);
        named.spans.push_back({start, end});
        from = end;
    }
    return named;
}

// Calls `each(line, begin)` for every line of the span below its header.
template <typename Each> void LinesBelow(const Picture& p, const Span& span, Each each) {
    size_t at;
    LineAt(p.data, span.begin, at, p.crlf);
    while (at < span.end) {
        size_t begin = at;
        Line line = LineAt(p.data, begin, at, p.crlf);
        each(line, begin);
    }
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
    p.named.clear();
    p.data.Clear(); // the old bytes go before the new ones come
    p.crlf = false;
    p.crOnly = false;
    // Never waits: a named pipe in the file's place is no profile.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        bool missing = errno == ENOENT;
        p.stamp = Stamp{};
        p.loaded = missing;
        return missing;
    }
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) now = StampOf(info);
    // Read in place, at the size the file has; one that grows meanwhile is read to its end.
    size_t have = 0;
    if (ok) p.data.Reserve(static_cast<size_t>(info.st_size) + 1);
    while (ok) {
        if (have == p.data.Room()) {
            p.data.SetSize(have);
            p.data.Reserve(have + have / 2 + 65536);
        }
        ssize_t n = read(fd, p.data.data() + have, p.data.Room() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    p.data.SetSize(ok ? have : 0);
    // A file with no LF at all whose lines end with CR alone (as old Macintosh editors wrote)
    // has its lines ended by CR, and keeps them so when it is written (see Commit): read any
    // other way it would be one line, no key would be found, and a write would add a second
    // copy of every section it sets. It is held with LF, as every other file is.
    p.crOnly = !p.data.empty() && !std::memchr(p.data.data(), '\n', p.data.size()) &&
               std::memchr(p.data.data(), '\r', p.data.size());
    if (p.crOnly) std::replace(p.data.data(), p.data.data() + p.data.size(), '\r', '\n');
    if (!p.data.empty()) {
        size_t next;
        p.crlf = LineAt(p.data, 0, next, false).crlf;
    }
    p.stamp = now;
    p.loaded = ok;
    return ok;
}

// The sections of a name with the first line of each of their keys, made once.
Named& NamedWithKeys(Picture& p, const std::string& lowerSection) {
    Named& named = NamedOf(p, lowerSection);
    if (named.keysMade) return named;
    for (size_t span = 0; span < named.spans.size(); ++span) {
        size_t ordinal = 0;
        LinesBelow(p, named.spans[span], [&](const Line& line, size_t begin) {
            if (line.kind == Line::Entry)
                named.keys.emplace(NameOf(line), Named::Place{begin, span, ordinal});
            ++ordinal;
        });
    }
    named.keysMade = true;
    return named;
}

// The line of the first matching key in the first matching section that has it: where it
// begins in the data.
std::optional<size_t> FindEntry(Picture& p, const char* section, const char* key) {
    Named& named = NamedWithKeys(p, Lower(section));
    auto it = named.keys.find(Trim(key));
    if (it == named.keys.end()) return std::nullopt;
    return it->second.begin;
}

// The keys of a section, as written, in file order.
std::vector<std::string> KeyList(Picture& p, const char* section) {
    std::vector<std::string> list;
    for (const Span& span : NamedOf(p, Lower(section)).spans)
        LinesBelow(p, span, [&](const Line& line, size_t) {
            if (line.kind == Line::Entry) list.emplace_back(NameOf(line));
        });
    return list;
}

// ---- A write: the file as it stands with the changes in it. Only the sections of the names
// that the changes touch become lines of their own; the rest is written from the picture's
// bytes as they are.

struct Piece {
    size_t begin = 0, end = 0; // bytes of the picture, written as they are, unless `edited`
    bool edited = false;
    std::list<Line> lines; // when edited: the lines that stand in the place of those bytes
};

// Where one line of a key is in an edit.
struct KeyLine {
    std::list<Piece>::iterator piece;
    std::list<Line>::iterator line;
};

struct Edit {
    Picture& p;
    std::list<Piece> pieces;
    std::deque<std::string> texts; // lines changed or added
    // The sections of each name touched so far (header first), in file order.
    std::unordered_map<std::string, std::vector<std::list<Piece>::iterator>> sections;
    // What an edit knows of the keys of a name beside the picture's index of the file's keys:
    // the lines of the file's sections by their place, and the keys this edit changed.
    struct Keys {
        std::vector<std::vector<std::list<Line>::iterator>> lines; // per span, below the header
        bool fileKeysGone = false;              // the sections of the file were removed
        KeyMap<std::optional<KeyLine>> changed; // a key added (where) or removed (nullopt)
    };
    std::unordered_map<std::string, Keys> keys;

    explicit Edit(Picture& picture) : p(picture) {
        if (!p.data.empty()) pieces.push_back({0, p.data.size(), false, {}});
    }

    Line NewLine(std::string text, bool crlf) {
        texts.push_back(std::move(text));
        const std::string& kept = texts.back();
        return Line{kept.data(), kept.size(), KindOf(kept), crlf};
    }

    // The sections named `lowerSection`, each made a piece of lines of its own.
    std::vector<std::list<Piece>::iterator>& SectionsOf(const std::string& lowerSection) {
        auto made = sections.find(lowerSection);
        if (made != sections.end()) return made->second;
        auto& list = sections[lowerSection];
        for (const Span& span : NamedOf(p, lowerSection).spans) {
            // The piece of bytes that holds the span: split round it.
            auto piece = pieces.begin();
            while (piece->edited || piece->end <= span.begin)
                ++piece;
            Piece section{span.begin, span.end, true, {}};
            for (size_t at = span.begin; at < span.end;)
                section.lines.push_back(LineAt(p.data, at, at, p.crlf));
            if (piece->begin < span.begin)
                pieces.insert(piece, Piece{piece->begin, span.begin, false, {}});
            auto placed = pieces.insert(piece, std::move(section));
            if (span.end < piece->end)
                piece->begin = span.end;
            else
                pieces.erase(piece);
            list.push_back(placed);
        }
        return list;
    }

    Keys& KeysOf(const std::string& lowerSection) {
        auto made = keys.find(lowerSection);
        if (made != keys.end()) return made->second;
        Keys& index = keys[lowerSection];
        for (auto piece : SectionsOf(lowerSection)) {
            auto& lines = index.lines.emplace_back();
            lines.reserve(piece->lines.size() - 1);
            for (auto line = std::next(piece->lines.begin()); line != piece->lines.end(); ++line)
                lines.push_back(line);
        }
        return index;
    }

    // The first line of a key in the sections of a name as they stand in the edit.
    std::optional<KeyLine> FindKey(const std::string& lowerSection, std::string_view name) {
        Keys& index = KeysOf(lowerSection);
        auto changed = index.changed.find(name);
        if (changed != index.changed.end()) return changed->second;
        if (index.fileKeysGone) return std::nullopt;
        Named& named = NamedWithKeys(p, lowerSection);
        auto found = named.keys.find(name);
        if (found == named.keys.end()) return std::nullopt;
        const Named::Place& place = found->second;
        return KeyLine{sections[lowerSection][place.span], index.lines[place.span][place.ordinal]};
    }

    // The blank line that goes before a section added at the end belongs, as any line, to the
    // section above it (so that removing that one takes it too): to the last section there is,
    // made a piece of lines for it; to none when the file has no section.
    void AddBlankAtTheEnd() {
        Line blank = NewLine("", p.crlf);
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            if (piece->edited) {
                if (piece->lines.empty()) continue; // a section removed
                piece->lines.push_back(blank);
                return;
            }
            // A piece of bytes begins at a header, or at the start of the file.
            size_t header = LastHeader(piece->begin, piece->end);
            if (header == std::string::npos) break;
            size_t next;
            SectionsOf(Lower(NameOf(LineAt(p.data, header, next, p.crlf))));
            for (Piece& made : pieces)
                if (made.edited && made.begin == header) {
                    made.lines.push_back(blank);
                    return;
                }
            break;
        }
        Piece alone;
        alone.edited = true;
        alone.lines.push_back(blank);
        pieces.push_back(std::move(alone));
    }

    // Where the last section header in the bytes begin ... end begins; npos for none.
    size_t LastHeader(size_t begin, size_t end) const {
        const char* base = p.data.data();
        while (end > begin) {
            const char* bracket = static_cast<const char*>(memrchr(base + begin, '[', end - begin));
            if (!bracket) return std::string::npos;
            size_t at = static_cast<size_t>(bracket - base);
            size_t start = at;
            while (start > 0 && (base[start - 1] == ' ' || base[start - 1] == '\t'))
                --start;
            size_t next;
            if ((start == 0 || base[start - 1] == '\n') &&
                LineAt(p.data, start, next, false).kind == Line::Section && start >= begin)
                return start;
            end = at;
        }
        return std::string::npos;
    }

    // Whether the file as edited ends with a line that is not blank.
    bool EndsWithText() {
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            if (piece->edited) {
                if (!piece->lines.empty()) return !Trim(piece->lines.back().Text()).empty();
                continue;
            }
            if (piece->end == piece->begin) continue;
            size_t end = piece->end;
            if (p.data[end - 1] == '\n') --end;
            if (end > piece->begin && p.data[end - 1] == '\r') --end;
            size_t start = end;
            while (start > piece->begin && p.data[start - 1] != '\n')
                --start;
            return !Trim(std::string_view(p.data.data() + start, end - start)).empty();
        }
        return false;
    }
};

// Sets, adds or (value null) removes one key. Whether the lines changed.
bool SetKey(Edit& e, const char* section, const char* key, const char* value) {
    std::string lowerSection = Lower(section);
    auto& positions = e.SectionsOf(lowerSection);
    std::string_view name = Trim(key);
    std::optional<KeyLine> found = e.FindKey(lowerSection, name);
    Edit::Keys& keys = e.KeysOf(lowerSection);
    if (!value) {
        if (!found) return false;
        keys.changed[name] = std::nullopt;
        // Every line of the key goes, in every section of the name.
        for (auto piece : positions)
            piece->lines.remove_if([&](const Line& line) {
                return &line != &piece->lines.front() && line.kind == Line::Entry &&
                       NoCaseEqual()(NameOf(line), name);
            });
        return true;
    }
    if (found) {
        Line& line = *found->line;
        if (ValueOf(line) == value) return false;
        // The key keeps its spelling and what stands before the '='.
        std::string_view text = line.Text();
        std::string changed(text.substr(0, text.find('=') + 1));
        line = e.NewLine(changed + value, line.crlf);
        return true;
    }
    Line entry = e.NewLine(std::string(key) + "=" + value, e.p.crlf);
    if (positions.empty()) {
        if (e.EndsWithText()) e.AddBlankAtTheEnd();
        Piece added;
        added.edited = true;
        added.lines.push_back(e.NewLine("[" + std::string(section) + "]", e.p.crlf));
        added.lines.push_back(entry);
        e.pieces.push_back(std::move(added));
        auto piece = std::prev(e.pieces.end());
        positions.push_back(piece);
        keys.changed[name] = KeyLine{piece, std::prev(piece->lines.end())};
        return true;
    }
    // A new key goes after the last line of the first such section that is not blank.
    auto piece = positions.front();
    auto at = piece->lines.end();
    while (std::prev(at) != piece->lines.begin() && Trim(std::prev(at)->Text()).empty())
        --at;
    keys.changed[name] = KeyLine{piece, piece->lines.insert(at, entry)};
    return true;
}

bool RemoveSection(Edit& e, const char* section) {
    auto& positions = e.SectionsOf(Lower(section));
    if (positions.empty()) return false;
    for (auto piece : positions)
        piece->lines.clear();
    positions.clear();
    Edit::Keys& keys = e.KeysOf(Lower(section));
    keys.fileKeysGone = true;
    keys.changed.clear();
    return true;
}

// The edited file, piece by piece, for one gathered write.
std::vector<std::string_view> Serialise(const Edit& e) {
    std::vector<std::string_view> out;
    const Bytes& data = e.p.data;
    for (const Piece& piece : e.pieces) {
        if (!piece.edited) {
            out.emplace_back(data.data() + piece.begin, piece.end - piece.begin);
            // A last line without an end gets the file's own.
            if (piece.end == data.size() && data.back() != '\n')
                out.emplace_back(data.back() == '\r' ? "\n" : e.p.crlf ? "\r\n" : "\n");
            continue;
        }
        for (const Line& line : piece.lines) {
            out.emplace_back(line.Text());
            out.emplace_back(line.crlf ? "\r\n" : "\n");
        }
    }
    return out;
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

// Writes the pieces to a temporary file beside the target, puts it on the disk, then renames
// it over the target, so that the target is either what it was or all of the data.
bool Replace(const std::string& target, const std::vector<std::string_view>& pieces) {
    std::string temporary = target + TemporaryMark;
    int fd = w16::kernel::MakeTemporaryFile(temporary);
    if (fd < 0) return false;
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
    bool written = w16::kernel::WritePieces(fd, pieces) && w16::kernel::SyncFile(fd);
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
    std::string path = ProfilePath();
    if (!MakeFolder(FolderOfPath(path))) return false;
    std::string target = WriteTarget(path);
    if (target.empty()) return false;
    FolderLock lock(FolderOf(target));
    if (!lock.Held() || !Load(picture, path)) return false;
    if (lock.Exclusive()) RemoveStaleTemporaries(target);
    // Keys set to the values they have (the log file's name at every save) change nothing: no
    // edit is made for them.
    bool same = std::all_of(changes.begin(), changes.end(), [](const Change& c) {
        if (!c.key || !c.value) return false;
        std::optional<size_t> begin = FindEntry(picture, c.section.c_str(), c.key->c_str());
        size_t next;
        return begin && ValueOf(LineAt(picture.data, *begin, next, picture.crlf)) == *c.value;
    });
    if (same) return true;
    bool changed = false;
    bool written;
    {
        Edit edit(picture);
        for (const Change& c : changes) {
            const char* key = c.key ? c.key->c_str() : nullptr;
            const char* value = c.value ? c.value->c_str() : nullptr;
            changed = (key ? SetKey(edit, c.section.c_str(), key, value)
                           : RemoveSection(edit, c.section.c_str())) ||
                      changed;
        }
        if (!changed) return true;
        if (!picture.crOnly) {
            written = Replace(target, Serialise(edit));
        } else {
            // Its lines go back to ending with CR alone.
            std::string whole;
            for (std::string_view piece : Serialise(edit))
                whole += piece;
            std::replace(whole.begin(), whole.end(), '\n', '\r');
            written = Replace(target, {whole});
        }
    }
    // The new file is read when it is next needed; the old one's bytes and indexes go now.
    picture.loaded = false;
    picture.named.clear();
    picture.data.Clear();
    return written;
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
    Load(picture, ProfilePath());
    std::optional<size_t> begin = FindEntry(picture, section, key);
    if (!begin) return std::nullopt;
    size_t next;
    return std::string(ValueOf(LineAt(picture.data, *begin, next, picture.crlf)));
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
    Load(picture, ProfilePath());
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

BOOL W16SetProfileFile(LPCSTR path) {
    if (!path || !*path) return FALSE;
    std::string whole = path;
    if (whole[0] != '/') {
        std::vector<char> folder(PATH_MAX);
        if (!getcwd(folder.data(), folder.size())) return FALSE;
        whole = std::string(folder.data()) + "/" + whole;
    }
    std::lock_guard guard(profileLock);
    picture.loaded = false; // another file: read afresh
    return setenv("W16_PROFILE", whole.c_str(), 1) == 0 ? TRUE : FALSE;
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
