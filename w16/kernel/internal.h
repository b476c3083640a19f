// Pieces the KERNEL files share; not part of the system interface.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace w16::kernel {

// The program's own folder: W16SetProgramFolder's, else the folder of /proc/self/exe.
std::string ProgramFolder();

// A whole number in decimal or 0x hex, nothing else around it; nullopt when it is not one or
// does not fit in 64 bits.
std::optional<uint64_t> ParseNumber(const char* text);

} // namespace w16::kernel
