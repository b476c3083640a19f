// A file that a setting names as input (a scenario, a recording): opened without waiting, so
// that a named pipe with no writer cannot hang the program, and taken only when it is a
// regular file of at most the given size, so that /dev/zero or a device cannot fill memory.
#pragma once
#include <cstdint>
#include <string>

namespace keldra {

// The descriptor (read-only, blocking again once opened), or -1 with the reason in `error`
// ("PATH: ...").
int OpenInputFile(const std::string& path, uint64_t maxBytes, std::string& error);

} // namespace keldra
