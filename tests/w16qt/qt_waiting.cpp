// The Qt driver's wait: watched descriptors and timers wake it, an idle program spends no CPU
// on it, and a burst of output is painted once, not line by line.
#include "qt_fixture.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace w16qt;

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class QtWaiting : public QtTest {};

TEST_F(QtWaiting, ReadableDescriptorWakesTheWaitWithoutSpinning) {
    HWND h = MakeWindow();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UINT watch = W16WatchFd(h, fds[0]);
    ASSERT_NE(watch, 0);
    Settle();
    QTimer::singleShot(300, [&] { ASSERT_EQ(write(fds[1], "x", 1), 1); });
    double cpu = CpuSeconds();
    MSG m{};
    while (GetMessage(&m, 0, 0, 0) && m.message != WM_W16_FDREADY)
        DispatchMessage(&m);
    cpu = CpuSeconds() - cpu;
    EXPECT_EQ(m.message, (UINT)WM_W16_FDREADY);
    EXPECT_EQ(m.wParam, watch);
    EXPECT_LT(cpu, 0.1); // a spinning wait burns the whole 300 ms
    W16UnwatchFd(watch);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(QtWaiting, IdleProgramSpendsNoCpuUntilItsTimer) {
    HWND h = MakeWindow();
    Settle();
    SetTimer(h, 7, 1000, nullptr);
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    MSG m{};
    while (GetMessage(&m, 0, 0, 0) && m.message != WM_TIMER)
        DispatchMessage(&m);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = CpuSeconds() - cpu;
    KillTimer(h, 7);
    EXPECT_EQ(m.wParam, 7);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(cpu, 0.05);
    std::printf("idle wait: %.3f s CPU over %.2f s\n", cpu, waited);
}

TEST_F(QtWaiting, PollingLoopDoesNotSpinACore) {
    // As the single-step wait polls while an atom is held.
    HWND h = MakeWindow();
    Settle();
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    int polls = 0;
    MSG m;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        polls++;
    }
    cpu = CpuSeconds() - cpu;
    EXPECT_LT(cpu, 0.25);
    EXPECT_TRUE(IsWindow(h));
    std::printf("polling loop: %d polls, %.3f s CPU in 1 s\n", polls, cpu);
}

TEST_F(QtWaiting, BurstOfLinesIsPaintedOnceNotLineByLine) {
    HWND log = MakeLog();
    int paints = View().paints, draws = driver->DrawCount(log);
    const int lines = 16000;
    for (int i = 0; i < lines; i++)
        PostMessage(log, WM_USER, i % 2, i);
    auto start = std::chrono::steady_clock::now();
    Settle();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    paints = View().paints - paints;
    draws = driver->DrawCount(log) - draws;
    EXPECT_EQ((int)View().lines.size(), lines);
    EXPECT_LE(paints, 2); // the queue drains first, then the window paints
    EXPECT_LE(draws, 3);
    // The view followed the output to its end.
    EXPECT_EQ(View().top, lines - 1 - View().rows);
    EXPECT_EQ(GetScrollPos(log, SB_VERT), View().top);
    std::printf("%d lines in a burst: %.3f s, %d paints\n", lines, seconds, paints);
}

} // namespace

// Input that reached the driver comes before a timer that fell due meanwhile, as it always did:
// a step played by a timer after a menu choice sees the choice handled, however late it runs.
TEST_F(QtWaiting, InputTheDriverHoldsComesBeforeADueTimer) {
    HWND h = MakeWindow();
    Settle();
    SetTimer(h, 9, 1, nullptr);
    usleep(20000);      // the timer is due
    Window(h)->close(); // the close button: input the driver holds until the core asks
    MSG m{};
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
    KillTimer(h, 9);
    EXPECT_EQ(m.message, (UINT)WM_CLOSE);
    EXPECT_EQ(m.hwnd, h);
}
