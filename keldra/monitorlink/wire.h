// The frames of the monitor link, both ends. Every frame is an 8-byte header and a body:
//   length (4, the body's bytes, at most kMaxBody), type (2), flags (2, always 0),
// all little-endian, like every number inside the bodies. The layouts of the bodies are in
// README.md; the readers here check every size, offset and count before anything uses a body.
#pragma once
#include "keldra/monitor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldra::monitorlink {

// 3: batched atom records (AtomBatch); 4: atom records say where their atom comes from,
// and needs carry breakpoints on places.
constexpr uint16_t kVersion = 4;
constexpr size_t kHeaderBytes = 8;
constexpr size_t kMaxBody = 65536;

enum class FrameType : uint16_t {
    Hello = 1,       // both ends, first frame: magic, version, role, process id
    Needs = 2,       // monitor: what the engine must send (trace, single step, stop, breakpoints)
    Atom = 3,        // engine: ticket and the 136-byte record, pointers as offsets into the body
    Verdict = 4,     // monitor: ticket and the callback's result
    Debug = 5,       // engine: a debug text, without its zero
    DebugDone = 6,   // monitor: the oldest debug text not yet answered has been shown
    DumpRequest = 7, // monitor: dump id
    DumpRecord = 8,  // engine: dump id, record bytes, the record, then the continuation if any
    DumpEnd = 9,     // engine: dump id; the last record of that dump has gone
    AtomBatch = 10,  // engine: atoms without a ticket, each as its byte count and an Atom body
};

enum class Role : uint16_t { Engine = 1, Monitor = 2 };

struct Frame {
    FrameType type = FrameType::Hello;
    std::vector<uint8_t> body;
};

// Cuts a byte stream into frames. A header with a length above kMaxBody, an unknown type or
// flags other than 0 makes the stream malformed for good as soon as it has come (Feed is then
// false, even with whole frames before it); a frame is handed out only whole.
class FrameReader {
  public:
    bool Feed(const uint8_t* bytes, size_t count); // false once the stream is malformed
    bool Next(Frame& frame);                       // the next whole frame, if there is one
    bool Malformed() const { return malformed_; }
    size_t Buffered() const { return buffer_.size() - start_; }

  private:
    void Check();
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    size_t next_ = 0; // the next header not yet checked (it may lie beyond what has come)
    bool malformed_ = false;
};

// ---- Building frames (appended to out).
void AppendFrame(std::vector<uint8_t>& out, FrameType type, const uint8_t* body, size_t count);
void AppendHello(std::vector<uint8_t>& out, Role role, uint32_t process = 0);
void AppendWord(std::vector<uint8_t>& out, FrameType type, uint32_t value); // a 4-byte body

struct Needs {
    bool trace = true; // what the monitor asks before vexlo has said: everything
    bool singleStep = true;
    bool stopOpen = true;
    uint32_t pairs[16] = {}; // breakpoint pairs, protocol in the low word
    // Breakpoints on places: stream fingerprint and atom offset; fingerprint 0 is empty.
    uint32_t places[2 * MONITOR_PLACE_COUNT] = {};
    bool pairsUnused = false; // the pairs are no breakpoints (a monitor with places alone)
    bool operator==(const Needs&) const = default;
};
constexpr size_t kNeedsBody = 8 + 16 * 4 + MONITOR_PLACE_COUNT * 8;
void AppendNeeds(std::vector<uint8_t>& out, const Needs& needs);

// The record as the 136-byte layout followed by its argument, the register texts (each with its
// zero byte) and the register data. Register data and texts are cut, last
// register first, so that the body stays within kMaxBody.
void AppendAtom(std::vector<uint8_t>& out, uint32_t ticket, const AtomRecord& record);
// The same body without the header, appended to out. With argumentZero the argument is followed
// by a zero byte in the data area (as an AtomBatch entry carries it).
void AppendAtomBody(std::vector<uint8_t>& out, uint32_t ticket, const AtomRecord& record,
                    bool argumentZero = false);

// An AtomBatch body: count (4), then `count` entries, each its byte count (4) and the body of an
// Atom frame with ticket 0 whose argument is followed by a zero byte. The engine fills one with
// traced atoms that need no verdict, so that a burst costs a frame, not a frame an atom.
constexpr size_t kBatchHead = 4;      // the count
constexpr size_t kBatchEntryHead = 4; // an entry's byte count
class AtomBatchBuilder {
  public:
    // False when the record's entry does not fit the frame beside what it holds (an empty
    // builder takes any entry that fits a frame's body at all).
    bool Add(const AtomRecord& record);
    size_t Count() const { return count_; }
    size_t Bytes() const { return count_ ? frame_.size() : 0; } // as Take appends them
    // Appends the frame to out and starts afresh; nothing when it holds no atom.
    void Take(std::vector<uint8_t>& out);
    void Clear();

  private:
    std::vector<uint8_t> frame_; // header and body so far
    uint32_t count_ = 0;
};
void AppendVerdict(std::vector<uint8_t>& out, uint32_t ticket, uint32_t verdict);
void AppendDebug(std::vector<uint8_t>& out, std::string_view text);
// A dump record in the CircDumpRecord layout and its CircDumpContinuation (null: none), each of
// the size its count says; packet bytes beyond what a body holds are cut.
void AppendDumpRecord(std::vector<uint8_t>& out, uint32_t dump, const uint8_t* record,
                      const uint8_t* continuation);

// ---- Reading bodies. Each is false when the body is not exactly what its type allows.
bool ReadHello(const std::vector<uint8_t>& body, Role from, uint32_t* process = nullptr);
// The version a hello of the right size and magic speaks (0: not a hello at all), so that a peer
// of another version is refused with a reason rather than in silence.
uint16_t HelloVersion(const std::vector<uint8_t>& body);
// The reason, for the person, that a peer speaking `version` is refused.
std::string VersionRefusal(const char* peer, uint16_t version);
bool ReadWord(const std::vector<uint8_t>& body, uint32_t& value);
bool ReadNeeds(const std::vector<uint8_t>& body, Needs& needs);
bool ReadVerdict(const std::vector<uint8_t>& body, uint32_t& ticket, uint32_t& verdict);

// An atom as the monitor hands it on: the native record points into this object only (the
// argument into a copy with its zero byte behind, texts and data into the body), so it can
// neither be copied nor moved.
struct ReceivedAtom {
    ReceivedAtom() = default;
    ReceivedAtom(const ReceivedAtom&) = delete;
    ReceivedAtom& operator=(const ReceivedAtom&) = delete;
    uint32_t ticket = 0;
    AtomRecord record{};
    std::vector<uint8_t> argument;
    std::vector<uint8_t> body;
};
// Checks: register count at most 4; argument length 0 to 32767 and its bytes inside the data
// area; each counted register's data inside the data area and its text
// zero-terminated there. Registers beyond the count have null pointers.
bool ReadAtom(std::vector<uint8_t> body, ReceivedAtom& atom);

// An AtomBatch body, checked entry by entry as ReadAtom checks an Atom body, and each entry's
// ticket 0 and the zero byte behind its argument; the count at least 1 and the entries filling
// the body exactly. The records point into body, which must stay where it is while they are used.
bool ReadAtomBatch(const std::vector<uint8_t>& body, std::vector<AtomRecord>& atoms);

// A dump record whose record and continuation are exactly of the sizes their counts say.
struct ReceivedDumpRecord {
    uint32_t dump = 0;
    std::vector<uint8_t> record;
    std::vector<uint8_t> continuation; // empty: none
};
bool ReadDumpRecord(const std::vector<uint8_t>& body, ReceivedDumpRecord& out);

// The whole check of one frame from an engine, as the monitor applies it when the frame arrives:
// the hello first and only first (greeted: it has come), then frames an engine sends, each of
// them well formed.
bool EngineFrameValid(const Frame& frame, bool greeted);

// Little-endian access, also for tests that build frames by hand.
uint16_t Get16(const uint8_t* at);
uint32_t Get32(const uint8_t* at);
void Put16(uint8_t* at, uint16_t value);
void Put32(uint8_t* at, uint32_t value);

} // namespace keldra::monitorlink
