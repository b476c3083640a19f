// Captures that outlive the session: kessa records its link as pcapng and its service side
// plays a recording again, so that vexlo sees the same atoms on every replay.
#include "keldra/link.h"
#include "keldra/pcapng.h"
#include "tests/e2e/e2e_fixture.h"

#include <regex>
#include <sstream>

namespace e2e {
namespace {

const char* const kFixedClock = "W16_CLOCK=2026-12-24 12:00:00";

// A session recorded on a wire that damages every third packet: the member session built into
// kessa, or the content of a scenario file.
void Record(Place& place, const std::string& scenario = "") {
    place.Profile("[Kessa]\nRecord=$DIR/session.pcapng\nCorruptEvery=3\nMonitor=0\n" +
                  (scenario.empty() ? "" : "Scenario=" + scenario + "\n"));
    Process kessa(place, Kessa, "recorder", "wait 2500\nscreen $DIR/recorder.pic\n");
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();
    ASSERT_TRUE(place.Exists("session.pcapng"));
}

// The packets of the recording; none when it cannot be read (the test then fails here).
std::vector<keldra::RecordedPacket> Recorded(const Place& place) {
    std::vector<keldra::RecordedPacket> packets;
    std::string error;
    EXPECT_TRUE(keldra::ReadPcapngFile(
        place.Path("session.pcapng"), [&](keldra::RecordedPacket& p) { packets.push_back(p); },
        error))
        << error;
    return packets;
}

// A recording that meets the file-size limit (`ulimit -f`) stops there, said in kessa's status
// line; kessa is not killed, its session goes on, and the file reads to its last whole block.
TEST_F(EndToEnd, ARecordingPastTheFileSizeLimitStopsAndKessaGoesOn) {
    // A wire that damages every other packet makes traffic enough to pass 1800 bytes at once;
    // the window's picture (some 1100 bytes) still fits.
    place.Profile("[Kessa]\nRecord=$DIR/session.pcapng\nMonitor=0\nCorruptEvery=2\n");
    Process kessa(place, Kessa, "recorder", "wait 2000\nscreen $DIR/recorder.pic\n", {}, 1800);
    ASSERT_EQ(kessa.Wait(), 0) << kessa.Errors();
    std::string text = WindowText(place.Read("recorder.pic"), KessaWindow);
    EXPECT_TRUE(HasLine(text, " Recording stopped: File too large")) << text;
    EXPECT_TRUE(Has(text, "Welcome back.")) << text;
    size_t truncated = 1, packets = 0;
    std::string error;
    EXPECT_TRUE(keldra::ReadPcapngFile(
        place.Path("session.pcapng"), [&](keldra::RecordedPacket&) { ++packets; }, error,
        &truncated))
        << error;
    EXPECT_GT(packets, 0u);
    EXPECT_EQ(truncated, 0u);
}

// One replay with vexlo tracing every atom; its saved log.
std::string Replay(Place& place, int run, const std::string& vexloScript = "menu 565\n") {
    std::string log = "replay" + std::to_string(run) + ".log";
    place.Profile("[Vexlo]\nlogfile=$DIR/" + log +
                  "\n[Kessa]\nReplay=$DIR/session.pcapng\nCorruptEvery=3\n");
    Process vexlo(place, Vexlo, "vexlo" + std::to_string(run), vexloScript + "wait 5000\n",
                  {kFixedClock});
    EXPECT_TRUE(place.AwaitMonitor());
    Process kessa(place, Kessa, "kessa" + std::to_string(run),
                  "wait 3000\nscreen $DIR/kessa" + std::to_string(run) + ".pic\n");
    EXPECT_EQ(kessa.Wait(), 0) << kessa.Errors();
    EXPECT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
    return place.Read(log);
}

TEST_F(EndToEnd, ARecordingHoldsBothWaysWithTheDamagedPacketsAsTheyCame) {
    Record(place);
    std::vector<keldra::RecordedPacket> packets = Recorded(place);
    ASSERT_FALSE(packets.empty());
    size_t in = 0, out = 0, damaged = 0;
    uint64_t last = 0;
    for (const keldra::RecordedPacket& p : packets) {
        (p.direction == keldra::PacketDirection::Inbound ? in : out)++;
        keldra::PacketFields fields;
        if (keldra::CheckPacket(p.bytes.data(), p.bytes.size(), fields) !=
            keldra::PacketCheck::Good)
            ++damaged;
        EXPECT_GE(p.micros, last);
        last = p.micros;
    }
    EXPECT_GT(in, 3u);
    EXPECT_GT(out, 3u);
    EXPECT_GT(damaged, 0u);
    // The window said where it was recording.
    EXPECT_TRUE(Has(place.Read("recorder.pic"), "Recording to " + place.Path("session.pcapng")))
        << place.Read("recorder.pic");
}

// A stream among plain data packets on a damaging wire: every replay gives vexlo the same atoms
// and debug lines, each once, whatever the wire damaged and the link sent again.
TEST_F(EndToEnd, TwoReplaysOfARecordingGiveVexloTheSameLogLineForLine) {
    Record(place, ReplayScenario);
    std::string first = Replay(place, 1), second = Replay(place, 2);
    ASSERT_FALSE(first.empty());
    // The replayed session is the recorded one: its windows and its streams' atoms.
    std::string kessa = place.Read("kessa1.pic");
    EXPECT_TRUE(Has(kessa, "third")) << kessa;
    EXPECT_TRUE(Has(first, "form_add_text \"second\"")) << first;
    EXPECT_TRUE(Has(first, "Reg A: 5 \"\"")) << first;
    EXPECT_EQ(first, second);
}

// With a breakpoint on Form_Set_Value (the session has two: the sound's and the volume's), every
// replay stops at the same atom of the same stream, with the same registers.
TEST_F(EndToEnd, ABreakpointStopsAtTheSameAtomOnEveryReplay) {
    Record(place);
    std::string held[2];
    for (int run = 0; run < 2; ++run) {
        std::string name = "held" + std::to_string(run) + ".pic";
        place.Profile("[Vexlo]\nBreakProto0=2\nBreakAtom0=5\n[Kessa]\nReplay=$DIR/session.pcapng\n"
                      "CorruptEvery=3\n");
        // The picture once the stop shows, however long the machine takes to get there; kessa
        // stays until vexlo has taken it and pressed Go.
        Process vexlo(place, Vexlo, "vexlo" + std::to_string(run),
                      "menu 568\nawait \"Atom Single Step\"\nscreen $DIR/" + name +
                          "\nclick 4192\nwait 1000\n");
        ASSERT_TRUE(place.AwaitMonitor());
        Process kessa(place, Kessa, "kessa" + std::to_string(run),
                      "await file $DIR/" + name + "\nwait 2000\n");
        EXPECT_EQ(vexlo.Wait(), 0) << vexlo.Errors();
        EXPECT_EQ(kessa.Wait(), 0) << kessa.Errors();
        std::string picture = place.Read(name);
        size_t at = picture.find("dialog \"Atom Single Step\"");
        ASSERT_NE(at, std::string::npos) << picture;
        held[run] = picture.substr(at, picture.find("\n\n", at) - at);
        // The history names the engine by its process id, which differs from run to run.
        held[run] = std::regex_replace(held[run], std::regex("\\[pid [0-9]+\\] "), "");
    }
    EXPECT_TRUE(Has(held[0], "combobox 4128 \"form_set_value <1>\"")) << held[0];
    EXPECT_TRUE(Has(held[0], "static 4256 \"")) << held[0]; // the stream id
    EXPECT_EQ(held[0], held[1]);
}

// Runs a command and gives what it wrote on standard output; the exit status in `status`.
std::string Output(const std::string& command, int& status) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    status = pclose(pipe);
    return text;
}

std::vector<std::string> Split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, by))
        parts.push_back(part);
    if (!line.empty() && line.back() == by) parts.emplace_back();
    return parts;
}

// What linkdump's summary line of a packet shows: its direction, its type name (or, for data,
// its token) and its CRC.
struct Summary {
    std::string direction, kind, crc;
};

std::vector<Summary> Summaries(const std::string& listing) {
    std::vector<Summary> all;
    for (const std::string& line : Split(listing, '\n')) {
        if (line.rfind("Circ: ", 0) != 0) continue;
        Summary s;
        s.direction = line.compare(6, 3, "IN ") == 0 ? "RX" : "TX";
        std::string rest = line.substr(12);
        if (rest.rfind("Type: ", 0) == 0)
            s.kind = rest.substr(6, rest.find_first_of(" ,", 6) - 6);
        else
            s.kind = rest.substr(0, rest.find(' '));
        size_t crc = line.find("CRC = ");
        if (crc != std::string::npos) s.crc = line.substr(crc + 6, 4);
        all.push_back(s);
    }
    return all;
}

// Debian's tshark with our dissector reads the recording: for every packet, the direction,
// type and CRC that linkdump's summary line shows, and the CRC state that the link itself
// judged.
TEST_F(EndToEnd, TsharkWithTheDissectorReadsEveryPacketOfARecordingAsLinkdumpDoes) {
    Record(place);
    std::vector<keldra::RecordedPacket> packets = Recorded(place);
    ASSERT_FALSE(packets.empty());
    int status = -1;
    std::string out =
        Output("tshark -n -X lua_script:" DISSECTOR " -r '" + place.Path("session.pcapng") +
                   "' -T fields -E separator=/t -e keldra.direction"
                   " -e keldra.type.name -e keldra.crc.status -e keldra.token"
                   " -e keldra.crc 2>/dev/null",
               status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> lines = Split(out, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_EQ(lines.size(), packets.size()) << out;
    std::string listing = Output(std::string(LINKDUMP) + " --no-hex --no-atoms '" +
                                     place.Path("session.pcapng") + "'",
                                 status);
    ASSERT_EQ(status, 0) << listing;
    std::vector<Summary> summaries = Summaries(listing);
    ASSERT_EQ(summaries.size(), packets.size()) << listing;
    size_t bad = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const keldra::RecordedPacket& p = packets[i];
        std::vector<std::string> f = Split(lines[i], '\t');
        ASSERT_EQ(f.size(), 5u) << lines[i];
        const Summary& s = summaries[i];
        EXPECT_EQ(f[0], s.direction) << i;
        bool data = (p.bytes[7] & 0x7F) == 0x20;
        EXPECT_EQ(data ? f[3] : f[1], s.kind) << "packet " << i << ": " << lines[i];
        EXPECT_EQ(f[4], "0x" + s.crc) << "packet " << i << ": " << lines[i];
        keldra::PacketFields fields;
        keldra::PacketCheck check = keldra::CheckPacket(p.bytes.data(), p.bytes.size(), fields);
        const char* want = check == keldra::PacketCheck::Good     ? "0"
                           : check == keldra::PacketCheck::BadCrc ? "1"
                                                                  : "2";
        EXPECT_EQ(f[2], want) << "packet " << i << ": " << lines[i];
        bad += check != keldra::PacketCheck::Good;
    }
    EXPECT_GT(bad, 0u);
}

} // namespace
} // namespace e2e
