// Program start: the window class, the main window, the message loop; and the About box.
#include "kessa/kessa.h"
#include "w16/app.h"

#include <cstdio>
#include <unistd.h>

// WinMain drives the start-up: a class must be registered before CreateWindow can find it by name,
// and a failure in either step ends the program with 0. Messages then flow through the loop to
// KESSAWNDPROC until WM_QUIT. ABOUTPROC stands apart, answering the messages of its own dialog.
BOOL KessaRegisterClass(HINSTANCE instance) {
    WNDCLASS wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = KESSAWNDPROC;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, MAKEINTRESOURCE(KESSA_ICON));
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    // A system colour goes in as its index plus one, so that index 0 is not taken for no brush.
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCE(KESSA_MENU);
    wc.lpszClassName = KESSA_CLASS;
    return RegisterClass(&wc) != 0;
}

// "Kessa (pid N)": two kessas on one desktop are told apart in the task bar, and the number is
// the one vexlo shows beside each atom of this kessa's engine.
const char* KessaWindowTitle(void) {
    static char title[48];
    std::snprintf(title, sizeof title, "%s (pid %ld)", KESSA_TITLE, (long)getpid());
    return title;
}

HWND KessaCreateWindow(HINSTANCE instance, int show) {
    KessaInstance = instance;
    HWND window = CreateWindow(KESSA_CLASS, KessaWindowTitle(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, instance, 0);
    if (window == 0) return 0;
    ShowWindow(window, show);
    UpdateWindow(window);
    return window;
}

BOOL ABOUTPROC(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // TRUE leaves the initial keyboard focus to the system.
    if (message == WM_INITDIALOG) return TRUE;
    // Escape and the system menu's Close arrive as IDCANCEL.
    if (message == WM_COMMAND && (wParam == IDOK || wParam == IDCANCEL)) {
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)commandLine; // the settings are in the profile
    // A non-zero previous instance means that the class is taken as registered already.
    if (previous == 0 && !KessaRegisterClass(instance)) return 0;
    if (KessaCreateWindow(instance, show) == 0) return 0;
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        // A key taken here is neither translated nor dispatched, so no window sees it.
        if (KessaTriggerKey(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // WM_QUIT ended the loop, and its wParam carries the exit code.
    return (int)msg.wParam;
}
