// The atomtab program: compile, list, header, and the faults it refuses.
#include "atomtest.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Three steps chain here: the source is compiled and matched against the built table, that table
// is listed, and the listing is compiled again. The last comparison shows that the listing loses
// nothing, since the second table has to equal the first in size and in each byte.
TEST(Atomtab, ShippedTableRoundTripsByteForByte) {
    std::string first = TempDir() + "/first.bin", second = TempDir() + "/second.bin";
    ToolRun run = RunAtomtab({"compile", SHIPPED_SOURCE, first});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "the shipped source compiles without warnings";
    EXPECT_EQ(ReadBytes(first), ReadBytes(SHIPPED_TABLE))
        << "the build made ATOMS.BIN from the source";

    run = RunAtomtab({"list", first});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('@'), std::string::npos)
        << "the compiler's own layout lists as plain entries";
    EXPECT_NE(run.out.find("Form_Set_Title"), std::string::npos);
    std::string listing = WriteTempText("listing.tab", run.out);

    run = RunAtomtab({"compile", listing, second});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(second), ReadBytes(first));
}

// One table for the round trip test. The plain flag says which of two listing forms is expected:
// bare entries when compiling them in order gives the same bytes again, or entries with @ offsets
// when the nodes lie where the compiler would not put them.
struct HandMade {
    const char* what;
    Bytes table;
    bool plain; // listed without offsets
};

std::vector<HandMade> HandMadeTables() {
    // The rows use words with the top bit set, such as atom 0xFF85, protocol 0x8000 and type
    // 0xFFFF, so a number that changed between its signed and unsigned form on the way through the
    // listing would alter the table.
    const std::vector<Row> rows = {{1, 0, 0, 2, 0, "Host"},
                                   {2, 0, 1, 3, 0x01, "Open"},
                                   {2, 0, 2, 3, 0x02, "Close"},
                                   {2, 4, 0xFF85, 21, 0xF3, "Odd"},
                                   {3, 0x8000, 7, 0xFFFF, 0, "X"}};
    std::vector<HandMade> tables;
    tables.push_back({"compiler layout", BuildTable(rows), true});
    // Three bytes in front of each linked node move the later nodes away from the compiler's
    // positions, so only a listing with offsets can rebuild this table.
    tables.push_back({"junk between nodes", BuildTable(rows, 3), false});

    // With one row per node the first kind node takes bytes 2 to 5, its protocol node 6 to 9, and
    // the first entry starts at 10. The link, atom, type and flags fill its first seven bytes.
    Bytes spare = BuildTable(rows);
    spare[10 + 7] = 0x5A; // the unused eighth byte of the first entry under kind 1
    tables.push_back({"unused byte set", spare, true});

    Bytes trailing = BuildTable(rows);
    trailing.insert(trailing.end(), {0, 0, 0x11, 0, 0x22, 0x33, 0});
    // The first word holds the size of the whole table, so it has to grow along with the seven
    // added bytes.
    PutWordAt(trailing, 0, (WORD)trailing.size());
    tables.push_back({"bytes behind the last node", trailing, true});

    // The first entry runs from 10 to 19, so the second kind node starts at 20 and the link at
    // offset 2 holds 20. Adding 2 reaches that node's kind word at 22. Plain entries of one kind
    // in a row would share a single node, which is why this table needs offsets.
    Bytes twin = BuildTable({{2, 0, 1, 2, 0, "A"}, {3, 0, 1, 2, 0, "B"}});
    PutWordAt(twin, WordAt(twin, 2) + 2, 2); // the second kind node gets kind 2 as well
    tables.push_back({"two adjacent nodes of one kind", twin, false});

    // Each name breaks a bare word in its own way: a blank, a quote with a backslash, bytes
    // outside printable ASCII, no characters at all, and a quote in front. They still list without
    // offsets, because quoting concerns the name and not the layout.
    tables.push_back({"names that need quotes",
                      BuildTable({{2, 0, 0, 2, 0, "with blank"},
                                  {2, 0, 1, 2, 0, "q\"b\\s"},
                                  {2, 0, 2, 2, 0, "\xE9\x01"},
                                  {2, 0, 3, 2, 0, ""},
                                  {2, 0, 4, 2, 0, "\"lead"}}),
                      true});

    tables.push_back({"nodes out of link order", OutOfOrderTable(), false});
    return tables;
}

TEST(Atomtab, AnySoundTableListsAsSourceThatCompilesToTheSameBytes) {
    for (const HandMade& t : HandMadeTables()) {
        std::string table = WriteTemp("hand.bin", t.table), again = TempDir() + "/again.bin";
        ToolRun run = RunAtomtab({"list", table});
        ASSERT_EQ(run.status, 0) << t.what << ": " << run.err;
        // The test goes both ways: a table marked plain must list without any @, and one not
        // marked plain must show at least one.
        EXPECT_EQ(run.out.find('@') == std::string::npos, t.plain) << t.what << ":\n" << run.out;
        std::string listing = WriteTempText("hand.tab", run.out);
        run = RunAtomtab({"compile", listing, again});
        ASSERT_EQ(run.status, 0) << t.what << ": " << run.err;
        EXPECT_EQ(ReadBytes(again), t.table) << t.what;
    }
}

TEST(Atomtab, ListRefusesWhatTheLoaderRefuses) {
    Bytes loop = BuildTable({{2, 0, 0, 2, 0, "A"}});
    // The single atom node starts at 10 and its first word is the link to the next atom, so
    // writing 10 there makes the node its own successor. A reader that followed links without a
    // check would never end.
    PutWordAt(loop, 10, 10);
    Bytes shortFile = BuildTable({{2, 0, 0, 2, 0, "A"}});
    // The table has 20 bytes and now claims 21, one more than the file holds. The one-byte case
    // below is too short even for the size word.
    PutWordAt(shortFile, 0, (WORD)(shortFile.size() + 1));
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {{"a loop", loop}, {"a short file", shortFile}, {"one byte", {3}}};
    for (const auto& c : cases) {
        ToolRun run = RunAtomtab({"list", WriteTemp("bad.bin", c.bytes)});
        EXPECT_EQ(run.status, 1) << c.what;
        // A refused table must leave standard output empty, so no partial listing can be taken for
        // a whole one; the reason goes to standard error.
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_NE(run.err, "") << c.what;
    }
    EXPECT_EQ(RunAtomtab({"list", TempDir() + "/none.bin"}).status, 1);
}

TEST(Atomtab, RefusesAFaultySourceLineWithItsNumber) {
    // These three lines, of which the last is a sound entry, put each faulty line at number 4. The
    // entry also fills bytes 2 to 26 (two nodes of 4 bytes, 8 fixed bytes, the name of 8 and its
    // zero), which the size and fill cases below run into.
    const std::string good = "# a comment\n\n2 0 1 2 0x01 Good_One  opens a level\n";
    // Each text in the second column has to appear somewhere in the message, so rewording a
    // message in the tool can break a case. Doubled backslashes are C++ spelling: the tool reads a
    // single one and decodes the escape itself.
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"2 0 x 2 0 Bad", "atom"},
        {"2 0 65536 2 0 Bad", "atom"},
        {"2 -32769 1 2 0 Bad", "protocol"},
        {"2 0 1 -1 0 Bad", "type"},
        {"2 0 1 2 256 Bad", "flags"},
        {"2 0 1 2 0x01:300 Bad", "flags"},
        {"2 0 1 2 0", "name"},
        {"2 0", "atom"},
        {"2 0 1 2 0 \"open", "closing"},
        {"2 0 1 2 0 \"a\\x00b\"", "zero byte"},
        {"2 0 1 2 0 \"a\\qb\"", "escape"},
        {"2 0 1 2 0 \"a\"b", "blank"},
        {"2@2 0@6 1 2 0 Half", "@"},
        {"2@2 0@6 1@10 2 0 Placed", "@"}, // placed after an entry that is not
        {"size 10", "leaves out"},
        {"size 1", "size"},
        {"fill 3 AB", "already written"},
        {"fill 1 AB", "offset"},
        {"fill 500 ABC", "two hex digits"},
        {"fill 500", "no bytes"},
        {"size 1000 extra", "unexpected"},
    };
    for (const auto& c : cases) {
        std::string source = WriteTempText("faulty.tab", good + c.line + "\n");
        ToolRun run = RunAtomtab({"compile", source, TempDir() + "/faulty.bin"});
        EXPECT_EQ(run.status, 2) << c.line;
        EXPECT_NE(run.err.find("faulty.tab:4: "), std::string::npos) << c.line << " -> " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.line << " -> " << run.err;
        // The cases share one output path and nothing deletes it in between, so a file left by one
        // faulty source would fail the later cases as well.
        EXPECT_FALSE(std::ifstream(TempDir() + "/faulty.bin").good()) << "no output for " << c.line;
    }
}

TEST(Atomtab, RefusesFaultyLayoutsAndTablesTooLarge) {
    const struct {
        const char* source;
        int line;
        const char* says;
    } cases[] = {
        {"2@2 0@6 1@12 2 0 A\n", 1, "offset 10"},
        {"2@4 0@8 1@12 2 0 A\n", 1, "offset 2"},
        {"2@2 0@6 1@10 2 0 A\n2@2 0@6 2@10 2 0 B\n", 2, "already holds"},
        {"2@2 0@6 1@10 2 0 A\n3@2 0@6 2@30 2 0 B\n", 2, "has kind 2"},
        {"2@2 0@6 1@10 2 0 Abcdef\n2@2 0@6 2@12 2 0 B\n", 2, "already written"},
        {"", 0, "no entry"},
    };
    for (const auto& c : cases) {
        ToolRun run =
            RunAtomtab({"compile", WriteTempText("layout.tab", c.source), TempDir() + "/l.bin"});
        EXPECT_EQ(run.status, 2) << c.source;
        std::string where = c.line ? "layout.tab:" + std::to_string(c.line) + ": " : "layout.tab: ";
        EXPECT_NE(run.err.find(where), std::string::npos) << c.source << " -> " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.source << " -> " << run.err;
    }

    // Each entry takes 39 bytes: 8 fixed ones, 30 for the name and its zero. The 2000 entries come
    // to 78000 bytes, more than the 65535 that the size word and the links can express.
    std::string big;
    for (int i = 0; i < 2000; i++)
        big += "2 0 " + std::to_string(i) + " 2 0 " + std::string(30, 'n') + "\n";
    ToolRun run = RunAtomtab({"compile", WriteTempText("big.tab", big), TempDir() + "/big.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("65535"), std::string::npos) << run.err;
}

TEST(Atomtab, WarnsOfEntriesThatLookupsCannotReach) {
    std::string source =
        WriteTempText("twice.tab", "2 0 1 2 0 A\n2 0 1 2 0 B\n3 0 0 2 0 C\n2 1 0 2 0 D\n");
    ToolRun run = RunAtomtab({"compile", source, TempDir() + "/twice.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("twice.tab:2: warning: atom 1 repeats line 1"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("twice.tab:4: warning: kind 2 repeats line 1"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("empty breakpoint"), std::string::npos) << "kind 3 is never listed";
}

TEST(Atomtab, WarnsOfAShownAtomAtThePairOfAnEmptyBreakpoint) {
    std::string source = WriteTempText("empty.tab", "2 0 1 2 0 A\n2 0 0 2 0 B\n2 1 0 2 0 C\n");
    ToolRun run = RunAtomtab({"compile", source, TempDir() + "/empty.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("empty.tab:2: warning: protocol 0, atom 0 is the pair of an empty "
                           "breakpoint entry"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("empty.tab:1:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("empty.tab:3:"), std::string::npos) << run.err;
}

TEST(Atomtab, HeaderDefinesTheShownAtomsNumbers) {
    // The kind 1 entry must leave no trace in the header. Protocol -1 is accepted in the source
    // and comes out as 65535, its value as an unsigned word, and the text behind a name turns into
    // a comment line.
    std::string source = WriteTempText("numbers.tab", "1 0 0 2 0 Not_Shown\n"
                                                      "2 2 1 3 0 Form_Set_Title  sets the title\n"
                                                      "2 -1 31 6 0 lower_case\n");
    std::string header = TempDir() + "/numbers.h";
    ToolRun run = RunAtomtab({"header", source, header});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = ReadText(header);
    for (const char* line :
         {"#define ATOM_FORM_SET_TITLE_PROTOCOL 2\n", "#define ATOM_FORM_SET_TITLE_ATOM 1\n",
          "#define ATOM_FORM_SET_TITLE_TYPE 3\n", "#define ATOM_FORM_SET_TITLE ATOM_KEY(2, 1)\n",
          "// Form_Set_Title: sets the title\n", "#define ATOM_LOWER_CASE_PROTOCOL 65535\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("NOT_SHOWN"), std::string::npos);

    const struct {
        const char* source;
        const char* says;
    } faults[] = {{"2 0 0 2 0 A\n2 0 1 2 0 \"Not a name\"\n", "C constant"},
                  {"2 0 0 2 0 Same\n2 0 1 2 0 SAME\n", "line 1"}};
    for (const auto& f : faults) {
        run = RunAtomtab({"header", WriteTempText("names.tab", f.source), TempDir() + "/names.h"});
        EXPECT_EQ(run.status, 2) << f.source;
        EXPECT_NE(run.err.find("names.tab:2: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(f.says), std::string::npos) << run.err;
    }
}

TEST(Atomtab, CommandLine) {
    ToolRun run = RunAtomtab({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("atomtab compile SOURCE OUT.BIN"), std::string::npos);
    // What was wrong, in one line, and where to look: not the whole usage.
    struct Wrong {
        std::vector<std::string> words;
        std::string line;
    } wrongs[] = {{{}, "no command: compile, list or header"},
                  {{"compile", "only-one"}, "compile takes two files, not 1"},
                  {{"list", "a", "b"}, "list takes one file, not 2"},
                  {{"translate", "a", "b"}, "unknown command 'translate'"},
                  {{"--bogus"}, "unknown option '--bogus'"}};
    for (const Wrong& wrong : wrongs) {
        run = RunAtomtab(wrong.words);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "atomtab: " + wrong.line + "\nTry 'atomtab --help'.\n");
    }
    EXPECT_EQ(RunAtomtab({"compile", TempDir() + "/missing.tab", TempDir() + "/m.bin"}).status, 1);
    EXPECT_EQ(RunAtomtab({"compile", SHIPPED_SOURCE, TempDir() + "/no/such/folder/x.bin"}).status,
              1);
}

} // namespace
