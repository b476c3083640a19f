// The formatter's helpers: hex groups, hex digits, escaped text and big-endian numbers.
#include "atomtest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The full form is eight groups of four characters, three dots and the zero: 32 + 3 + 1 = 36
// bytes. Dots appear at length 8 already, although no byte is left out there, and a negative
// length counts as empty.
TEST(AtomFormatHex, ShowsUpToEightBytesAndDotsFromEightOn) {
    const struct {
        int16_t length;
        const char* text;
    } cases[] = {
        {-1, ""},
        {0, ""},
        {2, "00x 01x "},
        {7, "00x 01x 02x 03x 04x 05x 06x "},
        {8, "00x 01x 02x 03x 04x 05x 06x 07x ..."},
        {9, "00x 01x 02x 03x 04x 05x 06x 07x ..."},
        {300, "00x 01x 02x 03x 04x 05x 06x 07x ..."},
    };
    BYTE bytes[300];
    for (int i = 0; i < 300; i++)
        bytes[i] = (BYTE)i;
    for (const auto& c : cases) {
        char out[ATOM_HEX_SIZE + 4];
        // The four extra bytes behind the allowed size keep their 'U' unless the function writes
        // too far. The fill also makes a missing zero show up, as the text would then run on.
        memset(out, 'U', sizeof out);
        AtomFormatHex(bytes, c.length, out);
        EXPECT_STREQ(out, c.text) << "length " << c.length;
        for (size_t i = ATOM_HEX_SIZE; i < sizeof out; i++)
            EXPECT_EQ(out[i], 'U') << "written past the 36 bytes at length " << c.length;
    }
    char out[ATOM_HEX_SIZE];
    const BYTE pair[] = {0x01, 0xFF};
    AtomFormatHex(pair, 2, out);
    EXPECT_STREQ(out, "01x FFx ");
}

TEST(HexDigit, GivesUpperCaseDigitsAndAQuestionMarkOutsideTheRange) {
    const char* digits = "0123456789ABCDEF";
    for (int n = 0; n < 16; n++)
        EXPECT_EQ(HexDigit(n), digits[n]);
    // -256 has a low byte of zero, so a function that cut its argument to a byte before the range
    // check would answer '0' here.
    for (int n : {-1, 16, 255, -256})
        EXPECT_EQ(HexDigit(n), '?') << n;
}

// Bytes without a short form become a backslash and three decimal digits, not octal ones: 0x1F
// gives \031 and 0xFF gives \255. Since backslashes are not doubled, the result cannot always be
// turned back into the original text.
TEST(EscapeText, WritesEveryByteClassAsItsOwnForm) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"\n", "\\n"},     {"\r", "\\r"},
        {"\t", "\\t"},     {" az~AZ09", " az~AZ09"},
        {"\\\"", "\\\""}, // backslash and double quote stay as they are
        {"\x01", "\\001"}, {"\x08\x0B\x0C\x0E\x1F", "\\008\\011\\012\\014\\031"},
        {"\x7F", "\\127"}, {"\x80\xE9\xFF", "\\128\\233\\255"},
        {"a\nb", "a\\nb"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(EscapeText(c.text), c.escaped) << "for " << c.escaped;
    EXPECT_STREQ(EscapeText("ab\0cd"), "ab"); // stops at the first zero byte
}

// The limit counts escaped characters and not input bytes. Plain text is cut to one less than the
// buffer size, which leaves room for the zero.
TEST(EscapeText, IsCutAtItsBufferWithWholeEscapes) {
    std::string plain(ATOM_ESCAPE_SIZE - 1, 'p');
    EXPECT_EQ(std::string(EscapeText(plain.c_str())), plain);
    std::string longer(2000, 'p');
    EXPECT_EQ(std::string(EscapeText(longer.c_str())), plain);

    // 320 escaped bytes take 1280 characters: 319 of them fit with the zero.
    std::string control(320, '\x01');
    std::string escaped = EscapeText(control.c_str());
    EXPECT_EQ(escaped.size(), 319u * 4);
    EXPECT_EQ(escaped.substr(escaped.size() - 4), "\\001");

    // An escape that would end past the buffer is left out whole.
    std::string mixed = std::string(1277, 'p') + "\x01";
    EXPECT_EQ(std::string(EscapeText(mixed.c_str())), std::string(1277, 'p'));
}

// Each further byte moves the earlier ones up by eight bits, so bytes 3 and 4 from start 2 give
// 0x0304. The count is an unsigned word: -1 arrives as 65535 and falls under the same limit of
// four as 5 does. The last case ends exactly on the final byte of the array.
TEST(ReadBigEndian, ReadsUpToFourBytesFirstMostSignificant) {
    const BYTE bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const struct {
        int start;
        WORD count;
        DWORD value;
    } cases[] = {
        {0, 0, 0},
        {0, 1, 0x01},
        {0, 4, 0x01020304},
        {0, 5, 0x01020304},
        {0, (WORD)-1, 0x01020304}, // a negative count reads four bytes too
        {0, (WORD)-32768, 0x01020304},
        {2, 2, 0x0304},
        {2, 4, 0x03040506},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadBigEndian(bytes, c.start, c.count), c.value) << c.start << ", " << c.count;
}

} // namespace
