#include "fixture.h"

#include "tools/atomasm/assembler.h"

namespace keldratest {

// The lambda runs at the first call only, and later calls share its result. A load error is
// therefore reported in the test that happens to call first, and the tests after it work with
// whatever table was left.
const atomasm::Table& ShippedTable() {
    static atomasm::Table table = [] {
        atomasm::Table t;
        std::string error;
        if (!atomasm::LoadTable(KELDRA_TEST_TABLE, t, error)) ADD_FAILURE() << error;
        return t;
    }();
    return table;
}

namespace {

// Quotes inside the text are not escaped.
std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

std::vector<uint8_t> Asm(const std::string& source) {
    atomasm::Program program;
    atomasm::Fault fault;
    // ADD_FAILURE is used because the ASSERT macros cannot return from a function with a result.
    // The caller goes on with whatever stream the program holds.
    if (!atomasm::Assemble(ShippedTable(), source, program, fault))
        ADD_FAILURE() << "line " << fault.line << ": " << fault.message << "\n" << source;
    return program.stream;
}

std::vector<uint8_t> StreamPayload(const std::string& token, uint32_t id,
                                   const std::vector<uint8_t>& atoms) {
    std::vector<uint8_t> p(token.begin(), token.end());
    // The token needs at least two characters, as both decide the size of the id.
    size_t size = keldra::StreamIdSize(token[0], token[1]);
    // The id goes out high byte first: 258 in four bytes becomes 0, 0, 1, 2. Bits that do not fit
    // the size are dropped. Testing before the decrement lets the unsigned counter stop at 0.
    for (size_t i = size; i-- > 0;)
        p.push_back(static_cast<uint8_t>(id >> (8 * i)));
    p.insert(p.end(), atoms.begin(), atoms.end());
    return p;
}

Seen Copy(const AtomRecord& r) {
    Seen s;
    s.eventKind = r.eventKind;
    s.streamId = r.streamId;
    s.protocol = r.protocol;
    s.atom = r.atom;
    s.sourceStream = r.sourceStream;
    s.sourceOffset = r.sourceOffset;
    s.sourceDepth = r.sourceDepth;
    if (r.argument) {
        s.argument.assign(r.argument, r.argument + r.argumentLength);
        s.zeroBehind = r.argument[r.argumentLength] == 0;
    }
    s.lValue = r.lValue;
    s.registerCount = r.registerCount;
    for (int i = 0; i < 4 && i < r.registerCount; ++i) {
        s.number[i] = r.registerNumber[i];
        s.text[i] = r.registerText[i];
        s.data[i].assign(r.registerData[i], r.registerData[i] + r.registerDataLength[i]);
    }
    return s;
}

int64_t RecordingMonitor::Atom(const AtomRecord& record, uint64_t ticket) {
    // The record is noted before the answer runs, so atoms that a callback causes by stepping the
    // engine land behind this one.
    seen.push_back(Copy(record));
    return answer ? answer(record, ticket) : ATOM_VERDICT_RUN;
}

void RecordingMonitor::StreamEnded(const AtomRecord& record) {
    seen.push_back(Copy(record));
}

std::vector<Seen> RecordingMonitor::Atoms() const {
    std::vector<Seen> out;
    for (const Seen& s : seen)
        if (s.eventKind != ATOM_EVENT_STREAM_END) out.push_back(s);
    return out;
}

std::vector<Seen> RecordingMonitor::Ends() const {
    std::vector<Seen> out;
    for (const Seen& s : seen)
        if (s.eventKind == ATOM_EVENT_STREAM_END) out.push_back(s);
    return out;
}

std::vector<std::string> RecordingMonitor::Trace(uint32_t streamId) const {
    std::vector<std::string> out;
    for (const Seen& s : Atoms())
        if (s.streamId == streamId) out.push_back(Key(s.protocol, s.atom));
    return out;
}

std::string Key(uint16_t protocol, uint16_t atom) {
    return std::to_string(protocol) + "/" + std::to_string(atom);
}

void RecordingClient::OpenObject(uint32_t id, uint32_t parent, uint8_t kind,
                                 std::string_view title) {
    // to_string promotes the uint8_t kind to int, so it comes out as a number and not as a
    // character.
    calls.push_back("open " + std::to_string(id) + " in " + std::to_string(parent) + " kind " +
                    std::to_string(kind) + " " + Quoted(title));
}
void RecordingClient::SetTitle(uint32_t id, std::string_view title) {
    calls.push_back("title " + std::to_string(id) + " " + Quoted(title));
}
void RecordingClient::AddText(uint32_t id, std::string_view text) {
    calls.push_back("text " + std::to_string(id) + " " + Quoted(text));
}
void RecordingClient::SetLayout(uint32_t id, uint8_t layout) {
    calls.push_back("layout " + std::to_string(id) + " " + std::to_string(layout));
}
void RecordingClient::AddTrigger(uint32_t id, uint8_t event) {
    calls.push_back("trigger " + std::to_string(id) + " " + std::to_string(event));
}
void RecordingClient::SetValue(uint32_t id, int32_t value) {
    calls.push_back("value " + std::to_string(id) + " " + std::to_string(value));
}
void RecordingClient::Enable(uint32_t id, bool enabled) {
    calls.push_back("enable " + std::to_string(id) + " " + (enabled ? "yes" : "no"));
}
void RecordingClient::CloseObject(uint32_t id) {
    calls.push_back("close " + std::to_string(id));
}
void RecordingClient::Alert(uint32_t alert, uint8_t kind, std::string_view text) {
    calls.push_back("alert " + std::to_string(alert) + " kind " + std::to_string(kind) + " " +
                    Quoted(text));
    // The line is noted first, so whatever the callback sets off is listed after the alert.
    if (onAlert) onAlert(alert);
}
void RecordingClient::Blob(uint32_t streamId, const uint8_t*, size_t count) {
    calls.push_back("blob " + std::to_string(streamId) + " " + std::to_string(count) + " bytes");
}

bool Shuttle(const WireEnd& a, const WireEnd& b, const PacketHook& toB, const PacketHook& toA) {
    std::vector<uint8_t> p;
    bool any = false;
    // Another round follows as long as either side sent something, because a packet handed over in
    // one direction may call forth an answer in the other.
    for (bool moved = true; moved;) {
        moved = false;
        while (a.take(p)) {
            // Set before the hook is asked, so a dropped packet still counts as moved.
            moved = true;
            if (!toB || toB(p)) b.give(p);
        }
        while (b.take(p)) {
            moved = true;
            if (!toA || toA(p)) a.give(p);
        }
        any = any || moved;
    }
    return any;
}

keldra::Millis RunIdle(keldra::Engine& engine, keldra::Millis now) {
    keldra::Millis wake = now;
    // Starting with wake equal to now makes sure of at least one Poll. The guard ends the loop
    // after 10000 polls if a stream never comes to rest; the result is then not later than now.
    for (int guard = 0; guard < 10000 && wake <= now; ++guard)
        wake = engine.Poll(now);
    return wake;
}

} // namespace keldratest
