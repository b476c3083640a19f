// Link packets in pcapng files: what the writer puts down reads back whole, a file cut anywhere
// reads to its last whole block, a malformed file is refused with the reason, and a recording
// gives the replay exactly the data the client's link took in.
#include "keldra/link.h"
#include "keldra/pcapng.h"
#include "keldra/service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace keldra {
namespace {

// Owns one file under /tmp for the length of a test: the constructor creates it, the destructor
// removes it.
struct TempFile {
    std::string path;
    TempFile() {
        // A writable array, because mkstemp puts the real name in place of the X's. The descriptor
        // is closed at once, since only the path is used from here on.
        char name[] = "/tmp/pcapng-test-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string Bytes() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the whole content, so the cut test can put one length after another into the same
    // file. The stream closes on return, and a reader then sees every byte.
    void Put(const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
};

RecordedPacket Made(PacketDirection direction, uint64_t micros, std::vector<uint8_t> bytes) {
    RecordedPacket p;
    p.direction = direction;
    p.micros = micros;
    p.bytes = std::move(bytes);
    return p;
}

// Collects what the reader hands over and reports success through ok. Packets that came before an
// error are returned as well.
std::vector<RecordedPacket> ReadAll(const std::string& path, std::string& error, bool& ok,
                                    size_t* truncated = nullptr) {
    std::vector<RecordedPacket> got;
    ok = ReadPcapngFile(
        path, [&](RecordedPacket& p) { got.push_back(p); }, error, truncated);
    return got;
}

// The times need more than 32 bits, so a writer or reader that loses the high half of a stamp
// fails. Every call builds equal packets, which lets tests write one set and compare with another.
std::vector<RecordedPacket> ThreePackets() {
    return {
        Made(PacketDirection::Outbound, 1766620800123456ull, BuildPacket(kInit, 0, 0, nullptr, 0)),
        Made(PacketDirection::Inbound, 1766620800163456ull,
             BuildPacket(kData, 0, 0, reinterpret_cast<const uint8_t*>("XShello"), 7)),
        // Odd length: the data is padded to four bytes in the block.
        Made(PacketDirection::Inbound, 1766620801000001ull, {0x5A, 1, 2, 3, 4, 5, 6}),
    };
}

TEST(Pcapng, WhatIsWrittenReadsBackWithTimeAndDirection) {
    TempFile file;
    std::string error;
    {
        // The inner scope destroys the writer, and so finishes the file, before it is read back.
        PcapngWriter writer;
        ASSERT_TRUE(writer.Open(file.path, "kessa", error)) << error;
        for (const RecordedPacket& p : ThreePackets())
            ASSERT_TRUE(writer.Write(p, error)) << error;
    }
    std::string bytes = file.Bytes();
    ASSERT_TRUE(LooksLikePcapng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    bool ok = false;
    std::vector<RecordedPacket> got = ReadAll(file.path, error, ok);
    ASSERT_TRUE(ok) << error;
    std::vector<RecordedPacket> want = ThreePackets();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].micros, want[i].micros) << i;
        EXPECT_EQ(got[i].direction, want[i].direction) << i;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << i;
    }
}

// A recording stopped by a kill leaves a block half written: every whole block before it
// still reads, and the reader says how much was left over.
TEST(Pcapng, AFileCutAnywhereReadsToItsLastWholeBlock) {
    TempFile file;
    std::string error;
    {
        PcapngWriter writer;
        ASSERT_TRUE(writer.Open(file.path, "kessa", error));
        for (const RecordedPacket& p : ThreePackets())
            writer.Write(p, error);
    }
    std::string whole = file.Bytes();
    // Block ends, found by reading the whole file block by block.
    std::vector<size_t> ends;
    // The second word of a block is its total length, header and trailer included, so adding it
    // leads to the next block. The loop needs 8 bytes left to read type and length.
    for (size_t at = 0; at + 8 <= whole.size();) {
        uint32_t length = 0;
        memcpy(&length, whole.data() + at + 4, 4);
        at += length;
        ends.push_back(at);
    }
    ASSERT_EQ(ends.size(), 5u); // section, interface, three packets
    ASSERT_EQ(ends.back(), whole.size());
    // Starts behind the interface block, with no packet in the file, and tries every length up to
    // the whole file.
    for (size_t cut = ends[1]; cut <= whole.size(); ++cut) {
        file.Put(whole.substr(0, cut));
        size_t packets = 0, lastEnd = ends[1];
        // Index 2 is the end of the first packet, hence i - 1. A cut 5 bytes past ends[3] gives 2
        // packets and 5 bytes left over.
        for (size_t i = 2; i < ends.size(); ++i)
            if (ends[i] <= cut) packets = i - 1, lastEnd = ends[i];
        bool ok = false;
        // Starts at a value that is wrong for an uncut file, so the reader must set it to 0 there
        // and not leave it alone.
        size_t truncated = 99;
        std::vector<RecordedPacket> got = ReadAll(file.path, error, ok, &truncated);
        ASSERT_TRUE(ok) << "cut at " << cut << ": " << error;
        EXPECT_EQ(got.size(), packets) << "cut at " << cut;
        EXPECT_EQ(truncated, cut - lastEnd) << "cut at " << cut;
    }
}

// Little-endian helpers for hand-made files.
struct Bytes {
    std::string s;
    // Set before anything is added, it turns every later U16 and U32 to big-endian; Raw is not
    // affected.
    bool big = false;
    Bytes& U16(uint16_t v) {
        if (big)
            s += char(v >> 8), s += char(v);
        else
            s += char(v), s += char(v >> 8);
        return *this;
    }
    // Both the order of the halves and the bytes within them change: 0x1A2B3C4D becomes 1A 2B 3C
    // 4D when big is set and 4D 3C 2B 1A when not.
    Bytes& U32(uint32_t v) {
        return big ? U16(uint16_t(v >> 16)).U16(uint16_t(v))
                   : U16(uint16_t(v)).U16(uint16_t(v >> 16));
    }
    Bytes& Raw(const std::string& r) {
        s += r;
        return *this;
    }
};

// The 12 bytes on top of the body are the type and the length, which stands at both ends. The body
// must come padded to four bytes already. A section body of 16 bytes gives 28.
std::string Block(bool big, uint32_t type, const std::string& body) {
    Bytes b;
    b.big = big;
    uint32_t total = uint32_t(12 + body.size());
    b.U32(type).U32(total).Raw(body).U32(total);
    return b.s;
}

std::string Section(bool big, uint16_t major = 1, uint16_t minor = 0) {
    Bytes b;
    b.big = big;
    b.U32(0x1A2B3C4D).U16(major).U16(minor).U32(0xFFFFFFFF).U32(0xFFFFFFFF);
    return Block(big, 0x0A0D0D0A, b.s);
}

// A negative tsresol leaves the option out, and stamps then count microseconds.
std::string Interface(bool big, uint16_t linkType, int tsresol = -1) {
    Bytes b;
    b.big = big;
    b.U16(linkType).U16(0).U32(0);
    // The option's value is one byte, filled up to four with three zeros; its length field still
    // says 1.
    if (tsresol >= 0) b.U16(9).U16(1).Raw(std::string(1, char(tsresol)) + std::string(3, '\0'));
    b.U16(0).U16(0);
    return Block(big, 1, b.s);
}

// Builds a packet block. The stamp goes in as two words, high half first in either byte order, and
// a negative flags leaves out the option that carries the direction: 1 is inbound, 2 outbound.
std::string Enhanced(bool big, uint32_t interface, uint64_t stamp, const std::string& data,
                     int flags) {
    Bytes b;
    b.big = big;
    b.U32(interface).U32(uint32_t(stamp >> 32)).U32(uint32_t(stamp)).U32(uint32_t(data.size()));
    // The outer % 4 keeps data that fits already from getting four bytes of padding: 3 bytes get
    // 1, 4 bytes get 0.
    b.U32(uint32_t(data.size())).Raw(data).Raw(std::string((4 - data.size() % 4) % 4, '\0'));
    if (flags >= 0) b.U16(2).U16(4).U32(uint32_t(flags));
    b.U16(0).U16(0);
    return Block(big, 6, b.s);
}

TEST(Pcapng, EitherByteOrderAndAnyTimeResolutionRead) {
    for (bool big : {false, true}) {
        TempFile file;
        // Nanoseconds on the second interface, 2^-20 s on the third, 10^-18 s on the fourth;
        // a statistics block (type 5) in between is skipped; a later minor version is ours.
        file.Put(Section(big, 1, 2) + Interface(big, 147) + Interface(big, 147, 9) +
                 Interface(big, 147, 0x80 | 20) + Interface(big, 147, 18) +
                 Block(big, 5, std::string(12, '\0')) +
                 Enhanced(big, 0, 5000001,
                          "\x5A"
                          "abc",
                          1) +
                 Enhanced(big, 1, 7000000123ull,
                          "\x5A"
                          "de",
                          2) +
                 Enhanced(big, 2, (3ull << 20) + (1ull << 19),
                          "\x5A"
                          "f",
                          1) +
                 Enhanced(big, 3, 12345678000000000000ull,
                          "\x5A"
                          "g",
                          1));
        std::string error;
        bool ok = false;
        std::vector<RecordedPacket> got = ReadAll(file.path, error, ok);
        ASSERT_TRUE(ok) << error;
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0].micros, 5000001u);
        EXPECT_EQ(got[0].direction, PacketDirection::Inbound);
        EXPECT_EQ(std::string(got[0].bytes.begin(), got[0].bytes.end()), "\x5A"
                                                                         "abc");
        EXPECT_EQ(got[1].micros, 7000000u);
        EXPECT_EQ(got[1].direction, PacketDirection::Outbound);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[2].micros, 3500000u); // 3.5 s in units of 2^-20 s
        EXPECT_EQ(got[3].micros, 12345678u);
    }
}

TEST(Pcapng, MalformedFilesAreRefusedWithTheReason) {
    std::string big(kPcapngBlockMax + 4, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "too short"},
        {"text", "IN 5A 0000 0003 00 00 24 0D\n", "does not start with a section header"},
        {"no byte-order magic", Block(false, 0x0A0D0D0A, std::string(16, 'x')), "byte-order"},
        {"block length not a multiple of four",
         Section(false) + Bytes{}.U32(1).U32(13).s + std::string(9, '\0'), "length 13"},
        {"block length below its header",
         Section(false) + Bytes{}.U32(1).U32(8).s + std::string(4, '\0'), "length 8"},
        {"block larger than the reader holds",
         Section(false) + Bytes{}.U32(6).U32(uint32_t(kPcapngBlockMax + 4)).s + big, "length"},
        {"the two lengths differ",
         Section(false) + Bytes{}.U32(1).U32(20).U32(147).U32(0).U32(24).s, "differ"},
        {"a packet of no interface", Section(false) + Enhanced(false, 0, 1, "ab", 1),
         "interface 0"},
        {"a packet of another link type",
         Section(false) + Interface(false, 1) + Enhanced(false, 0, 1, "ab", 1), "link type 1,"},
        {"captured length past the block",
         Section(false) + Interface(false, 147) +
             Block(false, 6, Bytes{}.U32(0).U32(0).U32(0).U32(500).U32(500).s),
         "longer than its block"},
        {"resolution out of range", Section(false) + Interface(false, 147, 40), "resolution"},
        {"resolution of 10^-19 s", Section(false) + Interface(false, 147, 19), "resolution"},
        {"resolution of 2^-64 s", Section(false) + Interface(false, 147, 0x80 | 64), "resolution"},
        {"a section of another major version",
         Section(false, 2) + Interface(false, 147) + Enhanced(false, 0, 1, "ab", 1), "version 2"},
        {"a section of major version 0", Section(false, 0) + Interface(false, 147), "version 0"},
    };
    for (const Case& c : cases) {
        TempFile file;
        file.Put(c.bytes);
        std::string error;
        bool ok = true;
        ReadAll(file.path, error, ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.rfind(file.path, 0), 0u) << c.name << ": " << error;
    }
}

TEST(Pcapng, AFileThatCannotBeOpenedNamesItselfAndTheReason) {
    std::string error;
    bool ok = true;
    ReadAll("/nonexistent/x.pcapng", error, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("/nonexistent/x.pcapng: No such file"), std::string::npos) << error;
    PcapngWriter writer;
    EXPECT_FALSE(writer.Open("/nonexistent/x.pcapng", "kessa", error));
    // A directory cannot be opened for writing, so this fails although the path exists.
    EXPECT_FALSE(writer.Open("/tmp", "kessa", error));
    // After two failed attempts the writer must not count itself open.
    EXPECT_FALSE(writer.IsOpen());
}

// The replay takes what the client's link took: the good data packets that came in, each once,
// in order; damaged packets, resends, control packets and what went out are not the service's.
TEST(Pcapng, AReplayHoldsTheDataTheLinkTookInEachOnce) {
    auto data = [](uint8_t tx, const char* text) {
        return BuildPacket(kData, tx, 0, reinterpret_cast<const uint8_t*>(text), strlen(text));
    };
    std::vector<uint8_t> damaged = data(1, "XSsecond");
    damaged[9] ^= 0x5A;
    std::vector<RecordedPacket> recorded = {
        Made(PacketDirection::Outbound, 100, BuildPacket(kInit, 0, 0, nullptr, 0)),
        Made(PacketDirection::Inbound, 1000, BuildPacket(kSetup, 0, 0, nullptr, 0)),
        Made(PacketDirection::Inbound, 1500, data(0, "XSfirst")),
        Made(PacketDirection::Inbound, 2000, damaged),
        Made(PacketDirection::Inbound, 2100, data(2, "XSthird")), // ahead of a gap: dropped
        Made(PacketDirection::Outbound, 2200, data(0, "XSmine")),
        Made(PacketDirection::Inbound, 2500, data(1, "XSsecond")), // the resend
        Made(PacketDirection::Inbound, 2600, data(0, "XSfirst")),  // one it had already
        Made(PacketDirection::Unknown, 2650, data(2, "XSwhence")), // no direction: not taken in
        Made(PacketDirection::Inbound, 2700, data(2, "XSthird")),
        Made(PacketDirection::Inbound, 2800, BuildPacket(kAck, 3, 1, nullptr, 0)),
        Made(PacketDirection::Inbound, 2900, BuildPacket(kSetup, 0, 0, nullptr, 0)),
        Made(PacketDirection::Inbound, 3000, data(0, "XSagain")), // a reopened link counts anew
    };
    std::vector<ReplayPacket> replay = ReplayFromRecording(recorded);
    std::vector<std::string> texts;
    std::vector<uint64_t> times;
    for (const ReplayPacket& p : replay) {
        texts.emplace_back(p.payload.begin(), p.payload.end());
        times.push_back(p.micros);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"XSfirst", "XSsecond", "XSthird", "XSagain"}));
    EXPECT_EQ(times, (std::vector<uint64_t>{500, 1500, 1700, 2000})); // from the link's SETUP
}

} // namespace
} // namespace keldra
