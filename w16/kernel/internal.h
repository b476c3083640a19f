// Pieces the KERNEL files share; not part of the system interface.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace w16::kernel {

// The program's own folder: W16SetProgramFolder's, else the folder of /proc/self/exe.
std::string ProgramFolder();

// A whole number in decimal or 0x hex, nothing else around it; nullopt when it is not one or
// does not fit in 64 bits.
std::optional<uint64_t> ParseNumber(const char* text);

} // namespace w16::kernel

namespace w16::kernel {

// The calls a safe replace of a whole file is made of (see disk.cpp; a test can record them).
// MakeTemporaryFile adds ".XXXXXX" to the path, makes that file (mode 0600) and returns its
// descriptor, or -1.
int MakeTemporaryFile(std::string& path);
bool WriteWhole(int fd, const std::string& data); // false on any failure or short write
// The pieces one after another, as one write of their whole; false as WriteWhole.
bool WritePieces(int fd, const std::vector<std::string_view>& pieces);
bool SyncFile(int fd); // the data is on the disk
bool CloseFile(int fd);
bool RenameFile(const std::string& from, const std::string& to);
void SyncFolder(const std::string& folder); // the folder's entries (a rename) are on the disk

} // namespace w16::kernel
