// atomtab: the atom table source (atoms.tab) and its compiled form (ATOMS.BIN).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace atomtab {

// One entry line of the source. The *At fields are file offsets of the nodes, -1 where the
// source leaves the layout to the compiler.
struct Entry {
    int line = 0;
    uint16_t kind = 0, protocol = 0, atom = 0, valueType = 0;
    uint8_t flags = 0, spare = 0;
    std::string name;
    std::string comment;
    long kindAt = -1, protocolAt = -1, atomAt = -1;
};

struct Fill {
    int line = 0;
    long offset = 0;
    std::vector<uint8_t> bytes;
};

struct Source {
    std::vector<Entry> entries;
    std::vector<Fill> fills;
    long size = -1; // -1: the end of the last node or fill
    int sizeLine = 0;
};

struct Fault {
    int line = 0; // 0: not tied to a line
    std::string message;
};

struct Warning {
    int line = 0;
    std::string message;
};

bool ParseSource(const std::string& text, Source& source, Fault& fault);
bool CompileSource(const Source& source, std::vector<uint8_t>& image, Fault& fault,
                   std::vector<Warning>* warnings = nullptr);
std::string RenderSource(const Source& source);

// A sound table (as the loader checks it) back as a source that compiles to the same bytes.
bool ListTable(const std::vector<uint8_t>& table, Source& source, std::string& problem);

// The #define header of the kind-2 atoms.
bool WriteHeader(const Source& source, const std::string& sourceName, std::string& header,
                 Fault& fault);

} // namespace atomtab
