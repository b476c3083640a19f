// Glyphs of single-byte text: code page 437 for OEM_CHARSET fonts, Windows-1252 for the rest.
#include "w16/display/driver.h"

namespace w16 {

namespace {

// Turns single bytes into Unicode characters and back by table lookup. GlyphOf is the one place
// that picks a character; GlyphUtf8 encodes its result, and the two text converters build on it
// for the Windows-1252 side. The converters pass control bytes through as text, while GlyphOf
// gives them something to draw, so the two uses differ below 0x20. VgaColour stands apart and
// shares nothing with the rest.
const char32_t kCp437Low[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// Indexed by byte - 0x80, so byte 0x9C reads entry 0x1C.
const char32_t kCp437High[128] = {
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0'};

// 0x80-0x9F of Windows-1252; 0 where the code page has no character.
const char32_t kCp1252High[32] = {
    U'\u20AC', 0,         U'\u201A', U'\u0192', U'\u201E', U'\u2026', U'\u2020', U'\u2021',
    U'\u02C6', U'\u2030', U'\u0160', U'\u2039', U'\u0152', 0,         U'\u017D', 0,
    0,         U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u2022', U'\u2013', U'\u2014',
    U'\u02DC', U'\u2122', U'\u0161', U'\u203A', U'\u0153', 0,         U'\u017E', U'\u0178'};

} // namespace

char32_t GlyphOf(BYTE byte, BYTE charSet) {
    if (charSet == OEM_CHARSET) {
        if (byte < 0x20) return kCp437Low[byte];
        // 0x7F lies between the ranges of the two tables and needs its own character.
        if (byte == 0x7F) return U'\u2302';
        if (byte >= 0x80) return kCp437High[byte - 0x80];
        return byte;
    }
    if (byte == 0) return U' ';
    if (byte < 0x20 || byte == 0x7F) return U'\uFFFD';
    // Only 0x80-0x9F needs the table: from 0xA0 up, Windows-1252 and Unicode use the same numbers,
    // so the byte itself is returned below.
    if (byte >= 0x80 && byte < 0xA0)
        return kCp1252High[byte - 0x80] ? kCp1252High[byte - 0x80] : U'\uFFFD';
    return byte;
}

std::string GlyphUtf8(BYTE byte, BYTE charSet) {
    char32_t c = GlyphOf(byte, charSet);
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        // Three bytes are enough, since GlyphOf returns nothing above U+FFFF. U+20AC becomes E2 82
        // AC.
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

std::string AnsiToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        BYTE b = (BYTE)c;
        // ASCII goes through as it is, line breaks and tabs included, which GlyphOf would turn
        // into U+FFFD.
        if (b < 0x80)
            out += c;
        else if (GlyphOf(b, ANSI_CHARSET) == U'\uFFFD')
            out += '?';
        else
            out += GlyphUtf8(b, ANSI_CHARSET);
    }
    return out;
}

std::string Utf8ToAnsi(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        BYTE lead = (BYTE)text[i];
        if (lead < 0x80) {
            out += (char)lead;
            i++;
            continue;
        }
        // The lead byte tells how many bytes should follow. A stray continuation byte (0x80-0xBF)
        // gives 0 and ends as a question mark.
        int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        char32_t c = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : lead & 0x1F;
        size_t k = 1;
        for (; more > 0 && k <= (size_t)more && i + k < text.size(); k++) {
            BYTE next = (BYTE)text[i + k];
            if ((next & 0xC0) != 0x80) break;
            c = c << 6 | (next & 0x3F);
        }
        bool whole = more > 0 && k == (size_t)more + 1;
        // A broken sequence advances by a single byte and reading resumes at the next one: E2 82
        // at the end of the text gives two question marks.
        i += whole ? k : 1;
        char found = '?';
        // Searches the upper half of the code page backwards from the character: E2 82 AC was
        // gathered as 0x20AC and matches byte 0x80.
        for (int b = 0x80; whole && b < 0x100; b++)
            if (GlyphOf((BYTE)b, ANSI_CHARSET) == c) {
                found = (char)b;
                break;
            }
        out += found;
    }
    return out;
}

COLORREF VgaColour(int index) {
    static const COLORREF kVga[16] = {
        RGB(0, 0, 0),       RGB(0, 0, 128),   RGB(0, 128, 0),   RGB(0, 128, 128),
        RGB(128, 0, 0),     RGB(128, 0, 128), RGB(128, 128, 0), RGB(192, 192, 192),
        RGB(128, 128, 128), RGB(0, 0, 255),   RGB(0, 255, 0),   RGB(0, 255, 255),
        RGB(255, 0, 0),     RGB(255, 0, 255), RGB(255, 255, 0), RGB(255, 255, 255)};
    // The mask wraps the index into the table: 16 gives black, and IconTransparent (0xFF) gives
    // 15, white, so callers have to test for transparency first.
    return kVga[index & 15];
}

} // namespace w16
