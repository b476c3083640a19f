// In-process stand-in for the engine, for tests only: it implements the monitor-side calls of
// keldra/monitor.h and lets a test play the engine's part (atoms, stream ends, debug texts,
// captured records) through the callbacks the monitor registered.
#pragma once
#include "keldra/monitor.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace keldra::standin {

struct Register {
    int32_t number = 0;
    std::string text;
    std::vector<uint8_t> data;
};

// One atom as the engine would hand it over.
struct Atom {
    uint32_t streamId = 0;
    uint16_t protocol = 0;
    uint16_t atom = 0;
    std::vector<uint8_t> argument; // the zero byte behind it is added by the stand-in
    int32_t lValue = 0;
    std::vector<Register> registers; // at most 4 are handed over
    // The register count put in the record; below 0: registers.size().
    int registerCount = -1;
};

// What the engine got back for one record, in the order the calls returned (an inner call that
// nests inside another returns first).
struct Delivery {
    uint32_t eventKind = 0;
    uint32_t streamId = 0;
    uint16_t protocol = 0;
    uint16_t atom = 0;
    uint32_t result = 0;
};

// Forgets the registration, every delivery, capture and pending end record, and every setting.
void Reset();

// Registration: refused while set. Counts of calls of the two monitor-side entries.
void RefuseRegistration(bool refuse);
bool Registered();
int RegistrationCalls();
int ReleaseCalls();

// Hands the atom to the atom callback and returns its result; 0 without a call while no monitor
// is registered. A result of 2 ends the stream: its end record follows at once, or, while end
// records are deferred, at FlushEndRecords.
uint32_t RunAtom(const Atom& atom);
// Runs the atoms in order, all of the given stream, until one is killed or none is left, then
// ends the stream (once). Result: the results in order.
std::vector<uint32_t> RunStream(uint32_t streamId, std::vector<Atom> atoms);
// Sends the end record (event kind 2) of the stream.
void EndStream(uint32_t streamId);
void DeferEndRecords(bool defer);
void FlushEndRecords();

// Called after every atom callback returns, before the stand-in acts on the result.
void OnDelivery(std::function<void(const Delivery&)> observer);
const std::vector<Delivery>& Deliveries();
std::vector<uint32_t> AtomResults(); // results of the atom records only, in delivery order

// Hands the text to the message callback; its result, or 0 while no monitor is registered.
uint16_t SendDebugMessage(const char* text);

// Captured records for DIAGDUMPTOCALLER, handed over in the order they were added.
void AddCapture(std::vector<uint8_t> record, std::optional<std::vector<uint8_t>> continuation);
// A packet of the given kind as a record, split into record and continuation after
// firstPiece bytes when firstPiece is less than the packet's size.
void AddCapturedPacket(uint16_t kind, const std::vector<uint8_t>& packet, size_t firstPiece);
int DumpCalls();

// The last KeldraMonitorNeeds call, and how many there were.
struct NeedsCall {
    uint16_t trace = 0, singleStep = 0, stopOpen = 0;
    uint32_t pairs[16] = {};
};
const NeedsCall& LastNeeds();
int NeedsCalls();

} // namespace keldra::standin
