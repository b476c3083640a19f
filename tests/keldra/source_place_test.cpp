// Each atom record says where its atom stands in the stream's bytes, and that place is the one
// atomasm's line table gives the atom's source line: the two are built apart, so one source
// run through both catches a fault in either (nesting, jumps back, replies put in between).
#include "fixture.h"

#include "keldra/encoding.h"

#include <map>

namespace keldratest {
namespace {

const char kSource[] = "stream at 5 {\n"                // 1
                       "  Reg_Set_Number A, 0\n"        // 2
                       "  Strm_Label 1\n"               // 3
                       "  Reg_Add A, 1\n"               // 4
                       "  Strm_Run_Nested {\n"          // 5
                       "    Dbg_Print \"in\"\n"         // 6
                       "    Strm_Run_Nested {\n"        // 7
                       "      Raw_Flag yes\n"           // 8
                       "    }\n"                        // 9
                       "  }\n"                          // 10
                       "  Link_Send at 00 00 01 02 {\n" // 11
                       "    Dbg_Print \"sent\"\n"       // 12
                       "  }\n"                          // 13
                       "  Reg_Compare A, 2\n"           // 14
                       "  Strm_Jump_If 2\n"             // 15
                       "  Strm_Jump 1\n"                // 16
                       "  Strm_Label 2\n"               // 17
                       "}\n";

TEST(SourcePlace, EveryRecordNamesTheLineTablesPlaceOfItsAtom) {
    atomasm::Program program;
    atomasm::Fault fault;
    ASSERT_TRUE(atomasm::Assemble(ShippedTable(), kSource, program, fault)) << fault.message;
    ASSERT_EQ(program.packetList.size(), 1u);
    const atomasm::Packet& packet = program.packetList[0];
    std::map<uint32_t, atomasm::LineEntry> table;
    for (const atomasm::LineEntry& e : packet.lines)
        table[e.offset] = e;

    RecordingMonitor monitor;
    keldra::Engine engine;
    engine.AttachMonitor(&monitor);
    ASSERT_TRUE(engine.StartStream(5, packet.body.data(), packet.body.size()));
    RunIdle(engine, 0);

    uint32_t fingerprint = keldra::StreamFingerprint(packet.body.data(), packet.body.size());
    std::map<int, int> runs; // by source line
    for (const Seen& s : monitor.Atoms()) {
        EXPECT_EQ(s.sourceStream, fingerprint);
        auto it = table.find(s.sourceOffset);
        ASSERT_NE(it, table.end()) << "no atom of the table at offset " << s.sourceOffset;
        EXPECT_EQ(s.sourceDepth, it->second.depth) << "line " << it->second.line;
        EXPECT_FALSE(it->second.sent) << "line " << it->second.line;
        ++runs[it->second.line];
    }
    // The loop runs twice (a jump goes on behind its label); the atoms of the packet's stream
    // never run here, and the table says so.
    EXPECT_EQ(runs, (std::map<int, int>{{2, 1},
                                        {3, 1},
                                        {4, 2},
                                        {5, 2},
                                        {6, 2},
                                        {7, 2},
                                        {8, 2},
                                        {11, 2},
                                        {14, 2},
                                        {15, 2},
                                        {16, 1}}));
    std::map<int, bool> sent;
    for (const atomasm::LineEntry& e : packet.lines)
        sent[e.line] = e.sent;
    EXPECT_TRUE(sent.at(12));
    EXPECT_FALSE(sent.at(11));
    EXPECT_FALSE(sent.at(17));
}

} // namespace
} // namespace keldratest
