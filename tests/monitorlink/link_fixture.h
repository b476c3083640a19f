// The monitor link under test: vexlo's side registered on the headless w16 loop of this process
// with callbacks that note what they see, engines on threads of their own (EngineLink) or
// played by hand from the test's thread (RawPeer, for frames no engine would send).
#pragma once
#include "keldra/monitor.h"
#include "keldra/monitorlink/engine_link.h"
#include "keldra/monitorlink/monitor_side.h"
#include "keldra/monitorlink/wire.h"
#include "tests/w16/temp_folder.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

using namespace keldra::monitorlink;

// A deep copy of what vexlo's atom callback was handed.
struct SeenAtom {
    uint32_t eventKind = 0, streamId = 0, reserved4 = 0;
    uint32_t engine = 0, engineProcess = 0; // as the monitor names the engine
    uint32_t sourceStream = 0, sourceOffset = 0;
    uint16_t sourceDepth = 0;
    uint16_t protocol = 0, atom = 0, registerCount = 0;
    int32_t lValue = 0;
    std::vector<uint8_t> argument; // argumentLength bytes
    bool zeroBehind = false;       // the byte behind the argument is 0
    int32_t numbers[4] = {};
    std::string texts[4];
    std::vector<uint8_t> data[4];
    bool nullBeyondCount = true; // text and data pointers of registers beyond the count
};
SeenAtom Copy(const AtomRecord& record);

// Every callback, in the order vexlo saw them: "atom P/A sid S", "end sid S", "debug TEXT",
// "dump KIND COUNT[+COUNT]".
struct Seen {
    std::vector<std::string> calls;
    std::vector<SeenAtom> atoms;
    int depth = 0, deepest = 0; // atom callbacks in progress
    bool overlap = false;       // an atom or debug callback came inside DumpForTest
};
Seen& Calls();

// What the atom callback does besides noting the record: its result, by default 0.
extern std::function<uint32_t(const AtomRecord&)> OnAtom;
// Inside a dump callback (after noting the record).
extern std::function<void()> OnDump;
// Inside the debug message callback (after noting the text).
extern std::function<void(const char*)> OnDebug;

uint32_t AtomCallbackForTest(const AtomRecord* record);
uint16_t DebugCallbackForTest(uint16_t unused, const char* text);
void DumpCallbackForTest(const uint8_t* record, const uint8_t* continuation);
void DumpForTest(); // DIAGDUMPTOCALLER with DumpCallbackForTest

// Runs the w16 loop until done() holds or about timeoutMs have passed; the result is done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// An engine on a thread of its own: makes its link (which connects at once), waits until it is
// attached, runs `work`, then keeps answering dump requests until Stop().
class EngineThread {
  public:
    using Work = std::function<void(EngineLink&)>;
    explicit EngineThread(Work work, EngineLink::DumpSource dump = {},
                          EngineLinkOptions options = {});
    ~EngineThread(); // Stop and join
    bool WorkDone() const { return workDone_; }
    void Stop();
    EngineLinkCounters Counters();                                    // after Stop
    const std::vector<uint32_t>& Results() const { return results_; } // after Stop

    // Helper for Work, on the engine's thread: the results of Atom go to that thread's Results().
    static void RunAtom(EngineLink& link, const AtomRecord& record);

  private:
    std::atomic<bool> workDone_{false}, stop_{false};
    std::vector<uint32_t> results_;
    EngineLinkCounters counters_;
    std::thread thread_;
};

// A simple record: no registers unless given.
AtomRecord Record(uint32_t streamId, uint16_t protocol, uint16_t atom,
                  const std::vector<uint8_t>& argument = {});
AtomRecord EndRecord(uint32_t streamId);

// A peer played from the test's thread, frame by frame. It pumps the w16 loop while it waits,
// so the monitor in this process can answer.
class RawPeer {
  public:
    explicit RawPeer(bool hello = true); // connects to the monitor (and says hello)
    ~RawPeer();
    bool Connected() const { return fd_ >= 0; }
    void Send(const std::vector<uint8_t>& bytes);
    void SendAtom(uint32_t ticket, const AtomRecord& record);
    // The next frame from the monitor, skipping hello and needs unless asked for.
    std::optional<Frame> Await(int timeoutMs = 5000, bool all = false);
    // The monitor closed the connection (pumping until it does).
    bool AwaitClosed(int timeoutMs = 5000);
    // Waits for the verdict of ticket; -1 when none came.
    int64_t AwaitVerdict(uint32_t ticket);
    void Close();
    int Fd() const { return fd_; }

  private:
    bool ReadMore(); // false at the end of the stream
    int fd_ = -1;
    FrameReader reader_;
    bool ended_ = false;
};

// A peer on a thread of its own that speaks frames by hand: it says hello, answers each frame
// of the monitor through `answer` (by default a dump request with the dump's end), and writes
// what the test hands it.
class ThreadPeer {
  public:
    using Answer = std::function<void(const Frame& in, std::vector<uint8_t>& out)>;
    explicit ThreadPeer(Answer answer = {});
    ~ThreadPeer(); // closes and joins
    void Send(const std::vector<uint8_t>& bytes);
    bool Written(); // everything handed to Send has gone into the socket
    // After the monitor closed the connection or the peer was closed: every frame it got.
    std::vector<Frame> Close();
    bool Closed() const { return ended_; }

  private:
    Answer answer_;
    std::mutex mutex_;
    std::vector<uint8_t> pending_;
    std::vector<Frame> received_;
    std::atomic<bool> stop_{false}, ended_{false};
    std::thread thread_;
};

// Each test: its own runtime folder, a fresh headless w16, the monitor registered with the test
// callbacks and told the given needs (by default: send everything).
class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    bool Register(); // once more, after a release
    // Waits until the monitor has this many engines whose hello has come.
    bool AwaitEngines(size_t count) {
        return PumpUntil([count] { return AttachedEngines() == count; });
    }
    std::unique_ptr<TempFolder> runtime_;
    std::string oldRuntime_;
    bool hadRuntime_ = false;
};

} // namespace linktest
