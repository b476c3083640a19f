// The shipped ATOMS.BIN and the header made from the same source.
#include "atomtest.h"

#include "atoms/atomnumbers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Keeps the entry's address as the enumeration gave it, so a test can check that a lookup returns
// that very entry and not just an equal one.
struct Visit {
    WORD kind, protocol;
    const AtomEntry* entry;
};
// The callback takes no context argument, so the visits have to be gathered in a global. They keep
// the order of the enumeration, which the checks on the first and last entry rely on.
std::vector<Visit> gEntries;

void Collect(WORD kind, WORD protocol, const AtomEntry* entry) {
    gEntries.push_back({kind, protocol, entry});
}

// Loads the shipped table afresh for each test and gathers its entries. A failed load stops SetUp,
// and the test body is then not run.
class ShippedTable : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(AtomTableLoad(SHIPPED_TABLE));
        // Without this the entries of an earlier test would still be in the list, and the check
        // for repeated names would fail.
        gEntries.clear();
        AtomTableEnum(Collect);
        // Formatting an atom can change this global level, so it is set to zero before and after
        // each test to keep one test from shifting another.
        IndentLevel = 0;
    }
    void TearDown() override { IndentLevel = 0; }
};

TEST_F(ShippedTable, UsesEveryValueTypeAndFlagAndSkippableKinds) {
    std::set<WORD> kinds, protocols, valueTypes;
    std::set<BYTE> flags;
    std::set<std::string> names;
    for (const Visit& v : gEntries) {
        kinds.insert(v.kind);
        // Entries of other kinds count only towards the set of kinds; the rules below hold for
        // shown atoms alone.
        if (v.kind != ATOM_KIND_SHOWN) continue;
        protocols.insert(v.protocol);
        valueTypes.insert(AtomEntryValueType(v.entry));
        flags.insert(AtomEntryFlags(v.entry));
        EXPECT_TRUE(names.insert(AtomEntryName(v.entry)).second)
            << AtomEntryName(v.entry) << " twice";
        // The short stream forms reach every shown atom, and a lookup finds each one.
        EXPECT_LE(v.protocol, 31) << AtomEntryName(v.entry);
        EXPECT_LE(AtomEntryNumber(v.entry), 31) << AtomEntryName(v.entry);
        // Comparing addresses also catches a repeated pair: a lookup gives one entry for a pair,
        // so the second holder of the same numbers would fail here.
        EXPECT_EQ(AtomTableFind(ATOM_KIND_SHOWN, v.protocol, AtomEntryNumber(v.entry)), v.entry)
            << AtomEntryName(v.entry);
        // The pair of an empty breakpoint entry names no atom.
        EXPECT_FALSE(v.protocol == 0 && AtomEntryNumber(v.entry) == 0) << AtomEntryName(v.entry);
    }
    EXPECT_EQ(kinds, (std::set<WORD>{1, 2, 3}));
    EXPECT_EQ(gEntries.front().kind, 1);
    EXPECT_EQ(gEntries.back().kind, 3);
    EXPECT_GE(protocols.size(), 6u);
    // Each type from 0 to 18 must occur in some shown entry. The check after the loop takes the
    // greatest type in the ordered set and wants one above that range as well.
    for (WORD type = 0; type <= 18; type++)
        EXPECT_TRUE(valueTypes.count(type)) << "value type " << type;
    EXPECT_GT(*valueTypes.rbegin(), 18);
    // The flag bytes are compared as whole values, so 0x03 needs an entry with both bits set; one
    // entry with 0x01 and another with 0x02 do not make up for it.
    for (BYTE flag : {0x01, 0x02, 0x03})
        EXPECT_TRUE(flags.count(flag)) << "flags " << (int)flag;
}

// The constants were fixed when this test was compiled, while the entries come from the table file
// at run time. Looking up each pair of constants and comparing name and type shows whether the two
// have drifted apart.
TEST_F(ShippedTable, HeaderNumbersNameTheSameAtoms) {
    const struct {
        unsigned protocol, atom, type;
        unsigned long key;
        const char* name;
    } atoms[] = {
        {ATOM_FORM_SET_TITLE_PROTOCOL, ATOM_FORM_SET_TITLE_ATOM, ATOM_FORM_SET_TITLE_TYPE,
         ATOM_FORM_SET_TITLE, "Form_Set_Title"},
        {ATOM_STRM_RUN_NESTED_PROTOCOL, ATOM_STRM_RUN_NESTED_ATOM, ATOM_STRM_RUN_NESTED_TYPE,
         ATOM_STRM_RUN_NESTED, "Strm_Run_Nested"},
        {ATOM_LINK_SEND_PROTOCOL, ATOM_LINK_SEND_ATOM, ATOM_LINK_SEND_TYPE, ATOM_LINK_SEND,
         "Link_Send"},
        {ATOM_REG_SET_NUMBER_PROTOCOL, ATOM_REG_SET_NUMBER_ATOM, ATOM_REG_SET_NUMBER_TYPE,
         ATOM_REG_SET_NUMBER, "Reg_Set_Number"},
    };
    for (const auto& a : atoms) {
        const AtomEntry* entry = AtomTableFind(ATOM_KIND_SHOWN, (WORD)a.protocol, (WORD)a.atom);
        // This one has to stop the test, because the checks below read through the pointer.
        ASSERT_NE(entry, nullptr) << a.name;
        EXPECT_STREQ(AtomEntryName(entry), a.name);
        EXPECT_EQ(AtomEntryValueType(entry), a.type) << a.name;
        EXPECT_EQ(a.key, ATOM_KEY(a.protocol, a.atom)) << a.name;
    }
    EXPECT_EQ(ATOM_STRM_RUN_NESTED_TYPE, ATOM_VALUE_NESTED);
    EXPECT_EQ(ATOM_DBG_CHECKPOINT_TYPE, ATOM_VALUE_HIDDEN);
}

TEST_F(ShippedTable, FormatsLinesWithItsNames) {
    // The order of the three lines matters: opening a form raises the indent level from 0 to 1 and
    // closing it brings it back to 0. The first byte of the object, 0x01, is shown as the word
    // <independent>, and only the four bytes after it as quoted text.
    Argument title({'H', 'i'});
    EXPECT_STREQ(AtomFormatLine(ATOM_FORM_SET_TITLE_PROTOCOL, ATOM_FORM_SET_TITLE_ATOM, title.data,
                                title.length, nullptr),
                 "form_set_title \"Hi\"");
    Argument object({0x01, 'M', 'a', 'i', 'n'});
    EXPECT_STREQ(AtomFormatLine(ATOM_FORM_OPEN_PROTOCOL, ATOM_FORM_OPEN_ATOM, object.data,
                                object.length, nullptr),
                 "form_open <independent> \"Main\"");
    EXPECT_EQ(IndentLevel, 1);
    // An empty argument still has a valid address with a zero byte behind it. The line keeps the
    // blank after the name even though no value follows.
    Argument none({});
    EXPECT_STREQ(AtomFormatLine(ATOM_FORM_CLOSE_PROTOCOL, ATOM_FORM_CLOSE_ATOM, none.data,
                                none.length, nullptr),
                 "form_close ");
    EXPECT_EQ(IndentLevel, 0);
}

} // namespace
