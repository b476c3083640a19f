/*
 * Keeps one scratch folder path for the process, filled on first request and removed at exit, and
 * replaces files whole.
 */
#include "fuzz/common/fuzz_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

std::string Folder;

void RemoveFolder(void) {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
}

} // namespace

const std::string& FuzzFolder(void) {
    if (!Folder.empty()) return Folder;
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = parent + "/vexlo-fuzz.XXXXXX";
    // mkdtemp writes the real name over the X's in place.
    if (mkdtemp(pattern.data()) == nullptr) abort();
    Folder = pattern;
    atexit(RemoveFolder);
    return Folder;
}

void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) abort();
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Buffered bytes may fail only at fclose, so its result counts too.
    if (std::fclose(file) != 0 || !written) abort();
}
