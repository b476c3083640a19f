// The scenario content as built: what it holds, and a session played from it through the link
// with a real engine, a client and a monitor.
#include "fixture.h"

#include "keldra/encoding.h"
#include "keldra/service.h"
#include "tools/atomasm/assembler.h"

#include <memory>
#include <set>

namespace keldratest {
namespace {

std::vector<keldra::ScenarioPacket> Load(const char* name) {
    std::vector<keldra::ScenarioPacket> packets;
    std::string error;
    EXPECT_TRUE(keldra::LoadScenario(std::string(SCENARIO_FOLDER) + "/" + name, packets, error))
        << error;
    return packets;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Walks a stream as the engine reads it, nested streams too, noting value types and depth.
void Walk(const std::vector<uint8_t>& s, uint16_t protocol, int depth, std::set<uint16_t>& types,
          int& deepest) {
    deepest = std::max(deepest, depth);
    for (size_t at = 0; at < s.size();) {
        keldra::DecodedAtom d;
        keldra::DecodeStatus status = keldra::DecodeAtom(s.data(), s.size(), at, protocol, d);
        ASSERT_NE(status, keldra::DecodeStatus::CutShort);
        if (status == keldra::DecodeStatus::Atom) {
            if (keldra::FormSetsProtocol(d.form)) protocol = d.protocol;
            const atomasm::TableAtom* entry = ShippedTable().Find(d.protocol, d.atom);
            ASSERT_NE(entry, nullptr) << d.protocol << "/" << d.atom;
            types.insert(entry->valueType);
            if (entry->valueType == 6) {
                std::vector<uint8_t> nested(s.begin() + (long)d.argumentAt,
                                            s.begin() + (long)(d.argumentAt + d.argumentLength));
                Walk(nested, 0, depth + 1, types, deepest);
            }
        }
        at += d.size;
    }
}

TEST(Scenarios, SessionUsesTheWholeVocabulary) {
    std::vector<keldra::ScenarioPacket> session = Load("session.scenario");
    std::set<uint16_t> types;
    int deepest = 0, startStreams = 0;
    for (const keldra::ScenarioPacket& p : session) {
        char a = (char)p.payload[0], b = (char)p.payload[1];
        if (keldra::IsPlainToken(a, b)) continue;
        startStreams += p.on.empty();
        size_t body = 2 + keldra::StreamIdSize(a, b);
        Walk(std::vector<uint8_t>(p.payload.begin() + (long)body, p.payload.end()), 0, 0, types,
             deepest);
    }
    std::set<uint16_t> all;
    for (const atomasm::TableAtom& atom : ShippedTable().atoms)
        all.insert(atom.valueType);
    EXPECT_EQ(types, all);
    EXPECT_TRUE(types.count(14)); // an atom the listing hides
    EXPECT_EQ(deepest, 2);
    EXPECT_GE(startStreams, 3);
}

// The engine, a client, a monitor and the scenario's service, with the wire between them.
class Session : public ::testing::Test {
  protected:
    void Begin(const char* scenario) {
        service = std::make_unique<keldra::Service>(Load(scenario));
        engine.AttachMonitor(&monitor);
        service->Open(now);
        engine.Connect(now);
    }
    // Carries packets and runs the engine until nothing moves, then lets time pass in steps.
    void RunFor(keldra::Millis span) {
        keldra::Millis end = now + span;
        for (;;) {
            bool moved = Shuttle(EndOf(engine, now), EndOf(*service, now));
            keldra::Millis wake = std::min(engine.Poll(now), service->Poll(now));
            if (moved || wake <= now) continue;
            if (wake > end) break;
            now = wake;
        }
        now = end;
    }
    std::vector<std::string> Heard() const {
        std::vector<std::string> out;
        for (const auto& p : service->Heard())
            out.emplace_back(p.begin(), p.end());
        return out;
    }
    bool Debugged(const std::string& text) const { return Contains(monitor.debug, text); }

    keldra::Millis now = 0;
    RecordingMonitor monitor;
    RecordingClient client;
    keldra::Engine engine{{}, &client};
    std::unique_ptr<keldra::Service> service;
};

TEST_F(Session, PlaysTheSessionScenario) {
    client.onAlert = [&](uint32_t alert) { engine.AnswerAlert(alert, 6); };
    Begin("session.scenario");
    RunFor(1000);

    for (const char* text :
         {"session: main window", "session: ticker", "Reg A: 1 \"\"", "Reg A: 4 \"\"", "4: 1",
          "Reg A: 0 \"Ada Lovelace\"", "Reg B: 300 \" \"", "session: nested once",
          "session: nested twice", "status: gold member", "9: 6"})
        EXPECT_TRUE(Debugged(text)) << text;
    EXPECT_EQ(Heard(), (std::vector<std::string>{"XSstatus?"}));
    EXPECT_EQ(engine.Counters().checkpoints, 1u);
    EXPECT_EQ(engine.Streams(), 0u);
    ASSERT_FALSE(client.calls.empty());
    EXPECT_EQ(client.calls[0], "open 1 in 0 kind 1 \"Kessa Online\"");
    // Every atom went past the monitor, the hidden one too; three streams at once.
    std::set<uint32_t> ids;
    for (const Seen& s : monitor.Atoms())
        ids.insert(s.streamId);
    EXPECT_EQ(ids, (std::set<uint32_t>{4097, 7, 4098}));

    // Mail (object 2) sends its own token; the service answers with the mail window, which
    // sends "tr" on; News (object 3) sends the default trigger packet.
    ASSERT_TRUE(engine.FireTrigger(2, 1, now));
    RunFor(100);
    EXPECT_TRUE(Debugged("session: the mail window"));
    EXPECT_TRUE(Debugged("session: the news window"));
    ASSERT_TRUE(engine.FireTrigger(3, 1, now));
    RunFor(100);
    std::vector<std::string> heard = Heard();
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[1], "tminbox");
    EXPECT_EQ(heard[2], "tr\x01");
    EXPECT_EQ(heard[3], std::string("tr\0\0\0\x03\x01", 7));
}

// A port that kills one stream after some atoms and keeps no copies.
struct Killer : keldra::MonitorPort {
    bool Watching() const override { return true; }
    int64_t Atom(const AtomRecord& r, uint64_t) override {
        ++atoms;
        return r.streamId == victim && ++victimAtoms > 6 ? ATOM_VERDICT_KILL : ATOM_VERDICT_RUN;
    }
    void StreamEnded(const AtomRecord& r) override { ends.emplace_back(r.streamId, r.argument[0]); }
    void Debug(const char* text) override { debug.push_back(text); }
    uint32_t victim = 2;
    int victimAtoms = 0;
    uint64_t atoms = 0;
    std::vector<std::pair<uint32_t, uint8_t>> ends;
    std::vector<std::string> debug;
};

TEST_F(Session, PlaysTheBusyScenario) {
    Killer killer;
    engine.AttachMonitor(&killer);
    service = std::make_unique<keldra::Service>(Load("busy.scenario"));
    service->Open(now);
    engine.Connect(now);
    RunFor(60000);
    EXPECT_EQ(engine.Streams(), 0u);
    using End = std::pair<uint32_t, uint8_t>;
    std::set<End> ends(killer.ends.begin(), killer.ends.end());
    EXPECT_EQ(ends, (std::set<End>{{1, 0}, {2, 2}, {3, 0}}));
    EXPECT_TRUE(Contains(killer.debug, "Reg A: 100000 \"\""));
    EXPECT_TRUE(Contains(killer.debug, "stream 3: there is no register F"));
    EXPECT_TRUE(Contains(killer.debug, "busy: still here"));
    EXPECT_GT(killer.atoms, 600000u);
    engine.AttachMonitor(nullptr); // the killer goes before the engine
}

// A replay against a bare client link: what arrives and when, the link up at a late moment.
class Replayed : public ::testing::Test, keldra::Link::Events {
  protected:
    // The recording: payloads 0, 500 and 1000 ms after its link came up. The scenario has an
    // answer to "tq" that a replay must never give: the recording holds the answers.
    void Play(int speed) {
        std::vector<keldra::ReplayPacket> packets;
        for (uint64_t ms : {0, 500, 1000})
            packets.push_back({ms * 1000, {'X', 'S', (uint8_t)('0' + ms / 500)}});
        service = std::make_unique<keldra::Service>(
            std::vector<keldra::ScenarioPacket>{{"", {'X', 'S', 's'}}, {"tq", {'X', 'S', 'a'}}});
        service->Replay(keldra::FeedFrom(std::move(packets)), speed);
        service->Open(now);
        client.Open(now);
    }
    void RunUntil(keldra::Millis end) {
        for (;;) {
            // What the polls queued goes on the wire before time moves on.
            keldra::Millis wake = std::min(client.Poll(now), service->Poll(now));
            // Each data payload as the service first puts it on the wire (a resend is none).
            bool moved = Shuttle(
                EndOf(client, now), EndOf(*service, now), {}, [this](std::vector<uint8_t>& packet) {
                    keldra::PacketFields fields;
                    if (keldra::CheckPacket(packet.data(), packet.size(), fields) ==
                            keldra::PacketCheck::Good &&
                        fields.type == keldra::kData) {
                        std::string text(fields.payload, fields.payload + fields.payloadLength);
                        std::string seen = text + "@" + std::to_string(now - start);
                        bool again = false;
                        for (const std::string& g : got)
                            again |= g.rfind(text + "@", 0) == 0;
                        if (!again) got.push_back(seen);
                    }
                    return true;
                });
            if (moved || wake <= now) continue;
            if (wake > end) break;
            now = wake;
        }
        now = end;
    }
    void OnData(const uint8_t*, size_t, keldra::Millis) override { ++arrived; }
    void OnState(keldra::LinkState state, keldra::Millis at) override {
        if (state == keldra::LinkState::Up && start < 0) start = at;
    }
    keldra::Millis now = 10000; // the link comes up long after the clock's start
    keldra::Millis start = -1;
    keldra::Link client{keldra::LinkRole::Client, {}, *this, nullptr};
    std::unique_ptr<keldra::Service> service;
    std::vector<std::string> got; // payload@ms after the link came up, as the service sent it
    size_t arrived = 0;           // data payloads the client took
};

TEST_F(Replayed, EachPaceIsKeptFromTheMomentTheLinkIsUp) {
    const struct {
        int speed;
        std::vector<std::string> expected; // payload@ms after the link came up
    } cases[] = {
        {1, {"XS0@0", "XS1@500", "XS2@1000"}},
        {2, {"XS0@0", "XS1@250", "XS2@500"}},
        {0, {"XS0@0", "XS1@0", "XS2@0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        got.clear();
        arrived = 0;
        start = -1;
        Play(c.speed);
        RunUntil(now + 3000);
        ASSERT_GE(start, 0);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(arrived, 3u);
    }
}

TEST_F(Replayed, NothingButTheRecordingIsSentNotEvenTheScenariosAnswers) {
    Play(0);
    RunUntil(now + 100);
    const uint8_t ask[] = {'t', 'q', 1};
    ASSERT_TRUE(client.Send(ask, sizeof ask, now));
    RunUntil(now + 1000);
    std::vector<std::string> names;
    for (const std::string& g : got)
        names.push_back(g.substr(0, g.find('@')));
    EXPECT_EQ(names, (std::vector<std::string>{"XS0", "XS1", "XS2"}));
    EXPECT_EQ(arrived, 3u);
    ASSERT_EQ(service->Heard().size(), 1u); // it was heard, and not answered
}

} // namespace
} // namespace keldratest
