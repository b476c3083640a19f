// keldra's engine side: what a client program calls. An engine runs atom streams, speaks the link
// protocol with the service and keeps the capture ring; a monitor, when one is attached, sees
// every atom before it runs and decides whether it runs.
//
// The host drives it from its own loop, all on one thread:
//   engine.Connect(now);                       // open the link to the service
//   engine.Receive(packet, size, now);         // for every packet that arrives
//   while (engine.TakePacket(packet)) send it; // after every call
//   wake = engine.Poll(now);                   // run streams and timers; call again by `wake`
// Calls may nest: a monitor or client callback that runs a message loop may call Poll (or any
// other call but the destructor) again; the stream that made the callback is not stepped until
// it returns, the other streams are.
#pragma once
#include "keldra/link.h"
#include "keldra/monitor.h"
#include "keldra/ring.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keldra {

// The client's window objects, as the streams build them. Every call names an object by the id
// the engine gave it in OpenObject. All calls have empty defaults.
class Client {
  public:
    virtual ~Client() = default;
    // kind: 0 org_group, 1 independent, 2 dynamic_multilist, 3 static_multilist,
    // 4 dynamic_list, 5 static_list, 6 trigger, 7 ornament, 8 view, 9 editable_view,
    // 10 boolean, 11 selectable_boolean, 12 range, 13 selectable_range, 14 variable.
    // parent: the object it is a child of, 0 for a window of its own.
    virtual void OpenObject(uint32_t /*id*/, uint32_t /*parent*/, uint8_t /*kind*/,
                            std::string_view /*title*/) {}
    virtual void SetTitle(uint32_t /*id*/, std::string_view /*title*/) {}
    virtual void AddText(uint32_t /*id*/, std::string_view /*text*/) {}
    // layout: direction in the top two bits (0 h, 1 v, 2 c, 3 l), then two three-bit
    // alignments (0 c, 1 l, 2 r, 3 f, 4 e, 5 -, 6 org_group, 7 independent).
    virtual void SetLayout(uint32_t /*id*/, uint8_t /*layout*/) {}
    // event: 0 void, 1 selection, 2 close, 3 open, 4 gain focus, 5 lose focus. When it happens
    // the client calls Engine::FireTrigger.
    virtual void AddTrigger(uint32_t /*id*/, uint8_t /*event*/) {}
    virtual void SetValue(uint32_t /*id*/, int32_t /*value*/) {}
    virtual void Enable(uint32_t /*id*/, bool /*enabled*/) {}
    // The object is complete: show it in its parent (or as its own window).
    virtual void CloseObject(uint32_t /*id*/) {}
    // kind: 1 info, 2 error, 3 pop_info, 4 pop_error, 5 warning, 6 pop_warning, 7 yes_no,
    // 8 yes_no_cancel. The stream waits until Engine::AnswerAlert gives the button, which may
    // come inside this call.
    virtual void Alert(uint32_t /*alert*/, uint8_t /*kind*/, std::string_view /*text*/) {}
    // Bytes for the client to use as it sees fit (pictures, sounds).
    virtual void Blob(uint32_t /*streamId*/, const uint8_t* /*bytes*/, size_t /*count*/) {}
};

// The monitor as the engine reaches it: in the same process (LocalMonitor) or across a link.
class Engine;
class MonitorPort {
  public:
    static constexpr int64_t kPending = -1;
    virtual ~MonitorPort() = default;
    // False while nobody is there to see records; the engine then builds none.
    virtual bool Watching() const = 0;
    // Atoms the engine runs without asking Wants, counted down by the engine: a port that
    // knows it wants none of the next n atoms sets n, and clears it when that may change.
    uint32_t unwantedAtoms = 0;
    // The same for a monitor that watches only breakpoints on places: so many atoms from now on
    // run without asking unless they stand at one of the `placeCount` places (fingerprint and
    // offset pairs, which stay valid while placeAtoms is above 0).
    uint32_t placeAtoms = 0;
    const uint32_t* places = nullptr;
    size_t placeCount = 0;
    bool AtPlace(const AtomPlace& place) const {
        for (size_t i = 0; i < placeCount; ++i)
            if (places[2 * i] == place.stream && places[2 * i + 1] == place.offset) return true;
        return false;
    }
    // Each stream tells its start (StreamStarted with its next atom) once while its mark differs
    // from this; a port whose monitor lists streams raises it when that begins.
    uint32_t streamsEpoch = 0;
    // The first atom of a stream since streamsEpoch changed: true when the port has shown it as
    // the stream's start and it runs at once, false when it is asked as usual.
    virtual bool StreamStarted(const AtomRecord& /*record*/) { return false; }
    // A stream that waits, told once when streamsEpoch changed (event kind ATOM_EVENT_LIVE): its
    // next atom, which would tell its start, may be far off. Sent without a wait.
    virtual void StreamLive(const AtomRecord& /*record*/) {}
    // Whether the monitor must see this atom at all; false spares the engine the record, and
    // the atom runs. A port that knows what its monitor needs answers false for atoms whose
    // answer is certainly "run" with nothing to show.
    virtual bool Wants(uint32_t /*eventKind*/, uint16_t /*protocol*/, uint16_t /*atom*/,
                       const AtomPlace& /*place*/ = {}) {
        return Watching();
    }
    // The verdict for the atom: 0 run, 1 skip, 2 kill, or kPending when it comes later through
    // Engine::Verdict with this ticket.
    virtual int64_t Atom(const AtomRecord& record, uint64_t ticket) = 0;
    // A stream has ended (event kind 2); no verdict.
    virtual void StreamEnded(const AtomRecord& record) = 0;
    virtual void Debug(const char* text) = 0;
    // The engine hands back to its host (the end of Poll): what the port holds back to send
    // together goes now.
    virtual void TurnEnded() {}
    // The engine attaches and detaches itself (a monitor may dump its capture ring meanwhile).
    virtual void EngineAttached(Engine* /*engine*/) {}
    virtual void EngineDetached(Engine* /*engine*/) {}
};

// The monitor side of this process: the table registered with KeldraRegisterMonitor.
MonitorPort& LocalMonitor();

struct Version {
    uint8_t major = 1, minor = 0;
    uint16_t build = 0;
};

struct EngineSettings {
    size_t captureBytes = 16384; // the capture ring
    LinkSettings link;
    Version version;            // what Raw_Version compares with
    size_t streamLimit = 64;    // streams in progress or waiting to start; more are refused
    size_t replyLimit = 32;     // replies kept for Link_Wait_Reply; the oldest give way
    size_t nestingLimit = 16;   // nested streams inside one another
    int atomsPerPoll = 256;     // atoms one Poll runs at most before it hands back
    size_t registerText = 1024; // register texts and data are cut at this many bytes
};

// Why a stream ended; the argument of its end record.
enum class StreamEnd : uint8_t { RanOut = 0, Exit = 1, Killed = 2, Fault = 3 };

struct EngineCounters {
    uint64_t atoms = 0; // atoms handed to the machine (run, skipped or killed)
    uint64_t skipped = 0;
    uint64_t killed = 0;
    uint64_t streamsStarted = 0, streamsEnded = 0, streamsRefused = 0;
    uint64_t checkpoints = 0; // Dbg_Checkpoint passes
};

class Engine {
  public:
    explicit Engine(const EngineSettings& settings = {}, Client* client = nullptr);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- The link to the service.
    void Connect(Millis now);
    void Disconnect(Millis now);
    LinkState LinkStatus() const;
    const keldra::LinkCounters& LinkStats() const;
    void Receive(const uint8_t* packet, size_t count, Millis now);
    bool TakePacket(std::vector<uint8_t>& packet);

    // ---- Streams.
    // Starts a stream as a stream packet would. A stream whose id is in progress starts when
    // that one ends. False when the engine has too many streams already.
    bool StartStream(uint32_t streamId, const uint8_t* atoms, size_t count);
    // Runs link timers and atoms of ready streams, round robin, until none is ready or
    // atomsPerPoll have run. Result: when to call again (now when work is left, kNever when
    // nothing waits for time).
    Millis Poll(Millis now);
    // One atom of the next ready stream (or the end of a stream that has run out). False when
    // no stream was ready.
    bool Step(Millis now);
    size_t Streams() const; // in progress or waiting to start
    bool InProgress(uint32_t streamId) const;

    // ---- Events of the client.
    // The client's object saw the event; sends the packet its Form_Trigger named. False when
    // the object has no trigger for that event.
    bool FireTrigger(uint32_t object, uint8_t event, Millis now);
    // The button the user chose in an alert (Windows numbers: 1 OK, 2 Cancel, 6 Yes, 7 No).
    void AnswerAlert(uint32_t alert, int32_t button);
    // The client has destroyed the object; its triggers go.
    void ForgetObject(uint32_t object);

    // ---- The monitor.
    // The monitor must stay until it is detached (null detaches; the destructor detaches).
    void AttachMonitor(MonitorPort* monitor);
    MonitorPort* Monitor() const;
    // A verdict that the monitor gave later (MonitorPort::kPending).
    void Verdict(uint64_t ticket, uint32_t verdict);
    // The port's streamsEpoch has changed (its monitor began to list streams): each stream that
    // waits tells the port it is live now (StreamLive), once; the others tell it at their next
    // atom. Poll does the same.
    void TellStreams();
    // The capture ring, oldest record first (DIAGDUMPTOCALLER's walk).
    void Dump(CircDumpCallback callback) const;
    const CaptureRing& Capture() const;

    const EngineCounters& Counters() const;
    const EngineSettings& Settings() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace keldra
