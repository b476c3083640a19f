// The engine side of the monitor link: what an engine calls to show its atoms and debug texts
// to a monitor in another process, and to answer that monitor's dump requests.
//
// All on the engine's one thread:
//   EngineLink link([&](CircDumpCallback cb) { engine.Dump(cb); });  // connects at once
//   if (link.Wants(kind, protocol, atom)) verdict = link.Atom(record); // before each atom
//   link.StreamEnded(endRecord);                                     // at each stream's end
//   link.Debug(text);
//   watch link.Fd() and call link.Poll() when it is readable, and about once a second anyway
//   (that is when a missing monitor is looked for again).
//
// Atom waits for the monitor's verdict (0 run, 1 skip, 2 kill), answering dump requests while
// it waits, unless the verdict is certainly 0 (see below); a monitor that goes away ends the wait
// with 0 and leaves the engine unmonitored until one is there again. Nothing else ever waits for
// the monitor: frames queue in the link (at most kMaxUnsent bytes), and a monitor that takes none
// of them, or whose hello does not come, for kStallMs is dropped. Send is the same without the
// wait, for an engine that goes on with its other streams (and its program with its window) while
// one atom is held: the verdict comes to the handler of OnVerdict from Poll, or with 0 when the
// monitor goes away. Atoms whose answer is certainly 0 with nothing shown (atom trace off, and
// single step off or no stop open and no breakpoint on that atom) skip the round trip: the monitor
// keeps the engine told what it needs to see. With the atom trace on, such an atom's record goes
// over without a wait (Atom and Send give 0 at once), in one ordered stream with the debug texts.
#pragma once
#include "keldra/monitor.h"
#include "keldra/monitorlink/wire.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keldra::monitorlink {

struct EngineLinkOptions {
    std::string socketPath;       // empty: MonitorSocketPath()
    int retryMs = 1000;           // between attempts to reach a monitor
    bool fastPath = true;         // false: every atom goes over and waits (for comparison)
    bool traceWithoutWait = true; // false: traced atoms wait for their verdict (for comparison)
};

struct EngineLinkCounters {
    uint64_t attempts = 0;      // connections tried
    uint64_t attaches = 0;      // connections made
    uint64_t roundTrips = 0;    // atoms that went over and waited for a verdict
    uint64_t shown = 0;         // traced atoms that went over without a wait (answer 0)
    uint64_t showFrames = 0;    // the frames they went in (batches, and atoms too big for one)
    uint64_t skipped = 0;       // atoms the fast path answered
    uint64_t streamNotices = 0; // starts and ends sent only because the monitor lists streams
    uint64_t dumps = 0;         // dump requests answered
    uint64_t dumpRecords = 0;   // records handed over in them
    uint64_t dumpContinued = 0; // of those, records that wrap the ring's end (in two pieces)
};

class EngineLink {
  public:
    // Calls the callback once per captured record, oldest first (an engine's capture walk).
    using DumpSource = std::function<void(CircDumpCallback)>;

    explicit EngineLink(DumpSource dump = {}, EngineLinkOptions options = {});
    ~EngineLink();
    EngineLink(const EngineLink&) = delete;
    EngineLink& operator=(const EngineLink&) = delete;

    // A monitor is attached. Looks for one when it is due.
    bool Watching();
    // The monitor's hello has come: a monitor is there (the same without looking).
    bool Attached() const { return fd_ >= 0 && greeted_; }
    // The monitor must see this record (false: its answer is 0 and building it can be saved).
    // It is asked before every atom, so the common answer, "nothing to see", takes no call.
    bool Wants(uint32_t eventKind, uint16_t protocol, uint16_t atom, const AtomPlace& place = {}) {
        // With breakpoints on places alone, an atom elsewhere is as certain as with none.
        bool certain = skipAll_ || (placesOnly_ && !AtPlace(place));
        if (certain && ++ticks_ % kTicksPerLook != 0) {
            ++counters_.skipped;
            return false;
        }
        return Consider(eventKind, protocol, atom, place);
    }
    // Only the places' atoms are wanted (TakeUnwanted then counts the atoms elsewhere).
    bool PlacesOnly() const { return placesOnly_; }
    const uint32_t* Places() const { return needs_.places; }
    size_t PlaceCount() const { return places_; }
    // How many atoms from now on need no look at all (the quick path of Wants, none of them a
    // look at the socket), counted as skipped at once; 0 when the next one must be asked.
    uint32_t TakeUnwanted() {
        if (!skipAll_ && !placesOnly_) return 0;
        uint32_t n = kTicksPerLook - 1 - ticks_ % kTicksPerLook;
        ticks_ += n;
        counters_.skipped += n;
        return n;
    }
    // The monitor's verdict for the record, or 0 when it need not or cannot see it.
    uint32_t Atom(const AtomRecord& record);
    void StreamEnded(const AtomRecord& record); // an event kind 2 record; no verdict
    // The monitor wants each stream's start and end (StreamsAsked), and the count of the times
    // it began to: each live stream tells its start again at its next atom after that.
    bool StreamsAsked() const { return needsKnown_ && needs_.streams; }
    uint32_t StreamsEpoch() const { return streamsEpoch_; }
    // A stream's first atom (an atom record about to run): true when it went over as the
    // stream's start notice and runs at once; false when it is to be asked as any other atom.
    bool StreamStarted(const AtomRecord& record);
    // A stream already in a wait when the monitor began to list them (ATOM_EVENT_LIVE): shown
    // without a wait, and written at once.
    void StreamLive(const AtomRecord& record);
    void Debug(const char* text);

    // Without the wait: the ticket that the verdict will name, or 0 when the monitor need not or
    // cannot see the record (its answer is 0 now).
    uint32_t Send(const AtomRecord& record);
    using VerdictHandler = std::function<void(uint32_t ticket, uint32_t verdict)>;
    void OnVerdict(VerdictHandler handler) { onVerdict_ = std::move(handler); }
    size_t Open() const { return open_.size(); } // sent atoms whose verdict has not come
    // Debug texts and atoms sent without a wait that the monitor has not said it has shown.
    size_t Unshown() const { return unanswered_; }

    int Fd() const { return fd_; } // -1 while unmonitored
    void Poll(); // non-blocking: requests, needs, what waits to go, and the search for a monitor
    // Traced atoms sent without a wait, behind frames the monitor has not shown yet, gather into
    // one frame until it is full, another frame goes, the engine waits, or this is called (the
    // end of the engine's turn, and Poll): then it goes.
    void SendBatch();
    size_t Unsent() const; // bytes of frames that wait for the monitor to take them
    // The monitor falls behind: so many frames wait to go that a traced atom should wait for
    // room (its stream, not the engine) before it runs.
    bool Crowded() const { return Unsent() > kRoomForTrace; }

    const EngineLinkCounters& Counters() const { return counters_; }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kTicksPerLook = 16384; // atoms between two looks at the socket
    static constexpr size_t kMaxUnsent = 8 << 20;    // frames waiting to go, at most
    static constexpr size_t kRoomForTrace = 1 << 20; // beyond it traced atoms wait for room
    static constexpr size_t kWriteRun = 64 << 10;    // frames only shown gather up to this
    static constexpr int kQuietMs = 1;    // without a write, before a shown frame goes at once
    static constexpr int kStallMs = 5000; // without the monitor's hello, or taking nothing
    bool Consider(uint32_t eventKind, uint16_t protocol, uint16_t atom, const AtomPlace& place);
    // How an atom reaches the monitor: not at all (answer 0, nothing to see), shown without a
    // wait (answer 0, a trace line to see), or asked (the monitor's verdict counts).
    enum class Route { Skip, Show, Ask };
    Route RouteOf(uint32_t eventKind, uint16_t protocol, uint16_t atom,
                  const AtomPlace& place) const;
    bool AtPlace(const AtomPlace& place) const { // a breakpoint on a place holds it
        for (size_t i = 0; i < places_; ++i)
            if (needs_.places[2 * i] == place.stream && needs_.places[2 * i + 1] == place.offset)
                return true;
        return false;
    }
    void Recheck(); // skipAll_ from the state below
    // The monitor has asked for the trace: traced atoms may come in floods, and gather.
    bool Tracing() const { return needsKnown_ && needs_.trace && options_.traceWithoutWait; }
    bool Quiet() const; // a frame that is only shown may go at once
    void Tick();
    void TryConnect();
    void Disconnect();
    bool SendAll(const std::vector<uint8_t>& bytes); // written now; false when the monitor is gone
    bool Show(const uint8_t* bytes, size_t count);   // written now or with the run it joins
    bool Batch(const AtomRecord& record);            // into the batch; false when it did not go
    void CloseBatch();                               // the batch joins what waits to be written
    bool Queue(const uint8_t* bytes, size_t count);  // behind what waits; false when dropped
    void StartWaiting(); // the stall clock starts when something starts to wait
    bool Bounded();      // false (the monitor dropped) when more than kMaxUnsent waits
    void Flush();        // writes what the socket takes now
    bool CheckStall();   // false when the monitor was dropped for taking nothing
    bool ReadInto();     // what is there; false when the monitor is gone
    uint32_t SendAtom(const AtomRecord& record); // its ticket, or 0 when it did not go
    // Acts on one frame of the monitor; true when it is the verdict of `ticket` (then in verdict).
    bool Handle(const Frame& frame, uint32_t ticket, uint32_t& verdict);
    void HandleAll();
    uint32_t WaitVerdict(uint32_t ticket);
    void AwaitRoom(); // while Crowded, reading and writing (Atom's wait for a traced atom)
    void AnswerDump(uint32_t dump);
    static void DumpOne(const uint8_t* record, const uint8_t* continuation);

    DumpSource dump_;
    EngineLinkOptions options_;
    std::string path_;
    int fd_ = -1;
    FrameReader reader_;
    std::vector<uint8_t> out_; // frames waiting to go, from outAt_
    size_t outAt_ = 0;
    AtomBatchBuilder batch_;       // traced atoms that go together; they come after out_
    size_t gathered_ = 0;          // bytes put behind out_ since the last write
    std::vector<uint8_t> frame_;   // a debug text's frame, kept for the next
    Clock::time_point progress_{}; // the last hello, write, or start of a wait to write
    Clock::time_point written_{};  // the last write
    bool greeted_ = false;         // the monitor's hello has come
    bool needsKnown_ = false;      // and its needs
    Needs needs_;
    size_t places_ = 0;           // the places of needs_ in use, moved to its front
    uint16_t refusedVersion_ = 0; // the last monitor version refused, said once
    uint32_t unanswered_ = 0;     // debug texts and traced atoms the monitor has not shown yet
    std::vector<uint32_t> open_;  // tickets of Send whose verdict has not come
    bool skipAll_ = false;        // attached, told, nothing open: no atom needs to go over
    bool placesOnly_ = false;     // the same, but for atoms at the breakpoints' places
    VerdictHandler onVerdict_;
    uint32_t nextTicket_ = 0;
    uint32_t ticks_ = 0;
    uint32_t streamsEpoch_ = 0;
    Clock::time_point lastAttempt_{};
    uint32_t answering_ = 0;  // the dump being answered
    bool sendFailed_ = false; // while answering one
    EngineLinkCounters counters_;
};

} // namespace keldra::monitorlink
