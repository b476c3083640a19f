// Shared set-up of the USER/GDI tests: w16 started in this process on the headless display,
// a test window class that records the messages it gets, and a message loop.
#pragma once
#include "w16/display/headless/headless.h"
#include "w16/testing.h"
#include "w16/windows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace w16test {

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What the recording window procedure does beyond recording: set per test.
inline std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}
inline std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)>& Hook() {
    static std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool&)> hook;
    return hook;
}

inline LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back({hwnd, message, wParam, lParam});
    if (Hook()) {
        bool handled = false;
        LRESULT r = Hook()(hwnd, message, wParam, lParam, handled);
        if (handled) return r;
    }
    if (message == WM_DESTROY) return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The messages of one kind that the recording procedure saw.
inline std::vector<Seen> SeenOf(UINT message) {
    std::vector<Seen> out;
    for (const Seen& s : Log())
        if (s.message == message) out.push_back(s);
    return out;
}

inline int RunLoop() {
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return (int)msg.wParam;
}

// The window procedure ends the loop when a window is destroyed (as a main window does).
inline void QuitOnDestroy() {
    Hook() = [](HWND, UINT message, WPARAM, LPARAM, bool&) -> LRESULT {
        if (message == WM_DESTROY) PostQuitMessage(0);
        return 0;
    };
}

inline void Push(const std::string& script) {
    std::string error;
    ASSERT_TRUE(w16::headless::PushScript(script, error)) << error;
}

class W16Test : public ::testing::Test {
  protected:
    // The resource script of the test; override to give one.
    virtual const char* Resources() { return ""; }

    void SetUp() override {
        Log().clear();
        Hook() = nullptr;
        instance = W16TestStart(Resources());
        ASSERT_NE(instance, 0);
        WNDCLASS wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = instance;
        wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        wc.lpszClassName = "TestWindow";
        ASSERT_NE(RegisterClass(&wc), 0);
    }
    void TearDown() override {
        Hook() = nullptr;
        W16TestReset();
        Log().clear();
    }

    HWND MakeWindow(const char* title = "Test", DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
        return CreateWindow("TestWindow", title, style, 10, 20, 300, 200, 0, 0, instance, nullptr);
    }

    HINSTANCE instance = 0;
};

} // namespace w16test
