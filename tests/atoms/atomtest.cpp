/*
 * Builds table images in memory, moves bytes and text through files in one temporary folder, and
 * runs the atomtab program through the shell. Tests usually build a table, write it out, then load
 * it or hand its path to the tool and compare what comes back. The file helpers and the tool runs
 * share that folder, and a name used again overwrites the earlier file. Tool output also passes
 * through two fixed files there, so runs must follow one another and not overlap.
 */
#include "atomtest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Owns the folder from the first use to the end of the program. The path stays empty when mkdtemp
// fails, and the destructor then removes nothing.
struct TempFolder {
    std::string path;
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "atoms-tests-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, and the path
        // is taken only after it has succeeded.
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not throw for file system errors; an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// Makes one shell word of any text. Nothing is special inside single quotes but the quote itself,
// so that one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

} // namespace

// The index is not checked, so offset + 1 must lie inside the block. Bytes 0x26 0x00 give 38.
WORD WordAt(const Bytes& bytes, size_t offset) {
    return (WORD)(bytes[offset] | (bytes[offset + 1] << 8));
}

void PutWordAt(Bytes& bytes, size_t offset, WORD value) {
    bytes[offset] = (BYTE)(value & 0xFF);
    bytes[offset + 1] = (BYTE)(value >> 8);
}

Bytes BuildTable(const std::vector<Row>& rows, int junk) {
    // Room for the size word, which can be filled in only when all rows are placed.
    Bytes t(2, 0);
    // Start of the latest node on each level, or -1 when there is none yet that a new node could
    // be linked from.
    long kindAt = -1, protocolAt = -1, atomAt = -1;
    const Row* previous = nullptr;
    // Begins a node at the end of the table. If the level already has one, the junk goes in first
    // and the link is set after it, so that it points at the node and not at the junk. The first
    // node of a level is reached by position, directly behind its parent, and gets neither.
    auto startNode = [&](long& last) {
        if (last >= 0) {
            t.insert(t.end(), junk, 0xEE);
            PutWordAt(t, last, (WORD)t.size());
        }
        last = (long)t.size();
    };
    // The link starts as zero and stays so in the last node of a chain.
    auto header = [&](WORD id) { t.insert(t.end(), {0, 0, (BYTE)(id & 0xFF), (BYTE)(id >> 8)}); };
    for (const Row& r : rows) {
        bool newKind = !previous || r.kind != previous->kind;
        bool newProtocol = newKind || r.protocol != previous->protocol;
        if (newKind) {
            startNode(kindAt);
            header(r.kind);
            // A new kind starts its own protocol chain; without the reset its first protocol would
            // be linked from the kind before. The atom chain is reset in the same way below.
            protocolAt = -1;
        }
        if (newProtocol) {
            startNode(protocolAt);
            header(r.protocol);
            atomAt = -1;
        }
        // Each row gets an atom node, even one that repeats the numbers of the row before.
        startNode(atomAt);
        header(r.atom);
        t.insert(t.end(), {(BYTE)(r.valueType & 0xFF), (BYTE)(r.valueType >> 8), r.flags, 0});
        t.insert(t.end(), r.name.begin(), r.name.end());
        t.push_back(0);
        previous = &r;
    }
    PutWordAt(t, 0, (WORD)t.size());
    return t;
}

Bytes OutOfOrderTable() {
    // clang-format off
    Bytes t = {0, 0,
               0, 0, 1, 0,                        // 2: kind 1, next -> 38
               0, 0, 0, 0,                        // 6: protocol 0
               0, 0, 5, 0, 2, 0, 0, 0, 'A', 0,    // 10: atom 5 "A"
               0, 0, 3, 0,                        // 20: kind 3, the last
               0, 0, 0, 0,                        // 24: protocol 0
               0, 0, 6, 0, 2, 0, 0, 0, 'C', 0,    // 28: atom 6 "C"
               0, 0, 2, 0,                        // 38: kind 2, next -> 20
               0, 0, 0, 0,                        // 42: protocol 0
               0, 0, 7, 0, 2, 0, 0, 0, 'B', 0};   // 46: atom 7 "B"
    // clang-format on
    PutWordAt(t, 0, (WORD)t.size());
    // Only two links are set. Kind 3 at 20 keeps its zero and ends the chain, though kind 2 lies
    // behind it in the file.
    PutWordAt(t, 2, 38);
    PutWordAt(t, 38, 20);
    return t;
}

std::string TempDir() {
    // Made at the first call and destroyed at normal program exit, so all callers get the same
    // folder.
    static TempFolder folder;
    return folder.path;
}

std::string WriteTemp(const std::string& name, const Bytes& bytes) {
    std::string path = TempDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return path;
}

std::string WriteTempText(const std::string& name, const std::string& text) {
    return WriteTemp(name, Bytes(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty string, just like an empty file, so a test that must
// tell them apart has to check for the file itself.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes ReadBytes(const std::string& path) {
    std::string text = ReadText(path);
    return Bytes(text.begin(), text.end());
}

BOOL LoadTable(const Bytes& table) {
    return AtomTableLoad(WriteTemp("table.bin", table).c_str());
}

// The length is a signed 16-bit number, so arguments must stay at or below 32767 bytes to keep
// their true length.
Argument::Argument(const Bytes& bytes)
    : data(new BYTE[bytes.size() + 1]), length((int16_t)bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data);
    data[bytes.size()] = 0;
}

Argument::~Argument() {
    delete[] data;
}

ToolRun RunAtomtab(const std::vector<std::string>& arguments) {
    std::string out = TempDir() + "/tool.out", err = TempDir() + "/tool.err";
    std::string command = Quote(ATOMTAB_PROGRAM);
    for (const std::string& a : arguments)
        command += " " + Quote(a);
    command += " >" + Quote(out) + " 2>" + Quote(err);
    int raw = std::system(command.c_str());
    ToolRun run;
    // The result of system is a wait status and not the exit code: on Linux an exit with 2 arrives
    // as 512, and WEXITSTATUS turns it back into 2.
    run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}
