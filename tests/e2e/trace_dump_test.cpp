// What vexlo's log shows of kessa: the trace lines of its atoms with its debug messages, and the
// circular dump of its capture ring, whose packets are the session's own, whole and intact
// even when the ring hands one in two pieces.
#include "keldra/link.h"
#include "tests/e2e/e2e_fixture.h"

#include <sstream>

namespace e2e {
namespace {

TEST_F(EndToEnd, VexlosLogHasATraceLineForEveryAtomOfKessaAndItsDebugMessages) {
    place.Profile(VexloProfile() + KessaProfile());
    Process vexlo(place, Vexlo, "vexlo", "menu 565\nwait 4000\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa", "wait 2000\nscreen $DIR/k.pic\n");
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();
    ASSERT_EQ(vexlo.Wait(), 0) << vexlo.Errors();

    std::vector<std::string> log = LinesOf(place.Read("vexlo.log"));
    // The desk's stream, atom by atom and in order (the ticker's lines come in between).
    const char* const desk[] = {
        "dbg_print \"desk: building\"",
        "form_open <independent> \"Desk\"",
        "form_add_text \"first line\"",
        "form_set_title \"Desk ready\"",
        "form_add_text \"second line\"",
        "form_open <trigger> \"Go on\"",
        "form_trigger <act_cri_selection>",
        "form_close",
        "form_close",
        "dbg_print \"desk: built\"",
    };
    size_t at = 0;
    for (const char* atom : desk) {
        while (at < log.size() && log[at].find(atom) == std::string::npos)
            ++at;
        ASSERT_LT(at, log.size()) << "no trace line " << atom << " in order in\n"
                                  << place.Read("vexlo.log");
        ++at;
    }
    // Debug messages are lines of their own, in the order they were sent.
    std::vector<std::string> debug;
    for (const std::string& line : log)
        if (line.rfind("desk: ", 0) == 0 || line.rfind("Reg A: ", 0) == 0) debug.push_back(line);
    ASSERT_GE(debug.size(), 4u);
    EXPECT_EQ(debug[0], "desk: building");
    EXPECT_TRUE(std::find(debug.begin(), debug.end(), "desk: built") != debug.end());
    EXPECT_TRUE(std::find(debug.begin(), debug.end(), "Reg A: 1 \"\"") != debug.end());
    EXPECT_TRUE(std::find(debug.begin(), debug.end(), "Reg A: 2 \"\"") != debug.end());

    std::string text = WindowText(place.Read("k.pic"), KessaWindow);
    EXPECT_TRUE(HasLine(text, "Desk ready")) << text;
    EXPECT_TRUE(Has(text, "vexlo: attached")) << text;
}

// One packet of the dump as the log shows it.
struct Listed {
    bool out = false;
    std::string type; // DATA, ACK, ...
    int length = 0, tx = 0, rx = 0, crc = 0;
    std::vector<uint8_t> payload;
    std::string summary;
};

const char* const kTypes[] = {"DATA", "SS", "SSR", "INIT", "ACK", "NAK", "HBEAT", "SETUP"};

uint8_t TypeByte(const std::string& type) {
    for (uint8_t i = 0; i < 8; ++i)
        if (type == kTypes[i]) return static_cast<uint8_t>(0x20 + i);
    return 0;
}

// The packets of every dump in the log, dump by dump.
std::vector<std::vector<Listed>> Dumps(const std::vector<std::string>& log) {
    std::vector<std::vector<Listed>> dumps;
    Listed* packet = nullptr;
    for (const std::string& line : log) {
        if (line == "*** Starting circular dump ***") {
            dumps.emplace_back();
            packet = nullptr;
            continue;
        }
        if (dumps.empty()) continue;
        if (line.rfind("Circ: ", 0) == 0) {
            Listed p;
            p.summary = line;
            p.out = line.rfind("Circ: OUT", 0) == 0;
            size_t type = line.find("Type: ");
            p.type = type != std::string::npos
                         ? line.substr(type + 6, line.find_first_of(" ,", type + 6) - type - 6)
                         : "DATA";
            size_t fields = line.find("pktlen = ");
            if (fields == std::string::npos) continue;
            std::sscanf(line.c_str() + fields, "pktlen = %d, TX = %d, RX = %d, CRC = %x", &p.length,
                        &p.tx, &p.rx, &p.crc);
            dumps.back().push_back(p);
            packet = &dumps.back().back();
            continue;
        }
        // A hex row: 16 groups of two digits (or "??") and a blank, then "| ".
        if (packet && line.size() >= 50 && line[48] == '|') {
            for (int i = 0; i < 16; ++i) {
                std::string pair = line.substr(static_cast<size_t>(i) * 3, 2);
                if (pair == "??") break;
                packet->payload.push_back(static_cast<uint8_t>(std::stoi(pair, nullptr, 16)));
            }
        }
    }
    return dumps;
}

// The check value the packet's own fields give: every byte from the length field to the end
// of the payload, as the link protocol computes it.
int CrcOf(const Listed& p) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(p.length >> 8),
                                  static_cast<uint8_t>(p.length), static_cast<uint8_t>(p.tx),
                                  static_cast<uint8_t>(p.rx), TypeByte(p.type)};
    bytes.insert(bytes.end(), p.payload.begin(), p.payload.end());
    return keldra::Crc16(bytes.data(), bytes.size());
}

TEST_F(EndToEnd, CircularDumpListsTheSessionsPacketsWholeWithOneHandedInTwoPieces) {
    // A ring of 600 bytes holds a dozen packets: it has wrapped long before the first dump.
    // Each dump finds the ring's end inside some record unless a record happens to start
    // right there; three dumps with the session's traffic between them make that certain.
    place.Profile(VexloProfile() + KessaProfile("CaptureBytes=600\n"));
    Process vexlo(place, Vexlo, "vexlo",
                  "wait 2500\nmenu 524\nwait 1500\nmenu 524\nwait 1500\nmenu 524\nwait 300\n");
    ASSERT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa",
                  "wait 2700\nclick 1001\nwait 1500\nclick 1001\nwait 2500\nscreen $DIR/k.pic\n");
    ASSERT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();

    std::vector<std::vector<Listed>> dumps = Dumps(LinesOf(place.Read("vexlo.log")));
    ASSERT_EQ(dumps.size(), 3u) << place.Read("vexlo.log");
    bool data = false, answered = false;
    for (const auto& dump : dumps) {
        EXPECT_GE(dump.size(), 5u);
        for (const Listed& p : dump) {
            ASSERT_NE(TypeByte(p.type), 0) << p.summary;
            EXPECT_EQ(p.length, static_cast<int>(p.payload.size()) + 3) << p.summary;
            EXPECT_EQ(p.crc, CrcOf(p)) << p.summary;
            if (p.type == "DATA") data = true;
            // The trigger's packet and its answer, stream 101.
            if (p.type == "DATA" && p.out && p.payload.size() >= 2 && p.payload[0] == 'g' &&
                p.payload[1] == '1')
                answered = true;
        }
    }
    EXPECT_TRUE(data);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(Has(place.Read("vexlo.log"), "form_open <view> \"Answer\""));

    // kessa's side of the same dumps: records handed over, and the ones in two pieces.
    std::string text = WindowText(place.Read("k.pic"), KessaWindow);
    size_t at = text.find("dumps 3: ");
    ASSERT_NE(at, std::string::npos) << text;
    int records = 0, pieces = 0;
    ASSERT_EQ(
        std::sscanf(text.c_str() + at, "dumps 3: %d records, %d in two pieces", &records, &pieces),
        2)
        << text;
    size_t listed = dumps[0].size() + dumps[1].size() + dumps[2].size();
    EXPECT_GE(static_cast<size_t>(records), listed); // link events are records too, not listed
    EXPECT_GE(pieces, 1) << text;
}

} // namespace
} // namespace e2e
