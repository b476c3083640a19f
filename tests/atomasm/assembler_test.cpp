// The assembler: the shortest form for every atom, arguments by value type, packets, faults.
#include "tools/atomasm/assembler.h"

#include "keldra/encoding.h"
#include "keldra/scenario.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Loaded on the first call and then shared by the tests here, so none of them may change it.
const atomasm::Table& Shipped() {
    static atomasm::Table table = [] {
        atomasm::Table t;
        std::string error;
        // EXPECT, because a fatal assertion needs a function that returns void, and this lambda
        // returns the table.
        EXPECT_TRUE(atomasm::LoadTable(SHIPPED_SOURCE, t, error)) << error;
        return t;
    }();
    return table;
}

// A fault comes back as text in place of the hex, so a failed comparison shows the faulty line and
// its message.
std::string Hex(const std::string& source) {
    atomasm::Program program;
    atomasm::Fault fault;
    if (!atomasm::Assemble(Shipped(), source, program, fault))
        return "fault " + std::to_string(fault.line) + ": " + fault.message;
    return atomasm::HexLine(program.stream);
}

// The argument of the one atom the source holds.
Bytes ArgumentOf(const std::string& source) {
    atomasm::Program program;
    atomasm::Fault fault;
    EXPECT_TRUE(atomasm::Assemble(Shipped(), source, program, fault)) << fault.message;
    if (program.stream.empty()) return {};
    keldra::DecodedAtom d;
    EXPECT_EQ(keldra::DecodeAtom(program.stream.data(), program.stream.size(), 0, 0, d),
              keldra::DecodeStatus::Atom);
    // The atom must reach the end of the stream, or a second one behind it would go unnoticed.
    EXPECT_EQ(d.size, program.stream.size()) << source;
    // A small value sits in the header and has no bytes to slice out: Raw_Flag no is 45 02, and
    // its argument is the one byte 0.
    if (d.inlineValue) return {d.value};
    return Bytes(program.stream.begin() + (long)d.argumentAt,
                 program.stream.begin() + (long)(d.argumentAt + d.argumentLength));
}

// The upper three bits of an atom's first byte are its form, the lower five its protocol or atom:
// 24 is form 1 with protocol 4, 65 is form 3 with atom 5. In forms 1 and 2 the second byte has a
// length or a value above the atom: 40 is two bytes for atom 0, E5 is -1 (the byte 255) for atom
// 5. The order inside a row matters, since forms 3 to 6 rely on the protocol of the atom before.
TEST(Assembler, EveryAtomTakesItsShortestForm) {
    struct Case {
        const char* what;
        const char* source;
        const char* hex;
    } cases[] = {
        {"form 1 names the protocol", "Dbg_Print \"Hi\"", "24 40 48 69"},
        {"form 3: the same protocol, no argument", "Reg_Set_Value 5\nReg_Set_Value 0",
         "21 25 05 65"},
        {"form 2, then forms 6 and 5", "Raw_Flag no\nRaw_Flag yes\nRaw_Flag no", "45 02 C2 A2"},
        {"form 2 holds -4 to -1", "Reg_Set_Value 255\nReg_Set_Value 252", "41 E5 41 85"},
        {"form 4: the same protocol, 8 bytes", "Dbg_Print \"a\"\nDbg_Print \"12345678\"",
         "24 20 61 80 08 31 32 33 34 35 36 37 38"},
        {"form 0: a new protocol, 8 bytes", "Raw_Flag no\nDbg_Print \"12345678\"",
         "45 02 04 00 08 31 32 33 34 35 36 37 38"},
        {"form 0 for an atom above 31", "4/40 01\n4/40", "04 28 01 01 04 28 00"},
        {"form 0 with a negative atom", "1/-123", "01 85 00"},
        {"a filler byte", "Strm_Exit\n.pad", "20 07 E0"},
        {"a nested stream names its protocol again",
         "Dbg_Print \"a\"\nStrm_Run_Nested {\n  Dbg_Print \"b\"\n}\nStrm_Run_Nested {}\n",
         "24 20 61 20 62 24 20 62 62"},
    };
    // A row starts with no protocol in force, which is why Strm_Exit, though of protocol 0, still
    // spends a byte on naming it: 20 07.
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.source), c.hex) << c.what;

    // 200 bytes: form 0 with the four-byte header.
    std::string text(200, 'z');
    std::string hex = Hex("Dbg_Print \"" + text + "\"");
    // 80 C8 is 0x8000 + 200: the top bit marks a length of two bytes. Eleven characters are the
    // four header bytes without the space behind them.
    EXPECT_EQ(hex.substr(0, 11), "04 00 80 C8");
    EXPECT_EQ(hex.size(), 4 * 3 + 200 * 3 - 1);
}

// Numbers go high byte first: 300 is 01 2C, while 0 takes no bytes. With a letter, the letter's
// byte is also the number's highest byte: B, 261 is 01 05, or 0x0105, and D, 50462976 is
// 0x03020100. A version of three bytes is one byte and a signed 16-bit number, so 1-515 is 01 02
// 03.
TEST(Assembler, ArgumentsByValueType) {
    struct Case {
        const char* source;
        Bytes argument;
    } cases[] = {
        {"Reg_Set_Value 0", {}}, // 2
        {"Reg_Set_Value <300>", {0x01, 0x2C}},
        {"Reg_Set_Value 0x01020304", {1, 2, 3, 4}},
        {"Dbg_Print \"a\\tb\\001\\\"\\\\\"", {'a', 9, 'b', 1, '"', '\\'}}, // 3
        {"Form_Enable <yes>", {1}},                                        // 4
        {"Raw_Version 1", {1}},                                            // 5
        {"Raw_Version <1-515>", {1, 2, 3}},
        {"Raw_Version 1-2-772", {1, 2, 3, 4}},
        {"Raw_Version 1--32768", {1, 0x80, 0}},
        {"Raw_Version <>", {}},
        {"Form_Open <trigger> \"OK\"", {6, 'O', 'K'}}, // 7
        {"Form_Open view", {8}},
        {"Form_Layout <vlr>", {0x4A}}, // 8
        {"Form_Layout h, c, c", {0x00}},
        {"Form_Layout lindependentindependent", {0xFF}},
        {"Link_Send XS 01 \"ab\"", {'X', 'S', 1, 'a', 'b'}}, // 9
        {"Form_Trigger <act_cri_close>", {2}},               // 10
        {"Form_Trigger 07x", {7}},
        {"Form_Trigger act_cri_selection tq 01", {1, 't', 'q', 1}},
        {"Form_Alert <error> \"Oops\"", {2, 'O', 'o', 'p', 's'}}, // 11
        {"Form_Alert ?", {0}},
        {"Link_Ref <form_set_title>", {2, 1}}, // 12
        {"Link_Ref 9/-1", {9, 0xFF}},
        {"Raw_List <1, 255>", {1, 255}}, // 13
        {"Raw_List <>", {}},
        {"Dbg_Checkpoint 07", {7}},        // 14
        {"Reg_Set_Number <A, 5>", {0, 5}}, // 15
        {"Reg_Set_Number B, 261", {1, 5}},
        {"Reg_Set_Number <B>", {1}},
        {"Reg_Set_Number A, 70000", {0, 1, 0x11, 0x70}},
        {"Reg_Set_Number D, 50462976", {3, 2, 1, 0}},
        {"Reg_Set_Text <C> \"x\"", {2, 'x'}}, // 16
        {"Reg_Set_Data D 01 02", {3, 1, 2}},
        {"Reg_Join <A, B, Z>", {0, 1, 25}},          // 17
        {"Raw_Bytes 01x FFx", {1, 0xFF}},            // 0
        {"Raw_Data 0a", {0x0A}},                     // 1
        {"Raw_Blob \"GIF\" 00", {'G', 'I', 'F', 0}}, // 18
        {"Raw_Wide 00 01", {0, 1}},                  // 21
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArgumentOf(c.source), c.argument) << c.source;
}

TEST(Assembler, FaultsNameTheirLine) {
    struct Case {
        const char* source;
        int line;
        const char* says;
    } cases[] = {
        {"Dbg_Print \"a\"\nNo_Such_Atom 1", 2, "no atom named 'No_Such_Atom'"},
        {"Dbg_Print 12", 1, "expected a quoted text"},
        {"Dbg_Print \"a\\q\"", 1, "unknown escape \\q"},
        {"Dbg_Print \"open", 1, "without its closing"},
        {"Dbg_Print \"a\\000b\"", 1, "cannot hold a zero byte"},
        {"Dbg_Print \"\\300\"", 1, "above 255"},
        {"Reg_Set_Value 4294967296", 1, "is not a number"},
        {"Reg_Set_Number B, 5", 1, "B the number starts at the letter's byte: 256 to 511"},
        {"Reg_Set_Number AB", 1, "is not one letter"},
        {"Form_Enable maybe", 1, "neither yes nor no"},
        {"Form_Open window \"x\"", 1, "is not a kind of window object"},
        {"Form_Layout vx", 1, "is not a layout"},
        {"Raw_Bytes 01x ...", 1, "cut these bytes short"},
        {"Raw_List 256", 1, "not a byte from 0 to 255"},
        {"Raw_Version 1-2-3-4", 1, "is not a version"},
        {"Link_Send X", 1, "two-character token"},
        {"Link_Ref <nothing>", 1, "no atom named 'nothing'"},
        {"Strm_Run_Nested", 1, "takes a nested stream"},
        {"Dbg_Print \"a\" {", 1, "takes no stream"},
        {"}", 1, "without its '{'"},
        {"Dbg_Print \"a\"\nStrm_Run_Nested {\nDbg_Print \"b\"", 2, "never closed"},
        {"Reg_Set_Value 1 2", 1, "unexpected '2'"},
        {"40/1", 1, "above 31"},
        {"1/200", 1, "does not fit form 0"},
        {"stream XS 1 {\n}", 1, "plain token; it carries no stream"},
        {"data at 01", 1, "stream token; data goes with a plain one"},
        {"stream Zz 65536 {\n}", 1, "not a stream id of 2 bytes"},
        {"stream at 1\n", 1, "'{' at the end of the line"},
        {"Dbg_Print \"a\"\nstream at 1 {\n}", 2, "cannot share a file"},
        {"data XS 01\nDbg_Print \"a\"", 2, "cannot share a file"},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so no line number or message is left over from the row before.
        atomasm::Program program;
        atomasm::Fault fault;
        SCOPED_TRACE(c.source);
        // Fatal, because an accepted source leaves no fault to compare; the rows after it are then
        // not run.
        ASSERT_FALSE(atomasm::Assemble(Shipped(), c.source, program, fault));
        EXPECT_EQ(fault.line, c.line);
        EXPECT_NE(fault.message.find(c.says), std::string::npos) << fault.message;
    }

    std::string big = "Raw_Bytes";
    for (int i = 0; i < 1024; ++i)
        big += " 00";
    atomasm::Program program;
    atomasm::Fault fault;
    EXPECT_FALSE(atomasm::Assemble(Shipped(), big, program, fault));
    EXPECT_NE(fault.message.find("listings stop"), std::string::npos);

    // The token counts towards the size: 2 + 1014 = 1016 bytes, one more than a packet takes.
    std::string packet = "data XS";
    for (int i = 0; i < 1014; ++i)
        packet += " 00";
    EXPECT_FALSE(atomasm::Assemble(Shipped(), packet, program, fault));
    EXPECT_NE(fault.message.find("a packet takes 1015"), std::string::npos);
}

// Names match in either case, and indentation, blank lines and comments add no bytes, while a #
// inside quotes stays part of the text.
TEST(Assembler, NamesAndCommentsAsWritten) {
    EXPECT_EQ(Hex("# a comment line\n\n  dbg_print \"#not a comment\" # a comment\n"),
              Hex("DBG_PRINT \"#not a comment\""));
}

// A stream packet is its token, an id and the atoms. The width of the id depends on the token: 258
// after at is 00 00 01 02, 5 after At is 00 00 05. A data packet has just the token and its bytes.
// The atoms of a packet again start with no protocol in force.
TEST(Assembler, PacketsBecomeScenarioLines) {
    atomasm::Program program;
    atomasm::Fault fault;
    ASSERT_TRUE(atomasm::Assemble(Shipped(),
                                  "stream at 258 {\n"
                                  "  Dbg_Print \"hi\"\n"
                                  "}\n"
                                  "data XS \"ok\"\n"
                                  "on tr stream At 5 {\n"
                                  "  Strm_Exit\n"
                                  "}\n",
                                  program, fault))
        << fault.message;
    ASSERT_TRUE(program.packets);
    ASSERT_EQ(program.packetList.size(), 3u);
    EXPECT_EQ(program.packetList[0].payload, (Bytes{'a', 't', 0, 0, 1, 2, 0x24, 0x40, 'h', 'i'}));
    EXPECT_EQ(program.packetList[1].payload, (Bytes{'X', 'S', 'o', 'k'}));
    EXPECT_EQ(program.packetList[2].payload, (Bytes{'A', 't', 0, 0, 5, 0x20, 0x07}));

    std::vector<keldra::ScenarioPacket> read;
    std::string error;
    ASSERT_TRUE(keldra::ParseScenario(atomasm::ScenarioText(program), read, error)) << error;
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].payload, program.packetList[i].payload);
        EXPECT_EQ(read[i].on, program.packetList[i].on);
    }
    // The comparison above would also pass if both lists had lost this token, so its value is
    // checked too.
    EXPECT_EQ(read[2].on, "tr");
}

TEST(Scenario, MalformedLinesAreRefused) {
    std::vector<keldra::ScenarioPacket> read;
    std::string error;
    // In turn: a lone hex digit, a character that is no hex digit, an unknown word, a token of one
    // letter after ON, and a payload shorter than the two bytes of a token.
    for (const char* text :
         {"SEND 4\n", "SEND 4Z 41\n", "PUT 41 42\n", "ON t 41 42\n", "SEND 41\n"}) {
        EXPECT_FALSE(keldra::ParseScenario(text, read, error)) << text;
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
        EXPECT_TRUE(read.empty());
    }
    EXPECT_TRUE(keldra::ParseScenario("# nothing\n\nSEND 41 42\r\n", read, error));
    EXPECT_EQ(read.size(), 1u);
}

} // namespace
