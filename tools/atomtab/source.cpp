// Reading, compiling and writing the atom table source. The syntax is described at the top of
// atoms/atoms.tab.
#include "atomtab.h"

#include <cstdio>
#include <map>

namespace atomtab {

namespace {

// The size word at the start of a table has 16 bits and counts the whole table, itself included,
// so 65535 is the largest size and 65534 the highest offset a byte can have.
const long kTableLimit = 65535;
// Offsets 0 and 1 hold the size word, so the first kind node starts at 2. A next offset of 0 can
// therefore mean the end of a chain.
const long kFirstNode = 2;
// Two words: the offset of the next sibling, then the id. The first child of a kind or protocol
// node follows directly.
const int kHeaderSize = 4;
// The header plus the type word, the flags byte and the spare byte: 4 + 2 + 1 + 1. The name starts
// here.
const int kEntryFixedSize = 8;

// A reading place within one line. The text is held by reference, so the string must outlive the
// cursor.
struct Cursor {
    const std::string& text;
    size_t pos = 0;
};

void SkipBlanks(Cursor& c) {
    while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t'))
        c.pos++;
}

// An empty result means that the line has ended, because leading blanks are skipped first; callers
// use this to detect a missing column.
std::string NextToken(Cursor& c) {
    SkipBlanks(c);
    size_t start = c.pos;
    while (c.pos < c.text.size() && c.text[c.pos] != ' ' && c.text[c.pos] != '\t')
        c.pos++;
    return c.text.substr(start, c.pos - start);
}

// Reads decimal or 0x hex with an optional minus, so "-0x10" is -16, while "010" is decimal ten.
// The whole token must be digits. An out-of-range number is still stored in value, so callers must
// go by the result.
bool ParseNumber(const std::string& token, long low, long high, long& value) {
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && token[i] == '-') {
        negative = true;
        i++;
    }
    int base = 10;
    if (token.size() >= i + 2 && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Nothing is left after the sign or prefix: "", "-" and "0x" are not numbers.
    if (i == token.size()) return false;
    long result = 0;
    for (; i < token.size(); i++) {
        char ch = token[i];
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return false;
        if (digit >= base) return false;
        result = result * base + digit;
        // Checking after each digit keeps the sum within a 32-bit long: the largest value let
        // through, 0x7FFFFFF, times 16 plus 15 is exactly 0x7FFFFFFF.
        if (result > 0x7FFFFFFL) return false;
    }
    value = negative ? -result : result;
    return value >= low && value <= high;
}

std::string Describe(long low, long high) {
    return "a number from " + std::to_string(low) + " to " + std::to_string(high);
}

// A 16-bit column: 0 to 65535, or -32768 to -1 for the same bits; "N@OFFSET" places its node.
bool ParseWordColumn(const std::string& token, const char* column, uint16_t& value, long& at,
                     Fault& fault) {
    std::string number = token;
    // -1 stands for "no place given"; real offsets start at 2, so later code tests for at >= 0.
    at = -1;
    size_t sign = token.find('@');
    if (sign != std::string::npos) {
        number = token.substr(0, sign);
        if (!ParseNumber(token.substr(sign + 1), kFirstNode, kTableLimit, at)) {
            fault.message = std::string(column) + ": the offset after '@' in '" + token +
                            "' must be " + Describe(kFirstNode, kTableLimit);
            return false;
        }
    }
    long n;
    if (!ParseNumber(number, -32768, 65535, n)) {
        fault.message = std::string(column) + ": '" + token + "' is not " + Describe(-32768, 65535);
        return false;
    }
    // The cast keeps the low 16 bits, so -1 is stored as 65535 and -32768 as 32768. A listing
    // prints the unsigned form.
    value = (uint16_t)n;
    return true;
}

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A bare word, or a quoted name with \\, \" and \xHH.
bool ParseName(Cursor& c, std::string& name, Fault& fault) {
    SkipBlanks(c);
    if (c.pos >= c.text.size()) {
        fault.message = "the name is missing";
        return false;
    }
    // Without an opening quote the name runs to the next blank, and backslashes or later quotes in
    // it are taken literally.
    if (c.text[c.pos] != '"') {
        name = NextToken(c);
        return true;
    }
    name.clear();
    c.pos++;
    while (true) {
        if (c.pos >= c.text.size()) {
            fault.message = "the quoted name has no closing '\"'";
            return false;
        }
        char ch = c.text[c.pos++];
        if (ch == '"') break;
        if (ch != '\\') {
            name += ch;
            continue;
        }
        if (c.pos >= c.text.size()) {
            fault.message = "the quoted name ends in a lone '\\'";
            return false;
        }
        // The backslash was not the last character, so there is one to read. \x needs exactly two
        // hex digits: in \x0AB the B is an ordinary character after byte 0A.
        char escape = c.text[c.pos++];
        if (escape == '\\' || escape == '"') {
            name += escape;
        } else if (escape == 'x' && c.pos + 2 <= c.text.size() && HexValue(c.text[c.pos]) >= 0 &&
                   HexValue(c.text[c.pos + 1]) >= 0) {
            int byte = HexValue(c.text[c.pos]) * 16 + HexValue(c.text[c.pos + 1]);
            c.pos += 2;
            // In the image a zero byte ends the name, so one inside would cut it short for a
            // reader of the table.
            if (byte == 0) {
                fault.message = "a name cannot hold a zero byte";
                return false;
            }
            name += (char)byte;
        } else {
            fault.message = std::string("unknown escape '\\") + escape + "' in the name";
            return false;
        }
    }
    // What follows the name becomes the entry's comment; the blank keeps text stuck to the closing
    // quote from slipping into it unnoticed.
    if (c.pos < c.text.size() && c.text[c.pos] != ' ' && c.text[c.pos] != '\t') {
        fault.message = "the quoted name must be followed by a blank";
        return false;
    }
    return true;
}

// Reads the columns in order: kind, protocol, atom, type, flags, name, and takes the rest of the
// line as comment. Faults get a message here, while ParseSource has already set the line number.
bool ParseEntry(Cursor& c, Entry& entry, Fault& fault) {
    static const char* const kColumns[] = {"kind", "protocol", "atom"};
    // The three id columns share one syntax, so parallel arrays of names, values and places let a
    // single loop fill them.
    uint16_t* words[] = {&entry.kind, &entry.protocol, &entry.atom};
    long* places[] = {&entry.kindAt, &entry.protocolAt, &entry.atomAt};
    for (int i = 0; i < 3; i++) {
        std::string token = NextToken(c);
        if (token.empty()) {
            fault.message = std::string("the ") + kColumns[i] + " column is missing";
            return false;
        }
        if (!ParseWordColumn(token, kColumns[i], *words[i], *places[i], fault)) return false;
    }
    // Each comparison adds 0 or 1. Once this check has passed, atomAt alone tells whether the
    // entry is placed, and ParseSource, CompileSource and RenderSource rely on that.
    int placed = (entry.kindAt >= 0) + (entry.protocolAt >= 0) + (entry.atomAt >= 0);
    if (placed != 0 && placed != 3) {
        fault.message = "give '@offset' on all three of kind, protocol and atom, or on none";
        return false;
    }

    std::string token = NextToken(c);
    long n;
    if (token.empty() || !ParseNumber(token, 0, 65535, n)) {
        fault.message = "type: '" + token + "' is not " + Describe(0, 65535);
        return false;
    }
    entry.valueType = (uint16_t)n;

    token = NextToken(c);
    // The column is FLAGS or FLAGS:SPARE. "0x01:0xFF" gives flags 1 and spare 255; without a colon
    // the spare byte keeps its initial value.
    std::string flags = token, spare;
    size_t colon = token.find(':');
    if (colon != std::string::npos) {
        flags = token.substr(0, colon);
        spare = token.substr(colon + 1);
    }
    if (token.empty() || !ParseNumber(flags, 0, 255, n)) {
        fault.message = "flags: '" + token + "' is not " + Describe(0, 255);
        return false;
    }
    entry.flags = (uint8_t)n;
    if (colon != std::string::npos) {
        if (!ParseNumber(spare, 0, 255, n)) {
            fault.message =
                "flags: the unused byte after ':' in '" + token + "' must be " + Describe(0, 255);
            return false;
        }
        entry.spare = (uint8_t)n;
    }

    if (!ParseName(c, entry.name, fault)) return false;
    SkipBlanks(c);
    entry.comment = c.text.substr(c.pos);
    return true;
}

// Reads an offset and then at least one byte up to the end of the line. Bytes are two hex digits
// without 0x, so "fill 100 0A FF" sets offsets 100 and 101. A trailing comment is not possible
// here, as its words would be read as bytes.
bool ParseFill(Cursor& c, Fill& fill, Fault& fault) {
    std::string token = NextToken(c);
    if (!ParseNumber(token, kFirstNode, kTableLimit, fill.offset)) {
        fault.message =
            "fill: the offset '" + token + "' must be " + Describe(kFirstNode, kTableLimit);
        return false;
    }
    while (!(token = NextToken(c)).empty()) {
        if (token.size() != 2 || HexValue(token[0]) < 0 || HexValue(token[1]) < 0) {
            fault.message = "fill: '" + token + "' is not a byte of two hex digits";
            return false;
        }
        fill.bytes.push_back((uint8_t)(HexValue(token[0]) * 16 + HexValue(token[1])));
    }
    if (fill.bytes.empty()) {
        fault.message = "fill: no bytes after the offset";
        return false;
    }
    return true;
}

} // namespace

// Splits the text into lines and sorts them into size, fill and entry lines, stopping at the first
// fault. It checks syntax and the mix of placed and unplaced entries; whether the offsets fit
// together is left to CompileSource.
bool ParseSource(const std::string& text, Source& source, Fault& fault) {
    source = Source();
    size_t start = 0;
    int lineNumber = 0;
    bool placed = false;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this lands one past the end of the text, which ends
        // the loop.
        start = end + 1;
        lineNumber++;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        Cursor c{line};
        // Set before any parsing, so the helpers need only fill in the message.
        fault.line = lineNumber;
        SkipBlanks(c);
        if (c.pos >= line.size() || line[c.pos] == '#') continue;

        size_t keywordStart = c.pos;
        std::string keyword = NextToken(c);
        if (keyword == "size") {
            long size;
            std::string token = NextToken(c);
            if (!ParseNumber(token, kFirstNode, kTableLimit, size)) {
                fault.message =
                    "size: '" + token + "' must be " + Describe(kFirstNode, kTableLimit);
                return false;
            }
            // sizeLine is 0 until a size line has been accepted, which makes it the mark for a
            // repeated one as well.
            if (source.sizeLine) {
                fault.message = "size is already given on line " + std::to_string(source.sizeLine);
                return false;
            }
            source.size = size;
            source.sizeLine = lineNumber;
        } else if (keyword == "fill") {
            Fill fill;
            fill.line = lineNumber;
            if (!ParseFill(c, fill, fault)) return false;
            source.fills.push_back(fill);
            continue;
        } else {
            // The word was no keyword but the entry's kind column, so the cursor goes back for
            // ParseEntry to read it again.
            c.pos = keywordStart;
            Entry entry;
            entry.line = lineNumber;
            if (!ParseEntry(c, entry, fault)) return false;
            bool entryPlaced = entry.atomAt >= 0;
            // The first entry settles whether the source is placed; it has nothing to be compared
            // with, and later ones must agree with it.
            if (!source.entries.empty() && entryPlaced != placed) {
                fault.message = "either every entry gives '@offset' columns or none does";
                return false;
            }
            placed = entryPlaced;
            source.entries.push_back(entry);
            continue;
        }
        // Only size lines get here: fill lines consume all their tokens, and an entry keeps its
        // tail as comment.
        if (!NextToken(c).empty()) {
            fault.message = "unexpected text after the " + keyword + " line";
            return false;
        }
    }
    // Clears the last line number, since a source without entries is not the fault of one line.
    // SourceError leaves out a line number of 0.
    fault = Fault();
    if (source.entries.empty()) {
        fault.message = "the source holds no entry";
        return false;
    }
    return true;
}

namespace {

// One node of the tree with its place in the file.
struct Node {
    int line = 0;
    long offset = 0;
    // Offset of the next sibling, filled in when that sibling begins; 0 stays in the last node and
    // ends the chain.
    long next = 0;
    uint16_t id = 0;
    const Entry* entry = nullptr; // set for atom entries
};

// The table bytes under construction, growing with the highest offset written. Gaps read as zero.
// Owners are tracked so that nodes and fills in a placed source may share bytes as long as they
// agree on the value.
class Image {
  public:
    explicit Image(Fault& fault) : fault_(fault) {}

    bool Put(long offset, uint8_t byte, int line) {
        if (offset >= kTableLimit) {
            fault_ = {line, "the table grows past 65535 bytes"};
            return false;
        }
        if ((size_t)offset >= bytes_.size()) {
            bytes_.resize(offset + 1, 0);
            owner_.resize(offset + 1, 0);
        }
        // Writing the same value again is accepted, for instance when a fill repeats a node's
        // byte; only a differing value is a conflict. The latest writer then becomes the owner.
        if (owner_[offset] && bytes_[offset] != byte) {
            fault_ = {line, "byte " + std::to_string(offset) + " is already written by line " +
                                std::to_string(owner_[offset]) + " with another value"};
            return false;
        }
        bytes_[offset] = byte;
        owner_[offset] = line;
        return true;
    }

    // Low byte first, matching how Word reads the table back.
    bool PutWord(long offset, uint16_t word, int line) {
        return Put(offset, (uint8_t)(word & 0xFF), line) &&
               Put(offset + 1, (uint8_t)(word >> 8), line);
    }

    // Kind and protocol nodes are just the header. An atom node goes on with type, flags, spare,
    // the name and a closing zero byte.
    bool PutNode(const Node& node) {
        if (!PutWord(node.offset, (uint16_t)node.next, node.line) ||
            !PutWord(node.offset + 2, node.id, node.line))
            return false;
        if (!node.entry) return true;
        const Entry& e = *node.entry;
        long at = node.offset + kHeaderSize;
        if (!PutWord(at, e.valueType, e.line) || !Put(at + 2, e.flags, e.line) ||
            !Put(at + 3, e.spare, e.line))
            return false;
        at = node.offset + kEntryFixedSize;
        for (char ch : e.name)
            if (!Put(at++, (uint8_t)ch, e.line)) return false;
        return Put(at, 0, e.line);
    }

    // One past the highest byte written so far, by nodes and fills alike.
    long End() const { return (long)bytes_.size(); }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    Fault& fault_;
    std::vector<uint8_t> bytes_;
    std::vector<int> owner_; // the source line that wrote each byte, 0 for none
};

// Fixed part, name and closing zero: an atom named "copy" takes 8 + 4 + 1 = 13 bytes.
long EntrySize(const Entry& e) {
    return kEntryFixedSize + (long)e.name.size() + 1;
}

// The sibling chains of the tree, with the source lines that began each node, so that a node
// that lookups can never reach is pointed out.
struct Level {
    // An index rather than a pointer, because the node vector may move its elements as it grows.
    // -1 means the level has no node yet.
    long last = -1; // index into the nodes
    std::map<uint16_t, int> firstLineOfId;
};

} // namespace

// Works in two passes: the entries are first turned into a list of nodes with offsets and links,
// then nodes and fills are written into an Image. Links are known only once the next sibling turns
// up, hence the list. The image argument is assigned after the last check, so a failed call leaves
// it as it was. Warnings never stop the compile and are dropped when no list is given.
bool CompileSource(const Source& source, std::vector<uint8_t>& image, Fault& fault,
                   std::vector<Warning>* warnings) {
    std::vector<Node> nodes;
    std::map<long, int> usedOffsets; // placed layouts: each offset starts one node
    Level kinds, protocols, atoms;
    // Where the next unplaced node goes. With a first atom "copy", the kind lands at 2, the
    // protocol at 6, the atom at 10 and the next node at 23.
    long nextFree = kFirstNode;
    const Entry* previous = nullptr;

    auto warn = [&](int line, const std::string& message) {
        if (warnings) warnings->push_back({line, message});
    };
    // Adds one node to a level: checks its offset, notes its id and links the previous sibling to
    // it. An unplaced first child passes the firstAt test by itself, since nextFree is then right
    // behind the parent's header.
    auto begin = [&](Level& level, const char* what, uint16_t id, long offset, int line,
                     long firstAt, const Entry* entry) -> bool {
        if (level.last < 0 && offset != firstAt) {
            fault = {line, std::string("the first ") + what + " of its parent must sit at offset " +
                               std::to_string(firstAt) + ", right behind the parent's header"};
            return false;
        }
        // This also catches a placed source that returns to an earlier kind or protocol node after
        // leaving it: the entries of one node must stand together.
        auto used = usedOffsets.find(offset);
        if (used != usedOffsets.end()) {
            fault = {line, "offset " + std::to_string(offset) + " already holds the node of line " +
                               std::to_string(used->second)};
            return false;
        }
        usedOffsets[offset] = line;
        auto seen = level.firstLineOfId.find(id);
        if (seen != level.firstLineOfId.end())
            warn(line, std::string(what) + " " + std::to_string(id) + " repeats line " +
                           std::to_string(seen->second) + ": lookups find only the first");
        else
            level.firstLineOfId[id] = line;
        Node node;
        node.line = line;
        node.offset = offset;
        node.id = id;
        node.entry = entry;
        if (level.last >= 0) nodes[level.last].next = offset;
        level.last = (long)nodes.size();
        nodes.push_back(node);
        return true;
    };

    for (const Entry& e : source.entries) {
        bool placed = e.atomAt >= 0;
        bool newKind, newProtocol;
        if (placed) {
            // In a placed source the offset, not the id, tells nodes apart, so two neighbouring
            // nodes may carry the same id. Entries that share an offset must then agree on the id.
            newKind = !previous || e.kindAt != previous->kindAt;
            newProtocol = newKind || e.protocolAt != previous->protocolAt;
            if (!newKind && e.kind != previous->kind) {
                fault = {e.line, "the kind node at " + std::to_string(e.kindAt) + " has kind " +
                                     std::to_string(previous->kind)};
                return false;
            }
            if (!newProtocol && e.protocol != previous->protocol) {
                fault = {e.line, "the protocol node at " + std::to_string(e.protocolAt) +
                                     " has protocol " + std::to_string(previous->protocol)};
                return false;
            }
        } else {
            // Only the previous entry is compared. Kinds 2, 1, 2 give three kind nodes, the third
            // with a warning that it repeats the first. A new kind also forces a new protocol
            // node.
            newKind = !previous || e.kind != previous->kind;
            newProtocol = newKind || e.protocol != previous->protocol;
        }

        if (newKind) {
            long at = placed ? e.kindAt : nextFree;
            if (!begin(kinds, "kind", e.kind, at, e.line, kFirstNode, nullptr)) return false;
            // A new parent starts an empty child chain; otherwise its first child would be linked
            // to the last child of the previous parent.
            protocols = Level();
            nextFree = at + kHeaderSize;
        }
        if (newProtocol) {
            long at = placed ? e.protocolAt : nextFree;
            if (!begin(protocols, "protocol", e.protocol, at, e.line,
                       nodes[kinds.last].offset + kHeaderSize, nullptr))
                return false;
            atoms = Level();
            nextFree = at + kHeaderSize;
        }
        long at = placed ? e.atomAt : nextFree;
        if (!begin(atoms, "atom", e.atom, at, e.line, nodes[protocols.last].offset + kHeaderSize,
                   &e))
            return false;
        if (e.kind == 2 && e.protocol == 0 && e.atom == 0)
            warn(e.line, "protocol 0, atom 0 is the pair of an empty breakpoint entry: the "
                         "breakpoint dialog starts with it selected");
        nextFree = at + EntrySize(e);
        // Ending exactly at 65535 is still allowed. In a placed source nextFree serves this check
        // alone, as the offsets come from the entries.
        if (nextFree > kTableLimit) {
            fault = {e.line, "the table grows past 65535 bytes"};
            return false;
        }
        previous = &e;
    }

    // Fills come after the nodes, so a clash between the two is reported on the fill's line.
    Image out(fault);
    for (const Node& node : nodes)
        if (!out.PutNode(node)) return false;
    for (const Fill& fill : source.fills)
        for (size_t i = 0; i < fill.bytes.size(); i++)
            if (!out.Put(fill.offset + (long)i, fill.bytes[i], fill.line)) return false;
    long size = out.End();
    if (source.size >= 0) {
        // A size line can add zero bytes at the end but cannot cut any off. With bytes written up
        // to offset 99, the size must be at least 100.
        if (source.size < size) {
            fault = {source.sizeLine, "size " + std::to_string(source.size) +
                                          " leaves out bytes up to offset " +
                                          std::to_string(size - 1)};
            return false;
        }
        size = source.size;
    }
    image = out.Bytes();
    image.resize(size, 0);
    // The size word is stored last, when the padding is known, and no node or fill reaches these
    // two bytes because their offsets start at 2.
    image[0] = (uint8_t)(size & 0xFF);
    image[1] = (uint8_t)(size >> 8);
    return true;
}

namespace {

// Tells whether ParseName would read the name back unchanged without quotes. An opening quote
// would start a quoted name and a blank would end a bare one; an empty name has to be written as
// "".
bool IsBareName(const std::string& name) {
    if (name.empty() || name[0] == '"') return false;
    for (char ch : name) {
        unsigned char u = (unsigned char)ch;
        if (u <= 0x20 || u >= 0x7F || ch == '\\') return false;
    }
    return true;
}

std::string QuoteName(const std::string& name) {
    if (IsBareName(name)) return name;
    std::string quoted = "\"";
    for (char ch : name) {
        unsigned char u = (unsigned char)ch;
        if (ch == '"' || ch == '\\') {
            quoted += '\\';
            quoted += ch;
        } else if (u < 0x20 || u >= 0x7F) {
            char hex[5];
            // Two digits are what ParseName expects after \x, and the unsigned value keeps bytes
            // from 0x80 up from being sign-extended.
            snprintf(hex, sizeof hex, "\\x%02X", u);
            quoted += hex;
        } else {
            quoted += ch;
        }
    }
    return quoted + "\"";
}

std::string Column(uint16_t value, long at) {
    std::string text = std::to_string(value);
    if (at >= 0) text += "@" + std::to_string(at);
    return text;
}

} // namespace

// Writes the form that ParseSource reads; ListTable depends on the round trip giving the same
// bytes.
std::string RenderSource(const Source& source) {
    bool placed = !source.entries.empty() && source.entries[0].atomAt >= 0;
    // "65535@65535" has 11 characters and the heading "protocol" has 8, so the columns line up in
    // both forms.
    int width = placed ? 11 : 8;
    std::string text;
    char line[160];
    // The leading "# " makes the heading a comment and takes two characters, which the first
    // column gives up.
    snprintf(line, sizeof line, "# %-*s %-*s %-*s %-5s %-9s %s\n", width - 2, "kind", width,
             "protocol", width, "atom", "type", "flags", "name");
    text += line;
    for (const Entry& e : source.entries) {
        char flags[16];
        if (e.spare)
            snprintf(flags, sizeof flags, "0x%02X:0x%02X", e.flags, e.spare);
        else
            snprintf(flags, sizeof flags, "0x%02X", e.flags);
        snprintf(line, sizeof line, "%-*s %-*s %-*s %-5u %-9s ", width,
                 Column(e.kind, e.kindAt).c_str(), width, Column(e.protocol, e.protocolAt).c_str(),
                 width, Column(e.atom, e.atomAt).c_str(), (unsigned)e.valueType, flags);
        text += line;
        // Appended outside the fixed buffer, as a name can be of any length. A name ending in a
        // blank is quoted, so trimming the line cannot shorten it.
        text += QuoteName(e.name);
        if (!e.comment.empty()) text += "  " + e.comment;
        // Keep no blanks at the end of a line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        text += '\n';
    }
    // A negative size means that no size line was given and the table ends with its last written
    // byte.
    if (source.size >= 0) text += "size " + std::to_string(source.size) + "\n";
    for (const Fill& fill : source.fills) {
        text += "fill " + std::to_string(fill.offset);
        for (uint8_t b : fill.bytes) {
            char hex[4];
            snprintf(hex, sizeof hex, " %02X", b);
            text += hex;
        }
        text += '\n';
    }
    return text;
}

} // namespace atomtab
