// String calls: wsprintf's Win16 subset with its 16-bit arguments and 1024-byte cut, AnsiLower.
#include "w16/windows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

struct FormatCase {
    std::string expected;
    std::string actual;
};

// Each case formats on the spot, so the arguments keep their real types.
template <typename... Args>
FormatCase Format(const char* expected, const char* format, Args... args) {
    char out[1100];
    int length = wsprintf(out, format, args...);
    std::string actual(out);
    EXPECT_EQ(length, static_cast<int>(actual.size())) << format;
    return {expected, actual};
}

TEST(KernelWsprintf, FormatsTheWin16Subset) {
    const char* nothing = nullptr;
    const FormatCase cases[] = {
        Format("plain text", "plain text"),
        Format("5 -5 7", "%d %i %u", 5, -5, 7),
        Format("-1 65535", "%d %u", 0xFFFF, 0xFFFF),  // 16 bits, signed and not
        Format("4464 -25536", "%u %d", 70000, 40000), // wrapped to 16 bits
        Format("70000 -70000 4294967295", "%ld %li %lu", 70000, -70000, 0xFFFFFFFFu),
        Format("ff FF 1a2b 1A2B ffff", "%x %X %lx %lX %x", 255, 255, 0x1A2B, 0x1A2B, -1),
        Format("[   42] [42   ] [00042] [-0042]", "[%5d] [%-5d] [%05d] [%05d]", 42, 42, 42, -42),
        Format("[  007] [007]", "[%5.3d] [%.3u]", 7, 7), // precision: fewest digits
        Format("CRC = 00ab", "CRC = %4.4x", 0xAB),
        Format("v.01.00.012", "v.%02d.%02d.%03d", 1, 0, 12),
        Format("[abc] [  abc] [abc  ] [ab] [   ab]", "[%s] [%5s] [%-5s] [%.2s] [%5.2s]", "abc",
               "abc", "abc", "abc", "abc"),
        Format("(null)", "%s", nothing),
        Format("<A> [ x] 100%", "<%c> [%2c] 100%%", 'A', 'x'),
        Format("%q %", "%q %"), // not ours: shown as written
        Format("1 KB Free", "%lu KB Free", DWORD(1535) >> 10),
        Format("0", "%d", 0),
        Format("-32768", "%d", 0x8000),
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(KernelWsprintf, OutputIsCutAt1024BytesWithTheZero) {
    std::string longText(2000, 'x');
    char out[1100];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(wsprintf(out, "%s and more", longText.c_str()), 1023);
    EXPECT_EQ(out[1023], '\0');
    EXPECT_EQ(out[1024], '#') << "nothing written past the cut";
    EXPECT_EQ(std::string(out), std::string(1023, 'x'));

    std::memset(out, '#', sizeof out);
    EXPECT_EQ(wsprintf(out, "%-2000d|", 1), 1023) << "a wide field is cut too";
    EXPECT_EQ(out[1024], '#');
}

TEST(KernelStrings, LengthAndCopy) {
    EXPECT_EQ(lstrlen(nullptr), 0);
    EXPECT_EQ(lstrlen(""), 0);
    EXPECT_EQ(lstrlen("Vexlo"), 5);
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(lstrcpy(buffer, "abc"), buffer);
    EXPECT_STREQ(buffer, "abc");
}

TEST(KernelStrings, AnsiLowerFollowsWindows1252) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"SEND_PACKET Mixed 123", "send_packet mixed 123"},
        {"\xC0\xC9\xD6\xDE", "\xE0\xE9\xF6\xFE"}, // accented capitals
        {"\xD7", "\xD7"},                         // the multiplication sign has no small form
        {"\xDF\xFF", "\xDF\xFF"},                 // sharp s and y diaeresis are small already
        {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"}, // S caron, OE, Z caron, Y diaeresis
        {"[\\]^_`@{", "[\\]^_`@{"},               // neighbours of the letters stay
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        EXPECT_EQ(AnsiLower(buffer), buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
    EXPECT_EQ(AnsiLower(nullptr), nullptr);
}

} // namespace
