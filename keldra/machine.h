// Inside the engine: streams, their frames and registers, and the engine's state. Only
// engine.cpp and machine.cpp include this.
#pragma once
#include "keldra/engine.h"

#include "atoms/atomnumbers.h"

#include <deque>
#include <map>
#include <optional>
#include <utility>

namespace keldra {

struct Register {
    int32_t number = 0;
    std::string text;
    std::vector<uint8_t> data;
};

// A stream or nested stream being walked. Each frame owns its bytes with a zero byte behind.
struct Frame {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    uint16_t protocol = 0;      // the current protocol
    uint16_t startProtocol = 0; // the one it started with, for finding labels
    uint32_t base = 0; // where its bytes start in the stream's own (ATOM_NO_OFFSET: nowhere)
};

enum class Wait {
    None,    // ready
    Time,    // Strm_Wait: until `until`
    Reply,   // Link_Wait_Reply: a reply, or `until`
    Alert,   // Form_Alert: the client's answer
    Verdict, // the monitor's answer, later
    Queued,  // another stream of the same id is in progress
};

// The atom a stream is at: its argument is in Stream::argument, a zero byte behind it.
struct CurrentAtom {
    uint16_t protocol = 0;
    uint16_t atom = 0;
    size_t length = 0;
    uint32_t offset = ATOM_NO_OFFSET;     // where it starts in the stream's bytes
    uint32_t argumentAt = ATOM_NO_OFFSET; // where its argument starts there
};

struct Stream {
    Stream(uint32_t streamId, const uint8_t* atoms, size_t count);

    uint32_t id;
    uint32_t fingerprint;      // of the atom bytes it came with
    std::vector<Frame> frames; // innermost last
    uint16_t nestedProtocol = 0;
    Register registers[ATOM_REGISTER_COUNT];
    int registersUsed = 0; // registers A up to the highest one an atom has named
    int32_t lValue = 0;
    int blockDepth = 0;
    Wait wait = Wait::None;
    Millis until = 0;
    uint32_t alert = 0;
    uint64_t ticket = 0;
    CurrentAtom waiting;             // the atom whose verdict comes later
    std::optional<uint32_t> verdict; // that verdict, once it came
    bool busy = false;               // inside a callback for it: not stepped again
    bool ended = false;
    uint32_t announced = 0; // the monitor's streamsEpoch when this stream last told its start
    std::vector<uint32_t> objects;                          // open window objects, innermost last
    std::optional<std::pair<uint16_t, uint16_t>> reference; // Link_Ref's atom
    struct Injected {
        uint16_t protocol, atom;
        std::vector<uint8_t> argument;
    };
    std::optional<Injected> injected; // runs before the next atom of the frames
    std::vector<uint8_t> argument;    // the current atom's argument and a zero byte
};

struct Trigger {
    uint8_t event;
    std::vector<uint8_t> payload;
};

struct Engine::Impl final : Link::Events {
    Impl(const EngineSettings& settings, Client* client);

    // engine.cpp: streams and the monitor.
    bool Start(uint32_t id, const uint8_t* atoms, size_t count);
    bool Ready(Stream& s, Millis now);
    Stream* PickReady(Millis now);
    bool Step(Millis now);
    void Sweep();
    bool NextAtom(Stream& s, CurrentAtom& atom);
    void Advance(Stream& s, Millis now);
    void Obey(Stream& s, const CurrentAtom& atom, uint32_t verdict, Millis now);
    AtomRecord Record(const Stream& s, const CurrentAtom& atom, uint32_t kind) const;
    void End(Stream& s, StreamEnd why);
    void TellStreams();
    void TakeReply(Stream& s);
    void Debug(const std::string& text);
    void Fault(Stream& s, const std::string& text);
    void OnData(const uint8_t* payload, size_t count, Millis now) override;

    // machine.cpp: what the atoms do.
    void Run(Stream& s, const CurrentAtom& atom, Millis now);
    Register* Named(Stream& s, uint8_t letter);
    void Jump(Stream& s, uint32_t label);
    void OpenObject(Stream& s, uint8_t kind, std::string_view title);
    void CloseObject(Stream& s);
    std::optional<uint32_t> OpenedObject(Stream& s, const char* atomName);

    EngineSettings settings;
    Client* client;
    CaptureRing capture;
    keldra::Link link;
    MonitorPort* monitor = nullptr;
    std::vector<std::unique_ptr<Stream>> streams;
    size_t next = 0; // where the round robin looks first
    int depth = 0;   // Step calls in progress (nested through callbacks)
    uint64_t tickets = 0;
    uint32_t toldEpoch = 0; // the monitor's streamsEpoch when the waiting streams last told it
    std::deque<std::vector<uint8_t>> replies;
    std::map<uint32_t, std::vector<Trigger>> triggers;
    uint32_t objects = 0; // the last object id given
    uint32_t alerts = 0;
    EngineCounters counters;
};

} // namespace keldra
