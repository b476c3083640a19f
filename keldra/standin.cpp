// The engine stand-in: test-driven, single-threaded, no real streams behind it.
#include "keldra/standin.h"

#include "atoms/atomnumbers.h"

#include <algorithm>
#include <cstring>

namespace keldra::standin {
namespace {

// An unset continuation reaches the dump callback as a null pointer.
struct Capture {
    std::vector<uint8_t> record;
    std::optional<std::vector<uint8_t>> continuation;
};

struct State {
    const CallbackTable* table = nullptr;
    bool refuse = false;
    int registrations = 0;
    int releases = 0;
    bool deferEnds = false;
    std::vector<uint32_t> pendingEnds;
    std::function<void(const Delivery&)> observer;
    std::vector<Delivery> deliveries;
    std::vector<Capture> captures;
    int dumps = 0;
    NeedsCall needs;
    int needsCalls = 0;
};

State state;

// Hands one record to the atom callback and notes what came back.
uint32_t Deliver(const AtomRecord& record) {
    // Without an atom callback the record counts as run, but no delivery is noted and the observer
    // is not called.
    if (!state.table || !state.table->atom) return ATOM_VERDICT_RUN;
    uint32_t result = state.table->atom(&record);
    // Noted after the callback has returned, which puts nested deliveries ahead of the outer one.
    // The observer gets this local copy because it may send atoms itself, and the growing list
    // could then move its elements.
    Delivery delivery{record.eventKind, record.streamId, record.protocol, record.atom, result};
    state.deliveries.push_back(delivery);
    if (state.observer) state.observer(delivery);
    return result;
}

void PutLittleEndian16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

void Reset() {
    state = State{};
}

void RefuseRegistration(bool refuse) {
    state.refuse = refuse;
}
bool Registered() {
    return state.table != nullptr;
}
int RegistrationCalls() {
    return state.registrations;
}
int ReleaseCalls() {
    return state.releases;
}

// Builds the record of an atom and hands it over; the caller acts on the result.
static uint32_t DeliverAtom(const Atom& atom) {
    // Everything the record points at lives on this frame until the callback has returned.
    std::vector<uint8_t> argument = atom.argument;
    // The zero byte is not part of the length: a 3-byte argument lies in a 4-byte buffer and is
    // announced as 3. It also gives an empty argument a byte to point at.
    argument.push_back(0);
    // The braces zero the record, so register slots that are not filled below hold null pointers
    // and zero lengths.
    AtomRecord record{};
    record.eventKind = 1;
    record.argument = argument.data();
    record.argumentLength = static_cast<int16_t>(atom.argument.size());
    record.lValue = atom.lValue;
    size_t given = std::min<size_t>(atom.registers.size(), ATOM_REGISTER_COUNT);
    for (size_t i = 0; i < given; ++i) {
        const Register& r = atom.registers[i];
        record.registerNumber[i] = r.number;
        record.registerText[i] = r.text.c_str();
        record.registerData[i] = r.data.data();
        record.registerDataLength[i] = static_cast<uint16_t>(r.data.size());
    }
    // A count set by the test goes in as it is, whatever was filled: two registers with a
    // registerCount of 7 give a record that says 7 and has two filled slots.
    record.registerCount = static_cast<uint16_t>(
        atom.registerCount < 0 ? given : static_cast<size_t>(atom.registerCount));
    record.protocol = atom.protocol;
    record.atom = atom.atom;
    record.streamId = atom.streamId;
    return Deliver(record);
}

uint32_t RunAtom(const Atom& atom) {
    uint32_t result = DeliverAtom(atom);
    // The atom's own callback has returned by now, so the end record follows it and is not nested
    // inside it.
    if (result == ATOM_VERDICT_KILL) {
        if (state.deferEnds)
            state.pendingEnds.push_back(atom.streamId);
        else
            EndStream(atom.streamId);
    }
    return result;
}

// Uses DeliverAtom and not RunAtom, which would send an end record of its own on a kill and so end
// the stream twice. If the second of three atoms is killed, two results come back, the third atom
// is not delivered and one end record follows. Deferring does not apply here. The atoms are a
// copy, so setting their stream id leaves the caller's alone.
std::vector<uint32_t> RunStream(uint32_t streamId, std::vector<Atom> atoms) {
    std::vector<uint32_t> results;
    for (Atom& atom : atoms) {
        atom.streamId = streamId;
        uint32_t result = DeliverAtom(atom);
        results.push_back(result);
        if (result == ATOM_VERDICT_KILL) break;
    }
    EndStream(streamId);
    return results;
}

void EndStream(uint32_t streamId) {
    AtomRecord record{};
    // The argument is a valid pointer to a zero byte, with the length left at 0.
    static const uint8_t noArgument[1] = {0};
    record.eventKind = ATOM_EVENT_STREAM_END;
    record.protocol = ATOM_STRM_DONE_PROTOCOL; // as the engine sends it
    record.atom = ATOM_STRM_DONE_ATOM;
    record.argument = noArgument;
    record.streamId = streamId;
    Deliver(record);
}

void DeferEndRecords(bool defer) {
    // Turning this off does not send the end records already waiting; they stay until
    // FlushEndRecords.
    state.deferEnds = defer;
}

void FlushEndRecords() {
    std::vector<uint32_t> ends;
    // The list is emptied before anything is sent, so a kill deferred by a callback during the
    // flush joins the new list and waits for the next flush, without changing the one being
    // walked.
    ends.swap(state.pendingEnds);
    for (uint32_t streamId : ends)
        EndStream(streamId);
}

void OnDelivery(std::function<void(const Delivery&)> observer) {
    state.observer = std::move(observer);
}

const std::vector<Delivery>& Deliveries() {
    return state.deliveries;
}

std::vector<uint32_t> AtomResults() {
    std::vector<uint32_t> results;
    for (const Delivery& d : state.deliveries)
        if (d.eventKind != ATOM_EVENT_STREAM_END) results.push_back(d.result);
    return results;
}

uint16_t SendDebugMessage(const char* text) {
    if (!state.table || !state.table->debugMessage) return 0;
    return state.table->debugMessage(0, text);
}

void AddCapture(std::vector<uint8_t> record, std::optional<std::vector<uint8_t>> continuation) {
    state.captures.push_back(Capture{std::move(record), std::move(continuation)});
}

void AddCapturedPacket(uint16_t kind, const std::vector<uint8_t>& packet, size_t firstPiece) {
    size_t first = std::min(firstPiece, packet.size());
    // Header bytes other than kind and count stay zero. A 10-byte packet with a firstPiece of 6
    // gives a record with count 6 and a continuation with count 4; a firstPiece of 10 or more
    // gives the record alone.
    std::vector<uint8_t> record(CIRCDUMP_RECORD_DATA + first, 0);
    PutLittleEndian16(record, CIRCDUMP_RECORD_KIND, kind);
    PutLittleEndian16(record, CIRCDUMP_RECORD_COUNT, static_cast<uint16_t>(first));
    std::memcpy(record.data() + CIRCDUMP_RECORD_DATA, packet.data(), first);
    std::optional<std::vector<uint8_t>> continuation;
    if (first < packet.size()) {
        size_t rest = packet.size() - first;
        continuation.emplace(CIRCDUMP_CONTINUATION_DATA + rest, 0);
        PutLittleEndian16(*continuation, CIRCDUMP_CONTINUATION_COUNT, static_cast<uint16_t>(rest));
        std::memcpy(continuation->data() + CIRCDUMP_CONTINUATION_DATA, packet.data() + first, rest);
    }
    AddCapture(std::move(record), std::move(continuation));
}

int DumpCalls() {
    return state.dumps;
}

const NeedsCall& LastNeeds() {
    return state.needs;
}
int NeedsCalls() {
    return state.needsCalls;
}

} // namespace keldra::standin

// ---- The monitor-side calls.

uint16_t KeldraRegisterMonitor(const CallbackTable* table) {
    using keldra::standin::state;
    // Counted before the checks, so refused calls and calls without a table count too. A refused
    // call leaves an earlier registration in place, while an accepted one replaces it.
    ++state.registrations;
    if (state.refuse || !table) return 0;
    state.table = table;
    return 1;
}

void KeldraReleaseMonitor(void) {
    using keldra::standin::state;
    ++state.releases;
    state.table = nullptr;
}

const char* KeldraMonitorError(void) {
    return keldra::standin::state.refuse ? "the stand-in refuses registrations" : "";
}

// Engines of this process only: no number, no process id.
void KeldraCallingEngine(uint32_t* engine, uint32_t* process) {
    if (engine) *engine = 0;
    if (process) *process = 0;
}

void DIAGDUMPTOCALLER(CircDumpCallback callback) {
    using keldra::standin::state;
    // A call without a callback still counts as a dump.
    ++state.dumps;
    if (!callback) return;
    // A copy: the callback may add captures of its own without disturbing this walk.
    std::vector<keldra::standin::Capture> captures = state.captures;
    for (const auto& capture : captures)
        callback(capture.record.data(),
                 capture.continuation ? capture.continuation->data() : nullptr);
}

void KeldraMonitorNeeds(uint16_t trace, uint16_t singleStep, uint16_t stopOpen,
                        const uint32_t pairs[16]) {
    using keldra::standin::state;
    ++state.needsCalls;
    state.needs.trace = trace;
    state.needs.singleStep = singleStep;
    state.needs.stopOpen = stopOpen;
    // Null pairs are stored as sixteen zeros, so nothing from an earlier call remains.
    for (int i = 0; i < 16; ++i)
        state.needs.pairs[i] = pairs ? pairs[i] : 0;
}

void KeldraMonitorPlaces(const uint32_t*, uint16_t) {} // no test of the stand-in needs them
