// The lines of a fuzz input, as the dump tools' readers take them: split at LF.
#pragma once
#include <cstddef>
#include <cstring>

template <typename Each> void ForEachLine(const char* text, size_t size, Each each) {
    const char* end = text + size;
    while (text < end) {
        const char* lf = (const char*)memchr(text, '\n', (size_t)(end - text));
        size_t length = lf ? (size_t)(lf - text) : (size_t)(end - text);
        each(text, length);
        text += length + 1;
    }
}
