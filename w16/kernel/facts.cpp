// System facts: version, mode flags and free memory, each overridable for tests (setters) and
// for whole programs (W16_VERSION, W16_WINFLAGS, W16_FREESPACE); a setter wins over the variable.
#include "w16/kernel/internal.h"
#include "w16/kernel/kernel.h"
#include "w16/testing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD DefaultVersion = 0x0A03; // 3.10
constexpr DWORD DefaultWinFlags = WF_PMODE | WF_CPU386 | WF_ENHANCED;

std::optional<DWORD> setVersion, setWinFlags, setFreeSpace;

// "3.11" -> 0x0B03. The minor number reads as it is written in a version name, so "3.1" is
// 3.10, not 3.01. nullopt unless the text is digits, a dot, one or two digits.
std::optional<DWORD> ParseVersion(const char* text) {
    if (!text) return std::nullopt;
    const char* dot = std::strchr(text, '.');
    if (!dot) return std::nullopt;
    size_t majorDigits = std::strspn(text, "0123456789");
    size_t minorDigits = std::strspn(dot + 1, "0123456789");
    if (text + majorDigits != dot || majorDigits == 0 || majorDigits > 3) return std::nullopt;
    if (minorDigits == 0 || minorDigits > 2 || dot[1 + minorDigits] != '\0') return std::nullopt;
    unsigned major = static_cast<unsigned>(std::atoi(text));
    unsigned minor = static_cast<unsigned>(std::atoi(dot + 1)) * (minorDigits == 1 ? 10 : 1);
    if (major > 255) return std::nullopt;
    return static_cast<DWORD>(major | minor << 8);
}

std::optional<DWORD> EnvironmentDword(const char* name) {
    auto value = w16::kernel::ParseNumber(std::getenv(name));
    if (!value) return std::nullopt;
    return *value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(*value);
}

// MemAvailable of /proc/meminfo in bytes, held to 32 bits; 0 when it cannot be read.
DWORD AvailableMemory() {
    FILE* meminfo = std::fopen("/proc/meminfo", "re");
    if (!meminfo) return 0;
    char line[256];
    unsigned long long kilobytes = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, meminfo))
        found = std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1;
    std::fclose(meminfo);
    if (!found) return 0;
    return kilobytes > 0xFFFFFFFFull / 1024 ? 0xFFFFFFFFu : static_cast<DWORD>(kilobytes * 1024);
}

} // namespace

namespace w16::kernel {

std::optional<uint64_t> ParseNumber(const char* text) {
    if (!text || !*text) return std::nullopt;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // strtoull would take a sign or blanks; a number here is digits only.
    const char* digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    size_t length = std::strspn(text, digits);
    if (length == 0 || text[length] != '\0') return std::nullopt;
    errno = 0;
    unsigned long long value = std::strtoull(text, nullptr, base);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

} // namespace w16::kernel

DWORD GetVersion(void) {
    if (setVersion) return *setVersion;
    if (auto version = ParseVersion(std::getenv("W16_VERSION"))) return *version;
    return DefaultVersion;
}

DWORD GetWinFlags(void) {
    if (setWinFlags) return *setWinFlags;
    if (auto flags = EnvironmentDword("W16_WINFLAGS")) return *flags;
    return DefaultWinFlags;
}

DWORD GetFreeSpace(UINT) {
    if (setFreeSpace) return *setFreeSpace;
    if (auto bytes = EnvironmentDword("W16_FREESPACE")) return *bytes;
    return AvailableMemory();
}

void W16SetVersion(DWORD version) {
    setVersion = version;
}
void W16SetWinFlags(DWORD flags) {
    setWinFlags = flags;
}
void W16SetFreeSpace(DWORD bytes) {
    setFreeSpace = bytes;
}

void W16ClearFacts(void) {
    setVersion.reset();
    setWinFlags.reset();
    setFreeSpace.reset();
    W16SetClock(nullptr);
}
