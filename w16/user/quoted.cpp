// Double-quoted texts with C escapes.
#include "w16/user/quoted.h"

#include <cctype>
#include <cstdio>

namespace w16 {

namespace {
// Converts between raw bytes and double-quoted text with C escapes, in both directions. ReadQuoted
// walks a local pointer from the opening quote, appending plain bytes and decoding each backslash
// sequence, and moves the caller's pointer only on success. Quote writes the reverse form and uses
// only escapes that ReadQuoted accepts. HexValue expects a character already known to be a hex
// digit: 'F' gives 70 - 65 + 10 = 15.
int HexValue(char c) {
    return std::isdigit((unsigned char)c) ? c - '0' : std::toupper((unsigned char)c) - 'A' + 10;
}
} // namespace

bool ReadQuoted(const char*& p, std::string& out, std::string& error) {
    out.clear();
    const char* s = p + 1;
    for (;;) {
        char c = *s;
        // The end is checked before stepping, so the scan never passes the terminator.
        if (!c || c == '\n') {
            error = "text not closed on its line";
            return false;
        }
        s++;
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = *s++;
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case '\'':
            out += '\'';
            break;
        case 'x': {
            int v = 0, n = 0;
            // At most two digits are taken, so "\x41B" is the byte 4 * 16 + 1 = 65 followed by a
            // plain B.
            while (n < 2 && std::isxdigit((unsigned char)*s))
                v = v * 16 + HexValue(*s++), n++;
            if (!n) {
                error = "bad \\x escape";
                return false;
            }
            out += (char)v;
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                // Up to three octal digits count: \101 gives 64 + 0 + 1 = 65.
                int v = e - '0', n = 1;
                while (n < 3 && *s >= '0' && *s <= '7')
                    v = v * 8 + (*s++ - '0'), n++;
                out += (char)v;
                break;
            }
            error = std::string("unknown escape \\") + (e && e != '\n' ? std::string(1, e) : "");
            return false;
        }
    }
    p = s;
    return true;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up compare as large values and pass through unchanged
    // instead of looking like control bytes.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Exactly two hex digits are written, so a hex digit that follows in the text is
                // not drawn into the escape on reading.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

} // namespace w16
