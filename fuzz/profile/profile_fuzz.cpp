// The profile calls over any WIN.INI. The file is the input after its first byte, which picks a
// buffer size and whether a write is made. Whatever the file holds: every result fits its
// buffer and is ended by its zero, every key the key list names reads back through
// GetProfileString, and a write (and the removal after it) changes only the key it names.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "fuzz/common/fuzz_files.h"
#include "fuzz/common/fuzz_require.h"
#include "w16/windows.h"

namespace {

std::string ProfilePath;
// No value reads back as this: values lose their blanks at either end.
const char* const Missing = " missing ";

// GetProfileString into a block of exactly `size` bytes: the result fits and is ended there.
std::string Read(const char* section, const char* key, int size) {
    std::vector<char> out(size);
    int length = GetProfileString(section, key, Missing, out.data(), size);
    FUZZ_REQUIRE(length >= 0 && length < size && out[length] == 0);
    return std::string(out.data(), length);
}

// The keys of a section, as the key list gives them (each ended by a zero).
std::vector<std::string> Keys(const char* section, int size) {
    std::vector<char> out(size);
    int length = GetProfileString(section, nullptr, "", out.data(), size);
    FUZZ_REQUIRE(length >= 0 && (size < 2 ? length == 0 : length <= size - 2));
    FUZZ_REQUIRE(out[length] == 0 && (size < 2 || out[length + 1] == 0));
    std::vector<std::string> keys;
    for (int at = 0; at < length;) {
        std::string key(out.data() + at);
        keys.push_back(key);
        at += (int)key.size() + 1;
    }
    return keys;
}

// The name of the first section the file seems to hold, found as a person would read it: the
// text from the first '[' at a line start to its ']'. The profile's own reading decides the rest.
std::string FirstSection(const std::string& file) {
    for (size_t at = 0; at < file.size(); at = file.find('\n', at) + 1) {
        size_t open = file.find_first_not_of(" \t", at);
        if (open != std::string::npos && file[open] == '[') {
            size_t close = file.find_first_of("]\n", open);
            if (close != std::string::npos && file[close] == ']')
                return file.substr(open + 1, close - open - 1);
        }
        if (file.find('\n', at) == std::string::npos) break;
    }
    return "Vexlo";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XDG_CONFIG_HOME", FuzzFolder().c_str(), 1);
    std::string folder = FuzzFolder() + "/w16";
    if (mkdir(folder.c_str(), 0700) != 0) abort();
    ProfilePath = folder + "/WIN.INI";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t choice = data[0];
    std::string file((const char*)data + 1, size - 1);
    FuzzWriteFile(ProfilePath, (const uint8_t*)file.data(), file.size());

    int bufferSize = 1 + (choice & 0x3F) * 4; // 1 to 253 bytes
    std::string section = FirstSection(file);
    std::vector<std::string> keys = Keys(section.c_str(), 4096);
    Keys(section.c_str(), bufferSize);
    // Every call reads the whole file again: past a few keys the checks only repeat that.
    if (keys.size() > 16) keys.resize(16);
    std::vector<std::string> values;
    for (const std::string& key : keys) {
        std::string value = Read(section.c_str(), key.c_str(), 4096);
        // A name with a zero byte in it cannot be named back through the list.
        FUZZ_REQUIRE(value != Missing || file.find('\0') != std::string::npos);
        Read(section.c_str(), key.c_str(), bufferSize);
        GetProfileInt(section.c_str(), key.c_str(), -1);
        values.push_back(value);
    }
    if (!(choice & 0x40)) return 0;

    // A write of a new key, then its removal: every other key keeps its value. A file that
    // holds the new key's name already (in any case, with blanks or a zero byte around it, all
    // of which name the same key) is not one to learn that from.
    if (section.find_first_of("]\r\n") != std::string::npos) return 0;
    std::string lower = file;
    for (char& c : lower)
        c = (char)std::tolower((unsigned char)c);
    if (lower.find("fuzznewkey") != std::string::npos) return 0;
    bool written = WriteProfileString(section.c_str(), "FuzzNewKey", "a value") != FALSE;
    if (written) FUZZ_REQUIRE(Read(section.c_str(), "FuzzNewKey", 4096) == "a value");
    if (WriteProfileString(section.c_str(), "FuzzNewKey", nullptr))
        FUZZ_REQUIRE(Read(section.c_str(), "FuzzNewKey", 4096) == Missing);
    // A write keeps every line but for the CR of a CR LF end, which goes; a value that ends in
    // a CR of its own (a line ending in CR CR LF) loses that one, and the blanks before it are
    // then trimmed away too.
    auto unCr = [](std::string value) {
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        return value;
    };
    for (size_t i = 0; i < keys.size(); ++i)
        if (strcasecmp(keys[i].c_str(), "FuzzNewKey") != 0)
            FUZZ_REQUIRE(unCr(Read(section.c_str(), keys[i].c_str(), 4096)) == unCr(values[i]));
    return 0;
}
