/*
 * Loads a scenario together with the line table held in its "#% " lines, which ties atom offsets
 * in a stream to source lines. The text is used twice: ParseScenario turns it into packets, whose
 * atom bytes are indexed by fingerprint, and then the lines are scanned for table records. A
 * stream record picks up its bytes from that index, and atom records attach to the latest stream,
 * so record order matters. Last, the source is fingerprinted to learn whether it still matches.
 */
#include "vexlo-dap/lines.h"

#include "keldra/encoding.h"
#include "keldra/link.h"
#include "keldra/scenario.h"

#include <fstream>
#include <map>
#include <sstream>

namespace dap {

namespace {

// Binary mode keeps the bytes exact, which the source fingerprint depends on. The size limit is
// tested after the whole file is read, and an empty file counts as success.
bool ReadFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    if (text.size() > kMaxScenarioBytes) {
        error = path + " is larger than " + std::to_string(kMaxScenarioBytes) + " bytes";
        return false;
    }
    return true;
}

// At most eight hex digits fit in 32 bits, and checking them first means stoul cannot throw. "1f"
// gives 31; a sign or "0x" is refused.
bool ParseHex32(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = (uint32_t)std::stoul(text, nullptr, 16);
    return true;
}

} // namespace

// The table is reset first and filled as records are read, so after a false result it may be
// partly filled and must not be used.
bool LoadLineTable(const std::string& scenario, LineTable& table, std::string& error) {
    table = LineTable{};
    table.scenario = scenario;
    std::string text;
    if (!ReadFile(scenario, text, error)) return false;
    std::vector<keldra::ScenarioPacket> packets;
    if (!keldra::ParseScenario(text, packets, error)) {
        error = scenario + ": " + error;
        return false;
    }
    // The atom bytes of every stream packet, by fingerprint.
    std::map<uint32_t, std::vector<uint8_t>> streams;
    for (const keldra::ScenarioPacket& p : packets) {
        char a = (char)p.payload[0], b = (char)p.payload[1];
        if (keldra::IsPlainToken(a, b)) continue;
        // Atom offsets count from the byte after the two token bytes and the stream id. A payload
        // too short to hold both is passed over.
        size_t skip = 2 + keldra::StreamIdSize(a, b);
        if (p.payload.size() < skip) continue;
        std::vector<uint8_t> atoms(p.payload.begin() + (long)skip, p.payload.end());
        // The id is not part of the fingerprint, so packets with identical atoms share one entry.
        streams[keldra::StreamFingerprint(atoms.data(), atoms.size())] = atoms;
    }

    std::istringstream in(text);
    std::string line;
    uint32_t sourceFingerprint = 0;
    bool haveSource = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("#% ", 0) != 0) continue;
        std::istringstream words(line.substr(3));
        std::string kind;
        words >> kind;
        auto fail = [&](const std::string& why) {
            error = scenario + ":" + std::to_string(number) + ": " + why;
            return false;
        };
        // Records of a kind other than source, stream or atom are ignored without an error.
        if (kind == "source") {
            std::string fingerprint;
            // The path is taken as the rest of the line, so it may contain spaces.
            words >> fingerprint >> std::ws;
            std::getline(words, table.source);
            if (!ParseHex32(fingerprint, sourceFingerprint) || table.source.empty())
                return fail("a source line is FINGERPRINT PATH");
            haveSource = true;
        } else if (kind == "stream") {
            LineStream s;
            std::string fingerprint;
            if (!(words >> fingerprint >> s.id >> s.token) ||
                !ParseHex32(fingerprint, s.fingerprint))
                return fail("a stream line is FINGERPRINT ID TOKEN");
            auto it = streams.find(s.fingerprint);
            if (it == streams.end())
                return fail("the line table names a stream that is not among the scenario's "
                            "packets: the file was changed after atomasm wrote it; assemble it "
                            "again");
            s.bytes = it->second;
            table.streams.push_back(std::move(s));
        } else if (kind == "atom") {
            LineAtom a;
            std::string sent;
            if (table.streams.empty() || !(words >> a.offset >> a.line >> a.depth) || a.line < 1 ||
                a.depth < 0)
                return fail("an atom line is OFFSET LINE DEPTH [sent], after its stream");
            // The last word is optional; when it is missing, `sent` stays empty and the atom is
            // marked as not sent.
            words >> sent;
            a.sent = sent == "sent";
            LineStream& s = table.streams.back();
            // Offsets must rise strictly and stay inside the stream. With 6 bytes and a last
            // offset of 4, only 5 is accepted next; a repeated 4 or a 6 fails.
            if (a.offset >= s.bytes.size() ||
                (!s.atoms.empty() && a.offset <= s.atoms.back().offset))
                return fail("an atom offset outside its stream or out of order");
            s.atoms.push_back(a);
        }
    }
    if (!haveSource) {
        error = scenario + " holds no line table: assemble it with atomasm --lines";
        return false;
    }
    std::string source;
    std::string unused;
    // A source that cannot be read counts as changed and does not fail the load, so its error text
    // is dropped.
    table.sourceChanged = !ReadFile(table.source, source, unused) ||
                          keldra::StreamFingerprint(reinterpret_cast<const uint8_t*>(source.data()),
                                                    source.size()) != sourceFingerprint;
    return true;
}

} // namespace dap
