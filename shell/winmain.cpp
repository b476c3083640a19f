// Program start: the window class, the atom table, the main window and the message loop.
#include "atoms/atoms.h"
#include "engine/engine.h"
#include "log/log.h"
#include "shell/shell.h"
#include "w16/app.h"

static HHOOK DialogKeysHook; // VEXLOMSGFILTER while the program runs

BOOL VexloRegisterClass(HINSTANCE instance) {
    WNDCLASS wc;
    wc.style = 0;
    wc.lpfnWndProc = VEXLOWNDPROC;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 2; // never read or written
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, MAKEINTRESOURCE(VEXLO_ICON));
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCE(VEXLO_MENU);
    wc.lpszClassName = VEXLO_CLASS;
    return RegisterClass(&wc) != 0;
}

// A stored coordinate, or the system's default-position marker when there is none.
static int16_t ProfileCoordinate(LPCSTR key) {
    return (int16_t)GetProfileInt(VEXLO_SECTION, key, VEXLO_POSITION_DEFAULT);
}

HWND VexloInstanceSetUp(HINSTANCE instance, int show) {
    if (!AtomTableLoad(VEXLO_ATOM_FILE)) {
        MessageBox(0, "The atom table (file ATOMS.BIN) is missing.", VEXLO_TITLE, MB_OK);
        return 0;
    }
    int16_t top = ProfileCoordinate("Top");
    int16_t left = ProfileCoordinate("Left");
    int16_t right = ProfileCoordinate("Right");
    int16_t bottom = ProfileCoordinate("Bottom");
    AppInstance = instance;

    // A rectangle with a key missing, or of no width or height, would give a window nobody
    // sees (and the shut-down would keep it so): the system places that one.
    int width = right - left, height = bottom - top;
    if (top == VEXLO_POSITION_DEFAULT || left == VEXLO_POSITION_DEFAULT ||
        right == VEXLO_POSITION_DEFAULT || bottom == VEXLO_POSITION_DEFAULT || width <= 0 ||
        height <= 0) {
        left = top = CW_USEDEFAULT;
        width = height = 0;
    }
    HWND window = CreateWindow(VEXLO_CLASS, VEXLO_TITLE, WS_OVERLAPPEDWINDOW, left, top, width,
                               height, 0, 0, instance, 0);
    if (window == 0) return 0;
    MainWindow = window;
    ShowWindow(window, show);
    UpdateWindow(window);
    return window;
}

// The modeless dialog that the message is for, or 0.
static HWND ModelessDialogOf(HWND window) {
    HWND dialogs[] = {SingleStepDialog, FindDialog};
    for (HWND dialog : dialogs)
        if (dialog != 0 && IsWindow(dialog) && (window == dialog || IsChild(dialog, window)))
            return dialog;
    return 0;
}

BOOL VexloDialogMessage(MSG* msg) {
    HWND dialog = msg ? ModelessDialogOf(msg->hwnd) : 0;
    if (dialog == 0) return 0;
    // The log's keys work from a stop's dialog and from the Find dialog itself.
    WORD command =
        msg->message == WM_KEYDOWN ? VexloCommandKey(msg->wParam, dialog == FindDialog) : 0;
    if (command != 0 && ShellHas(SETUP_FONT)) {
        OnMenuCommand(MainWindow, command);
        return 1;
    }
    return IsDialogMessage(dialog, msg);
}

// Every other loop that takes messages (a stop's wait, a modal dialog's) asks the filter.
LRESULT VEXLOMSGFILTER(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0 && VexloDialogMessage((MSG*)lParam)) return 1;
    return CallNextHookEx(DialogKeysHook, code, wParam, lParam);
}

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)commandLine; // the program takes no arguments
    if (previous == 0 && !VexloRegisterClass(instance)) return 0;
    DialogKeysHook = SetWindowsHookEx(WH_MSGFILTER, VEXLOMSGFILTER, instance, 0);
    if (VexloInstanceSetUp(instance, show) == 0) {
        UnhookWindowsHookEx(DialogKeysHook);
        return 0;
    }
    SingleStepDialog = 0;

    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        if (VexloDialogMessage(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    UnhookWindowsHookEx(DialogKeysHook);
    return (int)msg.wParam;
}
