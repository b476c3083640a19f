// The link packet dump: intake of the engine's records, the summary line, the hex dump and
// the atom stream handed to the decoder.
#include <cstring>
#include <memory>

#include "circdump/circdump.h"
#include "tests/decoder/log_fixture.h"

namespace {

// A record as the engine hands it: 8 unused bytes, kind, count, the bytes; in a heap block of
// exactly its size, so that the sanitizer build sees a read past it.
std::unique_ptr<BYTE[]> Record(WORD kind, const std::vector<BYTE>& bytes,
                               size_t countField = SIZE_MAX) {
    size_t count = countField == SIZE_MAX ? bytes.size() : countField;
    std::unique_ptr<BYTE[]> record(new BYTE[12 + bytes.size()]);
    memset(record.get(), 0xEE, 8);
    record[8] = (BYTE)(kind & 0xFF);
    record[9] = (BYTE)(kind >> 8);
    record[10] = (BYTE)(count & 0xFF);
    record[11] = (BYTE)(count >> 8);
    if (!bytes.empty()) memcpy(record.get() + 12, bytes.data(), bytes.size());
    return record;
}

std::unique_ptr<BYTE[]> Continuation(const std::vector<BYTE>& bytes) {
    std::unique_ptr<BYTE[]> record(new BYTE[6 + bytes.size()]);
    memset(record.get(), 0xEE, 4);
    record[4] = (BYTE)(bytes.size() & 0xFF);
    record[5] = (BYTE)(bytes.size() >> 8);
    if (!bytes.empty()) memcpy(record.get() + 6, bytes.data(), bytes.size());
    return record;
}

void Hand(WORD kind, const std::vector<BYTE>& first, const std::vector<BYTE>* rest = nullptr) {
    auto record = Record(kind, first);
    auto continuation = rest != nullptr ? Continuation(*rest) : nullptr;
    CIRCDUMPCALLBACK(record.get(), continuation.get());
}

// A link packet: first byte 0, CRC low byte first, length big-endian, TX, RX, type, payload,
// then the end byte 0x0D.
std::vector<BYTE> Packet(WORD crc, WORD length, BYTE tx, BYTE rx, BYTE type,
                         const std::vector<BYTE>& payload) {
    const BYTE header[8] = {0x00,
                            (BYTE)(crc & 0xFF),
                            (BYTE)(crc >> 8),
                            (BYTE)(length >> 8),
                            (BYTE)(length & 0xFF),
                            tx,
                            rx,
                            type};
    std::vector<BYTE> p(header, header + 8);
    for (BYTE b : payload)
        p.push_back(b);
    p.push_back(0x0D);
    return p;
}

std::string Filler(int bytes) {
    std::string s;
    for (int i = bytes; i < 16; i++)
        s += "?? ";
    return s;
}

// The character column's fill behind `bytes` shown bytes.
std::string Marks(int bytes) {
    return std::string(16 - bytes, '?');
}

class LinkDumpTest : public LogFixture {};

const std::vector<BYTE> StreamPacket = {0x00, 0x12, 0x34, 0x00, 0x0C, 0x10, 0x11, 0x20, 0x61,
                                        0x74, 0x00, 0x00, 0x01, 0x02, 0x41, 0x42, 0x43, 0x0D};

TEST_F(LinkDumpTest, DataPacketOfAStreamGetsSummaryHexRowsAndItsAtoms) {
    Hand(CIRC_KIND_IN, StreamPacket);
    // The decoder gets 41 42 43: form 2 of Demo_Flag, then a form 2 byte whose second byte lies
    // past the stream (had it been given the end byte 0D too, it would list an atom 3, 13).
    EXPECT_EQ(Lines(),
              Blue({"Circ: IN  - at (SID = 258, pktlen = 12, TX = 16, RX = 17, CRC = 3412)",
                    "61 74 00 00 01 02 41 42 43 ?? ?? ?? ?? ?? ?? ?? | at....ABC???????", "",
                    "demo_flag <yes>", ""}));
}

TEST_F(LinkDumpTest, DataPacketWithAPlainTokenHasNoAtomListing) {
    Hand(CIRC_KIND_IN, {0x00, 0x00, 0x01, 0x00, 0x05, 0x07, 0x08, 0x20, 0x58, 0x53, 0x31, 0x0D});
    EXPECT_EQ(Lines(), Blue({"Circ: IN  - XS (pktlen = 5, TX = 7, RX = 8, CRC = 0100)",
                             "58 53 31 " + Filler(3) + "| XS1" + Marks(3), ""}));
}

TEST_F(LinkDumpTest, NakGetsItsReasonAndAnEmptyLine) {
    Hand(CIRC_KIND_OUT, {0x00, 0xAB, 0xCD, 0x00, 0x03, 0x05, 0x06, 0x25, 0x02, 0x0D});
    EXPECT_EQ(Lines(),
              Blue({"Circ: OUT - Type: NAK (seq error), pktlen = 3, TX = 5, RX = 6, CRC = cdab", "",
                    "02 " + Filler(1) + "| ." + Marks(1), ""}));
}

TEST_F(LinkDumpTest, TheTypeByteChoosesDataOrATypeName) {
    struct Case {
        BYTE type;
        BYTE first; // payload byte 0
        const char* summary;
    };
    const Case cases[] = {
        {0x30, 0x00, "Circ: IN  - Type: DATA, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x00, 0x00, "Circ: IN  - Type: DATA, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x21, 0x00, "Circ: IN  - Type: SS, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x22, 0x00, "Circ: IN  - Type: SSR, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x23, 0x00, "Circ: IN  - Type: INIT, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x24, 0x00, "Circ: IN  - Type: ACK, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x26, 0x00, "Circ: IN  - Type: HBEAT, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x27, 0x00, "Circ: IN  - Type: SETUP, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x29, 0x00, "Circ: IN  - Type: ?, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x2F, 0x00, "Circ: IN  - Type: ?, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x35, 0x02, "Circ: IN  - Type: NAK, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0xA5, 0x03,
         "Circ: IN  - Type: NAK (length error), pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x25, 0x01, "Circ: IN  - Type: NAK (bad CRC), pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x25, 0x00, "Circ: IN  - Type: NAK, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
        {0x25, 0x04, "Circ: IN  - Type: NAK, pktlen = 2, TX = 1, RX = 2, CRC = 0000"},
    };
    for (const Case& c : cases) {
        ResetLog();
        Hand(CIRC_KIND_IN, Packet(0, 2, 1, 2, c.type, {c.first, 0x7F}));
        EXPECT_EQ(
            Lines(),
            Blue({c.summary, "",
                  "0" + std::to_string(c.first) + " 7F " + Filler(2) + "| .\x7f" + Marks(2), ""}))
            << "type " << (int)c.type;
    }

    // Bit 7 is ignored: 0xA0 is a data packet.
    ResetLog();
    Hand(CIRC_KIND_IN, Packet(0, 4, 1, 2, 0xA0, {'x', 'y'}));
    EXPECT_EQ(Lines(), Blue({"Circ: IN  - xy (pktlen = 4, TX = 1, RX = 2, CRC = 0000)",
                             "78 79 " + Filler(2) + "| xy" + Marks(2), ""}));
}

TEST_F(LinkDumpTest, HeaderFieldsConvertAsTheirTypesSay) {
    // A length field from 0x8000 up is negative; the CRC keeps its byte order.
    Hand(CIRC_KIND_OUT, Packet(0x0100, 0x8001, 255, 0, 0x24, {}));
    EXPECT_EQ(Lines()[0].text,
              "Circ: OUT - Type: ACK, pktlen = -32767, TX = 255, RX = 0, CRC = 0100");
}

TEST_F(LinkDumpTest, PlainTokens) {
    const char* plain[] = {"DD", "D3", "D6",    "dp", "Dp", "XS", "eI", "eJ",
                           "eX", "fD", "OT",    "AA", "AB", "AC", "AD", "CA",
                           "CB", "tq", "t\x01", "F1", "Fz", "xx", "x"};
    for (const char* t : plain)
        EXPECT_NE(IsPlainToken(t[0], t[1]), 0) << t;
    // Case matters, the second character counts in the list, and pairs are read only at their
    // own positions ('.D' and 'D.' straddle two pairs).
    const char* notPlain[] = {"dd", "DX", "AT", "At", "at", "T1", "X1",
                              "f1", ".D", "D.", "3.", "B.", "ab", ""};
    for (const char* t : notPlain)
        EXPECT_EQ(IsPlainToken(t[0], t[0] ? t[1] : 0), 0) << t;
}

TEST_F(LinkDumpTest, TheTokenChoosesTheSizeOfTheStreamId) {
    struct Case {
        std::vector<BYTE> payload;
        DWORD id;
        int size;
        const char* token;
    };
    const Case cases[] = {
        {{'a', 't', 0x80, 0x01, 0x02, 0x03, 0x63}, 0x80010203u, 4, "at"},
        {{'A', 't', 0x01, 0x02, 0x03, 0x63}, 0x010203u, 3, "At"},
        {{'A', 'T', 0xFF, 0xFE, 0x63}, 0xFFFEu, 2, "AT"},
        {{'q', 'r', 0x00, 0x07, 0x63}, 7u, 2, "qr"},
        {{0x00, 'r', 0x12, 0x34, 0x63}, 0x1234u, 2, ""},
        {{'q', 0x00, 0x00, 0x01, 0x63}, 1u, 2, "q"},
    };
    for (const Case& c : cases) {
        int16_t size = 0;
        EXPECT_EQ(ParseStreamId(c.payload.data(), (int16_t)c.payload.size(), &size), c.id)
            << c.token;
        EXPECT_EQ(size, c.size) << c.token;

        // The summary shows the id, and the stream starts behind it: here one form 3 atom.
        ResetLog();
        CurrentProtocol = 1;
        std::vector<BYTE> packet = Packet(0, 0, 0, 0, 0x20, c.payload);
        Hand(CIRC_KIND_IN, packet);
        std::vector<LogLineSeen> lines = Lines();
        ASSERT_EQ(lines.size(), 5u) << c.token;
        EXPECT_EQ(lines[0].text, std::string("Circ: IN  - ") + c.token +
                                     " (SID = " + std::to_string(c.id) +
                                     ", pktlen = 0, TX = 0, RX = 0, CRC = 0000)");
        EXPECT_EQ(lines[3].text, "demo_end <0>") << c.token;
    }
}

// Token bytes that the log would act on (BEL, BS, LF, CR) are shown escaped: they used to
// beep, move the cursor or end the line in the middle of the summary. Other bytes stay.
TEST_F(LinkDumpTest, TokenBytesThatTheLogActsOnAreShownEscaped) {
    struct Case {
        std::vector<BYTE> token;
        const char* shown;
    };
    const Case cases[] = {
        {{0x07, 'x'}, "\\007x"}, {{'a', 0x08}, "a\\008"},    {{0x0A, 0x0D}, "\\n\\r"},
        {{0x09, 'q'}, "\tq"},    {{0x1B, 0x7F}, "\x1B\x7F"}, {{0x0D, 0x00}, "\\r"},
    };
    for (const Case& c : cases) {
        ResetLog();
        std::vector<BYTE> payload = c.token;
        payload.insert(payload.end(), {0x00, 0x09});
        Hand(CIRC_KIND_IN, Packet(0, 4, 1, 2, 0x20, payload));
        std::vector<LogLineSeen> lines = Lines();
        ASSERT_EQ(lines.size(), 4u) << c.shown; // summary, hex row, its empty line, listing end
        EXPECT_EQ(lines[0].text, std::string("Circ: IN  - ") + c.shown +
                                     " (SID = 9, pktlen = 4, TX = 1, RX = 2, CRC = 0000)");
    }

    // The empty data packet reads its end byte as the token; its CR no longer wipes the line.
    ResetLog();
    Hand(CIRC_KIND_IN, {0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x20, 0x0D});
    EXPECT_EQ(Lines(),
              Blue({"Circ: IN  - \\r (SID = 0, pktlen = 3, TX = 1, RX = 2, CRC = 0000)", "", ""}));
}

TEST_F(LinkDumpTest, AShortPacketReadsZerosPastItsEnd) {
    // The stream id of "at" lies past the packet (which has no end byte), and so does the rest
    // of a cut-off header.
    Hand(CIRC_KIND_IN, {0x00, 0x01, 0x02, 0x00, 0x03, 0x04, 0x05, 0x20, 'a', 't'});
    EXPECT_EQ(Lines(), Blue({"Circ: IN  - at (SID = 0, pktlen = 3, TX = 4, RX = 5, CRC = 0201)",
                             "61 74 " + Filler(2) + "| at" + Marks(2), "", ""}));
    ResetLog();
    Hand(CIRC_KIND_OUT, {0x00, 0x34, 0x12, 0x00});
    EXPECT_EQ(Lines(),
              Blue({"Circ: OUT - Type: DATA, pktlen = 0, TX = 0, RX = 0, CRC = 1234", ""}));
}

TEST_F(LinkDumpTest, ADataPacketNotEndedByACarriageReturnKeepsItsLastByte) {
    std::vector<BYTE> packet = Packet(0, 0, 0, 0, 0x20, {'q', 'r', 0x00, 0x07});
    packet.back() = 0x65; // the end byte: form 3, atom 5 of the current protocol
    CurrentProtocol = 1;
    Hand(CIRC_KIND_IN, packet);
    EXPECT_EQ(Lines(), Blue({"Circ: IN  - qr (SID = 7, pktlen = 0, TX = 0, RX = 0, CRC = 0000)",
                             "71 72 00 07 65 " + Filler(5) + "| qr..e" + Marks(5), "",
                             "demo_bytes <>", ""}));
}

TEST_F(LinkDumpTest, TwoPiecesShowAsTheSamePacketInOnePiece) {
    Hand(CIRC_KIND_IN, StreamPacket);
    std::vector<LogLineSeen> whole = Lines();
    for (size_t split : {size_t(0), size_t(5), size_t(12), StreamPacket.size()}) {
        ResetLog();
        IndentLevel = 0;
        std::vector<BYTE> first(StreamPacket.begin(), StreamPacket.begin() + split);
        std::vector<BYTE> rest(StreamPacket.begin() + split, StreamPacket.end());
        Hand(CIRC_KIND_IN, first, &rest);
        EXPECT_EQ(Lines(), whole) << "split at " << split;
    }
    // A continuation of no byte is as if there were none.
    ResetLog();
    std::vector<BYTE> none;
    Hand(CIRC_KIND_IN, StreamPacket, &none);
    EXPECT_EQ(Lines(), whole);
}

TEST_F(LinkDumpTest, ARecordOfNoByteShowsAPacketWithAllFieldsZero) {
    Hand(CIRC_KIND_IN, {});
    EXPECT_EQ(Lines(),
              Blue({"Circ: IN  - Type: DATA, pktlen = 0, TX = 0, RX = 0, CRC = 0000", ""}));
}

TEST_F(LinkDumpTest, RecordsOfOtherKindsAreNotShownNorLookedInto) {
    // The continuation is too short to hold a count: reading it would step past its block.
    std::unique_ptr<BYTE[]> bogus(new BYTE[1]);
    bogus[0] = 0xFF;
    for (WORD kind : {WORD(0), WORD(2049), WORD(2052), WORD(0x0208), WORD(0xFFFF)}) {
        auto record = Record(kind, StreamPacket);
        CIRCDUMPCALLBACK(record.get(), bogus.get());
    }
    EXPECT_EQ(Session->currentLine, 0);
}

TEST_F(LinkDumpTest, APacketLongerThan1024BytesIsCutToItsFirst1024) {
    // A stream packet whose payload is form 7 bytes, then the cut: its first 1024 bytes with
    // the last one, not a carriage return, kept as payload.
    std::vector<BYTE> payload = {'q', 'r', 0x00, 0x01};
    payload.resize(1100, 0xE0);
    std::vector<BYTE> packet = Packet(0, 0, 0, 0, 0x20, payload);
    std::vector<BYTE> cut(packet.begin(), packet.begin() + 1024);
    Hand(CIRC_KIND_IN, cut);
    std::vector<LogLineSeen> expected = Lines();
    ASSERT_EQ(expected.size(),
              1u + 63 + 1 + 1 + 1); // summary, 1016 bytes of rows, atoms' empty line

    struct Case {
        size_t first;
        const char* what;
    };
    for (const Case& c :
         {Case{packet.size(), "one piece"}, Case{1000, "two pieces"},
          Case{1024, "a first piece of 1024"}, Case{1030, "a first piece over 1024"},
          Case{0, "all in the continuation"}}) {
        ResetLog();
        std::vector<BYTE> first(packet.begin(), packet.begin() + c.first);
        std::vector<BYTE> rest(packet.begin() + c.first, packet.end());
        Hand(CIRC_KIND_IN, first, c.first < packet.size() ? &rest : nullptr);
        EXPECT_EQ(Lines(), expected) << c.what;
    }
}

TEST_F(LinkDumpTest, HexRowsOfTheEdgeLengths) {
    BYTE packet[8 + 40];
    memset(packet, 0, 8);
    for (int i = 0; i < 40; i++)
        packet[8 + i] = (BYTE)(0x41 + i);
    const std::string full = "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 | ABCDEFGHIJKLMNOP";
    struct Case {
        int16_t length;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0, {""}},
        {16, {full, ""}},
        {17, {full, "51 " + Filler(1) + "| Q" + Marks(1), ""}},
        {32, {full, "51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60 | QRSTUVWXYZ[\\]^_`", ""}},
        {-1, {}},
        {-9, {}},
        {-16, {""}},
        {-17, {}},
    };
    for (const Case& c : cases) {
        ResetLog();
        HexDumpPacket(packet, c.length);
        EXPECT_EQ(Lines(), Blue(c.lines)) << "length " << c.length;
    }
    ResetLog();
    Session->hexDump = 0;
    for (const Case& c : cases)
        HexDumpPacket(packet, c.length);
    EXPECT_EQ(Session->currentLine, 0);
}

TEST_F(LinkDumpTest, HexRowsShowPrintableBytesAndCountAtMost16) {
    const BYTE bytes[] = {0x7F, 0x80, 0xFF, 0x1F, 0x20, 0x3F, 0x0A, 0x7E, 0x00,
                          0x30, 0x41, 0x61, 0x5C, 0x22, 0x25, 0xC9, 0x99, 0x98};
    EXPECT_EQ(HexDumpLine(bytes, 18), 16);
    EXPECT_EQ(HexDumpLine(bytes, 3), 3);
    EXPECT_EQ(HexDumpLine(bytes, 0), 0);
    EXPECT_EQ(HexDumpLine(bytes, -3), -3);
    EXPECT_EQ(HexDumpLine(bytes, -32768), -32768);
    EXPECT_EQ(Lines(),
              Blue({"7F 80 FF 1F 20 3F 0A 7E 00 30 41 61 5C 22 25 C9 | \x7f... ?.~.0Aa\\\"%.",
                    "7F 80 FF " + Filler(3) + "| \x7f.." + Marks(3), ""}));
}

TEST_F(LinkDumpTest, OptionsSwitchTheHexDumpAndTheAtomsApart) {
    Session->hexDump = 0;
    Hand(CIRC_KIND_IN, StreamPacket);
    EXPECT_EQ(Lines(),
              Blue({"Circ: IN  - at (SID = 258, pktlen = 12, TX = 16, RX = 17, CRC = 3412)",
                    "demo_flag <yes>", ""}));
    ResetLog();
    Session->atomDump = 0;
    Hand(CIRC_KIND_IN, StreamPacket);
    EXPECT_EQ(Lines(),
              Blue({"Circ: IN  - at (SID = 258, pktlen = 12, TX = 16, RX = 17, CRC = 3412)",
                    "61 74 00 00 01 02 41 42 43 ?? ?? ?? ?? ?? ?? ?? | at....ABC???????", ""}));
}

} // namespace
