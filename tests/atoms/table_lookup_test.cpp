// Looking atoms up and walking the whole table.
#include "atomtest.h"

#include <gtest/gtest.h>

namespace {

// Kinds 1, 2 and 3; kind 2 holds two protocols, one atom number twice and a number that the
// other protocol and the other kinds use too.
const std::vector<Row> kRows = {
    {1, 0, 1, 2, 0, "Kind1_Atom1"}, {2, 0, 1, 2, 0, "First_One"},
    {2, 0, 2, 2, 0, "Two"},         {2, 0, 1, 3, 0, "Second_One"},
    {2, 7, 3, 2, 0, "Seven_Three"}, {2, 7, 0xFF85, 2, 0, "Seven_Minus"},
    {3, 0, 1, 2, 0, "Kind3_Atom1"}, {3, 7, 4, 2, 0, "Kind3_Seven_Four"},
};

class AtomTableLookup : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadTable(BuildTable(kRows))); }
};

struct Lookup {
    WORD kind, protocol, atom;
    const char* name; // null: none
};

TEST_F(AtomTableLookup, FindsTheFirstMatchUnderTheRightKindAndProtocolOnly) {
    const Lookup cases[] = {
        {2, 0, 1, "First_One"}, // the earlier of two entries with one number
        {2, 0, 2, "Two"},
        {2, 7, 3, "Seven_Three"},
        {2, 7, 0xFF85, "Seven_Minus"},
        {1, 0, 1, "Kind1_Atom1"},
        {3, 7, 4, "Kind3_Seven_Four"},
        {1, 7, 3, nullptr}, // right protocol and atom, wrong kind
        {3, 0, 2, nullptr},
        {2, 7, 1, nullptr}, // an existing atom number under another protocol
        {2, 0, 3, nullptr},
        {2, 1, 1, nullptr},      // no such protocol
        {4, 0, 1, nullptr},      // no such kind
        {0x0102, 0, 1, nullptr}, // ids compare as whole words
        {2, 0x0700, 3, nullptr},
        {2, 7, 0x0385, nullptr},
    };
    for (const Lookup& c : cases) {
        const AtomEntry* entry = AtomTableFind(c.kind, c.protocol, c.atom);
        LPCSTR name = AtomTableName(c.kind, c.protocol, c.atom);
        if (c.name) {
            ASSERT_NE(entry, nullptr) << c.name;
            EXPECT_STREQ(AtomEntryName(entry), c.name);
            EXPECT_EQ(name, AtomEntryName(entry));
        } else {
            EXPECT_EQ(entry, nullptr) << c.kind << "/" << c.protocol << "/" << c.atom;
            EXPECT_EQ(name, nullptr);
        }
    }
}

std::vector<std::string> gVisits;

void Record(WORD kind, WORD protocol, const AtomEntry* entry) {
    gVisits.push_back(std::to_string(kind) + "/" + std::to_string(protocol) + "/" +
                      std::to_string(AtomEntryNumber(entry)) + " " + AtomEntryName(entry));
}

TEST_F(AtomTableLookup, EnumerationVisitsEveryEntryOfEveryKindInLinkOrder) {
    gVisits.clear();
    AtomTableEnum(Record);
    std::vector<std::string> expected;
    for (const Row& r : kRows)
        expected.push_back(std::to_string(r.kind) + "/" + std::to_string(r.protocol) + "/" +
                           std::to_string(r.atom) + " " + r.name);
    EXPECT_EQ(gVisits, expected); // the shadowed Second_One included
}

TEST_F(AtomTableLookup, EnumerationFollowsLinksNotFilePositions) {
    Bytes t = OutOfOrderTable();
    ASSERT_TRUE(LoadTable(t));
    gVisits.clear();
    AtomTableEnum(Record);
    EXPECT_EQ(gVisits, (std::vector<std::string>{"1/0/5 A", "2/0/7 B", "3/0/6 C"}));
}

TEST_F(AtomTableLookup, EnumerationWithoutAVisitorDoesNothing) {
    AtomTableEnum(nullptr);
    EXPECT_STREQ(AtomTableName(2, 0, 2), "Two");
}

TEST(AtomTableUnloaded, LookupsAndEnumerationFindNothing) {
    AtomTableLoad("");
    ASSERT_EQ(AtomTable, nullptr);
    EXPECT_EQ(AtomTableFind(2, 0, 0), nullptr);
    EXPECT_EQ(AtomTableName(2, 0, 0), nullptr);
    gVisits.clear();
    AtomTableEnum(Record);
    EXPECT_TRUE(gVisits.empty());
}

} // namespace
