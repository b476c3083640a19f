// The monitor side: vexlo's registration listens on the link's socket; every engine that
// connects becomes a connection whose frames are checked as they arrive and handed to vexlo's
// callbacks from the w16 message loop, in the order each engine sent them.
//
// Nothing here blocks the message loop: the listener and every connection are watched with
// W16WatchFd on a hidden window of our own class, and all sockets are non-blocking. A callback
// may run a message loop of its own (a single-step wait), so frames of other engines, and further
// frames of the same one, are handed over nested inside it. The one wait is DIAGDUMPTOCALLER's:
// it must return with every record handed over, so it polls the engines' sockets itself, a few
// seconds at most per silent engine, and holds back everything else that arrives meanwhile.
#include "keldra/monitorlink/monitor_side.h"

#include "atoms/atomnumbers.h"
#include "keldra/monitor.h"
#include "keldra/monitorlink/endpoint.h"
#include "keldra/monitorlink/wire.h"
#include "w16/windows.h"

#include "keldra/ring.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace keldra::monitorlink {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWindowClass = "KeldraMonitorLink";
constexpr UINT kDrainMessage = WM_USER + 1;
constexpr UINT kFlushTimer = 1;
constexpr UINT kFlushEveryMs = 10;
constexpr UINT kHelloTimer = 2;
constexpr UINT kHelloCheckMs = 250;
constexpr UINT kListenTimer = 3;
constexpr UINT kListenRestMs = 100; // out of descriptors with no spare: the listener rests
constexpr size_t kMaxEngines = 64;  // engines whose hello has come
constexpr size_t kMaxGreeting = 64; // connections still in their hello; a new one pushes out
                                    // the oldest
constexpr int kHelloMs = 2000;      // from the connection to its hello, at most
constexpr size_t kReadPerStep = 256 * 1024; // read, then handed over before the next read
constexpr int kTurnMs = 16; // of reading and handing over one engine's frames, then the paint and
                            // the other sockets get their turn (the watch reports the rest again)
constexpr size_t kAckEvery = 64 * 1024; // of frames shown, then their answers go, so that an engine
                                        // waiting for room fills the socket while vexlo shows
constexpr int kAcceptPerTurn = 16;      // connections taken at once: a flood of them must not keep
                                        // the loop (and the clean-up of the gone ones) waiting
constexpr size_t kMaxQueued = 8 << 20;  // held back per engine, frames with their headers
constexpr size_t kMaxPending = 1 << 20; // unsent to an engine before it counts as gone
constexpr size_t kMaxOpenAtoms = 256;   // atoms of one engine waiting for their verdicts
constexpr int kMaxNestedAtoms = 64;     // atom callbacks in progress at once, all engines
constexpr int kDumpPatienceMs = 3000;   // from a dump request to that engine's end of it
constexpr size_t kMaxDumpBytes = kCaptureMaxBytes; // ring bytes one engine's dump may hand

// An AtomBatch as it waits to be handed over: its records point into its body, and it is shared
// with the callback of its atom that is being shown, which a nested turn may outlive.
struct Batch {
    std::vector<uint8_t> body;
    std::vector<AtomRecord> atoms;
    size_t next = 0; // the next atom to hand over
};

// A checked frame waiting for its turn; an Atom's body is in its record as it was read, an
// AtomBatch's in its batch.
struct Queued {
    Frame frame;
    std::unique_ptr<ReceivedAtom> atom;
    std::shared_ptr<Batch> batch;
    size_t Bytes() const {
        return kHeaderBytes + (atom    ? atom->body.size()
                               : batch ? batch->body.size()
                                       : frame.body.size());
    }
};

struct Connection {
    int fd = -1;
    UINT watch = 0;
    bool open = true;      // the socket is open
    bool finished = false; // gone, and its streams ended for vexlo
    bool greeted = false;  // its hello has arrived
    uint32_t engine = 0;   // the number vexlo's records name it by
    uint32_t process = 0;  // the process id its hello gave (else the socket's peer)
    Clock::time_point since = Clock::now();
    FrameReader reader;
    std::deque<Queued> queue;     // checked frames not yet handed over
    std::deque<Frame> dumpFrames; // the records and end of the dump in progress
    size_t queued = 0;            // bytes of both, headers included
    std::set<uint32_t> waiting;   // streams with an atom that has no verdict yet
    std::set<uint32_t> streams;   // streams vexlo has seen an atom of and not their end
    uint32_t dumpId = 0;          // the dump it is asked for, 0 for none
    size_t dumpBytes = 0;         // ring bytes handed in it so far
    size_t shownUnanswered = 0;   // bytes of frames shown since their answers last went
    bool dumpEnded = false;
    std::vector<uint8_t> out;
    size_t outAt = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

struct Monitor {
    const CallbackTable* table = nullptr;
    Listener listener;
    UINT listenWatch = 0;
    int spare = -1; // a descriptor held back for the moment they run out (see ShedConnection)
    bool listenResting = false;
    HWND window = 0;
    std::vector<ConnectionPtr> connections; // open ones and gone ones not yet finished
    bool dumping = false;
    uint32_t nextDump = 1;
    uint32_t nextEngine = 1;
    int atomDepth = 0; // atom callbacks in progress
    bool drainPosted = false;
    bool timer = false;
    bool helloTimer = false;
    bool releasing = false;
    std::string error;
    // The engine whose debug text or dump record is being handed over now (KeldraCallingEngine).
    uint32_t callingEngine = 0;
    uint32_t callingProcess = 0;
};

Monitor& The() {
    static Monitor monitor;
    return monitor;
}

// What vexlo last said it needs to see; it outlives a registration, as vexlo's state does.
Needs& CurrentNeeds() {
    static Needs needs;
    return needs;
}

void PostDrain() {
    Monitor& m = The();
    if (m.drainPosted || !m.window) return;
    m.drainPosted = PostMessage(m.window, kDrainMessage, 0, 0) != 0;
}

// The socket goes; what vexlo has not been handed yet is kept when the engine only went away
// (its last debug texts and end records), and dropped when it broke the protocol. Its streams
// are ended for vexlo once the kept frames are through (Deliver).
void Drop(const ConnectionPtr& c, bool keepQueue = false) {
    if (!c->open) return;
    c->open = false;
    if (c->watch) W16UnwatchFd(c->watch);
    c->watch = 0;
    close(c->fd);
    c->fd = -1;
    c->dumpFrames.clear();
    if (!keepQueue) c->queue.clear();
    c->queued = 0;
    c->out.clear();
    c->outAt = 0;
    PostDrain();
}

// Gone without a word to vexlo: the release.
void Discard(const ConnectionPtr& c) {
    Drop(c);
    c->finished = true;
    c->streams.clear();
    std::erase(The().connections, c);
}

void StartFlushTimer() {
    Monitor& m = The();
    if (!m.timer && m.window)
        m.timer = SetTimer(m.window, kFlushTimer, kFlushEveryMs, nullptr) != 0;
}

bool ReadAvailable(const ConnectionPtr& c, size_t limit = kReadPerStep);

void Flush(const ConnectionPtr& c) {
    while (c->open && c->outAt < c->out.size()) {
        ptrdiff_t n = WriteSome(c->fd, c->out.data() + c->outAt, c->out.size() - c->outAt);
        if (n < 0) {
            // The engine has gone (a kessa that wrote its last frames and ended, perhaps before
            // it was even accepted): what it sent is still in the socket and is shown.
            ReadAvailable(c, SIZE_MAX);
            return Drop(c, true);
        }
        if (n == 0) return StartFlushTimer();
        c->outAt += (size_t)n;
    }
    c->out.clear();
    c->outAt = 0;
}

void Send(const ConnectionPtr& c, const std::vector<uint8_t>& bytes) {
    if (!c->open) return;
    c->out.insert(c->out.end(), bytes.begin(), bytes.end());
    if (c->out.size() - c->outAt > kMaxPending) return Drop(c); // it reads nothing any more
    Flush(c);
}

size_t Greeted() {
    size_t n = 0;
    for (const ConnectionPtr& c : The().connections)
        n += c->open && c->greeted;
    return n;
}

// An atom may come only when no atom of its stream waits for a verdict, and only so many may
// wait at once; an end record waits for nothing.
bool AtomMayCome(const ConnectionPtr& c, const ReceivedAtom& atom) {
    if (atom.record.eventKind == ATOM_EVENT_STREAM_END) return true;
    if (atom.ticket == 0) return true; // only to be shown: it waits for nothing
    if (c->waiting.size() >= kMaxOpenAtoms) return false;
    return c->waiting.insert(atom.record.streamId).second;
}

// A dump frame is kept only while it answers the request in progress; late answers to one
// that was given up, and anything after the end, go at once.
bool TakeDumpFrame(const ConnectionPtr& c, Frame& frame) {
    if (!The().dumping || !c->dumpId || c->dumpEnded || Get32(frame.body.data()) != c->dumpId)
        return true;
    if (frame.type == FrameType::DumpEnd) {
        c->dumpEnded = true;
    } else {
        ReceivedDumpRecord record;
        ReadDumpRecord(frame.body, record); // checked as it arrived
        size_t rest = record.continuation.size();
        c->dumpBytes += record.record.size() + (rest ? rest - CIRCDUMP_CONTINUATION_DATA : 0);
        if (c->dumpBytes > kMaxDumpBytes) return false; // more than any ring holds
    }
    c->queued += kHeaderBytes + frame.body.size();
    c->dumpFrames.push_back(std::move(frame));
    return true;
}

// An engine of another release is told apart from a broken one: the person reads why in the
// log, as a debug text of the monitor's own (the connection is dropped all the same).
void RefuseOtherVersion(const ConnectionPtr& c, const Frame& frame) {
    uint16_t version = HelloVersion(frame.body);
    if (version == 0 || version == kVersion) return;
    std::string text =
        "keldra: " +
        VersionRefusal(("the engine of process " + std::to_string(PeerProcess(c->fd))).c_str(),
                       version) +
        "\r\n";
    if (const CallbackTable* table = The().table; table && table->debugMessage)
        table->debugMessage(0, text.c_str());
}

// Checks one frame as it arrives and acts on it; false when it breaks the protocol. The records
// of atoms and batches are read here once, and handed over from what this reading made.
bool Arrived(const ConnectionPtr& c, Frame& frame) {
    Queued queued;
    if (frame.type == FrameType::Atom) {
        queued.atom = std::make_unique<ReceivedAtom>();
        if (!c->greeted || !ReadAtom(std::move(frame.body), *queued.atom)) return false;
    } else if (frame.type == FrameType::AtomBatch) {
        queued.batch = std::make_shared<Batch>();
        queued.batch->body = std::move(frame.body);
        if (!c->greeted || !ReadAtomBatch(queued.batch->body, queued.batch->atoms)) return false;
    } else if (!EngineFrameValid(frame, c->greeted)) {
        return false;
    }
    switch (frame.type) {
    case FrameType::Hello:
        c->greeted = true;
        if (!ReadHello(frame.body, Role::Engine, &c->process)) return false;
        if (!c->process) c->process = PeerProcess(c->fd);
        return Greeted() <= kMaxEngines;
    case FrameType::DumpRecord:
    case FrameType::DumpEnd:
        return TakeDumpFrame(c, frame) && c->queued <= kMaxQueued;
    case FrameType::Atom:
        if (!AtomMayCome(c, *queued.atom)) return false;
        break;
    default:
        break;
    }
    queued.frame = std::move(frame);
    // Counted with its header, so that empty frames count too.
    c->queued += queued.Bytes();
    c->queue.push_back(std::move(queued));
    return c->queued <= kMaxQueued;
}

// Takes what the socket holds, up to `limit` bytes, and checks each whole frame; a malformed
// one or a flood drops the connection with what it sent, the end of the stream keeps what came
// before it. True when it took something and the connection is open.
bool ReadAvailable(const ConnectionPtr& c, size_t limit) {
    uint8_t bytes[16384];
    size_t taken = 0;
    while (c->open && taken < limit) {
        ptrdiff_t n = ReadSome(c->fd, bytes, sizeof bytes);
        if (n == -1) break;
        if (n <= 0) {
            Drop(c, true);
            return false;
        }
        if (!c->reader.Feed(bytes, (size_t)n)) {
            Drop(c);
            return false;
        }
        taken += (size_t)n;
        Frame frame;
        while (c->reader.Next(frame)) {
            if (!c->greeted && frame.type == FrameType::Hello) RefuseOtherVersion(c, frame);
            if (!Arrived(c, frame)) {
                Drop(c);
                return false;
            }
        }
    }
    return c->open && taken > 0;
}

Queued TakeFront(const ConnectionPtr& c) {
    Queued front = std::move(c->queue.front());
    c->queue.pop_front();
    if (c->open) c->queued -= front.Bytes();
    return front;
}

uint32_t CallAtom(AtomRecord& record) {
    const CallbackTable* table = The().table;
    if (!table || !table->atom) return ATOM_VERDICT_RUN;
    ++The().atomDepth;
    uint32_t verdict = table->atom(&record);
    // Atoms held back while the callbacks were nested too deep may come now.
    if (--The().atomDepth + 1 >= kMaxNestedAtoms) PostDrain();
    return verdict;
}

// The end of a turn's frames, or a callback that may hold this engine's atom in a loop of its own:
// the acknowledgements queued so far go out.
void SendQueued(const ConnectionPtr& c) {
    if (!c->open) return;
    c->shownUnanswered = 0;
    if (c->out.size() - c->outAt > kMaxPending) return Drop(c); // it reads nothing any more
    Flush(c);
}

// Shown: a debug text, an atom that came without a ticket, or a batch, of `bytes`. Sent with the
// step's others, or once kAckEvery bytes have been shown.
void Acknowledge(const ConnectionPtr& c, size_t bytes) {
    if (!c->open) return;
    AppendFrame(c->out, FrameType::DebugDone, nullptr, 0);
    c->shownUnanswered += bytes;
    if (c->shownUnanswered >= kAckEvery) SendQueued(c);
}

// Names the record's engine and keeps count of the streams vexlo has seen; true for an end.
bool NoteStream(const ConnectionPtr& c, AtomRecord& record) {
    record.engine = c->engine;
    record.engineProcess = c->process;
    bool end = record.eventKind == ATOM_EVENT_STREAM_END;
    if (end)
        c->streams.erase(record.streamId);
    else
        c->streams.insert(record.streamId);
    return end;
}

// Sent without a wait: the atom runs whatever vexlo answers, so vexlo only shows it.
void ShowAtom(const ConnectionPtr& c, AtomRecord& record) {
    // A waiting stream's notice keeps its kind: no atom of it runs.
    if (!NoteStream(c, record) && record.eventKind != ATOM_EVENT_LIVE)
        record.eventKind = ATOM_EVENT_RAN;
    CallAtom(record);
}

void DeliverAtom(const ConnectionPtr& c, ReceivedAtom& atom) {
    AtomRecord& record = atom.record;
    if (atom.ticket == 0) {
        ShowAtom(c, record);
        return Acknowledge(c, atom.body.size());
    }
    bool end = NoteStream(c, record);
    SendQueued(c);
    uint32_t verdict = CallAtom(record);
    if (!end) c->waiting.erase(record.streamId);
    // The engine may have gone while vexlo held the atom; then the verdict goes nowhere.
    std::vector<uint8_t> out;
    AppendVerdict(out, atom.ticket, verdict);
    Send(c, out);
}

// Names the engine of a callback for as long as it runs; a nested one names its own and the
// outer one's comes back after it.
struct CallingEngine {
    uint32_t engine, process;
    explicit CallingEngine(const ConnectionPtr& c)
        : engine(The().callingEngine), process(The().callingProcess) {
        The().callingEngine = c->engine;
        The().callingProcess = c->process;
    }
    ~CallingEngine() {
        The().callingEngine = engine;
        The().callingProcess = process;
    }
};

// The text with a zero byte behind it, in the frame that is this call's own.
void DeliverDebug(const ConnectionPtr& c, Frame& frame) {
    frame.body.push_back(0);
    if (const CallbackTable* table = The().table; table && table->debugMessage) {
        CallingEngine calling(c);
        table->debugMessage(0, reinterpret_cast<const char*>(frame.body.data()));
    }
    Acknowledge(c, frame.body.size());
}

// The engine has gone: each stream of it that vexlo has seen and not seen end ends now, as if
// its end record had come, so that a stop on it closes as it does at a stream's end.
void Finish(const ConnectionPtr& c) {
    if (c->finished) return;
    c->finished = true;
    std::erase(The().connections, c);
    std::set<uint32_t> streams;
    streams.swap(c->streams);
    static const uint8_t kGone[2] = {ATOM_END_ENGINE_GONE, 0};
    for (uint32_t stream : streams) {
        AtomRecord end{};
        end.eventKind = ATOM_EVENT_STREAM_END;
        end.protocol = ATOM_STRM_DONE_PROTOCOL; // the end record's atom, as the engine sends it
        end.atom = ATOM_STRM_DONE_ATOM;
        end.argument = kGone;
        end.argumentLength = 1;
        end.streamId = stream;
        end.engine = c->engine;
        end.engineProcess = c->process;
        CallAtom(end);
    }
}

// Hands the engine's frames to vexlo in order, while no dump holds them back. A callback may
// nest another Deliver of this or another connection; each takes the next frame in turn. Past
// a depth of nested atom callbacks, atoms wait in their queue until the callbacks return.
void Deliver(const ConnectionPtr& c) {
    Monitor& m = The();
    while (!m.dumping && !c->queue.empty() && !c->finished) {
        FrameType type = c->queue.front().frame.type;
        if ((type == FrameType::Atom || type == FrameType::AtomBatch) &&
            m.atomDepth >= kMaxNestedAtoms)
            return;
        if (type == FrameType::AtomBatch) {
            // One atom at a time, the batch staying in front until its last one is taken, so
            // that a nested turn goes on with the next atom, not with the frame behind.
            std::shared_ptr<Batch> batch = c->queue.front().batch;
            AtomRecord record = batch->atoms[batch->next++];
            bool last = batch->next == batch->atoms.size();
            if (last) TakeFront(c);
            if (!c->queue.empty()) PostDrain();
            ShowAtom(c, record);
            if (last) Acknowledge(c, batch->body.size()); // the whole batch has been shown
            continue;
        }
        Queued front = TakeFront(c);
        // The callback may hold this frame in a loop of its own; the frames behind it that
        // have arrived already come to that loop by the drain message, since their socket
        // will say nothing more about them.
        if (!c->queue.empty()) PostDrain();
        if (front.atom)
            DeliverAtom(c, *front.atom);
        else if (front.frame.type == FrameType::Debug)
            DeliverDebug(c, front.frame);
    }
    SendQueued(c);
    if (!c->open && c->queue.empty() && !m.dumping) Finish(c);
}

void DeliverAll() {
    std::vector<ConnectionPtr> connections = The().connections;
    for (const ConnectionPtr& c : connections)
        Deliver(c);
}

void StartHelloTimer() {
    Monitor& m = The();
    if (!m.helloTimer && m.window)
        m.helloTimer = SetTimer(m.window, kHelloTimer, kHelloCheckMs, nullptr) != 0;
}

// Connections whose hello is late are closed; the timer stops when none is left waiting.
void ExpireHellos() {
    Monitor& m = The();
    auto now = Clock::now();
    bool waiting = false;
    std::vector<ConnectionPtr> connections = m.connections;
    for (const ConnectionPtr& c : connections) {
        if (!c->open || c->greeted) continue;
        if (now - c->since >= std::chrono::milliseconds(kHelloMs))
            Drop(c);
        else
            waiting = true;
    }
    if (!waiting && m.helloTimer) {
        KillTimer(m.window, kHelloTimer);
        m.helloTimer = false;
    }
}

// Makes room for one more connection in its hello by closing the oldest one still in it.
void MakeRoomToGreet() {
    ConnectionPtr oldest;
    size_t greeting = 0;
    for (const ConnectionPtr& c : The().connections) {
        if (!c->open || c->greeted) continue;
        ++greeting;
        if (!oldest) oldest = c;
    }
    if (greeting >= kMaxGreeting) Drop(oldest);
}

void RestListener() {
    Monitor& m = The();
    if (m.listenWatch) W16UnwatchFd(m.listenWatch);
    m.listenWatch = 0;
    m.listenResting = SetTimer(m.window, kListenTimer, kListenRestMs, nullptr) != 0;
    if (!m.listenResting) m.listenWatch = W16WatchFd(m.window, m.listener.fd); // never deaf
}

void WakeListener() {
    Monitor& m = The();
    KillTimer(m.window, kListenTimer);
    m.listenResting = false;
    if (!m.listenWatch) m.listenWatch = W16WatchFd(m.window, m.listener.fd);
}

// The process has no descriptor left for a connection that waits (ulimit -n): it would keep
// the listener ready and the loop spinning. It is taken with the spare descriptor and closed
// at once (its engine tries again later); without a spare the listener rests for a moment.
// Both end once descriptors are free again. True when one was taken and closed: there may be
// more.
bool ShedConnection() {
    Monitor& m = The();
    int fd = -1;
    if (m.spare >= 0) {
        close(m.spare);
        fd = AcceptFrom(m.listener.fd);
        bool none = fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (fd >= 0) close(fd);
        m.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (none) return false; // nobody was waiting after all
    }
    if (fd < 0) RestListener();
    return fd >= 0;
}

void Accept() {
    Monitor& m = The();
    for (int turn = 0; turn < kAcceptPerTurn; turn++) {
        int fd = AcceptFrom(m.listener.fd);
        if (fd < 0) {
            if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                ShedConnection())
                continue;
            return;
        }
        if (!PeerIsThisUser(fd)) {
            close(fd);
            continue;
        }
        MakeRoomToGreet();
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->watch = W16WatchFd(m.window, fd);
        if (!c->watch) {
            close(fd);
            continue;
        }
        // Numbers go round after 2^32 connections: never to one a connection still holds.
        auto held = [&](uint32_t engine) {
            return std::any_of(m.connections.begin(), m.connections.end(),
                               [&](const ConnectionPtr& other) { return other->engine == engine; });
        };
        do {
            c->engine = m.nextEngine++;
            if (!m.nextEngine) m.nextEngine = 1;
        } while (held(c->engine));
        m.connections.push_back(c);
        StartHelloTimer();
        std::vector<uint8_t> out;
        AppendHello(out, Role::Monitor, (uint32_t)getpid());
        AppendNeeds(out, CurrentNeeds());
        Send(c, out);
    }
}

void FlushAll() {
    Monitor& m = The();
    std::vector<ConnectionPtr> connections = m.connections;
    for (const ConnectionPtr& c : connections)
        Flush(c);
    bool pending = false;
    for (const ConnectionPtr& c : m.connections)
        pending |= c->outAt < c->out.size();
    if (!pending && m.timer) {
        KillTimer(m.window, kFlushTimer);
        m.timer = false;
    }
}

void TearDown(bool destroyWindow) {
    Monitor& m = The();
    m.releasing = true;
    std::vector<ConnectionPtr> connections = m.connections;
    for (const ConnectionPtr& c : connections)
        Discard(c);
    if (m.listenWatch) W16UnwatchFd(m.listenWatch);
    CloseListener(m.listener);
    if (m.spare >= 0) close(m.spare);
    m.spare = -1;
    if (IsWindow(m.window)) {
        if (m.timer) KillTimer(m.window, kFlushTimer);
        if (m.helloTimer) KillTimer(m.window, kHelloTimer);
        if (m.listenResting) KillTimer(m.window, kListenTimer);
    }
    m.listenResting = false;
    if (destroyWindow && IsWindow(m.window)) DestroyWindow(m.window);
    m.table = nullptr;
    m.listenWatch = 0;
    m.window = 0;
    m.timer = false;
    m.helloTimer = false;
    m.drainPosted = false;
    m.releasing = false;
}

LRESULT LinkWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Monitor& m = The();
    switch (message) {
    case WM_W16_FDREADY: {
        if (wParam == m.listenWatch) {
            Accept();
            return 0;
        }
        for (const ConnectionPtr& c : m.connections) {
            if (c->watch != wParam) continue;
            ConnectionPtr held = c; // the list may change under the callbacks
            // What is ready is handed over in this one turn, step by step while more comes and
            // the turn has time; the paint comes after it. A step is read only once the last
            // one has been handed over, so a turn never piles up frames.
            auto until = Clock::now() + std::chrono::milliseconds(kTurnMs);
            while (held->open) {
                bool taken = ReadAvailable(held);
                Deliver(held);
                if (!taken || !held->queue.empty() || Clock::now() >= until) break;
            }
            return 0;
        }
        return 0;
    }
    case kDrainMessage:
        m.drainPosted = false;
        DeliverAll();
        return 0;
    case WM_TIMER:
        if (wParam == kHelloTimer)
            ExpireHellos();
        else if (wParam == kListenTimer)
            WakeListener();
        else
            FlushAll();
        return 0;
    case WM_DESTROY:
        // Destroyed by somebody else (the system going down): the link goes with it.
        if (!m.releasing && hwnd == m.window) {
            m.window = 0;
            TearDown(false);
        }
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

bool OpenLink() {
    Monitor& m = The();
    WNDCLASS wc{};
    wc.lpfnWndProc = LinkWindowProc;
    wc.lpszClassName = kWindowClass;
    RegisterClass(&wc); // fails harmlessly when it is there already
    m.error.clear();
    if (!Listen(MonitorSocketPath(), m.listener, m.error)) return false;
    m.window = CreateWindow(kWindowClass, "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (m.window) m.listenWatch = W16WatchFd(m.window, m.listener.fd);
    m.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (!m.listenWatch) {
        m.error = "no window to watch the socket from";
        TearDown(true);
        return false;
    }
    return true;
}

int MillisUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : (int)left.count();
}

// Waits up to `wait` ms for any engine of the dump that still owes its end, and reads what
// comes; the others' answers are kept for their turn.
void AwaitDumpFrames(const std::vector<ConnectionPtr>& engines, int wait) {
    std::vector<pollfd> fds;
    std::vector<ConnectionPtr> polled;
    for (const ConnectionPtr& c : engines) {
        if (!c->open || c->dumpEnded) continue;
        fds.push_back({c->fd, (short)(POLLIN | (c->outAt < c->out.size() ? POLLOUT : 0)), 0});
        polled.push_back(c);
    }
    if (fds.empty() || poll(fds.data(), fds.size(), wait) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents & POLLOUT) Flush(polled[i]);
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable(polled[i]);
    }
}

// One engine's part of a dump: its records, in its order, until its end or the deadline.
void DumpEngine(const ConnectionPtr& c, const std::vector<ConnectionPtr>& engines,
                Clock::time_point deadline, CircDumpCallback callback) {
    while (c->open) {
        if (!c->dumpFrames.empty()) {
            Frame frame = std::move(c->dumpFrames.front());
            c->dumpFrames.pop_front();
            c->queued -= kHeaderBytes + frame.body.size();
            if (frame.type == FrameType::DumpEnd) return;
            ReceivedDumpRecord record;
            if (!ReadDumpRecord(frame.body, record)) return Drop(c);
            CallingEngine calling(c);
            callback(record.record.data(),
                     record.continuation.empty() ? nullptr : record.continuation.data());
            continue;
        }
        int wait = MillisUntil(deadline);
        if (wait == 0) return; // too late; the dump goes on without the rest of it
        AwaitDumpFrames(engines, wait);
    }
}

} // namespace

size_t AttachedEngines() {
    return Greeted();
}

std::string ListeningPath() {
    return The().listener.path;
}
std::string RegistrationError() {
    return The().error;
}
uint32_t NextDumpId() {
    return The().nextDump;
}

} // namespace keldra::monitorlink

using namespace keldra::monitorlink;

uint16_t KeldraRegisterMonitor(const CallbackTable* table) {
    Monitor& m = The();
    if (!table) {
        m.error = "no callback table";
        return 0;
    }
    if (m.listener.fd >= 0 && !IsWindow(m.window)) TearDown(false); // the system was reset
    if (m.listener.fd < 0 && !OpenLink()) {
        std::fprintf(stderr, "keldra: no monitor link: %s\n", m.error.c_str());
        return 0;
    }
    m.table = table;
    return 1;
}

void KeldraReleaseMonitor(void) {
    TearDown(true);
}

void KeldraCallingEngine(uint32_t* engine, uint32_t* process) {
    if (engine) *engine = The().callingEngine;
    if (process) *process = The().callingProcess;
}

const char* KeldraMonitorError(void) {
    return The().error.c_str();
}

// Every engine is asked at once and has the same deadline; the records are handed over engine
// by engine, each in its own order.
void DIAGDUMPTOCALLER(CircDumpCallback callback) {
    Monitor& m = The();
    if (!callback || m.dumping) return;
    m.dumping = true;
    std::vector<ConnectionPtr> engines;
    for (const ConnectionPtr& c : std::vector<ConnectionPtr>(m.connections)) {
        if (!c->open || !c->greeted) continue;
        c->dumpId = m.nextDump++;
        if (!m.nextDump) m.nextDump = 1;
        c->dumpBytes = 0;
        c->dumpEnded = false;
        std::vector<uint8_t> out;
        AppendWord(out, FrameType::DumpRequest, c->dumpId);
        Send(c, out);
        engines.push_back(c);
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(kDumpPatienceMs);
    for (const ConnectionPtr& c : engines)
        DumpEngine(c, engines, deadline, callback);
    for (const ConnectionPtr& c : engines) {
        for (const Frame& f : c->dumpFrames)
            if (c->open) c->queued -= kHeaderBytes + f.body.size();
        c->dumpFrames.clear();
        c->dumpId = 0;
    }
    m.dumping = false;
    PostDrain(); // what arrived meanwhile
}

namespace {
void TellNeeds(const Needs& needs) {
    if (needs == CurrentNeeds()) return;
    CurrentNeeds() = needs;
    std::vector<uint8_t> out;
    AppendNeeds(out, needs);
    std::vector<ConnectionPtr> connections = The().connections;
    for (const ConnectionPtr& c : connections)
        Send(c, out);
}
} // namespace

void KeldraMonitorNeeds(uint16_t trace, uint16_t singleStep, uint16_t stopOpen,
                        const uint32_t pairs[16]) {
    Needs needs;
    needs.trace = trace != 0;
    needs.singleStep = singleStep != 0;
    needs.stopOpen = stopOpen != 0;
    for (int i = 0; i < 16; ++i)
        needs.pairs[i] = pairs ? pairs[i] : 0;
    std::copy(std::begin(CurrentNeeds().places), std::end(CurrentNeeds().places), needs.places);
    needs.pairsUnused = CurrentNeeds().pairsUnused;
    needs.streams = CurrentNeeds().streams;
    TellNeeds(needs);
}

void KeldraMonitorPlaces(const uint32_t places[2 * MONITOR_PLACE_COUNT], uint16_t pairsUnused) {
    Needs needs = CurrentNeeds();
    needs.pairsUnused = pairsUnused != 0;
    for (int i = 0; i < 2 * MONITOR_PLACE_COUNT; ++i)
        needs.places[i] = places ? places[i] : 0;
    TellNeeds(needs);
}

void KeldraMonitorStreams(uint16_t streams) {
    Needs needs = CurrentNeeds();
    needs.streams = streams != 0;
    TellNeeds(needs);
}
