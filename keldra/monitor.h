// keldra's monitor side: what a monitor program calls in the engine library, the callbacks the
// engine calls back, and the records that cross between them.
#pragma once
#include <cstdint>

// ---- The per-atom record. The engine owns it; the monitor reads it only during the callback and
// never writes it. Field order and widths are those of the 136-byte little-endian layout that
// crosses the link (offsets below); in memory the pointer fields are native pointers, so
// sizeof(AtomRecord) is larger than 136 on a 64-bit build.
#define ATOM_REGISTER_COUNT 4
#define ATOM_EVENT_STREAM_END 2 // any other event kind: an atom is about to run
// An atom that runs whatever the monitor answers (its record came without a wait, to be shown):
// the monitor lists it and must not hold it. The answer is not looked at.
#define ATOM_EVENT_RAN 3
// A stream that was already in progress, and now waits (its next atom may be far off), when a
// monitor began to list the streams: it is live, and no atom runs. Protocol and atom 0, no
// argument, the registers and lValue as they stand; sent without a wait, the answer not looked at.
#define ATOM_EVENT_LIVE 4
// An end record's argument byte says how the stream ended (0 to 3, the engine's StreamEnd);
// this one the monitor gives the streams of an engine that went away in the middle of them.
#define ATOM_END_ENGINE_GONE 4
// The source offset of an atom that is in no stream's bytes.
#define ATOM_NO_OFFSET 0xFFFFFFFFu

struct AtomRecord {
    uint32_t eventKind;
    uint32_t reserved4; // zeroed in a snapshot
    // The argument bytes, followed by one zero byte that the engine supplies.
    const uint8_t* argument; // zeroed in a snapshot
    uint32_t reserved12;     // zeroed in a snapshot
    int32_t lValue;
    // The engine a record comes from, for a monitor that serves engines of other processes: a
    // number the monitor gives each connection (0: an engine of this process, or none) and the
    // process id the engine told (0: not known). Engines leave both 0; the monitor fills them.
    uint32_t engine;
    uint32_t engineProcess;
    // Where the atom comes from in the stream it runs in: the stream's fingerprint (the CRC-32
    // of its atom bytes as they came, never 0), the atom's byte offset in them (nested streams
    // counted inside their atom's argument), and how many nested streams enclose it. An atom
    // from no stream's bytes (a reply put before the next atom) has offset ATOM_NO_OFFSET.
    uint32_t sourceStream;
    uint32_t sourceOffset;
    int32_t registerNumber[ATOM_REGISTER_COUNT];
    uint16_t sourceDepth;
    uint8_t reserved54[14];
    const char* registerText[ATOM_REGISTER_COUNT]; // zero-terminated; valid below registerCount
    uint8_t reserved84[16];
    const uint8_t* registerData[ATOM_REGISTER_COUNT]; // valid below registerCount
    uint16_t registerDataLength[ATOM_REGISTER_COUNT];
    int16_t argumentLength;
    uint16_t protocol;
    uint16_t atom;
    uint16_t registerCount; // 0 to 4
    uint32_t streamId;
};

// Offsets of the fields in the 136-byte layout on the link.
#define ATOM_RECORD_BYTES 136
#define ATOM_RECORD_EVENT_KIND 0
#define ATOM_RECORD_ARGUMENT 8
#define ATOM_RECORD_LVALUE 16
#define ATOM_RECORD_ENGINE 20
#define ATOM_RECORD_ENGINE_PROCESS 24
#define ATOM_RECORD_SOURCE_STREAM 28
#define ATOM_RECORD_SOURCE_OFFSET 32
#define ATOM_RECORD_REGISTER_NUMBER 36
#define ATOM_RECORD_SOURCE_DEPTH 52
#define ATOM_RECORD_REGISTER_TEXT 68
#define ATOM_RECORD_REGISTER_DATA 100
#define ATOM_RECORD_REGISTER_DATA_LENGTH 116
#define ATOM_RECORD_ARGUMENT_LENGTH 124
#define ATOM_RECORD_PROTOCOL 126
#define ATOM_RECORD_ATOM 128
#define ATOM_RECORD_REGISTER_COUNT 130
#define ATOM_RECORD_STREAM_ID 132

// Where an atom stands, as an engine knows it before it builds the record.
struct AtomPlace {
    uint32_t stream = 0; // the stream's fingerprint (0: none)
    uint32_t offset = ATOM_NO_OFFSET;
};

// ---- Callbacks the engine calls.
// A debug text from the engine; the word is not used. Result: the monitor's 16-bit result.
typedef uint16_t (*DebugMessageCallback)(uint16_t unused, const char* text);

// Once before every atom and once when a stream ends (event kind 2). Results for an atom:
#define ATOM_VERDICT_RUN 0  // run it
#define ATOM_VERDICT_SKIP 1 // pass over it
#define ATOM_VERDICT_KILL 2 // end the stream
// Kill contract: after result 2 the engine runs no further atom of that stream, ends it, and
// still sends the stream's end record (event kind 2, same stream id), so that a monitor waiting
// for the end of a killed stream sees it. The callback may be entered again, for any stream,
// while an earlier call of it has not returned yet (the monitor dispatches messages while it
// holds an atom); every call gets its own answer.
typedef uint32_t (*AtomCallback)(const AtomRecord* record);

// One captured link record, handed over during DIAGDUMPTOCALLER; continuation is null when the
// record is whole. Both are valid only for the call.
typedef void (*CircDumpCallback)(const uint8_t* record, const uint8_t* continuation);

// The table a monitor registers: message callback, an unused null slot, atom callback. It must
// stay unchanged while the link lasts.
struct CallbackTable {
    DebugMessageCallback debugMessage;
    void (*unused)();
    AtomCallback atom;
};

// ---- Byte layouts of the dump records (little-endian, read byte by byte).
// CircDumpRecord: 8 bytes not used, kind (2), count (2), then count packet bytes.
#define CIRCDUMP_RECORD_KIND 8
#define CIRCDUMP_RECORD_COUNT 10
#define CIRCDUMP_RECORD_DATA 12
// CircDumpContinuation: 4 bytes not used, count (2), then count packet bytes.
#define CIRCDUMP_CONTINUATION_COUNT 4
#define CIRCDUMP_CONTINUATION_DATA 6

// ---- Calls into the engine.
// Ordinal 149, the registration: the engine keeps the table and calls through it from now on.
// Result non-zero on success.
uint16_t KeldraRegisterMonitor(const CallbackTable* table);
// Ordinal 156, the release: no callback reaches the monitor after it returns. It may be called
// from inside a callback that has not returned yet (a monitor that shuts down while it holds
// an atom); that callback still returns, and the engine drops its result.
void KeldraReleaseMonitor(void);
// The engine whose debug text or dump record the callback running now hands over: its number
// and process id as in AtomRecord (both 0 for an engine of this process, or outside a callback).
void KeldraCallingEngine(uint32_t* engine, uint32_t* process);
// Why the last registration failed, as a text for the person (empty after a success).
const char* KeldraMonitorError(void);
// Calls the callback once per captured record, oldest first, and returns after the last call.
void DIAGDUMPTOCALLER(CircDumpCallback callback);
// What the monitor needs to see, told again whenever one of the items changes: the atom trace
// flag, the single step flag, whether a stop is open (StepState not Idle), and the 16 breakpoint
// pairs (protocol in the low word). An engine in another process skips the round trip for an
// atom whose answer is then certainly 0 with nothing to show. Until the first call the engine
// is told to send everything.
void KeldraMonitorNeeds(uint16_t trace, uint16_t singleStep, uint16_t stopOpen,
                        const uint32_t pairs[16]);
// Breakpoints on places rather than atoms, told with the next needs: up to 16 pairs of a stream
// fingerprint and an atom offset (fingerprint 0: empty), held like the breakpoint pairs while
// single step is on. A monitor that never calls it has none.
#define MONITOR_PLACE_COUNT 16
// With `pairsUnused` set, the 16 pairs hold no breakpoints (not even the empty pair 0, 0).
void KeldraMonitorPlaces(const uint32_t places[2 * MONITOR_PLACE_COUNT], uint16_t pairsUnused);
// With `streams` set, engines tell each stream's start (its first atom, which runs at once) and
// end even when nothing else is to be seen, so that a monitor can list the live streams; a
// stream already in a wait when the flag comes tells it at once (ATOM_EVENT_LIVE). Off until
// called; vexlo never asks for it.
void KeldraMonitorStreams(uint16_t streams);
