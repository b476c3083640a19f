// Writes a dated log of a few lines and saves it twice: the first save asks for the file, the
// second appends the line that was still open. With "crash" on the command line it saves in
// crash mode and is killed before it can save anything else.
#include "log/log.h"
#include "w16/app.h"

#include <csignal>
#include <cstring>

static int CrashRun;
static const UINT WriteTheLog = WM_USER + 1;

static void Add(HWND window, COLORREF colour, const char* text) {
    LogAddText(window, colour, text, (int16_t)strlen(text));
}

static void WriteLog(HWND window) {
    Session->crashMode = (WORD)CrashRun;
    LogMark(window);
    Add(window, LOG_DEFAULT_COLOUR, "first line\r\n");
    Add(window, LOG_BLUE, "second\r\n");
    Add(window, LOG_DEFAULT_COLOUR, "third, unended");
    if (CrashRun) std::raise(SIGKILL);
    LogSave(window, 0);
    Add(window, LOG_DEFAULT_COLOUR, "\r\n");
    LogSave(window, 0);
    DestroyWindow(window);
}

static LRESULT LogSaveWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        MainWindow = window;
        if (!SessionBlockCreate()) return 0;
        LogCreateFont(window);
        PostMessage(window, WriteTheLog, 0, 0);
        return 1;
    case WriteTheLog:
        WriteLog(window);
        return 0;
    case WM_PAINT:
        LogPaint(window);
        return 0;
    case WM_SIZE:
        LogResize(window, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_DESTROY:
        SessionBlockRelease();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
    CrashRun = commandLine && strstr(commandLine, "crash") != 0;
    AppInstance = instance;
    WNDCLASS wc = {};
    wc.lpfnWndProc = LogSaveWindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, MAKEINTRESOURCE(LOG_ICON_SHORT));
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = "LogSaveWindow";
    if (!RegisterClass(&wc)) return 1;
    HWND window = CreateWindow("LogSaveWindow", "Log save", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               CW_USEDEFAULT, 0, 0, 0, 0, instance, 0);
    if (!window) return 1;
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return msg.wParam;
}
