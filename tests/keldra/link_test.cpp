// The link protocol: packet layout and CRC, the handshake, acknowledgements, NAKs with their
// reasons and the resend, timeouts, heartbeats; and that a damaged packet starts no stream.
#include "fixture.h"

#include <functional>

namespace keldratest {
namespace {

using keldra::Link;
using keldra::LinkRole;
using keldra::LinkState;
using Packet = std::vector<uint8_t>;

// Byte 5 is the TX number, 6 the RX number, 7 the type, and a payload starts at 8. The tests use
// these offsets on whole packets, so the vector needs at least eight bytes.
uint8_t TypeOf(const Packet& p) {
    return p[7];
}

// The kind is stored low byte first in the record.
uint16_t KindOf(const keldra::CaptureRing::Piece& piece) {
    return static_cast<uint16_t>(piece.record[CIRCDUMP_RECORD_KIND] |
                                 piece.record[CIRCDUMP_RECORD_KIND + 1] << 8);
}

// 0x29B1 is the published check value of this CRC variant for the nine digits. The length is given
// as 9 to leave out the literal's closing zero.
TEST(Packets, CrcIsCcittFalse) {
    const char* check = "123456789";
    EXPECT_EQ(keldra::Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);
}

TEST(Packets, LayoutAndCheck) {
    const uint8_t payload[] = {'X', 'S', '1'};
    Packet p = keldra::BuildPacket(keldra::kData, 5, 6, payload, 3);
    // Three payload bytes plus nine around them: start, two of CRC, two of length, TX, RX, type
    // and end.
    ASSERT_EQ(p.size(), 12u);
    EXPECT_EQ(p[0], keldra::kPacketStart);
    // The CRC covers bytes 3 to 10, leaving out the start byte, itself and the end byte.
    uint16_t crc = keldra::Crc16(&p[3], 8); // length, TX, RX, type, payload
    EXPECT_EQ(p[1], crc & 0xFF);            // low byte first
    EXPECT_EQ(p[2], crc >> 8);
    EXPECT_EQ(p[3], 0x00); // length, big-endian: TX, RX, type and payload
    // 3 for TX, RX and type, plus 3 for the payload.
    EXPECT_EQ(p[4], 0x06);
    EXPECT_EQ(p[5], 5);
    EXPECT_EQ(p[6], 6);
    EXPECT_EQ(p[7], 0x20);
    EXPECT_EQ(Packet(p.begin() + 8, p.end() - 1), Packet(payload, payload + 3));
    EXPECT_EQ(p.back(), 0x0D);

    keldra::PacketFields f;
    ASSERT_EQ(keldra::CheckPacket(p.data(), p.size(), f), keldra::PacketCheck::Good);
    EXPECT_EQ(f.tx, 5);
    EXPECT_EQ(f.rx, 6);
    EXPECT_EQ(f.type, keldra::kData);
    EXPECT_EQ(f.payloadLength, 3u);

    // Any one byte changed is caught: framing bytes as a length error, the rest by the CRC.
    for (size_t at = 0; at < p.size(); ++at) {
        Packet bad = p;
        bad[at] ^= 0x10;
        bool framing = at == 0 || at == 3 || at == 4 || at == p.size() - 1;
        SCOPED_TRACE(at);
        EXPECT_EQ(keldra::CheckPacket(bad.data(), bad.size(), f),
                  framing ? keldra::PacketCheck::BadLength : keldra::PacketCheck::BadCrc);
    }
    // Takes off the last payload byte and the end byte, then puts the end byte back. The framing
    // looks whole, but the length field still promises 6 bytes where 5 are left.
    Packet shorter(p.begin(), p.end() - 2);
    shorter.push_back(0x0D);
    EXPECT_EQ(keldra::CheckPacket(shorter.data(), shorter.size(), f),
              keldra::PacketCheck::BadLength);
    EXPECT_EQ(keldra::CheckPacket(p.data(), 8, f), keldra::PacketCheck::BadLength);

    // Eight bytes whose framing and CRC would hold, the type byte being the end byte: no room
    // for a payload (its length would be -1) and an RX number acknowledging nothing sent.
    Packet eight = {keldra::kPacketStart, 0, 0, 0x00, 0x02, 7, 9, keldra::kPacketEnd};
    // Four bytes are covered here: the two of the length, TX and RX. The end byte stands where the
    // type would be, so the length of 2 fits the packet and only the minimum size can refuse it.
    uint16_t eightCrc = keldra::Crc16(eight.data() + 3, eight.size() - 4);
    eight[1] = static_cast<uint8_t>(eightCrc & 0xFF);
    eight[2] = static_cast<uint8_t>(eightCrc >> 8);
    EXPECT_EQ(keldra::CheckPacket(eight.data(), eight.size(), f), keldra::PacketCheck::BadLength);
    EXPECT_EQ(f.payloadLength, 0u);
    // The shortest packet there is, nine bytes with an empty payload, is good.
    Packet nine = keldra::BuildPacket(keldra::kAck, 1, 2, nullptr, 0);
    ASSERT_EQ(nine.size(), 9u);
    EXPECT_EQ(keldra::CheckPacket(nine.data(), nine.size(), f), keldra::PacketCheck::Good);
    EXPECT_EQ(f.payloadLength, 0u);
}

// The exact pair counts, case included: "XS" is plain but "Xs" is not, and "AA" is plain but "AT"
// is not. The last entry is a token of two zero bytes.
TEST(Packets, PlainTokensAndStreamIdSizes) {
    for (const char* plain : {"F1", "tq", "x!", "DD", "D3", "D6", "dp", "Dp", "XS", "eI",
                              "eJ", "eX", "fD", "OT", "AA", "AB", "AC", "AD", "CA", "CB"})
        EXPECT_TRUE(keldra::IsPlainToken(plain[0], plain[1])) << plain;
    for (const char* stream : {"at", "At", "AT", "D.", ".D", "Xs", "ab", "\0\0"})
        EXPECT_FALSE(keldra::IsPlainToken(stream[0], stream[1])) << stream;
    EXPECT_EQ(keldra::StreamIdSize('a', 't'), 4u);
    EXPECT_EQ(keldra::StreamIdSize('A', 't'), 3u);
    EXPECT_EQ(keldra::StreamIdSize('A', 'T'), 2u);
}

// Copies what a link reports, so that a test can compare it after the packets are gone. The states
// are kept in order, repeats included.
struct Side : Link::Events {
    std::vector<Packet> data;
    std::vector<LinkState> states;
    void OnData(const uint8_t* p, size_t n, keldra::Millis) override {
        data.emplace_back(p, p + n);
    }
    void OnState(LinkState s, keldra::Millis) override { states.push_back(s); }
};

// A client and a service with a wire between them that a test may tamper with.
class Wire : public ::testing::Test {
  protected:
    // Short, round limits let a test set the clock right before and right at each of them.
    // Changing one also changes the times and counts written out in the tests below.
    static keldra::LinkSettings Settings() {
        keldra::LinkSettings s;
        s.resendAfter = 100;
        s.resendLimit = 3;
        s.heartbeatEvery = 1000;
        s.silenceLimit = 3000;
        s.window = 4;
        return s;
    }
    // Moves packets both ways until both sides are quiet, through the tamper hooks.
    void Carry() {
        Shuttle(
            EndOf(client, now), EndOf(service, now),
            [&](Packet& p) {
                // The packet is noted before the hook sees it, so the lists show what was sent,
                // including packets that are then changed or lost.
                fromClient.push_back(p);
                return !toService || toService(p);
            },
            [&](Packet& p) {
                fromService.push_back(p);
                return !toClient || toClient(p);
            });
    }
    void Open() {
        // The service must be listening first, or the client's INIT would be lost until it is
        // resent.
        service.Open(now);
        client.Open(now);
        Carry();
        ASSERT_EQ(client.State(), LinkState::Up);
        ASSERT_EQ(service.State(), LinkState::Up);
        // Forgets the handshake, so that tests count only packets of their own making.
        fromClient.clear();
        fromService.clear();
    }
    void Send(const std::string& text) {
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(client.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), now));
    }
    void Poll() {
        // Both ends let their timers act first, then everything that results crosses at the same
        // moment.
        client.Poll(now);
        service.Poll(now);
        Carry();
    }
    std::vector<std::string> Delivered() const {
        std::vector<std::string> out;
        for (const Packet& p : serviceSide.data)
            out.emplace_back(p.begin(), p.end());
        return out;
    }
    static std::vector<uint8_t> Types(const std::vector<Packet>& packets) {
        std::vector<uint8_t> out;
        for (const Packet& p : packets)
            out.push_back(TypeOf(p));
        return out;
    }
    size_t CaptureCount(uint16_t kind) const {
        size_t n = 0;
        for (const auto& piece : ring.Snapshot())
            n += KindOf(piece) == kind;
        return n;
    }

    keldra::Millis now = 0;
    Side clientSide, serviceSide;
    // Only the client is given the ring, so CaptureCount sees the client's events alone.
    keldra::CaptureRing ring{16384};
    Link client{LinkRole::Client, Settings(), clientSide, &ring};
    Link service{LinkRole::Service, Settings(), serviceSide, nullptr};
    std::function<bool(Packet&)> toService, toClient;
    std::vector<Packet> fromClient, fromService;
};

TEST_F(Wire, HandshakeInitSetupAck) {
    service.Open(now);
    client.Open(now);
    EXPECT_EQ(client.State(), LinkState::Opening);
    Carry();
    EXPECT_EQ(Types(fromClient), (std::vector<uint8_t>{keldra::kInit, keldra::kAck}));
    EXPECT_EQ(Types(fromService), (std::vector<uint8_t>{keldra::kSetup}));
    EXPECT_EQ(clientSide.states, (std::vector<LinkState>{LinkState::Opening, LinkState::Up}));
    EXPECT_EQ(service.State(), LinkState::Up);
}

// What a service sends the moment its link is up must not overtake its SETUP.
TEST_F(Wire, DataSentAsTheLinkComesUpArrives) {
    struct Eager : Side {
        Link* link = nullptr;
        void OnState(LinkState s, keldra::Millis now) override {
            Side::OnState(s, now);
            if (s == LinkState::Up) link->Send(reinterpret_cast<const uint8_t*>("hello"), 5, now);
        }
    } eager;
    Link eagerService(LinkRole::Service, Settings(), eager, nullptr);
    // The events object must exist before the link and the link before this pointer, so it is
    // filled in between construction and Open, ahead of any state change to Up.
    eager.link = &eagerService;
    eagerService.Open(now);
    client.Open(now);
    // The fixture's own service stays unused here. The hook merely notes the order in which the
    // packets leave.
    Shuttle(EndOf(client, now), EndOf(eagerService, now), {}, [&](Packet& p) {
        fromService.push_back(p);
        return true;
    });
    EXPECT_EQ(Types(fromService), (std::vector<uint8_t>{keldra::kSetup, keldra::kData}));
    ASSERT_EQ(clientSide.data.size(), 1u);
    EXPECT_EQ(std::string(clientSide.data[0].begin(), clientSide.data[0].end()), "hello");
}

TEST_F(Wire, AnUnansweredInitGoesOutAgain) {
    client.Open(now); // nobody listens yet
    Carry();
    // One resend interval has passed since the first INIT. The second is lost too, as the service
    // opens only afterwards, and the third at 200 is the one that gets an answer.
    now = 100;
    Poll();
    EXPECT_EQ(Types(fromClient), (std::vector<uint8_t>{keldra::kInit, keldra::kInit}));
    service.Open(now);
    now = 200;
    Poll();
    EXPECT_EQ(client.State(), LinkState::Up);
}

TEST_F(Wire, DataArrivesInOrderAndIsAcknowledged) {
    Open();
    Send("one");
    Send("two");
    Send("three");
    Carry();
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(client.InFlight(), 0u);
    std::vector<uint8_t> tx;
    // Only data packets are filtered in, because the list may hold other types as well.
    for (const Packet& p : fromClient)
        if (TypeOf(p) == keldra::kData) tx.push_back(p[5]);
    EXPECT_EQ(tx, (std::vector<uint8_t>{0, 1, 2}));
    // Every ACK names the next number the service expects.
    std::vector<uint8_t> acks;
    for (const Packet& p : fromService)
        acks.push_back(p[6]);
    EXPECT_EQ(acks, (std::vector<uint8_t>{1, 2, 3}));
}

// Sending past the window succeeds but queues: of six packets four are in flight and two wait. The
// acknowledgements during Carry make room for those two.
TEST_F(Wire, NoMoreThanTheWindowIsInFlight) {
    Open();
    for (int i = 0; i < 6; ++i)
        Send("p" + std::to_string(i));
    EXPECT_EQ(client.InFlight(), 4u);
    EXPECT_EQ(client.Queued(), 2u);
    Carry();
    EXPECT_EQ(Delivered().size(), 6u);
    EXPECT_EQ(client.Queued(), 0u);
}

TEST_F(Wire, SequenceNumbersWrapAround) {
    Open();
    for (int i = 0; i < 300; ++i) {
        Send(std::to_string(i));
        // Carrying after each packet keeps the window from filling, so the numbers simply run on
        // past 255.
        Carry();
    }
    ASSERT_EQ(Delivered().size(), 300u);
    EXPECT_EQ(Delivered().back(), "299");
    // 300 packets starting from number 0 leave the next one at 44.
    EXPECT_EQ(client.NextTx(), 300 % 256);
}

// A damaged or missing packet is answered by a NAK with its reason; the sender resends from
// the packet the service expects, and every payload arrives once, in order.
TEST_F(Wire, NaksNameTheirReasonAndBringAResend) {
    // Each damage changes the packet in place and returns whether it is still delivered. A lost
    // packet is noticed only through the one behind it, which arrives as number 1 where 0 is
    // expected, hence the sequence reason.
    struct Case {
        const char* what;
        std::function<bool(Packet&)> damage; // applied to the first data packet only
        uint8_t reason;
    } cases[] = {
        {"a payload byte changed", [](Packet& p) { return p[9] ^= 0x01, true; },
         keldra::kNakBadCrc},
        {"the CRC changed", [](Packet& p) { return p[1] ^= 0x80, true; }, keldra::kNakBadCrc},
        {"the packet lost", [](Packet&) { return false; }, keldra::kNakSequence},
        {"a byte missing", [](Packet& p) { return p.erase(p.begin() + 9), true; },
         keldra::kNakLength},
        {"the length field wrong", [](Packet& p) { return p[4] += 1, true; }, keldra::kNakLength},
        {"the end byte missing", [](Packet& p) { return p.pop_back(), true; }, keldra::kNakLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own links, so the numbering starts at 0 and the counters and the
        // capture hold this case alone.
        Side cs, ss;
        keldra::CaptureRing capture(16384);
        Link a(LinkRole::Client, Settings(), cs, &capture),
            b(LinkRole::Service, Settings(), ss, nullptr);
        b.Open(0);
        a.Open(0);
        bool damaged = false;
        std::vector<Packet> naks;
        keldra::Millis now = 0;
        auto carry = [&] {
            Shuttle(
                EndOf(a, now), EndOf(b, now),
                [&](Packet& p) {
                    // Only the first data packet is touched. Its resend must get through, or the
                    // exchange would not settle.
                    if (TypeOf(p) != keldra::kData || damaged) return true;
                    damaged = true;
                    return c.damage(p);
                },
                [&](Packet& p) {
                    if (TypeOf(p) == keldra::kNak) naks.push_back(p);
                    return true;
                });
        };
        carry();
        // Both are sent before anything is carried, so "second" is already under way when "first"
        // is damaged.
        for (const char* text : {"first", "second"})
            a.Send(reinterpret_cast<const uint8_t*>(text), strlen(text), 0);
        carry();
        // The second packet also arrives out of turn, but it brings no further NAK while the first
        // resend is still due.
        ASSERT_EQ(naks.size(), 1u);
        EXPECT_EQ(naks[0][8], c.reason);
        EXPECT_EQ(naks[0][6], 0); // the packet the service expects
        std::vector<std::string> got;
        for (const Packet& d : ss.data)
            got.emplace_back(d.begin(), d.end());
        EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
        // Both packets go out again, although only one was damaged, since the sender starts over
        // from the expected number. The capture below notes that as one resend, not as one entry
        // per packet.
        EXPECT_EQ(a.Counters().resent, 2u);
        EXPECT_EQ(a.InFlight(), 0u);
        size_t resends = 0;
        for (const auto& piece : capture.Snapshot())
            resends += KindOf(piece) == keldra::kCaptureResend;
        EXPECT_EQ(resends, 1u);
    }
}

TEST_F(Wire, ALostPacketWithNothingBehindItGoesOutAgainAfterATime) {
    Open();
    bool dropped = false;
    toService = [&](Packet& p) {
        // exchange returns the old value: false for the first data packet, which is dropped, and
        // true for later ones. The test on the left comes first so that other packet types do not
        // use up the drop.
        return TypeOf(p) != keldra::kData || std::exchange(dropped, true);
    };
    Send("lonely");
    Carry();
    EXPECT_TRUE(Delivered().empty());
    // One millisecond before the resend is due nothing may happen yet. No NAK can help here,
    // because no later packet shows the service that one is missing.
    now = 99;
    Poll();
    EXPECT_TRUE(Delivered().empty());
    now = 100;
    Poll();
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"lonely"}));
}

TEST_F(Wire, APacketSeenTwiceIsAcknowledgedNotDeliveredTwice) {
    Open();
    bool dropped = false;
    // The same one-time drop in the other direction, aimed at the first ACK after the handshake.
    toClient = [&](Packet& p) { return TypeOf(p) != keldra::kAck || std::exchange(dropped, true); };
    Send("once");
    Carry(); // its ACK is lost
    EXPECT_EQ(client.InFlight(), 1u);
    now = 100;
    Poll(); // resent; the service has it already and acknowledges again
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"once"}));
    EXPECT_EQ(client.InFlight(), 0u);
}

TEST_F(Wire, ALinkWithoutAnswersIsGivenUpAndOpenedAgain) {
    Open();
    toService = [](Packet&) { return false; }; // the service hears nothing
    Send("void");
    Carry();
    // The loop uses the fixture's clock, because Poll and the wire ends read the time from there.
    // By the third interval the link has used up its resends and starts over with an INIT.
    for (now = 100; now <= 300; now += 100)
        Poll();
    EXPECT_EQ(client.State(), LinkState::Opening);
    EXPECT_EQ(TypeOf(fromClient.back()), keldra::kInit);
    EXPECT_EQ(clientSide.states.back(), LinkState::Opening);
    // Once the service hears again, the packet goes out under the new link, numbered afresh.
    toService = nullptr;
    // The next INIT is due now and is the first to be heard. The payload was kept while the link
    // was down and arrives once.
    now = 400;
    Poll();
    EXPECT_EQ(client.State(), LinkState::Up);
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"void"}));
}

TEST_F(Wire, HeartbeatsWhileIdleAndSilenceTakesTheLinkDown) {
    Open();
    // Carrying packets counts as activity, so the idle time runs from the handshake at 0 and the
    // heartbeat is due at 1000, not at 999.
    now = 999;
    Poll();
    EXPECT_TRUE(fromClient.empty());
    now = 1000;
    Poll();
    EXPECT_EQ(Types(fromClient), (std::vector<uint8_t>{keldra::kHeartbeat}));
    EXPECT_EQ(Types(fromService), (std::vector<uint8_t>{keldra::kHeartbeat}));

    // The client last heard the service at 1000. With a silence limit of 3000 it gives up at 4000,
    // which is the last step of this loop.
    toClient = [](Packet&) { return false; };
    for (now = 2000; now <= 4000; now += 1000)
        Poll();
    EXPECT_EQ(client.State(), LinkState::Opening);          // nothing heard for 3 seconds
    EXPECT_EQ(CaptureCount(keldra::kCaptureLinkState), 5u); // opening, up, lost, down, opening
}

TEST_F(Wire, StatusRequestIsAnsweredWithTheCounters) {
    Open();
    // The packet is built by hand with the service's current numbers, so it fits the sequence the
    // client expects.
    Packet ss =
        keldra::BuildPacket(keldra::kStatus, service.NextTx(), service.ExpectedRx(), nullptr, 0);
    client.Receive(ss.data(), ss.size(), now);
    Packet reply;
    ASSERT_TRUE(client.TakeOutgoing(reply));
    EXPECT_EQ(TypeOf(reply), keldra::kStatusReply);
    // Nine bytes of packet around a payload of twenty.
    ASSERT_EQ(reply.size(), 9u + 20u);
    // The payload starts at byte 8, so this is its second 32-bit number, high byte first.
    uint32_t received = (reply[12] << 24) | (reply[13] << 16) | (reply[14] << 8) | reply[15];
    EXPECT_EQ(received, client.Counters().received);
}

// The engine behind the link: a damaged stream packet is refused and starts nothing; its
// resend starts the stream once.
TEST(EngineLink, ADamagedPacketNeverStartsAStream) {
    // The payload is "at" in bytes 8 and 9, the id in 10 to 13, then the atoms. Byte 13 is
    // therefore the id's last byte, and the third byte from the end lies within the atoms, two
    // places before the end byte.
    struct Case {
        const char* what;
        std::function<void(Packet&)> damage;
    } cases[] = {
        {"an atom byte changed", [](Packet& p) { p[p.size() - 3] ^= 0x04; }},
        {"the stream id changed", [](Packet& p) { p[13] ^= 0x01; }},
        {"cut short", [](Packet& p) { p.resize(p.size() - 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingMonitor monitor;
        keldra::Engine engine;
        engine.AttachMonitor(&monitor);
        Side ss;
        Link service(LinkRole::Service, {}, ss, nullptr);
        service.Open(0);
        engine.Connect(0);
        bool damaged = false;
        std::vector<uint8_t> naks;
        keldra::Millis now = 0;
        auto carry = [&] {
            Shuttle(
                EndOf(service, now), EndOf(engine, now),
                [&](Packet& p) {
                    if (TypeOf(p) != keldra::kData || damaged) return true;
                    damaged = true;
                    c.damage(p);
                    // The hook hands the damaged packet over itself, so that the stream count can
                    // be checked right after it and before the resend arrives. Returning false
                    // then keeps Shuttle from delivering it a second time.
                    engine.Receive(p.data(), p.size(), now);
                    EXPECT_EQ(engine.Streams(), 0u);
                    return false; // handed over already
                },
                [&](Packet& p) {
                    if (TypeOf(p) == keldra::kNak) naks.push_back(p[8]);
                    return true;
                });
        };
        // Completes the handshake before the payload is sent.
        carry();
        Packet payload = StreamPayload("at", 0x01020304, Asm("Dbg_Print \"ran\"\n"));
        service.Send(payload.data(), payload.size(), 0);
        carry();
        EXPECT_EQ(naks.size(), 1u);
        RunIdle(engine, 0);
        EXPECT_EQ(monitor.debug, (std::vector<std::string>{"ran"}));
        // One end record with the undamaged id shows that the stream ran once, from the resend.
        ASSERT_EQ(monitor.Ends().size(), 1u);
        EXPECT_EQ(monitor.Ends()[0].streamId, 0x01020304u);
    }
}

} // namespace
} // namespace keldratest
