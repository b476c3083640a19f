// Engines and monitors coming and going: a stop whose engine vanishes, atoms of other engines
// nested inside a stop, a monitor that goes away under a waiting engine, the search for a
// monitor every second, and the release.
#include "tests/monitorlink/link_fixture.h"

#include <algorithm>

#include "keldra/monitorlink/endpoint.h"
#include "w16/testing.h"

#include <sys/stat.h>
#include <unistd.h>

namespace linktest {
namespace {

using Lifetime = LinkTest;

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST_F(Lifetime, AnEngineThatVanishesDuringAStopLeavesTheMonitorWorking) {
    std::atomic<bool> go{false};
    EngineThread other([&](EngineLink& link) {
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EngineThread::RunAtom(link, Record(20, 1, 1));
        EngineThread::RunAtom(link, Record(20, 1, 2));
    });
    RawPeer held;
    ASSERT_TRUE(AwaitEngines(2));
    bool stillWaiting = false;
    OnAtom = [&](const AtomRecord& r) -> uint32_t {
        if (r.streamId != 10 || r.eventKind == ATOM_EVENT_STREAM_END) return 2;
        // The stop is open: the engine goes away, the other engine's atoms come in meanwhile.
        held.Close();
        go = true;
        stillWaiting = PumpUntil([&] { return AttachedEngines() == 1 && other.WorkDone(); });
        return 1; // goes nowhere
    };
    held.SendAtom(1, Record(10, 4, 4));
    ASSERT_TRUE(PumpUntil([&] { return other.WorkDone(); }));
    EXPECT_TRUE(stillWaiting);
    EXPECT_EQ(Calls().deepest, 2);
    // The gone engine's stream ends for vexlo, as the engine's own end record would end it,
    // with the number that says so, inside the stop; the other engine's atoms come meanwhile.
    std::vector<std::string> calls = Calls().calls;
    auto end = std::find(calls.begin(), calls.end(), "end sid 10");
    ASSERT_NE(end, calls.end()) << ::testing::PrintToString(calls);
    const SeenAtom& ended = Calls().atoms[(size_t)(end - calls.begin())];
    EXPECT_EQ(ended.argument, std::vector<uint8_t>{ATOM_END_ENGINE_GONE});
    EXPECT_EQ(ended.engine, Calls().atoms[0].engine);
    EXPECT_NE(ended.engine, 0u);
    calls.erase(end);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"atom 4/4 sid 10", "atom 1/1 sid 20", "atom 1/2 sid 20"}));
    EXPECT_NE(Calls().atoms.back().engine, ended.engine); // the other engine
    other.Stop();
    EXPECT_EQ(other.Results(), (std::vector<uint32_t>{2, 2}));
    // Still listening for more.
    RawPeer later;
    later.SendAtom(3, Record(30, 1, 1));
    EXPECT_EQ(later.AwaitVerdict(3), 2);
}

// An engine that goes away is shown to its last frame, however its end is read: in the same
// turn as those frames (all of them written before the monitor reads any), or a turn later.
TEST_F(Lifetime, WhatAnEngineSentBeforeItWentIsShownToTheLastFrame) {
    for (bool sameTurn : {true, false}) {
        SCOPED_TRACE(sameTurn ? "its end read with its last frames" : "its end read later");
        Calls() = Seen{};
        RawPeer engine;
        std::vector<uint8_t> last;
        AppendDebug(last, "last words");
        AppendAtom(last, 0, Record(5, 1, 1));
        AppendAtom(last, 0, Record(6, 1, 2));
        AppendAtom(last, 0, EndRecord(5));
        engine.Send(last);
        if (!sameTurn) {
            ASSERT_TRUE(PumpUntil([] { return Calls().calls.size() == 4; }));
        }
        engine.Close();
        // Then the stream it left open ends for vexlo.
        ASSERT_TRUE(PumpUntil([] { return Calls().calls.size() == 5; }))
            << ::testing::PrintToString(Calls().calls);
        EXPECT_EQ(Calls().calls,
                  (std::vector<std::string>{"debug last words", "atom 1/1 sid 5", "atom 1/2 sid 6",
                                            "end sid 5", "end sid 6"}));
        ASSERT_TRUE(AwaitEngines(0));
    }
}

TEST_F(Lifetime, TheMonitorGoingAwayLeavesTheEngineRunningUntilOneComesBack) {
    std::atomic<int> phase{0};
    std::atomic<bool> watchingAfterRelease{true};
    EngineLinkOptions options;
    options.retryMs = 20;
    EngineThread engine(
        [&](EngineLink& link) {
            EngineThread::RunAtom(link, Record(1, 1, 1)); // the monitor goes away while it waits
            for (int i = 0; i < 50; ++i)
                EngineThread::RunAtom(link, Record(1, 1, 2));
            watchingAfterRelease = link.Attached();
            phase = 1;
            while (phase != 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (!link.Watching()) {
                link.Poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EngineThread::RunAtom(link, Record(1, 1, 3));
        },
        {}, options);
    OnAtom = [](const AtomRecord& r) -> uint32_t {
        if (r.atom == 1) KeldraReleaseMonitor();
        return 2;
    };
    ASSERT_TRUE(PumpUntil([&] { return phase == 1; }));
    EXPECT_FALSE(watchingAfterRelease);
    ASSERT_TRUE(Register());
    phase = 2;
    ASSERT_TRUE(PumpUntil([&] { return engine.WorkDone(); }));
    EngineLinkCounters counters = engine.Counters();
    std::vector<uint32_t> expected(52, 0);
    expected.back() = 2;
    EXPECT_EQ(engine.Results(), expected);
    EXPECT_EQ(counters.roundTrips, 2u);
    EXPECT_EQ(counters.attaches, 2u);
    EXPECT_EQ(Calls().calls, (std::vector<std::string>{"atom 1/1 sid 1", "atom 1/3 sid 1"}));
}

TEST_F(Lifetime, AnEngineStartedFirstFindsTheMonitorWithinSeconds) {
    KeldraReleaseMonitor();
    EngineThread engine({}); // default: looks again every second
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Register());
    EXPECT_TRUE(PumpUntil([] { return AttachedEngines() == 1; }, 5000));
    EXPECT_GE(engine.Counters().attempts, 2u);
}

TEST_F(Lifetime, AMissingMonitorIsNotLookedForBeforeItsTime) {
    KeldraReleaseMonitor();
    EngineLinkOptions options;
    options.retryMs = 1000000;
    EngineLink link({}, options);
    ASSERT_TRUE(Register());
    for (int i = 0; i < 3000; ++i) {
        link.Poll();
        EXPECT_EQ(link.Atom(Record(1, 1, 1)), 0u);
    }
    EXPECT_FALSE(link.Watching());
    EXPECT_EQ(link.Counters().attempts, 1u);
}

TEST_F(Lifetime, TheReleaseClosesTheListenerAndEveryConnection) {
    RawPeer a, b;
    ASSERT_TRUE(AwaitEngines(2));
    std::string path = ListeningPath();
    ASSERT_TRUE(Exists(path));
    KeldraReleaseMonitor();
    EXPECT_TRUE(a.AwaitClosed());
    EXPECT_TRUE(b.AwaitClosed());
    EXPECT_FALSE(Exists(path));
    EXPECT_LT(ConnectTo(path), 0);
    EXPECT_EQ(AttachedEngines(), 0u);
    // And a registration after it listens again.
    ASSERT_TRUE(Register());
    RawPeer c;
    c.SendAtom(4, Record(1, 2, 3));
    EXPECT_EQ(c.AwaitVerdict(4), 0);
}

TEST_F(Lifetime, ASystemResetTakesTheLinkAlong) {
    RawPeer a;
    ASSERT_TRUE(AwaitEngines(1));
    std::string path = ListeningPath();
    W16TestStart(""); // every window goes, the link's own among them
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(a.AwaitClosed());
    ASSERT_TRUE(Register());
    RawPeer b;
    b.SendAtom(1, Record(1, 1, 1));
    EXPECT_EQ(b.AwaitVerdict(1), 0);
}

} // namespace
} // namespace linktest
