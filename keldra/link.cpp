/*
 * Carries payloads in order over a channel that may lose or damage packets, using one-byte
 * sequence numbers that wrap. Send queues a payload; FillWindow numbers it, puts its packet in
 * `outgoing_` for the owner to fetch with TakeOutgoing, and keeps a copy in `inFlight_` until the
 * peer acknowledges it. Receive checks each packet, takes its acknowledgement and passes new data
 * to the owner's Events. Poll does all that depends on time: repeated INITs, resends, heartbeats
 * and restarting a lost link, so the owner must call it again by the time it returns.
 */
#include "keldra/link.h"

#include <algorithm>
#include <cstring>

namespace keldra {

// ---- Packets.

uint16_t Crc16(const uint8_t* bytes, size_t count) {
    // CRC-16 with polynomial 0x1021, high bit first, starting at 0xFFFF and with no final
    // inversion. The ASCII digits 123456789 give 0x29B1; no bytes give 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

namespace {

// The bytes the CRC covers: from the length field to the end of the payload.
constexpr size_t kCrcFrom = 3;

// Leaves out the start byte, the CRC field itself and the end byte: of a 9-byte packet it covers
// the five bytes 3 to 7. `count` must be at least 4, or the subtraction wraps.
uint16_t PacketCrc(const uint8_t* packet, size_t count) {
    return Crc16(packet + kCrcFrom, count - kCrcFrom - 1);
}

} // namespace

std::vector<uint8_t> BuildPacket(uint8_t type, uint8_t tx, uint8_t rx, const uint8_t* payload,
                                 size_t count) {
    // A longer payload is cut here without notice; Send refuses such payloads beforehand.
    count = std::min(count, kPayloadMax);
    std::vector<uint8_t> p(kPacketHeader + count + 1);
    // The length field counts tx, rx, type and payload. A 10-byte payload gives length 13 in a
    // packet of 19 bytes, which is why CheckPacket compares it with `count - 6`.
    size_t length = count + 3;
    p[0] = kPacketStart;
    p[3] = static_cast<uint8_t>(length >> 8);
    p[4] = static_cast<uint8_t>(length & 0xFF);
    p[5] = tx;
    p[6] = rx;
    p[7] = type;
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (count) std::memcpy(&p[kPacketHeader], payload, count);
    p.back() = kPacketEnd;
    // Computed once all the bytes it covers are in place. It is stored low byte first, unlike the
    // length field.
    uint16_t crc = PacketCrc(p.data(), p.size());
    p[1] = static_cast<uint8_t>(crc & 0xFF);
    p[2] = static_cast<uint8_t>(crc >> 8);
    return p;
}

// On success `fields.payload` points into `bytes`, so it is good only as long as the caller's
// buffer. On failure the fields keep their defaults.
PacketCheck CheckPacket(const uint8_t* bytes, size_t count, PacketFields& fields) {
    fields = PacketFields{};
    // The size is tested first, so the fixed positions read here and below exist.
    if (count < kPacketHeader + 1 || count > kPacketMax || bytes[0] != kPacketStart ||
        bytes[count - 1] != kPacketEnd)
        return PacketCheck::BadLength;
    size_t length = (static_cast<size_t>(bytes[3]) << 8) | bytes[4];
    if (length != count - 6) return PacketCheck::BadLength;
    uint16_t crc = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
    if (crc != PacketCrc(bytes, count)) return PacketCheck::BadCrc;
    fields.tx = bytes[5];
    fields.rx = bytes[6];
    fields.type = bytes[7];
    fields.payload = bytes + kPacketHeader;
    fields.payloadLength = count - kPacketHeader - 1;
    return PacketCheck::Good;
}

// ---- Tokens.

bool IsPlainToken(char first, char second) {
    // For these first letters the second character does not matter.
    if (first == 'F' || first == 't' || first == 'x') return true;
    // Each entry is two letters and a dot, hence the step of three. The loop's bound counts the
    // terminating zero, so it stops before reading a pair there.
    static const char kPairs[] = "DD.D3.D6.dp.Dp.XS.eI.eJ.eX.fD.OT.AA.AB.AC.AD.CA.CB.";
    for (size_t i = 0; i + 1 < sizeof kPairs; i += 3)
        if (kPairs[i] == first && kPairs[i + 1] == second) return true;
    return false;
}

// Any token without a rule of its own gets a 2-byte id, so callers must sort out the plain tokens
// first.
size_t StreamIdSize(char first, char second) {
    if (first == 'a' && second == 't') return 4;
    if (first == 'A' && second == 't') return 3;
    return 2;
}

// ---- The endpoint.

namespace {

const char* StateName(LinkState state) {
    switch (state) {
    case LinkState::Down:
        return "link down";
    case LinkState::Opening:
        return "link opening";
    case LinkState::Up:
        return "link up";
    }
    return "?";
}

const char* NakName(uint8_t reason) {
    switch (reason) {
    case kNakBadCrc:
        return "bad CRC";
    case kNakSequence:
        return "seq error";
    case kNakLength:
        return "length error";
    }
    return "no reason";
}

// High byte first: 258 becomes 0, 0, 1, 2.
void PutLong(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

Link::Link(LinkRole role, const LinkSettings& settings, Events& events, CaptureRing* capture)
    : role_(role), settings_(settings), events_(events), capture_(capture) {
    // TakeData treats numbers less than 128 ahead as new and the rest as old, so a window beyond
    // 127 could blur the two. A window of 0 would let nothing out.
    settings_.window = std::clamp<uint8_t>(settings_.window, 1, 127);
    settings_.resendLimit = std::max(settings_.resendLimit, 1);
}

void Link::Event(uint16_t kind, const std::string& text, Millis now) {
    if (capture_)
        capture_->Add(kind, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                      static_cast<uint32_t>(now));
}

void Link::SetState(LinkState state, Millis now) {
    if (state == state_) return;
    // Set before the owner is told, so calls it makes from OnState already meet the new state.
    state_ = state;
    Event(kCaptureLinkState, StateName(state), now);
    events_.OnState(state, now);
}

// Walks backwards because each payload goes to the front: with A and B in flight and C waiting, B
// then A are pushed, giving A, B, C.
void Link::ResetSequences() {
    // Packets the peer never acknowledged go out again, renumbered, once the link is back.
    for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it)
        waiting_.push_front(std::move(it->payload));
    inFlight_.clear();
    nextTx_ = 0;
    expectedRx_ = 0;
    nakPending_ = false;
}

// Every packet carries `expectedRx_`, so data packets acknowledge too. Sending anything also puts
// off the next heartbeat through `lastSent_`.
void Link::Emit(uint8_t type, uint8_t tx, const uint8_t* payload, size_t count, Millis now) {
    std::vector<uint8_t> packet = BuildPacket(type, tx, expectedRx_, payload, count);
    if (capture_)
        capture_->Add(kCapturePacketOut, packet.data(), packet.size(), static_cast<uint32_t>(now));
    outgoing_.push_back(std::move(packet));
    lastSent_ = now;
    ++counters_.sent;
}

// Control packets show the next data number without using it up. They are not kept in `inFlight_`,
// so a lost one is not resent.
void Link::EmitControl(uint8_t type, Millis now, const uint8_t* payload, size_t count) {
    Emit(type, nextTx_, payload, count, now);
}

void Link::Nak(NakReason reason, Millis now) {
    uint8_t byte = reason;
    EmitControl(kNak, now, &byte, 1);
    ++counters_.naksSent;
}

// Payloads that were waiting or unacknowledged survive a reopening, unlike Close, which drops
// them. A service sends nothing here and stays in Opening until an INIT comes.
void Link::Open(Millis now) {
    ResetSequences();
    lastHeard_ = lastSent_ = now;
    SetState(LinkState::Opening, now);
    if (role_ == LinkRole::Client) {
        const uint8_t hello[] = {kLinkVersion, settings_.window};
        EmitControl(kInit, now, hello, sizeof hello);
        initSentAt_ = now;
        initSends_ = 1;
    }
}

void Link::Close(Millis now) {
    inFlight_.clear();
    waiting_.clear();
    SetState(LinkState::Down, now);
}

// True means queued, not delivered. Payloads are accepted in any state and go out once the link is
// up.
bool Link::Send(const uint8_t* payload, size_t count, Millis now) {
    if (count > kPayloadMax || waiting_.size() >= settings_.queueLimit) return false;
    waiting_.emplace_back(payload, payload + count);
    FillWindow(now);
    return true;
}

bool Link::TakeOutgoing(std::vector<uint8_t>& packet) {
    if (outgoing_.empty()) return false;
    packet = std::move(outgoing_.front());
    outgoing_.pop_front();
    return true;
}

void Link::FillWindow(Millis now) {
    while (state_ == LinkState::Up && inFlight_.size() < settings_.window && !waiting_.empty()) {
        // The number wraps from 255 to 0, and Acknowledge and TakeData compare by 8-bit
        // differences to allow for that.
        Outstanding packet{nextTx_++, std::move(waiting_.front()), now, 1};
        waiting_.pop_front();
        Emit(kData, packet.seq, packet.payload.data(), packet.payload.size(), now);
        inFlight_.push_back(std::move(packet));
    }
}

// `rx` is the number the peer expects next, so it settles everything before it. With 254, 255 and
// 0 in flight, an `rx` of 0 gives 2 and drops the first two; 254 gives 0 and drops none.
void Link::Acknowledge(uint8_t rx) {
    if (inFlight_.empty()) return;
    size_t done = static_cast<uint8_t>(rx - inFlight_.front().seq);
    if (done == 0 || done > inFlight_.size()) return; // nothing new, or not a number we sent
    inFlight_.erase(inFlight_.begin(), inFlight_.begin() + static_cast<long>(done));
}

// Sends the whole window again, oldest first, since the peer drops whatever follows a gap.
// Sequence numbers stay the same, while the acknowledgement in each packet is the current one.
void Link::ResendInFlight(Millis now, const char* why) {
    if (inFlight_.empty()) return;
    Event(kCaptureResend, "resend from " + std::to_string(inFlight_.front().seq) + " (" + why + ")",
          now);
    for (Outstanding& packet : inFlight_) {
        Emit(kData, packet.seq, packet.payload.data(), packet.payload.size(), now);
        packet.sentAt = now;
        ++packet.sends;
        ++counters_.resent;
    }
}

void Link::TakeData(const PacketFields& fields, Millis now) {
    // The 8-bit distance from the expected number sorts the packet. With 5 expected, 5 gives 0
    // (next in order), 7 gives 2 (a gap) and 4 gives 255 (a repeat).
    uint8_t ahead = static_cast<uint8_t>(fields.tx - expectedRx_);
    if (ahead == 0) {
        // Raised before the ACK, which carries it as its `rx`. The ACK in turn is queued before
        // OnData, so it precedes whatever the owner sends from there.
        ++expectedRx_;
        nakPending_ = false;
        EmitControl(kAck, now);
        events_.OnData(fields.payload, fields.payloadLength, now);
    } else if (ahead < 128) {
        // A gap: ask for the packets from the one missing; the rest of the gap is dropped and
        // comes again with the resend.
        if (!nakPending_) {
            Nak(kNakSequence, now);
            nakPending_ = true;
        }
    } else {
        EmitControl(kAck, now); // one we had already: our acknowledgement got lost
    }
}

void Link::Receive(const uint8_t* bytes, size_t count, Millis now) {
    // Recorded before any check, so the ring also shows packets that are refused or arrive while
    // the link is down.
    if (capture_) capture_->Add(kCapturePacketIn, bytes, count, static_cast<uint32_t>(now));
    ++counters_.received;
    PacketFields fields;
    PacketCheck check = CheckPacket(bytes, count, fields);
    if (check != PacketCheck::Good) {
        ++counters_.refused;
        NakReason reason = check == PacketCheck::BadCrc ? kNakBadCrc : kNakLength;
        Event(kCaptureRefused, std::string("refused: ") + NakName(reason), now);
        // One NAK asks for everything from the packet we expect; more would only bring the
        // same packets again.
        if (state_ != LinkState::Down && !nakPending_) {
            Nak(reason, now);
            nakPending_ = true;
        }
        return;
    }
    if (state_ == LinkState::Down) return;
    // Any well-formed packet counts as a sign of life, whatever its type; damaged ones do not.
    lastHeard_ = now;

    if (fields.type == kInit) {
        if (role_ != LinkRole::Service) return;
        // SETUP goes out before the owner hears of the link, so that nothing it sends at once
        // overtakes the answer.
        ResetSequences();
        const uint8_t setup[] = {kLinkVersion, settings_.window};
        EmitControl(kSetup, now, setup, sizeof setup);
        SetState(LinkState::Up, now);
        FillWindow(now);
        return;
    }
    if (fields.type == kSetup) {
        if (role_ != LinkRole::Client) return;
        EmitControl(kAck, now);
        SetState(LinkState::Up, now);
        FillWindow(now);
        return;
    }
    if (state_ != LinkState::Up) return;

    // Comes before the type is handled, so a NAK resends only what its `rx` leaves open: with 3, 4
    // and 5 in flight, a NAK carrying 4 brings back 4 and 5.
    Acknowledge(fields.rx);
    switch (fields.type) {
    case kData:
        TakeData(fields, now);
        break;
    case kNak:
        ResendInFlight(now, NakName(fields.payloadLength ? fields.payload[0] : 0));
        break;
    case kStatus: {
        std::vector<uint8_t> reply;
        // Read before the reply goes out, so `sent` does not include the reply itself.
        for (uint32_t value : {counters_.sent, counters_.received, counters_.resent,
                               counters_.refused, counters_.naksSent})
            PutLong(reply, value);
        EmitControl(kStatusReply, now, reply.data(), reply.size());
        break;
    }
    default: // ACK, heartbeat, status reply: the acknowledgement above is all they carry
        break;
    }
    // The acknowledgement may have made room in the window for waiting payloads.
    FillWindow(now);
}

Millis Link::Poll(Millis now) {
    if (state_ == LinkState::Down) return kNever;
    if (state_ == LinkState::Opening) {
        if (role_ != LinkRole::Client) return kNever;
        // After the first few tries the client asks more slowly.
        Millis every =
            initSends_ < settings_.resendLimit ? settings_.resendAfter : settings_.heartbeatEvery;
        // With resendLimit 4, INIT is repeated at intervals of resendAfter while fewer than four
        // have gone out, and of heartbeatEvery from then on.
        if (now - initSentAt_ >= every) {
            const uint8_t hello[] = {kLinkVersion, settings_.window};
            EmitControl(kInit, now, hello, sizeof hello);
            initSentAt_ = now;
            ++initSends_;
        }
        return initSentAt_ + every;
    }

    // Passes through Down so that the owner hears of the loss, then reopens with the payloads
    // kept. The inner Poll finds the link in Opening and returns from that branch, so it does not
    // come back here.
    auto lost = [&](const char* why) {
        Event(kCaptureLinkState, std::string("link lost: ") + why, now);
        SetState(LinkState::Down, now);
        Open(now); // a client asks again at once, a service waits for the next INIT
        return Poll(now);
    };
    // The oldest packet's timer stands for the whole window, as all of it is resent together. With
    // resendLimit 4 a packet goes out once and is resent three times; when the next wait runs out
    // too, the link counts as lost.
    if (!inFlight_.empty() && now - inFlight_.front().sentAt >= settings_.resendAfter) {
        if (inFlight_.front().sends >= settings_.resendLimit) return lost("no acknowledgement");
        ResendInFlight(now, "timeout");
    }
    if (now - lastHeard_ >= settings_.silenceLimit) return lost("silence");
    // A resend just above has already set `lastSent_` to now, so no heartbeat is added to it.
    if (now - lastSent_ >= settings_.heartbeatEvery) EmitControl(kHeartbeat, now);

    // Worked out after the sends above, so it uses their new times. The earliest of silence,
    // heartbeat and resend decides when the owner must call again.
    Millis next =
        std::min(lastHeard_ + settings_.silenceLimit, lastSent_ + settings_.heartbeatEvery);
    if (!inFlight_.empty()) next = std::min(next, inFlight_.front().sentAt + settings_.resendAfter);
    return next;
}

} // namespace keldra
