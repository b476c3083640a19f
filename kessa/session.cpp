#include "kessa/session.h"

#include <algorithm>
#include <chrono>

namespace kessa {

// ---- The wire.

void Wire::Put(Direction direction, std::vector<uint8_t> packet, Millis now) {
    ++carried_;
    uint64_t n = ++carriedWay_[direction];
    // Each way has its own count: with corruptEvery at 40, packets 40, 80, 120 of each direction
    // are damaged. Zero is tested first because it would otherwise divide by zero.
    if (settings_.corruptEvery && n % settings_.corruptEvery == 0) Damage(packet);
    // The delay is the same for all packets, so as long as the caller's time does not go back, the
    // front of a queue is its earliest arrival. Take and NextArrival look at the front only.
    queue_[direction].push_back(InFlight{now + settings_.delay, std::move(packet)});
}

void Wire::Damage(std::vector<uint8_t>& packet) {
    // Never the first or the last byte: a packet whose frame is whole is what the receiver must
    // look into (length field, check value, sequence numbers, payload).
    if (packet.size() < 3) return;
    size_t inner = packet.size() - 2;
    // For packets of 10 bytes, inner is 8 and successive damages hit bytes 1, 6, 3, 8, 5; bytes 0
    // and 9 are out of reach. The XOR value is not zero, so the byte is certain to change.
    size_t at = 1 + static_cast<size_t>(damaged_ * 5) % inner;
    packet[at] ^= 0x5A;
    ++damaged_;
}

bool Wire::Take(Direction direction, std::vector<uint8_t>& packet, Millis now) {
    std::deque<InFlight>& q = queue_[direction];
    // When nothing has arrived yet the caller's packet is left as it was.
    if (q.empty() || q.front().arrives > now) return false;
    packet = std::move(q.front().bytes);
    q.pop_front();
    return true;
}

Millis Wire::NextArrival() const {
    Millis next = keldra::kNever;
    for (const auto& q : queue_)
        if (!q.empty()) next = std::min(next, q.front().arrives);
    return next;
}

// ---- The session.

const std::vector<keldra::ScenarioPacket>& BuiltInScenario() {
    // Parsed on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<keldra::ScenarioPacket> packets = [] {
        std::vector<keldra::ScenarioPacket> parsed;
        std::string error;
        keldra::ParseScenario(kBuiltInScenarioText, parsed, error); // checked by the tests
        return parsed;
    }();
    return packets;
}

Session::Session(const SessionSettings& settings, keldra::Client* client)
    : engine_(settings.engine, client), service_(settings.scenario, settings.engine.link),
      wire_(settings.wire) {
    if (settings.replay)
        service_.Replay(settings.replayFeed ? settings.replayFeed
                                            : keldra::FeedFrom(settings.recording),
                        settings.replaySpeed);
}

bool Session::Record(const std::string& path, std::string& error) {
    // The earlier recording ends even if the new file then fails to open, so after a false result
    // nothing is being recorded.
    StopRecording();
    recordingProblem_.clear();
    if (!recorder_.Open(path, "kessa", error)) return false;
    recordingPath_ = path;
    return true;
}

void Session::StopRecording() {
    // The problem text is left alone: Keep sets it just before calling this, and RecordingText
    // still has to show it.
    recorder_.Close();
    recordingPath_.clear();
}

void Session::Keep(keldra::PacketDirection direction, const std::vector<uint8_t>& packet) {
    if (!recorder_.IsOpen()) return;
    keldra::RecordedPacket p;
    // Recorded packets carry wall-clock time in microseconds, not the session's Millis, which
    // count from a start of the caller's choosing.
    p.micros = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    p.direction = direction;
    p.bytes = packet;
    std::string error;
    if (!recorder_.Write(p, error)) {
        // A failed write ends the recording but not the session; the reason is kept for the status
        // line.
        recordingProblem_ = "Recording stopped: " + error;
        StopRecording();
    }
}

// Both ends are only opened here; packets first move in the next Run.
void Session::Start(Millis now) {
    running_ = true;
    service_.Open(now);
    engine_.Connect(now);
}

void Session::Stop(Millis now) {
    if (!running_) return;
    // Once this is false Run returns at once, so packets still in flight are not delivered.
    running_ = false;
    engine_.Disconnect(now);
}

// Arrivals are handed over before the polls, and the polls come before the packets are collected,
// so an answer to something that has just arrived can go out in the same run.
Millis Session::Run(Millis now) {
    if (!running_) return keldra::kNever;
    std::vector<uint8_t> packet;
    while (wire_.Take(Wire::ToService, packet, now))
        service_.Receive(packet.data(), packet.size(), now);
    while (wire_.Take(Wire::ToClient, packet, now)) {
        Keep(keldra::PacketDirection::Inbound, packet); // as it came, damage and all
        engine_.Receive(packet.data(), packet.size(), now);
    }
    // Both ends are polled whatever the first one answers; the earlier of the two times counts.
    Millis wake = std::min(service_.Poll(now), engine_.Poll(now));
    // A monitor's verdict inside Poll may have stopped the session (the program closing).
    if (!running_) return keldra::kNever;
    while (service_.TakePacket(packet))
        wire_.Put(Wire::ToClient, std::move(packet), now);
    while (engine_.TakePacket(packet)) {
        // Kept before the move, which empties the packet, and before the wire may damage it.
        Keep(keldra::PacketDirection::Outbound, packet);
        wire_.Put(Wire::ToService, std::move(packet), now);
    }
    // A packet sent at 1000 with a delay of 20 pulls a wake time of 1500 down to 1020. With a
    // delay of 0 it arrives at `now`, so the caller must run again at once.
    return std::min(wake, wire_.NextArrival());
}

bool Session::Press(uint32_t object, Millis now) {
    return running_ && engine_.FireTrigger(object, kEventSelection, now);
}

void Session::Shown(uint32_t object, Millis now) {
    // The result is dropped because an object without an open trigger is an ordinary case.
    if (running_) engine_.FireTrigger(object, kEventOpen, now);
}

std::string Session::StatusText() const {
    const char* state = "down"; // INIT: the client asks the service to open the link
    switch (engine_.LinkStatus()) {
    case keldra::LinkState::Down:
        state = "down";
        break;
    case keldra::LinkState::Opening:
        state = "INIT";
        break;
    case keldra::LinkState::Up:
        state = "connected";
        break;
    }
    const keldra::LinkCounters& link = engine_.LinkStats();
    const keldra::EngineCounters& counters = engine_.Counters();
    return std::string(state) + "  sent " + std::to_string(link.sent) + "  recv " +
           std::to_string(link.received) + "  resent " + std::to_string(link.resent) + "  NAKs " +
           std::to_string(link.naksSent) + "  atoms " + std::to_string(counters.atoms);
}

// A running recording comes first, then the reason the last one stopped; a successful Record or a
// new attempt clears that reason.
std::string Session::RecordingText() const {
    if (Recording()) return "Recording to " + recordingPath_;
    if (!recordingProblem_.empty()) return recordingProblem_;
    return "Recording: off";
}

} // namespace kessa
