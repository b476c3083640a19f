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
#include "keldra/monitor.h"
#include "keldra/monitorlink/endpoint.h"
#include "keldra/monitorlink/wire.h"
#include "w16/windows.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace keldra::monitorlink {

namespace {

constexpr const char* kWindowClass = "KeldraMonitorLink";
constexpr UINT kDrainMessage = WM_USER + 1;
constexpr UINT kFlushTimer = 1;
constexpr UINT kFlushEveryMs = 10;
constexpr size_t kMaxEngines = 64;
constexpr size_t kReadPerTurn = 256 * 1024; // then other sockets get their turn (the watch
                                            // reports the rest again)
constexpr size_t kReadPerPiece = 16384;     // read, then handed over, within a turn
// A turn that has handed over frames this long ends, so that the window repaints and menu
// commands are carried out while an engine sends faster than vexlo shows.
constexpr auto kTurnBudget = std::chrono::milliseconds(40);
constexpr size_t kMaxQueued = 8 << 20;  // held back per engine before it counts as a flood
constexpr size_t kMaxPending = 1 << 20; // unsent to an engine before it counts as gone
constexpr int kDumpPatienceMs = 3000;   // silence of one engine that ends its part of a dump

struct Connection {
    int fd = -1;
    UINT watch = 0;
    bool open = true;
    bool greeted = false; // its hello has arrived
    FrameReader reader;
    std::deque<Frame> queue; // checked frames not yet handed over
    size_t queued = 0;       // their body bytes
    std::vector<uint8_t> out;
    size_t outAt = 0;
};
using ConnectionPtr = std::shared_ptr<Connection>;

struct Monitor {
    const CallbackTable* table = nullptr;
    Listener listener;
    UINT listenWatch = 0;
    HWND window = 0;
    std::vector<ConnectionPtr> connections;
    bool dumping = false;
    uint32_t nextDump = 1;
    bool drainPosted = false;
    bool timer = false;
    bool releasing = false;
    std::string error;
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

void Close(const ConnectionPtr& c) {
    if (!c->open) return;
    c->open = false;
    if (c->watch) W16UnwatchFd(c->watch);
    close(c->fd);
    c->queue.clear();
    c->queued = 0;
    c->out.clear();
    std::erase(The().connections, c);
}

void StartFlushTimer() {
    Monitor& m = The();
    if (!m.timer && m.window)
        m.timer = SetTimer(m.window, kFlushTimer, kFlushEveryMs, nullptr) != 0;
}

void Flush(const ConnectionPtr& c) {
    while (c->open && c->outAt < c->out.size()) {
        ptrdiff_t n = WriteSome(c->fd, c->out.data() + c->outAt, c->out.size() - c->outAt);
        if (n < 0) return Close(c);
        if (n == 0) return StartFlushTimer();
        c->outAt += (size_t)n;
    }
    c->out.clear();
    c->outAt = 0;
}

void Send(const ConnectionPtr& c, const std::vector<uint8_t>& bytes) {
    if (!c->open) return;
    c->out.insert(c->out.end(), bytes.begin(), bytes.end());
    if (c->out.size() - c->outAt > kMaxPending) return Close(c); // it reads nothing any more
    Flush(c);
}

void PostDrain() {
    Monitor& m = The();
    if (m.drainPosted || !m.window) return;
    m.drainPosted = PostMessage(m.window, kDrainMessage, 0, 0) != 0;
}

// Takes what the socket holds, up to `most` bytes, and checks each whole frame; a malformed one,
// the end of the stream or a flood closes the connection. Result: the bytes taken.
size_t ReadAvailable(const ConnectionPtr& c, size_t most = kReadPerTurn) {
    uint8_t bytes[kReadPerPiece];
    size_t taken = 0;
    while (c->open && taken < most) {
        ptrdiff_t n = ReadSome(c->fd, bytes, sizeof bytes);
        if (n == -1) return taken;
        if (n <= 0 || !c->reader.Feed(bytes, (size_t)n)) {
            Close(c); // the end of the stream, or a malformed one
            return taken;
        }
        taken += (size_t)n;
        Frame frame;
        while (c->reader.Next(frame)) {
            if (!EngineFrameValid(frame, c->greeted)) {
                Close(c);
                return taken;
            }
            if (frame.type == FrameType::Hello) {
                c->greeted = true;
                continue;
            }
            c->queued += frame.body.size();
            c->queue.push_back(std::move(frame));
            if (c->queued > kMaxQueued) {
                Close(c);
                return taken;
            }
        }
    }
    return taken;
}

Frame TakeFront(const ConnectionPtr& c) {
    Frame frame = std::move(c->queue.front());
    c->queue.pop_front();
    c->queued -= frame.body.size();
    return frame;
}

// The end of a turn's frames, or a callback that may hold this engine's atom in a loop of its own:
// the acknowledgements queued so far go out.
void SendQueued(const ConnectionPtr& c) {
    if (c->out.size() - c->outAt > kMaxPending) return Close(c); // it reads nothing any more
    Flush(c);
}

void Acknowledge(const ConnectionPtr& c) {
    if (!c->open) return;
    AppendFrame(c->out, FrameType::DebugDone, nullptr, 0);
}

void DeliverAtom(const ConnectionPtr& c, Frame& frame) {
    ReceivedAtom atom;
    if (!ReadAtom(std::move(frame.body), atom)) return Close(c);
    const CallbackTable* table = The().table;
    if (atom.ticket == 0) {
        // Sent without a wait: the atom runs whatever vexlo answers, so vexlo only shows it.
        if (atom.record.eventKind != ATOM_EVENT_STREAM_END) atom.record.eventKind = ATOM_EVENT_RAN;
        if (table && table->atom) table->atom(&atom.record);
        return Acknowledge(c);
    }
    SendQueued(c);
    uint32_t verdict = ATOM_VERDICT_RUN;
    if (table && table->atom) verdict = table->atom(&atom.record);
    // The engine may have gone while vexlo held the atom; then the verdict goes nowhere.
    std::vector<uint8_t> out;
    AppendVerdict(out, atom.ticket, verdict);
    Send(c, out);
}

void DeliverDebug(const ConnectionPtr& c, const Frame& frame) {
    std::string text(frame.body.begin(), frame.body.end());
    if (const CallbackTable* table = The().table; table && table->debugMessage)
        table->debugMessage(0, text.c_str());
    Acknowledge(c);
}

// Hands the engine's frames to vexlo in order, while no dump holds them back. A callback may
// nest another Deliver of this or another connection; each takes the next frame in turn.
void Deliver(const ConnectionPtr& c) {
    while (c->open && !The().dumping && !c->queue.empty()) {
        Frame frame = TakeFront(c);
        // The callback may hold this frame in a loop of its own; the frames behind it that
        // have arrived already come to that loop by the drain message, since their socket
        // will say nothing more about them.
        if (!c->queue.empty()) PostDrain();
        if (frame.type == FrameType::Atom)
            DeliverAtom(c, frame);
        else if (frame.type == FrameType::Debug)
            DeliverDebug(c, frame);
        // Dump frames outside a dump are late answers to one that gave up waiting.
    }
    if (c->open) SendQueued(c);
}

void DeliverAll() {
    std::vector<ConnectionPtr> connections = The().connections;
    for (const ConnectionPtr& c : connections)
        Deliver(c);
}

void Accept() {
    Monitor& m = The();
    for (;;) {
        int fd = AcceptFrom(m.listener.fd);
        if (fd < 0) return;
        if (!PeerIsThisUser(fd) || m.connections.size() >= kMaxEngines) {
            close(fd);
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->watch = W16WatchFd(m.window, fd);
        if (!c->watch) {
            close(fd);
            continue;
        }
        m.connections.push_back(c);
        std::vector<uint8_t> out;
        AppendHello(out, Role::Monitor);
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
        Close(c);
    if (m.listenWatch) W16UnwatchFd(m.listenWatch);
    CloseListener(m.listener);
    if (m.timer && IsWindow(m.window)) KillTimer(m.window, kFlushTimer);
    if (destroyWindow && IsWindow(m.window)) DestroyWindow(m.window);
    m.table = nullptr;
    m.listenWatch = 0;
    m.window = 0;
    m.timer = false;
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
            // Piece by piece: everything that is ready is handed over in this one turn, and
            // the turn ends (a paint comes next) at its size or time limit.
            auto until = std::chrono::steady_clock::now() + kTurnBudget;
            for (size_t taken = 0; held->open && taken < kReadPerTurn;) {
                size_t piece = ReadAvailable(held, kReadPerPiece);
                Deliver(held);
                taken += piece;
                if (piece < kReadPerPiece || std::chrono::steady_clock::now() >= until) break;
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
    if (!m.listenWatch) {
        m.error = "no window to watch the socket from";
        TearDown(true);
        return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

int MillisUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : (int)left.count();
}

// The queued frame that belongs to this dump, skipping (and dropping) answers to older ones.
bool TakeDumpFrame(const ConnectionPtr& c, uint32_t dump, Frame& frame) {
    for (auto it = c->queue.begin(); it != c->queue.end();) {
        if (it->type != FrameType::DumpRecord && it->type != FrameType::DumpEnd) {
            ++it;
            continue;
        }
        uint32_t id = it->body.size() >= 4 ? Get32(it->body.data()) : 0;
        frame = std::move(*it);
        c->queued -= frame.body.size();
        it = c->queue.erase(it);
        if (id == dump) return true;
    }
    return false;
}

// One engine's part of a dump: its records, in its order, until its end or its silence.
void DumpEngine(const ConnectionPtr& c, CircDumpCallback callback) {
    uint32_t dump = The().nextDump++;
    std::vector<uint8_t> out;
    AppendWord(out, FrameType::DumpRequest, dump);
    Send(c, out);
    auto deadline = Clock::now() + std::chrono::milliseconds(kDumpPatienceMs);
    while (c->open) {
        Frame frame;
        if (TakeDumpFrame(c, dump, frame)) {
            if (frame.type == FrameType::DumpEnd) return;
            ReceivedDumpRecord record;
            if (!ReadDumpRecord(frame.body, record)) return Close(c);
            callback(record.record.data(),
                     record.continuation.empty() ? nullptr : record.continuation.data());
            deadline = Clock::now() + std::chrono::milliseconds(kDumpPatienceMs);
            continue;
        }
        int wait = MillisUntil(deadline);
        if (wait == 0) return; // it does not answer; the dump goes on without it
        pollfd p{c->fd, (short)(POLLIN | (c->outAt < c->out.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, wait) <= 0) continue;
        if (p.revents & POLLOUT) Flush(c);
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable(c);
    }
}

} // namespace

size_t AttachedEngines() {
    size_t count = 0;
    for (const ConnectionPtr& c : The().connections)
        count += c->greeted;
    return count;
}

std::string ListeningPath() {
    return The().listener.path;
}
std::string RegistrationError() {
    return The().error;
}

} // namespace keldra::monitorlink

using namespace keldra::monitorlink;

uint16_t KeldraRegisterMonitor(const CallbackTable* table) {
    Monitor& m = The();
    if (!table) return 0;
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

void DIAGDUMPTOCALLER(CircDumpCallback callback) {
    Monitor& m = The();
    if (!callback || m.dumping) return;
    m.dumping = true;
    std::vector<ConnectionPtr> engines = m.connections;
    for (const ConnectionPtr& c : engines)
        if (c->open && c->greeted) DumpEngine(c, callback);
    m.dumping = false;
    PostDrain(); // what arrived meanwhile
}

void KeldraMonitorNeeds(uint16_t trace, uint16_t singleStep, uint16_t stopOpen,
                        const uint32_t pairs[16]) {
    Needs needs;
    needs.trace = trace != 0;
    needs.singleStep = singleStep != 0;
    needs.stopOpen = stopOpen != 0;
    for (int i = 0; i < 16; ++i)
        needs.pairs[i] = pairs ? pairs[i] : 0;
    if (needs == CurrentNeeds()) return;
    CurrentNeeds() = needs;
    std::vector<uint8_t> out;
    AppendNeeds(out, needs);
    std::vector<ConnectionPtr> connections = The().connections;
    for (const ConnectionPtr& c : connections)
        Send(c, out);
}
