// String calls: lstrlen, lstrcpy, AnsiLower (Windows-1252) and wsprintf (the Win16 subset).
#include "w16/kernel/kernel.h"

#include <cstdarg>
#include <cstring>

int lstrlen(LPCSTR s) {
    return s ? static_cast<int>(std::strlen(s)) : 0;
}

LPSTR lstrcpy(LPSTR dest, LPCSTR src) {
    if (!dest) return dest;
    if (!src) src = "";
    std::memmove(dest, src, std::strlen(src) + 1);
    return dest;
}

namespace {

unsigned char AnsiLowerChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
    switch (c) {
    case 0x8A:
        return 0x9A; // S caron
    case 0x8C:
        return 0x9C; // OE
    case 0x8E:
        return 0x9E; // Z caron
    case 0x9F:
        return 0xFF; // Y diaeresis
    default:
        return c;
    }
}

constexpr int WsprintfLimit = 1024; // bytes of output, the zero included

// Output that stops at the limit; always room for the zero.
struct Sink {
    char* out;
    int length = 0;
    void Put(char c) {
        if (length < WsprintfLimit - 1) out[length++] = c;
    }
    void Repeat(char c, int count) {
        for (int i = 0; i < count; ++i)
            Put(c);
    }
};

struct Spec {
    bool left = false, zero = false, isLong = false;
    int width = 0, precision = -1;
};

// Reads a run of digits, held to a sane size so that a silly width cannot overflow.
int ReadCount(const char*& p) {
    int value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 100000) value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

// One field: prefix (a sign), leading zeros to the precision, the body, padded to the width.
void PutField(Sink& sink, const Spec& spec, const char* sign, const char* body, int bodyLength,
              int minDigits) {
    int signLength = static_cast<int>(std::strlen(sign));
    int zeros = minDigits > bodyLength ? minDigits - bodyLength : 0;
    int total = signLength + zeros + bodyLength;
    int pad = spec.width > total ? spec.width - total : 0;
    if (!spec.left && spec.zero && spec.precision < 0 && minDigits >= 0) {
        zeros += pad; // "%05d": zeros go between the sign and the digits
        pad = 0;
    }
    if (!spec.left) sink.Repeat(' ', pad);
    for (int i = 0; i < signLength; ++i)
        sink.Put(sign[i]);
    sink.Repeat('0', zeros);
    for (int i = 0; i < bodyLength; ++i)
        sink.Put(body[i]);
    if (spec.left) sink.Repeat(' ', pad);
}

void PutNumber(Sink& sink, const Spec& spec, char conversion, unsigned long value, bool negative) {
    char digits[24];
    int length = 0;
    unsigned base = conversion == 'x' || conversion == 'X' ? 16 : 10;
    const char* alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[length++] = alphabet[value % base];
        value /= base;
    } while (value != 0);
    char body[24];
    for (int i = 0; i < length; ++i)
        body[i] = digits[length - 1 - i];
    // As in C, an explicit precision of 0 prints nothing for the value 0.
    if (spec.precision == 0 && length == 1 && body[0] == '0') length = 0;
    PutField(sink, spec, negative ? "-" : "", body, length,
             spec.precision < 0 ? 0 : spec.precision);
}

} // namespace

LPSTR AnsiLower(LPSTR s) {
    if (!s) return s;
    for (char* p = s; *p; ++p)
        *p = static_cast<char>(AnsiLowerChar(static_cast<unsigned char>(*p)));
    return s;
}

int wsprintf(LPSTR out, LPCSTR format, ...) {
    if (!out) return 0;
    Sink sink{out};
    va_list args;
    va_start(args, format);
    for (const char* p = format ? format : ""; *p; ++p) {
        if (*p != '%') {
            sink.Put(*p);
            continue;
        }
        const char* start = p++;
        Spec spec;
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.zero = true;
            else
                break;
        }
        spec.width = ReadCount(p);
        if (*p == '.') {
            ++p;
            spec.precision = ReadCount(p);
        }
        if (*p == 'l') {
            spec.isLong = true;
            ++p;
        }
        // Arguments come promoted to int: the short forms take 16 bits of it, the 'l' forms 32.
        switch (*p) {
        case 'd':
        case 'i': {
            long value = spec.isLong ? static_cast<int32_t>(va_arg(args, int))
                                     : static_cast<int16_t>(va_arg(args, int));
            unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value)
                                                : static_cast<unsigned long>(value);
            PutNumber(sink, spec, 'd', magnitude, value < 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long value = spec.isLong ? static_cast<uint32_t>(va_arg(args, unsigned))
                                              : static_cast<uint16_t>(va_arg(args, unsigned));
            PutNumber(sink, spec, *p, value, false);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (!text) text = "(null)";
            int length = 0;
            while (text[length] && (spec.precision < 0 || length < spec.precision))
                ++length;
            PutField(sink, spec, "", text, length, -1);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            PutField(sink, spec, "", &c, 1, -1);
            break;
        }
        case '%':
            sink.Put('%');
            break;
        case '\0': // a lone '%' at the end: shown as written
            for (const char* q = start; q < p; ++q)
                sink.Put(*q);
            --p;
            break;
        default: // not a conversion of the subset: shown as written
            for (const char* q = start; q <= p; ++q)
                sink.Put(*q);
            break;
        }
    }
    va_end(args);
    out[sink.length] = '\0';
    return sink.length;
}
