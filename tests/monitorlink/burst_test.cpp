// A burst of traced atoms that an engine sent without waiting reaches vexlo's callbacks in one
// turn of the message loop, so a window that every callback invalidates is painted once for the
// burst, not once a line.
#include "tests/monitorlink/link_fixture.h"
#include "w16/testing.h"

#include <chrono>

namespace linktest {
namespace {

using Burst = LinkTest;

int paints = 0;

LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    ++paints;
    return 0;
}

TEST_F(Burst, TracedAtomsThatArrivedTogetherArePaintedOnce) {
    constexpr int kAtoms = 1000; // about 150 KiB of frames: in the socket at once
    HWND log = W16TestMainWindow(0, "Log", CountingProc);
    ASSERT_NE(log, 0);
    ShowWindow(log, SW_SHOW);
    OnAtom = [log](const AtomRecord&) -> uint32_t {
        InvalidateRect(log, nullptr, FALSE); // as a log line does
        return ATOM_VERDICT_RUN;
    };
    uint32_t none[16] = {};
    KeldraMonitorNeeds(1, 0, 0, none);
    std::atomic<bool> ready{false}, go{false};
    EngineThread engine([&](EngineLink& link) {
        // Once its debug text is answered, the engine has read the needs that came before. A
        // connection lost meanwhile is made again (the burst needs one that knows the needs).
        for (bool told = false; !told;) {
            while (!link.Attached()) {
                link.Poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            link.Debug("ready");
            while (link.Attached() && link.Unshown())
                link.Poll();
            told = link.Attached();
        }
        ready = true;
        while (!go)
            link.Poll();
        for (int i = 0; i < kAtoms; ++i)
            link.Atom(Record(1, 1, (uint16_t)(1 + i % 20)));
    });
    ASSERT_TRUE(PumpUntil([&] { return ready && paints > 0; }, 30000)); // and the first paint
    paints = 0;
    go = true;
    // vexlo is busy meanwhile: the whole burst is sent before its loop turns again.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!engine.WorkDone() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(engine.WorkDone());
    ASSERT_TRUE(
        PumpUntil([] { return Calls().atoms.size() == (size_t)kAtoms && paints > 0; }, 30000))
        << Calls().atoms.size() << " atoms seen, " << paints << " paints, " << AttachedEngines()
        << " engines";
    EXPECT_EQ(Calls().atoms.size(), (size_t)kAtoms);
    for (const SeenAtom& a : Calls().atoms)
        EXPECT_EQ(a.eventKind, (uint32_t)ATOM_EVENT_RAN);
    // One turn, or a few when a loaded machine stretches it past its time limit; never a paint
    // a line.
    EXPECT_GE(paints, 1);
    EXPECT_LE(paints, 10);
    engine.Stop();
    EXPECT_EQ(engine.Counters().shown, (uint64_t)kAtoms);
    EXPECT_EQ(engine.Counters().roundTrips, 0u);
    OnAtom = nullptr;
}

} // namespace
} // namespace linktest
