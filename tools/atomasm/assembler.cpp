/*
 * Turns lines of atom names and arguments into a bare byte stream or a list of packets, and writes
 * packets out as a scenario and as a table that ties stream offsets to source lines. A Table must
 * be filled first, since its names and value types decide how arguments are read. Assemble splits
 * a line into tokens, and the parsers read them through one shared Args cursor and append bytes. A
 * block opened by '{' waits on a stack until '}' encodes it into its parent or completes a packet.
 * Parsers return false with the message in a shared string, and Assemble adds the line number.
 */
#include "tools/atomasm/assembler.h"

#include "keldra/encoding.h"
#include "keldra/link.h"
#include "tools/atomtab/atomtab.h"
#include "tools/toolio/toolio.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace atomasm {

// ---- The table.

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for a negative char, which
// a byte above 127 can be.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Both sides are lowered, so letter case does not matter, and of two atoms with the same name the
// earlier one wins. The pointer goes into atoms and lasts only until the table is filled again.
const TableAtom* Table::Find(const std::string& name) const {
    std::string wanted = Lower(name);
    for (const TableAtom& a : atoms)
        if (Lower(a.name) == wanted) return &a;
    return nullptr;
}

// ParseTable uses this to skip duplicates, and AtomLine to learn the value type of an atom written
// as numbers.
const TableAtom* Table::Find(uint16_t protocol, uint16_t atom) const {
    for (const TableAtom& a : atoms)
        if (a.protocol == protocol && a.atom == atom) return &a;
    return nullptr;
}

bool ParseTable(const std::string& text, Table& table, std::string& error) {
    atomtab::Source source;
    atomtab::Fault fault;
    if (!atomtab::ParseSource(text, source, fault)) {
        error = "line " + std::to_string(fault.line) + ": " + fault.message;
        return false;
    }
    // Cleared only once the source has parsed, so a source with a fault leaves the old table in
    // place.
    table.atoms.clear();
    for (const atomtab::Entry& e : source.entries)
        if (e.kind == 2 && !table.Find(e.protocol, e.atom)) // the first of two is the one found
            table.atoms.push_back({e.protocol, e.atom, e.valueType, e.name});
    return true;
}

// Either kind of failure gets the path in the message; a parse fault then reads as path, line and
// reason.
bool LoadTable(const std::string& path, Table& table, std::string& error) {
    std::string text, reason;
    if (!ToolReadFile(path.c_str(), TOOL_SOURCE_LIMIT, text, reason)) {
        error = "cannot read " + path + ": " + reason;
        return false;
    }
    if (!ParseTable(text, table, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// ---- Lines.

namespace {

// Text is kept apart from Word because the quotes change the meaning: in ParseItems a bare 3C is
// one byte, while "3C" in quotes is two characters. Open and Close are the braces.
enum class Tok { Word, Text, Open, Close };

struct Token {
    Tok kind;
    std::string text; // a word as written, or a text's bytes
};

using Tokens = std::vector<Token>;

// Splits a line. '<', '>' and ',' only separate; '#' outside a text starts a comment.
bool Tokenize(const std::string& line, Tokens& out, std::string& error) {
    out.clear();
    size_t i = 0;
    // '\r' is among the separators, so lines that end in CR LF read the same as lines that end in
    // LF.
    auto isSeparator = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '<' || c == '>' || c == ',';
    };
    while (i < line.size()) {
        char c = line[i];
        if (isSeparator(c)) {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '{' || c == '}') {
            out.push_back({c == '{' ? Tok::Open : Tok::Close, std::string(1, c)});
            ++i;
        } else if (c == '"') {
            std::string text;
            // Starts past the opening quote and leaves only at the closing one or with an error,
            // so a text cannot run on to the next line.
            for (++i;; ++i) {
                if (i >= line.size()) {
                    error = "a text without its closing '\"'";
                    return false;
                }
                char t = line[i];
                if (t == '"') break;
                if (t != '\\') {
                    text += t;
                    continue;
                }
                if (++i >= line.size()) {
                    error = "a '\\' at the end of the line";
                    return false;
                }
                char e = line[i];
                if (e == 'n')
                    text += '\n';
                else if (e == 'r')
                    text += '\r';
                else if (e == 't')
                    text += '\t';
                else if (e == '\\' || e == '"')
                    text += e;
                else if (std::isdigit(static_cast<unsigned char>(e)) && i + 2 < line.size() &&
                         std::isdigit(static_cast<unsigned char>(line[i + 1])) &&
                         std::isdigit(static_cast<unsigned char>(line[i + 2]))) {
                    // The three digits are decimal: \065 gives 65, the letter 'A'. They can spell
                    // up to 999, so the range is checked before the value is cut to a byte.
                    int value = std::stoi(line.substr(i, 3));
                    if (value > 255) {
                        error = "the escape \\" + line.substr(i, 3) + " is above 255";
                        return false;
                    }
                    text += static_cast<char>(value);
                    // Two steps here and one by the loop take i past the three digits.
                    i += 2;
                } else {
                    error = std::string("an unknown escape \\") + e +
                            " (known: \\n \\r \\t \\\\ \\\" and \\ with three decimal digits)";
                    return false;
                }
            }
            ++i;
            out.push_back({Tok::Text, text});
        } else {
            // A word also ends at a brace, a quote or '#', so 3C"ab" gives a word and a text with
            // no space between them. The cases above have ruled these characters out at i itself,
            // so the word is not empty and the outer loop moves on.
            size_t end = i;
            while (end < line.size() && !isSeparator(line[end]) && line[end] != '#' &&
                   line[end] != '{' && line[end] != '}' && line[end] != '"')
                ++end;
            out.push_back({Tok::Word, line.substr(i, end - i)});
            i = end;
        }
    }
    return true;
}

using Bytes = std::vector<uint8_t>;

// Thrown nowhere: every parser returns false with the message in `error`.
struct Args {
    const Tokens& tokens;
    // The next unread token. The parsers of one line share it, so each takes up where the one
    // before stopped.
    size_t at;
    // Refers to the string Assemble holds for the line, so a message set deep in the parsers
    // reaches it directly.
    std::string& error;

    bool Done() const { return at >= tokens.size(); }
    // Null at the end of the line, so callers test the pointer or call Done() before they use it.
    const Token* Peek() const { return Done() ? nullptr : &tokens[at]; }
    // Returns false so that a parser can set the message and leave in one statement.
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
    // Takes the token only if it is a word; otherwise the position and out stay as they were. The
    // text in what completes "expected ...", so it carries its own article.
    bool Word(std::string& out, const char* what) {
        if (Done() || tokens[at].kind != Tok::Word) return Fail(std::string("expected ") + what);
        out = tokens[at++].text;
        return true;
    }
    // Closes an argument with a fixed form, so that a leftover token is an error and is not
    // silently dropped.
    bool End() {
        if (Done()) return true;
        return Fail("unexpected '" + tokens[at].text + "' after the argument");
    }
};

// Reads decimal, or hexadecimal after 0x: "0x1F" is 31, and "010" is 10, not octal. A false result
// may still have changed value.
bool ParseUnsigned(const std::string& word, uint64_t limit, uint64_t& value) {
    if (word.empty()) return false;
    size_t used = 0;
    try {
        bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
        // std::stoull would skip leading blanks and accept a sign, turning "-1" into a huge
        // number, so the first character must be a digit.
        if (!std::isdigit(static_cast<unsigned char>(word[0]))) return false;
        value = std::stoull(hex ? word.substr(2) : word, &used, hex ? 16 : 10);
        // std::stoull stops quietly at the first character it cannot use. For "12a" it uses 2 of 3
        // characters, and the comparison refuses the word.
        if (used != (hex ? word.size() - 2 : word.size())) return false;
    } catch (...) {
        // std::stoull throws when the number does not fit its type or when no digit can be read
        // after the 0x.
        return false;
    }
    return value <= limit;
}

// Takes off one '-' and leaves the rest to ParseUnsigned, so "--5" fails at its second sign. The
// limit of 2^32 keeps the cast and the negation inside int64_t; low and high then set the range
// that the caller wants.
bool ParseSigned(const std::string& word, int64_t low, int64_t high, int64_t& value) {
    bool negative = !word.empty() && word[0] == '-';
    uint64_t magnitude;
    if (!ParseUnsigned(negative ? word.substr(1) : word, uint64_t{1} << 32, magnitude))
        return false;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return value >= low && value <= high;
}

// Gives -1 for a character that is no hexadecimal digit, which HexByte tests for before it
// combines two digits.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One byte as written in hexadecimal, "3C", or as the listing shows it, "3Cx".
bool HexByte(const std::string& w, uint8_t& out) {
    bool listed = w.size() == 3 && (w[2] == 'x' || w[2] == 'X');
    // The length is tested first, so w[0] and w[1] exist by the time they are read.
    if ((w.size() != 2 && !listed) || HexDigitValue(w[0]) < 0 || HexDigitValue(w[1]) < 0)
        return false;
    // For "3C" this is 3 << 4 | 12, which is 60.
    out = static_cast<uint8_t>(HexDigitValue(w[0]) << 4 | HexDigitValue(w[1]));
    return true;
}

// Hexadecimal bytes ("3C" or "3Cx") and texts, to the end of the arguments (or a '{').
bool ParseItems(Args& args, Bytes& out) {
    while (const Token* t = args.Peek()) {
        // The '{' stays unread, because AtomLine looks for it at this position to open a block.
        if (t->kind == Tok::Open) break;
        if (t->kind == Tok::Text) {
            out.insert(out.end(), t->text.begin(), t->text.end());
        } else if (t->kind == Tok::Word) {
            uint8_t byte;
            if (!HexByte(t->text, byte)) {
                if (t->text == "...")
                    return args.Fail("the listing cut these bytes short; write all of them");
                return args.Fail("'" + t->text + "' is neither a hexadecimal byte nor a text");
            }
            out.push_back(byte);
        } else {
            return args.Fail("unexpected '" + t->text + "'");
        }
        ++args.at;
    }
    return true;
}

// With optional set, a missing text counts as success and adds nothing. A token of another kind
// then stays unread, and the caller's End() reports it.
bool ParseText(Args& args, Bytes& out, bool optional) {
    const Token* t = args.Peek();
    if (!t || t->kind != Tok::Text) return optional || args.Fail("expected a quoted text");
    if (t->text.find('\0') != std::string::npos)
        return args.Fail("a text cannot hold a zero byte; it would end there");
    out.insert(out.end(), t->text.begin(), t->text.end());
    ++args.at;
    return true;
}

bool ParseLetter(Args& args, Bytes& out) {
    std::string w;
    if (!args.Word(w, "a register letter")) return false;
    if (w.size() != 1) return args.Fail("'" + w + "' is not one letter");
    // 'A' has the code 65, so A becomes 0, B becomes 1 and Z becomes 25.
    out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(w[0]) - 65));
    return true;
}

// A name from a list, or a number.
bool ParseNamed(Args& args, const std::vector<const char*>& names, uint8_t first, Bytes& out,
                const char* what) {
    // Names are tried before numbers, and the byte is first plus the place in the list: with
    // kObjectKinds and first 0, "trigger" gives 6. A number from 0 to 255 stands for itself, so a
    // value without a name can still be written. Only the input is lowered, so the names in the
    // lists must be in lower case.
    std::string w;
    if (!args.Word(w, what)) return false;
    std::string lower = Lower(w);
    for (size_t i = 0; i < names.size(); ++i)
        if (lower == names[i]) {
            out.push_back(static_cast<uint8_t>(first + i));
            return true;
        }
    uint64_t value;
    if (ParseUnsigned(w, 255, value)) {
        out.push_back(static_cast<uint8_t>(value));
        return true;
    }
    std::string known;
    for (const char* n : names)
        known += std::string(known.empty() ? "" : ", ") + n;
    return args.Fail("'" + w + "' is not " + what + " (" + known + ", or a number)");
}

// The place in the list is the byte written, so moving or inserting an entry changes the output
// for the entries after it.
const std::vector<const char*> kObjectKinds = {
    "org_group",    "independent",      "dynamic_multilist", "static_multilist",
    "dynamic_list", "static_list",      "trigger",           "ornament",
    "view",         "editable_view",    "boolean",           "selectable_boolean",
    "range",        "selectable_range", "variable"};
// Places 0 to 5 are the event bytes. ParseArgument reads other events as hexadecimal, not as the
// decimal numbers ParseNamed would take.
const std::vector<const char*> kEvents = {"act_cri_void",       "act_cri_selection",
                                          "act_cri_close",      "act_cri_open",
                                          "act_cri_gain_focus", "act_cri_lose_focus"};
const std::vector<const char*> kAlerts = {"?",           "info",      "error",
                                          "pop_info",    "pop_error", "warning",
                                          "pop_warning", "yes_no",    "yes_no_cancel"};
// Four entries, as many as the two bits ParseLayout gives the direction can tell apart.
const std::vector<const char*> kDirections = {"h", "v", "c", "l"};
// Eight entries fill the three bits ParseLayout gives each alignment. Each begins with a different
// character, so at most one can match at a given position.
const std::vector<const char*> kAlignments = {"c", "l", "r",         "f",
                                              "e", "-", "org_group", "independent"};

// "vlr", or "v l r": a direction and two alignments.
bool ParseLayout(Args& args, Bytes& out) {
    // Joining the words first makes "vlr" and "v l r" the same text, which is then cut up by name
    // and not by token.
    std::string text;
    while (const Token* t = args.Peek()) {
        if (t->kind != Tok::Word) break;
        text += Lower(t->text);
        ++args.at;
    }
    // Matches one name at pos and steps over it; if none fits, pos and value are left alone.
    auto take = [&](const std::vector<const char*>& names, size_t& pos, int& value) {
        for (size_t i = 0; i < names.size(); ++i) {
            std::string n = names[i];
            if (text.compare(pos, n.size(), n) == 0) {
                value = static_cast<int>(i);
                pos += n.size();
                return true;
            }
        }
        return false;
    };
    size_t pos = 0;
    int direction, first, second;
    if (!take(kDirections, pos, direction) || !take(kAlignments, pos, first) ||
        !take(kAlignments, pos, second) || pos != text.size())
        return args.Fail("'" + text +
                         "' is not a layout: h, v, c or l, then two of c, l, r, f, e, -, "
                         "org_group, independent");
    // The direction takes the top two bits and each alignment three. For "vlr" the places are 1, 1
    // and 2, so the byte is 64 + 8 + 2 = 74, or 4A.
    out.push_back(static_cast<uint8_t>(direction << 6 | first << 3 | second));
    return true;
}

bool ParseVersion(Args& args, Bytes& out) {
    if (args.Done()) return true; // '<>': no version
    std::string w;
    if (!args.Word(w, "a version")) return false;
    // major, major-number or major-minor-number, as listed: the last number is 16 bits and
    // may be written signed ("1--32768").
    std::vector<int64_t> parts;
    size_t pos = 0;
    while (parts.size() < 3) {
        size_t from = pos;
        // The '-' between two parts has already been stepped over, so one found here is a sign. In
        // "1--32768" the first '-' separates and the second belongs to -32768. The first part
        // cannot have a sign.
        if (pos < w.size() && w[pos] == '-' && !parts.empty()) ++pos; // a sign
        while (pos < w.size() && std::isdigit(static_cast<unsigned char>(w[pos])))
            ++pos;
        int64_t value;
        if (!ParseSigned(w.substr(from, pos - from), -32768, 65535, value)) break;
        parts.push_back(value);
        if (pos == w.size() || w[pos] != '-') break;
        ++pos;
    }
    // The major number, and the minor one when there are three parts, take one byte each;
    // ParseSigned alone would let them be as large as 65535.
    auto byte = [](int64_t v) { return v >= 0 && v <= 255; };
    bool good = pos == w.size() && !parts.empty() && byte(parts[0]) &&
                (parts.size() != 3 || byte(parts[1]));
    if (!good)
        return args.Fail("'" + w + "' is not a version: major, major-number or major-minor-number");
    // "3" becomes 03, "1-2" becomes 01 00 02 and "3-5-7" becomes 03 05 00 07, so the number of
    // bytes tells the three forms apart.
    out.push_back(static_cast<uint8_t>(parts[0]));
    if (parts.size() == 3) out.push_back(static_cast<uint8_t>(parts[1]));
    if (parts.size() > 1) {
        // The cast brings both spellings to the same 16 bits: -32768 and 32768 are each written as
        // 80 00.
        uint16_t last = static_cast<uint16_t>(parts.back());
        out.push_back(static_cast<uint8_t>(last >> 8));
        out.push_back(static_cast<uint8_t>(last & 0xFF));
    }
    return true;
}

// Writes the highest byte first. Bits above the given count of bytes are dropped, so the caller
// must choose a count that holds the value.
void PutNumber(Bytes& out, uint64_t value, size_t bytes) {
    for (size_t i = bytes; i-- > 0;)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Zero needs no bytes, so a number argument of 0 comes out empty. 300 is 12C in hexadecimal and
// needs two.
size_t NumberBytes(uint64_t value) {
    size_t n = 0;
    for (; value; value >>= 8)
        ++n;
    return n;
}

// A letter and the number the listing shows with it, which starts at the letter's byte.
bool ParseLetterNumber(Args& args, Bytes& out) {
    if (!ParseLetter(args, out)) return false;
    if (args.Done()) return true;
    std::string w;
    if (!args.Word(w, "a number")) return false;
    uint64_t value;
    if (!ParseUnsigned(w, 0xFFFFFFFF, value)) return args.Fail("'" + w + "' is not a number");
    uint8_t letter = out.back();
    // Takes the shortest length at which the number's top byte equals the letter's. With the
    // letter B, which is 1, 300 is 01 2C and matches at two bytes, while 65536 is 01 00 00 and
    // matches at three.
    for (size_t n = 2; n <= 4; ++n)
        if (value >> (8 * (n - 1)) == letter) {
            // ParseLetter has already written this byte and it is also the number's first, so it
            // is removed before the whole number goes in.
            out.pop_back();
            PutNumber(out, value, n);
            return true;
        }
    uint64_t low = uint64_t{letter} << 8;
    return args.Fail("with the letter " + std::string(1, static_cast<char>(letter + 65)) +
                     " the number starts at the letter's byte: " + std::to_string(low) + " to " +
                     std::to_string(low + 255) + ", " + std::to_string(low << 8) + " to " +
                     std::to_string((low << 8) + 65535) + ", or " + std::to_string(low << 16) +
                     " to " + std::to_string((low << 16) + 0xFFFFFF));
}

// An atom named by "protocol/atom" numbers.
bool ParseAtomNumbers(const std::string& word, uint16_t& protocol, uint16_t& atom) {
    size_t slash = word.find('/');
    if (slash == std::string::npos) return false;
    int64_t p, a;
    if (!ParseSigned(word.substr(0, slash), 0, 65535, p) ||
        !ParseSigned(word.substr(slash + 1), -32768, 65535, a))
        return false;
    protocol = static_cast<uint16_t>(p);
    // -1 and 65535 both become FFFF, so an atom can be written signed or unsigned and means the
    // same.
    atom = static_cast<uint16_t>(a);
    return true;
}

bool ParseReference(const Table& table, Args& args, Bytes& out) {
    std::string w;
    if (!args.Word(w, "an atom name")) return false;
    uint16_t protocol, atom;
    // The table is asked first; the word is read as numbers only when no atom has that name.
    if (const TableAtom* found = table.Find(w)) {
        protocol = found->protocol;
        atom = found->atom;
    } else if (!ParseAtomNumbers(w, protocol, atom)) {
        return args.Fail("no atom named '" + w + "'");
    }
    // Each is one byte that the reader sign-extends.
    auto fits = [](uint16_t v) { return v <= 0x7F || v >= 0xFF80; };
    // 127 passes, and so does -1, held as FFFF and cut to FF. 128 is refused, because its single
    // byte 80 would come back as -128.
    if (!fits(protocol) || !fits(atom))
        return args.Fail("a reference holds protocol and atom in one signed byte each");
    out.push_back(static_cast<uint8_t>(protocol & 0xFF));
    out.push_back(static_cast<uint8_t>(atom & 0xFF));
    return true;
}

// The argument bytes of an atom of the value type, from the tokens at args.at on. A '{' at the
// end is left for the caller.
bool ParseArgument(const Table& table, uint16_t valueType, Args& args, Bytes& out) {
    uint64_t value;
    std::string w;
    switch (valueType) {
    case 2:
        if (!args.Word(w, "a number")) return false;
        if (!ParseUnsigned(w, 0xFFFFFFFF, value)) return args.Fail("'" + w + "' is not a number");
        PutNumber(out, value, NumberBytes(value));
        return args.End();
    case 3:
        return ParseText(args, out, false) && args.End();
    case 4:
        if (!args.Word(w, "yes or no")) return false;
        w = Lower(w);
        if (w != "yes" && w != "no") return args.Fail("'" + w + "' is neither yes nor no");
        out.push_back(w == "yes" ? 1 : 0);
        return args.End();
    case 5:
        return ParseVersion(args, out) && args.End();
    case 6:
        // Nothing is read here; AtomLine reports an error if the next token is not '{'.
        return true; // the nested stream follows in a block
    case 7:
        return ParseNamed(args, kObjectKinds, 0, out, "a kind of window object") &&
               ParseText(args, out, true) && args.End();
    case 8:
        return ParseLayout(args, out) && args.End();
    case 9: {
        // The token may be quoted, which allows characters that a bare word cannot hold, such as a
        // blank or a comma.
        const Token* t = args.Peek();
        if (!t || (t->kind != Tok::Word && t->kind != Tok::Text) || t->text.size() != 2)
            return args.Fail("expected a two-character token");
        out.insert(out.end(), t->text.begin(), t->text.end());
        ++args.at;
        // End() is not needed, since ParseItems succeeds only at the end of the line or at a '{',
        // and AtomLine deals with that one.
        return ParseItems(args, out);
    }
    case 10: {
        if (!args.Word(w, "an event")) return false;
        auto name = std::find(kEvents.begin(), kEvents.end(), Lower(w));
        uint8_t event;
        if (name != kEvents.end())
            event = static_cast<uint8_t>(name - kEvents.begin());
        else if (!HexByte(w, event))
            return args.Fail("'" + w +
                             "' is not an event (act_cri_void ... act_cri_lose_focus, "
                             "or a byte as 07x)");
        out.push_back(event);
        // Form_Trigger's packet may follow: a token and its bytes.
        if (args.Done() || args.Peek()->kind == Tok::Open) return true;
        // Going through case 9 gives this packet the same rules for token, items and block as an
        // atom of that type.
        return ParseArgument(table, 9, args, out);
    }
    case 11:
        return ParseNamed(args, kAlerts, 0, out, "a kind of alert") && ParseText(args, out, true) &&
               args.End();
    case 12:
        return ParseReference(table, args, out) && args.End();
    case 13:
        // These bytes are decimal unless they start with 0x, so 10 is ten here but sixteen in
        // ParseItems. An empty list is accepted.
        while (!args.Done()) {
            if (!args.Word(w, "a decimal byte")) return false;
            if (!ParseUnsigned(w, 255, value))
                return args.Fail("'" + w + "' is not a byte from 0 to 255");
            out.push_back(static_cast<uint8_t>(value));
        }
        return true;
    case 15:
        return ParseLetterNumber(args, out) && args.End();
    case 16:
        return ParseLetter(args, out) && ParseItems(args, out) && args.End();
    case 17:
        while (!args.Done())
            if (!ParseLetter(args, out)) return false;
        return true;
    default: // 0, 1, 14, 18 and up: bytes
        return ParseItems(args, out) && args.End();
    }
}

// ---- Blocks.

struct Block {
    // Bare is the bottom of the stack, PacketStream is opened by a "stream" line and Nested by an
    // atom line that has a '{'.
    enum Kind { Bare, PacketStream, Nested } kind = Bare;
    int line = 0;
    Bytes bytes;
    std::vector<LineEntry> lines; // of the atoms in bytes
    bool runs = true;             // Nested: a stream that runs here, not one a packet carries
    bool known = false;           // whether the reader's current protocol is known here
    // Has a meaning only while known is true. A new block starts with it unknown, so the first
    // atom of a nested stream does not lean on its parent's protocol.
    uint16_t current = 0;
    // Nested: the atom that takes the block as (the end of) its argument.
    uint16_t protocol = 0, atom = 0;
    // What the line gave before its '{', such as the token of a type 9 atom. CloseBlock puts the
    // block's bytes after it to form the whole argument.
    Bytes prefix;
    // PacketStream: the packet it fills.
    Packet packet;
};

bool Encode(Block& block, uint16_t protocol, uint16_t atom, const Bytes& argument, int line,
            std::string& error) {
    if (argument.size() >= keldra::kListedArgumentLimit) {
        error = "an argument of " + std::to_string(argument.size()) +
                " bytes; listings stop after one of 1024 or more";
        return false;
    }
    // Taken before EncodeAtom appends anything, so the line entry points at the atom's first byte.
    uint32_t at = static_cast<uint32_t>(block.bytes.size());
    // The current protocol is passed as null until an atom in this block has set it.
    if (!keldra::EncodeAtom(block.bytes, block.known ? &block.current : nullptr, protocol, atom,
                            argument.data(), argument.size(), error))
        return false;
    block.lines.push_back({at, line, 0, false});
    // Recorded only after success, for the next atom in the same block.
    block.known = true;
    block.current = protocol;
    return true;
}

bool ParseToken(Args& args, std::string& token) {
    const Token* t = args.Peek();
    if (!t || (t->kind != Tok::Word && t->kind != Tok::Text) || t->text.size() != 2)
        return args.Fail("expected a two-character token");
    token = t->text;
    ++args.at;
    return true;
}

// The payload is the token, then for a stream token its id with the high byte first, then the
// body. It copies all three, so they must be final when this is called.
void FinishPayload(Packet& p) {
    p.payload.assign(p.token.begin(), p.token.end());
    if (!p.plain) {
        size_t size = keldra::StreamIdSize(p.token[0], p.token[1]);
        PutNumber(p.payload, p.streamId, size);
    }
    p.payload.insert(p.payload.end(), p.body.begin(), p.body.end());
}

bool CheckPacketSize(const Packet& p, std::string& error) {
    if (p.payload.size() <= keldra::kPayloadMax) return true;
    error = "a payload of " + std::to_string(p.payload.size()) + " bytes; a packet takes " +
            std::to_string(keldra::kPayloadMax);
    return false;
}

// "stream TOKEN ID {" or "data TOKEN items", after an optional "on TOKEN".
bool ParsePacket(Args& args, std::vector<Block>& stack, Program& program, int line) {
    Packet p;
    std::string word;
    // The result can be ignored, because Assemble comes here only when the line's first token is a
    // word.
    args.Word(word, "stream, data or on");
    if (word == "on") {
        if (!ParseToken(args, p.on)) return false;
        if (!args.Word(word, "stream or data after the token")) return false;
    }
    if (!ParseToken(args, p.token)) return false;
    p.plain = keldra::IsPlainToken(p.token[0], p.token[1]);
    if (word == "data") {
        if (!p.plain)
            return args.Fail("\"" + p.token + "\" is a stream token; data goes with a plain one");
        if (!ParseItems(args, p.body) || !args.End()) return false;
        FinishPayload(p);
        if (!CheckPacketSize(p, args.error)) return false;
        program.packetList.push_back(std::move(p));
        return true;
    }
    if (word != "stream") return args.Fail("expected stream or data");
    if (p.plain) return args.Fail("\"" + p.token + "\" is a plain token; it carries no stream");
    std::string id;
    if (!args.Word(id, "a stream id")) return false;
    size_t size = keldra::StreamIdSize(p.token[0], p.token[1]);
    uint64_t value;
    // The limit is the largest number the id's bytes can hold, 65535 for two bytes, so
    // FinishPayload writes the id without losing bits.
    if (!ParseUnsigned(id, (uint64_t{1} << (8 * size)) - 1, value))
        return args.Fail("'" + id + "' is not a stream id of " + std::to_string(size) + " bytes");
    p.streamId = static_cast<uint32_t>(value);
    const Token* open = args.Peek();
    if (!open || open->kind != Tok::Open || args.at + 1 != args.tokens.size())
        return args.Fail("a stream packet's atoms follow in a block: '{' at the end of the line");
    Block block;
    block.kind = Block::PacketStream;
    block.line = line;
    // The packet waits in its block and joins the program at the '}'. Stream blocks open only at
    // the top level, so the packets still end up in source order.
    block.packet = std::move(p);
    stack.push_back(std::move(block));
    return true;
}

// Closes the innermost block into its parent.
bool CloseBlock(std::vector<Block>& stack, Program& program, std::string& error) {
    // Needs an open block above the bottom one. It is moved out and popped first, so that
    // stack.back() is then the parent.
    Block block = std::move(stack.back());
    stack.pop_back();
    if (block.kind == Block::Nested) {
        Bytes argument = block.prefix;
        argument.insert(argument.end(), block.bytes.begin(), block.bytes.end());
        Block& parent = stack.back();
        // The atom can be encoded only now, since its argument is complete only with the whole
        // block. Its line entry gets the line that opened the block, not the line of the '}'.
        if (!Encode(parent, block.protocol, block.atom, argument, block.line, error)) return false;
        // The nested atoms lie in the argument, which ends the atom; an argument held in the
        // atom's first bytes (a one-byte stream) leaves them in no place of the stream.
        size_t end = parent.bytes.size();
        // The size is compared first, because otherwise the iterator could be moved to before the
        // start of parent.bytes. If the argument is not found at the end, the atom keeps its own
        // entry and the nested ones are dropped.
        if (argument.size() > end ||
            !std::equal(argument.begin(), argument.end(), parent.bytes.end() - argument.size()))
            return true;
        // The block's bytes are the last ones in the parent. If the parent now has 20 bytes and
        // the block 5, start is 15, and an atom at offset 2 in the block moves to 17.
        uint32_t start = static_cast<uint32_t>(end - block.bytes.size());
        // This repeats at each closing level, so depth counts the enclosing streams that run here,
        // and an atom once marked sent stays so. The parent atom's own entry was added by Encode
        // and comes before these.
        for (LineEntry e : block.lines) {
            e.offset += start;
            if (block.runs)
                ++e.depth;
            else
                e.sent = true;
            parent.lines.push_back(e);
        }
        return true;
    }
    Packet& p = block.packet;
    // The body has to be in place before FinishPayload, which copies it into the payload.
    p.body = std::move(block.bytes);
    p.lines = std::move(block.lines);
    FinishPayload(p);
    if (!CheckPacketSize(p, error)) return false;
    program.packetList.push_back(std::move(p));
    return true;
}

bool AtomLine(const Table& table, Args& args, std::vector<Block>& stack, int line) {
    std::string name;
    args.Word(name, "an atom name");
    uint16_t protocol, atom, valueType = 0; // unknown atoms take bytes
    if (const TableAtom* found = table.Find(name)) {
        protocol = found->protocol;
        atom = found->atom;
        valueType = found->valueType;
    } else if (ParseAtomNumbers(name, protocol, atom)) {
        // Numbers that the table knows get that atom's form of argument; others keep type 0 and
        // take plain bytes and texts.
        if (const TableAtom* known = table.Find(protocol, atom)) valueType = known->valueType;
    } else {
        return args.Fail("no atom named '" + name + "'");
    }
    // Looked for before the argument is read, so that a '{' after an atom that cannot take one
    // gets this message and not a general one from the argument parser. Both a '{' at the end and
    // a closed "{ }" count.
    bool streamFollows = args.tokens.back().kind == Tok::Open ||
                         (args.tokens.size() >= 2 && args.tokens.back().kind == Tok::Close &&
                          args.tokens[args.tokens.size() - 2].kind == Tok::Open);
    if (streamFollows && valueType != 6 && valueType != 9 && valueType != 10)
        return args.Fail("'" + name + "' takes no stream");
    Bytes argument;
    if (!ParseArgument(table, valueType, args, argument)) return false;
    const Token* open = args.Peek();
    if (open && open->kind == Tok::Open) {
        ++args.at;
        Block nested;
        nested.kind = Block::Nested;
        nested.line = line;
        nested.protocol = protocol;
        nested.atom = atom;
        nested.prefix = std::move(argument);
        // Type 6 holds a stream that runs in place; for types 9 and 10 the block is the content of
        // a packet, and CloseBlock marks its atoms as sent.
        nested.runs = valueType == 6;
        if (const Token* close = args.Peek()) {
            if (close->kind != Tok::Close || args.at + 1 != args.tokens.size())
                return args.Fail("a nested stream starts on the line after its '{'");
            stack.push_back(std::move(nested)); // "{ }": an empty nested stream
            std::string error;
            // CloseBlock adds to a program only for a packet stream, and this block is Nested, so
            // nothing is put in here.
            Program unused;
            if (!CloseBlock(stack, unused, error)) return args.Fail(error);
            return true;
        }
        stack.push_back(std::move(nested));
        return true;
    }
    if (valueType == 6) return args.Fail("'" + name + "' takes a nested stream: '{' ... '}'");
    return args.End() && Encode(stack.back(), protocol, atom, argument, line, args.error);
}

} // namespace

bool Assemble(const Table& table, const std::string& source, Program& program, Fault& fault) {
    // Starts from an empty program. After a failure it may hold the packets completed before the
    // fault.
    program = Program{};
    // The bottom block collects the bare stream and is not closed by a '}', so a size of 1 means
    // that no block is open.
    std::vector<Block> stack(1);
    bool bare = false;
    std::istringstream in(source);
    std::string text;
    int line = 0;
    auto fail = [&](int at, const std::string& why) {
        fault = {at, why};
        return false;
    };
    while (std::getline(in, text)) {
        ++line;
        Tokens tokens;
        std::string error;
        if (!Tokenize(text, tokens, error)) return fail(line, error);
        if (tokens.empty()) continue;
        // Args refers to tokens and error, so all three are made anew for each line.
        Args args{tokens, 0, error};
        if (tokens[0].kind == Tok::Close) {
            if (tokens.size() != 1) return fail(line, "a '}' stands on a line of its own");
            if (stack.size() == 1) return fail(line, "a '}' without its '{'");
            if (!CloseBlock(stack, program, error)) return fail(line, error);
            continue;
        }
        if (tokens[0].kind != Tok::Word) return fail(line, "a line starts with an atom name");
        const std::string& word = tokens[0].text;
        bool top = stack.size() == 1;
        // These words are commands only at the top level; inside a block they are looked up as
        // atom names.
        if (top && (word == "stream" || word == "data" || word == "on")) {
            if (bare) return fail(line, "packets and a bare stream cannot share a file");
            program.packets = true;
            if (!ParsePacket(args, stack, program, line)) return fail(line, error);
            continue;
        }
        if (top) {
            if (program.packets) return fail(line, "packets and a bare stream cannot share a file");
            // Set by the first atom or .pad outside a block. Together with program.packets it
            // makes the first kind of content decide for the whole source.
            bare = true;
        }
        if (word == ".pad") {
            if (tokens.size() != 1) return fail(line, ".pad stands alone");
            // The byte goes in directly, with no line entry and no change to the block's current
            // protocol.
            stack.back().bytes.push_back(0xE0);
            continue;
        }
        if (!AtomLine(table, args, stack, line)) return fail(line, error);
    }
    // Gives the line of the innermost open '{', which is more help than the last line of the
    // source.
    if (stack.size() > 1) return fail(stack.back().line, "this '{' is never closed");
    // In a source of packets the bottom block stayed empty, so stream and lines are empty too.
    program.stream = std::move(stack[0].bytes);
    program.lines = std::move(stack[0].lines);
    if (program.stream.size() > keldra::kArgumentMax)
        return fail(line, "a stream of " + std::to_string(program.stream.size()) +
                              " bytes; at most 32767");
    return true;
}

// The bytes 60 and 10 become "3C 0A". The test for an empty out keeps a blank from the front, and
// no bytes give an empty string.
std::string HexLine(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Each packet gives one line: "SEND" and its payload, or "ON", the token it was given after "on",
// and the payload.
std::string ScenarioText(const Program& program) {
    std::string out;
    for (const Packet& p : program.packetList) {
        out += p.on.empty() ? "SEND " : "ON " + p.on + " ";
        out += HexLine(p.payload) + "\n";
    }
    return out;
}

// Covers packets only; the entries of a bare stream stay in program.lines. The source passed in
// must be the text that was assembled, or its fingerprint will not belong to these line numbers.
std::string LineTableText(const Program& program, const std::string& sourcePath,
                          const std::string& source) {
    auto hex = [](uint32_t value) {
        // Eight digits and the closing zero.
        char text[9];
        std::snprintf(text, sizeof text, "%08X", value);
        return std::string(text);
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.data());
    std::string out = "# atomasm line table 1\n#% source " +
                      hex(keldra::StreamFingerprint(bytes, source.size())) + " " + sourcePath +
                      "\n";
    for (const Packet& p : program.packetList) {
        // A plain packet holds data and no atoms, so it has no offsets to map.
        if (p.plain) continue;
        // The fingerprint is taken over the body alone, and the atom offsets count from the body's
        // start, not from the token and id that come before it in the payload.
        out += "#% stream " + hex(keldra::StreamFingerprint(p.body.data(), p.body.size())) + " " +
               std::to_string(p.streamId) + " " + p.token + "\n";
        for (const LineEntry& e : p.lines)
            out += "#% atom " + std::to_string(e.offset) + " " + std::to_string(e.line) + " " +
                   std::to_string(e.depth) + (e.sent ? " sent\n" : "\n");
    }
    return out;
}

} // namespace atomasm
