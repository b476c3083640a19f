/*
 * Runs both ends of a monitor connection inside one test process and notes what the monitor's
 * callbacks are handed. The callbacks append to one shared Seen and then call the hook a test has
 * set, which may pump messages again and so nest callbacks. PumpUntil drives the monitor's side
 * from the test's thread, so whatever waits there for an answer has to go through it. EngineThread
 * and ThreadPeer work on threads of their own and hand over their plain members by being joined.
 * SetUp must run before any peer connects, and TearDown undoes its steps.
 */
#include "tests/monitorlink/link_fixture.h"

#include "keldra/monitorlink/endpoint.h"
#include "w16/testing.h"
#include "w16/windows.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace linktest {

namespace {

const CallbackTable kTable = {&DebugCallbackForTest, nullptr, &AtomCallbackForTest};
bool inDump = false; // inside DumpForTest's DIAGDUMPTOCALLER

} // namespace

std::function<uint32_t(const AtomRecord&)> OnAtom;
std::function<void()> OnDump;
std::function<void(const char*)> OnDebug;

Seen& Calls() {
    static Seen seen;
    return seen;
}

// Follows the pointers and copies the bytes behind them, so the result stays readable after the
// callback has returned and the record's buffers are gone.
SeenAtom Copy(const AtomRecord& r) {
    SeenAtom s;
    s.eventKind = r.eventKind;
    s.streamId = r.streamId;
    s.reserved4 = r.reserved4;
    s.engine = r.engine;
    s.engineProcess = r.engineProcess;
    s.sourceStream = r.sourceStream;
    s.sourceOffset = r.sourceOffset;
    s.sourceDepth = r.sourceDepth;
    s.protocol = r.protocol;
    s.atom = r.atom;
    s.registerCount = r.registerCount;
    s.lValue = r.lValue;
    if (r.argument && r.argumentLength >= 0) {
        s.argument.assign(r.argument, r.argument + r.argumentLength);
        // Reads one byte past the counted argument, so the buffer must be at least argumentLength
        // + 1 bytes long. With a null argument the flag stays false.
        s.zeroBehind = r.argument[r.argumentLength] == 0;
    }
    for (int i = 0; i < 4; ++i) {
        s.numbers[i] = r.registerNumber[i];
        // With a registerCount of 2, slots 0 and 1 are copied, and a non-null pointer in slot 2 or
        // 3 clears nullBeyondCount.
        if (i < r.registerCount) {
            s.texts[i] = r.registerText[i] ? r.registerText[i] : "(null)";
            if (r.registerData[i])
                s.data[i].assign(r.registerData[i], r.registerData[i] + r.registerDataLength[i]);
        } else if (r.registerText[i] || r.registerData[i]) {
            s.nullBeyondCount = false;
        }
    }
    return s;
}

// The record is noted before OnAtom runs, so an outer atom stands ahead of those nested in it.
// Both lists grow together here, but calls also takes debug and dump lines, so indexes match only
// while neither has come.
uint32_t AtomCallbackForTest(const AtomRecord* record) {
    Seen& seen = Calls();
    if (inDump) seen.overlap = true;
    seen.atoms.push_back(Copy(*record));
    seen.calls.push_back(record->eventKind == ATOM_EVENT_STREAM_END
                             ? "end sid " + std::to_string(record->streamId)
                             : "atom " + std::to_string(record->protocol) + "/" +
                                   std::to_string(record->atom) + " sid " +
                                   std::to_string(record->streamId));
    // An atom arriving while OnAtom pumps raises depth from 1 to 2. deepest keeps the 2 after
    // depth has fallen back to 0.
    seen.deepest = std::max(seen.deepest, ++seen.depth);
    uint32_t result = OnAtom ? OnAtom(*record) : 0;
    --seen.depth;
    return result;
}

uint16_t DebugCallbackForTest(uint16_t, const char* text) {
    if (inDump) Calls().overlap = true;
    Calls().calls.push_back(std::string("debug ") + text);
    if (OnDebug) OnDebug(text);
    return 1;
}

// The line holds the data itself, cut by its count and not by a zero byte: kind 1 with "abc" and a
// continuation "de" becomes "dump 1 abc+de".
void DumpCallbackForTest(const uint8_t* record, const uint8_t* continuation) {
    Seen& seen = Calls();
    std::string line = "dump " + std::to_string(Get16(record + CIRCDUMP_RECORD_KIND)) + " " +
                       std::string(reinterpret_cast<const char*>(record + CIRCDUMP_RECORD_DATA),
                                   Get16(record + CIRCDUMP_RECORD_COUNT));
    if (continuation)
        line += "+" + std::string(
                          reinterpret_cast<const char*>(continuation + CIRCDUMP_CONTINUATION_DATA),
                          Get16(continuation + CIRCDUMP_CONTINUATION_COUNT));
    seen.calls.push_back(line);
    if (OnDump) OnDump();
}

void DumpForTest() {
    inDump = true;
    DIAGDUMPTOCALLER(&DumpCallbackForTest);
    inDump = false;
}

// The condition is tested before the clock and before any message, so one that already holds
// dispatches nothing. It runs again after each message and may have side effects, as the reads in
// RawPeer do. Time is checked only between messages, so a callback that pumps can stretch the
// wait.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG msg;
        if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    return true;
}

// ---- EngineThread.

namespace {
// Lets the static RunAtom find the object whose results_ it fills. It is null on other threads, so
// RunAtom may be called only from a Work function.
thread_local EngineThread* runningWork = nullptr; // the EngineThread of this thread
} // namespace

EngineThread::EngineThread(Work work, EngineLink::DumpSource dump, EngineLinkOptions options) {
    thread_ = std::thread([this, work = std::move(work), dump = std::move(dump),
                           options = std::move(options)]() mutable {
        runningWork = this;
        EngineLink link(std::move(dump), std::move(options));
        // After ten seconds without a monitor, or after an early Stop, the loop ends and the work
        // runs all the same.
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop_ && !link.Watching() && std::chrono::steady_clock::now() < giveUp) {
            link.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (work) work(link);
        workDone_ = true;
        while (!stop_) {
            link.Poll();
            // The descriptor is fetched anew each turn because the link may have lost or gained
            // its connection. The 5 ms limit on either wait also bounds how long Stop goes
            // unnoticed here.
            pollfd p{link.Fd(), POLLIN, 0};
            if (link.Fd() >= 0)
                poll(&p, 1, 5);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Copied while the link still exists; it is destroyed when this function ends.
        counters_ = link.Counters();
    });
}

EngineThread::~EngineThread() {
    Stop();
}

// The flag does not interrupt a running Work, so the join lasts until that returns by itself. A
// second call finds nothing to join.
void EngineThread::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

EngineLinkCounters EngineThread::Counters() {
    Stop();
    return counters_;
}

void EngineThread::RunAtom(EngineLink& link, const AtomRecord& record) {
    runningWork->results_.push_back(link.Atom(record));
}

AtomRecord Record(uint32_t streamId, uint16_t protocol, uint16_t atom,
                  const std::vector<uint8_t>& argument) {
    // The argument lives as long as the test: records are used right away.
    static thread_local std::vector<std::vector<uint8_t>> kept;
    // Growing the outer vector moves the inner ones without moving their bytes, so pointers in
    // earlier records stay valid. Nothing is removed before the thread ends.
    kept.push_back(argument);
    AtomRecord r{};
    r.eventKind = 1;
    r.streamId = streamId;
    r.protocol = protocol;
    r.atom = atom;
    r.argument = kept.back().data();
    // The length is 16 bits and signed, so an argument may have at most 32767 bytes.
    r.argumentLength = (int16_t)argument.size();
    return r;
}

AtomRecord EndRecord(uint32_t streamId) {
    AtomRecord r{};
    r.eventKind = ATOM_EVENT_STREAM_END;
    r.streamId = streamId;
    return r;
}

// ---- RawPeer.

RawPeer::RawPeer(bool hello) {
    fd_ = ConnectTo(MonitorSocketPath());
    if (fd_ >= 0 && hello) {
        std::vector<uint8_t> bytes;
        AppendHello(bytes, Role::Engine);
        Send(bytes);
    }
}

RawPeer::~RawPeer() {
    Close();
}

void RawPeer::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// The monitor reads on this same thread, so a full socket would never drain without pumping
// between writes. If 6000 of 10000 bytes go out, the loop pumps for 5 ms and goes on at byte 6000.
// A write error drops the rest silently.
void RawPeer::Send(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
        ptrdiff_t n = WriteSome(fd_, bytes.data() + at, bytes.size() - at);
        if (n < 0) return;
        at += (size_t)n;
        if (at < bytes.size()) PumpUntil([] { return false; }, 5); // let the monitor read
    }
}

void RawPeer::SendAtom(uint32_t ticket, const AtomRecord& record) {
    std::vector<uint8_t> bytes;
    AppendAtom(bytes, ticket, record);
    Send(bytes);
}

bool RawPeer::ReadMore() {
    uint8_t bytes[4096];
    ptrdiff_t n = ReadSome(fd_, bytes, sizeof bytes);
    // Other negative results leave the peer open, and the next turn tries again.
    if (n == 0 || n == -2) ended_ = true;
    if (n > 0) reader_.Feed(bytes, (size_t)n);
    return !ended_;
}

// Frames already buffered are handed out before the socket is read, so those that came just ahead
// of the end are not lost. An empty result means the time ran out or the connection ended.
std::optional<Frame> RawPeer::Await(int timeoutMs, bool all) {
    std::optional<Frame> got;
    PumpUntil(
        [&] {
            Frame frame;
            while (reader_.Next(frame))
                if (all || (frame.type != FrameType::Hello && frame.type != FrameType::Needs)) {
                    got = std::move(frame);
                    return true;
                }
            return fd_ < 0 || !ReadMore();
        },
        timeoutMs);
    return got;
}

bool RawPeer::AwaitClosed(int timeoutMs) {
    return PumpUntil(
        [&] {
            Frame frame;
            while (reader_.Next(frame)) {
            }
            return fd_ < 0 || !ReadMore();
        },
        timeoutMs);
}

// Frames that do not match are dropped, so a verdict for another ticket that comes first cannot be
// awaited afterwards. The 64-bit result keeps -1 apart from every 32-bit verdict.
int64_t RawPeer::AwaitVerdict(uint32_t ticket) {
    for (;;) {
        std::optional<Frame> frame = Await();
        if (!frame) return -1;
        uint32_t answered = 0, verdict = 0;
        if (frame->type == FrameType::Verdict && ReadVerdict(frame->body, answered, verdict) &&
            answered == ticket)
            return verdict;
    }
}

// ---- ThreadPeer.

ThreadPeer::ThreadPeer(Answer answer) : answer_(std::move(answer)) {
    // Queued before the thread starts, which needs no lock and puts the hello ahead of anything
    // passed to Send.
    AppendHello(pending_, Role::Engine);
    thread_ = std::thread([this] {
        int fd = ConnectTo(MonitorSocketPath());
        FrameReader reader;
        while (fd >= 0 && !stop_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                while (!pending_.empty()) {
                    ptrdiff_t n = WriteSome(fd, pending_.data(), pending_.size());
                    if (n <= 0) break;
                    pending_.erase(pending_.begin(), pending_.begin() + n);
                }
            }
            pollfd p{fd, POLLIN, 0};
            // The short wait lets bytes queued by Send go out soon even when the monitor is
            // silent.
            if (poll(&p, 1, 2) <= 0) continue;
            uint8_t in[4096];
            ptrdiff_t n = ReadSome(fd, in, sizeof in);
            if (n == 0 || n == -2) break;
            if (n > 0) reader.Feed(in, (size_t)n);
            Frame frame;
            while (reader.Next(frame)) {
                std::vector<uint8_t> out;
                // Runs without the lock, so an answer may itself call Send. A custom answer
                // replaces the default, so it must also end dumps if the test needs that.
                if (answer_)
                    answer_(frame, out);
                else if (frame.type == FrameType::DumpRequest)
                    AppendFrame(out, FrameType::DumpEnd, frame.body.data(), frame.body.size());
                std::lock_guard<std::mutex> lock(mutex_);
                pending_.insert(pending_.end(), out.begin(), out.end());
                received_.push_back(std::move(frame));
            }
        }
        if (fd >= 0) close(fd);
        ended_ = true;
    });
}

ThreadPeer::~ThreadPeer() {
    Close();
}

void ThreadPeer::Send(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

// Waits about five seconds at most and does not pump the w16 loop meanwhile.
bool ThreadPeer::Written() {
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The join comes before received_ is read, since no lock is taken here. Bytes still pending may
// stay unsent.
std::vector<Frame> ThreadPeer::Close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
}

// ---- LinkTest.

void LinkTest::SetUp() {
    runtime_ = std::make_unique<TempFolder>();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadRuntime_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (old) oldRuntime_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    W16TestStart("");
    Calls() = Seen{};
    OnAtom = nullptr;
    OnDump = nullptr;
    OnDebug = nullptr;
    ASSERT_TRUE(Register()) << RegistrationError();
}

bool LinkTest::Register() {
    return KeldraRegisterMonitor(&kTable) != 0;
}

void LinkTest::TearDown() {
    // Released while the hooks and the runtime folder still exist; the folder goes last, once the
    // environment no longer names it.
    KeldraReleaseMonitor();
    // Back to "send everything" for the next test in this process.
    KeldraMonitorNeeds(1, 1, 1, nullptr);
    OnAtom = nullptr;
    OnDump = nullptr;
    OnDebug = nullptr;
    W16TestReset();
    if (hadRuntime_)
        setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    runtime_.reset();
}

} // namespace linktest
