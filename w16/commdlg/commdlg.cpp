// The common dialogs: the driver asks the person, the core checks the answer and fills the record.
#include "w16/user/core.h"

#include <cstring>
#include <sys/stat.h>

using namespace w16;

namespace {

// Runs the save and font dialogs: each checks the caller's record, copies it into a request for
// the driver, and writes back only an answer that was accepted. g_lastError is shared by both; it
// is cleared at the start of each dialog and set only for a failure found here, so FALSE with 0
// means that the driver came back without an answer.
DWORD g_lastError = 0;

// The buffer may fill all of max without a closing NUL, so the scan stops there.
std::string Bounded(const char* s, size_t max) {
    if (!s) return "";
    size_t n = 0;
    while (n < max && s[n])
        n++;
    return std::string(s, n);
}

bool FolderExists(const std::string& path) {
    size_t slash = path.rfind('/');
    // "a.txt" is looked for in ".", "/a.txt" in "/".
    std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

BOOL GetSaveFileName(OPENFILENAME* ofn) {
    g_lastError = 0;
    if (!Running() || !ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        g_lastError = CDERR_INITIALIZATION;
        return FALSE;
    }
    SaveDialogRequest request;
    request.owner = Find(ofn->hwndOwner) ? ofn->hwndOwner : 0;
    request.title = ofn->lpstrTitle ? ofn->lpstrTitle : "Save As";
    request.file = Bounded(ofn->lpstrFile, ofn->nMaxFile);
    request.initialDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
    request.defExt = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
    request.flags = ofn->Flags;
    std::string path;
    for (;;) {
        if (!Drv().RunSaveDialog(request, path)) return FALSE;
        size_t slash = path.rfind('/');
        size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
        // Catches an empty answer and one that ends in a slash.
        if (nameAt >= path.size()) {
            Drv().SaveRefused(request, path, "no file name");
            continue;
        }
        // The search starts at the name, so a dot in a folder does not count: /a.b/log with txt
        // becomes /a.b/log.txt.
        if (!request.defExt.empty() && path.find('.', nameAt) == std::string::npos)
            path += "." + request.defExt;
        if ((ofn->Flags & OFN_PATHMUSTEXIST) && !FolderExists(path)) {
            Drv().SaveRefused(request, path, "the folder does not exist");
            continue;
        }
        break;
    }
    // The closing NUL needs room too.
    if (path.size() + 1 > ofn->nMaxFile) {
        g_lastError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    size_t slash = path.rfind('/');
    size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find('.', nameAt);
    // /tmp/log.txt gives the offsets 5 and 9; without a dot the second is that of the closing NUL.
    ofn->nFileOffset = (UINT)nameAt;
    ofn->nFileExtension = (UINT)(dot == std::string::npos ? path.size() : dot + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0)
        CopyText(path.substr(nameAt), ofn->lpstrFileTitle,
                 (int)std::min<DWORD>(ofn->nMaxFileTitle, 0x7FFF));
    return TRUE;
}

DWORD CommDlgExtendedError(void) {
    return g_lastError;
}

namespace w16 {
void CommDlgSetError(DWORD error) {
    g_lastError = error;
}
} // namespace w16

BOOL ChooseFont(CHOOSEFONT* cf) {
    g_lastError = 0;
    if (!Running() || !cf || !cf->lpLogFont) {
        g_lastError = CDERR_INITIALIZATION;
        return FALSE;
    }
    FontDialogRequest request;
    request.owner = Find(cf->hwndOwner) ? cf->hwndOwner : 0;
    if (cf->Flags & CF_INITTOLOGFONTSTRUCT) request.font = *cf->lpLogFont;
    request.colour = cf->rgbColors;
    request.flags = cf->Flags;
    LOGFONT font = request.font;
    COLORREF colour = request.colour;
    if (!Drv().RunFontDialog(request, font, colour)) return FALSE;
    font.lfFaceName[LF_FACESIZE - 1] = 0;
    *cf->lpLogFont = font;
    if (cf->Flags & CF_EFFECTS) cf->rgbColors = colour & 0x00FFFFFF;
    int height = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
    // Tenths of a point at 96 pixels to the inch: a height of 12 or -12 gives 90, which is 9
    // points.
    cf->iPointSize = (int16_t)(height * 72 * 10 / 96);
    return TRUE;
}
