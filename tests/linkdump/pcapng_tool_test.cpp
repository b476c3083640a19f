// linkdump on pcapng captures, as kessa records them: the same listing as the text form of the
// same packets, from a file or a pipe; each packet's time with --time; a file cut inside a
// block listed to its last whole one; a malformed file refused with nothing listed; memory that
// does not grow with the capture.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "keldra/link.h"
#include "keldra/pcapng.h"
#include "tests/decoder/run_tool.h"

namespace {

using keldra::PacketDirection;
using keldra::RecordedPacket;

class PcapngDump : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = TempPath("linkdump-pcapng");
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Path(const char* name) const { return folder + "/" + name; }

    // Writes the packets as pcapng and as linkdump's text form.
    void Write(const std::vector<RecordedPacket>& packets) {
        std::string error;
        keldra::PcapngWriter writer;
        ASSERT_TRUE(writer.Open(Path("c.pcapng"), "test", error)) << error;
        std::string text;
        for (const RecordedPacket& p : packets) {
            ASSERT_TRUE(writer.Write(p, error)) << error;
            text += p.direction == PacketDirection::Inbound ? "IN " : "OUT ";
            for (uint8_t b : p.bytes) {
                static const char digits[] = "0123456789ABCDEF";
                text += digits[b >> 4];
                text += digits[b & 15];
            }
            text += "\n";
        }
        WriteText(Path("c.txt"), text);
    }

    ToolRun Dump(const std::string& file, std::vector<std::string> args = {},
                 const std::string& input = "") {
        args.insert(args.begin(), {"--table", DEMO_TABLE});
        if (!file.empty()) args.push_back(file);
        return RunTool(LINKDUMP, args, input);
    }

    std::string folder;
};

RecordedPacket Packet(PacketDirection direction, uint64_t micros, std::vector<uint8_t> bytes) {
    RecordedPacket p;
    p.direction = direction;
    p.micros = micros;
    p.bytes = std::move(bytes);
    return p;
}

std::vector<uint8_t> Data(uint8_t tx, const std::vector<uint8_t>& payload) {
    return keldra::BuildPacket(keldra::kData, tx, 0, payload.data(), payload.size());
}

std::vector<RecordedPacket> Session() {
    std::vector<uint8_t> damaged = Data(1, {'X', 'S', 1, 2, 3});
    damaged[3] ^= 0x5A; // the length field: a packet the link refused
    return {
        Packet(PacketDirection::Outbound, 1766577600000000ull,
               keldra::BuildPacket(keldra::kInit, 0, 0, nullptr, 0)),
        Packet(PacketDirection::Inbound, 1766577600040123ull,
               keldra::BuildPacket(keldra::kSetup, 0, 0, nullptr, 0)),
        Packet(PacketDirection::Inbound, 1766577600040200ull,
               Data(0, {'a', 't', 0, 0, 1, 2, 0x41, 0x42, 0x43})),
        Packet(PacketDirection::Inbound, 1766577600041000ull, damaged),
        Packet(PacketDirection::Outbound, 1766577601999999ull,
               keldra::BuildPacket(keldra::kNak, 1, 1, std::vector<uint8_t>{2}.data(), 1)),
    };
}

TEST_F(PcapngDump, ListsAPcapngCaptureExactlyAsItsTextFormFromAFileOrAPipe) {
    Write(Session());
    ToolRun text = Dump(Path("c.txt"));
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_NE(text.out.find("Circ: IN  - at (SID = 258,"), std::string::npos) << text.out;
    for (const char* option : {"", "--no-hex", "--no-atoms"}) {
        std::vector<std::string> args;
        if (*option) args.push_back(option);
        ToolRun wanted = Dump(Path("c.txt"), args);
        ToolRun file = Dump(Path("c.pcapng"), args);
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(file.out, wanted.out) << option;
        EXPECT_EQ(file.err, "");
        ToolRun pipe = Dump("", args, Path("c.pcapng"));
        EXPECT_EQ(pipe.status, 0) << pipe.err;
        EXPECT_EQ(pipe.out, wanted.out) << option;
    }
}

TEST_F(PcapngDump, TimePutsEachPacketsTimeBeforeItsSummary) {
    Write(Session());
    ToolRun run = Dump(Path("c.pcapng"), {"--time"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The text form's listing with a time line before each packet's summary.
    const char* const times[] = {
        "2025-12-24 12:00:00.000000 UTC", "2025-12-24 12:00:00.040123 UTC",
        "2025-12-24 12:00:00.040200 UTC", "2025-12-24 12:00:00.041000 UTC",
        "2025-12-24 12:00:01.999999 UTC",
    };
    std::string plain = Dump(Path("c.txt")).out, wanted;
    size_t packet = 0;
    for (size_t at = 0; at < plain.size();) {
        size_t end = plain.find('\n', at) + 1;
        if (plain.compare(at, 6, "Circ: ") == 0 && packet < 5)
            wanted += std::string(times[packet++]) + "\n";
        wanted += plain.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(packet, 5u);
    EXPECT_EQ(run.out, wanted);
    // The text form has no times: --time changes nothing there.
    EXPECT_EQ(Dump(Path("c.txt"), {"--time"}).out, plain);
}

TEST_F(PcapngDump, AFileCutInsideABlockIsListedToItsLastWholeBlockAndSaysSo) {
    std::vector<RecordedPacket> packets = Session();
    Write(packets);
    std::string whole = ReadWhole(Path("c.pcapng"));
    WriteText(Path("cut.pcapng"), whole.substr(0, whole.size() - 5));
    packets.pop_back();
    Write(packets);
    ToolRun cut = Dump(Path("cut.pcapng"));
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.out, Dump(Path("c.txt")).out);
    EXPECT_NE(cut.err.find("cut.pcapng ends inside a block"), std::string::npos) << cut.err;
}

TEST_F(PcapngDump, AMalformedCaptureIsRefusedWithItsPlaceAndNothingListed) {
    Write(Session());
    std::string whole = ReadWhole(Path("c.pcapng"));
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        // The third block's trailing length (the first packet's) changed.
        {"lengths differ", whole, "two lengths differ"},
        {"no byte-order magic",
         std::string("\x0A\x0D\x0D\x0A\x1C\0\0\0", 8) + "abcd" + std::string(16, '\0'),
         "byte-order"},
    };
    size_t first = 0; // the end of the first packet block
    for (int block = 0; block < 3; ++block) {
        uint32_t length;
        memcpy(&length, whole.data() + first + 4, 4);
        first += length;
    }
    cases[0].bytes[first - 4] ^= 0x10;
    for (const Case& c : cases) {
        WriteText(Path("bad.pcapng"), c.bytes);
        ToolRun run = Dump(Path("bad.pcapng"));
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_NE(run.err.find(Path("bad.pcapng") + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    }
}

// The peak memory of a run of linkdump on a capture of `count` packets, in kilobytes.
long PeakKilobytes(const std::string& file) {
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(LINKDUMP, LINKDUMP, "--table", DEMO_TABLE, file.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// A capture of 100,000 packets takes no more memory than one of 10,000: one block at a time.
TEST_F(PcapngDump, MemoryDoesNotGrowWithTheCapture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory aside: peak memory tells nothing";
#endif
    for (int count : {10000, 100000}) {
        std::vector<RecordedPacket> packets;
        for (int i = 0; i < count; ++i)
            packets.push_back(Packet(i % 2 ? PacketDirection::Inbound : PacketDirection::Outbound,
                                     1766577600000000ull + (uint64_t)i * 1000,
                                     Data((uint8_t)i, {'a', 't', 0, 0, 1, 2, 0x41, 0x42, 0x43})));
        std::string error;
        keldra::PcapngWriter writer;
        std::string name = Path(count == 10000 ? "small.pcapng" : "large.pcapng");
        ASSERT_TRUE(writer.Open(name, "test", error));
        for (const RecordedPacket& p : packets)
            ASSERT_TRUE(writer.Write(p, error));
    }
    long small = PeakKilobytes(Path("small.pcapng"));
    long large = PeakKilobytes(Path("large.pcapng"));
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // Kept packets would take some 5 MB more (100,000 of them, each a few dozen bytes).
    EXPECT_LT(large, small + 2048)
        << small << " kB for 10,000 packets, " << large << " kB for 100,000";
}

} // namespace
