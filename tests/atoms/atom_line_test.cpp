// The atom line: names, value texts, indentation, hidden atoms and the buffer limits.
#include "atomtest.h"

#include <gtest/gtest.h>

namespace {

const WORD kTypes = 1;  // protocol of the "Type_N" atoms: atom N has value type N
const WORD kNamed = 3;  // a few names of their own
const WORD kLevels = 4; // indentation flags
const WORD kLong = 6;   // names for the limits

const std::string kLongName(300, 'N');
const std::string kSixtyName = "Sixty_" + std::string(54, 'X');

std::vector<Row> TableRows() {
    std::vector<Row> rows = {{2, 0, 0, 2, 0, "Zero_Zero"}};
    for (WORD type = 0; type <= 21; type++)
        rows.push_back({2, kTypes, type, type, 0, "Type_" + std::to_string(type)});
    rows.push_back({2, kNamed, 1, 3, 0, "Set_Title"});
    rows.push_back({2, kNamed, 2, 3, 0, "\xC4rger_\xC9t\xE9"});
    rows.push_back({2, kLevels, 0, 2, 0x00, "Plain"});
    rows.push_back({2, kLevels, 1, 2, 0x01, "Opens"});
    rows.push_back({2, kLevels, 2, 2, 0x02, "Closes"});
    rows.push_back({2, kLevels, 3, 2, 0x03, "Both"});
    rows.push_back({2, kLevels, 4, 2, 0xFC, "Other_Bits"});
    rows.push_back({2, kLevels, 14, 14, 0x03, "Hidden"});
    rows.push_back({2, 5, 0, 2, 0, "Five_Zero"});
    rows.push_back({2, kLong, 1, 3, 0, kLongName});
    rows.push_back({2, kLong, 2, 13, 0, kSixtyName});
    rows.push_back({2, kLong, 3, 3, 0x02, "Deep"});
    rows.push_back({2, 0xFF80, 0xFF85, 2, 0, "Far_Away"});
    rows.push_back({1, kTypes, 99, 2, 0, "Wrong_Kind"});
    return rows;
}

class AtomLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadTable(BuildTable(TableRows())));
        IndentLevel = 0;
    }
    void TearDown() override { IndentLevel = 0; }

    // The line as text, or "(none)".
    static std::string Line(WORD protocol, WORD atom, const Bytes& bytes,
                            WORD* valueType = nullptr) {
        Argument argument(bytes);
        char* line = AtomFormatLine(protocol, atom, argument.data, argument.length, valueType);
        return line ? std::string(line) : std::string("(none)");
    }
};

struct ValueCase {
    WORD valueType;
    Bytes argument;
    const char* text;
};

TEST_F(AtomLine, EveryValueTypeShowsItsArgument) {
    const ValueCase cases[] = {
        {0, {0x01, 0xFF}, "01x FFx "},
        {1, {}, ""},
        {1, {0x00, 0x10, 0xAB}, "00x 10x ABx "},
        {2, {0x01, 0x02, 0x03, 0x04, 0x05}, "<16909060>"},
        {2, {0x01, 0x02}, "<258>"},
        {2, {}, "<0>"},
        {2, {0xFF, 0xFF, 0xFF, 0xFF}, "<4294967295>"},
        {3, {0x48, 0x69, 0x0A}, "\"Hi\\n\""},
        {3, {}, "\"\""},
        {3, {'a', 0, 'b'}, "\"a\""}, // a text ends at a zero byte inside the argument
        {4, {}, "<no>"},             // reads the zero byte behind the argument
        {4, {0x00}, "<no>"},
        {4, {0x02}, "<yes>"},
        {5, {0x0A}, "<10>"},
        {5, {0x01, 0x02, 0x03}, "<1-515>"},
        {5, {0x01, 0x02, 0x03, 0x04}, "<1-2-772>"},
        {5, {0x01, 0x80, 0x00}, "<1--32768>"},
        {5, {0xFF, 0xFE, 0xFF, 0xFF}, "<255-254--1>"},
        {5, {0x01, 0x02}, "<>"},
        {5, {}, "<>"},
        {5, {1, 2, 3, 4, 5}, "<>"},
        {6, {0x21, 0x21, 0x07}, ""},
        {7, {0x01, 'O', 'k'}, "<independent> \"Ok\""},
        {7, {0x0F, 'x'}, "<?> \"x\""},
        {7, {0xF2, 'x'}, "<dynamic_multilist> \"x\""}, // the upper four bits are ignored
        {7, {0x0E}, "<variable> \"\""},
        {7, {}, "<org_group> \"\""},
        {8, {0x00}, "<hcc>"},
        {8, {0x4A}, "<vlr>"},
        {8, {0xFF}, "<lindependentindependent>"},
        {8, {0x9C}, "<cfe>"},
        {9, {'a', 't', 1, 2, 3}, "at 01x 02x 03x "},
        {9, {'D', 'D', 1, 2, 3, 4, 5, 6, 7, 8, 9}, "DD 01x 02x 03x 04x 05x 06x "},
        {9, {'x', 'y'}, "xy "},
        {9, {'q'}, "q"},
        {9, {'a', 0, 5}, "a"},
        {9, {0, 'b', 5}, ""},
        {9, {}, ""},
        {10, {0x02}, "<act_cri_close>"},
        {10, {0x00}, "<act_cri_void>"},
        {10, {0x05, 0x09}, "<act_cri_lose_focus>"},
        {10, {0x07}, "07x "},
        {10, {0x90}, "90x "},
        {11, {0x02, 'O', 'o', 'p', 's'}, "<error> \"Oops\""},
        {11, {0x0C, 'O', 'o', 'p', 's'}, "<?> \"Oops\""},
        {11, {0x00, 'a'}, "<?> \"a\""},
        {11, {0x08}, "<yes_no_cancel> \"\""},
        {11, {0x09, '\t'}, "<?> \"\\t\""},
        {11, {}, "<?> \"\""}, // nothing behind the zero byte is read
        {12, {kNamed, 1}, "<set_title>"},
        {12, {5}, "<five_zero>"}, // one byte: the zero byte behind it is b1
        {12, {0x80, 0x85}, "<far_away>"},
        {12, {kTypes, 99}, "<?>"},
        {12, {}, "<?>"}, // nothing behind the zero byte is read
        {13, {0x01, 0xFF}, "<1, 255>"},
        {13, {0x00}, "<0>"},
        {13, {}, "<>"},
        {14, {0x01}, nullptr},
        {15, {0x00, 0x05}, "<A, 5>"},
        {15, {0x01, 0x05}, "<B, 261>"},
        {15, {0x03, 0x00, 0x00, 0x01, 0x77}, "<D, 50331649>"},
        {15, {0x19}, "<Z>"},
        {15, {}, "<A>"},
        {16, {0x02}, "<C>"},
        {16, {0x02, 'h', 'i'}, "<C> \"hi\""},
        {16, {0x00, 0xE9}, "<A> \"\\233\""},
        {16, {}, "<A>"},
        {17, {0x00, 0x01, 0x19}, "<A, B, Z>"},
        {17, {0xBE, 0xC0}, "<\xFF, \x01>"}, // (b + 65) modulo 256
        {17, {0x00, 0xBF, 0x01}, "<A, "},   // 0xBF is the letter zero, which ends the text
        {17, {}, "<>"},
        {18, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "01x 02x 03x 04x 05x 06x 07x 08x ..."},
        {19, {0xAB}, "ABx "},
        {21, {0xC3, 0x3C}, "C3x 3Cx "},
    };
    for (const ValueCase& c : cases) {
        std::string label = "value type " + std::to_string(c.valueType) + ", " +
                            std::to_string(c.argument.size()) + " bytes";
        WORD valueType = 0xBEEF;
        std::string line = Line(kTypes, c.valueType, c.argument, &valueType);
        if (!c.text) {
            EXPECT_EQ(line, "(none)") << label;
            EXPECT_EQ(valueType, 0xBEEF) << label;
            continue;
        }
        EXPECT_EQ(line, "type_" + std::to_string(c.valueType) + " " + c.text) << label;
        EXPECT_EQ(valueType, c.valueType) << label;
    }
}

TEST_F(AtomLine, NameIsLowerCasedButTheValueKeepsItsCase) {
    EXPECT_EQ(Line(kNamed, 1, {0x48, 0x69, 0x0A}), "set_title \"Hi\\n\"");
    EXPECT_EQ(Line(kNamed, 2, {'A', 'B'}), "\xE4rger_\xE9t\xE9 \"AB\"");
}

TEST_F(AtomLine, AReferenceShowsALowerCasedCopyAndLeavesTheTableAsItWas) {
    EXPECT_EQ(Line(kTypes, 12, {kNamed, 2}), "type_12 <\xE4rger_\xE9t\xE9>");
    EXPECT_STREQ(AtomTableName(2, kNamed, 2), "\xC4rger_\xC9t\xE9");
    EXPECT_EQ(Line(kTypes, 12, {kNamed, 1}), "type_12 <set_title>");
    EXPECT_STREQ(AtomTableName(2, kNamed, 1), "Set_Title");
}

TEST_F(AtomLine, UnknownAtomsGetTheFixedLineWithoutIndentation) {
    IndentLevel = 2;
    WORD valueType = 0xBEEF;
    EXPECT_EQ(Line(2, 9, {0x12, 0x34}, &valueType), "* UNKNOWN prot/atom/datalen: 2, 9, 2");
    EXPECT_EQ(IndentLevel, 2);
    EXPECT_EQ(valueType, 0xBEEF);
    EXPECT_EQ(Line(1, 0xFF85, {}), "* UNKNOWN prot/atom/datalen: 1, -123, 0");
    EXPECT_EQ(Line(0x8000, 99, {1}), "* UNKNOWN prot/atom/datalen: -32768, 99, 1");
    EXPECT_EQ(Line(kTypes, 99, {}), "* UNKNOWN prot/atom/datalen: 1, 99, 0"); // kind 1 is not shown
}

TEST_F(AtomLine, NegativeLengthsReadNothingBehindTheZeroByte) {
    BYTE zero[1] = {0};
    const struct {
        WORD valueType;
        const char* text;
    } cases[] = {{0, ""},     {2, "<0>"},  {5, "<>"},  {9, ""},          {13, "<>"},
                 {15, "<A>"}, {16, "<A>"}, {17, "<>"}, {11, "<?> \"\""}, {12, "<?>"}};
    for (const auto& c : cases) {
        char* line = AtomFormatLine(kTypes, c.valueType, zero, -5, nullptr);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line), "type_" + std::to_string(c.valueType) + " " + c.text);
    }
    EXPECT_EQ(std::string(AtomFormatLine(2, 9, zero, -5, nullptr)),
              "* UNKNOWN prot/atom/datalen: 2, 9, -5");
}

struct IndentCase {
    int16_t level;
    WORD atom;
    int spaces;
    int16_t levelAfter;
};

TEST_F(AtomLine, FlagsOpenAndCloseLevels) {
    const IndentCase cases[] = {
        {0, 0, 0, 0},   {3, 0, 6, 3},
        {0, 1, 0, 1},   {3, 1, 6, 4}, // opening: this line stays, the following lines move
        {0, 2, 0, 0},   {3, 2, 4, 2}, // closing: this line already stands at the new level
        {0, 3, 0, 1},   {3, 3, 4, 2}, // both: lowers above 0, raises only at 0
        {3, 4, 6, 3},                 // the other bits are not read
        {-2, 2, 0, -2},               // never lowered below 0
    };
    for (const IndentCase& c : cases) {
        IndentLevel = c.level;
        std::string line = Line(kLevels, c.atom, {0x07});
        std::string name = AtomEntryName(AtomTableFind(2, kLevels, c.atom));
        for (char& ch : name)
            ch = (char)tolower((unsigned char)ch);
        EXPECT_EQ(line, std::string(c.spaces, ' ') + name + " <7>")
            << "level " << c.level << ", atom " << c.atom;
        EXPECT_EQ(IndentLevel, c.levelAfter) << "level " << c.level << ", atom " << c.atom;
    }
}

// An opening atom at the deepest level holds the level there rather than wrapping round to a
// negative one; the line below that level still opens it.
TEST_F(AtomLine, OpeningAtTheDeepestLevelHoldsIt) {
    for (int16_t level : {(int16_t)(INT16_MAX - 1), (int16_t)INT16_MAX}) {
        IndentLevel = level;
        EXPECT_EQ(Line(kLevels, 1, {0x07}), std::string(ATOM_LINE_MAX, ' ')) << level;
        EXPECT_EQ(IndentLevel, INT16_MAX) << level;
    }
}

TEST_F(AtomLine, AHiddenAtomLeavesEverythingAsItWas) {
    std::string before = Line(kTypes, 2, {0x05});
    for (int16_t level : {0, 3}) {
        IndentLevel = level;
        WORD valueType = 0xBEEF;
        Argument argument({0x01, 0x02});
        EXPECT_EQ(AtomFormatLine(kLevels, 14, argument.data, argument.length, &valueType), nullptr);
        EXPECT_EQ(IndentLevel, level);
        EXPECT_EQ(valueType, 0xBEEF);
    }
    // The static line still holds the last line made.
    IndentLevel = 0;
    Argument argument({0x05});
    char* line = AtomFormatLine(kTypes, 2, argument.data, argument.length, nullptr);
    AtomFormatLine(kLevels, 14, argument.data, argument.length, nullptr);
    EXPECT_EQ(std::string(line), before);
}

TEST_F(AtomLine, ALineIsCutAt253Characters) {
    // A long name at level 0.
    std::string line = Line(kLong, 1, {'v'});
    std::string lowerName(300, 'n');
    EXPECT_EQ(line, lowerName.substr(0, ATOM_LINE_MAX));

    // A name of 60 and a long byte list at level 60: 120 spaces, then 133 characters.
    IndentLevel = 60;
    Bytes many(200, 0xFF);
    line = Line(kLong, 2, many);
    std::string full = std::string(120, ' ') + "sixty_" + std::string(54, 'x') + " <";
    for (int i = 0; i < 200; i++)
        full += std::string(i ? ", " : "") + "255";
    EXPECT_EQ(line, full.substr(0, ATOM_LINE_MAX));

    // Indentation alone fills the line; closing a level still lowers it by one.
    IndentLevel = 200;
    line = Line(kLong, 3, {'z'});
    EXPECT_EQ(line, std::string(ATOM_LINE_MAX, ' '));
    EXPECT_EQ(IndentLevel, 199);

    // A line of exactly 253 characters is left whole.
    IndentLevel = 123;
    line = Line(kLong, 3, {'z', 'z'});
    EXPECT_EQ(line, std::string(244, ' ') + "deep \"zz\"");
    EXPECT_EQ(line.size(), (size_t)ATOM_LINE_MAX);
}

TEST_F(AtomLine, ALongEscapedTextIsCutWithTheLine) {
    Bytes text(400, 0x01);
    std::string line = Line(kTypes, 3, text);
    std::string full = "type_3 \"";
    for (int i = 0; i < 400; i++)
        full += "\\001";
    EXPECT_EQ(line, full.substr(0, ATOM_LINE_MAX));
}

} // namespace
