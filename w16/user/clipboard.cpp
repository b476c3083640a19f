// The clipboard and registered window messages. The core keeps the block a program put there or
// took from there; the text itself lives on the driver's clipboard, so that other programs on
// the desktop see it and what they put there comes back.
#include "w16/user/core.h"

#include <cctype>
#include <cstring>

using namespace w16;

namespace w16 {

void ResetClipboard() {
    System& s = Sys();
    if (s.clipboardBlock) GlobalFree(s.clipboardBlock);
    s.clipboardBlock = 0;
    s.clipboardBytes.clear();
    s.clipboardOpen = false;
}

} // namespace w16

namespace {

// The text of a block up to its first zero byte, never past the block's end.
bool BlockText(HGLOBAL block, std::string& text) {
    DWORD size = GlobalSize(block);
    const char* bytes = (const char*)GlobalLock(block);
    if (!bytes) return false;
    const void* zero = std::memchr(bytes, 0, size);
    text.assign(bytes, zero ? (size_t)((const char*)zero - bytes) : (size_t)size);
    GlobalUnlock(block);
    return true;
}

// A new block of the system's holding the bytes and a zero; the one before is freed.
HGLOBAL HoldBlock(const std::string& bytes) {
    System& s = Sys();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (DWORD)bytes.size() + 1);
    if (!block) return 0;
    char* at = (char*)GlobalLock(block);
    std::memcpy(at, bytes.data(), bytes.size());
    at[bytes.size()] = 0;
    GlobalUnlock(block);
    if (s.clipboardBlock) GlobalFree(s.clipboardBlock);
    s.clipboardBlock = block;
    s.clipboardBytes = bytes;
    return block;
}

} // namespace

BOOL OpenClipboard(HWND owner) {
    (void)owner;
    if (!Running() || Sys().clipboardOpen) return FALSE;
    Sys().clipboardOpen = true;
    return TRUE;
}

BOOL CloseClipboard(void) {
    if (!Sys().clipboardOpen) return FALSE;
    Sys().clipboardOpen = false;
    return TRUE;
}

BOOL EmptyClipboard(void) {
    System& s = Sys();
    if (!s.clipboardOpen) return FALSE;
    if (s.clipboardBlock) GlobalFree(s.clipboardBlock);
    s.clipboardBlock = 0;
    s.clipboardBytes.clear();
    Drv().SetClipboardText("");
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    System& s = Sys();
    if (!s.clipboardOpen || format != CF_TEXT || !data) return 0;
    std::string bytes;
    if (!BlockText(data, bytes)) return 0;
    if (s.clipboardBlock && s.clipboardBlock != data) GlobalFree(s.clipboardBlock);
    s.clipboardBlock = data;
    s.clipboardBytes = bytes;
    Drv().SetClipboardText(AnsiToUtf8(bytes));
    return data;
}

HANDLE GetClipboardData(UINT format) {
    System& s = Sys();
    if (!s.clipboardOpen || format != CF_TEXT) return 0;
    std::string text;
    if (!Drv().ClipboardText(text)) return 0;
    std::string bytes = Utf8ToAnsi(text);
    // The block already held serves as long as nobody put other text there meanwhile.
    if (s.clipboardBlock && bytes == s.clipboardBytes) return s.clipboardBlock;
    return HoldBlock(bytes);
}

BOOL IsClipboardFormatAvailable(UINT format) {
    std::string text;
    return Running() && format == CF_TEXT && Drv().ClipboardText(text);
}

UINT RegisterWindowMessage(LPCSTR name) {
    if (!name || !*name) return 0;
    std::string key;
    for (const char* p = name; *p; p++)
        key += (char)std::tolower((unsigned char)*p);
    System& s = Sys();
    auto found = s.registeredMessages.find(key);
    if (found != s.registeredMessages.end()) return found->second;
    if (s.nextAtom == 0) return 0; // every number handed out
    UINT number = s.nextAtom++;
    s.registeredMessages[key] = number;
    return number;
}
