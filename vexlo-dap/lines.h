// atomasm's line table (atomasm --lines), read from the scenario that holds it and checked
// against that scenario's own packets: which source line each atom of each stream comes from.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dap {

struct LineAtom {
    uint32_t offset = 0;
    int line = 0;
    int depth = 0;     // nested streams around it
    bool sent = false; // in a stream a packet carries to the service: it never runs here
};

struct LineStream {
    uint32_t fingerprint = 0; // of the atom bytes (keldra::StreamFingerprint)
    uint32_t id = 0;
    std::string token;
    std::vector<uint8_t> bytes;  // the atom bytes, from the scenario's packet
    std::vector<LineAtom> atoms; // by offset
};

struct LineTable {
    std::string scenario;       // the file it was read from
    std::string source;         // the .atoms file (absolute, as atomasm wrote it)
    bool sourceChanged = false; // the source is not the text it was assembled from
    std::vector<LineStream> streams;
};

constexpr size_t kMaxScenarioBytes = 16 << 20;

// False with a reason for the person when the file cannot be read, holds no line table, or its
// table does not describe its own packets.
bool LoadLineTable(const std::string& scenario, LineTable& table, std::string& error);

} // namespace dap
