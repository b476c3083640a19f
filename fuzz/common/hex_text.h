// Bytes written back as the dump tools read them, for the round trips of their input targets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Hexadecimal pairs, upper or lower case and with or without blanks between pairs as `style`
// picks (bit 0: lower case, bit 1: a blank after every pair, bit 2: a tab instead).
inline std::string HexText(const std::vector<uint8_t>& bytes, uint8_t style) {
    const char* digits = style & 1 ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
        if (style & 2) text += style & 4 ? '\t' : ' ';
    }
    return text;
}
