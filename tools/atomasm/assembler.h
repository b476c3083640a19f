// atomasm: readable atom source to encoded atom streams.
//
// One atom a line: its name from the atom table (any case), then its argument written as the
// listing shows it, by the atom's value type; '<', '>' and ',' may be written or left out.
//
//   Dbg_Print "Hello\n"                 texts: \n \r \t \" \\ and \ with three decimal digits
//   Reg_Set_Number B, 261               letter and the number shown (which starts at the letter)
//   Form_Open <trigger> "OK"            names of kinds, layouts, events and alerts as listed
//   Raw_Bytes 01 FF 3C                  hexadecimal bytes ("01x" as listed is fine too)
//   Raw_List 1, 255                     decimal bytes
//   Link_Ref <dbg_print>                another atom by name
//   Strm_Run_Nested {                   a nested stream, up to the line "}"
//     Dbg_Print "inside"
//   }
//   Link_Send at 00 00 01 02 {          a token, bytes, and a stream behind them
//   7/40 12 34                          an atom by protocol and number, bytes as argument
//   .pad                                one filler byte (form 7)
//
// A file is either one bare stream, or packets a service sends:
//   stream at 258 {  ...  }             a stream packet: token, stream id, the atoms
//   data XS "text" 01 02                a plain-token packet: token and data
//   on tr stream At 7 { ... }           sent in answer to a packet with the token "tr"
//
// Every atom gets the shortest form it allows; the first atom of every stream and nested
// stream names its protocol, so that any reader decodes it alike.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace atomasm {

struct TableAtom {
    uint16_t protocol = 0, atom = 0, valueType = 0;
    std::string name;
};

struct Table {
    std::vector<TableAtom> atoms;                         // the kind-2 atoms
    const TableAtom* Find(const std::string& name) const; // any case
    const TableAtom* Find(uint16_t protocol, uint16_t atom) const;
};

// Reads an atom table source (atoms.tab). Result false with `error` set.
bool LoadTable(const std::string& path, Table& table, std::string& error);
bool ParseTable(const std::string& text, Table& table, std::string& error);

// Where an atom of a stream came from: its byte offset in the stream (nested streams counted
// inside their atom's argument), its source line, how many nested streams enclose it, and
// whether it is in a stream that a packet carries to the service (it never runs here).
struct LineEntry {
    uint32_t offset = 0;
    int line = 0;
    int depth = 0;
    bool sent = false;
};

struct Packet {
    std::string on;    // empty: sent at the start
    std::string token; // two characters
    bool plain = false;
    uint32_t streamId = 0;
    std::vector<uint8_t> body;    // the atom stream, or a plain token's data
    std::vector<uint8_t> payload; // token, stream id, body
    std::vector<LineEntry> lines; // of the body's atoms, by offset
};

struct Program {
    bool packets = false;         // the file holds packets rather than one bare stream
    std::vector<uint8_t> stream;  // the bare stream
    std::vector<LineEntry> lines; // of the bare stream's atoms
    std::vector<Packet> packetList;
};

struct Fault {
    int line = 0;
    std::string message;
};

bool Assemble(const Table& table, const std::string& source, Program& program, Fault& fault);

// The packets as scenario lines (SEND / ON), which keldra::ParseScenario reads.
std::string ScenarioText(const Program& program);
std::string HexLine(const std::vector<uint8_t>& bytes);

// The line table of the packets' streams, as comment lines for the end of the scenario (which
// keldra::ParseScenario passes over). `sourcePath` is the source's absolute path, `source` its
// text, whose fingerprint lets a reader see that the file has changed since.
//   # atomasm line table 1
//   #% source FINGERPRINT PATH
//   #% stream FINGERPRINT ID TOKEN       a stream packet's atom bytes
//   #% atom OFFSET LINE DEPTH [sent]     one atom of the stream above
std::string LineTableText(const Program& program, const std::string& sourcePath,
                          const std::string& source);

} // namespace atomasm
