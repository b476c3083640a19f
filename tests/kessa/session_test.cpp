// Kessa's session on a clock of the test's own: the wire between engine and service, the
// scenario played to its windows, triggers answered, and damaged packets mended by the link.
#include "kessa/objects.h"
#include "kessa/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kessa::Millis;

// Runs the session until done() holds or the clock reaches `until`; alerts are answered with
// `button` as they come.
struct Runner {
    // Declared before the session, which holds a pointer to it: members are destroyed in reverse
    // order, so the session goes first.
    kessa::Objects objects;
    std::unique_ptr<kessa::Session> session;
    // The test's clock in milliseconds. It moves only in RunUntil, so long waits cost no real
    // time, and the shown callback reads its value at the moment of the call.
    Millis now = 0;
    int button = 6; // Yes
    std::vector<std::string> alerts;

    // The callback is set before Start, so that no object can be shown without the session hearing
    // of it. It captures this, so a Runner must stay where it was built.
    explicit Runner(kessa::SessionSettings settings) {
        session = std::make_unique<kessa::Session>(settings, &objects);
        objects.shown = [this](uint32_t object) { session->Shown(object, now); };
        session->Start(now);
    }

    // `until` is a point on the clock, not a duration: a second call goes on from the present
    // time. With the clock already there the loop is skipped and done() is asked once; without a
    // done() the result is false.
    bool RunUntil(const std::function<bool()>& done, Millis until = 60000) {
        while (now < until) {
            Millis wake = session->Run(now);
            kessa::Alert alert;
            // Run worked out its wake time before these answers were given. Setting wake back to
            // now makes the next step come 1 ms later, so the session acts on an answer at once
            // instead of sleeping past it.
            while (objects.TakeAlert(alert)) {
                alerts.push_back(alert.text);
                session->Answer(alert.id, button);
                wake = now;
            }
            if (done && done()) return true;
            // Jumps to the wake time, but by at least 1 ms so the loop cannot stand still, and not
            // past `until`. From 100, a wake of 100 gives 101 and a wake of 5000 gives 5000; a
            // wake of 90000 with the default limit gives 60000.
            now = std::max(now + 1, std::min(wake, until));
        }
        return done && done();
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const kessa::Row& row : objects.Rows())
            lines.push_back(std::string(row.indent, ' ') + row.text);
        return lines;
    }
    // Compares the whole text of a row without its indent, so a list item is found only with its
    // "- " mark.
    bool Shows(const std::string& text) const {
        for (const kessa::Row& row : objects.Rows())
            if (row.text == text) return true;
        return false;
    }
};

kessa::SessionSettings Settings(unsigned corruptEvery = 0) {
    kessa::SessionSettings s;
    s.scenario = kessa::BuiltInScenario();
    s.wire.corruptEvery = corruptEvery;
    return s;
}

TEST(Scenario, TheBuiltInContentIsKeldrasMemberSessionAsAssembled) {
    std::vector<keldra::ScenarioPacket> file;
    std::string error;
    ASSERT_TRUE(keldra::LoadScenario(SESSION_SCENARIO, file, error)) << error;
    const std::vector<keldra::ScenarioPacket>& built = kessa::BuiltInScenario();
    // Equal sizes are asserted first because the loop indexes both lists; the minimum below keeps
    // two nearly empty lists from passing.
    ASSERT_EQ(built.size(), file.size());
    ASSERT_GE(built.size(), 3u);
    for (size_t i = 0; i < file.size(); ++i) {
        EXPECT_EQ(built[i].on, file[i].on);
        EXPECT_EQ(built[i].payload, file[i].payload);
    }
}

// The member session as a person sees it: the main window, the alert, then the mail window
// after Mail is pressed, and the news window that the mail stream asks for.
const std::vector<std::string> kMainWindow = {
    "Kessa Online", "  Welcome back.", "  Mail", "  News", "  [x] Sound", "  Volume: 7",
};

TEST(Session, PlaysTheScenarioToItsWindowsAndAPressedTriggerBringsTheAnswer) {
    Runner r(Settings());
    // rfind with position 0 tests for a prefix, as the rest of the status text is not fixed here.
    // Start has been called but Run has not, so the link is still opening.
    EXPECT_EQ(r.session->StatusText().rfind("INIT", 0), 0u) << r.session->StatusText();
    ASSERT_TRUE(r.RunUntil([&] { return !r.alerts.empty(); }));
    EXPECT_EQ(r.Lines(), kMainWindow);
    EXPECT_EQ(r.alerts, (std::vector<std::string>{"Read the news now?"}));
    EXPECT_EQ(r.session->StatusText().rfind("connected", 0), 0u) << r.session->StatusText();

    const kessa::Object* mail = r.objects.ByButton(1);
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->title, "Mail");
    ASSERT_TRUE(r.session->Press(mail->id, r.now));
    // Press only hands the trigger over; the answer comes through later Run steps, so the clock
    // has to be driven on before the new windows can be checked.
    ASSERT_TRUE(r.RunUntil([&] { return r.Shows("Nothing new today."); }));
    std::vector<std::string> all = kMainWindow;
    all.insert(all.end(), {"Inbox", "  - 2 new letters", "News", "  Nothing new today."});
    EXPECT_EQ(r.Lines(), all);
    // "News" has the engine's default trigger packet; the service has no answer for it.
    const kessa::Object* news = r.objects.ByButton(2);
    ASSERT_NE(news, nullptr);
    EXPECT_TRUE(r.session->Press(news->id, r.now));
    // An object without a trigger: nothing to send.
    EXPECT_FALSE(r.session->Press(r.objects.Rows()[4].object, r.now));
}

struct DamageCase {
    unsigned every;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << "every " << c.every;
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

// Whatever the wire damages, the link mends: the windows come out as on a clean wire, every
// stream started once.
TEST_P(Damage, IsMendedByNakAndResendAndChangesNothingOnScreen) {
    // The undamaged run is the yardstick: lines, alerts and the number of streams started are
    // compared with it, not with fixed values.
    Runner clean(Settings());
    ASSERT_TRUE(clean.RunUntil([&] { return !clean.alerts.empty() && clean.Shows("Volume: 7"); }));
    Runner r(Settings(GetParam().every));
    // Mending takes extra round trips, so the clock may run ten times as long as the default.
    ASSERT_TRUE(r.RunUntil([&] { return !r.alerts.empty() && r.Shows("Volume: 7"); }, 600000));
    EXPECT_EQ(r.Lines(), clean.Lines());
    // Guards against passing without a test: had the wire damaged nothing, the equal screens would
    // prove nothing.
    EXPECT_GT(r.session->TheWire().Damaged(), 0u);
    const keldra::LinkCounters& link = r.session->Engine().LinkStats();
    EXPECT_GT(link.refused + link.resent, 0u);
    EXPECT_EQ(r.session->Engine().Counters().streamsStarted,
              clean.session->Engine().Counters().streamsStarted);
    EXPECT_EQ(r.alerts, clean.alerts);
}

INSTANTIATE_TEST_SUITE_P(Every, Damage,
                         ::testing::Values(DamageCase{2}, DamageCase{3}, DamageCase{4}),
                         [](const auto& info) { return std::to_string(info.param.every); });

// ---- Recording and replay.

std::string TempPath(const char* name) {
    // The process id keeps test programs running side by side from writing to the same file.
    return std::string(::testing::TempDir()) + "/" + name + std::to_string(getpid());
}

// A session recorded on a damaging wire, then its recording played by the service of a new
// session: the client builds the same windows from the same streams, each stream once, while
// the replay's own link acknowledges and mends afresh.
TEST(Recording, AReplayedSessionBuildsTheSameWindowsAsTheRecordedOne) {
    std::string path = TempPath("session.pcapng");
    Runner recorded(Settings(3));
    std::string error;
    // Recording starts before the link opens, as a profile's Record= does.
    Runner* r = &recorded;
    ASSERT_TRUE(r->session->Record(path, error)) << error;
    ASSERT_TRUE(r->RunUntil([&] { return !r->alerts.empty() && r->Shows("Volume: 7"); }, 600000));
    ASSERT_TRUE(r->session->Press(r->objects.ByButton(1)->id, r->now));
    ASSERT_TRUE(r->RunUntil([&] { return r->Shows("Nothing new today."); }, 600000));
    EXPECT_EQ(r->session->RecordingText(), "Recording to " + path);
    // Recording ends before the file is read and before the counters are compared below; the
    // session is not run again, so both describe the same stretch of traffic.
    r->session->StopRecording();

    std::vector<keldra::RecordedPacket> packets;
    ASSERT_TRUE(keldra::ReadPcapngFile(
        path, [&](keldra::RecordedPacket& p) { packets.push_back(p); }, error))
        << error;
    size_t in = 0, out = 0, damaged = 0;
    for (const keldra::RecordedPacket& p : packets) {
        (p.direction == keldra::PacketDirection::Inbound ? in : out)++;
        keldra::PacketFields fields;
        if (keldra::CheckPacket(p.bytes.data(), p.bytes.size(), fields) !=
            keldra::PacketCheck::Good)
            ++damaged;
    }
    EXPECT_GT(in, 0u);
    EXPECT_GT(out, 0u);
    EXPECT_GT(damaged, 0u) << "damaged packets are recorded as they came";
    // The recording began before the first Run, so it must hold one packet for each that the
    // engine counted as sent or received, damaged ones included.
    EXPECT_EQ(in + out, recorded.session->Engine().LinkStats().sent +
                            recorded.session->Engine().LinkStats().received);

    for (int speed : {1, 0}) {
        kessa::SessionSettings settings = Settings(3);
        // Without the scenario the service has nothing but the recording to play from.
        settings.scenario.clear();
        ASSERT_TRUE(keldra::LoadReplay(path, settings.recording, error)) << error;
        settings.replay = true;
        settings.replaySpeed = speed;
        Runner replay(settings);
        // Nothing is pressed in the replay: the mail and news windows come because the streams
        // answering the recorded press are in the file.
        ASSERT_TRUE(replay.RunUntil([&] { return replay.Shows("Nothing new today."); }, 600000))
            << "speed " << speed;
        EXPECT_EQ(replay.Lines(), recorded.Lines()) << "speed " << speed;
        EXPECT_EQ(replay.alerts, recorded.alerts);
        EXPECT_EQ(replay.session->Engine().Counters().streamsStarted,
                  recorded.session->Engine().Counters().streamsStarted);
        EXPECT_GT(replay.session->TheWire().Damaged(), 0u);
    }
    std::remove(path.c_str());
}

TEST(Recording, AWriteThatFailsStopsTheRecordingAndTheSessionGoesOn) {
    std::string path = TempPath("full.pcapng");
    Runner r(Settings());
    std::string error;
    ASSERT_TRUE(r.session->Record(path, error)) << error;
    // The file is taken away from under the recording: its writes fail from now on.
    struct rlimit old;
    // The limit applies to the whole process, so the old one is kept and put back before the
    // checks that follow the run.
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    small.rlim_cur = (rlim_t)st.st_size + 150; // a few packets fit, then no more
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead, the "File too large" expected below.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    ASSERT_TRUE(r.RunUntil([&] { return r.Shows("Volume: 7"); }));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(r.session->Recording());
    EXPECT_EQ(r.session->RecordingText(), "Recording stopped: File too large");
    // What was written is whole: every block reads.
    size_t packets = 0, truncated = 1;
    EXPECT_TRUE(keldra::ReadPcapngFile(
        path, [&](keldra::RecordedPacket&) { ++packets; }, error, &truncated))
        << error;
    EXPECT_GT(packets, 0u);
    EXPECT_EQ(truncated, 0u) << "a block that did not go down whole is cut away";
    std::remove(path.c_str());
}

TEST(Session, AnObjectsOpenTriggerGoesOutWhenItIsShown) {
    kessa::SessionSettings settings;
    std::string error;
    ASSERT_TRUE(keldra::LoadScenario(LONG_SCENARIO, settings.scenario, error)) << error;
    Runner r(settings);
    // No trigger is pressed: the row can come because the Runner passes objects.shown on to the
    // session's Shown, which sends the open trigger.
    ASSERT_TRUE(r.RunUntil([&] { return r.Shows("Behind the door"); }));
    EXPECT_EQ(r.Lines().back(), "Behind the door");
}

TEST(Session, AStoppedSessionMovesNothing) {
    Runner r(Settings());
    ASSERT_TRUE(r.RunUntil([&] { return r.Shows("Mail"); }));
    r.session->Stop(r.now);
    EXPECT_FALSE(r.session->Running());
    EXPECT_EQ(r.session->Run(r.now), keldra::kNever);
    EXPECT_EQ(r.session->Engine().LinkStatus(), keldra::LinkState::Down);
    // The objects outlive the stop, so button 1 still finds "Mail"; it is the session that refuses
    // the press.
    EXPECT_FALSE(r.session->Press(r.objects.ByButton(1)->id, r.now));
    EXPECT_EQ(r.session->StatusText().rfind("down", 0), 0u);
}

// ---- The wire.

std::vector<uint8_t> Packet(uint8_t n) {
    // The six inner bytes all carry n, so a packet is known by its content and a changed byte by
    // its position.
    return {0x5A, n, n, n, n, n, n, 0x0D};
}

TEST(Wire, PacketsArriveAfterTheDelayInOrderEachWayOnItsOwn) {
    kessa::Wire wire(kessa::WireSettings{20, 0});
    wire.Put(kessa::Wire::ToService, Packet(1), 0);
    wire.Put(kessa::Wire::ToService, Packet(2), 5);
    wire.Put(kessa::Wire::ToClient, Packet(3), 1);
    // The earliest arrival of both directions: packet 1, put at 0 with a delay of 20.
    EXPECT_EQ(wire.NextArrival(), 20);
    std::vector<uint8_t> p;
    EXPECT_FALSE(wire.Take(kessa::Wire::ToService, p, 19));
    ASSERT_TRUE(wire.Take(kessa::Wire::ToService, p, 20));
    EXPECT_EQ(p, Packet(1));
    // Packet 2 was put at 5 and is due at 25, so at 24 it must still be held back.
    EXPECT_FALSE(wire.Take(kessa::Wire::ToService, p, 24));
    // Packet 3 is taken while packet 2 still waits the other way: one direction does not hold up
    // the other.
    ASSERT_TRUE(wire.Take(kessa::Wire::ToClient, p, 100));
    EXPECT_EQ(p, Packet(3));
    ASSERT_TRUE(wire.Take(kessa::Wire::ToService, p, 100));
    EXPECT_EQ(p, Packet(2));
    EXPECT_EQ(wire.NextArrival(), keldra::kNever);
    EXPECT_EQ(wire.Carried(), 3u);
    EXPECT_EQ(wire.Damaged(), 0u);
}

TEST(Wire, EveryNthPacketHasOneInnerByteChangedAndTheByteMovesOn) {
    // No delay, so what is put at 0 can be taken at 0. Of the 12 packets numbers 3, 6, 9 and 12
    // are damaged, the 4 counted at the end.
    kessa::Wire wire(kessa::WireSettings{0, 3});
    std::vector<size_t> hit;
    for (uint8_t n = 1; n <= 12; ++n) {
        wire.Put(kessa::Wire::ToClient, Packet(n), 0);
        std::vector<uint8_t> p;
        ASSERT_TRUE(wire.Take(kessa::Wire::ToClient, p, 0));
        ASSERT_EQ(p.size(), 8u);
        std::vector<uint8_t> sent = Packet(n);
        std::vector<size_t> changed;
        for (size_t i = 0; i < p.size(); ++i)
            if (p[i] != sent[i]) changed.push_back(i);
        if (n % 3 != 0) {
            EXPECT_TRUE(changed.empty()) << int(n);
            continue;
        }
        ASSERT_EQ(changed.size(), 1u) << int(n);
        // Positions 1 to 6 are the inner bytes; the first and the last byte of the packet must
        // stay as they were.
        EXPECT_GT(changed[0], 0u);
        EXPECT_LT(changed[0], 7u);
        hit.push_back(changed[0]);
    }
    EXPECT_EQ(wire.Damaged(), 4u);
    std::sort(hit.begin(), hit.end());
    // unique drops only neighbouring equals, hence the sort before it. Four positions left from
    // four hits means that no byte was struck twice.
    EXPECT_EQ(std::unique(hit.begin(), hit.end()) - hit.begin(), 4) << "the same byte every time";
}

} // namespace
