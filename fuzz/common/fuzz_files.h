// A private folder for one fuzzing process, and the one file a run writes there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Made at the first call (in /dev/shm when there is one, so that a file written on every run
// never goes near a disk, else in TMPDIR or /tmp) and removed when the process ends.
const std::string& FuzzFolder(void);
// The bytes as the whole of the file `path`; aborts when they cannot be written.
void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size);
