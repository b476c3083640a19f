// What the log-writing fuzz targets share: w16 on the headless display, a main window, the
// session block with both dump options on, and a log that every run leaves as it found it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "w16/windows.h"

// Once per process.
void FuzzLogStart(void);
// Ends a run: checks the log's blocks (abort when they are not the ones it should hold), then
// clears the log. A run thus frees every block it took, so the leak check has nothing to look
// at, no save at the line limit is ever needed, and each run starts from the same log.
void FuzzLogEndRun(void);

// Takes bytes from the front of the fuzz input; past its end every byte reads 0.
struct FuzzInput {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0) return 0;
        size--;
        return *data++;
    }
    // `count` bytes into `out`, as Byte would give them one by one.
    void Bytes(uint8_t* out, size_t count) {
        size_t taken = count < size ? count : size;
        memcpy(out, data, taken);
        memset(out + taken, 0, count - taken);
        data += taken;
        size -= taken;
    }
};

// An atom table in the file layout, built from the input: a few protocols of kind 2 (and one
// of another kind) with atoms of every value type, flags, and names of up to 12 characters.
// It stays as it is until the next call.
const std::vector<BYTE>& FuzzAtomTable(FuzzInput& input);
