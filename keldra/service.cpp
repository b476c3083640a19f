/*
 * Plays the service's end of a link, from scenario lines or from the data in a recording. A
 * recording is first reduced to the payloads to be sent again, with times counted from its start.
 * Replay has to be called before the link first comes up, or the scenario's start packets go out.
 * That first Up fixes the start time; scenario packets then go out from the link's callbacks,
 * recorded ones from Poll as they fall due.
 */
#include "keldra/service.h"

#include "keldra/pcapng.h"

#include <algorithm>

namespace keldra {

std::vector<ReplayPacket> ReplayFromRecording(const std::vector<RecordedPacket>& packets) {
    std::vector<ReplayPacket> data;
    uint8_t expected = 0;
    uint64_t linkUp = 0, last = 0;
    bool haveStart = false;
    for (const RecordedPacket& p : packets) {
        if (p.direction != PacketDirection::Inbound) continue;
        PacketFields fields;
        if (CheckPacket(p.bytes.data(), p.bytes.size(), fields) != PacketCheck::Good) continue;
        if (fields.type == kSetup) { // the link (re)opened: its numbers start again
            expected = 0;
            // A setup before any data moves the start; a later one resets only the expected
            // number, so times run on across a reopened link.
            if (data.empty()) linkUp = p.micros, haveStart = true;
            continue;
        }
        // With numbers 0, 1, 1, 2 the second 1 is dropped, as 2 is expected by then. The expected
        // number wraps from 255 to 0.
        if (fields.type != kData || fields.tx != expected) continue;
        if (fields.payloadLength > kPayloadMax) continue; // no link could have carried it
        ++expected;
        if (!haveStart) linkUp = p.micros, haveStart = true;
        // A clock set back while recording: never earlier than the packet before.
        uint64_t at = p.micros > linkUp ? p.micros - linkUp : 0;
        // Offsets of 5000, 3000 and 9000 become 5000, 5000 and 9000.
        last = std::max(last, at);
        data.push_back(ReplayPacket{last, {fields.payload, fields.payload + fields.payloadLength}});
    }
    return data;
}

bool LoadReplay(const std::string& path, std::vector<ReplayPacket>& packets, std::string& error) {
    std::vector<RecordedPacket> recorded;
    packets.clear();
    if (!ReadPcapngFile(
            path, [&](RecordedPacket& p) { recorded.push_back(std::move(p)); }, error))
        return false;
    packets = ReplayFromRecording(recorded);
    if (packets.empty()) {
        error = path + ": the recording holds no data that came in";
        return false;
    }
    return true;
}

void Service::Replay(std::vector<ReplayPacket> packets, int speed) {
    replaying_ = true;
    replay_ = std::move(packets);
    replaySpeed_ = speed < 0 ? 1 : speed;
    replayNext_ = 0;
}

Millis Service::Poll(Millis now) {
    Millis wake = link_.Poll(now);
    if (!replaying_ || !started_) return wake;
    while (replayNext_ < replay_.size()) {
        const ReplayPacket& p = replay_[replayNext_];
        if (replaySpeed_ > 0) {
            // A packet at 3000000 microseconds with speed 2 is due 1500 ms after the start.
            Millis due = replayStart_ + static_cast<Millis>(p.micros / 1000 / replaySpeed_);
            if (due > now) return std::min(wake, due);
        }
        // A full queue takes more once the client acknowledges; its packet wakes us.
        if (!link_.Send(p.payload.data(), p.payload.size(), now)) break;
        // Moves on only after the link took the packet, so a refused one is tried again at the
        // next Poll.
        ++replayNext_;
    }
    // The first wake time was taken before the sends, so the link is asked again.
    return std::min(wake, link_.Poll(now));
}

Service::Service(std::vector<ScenarioPacket> scenario, const LinkSettings& settings,
                 CaptureRing* capture)
    : scenario_(std::move(scenario)), link_(LinkRole::Service, settings, *this, capture) {}

void Service::OnState(LinkState state, Millis now) {
    // The start packets go once per session; a link that comes back does not repeat them.
    if (state != LinkState::Up || started_) return;
    started_ = true;
    replayStart_ = now;
    if (replaying_) return;
    for (const ScenarioPacket& p : scenario_)
        if (p.on.empty()) link_.Send(p.payload.data(), p.payload.size(), now);
}

void Service::OnData(const uint8_t* payload, size_t count, Millis now) {
    heard_.emplace_back(payload, payload + count);
    if (count < 2 || replaying_) return; // a recording holds its answers already
    // There is no stop at the first match: several lines with the same token all answer, in
    // scenario order.
    for (const ScenarioPacket& p : scenario_)
        if (p.on.size() == 2 && p.on[0] == static_cast<char>(payload[0]) &&
            p.on[1] == static_cast<char>(payload[1]))
            link_.Send(p.payload.data(), p.payload.size(), now);
}

} // namespace keldra
