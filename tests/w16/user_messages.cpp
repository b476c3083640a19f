// The message queue: order of sent and posted messages, painting, quitting, timers, watches.
#include "user_fixture.h"

#include <functional>

#include <unistd.h>

using namespace w16test;

namespace {

// Each test gets a fresh start from the fixture. Windows from MakeWindow log their messages
// through RecordingProc, which then asks Hook(). RunUntilIdle drains what is waiting and returns,
// while RunLoop returns only after a quit message, so a test that uses it must post one.
class Messages : public W16Test {};

TEST_F(Messages, SentMessageRunsBeforePostedOne) {
    HWND w = MakeWindow();
    w16::headless::RunUntilIdle();
    // Creating and showing the window logs messages of its own. They are run and cleared first so
    // that the exact count below covers only the two messages of this test.
    Log().clear();
    PostMessage(w, WM_USER + 1, 0, 0);
    SendMessage(w, WM_USER + 2, 0, 0);
    ASSERT_EQ(Log().size(), 1u); // the sent one ran at once, the posted one waits
    EXPECT_EQ(Log()[0].message, (UINT)WM_USER + 2);
    w16::headless::RunUntilIdle();
    ASSERT_EQ(SeenOf(WM_USER + 1).size(), 1u);
}

TEST_F(Messages, PostedMessagesComeInOrderAndPaintOnlyWhenTheQueueIsEmpty) {
    HWND w = MakeWindow();
    w16::headless::RunUntilIdle();
    Log().clear();
    InvalidateRect(w, nullptr, FALSE);
    PostMessage(w, WM_USER + 1, 0, 0);
    PostMessage(w, WM_USER + 2, 0, 0);
    MSG m;
    std::vector<UINT> order;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        order.push_back(m.message);
        // Dispatching is what ends this loop: WM_PAINT must reach DefWindowProc, which validates
        // the window. Taken off but not dispatched, it would be made again on each pass.
        DispatchMessage(&m);
    }
    ASSERT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_PAINT}));
    // The default handling validated the window: no second WM_PAINT.
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
}

TEST_F(Messages, PaintWaitsForMessagesPostedWhilePainting) {
    HWND w = MakeWindow();
    w16::headless::RunUntilIdle();
    std::vector<UINT> order;
    // The lambda holds test locals by reference, which is sound because TearDown drops the hook
    // before W16TestReset runs.
    Hook() = [&](HWND hwnd, UINT message, WPARAM, LPARAM, bool& handled) -> LRESULT {
        if (message == WM_USER + 1) {
            order.push_back(message);
            // The window is invalidated before the second message is posted, yet WM_PAINT is
            // expected last: it yields to posted messages whatever the order of the calls.
            InvalidateRect(hwnd, nullptr, FALSE);
            PostMessage(hwnd, WM_USER + 2, 0, 0);
        } else if (message == WM_USER + 2) {
            order.push_back(message);
        } else if (message == WM_PAINT) {
            order.push_back(message);
            PAINTSTRUCT ps;
            // Setting handled keeps DefWindowProc away from this message, so BeginPaint has to
            // validate the window here, or WM_PAINT would keep coming.
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            handled = true;
        }
        return 0;
    };
    PostMessage(w, WM_USER + 1, 0, 0);
    w16::headless::RunUntilIdle();
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_PAINT}));
}

TEST_F(Messages, QuitEndsGetMessageWithItsCode) {
    HWND w = MakeWindow();
    PostMessage(w, WM_USER, 0, 0);
    PostQuitMessage(7);
    EXPECT_EQ(RunLoop(), 7);
    EXPECT_EQ(SeenOf(WM_USER).size(), 1u); // what was queued before the quit still ran
}

TEST_F(Messages, MessagesOfADestroyedWindowAreDropped) {
    HWND w = MakeWindow();
    HWND other = MakeWindow("Other");
    w16::headless::RunUntilIdle();
    Log().clear();
    PostMessage(w, WM_USER, 0, 0);
    PostMessage(other, WM_USER + 1, 0, 0);
    // Both messages are still queued at this point. The one for the other window must survive,
    // which shows that only the destroyed window's messages go.
    DestroyWindow(w);
    w16::headless::RunUntilIdle();
    EXPECT_TRUE(SeenOf(WM_USER).empty());
    EXPECT_EQ(SeenOf(WM_USER + 1).size(), 1u);
    // Nothing crashes on the dead handle.
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    InvalidateRect(w, nullptr, TRUE);
    SetWindowText(w, "x");
    EXPECT_EQ(GetDC(w), 0);
}

TEST_F(Messages, TimerMessagesComeAndStopWhenKilled) {
    HWND w = MakeWindow();
    ASSERT_EQ(SetTimer(w, 5, 1, nullptr), 5u);
    int ticks = 0;
    Hook() = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM, bool& handled) -> LRESULT {
        // The tests run left to right, so only ticks of timer 5 are counted. The first two go on
        // to the default handling; the third kills the timer and ends the loop.
        if (message == WM_TIMER && wParam == 5 && ++ticks == 3) {
            KillTimer(hwnd, 5);
            PostQuitMessage(0);
            handled = true;
        }
        return 0;
    };
    RunLoop();
    EXPECT_EQ(ticks, 3);
}

// A global, because TickProc is a plain function pointer and can capture nothing.
int g_procTicks = 0;
void TickProc(HWND, UINT, UINT, DWORD) {
    if (++g_procTicks == 2) PostQuitMessage(0);
}

TEST_F(Messages, TimerWithAProcedureCallsIt) {
    HWND w = MakeWindow();
    g_procTicks = 0;
    SetTimer(w, 1, 1, TickProc);
    RunLoop();
    EXPECT_EQ(g_procTicks, 2);
    EXPECT_TRUE(SeenOf(WM_TIMER).empty()); // the procedure took them, not the window
}

TEST_F(Messages, ReadableDescriptorWakesTheLoop) {
    HWND w = MakeWindow();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UINT watch = W16WatchFd(w, fds[0]);
    ASSERT_GT(watch, 0u);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    Hook() = [&](HWND, UINT message, WPARAM wParam, LPARAM, bool& handled) -> LRESULT {
        if (message == WM_W16_FDREADY) {
            EXPECT_EQ(wParam, watch);
            char c;
            // Reading takes the only byte out of the pipe, so the descriptor is no longer
            // readable.
            EXPECT_EQ(read(fds[0], &c, 1), 1);
            W16UnwatchFd(watch);
            PostQuitMessage(0);
            handled = true;
        }
        return 0;
    };
    RunLoop();
    EXPECT_EQ(SeenOf(WM_W16_FDREADY).size(), 1u);
    close(fds[0]);
    close(fds[1]);
}

// Watch ids and the ids of timers of no window are 16 bits and go round in a long run: none is
// handed out again while its first holder lives, and one that only its owner lives in fails.
TEST_F(Messages, IdsThatGoRoundAreNeverOnesStillHeld) {
    HWND w = MakeWindow();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Lets the same checks run on both sorts of id: take returns 0 when no id is left, and give
    // hands one back.
    struct Kind {
        const char* name;
        std::function<UINT()> take;
        std::function<void(UINT)> give;
    } kinds[] = {
        {"watch", [&] { return W16WatchFd(w, fds[0]); }, [](UINT id) { W16UnwatchFd(id); }},
        {"timer", [] { return SetTimer(0, 0, 60000, TickProc); },
         [](UINT id) { KillTimer(0, id); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        UINT held = kind.take();
        ASSERT_GT(held, 0u);
        // Enough rounds for a 16-bit counter to wrap twice (2 * 65536 = 131072) while the first id
        // stays held.
        for (int i = 0; i < 140000; i++) {
            UINT id = kind.take();
            ASSERT_NE(id, 0u) << i;
            ASSERT_NE(id, held) << "after " << i;
            kind.give(id);
        }
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer makes the search of every id take minutes
        // Every id taken: the next one fails instead of doubling one.
        std::vector<UINT> all;
        for (UINT id; (id = kind.take()) != 0;)
            all.push_back(id);
        // 65536 values less 0, which means failure, and less the held id leave 65534, or 0xFFFE.
        EXPECT_EQ(all.size(), 0xFFFEu);
        for (UINT id : all)
            kind.give(id);
#endif
        kind.give(held);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Messages, TranslateMessageMakesCharactersFromKeys) {
    HWND w = MakeWindow();
    w16::headless::RunUntilIdle();
    Log().clear();
    ASSERT_TRUE(w16::headless::Key("Shift+A"));
    ASSERT_TRUE(w16::headless::Key("b"));
    w16::headless::RunUntilIdle();
    std::vector<Seen> chars = SeenOf(WM_CHAR);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].wParam, 'A');
    EXPECT_EQ(chars[1].wParam, 'b');
    EXPECT_EQ(chars[0].hwnd, w);
    // Three keys go down but only two characters come: Shift makes none itself and only turns the
    // next key into a capital.
    EXPECT_EQ(SeenOf(WM_KEYDOWN).size(), 3u); // Shift, A, B
}

} // namespace
