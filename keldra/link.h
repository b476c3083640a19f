// The link protocol between the client's engine and the service: packets, their check value,
// sequence numbers with acknowledgements and resends, heartbeats and the opening handshake.
//
// A packet:  start (1) | CRC (2, low byte first) | length (2, big-endian) | TX | RX | type |
//            payload | 0x0D
// length counts TX, RX, type and the payload. The CRC is CRC-16/CCITT-FALSE (polynomial
// 0x1021, start value 0xFFFF, no reflection) over the length field, TX, RX, type and payload:
// every byte but the start byte, the CRC itself and the end byte.
//
// Sequence numbers: every data packet takes the next TX number (modulo 256); every packet's RX
// is the number of the next data packet its sender expects, which acknowledges all before it.
// Control packets carry the sender's next TX number without using it up.
#pragma once
#include "keldra/ring.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace keldra {

using Millis = int64_t; // the host's monotonic clock
constexpr Millis kNever = INT64_MAX;

// ---- Packets.
enum PacketType : uint8_t {
    kData = 0x20,
    kStatus = 0x21,      // SS: asks the peer for its link counters
    kStatusReply = 0x22, // SSR: the counters
    kInit = 0x23,        // the client opens (or reopens) the link
    kAck = 0x24,
    kNak = 0x25,
    kHeartbeat = 0x26,
    kSetup = 0x27, // the service's answer to INIT
};

enum NakReason : uint8_t {
    kNakBadCrc = 1,
    kNakSequence = 2,
    kNakLength = 3,
};

constexpr uint8_t kPacketStart = 0x5A;
constexpr uint8_t kPacketEnd = 0x0D;
constexpr size_t kPacketHeader = 8; // start, CRC, length, TX, RX, type
constexpr size_t kPacketMax = 1024; // what a monitor's dump takes whole
constexpr size_t kPayloadMax = kPacketMax - kPacketHeader - 1;
constexpr uint8_t kLinkVersion = 1;

uint16_t Crc16(const uint8_t* bytes, size_t count);

// A whole packet; the payload must not exceed kPayloadMax.
std::vector<uint8_t> BuildPacket(uint8_t type, uint8_t tx, uint8_t rx, const uint8_t* payload,
                                 size_t count);

struct PacketFields {
    uint8_t type = 0, tx = 0, rx = 0;
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
};

enum class PacketCheck { Good, BadCrc, BadLength };
// Checks the frame (size, start and end byte, length field) first, then the CRC.
PacketCheck CheckPacket(const uint8_t* bytes, size_t count, PacketFields& fields);

// ---- Data tokens. A data payload starts with a two-character token; a plain token carries
// data only, any other carries a stream id (4 bytes after "at", 3 after "At", else 2, most
// significant first) and an atom stream.
bool IsPlainToken(char first, char second);
size_t StreamIdSize(char first, char second);

// ---- The protocol endpoint.
struct LinkSettings {
    Millis resendAfter = 500;     // an unanswered data packet (or INIT) goes out again
    int resendLimit = 8;          // sends of one packet before the link is given up
    Millis heartbeatEvery = 2000; // a heartbeat when nothing else went out for this long
    Millis silenceLimit = 7000;   // nothing heard for this long: the link is down
    uint8_t window = 8;           // data packets in flight before an acknowledgement
    size_t queueLimit = 256;      // data payloads waiting to go out
};

enum class LinkRole { Client, Service };
enum class LinkState { Down, Opening, Up };

struct LinkCounters {
    uint32_t sent = 0, received = 0, resent = 0, refused = 0, naksSent = 0;
};

class Link {
  public:
    // What the link hands its owner.
    struct Events {
        virtual ~Events() = default;
        virtual void OnData(const uint8_t* payload, size_t count, Millis now) = 0;
        virtual void OnState(LinkState /*state*/, Millis /*now*/) {}
    };

    // capture may be null; events must outlive the link.
    Link(LinkRole role, const LinkSettings& settings, Events& events, CaptureRing* capture);

    // A client sends INIT until the service answers; a service waits for an INIT.
    void Open(Millis now);
    void Close(Millis now);
    LinkState State() const { return state_; }

    // Queues a data payload; it goes out once the link is up and the window has room.
    // False when it is too long or the queue is full.
    bool Send(const uint8_t* payload, size_t count, Millis now);

    // One packet as it arrived.
    void Receive(const uint8_t* bytes, size_t count, Millis now);

    // The next packet to put on the wire, oldest first. False when there is none.
    bool TakeOutgoing(std::vector<uint8_t>& packet);
    bool HasOutgoing() const { return !outgoing_.empty(); }

    // Resends, heartbeats, silence. Result: when Poll wants to run next.
    Millis Poll(Millis now);

    const LinkCounters& Counters() const { return counters_; }
    uint8_t NextTx() const { return nextTx_; }
    uint8_t ExpectedRx() const { return expectedRx_; }
    size_t InFlight() const { return inFlight_.size(); }
    size_t Queued() const { return waiting_.size(); }

  private:
    struct Outstanding {
        uint8_t seq;
        std::vector<uint8_t> payload;
        Millis sentAt;
        int sends;
    };

    void Emit(uint8_t type, uint8_t tx, const uint8_t* payload, size_t count, Millis now);
    void EmitControl(uint8_t type, Millis now, const uint8_t* payload = nullptr, size_t count = 0);
    void Nak(NakReason reason, Millis now);
    void Event(uint16_t kind, const std::string& text, Millis now);
    void SetState(LinkState state, Millis now);
    void ResetSequences();
    void Acknowledge(uint8_t rx);
    void ResendInFlight(Millis now, const char* why);
    void FillWindow(Millis now);
    void TakeData(const PacketFields& fields, Millis now);

    LinkRole role_;
    LinkSettings settings_;
    Events& events_;
    CaptureRing* capture_;
    LinkState state_ = LinkState::Down;
    uint8_t nextTx_ = 0;
    uint8_t expectedRx_ = 0;
    bool nakPending_ = false; // a NAK is out for expectedRx_
    std::deque<Outstanding> inFlight_;
    std::deque<std::vector<uint8_t>> waiting_;
    std::deque<std::vector<uint8_t>> outgoing_;
    Millis lastSent_ = 0;
    Millis lastHeard_ = 0;
    Millis initSentAt_ = 0;
    int initSends_ = 0;
    LinkCounters counters_;
};

} // namespace keldra
