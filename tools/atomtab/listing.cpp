// A compiled table back as source. Tables in the compiler's own layout come back as plain
// entry lines; any other sound table comes back with every node's offset, so that it too
// compiles to the same bytes.
#include "atomtab.h"

#include "atoms/atoms.h"

#include <algorithm>

namespace atomtab {

namespace {

uint16_t Word(const std::vector<uint8_t>& t, long at) {
    return (uint16_t)(t[at] | (t[at + 1] << 8));
}

// The entries in link order, each with the offsets of its three nodes.
std::vector<Entry> WalkTable(const std::vector<uint8_t>& t) {
    std::vector<Entry> entries;
    for (long kind = 2; kind; kind = Word(t, kind))
        for (long protocol = kind + 4; protocol; protocol = Word(t, protocol))
            for (long atom = protocol + 4; atom; atom = Word(t, atom)) {
                Entry e;
                e.kind = Word(t, kind + 2);
                e.protocol = Word(t, protocol + 2);
                e.atom = Word(t, atom + 2);
                e.valueType = Word(t, atom + 4);
                e.flags = t[atom + 6];
                e.spare = t[atom + 7];
                e.name = (const char*)&t[atom + 8];
                e.kindAt = kind;
                e.protocolAt = protocol;
                e.atomAt = atom;
                entries.push_back(e);
            }
    return entries;
}

// Fill lines for the bytes from start on that no node holds and that are not zero.
std::vector<Fill> Leftovers(const std::vector<uint8_t>& t, const std::vector<bool>& covered,
                            long start) {
    const size_t kPerLine = 16;
    std::vector<Fill> fills;
    bool open = false;
    for (long at = start; at < (long)t.size(); at++) {
        bool leftover = !covered[at] && t[at] != 0;
        if (!leftover || (open && fills.back().bytes.size() == kPerLine)) open = false;
        if (!leftover) continue;
        if (!open) {
            fills.push_back(Fill{0, at, {}});
            open = true;
        }
        fills.back().bytes.push_back(t[at]);
    }
    return fills;
}

void MarkNodes(const std::vector<Entry>& entries, std::vector<bool>& covered) {
    auto mark = [&](long from, long count) {
        for (long i = 0; i < count; i++)
            covered[from + i] = true;
    };
    for (const Entry& e : entries) {
        mark(e.kindAt, 4);
        mark(e.protocolAt, 4);
        mark(e.atomAt, 8 + (long)e.name.size() + 1);
    }
}

} // namespace

bool ListTable(const std::vector<uint8_t>& table, Source& source, std::string& problem) {
    if (table.size() < 2 || table.size() > 65535 || Word(table, 0) != table.size() ||
        !AtomTableCheck(table.data(), (WORD)table.size())) {
        problem = "not a sound atom table";
        return false;
    }
    std::vector<Entry> entries = WalkTable(table);

    // First the compiler's own layout: nodes in order from offset 2, nothing between them.
    source = Source();
    for (const Entry& placed : entries) {
        Entry e = placed;
        e.kindAt = e.protocolAt = e.atomAt = -1;
        source.entries.push_back(e);
    }
    std::vector<uint8_t> image;
    Fault fault;
    bool plain = CompileSource(source, image, fault) && image.size() <= table.size() &&
                 std::equal(image.begin() + 2, image.end(), table.begin() + 2);
    std::vector<bool> covered(table.size(), false);
    long end;
    if (plain) {
        end = (long)image.size();
        for (long i = 0; i < end; i++)
            covered[i] = true;
    } else {
        source.entries = entries;
        MarkNodes(entries, covered);
        covered[0] = covered[1] = true;
        end = 0;
        for (long i = 0; i < (long)table.size(); i++)
            if (covered[i]) end = i + 1;
    }
    source.fills = Leftovers(table, covered, 2);
    if (!source.fills.empty()) {
        const Fill& last = source.fills.back();
        end = std::max(end, last.offset + (long)last.bytes.size());
    }
    if (end != (long)table.size()) source.size = (long)table.size();

    // The listing must say exactly what the table holds.
    Source reread;
    if (!ParseSource(RenderSource(source), reread, fault) || !CompileSource(reread, image, fault) ||
        image != table) {
        problem = "the listing does not reproduce the table";
        return false;
    }
    return true;
}

} // namespace atomtab
