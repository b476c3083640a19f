// atomasm's source reader on any text, over the shipped atom table. A source it refuses names a
// line of the text; a bare stream it takes decodes atom by atom to its last byte, its first atom
// naming its protocol; packets it takes read back the same from the scenario lines it writes.
#include <cstdlib>

#include "fuzz/common/fuzz_require.h"
#include "keldra/encoding.h"
#include "keldra/link.h"
#include "keldra/scenario.h"
#include "tools/atomasm/assembler.h"

namespace {

atomasm::Table Table;

// Lines as the assembler counts them (a last line without its LF counts).
int LineCount(const std::string& text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

void CheckStream(const std::vector<uint8_t>& stream) {
    uint16_t current = 0;
    for (size_t at = 0; at < stream.size();) {
        keldra::DecodedAtom atom;
        keldra::DecodeStatus status =
            keldra::DecodeAtom(stream.data(), stream.size(), at, current, atom);
        FUZZ_REQUIRE(status != keldra::DecodeStatus::CutShort && atom.size > 0);
        if (status == keldra::DecodeStatus::Atom) {
            FUZZ_REQUIRE(at > 0 || keldra::FormSetsProtocol(atom.form));
            if (keldra::FormSetsProtocol(atom.form)) current = atom.protocol;
        }
        at += atom.size;
        FUZZ_REQUIRE(at <= stream.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string error;
    if (!atomasm::LoadTable(ATOMASM_TABLE, Table, error)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string source((const char*)data, size);
    atomasm::Program program;
    atomasm::Fault fault;
    if (!atomasm::Assemble(Table, source, program, fault)) {
        FUZZ_REQUIRE(fault.line >= 1 && fault.line <= LineCount(source) && !fault.message.empty());
        return 0;
    }
    if (!program.packets) {
        FUZZ_REQUIRE(program.stream.size() <= keldra::kArgumentMax);
        CheckStream(program.stream);
        return 0;
    }
    std::vector<keldra::ScenarioPacket> packets;
    std::string error;
    FUZZ_REQUIRE(keldra::ParseScenario(atomasm::ScenarioText(program), packets, error));
    FUZZ_REQUIRE(packets.size() == program.packetList.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        const atomasm::Packet& p = program.packetList[i];
        FUZZ_REQUIRE(p.payload.size() <= keldra::kPayloadMax && packets[i].payload == p.payload &&
                     packets[i].on == p.on);
        if (!p.plain) CheckStream(p.body);
    }
    return 0;
}
