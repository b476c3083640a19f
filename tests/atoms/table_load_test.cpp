// Loading ATOMS.BIN: the layout, the file errors, the faulty structures it refuses, and the
// one table that is kept.
#include "atomtest.h"

#include "w16/testing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

namespace {

// Builds atom tables as bytes, loads them and checks what the loader and the lookups make of them.
// BuildTable turns rows into a table; the valid ones are then searched by kind, protocol and atom,
// while the damaged ones from FaultyTables each become one run of AtomTableFaults. AtomTable and
// AtomTableHandle are globals that outlive a test. A test that counts live blocks therefore first
// brings the table to a known state, by loading a small one or by loading the empty name, which
// leaves none.
const std::vector<Row> kSmall = {{2, 1, 1, 3, 0x00, "Set_Title"}};

// kind 2 at 2 -> protocol 1 at 6 -> entry 1 at 10 (name at 18).
Bytes SmallTable() {
    return BuildTable(kSmall);
}

TEST(AtomTableLayout, OneEntryTableHasItsNodesAtTheFixedOffsets) {
    // clang-format off
    Bytes expected = {28, 0,                          // size
                      0, 0, 2, 0,                     // kind node 2 at offset 2
                      0, 0, 1, 0,                     // protocol node 1 at offset 6
                      0, 0, 1, 0, 3, 0, 0x00, 0,      // entry at 10: atom 1, value type 3
                      'S', 'e', 't', '_', 'T', 'i', 't', 'l', 'e', 0};
    // clang-format on
    ASSERT_EQ(SmallTable(), expected);
    ASSERT_TRUE(LoadTable(expected));
    const AtomEntry* entry = AtomTableFind(2, 1, 1);
    ASSERT_NE(entry, nullptr);
    // AtomEntry is a byte type, so the difference is an offset in bytes: 2 for the size word, 4
    // for the kind node and 4 for the protocol node give 10. The name follows the entry's eight
    // fixed bytes, at 18.
    EXPECT_EQ(entry - AtomTable, 10);
    EXPECT_EQ((const BYTE*)AtomTableName(2, 1, 1) - AtomTable, 18);
    EXPECT_STREQ(AtomTableName(2, 1, 1), "Set_Title");
    EXPECT_EQ(AtomEntryNumber(entry), 1);
    EXPECT_EQ(AtomEntryValueType(entry), 3);
    EXPECT_EQ(memcmp(AtomTable, expected.data(), expected.size()), 0);
}

TEST(AtomTableLayout, NodesAtOddOffsetsAreReadByteByByte) {
    // Three junk bytes in front of every linked node put the entries at 10, 23, 43 and 67, the
    // second protocol at 39 and the second kind at 59; the numbers use both bytes of their words.
    std::vector<Row> rows = {{2, 0x0102, 0x0304, 0x0506, 0x03, "A"},
                             {2, 0x0102, 0xFF85, 0x0112, 0x02, "Bcde"},
                             {2, 0x7F01, 0x8000, 0xFFFF, 0x81, "Efgh"},
                             {0x0203, 9, 9, 9, 0, "Other"}};
    Bytes table = BuildTable(rows, 3);
    // The entry at 10 takes 8 + 2 bytes and ends at 20, so the next lies at 23 behind the junk;
    // that one takes 8 + 5 and ends at 36, which puts the second protocol at 39. A first child has
    // no link leading to it and must follow its parent's header directly, hence the entry at 43.
    ASSERT_EQ(WordAt(table, 2), 59);
    ASSERT_EQ(WordAt(table, 6), 39);
    ASSERT_TRUE(LoadTable(table));
    for (const Row& r : rows) {
        const AtomEntry* entry = AtomTableFind(r.kind, r.protocol, r.atom);
        ASSERT_NE(entry, nullptr) << r.name;
        EXPECT_EQ(AtomEntryNumber(entry), r.atom) << r.name;
        EXPECT_EQ(AtomEntryValueType(entry), r.valueType) << r.name;
        EXPECT_EQ(AtomEntryFlags(entry), r.flags) << r.name;
        EXPECT_EQ(AtomEntryName(entry), r.name);
        // The first entry stands at 10 whatever the junk, so it is the one that lies at an even
        // offset.
        if (r.name != "A") {
            EXPECT_EQ((entry - AtomTable) % 2, 1) << r.name << " should lie at an odd offset";
        }
    }
}

TEST(AtomTableLoad, ReadsOnlyTheBytesTheSizeWordCounts) {
    Bytes table = SmallTable();
    Bytes longer = table;
    longer.insert(longer.end(), {0xAA, 0xBB, 0xCC});
    ASSERT_TRUE(LoadTable(longer));
    // The file has 31 bytes, but the block holds the 28 that the size word gives.
    EXPECT_EQ(GlobalSize(AtomTableHandle), table.size());
    EXPECT_STREQ(AtomTableName(2, 1, 1), "Set_Title");
}

// The text also becomes the name of the test, so no two cases may share it.
struct FaultyTable {
    const char* what;
    Bytes bytes;
};

// Works on its own copy, so one good table can serve many cases. The first word of a node is its
// next link: in the small table offset 2 changes the kind's link, 6 the protocol's and 10 the
// entry's.
Bytes Changed(Bytes table, size_t offset, WORD word) {
    PutWordAt(table, offset, word);
    return table;
}

std::vector<FaultyTable> FaultyTables() {
    Bytes small = SmallTable(); // 28 bytes, entry at 10
    Bytes two = BuildTable({{2, 1, 1, 3, 0, "Aa"}, {2, 1, 2, 3, 0, "Bb"}, {2, 2, 1, 3, 0, "Cc"}});
    // two: kind at 2, protocol 1 at 6, entries at 10 and 21, protocol 2 at 32, entry at 36.
    Bytes noNameEnd = small;
    // Overwrites the only zero behind the name, so the name has no end within the 28 bytes.
    noNameEnd.back() = 'x';
    Bytes cut = small;
    // Leaves six of the entry's eight fixed bytes; the size word is lowered to match, so that the
    // entry is at fault and not the size.
    cut.resize(16);
    PutWordAt(cut, 0, 16);
    Bytes kindOnly = {6, 0, 0, 0, 2, 0};
    Bytes protocolOnly = {10, 0, 0, 0, 2, 0, 0, 0, 1, 0};
    // Several values sit right at a limit: size 29 is one more than the file has, link 28 points
    // just behind the last byte, and link 21 would need 21 + 8 = 29 bytes. The last case has no
    // loop, but the entry at 21 would be reached from both protocols.
    return {
        {"an empty file", {}},
        {"one byte", {5}},
        {"a size word above the file", Changed(small, 0, 29)},
        {"a size word far above the file", Changed(small, 0, 0xFFFF)},
        {"a size of 0", {0, 0}},
        {"a size word alone", {2, 0}},
        {"a kind node without room for its header", {4, 0, 0, 0}},
        {"a kind node whose first protocol has no room", kindOnly},
        {"a protocol node whose first entry has no room", protocolOnly},
        {"an entry without its eight fixed bytes", cut},
        {"a name running off the end", noNameEnd},
        {"a next link outside the table", Changed(small, 10, 28)},
        {"a next link far outside the table", Changed(small, 10, 0xFFF0)},
        {"a next link that leaves no room for an entry", Changed(small, 10, 21)},
        {"a kind next link into the size word", Changed(small, 2, 1)},
        {"an entry linking to itself", Changed(two, 10, 10)},
        {"an entry chain looping back", Changed(two, 21, 10)},
        {"a protocol chain looping back", Changed(two, 32, 6)},
        {"a kind chain looping back", Changed(small, 2, 2)},
        {"two protocols sharing an entry", Changed(two, 36, 21)},
    };
}

class AtomTableFaults : public ::testing::TestWithParam<FaultyTable> {};

TEST_P(AtomTableFaults, AreRefusedAndLeaveNoTable) {
    ASSERT_TRUE(LoadTable(SmallTable()));
    // Counted while the good table is loaded, so its block is included. A refused load must end
    // one lower: the same count would mean that one of the two blocks was kept.
    int blocksBefore = W16LiveBlocks();
    EXPECT_FALSE(LoadTable(GetParam().bytes)) << GetParam().what;
    EXPECT_EQ(AtomTable, nullptr);
    EXPECT_EQ(AtomTableHandle, 0);
    EXPECT_EQ(AtomTableFind(2, 1, 1), nullptr);
    EXPECT_EQ(W16LiveBlocks(), blocksBefore - 1) << "the old table is freed, the new block too";
}

// GoogleTest takes only letters, digits and underscores in these names, so "a size of 0" turns
// into "a_size_of_0".
INSTANTIATE_TEST_SUITE_P(Faulty, AtomTableFaults, ::testing::ValuesIn(FaultyTables()),
                         [](const ::testing::TestParamInfo<FaultyTable>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

TEST(AtomTableLoad, AMissingFileFails) {
    // With a table in place first, the null pointer below shows that a failed open drops the old
    // table as well.
    ASSERT_TRUE(LoadTable(SmallTable()));
    EXPECT_FALSE(AtomTableLoad((TempDir() + "/no-such-table.bin").c_str()));
    EXPECT_EQ(AtomTable, nullptr);
}

TEST(AtomTableLoad, AFailedAllocationFailsWithoutALeak) {
    // Unloads whatever an earlier test left. Otherwise the failed load would free that block and
    // the count would not come out equal.
    AtomTableLoad("");
    int blocksBefore = W16LiveBlocks();
    std::string path = WriteTemp("table.bin", SmallTable());
    // Set after the file is written and taken back right after the load, so that the failure hits
    // the load alone.
    W16FailAllocations(0, 1);
    EXPECT_FALSE(AtomTableLoad(path.c_str()));
    W16FailAllocations(0, 0);
    EXPECT_EQ(AtomTable, nullptr);
    EXPECT_EQ(W16LiveBlocks(), blocksBefore);
}

TEST(AtomTableLoad, ASecondLoadReplacesTheFirstAndFreesItsBlock) {
    ASSERT_TRUE(LoadTable(SmallTable()));
    int blocks = W16LiveBlocks();
    ASSERT_TRUE(LoadTable(BuildTable({{2, 4, 4, 2, 0, "Replacement"}})));
    // One block came and one went. The new table uses other numbers, so a hit on 2, 1, 1 could
    // only come from the old one.
    EXPECT_EQ(W16LiveBlocks(), blocks);
    EXPECT_EQ(AtomTableFind(2, 1, 1), nullptr);
    EXPECT_STREQ(AtomTableName(2, 4, 4), "Replacement");
}

// A bare name is looked for in the current folder first, then in the program's own folder.
TEST(AtomTableLoad, ABareNameIsFoundInTheCurrentFolderThenInTheProgramFolder) {
    namespace fs = std::filesystem;
    fs::path here = fs::path(TempDir()) / "current", program = fs::path(TempDir()) / "program";
    fs::create_directories(here);
    fs::create_directories(program);
    WriteTemp("program/ATOMS.BIN", BuildTable({{2, 0, 0, 2, 0, "From_Program_Folder"}}));
    fs::path before = fs::current_path();
    // The current folder belongs to the whole process. The checks below are EXPECT and not ASSERT,
    // since an early return would skip the two lines that set the folders back.
    fs::current_path(here);
    W16SetProgramFolder(program.c_str());

    EXPECT_TRUE(AtomTableLoad("ATOMS.BIN"));
    EXPECT_STREQ(AtomTableName(2, 0, 0), "From_Program_Folder");

    // Now both folders hold an ATOMS.BIN, and the differing names tell which one was read.
    WriteTemp("current/ATOMS.BIN", BuildTable({{2, 0, 0, 2, 0, "From_Current_Folder"}}));
    EXPECT_TRUE(AtomTableLoad("ATOMS.BIN"));
    EXPECT_STREQ(AtomTableName(2, 0, 0), "From_Current_Folder");

    fs::current_path(before);
    W16SetProgramFolder(nullptr);
}

} // namespace
