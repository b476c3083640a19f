// Icons, cursors and strings from the resource script; message boxes and sound.
#include "w16/user/core.h"

#include <cstring>

using namespace w16;

namespace {

// The icon of IDI_APPLICATION: a framed window.
IconImage ApplicationIcon() {
    IconImage icon{};
    icon.name = "IDI_APPLICATION";
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            bool frame = x == 2 || x == 29 || y == 3 || y == 28;
            bool title = y > 3 && y < 8 && x > 2 && x < 29;
            bool inside = x > 2 && x < 29 && y > 3 && y < 28;
            // The order of the tests matters: a title pixel such as x = 10, y = 5 also counts as
            // inside, and must get 1 before the test that gives 15.
            icon.pixels[y][x] = frame ? 0 : title ? 1 : inside ? 15 : IconTransparent;
        }
    return icon;
}

} // namespace

namespace w16 {

// Repeated loads of one name share a handle. The remembered handle counts while its icon still
// exists; otherwise a new one is made and replaces it. Returns 0 when the script has no such icon.
HICON IconFor(const ResName& name) {
    System& s = Sys();
    auto known = s.iconByName.find(name);
    if (known != s.iconByName.end() && s.icons.count(known->second)) return known->second;
    auto it = s.resources.icons.find(name);
    if (it == s.resources.icons.end()) return 0;
    HICON h = NewHandle();
    if (!h) return 0;
    s.icons[h].image = it->second;
    s.iconByName[name] = h;
    return h;
}

// The pointer leads into the icon table, so the caller must not free it or keep it beyond the
// icon's life.
const IconImage* IconImageOf(HICON icon) {
    auto it = Sys().icons.find(icon);
    return it == Sys().icons.end() ? nullptr : &it->second.image;
}

} // namespace w16

HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    if (!Running() || !name) return 0;
    if (!instance) {
        // Compared as a value, not as text, so a string that spells the same name does not match.
        if (name != IDI_APPLICATION) return 0;
        ResName key;
        key.isNumber = false;
        key.text = "\x01IDI_APPLICATION"; // no script name can hold this
        System& s = Sys();
        auto known = s.iconByName.find(key);
        if (known != s.iconByName.end() && s.icons.count(known->second)) return known->second;
        HICON h = NewHandle();
        if (!h) return 0;
        s.icons[h].image = ApplicationIcon();
        s.iconByName[key] = h;
        return h;
    }
    return IconFor(ResNameOf(name));
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    if (!Running() || instance || name != IDC_ARROW) return 0;
    // One arrow handle is made on first use and shared by later calls.
    if (!Sys().arrow) Sys().arrow = NewHandle();
    return Sys().arrow;
}

int LoadString(HINSTANCE, UINT id, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    // The buffer holds an empty text even when the id is unknown. The result is the length
    // actually stored, without the closing zero.
    out[0] = 0;
    auto it = Sys().resources.strings.find(id);
    if (it == Sys().resources.strings.end()) return 0;
    CopyText(it->second, out, size);
    return (int)std::strlen(out);
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    if (!Running()) return 0;
    // Once an end signal has been taken no box is opened, since waiting for an answer would stop
    // the close.
    if (NobodyToAnswer()) return AnswerUnattended(text, caption, style);
    MessageBoxRequest request;
    // An owner that no longer exists becomes 0, so the driver gets no stale handle.
    request.owner = Find(owner) ? owner : 0;
    request.text = text ? text : "";
    request.caption = caption ? caption : "Error";
    request.style = style;
    return Drv().RunMessageBox(request);
}

void MessageBeep(UINT type) {
    if (Running()) Drv().Beep(type);
}
